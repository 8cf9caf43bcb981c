#ifndef CARGOHOLD_UI_ASYNCREQUESTQUEUE_H
#define CARGOHOLD_UI_ASYNCREQUESTQUEUE_H

#include <wx/event.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <list>
#include <memory>

class CAsyncRequestNotification;
class CCertificateNotification;
class CFileExistsNotification;
class CHostKeyNotification;
class CInteractiveLoginNotification;
class CWharfsideEngine;

// What the request queue asks of the windows: whether a dialog may come up now, and the dialogs themselves.
// The main window's implementation shows the real ones; tests script the answers. GUI thread only.
class CRequestPrompter {
public:
    enum class WindowState { ready, mouseHeld, minimised };
    enum class UnchangedNameAnswer { overwrite, askAgain, skip };

    virtual ~CRequestPrompter() = default;

    // ready also when the keyboard focus lies outside the main window, which then asks for attention.
    virtual WindowState GetWindowState() = 0;
    // The file-exists dialog; false when it did not end with OK. always, sameDirectionOnly and queueOnly
    // are the apply-to boxes.
    virtual bool AskFileExists(CFileExistsNotification& request, int& action, bool& always, bool& sameDirectionOnly,
                               bool& queueOnly) = 0;
    // The "Rename file" text dialog; false on Cancel.
    virtual bool AskNewName(const wxString& message, const wxString& proposed, wxString& name) = 0;
    // "Filename unchanged": overwrite instead, ask again, or skip.
    virtual UnchangedNameAnswer AskUnchangedName() = 0;
    // Puts the password into the request's server record; with cacheOnly only from what is remembered.
    virtual bool QueryPassword(CInteractiveLoginNotification& request, bool cacheOnly) = 0;
    // Sets trust and always-trust.
    virtual void AskHostKey(CHostKeyNotification& request) = 0;
    virtual bool IsCertificateTrusted(const CCertificateNotification& request) = 0;
    // Sets the trusted flag.
    virtual void AskCertificate(CCertificateNotification& request) = 0;
};

// The part of the transfer queue that file-exists answers reach.
class CFileExistsQueueTarget {
public:
    virtual ~CFileExistsQueueTarget() = default;
    // direction: 0 all items, 1 downloads, 2 uploads.
    virtual void SetDefaultFileExistsAction(int action, int direction) = 0;
    virtual void RenameFileInTransfer(CWharfsideEngine* engine, const wxString& newName, bool download) = 0;
};

// The one place where every engine's questions end up: answers what the session defaults, the options and
// the keys and certificates trusted so far can answer, and asks the user about the others one at a time,
// in arrival order, never in the middle of a click or while the main window is minimised. Owns each request
// from AddRequest until it is answered or dropped. GUI thread only.
class CAsyncRequestQueue : public wxEvtHandler {
public:
    // Without a prompter every question the defaults do not answer is refused at once.
    explicit CAsyncRequestQueue(CRequestPrompter* prompter);
    ~CAsyncRequestQueue() override;

    // Takes the request; false when it was answered at once, true when it waits.
    bool AddRequest(CWharfsideEngine* engine, CAsyncRequestNotification* notification);
    // Drops the waiting request of the engine, unless it is the one being shown.
    void ClearPending(const CWharfsideEngine* engine);
    void SetQueueView(CFileExistsQueueTarget* queueView) { m_queueView = queueView; }
    // Answers the waiting requests that the current defaults answer; the one being shown stays.
    void RecheckDefaults();
    // Starts handling from the event loop unless a request is being handled now.
    void TriggerProcessing();

    std::size_t WaitingCount() const { return m_requests.size(); }
    // Fills the refusing answer of a request: skip, no password, key and certificate untrusted.
    static void Refuse(CAsyncRequestNotification& notification);
    bool IsRetryTimerRunning() const { return m_timer.IsRunning(); }

protected:
    // Hand the answer to the engine; tests replace them.
    virtual bool SendReply(CWharfsideEngine* engine, CAsyncRequestNotification* notification);
    virtual bool IsPendingReply(CWharfsideEngine* engine, const CAsyncRequestNotification* notification);

private:
    struct Entry {
        CWharfsideEngine* engine;
        std::unique_ptr<CAsyncRequestNotification> notification;
    };

    bool TryAnswerFromDefaults(CWharfsideEngine* engine, std::unique_ptr<CAsyncRequestNotification>& notification);
    bool ProcessNextRequest();
    bool ProcessFileExists(Entry& entry);
    // Returns false when the dialog may not be shown now; done is set when the entry was finished here.
    bool RunRename(Entry& entry, int& action, bool& done);
    bool CheckWindowState();
    void Reply(CWharfsideEngine* engine, std::unique_ptr<CAsyncRequestNotification>& notification);
    void FinishFront();
    void PostProcessEvent();

    void OnProcessNextRequest(wxThreadEvent& event);
    void OnTimer(wxTimerEvent& event);

    CRequestPrompter* m_prompter;
    CFileExistsQueueTarget* m_queueView = nullptr;
    std::list<Entry> m_requests;
    bool m_processing = false;
    wxTimer m_timer;
};

#endif
