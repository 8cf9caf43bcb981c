// search-cli: the remote search without windows. Connects to a URL, lists the start directory and every
// directory below it one after another, matches each listing's entries against the conditions of the command
// line with the search's collector, prints the results sorted by path and can download the found files the way
// the search dialog does (same selection split, same local paths, same refusal of unusable names).

#include "active_loop.h"
#include "engine.h"
#include "memoryoptions.h"
#include "search/searchcollector.h"
#include "search/searchselection.h"

#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

const char usage[] =
    "usage: search-cli [--any|--none] [--nocase] [--quiet] [--download=DIR [--flatten]] URL START CONDITION...\n"
    "condition: TYPE:OPERATOR:VALUE with\n"
    "  name|path: contains, is, begins, ends, regex, notcontains\n"
    "  size:      gt, eq, ne, lt (bytes)\n"
    "  date:      before, on, noton, after (YYYY-MM-DD)\n"
    "No condition matches every entry.\n";

// The position of a word in operators is the number ParseCondition stores as the test's condition,
// so the order of each list below must match the filter's own numbering for that type. With
// size:ne:5, "ne" is at index 2 and the condition becomes 2.
struct TypeWords {
    const char* word;
    int type;
    std::vector<const char*> operators;
};
const TypeWords typeWords[] = {
    {"name", FILTERCOND_NAME, {"contains", "is", "begins", "ends", "regex", "notcontains"}},
    {"path", FILTERCOND_PATH, {"contains", "is", "begins", "ends", "regex", "notcontains"}},
    {"size", FILTERCOND_SIZE, {"gt", "eq", "ne", "lt"}},
    {"date", FILTERCOND_DATE, {"before", "on", "noton", "after"}},
};

// Splits at the first two colons only, so a value may hold more of them: "name:is:a:b" gives type
// "name", operator "is" and value "a:b". On failure it returns false with a message in error. The
// case setting is not touched here; main fills it in afterwards.
bool ParseCondition(const wxString& text, CFilterTest& test, std::string& error) {
    const wxString typeText = text.BeforeFirst(':');
    const wxString rest = text.AfterFirst(':');
    const wxString operatorText = rest.BeforeFirst(':');
    const wxString value = rest.AfterFirst(':');
    // "size:gt" has no second colon and "name:is:" has an empty value; both are refused before any
    // table lookup.
    if (rest.Find(':') == wxNOT_FOUND || value.empty()) {
        error = "bad condition " + std::string(text.utf8_str());
        return false;
    }
    for (const TypeWords& words : typeWords) {
        if (typeText != words.word)
            continue;
        for (size_t i = 0; i < words.operators.size(); ++i) {
            if (operatorText != words.operators[i])
                continue;
            test.type = words.type;
            test.condition = static_cast<int>(i);
            test.value = value;
            if (words.type == FILTERCOND_SIZE) {
                unsigned long long number = 0;
                if (!value.ToULongLong(&number)) {
                    error = "bad size " + std::string(value.utf8_str());
                    return false;
                }
                test.number = static_cast<std::int64_t>(number);
            } else if (words.type == FILTERCOND_DATE) {
                wxString::const_iterator end;
                if (!test.date.ParseFormat(value, L"%Y-%m-%d", &end) || !test.date.IsValid()) {
                    error = "bad date " + std::string(value.utf8_str());
                    return false;
                }
                // The format gives only a day, so the stored date is put at midnight.
                test.date.ResetTime();
            }
            return true;
        }
        // The type matched but none of its operators did. Looking at further types would be
        // pointless, as each type word appears once; size:contains:5 ends here with "bad operator
        // contains".
        error = "bad operator " + std::string(operatorText.utf8_str());
        return false;
    }
    error = "bad condition type " + std::string(typeText.utf8_str());
    return false;
}

void Print(const wxString& line) {
    const wxScopedCharBuffer utf8 = line.utf8_str();
    std::fwrite(utf8.data(), 1, utf8.length(), stdout);
    std::fputc('\n', stdout);
}

