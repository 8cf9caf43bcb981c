#include "sftphelperprocess.h"

#include "eventloop.h"
#include "testservers.h"

#include <gtest/gtest.h>

#include <wx/event.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

using namespace std::chrono_literals;

namespace {

// The helper by itself, as one connection uses it: its event lines reach the owner, a request line reaches it,
// its end is the last event, a write after its end fails instead of raising SIGPIPE, and Stop reaps it.
TEST(SftpHelperProcess, CarriesBothStreamsUntilItsEndAndIsReapedByStop) {
    CTempDir dir;
    std::string const log = dir.Path() + "/requests.log";
    std::string const script = dir.Path() + "/script";
    setenv("FAKE_ZUZOZI_LOG", log.c_str(), 1);
    setenv("FAKE_ZUZOZI_SCRIPT", script.c_str(), 1);
    WriteWholeFile(script, "w 0ready\\n\nr\nx\n");

    wxEvtHandler owner;
    std::vector<std::unique_ptr<CSftpMessage>> messages;
    CSftpHelperProcess helper;
    owner.Bind(whEVT_SFTP_MESSAGES, [&](wxThreadEvent&) {
        for (auto& message : helper.TakeMessages())
            messages.push_back(std::move(message));
    });
    const auto received = [&](int type) {
        for (const auto& message : messages) {
            if (message->type == type)
                return true;
        }
        return false;
    };

    ASSERT_EQ(CSftpHelperProcess::StartResult::started, helper.Start(wxString::FromUTF8(FAKE_ZUZOZI), &owner, true));
    EXPECT_TRUE(helper.Running());
    pid_t const pid = helper.Pid();
    ASSERT_GT(pid, 0);

    ASSERT_TRUE(WaitFor([&] { return received(sftpReply); }, 10s));
    EXPECT_EQ(L"ready", messages.front()->text);
    ASSERT_TRUE(helper.Write("open\n", 5));
    ASSERT_TRUE(WaitFor([&] { return received(sftpEnded); }, 10s));
    EXPECT_EQ(sftpEnded, messages.back()->type);
    EXPECT_TRUE(WaitFor([&] { return !helper.Write("ls\n", 3); }, 10s));
    EXPECT_TRUE(helper.Running());

    helper.Stop();
    EXPECT_FALSE(helper.Running());
    EXPECT_FALSE(helper.CanWrite());
    EXPECT_EQ(0, helper.Pid());
    errno = 0;
    EXPECT_EQ(-1, kill(pid, 0));
    EXPECT_EQ(ESRCH, errno);
    EXPECT_TRUE(helper.TakeMessages().empty());
    EXPECT_NE(std::string::npos, ReadWholeFile(log).find("\nopen\n"));

    unsetenv("FAKE_ZUZOZI_LOG");
    unsetenv("FAKE_ZUZOZI_SCRIPT");
}

} // namespace
