#include "iothread.h"

#include "eventloop.h"
#include "testservers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Counts the thread's wake-up events.
class CWakeups final : public wxEvtHandler {
public:
    CWakeups() { Bind(whEVT_IO_THREAD, [this](CIOThreadEvent&) { ++count; }); }
    int count{0};
};

// Hands the bytes to a download thread in the given pieces, then finalizes; the file's content is returned.
std::string Download(const std::vector<std::string>& pieces, bool binary) {
    CTempDir dir;
    std::string const path = dir.Path() + "/out";
    int const fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    CIOThread thread;
    CWakeups wakeups;
    thread.SetEventHandler(&wakeups);
    EXPECT_TRUE(thread.Create(fd, false, binary));
    char* buffer = nullptr;
    EXPECT_EQ(io_ok, thread.NextWriteBuffer(&buffer));
    unsigned int used = 0;
    for (const std::string& piece : pieces) {
        // Each piece fills one buffer, which is handed back (waiting for a free one when needed).
        piece.copy(buffer, piece.size());
        used = static_cast<unsigned int>(piece.size());
        if (&piece == &pieces.back())
            break;
        int result;
        while ((result = thread.NextWriteBuffer(&buffer, used)) == io_again)
            WaitFor([&] { return wakeups.count > 0; }, 1s), wakeups.count = 0;
        EXPECT_EQ(io_ok, result);
    }
    EXPECT_TRUE(thread.Finalize(used));
    return ReadWholeFile(path);
}

// Reads a file through an upload thread and returns the bytes it hands out.
std::string Upload(const std::string& content, bool binary) {
    CTempDir dir;
    std::string const path = dir.Path() + "/in";
    WriteWholeFile(path, content);
    CIOThread thread;
    CWakeups wakeups;
    thread.SetEventHandler(&wakeups);
    EXPECT_TRUE(thread.Create(open(path.c_str(), O_RDONLY), true, binary));
    std::string sent;
    for (;;) {
        char* buffer = nullptr;
        int const result = thread.NextReadBuffer(&buffer);
        if (result == io_again) {
            WaitFor([&] { return wakeups.count > 0; }, 1s);
            wakeups.count = 0;
            continue;
        }
        EXPECT_NE(io_error, result);
        if (result <= 0)
            break;
        sent.append(buffer, static_cast<size_t>(result));
    }
    thread.Destroy();
    return sent;
}

TEST(IOThread, AsciiLineEndsBothWays) {
    struct {
        std::vector<std::string> network;
        std::string local;
    } const downloads[] = {
        {{"a\r\nb\rc\r"}, "a\nb\rc\r"},
        {{"line\r", "\nnext\r\n"}, "line\nnext\n"},
        {{"\r\r\n"}, "\r\n"},
    };
    for (auto const& c : downloads)
        EXPECT_EQ(c.local, Download(c.network, false));

    EXPECT_EQ("a\r\n\r\n", Upload("a\n\r\n", false));
    EXPECT_EQ("x\r\ny", Upload("x\ny", false));
}

TEST(IOThread, BinaryTransfersAreUnchanged) {
    std::string big(3 * CIOThread::BUFFERSIZE + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 251);
    EXPECT_EQ(big, Upload(big, true));
    EXPECT_EQ("", Upload("", true));
    std::vector<std::string> pieces;
    for (size_t at = 0; at < big.size(); at += CIOThread::BUFFERSIZE)
        pieces.push_back(big.substr(at, CIOThread::BUFFERSIZE));
    EXPECT_EQ(big, Download(pieces, true));
    EXPECT_EQ("\r\n", Download({"\r\n"}, true));
}

