#ifndef TESTBED_ENGINE_RUNNER_H
#define TESTBED_ENGINE_RUNNER_H

// Runs one client engine in a console event loop, the way a connection tab does: connects to a server,
// carries out a list of commands one after another and writes every notification as one line. Shared by
// engine-cli and the client stand-in that lanternd starts. GUI thread only (the thread that runs Run).

#include "active_loop.h"
#include "engine.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Reads and makes local file names as the client does, where the toolkit's window layer sets this up: UTF-8, a
// byte that is no part of it kept as itself (ByteKeepingUtf8). Called once at start-up.
void UseClientFileNames();

// Where the runner's lines go. Text that came as bytes that were not UTF-8 is written as those bytes.
using CLineSink = std::function<void(const wxString& line)>;
// Writes a line to standard output and flushes it.
void PrintLineToStdout(const wxString& line);

// How the requests of the engine are answered.
struct CAnswers {
    int fileExists{CFileExistsNotification::skip};
    wxString newName;
    bool havePassword{false};
    wxString password;
    wxString hostKey{L"no"};
    // A certificate the engine could not verify: "always" trusts every one, "once" the first one (and it
    // again), "no" none. A verified one is always taken.
    wxString certificate{L"no"};
};

class CEngineRunner : public wxEvtHandler {
public:
    CEngineRunner(COptionsBase& options, const CServerRecord& server, std::vector<std::unique_ptr<CCommand>> commands,
                  const CAnswers& answers, CLineSink sink = PrintLineToStdout);

    // 0 when the connect and every command ended well, 1 at the first that did not (the rest is not run).
    int Run();
    // Whether a listing prints a line per entry after its count line (the default) or the count line only.
    void SetPrintEntries(bool print) { m_printEntries = print; }

private:
    void Next();
    void Ended(int code, int id);
    void Finish(int exitCode);
    void OnNotification(wxEvent&);
    void PrintListing(const CDirectoryListingNotification& notification);
    void Answer(CAsyncRequestNotification* request);

    // Made before the engine and destroyed after it (see active_loop.h).
    CActiveConsoleLoop m_loop;
    CWharfsideEngine m_engine;
    CServerRecord m_server;
    CAnswers m_answers;
    std::string m_acceptedCertificate; // the certificate "once" accepted
    CLineSink m_sink;
    std::deque<std::unique_ptr<CCommand>> m_commands;
    std::unique_ptr<CCommand> m_running;
    bool m_finished{false};
    bool m_printEntries{true};
    int m_exitCode{1};
};

// Reads the commands of words[position...] into commands (ls PATH, get REMOTE LOCAL, put LOCAL REMOTE,
// mkdir PATH, rm DIR NAME, rmdir DIR NAME, mv DIR NAME DIR NAME, chmod DIR NAME PERM, raw TEXT; remote names
// relative to base). False with a message at the first that is not one of them.
bool ParseCommandWords(const std::vector<wxString>& words, size_t position, const CServerPath& base,
                       std::vector<std::unique_ptr<CCommand>>& commands, std::string& error);

// Splits a command line of a script into words: blanks separate them, double quotes hold blanks together,
// and a backslash in quotes takes the next character as it is. False on an unterminated quote.
bool SplitScriptLine(const wxString& line, std::vector<wxString>& words);

#endif
