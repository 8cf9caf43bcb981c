/*
 * Pins the bytes of command frames and connection strings, and how much of them a log line shows.
 * Frames are encoded, checked byte by byte and then decoded, so a mistake made alike in encoder
 * and decoder still shows. The connection string builder, the notice reader and the masking
 * functions are run on hand-made input and compared with literals. No case relies on another.
 */
#include "network/cmd_wire.h"
#include "network/conn_strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace cmd_wire;

TEST(cmd_wire, FrameCodecTable) {
    struct row {
        std::size_t length;
        std::uint16_t id;
        std::uint64_t param;
        std::uint32_t param_on_wire;
    };
    // The lengths run from an empty text to 0x3FFF, the longest that fits. A param wider than 32
    // bits loses its upper half: (1 << 32) + 5 goes out as 5.
    const row rows[] = {
        {0, 7999, 0, 0},
        {1, 8035, 2, 2},
        {0x3FFF, 8046, 0xFFFFFFFFull, 0xFFFFFFFFu},
        {300, 7998, (1ull << 32) + 5, 5},
        {12, 65535, 20220831, 20220831},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.length);
        const std::string text(r.length, 'q');
        ASSERT_TRUE(fits_frame(text.size()));
        std::vector<std::uint8_t> out(kHeaderLen + text.size());
        encode_frame(r.id, r.param, text, out.data());
        // Big-endian fields, reserved written as 0.
        EXPECT_EQ(out[0], static_cast<std::uint8_t>(r.length >> 8));
        EXPECT_EQ(out[1], static_cast<std::uint8_t>(r.length));
        EXPECT_EQ(out[2], 0);
        EXPECT_EQ(out[3], 0);
        EXPECT_EQ(out[4], static_cast<std::uint8_t>(r.id >> 8));
        EXPECT_EQ(out[6], static_cast<std::uint8_t>(r.param_on_wire >> 24));
        EXPECT_EQ(out[9], static_cast<std::uint8_t>(r.param_on_wire));
        const frame_header h = decode_header(out.data());
        EXPECT_EQ(h.length, r.length);
        EXPECT_EQ(h.reserved, 0);
        EXPECT_EQ(h.id, r.id);
        EXPECT_EQ(h.param, r.param_on_wire);
        EXPECT_EQ(std::memcmp(out.data() + kHeaderLen, text.data(), text.size()), 0);
    }
}

TEST(cmd_wire, DecodeReadsTheReservedFieldAndLengthsPastTheLimit) {
    // The length is 16384, one past the largest that fits. The decoder neither rejects nor clamps
    // it, so whoever reads a header has to check the length before using it.
    const std::uint8_t bytes[kHeaderLen] = {0x40, 0x00, 0x12, 0x34, 0x1F, 0x3F, 0x01, 0x02, 0x03, 0x04};
    const frame_header h = decode_header(bytes);
    EXPECT_EQ(h.length, 0x4000);
    EXPECT_EQ(h.reserved, 0x1234);
    EXPECT_EQ(h.id, 7999);
    EXPECT_EQ(h.param, 0x01020304u);
    EXPECT_GT(h.length, MAX_CLIENT_PACK_LEN);
}

TEST(cmd_wire, TextsOfTheBufferSizeDoNotFitAFrame) {
    EXPECT_TRUE(fits_frame(0));
    EXPECT_TRUE(fits_frame(16383));
    EXPECT_FALSE(fits_frame(16384));
    EXPECT_FALSE(fits_frame(70000));
}

TEST(cmd_wire, ConnectionStringLayout) {
    struct row {
        bool driver;
        std::string identifier;
        std::string name;
    };
    const row rows[] = {
        {true, "0123456789", "0123456789" + std::string(54, ' ')},
        {false, std::string(70, 'x'), std::string(64, 'x')},
        {true, "", std::string(64, ' ')},
    };
    for (const auto& r : rows) {
        // The 64-byte name field is padded with blanks or cut, which keeps the separators at
        // offsets 65 and 76 even for the 70-byte identifier.
        const std::string s = connection_string(r.driver, r.identifier, "800000000");
        ASSERT_EQ(s.size(), kConnStringLen);
        EXPECT_EQ(s[0], r.driver ? 'c' : 'd');
        EXPECT_EQ(s.substr(1, 64), r.name);
        EXPECT_EQ(s.substr(65, 2), "==");
        EXPECT_EQ(s.substr(67, 9), "800000000");
        EXPECT_EQ(s.substr(76, 2), "==");
    }
}

TEST(cmd_wire, NoticeTextEndsAtTheFirstZeroOrAfter256Bytes) {
    std::vector<std::uint8_t> reply(kReplyLen + 1, 0);
    EXPECT_EQ(notice_text(reply.data()), "");
    // The 19 bytes are copied without a terminator; the zero fill behind them ends the text.
    std::memcpy(reply.data() + kReplyHeadLen, "b=1.2.3.4&a=5.6.7.8", 19);
    EXPECT_EQ(notice_text(reply.data()), "b=1.2.3.4&a=5.6.7.8");
    std::memset(reply.data() + kReplyHeadLen, 'z', kNoticeLen);
    EXPECT_EQ(notice_text(reply.data()), std::string(256, 'z'));
}

TEST(cmd_wire, MaskForLogHidesTheDataJoinKey) {
    struct row {
        std::uint16_t id;
        std::string text;
        std::string logged;
    };
    // A 7998 text without "identifier=" is hidden whole, while the 8035 text passes unchanged. A
    // masked value ends at the next "&" or at the end of the text, and a repeated key is masked
    // each time.
    const row rows[] = {
        {7998, "identifier=abc123&my_pairid=2&partner_pairid=3", "identifier=***&my_pairid=2&partner_pairid=3"},
        {7998, "abc123deadbeef", "***"},
        {7998, "", ""},
        {8046, "dstport=21&partner_pairid=2", "dstport=21&partner_pairid=2"},
        {8000, "x=1&identifier=k&identifier=j", "x=1&identifier=***&identifier=***"},
        {8035, "127.0.0.1", "127.0.0.1"},
        {8038, "directkey=0a1b&partnerlocalport=4000", "directkey=***&partnerlocalport=4000"},
        {8038, "partnerlocalport=4000&directkey=0a1b", "partnerlocalport=4000&directkey=***"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(mask_for_log(r.id, r.text), r.logged) << r.text;
}

TEST(cmd_wire, MaskConnStringKeepsKindAndChannelOnly) {
    // The key holds a single "=" of its own, so a mask that took the first "=" as the end of the
    // name would let the hex digits through.
    const std::string key = "0_7_2_3_sessionname=0123456789abcdef0123456789abcdef";
    const std::string full = conn_strings::genFullConnFlag(true, key, "cmd42", false, false);
    EXPECT_EQ(mask_conn_string(full), "e***==cmd42==");
    EXPECT_EQ(mask_conn_string(conn_strings::genFullConnFlag(false, key, "", false, true)), "b***====");
    EXPECT_EQ(mask_conn_string("short"), "***");
    EXPECT_EQ(mask_conn_string(""), "");
}
