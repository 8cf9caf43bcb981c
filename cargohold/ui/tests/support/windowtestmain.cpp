// Runs the window tests inside a toolkit application on the display the test runner gives (a private Xvfb).
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0)
            return RUN_ALL_TESTS();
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
    // Like the client itself, end without tearing the toolkit down: windows and art providers of the tests
    // would otherwise be destroyed after the display connection.
    std::fflush(nullptr);
    _exit(result);
}
