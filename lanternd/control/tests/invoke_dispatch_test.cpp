#include "control/invoke_dispatch.h"

#include "control/json_object_base.h"
#include "control/remote_messages.h"
#include "control/request_text.h"
#include "remote_container.h"
#include "remote_controller.h"
#include "tests/container_clock.h"
#include "tests/control_test_env.h"
#include "testsupport/log_capture.h"
#include "testsupport/wait_for.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using containertest::fake_clock;
using controltest::kKey;

namespace {

CRemoteContainer& container() {
    return *Singleton<CRemoteContainer>::instance();
}

struct sunk {
    std::string identifier;
    void* context;
    std::string json;
};

// Collects what reaches the sink, for the dispatch tests.
class recording_sink {
public:
    recording_sink() {
        clear();
        CWebControlWrapper::InitCallback(&recording_sink::sink);
    }
    static void clear() {
        std::lock_guard<std::mutex> hold(lock());
        items().clear();
    }
    static std::vector<sunk> taken() {
        std::lock_guard<std::mutex> hold(lock());
        return items();
    }

    static void sink(int, const char* identifier, void* context, const char* json) {
        record(identifier, context, json);
    }
    static void record(const char* identifier, void* context, const char* json) {
        std::lock_guard<std::mutex> hold(lock());
        items().push_back({identifier, context, json});
    }

private:
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<sunk>& items() {
        static std::vector<sunk> v;
        return v;
    }
};

struct answer {
    int type, callType, retValue;
    std::string param, identifer;
};

std::vector<answer> answers() {
    std::vector<answer> out;
    for (const auto& s : recording_sink::taken()) {
        Json::Value v;
        EXPECT_TRUE(CJsonObjectBase::parse(s.json, v));
        EXPECT_EQ(s.json.back(), '\n');
        out.push_back({v["type"].asInt(), v["callType"].asInt(), v["retValue"].asInt(), v["param"].asString(),
                       v["identifer"].asString()});
    }
    return out;
}

std::string invoke_text(const std::string& members) {
    return std::string("{\"authKey\":\"") + kKey + "\"," + members + "}";
}

class InvokeDispatch : public ::testing::Test {
protected:
    void TearDown() override { controltest::drop_sessions({L"d-1", L"d-2", L"n-1", L"m-1", L"v-1", L"r-1"}); }
    controltest::settings_env env;
    recording_sink sink;
    int context_tag = 0;
    void* ctx = &context_tag;
};

} // namespace

// Each row: the invoke's members, then the answers in order as (callType, retValue).
TEST_F(InvokeDispatch, StepsRunInTheirFixedOrderWithOneAnswerEach) {
    struct row {
        std::string members;
        std::vector<std::pair<int, int>> expected;
    };
    const std::vector<row> rows = {
        {R"("cmdType":3,"identifier":"d-1","serverAddr":"127.0.0.1","serverPort":9)", {{1, 1}, {2, 0}}},
        {R"("cmdType":2064,"identifier":"d-1")", {{2048, 0}, {16, 0}}},
        {R"("cmdType":2112,"identifier":"d-unknown")", {{2048, 1}, {64, 0}}},
        {R"("cmdType":2,"identifier":"d-2","serverAddr":"","serverPort":9)", {{2, 4}}},
        {R"("cmdType":8,"identifier":"d-2","isViewer":1,"quality":2)", {{8, 4}}},
        {R"("cmdType":8,"identifier":"d-none","isViewer":1,"quality":9)", {{8, 1}}},
        {R"("cmdType":4,"identifier":"d-1","proxyPwd":"p")", {{4, 0}}},
        {R"("cmdType":160,"identifier":"d-1","paramFlag":10,"paramValue":"1")", {{128, 0}, {32, 0}}},
        {R"("cmdType":1536,"identifier":"d-1","recordType":9)", {{512, 7}, {1024, 5}}},
        {R"("cmdType":0,"identifier":"d-1")", {}},
        {R"("cmdType":65536,"identifier":"d-1")", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.members);
        recording_sink::clear();
        EXPECT_TRUE(CWebControlWrapper::NoticeInvoke(invoke_text(r.members), ctx));
        // Only the answers (type 1): a step may start work whose session notices arrive later. A recording
        // request of a session slow to decide is answered from its thread a little later.
        std::vector<answer> got;
        testsupport::wait_for([&] {
            got.clear();
            for (const auto& a : answers())
                if (a.type == 1)
                    got.push_back(a);
            return got.size() >= r.expected.size();
        }, std::chrono::seconds(2));
        ASSERT_EQ(got.size(), r.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].type, 1);
            EXPECT_EQ(got[i].callType, r.expected[i].first);
            EXPECT_EQ(got[i].retValue, r.expected[i].second);
            EXPECT_EQ(got[i].param, "");
        }
    }
}

