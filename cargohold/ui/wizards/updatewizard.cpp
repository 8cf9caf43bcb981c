/*
 * Shows the update check as a five-page wizard and connects the window and the transfer engine to
 * CUpdateWizardLogic, which gets this object both as its view and as its engine. Notifications and
 * timer ticks go to the logic, which answers through the Show and Set methods here and sends its
 * commands through Command. Load has to succeed before Run, and the view methods that touch the
 * pages do nothing until it has. Moves made by the user pass through OnPageChanging, while those
 * made by the code go through ShowPageSwitched, with m_switching telling them apart. Cancelling
 * destroys the engine first, so code that uses it tests the pointer.
 */
#include "wizards/updatewizard.h"

#include "app/builddetails.h"
#include "app/options.h"
#include "app/requiredcontrols.h"
#include "engine.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

namespace {

// The resource numbers its pages from 1, m_pages from 0: 0 asks and checks, 1 shows the offer, 2
// downloads, 3 reports a failure, 4 says that nothing newer exists.
constexpr int pageCount = 5;
constexpr int wrapWidth = 480;
constexpr int timerId = 1;

// The sizer of the resource's panel inside a page, which holds the texts to wrap.
wxSizer* PanelSizer(wxWindow* page) {
    const wxWindowList& children = page->GetChildren();
    return children.empty() ? page->GetSizer() : children.front()->GetSizer();
}

// Gives null when the control is missing or of another class, and asserts in debug builds. Callers
// use the result untested, so a control newly used in the code has to be added to the list that
// Load checks.
template <typename Control> Control* Find(const wxWindow* window, const char* name) {
    auto* const control = dynamic_cast<Control*>(window->FindWindow(XRCID(name)));
    wxASSERT_MSG(control, name);
    return control;
}

UpdateBuild OwnBuild() {
    UpdateBuild build;
    build.version = CBuildDetails::GetVersionText();
    build.system = CBuildDetails::GetBuildSystem();
    build.type = CBuildDetails::GetBuildType();
    build.date = CBuildDetails::GetBuildDate();
    return build;
}

} // namespace

CUpdateWizard::CUpdateWizard(wxWindow* parent) : m_parent(parent), m_timer(this, timerId) {
    // Made before the engine, whose Init receives a bare pointer to these options. They carry the
    // certificate for the update server's authority.
    m_engineOptions = std::make_unique<CUpdateWizardOptions>(*COptions::Instance(), GetUpdateCaCertificate());
    m_engine = std::make_unique<CWharfsideEngine>();
    m_engine->Init(this, m_engineOptions.get());
    CServerRecord server;
    // An unusable server address does not stop the construction; the flag hands that case to the
    // logic.
    const bool valid = GetUpdateServer(server);
    m_logic =
        std::make_unique<CUpdateWizardLogic>(static_cast<CUpdateWizardView&>(*this), static_cast<CUpdateEngine&>(*this),
                                             *COptions::Instance(), OwnBuild(), server, valid);
    Bind(whEVT_NOTIFICATION, &CUpdateWizard::OnEngineEvent, this);
    Bind(wxEVT_TIMER, &CUpdateWizard::OnTimer, this, timerId);
}

// The engine was given this window as its event handler, so it goes while the window and the
// options still exist.
CUpdateWizard::~CUpdateWizard() {
    m_timer.Stop();
    m_engine.reset();
}