TEST(IOThread, SmallUploadThatGrowsIsReadWhole) {
    // A small file is read without the thread until it turns out longer than it was at the start.
    CTempDir dir;
    std::string const path = dir.Path() + "/in";
    WriteWholeFile(path, "first");
    CIOThread thread;
    CWakeups wakeups;
    thread.SetEventHandler(&wakeups);
    ASSERT_TRUE(thread.Create(open(path.c_str(), O_RDONLY), true, true));
    char* buffer = nullptr;
    ASSERT_EQ(5, thread.NextReadBuffer(&buffer));
    EXPECT_EQ("first", std::string(buffer, 5));
    std::string const more(2 * CIOThread::BUFFERSIZE + 3, 'm');
    WriteWholeFile(path, "first" + more);
    std::string sent;
    for (;;) {
        int const result = thread.NextReadBuffer(&buffer);
        if (result == io_again) {
            ASSERT_TRUE(WaitFor([&] { return wakeups.count > 0; }, 5s));
            wakeups.count = 0;
            continue;
        }
        ASSERT_NE(io_error, result);
        if (result == 0)
            break;
        sent.append(buffer, static_cast<size_t>(result));
    }
    EXPECT_EQ(more, sent);
    thread.Destroy();
}

TEST(IOThread, EachSideWakesTheOtherForHalfARingAtOnce) {
    // The socket takes buffers faster than the thread reads them, and hands them back faster than it writes
    // them: every wait ends with several buffers, not one.
    constexpr int buffers = 64;
    // At least four buffers a wait (with a wait per buffer the socket waited some 30 times each way).
    constexpr int mostWaits = buffers / 4 + 2;
    CTempDir dir;
    std::string const path = dir.Path() + "/file";
    WriteWholeFile(path, std::string(buffers * CIOThread::BUFFERSIZE, 'u'));

    CIOThread upload;
    CWakeups uploadWakeups;
    upload.SetEventHandler(&uploadWakeups);
    ASSERT_TRUE(upload.Create(open(path.c_str(), O_RDONLY), true, true));
    int waits = 0;
    size_t sent = 0;
    for (;;) {
        char* buffer = nullptr;
        int const result = upload.NextReadBuffer(&buffer);
        if (result == io_again) {
            ++waits;
            ASSERT_TRUE(WaitFor([&] { return uploadWakeups.count > 0; }, 5s));
            uploadWakeups.count = 0;
            continue;
        }
        ASSERT_GE(result, 0);
        if (result == 0)
            break;
        sent += static_cast<size_t>(result);
    }
    upload.Destroy();
    EXPECT_EQ(sent, buffers * CIOThread::BUFFERSIZE);
    EXPECT_LE(waits, mostWaits);

    CIOThread download;
    CWakeups downloadWakeups;
    download.SetEventHandler(&downloadWakeups);
    std::string const out = dir.Path() + "/out";
    ASSERT_TRUE(download.Create(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), false, true));
    char* buffer = nullptr;
    ASSERT_EQ(io_ok, download.NextWriteBuffer(&buffer));
    waits = 0;
    for (int i = 0; i < buffers; ++i) {
        std::memset(buffer, 'd', CIOThread::BUFFERSIZE);
        int result;
        while ((result = download.NextWriteBuffer(&buffer)) == io_again) {
            ++waits;
            ASSERT_TRUE(WaitFor([&] { return downloadWakeups.count > 0; }, 5s));
            downloadWakeups.count = 0;
        }
        ASSERT_EQ(io_ok, result);
    }
    EXPECT_TRUE(download.Finalize(0));
    EXPECT_EQ(ReadWholeFile(out), std::string(buffers * CIOThread::BUFFERSIZE, 'd'));
    EXPECT_LE(waits, mostWaits);
}

TEST(IOThread, FailedWriteIsReported) {
    CIOThread thread;
    // A descriptor open for reading only: every write fails.
    EXPECT_TRUE(thread.Create(open("/dev/null", O_RDONLY), false, true));
    char* buffer = nullptr;
    ASSERT_EQ(io_ok, thread.NextWriteBuffer(&buffer));
    EXPECT_EQ(io_ok, thread.NextWriteBuffer(&buffer, 10));
    EXPECT_TRUE(WaitFor([&] { return thread.NextWriteBuffer(&buffer, 10) == io_error; }, 5s));
    EXPECT_FALSE(thread.GetErrorText().empty());
    EXPECT_FALSE(thread.Finalize(10));

    // A file that fits in one buffer is written by Finalize itself, which reports the failure.
    CIOThread small;
    EXPECT_TRUE(small.Create(open("/dev/null", O_RDONLY), false, true));
    ASSERT_EQ(io_ok, small.NextWriteBuffer(&buffer));
    EXPECT_FALSE(small.Finalize(10));
}

} // namespace
