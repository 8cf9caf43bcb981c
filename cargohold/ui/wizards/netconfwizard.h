#ifndef CARGOHOLD_UI_NETCONFWIZARD_H
#define CARGOHOLD_UI_NETCONFWIZARD_H

#include "app/wrapengine.h"
#include "wizards/netconfsettings.h"
#include "wizards/netprobe.h"

#include <wx/socket.h>
#include <wx/timer.h>
#include <wx/wizard.h>

#include <memory>
#include <vector>

class CExternalIPResolver;
class whExternalIPResolveEvent;

// The firewall and router wizard: seven pages of connection settings, the probe test on page 6 over the
// toolkit's sockets, the verdict on page 7, and the settings written on Finish. GUI thread.
class CNetConfWizard final : public wxWizard, public CWrapEngine, private CProbeHost {
public:
    CNetConfWizard(wxWindow* parent, COptionsBase& options);
    ~CNetConfWizard() override;

    bool Load();
    bool Run();

    ProbeResult Result() const { return m_probe.Result(); }
    const std::vector<wxString>& Summary() const { return m_probe.Summary(); }

private:
    NetConfSettings ReadControls() const;
    void WriteControls(const NetConfSettings& settings);
    ProbeSettings ReadProbeSettings() const;
    wxButton* NextButton() const;

    void OnPageChanging(wxWizardEvent& event);
    void OnPageChanged(wxWizardEvent& event);
    void OnFinished(wxWizardEvent& event);
    void OnRestart(wxCommandEvent& event);
    void OnSocket(wxSocketEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnResolver(whExternalIPResolveEvent& event);

    // CProbeHost
    bool ConnectControl(const wxString& host, int port) override;
    int WriteControl(const char* data, int length, bool& wouldBlock) override;
    int ReadControl(char* data, int length, bool& wouldBlock) override;
    wxString ControlLocalAddress() override;
    wxString ControlPeerAddress() override;
    bool Listen(int port) override;
    int ListenPort() override;
    bool AcceptData(wxString& peerAddress) override;
    void CloseListener() override;
    int ReadData(char* data, int length, bool& wouldBlock) override;
    void CloseData() override;
    void CloseAll() override;
    void StartTimer(int milliseconds) override;
    void StopTimer() override;
    bool StartResolver(const wxString& url, wxString& address) override;
    void AppendResult(const wxString& text) override;
    void ProbeEnded() override;

    wxWindow* m_parent;
    COptionsBase& m_options;
    std::vector<wxWizardPageSimple*> m_pages;
    wxString m_nextLabel;
    CNetProbe m_probe;
    bool m_testStarted{false};
    wxSocketClient* m_control{};
    wxSocketServer* m_listener{};
    wxSocketBase* m_data{};
    int m_listenPort{0};
    std::unique_ptr<CExternalIPResolver> m_resolver;
    wxTimer m_timer;
    bool m_loaded{false};
};

// Runs the wizard modally over the options store; true when it was finished (the settings pages then reload).
bool RunNetConfWizard(wxWindow* parent, COptionsBase& options);

#endif
