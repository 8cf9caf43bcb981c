/*
 * Runs a seven-page wizard that edits the network settings, tests them against a probe server and
 * stores them at the end. The wizard owns the windows, sockets, timer and resolver, while m_probe
 * receives their events and reports its outcome. Load has to succeed before Run. Going forward
 * from the sixth page first starts the test and keeps the page; ProbeEnded then gives the Next
 * button back, and the next press moves on. Sockets are non-blocking, so progress arrives through
 * OnSocket, OnTimer and OnResolver.
 */
#include "wizards/netconfwizard.h"

#include "app/builddetails.h"
#include "app/requiredcontrols.h"
#include "externalipresolver.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

namespace {

// The socket ids let OnSocket tell the three connections apart; timerId ties the timer to OnTimer.
enum { controlSocketId = 1, listenSocketId, dataSocketId, timerId };

constexpr int pageCount = 7;
constexpr int wrapWidth = 480;

// The sizer of the resource's panel inside a page, which holds the texts to wrap.
wxSizer* PanelSizer(wxWindow* page) {
    const wxWindowList& children = page->GetChildren();
    return children.empty() ? page->GetSizer() : children.front()->GetSizer();
}

// Gives null, after a debug assertion, if the name is missing or belongs to another type of
// control.
template <typename Control> Control* Find(const wxWindow* window, const char* name) {
    auto* const control = dynamic_cast<Control*>(window->FindWindow(XRCID(name)));
    wxASSERT_MSG(control, name);
    return control;
}

// Address of the remote end if peer is set, otherwise of the local end. Empty without a socket or
// when the address cannot be read.
wxString AddressText(wxSocketBase* socket, bool peer) {
    wxIPV4address address;
    if (!socket || !(peer ? socket->GetPeer(address) : socket->GetLocal(address)))
        return wxString();
    return address.IPAddress();
}

} // namespace

// No window exists yet. Load creates it separately, so that a failure can be returned to the
// caller.
CNetConfWizard::CNetConfWizard(wxWindow* parent, COptionsBase& options)
    : m_parent(parent), m_options(options), m_probe(*this), m_timer(this, timerId) {
    m_probe.Reset();
}

CNetConfWizard::~CNetConfWizard() {
    m_timer.Stop();
    CloseAll();
}

