/*
 * Answers the questions that engines raise while they work: existing target files, passwords, host
 * keys and certificates. AddRequest first tries the defaults; what they leave open joins a list,
 * and a posted event takes the front entry to the prompter's dialogs, one entry per event. The
 * answer goes back through SendReply, then the waiting entries are tried against the defaults
 * again. A dialog may be open on the front entry, so code that drops or answers waiting entries
 * starts at the second. When the window state forbids a dialog, the front stays until the timer or
 * TriggerProcessing starts another pass.
 */
#include "state/asyncrequestqueue.h"

#include "app/options.h"
#include "engine.h"
#include "notification.h"
#include "state/fileexistslogic.h"
#include "state/hostkeys.h"

#include <wx/intl.h>

namespace {

// Posted to the queue itself so that handling always starts from the event loop (a base-library event type).
wxDEFINE_EVENT(wxEVT_PROCESS_ASYNC_REQUEST_QUEUE, wxThreadEvent);

// The first action that is not -1: the request's own, the session default of its direction, the option.
int DefaultAction(const CFileExistsNotification& request) {
    if (request.overwriteAction != -1)
        return request.overwriteAction;
    // With -1 in the request and 3 as the session default of its direction, the result is 3 and
    // the option is not read.
    const int session = FileExistsLogic::GetSessionDefault(request.download);
    if (session != -1)
        return session;
    return OptionNumber(request.download ? OPTION_FILEEXISTS_DOWNLOAD : OPTION_FILEEXISTS_UPLOAD);
}

// Resume cannot be trusted on an ASCII transfer, whose sizes differ between the two sides.
int AdjustForAscii(const CFileExistsNotification& request, int action) {
    if (action == CFileExistsNotification::resume && request.ascii && !OptionNumber(OPTION_ASCIIRESUME))
        return CFileExistsNotification::overwrite;
    return action;
}

// A new name must stay a name in the target directory.
bool IsAcceptableName(const wxString& name) {
    // The dot names are compared with the whole name, so "a..b" passes while ".." and "a/b" do
    // not. An empty name would pass too; RunRename filters it out first.
    return name != L"." && name != L".." && name.Find(L'/') == wxNOT_FOUND && name.Find(wxUniChar(0)) == wxNOT_FOUND;
}

} // namespace

// The timer names this object as its owner, so its ticks arrive in OnTimer. The prompter is only
// borrowed and has to outlive the queue.
CAsyncRequestQueue::CAsyncRequestQueue(CRequestPrompter* prompter) : m_prompter(prompter), m_timer(this) {
    Bind(wxEVT_PROCESS_ASYNC_REQUEST_QUEUE, &CAsyncRequestQueue::OnProcessNextRequest, this);
    Bind(wxEVT_TIMER, &CAsyncRequestQueue::OnTimer, this);
}

CAsyncRequestQueue::~CAsyncRequestQueue() {
    m_timer.Stop();
}

bool CAsyncRequestQueue::SendReply(CWharfsideEngine* engine, CAsyncRequestNotification* notification) {
    return engine && engine->SetAsyncRequestReply(notification);
}

bool CAsyncRequestQueue::IsPendingReply(CWharfsideEngine* engine, const CAsyncRequestNotification* notification) {
    return engine && engine->IsPendingAsyncRequestReply(notification);
}

void CAsyncRequestQueue::PostProcessEvent() {
    // AddPendingEvent stores a clone, so the local event may go out of scope before it is handled.
    wxThreadEvent event(wxEVT_PROCESS_ASYNC_REQUEST_QUEUE);
    AddPendingEvent(event);
}

bool CAsyncRequestQueue::AddRequest(CWharfsideEngine* engine, CAsyncRequestNotification* notification) {
    std::unique_ptr<CAsyncRequestNotification> owned(notification);
    if (!owned)
        return false;
    // A new question replaces the one this engine still has waiting. This comes before the
    // defaults are tried, so the old one goes even if the new one is answered at once.
    ClearPending(engine);
    if (TryAnswerFromDefaults(engine, owned))
        return false;
    if (!m_prompter) {
        // Nobody can be asked: the answer that lets no operation go on with a guess.
        Refuse(*owned);
        Reply(engine, owned);
        return false;
    }
    // Only the first entry needs an event. Later ones are reached because OnProcessNextRequest
    // posts again as long as entries remain.
    const bool wasEmpty = m_requests.empty();
    m_requests.push_back(Entry{engine, std::move(owned)});
    if (wasEmpty)
        PostProcessEvent();
    return true;
}