TEST_F(InvokeDispatch, VersionAnswerExcludesOtherStepsAndEscapesTheName) {
    EXPECT_TRUE(
        CWebControlWrapper::NoticeInvoke(invoke_text(R"("cmdType":264,"identifier":"v-1","controlName":"fe")"), ctx));
    auto got = answers();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].callType, 256);
    EXPECT_EQ(got[0].retValue, 0);
    EXPECT_EQ(got[0].param, R"({"controlName":"fe", "version":"1.0.0.2"})");
    EXPECT_EQ(got[0].identifer, "v-1");
    EXPECT_EQ(PindleRemoteWrapper::m_objMgr.getObject(L"v-1"), ctx);
    EXPECT_FALSE(CRemoteContainer::instance()->contains(L"v-1"));

    EXPECT_EQ(PindleRemoteWrapper::versionText("a\"b", "1"), R"({"controlName":"a\"b", "version":"1"})");

    recording_sink::clear();
    // A blank before -1 passes the default-argument test; -1 has bit 0x100 set.
    EXPECT_TRUE(CWebControlWrapper::NoticeInvoke(invoke_text(R"("cmdType": -1,"controlName":"x")"), ctx));
    got = answers();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].callType, 256);
    EXPECT_EQ(got[0].identifer, "");
}

TEST_F(InvokeDispatch, RefusedUnreadableAndShortInvokes) {
    struct row {
        std::string text;
        bool accepted;
        const char* param; // null: no answer at all
    };
    const std::vector<row> rows = {
        {R"({"authKey":"wrong","cmdType":8,"identifier":"r-1"})", false, kAccessRefusedText},
        {R"({"cmdType":8,"identifier":"r-1","x":"padding"})", false, kAccessRefusedText},
        {R"({"authKey":"k3y-for-tests","cmdType":"8","identifier":"r-1"})", false, "params DeSerialize failed."},
        {R"({"authKey":"k3y-for-tests" "cmdType":8})", false, "params DeSerialize failed."},
        {invoke_text(R"("cmdType":8)"), true, "params DeSerialize failed."},
        {R"({"cmdType":-1, "authKey":""})", false, nullptr},
        {std::string(R"({"authKey":"k","cmdType":-1,"a":1})"), false, nullptr},
        {std::string(29, ' '), false, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        recording_sink::clear();
        EXPECT_EQ(CWebControlWrapper::NoticeInvoke(r.text, ctx), r.accepted);
        const auto got = answers();
        if (!r.param) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].callType, 0);
        EXPECT_EQ(got[0].retValue, -1);
        EXPECT_EQ(got[0].param, r.param);
        EXPECT_EQ(got[0].identifer, "");
        EXPECT_EQ(recording_sink::taken()[0].context, ctx);
    }
    EXPECT_EQ(PindleRemoteWrapper::m_objMgr.getObject(L"r-1"), nullptr);
}

