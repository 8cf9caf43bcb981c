// queue-run: runs a queue file ("Wharfside3" > "Queue", the client's export form) on real engines with the
// client's own queue processing, and prints one line per item and a summary. Exit 0 when every item was
// transferred, 1 when some failed, 2 for bad input.

#include "active_loop.h"
#include "engine_runner.h"
#include "app/optiontable.h"
#include "engine.h"
#include "memoryoptions.h"
#include "notification.h"
#include "optionsbase.h"
#include "queue/queuefile.h"
#include "queue/queueprocessor.h"

#include <wx/init.h>
#include <wx/log.h>

#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Turns the command line into options, loads the queue file into a queue processor and lets an
// event loop drive it until it goes idle. The processor calls back into the services object, which
// makes engines, answers their questions, counts results and ends the loop. An answer that stops
// an item is remembered by the item's address and looked up when that item finishes, to give the
// reason. Options come before services, and the loop before the queue; the services must know the
// loop before processing starts.
const char usage[] =
    "usage: queue-run [--transfers N] [--export FILE] [--no-start] [--passive] [--verbose] [--opt ID=VALUE]... "
    "QUEUEFILE\n";

// The engine's settings from its own table, the queue's limits from the command line.
class CRunOptions final : public COptionsBase {
public:
    // Looks in three places in turn: the passive switch, the numbers kept here, then the engine's
    // store. An id from OPTIONS_ENGINE_NUM up that was not set gives 0 and does not reach the
    // store.
    int GetOptionNumber(unsigned int id) const override {
        // The client's store answers active mode; --passive asks for the other, as a test peer may need.
        if (id == OPTION_USEPASV && passive)
            return 1;
        auto it = m_numbers.find(id);
        if (it != m_numbers.end())
            return it->second;
        if (id >= OPTIONS_ENGINE_NUM)
            return 0;
        return m_store.GetOptionNumber(id);
    }
    wxString GetOptionText(unsigned int id) const override { return m_store.GetOptionText(id); }
    bool SetOptionNumber(unsigned int id, int value) override {
        // Only ids from OPTIONS_ENGINE_NUM up enter the map, so an engine setting has one home,
        // the store, and the lookup above cannot find an older copy of it.
        if (id >= OPTIONS_ENGINE_NUM) {
            m_numbers[id] = value;
            return true;
        }
        return m_store.SetOptionNumber(id, value);
    }
    bool SetOptionText(unsigned int id, const wxString& value) override { return m_store.SetOptionText(id, value); }

    // Checked before the store, so it also wins over an --opt for the same id.
    bool passive = false;

private:
    CMemoryOptions m_store{true};
    std::map<unsigned int, int> m_numbers;
};

// Copies the text, because the buffer that utf8_str returns may last only until the end of the
// expression.
std::string Utf8(const wxString& text) {
    return std::string(text.utf8_str());
}

// Nobody sits at this program: questions get the answers that lose nothing, and the items they stop fail.
class CRunServices final : public CQueueServices {
public:
    // Keeps a reference, so the options must outlive this object and the engines made from it.
    explicit CRunServices(COptionsBase& options) : m_options(options) {}

