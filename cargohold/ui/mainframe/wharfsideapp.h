#ifndef CARGOHOLD_UI_WHARFSIDEAPP_H
#define CARGOHOLD_UI_WHARFSIDEAPP_H

#include "app/commandline.h"
#include "app/wrapengine.h"

#include <wx/app.h>
#include <wx/intl.h>

#include <memory>

class CGeometryDump;
class CMainFrame;

// The application object: takes the client from the toolkit's start to a shown main window (command line,
// settings, language, resources, SFTP helper, wrap engine and layout cache, main frame), and keeps what
// start-up found: the resources, defaults and locales directories, the locale, the wrap engine and the
// command line. GUI thread only.
class CWharfsideApp : public wxApp {
public:
    CWharfsideApp();
    ~CWharfsideApp() override;

    bool OnInit() override;
    int OnExit() override;
    void OnAssertFailure(const wxChar* file, int line, const wxChar* func, const wxChar* cond,
                         const wxChar* msg) override;

    // 1 to go on, 0 after printing the version line, -1 after a bad command line or help.
    int ParseLaunchArguments();
    bool LoadResources();
    void InitLocale();
    bool SetLocale(int language);
    int GetCurrentLanguage() const;
    wxString GetCurrentLanguageCode() const;

    CLaunchArguments* GetLaunchArguments() { return m_launchArguments.get(); }

    // What start-up found; the getters answer from any code without the application object (tests set them).
    static const wxString& GetResourcesDir();
    static const wxString& GetDefaultsDir();
    static const wxString& GetLocalesDir();
    static CWrapEngine* GetWrapEngine();
    static void SetResourcesDir(const wxString& dir);

    // The first call per run shows why local file names may be missing; later calls do nothing.
    static void ShowEncodingWarning();

    // The exit status of a start-up that ended in OnInit: 0 version or help, 1 missing resources, 2 bad
    // command line; -1 while start-up has not ended early.
    static int GetStartupExitStatus();

    // Writes pending options and ends the process at once with status 0 (window closed, SIGTERM).
    static void SaveAndExit();

private:
    std::unique_ptr<wxLocale> m_locale;
    std::unique_ptr<CWrapEngine> m_wrapEngine;
    std::unique_ptr<CLaunchArguments> m_launchArguments;
    std::unique_ptr<CGeometryDump> m_geometryDump;
};

wxDECLARE_APP(CWharfsideApp);

// Writes "Wharfside VERSION, compiled on DATE" and a line feed to standard output.
void PrintVersionLine();

#endif
