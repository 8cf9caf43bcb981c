// lanternd: the remote-assistance service. Started with one argument, a JSON invoke (directly or behind a URL
// scheme), it finds serverset.ini, serves the websocket control endpoint, runs the argument as the first
// invoke and then runs until SIGTERM or SIGINT, on which it ends in order and exits 0.

#include "common/loghelper.h"
#include "common/own_files.h"
#include "common/remote_config.h"
#include "common/util.h"
#include "control/connection_mgr.h"
#include "control/invoke_dispatch.h"
#include "control/json_object_base.h"
#include "control/request_text.h"
#include "control/websocket_server.h"
#include "engine_api.h"
#include "remote_container.h"
#include "utils/upload_mgr.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

using loghelper::kv;

namespace {

// What an installer starts the service with when there is no task.
const char* const kDefaultArgument = "{\"cmdType\":-1, \"authKey\":\"\"}";

std::string lower_trimmed(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto begin = text.find_first_not_of(" \t\r\n\f\v");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(begin, end - begin + 1);
}

// Cuts a leading URL scheme ("name://") off the argument.
std::string without_scheme(const std::string& argument) {
    static const std::regex scheme("^[A-Za-z][A-Za-z0-9+.-]*://");
    std::smatch match;
    if (std::regex_search(argument, match, scheme))
        return argument.substr(match.length(0));
    return argument;
}

// A member read as a number: a JSON number, or a string of digits.
int number_of(const Json::Value& value) {
    if (value.isNumeric() && value.isConvertibleTo(Json::intValue))
        return value.asInt();
    if (value.isString())
        return static_cast<int>(std::strtol(value.asCString(), nullptr, 10));
    return 0;
}

// The argument's "listenport" and "isssl" (keys in any letter case), read from its JSON.
void listen_override(const std::string& argument, int& port, bool& tls) {
    port = 0;
    tls = false;
    std::string normalised = argument;
    parseRequest(normalised);
    Json::Value root;
    if (!CJsonObjectBase::parse(normalised, root) || !root.isObject())
        return;
    for (const auto& name : root.getMemberNames()) {
        const std::string key = lower_trimmed(name);
        if (key == "listenport")
            port = number_of(root[name]);
        else if (key == "isssl")
            tls = number_of(root[name]) == 1;
    }
}

// SIGTERM and SIGINT are blocked in every thread (the mask is inherited) and taken by the main thread alone.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Waits for SIGTERM or SIGINT (one that arrived earlier is pending and taken at once); returns it.
int wait_for_stop_signal() {
    const sigset_t set = stop_signals();
    for (;;) {
        int got = 0;
        if (sigwait(&set, &got) == 0)
            return got;
    }
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN); // a write to a closed socket must not end the service
    {
        const sigset_t set = stop_signals();
        pthread_sigmask(SIG_BLOCK, &set, nullptr); // before any thread starts
    }
    InitEngine(L"");

    const std::wstring exeDir = util::getExeDirpathW();
    const std::wstring resourceDir = util::getLinuxResourcePath();
    const std::string configPath = remote_config::findConfigFile(exeDir, resourceDir);
    if (configPath.empty()) {
        std::printf("configfile not found, %s, %s\n", util::UnicodeToUtf8((exeDir + L"/serverset.ini").c_str()).c_str(),
                    util::UnicodeToUtf8((resourceDir + L"serverset.ini").c_str()).c_str());
        return 0;
    }
    LOG_INFO("") << "lanternd|" << kv("configpath", configPath) << kv("execpath", util::getExePathW())
                 << kv("msg", "main enter.");
    CWebControlWrapper::InitCallback(CallbackFunc);

    const std::string argument = without_scheme(argc > 1 ? argv[1] : "");
    // The argument carries the access key, and every local user can read /proc/PID/cmdline: it is wiped from the
    // process's own argument vector now that it is copied.
    if (argc > 1)
        std::memset(argv[1], 0, std::strlen(argv[1]));
    std::printf("argcount: %d \n", argc);
    if (argc >= 2 && argument.size() <= 19) {
        LOG_ERROR("") << "lanternd|" << kv("msg", "command line is too short, exit.");
        std::printf("command line is too short: %s \n", maskSecrets(argument).c_str());
        return 1;
    }
    if (lower_trimmed(argument) == lower_trimmed(kDefaultArgument)) {
        LOG_INFO("") << "lanternd|" << kv("msg", "cmd params is the same as default.");
        util::sleep(600);
    }
    int listenPort = 0;
    bool listenTls = false;
    listen_override(argument, listenPort, listenTls);

    remote_config* config = remote_config::instance();
    if (!config->loadAtStartup())
        return config->lastError().empty() ? 0 : 1; // an unreadable settings file stops the service
    // The service's own files are known by identity from now on, so that moving them later frees nothing.
    own_files::addServiceFiles();
    {
        // Logged once the settings are in: the mask also hides the configured key wherever the text holds it.
        std::string logged = argument;
        parseRequest(logged);
        LOG_INFO("") << "lanternd|" << kv("cmd", maskSecrets(logged));
    }

    WebsocketServer server;
    const std::string ports = util::UnicodeToUtf8(config->getServerPort().c_str());
    std::vector<std::string> pieces;
    util::splitstring(pieces, ports, ",");
    if (pieces.size() < 2) {
        LOG_ERROR("") << "lanternd|" << kv("port", ports) << kv("msg", "port data invalid.");
        return 0;
    }
    std::string plainText = pieces[0];
    std::string tlsText = pieces[1];
    if (listenPort > 0) {
        plainText.clear();
        tlsText.clear();
        (listenTls ? tlsText : plainText) = std::to_string(listenPort);
    }
    if (!server.startServer(plainText, tlsText))
        LOG_ERROR("") << "lanternd|" << kv("msg", "startServer failed.");
    if (!server.isPlainListening() && !server.isTlsListening()) {
        LOG_ERROR("") << "lanternd|" << kv("msg", "failed, process exit.");
        return 0;
    }
    LOG_INFO("") << "lanternd|" << kv("msg", "serverstart success.");
    std::printf("serverstart success.\n");
    std::fflush(stdout);

    // The argument runs first, before a front-end connecting at once can be served.
    CWebControlWrapper::NoticeInvoke(argument, nullptr);
    // Recordings left in the history by an earlier run are taken over now, not at the first session.
    upload_mgr::instance();
    const int sig = wait_for_stop_signal();
    LOG_INFO("") << "lanternd|" << kv("signal", sig) << kv("msg", "stopping.");
    // In the reverse order of the start: no new invoke, then the sessions, the FTP server and the network.
    server.Shutdown();
    CRemoteContainer::instance()->shutdown();
    LOG_INFO("") << "lanternd|" << kv("msg", "process exit.");
    std::printf("lanternd stopped.\n");
    std::fflush(stdout);
    return 0;
}
