#ifndef CARGOHOLD_UI_UPDATEWIZARDLOGIC_H
#define CARGOHOLD_UI_UPDATEWIZARDLOGIC_H

#include "commands.h"
#include "notification.h"
#include "optionsbase.h"
#include "wizards/updatecheck.h"

#include <wx/datetime.h>
#include <wx/string.h>

// The option source of the update wizard's private engine: the client's store, except that the trusted root
// certificate is the update server's authority. GUI thread.
class CUpdateWizardOptions final : public COptionsBase {
public:
    CUpdateWizardOptions(COptionsBase& store, const wxString& caCertificate) : m_store(store), m_ca(caCertificate) {}

    int GetOptionNumber(unsigned int id) const override { return m_store.GetOptionNumber(id); }
    wxString GetOptionText(unsigned int id) const override;
    bool SetOptionNumber(unsigned int id, int value) override { return m_store.SetOptionNumber(id, value); }
    bool SetOptionText(unsigned int id, const wxString& value) override { return m_store.SetOptionText(id, value); }

private:
    COptionsBase& m_store;
    wxString m_ca;
};

enum UpdateWizardState { Checking = 0, NewVersion = 1, Downloading = 2, Failed = 3, NoNewVersion = 4 };

// What page 2 shows for an offer.
struct UpdateOfferPage {
    wxString version;
    wxString description;
    wxString description2;
    bool description2Shown{false};
    wxString news;
    bool newsShown{false};
    bool hasNext{false}; // Next leads to the download
};

// What the wizard's window does for the logic.
class CUpdateWizardView {
public:
    virtual ~CUpdateWizardView() = default;
    // Page 1: check boxes and Next disabled, the checking texts and gauge shown.
    virtual void PrepareChecking() = 0;
    virtual void SetCheckingText(const wxString& text) = 0;
    // One step of page 1's gauge, which stops at its range.
    virtual void StepCheckingGauge() = 0;
    virtual void ShowOffer(const UpdateOfferPage& page) = 0;
    virtual void ShowNoNewVersion() = 0;
    // Page 4; mismatch shows the four texts on a checksum mismatch.
    virtual void ShowFailure(const wxString& text, const wxString& log, bool mismatch) = 0;
    virtual void SetDownloadText(const wxString& text) = 0;
    // Gauge -1 leaves it where it is.
    virtual void SetDownloadProgress(const wxString& line, int gauge) = 0;
    virtual void ShowDownloadComplete(const wxString& text) = 0;
    virtual void StartProgressTimer() = 0;
    virtual void StopProgressTimer() = 0;
    virtual bool ProgressTimerRunning() = 0;
};

// What the logic asks of the private engine.
class CUpdateEngine {
public:
    virtual ~CUpdateEngine() = default;
    virtual int Command(const CCommand& command) = 0;
    virtual bool SetAsyncRequestReply(CAsyncRequestNotification* notification) = 0;
    virtual bool GetTransferStatus(CTransferStatus& status, bool& changed) = 0;
};

// The build's own facts that the check compares with.
struct UpdateBuild {
    wxString version;
    wxString system;
    wxString type;
    wxDateTime date;
};

// The update check and download: asks the update server over verified HTTPS, reads its answer, fills the
// offer page, downloads an offered package under a temporary name and gives it its final name only after its
// SHA-512 matched. Driven by the wizard window with the engine's notifications; GUI thread.
class CUpdateWizardLogic {
public:
    CUpdateWizardLogic(CUpdateWizardView& view, CUpdateEngine& engine, COptionsBase& options, const UpdateBuild& build,
                       const CServerRecord& server, bool serverValid);

    UpdateWizardState State() const { return m_state; }
    bool TransferStarted() const { return m_transferStarted; }
    const wxString& LocalFile() const { return m_localFile; }
    const wxString& Path() const { return m_path; }
    const wxString& Host() const { return m_host; }
    ProtocolId Protocol() const { return m_protocol; }
    const wxString& Log() const { return m_log; }
    bool DownloadComplete() const { return m_downloadComplete; }
    const wxString& PackageFile() const { return m_packageFile; }

    void StartCheck(bool nightly);
    // Takes one notification of the engine (the caller deletes it afterwards).
    void OnNotification(CNotification& notification);

    // Sets the download target from the path the user chose; false with a message when it cannot be used.
    bool ChooseTarget(const wxString& chosenPath, const wxString& defaultDirectory, wxString& error);
    void StartDownload();
    void OnProgressTimer();
    // The wizard is cancelled: an unfinished download is removed.
    void Cancel();

private:
    int RequestFile();
    void ShowFailurePage();
    void ParseAnswer();
    void FinishDownload();
    void ShowTransferProgress(const CTransferStatus* status);
    void AddLog(int type, const wxString& text);

    CUpdateWizardView& m_view;
    CUpdateEngine& m_engine;
    COptionsBase& m_options;
    UpdateBuild m_build;
    UpdateWizardState m_state{Checking};
    bool m_transferStarted{false};
    bool m_nightly{false};
    bool m_serverValid;
    ProtocolId m_protocol;
    wxString m_host;
    unsigned int m_port;
    wxString m_path;
    CServerPath m_directory;
    wxString m_file;
    wxString m_localFile;
    wxString m_packageFile; // the final name of a downloaded package
    wxString m_checksum;
    wxString m_log;
    CUpdateReplyCollector m_reply;
    bool m_downloadComplete{false};
};

#endif
