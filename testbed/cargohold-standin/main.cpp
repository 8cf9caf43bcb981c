// Stand-in of the file-transfer client that lanternd starts, until the client's window exists. It takes the
// client's command line
//
//     cargohold ftp://USER:PASSWORD@HOST:PORT [-l=ask|interactive] [-p=MAINPORT] [-i=CONTROLLERID] [-m=KIBPERSEC]
//               [-t=SECONDS]
//
// (long forms --logontype=, --mainport=, --controllerid=, --limitspeed=, --timeout=), sets the launch values as the client
// does, and runs the real engine: it connects (through 127.0.0.1:MAINPORT with the connection token when started
// by the service), runs the commands of the script file named by CARGOHOLD_STANDIN_SCRIPT (engine-cli's ls, get,
// put ... one per line, "..." around names with blanks; without a script it lists the start directory), writes
// engine-cli's lines and a last "standin-done rc=N" to the file named by CARGOHOLD_STANDIN_REPORT (appended;
// standard output without it) and exits with N.

#include "engine_runner.h"
#include "launchvalues.h"
#include "memoryoptions.h"

#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The engine's speed-limit options, as the client's settings store answers them while a limit is launched.
constexpr unsigned int kOptionSpeedLimitsEnabled = 17;
constexpr unsigned int kOptionSpeedLimitInbound = 18;
constexpr unsigned int kOptionSpeedLimitOutbound = 19;

class CReport {
public:
    CReport() {
        if (const char* path = std::getenv("CARGOHOLD_STANDIN_REPORT"); path && *path)
            m_file = std::fopen(path, "a");
    }
    ~CReport() {
        if (m_file)
            std::fclose(m_file);
    }
    void Line(const wxString& line) {
        FILE* out = m_file ? m_file : stdout;
        std::fputs(static_cast<const char*>(line.utf8_str()), out);
        std::fputc('\n', out);
        std::fflush(out);
    }

private:
    FILE* m_file{};
};

// The value of "-x=V" or "--long=V", when argument is one of them.
bool OptionValue(const wxString& argument, const wxString& shortName, const wxString& longName, wxString& value) {
    return argument.StartsWith(L"-" + shortName + L"=", &value) || argument.StartsWith(L"--" + longName + L"=", &value);
}

} // namespace

int main(int argc, char** argv) {
    wxInitializer initializer(argc, argv);
    CReport report;
    auto done = [&](int rc) {
        report.Line(wxString::Format(L"standin-done rc=%d", rc));
        return rc;
    };
    if (!initializer.IsOk()) {
        report.Line(L"the toolkit failed to start");
        return done(2);
    }
    wxLog::EnableLogging(false);

    wxString url, logonType;
    bool haveLogonType = false;
    for (int i = 1; i < argc; ++i) {
        wxString const argument = wxString::FromUTF8(argv[i]);
        wxString value;
        if (OptionValue(argument, L"l", L"logontype", value)) {
            haveLogonType = true;
            logonType = value;
        } else if (OptionValue(argument, L"p", L"mainport", value))
            LaunchMainPort = static_cast<std::int64_t>(ParseWideNumber(value));
        else if (OptionValue(argument, L"i", L"controllerid", value))
            LaunchControllerId = static_cast<std::int64_t>(ParseWideNumber(value));
        else if (OptionValue(argument, L"m", L"limitspeed", value))
            LaunchLimitSpeed = std::strtol(static_cast<const char*>(value.utf8_str()), nullptr, 10);
        else if (OptionValue(argument, L"t", L"timeout", value))
            LaunchTimeout = std::strtol(static_cast<const char*>(value.utf8_str()), nullptr, 10);
        else if (!argument.StartsWith(L"-") && url.empty())
            url = argument;
        else {
            report.Line(L"Syntax error in command line");
            return done(2);
        }
    }
    if (haveLogonType && url.empty()) {
        report.Line(L"-l can only be used together with an FTP URL.");
        return done(2);
    }
    if (haveLogonType && logonType != L"ask" && logonType != L"interactive") {
        report.Line(L"Logontype has to be either 'ask' or 'interactive' (without the quotes).");
        return done(2);
    }

    // The logon type is set before the URL is read; with a controller id the parser's anonymous logon wins.
    CServerRecord server;
    if (haveLogonType)
        server.SetLogonType(logonType == L"ask" ? ASK : INTERACTIVE);
    CServerPath base;
    wxString error;
    if (url.empty() || !server.ParseUrl(url, wxString(), wxString(), wxString(), error, base)) {
        report.Line(L"Parameter not a valid URL");
        report.Line(L"Syntax error in command line");
        return done(2);
    }
    if (base.IsEmpty())
        base = CServerPath(L"/", server.GetType());

    CMemoryOptions options(true);
    if (LaunchLimitSpeed != 0) {
        options.SetOptionNumber(kOptionSpeedLimitsEnabled, 1);
        options.SetOptionNumber(kOptionSpeedLimitInbound, static_cast<int>(LaunchLimitSpeed));
        options.SetOptionNumber(kOptionSpeedLimitOutbound, static_cast<int>(LaunchLimitSpeed));
    }

    std::vector<wxString> words;
    if (const char* script = std::getenv("CARGOHOLD_STANDIN_SCRIPT"); script && *script) {
        std::ifstream in(script);
        if (!in) {
            report.Line(wxString::Format(L"cannot read the script %s", wxString::FromUTF8(script)));
            return done(2);
        }
        for (std::string line; std::getline(in, line);) {
            std::vector<wxString> lineWords;
            if (!SplitScriptLine(wxString::FromUTF8(line), lineWords)) {
                report.Line(L"unterminated quote in the script: " + wxString::FromUTF8(line));
                return done(2);
            }
            words.insert(words.end(), lineWords.begin(), lineWords.end());
        }
    } else {
        words = {L"ls", base.GetPath()};
    }
    std::vector<std::unique_ptr<CCommand>> commands;
    std::string commandError;
    if (!ParseCommandWords(words, 0, base, commands, commandError)) {
        report.Line(wxString::FromUTF8(commandError));
        return done(2);
    }

    int result;
    {
        CAnswers answers;
        answers.fileExists = CFileExistsNotification::overwrite;
        CEngineRunner runner(options, server, std::move(commands), answers,
                             [&report](const wxString& line) { report.Line(line); });
        result = runner.Run();
    }
    return done(result);
}