bool CNetConfWizard::Load() {
    if (!Create(m_parent, wxID_ANY, _("Firewall and router configuration wizard"), wxNullBitmap, wxDefaultPosition,
                wxDEFAULT_DIALOG_STYLE))
        return false;
    // Resource names count from 1 but m_pages from 0, so m_pages[3] is NETCONF_PANEL4.
    for (int i = 1; i <= pageCount; ++i) {
        auto* const page = new wxWizardPageSimple(this);
        wxPanel* const panel = wxXmlResource::Get()->LoadPanel(page, wxString::Format(L"NETCONF_PANEL%d", i));
        if (!panel) {
            delete page;
            RequiredControls::ReportMissing(L"wizards.xrc", wxString::Format(L"NETCONF_PANEL%d", i));
            return false;
        }
        auto* const sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(panel, 1, wxEXPAND);
        page->SetSizer(sizer);
        page->Hide();
        // Chaining links both directions, which gives the wizard its Back and Next order.
        if (!m_pages.empty())
            wxWizardPageSimple::Chain(m_pages.back(), page);
        m_pages.push_back(page);
    }
    for (wxWizardPageSimple* page : m_pages) {
        // Texts are wrapped before the page joins the page area, so that the wizard is sized for
        // the wrapped pages and not for long single lines.
        WrapSizer(PanelSizer(page), wrapWidth);
        GetPageAreaSizer()->Add(page);
    }
    // Every control the code uses: an incomplete resource file ends in a message, not in a crash.
    if (!RequiredControls::Check(*this, L"wizards.xrc: NETCONF_PANEL1-NETCONF_PANEL7",
                                 {{"ID_PASSIVE", wxCLASSINFO(wxRadioButton)},
                                  {"ID_ACTIVE", wxCLASSINFO(wxRadioButton)},
                                  {"ID_FALLBACK", wxCLASSINFO(wxCheckBox)},
                                  {"ID_PASSIVE_FALLBACK1", wxCLASSINFO(wxRadioButton)},
                                  {"ID_PASSIVE_FALLBACK2", wxCLASSINFO(wxRadioButton)},
                                  {"ID_ACTIVEMODE1", wxCLASSINFO(wxRadioButton)},
                                  {"ID_ACTIVEMODE2", wxCLASSINFO(wxRadioButton)},
                                  {"ID_ACTIVEMODE3", wxCLASSINFO(wxRadioButton)},
                                  {"ID_ACTIVE_PORTMODE1", wxCLASSINFO(wxRadioButton)},
                                  {"ID_ACTIVE_PORTMODE2", wxCLASSINFO(wxRadioButton)},
                                  {"ID_ACTIVE_PORTMIN", wxCLASSINFO(wxTextCtrl)},
                                  {"ID_ACTIVE_PORTMAX", wxCLASSINFO(wxTextCtrl)},
                                  {"ID_ACTIVEIP", wxCLASSINFO(wxTextCtrl)},
                                  {"ID_ACTIVERESOLVER", wxCLASSINFO(wxTextCtrl)},
                                  {"ID_NOEXTERNALONLOCAL", wxCLASSINFO(wxCheckBox)},
                                  {"ID_RESTART", wxCLASSINFO(wxButton)},
                                  {"ID_RESULTS", wxCLASSINFO(wxTextCtrl)}}))
        return false;
    CentreOnParent(wxBOTH);

    // Has to follow the check above, because WriteControls uses the controls without testing for
    // null.
    WriteControls(NetConfSettings::FromOptions(m_options));

    Bind(wxEVT_WIZARD_PAGE_CHANGING, &CNetConfWizard::OnPageChanging, this);
    Bind(wxEVT_WIZARD_PAGE_CHANGED, &CNetConfWizard::OnPageChanged, this);
    Bind(wxEVT_WIZARD_FINISHED, &CNetConfWizard::OnFinished, this);
    Find<wxButton>(this, "ID_RESTART")->Bind(wxEVT_BUTTON, &CNetConfWizard::OnRestart, this);
    Bind(wxEVT_SOCKET, &CNetConfWizard::OnSocket, this);
    Bind(wxEVT_TIMER, &CNetConfWizard::OnTimer, this, timerId);
    Bind(whEVT_EXTERNAL_IP_RESOLVE, &CNetConfWizard::OnResolver, this);
    // From now on AppendResult and ProbeEnded may touch the controls; after a failed Load they do
    // nothing.
    m_loaded = true;
    return true;
}

bool CNetConfWizard::Run() {
    // Modal. True means the user went through to the end, even if OnFinished was told not to save.
    return RunWizard(m_pages.front());
}

// Setting one radio button clears the others of its group, so just the chosen one is set.
// ChangeValue is used for the texts because, unlike SetValue, it sends no text event.
void CNetConfWizard::WriteControls(const NetConfSettings& settings) {
    Find<wxRadioButton>(this, settings.passive ? "ID_PASSIVE" : "ID_ACTIVE")->SetValue(true);
    Find<wxCheckBox>(this, "ID_FALLBACK")->SetValue(settings.fallback);
    Find<wxRadioButton>(this, settings.passiveFallback2 ? "ID_PASSIVE_FALLBACK2" : "ID_PASSIVE_FALLBACK1")
        ->SetValue(true);
    const char* const modes[] = {"ID_ACTIVEMODE1", "ID_ACTIVEMODE2", "ID_ACTIVEMODE3"};
    // The index stays within the array because FromOptions limits the mode to 0, 1 or 2.
    Find<wxRadioButton>(this, modes[settings.externalMode])->SetValue(true);
    Find<wxRadioButton>(this, settings.limitPorts ? "ID_ACTIVE_PORTMODE2" : "ID_ACTIVE_PORTMODE1")->SetValue(true);
    Find<wxTextCtrl>(this, "ID_ACTIVE_PORTMIN")->ChangeValue(settings.portMin);
    Find<wxTextCtrl>(this, "ID_ACTIVE_PORTMAX")->ChangeValue(settings.portMax);
    Find<wxTextCtrl>(this, "ID_ACTIVEIP")->ChangeValue(settings.externalIp);
    Find<wxTextCtrl>(this, "ID_ACTIVERESOLVER")->ChangeValue(settings.resolver);
    Find<wxCheckBox>(this, "ID_NOEXTERNALONLOCAL")->SetValue(settings.noExternalOnLocal);
}