// Each row: how a value is written in the invoke's JSON and what it holds. It stands in for the access key
// (configured as the value it holds), the front-end's name and a password in one invoke; each must arrive as
// it holds, whatever "+", "%", quote, backslash or non-ASCII character it carries.
TEST_F(InvokeDispatch, PlainObjectValuesArriveAsTheyAreWritten) {
    struct row {
        std::string written, holds;
    };
    const std::vector<row> rows = {
        {R"(front \"end\")", R"(front "end")"},
        {R"(back\\slash)", R"(back\slash)"},
        {R"(\u00fcber)", "\xc3\xbc" "ber"},
        {"\xc3\xbc" "ber", "\xc3\xbc" "ber"},
        {"k+y", "k+y"},
        {"k+y%2B7", "k+y%2B7"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.written);
        controltest::settings_env keyed(r.holds);
        recording_sink::clear();
        const std::string value = "\"" + r.written + "\"";
        const std::string text =
            "{\"authKey\":" + value + ",\"cmdType\":256,\"controlName\":" + value + ",\"proxyPwd\":" + value + "}";
        EXPECT_TRUE(isInvokeRequest(text));
        EXPECT_TRUE(CWebControlWrapper::NoticeInvoke(text, ctx));
        const auto got = answers();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].retValue, 0);
        EXPECT_EQ(got[0].param, PindleRemoteWrapper::versionText(r.holds, "1.0.0.2"));
        // The password as the invoke's reader gets it from the normalised text.
        std::string normalised = text;
        parseRequest(normalised);
        Json::Value root;
        RemoteInvoke invoke;
        ASSERT_TRUE(CJsonObjectBase::parse(normalised, root) && invoke.DoDeSerialize(root));
        EXPECT_EQ(invoke.proxyPwd, r.holds);
    }
}

// The wrapped and the encoded forms keep working as before: unwrapped, decoded ("%2B" gives "+").
TEST_F(InvokeDispatch, WrappedAndEncodedInvokesAreStillRead) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {std::string(R"("{\"authKey\":\")") + kKey + R"(\",\"cmdType\":256,\"controlName\":\"wrapped\"}")",
         "wrapped"},
        {std::string("%7B%22authKey%22%3A%22") + kKey + "%22%2C%22cmdType%22%3A256%2C%22controlName%22%3A%22a%2Bb%22%7D",
         "a+b"},
    };
    for (const auto& [text, name] : rows) {
        SCOPED_TRACE(text);
        recording_sink::clear();
        EXPECT_TRUE(isInvokeRequest(text));
        EXPECT_TRUE(CWebControlWrapper::NoticeInvoke(text, ctx));
        const auto got = answers();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].retValue, 0);
        EXPECT_EQ(got[0].param, PindleRemoteWrapper::versionText(name, "1.0.0.2"));
    }
}

TEST(InvokeDispatchKey, AbsentAccessKeyRefusesEvenTheRightLookingKey) {
    controltest::settings_env env("");
    recording_sink sink;
    EXPECT_FALSE(CWebControlWrapper::NoticeInvoke(R"({"authKey":"","cmdType":256,"controlName":"x"})", nullptr));
    const auto got = answers();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].param, kAccessRefusedText);
}

// A recording request for a session whose thread is busy (a viewer start that hangs) holds neither the caller
// nor the invokes of other sessions; its answer comes once the session has decided and says what was done.
TEST_F(InvokeDispatch, RecordingRequestOfABusySessionHoldsNoOtherInvoke) {
    const std::string init = R"("cmdType":2,"identifier":"r-1","serverAddr":"127.0.0.1","serverPort":9)";
    ASSERT_TRUE(CWebControlWrapper::NoticeInvoke(invoke_text(init), ctx));
    auto busy = CRemoteContainer::instance()->at(L"r-1", false);
    ASSERT_TRUE(busy);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    busy->post([&holding, released](CRemoteController&) {
        holding.set_value();
        released.wait();
    });
    holding.get_future().wait();
    recording_sink::clear();
    auto of = [](int callType) {
        std::vector<answer> out;
        for (const auto& a : answers())
            if (a.type == 1 && a.callType == callType)
                out.push_back(a);
        return out;
    };
    // Both invokes return while the session's thread is still held.
    ASSERT_TRUE(CWebControlWrapper::NoticeInvoke(invoke_text(R"("cmdType":1024,"identifier":"r-1","recordEvent":1)"),
                                                 ctx));
    ASSERT_TRUE(CWebControlWrapper::NoticeInvoke(invoke_text(R"("cmdType":64,"identifier":"m-1")"), ctx));
    const auto status = of(64);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].identifer, "m-1");
    EXPECT_TRUE(of(1024).empty());
    release.set_value();
    ASSERT_TRUE(testsupport::wait_for([&] { return !of(1024).empty(); }));
    const auto record = of(1024);
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].identifer, "r-1");
    EXPECT_EQ(record[0].retValue, 5); // not a viewer: nothing to record, and no recording notice follows
    controltest::drop_sessions({L"r-1"});
    for (const auto& a : answers())
        EXPECT_FALSE(a.type == 2 && a.callType == 7) << a.param;
}

