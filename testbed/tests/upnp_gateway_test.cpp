// The UPnP manager against a real gateway: miniupnpd in a "gateway" network namespace, the manager's test
// driver (upnp-probe) in a "client" namespace, joined by a veth pair. Both namespaces are made and removed by
// each test (gateway-ns.sh); nothing is routed out of them.

#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// A status of -1 means the command could not be started or did not exit normally; out holds stdout
// and stderr together, so the assertions can print it as their failure message.
struct run_result {
    int status = -1;
    std::string out;
};

// Runs a command line made of this test's own fixed words (no outside input) and collects its output.
run_result run(const std::string& command) {
    run_result r;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return r;
    char buffer[4096];
    std::size_t n;
    // Reads to end of file before pclose, so a command with more output than the pipe holds is not
    // left blocked on a write while pclose waits for it.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.out.append(buffer, n);
    const int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The "key=value" words of the first output line that starts with word.
std::map<std::string, std::string> line_of(const std::string& out, const std::string& word) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // The word must be followed by a space or "=", so asking for "client" passes over a line
        // that starts with "clientip=".
        if (line.rfind(word + " ", 0) != 0 && line.rfind(word + "=", 0) != 0)
            continue;
        std::map<std::string, std::string> fields;
        std::istringstream words(line);
        for (std::string w; words >> w;) {
            // Splits at the first "=", so a value may itself contain one. A word without "=", such
            // as the leading "entry", adds no field, and a repeated key keeps its last value.
            const auto eq = w.find('=');
            if (eq != std::string::npos)
                fields[w.substr(0, eq)] = w.substr(eq + 1);
        }
        return fields;
    }
    return {};
}

struct mapping {
    int eport;
    std::string client;
    int iport;
    std::string desc;
    // Lets EXPECT_EQ compare whole vectors of mappings, where the order of the entries counts too.
    bool operator==(const mapping& o) const {
        return eport == o.eport && client == o.client && iport == o.iport && desc == o.desc;
    }
};

// Used by GoogleTest to print mappings in a failed comparison, in the form 30100->client:30000
// 'lanternd'.
std::ostream& operator<<(std::ostream& os, const mapping& m) {
    return os << m.eport << "->" << m.client << ":" << m.iport << " '" << m.desc << "'";
}

class upnp_gateway : public ::testing::Test {
protected:
    // A fixed port is safe here: the client namespace is this test's alone.
    static constexpr int kListenPort = 30000;

    // The skip and the assertions in here return from this helper only, so each test must check
    // IsSkipped() and HasFatalFailure() right after calling it.
    void up(const std::string& mode = "") {
        static std::atomic<int> counter{0};
        // The process id keeps parallel test processes apart and the counter keeps calls within
        // one process apart: the first call in process 4321 gives "ltd4321x1".
        name_ = "ltd" + std::to_string(::getpid()) + "x" + std::to_string(++counter);
        const run_result r = run(script() + " up " + name_ + " " + dir_.str() + (mode.empty() ? "" : " " + mode));
        // Exit status 77 from the script means the machine cannot make namespaces, which skips the
        // test; any other nonzero status fails it.
        if (r.status == 77)
            GTEST_SKIP() << "network namespaces cannot be created on this machine: " << r.out;
        ASSERT_EQ(r.status, 0) << r.out;
        // Set before the client's name is checked, so that TearDown still removes the namespaces
        // if that check fails.
        is_up_ = true;
        client_ = line_of(r.out, "client")["client"];
        client_ip_ = line_of(r.out, "clientip")["clientip"];
        ASSERT_FALSE(client_.empty()) << r.out;
    }
    void TearDown() override {
        // TearDown also runs after a skip or a failed setup, when there is nothing to take down.
        if (!is_up_)
            return;
        const run_result r = run(script() + " down " + name_ + " " + dir_.str());
        EXPECT_EQ(r.status, 0) << r.out;
        const run_result left = run("ip netns list");
        EXPECT_EQ(left.out.find(name_), std::string::npos) << left.out;
    }

    run_result probe(const std::string& args) { return run("ip netns exec " + client_ + " " + probe_path() + " " + args); }
    void add(int eport, int iport, const std::string& desc) {
        const run_result r = probe("add " + std::to_string(eport) + " " + std::to_string(iport) + " " + desc);
        ASSERT_EQ(r.status, 0) << r.out;
    }
    std::vector<mapping> list() {
        const run_result r = probe("list");
        EXPECT_EQ(r.status, 0) << r.out;
        std::vector<mapping> out;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("entry ", 0) != 0)
                continue;
            // line_of splits at white space, so a description comes back whole only if it is a
            // single word, as those used in these tests are.
            auto f = line_of(line, "entry");
            out.push_back({std::stoi(f["eport"]), f["client"], std::stoi(f["iport"]), f["desc"]});
        }
        return out;
    }
    // The manager once, with its listener's port kListenPort; the "result" words.
    std::map<std::string, std::string> run_manager(bool listening = true) {
        const run_result r = probe("run " + std::to_string(kListenPort) + (listening ? "" : " nolisten"));
        EXPECT_EQ(r.status, 0) << r.out;
        auto result = line_of(r.out, "result");
        // An empty map is returned all the same; the tests' r.at() calls then throw, which
        // GoogleTest reports as a failure.
        EXPECT_FALSE(result.empty()) << r.out;
        last_output_ = r.out;
        return result;
    }
    mapping own(int eport, int iport) const { return {eport, client_ip_, iport, "lanternd"}; }

    static std::string script() { return UPNP_GATEWAY_SCRIPT; }
    static std::string probe_path() { return UPNP_PROBE_PATH; }

    testsupport::temp_dir dir_;
    std::string name_, client_, client_ip_, last_output_;
    bool is_up_ = false;
};

} // namespace