// The reverse of WriteControls. The last choice of a group is taken when the others are not set:
// with neither ID_ACTIVEMODE1 nor ID_ACTIVEMODE2 on, the mode is 2.
NetConfSettings CNetConfWizard::ReadControls() const {
    NetConfSettings settings;
    settings.passive = Find<wxRadioButton>(this, "ID_PASSIVE")->GetValue();
    settings.fallback = Find<wxCheckBox>(this, "ID_FALLBACK")->GetValue();
    settings.passiveFallback2 = !Find<wxRadioButton>(this, "ID_PASSIVE_FALLBACK1")->GetValue();
    settings.externalMode = Find<wxRadioButton>(this, "ID_ACTIVEMODE1")->GetValue()   ? 0
                            : Find<wxRadioButton>(this, "ID_ACTIVEMODE2")->GetValue() ? 1
                                                                                      : 2;
    settings.externalIp = Find<wxTextCtrl>(this, "ID_ACTIVEIP")->GetValue();
    settings.resolver = Find<wxTextCtrl>(this, "ID_ACTIVERESOLVER")->GetValue();
    settings.noExternalOnLocal = Find<wxCheckBox>(this, "ID_NOEXTERNALONLOCAL")->GetValue();
    settings.limitPorts = !Find<wxRadioButton>(this, "ID_ACTIVE_PORTMODE1")->GetValue();
    settings.portMin = Find<wxTextCtrl>(this, "ID_ACTIVE_PORTMIN")->GetValue();
    settings.portMax = Find<wxTextCtrl>(this, "ID_ACTIVE_PORTMAX")->GetValue();
    return settings;
}

// Built from the controls and not from the options, so the test runs with what the user has just
// entered, before anything is saved.
ProbeSettings CNetConfWizard::ReadProbeSettings() const {
    const NetConfSettings controls = ReadControls();
    ProbeSettings settings;
    settings.externalMode = controls.externalMode;
    settings.externalIp = controls.externalIp;
    settings.resolverUrl = controls.resolver;
    settings.limitPorts = controls.limitPorts;
    settings.portMin = controls.portMin;
    settings.portMax = controls.portMax;
    settings.activeSelected = !controls.passive;
    settings.versionText = CBuildDetails::GetVersionText();
    return settings;
}

// Can be null, so callers test the result before using it.
wxButton* CNetConfWizard::NextButton() const {
    return dynamic_cast<wxButton*>(FindWindow(wxID_FORWARD));
}

// Guards the fourth and fifth page with their input checks and turns the first forward step from
// the sixth into the start of the test. Other pages pass freely.
void CNetConfWizard::OnPageChanging(wxWizardEvent& event) {
    const wxWizardPage* const page = event.GetPage();
    if (page == m_pages[3] || page == m_pages[4]) {
        const NetConfSettings settings = ReadControls();
        const NetConfCheck check =
            page == m_pages[3] ? CheckExternalAddressPage(settings) : CheckPortRangePage(settings);
        if (!check.ok) {
            wxMessageBox(check.message, _("Message"), wxOK, this);
            // Names the control the message is about; a refused port range falls through to the
            // lower port.
            const char* const field = check.field == NetConfField::externalIp ? "ID_ACTIVEIP"
                                      : check.field == NetConfField::resolver ? "ID_ACTIVERESOLVER"
                                                                              : "ID_ACTIVE_PORTMIN";
            Find<wxTextCtrl>(this, field)->SetFocus();
            event.Veto();
        }
        return;
    }
    if (page != m_pages[5])
        return;
    // Going back: the button leaves its "Test" role and gets its former label again.
    if (!event.GetDirection()) {
        if (wxButton* const next = NextButton())
            next->SetLabel(m_nextLabel);
        return;
    }
    // The test has already been started, so this press is a plain step to the last page.
    if (m_testStarted)
        return;
    // Both buttons are locked while the test runs. ProbeEnded enables Next again but not Back.
    m_testStarted = true;
    if (wxButton* const next = NextButton())
        next->Disable();
    if (wxWindow* const back = FindWindow(wxID_BACKWARD))
        back->Disable();
    // The page stays until the test is over.
    event.Veto();
    wxString host;
    int port = 21;
    // No test can run without a server, so the end is reported directly; otherwise Next would stay
    // disabled.
    if (!GetProbeServer(host, port)) {
        AppendResult(_("The probe server setting is not of the form host:port."));
        ProbeEnded();
        return;
    }
    m_probe.Start(host, port, ReadProbeSettings());
}

