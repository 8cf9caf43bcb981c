#ifndef CARGOHOLD_UI_WELCOMEDIALOG_H
#define CARGOHOLD_UI_WELCOMEDIALOG_H

#include "app/dialogex.h"

#include <wx/timer.h>

// A greeting with links, shown once per new version; nothing opens it in this client yet. GUI thread only.
class CWelcomeDialog : public wxDialogEx {
public:
    CWelcomeDialog() = default;
    // Shows the greeting unless it was shown for this version (force shows it anyway); delay shows it from
    // the event loop. False when the resource is missing.
    bool Run(wxWindow* parent, bool force, bool delay = false);

    static wxString LinkFor(const wxString& category, const wxString& version);

private:
    void OnTimer(wxTimerEvent& event);

    wxTimer m_delayTimer;
};

#endif
