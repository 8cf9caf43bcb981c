/*
 * Finds the user's interface language and sets the C locale from it. GetLanguage looks for a
 * defaults file, takes the settings directory from it or from HOME, and reads the language out of
 * the settings file there. SetLocale then tries that language under several names and moves along
 * a fallback table until one is accepted. Lookups report failure as an empty string, so a missing
 * file and a missing setting look the same to callers.
 */
#include "app/startuplocale.h"

#include "app/binreloc.h"

#include <tinyxml.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

bool StartupLocaleFailed = false;

namespace {

std::string programPathOverride;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// True for files and directories alike; a link whose target is gone counts as missing.
bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

std::string ProgramPath() {
    if (!programPathOverride.empty())
        return programPathOverride;
    return BinRelocProgramPath();
}

struct Fallback {
    const char* language;
    const char* next;
};

// Each row is one step, and SetLocale follows the steps by recursion. A new row must not close a
// loop, or a system with none of those locales would recurse without end.
const Fallback fallbacks[] = {
    {"ka", "ka_GE"}, {"ku", "ku_TR"}, {"ne", "ne_NP"}, {"en", "en_US"}, {"en_US", "en_GB"}, {"en_GB", "C"},
    {"ar", "ar_EG"}, {"ca", "ca_ES"}, {"de", "de_DE"}, {"el", "el_GR"}, {"es", "es_ES"},    {"fr", "fr_FR"},
    {"it", "it_IT"}, {"nl", "nl_NL"}, {"ru", "ru_RU"}, {"sv", "sv_SE"}, {"tr", "tr_TR"},
};

} // namespace

void CStartupLocale::SetProgramPath(const std::string& path) {
    programPathOverride = path;
}

std::string CStartupLocale::GetLanguage() {
    const std::string dir = GetSettingsDir();
    if (dir.empty())
        return std::string();
    return ReadSetting(dir + "wharfside.xml", "Language Code");
}

// A configured location counts only if it exists, while the directory under HOME is returned
// unchecked, so the caller may get a path that is not there.
std::string CStartupLocale::GetSettingsDir() {
    const std::string defaults = FindDefaultsFile();
    if (!defaults.empty()) {
        const std::string location = GetConfigLocation(defaults);
        if (!location.empty())
            return location;
    }
    const std::string home = Env("HOME");
    if (home.empty())
        return std::string();
    return WithSlash(home) + ".wharfside/";
}

// The first hit wins: WH_DATADIR and its parent, the home directory, /etc, the places around the
// program, and last the PATH entries.
std::string CStartupLocale::FindDefaultsFile() {
    std::string found;
    const std::string dataDir = Env("WH_DATADIR");
    if (!dataDir.empty()) {
        if (!(found = FindUpwards(dataDir, 0, "whdefaults.xml")).empty())
            return found;
        if (!(found = FindUpwards(dataDir, 1, "whdefaults.xml")).empty())
            return found;
    }
    const std::string home = Env("HOME");
    if (!home.empty() && Exists(WithSlash(home) + ".wharfside/whdefaults.xml"))
        return WithSlash(home) + ".wharfside/whdefaults.xml";
    if (Exists("/etc/wharfside/whdefaults.xml"))
        return "/etc/wharfside/whdefaults.xml";
    const std::string program = ProgramPath();
    // Two levels up drops the file name and its directory, so "/usr/bin/prog" leads to
    // "/usr/share/wharfside/whdefaults.xml".
    if (!(found = FindUpwards(program, 2, "share/wharfside/whdefaults.xml")).empty())
        return found;
    if (!program.empty()) {
        const std::string prefix = BinRelocExtractPrefix(program);
        // A root prefix is handled apart because appending to it would give "//share".
        const std::string share = prefix == "/" ? std::string("/share") : prefix + "/share";
        if (!(found = FindUpwards(share, 0, "wharfside/whdefaults.xml")).empty())
            return found;
    }
    // Relative PATH entries would name the working directory, which never supplies settings.
    const std::string path = Env("PATH");
    size_t start = 0;
    // The last entry has no colon after it; end is then the text's length, and start = end + 1
    // ends the loop.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string element = path.substr(start, end - start);
        if (!element.empty() && element[0] == '/' &&
            !(found = FindUpwards(element, 1, "share/wharfside/whdefaults.xml")).empty())
            return found;
        start = end + 1;
    }
    return std::string();
}