// One engine, one command at a time: the walk's list commands, then the downloads.
class CSearchRun : public wxEvtHandler {
public:
    // Sends no command yet; that waits for Run. The collector is tied to m_records and m_rowIndex,
    // which nothing else in this class fills and which Report later reads.
    CSearchRun(COptionsBase& options, const CServerRecord& server, const CServerPath& start, const CFilterRule& filter,
               bool quiet)
        : m_server(server), m_start(start), m_collector(m_records, m_rowIndex), m_quiet(quiet) {
        m_collector.Start(filter);
        m_walk.Start(start);
        m_engine.Init(this, &options);
        Bind(whEVT_NOTIFICATION, &CSearchRun::OnNotification, this);
    }

    // Has to be called before Run. Without it m_target stays empty, and Report stops after the
    // match count with no downloads queued.
    void SetDownload(const CLocalPathName& target, bool flatten) {
        m_target = target;
        m_flatten = flatten;
    }

    // The connect command is queued rather than issued directly, so that even an immediate failure
    // reaches Finish, and its m_loop.Exit, while the loop is running. Returns only when the loop
    // has ended.
    int Run() {
        m_begin = std::chrono::steady_clock::now();
        CallAfter([this] { Issue(std::make_unique<CConnectCommand>(m_server, false)); });
        m_loop.Run();
        return m_exitCode;
    }

private:
    // Keeps the command in m_running so that Ended can tell which kind has finished. A command
    // that would block reports its end through OnNotification. Any other result is passed to Ended
    // by way of the event loop, so a series of commands that end at once does not nest Issue,
    // Ended and Next ever deeper on the stack.
    void Issue(std::unique_ptr<CCommand> command) {
        m_running = std::move(command);
        const int result = m_engine.Command(*m_running);
        if (result != WH_REPLY_WOULDBLOCK)
            CallAfter([this, result] { Ended(result); });
    }

    void Ended(int code) {
        // An end that arrives with no command running is dropped; otherwise it would advance the
        // walk a second time.
        if (!m_running)
            return;
        const int id = m_running->GetId();
        // Cleared before Next, which may store the following command here.
        m_running.reset();
        if (id == cmd_connect && code != WH_REPLY_OK) {
            Print(wxString::Format(L"Error: connecting failed, reply code %d", code));
            return Finish(1);
        }
        // The disconnect flag is one bit of the reply code, hence the mask. It is tested before
        // the transfer case because a lost connection ends the whole run, while a failed download
        // is only counted. A failed listing matches neither case, and the walk goes on with the
        // next directory.
        if (code & WH_REPLY_DISCONNECTED) {
            Print(wxString::Format(L"Error: connection lost, reply code %d", code));
            return Finish(1);
        }
        if (id == cmd_transfer && code != WH_REPLY_OK) {
            Print(wxString::Format(L"Error: download failed, reply code %d", code));
            m_failedDownloads++;
        }
        Next();
    }