void CAsyncRequestQueue::ClearPending(const CWharfsideEngine* engine) {
    if (m_requests.empty())
        return;
    // The front is passed over because a dialog may be holding a reference to it. One removal is
    // enough: AddRequest clears before it appends, so an engine has at most one entry behind the
    // front.
    for (auto it = std::next(m_requests.begin()); it != m_requests.end(); ++it) {
        if (it->engine == engine) {
            m_requests.erase(it);
            return;
        }
    }
}

void CAsyncRequestQueue::Reply(CWharfsideEngine* engine, std::unique_ptr<CAsyncRequestNotification>& notification) {
    // The queue keeps ownership during the call and destroys the notification right after it, so
    // the pointer must not be used later. Whether the engine accepted the reply is not looked at
    // here; RunRename, which needs to know, calls SendReply itself.
    SendReply(engine, notification.get());
    notification.reset();
}

void CAsyncRequestQueue::Refuse(CAsyncRequestNotification& notification) {
    switch (notification.GetRequestID()) {
    case reqId_fileexists:
        static_cast<CFileExistsNotification&>(notification).overwriteAction = CFileExistsNotification::skip;
        break;
    case reqId_interactiveLogin:
        static_cast<CInteractiveLoginNotification&>(notification).passwordSet = false;
        break;
    case reqId_hostkey:
    case reqId_hostkeyChanged: {
        auto& hostKey = static_cast<CHostKeyNotification&>(notification);
        hostKey.m_trust = false;
        hostKey.m_alwaysTrust = false;
        break;
    }
    case reqId_certificate:
        static_cast<CCertificateNotification&>(notification).m_trusted = false;
        break;
    // Other kinds have no refusing field here and go back as they came.
    default:
        break;
    }
}

// On true the reply has been sent and the pointer is null, so the caller must drop its entry. On
// false the caller still owns the request and has to queue or refuse it.
bool CAsyncRequestQueue::TryAnswerFromDefaults(CWharfsideEngine* engine,
                                               std::unique_ptr<CAsyncRequestNotification>& notification) {
    switch (notification->GetRequestID()) {
    case reqId_fileexists: {
        auto& request = static_cast<CFileExistsNotification&>(*notification);
        int action = DefaultAction(request);
        // An action outside -1 to 7, say 9, is not sent to the engine. The request waits, and
        // ProcessFileExists turns the value into 0, which means asking.
        if (action < -1 || action > 7)
            return false;
        // These three need the user: -1 is no default at all, 0 asks, and rename needs a name
        // typed in.
        if (action == -1 || action == 0 || action == CFileExistsNotification::rename)
            return false;
        request.overwriteAction = AdjustForAscii(request, action);
        Reply(engine, notification);
        return true;
    }
    case reqId_hostkey:
    case reqId_hostkeyChanged: {
        auto& request = static_cast<CHostKeyNotification&>(*notification);
        if (!IsHostKeyTrusted(request))
            return false;
        request.m_alwaysTrust = false;
        request.m_trust = true;
        Reply(engine, notification);
        return true;
    }
    case reqId_certificate: {
        auto& request = static_cast<CCertificateNotification&>(*notification);
        // Nothing to show and nothing to trust.
        if (request.GetCertificates().empty()) {
            request.m_trusted = false;
            Reply(engine, notification);
            return true;
        }
        // The engine verified the chain and the name itself: the request only hands the details over.
        if (request.m_verified) {
            request.m_trusted = true;
            Reply(engine, notification);
            return true;
        }
        // Without a prompter an unverified certificate stays unanswered here, and AddRequest then
        // refuses it.
        if (!m_prompter || !m_prompter->IsCertificateTrusted(request))
            return false;
        request.m_trusted = true;
        Reply(engine, notification);
        return true;
    }
    // Password requests end up here, so with a prompter they go through the list even if a
    // remembered password will answer them.
    default:
        return false;
    }
}

void CAsyncRequestQueue::RecheckDefaults() {
    // With fewer than two entries nothing waits behind the front, and std::next on an empty list
    // would be undefined.
    if (m_requests.size() < 2)
        return;
    for (auto it = std::next(m_requests.begin()); it != m_requests.end();) {
        // An answered entry holds a null notification and must leave the list at once, since other
        // code dereferences it unchecked.
        if (TryAnswerFromDefaults(it->engine, it->notification))
            it = m_requests.erase(it);
        else
            ++it;
    }
}