// False leaves m_loaded unset, and the wizard must not be run then: pages may be missing or
// incomplete.
bool CUpdateWizard::Load() {
    if (!Create(m_parent, wxID_ANY, _("Check for updates"), wxNullBitmap, wxDefaultPosition, wxDEFAULT_DIALOG_STYLE))
        return false;
    for (int i = 1; i <= pageCount; ++i) {
        auto* const page = new wxWizardPageSimple(this);
        wxPanel* const panel = wxXmlResource::Get()->LoadPanel(page, wxString::Format(L"ID_CHECKFORUPDATE%d", i));
        if (!panel) {
            // This page is not yet in m_pages or chained to the others, so it can be deleted
            // without leaving a link to it.
            delete page;
            RequiredControls::ReportMissing(L"wizards.xrc", wxString::Format(L"ID_CHECKFORUPDATE%d", i));
            return false;
        }
        auto* const sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(panel, 1, wxEXPAND);
        page->SetSizer(sizer);
        page->Hide();
        if (!m_pages.empty())
            wxWizardPageSimple::Chain(m_pages.back(), page);
        m_pages.push_back(page);
    }
    for (wxWizardPageSimple* page : m_pages) {
        // Wrapped before the page joins the area's sizer, so that long unwrapped texts do not set
        // the width of the window.
        WrapSizer(PanelSizer(page), wrapWidth);
        GetPageAreaSizer()->Add(page);
    }
    // Every control the code uses: an incomplete resource file ends in a message, not in a crash.
    if (!RequiredControls::Check(*this, L"wizards.xrc: ID_CHECKFORUPDATE1-ID_CHECKFORUPDATE5",
                                 {{"ID_CHECKINGPROGRESS", wxCLASSINFO(wxGauge)},
                                  {"ID_CHECKINGTEXT", wxCLASSINFO(wxStaticText)},
                                  {"ID_CHECKINGTEXTPROGRESS", wxCLASSINFO(wxStaticText)},
                                  {"ID_CHECKBETA", wxCLASSINFO(wxCheckBox)},
                                  {"ID_CHECKNIGHTLY", wxCLASSINFO(wxCheckBox)},
                                  {"ID_VERSION", wxCLASSINFO(wxStaticText)},
                                  {"ID_UPDATEDESC", wxCLASSINFO(wxStaticText)},
                                  {"ID_UPDATEDESC2", wxCLASSINFO(wxStaticText)},
                                  {"ID_NEWS_DESC", wxCLASSINFO(wxStaticText)},
                                  {"ID_NEWS", wxCLASSINFO(wxTextCtrl)},
                                  {"ID_DOWNLOADTEXT", wxCLASSINFO(wxStaticText)},
                                  {"ID_DOWNLOADPROGRESS", wxCLASSINFO(wxGauge)},
                                  {"ID_DOWNLOADPROGRESSTEXT", wxCLASSINFO(wxStaticText)},
                                  {"ID_DOWNLOADCOMPLETE", wxCLASSINFO(wxStaticText)},
                                  {"ID_FAILURE", wxCLASSINFO(wxStaticText)},
                                  {"ID_LOG", wxCLASSINFO(wxTextCtrl)},
                                  {"ID_MISMATCH1", nullptr},
                                  {"ID_MISMATCH2", nullptr},
                                  {"ID_MISMATCH3", nullptr},
                                  {"ID_MISMATCH4", nullptr}}))
        return false;
    // Eleven steps, the same number at which StepCheckingGauge stops.
    Find<wxGauge>(this, "ID_CHECKINGPROGRESS")->SetRange(11);
    // Page 2 may only go on to the download; the last three pages end the wizard.
    m_pages[1]->SetPrev(nullptr);
    // The first page keeps the link to the second that Chain made, which gives it a Next button.
    // OnPageChanging vetoes that move and starts the check instead.
    for (int i = 2; i < pageCount; ++i) {
        m_pages[i]->SetPrev(nullptr);
        m_pages[i]->SetNext(nullptr);
    }
    m_pages[1]->SetNext(m_pages[2]);
    // SetValue sends no checkbox event, so restoring a stored choice does not bring up the
    // question in OnCheckBox.
    Find<wxCheckBox>(this, "ID_CHECKBETA")
        ->SetValue(COptions::Instance()->GetOptionNumber(OPTION_UPDATECHECK_CHECKBETA) != 0);

    Bind(wxEVT_WIZARD_PAGE_CHANGING, &CUpdateWizard::OnPageChanging, this);
    Bind(wxEVT_WIZARD_PAGE_CHANGED, &CUpdateWizard::OnPageChanged, this);
    Bind(wxEVT_WIZARD_CANCEL, &CUpdateWizard::OnCancel, this);
    Bind(wxEVT_CHECKBOX, &CUpdateWizard::OnCheckBox, this);
    m_loaded = true;
    CentreOnParent(wxBOTH);
    return true;
}

