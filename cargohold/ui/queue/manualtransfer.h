#ifndef CARGOHOLD_UI_MANUALTRANSFER_H
#define CARGOHOLD_UI_MANUALTRANSFER_H

#include "app/dialogex.h"
#include "queue/manualtransferlogic.h"

#include <memory>

class CContextState;
class CQueueView;
class wxChoice;
class wxRadioButton;
class wxTextCtrl;

// Queues one file transfer by hand: direction, local file, remote path and name, and the server of the current
// tab, a site of the Sites menu, or one typed in. The window over CManualTransferLogic. GUI thread only.
class CManualTransfer final : public wxDialogEx {
public:
    explicit CManualTransfer(CQueueView* queueView) : m_queueView(queueView) {}

    // Shows the dialog modally; returns at once when its resource cannot be loaded.
    void Run(wxWindow* parent, CContextState* state);

private:
    CManualTransferFields ReadFields() const;
    void WriteServerFields(const CManualTransferFields& fields);
    void ShowServer();
    void UpdateControls();
    void UpdateServerControls();
    void UpdateAutoTypeLabels();
    void OnLocalFileChanged();
    void OnServerChoice(wxCommandEvent& event);
    void OnSiteButton();
    void OnSitePicked(wxCommandEvent& event);
    void OnLogonTypeChanged();
    void OnBrowse();
    void OnOK();

    bool m_localFileIsFile = false;
    std::unique_ptr<CServerRecord> m_server;
    std::unique_ptr<CServerRecord> m_lastSite;
    CContextState* m_state = nullptr;
    CQueueView* m_queueView;
};

#endif
