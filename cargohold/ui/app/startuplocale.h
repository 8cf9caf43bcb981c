#ifndef CARGOHOLD_UI_STARTUPLOCALE_H
#define CARGOHOLD_UI_STARTUPLOCALE_H

#include <string>

// Sets the C library's locale from the user's interface language before the toolkit starts, so that the
// toolkit comes up with a matching character encoding. Works on narrow texts with the C library and TinyXML
// and looks for its own files ("whdefaults.xml", "~/.wharfside/wharfside.xml"). Runs before any thread.
class CStartupLocale {
public:
    // The "Language Code" of the per-user settings file, or empty.
    static std::string GetLanguage();
    // The per-user settings directory ending in "/", or empty without HOME.
    static std::string GetSettingsDir();
    static std::string FindDefaultsFile();
    // The defaults file's expanded "Config Location" ending in "/" when it names an existing directory.
    static std::string GetConfigLocation(const std::string& defaultsFile);
    // "$$x" pieces keep one "$", "$NAME" pieces become the variable (empty when unset), a lone "$" nothing.
    static std::string ExpandLocation(const std::string& location);
    static std::string ReadSetting(const std::string& file, const std::string& name);
    // path climbed up levels directories, plus "/" and name, when that exists; else empty.
    static std::string FindUpwards(std::string path, int levels, const std::string& name);

    // Tries the language with the UTF-8 encodings, then plainly, then its fallback ("en" ends in "C").
    static bool SetLocale(const std::string& language);
    static std::string LocaleWithEncoding(const std::string& locale, const std::string& encoding);
    // On success also sets LC_ALL to the name.
    static bool TrySetLocale(const std::string& locale);
    // The next name to try for a language, or empty.
    static std::string FallbackFor(const std::string& language);

    // The program's executable, for the searches; a test sets another (empty: the running program's).
    static void SetProgramPath(const std::string& path);
};

// Set by main when the language read before the toolkit started could not be set; read once by OnInit.
extern bool StartupLocaleFailed;

#endif