void CAsyncRequestQueue::TriggerProcessing() {
    if (!m_processing)
        PostProcessEvent();
}

void CAsyncRequestQueue::OnProcessNextRequest(wxThreadEvent&) {
    // A modal dialog runs its own event loop, so this handler can be entered again while the front
    // is being shown. That event may be dropped: the outer call posts a new one once it has
    // finished the entry.
    if (m_processing)
        return;
    m_processing = true;
    const bool handled = ProcessNextRequest();
    m_processing = false;
    // An entry that could not be handled gets no new event, as that would spin through the event
    // loop while the window is not ready.
    if (handled && !m_requests.empty())
        PostProcessEvent();
}

void CAsyncRequestQueue::OnTimer(wxTimerEvent&) {
    TriggerProcessing();
}

bool CAsyncRequestQueue::CheckWindowState() {
    // A retry still pending from an earlier check is replaced by this one. The prompter can be
    // used unchecked below, because AddRequest queues nothing without one.
    m_timer.Stop();
    switch (m_prompter->GetWindowState()) {
    case CRequestPrompter::WindowState::mouseHeld:
        // No dialog pops up in the middle of a drag or a click; look again in a second.
        m_timer.StartOnce(1000);
        return false;
    case CRequestPrompter::WindowState::minimised:
        // No timer runs in this case, so the entry waits until TriggerProcessing is called from
        // outside.
        return false;
    case CRequestPrompter::WindowState::ready:
        break;
    }
    return true;
}

void CAsyncRequestQueue::FinishFront() {
    // The last answer may have set a session default or made a key trusted, which can settle other
    // entries. This has to run before the pop: RecheckDefaults skips the first entry, and after
    // the pop that would be one still waiting.
    RecheckDefaults();
    m_requests.pop_front();
}

// Returns true when the front entry is done with, false when it must stay because no dialog may
// come up now.
bool CAsyncRequestQueue::ProcessNextRequest() {
    if (m_requests.empty())
        return true;
    // The reference survives a dialog during which requests arrive: appending to a std::list moves
    // nothing, and ClearPending leaves the front alone.
    Entry& entry = m_requests.front();
    // The engine no longer waits for this answer, so the user is not bothered with it.
    if (!IsPendingReply(entry.engine, entry.notification.get())) {
        m_requests.pop_front();
        return true;
    }
    switch (entry.notification->GetRequestID()) {
    case reqId_fileexists:
        return ProcessFileExists(entry);
    case reqId_interactiveLogin: {
        auto& request = static_cast<CInteractiveLoginNotification&>(*entry.notification);
        // The remembered password is tried before the window state is checked, so a minimised
        // window does not hold up a login that needs no dialog.
        if (m_prompter->QueryPassword(request, true)) {
            request.passwordSet = true;
        } else {
            if (!CheckWindowState())
                return false;
            if (m_prompter->QueryPassword(request, false))
                request.passwordSet = true;
        }
        break;
    }
    case reqId_hostkey:
    case reqId_hostkeyChanged: {
        if (!CheckWindowState())
            return false;
        auto& request = static_cast<CHostKeyNotification&>(*entry.notification);
        // The key may have become trusted while the request waited, for instance through the same
        // question from another engine.
        if (IsHostKeyTrusted(request)) {
            request.m_alwaysTrust = false;
            request.m_trust = true;
        } else {
            m_prompter->AskHostKey(request);
        }
        break;
    }
    case reqId_certificate:
        if (!CheckWindowState())
            return false;
        m_prompter->AskCertificate(static_cast<CCertificateNotification&>(*entry.notification));
        break;
    default:
        break;
    }
    Reply(entry.engine, entry.notification);
    FinishFront();
    return true;
}

