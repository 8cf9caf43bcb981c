/*
 * Takes the program from launch to a shown main window and down again. OnInit runs the steps in a
 * fixed order: command line, locale, settings, chosen language, resources, wrap engine, main
 * frame; later steps use what earlier ones stored in CStartupDirs and COptions. A step that ends
 * the start early leaves its exit status behind and returns false. There are two ways out: OnExit
 * after the event loop, and SaveAndExit, which ends the process on the spot.
 */
#include "mainframe/wharfsideapp.h"

#include "app/builddetails.h"
#include "app/datasearch.h"
#include "app/geometrydump.h"
#include "app/guimessagebox.h"
#include "app/options.h"
#include "app/startupdirs.h"
#include "app/startuplocale.h"
#include "app/xrchandlers.h"
#include "filters/filtermanager.h"
#include "mainframe/mainframe.h"
#include "panes/droppedfiles.h"
#include "sites/sitemanagerstore.h"
#include "state/loginprompt.h"
#include "state/state.h"

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sysopt.h>
#include <wx/xrc/xh_all.h>
#include <wx/xrc/xmlres.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

// OnInit can only answer true or false, so the reason for an early end is kept here for
// GetStartupExitStatus.
int startupExitStatus = -1;
// Has static storage because OnInit hands out its address, which must stay valid for the whole
// run.
CGuiMessageReporter messageReporter;

// The toolkit calls handlers set with SetSignalHandler from its event loop and not inside the
// signal itself, so saving options and flushing files is possible here.
void OnTerminateSignal(int) {
    CWharfsideApp::SaveAndExit();
}

// The toolkit's virtual file system reads "%", ":" and "#" in paths specially.
wxString EscapeForFileSystem(wxString path) {
    // The percent sign must be replaced first, or the ones added by the next two lines would be
    // escaped again. For example, "a%b:c#d" becomes "a%25b%3Ac%23d".
    path.Replace(L"%", L"%25");
    path.Replace(L":", L"%3A");
    path.Replace(L"#", L"%23");
    return path;
}

// Lets callers append a relative path whether or not the directory already ends in a slash,
// without doubling it.
wxString WithSeparator(const wxString& dir) {
    return dir.EndsWith(L"/") ? dir : dir + L"/";
}

} // namespace

CWharfsideApp::CWharfsideApp() = default;

CWharfsideApp::~CWharfsideApp() {
    COptions::Destroy();
    // The engine is a member and is destroyed only after this body has run, so the shared raw
    // pointer is cleared while it still points to a live object.
    CStartupDirs::SetWrapEngine(nullptr);
}

const wxString& CWharfsideApp::GetResourcesDir() {
    return CStartupDirs::GetResourcesDir();
}

const wxString& CWharfsideApp::GetDefaultsDir() {
    return CStartupDirs::GetDefaultsDir();
}

const wxString& CWharfsideApp::GetLocalesDir() {
    return CStartupDirs::GetLocalesDir();
}

CWrapEngine* CWharfsideApp::GetWrapEngine() {
    return CStartupDirs::GetWrapEngine();
}

void CWharfsideApp::SetResourcesDir(const wxString& dir) {
    CStartupDirs::SetResourcesDir(dir);
}

int CWharfsideApp::GetStartupExitStatus() {
    return startupExitStatus;
}

void CWharfsideApp::SaveAndExit() {
    // Neither OnExit nor any destructor runs on this path, so pending options have to be written
    // here. The instance can be null before OnInit creates it or after it is destroyed.
    if (COptions* options = COptions::Instance())
        options->SaveIfNeeded();
    // _exit does not flush the C streams, so buffered output would be lost without this call.
    std::fflush(nullptr);
    _exit(0);
}

void CWharfsideApp::OnAssertFailure(const wxChar* file, int line, const wxChar* func, const wxChar* cond,
                                    const wxChar* msg) {
    // Never a modal box: a user cannot act on it, and a box would block the remote-assistance service.
    std::fprintf(stderr, "%s:%d: assertion \"%s\" failed in %s(): %s\n", wxString(file).utf8_str().data(), line,
                 wxString(cond).utf8_str().data(), wxString(func).utf8_str().data(), wxString(msg).utf8_str().data());
}