    COptionsBase& Options() override { return m_options; }
    std::unique_ptr<CQueueEngine> CreateEngine(CQueueProcessor& processor) override {
        return std::make_unique<CRealQueueEngine>(processor, m_options);
    }
    // Only what the file gave; there is no one to ask.
    bool QueryPassword(CServerRecord& server, bool) override { return !server.GetPass().empty(); }
    void RemovePassword(const CServerRecord&) override {}
    void AddRequest(QueueEngineRecord& record, CAsyncRequestNotification* request) override {
        // Frees the request on return, so the reply has to be passed on before that, and no
        // pointer to the request may be kept here.
        std::unique_ptr<CAsyncRequestNotification> owned(request);
        if (request->GetRequestID() == reqId_fileexists) {
            auto* const fileExists = static_cast<CFileExistsNotification*>(request);
            if (verbose)
                std::fprintf(stderr, "file exists: %s, action %d\n", Utf8(fileExists->localFile).c_str(),
                             fileExists->overwriteAction);
            // An action that is already decided stays as it is, and its item is not noted as
            // skipped.
            if (fileExists->overwriteAction == CFileExistsNotification::unknown) {
                // Never replace a file without being asked.
                fileExists->overwriteAction = CFileExistsNotification::skip;
                if (record.pItem)
                    m_notReplaced.insert(record.pItem);
            }
        } else if (request->GetRequestID() == reqId_hostkey || request->GetRequestID() == reqId_hostkeyChanged) {
            static_cast<CHostKeyNotification*>(request)->m_trust = false;
            if (record.pItem)
                m_untrusted.insert(record.pItem);
        }
        // Reached for other kinds of request too, which go back unchanged.
        if (record.pEngine)
            record.pEngine->SetAsyncRequestReply(request);
    }
    void Log(const CNotification& notification) override {
        if (verbose)
            std::fprintf(stderr, "%s\n", Utf8(static_cast<const CLogmsgNotification&>(notification).msg).c_str());
    }
    void NotifyProcessing() override {
        // Does nothing until SetLoop has been called, and nothing again after it is cleared. In
        // between, the first notice that finds the processor inactive ends Run in main.
        if (m_loop && m_processor && !m_processor->IsActive())
            m_loop->Exit(0);
    }
    void PostAskForPassword(CQueueProcessor& processor) override {
        // Deferred to the event loop, so the passwords are asked for after the current call has
        // returned and not from inside it.
        processor.CallAfter([&processor] { processor.AskForPasswords(); });
    }
    void OnItemFinished(const CFileItem& item, ResetReason reason) override {
        const std::string local = Utf8(item.GetLocalPath().GetPath() + item.GetLocalFile());
        // An uploaded folder is named by its remote path; other items are named by their local
        // path and file.
        const std::string name =
            item.GetType() == QUEUEITEM_FOLDER && !item.Download() ? Utf8(item.GetRemotePath().GetPath()) : local;
        // Erasing tests and forgets in one step. Both sets are cleared before the early return
        // below, so a later item allocated at the same address cannot inherit an old mark.
        const bool skipped = m_notReplaced.erase(&item) > 0;
        const bool untrusted = m_untrusted.erase(&item) > 0;
        // A skipped file may end as a success for the queue, yet nothing was transferred, so it is
        // counted as failed here.
        if (reason == RESET_SUCCESS && !skipped) {
            std::printf("ok %s\n", name.c_str());
            ++m_done;
            return;
        }
        std::string why = Utf8(item.statusText);
        if (skipped)
            why = item.Download() ? "local file exists, not replaced" : "remote file exists, not replaced";
        else if (untrusted)
            why = "host key not trusted";
        else if (reason == RESET_REMOVE)
            why = "no password";
        std::printf("failed %s: %s\n", name.c_str(), why.c_str());
        ++m_failed;
    }

    void SetLoop(wxEventLoopBase* loop, CQueueProcessor* processor) {
        m_loop = loop;
        m_processor = processor;
    }
    int Done() const { return m_done; }
    int FailedCount() const { return m_failed; }
    // The engines' log lines go to standard error.
    bool verbose = false;

private:
    COptionsBase& m_options;
    wxEventLoopBase* m_loop = nullptr;
    CQueueProcessor* m_processor = nullptr;
    // Addresses serve as keys only and are not followed through these sets.
    std::set<const CFileItem*> m_notReplaced;
    std::set<const CFileItem*> m_untrusted;
    int m_done = 0;
    int m_failed = 0;
};

