/*
 * Runs a tab's commands on its engine in order and lends the engine out in between. QueueCommand
 * appends, and RunNextCommand hands the front command over; if the engine answers
 * WH_REPLY_WOULDBLOCK, the command stays in front until OnCommandFinished removes it and runs the
 * next. m_inLoop keeps calls made from callbacks from starting a second loop. A request for the
 * engine is granted once the list is empty, and while it is lent m_exclusiveLocked holds queued
 * commands back.
 */
#include "state/commandqueue.h"

#include "commands.h"
#include "notification.h"
#include "state/logincache.h"
#include "state/mainframeservices.h"
#include "state/recursiveoperation.h"
#include "state/state.h"
#include "state/tabengine.h"

#include <limits>

wxDEFINE_EVENT(whEVT_GRANTEXCLUSIVEENGINE, CExclusiveEngineEvent);

namespace {
// Shared by the queues of all tabs, so that a grant event can be matched to the one tab that sent
// it.
int requestIdCounter = 0;
}

// The three pointers are borrowed, and each use tests them for null.
CEngineCommandQueue::CEngineCommandQueue(CTabEngine* engine, CMainFrameServices* frame, CContextState* state)
    : m_engine(engine), m_frame(frame), m_state(state) {}

// Defined here, where CCommand is complete, as the header only declares it and the list has to
// delete commands.
CEngineCommandQueue::~CEngineCommandQueue() = default;

void CEngineCommandQueue::SetRequestIdCounter(int value) {
    requestIdCounter = value;
}

void CEngineCommandQueue::NotifyIdle() {
    if (m_state)
        m_state->NotifyHandlers(STATENOTIFY_REMOTE_IDLE);
}

void CEngineCommandQueue::RemoveFront() {
    if (!m_commands.empty())
        m_commands.pop_front();
}

bool CEngineCommandQueue::IsIdle() const {
    return m_commands.empty() && !m_exclusiveLocked;
}

void CEngineCommandQueue::QueueCommand(CCommand* command) {
    if (!command)
        return;
    bool const wasEmpty = m_commands.empty();
    m_commands.emplace_back(command);
    // The command is already in the list, so handlers of the notification see a busy queue. If
    // others were waiting, the running loop or the next OnCommandFinished gets to this one.
    if (wasEmpty) {
        NotifyIdle();
        RunNextCommand();
    }
}

void CEngineCommandQueue::RunNextCommand() {
    if (m_inLoop || m_exclusiveLocked || !m_engine || m_engine->IsBusy())
        return;
    m_inLoop = true;

    // The recursive operation may queue commands from this call. As m_inLoop is set, they do not
    // start a nested run but are picked up by the loop below.
    if (m_commands.empty() && m_state && m_state->GetRecursiveOperation())
        m_state->GetRecursiveOperation()->ProcessNextDirectory();

    while (!m_commands.empty()) {
        CCommand& command = *m_commands.front();
        int const res = m_engine->Command(command);
        if (res == WH_REPLY_WOULDBLOCK) {
            m_inLoop = false;
            return;
        }
        if (res == WH_REPLY_OK) {
            if (command.GetId() == cmd_connect && m_state)
                m_state->SetSuccessfulConnect();
            RemoveFront();
            continue;
        }
        // After a disconnect that succeeds at once, the refused command is still in front and the
        // loop simply tries it again.
        if (res == (WH_REPLY_ERROR | WH_REPLY_ALREADYCONNECTED)) {
            int const disconnect = m_engine->Command(CDisconnectCommand());
            if (disconnect == WH_REPLY_WOULDBLOCK) {
                // The coming operation end finishes this disconnect; the refused command stays behind it.
                m_commands.emplace_front(new CDisconnectCommand);
                m_inLoop = false;
                return;
            }
            if (disconnect == WH_REPLY_OK)
                continue;
            if (m_frame)
                m_frame->Bell();
            RemoveFront();
            continue;
        }
        int const id = command.GetId();
        // Connect is left out because a connect that failed this way would put another one before
        // itself without end.
        if (res == (WH_REPLY_ERROR | WH_REPLY_NOTCONNECTED) && id != cmd_cancel && id != cmd_connect &&
            id != cmd_disconnect && m_state && m_state->GetServer()) {
            // A lost connection: reconnect first, then try the command again.
            m_commands.emplace_front(new CConnectCommand(*m_state->GetServer(), true));
            continue;
        }
        if (m_frame)
            m_frame->Bell();
        if (id == cmd_list && m_state)
            m_state->ListingFailed(res);
        RemoveFront();
    }

    // Cleared before the grant or the notification, so that a handler may queue and start new
    // commands.
    m_inLoop = false;
    if (m_exclusiveRequested)
        GrantExclusiveEngine();
    else
        NotifyIdle();

    if (m_state && !m_state->SuccessfulConnect() && m_state->GetServer())
        m_state->SetServer(nullptr);
}

