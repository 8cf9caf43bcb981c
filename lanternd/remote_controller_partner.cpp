// The session's side of its partner watch (partner_watch.h): what the watch asks of the session, and the client's
// control connections whose replies it follows. Controller's thread.

#include "network/ftp_reply_watch.h"
#include "network/local_relay_pair.h"
#include "relay_message_ids.h"
#include "remote_controller.h"

#include <boost/asio/post.hpp>

#include <chrono>

long long CRemoteController::watch_now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CRemoteController::send_probe(uint64_t seq) {
    sendRelayMessage(UM_PARTNER_PROBE, seq, "");
}

void CRemoteController::notice_transfer_broken() {
    NoticeToInvoker(eRemoteNotice_TransferFailed, L"transferfailed| side=client| reason=partner gone|");
}

void CRemoteController::end_session_without_partner() {
    const bool channelDown = connectState.load() == 0;
    // A disconnect: the programs stop (notice 4 per active mode), and the command channel's end raises
    // notice 5; a channel that is down already raises nothing more, so the notice comes from here.
    DisConnect();
    if (channelDown)
        NoticeToInvoker(eRemoteNotice_Disconnected);
}

void CRemoteController::watchControlReplies(const std::shared_ptr<local_relay_pair>& pair, int dstport) {
    if (dstport <= 0 || dstport != partnerfileport)
        return; // a passive data connection
    auto watch = std::make_shared<ftp_reply_watch>();
    // The port of each passive reply goes to this thread once the network thread has passed the reply on to the
    // client: waking this thread first would make the reply wait for it, on every file's way.
    watch->on_passive([weak = weak_from_this(), &net = local_relay_pair::getIOService()](int port) {
        boost::asio::post(net, [weak, port] {
            if (auto self = weak.lock())
                self->post([port](CRemoteController& c) { c.onPassiveReply(port); });
        });
    });
    partnerWatch.follow_control(pair->m_nPairId, watch);
    pair->setReplyWatch(std::move(watch));
}
