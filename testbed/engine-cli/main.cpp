// engine-cli: drives one client engine from the command line, the way a connection tab does, and prints
// every notification as one line. Exits 0 only when every command ended well.

#include "engine.h"
#include "launchvalues.h"
#include "memoryoptions.h"
#include "optionsbase.h"

#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include <climits>
#include <cstdio>
#include <deque>
#include <iostream>
#include <unistd.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

const char usage[] = "usage: engine-cli [--opt ID=VALUE]... [--mainport N --controllerid N]\n"
                     "                  [--file-exists=overwrite|resume|skip|rename:NAME] [--password=X]\n"
                     "                  [--hostkey=yes|once|no] [--password-stdin] URL CMD...\n"
                     "commands: ls PATH | get REMOTE LOCAL | put LOCAL REMOTE | mkdir PATH | rm DIR NAME |\n"
                     "          rmdir DIR NAME | mv DIR NAME DIR NAME | chmod DIR NAME PERM | raw TEXT\n";

const wchar_t* const kindNames[] = {L"Status:", L"Error:", L"Command:", L"Response:", L"Trace:",
                                    L"Trace:",  L"Trace:", L"Trace:",   L"Listing:"};

// The client's settings store answers fixed values for the data connection mode and both proxy types; the
// tool takes what its command line gives for those and the store's rules for everything else.
class CCliOptions final : public COptionsBase {
public:
    int GetOptionNumber(unsigned int id) const override {
        for (auto const& [overridden, value] : m_overrides) {
            if (overridden == id)
                return value;
        }
        return m_store.GetOptionNumber(id);
    }
    wxString GetOptionText(unsigned int id) const override {
        for (auto const& [overridden, value] : m_overrides) {
            if (overridden == id)
                return wxString::Format(L"%d", value);
        }
        return m_store.GetOptionText(id);
    }
    bool SetOptionNumber(unsigned int id, int value) override {
        if (id == OPTION_USEPASV || id == OPTION_FTP_PROXY_TYPE || id == OPTION_PROXY_TYPE) {
            m_overrides.emplace_back(id, value);
            return true;
        }
        return m_store.SetOptionNumber(id, value);
    }
    bool SetOptionText(unsigned int id, const wxString& value) override { return m_store.SetOptionText(id, value); }

private:
    CMemoryOptions m_store{true};
    std::vector<std::pair<unsigned int, int>> m_overrides;
};