// A custom build opens no window and returns false. A stored version that is no longer newer than
// the running one is erased; one that still is makes the check start without a click.
bool CUpdateWizard::Run() {
    if (CBuildDetails::GetVersionText() == L"custom build")
        return false;
    COptions& options = *COptions::Instance();
    const wxString newVersion = options.GetOptionText(OPTION_UPDATECHECK_NEWVERSION);
    if (!newVersion.empty()) {
        if (!IsNewerVersion(newVersion, CBuildDetails::GetVersionText()))
            options.SetOptionText(OPTION_UPDATECHECK_NEWVERSION, wxString());
        else {
            PrepareChecking();
            // The check itself waits for OnPageChanged, when RunWizard shows the first page.
            m_checkOnShow = true;
        }
    }
    return RunWizard(m_pages.front());
}

// Works from the stored option and the parent window alone, so it does not need Load.
void CUpdateWizard::UpdateMenuEntry() {
    if (CBuildDetails::GetVersionText() == L"custom build")
        return;
    COptions& options = *COptions::Instance();
    const wxString newVersion = options.GetOptionText(OPTION_UPDATECHECK_NEWVERSION);
    if (newVersion.empty())
        return;
    if (!IsNewerVersion(newVersion, CBuildDetails::GetVersionText())) {
        options.SetOptionText(OPTION_UPDATECHECK_NEWVERSION, wxString());
        return;
    }
    auto* const frame = dynamic_cast<wxFrame*>(m_parent);
    // Looking for the title first keeps a repeated call from adding the menu a second time.
    if (!frame || !frame->GetMenuBar() || frame->GetMenuBar()->FindMenu(_("&New version available!")) != wxNOT_FOUND)
        return;
    auto* const menu = new wxMenu;
    menu->Append(XRCID("ID_CHECKFORUPDATES"), wxString::Format(_("&Version %s"), newVersion));
    // The menu bar takes ownership of the menu.
    frame->GetMenuBar()->Append(menu, _("&New version available!"));
}

void CUpdateWizard::ArmAutomaticCheck() {
    // Nothing: the update server is asked only when the user asks for a check.
}

// ShowPage sends the same page-changing event as a click on Next. Without m_switching,
// OnPageChanging would veto leaving the first page and start another check. Next is enabled
// afterwards because PrepareChecking or the start of a download may have disabled it.
void CUpdateWizard::ShowPageSwitched(int index) {
    m_switching = true;
    ShowPage(m_pages[index]);
    m_switching = false;
    if (wxWindow* const next = FindWindow(wxID_FORWARD))
        next->Enable();
    if (wxWindow* const back = FindWindow(wxID_BACKWARD))
        back->Disable();
}

// To be called after a page's texts have changed. The labels are wrapped again, and the page is
// held to at least the size of the page area before the final layout.
void CUpdateWizard::FitPage(int index) {
    wxWizardPageSimple* const page = m_pages[index];
    page->Layout();
    WrapSizer(PanelSizer(page), wrapWidth);
    page->GetSizer()->SetMinSize(GetPageAreaSizer()->GetSize());
    page->Layout();
}

