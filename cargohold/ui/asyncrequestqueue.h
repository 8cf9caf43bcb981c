#ifndef CARGOHOLD_UI_ASYNCREQUESTQUEUE_H
#define CARGOHOLD_UI_ASYNCREQUESTQUEUE_H

#include <wx/event.h>

class CAsyncRequestNotification;
class CMainFrameServices;
class CQueueView;
class CWharfsideEngine;

// Where the engines' questions end up (file exists, password, host key, certificate). Until the questions
// are asked, every request is answered at once with a refusal: skip the file, no password, key and
// certificate untrusted, so no operation waits. One per main frame. GUI thread only.
class CAsyncRequestQueue final : public wxEvtHandler {
public:
    explicit CAsyncRequestQueue(CMainFrameServices* frame) : m_frame(frame) {}

    // Takes the notification; false: answered at once.
    bool AddRequest(CWharfsideEngine* engine, CAsyncRequestNotification* notification);
    void ClearPending(const CWharfsideEngine* /*engine*/) {}
    void SetQueueView(CQueueView* queueView) { m_queueView = queueView; }
    void RecheckDefaults() {}
    void TriggerProcessing() {}

    // Fills the refusing answer of a request.
    static void Refuse(CAsyncRequestNotification& notification);

private:
    CMainFrameServices* m_frame;
    CQueueView* m_queueView = nullptr;
};

#endif
