// engine-cli: drives one client engine from the command line, the way a connection tab does, and prints
// every notification as one line. Exits 0 only when every command ended well.

#include "engine_runner.h"
#include "enginehelpers.h"
#include "launchvalues.h"
#include "memoryoptions.h"
#include "optionsbase.h"

#include <wx/init.h>
#include <wx/log.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

const char usage[] = "usage: engine-cli [--opt ID=VALUE]... [--mainport N --controllerid N]\n"
                     "                  [--file-exists=overwrite|resume|skip|rename:NAME] [--password=X]\n"
                     "                  [--hostkey=yes|once|no] [--certificate=always|once|no]\n"
                     "                  [--password-stdin] [--count-only] URL CMD...\n"
                     "URL: ftp://, ftps:// (TLS from the start), ftpes:// (AUTH TLS), sftp://, http://, https://\n"
                     "commands: ls PATH | get REMOTE LOCAL | put LOCAL REMOTE | mkdir PATH | rm DIR NAME |\n"
                     "          rmdir DIR NAME | mv DIR NAME DIR NAME | chmod DIR NAME PERM | raw TEXT\n";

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
    bool printEntries = true;
    options.SetOptionText(OPTION_ZUZOZI_PATH, HelperBesideProgram());
    std::vector<wxString> arguments;
    // Names that are not UTF-8 are kept as their bytes, as the client keeps local names.
    UseClientFileNames();
    for (int i = 1; i < argc; ++i)
        arguments.push_back(wxString(argv[i], ByteKeepingUtf8()));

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
        } else if (argument == L"--count-only") {
            // A listing's count line without a line per entry: the time of a long listing is then the
            // engine's own, not that of formatting and writing its text.
            printEntries = false;
        } else if (argument.StartsWith(L"--hostkey=", &value)) {
            if (value != L"yes" && value != L"once" && value != L"no")
                return fail("bad --hostkey answer");
            answers.hostKey = value;
        } else if (argument.StartsWith(L"--certificate=", &value)) {
            if (value != L"always" && value != L"once" && value != L"no")
                return fail("bad --certificate answer");
            answers.certificate = value;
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
    std::string commandError;
    if (!ParseCommandWords(arguments, position, base, commands, commandError))
        return fail(commandError);

    int result;
    {
        CEngineRunner cli(options, server, std::move(commands), answers);
        cli.SetPrintEntries(printEntries);
        result = cli.Run();
    }
#if !defined(__SANITIZE_ADDRESS__)
    // The process-wide directory cache would free every cached entry one by one on the way out, which for a
    // long listing takes a noticeable part of the time the listing took; the system takes it back at once.
    // Sanitizer builds end normally, so that their leak check runs.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(result);
#endif
    return result;
}
