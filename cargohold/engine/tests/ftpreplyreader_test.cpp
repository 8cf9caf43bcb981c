/*
 * Runs byte streams through CFtpReplyReader and checks which replies come out. Bytes go in with
 * Feed, NextLine hands back finished lines, and AddLine groups those into replies until a reply is
 * complete or grows too long. ReadAll drives that loop and flattens the outcome to strings, so one
 * table of cases can be replayed with the same bytes cut at different places. Two further tests
 * cover the limits of multi-line replies and the dropping of bytes already buffered.
 */
#include "ftpreplyreader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the reader made of a stream: each reply as its lines, the last one closing it, plus a mark for an
// over-long line or multi-line reply, after which the connection ends.
std::vector<std::string> ReadAll(const std::string& input, const std::vector<size_t>& cuts) {
    CFtpReplyReader reader([](const char* bytes, size_t length) { return wxString::FromUTF8(bytes, length); });
    std::vector<std::string> replies;
    size_t from = 0;
    // Cuts must ascend and stay within the input, as `to - from` is unsigned and would wrap. A cut
    // at 0 or at the input's size is allowed and feeds an empty chunk.
    std::vector<size_t> ends = cuts;
    ends.push_back(input.size());
    for (size_t to : ends) {
        reader.Feed(input.data() + from, to - from);
        from = to;
        wxString line;
        while (reader.NextLine(line)) {
            switch (reader.AddLine(line)) {
            case CFtpReplyReader::LineResult::more:
                break;
            case CFtpReplyReader::LineResult::reply: {
                // MultilineLines() holds the lines before the closing one and Reply() the closing
                // one, so a single-line reply comes out without any bar.
                std::string reply;
                for (const wxString& l : reader.MultilineLines())
                    reply += l.ToStdString() + "|";
                replies.push_back(reply + reader.Reply().ToStdString());
                reader.ClearReply();
                break;
            }
            case CFtpReplyReader::LineResult::reply_too_long:
                replies.push_back("<reply too long>");
                return replies;
            }
        }
        // Checked only once NextLine has run dry, so complete lines ahead of the over-long one
        // still count: "220 a" is reported before the mark.
        if (reader.LineTooLong()) {
            replies.push_back("<line too long>");
            return replies;
        }
    }
    return replies;
}

struct ReplyCase {
    const char* name;
    std::string input;
    std::vector<std::string> replies;
};

// Inside a multi-line reply opened by "230-a", neither "220 b" (other number) nor "230-c" (no
// space) closes it; "230 d" does. The case with a NUL passes an explicit length because a string
// built from the bare literal would stop at that NUL.
std::vector<ReplyCase> Cases() {
    // One character below the limit. "220 " plus substr(4) is again maxLineLength - 1 characters
    // and is accepted; with substr(3) it is exactly maxLineLength and is refused, even when its
    // line end follows.
    std::string const longest(CFtpReplyReader::maxLineLength - 1, 'x');
    return {
        {"single line", "220 Ready\r\n", {"220 Ready"}},
        {"two replies", "220 Ready\r\n331 Password\r\n", {"220 Ready", "331 Password"}},
        {"line without its end waits", "220 Ready\r\n331 Pass", {"220 Ready"}},
        {"bare LF, bare CR and NUL end lines", std::string("220 a\n230 b\r250 c\0", 19), {"220 a", "230 b", "250 c"}},
        {"empty lines are skipped", "\r\n\n\r220 Ready\r\n\r\n", {"220 Ready"}},
        {"exactly four characters", "220 \r\n", {"220 "}},
        {"short lines belong to no reply", "22\r\nok\r\n220 Ready\r\n", {"220 Ready"}},
        {"no space after the number is still one line", "2200 x\r\n", {"2200 x"}},
        {"multi-line", "220-Welcome\r\n220-to here\r\n220 Ready\r\n", {"220-Welcome|220-to here|220 Ready"}},
        {"multi-line with bare text lines", "211-Features:\r\n MDTM\r\n UTF8\r\n211 End\r\n",
         {"211-Features:| MDTM| UTF8|211 End"}},
        {"only the same number and a space close it", "230-a\r\n220 b\r\n230-c\r\n230 d\r\n331 e\r\n",
         {"230-a|220 b|230-c|230 d", "331 e"}},
        {"short lines are left out of a multi-line reply", "220-a\r\nok\r\n220 b\r\n", {"220-a|220 b"}},
        {"a multi-line reply is not done until closed", "220-a\r\n220-b\r\n", {}},
        {"longest line", "220 " + longest.substr(4) + "\r\n331 x\r\n", {"220 " + longest.substr(4), "331 x"}},
        {"too long line without its end", "220 a\r\n220 " + longest.substr(3), {"220 a", "<line too long>"}},
        {"too long line with its end", "220 a\r\n220 " + longest.substr(3) + "\r\n331 x\r\n",
         {"220 a", "<line too long>"}},
    };
}

