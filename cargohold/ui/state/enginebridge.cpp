/*
 * Carries what the engines report to the rest of the program. OnEngineEvent finds the tab whose
 * engine sent the event, DrainState fetches that engine's notifications until none is left, and
 * Dispatch passes each to the tab's state, its command queue or the main frame. Dispatch owns the
 * notification it gets and either hands it on or deletes it. Log text is masked before it is
 * written out or shown.
 */
#include "state/enginebridge.h"

#include "app/options.h"
#include "directorylisting.h"
#include "logging.h"
#include "notification.h"
#include "state/commandqueue.h"
#include "state/mainframeservices.h"
#include "state/state.h"
#include "state/tabengine.h"

#include <wx/strconv.h>

#include <memory>

namespace {

constexpr size_t maxRootLength = 200;
const wchar_t* const titlePrefix = L" Cargohold -- Server Root: ";

bool StartsWithWord(const wxString& text, const wchar_t* word) {
    wxString const prefix(word);
    // The text must be longer than the word, so a bare "PASS " does not match; case is ignored, so
    // "pass x" does.
    return text.size() > prefix.size() && text.Left(prefix.size()).IsSameAs(prefix, false);
}

} // namespace

// The stream is not closed here, and null switches the output off.
CEngineEventBridge::CEngineEventBridge(CMainFrameServices& frame, std::FILE* out) : m_frame(frame), m_out(out) {}