TEST_F(InvokeDispatch, NoticesFollowTheLastRegisteredCaller) {
    int first = 0, second = 0;
    const std::string init = invoke_text(R"("cmdType":2,"identifier":"n-1","serverAddr":"127.0.0.1","serverPort":9)");
    ASSERT_TRUE(CWebControlWrapper::NoticeInvoke(init, &first));
    ASSERT_TRUE(CWebControlWrapper::NoticeInvoke(init, &second));
    recording_sink::clear();
    InnerCallback(nullptr, L"n-1", 0, L"connected");
    InnerCallback(nullptr, L"n-unregistered", 5, L"disconnected");
    const auto items = recording_sink::taken();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].context, &second);
    EXPECT_EQ(items[0].json,
              "{\"callType\":0,\"identifer\":\"n-1\",\"param\":\"connected\",\"retValue\":0,\"type\":2}\n");
    EXPECT_EQ(items[1].context, nullptr);
}

// The sink, at each answer, first lets the session's thread run what was posted to it so far: the notice of a
// step's work would come before the step's answer if the work were posted before it. A screen-server start waits
// on a relay that takes the connection and never answers; its stop raises notice 4 on the session's thread at
// once. Notice 4 comes after both answers of the invoke.
TEST_F(InvokeDispatch, AnswersOfAnInvokeComeBeforeTheNoticesOfItsWork) {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor silent(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    static std::shared_ptr<CRemoteController> session;
    const std::string start = invoke_text(R"("cmdType":10,"identifier":"m-1","serverAddr":"127.0.0.1","serverPort":)" +
                                          std::to_string(silent.local_endpoint().port()) + R"(,"isViewer":0)");
    ASSERT_TRUE(CWebControlWrapper::NoticeInvoke(start, ctx));
    session = container().at(L"m-1", false);
    ASSERT_TRUE(session);
    // Runs past any open batch, after what the session's thread already has.
    static const auto settle = [] {
        auto ran = std::make_shared<std::promise<void>>();
        boost::asio::post(session->getIOService(), [ran] { ran->set_value(); });
        return ran->get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    };
    ASSERT_TRUE(settle());
    CWebControlWrapper::InitCallback([](int, const char* identifier, void* context, const char* json) {
        if (std::string(json).find("\"type\":1") != std::string::npos)
            settle();
        recording_sink::record(identifier, context, json);
    });
    recording_sink::clear();
    ASSERT_TRUE(CWebControlWrapper::NoticeInvoke(
        invoke_text(R"("cmdType":48,"identifier":"m-1","paramFlag":9,"paramValue":"77")"), ctx));
    ASSERT_TRUE(settle());
    CWebControlWrapper::InitCallback(&recording_sink::sink);
    std::vector<std::pair<int, int>> order; // (type, callType)
    for (const auto& a : answers())
        order.emplace_back(a.type, a.callType);
    const std::vector<std::pair<int, int>> expected = {{1, 16}, {1, 32}, {2, 4}};
    EXPECT_EQ(order, expected);
    session.reset();
}

TEST(RequestText, NormalisesWrappedAndEncodedInvokes) {
    struct row {
        std::string in, out;
    };
    const std::vector<row> rows = {
        {R"({"a":1})", R"({"a":1})"},
        {R"("{\"authKey\":\"k\"}")", R"({"authKey":"k"})"},
        {"%7B%22authKey%22%3A%22k%22%7D", R"({"authKey":"k"})"},
        {R"({"a":"x"}/")", R"({"a":"x"})"},
    };
    for (const auto& r : rows) {
        std::string text = r.in;
        parseRequest(text);
        EXPECT_EQ(text, r.out) << r.in;
    }
    EXPECT_TRUE(isInvokeRequest("%22authKey%22"));
    EXPECT_TRUE(isInvokeRequest("webcontrolAuth"));
    EXPECT_FALSE(isInvokeRequest("AUTHKEY"));
    EXPECT_FALSE(isInvokeRequest(""));
}

TEST(RequestText, TextThatIsOneJsonObjectIsLeftAsItStands) {
    const std::vector<std::string> unchanged = {
        R"({"authKey":"k+y%2B7"})",
        R"({"controlName":"front \"end\""})",
        R"({"proxyPwd":"back\\slash"})",
        R"({"name":"\u00fc"})",
        "{\"name\":\"\xc3\xbc\"}",
        " {\"a\":\"%41\"}\n",
        R"({"a":1,"a":"%41"})",
    };
    for (const auto& in : unchanged) {
        std::string text = in;
        parseRequest(text);
        EXPECT_EQ(text, in);
    }
    // Not one object as it stands: normalised as before.
    const std::vector<std::pair<std::string, std::string>> normalised = {
        {R"({"a":"%41"} tail)", R"({"a":"A"} tail)"},
        {R"(["%41"])", R"(["A"])"},
    };
    for (const auto& [in, out] : normalised) {
        std::string text = in;
        parseRequest(text);
        EXPECT_EQ(text, out) << in;
    }
    EXPECT_TRUE(isInvokeRequest(R"({"authKey":"a\"b"})"));
    EXPECT_FALSE(isInvokeRequest(R"({"auth%4Bey":1})"));
}