std::string CStartupLocale::FindUpwards(std::string path, int levels, const std::string& name) {
    // An unknown starting path must not turn into a search from the root, which appending "/" and
    // the name would do.
    if (path.empty())
        return std::string();
    if (path.back() == '/')
        path.pop_back();
    for (int i = 0; i < levels; ++i) {
        const size_t slash = path.rfind('/');
        // Fewer directories than levels means no match rather than a path relative to the working
        // directory.
        if (slash == std::string::npos)
            return std::string();
        path.erase(slash);
    }
    path += "/" + name;
    return Exists(path) ? path : std::string();
}

// Each piece gets a "/" after it, so the result ends in one and a leading "/" survives as an empty
// first piece. With HOME set to "/home/u", "$HOME/.x" becomes "/home/u/.x/". A trailing "/" in the
// input is not doubled, because the loop stops at the end of the text.
std::string CStartupLocale::ExpandLocation(const std::string& location) {
    std::string result;
    size_t start = 0;
    while (start < location.size()) {
        size_t end = location.find('/', start);
        if (end == std::string::npos)
            end = location.size();
        const std::string segment = location.substr(start, end - start);
        if (segment.compare(0, 2, "$$") == 0)
            result += segment.substr(1);
        else if (!segment.empty() && segment[0] == '$')
            result += Env(segment.substr(1).c_str());
        else
            result += segment;
        result += '/';
        start = end + 1;
    }
    return result;
}

std::string CStartupLocale::GetConfigLocation(const std::string& defaultsFile) {
    const std::string value = ReadSetting(defaultsFile, "Config Location");
    if (value.empty())
        return std::string();
    const std::string result = ExpandLocation(value);
    // The trailing "/" makes the check fail for a regular file, so only a directory passes.
    if (!Exists(result))
        return std::string();
    return result;
}

std::string CStartupLocale::ReadSetting(const std::string& file, const std::string& name) {
    TiXmlDocument document;
    if (!document.LoadFile(file.c_str()))
        return std::string();
    const TiXmlElement* root = document.FirstChildElement("Wharfside3");
    const TiXmlElement* settings = root ? root->FirstChildElement("Settings") : nullptr;
    if (!settings)
        return std::string();
    for (const TiXmlElement* setting = settings->FirstChildElement("Setting"); setting;
         setting = setting->NextSiblingElement("Setting")) {
        const char* attribute = setting->Attribute("name");
        if (!attribute || name != attribute)
            continue;
        // A matching setting without text does not end the search; a later one of the same name
        // can still supply the value.
        const TiXmlNode* child = setting->FirstChild();
        if (child && child->ToText())
            return child->Value();
    }
    return std::string();
}

// For "en" this goes through "en_US" and "en_GB" to "C", trying the encodings at each step. A name
// without a row, such as "de_DE", ends the search with false.
bool CStartupLocale::SetLocale(const std::string& language) {
    for (const char* encoding : {"UTF-8", "UTF8", "utf-8", "utf8"})
        if (TrySetLocale(LocaleWithEncoding(language, encoding)))
            return true;
    if (TrySetLocale(language))
        return true;
    const std::string next = FallbackFor(language);
    return !next.empty() && SetLocale(next);
}

std::string CStartupLocale::FallbackFor(const std::string& language) {
    for (const Fallback& row : fallbacks)
        if (language == row.language)
            return row.next;
    return std::string();
}

// The encoding belongs before the modifier: "ca_ES@valencia" with "UTF-8" becomes
// "ca_ES.UTF-8@valencia".
std::string CStartupLocale::LocaleWithEncoding(const std::string& locale, const std::string& encoding) {
    const size_t at = locale.find('@');
    if (at == std::string::npos)
        return locale + "." + encoding;
    return locale.substr(0, at) + "." + encoding + locale.substr(at);
}

bool CStartupLocale::TrySetLocale(const std::string& locale) {
    if (!std::setlocale(LC_ALL, locale.c_str()))
        return false;
    // LC_ALL outranks LANG and the other LC_ variables, so a later setlocale call with an empty
    // name, or a child process, arrives at the same locale.
    setenv("LC_ALL", locale.c_str(), 1);
    return true;
}
