#ifndef CARGOHOLD_UI_KEYHELPER_H
#define CARGOHOLD_UI_KEYHELPER_H

#include "app/messagebox.h"

#include <wx/string.h>

#include <sys/types.h>

#include <chrono>
#include <string>

// The key helper "vadadiviri" as a child process: started from an argument vector, never through a shell,
// one request line in and one reply line out at a time, UTF-8 both ways. A reply that does not come within
// the time-out ends the helper. GUI thread only.
class CKeyHelper {
public:
    enum Reply { success = 0, failure = 1, none = 2 };

    explicit CKeyHelper(std::chrono::milliseconds timeout = std::chrono::seconds(10)) : m_timeout(timeout) {}
    ~CKeyHelper();
    CKeyHelper(const CKeyHelper&) = delete;
    CKeyHelper& operator=(const CKeyHelper&) = delete;

    // The helper's path beside the SFTP helper named by option 13 (enclosing double quotes taken off);
    // empty when that holds no "/".
    static wxString PathBesideSftpHelper(const wxString& sftpHelper);

    bool Start(const wxString& program);
    bool IsRunning() const { return m_fd >= 0; }
    // False when the line holds a line feed, carriage return or NUL (nothing is sent), or the helper did not
    // take the whole line.
    bool Send(const wxString& line);
    // The next reply line: its first character is the status ("0" and "1" success, "2" failure); blank lines
    // and lines with another first character are skipped, a carriage return before the line feed dropped.
    // none when the helper closed its output or said nothing within the time-out; it is then ended.
    Reply Read(wxString& text);
    // Closes the helper's input, so it ends, and reaps it.
    void Close();

private:
    void End(bool kill);

    std::chrono::milliseconds m_timeout;
    pid_t m_pid = -1;
    int m_fd = -1;
    // Bytes after the last line read stay for the next read.
    std::string m_buffer;
};

// What loading a key file asks of the user; the settings page answers with dialogs, tests with a script.
class CKeyFileUser {
public:
    virtual ~CKeyFileUser() = default;
    virtual bool AskYesNo(const wxString& text, const wxString& caption) = 0;
    // False unless the user entered a password and pressed OK.
    virtual bool AskPassword(const wxString& prompt, wxString& password) = 0;
    // The name of the converted file; false when the user cancelled.
    virtual bool AskSaveName(wxString& name) = 0;
    virtual void ShowMessage(const wxString& text, const wxString& caption, MessageIcon icon) = 0;
};

// The dialogue with the key helper for one key file after another: checks a file, offers to convert a
// protected or foreign-format key into an unprotected OpenSSH one, and fetches its comment and data. The
// helper is started once at most per loader. GUI thread only.
class CKeyFileLoader {
public:
    CKeyFileLoader(CKeyFileUser& user, const wxString& sftpHelperOption,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10))
        : m_user(user), m_sftpHelper(sftpHelperOption), m_helper(timeout) {}

    bool StartKeyHelper();
    // On success path may name the converted file, and comment and data hold the helper's texts. silent
    // treats every case that needs the user as a failure and shows no message of its own.
    bool LoadKeyFile(wxString& path, bool silent, wxString& comment, wxString& data);

    bool StartAttempted() const { return m_startAttempted; }
    bool IsRunning() const { return m_helper.IsRunning(); }
    void Close() { m_helper.Close(); }

private:
    bool SendHelperCommand(const wxString& command);
    int ReadHelperReply(wxString& reply);
    bool FetchDetails(wxString& comment, wxString& data);

    CKeyFileUser& m_user;
    wxString m_sftpHelper;
    CKeyHelper m_helper;
    bool m_startAttempted = false;
};

#endif