void CNetConfWizard::OnPageChanged(wxWizardEvent& event) {
    const wxWizardPage* const page = event.GetPage();
    wxButton* const next = NextButton();
    if (page == m_pages[5] && next) {
        // Kept before it is overwritten, for OnPageChanging and ProbeEnded to put back.
        m_nextLabel = next->GetLabel();
        next->SetLabel(_("&Test"));
    } else if (page == m_pages[6]) {
        if (wxWindow* const back = FindWindow(wxID_BACKWARD))
            back->Disable();
        if (next)
            next->SetFocus();
    }
}

// Without a successful test the settings are written only after a Yes. Any other answer leaves the
// options untouched, though the wizard still ends.
void CNetConfWizard::OnFinished(wxWizardEvent&) {
    if (m_probe.Result() != ProbeSucceeded &&
        wxMessageBox(_("The test did not succeed. Do you really want to save the settings?"), _("Save settings?"),
                     wxYES_NO | wxICON_QUESTION, this) != wxYES)
        return;
    ReadControls().Save(m_options);
}

// Clears the probe, the flag and the result text, so that the sixth page starts a new test next
// time.
void CNetConfWizard::OnRestart(wxCommandEvent&) {
    m_probe.Reset();
    m_testStarted = false;
    Find<wxTextCtrl>(this, "ID_RESULTS")->Clear();
    // The move counts as backward, so OnPageChanging does not take it as a request to start the
    // test.
    ShowPage(m_pages[0], false);
}

// Passes each socket event to the matching probe method, chosen by id and kind. An event can still
// arrive after its socket was closed; the null checks drop it.
void CNetConfWizard::OnSocket(wxSocketEvent& event) {
    const wxSocketNotify kind = event.GetSocketEvent();
    switch (event.GetId()) {
    case controlSocketId:
        if (!m_control)
            return;
        // The outcome of the non-blocking Connect: CONNECTION if it was established, LOST if the
        // attempt failed or the connection ended later.
        if (kind == wxSOCKET_CONNECTION)
            m_probe.OnControlConnected();
        else if (kind == wxSOCKET_INPUT)
            m_probe.OnControlReadable();
        else if (kind == wxSOCKET_OUTPUT)
            m_probe.OnControlWritable();
        else if (kind == wxSOCKET_LOST)
            m_probe.OnControlLost();
        break;
    case listenSocketId:
        if (!m_listener)
            return;
        // On a listening socket this means that a client is waiting to be accepted.
        if (kind == wxSOCKET_CONNECTION)
            m_probe.OnDataWaiting();
        else if (kind == wxSOCKET_LOST)
            m_probe.OnListenLost();
        break;
    case dataSocketId:
        if (!m_data)
            return;
        if (kind == wxSOCKET_INPUT)
            m_probe.OnDataReadable();
        else if (kind == wxSOCKET_LOST)
            m_probe.OnDataLost();
        break;
    default:
        break;
    }
}

void CNetConfWizard::OnTimer(wxTimerEvent&) {
    m_probe.OnTimeout();
}