void CUpdateWizard::OnPageChanging(wxWizardEvent& event) {
    if (m_switching)
        return;
    // Stays set while the handler works, so that a page-changing event raised from inside it
    // passes straight through.
    m_switching = true;
    if (event.GetPage() == m_pages[0]) {
        // The event names the page being left. The first page is not left by the user's click but
        // by ShowOffer, ShowNoNewVersion or ShowFailure once there is a result. PrepareChecking
        // comes before StartCheck, or it would overwrite whatever the start already shows.
        event.Veto();
        PrepareChecking();
        m_logic->StartCheck(Find<wxCheckBox>(this, "ID_CHECKNIGHTLY")->GetValue());
    } else if (event.GetPage() == m_pages[1] && event.GetDirection() && m_pages[1]->GetNext()) {
        // Asked just on the way forward to the download. If ShowOffer set no next page, the button
        // ends the wizard and no file is chosen. A cancelled dialogue or refused target keeps the
        // user on the offer, where Next can be pressed again.
        if (!ChooseDownloadTarget())
            event.Veto();
    }
    m_switching = false;
}

void CUpdateWizard::OnPageChanged(wxWizardEvent& event) {
    // Here the event names the page being entered. The flag is cleared before the start, so the
    // automatic check happens once.
    if (event.GetPage() == m_pages[0] && m_checkOnShow) {
        m_checkOnShow = false;
        m_logic->StartCheck(Find<wxCheckBox>(this, "ID_CHECKNIGHTLY")->GetValue());
    } else if (event.GetPage() == m_pages[2] && m_logic->State() == NewVersion) {
        // The buttons are disabled before StartDownload: a failure shown from within it enables
        // Next on the failure page, and disabling afterwards would lock that page. Otherwise Next
        // stays off until ShowDownloadComplete.
        if (wxWindow* const next = FindWindow(wxID_FORWARD))
            next->Disable();
        if (wxWindow* const back = FindWindow(wxID_BACKWARD))
            back->Disable();
        m_logic->StartDownload();
        FitPage(2);
    }
}

// With the engine gone before the logic is told, commands sent from Cancel get WH_REPLY_ERROR, and
// events or ticks still queued find no engine and are ignored.
void CUpdateWizard::OnCancel(wxWizardEvent&) {
    m_timer.Stop();
    m_engine.reset();
    m_logic->Cancel();
}

// The beta choice is stored as an option, and turning it on needs a confirmation first. The
// nightly choice is not stored here; it is read from the box when a check starts. Unticking a box
// after a "no" sends no further event.
void CUpdateWizard::OnCheckBox(wxCommandEvent& event) {
    auto* const box = dynamic_cast<wxCheckBox*>(event.GetEventObject());
    if (!box)
        return;
    if (event.GetId() == XRCID("ID_CHECKBETA")) {
        if (!box->GetValue()) {
            COptions::Instance()->SetOptionNumber(OPTION_UPDATECHECK_CHECKBETA, 0);
            return;
        }
        if (wxMessageBox(_("Do you really want to check for beta versions?\nUnless you want to test new features, "
                           "keep using stable versions."),
                         _("Update wizard"), wxICON_QUESTION | wxYES_NO, this) == wxYES)
            COptions::Instance()->SetOptionNumber(OPTION_UPDATECHECK_CHECKBETA, 1);
        else
            box->SetValue(false);
    } else if (event.GetId() == XRCID("ID_CHECKNIGHTLY") && box->GetValue()) {
        if (wxMessageBox(_("Warning, use nightly builds at your own risk.\nNo support is given for nightly "
                           "builds.\nNightly builds may not work as expected and might even damage your "
                           "system.\n\nDo you really want to check for nightly builds?"),
                         _("Update wizard"), wxICON_EXCLAMATION | wxYES_NO, this) != wxYES)
            box->SetValue(false);
    }
}

void CUpdateWizard::OnEngineEvent(wxWhEvent&) {
    // Takes notifications until none is left, so one event may serve several. The pointer is
    // tested in each round because OnCancel can reset it. Each notification is deleted at the end
    // of its round, so the logic must not hold on to it.
    while (m_engine) {
        std::unique_ptr<CNotification> notification(m_engine->GetNextNotification());
        if (!notification)
            break;
        m_logic->OnNotification(*notification);
    }
}

void CUpdateWizard::OnTimer(wxTimerEvent&) {
    if (m_engine)
        m_logic->OnProgressTimer();
}

