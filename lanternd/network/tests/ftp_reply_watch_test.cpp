/*
 * Feeds scripted server replies to ftp_reply_watch and checks two results: whether a transfer
 * still waits for its final reply, and which ports the passive-mode replies announce. Every text
 * goes in under more than one cutting, because TCP may deliver a reply line in arbitrary pieces
 * and the result must not depend on them. Each run uses a fresh watcher, so no row inherits state
 * from another.
 */
#include "network/ftp_reply_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bool fed_whole(const std::string& text) {
    ftp_reply_watch w;
    w.feed(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return w.awaiting_final();
}

// With at equal to 0 or to the text's length, one of the two feeds gets no bytes, so the watcher
// must take an empty feed without changing its state.
bool fed_split(const std::string& text, std::size_t at) {
    ftp_reply_watch w;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    w.feed(bytes, at);
    w.feed(bytes + at, text.size() - at);
    return w.awaiting_final();
}

// Separates even the two characters of a line end, which a single split reaches only once per
// text.
bool fed_bytewise(const std::string& text) {
    ftp_reply_watch w;
    for (char c : text)
        w.feed(reinterpret_cast<const std::uint8_t*>(&c), 1);
    return w.awaiting_final();
}

} // namespace

// What the server said so far decides whether a transfer waits for its final reply, however the bytes came.
TEST(ftp_reply_watch, ATransferWaitsFromItsPreliminaryReplyToItsFinalOne) {
    struct row {
        const char* name;
        std::string replies;
        bool awaiting;
    };
    // The character after the three digits decides: "226 Trans" ends the wait before its line is
    // complete, while "22" is not yet a code. "226-" opens a reply of several lines, so the "150
    // not a reply" inside it counts for nothing and only "226 end" finishes the transfer.
    const std::vector<row> rows = {
        {"nothing yet", "", false},
        {"greeting and login", "220 ready\r\n331 password\r\n230 in\r\n", false},
        {"a download under way", "227 Entering Passive Mode (127,0,0,1,4,1)\r\n150 Opening BINARY\r\n", true},
        {"a download done", "150 Opening\r\n226 Transfer complete\r\n", false},
        {"a download broken off", "150 Opening\r\n426 Connection closed; transfer aborted\r\n", false},
        {"the final reply's line not complete yet", "150 Opening\r\n226 Trans", false},
        {"only the code of the final reply so far", "150 Opening\r\n22", true},
        {"a preliminary reply of several lines", "150-Opening\r\n the file\r\n150 now\r\n", true},
        {"a final reply of several lines, its inner lines with digits", "150 Opening\r\n226-done\r\n150 not a reply\r\n"
                                                                        "226 end\r\n", false},
        {"inside a final reply of several lines the transfer is still open", "150 Opening\r\n226-done\r\n", true},
        {"a bare code as the last line", "150 Opening\r\n226\r\n", false},
        {"lines ended by a line feed alone", "150 Opening\n226 done\n", false},
        {"text that only starts like a code", "150 Opening\r\n22x6 what\r\n", true},
        {"the next transfer begun", "150 a\r\n226 b\r\n227 pasv\r\n150 c\r\n", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(fed_whole(r.replies), r.awaiting);
        EXPECT_EQ(fed_bytewise(r.replies), r.awaiting);
        for (std::size_t at = 0; at <= r.replies.size(); ++at)
            EXPECT_EQ(fed_split(r.replies, at), r.awaiting) << "split at " << at;
    }
}

// Each passive-mode reply names the port of the client's next data connection, told once its line is complete,
// however the bytes came; other replies and texts that only look like one name none.
TEST(ftp_reply_watch, APassiveModeReplyTellsItsPort) {
    struct row {
        const char* name;
        std::string replies;
        std::vector<int> ports;
    };
    // The port is the fifth field times 256 plus the sixth: 205 and 29 give 52509, 4 and 1 give
    // 1025. Fields are single bytes, so 256 voids the whole reply.
    const std::vector<row> rows = {
        {"one reply", "227 Entering passive mode (127,0,0,1,205,29)\r\n", {205 * 256 + 29}},
        {"two, among others", "230 in\r\n227 Entering Passive Mode (127,0,0,1,4,1).\r\n150 x\r\n226 y\r\n"
                              "227 again (10,0,0,2,200,0)\r\n", {4 * 256 + 1, 200 * 256}},
        {"the line not complete yet", "227 Entering passive mode (127,0,0,1,205,29)", {}},
        {"an extended reply names no address of this form", "229 Entering Extended Passive Mode (|||4711|)\r\n", {}},
        {"a field out of range", "227 Entering passive mode (127,0,0,1,256,1)\r\n", {}},
        {"too few fields", "227 Entering passive mode (127,0,0,1,5)\r\n", {}},
        {"inside a reply of several lines", "211-status\r\n227 (127,0,0,1,1,1)\r\n211 end\r\n", {}},
        {"port 0", "227 Entering passive mode (127,0,0,1,0,0)\r\n", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        for (std::size_t at = 0; at <= r.replies.size(); ++at) {
            ftp_reply_watch w;
            // Collected anew for each split, so a port told twice, once by each feed, fails the
            // comparison as surely as a missing one.
            std::vector<int> ports;
            w.on_passive([&ports](int port) { ports.push_back(port); });
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(r.replies.data());
            w.feed(bytes, at);
            w.feed(bytes + at, r.replies.size() - at);
            EXPECT_EQ(ports, r.ports) << "split at " << at;
        }
    }
}
