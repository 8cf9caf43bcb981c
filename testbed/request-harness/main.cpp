// request-harness URL CMD...: connects one engine to URL and carries out the commands (as engine-cli takes
// them, e.g. "get REMOTE LOCAL") in a small window; every question of the engine goes to the real request
// queue, which shows the real dialogs. Prints "Request: ...", "Answer: ACTION [NAME]", the engine's log lines
// and "Result: ok" or "Result: failed 0xCODE"; exits 0 when everything ended well, 1 otherwise, 2 for a bad
// command line.
#include "app/datasearch.h"
#include "app/options.h"
#include "app/themeprovider.h"
#include "engine.h"
#include "engine_runner.h"
#include "mainframe/wharfsideapp.h"
#include "notification.h"
#include "state/asyncrequestqueue.h"
#include "state/requestdialogs.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/xrc/xmlres.h>

#include <cstdio>
#include <deque>
#include <memory>

#include <unistd.h>

namespace {

int exitCode = 1;

// The real queue; the answers are printed on their way to the engine.
class CHarnessQueue : public CAsyncRequestQueue {
public:
    using CAsyncRequestQueue::CAsyncRequestQueue;

protected:
    bool SendReply(CWharfsideEngine* engine, CAsyncRequestNotification* notification) override {
        if (notification->GetRequestID() == reqId_fileexists) {
            const auto* request = static_cast<const CFileExistsNotification*>(notification);
            PrintLineToStdout(wxString::Format(L"Answer: %d%s", request->overwriteAction,
                                               request->overwriteAction == CFileExistsNotification::rename
                                                   ? L" " + request->newName
                                                   : wxString()));
        }
        return CAsyncRequestQueue::SendReply(engine, notification);
    }
};

class CHarnessFrame : public wxFrame {
public:
    CHarnessFrame(const CServerRecord& server, std::vector<std::unique_ptr<CCommand>> commands)
        : wxFrame(nullptr, wxID_ANY, L"Request harness", wxDefaultPosition, wxSize(400, 200)), m_dialogs(this),
          m_queue(&m_dialogs) {
        for (auto& command : commands)
            m_commands.push_back(std::move(command));
        Bind(whEVT_NOTIFICATION, &CHarnessFrame::OnEngineEvent, this);
        m_engine.Init(this, COptions::Instance());
        Issue(CConnectCommand(server));
    }

private:
    void Issue(const CCommand& command) {
        const int reply = m_engine.Command(command);
        if (reply != WH_REPLY_WOULDBLOCK)
            Ended(reply);
    }

    void Ended(int reply) {
        if (reply != WH_REPLY_OK) {
            Finish(wxString::Format(L"Result: failed 0x%x", reply), 1);
            return;
        }
        if (m_commands.empty()) {
            Finish(L"Result: ok", 0);
            return;
        }
        std::unique_ptr<CCommand> next = std::move(m_commands.front());
        m_commands.pop_front();
        Issue(*next);
    }

    void Finish(const wxString& line, int code) {
        PrintLineToStdout(line);
        exitCode = code;
        CallAfter([]() { wxTheApp->ExitMainLoop(); });
    }

    void OnEngineEvent(wxEvent&) {
        while (CNotification* notification = m_engine.GetNextNotification()) {
            std::unique_ptr<CNotification> owned(notification);
            switch (notification->GetID()) {
            case nId_logmsg:
                PrintLineToStdout(static_cast<CLogmsgNotification*>(notification)->msg);
                break;
            case nId_operation:
                Ended(static_cast<COperationNotification*>(notification)->nReplyCode);
                break;
            case nId_asyncrequest: {
                auto* request = static_cast<CAsyncRequestNotification*>(owned.release());
                if (request->GetRequestID() == reqId_fileexists)
                    PrintLineToStdout(L"Request: file exists " +
                                      static_cast<CFileExistsNotification*>(request)->localFile);
                m_queue.AddRequest(&m_engine, request);
                break;
            }
            default:
                break;
            }
        }
    }

    CWharfsideEngine m_engine;
    CRequestDialogs m_dialogs;
    CHarnessQueue m_queue;
    std::deque<std::unique_ptr<CCommand>> m_commands;
};

class CHarnessApp : public wxApp {
public:
    bool OnInit() override {
        if (argc < 3) {
            PrintLineToStdout(L"usage: request-harness URL CMD...");
            exitCode = 2;
            return false;
        }
        CServerRecord server;
        CServerPath base;
        wxString error;
        if (!server.ParseUrl(argv[1], wxString(), wxString(), wxString(), error, base)) {
            PrintLineToStdout(error);
            exitCode = 2;
            return false;
        }
        std::vector<wxString> words;
        for (int i = 2; i < argc; ++i)
            words.push_back(argv[i]);
        std::vector<std::unique_ptr<CCommand>> commands;
        std::string message;
        if (!ParseCommandWords(words, 0, base.IsEmpty() ? CServerPath(L"/") : base, commands, message)) {
            PrintLineToStdout(wxString::FromUTF8(message));
            exitCode = 2;
            return false;
        }
        const wxString dir = CDataSearch::FindDataDir(L"/resources/menus.xrc");
        if (dir.empty()) {
            PrintLineToStdout(L"no data directory");
            return false;
        }
        COptions::Create();
        const wxString resources = dir + (dir.EndsWith(L"/") ? L"" : L"/") + L"resources/";
        CWharfsideApp::SetResourcesDir(resources);
        wxImage::AddHandler(new wxPNGHandler);
        wxXmlResource::Get()->InitAllHandlers();
        wxXmlResource::Get()->Load(resources + L"*.xrc");
        wxArtProvider::Push(new CThemeProvider());
        auto* frame = new CHarnessFrame(server, std::move(commands));
        frame->Show();
        return true;
    }
    int OnRun() override {
        wxApp::OnRun();
        COptions::Destroy();
        // Like the client, end without tearing the toolkit down: the art providers would go after the display.
        std::fflush(nullptr);
        _exit(exitCode);
    }
};

} // namespace

int main(int argc, char** argv) {
    wxApp::SetInstance(new CHarnessApp);
    const int status = wxEntry(argc, argv);
    // A start-up that ended in OnInit leaves the toolkit's -1: the harness's own status says why.
    return status == 0 || status == -1 ? exitCode : status;
}
