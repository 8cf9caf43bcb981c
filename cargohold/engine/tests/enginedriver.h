#ifndef CARGOHOLD_ENGINE_TESTS_ENGINEDRIVER_H
#define CARGOHOLD_ENGINE_TESTS_ENGINEDRIVER_H

#include "engine.h"
#include "memoryoptions.h"

#include <wx/event.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// Owns an engine the way a connection tab does: answers its events by draining the notifications and keeps
// what arrived. Asynchronous requests are kept for the test to answer.
class CEngineDriver : public wxEvtHandler {
public:
    explicit CEngineDriver(bool storeRules = false);
    ~CEngineDriver() override;

    CWharfsideEngine& Engine() { return *m_engine; }
    CMemoryOptions& Options() { return m_options; }

    // Waits for the next operation notification not yet taken; false when none came in time.
    bool WaitForOperation(int& replyCode, int& commandId, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Runs a command to its end: its immediate result, or the code of the notification that ended it.
    int Run(const CCommand& command, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool WaitForRequest(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // These first hand out what the engine has queued.
    bool HasLog(const wxString& text);
    bool HasLogStartingWith(const wxString& text);
    int CountLog(const wxString& text);
    std::string Log() const;

    struct Operation {
        int replyCode;
        int commandId;
        wxString reason;
    };
    std::vector<std::pair<int, wxString>> logs;
    std::vector<Operation> operations;
    size_t operationsTaken{0};
    std::vector<CServerPath> listings;
    std::vector<bool> listingModified;
    std::string data;
    std::vector<std::unique_ptr<CAsyncRequestNotification>> requests;
    std::vector<CSftpEncryptionNotification> encryption;
    int notificationEvents{0};
    // The most notifications one event's drain handed out.
    size_t largestDrain{0};
    // When false, events are counted but nothing is drained.
    bool drain{true};

private:
    void OnEngineNotification(wxEvent& event);

    CMemoryOptions m_options;
    std::unique_ptr<CWharfsideEngine> m_engine;
};

#endif
