#pragma once
// The relay message ids that the two controllers of a session exchange over the command channel (7996-8048),
// with the ids raised locally (8037 by the command channel, 8043 by the recorder).

#include <cstdint>

enum eRelayMessage : uint16_t {
    UM_REMOTE_READY_OTHER = 7996,     // the non-supporter is ready; the supporter opens the main channel
    UM_REMOTE_READY_SUPPORTER = 7997, // the supporter is ready for a remote session
    UM_NOTICE_DATA_CONN = 7998,       // open your relayed connection of this pair
    UM_KEEPALIVE = 7999,
    UM_PEERGLASSSTOPPED = 8005,
    UM_SCREENHOSTSTOPPED = 8006,
    UM_VIEWER_STOPREMOTE = 8020,
    UM_SERVER_STOPREMOTE = 8021,
    UM_CLOSE_CONNECT = 8029,
    // The side of the file-transfer client: its client could not start, or ended before it opened a channel of
    // the session; the partner raises notice 11 as well. A partner that does not know the id only logs it.
    UM_NOTICE_CARGOHOLD_FAILED = 8030,
    // Whether the partner is still there: a side whose 8038 carried presence=1 answers each 8031 with an 8032 of
    // the same lParam. Asked only of such a partner: once when its 8038 comes, then when a transfer breaks off.
    UM_PARTNER_PROBE = 8031,
    UM_PARTNER_PRESENT = 8032,
    UM_NOTICE_REMTOTE_CORE = 8035,
    UM_NOTICE_PUBLICIP_MSG = 8037,
    UM_NOTICE_PARTNERPORT = 8038,
    UM_NOTICE_INNER_TCPCONN = 8039,
    UM_NOTICE_PUBLICIP_TCPCONN = 8040,
    UM_DIRECT_CONN_RESULT = 8041,
    UM_NOTICE_STARTCORE_FROM_DIRECT = 8042,
    UM_NOTICE_RECORD = 8043,
    UM_NOTICE_CONTROLTYPE = 8044,
    UM_NOTICE_SET_CONTROLTYPE = 8045,
    UM_NOTICE_COMMON_OPEN = 8046,
    UM_NOTICE_COMMON_ANSWER = 8047,
    UM_NOTICE_VERSIONDATE = 8048,
};

// This side's protocol date, sent with 8048; a partner below it is an older partner.
constexpr uint64_t kProtocolDate = 20220831;