wxString HelperBesideProgram() {
    char self[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length. For
    // /usr/bin/queue-run the last slash is at 8, and the first 9 characters, /usr/bin/, are kept.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0)
        return wxString();
    std::string path(self, static_cast<size_t>(length));
    return wxString::FromUTF8(path.substr(0, path.rfind('/') + 1) + "zuzozi");
}

// Returns the status for bad input, so that a caller can report and leave in one statement.
int Fail(const std::string& message) {
    std::fprintf(stderr, "queue-run: %s\n%s", message.c_str(), usage);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk()) {
        std::fputs("queue-run: the toolkit failed to start\n", stderr);
        return 2;
    }
    wxLog::EnableLogging(false);
    UseClientFileNames();

    long transfers = 2;
    wxString exportFile;
    bool start = true;
    bool verbose = false;
    bool passive = false;
    wxString queueFile;
    std::vector<std::pair<unsigned int, wxString>> settings;
    for (int i = 1; i < argc; ++i) {
        // A copy, so the message still names the option after i has moved on to its value.
        const std::string argument = argv[i];
        if (argument == "--transfers" || argument == "--export") {
            if (++i >= argc)
                return Fail("missing value after " + argument);
            if (argument == "--export")
                exportFile = wxString::FromUTF8(argv[i]);
            else if (!wxString::FromUTF8(argv[i]).ToLong(&transfers) || transfers < 1 || transfers > 10)
                return Fail("--transfers takes a number from 1 to 10");
        } else if (argument == "--opt") {
            if (++i >= argc)
                return Fail("missing value after --opt");
            const std::string setting = argv[i];
            // Splits at the first equals sign: 5=a=b gives id 5 and the value a=b.
            const size_t equals = setting.find('=');
            long id = -1;
            if (equals == std::string::npos || !wxString::FromUTF8(setting.substr(0, equals)).ToLong(&id) || id < 0)
                return Fail("--opt takes ID=VALUE");
            settings.emplace_back(static_cast<unsigned int>(id), wxString::FromUTF8(setting.substr(equals + 1)));
        } else if (argument == "--verbose")
            verbose = true;
        else if (argument == "--no-start")
            start = false;
        else if (argument == "--passive")
            passive = true;
        else if (argument.rfind("--", 0) == 0)
            return Fail("unknown option " + argument);
        else if (queueFile.empty())
            queueFile = wxString::FromUTF8(argv[i]);
        else
            return Fail("one queue file only");
    }
    if (queueFile.empty())
        return Fail("missing queue file");

    CRunOptions options;
    options.passive = passive;
    // These values go in before the --opt settings, which are then applied over them.
    options.SetOptionText(OPTION_ZUZOZI_PATH, HelperBesideProgram());
    options.SetOptionNumber(OPTION_NUMTRANSFERS, static_cast<int>(transfers));
    options.SetOptionNumber(OPTION_RECONNECTCOUNT, 2);
    // Engine settings of the command line, a number or a text as the option is.
    for (const auto& [id, value] : settings) {
        long number = 0;
        // Text is tried first, and a number only when the text is refused; the first setting that
        // neither takes ends the run.
        if (!options.SetOptionText(id, value) &&
            !(value.ToLong(&number) && options.SetOptionNumber(id, static_cast<int>(number))))
            return Fail("--opt " + std::to_string(id) + ": no such setting or not a number");
    }
    CRunServices services(options);
    services.verbose = verbose;
    // Lives outside the block, so the status is returned after the queue, its lists and the loop
    // are destroyed, in that order.
    int exitCode = 0;
    {
        // Made before the queue's engines and destroyed after them (see active_loop.h).
        CActiveConsoleLoop loop;
        CQueueListModel failed(L"Failed transfers");
        CQueueListModel successful(L"Successful transfers");
        CQueueProcessor queue(services, failed, successful, L"Queued files");
        wxString error;
        // Negative means the file could not be loaded and error says why; zero means that it held
        // nothing usable.
        const int items = LoadQueueFile(queue, queueFile, &error);
        if (items < 0)
            return Fail(Utf8(queueFile) + ": " + Utf8(error));
        if (items == 0)
            return Fail(Utf8(queueFile) + ": no valid item in the queue");
        if (!exportFile.empty() && !SaveQueueFile(queue, exportFile, &error))
            return Fail("cannot write " + Utf8(exportFile) + ": " + Utf8(error));
        // Comes after the export, so --export with --no-start rewrites a queue file without making
        // an engine.
        if (!start) {
            std::printf("%d items queued\n", items);
            return 0;
        }
        queue.CreateTransferEngines();
        services.SetLoop(&loop, &queue);
        // Posted, not called directly: if the queue went idle at once, the request to exit would
        // come before the loop was running.
        queue.CallAfter([&queue] { queue.SetActive(true, true); });
        loop.Run();
        // Cleared so that notices sent while the queue is torn down no longer reach the loop.
        services.SetLoop(nullptr, nullptr);
        const int left = queue.FileCount();
        std::printf("%d done, %d failed, %d left\n", services.Done(), services.FailedCount(), left);
        // Items still queued count against the run too: 3 done, 0 failed, 1 left gives 1.
        exitCode = services.FailedCount() || left ? 1 : 0;
    }
    return exitCode;
}
