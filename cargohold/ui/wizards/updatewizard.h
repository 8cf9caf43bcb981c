#ifndef CARGOHOLD_UI_UPDATEWIZARD_H
#define CARGOHOLD_UI_UPDATEWIZARD_H

#include "app/wrapengine.h"
#include "wizards/updatewizardlogic.h"

#include <wx/timer.h>
#include <wx/wizard.h>

#include <memory>
#include <vector>

class CWharfsideEngine;
class wxWhEvent;

// The update check: five pages, a private engine that asks the update server over verified HTTPS and
// downloads an offered package, which keeps its name only after its SHA-512 matched. GUI thread.
class CUpdateWizard final : public wxWizard, public CWrapEngine, private CUpdateWizardView, private CUpdateEngine {
public:
    explicit CUpdateWizard(wxWindow* parent);
    ~CUpdateWizard() override;

    bool Load();
    // False without showing anything for a custom build.
    bool Run();
    // Adds the "New version available!" menu to the parent frame's menu bar when option 56 names a newer version
    // and the bar lacks it (a rebuilt bar gets it again).
    void UpdateMenuEntry();
    // Does nothing: the wizard never checks on its own, only when the user runs it.
    void ArmAutomaticCheck();

    UpdateWizardState State() const { return m_logic->State(); }
    const wxString& PackageFile() const { return m_logic->PackageFile(); }

private:
    void ShowPageSwitched(int index);
    void FitPage(int index);
    void OnPageChanging(wxWizardEvent& event);
    void OnPageChanged(wxWizardEvent& event);
    void OnCancel(wxWizardEvent& event);
    void OnCheckBox(wxCommandEvent& event);
    void OnEngineEvent(wxWhEvent& event);
    void OnTimer(wxTimerEvent& event);
    bool ChooseDownloadTarget();

    // CUpdateWizardView
    void PrepareChecking() override;
    void SetCheckingText(const wxString& text) override;
    void StepCheckingGauge() override;
    void ShowOffer(const UpdateOfferPage& page) override;
    void ShowNoNewVersion() override;
    void ShowFailure(const wxString& text, const wxString& log, bool mismatch) override;
    void SetDownloadText(const wxString& text) override;
    void SetDownloadProgress(const wxString& line, int gauge) override;
    void ShowDownloadComplete(const wxString& text) override;
    void StartProgressTimer() override;
    void StopProgressTimer() override;
    bool ProgressTimerRunning() override;

    // CUpdateEngine
    int Command(const CCommand& command) override;
    bool SetAsyncRequestReply(CAsyncRequestNotification* notification) override;
    bool GetTransferStatus(CTransferStatus& status, bool& changed) override;

    wxWindow* m_parent;
    std::vector<wxWizardPageSimple*> m_pages;
    std::unique_ptr<CUpdateWizardOptions> m_engineOptions;
    std::unique_ptr<CWharfsideEngine> m_engine;
    std::unique_ptr<CUpdateWizardLogic> m_logic;
    bool m_switching{false};
    bool m_loaded{false};
    bool m_checkOnShow{false};
    wxTimer m_timer;
};

// Runs a check for updates modally with the parent as the wizard's parent.
void RunUpdateCheck(wxWindow* parent);

#endif