    // Picks the one next step: another directory while the walk has any, then the report, then one
    // download per call, then the end. A listing's subdirectories must already be in the walk when
    // this runs, or the search would end too early.
    void Next() {
        CServerPath path;
        if (m_walk.Next(path)) {
            ++m_listed;
            Issue(std::make_unique<CListCommand>(path));
            return;
        }
        // Runs once, when the walk is exhausted. It must come before the check of m_downloads,
        // because Report is what fills that queue.
        if (!m_reported)
            Report();
        if (!m_downloads.empty()) {
            // A copy, since pop_front destroys the element while its fields are still needed.
            const CSearchDownloadItem item = m_downloads.front();
            m_downloads.pop_front();
            // Creates missing parent directories too, and an existing directory is no failure, so
            // several files can share one.
            wxFileName::Mkdir(item.localDir.GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
            Issue(std::make_unique<CCargoholdCommand>(item.localDir.GetPath() + item.localName, item.remotePath,
                                                      item.remoteName, true));
            return;
        }
        Finish(m_failedDownloads ? 1 : 0);
    }

    void Report() {
        m_reported = true;
        // Counts from before the connect to the end of the walk; downloads are not included.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_begin).count();
        const auto sort = MakeSearchSortComparator(m_records, SEARCHCOL_PATH, 0, 0, CSearchSort::TypeText());
        // Only the index is sorted. The records stay where they are, so the row numbers remain
        // valid for the selection below.
        SortRowIndex(m_rowIndex, false, *sort);
        if (!m_quiet) {
            for (const unsigned int index : m_rowIndex) {
                const CSearchFileData& record = m_records[index];
                Print(wxString::Format(L"Found: %s %lld %s", record.entry.is_dir() ? L"d" : L"-",
                                       static_cast<long long>(record.entry.size),
                                       record.path.FormatFilename(record.entry.name)));
            }
        }
        Print(wxString::Format(L"Matches: %zu, directories listed: %zu, seconds: %.3f", m_records.size(), m_listed,
                               seconds));
        if (m_target.IsEmpty())
            return;
        // Every file found, in its tree below the start (or flattened), as a selection of all file results would.
        std::vector<unsigned int> selected;
        for (const unsigned int index : m_rowIndex) {
            // A directory that matched is printed above but not selected for download.
            if (!m_records[index].entry.is_dir())
                selected.push_back(index);
        }
        const CSearchSelection split = SplitSearchSelection(m_records, selected);
        std::vector<unsigned int> files;
        for (const unsigned int index : split.files)
            files.push_back(index);
        const CSearchDownloadPlan plan =
            PlanSearchDownload(m_records, files, m_start, m_target, m_flatten, false, [](const wxString& name) {
                return name;
            });
        for (const CSearchDownloadItem& item : plan.files)
            m_downloads.push_back(item);
        // Names can be refused in either step, the split or the plan, so the two counts are added.
        // Refusals do not change the exit code; only failed transfers do.
        Print(wxString::Format(L"Downloads: %zu, refused: %zu", plan.files.size(), plan.refused + split.refused));
    }

    void Finish(int code) {
        if (m_finished)
            return;
        // Set before the disconnect is issued, so that OnNotification ignores the end of that
        // command and a second Finish cannot replace the exit code.
        m_finished = true;
        m_exitCode = code;
        m_engine.Command(CDisconnectCommand());
        m_loop.Exit(code);
    }

    void OnNotification(wxEvent&) {
        // Takes notifications until the engine has none left, instead of assuming one per event.
        // Each is owned by this loop and deleted at the end of its pass.
        while (CNotification* raw = m_engine.GetNextNotification()) {
            std::unique_ptr<CNotification> notification(raw);
            switch (notification->GetID()) {
            case nId_logmsg: {
                const auto& message = static_cast<CLogmsgNotification&>(*notification);
                if (message.msgType == 1)
                    std::fprintf(stderr, "%s\n", static_cast<const char*>(message.msg.utf8_str()));
                break;
            }
            case nId_operation:
                if (!m_finished)
                    Ended(static_cast<COperationNotification&>(*notification).nReplyCode);
                break;
            case nId_listing: {
                const auto& listed = static_cast<CDirectoryListingNotification&>(*notification);
                CDirListing listing;
                // The notification gives only the path; the entries come from the engine's cache.
                // If the listing failed or is not cached, the directory adds neither matches nor
                // subdirectories.
                if (listed.Failed() || m_engine.CacheLookup(listed.GetPath(), listing) != 0)
                    break;
                m_collector.Collect(listing);
                m_walk.AddSubdirectories(listing);
                break;
            }
            case nId_asyncrequest: {
                auto* request = static_cast<CAsyncRequestNotification*>(notification.get());
                // An existing local file is never overwritten. Other requests go back to the
                // engine just as they came.
                if (request->GetRequestID() == reqId_fileexists)
                    static_cast<CFileExistsNotification*>(request)->overwriteAction = CFileExistsNotification::skip;
                m_engine.SetAsyncRequestReply(request);
                break;
            }
            default:
                break;
            }
        }
    }

    // Made before the engine and destroyed after it (see active_loop.h).
    CActiveConsoleLoop m_loop;
    CWharfsideEngine m_engine;
    CServerRecord m_server;
    CServerPath m_start;
    std::vector<CSearchFileData> m_records;
    std::vector<unsigned int> m_rowIndex;
    // Must stay below m_records and m_rowIndex: members are constructed in declaration order, and
    // the collector is given both.
    CSearchCollector m_collector;
    CSearchWalk m_walk;
    // The command whose end is awaited, null between commands.
    std::unique_ptr<CCommand> m_running;
    std::deque<CSearchDownloadItem> m_downloads;
    CLocalPathName m_target;
    bool m_flatten = false;
    bool m_quiet;
    bool m_reported = false;
    bool m_finished = false;
    // Counts the list commands issued, including those that fail.
    size_t m_listed = 0;
    int m_failedDownloads = 0;
    // Stays 1 unless Finish sets it, so a loop that ends any other way counts as a failure.
    int m_exitCode = 1;
    std::chrono::steady_clock::time_point m_begin;
};

} // namespace