bool CWharfsideApp::OnInit() {
    // SetActiveTarget returns the previous target and leaves it to the caller to delete. Log
    // messages go to standard error from here on, not to message boxes.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    SetMessageReporter(&messageReporter);

    std::srand(static_cast<unsigned int>(std::time(nullptr)));
    wxSystemOptions::SetOption(L"filesys.no-mimetypesmanager", 0);
    wxSystemOptions::SetOption(L"window-default-variant", L"");

    // Runs before anything is read from disk, so a version request ends without touching locale or
    // settings.
    const int parsed = ParseLaunchArguments();
    if (parsed == 0) {
        startupExitStatus = 0;
        return false;
    }
    // Comes before Usage, so that the translations are loaded when the help text is shown. Asking
    // for help counts as success with status 0; a bad command line gives 2.
    InitLocale();
    if (parsed == -1) {
        m_launchArguments->Usage();
        startupExitStatus = m_launchArguments->HelpRequested() ? 0 : 2;
        return false;
    }

    const wxString defaultsDir = CDataSearch::FindSettingsDir();
    // One directory serves the start-up paths, the site manager and the options. It must be set
    // before COptions::Create returns an instance that the lines below use without a null check.
    CStartupDirs::SetDefaultsDir(defaultsDir);
    CSiteManagerStore::SetDefaultsDir(defaultsDir);
    COptions::Create(defaultsDir);

    const wxString language = COptions::Instance()->GetOptionText(OPTION_LANGUAGE);
    const wxLanguageInfo* info = wxLocale::FindLanguageInfo(language);
    // An empty option keeps the system language that InitLocale has set. SetLocale tries a
    // language before it gives up the current locale, so a language that fails the trial leaves
    // the system language in use.
    if (!language.empty()) {
        if (!info || !SetLocale(info->Language)) {
            if (info)
                wxMessageBox(wxString::Format(_("Failed to set language to %s (%s), using default system language"),
                                              info->Description, language),
                             _("Failed to change language"), wxICON_EXCLAMATION);
            else
                wxMessageBox(
                    wxString::Format(_("Failed to set language to %s, using default system language"), language),
                    _("Failed to change language"), wxICON_EXCLAMATION);
        }
        if (StartupLocaleFailed) {
            wxString text;
            wxLocale* current = m_locale.get();
            const wxLanguageInfo* currentInfo = current ? wxLocale::GetLanguageInfo(current->GetLanguage()) : nullptr;
            if (current && currentInfo) {
                if (info)
                    text = wxString::Format(
                        _("Failed to set language to %s (%s), using default system language (%s, %s)."),
                        info->Description, language, current->GetName(), currentInfo->CanonicalName);
                else
                    text = wxString::Format(_("Failed to set language to %s, using default system language (%s, %s)."),
                                            language, current->GetName(), currentInfo->CanonicalName);
            } else if (info)
                text = wxString::Format(_("Failed to set language to %s (%s), using default system language."),
                                        info->Description, language);
            else
                text = wxString::Format(_("Failed to set language to %s, using default system language."), language);
            text += L"\n" + _("Please make sure the requested locale is installed on your system.");
            wxMessageBox(text, _("Failed to change language"), wxICON_EXCLAMATION);
            COptions::Instance()->SetOptionText(OPTION_LANGUAGE, wxString());
        }
    }

    // Comes after the language choice, so the error box and the texts of the loaded resources can
    // be translated.
    if (!LoadResources()) {
        COptions::Destroy();
        startupExitStatus = 1;
        return false;
    }

    COptions::Instance()->SetOptionText(OPTION_ZUZOZI_PATH, CDataSearch::FindSftpHelper());
    SetEncodingWarning(&CWharfsideApp::ShowEncodingWarning);

    // From here on the toolkit sends idle and update-UI events only to windows that ask for them
    // with an extra style. A new window that depends on such events must set wxWS_EX_PROCESS_IDLE
    // or wxWS_EX_PROCESS_UI_UPDATES.
    wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
    wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);

    // Shared as a raw pointer but owned by this object. It is in place before the main frame is
    // built, so code running from the frame's constructor can already fetch it.
    m_wrapEngine = std::make_unique<CWrapEngine>();
    CStartupDirs::SetWrapEngine(m_wrapEngine.get());
    CWrapEngine::LoadCache();

    SetSignalHandler(SIGTERM, OnTerminateSignal);

    // Installed before the frame exists, because ConnectFromCommandLine may start a connection as
    // soon as the frame is shown.
    CLoginPromptDialog::Install();
    // Not deleted here: the toolkit destroys top-level windows itself.
    CMainFrame* frame = new CMainFrame();
    frame->Show(true);
    SetTopWindow(frame);
    frame->ConnectFromCommandLine(m_launchArguments.get());
    frame->StartUpdateCheck();
    m_geometryDump = CGeometryDump::FromEnvironment();
    return true;
}

