#ifndef CARGOHOLD_UI_TESTS_UITESTSUPPORT_H
#define CARGOHOLD_UI_TESTS_UITESTSUPPORT_H

#include "app/messagebox.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// A private directory under the temporary directory, removed with its content.
class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
mode_t FileMode(const std::string& path);
// How many nodes the XPath expression selects in the file, counted by xmllint; -1 when xmllint fails.
int XmllintCount(const std::string& file, const std::string& xpath);

struct ShownMessage {
    wxString text;
    wxString caption;
    MessageIcon icon;
};

// Records what would be shown; the hook runs for each message, e.g. to look at the lock file meanwhile.
class CFakeReporter : public CMessageBoxReporter {
public:
    void ShowMessageBox(const wxString& text, const wxString& caption, MessageIcon icon) override;
    bool AskYesNo(const wxString&, const wxString&) override { return false; }

    std::vector<ShownMessage> messages;
    std::function<void()> onMessage;
};

// A child process started from argv with pipes on its standard input and output.
class CChildProcess {
public:
    explicit CChildProcess(const std::vector<std::string>& argv);
    ~CChildProcess();
    // The next output line without its line break; empty, with ok false, on end of output or at the deadline.
    std::string ReadLine(std::chrono::milliseconds timeout, bool* ok = nullptr);
    void WriteLine(const std::string& line);
    // Waits for the exit; the exit status, or -1 when it did not end in time (it is then killed).
    int Wait(std::chrono::milliseconds timeout);
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffered;
};

// Waits for the condition, checking it every millisecond, until the deadline; true when it came true.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Base of the tests that run an options store: HOME is a private directory, a fake reporter is registered,
// and everything process-wide is put back afterwards.
class CSettingsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the store with the given defaults directory (none when empty).
    void CreateOptions(const std::string& defaultsDir = std::string());
    // Destroys the store and creates a new one, as a restart of the client.
    void RestartOptions(const std::string& defaultsDir = std::string());

    std::string Home() const { return m_temp.Path() + "/home"; }
    std::string SettingsDir() const { return Home() + "/.bayhold"; }
    std::string SettingsFile() const { return SettingsDir() + "/wharfside.xml"; }
    // A "baysetting.xml" with these Setting elements (name, value) in dir, which is created.
    void WriteDefaultsFile(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& settings);

    CTempDir m_temp;
    CFakeReporter m_reporter;
    std::string m_oldHome;
    bool m_hadHome = false;
};

#endif