bool CUpdateWizard::ChooseDownloadTarget() {
    const wxString& path = m_logic->Path();
    // The text after the last slash: "/dir/file.bz2" gives "file.bz2". Without a slash Find
    // returns -1, and Mid(0) keeps the whole path.
    const wxString file = path.Mid(path.Find('/', true) + 1);
    const wxString defaultDir = wxStandardPaths::Get().GetDocumentsDir();
    wxString startDir = COptions::Instance()->GetOptionText(OPTION_UPDATECHECK_DOWNLOADDIR);
    // The remembered directory may have been deleted or lie on a drive that is not there; the
    // dialogue then opens in the documents directory.
    if (startDir.empty() || !wxDirExists(startDir))
        startDir = defaultDir;
    wxFileDialog dialog(this, _("Select download location for package"), startDir, file, DownloadFileFilter(file),
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, L"filedlg");
    if (dialog.ShowModal() != wxID_OK)
        return false;
    wxString error;
    if (!m_logic->ChooseTarget(dialog.GetPath(), defaultDir, error)) {
        wxMessageBox(error, _("Message"), wxOK, this);
        return false;
    }
    return true;
}

void CUpdateWizard::PrepareChecking() {
    if (!m_loaded)
        return;
    // Disabled boxes still answer GetValue, so StartCheck can be given the nightly choice after
    // this.
    Find<wxCheckBox>(this, "ID_CHECKBETA")->Disable();
    Find<wxCheckBox>(this, "ID_CHECKNIGHTLY")->Disable();
    if (wxWindow* const next = FindWindow(wxID_FORWARD))
        next->Disable();
    Find<wxStaticText>(this, "ID_CHECKINGTEXT")->Show();
    Find<wxGauge>(this, "ID_CHECKINGPROGRESS")->Show();
    wxStaticText* const progress = Find<wxStaticText>(this, "ID_CHECKINGTEXTPROGRESS");
    progress->Show();
    progress->SetLabel(_("Resolving hostname"));
    m_pages[0]->Layout();
}

void CUpdateWizard::SetCheckingText(const wxString& text) {
    if (!m_loaded)
        return;
    wxString wrapped = text;
    // Wraps a copy to the page's present width, not to wrapWidth, since the page is already laid
    // out when these texts arrive.
    WrapText(m_pages[0], wrapped, m_pages[0]->GetClientSize().GetWidth());
    Find<wxStaticText>(this, "ID_CHECKINGTEXTPROGRESS")->SetLabel(wrapped);
    m_pages[0]->Layout();
}

void CUpdateWizard::StepCheckingGauge() {
    if (!m_loaded)
        return;
    wxGauge* const gauge = Find<wxGauge>(this, "ID_CHECKINGPROGRESS");
    // Steps beyond the gauge's range are dropped, so the logic may report more than eleven.
    if (gauge->GetValue() < 11)
        gauge->SetValue(gauge->GetValue() + 1);
}

void CUpdateWizard::ShowOffer(const UpdateOfferPage& page) {
    if (!m_loaded)
        return;
    Find<wxStaticText>(this, "ID_VERSION")->SetLabel(page.version);
    Find<wxStaticText>(this, "ID_UPDATEDESC")->SetLabel(page.description);
    wxStaticText* const desc2 = Find<wxStaticText>(this, "ID_UPDATEDESC2");
    desc2->SetLabel(page.description2);
    desc2->Show(page.description2Shown);
    Find<wxStaticText>(this, "ID_NEWS_DESC")->Show(page.newsShown);
    wxTextCtrl* const news = Find<wxTextCtrl>(this, "ID_NEWS");
    news->Show(page.newsShown);
    news->ChangeValue(page.news);
    // Has to be settled before the page is shown, because the wizard then labels the button Next
    // or Finish by whether a page follows.
    m_pages[1]->SetNext(page.hasNext ? m_pages[2] : nullptr);
    FitPage(1);
    ShowPageSwitched(1);
}