int CWharfsideApp::OnExit() {
    // The dump is released explicitly, as the member would otherwise live until the application
    // object is destroyed.
    m_geometryDump.reset();
    if (COptions* options = COptions::Instance())
        options->SaveIfNeeded();
    return wxApp::OnExit();
}

int CWharfsideApp::ParseLaunchArguments() {
    std::vector<wxString> args;
    // The list starts with the program name, as argv does.
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    m_launchArguments = std::make_unique<CLaunchArguments>(args);
    // The version switch is looked at only after a successful parse, so a faulty command line that
    // also asks for the version gives -1 and the usage text.
    if (!m_launchArguments->Parse())
        return -1;
    if (!m_launchArguments->HasSwitch(LAUNCH_SWITCH_VERSION))
        return 1;
    PrintVersionLine();
    return 0;
}

void PrintVersionLine() {
    const wxString line = wxString::Format(L"Wharfside %s, compiled on %s", CBuildDetails::GetVersionText(),
                                           CBuildDetails::GetBuildDateString());
    std::printf("%s\n", static_cast<const char*>(line.mb_str()));
    std::fflush(stdout);
}

bool CWharfsideApp::LoadResources() {
    // The search looks for a directory that holds this file and returns the directory without the
    // "/resources" part, which is added again below.
    const wxString dir = CDataSearch::FindDataDir(L"/resources/menus.xrc");
    // The toolkit starts with only its BMP handler, so PNG images in the resources could not be
    // loaded without this one.
    wxImage::AddHandler(new wxPNGHandler);
    if (dir.empty()) {
        wxMessageBox(_("Could not find the resource files for Wharfside, closing Wharfside.\nYou can set the data "
                       "directory of Wharfside by setting the WH_DATADIR environment variable."),
                     _("Wharfside Error"), wxOK | wxICON_ERROR);
        return false;
    }
    // Both receivers get the plain path; only the pattern for Load at the end is escaped.
    const wxString resourcesDir = WithSeparator(dir) + L"resources/";
    CStartupDirs::SetResourcesDir(resourcesDir);
    CFilterManager::SetResourcesDir(resourcesDir);

    wxXmlResource* resource = wxXmlResource::Get();
    // Stops the toolkit from checking the resource files for changes each time an object is
    // loaded.
    resource->SetFlags(resource->GetFlags() | wxXRC_NO_RELOADING);
    // The resource object takes ownership of the handlers. A control class without a handler
    // cannot be created from a resource file, so a new kind of control in a dialog needs its
    // handler added here, before Load.
    resource->AddHandler(new wxMenuXmlHandler);
    // The menu bar and toolbar handlers are the client's own: its menu-bar class and the theme's icon size.
    resource->AddHandler(new wxMenuBarXmlHandlerEx);
    resource->AddHandler(new wxDialogXmlHandler);
    resource->AddHandler(new wxPanelXmlHandler);
    resource->AddHandler(new wxSizerXmlHandler);
    // The OK and Cancel rows of the dialogs.
    resource->AddHandler(new wxStdDialogButtonSizerXmlHandler);
    resource->AddHandler(new wxButtonXmlHandler);
    resource->AddHandler(new wxBitmapButtonXmlHandler);
    resource->AddHandler(new wxStaticTextXmlHandler);
    resource->AddHandler(new wxStaticBoxXmlHandler);
    resource->AddHandler(new wxStaticBitmapXmlHandler);
    resource->AddHandler(new wxTreeCtrlXmlHandler);
    resource->AddHandler(new wxListCtrlXmlHandler);
    resource->AddHandler(new wxCheckListBoxXmlHandler);
    resource->AddHandler(new wxChoiceXmlHandler);
    resource->AddHandler(new wxGaugeXmlHandler);
    resource->AddHandler(new wxCheckBoxXmlHandler);
    resource->AddHandler(new wxSpinCtrlXmlHandler);
    resource->AddHandler(new wxRadioButtonXmlHandler);
    resource->AddHandler(new wxNotebookXmlHandler);
    resource->AddHandler(new wxTextCtrlXmlHandler);
    resource->AddHandler(new wxListBoxXmlHandler);
    resource->AddHandler(new wxToolBarXmlHandlerEx);
    resource->AddHandler(new wxStaticLineXmlHandler);
    resource->AddHandler(new wxScrolledWindowXmlHandler);
    resource->AddHandler(new wxHyperlinkCtrlXmlHandler);
    // Only the directory is escaped; the "*" has to stay a wildcard so that all resource files in
    // it are loaded.
    resource->Load(EscapeForFileSystem(resourcesDir) + L"*.xrc");
    return true;
}