// With no mapping in the way, the external port equals the listener's port.
TEST_F(upnp_gateway, AddsAMappingToTheListenerWithItsOwnDescription) {
    up();
    if (IsSkipped() || HasFatalFailure())
        return;
    const auto r = run_manager();
    EXPECT_EQ(r.at("ret"), "1");
    EXPECT_EQ(r.at("state"), "3") << last_output_;
    EXPECT_EQ(r.at("localip"), client_ip_);
    EXPECT_EQ(r.at("publicport"), std::to_string(kListenPort));
    EXPECT_EQ(list(), std::vector<mapping>{own(kListenPort, kListenPort)});
}

// The mapping 30050 to 31999 goes and 30100 to 30000 is kept, so the public port is 30100 and no
// mapping for 30000 is added.
TEST_F(upnp_gateway, ReusesItsOwnMappingAndDropsItsStaleOne) {
    up();
    if (IsSkipped() || HasFatalFailure())
        return;
    add(30050, 31999, "lanternd");           // an earlier run's mapping whose port nothing uses now
    add(30100, kListenPort, "lanternd");     // leads to the listener already
    const auto r = run_manager();
    EXPECT_EQ(r.at("state"), "3") << last_output_;
    EXPECT_EQ(r.at("publicport"), "30100");
    EXPECT_EQ(list(), std::vector<mapping>{own(30100, kListenPort)});
}

TEST_F(upnp_gateway, LeavesAnotherProgramsMappingsAlone) {
    up();
    if (IsSkipped() || HasFatalFailure())
        return;
    // One whose internal port looks free, and one on the listener's own ports: neither is deleted or reused.
    add(30050, 31999, "otherprogram");
    add(kListenPort, kListenPort, "otherprogram");
    const auto r = run_manager();
    EXPECT_EQ(r.at("state"), "3") << last_output_;
    EXPECT_EQ(r.at("publicport"), std::to_string(kListenPort + 1));
    // The comparison is ordered: entries are expected by rising external port, although 30050 was
    // added first.
    const std::vector<mapping> expected = {{kListenPort, client_ip_, kListenPort, "otherprogram"},
                                           own(kListenPort + 1, kListenPort),
                                           {30050, client_ip_, 31999, "otherprogram"}};
    EXPECT_EQ(list(), expected);
}

// Port 30000 is taken at the start, as in the test before, but by the manager's own description.
// Ending on 30000 and not 30001 shows that the stale entry went before the new one was added.
TEST_F(upnp_gateway, AStaleOwnMappingFreesItsExternalPort) {
    up();
    if (IsSkipped() || HasFatalFailure())
        return;
    add(kListenPort, 31999, "lanternd");
    const auto r = run_manager();
    EXPECT_EQ(r.at("state"), "3") << last_output_;
    EXPECT_EQ(r.at("publicport"), std::to_string(kListenPort));
    EXPECT_EQ(list(), std::vector<mapping>{own(kListenPort, kListenPort)});
}

TEST_F(upnp_gateway, NoGatewayAnswersDiscovery) {
    up("nogateway");
    if (IsSkipped() || HasFatalFailure())
        return;
    const auto r = run_manager();
    EXPECT_EQ(r.at("ret"), "0");
    EXPECT_EQ(r.at("state"), "1");
    // The field may be missing or empty; at() alone would throw when it is missing.
    EXPECT_EQ(r.count("localip") ? r.at("localip") : "", "");
    EXPECT_EQ(r.at("publicport"), "0");
    EXPECT_NE(last_output_.find("upnpDiscover() error code="), std::string::npos) << last_output_;
}

TEST_F(upnp_gateway, ARefusedMappingIsNotRetried) {
    up("refuse");
    if (IsSkipped() || HasFatalFailure())
        return;
    const auto r = run_manager();
    EXPECT_EQ(r.at("ret"), "1");
    // Here ret is 1 although no mapping was made, so only the state tells this outcome from
    // success.
    EXPECT_EQ(r.at("state"), "0") << last_output_;
    EXPECT_EQ(r.at("publicport"), std::to_string(kListenPort)); // the refused port, no other tried
    // The ports are spelled out in this text, so it must change together with kListenPort.
    EXPECT_NE(last_output_.find("AddPortMapping(30000, 30000, " + client_ip_ + ") failed with code"), std::string::npos)
        << last_output_;
    EXPECT_TRUE(list().empty());
}
