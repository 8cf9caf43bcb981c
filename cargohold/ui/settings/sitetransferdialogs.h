#ifndef CARGOHOLD_UI_SITETRANSFERDIALOGS_H
#define CARGOHOLD_UI_SITETRANSFERDIALOGS_H

#include "app/dialogex.h"

#include <wx/timer.h>

#include <functional>

class CQueueView;

// Writes the chosen categories (sites, settings, the transfer queue) to one file another installation imports.
// GUI thread only.
class CExportDialog : public wxDialogEx {
public:
    explicit CExportDialog(wxWindow* parent, CQueueView* queueView = nullptr)
        : m_parent(parent), m_queueView(queueView) {}
    void Run();

private:
    wxWindow* m_parent;
    CQueueView* m_queueView;
};

// Reads a file of the export, or the legacy site list, and merges the chosen categories; imported queue items
// are only queued. GUI thread only.
class CImportDialog : public wxDialogEx {
public:
    explicit CImportDialog(wxWindow* parent, CQueueView* queueView = nullptr)
        : m_parent(parent), m_queueView(queueView) {}
    void Run();

private:
    wxWindow* m_parent;
    CQueueView* m_queueView;
};

// Erases what the client remembers: quick-connect history, reconnect information, the site manager's
// entries and the transfer queue (its items and its file). Stays alive, hidden, while a tab it cancelled
// finishes; then clears the reconnect information again and destroys itself. GUI thread only.
class CClearPrivateDataDialog : public wxDialogEx {
public:
    // clearQuickconnect empties the quick-connect bar's fields, when the window has one; the queue view may be
    // null (no queue to stop and empty).
    CClearPrivateDataDialog(wxWindow* parent, std::function<void()> clearQuickconnect, CQueueView* queueView);
    void Run();
    // Destroys the dialog now unless its timer runs.
    void Dispose();

private:
    void ClearReconnectInfo();
    void OnTimer(wxTimerEvent& event);

    wxWindow* m_parent;
    std::function<void()> m_clearQuickconnect;
    CQueueView* m_queueView;
    wxTimer m_timer;
    bool m_loaded = false;
};

#endif
