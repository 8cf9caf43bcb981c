/*
 * Lets the transfer queue run in tests without windows and, by default, without real engines. The
 * fixture joins a processor to its services and result lists, and the processor calls the services
 * for options, engines, passwords and requests. A scripted engine records each command and either
 * answers at once or stays running until the test calls Finish. Finish and Progress only put a
 * notification in a list and do not wake the processor. What the services hear is kept in public
 * fields for the test to read.
 */
#ifndef CARGOHOLD_UI_TESTS_QUEUETESTSUPPORT_H
#define CARGOHOLD_UI_TESTS_QUEUETESTSUPPORT_H

#include "app/optiontable.h"
#include "commands.h"
#include "engine.h"
#include "memoryoptions.h"
#include "notification.h"
#include "queue/queueprocessor.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

// Settings for the queue's tests: the engine's own defaults, the queue's limits, and what a test sets.
class CQueueTestOptions final : public COptionsBase {
public:
    // A number set by the test wins, then the queue values below, then the engine's default.
    // Without a test's value the queue may run 2 transfers.
    int GetOptionNumber(unsigned int id) const override {
        auto it = m_numbers.find(id);
        if (it != m_numbers.end())
            return it->second;
        switch (id) {
        case OPTION_NUMTRANSFERS:
            return 2;
        case OPTION_CONCURRENTDOWNLOADLIMIT:
        case OPTION_CONCURRENTUPLOADLIMIT:
        case OPTION_QUEUE_SUCCESSFUL_AUTOCLEAR:
            return 0;
        default:
            return m_engine.GetOptionNumber(id);
        }
    }
    wxString GetOptionText(unsigned int id) const override { return m_engine.GetOptionText(id); }
    // Numbers stay in this map and never reach m_engine, so any id and value is accepted without a
    // range check. Texts do go to m_engine.
    bool SetOptionNumber(unsigned int id, int value) override {
        m_numbers[id] = value;
        return true;
    }
    bool SetOptionText(unsigned int id, const wxString& value) override { return m_engine.SetOptionText(id, value); }

private:
    CMemoryOptions m_engine{true};
    std::map<unsigned int, int> m_numbers;
};

// An engine that records the commands it gets and reports what the test scripts.
class CScriptedQueueEngine final : public CQueueEngine {
public:
    // The result decides what follows. WH_REPLY_WOULDBLOCK marks the command as running until
    // Finish; any other code is final and queues no notification. A connect answered at once with
    // WH_REPLY_OK therefore leaves connected unchanged, and the test must set it.
    int Command(const CCommand& command) override {
        // The clone outlives the caller's command. Recording comes first, so cancels and
        // disconnects are counted too.
        commands.emplace_back(command.Clone());
        if (command.GetId() == cmd_cancel) {
            // The notification of a cancel carries the id of the command it ended, because cancel
            // itself is never stored in running. With nothing running, no notification is queued.
            if (running)
                Finish(WH_REPLY_CANCELED | WH_REPLY_ERROR);
            return WH_REPLY_OK;
        }
        // The connection is gone at once, but the command still goes on to the answer below and,
        // without one, stays running until Finish.
        if (command.GetId() == cmd_disconnect)
            connected = false;
        const int result = answer ? answer(command) : WH_REPLY_WOULDBLOCK;
        if (result == WH_REPLY_WOULDBLOCK) {
            running = command.GetId();
        }
        return result;
    }
    bool IsConnected() const override { return connected; }
    // The caller takes ownership of the notification; those never fetched are deleted by the
    // destructor.
    CNotification* GetNextNotification() override {
        if (pending.empty())
            return nullptr;
        CNotification* next = pending.front();
        pending.pop_front();
        return next;
    }
    ~CScriptedQueueEngine() override {
        for (CNotification* n : pending)
            delete n;
    }

    // Ends the running command with the code (and the system's reason of a local failure).
    void Finish(int code, const wxString& reason = wxString()) {
        // The id is saved before running is cleared, since the notification needs it. With no
        // command running, the notification carries id 0.
        const int id = running;
        running = 0;
        if (id == cmd_connect && code == WH_REPLY_OK)
            connected = true;
        // Tested as a bit, since the code may combine several flags, while a successful connect
        // must equal WH_REPLY_OK exactly.
        if (code & WH_REPLY_DISCONNECTED)
            connected = false;
        pending.push_back(new COperationNotification(code, id, reason));
    }
    wxString GetFailureReason() override { return failureReason; }
    void Progress(std::int64_t offset, std::int64_t start = 0) {
        auto* status = new CTransferStatus;
        status->madeProgress = true;
        status->startOffset = start;
        status->currentOffset = offset;
        // Every report claims a total of 1048576 bytes, so offsets should stay within that.
        status->totalSize = 1 << 20;
        pending.push_back(new CTransferStatusNotification(status));
    }
    int LastCommandId() const { return commands.empty() ? 0 : commands.back()->GetId(); }
    const CCommand* LastCommand() const { return commands.empty() ? nullptr : commands.back().get(); }
    int CountCommands(int id) const {
        int n = 0;
        for (const auto& c : commands)
            n += c->GetId() == id ? 1 : 0;
        return n;
    }

