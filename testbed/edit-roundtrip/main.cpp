// edit-roundtrip: edits one remote file as the client's edit handler does, on real engines and the client's own
// queue processing: registers it, downloads it into the private directory through the queue, opens it in the
// editor of the custom association, watches it, and when it changed uploads it back (upload and finish
// editing). Prints one line per step; exit 0 when the change reached the server, 1 when a step failed, 2 for
// bad input.

#include "active_loop.h"
#include "app/optiontable.h"
#include "engine.h"
#include "localpath.h"
#include "memoryoptions.h"
#include "notification.h"
#include "optionsbase.h"
#include "panes/editcommand.h"
#include "panes/edithandler.h"
#include "queue/queueprocessor.h"

#include <wx/init.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

const char usage[] = "usage: edit-roundtrip [--timeout SECONDS] SERVER-URL REMOTE-DIR FILE EDITOR\n";

std::string Utf8(const wxString& text) {
    return std::string(text.utf8_str());
}

// The engine's settings from its own table; the editing options and the queue's limits held here.
class CRoundTripOptions final : public COptionsBase {
public:
    int GetOptionNumber(unsigned int id) const override {
        auto it = m_numbers.find(id);
        if (it != m_numbers.end())
            return it->second;
        return id < OPTIONS_ENGINE_NUM ? m_store.GetOptionNumber(id) : 0;
    }
    wxString GetOptionText(unsigned int id) const override {
        auto it = m_texts.find(id);
        if (it != m_texts.end())
            return it->second;
        return id < OPTIONS_ENGINE_NUM ? m_store.GetOptionText(id) : wxString();
    }
    bool SetOptionNumber(unsigned int id, int value) override {
        m_numbers[id] = value;
        return true;
    }
    bool SetOptionText(unsigned int id, const wxString& value) override {
        m_texts[id] = value;
        return true;
    }

private:
    CMemoryOptions m_store{true};
    std::map<unsigned int, int> m_numbers;
    std::map<unsigned int, wxString> m_texts;
};

class CQueueSide final : public CQueueServices {
public:
    explicit CQueueSide(COptionsBase& options) : m_options(options) {}
    COptionsBase& Options() override { return m_options; }
    std::unique_ptr<CQueueEngine> CreateEngine(CQueueProcessor& processor) override {
        return std::make_unique<CRealQueueEngine>(processor, m_options);
    }
    bool QueryPassword(CServerRecord& server, bool) override { return !server.GetPass().empty(); }
    void RemovePassword(const CServerRecord&) override {}
    // The queue has already put the edit transfers' overwrite in; everything else is refused.
    void AddRequest(QueueEngineRecord& record, CAsyncRequestNotification* request) override {
        std::unique_ptr<CAsyncRequestNotification> owned(request);
        if (request->GetRequestID() == reqId_hostkey || request->GetRequestID() == reqId_hostkeyChanged)
            static_cast<CHostKeyNotification*>(request)->m_trust = false;
        if (record.pEngine)
            record.pEngine->SetAsyncRequestReply(request);
    }
    void PostAskForPassword(CQueueProcessor& processor) override {
        processor.CallAfter([&processor] { processor.AskForPasswords(); });
    }
    void OnItemFinished(const CFileItem& item, ResetReason reason) override {
        std::printf("%s %s: %s\n", item.Download() ? "download" : "upload", Utf8(item.GetRemoteFile()).c_str(),
                    reason == RESET_SUCCESS ? "ok" : Utf8(item.statusText).c_str());
        std::fflush(stdout);
        if (reason != RESET_SUCCESS)
            failed = true;
    }
    bool failed = false;

private:
    COptionsBase& m_options;
};