void CWharfsideApp::InitLocale() {
    wxString localesDir;
    // Three layouts are tried in turn: catalogs in a "locale" directory beside the data directory,
    // the same with an LC_MESSAGES level, and "locales" inside the data directory. The first match
    // wins.
    wxString dir = CDataSearch::FindDataDir(L"/../locale/*/wharfside.mo");
    if (dir.empty())
        dir = CDataSearch::FindDataDir(L"/../locale/*/LC_MESSAGES/wharfside.mo");
    if (!dir.empty())
        localesDir = WithSeparator(dir) + L"../locale";
    else {
        dir = CDataSearch::FindDataDir(L"/locales/*/wharfside.mo");
        if (!dir.empty())
            localesDir = WithSeparator(dir) + L"locales";
    }
    if (!localesDir.empty()) {
        // Resolves the ".." and makes the path absolute: a data directory of "/opt/app" gives
        // "/opt/app/../locale" and then "/opt/locale/".
        wxFileName name = wxFileName::DirName(localesDir);
        name.Normalize(wxPATH_NORM_ENV_VARS | wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE |
                       wxPATH_NORM_LONG | wxPATH_NORM_SHORTCUT);
        localesDir = name.GetFullPath();
        wxLocale::AddCatalogLookupPathPrefix(localesDir);
    }
    // Stored even when empty, which tells readers that no catalogs were found. The default
    // language is tried in either case.
    CStartupDirs::SetLocalesDir(localesDir);
    SetLocale(wxLANGUAGE_DEFAULT);
}

bool CWharfsideApp::SetLocale(int language) {
    // Silences the toolkit's own log messages about missing locales; callers learn of a failure
    // from the return value.
    wxLogNull noLog;
    {
        // A trial run with a throwaway object: if the system lacks the locale or the catalog is
        // missing, the current locale is still in place on return. The inner scope ends the trial
        // before the real switch begins.
        auto trial = std::make_unique<wxLocale>();
        if (!trial->Init(language, wxLOCALE_LOAD_DEFAULT) || !trial->AddCatalog(L"wharfside"))
            return false;
    }
    // A wxLocale restores its predecessor when destroyed. The old one must therefore go before the
    // new one is initialised, or its destructor would undo the switch.
    m_locale.reset();
    auto locale = std::make_unique<wxLocale>();
    if (!locale->Init(language, wxLOCALE_LOAD_DEFAULT) || !locale->AddCatalog(L"wharfside"))
        return false;
    m_locale = std::move(locale);
    return true;
}

int CWharfsideApp::GetCurrentLanguage() const {
    // Without a locale the untranslated texts are shown, hence English.
    return m_locale ? m_locale->GetLanguage() : static_cast<int>(wxLANGUAGE_ENGLISH);
}

wxString CWharfsideApp::GetCurrentLanguageCode() const {
    return m_locale ? m_locale->GetCanonicalName() : wxString();
}

void CWharfsideApp::ShowEncodingWarning() {
    ShowEncodingWarningOnce();
}