void CNetConfWizard::OnResolver(whExternalIPResolveEvent&) {
    // Ignores an event whose resolver is gone or has not finished yet.
    if (!m_resolver || !m_resolver->IsFinished())
        return;
    // The resolver can go first, since the address is read from the class-wide cache. The probe
    // then continues with no old resolver in place.
    m_resolver.reset();
    m_probe.OnResolverDone(CExternalIPResolver::GetCachedAddress());
}

// True means that the attempt has started, not that the connection stands. An existing m_control
// would be overwritten without being destroyed, so it has to be closed beforehand.
bool CNetConfWizard::ConnectControl(const wxString& host, int port) {
    m_control = new wxSocketClient(wxSOCKET_NOWAIT);
    // Handler and notifications are set up before Connect, so that its result cannot be missed.
    m_control->SetEventHandler(*this, controlSocketId);
    m_control->SetNotify(wxSOCKET_INPUT_FLAG | wxSOCKET_OUTPUT_FLAG | wxSOCKET_CONNECTION_FLAG | wxSOCKET_LOST_FLAG);
    m_control->Notify(true);
    wxIPV4address address;
    if (!address.Hostname(host) || !address.Service(static_cast<unsigned short>(port)))
        return false;
    m_control->Connect(address, false);
    return true;
}

// Returns the number of bytes taken, which may be less than length, or -1. With -1, wouldBlock
// tells a full send buffer, worth another try, from a real failure; a missing socket counts as a
// failure.
int CNetConfWizard::WriteControl(const char* data, int length, bool& wouldBlock) {
    wouldBlock = false;
    if (!m_control)
        return -1;
    m_control->Write(data, static_cast<wxUint32>(length));
    if (m_control->Error()) {
        wouldBlock = m_control->LastError() == wxSOCKET_WOULDBLOCK;
        return -1;
    }
    return static_cast<int>(m_control->LastCount());
}

// Same contract as WriteControl: -1 with wouldBlock set means that no data is there yet.
int CNetConfWizard::ReadControl(char* data, int length, bool& wouldBlock) {
    wouldBlock = false;
    if (!m_control)
        return -1;
    m_control->Read(data, static_cast<wxUint32>(length));
    if (m_control->Error()) {
        wouldBlock = m_control->LastError() == wxSOCKET_WOULDBLOCK;
        return -1;
    }
    return static_cast<int>(m_control->LastCount());
}

wxString CNetConfWizard::ControlLocalAddress() {
    return AddressText(m_control, false);
}

wxString CNetConfWizard::ControlPeerAddress() {
    return AddressText(m_control, true);
}

// Opens the one listening socket and refuses if there already is one. m_listener is set only once
// the socket is usable.
bool CNetConfWizard::Listen(int port) {
    if (m_listener)
        return false;
    wxIPV4address address;
    address.AnyAddress();
    address.Service(static_cast<unsigned short>(port));
    auto* const listener = new wxSocketServer(address, wxSOCKET_NOWAIT);
    if (!listener->IsOk()) {
        listener->Destroy();
        return false;
    }
    listener->SetEventHandler(*this, listenSocketId);
    listener->SetNotify(wxSOCKET_CONNECTION_FLAG | wxSOCKET_LOST_FLAG);
    listener->Notify(true);
    m_listener = listener;
    m_listenPort = port;
    // Port 0 lets the system choose a free port, so the real number has to be read back from the
    // socket. With a fixed port it is known already.
    if (!port) {
        wxIPV4address local;
        if (listener->GetLocal(local))
            m_listenPort = local.Service();
    }
    return true;
}

// Keeps its last value after CloseListener.
int CNetConfWizard::ListenPort() {
    return m_listenPort;
}

bool CNetConfWizard::AcceptData(wxString& peerAddress) {
    if (!m_listener)
        return false;
    // Does not wait: null means that no connection is pending.
    wxSocketBase* const accepted = m_listener->Accept(false);
    if (!accepted)
        return false;
    m_data = accepted;
    // The accepted socket is a new one and needs its own flags, id and notifications; those of the
    // listener do not apply to it. The listener itself stays open until CloseListener.
    m_data->SetFlags(wxSOCKET_NOWAIT);
    m_data->SetEventHandler(*this, dataSocketId);
    m_data->SetNotify(wxSOCKET_INPUT_FLAG | wxSOCKET_LOST_FLAG);
    m_data->Notify(true);
    peerAddress = AddressText(m_data, true);
    return true;
}