bool CAsyncRequestQueue::ProcessFileExists(Entry& entry) {
    auto& request = static_cast<CFileExistsNotification&>(*entry.notification);
    // The defaults are read again because they may have changed since the request was queued.
    int action = DefaultAction(request);
    if (action < 0 || action > 7)
        action = 0;

    if (action == 0) {
        if (!CheckWindowState())
            return false;
        bool always = false;
        bool sameDirectionOnly = false;
        bool queueOnly = false;
        int chosen = CFileExistsNotification::skip;
        if (m_prompter->AskFileExists(request, chosen, always, sameDirectionOnly, queueOnly)) {
            action = chosen;
            if (always && queueOnly) {
                // Writing the action into the waiting requests makes it the first one
                // DefaultAction finds, so RecheckDefaults in FinishFront can answer them. The
                // front itself is answered below.
                for (auto it = std::next(m_requests.begin()); it != m_requests.end(); ++it) {
                    if (it->notification->GetRequestID() != reqId_fileexists)
                        continue;
                    auto& other = static_cast<CFileExistsNotification&>(*it->notification);
                    if (!sameDirectionOnly || other.download == request.download)
                        other.overwriteAction = action;
                }
                if (m_queueView)
                    m_queueView->SetDefaultFileExistsAction(action,
                                                            !sameDirectionOnly ? 0 : (request.download ? 1 : 2));
            } else if (always) {
                // Without the direction box both defaults are set. With it, an upload fails this
                // test and passes the next, so only the upload default changes; a download does
                // the reverse.
                if (!(sameDirectionOnly && !request.download))
                    FileExistsLogic::SetSessionDefault(true, action);
                if (!(sameDirectionOnly && request.download))
                    FileExistsLogic::SetSessionDefault(false, action);
            }
        } else {
            action = CFileExistsNotification::skip;
        }
    }

    // Runs after the defaults were stored, so a resume turned into overwrite for this ASCII file
    // remains resume for later binary ones.
    action = AdjustForAscii(request, action);
    if (action == CFileExistsNotification::rename) {
        bool done = false;
        if (!RunRename(entry, action, done))
            return false;
        // The entry has been removed from the list by now, so neither entry nor request may be
        // touched.
        if (done)
            return true;
    }
    request.overwriteAction = action;
    Reply(entry.engine, entry.notification);
    FinishFront();
    return true;
}

// Has three outcomes: false leaves the entry waiting, true with done means it was answered and
// removed, and true without done leaves an overwrite or skip in action for the caller to send.
bool CAsyncRequestQueue::RunRename(Entry& entry, int& action, bool& done) {
    // A default of rename gets here without an earlier dialog, so the window state has to be
    // checked here as well.
    if (!CheckWindowState())
        return false;
    auto& request = static_cast<CFileExistsNotification&>(*entry.notification);
    wxString message;
    wxString proposed;
    if (request.download) {
        message = wxString::Format(_("The file %s already exists.\nPlease enter a new name:"), request.localFile);
        // For "/srv/a/b.txt" this proposes "b.txt".
        proposed = request.localFile.AfterLast(L'/');
    } else {
        message = wxString::Format(_("The file %s already exists.\nPlease enter a new name:"),
                                   request.remotePath.FormatFilename(request.remoteFile));
        proposed = request.remoteFile;
    }
    // After a refused name the prompt says why before it asks again.
    wxString refusal;
    for (;;) {
        wxString name;
        const wxString prompt = refusal.empty() ? message : refusal + L"\n\n" + message;
        // Cleared once it is in the prompt, so a refusal is shown a single time and not after a
        // later empty entry.
        refusal.clear();
        if (!m_prompter->AskNewName(prompt, proposed, name)) {
            action = CFileExistsNotification::skip;
            return true;
        }
        if (name.empty())
            continue;
        if (name == proposed) {
            const auto answer = m_prompter->AskUnchangedName();
            if (answer == CRequestPrompter::UnchangedNameAnswer::askAgain)
                continue;
            action = answer == CRequestPrompter::UnchangedNameAnswer::overwrite ? CFileExistsNotification::overwrite
                                                                                 : CFileExistsNotification::skip;
            return true;
        }
        if (!IsAcceptableName(name)) {
            refusal = wxString::Format(_("\"%s\" cannot be used: a new name may not contain \"/\" and may not be "
                                         "\".\" or \"..\"; it stays in the same directory."),
                                       name);
            continue;
        }
        request.overwriteAction = CFileExistsNotification::rename;
        request.newName = name;
        const bool download = request.download;
        CWharfsideEngine* const engine = entry.engine;
        const bool accepted = SendReply(engine, entry.notification.get());
        // The transfer queue takes over the new name only when the engine accepted it, so the two
        // do not disagree about the file.
        if (accepted && m_queueView)
            m_queueView->RenameFileInTransfer(engine, name, download);
        entry.notification.reset();
        FinishFront();
        done = true;
        return true;
    }
}