TEST(RequestText, MaskHidesEverySecretValue) {
    const std::string masked =
        maskSecrets(R"({"authKey":"top\"secret","proxyPwd" : "pw","pempwd":123,"identifier":"keep"})");
    EXPECT_EQ(masked, R"({"authKey":"***","proxyPwd" : "***","pempwd":***,"identifier":"keep"})");
    EXPECT_EQ(maskSecrets("no secrets"), "no secrets");
}

// The reader of an invoke reads escapes in keys, allows comments and takes any value: the mask must find the
// same members the reader finds, and must not take a member for a secret where the reader does not.
TEST(RequestText, MaskFindsTheSecretsTheReaderReads) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"auth\u004bey":"s1","x":1})", R"({"auth\u004bey":"***","x":1})"},
        {R"({"\u0070roxyPwd":"s2"})", R"({"\u0070roxyPwd":"***"})"},
        {R"({"authKey"/* c */:/* " */"s3"})", R"({"authKey"/* c */:/* " */"***"})"},
        {"{\"pempwd\" // c\n : \"s4\"}", "{\"pempwd\" // c\n : \"***\"}"},
        {R"({/* " */"authKey":"s5"})", R"({/* " */"authKey":"***"})"},
        {R"({"proxyPwd":["s6,x",{"a":"]"}],"k":2})", R"({"proxyPwd":***,"k":2})"},
        {R"({"authKey":"a","authKey":"s7"})", R"({"authKey":"***","authKey":"***"})"},
        {R"({"note":"\"authKey\":\"kept\"","authKey":"s8"})", R"({"note":"\"authKey\":\"kept\"","authKey":"***"})"},
        {R"(not json "authKey" : "s9)", R"(not json "authKey" : "***)"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(maskSecrets(in), out) << in;
}