std::string CEngineEventBridge::ToOutputLine(const wxString& text) {
    wxString clean;
    clean.reserve(text.size());
    for (wxUniChar c : text)
        clean += (c.GetValue() < 0x20 && c != L'\t') ? wxUniChar(L'?') : c;
    wxCharBuffer const narrow = clean.mb_str(wxConvLibc);
    // An empty result for a text that is not empty means the locale's encoding cannot express it;
    // UTF-8 is used then.
    if (narrow.data() && (clean.empty() || narrow.length() > 0))
        return std::string(narrow.data(), narrow.length());
    wxScopedCharBuffer const utf8 = clean.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

// Changes its arguments only when it returns true. "230 Login successful, /srv" gives the title
// prefix followed by " /srv" and leaves "230 Login successful" as the text.
bool CEngineEventBridge::TakeServerRootTitle(wxString& text, wxString& title) {
    int const login = text.Find(L"Login successful,");
    // The phrase needs something before it, such as a reply code; at position 0 it does not count.
    if (login == wxNOT_FOUND || login <= 0)
        return false;
    int const comma = text.Find(L',');
    if (comma <= 0)
        return false;
    wxString root;
    for (wxUniChar c : text.Mid(comma + 1)) {
        // Control characters would otherwise reach the window title.
        if (c.GetValue() >= 0x20 && c.GetValue() != 0x7F)
            root += c;
    }
    if (root.size() > maxRootLength)
        root.Truncate(maxRootLength);
    title = titlePrefix + root;
    text.Truncate(comma);
    return true;
}

wxString CEngineEventBridge::MaskSecrets(const wxString& text) {
    if (!StartsWithWord(text, L"PASS ") && !StartsWithWord(text, L"ACCT "))
        return text;
    // Both words are five characters long with their space, so "PASS abc" becomes "PASS ***".
    return text.Left(5) + wxString(L'*', text.size() - 5);
}

void CEngineEventBridge::OnEngineEvent(const wxObject* source) {
    if (!source)
        return;
    for (CContextState* state : CContextStateRegistry::Get().GetAllStates()) {
        CTabEngine* const engine = state->GetTabEngine();
        // The source is only compared as an address, never dereferenced.
        if (engine && engine->GetEventSource() == source) {
            DrainState(*state);
            // Leaves the loop at once, because a handler may have changed the set of tabs being
            // walked.
            return;
        }
    }
}

void CEngineEventBridge::DrainState(CContextState& state) {
    // A handler may close the tab; stop draining a state that is gone.
    for (;;) {
        // Fetched anew on each pass, since the last handler may have taken the engine away.
        CTabEngine* const engine = state.GetTabEngine();
        if (!engine)
            return;
        CNotification* const notification = engine->GetNextNotification();
        if (!notification)
            return;
        Dispatch(state, notification);
        auto const& states = CContextStateRegistry::Get().GetAllStates();
        // Only the address of the state is used in this search, so it works even if the object has
        // been destroyed.
        if (std::find(states.begin(), states.end(), &state) == states.end())
            return;
    }
}

void CEngineEventBridge::Dispatch(CContextState& state, CNotification* notification) {
    switch (notification->GetID()) {
    case nId_logmsg: {
        std::unique_ptr<CLogmsgNotification> msg(static_cast<CLogmsgNotification*>(notification));
        // An unknown type is shown as a status message.
        if (msg->msgType < LogStatus || msg->msgType > LogListing)
            msg->msgType = LogStatus;
        if (msg->msgType == LogCommand)
            msg->msg = MaskSecrets(msg->msg);
        // Built before the title is cut off, so the output keeps the full text while the log
        // window gets the shortened one.
        std::string const line = ToOutputLine(msg->msg);
        wxString title;
        if (TakeServerRootTitle(msg->msg, title))
            m_frame.SetFrameTitle(title);
        if (m_out) {
            std::fwrite(line.data(), 1, line.size(), m_out);
            std::fputc('\n', m_out);
            std::fflush(m_out);
        }
        // Lines with this address still go to the output but not to the log window; msg then frees
        // the message itself.
        if (line.find("127.0.0.1") == std::string::npos)
            m_frame.AddToLog(msg.release());
        COptions* const options = COptions::Instance();
        if (options && options->GetOptionNumber(OPTION_MESSAGELOG_POSITION) == 2)
            m_frame.HighlightLogPage();
        break;
    }
    case nId_operation:
        if (CEngineCommandQueue* queue = state.GetCommandQueue())
            queue->OnCommandFinished(static_cast<COperationNotification*>(notification));
        else
            delete notification;
        break;
    case nId_transferstatus:
        m_frame.QueueViewNotification(notification);
        break;
    case nId_listing: {
        std::unique_ptr<CDirectoryListingNotification> listing(
            static_cast<CDirectoryListingNotification*>(notification));
        // An empty path means there is no remote directory to show, so the current one is cleared.
        if (listing->GetPath().IsEmpty()) {
            state.SetRemoteDir(nullptr, false);
            break;
        }
        auto dir = std::make_unique<CDirListing>();
        if (listing->Failed() || !state.GetTabEngine() ||
            state.GetTabEngine()->CacheLookup(listing->GetPath(), *dir) != 0) {
            // Starts with a fresh object, as the failed lookup may have left something in the
            // first. The state then gets a listing marked as failed for that path.
            dir = std::make_unique<CDirListing>();
            dir->m_path = listing->GetPath();
            dir->m_failed = true;
            dir->m_firstListTime = CSeqTime::Now();
        }
        state.SetRemoteDir(dir.release(), listing->Modified());
        break;
    }
    case nId_asyncrequest: {
        auto* const request = static_cast<CAsyncRequestNotification*>(notification);
        // File-exists questions go to the transfer queue view, all others to the frame's request
        // handling.
        if (request->GetRequestID() == reqId_fileexists) {
            m_frame.QueueViewNotification(request);
            break;
        }
        // Has to come before the hand-over, after which the request may already be answered and
        // destroyed.
        if (request->GetRequestID() == reqId_certificate)
            state.SetCertificateInfo(static_cast<const CCertificateNotification&>(*request));
        m_frame.AddAsyncRequest(state.GetEngine(), request);
        break;
    }
    case nId_active: {
        // Read before the delete, since flashing comes after it.
        int const direction = static_cast<CActiveNotification*>(notification)->GetDirection();
        delete notification;
        m_frame.FlashLed(direction);
        break;
    }
    case nId_sftp_encryption:
        // The notification is deleted right after this call, so the reference is good only while
        // it runs.
        state.SetSftpEncryptionInfo(static_cast<const CSftpEncryptionNotification&>(*notification));
        delete notification;
        break;
    case nId_local_dir_created:
        state.RefreshLocalSubtree(static_cast<CLocalDirCreatedNotification*>(notification)->dir);
        delete notification;
        break;
    default:
        delete notification;
        break;
    }
}
