#ifndef CARGOHOLD_UI_STARTUPDIRS_H
#define CARGOHOLD_UI_STARTUPDIRS_H

#include <wx/string.h>

class CWrapEngine;

// What start-up found and every part of the client reads: the resources, defaults and locales directories and
// the wrap engine. The application object sets them during start-up; tests set them directly. GUI thread only.
class CStartupDirs {
public:
    static const wxString& GetResourcesDir();
    static const wxString& GetDefaultsDir();
    static const wxString& GetLocalesDir();
    // Null until start-up made one, and again once the application ends.
    static CWrapEngine* GetWrapEngine();

    static void SetResourcesDir(const wxString& dir);
    static void SetDefaultsDir(const wxString& dir);
    static void SetLocalesDir(const wxString& dir);
    static void SetWrapEngine(CWrapEngine* engine);
};

#endif