// Returns 2 for a bad command line or a toolkit that did not start, otherwise the result of the
// run. Everything is checked before the first connection.
int main(int argc, char** argv) {
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk()) {
        std::fputs("search-cli: the toolkit failed to start\n", stderr);
        return 2;
    }
    wxLog::EnableLogging(false);
    auto fail = [](const std::string& message) {
        std::fprintf(stderr, "search-cli: %s\n%s", message.c_str(), usage);
        return 2;
    };

    CFilterRule filter;
    bool quiet = false;
    bool flatten = false;
    wxString download;
    int position = 1;
    // Options end at the first argument without "--", so they must precede the URL.
    for (; position < argc; ++position) {
        const wxString argument = wxString::FromUTF8(argv[position]);
        if (!argument.StartsWith(L"--"))
            break;
        if (argument == L"--any")
            filter.matchType = FILTERMATCH_ANY;
        else if (argument == L"--none")
            filter.matchType = FILTERMATCH_NONE;
        else if (argument == L"--nocase")
            filter.matchCase = false;
        else if (argument == L"--quiet")
            quiet = true;
        else if (argument == L"--flatten")
            flatten = true;
        else if (!argument.StartsWith(L"--download=", &download))
            return fail("unknown option " + std::string(argv[position]));
    }
    if (argc - position < 2)
        return fail("missing URL or START");

    CServerRecord server;
    CServerPath base;
    wxString error;
    if (!server.ParseUrl(wxString::FromUTF8(argv[position]), wxString(), wxString(), wxString(), error, base))
        return fail("bad URL: " + std::string(error.utf8_str()));
    CServerPath start;
    start.SetType(server.GetType());
    if (!start.SetPath(wxString::FromUTF8(argv[position + 1])))
        return fail("bad START");
    for (int i = position + 2; i < argc; ++i) {
        CFilterTest test;
        std::string conditionError;
        if (!ParseCondition(wxString::FromUTF8(argv[i]), test, conditionError))
            return fail(conditionError);
        // Options were read first, so --nocase is already settled and applies to every condition
        // alike.
        test.matchCase = filter.matchCase;
        filter.conditions.push_back(test);
    }
    if (!filter.CompileRegexes())
        return fail("Invalid regular expression in search conditions.");

    CLocalPathName target;
    if (!download.empty()) {
        wxFileName absolute(download);
        absolute.MakeAbsolute();
        // A relative directory is resolved against the current one, and the slash marks the result
        // as a directory: "out" in /work becomes "/work/out/".
        target.SetPath(absolute.GetFullPath() + L"/");
        if (!IsWritableTarget(target))
            return fail("You have to enter a writable local directory.");
    }

    // The client's store answers active mode whatever is set; the search, like lftp, lists in passive mode.
    CMemoryOptions options(false);
    options.SetOptionNumber(OPTION_USEPASV, 1);
    // The engine inside run is given a pointer to options, so options must be declared first and
    // outlive it.
    CSearchRun run(options, server, start, filter, quiet);
    if (!target.IsEmpty())
        run.SetDownload(target, flatten);
    return run.Run();
}
