// Runs the main-frame tests inside a toolkit application on the display the test runner gives (a private
// Xvfb), with a window manager of their own so that keyboard focus behaves as on a desktop.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t StartWindowManager() {
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execlp("openbox", "openbox", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The manager is up once it answers.
    for (int i = 0; i < 200 && pid > 0; ++i) {
        if (std::system("wmctrl -m >/dev/null 2>&1") == 0)
            break;
        usleep(50000);
    }
    return pid;
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0)
            return RUN_ALL_TESTS();
    const pid_t manager = StartWindowManager();
    wxApp::SetInstance(new wxApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "the toolkit did not start (no display?)\n");
        return 1;
    }
    wxLog::EnableLogging(false);
    wxImage::AddHandler(new wxPNGHandler);
    const int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    if (manager > 0) {
        kill(manager, SIGTERM);
        waitpid(manager, nullptr, 0);
    }
    _exit(result);
}