void CUpdateWizard::ShowNoNewVersion() {
    if (!m_loaded)
        return;
    ShowPageSwitched(4);
}

void CUpdateWizard::ShowFailure(const wxString& text, const wxString& log, bool mismatch) {
    if (!m_loaded)
        return;
    Find<wxStaticText>(this, "ID_FAILURE")->SetLabel(text);
    // These four texts appear for a mismatch and are hidden again for any other failure.
    for (const char* name : {"ID_MISMATCH1", "ID_MISMATCH2", "ID_MISMATCH3", "ID_MISMATCH4"})
        Find<wxStaticText>(this, name)->Show(mismatch);
    Find<wxTextCtrl>(this, "ID_LOG")->ChangeValue(log);
    // Makes the failure page the successor of the page shown now. The failure page itself is left
    // out, or it would follow itself and no longer be the wizard's end. Before the wizard runs
    // there is no current page, and the cast gives null.
    if (auto* const current = dynamic_cast<wxWizardPageSimple*>(GetCurrentPage()); current && current != m_pages[3])
        current->SetNext(m_pages[3]);
    FitPage(3);
    ShowPageSwitched(3);
}

void CUpdateWizard::SetDownloadText(const wxString& text) {
    if (!m_loaded)
        return;
    Find<wxStaticText>(this, "ID_DOWNLOADTEXT")->SetLabel(text);
}

void CUpdateWizard::SetDownloadProgress(const wxString& line, int gauge) {
    if (!m_loaded)
        return;
    Find<wxStaticText>(this, "ID_DOWNLOADPROGRESSTEXT")->SetLabel(line);
    // A gauge of -1, for an unknown total size, leaves the bar where it is while the text still
    // changes.
    if (gauge >= 0)
        Find<wxGauge>(this, "ID_DOWNLOADPROGRESS")->SetValue(gauge);
    m_pages[2]->Layout();
}

void CUpdateWizard::ShowDownloadComplete(const wxString& text) {
    if (!m_loaded)
        return;
    // Undoes the disabling in OnPageChanged. The download page has no next page, so this button
    // finishes the wizard.
    if (wxWindow* const next = FindWindow(wxID_FORWARD))
        next->Enable();
    // Set outright, as the last progress report may have come before the end or had no total size
    // to go by.
    Find<wxGauge>(this, "ID_DOWNLOADPROGRESS")->SetValue(100);
    wxStaticText* const complete = Find<wxStaticText>(this, "ID_DOWNLOADCOMPLETE");
    complete->SetLabel(text);
    complete->Show();
    FitPage(2);
}

void CUpdateWizard::StartProgressTimer() {
    // Ticks every 100 milliseconds until stopped; OnTimer passes each on to the logic while the
    // engine exists.
    m_timer.Start(100);
}

void CUpdateWizard::StopProgressTimer() {
    m_timer.Stop();
}

bool CUpdateWizard::ProgressTimerRunning() {
    return m_timer.IsRunning();
}

// The logic reaches the engine through this and the next two methods. After a cancel they answer
// with an error or false instead of using a destroyed engine.
int CUpdateWizard::Command(const CCommand& command) {
    return m_engine ? m_engine->Command(command) : WH_REPLY_ERROR;
}

bool CUpdateWizard::SetAsyncRequestReply(CAsyncRequestNotification* notification) {
    return m_engine && m_engine->SetAsyncRequestReply(notification);
}

bool CUpdateWizard::GetTransferStatus(CTransferStatus& status, bool& changed) {
    return m_engine && m_engine->GetTransferStatus(status, changed);
}

void RunUpdateCheck(wxWindow* parent) {
    CUpdateWizard wizard(parent);
    // Run takes the first element of m_pages, which need not exist after a failed Load. The wizard
    // is modal, so it can live on the stack, and its destructor ends timer and engine.
    if (wizard.Load())
        wizard.Run();
}