TEST(CFtpReplyReader, RepliesDoNotDependOnHowTheBytesAreSplit) {
    for (const ReplyCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadAll(c.input, {}), c.replies) << "fed whole";
        // Cutting at 1 to size - 1 makes every chunk one byte, so each CR and LF pair is also
        // split.
        std::vector<size_t> bytes;
        for (size_t i = 1; i < c.input.size(); ++i)
            bytes.push_back(i);
        EXPECT_EQ(ReadAll(c.input, bytes), c.replies) << "fed byte by byte";
        // Every offset for the short streams; around the line limit for the long ones.
        std::vector<size_t> offsets;
        if (c.input.size() <= 4096) {
            for (size_t i = 0; i <= c.input.size(); ++i)
                offsets.push_back(i);
        } else {
            // In the over-long cases 7 falls right after "220 a\r\n", and maxLineLength + 7 right
            // after the last character of the long line. In the longest-line case maxLineLength
            // falls between its CR and LF.
            for (size_t i : {size_t{1}, size_t{7}, CFtpReplyReader::maxLineLength - 1, CFtpReplyReader::maxLineLength,
                             CFtpReplyReader::maxLineLength + 7, c.input.size() - 1})
                if (i <= c.input.size())
                    offsets.push_back(i);
        }
        for (size_t at : offsets)
            EXPECT_EQ(ReadAll(c.input, {at}), c.replies) << "split at " << at;
    }
}

TEST(CFtpReplyReader, MultiLineReplyLimits) {
    std::string lines = "220-first\r\n";
    // Starts at 2 because "220-first" is already the first line. The closing "220 done" comes on
    // top of the allowed number, while one more text line goes over it.
    for (size_t i = 2; i <= CFtpReplyReader::maxMultilineLines; ++i)
        lines += " more\r\n";
    EXPECT_EQ(ReadAll(lines + "220 done\r\n", {}).size(), 1u) << "as many lines as allowed";
    EXPECT_EQ(ReadAll(lines + " one more\r\n220 done\r\n", {}), std::vector<std::string>{"<reply too long>"});

    // Each line has to stay below maxLineLength, or the result would be the mark for a long line
    // instead of the one for a long reply.
    std::string const chunk(60000, 'y');
    std::string text = "220-first\r\n";
    while (text.size() < CFtpReplyReader::maxMultilineLength)
        text += " " + chunk + "\r\n";
    EXPECT_EQ(ReadAll(text + "220 done\r\n", {}), std::vector<std::string>{"<reply too long>"});
}

TEST(CFtpReplyReader, DiscardedBytesAreNotRead) {
    CFtpReplyReader reader([](const char* bytes, size_t length) { return wxString::FromUTF8(bytes, length); });
    std::string const input = "234 Start TLS\r\n\x16\x03\x01 not a reply\r\n";
    // Both lines arrive in one chunk, so the second is already buffered when the first is taken
    // out. DiscardPending must drop it, or it would come out ahead of "200 ok".
    reader.Feed(input.data(), input.size());
    wxString line;
    ASSERT_TRUE(reader.NextLine(line));
    EXPECT_EQ(line, L"234 Start TLS");
    reader.DiscardPending();
    EXPECT_FALSE(reader.NextLine(line));
    reader.Feed("200 ok\r\n", 8);
    ASSERT_TRUE(reader.NextLine(line));
    EXPECT_EQ(line, L"200 ok");
}

} // namespace