void Print(const wxString& line) {
    std::fputs(static_cast<const char*>(line.utf8_str()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// How the requests of the engine are answered.
struct CAnswers {
    int fileExists{CFileExistsNotification::skip};
    wxString newName;
    bool havePassword{false};
    wxString password;
    wxString hostKey{L"no"};
};

class CEngineCli : public wxEvtHandler {
public:
    CEngineCli(COptionsBase& options, const CServerRecord& server, std::vector<std::unique_ptr<CCommand>> commands,
               const CAnswers& answers)
        : m_server(server), m_answers(answers) {
        m_commands.push_back(std::make_unique<CConnectCommand>(server, false));
        for (auto& command : commands)
            m_commands.push_back(std::move(command));
        m_engine.Init(this, &options);
        Bind(whEVT_NOTIFICATION, &CEngineCli::OnNotification, this);
    }

    int Run() {
        wxConsoleEventLoop loop;
        wxEventLoopActivator activate(&loop);
        m_loop = &loop;
        CallAfter(&CEngineCli::Next);
        loop.Run();
        return m_exitCode;
    }

private:
    static wxString CommandName(int id) {
        static const wchar_t* const names[] = {L"none",   L"connect",   L"disconnect", L"cancel", L"list",  L"transfer",
                                               L"delete", L"removedir", L"mkdir",      L"rename", L"chmod", L"raw"};
        return id >= 0 && id <= 11 ? wxString(names[id]) : wxString::Format(L"%d", id);
    }

    void Next() {
        if (m_commands.empty()) {
            Finish(0);
            return;
        }
        m_running = std::move(m_commands.front());
        m_commands.pop_front();
        int const result = m_engine.Command(*m_running);
        if (result != WH_REPLY_WOULDBLOCK)
            Ended(result, m_running->GetId());
    }

    void Ended(int code, int id) {
        Print(wxString::Format(L"Finished: %s, reply code %d (0x%04x)", CommandName(id), code, code));
        if (code != WH_REPLY_OK) {
            Finish(1);
            return;
        }
        CallAfter(&CEngineCli::Next);
    }

    void Finish(int exitCode) {
        if (m_finished)
            return;
        m_finished = true;
        m_exitCode = exitCode;
        m_engine.Command(CDisconnectCommand());
        m_loop->Exit(exitCode);
    }

    void OnNotification(wxEvent&) {
        while (CNotification* raw = m_engine.GetNextNotification()) {
            std::unique_ptr<CNotification> notification(raw);
            switch (notification->GetID()) {
            case nId_logmsg: {
                auto const& message = static_cast<CLogmsgNotification&>(*notification);
                int const kind = message.msgType >= 0 && message.msgType <= 8 ? message.msgType : 0;
                Print(wxString(kindNames[kind]) + L" " + message.msg);
                break;
            }
            case nId_operation: {
                auto const& operation = static_cast<COperationNotification&>(*notification);
                if (operation.commandId == cmd_none) {
                    Print(wxString::Format(L"Connection lost, reply code %d (0x%04x)", operation.nReplyCode,
                                           operation.nReplyCode));
                    if (!m_finished)
                        Finish(1);
                } else if (!m_finished)
                    Ended(operation.nReplyCode, operation.commandId);
                break;
            }
            case nId_listing:
                PrintListing(static_cast<CDirectoryListingNotification&>(*notification));
                break;
            case nId_asyncrequest:
                Answer(static_cast<CAsyncRequestNotification*>(notification.get()));
                break;
            case nId_local_dir_created:
                Print(L"Created local directory: " +
                      static_cast<CLocalDirCreatedNotification&>(*notification).dir.GetPath());
                break;
            default:
                break;
            }
        }
    }

    void PrintListing(const CDirectoryListingNotification& notification) {
        if (notification.Failed()) {
            Print(L"Listing failed: " + notification.GetPath().GetPath());
            return;
        }
        CDirListing listing;
        if (m_engine.CacheLookup(notification.GetPath(), listing) != 0)
            return;
        Print(wxString::Format(L"Listing of %s: %u entries", listing.m_path.GetPath(), listing.GetEntryCount()));
        for (unsigned int i = 0; i < listing.GetEntryCount(); ++i) {
            const CDirentry& entry = listing[i];
            wxString time = entry.has_date() ? entry.time.Format(entry.has_time() ? L"%Y-%m-%d %H:%M" : L"%Y-%m-%d")
                                             : wxString(L"-");
            Print(wxString::Format(L"Entry: %s %s %lld %s %s%s%s", entry.is_dir() ? L"d" : L"-",
                                   entry.permissions.empty() ? wxString(L"-") : entry.permissions,
                                   static_cast<long long>(entry.size), time, entry.name,
                                   entry.is_link() ? L" -> " : L"", entry.target));
        }
    }

    void Answer(CAsyncRequestNotification* request) {
        switch (request->GetRequestID()) {
        case reqId_fileexists: {
            auto* const question = static_cast<CFileExistsNotification*>(request);
            question->overwriteAction = m_answers.fileExists;
            question->newName = m_answers.newName;
            Print(wxString::Format(L"Request: file exists: %s, answered %d", question->localFile,
                                   question->overwriteAction));
            break;
        }
        case reqId_interactiveLogin: {
            auto* const login = static_cast<CInteractiveLoginNotification*>(request);
            if (m_answers.havePassword) {
                login->server.SetUser(login->server.GetUser(), m_answers.password);
                login->passwordSet = true;
            }
            Print(wxString(L"Request: password, ") + (m_answers.havePassword ? L"given" : L"refused"));
            break;
        }
        case reqId_hostkey:
        case reqId_hostkeyChanged: {
            auto* const hostKey = static_cast<CHostKeyNotification*>(request);
            hostKey->m_trust = m_answers.hostKey != L"no";
            hostKey->m_alwaysTrust = m_answers.hostKey == L"yes";
            Print(wxString::Format(L"Request: %s %s of %s:%d, answered %s",
                                   request->GetRequestID() == reqId_hostkeyChanged ? L"changed host key" : L"host key",
                                   hostKey->GetFingerprint(), hostKey->GetHost(), hostKey->GetPort(),
                                   m_answers.hostKey));
            break;
        }
        case reqId_certificate:
            Print(L"Request: certificate, refused");
            break;
        default:
            break;
        }
        m_engine.SetAsyncRequestReply(request);
    }

    CWharfsideEngine m_engine;
    CServerRecord m_server;
    CAnswers m_answers;
    std::deque<std::unique_ptr<CCommand>> m_commands;
    std::unique_ptr<CCommand> m_running;
    wxConsoleEventLoop* m_loop{};
    bool m_finished{false};
    int m_exitCode{1};
};

// A remote name: absolute, or relative to the directory of the URL.
bool SplitRemote(const wxString& text, const CServerPath& base, CServerPath& path, wxString& file) {
    file = text;
    path = base;
    if (text.StartsWith(L"/"))
        path = CServerPath(L"/", base.GetType());
    return path.ChangePath(file, true) && !file.empty();
}

CServerPath RemoteDir(const wxString& text, const CServerPath& base) {
    CServerPath path = base;
    if (!path.ChangePath(text))
        return CServerPath();
    return path;
}

// The SFTP helper built beside this program.
wxString HelperBesideProgram() {
    char self[PATH_MAX];
    ssize_t const length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0)
        return wxString();
    std::string path(self, static_cast<size_t>(length));
    return wxString::FromUTF8(path.substr(0, path.rfind('/') + 1) + "zuzozi");
}

} // namespace

int main(int argc, char** argv) {
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk()) {
        std::fputs("engine-cli: the toolkit failed to start\n", stderr);
        return 2;
    }
    wxLog::EnableLogging(false);

    CCliOptions options;
    CAnswers answers;
    bool passwordFromStdin = false;
    options.SetOptionText(OPTION_ZUZOZI_PATH, HelperBesideProgram());
    std::vector<wxString> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(wxString::FromUTF8(argv[i]));

    size_t position = 0;
    auto fail = [](const std::string& message) {
        std::fprintf(stderr, "engine-cli: %s\n%s", message.c_str(), usage);
        return 2;
    };
    for (; position < arguments.size() && arguments[position].StartsWith(L"--"); ++position) {
        wxString const& argument = arguments[position];
        wxString value;
        if (argument == L"--opt" || argument == L"--mainport" || argument == L"--controllerid") {
            if (++position >= arguments.size())
                return fail("missing value after " + std::string(argument.utf8_str()));
            value = arguments[position];
        }
        if (argument == L"--opt") {
            unsigned long id = 0;
            wxString const idText = value.BeforeFirst('=');
            wxString const optionValue = value.AfterFirst('=');
            const COptionDefinition* const definition =
                idText.ToULong(&id) ? GetEngineOptionDefinition(static_cast<unsigned int>(id)) : nullptr;
            if (!definition || value.Find('=') == wxNOT_FOUND)
                return fail("bad option " + std::string(value.utf8_str()));
            long number = 0;
            bool const stored =
                definition->kind == OptionKind::number
                    ? optionValue.ToLong(&number) &&
                          options.SetOptionNumber(static_cast<unsigned int>(id), static_cast<int>(number))
                    : options.SetOptionText(static_cast<unsigned int>(id), optionValue);
            if (!stored)
                return fail("bad option value " + std::string(value.utf8_str()));
        } else if (argument == L"--mainport")
            LaunchMainPort = static_cast<std::int64_t>(ParseWideNumber(value));
        else if (argument == L"--controllerid")
            LaunchControllerId = static_cast<std::int64_t>(ParseWideNumber(value));
        else if (argument.StartsWith(L"--file-exists=", &value)) {
            if (value == L"overwrite")
                answers.fileExists = CFileExistsNotification::overwrite;
            else if (value == L"resume")
                answers.fileExists = CFileExistsNotification::resume;
            else if (value == L"skip")
                answers.fileExists = CFileExistsNotification::skip;
            else if (value.StartsWith(L"rename:", &answers.newName) && !answers.newName.empty())
                answers.fileExists = CFileExistsNotification::rename;
            else
                return fail("bad --file-exists answer");
        } else if (argument.StartsWith(L"--password=", &value)) {
            answers.havePassword = true;
            answers.password = value;
        } else if (argument == L"--password-stdin") {
            // A password on the command line would be visible to every user of the machine.
            passwordFromStdin = true;
        } else if (argument.StartsWith(L"--hostkey=", &value)) {
            if (value != L"yes" && value != L"once" && value != L"no")
                return fail("bad --hostkey answer");
            answers.hostKey = value;
        } else
            return fail("unknown option " + std::string(argument.utf8_str()));
    }
    if (position >= arguments.size())
        return fail("missing URL");

    CServerRecord server;
    CServerPath base;
    wxString error;
    if (!server.ParseUrl(arguments[position], wxString(), wxString(), wxString(), error, base))
        return fail("bad URL: " + std::string(error.utf8_str()));
    if (base.IsEmpty())
        base = CServerPath(L"/", server.GetType());
    if (passwordFromStdin) {
        std::string line;
        std::getline(std::cin, line);
        answers.havePassword = true;
        answers.password = wxString::FromUTF8(line);
        if (server.GetLogonType() != INTERACTIVE) {
            server.SetLogonType(NORMAL);
            server.SetUser(server.GetUser(), answers.password);
        }
    }
    ++position;

    std::vector<std::unique_ptr<CCommand>> commands;
    auto need = [&](size_t count) { return position + count <= arguments.size(); };
    while (position < arguments.size()) {
        wxString const name = arguments[position++];
        CServerPath path, target;
        wxString file, targetFile;
        if (name == L"ls" && need(1)) {
            path = RemoteDir(arguments[position++], base);
            if (path.IsEmpty())
                return fail("bad remote path");
            commands.push_back(std::make_unique<CListCommand>(path, wxString(), LIST_REFRESH));
        } else if (name == L"get" && need(2)) {
            if (!SplitRemote(arguments[position], base, path, file))
                return fail("bad remote file");
            commands.push_back(std::make_unique<CCargoholdCommand>(arguments[position + 1], path, file, true));
            position += 2;
        } else if (name == L"put" && need(2)) {
            if (!SplitRemote(arguments[position + 1], base, path, file))
                return fail("bad remote file");
            commands.push_back(std::make_unique<CCargoholdCommand>(arguments[position], path, file, false));
            position += 2;
        } else if (name == L"mkdir" && need(1)) {
            path = RemoteDir(arguments[position++], base);
            commands.push_back(std::make_unique<CMkdirCommand>(path));
        } else if ((name == L"rm" || name == L"rmdir") && need(2)) {
            path = RemoteDir(arguments[position], base);
            if (name == L"rm")
                commands.push_back(
                    std::make_unique<CDeleteCommand>(path, std::vector<wxString>{arguments[position + 1]}));
            else
                commands.push_back(std::make_unique<CRemoveDirCommand>(path, arguments[position + 1]));
            position += 2;
        } else if (name == L"mv" && need(4)) {
            path = RemoteDir(arguments[position], base);
            target = RemoteDir(arguments[position + 2], base);
            commands.push_back(
                std::make_unique<CRenameCommand>(path, arguments[position + 1], target, arguments[position + 3]));
            position += 4;
        } else if (name == L"chmod" && need(3)) {
            path = RemoteDir(arguments[position], base);
            commands.push_back(std::make_unique<CChmodCommand>(path, arguments[position + 1], arguments[position + 2]));
            position += 3;
        } else if (name == L"raw" && need(1)) {
            commands.push_back(std::make_unique<CRawCommand>(arguments[position++]));
        } else
            return fail("bad command " + std::string(name.utf8_str()));
    }

    int result;
    {
        CEngineCli cli(options, server, std::move(commands), answers);
        result = cli.Run();
    }
    return result;
}
