/*
 * Runs raw helper output through a real pipe into the reader thread and compares the queued
 * messages with expected lists. Read sets up the pipe, the reader and a writing thread, waits for
 * both to finish and then takes the messages, which Describe turns into strings so that a failed
 * comparison is readable. The expected lists finish with the end message, whether the input ran
 * out or the reader gave up.
 */
#include "sftpinputthread.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sftpinputthread_test {

namespace {

// One message as a short text: "type:number:text", host key requests with "|fingerprint|changed".
std::string Describe(const CSftpMessage& message) {
    std::string text = std::to_string(message.type) + ":" + std::to_string(message.number) + ":" +
                       std::string(message.text.utf8_str());
    if (message.type == sftpHostkeyRequest)
        text += "|" + std::string(message.fingerprint.utf8_str()) + "|" + (message.changed ? "changed" : "new");
    return text;
}

// Feeds bytes to a reader thread through a pipe that then ends, and gives what it queued.
std::vector<std::string> Read(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(0, pipe(fds));
    wxEvtHandler owner;
    // The owner is declared first and so outlives the reader. No event loop runs here; the
    // messages are fetched directly after the end.
    CSftpInputThread thread(fds[0], &owner, true);
    EXPECT_EQ(wxTHREAD_NO_ERROR, thread.Create());
    EXPECT_EQ(wxTHREAD_NO_ERROR, thread.Run());
    // Written from a second thread: a long input does not fit into the pipe at once.
    std::thread writer([&] {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t const n = write(fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            // A write may take just part of the input, so the next one continues behind what was
            // taken.
            done += static_cast<size_t>(n);
        }
        // Closing the write end is what shows the reader the end of its input; with it open, Wait
        // would hang on a reader still asking for bytes.
        close(fds[1]);
    });
    writer.join();
    thread.Wait();
    // Closed last, so that a reader that stops early does not break the pipe under the writer.
    close(fds[0]);
    std::vector<std::string> described;
    for (const auto& message : thread.TakeMessages())
        described.push_back(Describe(*message));
    return described;
}

const std::string ended = "102:0:";

std::string LogLine(LogMessageKind kind, const std::string& text) {
    return "101:" + std::to_string(kind) + ":" + text;
}

struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> expected;
};

// The first byte of an event gives its type as its distance from '0': ':' is 58 - 48 = 10 and 'F'
// is 70 - 48 = 22. Type 8 has a second character for the kind of request: '0' is a password
// prompt, '1' a new host key and '2' a changed one.
TEST(CSftpInputThread, CutsTheHelpersOutputIntoMessages) {
    std::string const longLine(5000, 'x');
    const Case cases[] = {
        {"reply text", "0\"/home/u\"\n", {"0:0:\"/home/u\"", ended}},
        {"a reply ending in CR loses it", "0done\r\n", {"0:0:done", ended}},
        {"only the text 1 is a success, 11 is a failure", "11\n111\n", {"1:0:1", "1:0:11", ended}},
        {"digits among other bytes make the number", ":1a2b3\n", {"10:123:", ended}},
        {"a count of 0 or of letters only queues nothing", ":0\n;abc\n:7\n", {"10:7:", ended}},
        {"events without payload", "56>?", {"5:0:", "6:0:", "14:0:", "15:0:", ended}},
        {"an unknown character is logged and skipped", "7Z4status\n",
         {LogLine(LogTraceInfo, "Unknown eventType: 7"), LogLine(LogTraceInfo, "Unknown eventType: Z"), "4:0:status",
          ended}},
        {"a line of 5000 bytes arrives whole and the next event follows", "3" + longLine + "\n4next\n",
         {"3:0:" + longLine, "4:0:next", ended}},
        {"the output ends inside a line", "0partial", {LogLine(LogTraceWarning, "Unexpected EOF."), ended}},
        {"the output ends inside a number", ":12", {LogLine(LogTraceWarning, "Unexpected EOF."), ended}},
        {"a password prompt", "80Password:\n", {"8:0:Password:", ended}},
        {"a new host key", "81example.org\n22\nssh-ed25519 SHA256:abc\n",
         {"100:22:example.org|ssh-ed25519 SHA256:abc|new", ended}},
        {"a changed host key", "82h\n2222\nfp\n", {"100:2222:h|fp|changed", ended}},
        {"a port that is not a number ends the reader", "81h\n22x\nfp\n0after\n", {ended}},
        {"an unknown request kind is dropped", "89what\n4next\n", {"4:0:next", ended}},
        {"encryption details", "@curve25519-sha256\nFssh-ed25519 SHA256:x\n",
         {"16:0:curve25519-sha256", "22:0:ssh-ed25519 SHA256:x", ended}},
        // The byte becomes U+1000E9, which goes back to the helper as the byte (ConvToServer).
        {"a byte that is not UTF-8 is kept as itself", "9caf\xe9\n", {"9:0:caf\xf4\x80\x83\xa9", ended}},
        {"UTF-8 is read as such", "9caf\xc3\xa9\n", {"9:0:caf\xc3\xa9", ended}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Read(c.input)) << c.what;
}

// One byte over the limit is the shortest line that is refused. The reader does not resume behind
// it: the status line that follows yields no message, but the end message still comes.
TEST(CSftpInputThread, ALineOverTheLimitEndsTheReaderVisibly) {
    std::string const input = "3" + std::string(CSftpInputThread::maxLineLength + 1, 'y') + "\n4never\n";
    std::vector<std::string> const messages = Read(input);
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ(LogLine(LogError, "The SFTP helper sent a line longer than 65536 bytes."), messages[0]);
    EXPECT_EQ(ended, messages[1]);
}

} // namespace

} // namespace sftpinputthread_test