// The user: every change is uploaded and ends the editing.
class CEditSide final : public CEditHandlerServices {
public:
    explicit CEditSide(COptionsBase& options) : m_options(options) {}
    COptionsBase& Options() override { return m_options; }
    CDesktopTypes& DesktopTypes() override { return m_types; }
    bool Launch(const std::vector<wxString>& argv) override {
        const bool started = LaunchProgram(argv);
        std::printf("opened %s: %s\n", Utf8(argv.back()).c_str(), started ? "ok" : "failed");
        std::fflush(stdout);
        return started;
    }
    int ConfirmChangedFile(int, const CEditedFile& file, bool& finish) override {
        std::printf("changed %s\n", Utf8(file.name).c_str());
        std::fflush(stdout);
        finish = true;
        return wxID_YES;
    }
    void Bell() override { std::puts("bell"); }
    void LogError(const wxString& text) override { std::printf("error %s\n", Utf8(text).c_str()); }

private:
    COptionsBase& m_options;
    CToolkitDesktopTypes m_types;
};

int Fail(const std::string& message) {
    std::fprintf(stderr, "edit-roundtrip: %s\n%s", message.c_str(), usage);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk()) {
        std::fputs("edit-roundtrip: the toolkit failed to start\n", stderr);
        return 2;
    }
    wxLog::EnableLogging(false);
    long timeout = 60;
    std::vector<wxString> args;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--timeout") {
            if (++i >= argc || !wxString::FromUTF8(argv[i]).ToLong(&timeout) || timeout < 1)
                return Fail("--timeout takes a number of seconds");
        } else
            args.push_back(wxString::FromUTF8(argv[i]));
    }
    if (args.size() != 4)
        return Fail("four arguments needed");

    CServerRecord server;
    CServerPath ignored;
    wxString host = args[0];
    wxString user;
    wxString pass;
    wxString error;
    if (!server.ParseUrl(host, 0, user, pass, error, ignored))
        return Fail("bad server URL: " + Utf8(error));
    CServerPath remotePath;
    if (!remotePath.SetPath(args[1]))
        return Fail("bad remote directory");
    const wxString name = args[2];

    CRoundTripOptions options;
    options.SetOptionNumber(OPTION_NUMTRANSFERS, 1);
    options.SetOptionNumber(OPTION_RECONNECTCOUNT, 1);
    options.SetOptionNumber(OPTION_EDIT_INHERITASSOCIATIONS, 0);
    options.SetOptionText(OPTION_EDIT_DEFAULTEDITOR, L"2" + args[3]);
    CQueueSide queueSide(options);
    CEditSide editSide(options);
    int exitCode = 1;
    {
        // Made before the queue's engines and destroyed after them (see active_loop.h).
        CActiveConsoleLoop loop;
        CQueueListModel failed(L"Failed transfers");
        CQueueListModel successful(L"Successful transfers");
        CQueueProcessor queue(queueSide, failed, successful, L"Queued files");
        CEditHandler* handler = CEditHandler::Create(editSide);
        handler->SetQueue(&queue);

        // As the remote list does: register, then queue the download into the copy.
        wxString copy = name;
        if (handler->GetLocalDirectory().empty() || !handler->RegisterFile(EDITKIND_REMOTE, copy, remotePath, server)) {
            std::puts("register failed");
            handler->Shutdown();
            return 1;
        }
        std::printf("copy %s\n", Utf8(copy).c_str());
        wxString copyName;
        const CLocalPathName dir(copy, &copyName);
        queue.CreateTransferEngines();
        queue.QueueFile(false, true, name, copyName, dir, remotePath, server, -1, EDITKIND_REMOTE);
        queue.CommitQueuedItems(true);

        // The window's activation scans in the program; here a short timer stands in for it.
        wxTimer scan;
        scan.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            handler->ScanForModifiedFiles(false);
            if (queueSide.failed || !handler->CountFiles(EDITKIND_NONE, -1, nullptr))
                loop.Exit(0);
        });
        scan.Start(250);
        wxTimer limit;
        limit.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            std::puts("timeout");
            loop.Exit(0);
        });
        limit.StartOnce(static_cast<int>(timeout * 1000));
        loop.Run();
        scan.Stop();
        const bool done = !queueSide.failed && !handler->CountFiles(EDITKIND_NONE, -1, nullptr);
        std::printf("%s\n", done ? "done" : "not done");
        exitCode = done ? 0 : 1;
        handler->Shutdown();
    }
    return exitCode;
}