    std::vector<std::unique_ptr<CCommand>> commands;
    std::deque<CNotification*> pending;
    // While this is empty, every command except cancel returns WH_REPLY_WOULDBLOCK.
    std::function<int(const CCommand&)> answer;
    bool connected = false;
    // The id of the command waiting for Finish, or 0 for none.
    int running = 0;
    // What GetFailureReason answers after a command the answer refused.
    wxString failureReason;
};

// The services of a processor without windows: scripted or real engines, a password map, recorded results.
class CTestQueueServices : public CQueueServices {
public:
    // Values copied when the item finishes, so a test can read them without the item.
    struct Finished {
        wxString localFile;
        ResetReason reason;
        wxString status;
        int errorCount;
    };

    COptionsBase& Options() override { return options; }
    std::unique_ptr<CQueueEngine> CreateEngine(CQueueProcessor& processor) override {
        if (realEngines)
            return std::make_unique<CRealQueueEngine>(processor, options);
        auto engine = std::make_unique<CScriptedQueueEngine>();
        // The caller owns the engine and this list only points to it, so an entry is valid only
        // while that owner keeps the engine. Real engines are not listed.
        engines.push_back(engine.get());
        return engine;
    }
    // Passwords are found by host alone, whatever the port or user. An empty promptAnswer acts as
    // a refused prompt and leaves the server unchanged. With an answer set, two full queries for a
    // new host give passwordQueries 2 but prompts 1, as the first stores the password.
    bool QueryPassword(CServerRecord& server, bool cacheOnly) override {
        ++passwordQueries;
        auto it = passwords.find(server.GetHost());
        if (it == passwords.end()) {
            if (cacheOnly)
                return false;
            ++prompts;
            if (promptAnswer.empty())
                return false;
            passwords[server.GetHost()] = promptAnswer;
            it = passwords.find(server.GetHost());
        }
        server.SetUser(server.GetUser(), it->second);
        return true;
    }
    void RemovePassword(const CServerRecord& server) override { passwords.erase(server.GetHost()); }
    void AddRequest(QueueEngineRecord& record, CAsyncRequestNotification* request) override {
        // The list owns every request from here on, so the pointer used below stays valid and a
        // test can look at the request later.
        requests.emplace_back(request);
        if (answerRequests && record.pEngine && request->GetRequestID() == reqId_fileexists) {
            auto* fileExists = static_cast<CFileExistsNotification*>(request);
            // An action already chosen is kept; only -1 is replaced by fileExistsAnswer.
            if (fileExists->overwriteAction == -1)
                fileExists->overwriteAction = fileExistsAnswer;
            record.pEngine->SetAsyncRequestReply(fileExists);
        }
    }
    void NotifyProcessing() override { ++processingNotices; }
    void DisplayQueueSize(std::int64_t totalSize, bool hasUnknown) override {
        queueSizes.emplace_back(totalSize, hasUnknown);
    }
    void RunActionAfterCompletion(int action, const wxString&) override { actions.push_back(action); }
    void PostAskForPassword(CQueueProcessor&) override { ++passwordPosts; }
    void OnItemFinished(const CFileItem& item, ResetReason reason) override {
        finished.push_back(
            {item.GetLocalPath().GetPath() + item.GetLocalFile(), reason, item.statusText, item.errorCount});
    }

    CQueueTestOptions options;
    bool realEngines = false;
    bool answerRequests = false;
    int fileExistsAnswer = CFileExistsNotification::overwrite;
    std::vector<CScriptedQueueEngine*> engines;
    std::map<wxString, wxString> passwords;
    wxString promptAnswer;
    int passwordQueries = 0;
    int prompts = 0;
    int passwordPosts = 0;
    int processingNotices = 0;
    std::vector<std::pair<std::int64_t, bool>> queueSizes;
    std::vector<int> actions;
    std::vector<std::unique_ptr<CAsyncRequestNotification>> requests;
    std::vector<Finished> finished;
};

// A processor with its failed and successful lists.
struct CQueueFixture {
    // The flag is set after the queue has been constructed and is read at each CreateEngine call,
    // so it governs the engines created from then on.
    explicit CQueueFixture(bool realEngines = false) { services.realEngines = realEngines; }
    // The services and both lists must stay declared before the queue, which is built from them.
    // Members are destroyed in reverse, so the queue goes first, while they still exist.
    CTestQueueServices services;
    CQueueListModel failed{L"Failed transfers"};
    CQueueListModel successful{L"Successful transfers"};
    CQueueProcessor queue{services, failed, successful, L"Queued files"};
};

#endif