void CNetConfWizard::CloseListener() {
    if (m_listener) {
        // Destroy may delay the actual deletion, so notifications are switched off first to keep
        // further events away from the wizard.
        m_listener->Notify(false);
        m_listener->Destroy();
        m_listener = nullptr;
    }
}

// Same contract as ReadControl, for the data connection.
int CNetConfWizard::ReadData(char* data, int length, bool& wouldBlock) {
    wouldBlock = false;
    if (!m_data)
        return -1;
    m_data->Read(data, static_cast<wxUint32>(length));
    if (m_data->Error()) {
        wouldBlock = m_data->LastError() == wxSOCKET_WOULDBLOCK;
        return -1;
    }
    return static_cast<int>(m_data->LastCount());
}

void CNetConfWizard::CloseData() {
    if (m_data) {
        m_data->Notify(false);
        m_data->Destroy();
        m_data = nullptr;
    }
}

// May be called repeatedly, as each pointer is cleared once its object is gone. The timer is not
// included; the destructor stops it separately.
void CNetConfWizard::CloseAll() {
    if (m_control) {
        m_control->Notify(false);
        m_control->Destroy();
        m_control = nullptr;
    }
    CloseListener();
    CloseData();
    m_resolver.reset();
}

void CNetConfWizard::StartTimer(int milliseconds) {
    // Fires once. Starting it again while it runs begins the full time anew.
    m_timer.Start(milliseconds, wxTIMER_ONE_SHOT);
}

void CNetConfWizard::StopTimer() {
    m_timer.Stop();
}

// True means that the address was available at once and is returned. False is no failure: the
// lookup is still running, and its result comes through OnResolver.
bool CNetConfWizard::StartResolver(const wxString& url, wxString& address) {
    m_resolver = std::make_unique<CExternalIPResolver>(this);
    m_resolver->GetExternalIP(url, AddressFamily::ipv4, true);
    if (!m_resolver->IsFinished())
        return false;
    m_resolver.reset();
    address = CExternalIPResolver::GetCachedAddress();
    return true;
}

// Text that arrives before Load has finished is dropped, since the control may not exist.
void CNetConfWizard::AppendResult(const wxString& text) {
    if (m_loaded)
        Find<wxTextCtrl>(this, "ID_RESULTS")->AppendText(text + L"\n");
}

// Gives the Next button its function and label back, then fills the last page with the probe's
// summary.
void CNetConfWizard::ProbeEnded() {
    if (!m_loaded)
        return;
    if (wxButton* const next = NextButton()) {
        next->Enable();
        next->SetLabel(m_nextLabel);
    }
    // Moves the radio button too, because OnFinished saves what the controls show.
    if (m_probe.SwitchedToPassive())
        Find<wxRadioButton>(this, "ID_PASSIVE")->SetValue(true);
    const std::vector<wxString>& summary = m_probe.Summary();
    for (int i = 0; i < 5; ++i) {
        wxStaticText* const label = Find<wxStaticText>(this, wxString::Format("ID_SUMMARY%d", i + 1).c_str());
        // Labels without a line are emptied, so that nothing of an earlier run remains: three
        // lines fill labels 1 to 3 and clear 4 and 5.
        label->SetLabel(i < static_cast<int>(summary.size()) ? summary[i] : wxString());
    }
    // The new texts have to be wrapped again as in Load; the second Layout places them with the
    // heights they have after wrapping.
    m_pages[6]->Layout();
    WrapSizer(PanelSizer(m_pages[6]), wrapWidth);
    m_pages[6]->Layout();
}

// A failed Load skips Run, which needs the first page to exist. The wizard lives on the stack, so
// its destructor stops the timer and closes the sockets however it ends.
bool RunNetConfWizard(wxWindow* parent, COptionsBase& options) {
    CNetConfWizard wizard(parent, options);
    return wizard.Load() && wizard.Run();
}