void CEngineCommandQueue::OnCommandFinished(COperationNotification* notification) {
    std::unique_ptr<COperationNotification> owned(notification);
    if (!owned)
        return;

    if (owned->nReplyCode & WH_REPLY_DISCONNECTED) {
        // A disconnect that belongs to no command must not be taken for the end of the front
        // command, which would then be removed too early.
        if (owned->commandId == cmd_none && !m_commands.empty())
            return;
        if ((owned->nReplyCode & WH_REPLY_PASSWORDFAILED) && m_state && m_state->GetServer())
            CLoginCache::Get().RemovePassword(*m_state->GetServer());
    }

    // While the engine is lent, the finished operation is the transfer queue's, so the tab's own
    // front command stays untouched.
    if (m_exclusiveLocked) {
        if (m_frame)
            m_frame->QueueViewNotification(owned.release());
        return;
    }

    if (m_commands.empty())
        return;

    // Commands queued by the state's callbacks only line up; RunNextCommand at the end starts
    // them.
    m_inLoop = true;
    std::unique_ptr<CCommand> front = std::move(m_commands.front());
    m_commands.pop_front();
    int const reply = owned->nReplyCode;
    switch (front->GetId()) {
    case cmd_list:
        if (reply != WH_REPLY_OK && m_state) {
            const auto& list = static_cast<const CListCommand&>(*front);
            if (reply & WH_REPLY_LINKNOTDIR)
                m_state->LinkIsFile(list.GetPath(), list.GetSubDir());
            else
                m_state->ListingFailed(reply);
        }
        break;
    case cmd_connect:
        if (reply != WH_REPLY_OK) {
            // Everything queued for this connection goes; a later connect starts afresh.
            while (!m_commands.empty() && m_commands.front()->GetId() != cmd_connect)
                m_commands.pop_front();
            if (m_state && m_state->GetRecursiveOperation())
                m_state->GetRecursiveOperation()->StopOperation();
        } else if (m_state)
            m_state->SetSuccessfulConnect();
        break;
    default:
        break;
    }
    front.reset();
    owned.reset();
    m_inLoop = false;
    RunNextCommand();
}

bool CEngineCommandQueue::CancelAll() {
    if (m_exclusiveLocked)
        return false;
    if (m_commands.empty())
        return true;

    // The front command is the one the engine is working on, so it stays until the cancel is
    // through.
    while (m_commands.size() > 1)
        m_commands.pop_back();

    if (!m_engine) {
        m_commands.clear();
        NotifyIdle();
        return true;
    }
    // The cancel is still running; OnCommandFinished will remove the front command later.
    if (m_engine->Command(CCancelCommand()) == WH_REPLY_WOULDBLOCK)
        return false;
    m_commands.clear();
    NotifyIdle();
    return true;
}

void CEngineCommandQueue::AskExclusiveEngine(bool requestExclusive) {
    if (!requestExclusive) {
        m_exclusiveLocked = false;
        m_exclusiveRequested = false;
        NotifyIdle();
        return;
    }
    // A request that is already waiting keeps its id.
    if (m_exclusiveRequested) {
        NotifyIdle();
        return;
    }
    // Starts again at 0 after the largest int, as incrementing past it would be undefined.
    if (requestIdCounter == std::numeric_limits<int>::max())
        requestIdCounter = 0;
    else
        ++requestIdCounter;
    m_requestId = requestIdCounter;
    if (m_commands.empty()) {
        NotifyIdle();
        GrantExclusiveEngine();
    } else {
        m_exclusiveRequested = true;
        NotifyIdle();
    }
}

void CEngineCommandQueue::GrantExclusiveEngine() {
    m_exclusiveLocked = true;
    m_exclusiveRequested = false;
    if (!m_frame)
        return;
    if (wxEvtHandler* queueView = m_frame->GetQueueViewEventHandler()) {
        // Delivered later from the event loop, so by then the loan may have been withdrawn;
        // GetGrantedEngine therefore checks the id again.
        wxQueueEvent(queueView, new CExclusiveEngineEvent(m_requestId));
    }
}

CWharfsideEngine* CEngineCommandQueue::GetGrantedEngine(int requestId) {
    // If request 4 was withdrawn and 5 granted, a late event for 4 gets null here.
    if (!m_exclusiveLocked || requestId != m_requestId || !m_engine)
        return nullptr;
    return m_engine->GetEngine();
}

void CEngineCommandQueue::ReleaseExclusiveEngine() {
    m_exclusiveLocked = false;
    // Starts what was queued during the loan.
    RunNextCommand();
}
