// The key=value texts that relay messages carry, read the way a session reads them: the query-string reader,
// then a session controller handling each message of the input on its own thread. The controller answers for
// the direct-connection manager and the FTP server and records what it would send, so nothing connects
// anywhere. Input: lines, each a message selector byte, a param byte, then the text.

#include "fuzz_support.h"
#include "network/local_relay_pair.h"
#include "relay_message_ids.h"
#include "relay_params.h"
#include "remote_container.h"
#include "remote_controller.h"

#include <cstdint>
#include <future>
#include <memory>
#include <string>

namespace {

const uint16_t kMessages[] = {
    UM_REMOTE_READY_OTHER,       UM_REMOTE_READY_SUPPORTER,   UM_NOTICE_DATA_CONN,
    UM_KEEPALIVE,                UM_PEERGLASSSTOPPED,         UM_SCREENHOSTSTOPPED,
    UM_VIEWER_STOPREMOTE,        UM_SERVER_STOPREMOTE,        UM_CLOSE_CONNECT,
    UM_NOTICE_REMTOTE_CORE,      UM_NOTICE_PUBLICIP_MSG,      UM_NOTICE_PARTNERPORT,
    UM_NOTICE_INNER_TCPCONN,     UM_NOTICE_PUBLICIP_TCPCONN,  UM_DIRECT_CONN_RESULT,
    UM_NOTICE_STARTCORE_FROM_DIRECT, UM_NOTICE_CONTROLTYPE,   UM_NOTICE_SET_CONTROLTYPE,
    UM_NOTICE_COMMON_OPEN,       UM_NOTICE_COMMON_ANSWER,     UM_NOTICE_VERSIONDATE,
};

// A session whose outside effects are answered here.
class sealed_controller : public CRemoteController {
public:
    using CRemoteController::CRemoteController;
    void prepare(bool supporter) {
        asSupporter = supporter;
        relayHost = "127.0.0.1";
        relayPort = 9; // nothing listens on the discard port of this machine's loopback
        partnerVersionDate = static_cast<int>(kProtocolDate);
    }
    std::size_t sent = 0;

protected:
    void sendRelayMessage(uint16_t, uint64_t, const std::string&) override { ++sent; }
    int directLocalPort() override { return 0; }
    int directPublicPort() override { return 0; }
    bool directLocalSsl() override { return false; }
    bool directCanTryConnect(bool) override { return false; }
    bool directSupportUpnp(bool) override { return false; }
    uint64_t directStartRemote(bool, const std::string&, int, const std::string&,
                               const std::shared_ptr<local_relay_pair>&) override {
        return 0;
    }
    void directExpect(const std::shared_ptr<local_relay_pair>&, uint32_t, bool) override {}
    void directCancel(uint32_t) override {}
    int startFtpServer() override { return 0; }
    int ftpServerPort() override { return 0; }
    bool isFtpServerPort(int) override { return false; }
    void postRecordUpload(eRemoteNotice, const std::wstring&) override {}
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::quiet_service_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::input in(data, size);
    const bool supporter = in.byte() & 1;
    {
        const std::string first = in.until('\n');
        const relay_params::params p = relay_params::parse(first);
        (void)relay_params::number(p, "i");
        (void)relay_params::pair_id(p, "my_pairid");
        (void)relay_params::flag(p, "e");
    }
    auto c = std::make_shared<sealed_controller>(L"fuzz-session", 1, *CRemoteContainer::instance());
    std::promise<void> done;
    c->post([&](CRemoteController& self) {
        auto& s = static_cast<sealed_controller&>(self);
        s.prepare(supporter);
        while (!in.empty()) {
            const uint16_t id = kMessages[in.byte() % (sizeof kMessages / sizeof kMessages[0])];
            const uint64_t param = in.byte();
            s.OnWrapperMessage(id, param, in.until('\n'));
        }
        s.StopRemote(true);
        done.set_value();
    });
    done.get_future().wait();
    c->finishForExit();
    return 0;
}