// A secret's value is masked wherever the text holds it, not only as the member the reader reads; a short one
// where it stands as a word of its own.
TEST(RequestText, MaskHidesASecretWhereverItStands) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"authKey":"topsecret","cmdType":1} topsecret)", R"({"authKey":"***","cmdType":1} ***)"},
        {R"({"authKey":"topsecret"} {"authKey":"topsecret"} x%74opsecret)", R"({"authKey":"***"} {"authKey":"***"} x***)"},
        {R"({"authKey":"topsecret","note":"{\"authKey\":\"topsecret\"}"})",
         R"({"authKey":"***","note":"{\"authKey\":\"***\"}"})"},
        {R"({"note":"the key: topsecret!","authKey":"topsecret"})", R"({"note":"the key: ***!","authKey":"***"})"},
        {R"({"authkey":"topsecret","cmdType":1})", R"({"authkey":"***","cmdType":1})"},
        {R"({"AUTHKEY" : "topsecret"})", R"({"AUTHKEY" : "***"})"},
        {R"({"PROXYpwd":"hunter22"})", R"({"PROXYpwd":"***"})"},
        {R"({"authKey":"topsecret","x":"top\u0073ecret","y":"top%73ecret"})", R"({"authKey":"***","x":"***","y":"***"})"},
        {R"({"authKey":"topsecret" /* topsecret/ */})", R"({"authKey":"***" /* *** / */})"},
        {R"({"pempwd":123456,"port":123456,"n":1234567})", R"({"pempwd":***,"port":***,"n":1234567})"},
        {R"({"authKey":"k","identifier":"k","name":"kk k"})", R"({"authKey":"***","identifier":"***","name":"kk ***"})"},
        {R"(not json "AuthKey":"topsecret", again topsecret)", R"(not json "AuthKey":"***", again ***)"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(maskSecrets(in), out) << in;
}

