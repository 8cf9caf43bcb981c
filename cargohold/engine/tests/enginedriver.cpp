/*
 * Runs one engine for the tests and sorts what it reports into lists that a test can read. The
 * engine raises an event when notifications are waiting, and the handler then empties the queue
 * and files the kinds it knows. The waiting calls run the event loop until a list has grown or
 * time runs out, so a test starts a command, waits, and then looks at the lists.
 */
#include "enginedriver.h"

#include <algorithm>

#include "eventloop.h"

#include <wx/app.h>

CEngineDriver::CEngineDriver(bool storeRules) : m_options(storeRules) {
    // Short waits between attempts keep retry tests fast; tests that look at delays set their own.
    m_options.SetOptionNumber(OPTION_RECONNECTDELAY, 0);
    m_options.SetOptionNumber(OPTION_LOGGING_DEBUGLEVEL, 4);
    m_engine = std::make_unique<CWharfsideEngine>();
    m_engine->Init(this, &m_options);
    Bind(whEVT_NOTIFICATION, &CEngineDriver::OnEngineNotification, this);
}

CEngineDriver::~CEngineDriver() {
    // The engine goes first, while the options it points to and the lists its notifications end up
    // in still exist.
    m_engine.reset();
}

void CEngineDriver::OnEngineNotification(wxEvent&) {
    ++notificationEvents;
    if (!drain || !m_engine)
        return;
    size_t drained = 0;
    while (CNotification* notification = m_engine->GetNextNotification()) {
        largestDrain = std::max(largestDrain, ++drained);
        // Frees the notification at the end of each round. A request is the exception: it is
        // released into requests, since a test answers it later.
        std::unique_ptr<CNotification> owned(notification);
        switch (notification->GetID()) {
        case nId_logmsg: {
            auto* const message = static_cast<CLogmsgNotification*>(notification);
            logs.push_back({message->msgType, message->msg});
            break;
        }
        case nId_operation: {
            auto* const operation = static_cast<COperationNotification*>(notification);
            operations.push_back({operation->nReplyCode, operation->commandId, operation->reason});
            break;
        }
        case nId_listing: {
            auto* const listing = static_cast<CDirectoryListingNotification*>(notification);
            listings.push_back(listing->GetPath());
            listingModified.push_back(listing->Modified());
            break;
        }
        case nId_data: {
            auto* const block = static_cast<CDataNotification*>(notification);
            int length = 0;
            // Detach hands the buffer over, so it is deleted here once its bytes have been copied
            // into data.
            char* const bytes = block->Detach(length);
            data.append(bytes, static_cast<size_t>(length));
            delete[] bytes;
            break;
        }
        case nId_sftp_encryption:
            encryption.push_back(*static_cast<CSftpEncryptionNotification*>(notification));
            break;
        case nId_asyncrequest:
            requests.emplace_back(static_cast<CAsyncRequestNotification*>(owned.release()));
            break;
        default:
            break;
        }
    }
}

bool CEngineDriver::WaitForOperation(int& replyCode, int& commandId, std::chrono::milliseconds timeout) {
    // operationsTaken marks how many results were already handed out, so one that came in before
    // the call is returned at once and none is returned twice.
    if (!WaitFor([&] { return operations.size() > operationsTaken; }, timeout))
        return false;
    replyCode = operations[operationsTaken].replyCode;
    commandId = operations[operationsTaken].commandId;
    ++operationsTaken;
    return true;
}

int CEngineDriver::Run(const CCommand& command, std::chrono::milliseconds timeout) {
    int const result = m_engine->Command(command);
    // A command settled at once brings no notification to wait for. Below, -1 stands for a
    // timeout.
    if (result != WH_REPLY_WOULDBLOCK)
        return result;
    int code = -1;
    int id = 0;
    if (!WaitForOperation(code, id, timeout))
        return -1;
    return code;
}

bool CEngineDriver::WaitForRequest(std::chrono::milliseconds timeout) {
    // Only requests that arrive after this point count; one already in the list does not end the
    // wait.
    size_t const before = requests.size();
    return WaitFor([&] { return requests.size() > before; }, timeout);
}

bool CEngineDriver::HasLog(const wxString& text) {
    return CountLog(text) > 0;
}

bool CEngineDriver::HasLogStartingWith(const wxString& text) {
    if (wxAppConsole* app = wxAppConsole::GetInstance())
        app->ProcessPendingEvents();
    for (const auto& line : logs) {
        if (line.second.StartsWith(text))
            return true;
    }
    return false;
}

int CEngineDriver::CountLog(const wxString& text) {
    // Handles events already queued, so that log lines still on their way are in logs before the
    // count starts.
    if (wxAppConsole* app = wxAppConsole::GetInstance())
        app->ProcessPendingEvents();
    int count = 0;
    for (const auto& line : logs) {
        if (line.second == text)
            ++count;
    }
    return count;
}

std::string CEngineDriver::Log() const {
    std::string text;
    for (const auto& line : logs)
        text += std::to_string(line.first) + " " + std::string(line.second.utf8_str()) + "\n";
    return text;
}
