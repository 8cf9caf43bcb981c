#ifndef CARGOHOLD_UI_MAINFRAMESERVICES_H
#define CARGOHOLD_UI_MAINFRAMESERVICES_H

#include <wx/string.h>

#include <cstdint>

class CAsyncRequestNotification;
class CContextState;
class CLogmsgNotification;
class CNotification;
class CQueueTarget;
class CServerRecord;
class CWharfsideEngine;
class wxEvtHandler;

// What the logic below the windows (tab states, command queues, the engine bridge, connecting) needs of the
// main frame. CMainFrame implements it; tests implement it with recorders. GUI thread only.
class CMainFrameServices {
public:
    virtual ~CMainFrameServices() = default;

    // The window title.
    virtual void SetFrameTitle(const wxString& title) = 0;
    // The message log takes the notification.
    virtual void AddToLog(CLogmsgNotification* notification) = 0;
    // Marks the message log's page of the queue notebook (page 3) unless it is selected.
    virtual void HighlightLogPage() = 0;
    // Lamp 0 (sending) or 1 (receiving).
    virtual void FlashLed(int direction) = 0;
    // The status bar's queue field: the queued files' total size and whether some sizes are unknown.
    virtual void DisplayQueueSize(std::int64_t /*totalSize*/, bool /*hasUnknown*/) {}
    // A refused user action.
    virtual void Bell() = 0;

    // The transfer queue view takes the notification (it deletes what is not for its engines).
    virtual void QueueViewNotification(CNotification* notification) = 0;
    // The queue view's event handler, which hears the exclusive-engine grants; null while there is none.
    virtual wxEvtHandler* GetQueueViewEventHandler() = 0;
    // Whether the transfer queue processes.
    virtual bool IsQueueProcessing() = 0;
    // Where dropped files are queued; null while there is no queue.
    virtual CQueueTarget* GetQueueTarget() { return nullptr; }
    // The request queue takes the request of the engine.
    virtual void AddAsyncRequest(CWharfsideEngine* engine, CAsyncRequestNotification* notification) = 0;

    // Asks whether to connect in a new tab while the current one is busy or connected ("ID_ALREADYCONNECTED",
    // the old-tab choice preselected as asked). -1: the dialog cannot be loaded; 0: cancelled; 1: OK, with
    // newTab telling the choice.
    virtual int AskAlreadyConnected(bool preselectOldTab, bool& newTab) = 0;
    // Opens a new connection tab and makes it current; its state, or null.
    virtual CContextState* CreateTab() = 0;
    // Shows the frame (before the site manager opens from the command line).
    virtual void ShowFrame() = 0;
    // Opens the site manager once the frame runs; the server, when given, becomes a new site in it.
    virtual void OpenSiteManager(const CServerRecord* server) { (void)server; }
    // The current tab was connected from the stored site of this path (its bookmarks come from there).
    virtual void SetCurrentSitePath(const wxString& sitePath) { (void)sitePath; }
};

#endif