// The invoke texts that carried the access key into the log in clear: with text after the JSON object, in a quoted
// copy inside a value, under authkey in another letter case, escaped, and percent-encoded in a value. None of them
// leaves the key in the log, whether the invoke is accepted or refused.
TEST_F(InvokeDispatch, TheAccessKeyIsNeverLogged) {
    testsupport::log_capture log;
    const std::string key = kKey;
    std::string escaped = key;
    escaped.replace(0, 1, "\\u006b"); // "k"
    const std::string texts[] = {
        invoke_text(R"("cmdType":256,"identifier":"x-1")") + " key " + key,
        invoke_text(R"("cmdType":256,"identifier":"x-2","note":"{\"authKey\":\")" + key + R"(\"}")"),
        R"({"authkey":")" + key + R"(","cmdType":256,"identifier":"x-3"})",
        invoke_text(R"("cmdType":256,"identifier":"x-4","note":")" + escaped + R"(")"),
        invoke_text(R"("cmdType":256,"identifier":"x-5","note":"k3y%2Dfor%2Dtests")"),
    };
    for (const auto& text : texts)
        CWebControlWrapper::NoticeInvoke(text, ctx);
    EXPECT_FALSE(log.contains(kKey)) << log.text();
    for (const char* id : {"x-1", "x-2", "x-3", "x-4", "x-5"})
        EXPECT_TRUE(log.contains(id)) << id;
    // In the settings only: a copy in a text that names no secret member is masked too.
    EXPECT_EQ(maskSecrets(std::string("{\"identifier\":\"") + kKey + "\"}"), "{\"identifier\":\"***\"}");
}

TEST_F(InvokeDispatch, LoggedInvokeCarriesNoSecret) {
    testsupport::log_capture log;
    CWebControlWrapper::NoticeInvoke(invoke_text(R"("cmdType":4,"identifier":"m-1","proxyPwd":"hunter2")"), ctx);
    // A key written with an escape (strict JSON, read as written) or with a comment before the colon (read
    // after the normalisation) is still the reader's proxyPwd.
    CWebControlWrapper::NoticeInvoke(invoke_text(R"("cmdType":4,"identifier":"m-2","prox\u0079Pwd":"hunter3")"), ctx);
    CWebControlWrapper::NoticeInvoke(invoke_text(R"("cmdType":4,"identifier":"m-3","proxyPwd"/**/:"hunter4")"), ctx);
    EXPECT_FALSE(log.contains(kKey));
    for (const char* secret : {"hunter2", "hunter3", "hunter4"})
        EXPECT_FALSE(log.contains(secret)) << secret;
    for (const char* id : {"m-1", "m-2", "m-3"})
        EXPECT_TRUE(log.contains(id)) << id;
}

// Outside input that the access check refuses must not fill the log: one line each, cut, a few per minute.
// An accepted invoke is still logged whole.
TEST_F(InvokeDispatch, RefusedInvokesAreLoggedOnceCutAndLimited) {
    testsupport::log_capture log;
    const std::string huge(100000, 'z');
    const std::string refused = "{\"authKey\":\"wrong\",\"cmdType\":2,\"identifier\":\"" + huge + "\"}";
    EXPECT_FALSE(CWebControlWrapper::NoticeInvoke(refused, ctx));
    EXPECT_TRUE(log.contains("access key refused."));
    EXPECT_TRUE(log.contains("size=" + std::to_string(refused.size())));
    EXPECT_LT(log.text().size(), 1000u);
    EXPECT_FALSE(log.contains("wrong")); // the key stays masked
    for (int i = 0; i < 50; ++i) {
        CWebControlWrapper::NoticeInvoke(refused, ctx);
        CWebControlWrapper::NoticeInvoke("{\"not an invoke\":\"" + huge + "\", \"authKey\": 1", ctx);
    }
    EXPECT_LT(log.text().size(), 10000u);

    const std::string accepted = invoke_text("\"cmdType\":256,\"controlName\":\"fe\",\"identifier\":\"v-1\",\"x\":\"" +
                                             std::string(2000, 'a') + "\"");
    EXPECT_TRUE(CWebControlWrapper::NoticeInvoke(accepted, ctx));
    EXPECT_TRUE(log.contains(std::string(2000, 'a')));
}

// Releasing a retired controller forgets the invoke registry's caller of its identifier, unless an invoke has
// given the identifier a new controller in the meantime; a service running session after session keeps no entry
// per identifier it once saw.
TEST(CRemoteContainer, ReleasedSessionsLeaveNoInvokeRegistration) {
    fake_clock clock;
    PindleRemoteWrapper::InitCallback([](int, const char*, void*, const char*) {});
    int caller = 0;
    std::vector<std::shared_ptr<CRemoteController>> retired;
    for (const wchar_t* id : {L"rel-gone", L"rel-back"}) {
        PindleRemoteWrapper::m_objMgr.addObject(id, &caller);
        retired.push_back(container().at(id, true));
        retired.back()->setLastAccessTimeTo(clock.now());
    }
    clock.advance(131000);
    container().runCheckNow();
    EXPECT_FALSE(container().contains(L"rel-gone"));
    EXPECT_FALSE(container().contains(L"rel-back"));
    // Retired, not yet released: notices of their stop still find the caller.
    EXPECT_EQ(PindleRemoteWrapper::m_objMgr.getObject(L"rel-gone"), &caller);

    auto back = container().at(L"rel-back", true);
    clock.advance(11000);
    back->setLastAccessTimeTo(clock.now());
    container().runCheckNow();
    EXPECT_EQ(container().retiredCount(), 0u);
    EXPECT_EQ(PindleRemoteWrapper::m_objMgr.getObject(L"rel-gone"), nullptr);
    EXPECT_EQ(PindleRemoteWrapper::m_objMgr.getObject(L"rel-back"), &caller);

    CRemoteContainer::setReleaseHook({});
    container().removeController(L"rel-back");
    PindleRemoteWrapper::m_objMgr.removeObject(L"rel-back");
    for (const auto& removed : retired) { // their posted stop runs to its end before the test does
        std::promise<void> drained;
        removed->post([&drained](CRemoteController&) { drained.set_value(); });
        drained.get_future().wait();
    }
}
