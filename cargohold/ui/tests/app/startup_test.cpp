/*
 * Exercises the lookups made at startup: locale choice, settings directory, path of the running
 * program, and the searches for data files, settings and the sftp helper. The fixtures plant small
 * files in a temporary tree, point environment variables and the program path at it, and compare
 * what the static lookup functions return. Trees and variables grow step by step inside a test, so
 * a later expectation often depends on files planted earlier and the statements cannot be
 * reordered. Environment, C locale, working directory and program path belong to the whole
 * process, so the guard's destructor or a TearDown resets them before the next test.
 */
#include "app/binreloc.h"
#include "app/datasearch.h"
#include "app/startuplocale.h"
#include "uitestsupport.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Sets or unsets environment variables for one test and puts them back.
class CEnvironmentGuard {
public:
    // A null value removes the variable. Remember has to come first, because after setenv or
    // unsetenv the original value can no longer be read.
    void Set(const char* name, const char* value) {
        Remember(name);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Runs when the fixture is destroyed, after TearDown. The stored flag separates a variable
    // that was unset from one that was set to an empty string, and each goes back to its own
    // state.
    ~CEnvironmentGuard() {
        for (auto& [name, value] : m_saved) {
            if (value.first)
                setenv(name.c_str(), value.second.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    // Only the first call for a name stores anything. A test that sets HOME to null and later to a
    // directory still gets back the HOME from before the test, not the intermediate null.
    void Remember(const char* name) {
        if (m_saved.count(name))
            return;
        const char* old = std::getenv(name);
        // The text is copied into a std::string because the pointer from getenv may become invalid
        // once the variable is changed.
        m_saved[name] = {old != nullptr, old ? old : ""};
    }
    std::map<std::string, std::pair<bool, std::string>> m_saved;
};

// Creates missing parent directories and a one-byte file. The mode is applied with a separate
// chmod, which the umask does not cut down, so the executable bits the helper tests rely on are
// exact.
void Touch(const std::string& path, mode_t mode = 0644) {
    fs::create_directories(fs::path(path).parent_path());
    WriteFileText(path, "x");
    chmod(path.c_str(), mode);
}

// Builds a settings file with two traps before the real entry: an unrelated setting, and an empty
// element with the same name. A reader that stopped at the first name match would return nothing.
// The value is inserted without XML escaping, so callers must pass plain text.
std::string SettingsXml(const std::string& name, const std::string& value) {
    return "<?xml version=\"1.0\"?>\n<Wharfside3><Settings><Setting name=\"Other\">1</Setting>"
           "<Setting name=\"" +
           name + "\"/><Setting name=\"" + name + "\">" + value + "</Setting></Settings></Wharfside3>\n";
}

class StartupLocale : public ::testing::Test {
protected:
    // SetLocale changes the locale of the whole process, so it goes back to "C" here, and the
    // program path is cleared. LC_ALL is left to m_env, which is destroyed after TearDown.
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        CStartupLocale::SetProgramPath(std::string());
    }
    CTempDir m_temp;
    CEnvironmentGuard m_env;
};

TEST_F(StartupLocale, FallbackChain) {
    // Besides clearing LC_ALL, this registers it with the guard. SetLocale below writes the
    // variable itself, and without this call that value would stay behind for later tests.
    m_env.Set("LC_ALL", nullptr);
    // The chain is walked one step per call: "en" gives "en_US", that gives "en_GB", and that
    // gives "C". An empty result, as for "zh_CN", means there is no further fallback.
    EXPECT_EQ(CStartupLocale::FallbackFor("en"), "en_US");
    EXPECT_EQ(CStartupLocale::FallbackFor("en_US"), "en_GB");
    EXPECT_EQ(CStartupLocale::FallbackFor("en_GB"), "C");
    EXPECT_EQ(CStartupLocale::FallbackFor("tr"), "tr_TR");
    EXPECT_EQ(CStartupLocale::FallbackFor("zh_CN"), "");
    // The encoding goes in front of an "@" modifier, not at the end of the name.
    EXPECT_EQ(CStartupLocale::LocaleWithEncoding("de_DE@euro", "UTF-8"), "de_DE.UTF-8@euro");
    EXPECT_EQ(CStartupLocale::LocaleWithEncoding("en_US", "utf8"), "en_US.utf8");

    // "en" ends at some installed English locale or at "C", which always exists.
    EXPECT_TRUE(CStartupLocale::SetLocale("en"));
    const char* lcAll = std::getenv("LC_ALL");
    ASSERT_NE(lcAll, nullptr);
    EXPECT_TRUE(std::string(lcAll) == "en_US.UTF-8" || std::string(lcAll) == "en_GB.UTF-8" || std::string(lcAll) == "C")
        << lcAll;
    EXPECT_FALSE(CStartupLocale::SetLocale("xx_NOWHERE"));
    EXPECT_TRUE(CStartupLocale::SetLocale("C"));
}

TEST_F(StartupLocale, ConfigLocationExpansion) {
    m_env.Set("HOME", m_temp.Path().c_str());
    m_env.Set("WH_UNSET_VARIABLE", nullptr);
    struct Case {
        const char* location;
        std::string expected;
    };
    // "$$" yields one dollar sign, while an unset variable and a lone "$" both yield nothing. The
    // slashes around the gap stay, and one is added at the end: "/a/" + "" + "/b" + "/" gives
    // "/a//b/".
    const Case cases[] = {
        {"$$literal/x", "$literal/x/"},
        {"$HOME/conf", m_temp.Path() + "/conf/"},
        {"/a/$WH_UNSET_VARIABLE/b", "/a//b/"},
        {"/a/$/b", "/a//b/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CStartupLocale::ExpandLocation(c.location), c.expected) << c.location;
}

TEST_F(StartupLocale, SettingsDirAndLanguage) {
    const std::string home = m_temp.Path() + "/home";
    fs::create_directories(home + "/.wharfside");
    m_env.Set("WH_DATADIR", nullptr);

    // With neither WH_DATADIR nor HOME there is no place to look, and both calls answer with an
    // empty string.
    m_env.Set("HOME", nullptr);
    EXPECT_EQ(CStartupLocale::GetSettingsDir(), "");
    EXPECT_EQ(CStartupLocale::GetLanguage(), "");

    m_env.Set("HOME", home.c_str());
    EXPECT_EQ(CStartupLocale::GetSettingsDir(), home + "/.wharfside/");
    WriteFileText(home + "/.wharfside/wharfside.xml", SettingsXml("Language Code", "en"));
    EXPECT_EQ(CStartupLocale::GetLanguage(), "en");
    // Overwriting the file that just gave "en" with cut-off XML shows that each call reads it
    // again and that a parse failure gives an empty language.
    WriteFileText(home + "/.wharfside/wharfside.xml", "<Wharfside3><Settings><Setting");
    EXPECT_EQ(CStartupLocale::GetLanguage(), "");

    // A defaults file whose location exists moves the settings; one that does not is ignored.
    fs::create_directories(m_temp.Path() + "/elsewhere");
    WriteFileText(home + "/.wharfside/whdefaults.xml", SettingsXml("Config Location", "$HOME/../elsewhere"));
    // The expanded location is returned as text; ".." is not resolved.
    EXPECT_EQ(CStartupLocale::GetSettingsDir(), home + "/../elsewhere/");
    WriteFileText(home + "/.wharfside/whdefaults.xml", SettingsXml("Config Location", "$HOME/missing"));
    EXPECT_EQ(CStartupLocale::GetSettingsDir(), home + "/.wharfside/");

    // WH_DATADIR and one level above it come first.
    const std::string data = m_temp.Path() + "/data/sub";
    fs::create_directories(data);
    // The defaults file lies in data while WH_DATADIR names data/sub, so it is found one level up.
    // It wins over the file still present under HOME. Its location "/" already ends in a slash and
    // gets no second one.
    WriteFileText(m_temp.Path() + "/data/whdefaults.xml", SettingsXml("Config Location", "/"));
    m_env.Set("WH_DATADIR", data.c_str());
    EXPECT_EQ(CStartupLocale::FindDefaultsFile(), m_temp.Path() + "/data/whdefaults.xml");
    EXPECT_EQ(CStartupLocale::GetSettingsDir(), "/");
}

TEST_F(StartupLocale, FindUpwards) {
    Touch(m_temp.Path() + "/a/name");
    // Two levels up from a/b/c/ is a, so the trailing slash does not count as a level. The
    // directories b and c do not exist on disk, which shows that the climb works on the path text.
    EXPECT_EQ(CStartupLocale::FindUpwards(m_temp.Path() + "/a/b/c/", 2, "name"), m_temp.Path() + "/a/name");
    EXPECT_EQ(CStartupLocale::FindUpwards(m_temp.Path() + "/a", 0, "name"), m_temp.Path() + "/a/name");
    EXPECT_EQ(CStartupLocale::FindUpwards(m_temp.Path() + "/a", 0, "other"), "");
    // A start path that is empty, or that has no slash to climb from, gives an empty result.
    EXPECT_EQ(CStartupLocale::FindUpwards("", 0, "name"), "");
    EXPECT_EQ(CStartupLocale::FindUpwards("noslash", 1, "name"), "");
}

TEST(BinReloc, PathPieces) {
    struct Case {
        const char* path;
        const char* dir;
        const char* prefix;
    };
    // The directory is the text before the last slash, and the prefix is the directory of that.
    // For "/usr//bin/x" the first cut gives "/usr//bin" and the second "/usr/", so doubled slashes
    // are not merged. A bare "x" has the directory "." but is its own prefix.
    const Case cases[] = {
        {"/usr/bin/cargohold", "/usr/bin", "/usr"},
        {"/usr//bin/x", "/usr//bin", "/usr/"},
        {"/bin/x", "/bin", "/"},
        {"/x", "/", "/"},
        {"x", ".", "x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BinRelocExtractDir(c.path), c.dir) << c.path;
        EXPECT_EQ(BinRelocExtractPrefix(c.path), c.prefix) << c.path;
    }
    EXPECT_EQ(BinRelocExtractPrefix(""), "/");
    const std::string self = BinRelocProgramPath();
    EXPECT_EQ(self, fs::canonical("/proc/self/exe").string());
    EXPECT_EQ(br_locate(nullptr), nullptr);
}

// A tree laid out as an installation: prefix/bin/cargohold, prefix/share/wharfside/...; the working
// directory is a second tree that must never be searched.
class DataSearch : public ::testing::Test {
protected:
    // PATH starts with relative entries that would lead into the work tree, and HOME names a
    // directory that does not exist yet. The old working directory must be saved before the
    // switch, or TearDown could not return to it.
    void SetUp() override {
        m_prefix = m_temp.Path() + "/prefix";
        m_work = m_temp.Path() + "/work";
        Touch(m_prefix + "/bin/cargohold", 0755);
        fs::create_directories(m_work);
        CDataSearch::SetProgramPath(wxString::FromUTF8(m_prefix + "/bin/cargohold"));
        m_oldCwd = fs::current_path();
        fs::current_path(m_work);
        m_env.Set("WH_DATADIR", nullptr);
        m_env.Set("WH_ZUZOZI", nullptr);
        m_env.Set("HOME", (m_temp.Path() + "/home").c_str());
        m_env.Set("PATH", (".:bin:" + m_work + "/nothing:/usr/bin:/bin").c_str());
    }
    // Leaves the work tree while it still exists, since m_temp is destroyed only after TearDown.
    void TearDown() override {
        fs::current_path(m_oldCwd);
        CDataSearch::SetProgramPath(wxString());
    }
    wxString W(const std::string& s) { return wxString::FromUTF8(s); }

    CTempDir m_temp;
    CEnvironmentGuard m_env;
    std::string m_prefix;
    std::string m_work;
    fs::path m_oldCwd;
};

TEST_F(DataSearch, ResourcesBesideTheProgram) {
    // Planted in the working directory and its parents' forms: never found.
    Touch(m_work + "/resources/menus.xrc");
    Touch(m_work + "/share/wharfside/resources/menus.xrc");
    Touch(m_work + "/bin/resources/menus.xrc");
    EXPECT_EQ(CDataSearch::FindDataDir(L"/resources/menus.xrc"), L"");

    Touch(m_prefix + "/share/wharfside/resources/menus.xrc");
    EXPECT_EQ(CDataSearch::FindDataDir(L"/resources/menus.xrc"), W(m_prefix + "/share/wharfside"));

    // The catalogs one level above the data directory.
    Touch(m_prefix + "/share/locale/zh_CN/LC_MESSAGES/wharfside.mo");
    // The ".." starts at share/wharfside, which exists because menus.xrc was planted there above.
    // The "*" matches zh_CN, and the result is the data directory, not the folder of the catalog.
    EXPECT_EQ(CDataSearch::FindDataDir(L"/../locale/*/LC_MESSAGES/wharfside.mo"), W(m_prefix + "/share/wharfside"));

    // An absolute WH_DATADIR wins; a relative one (the working directory) is ignored.
    Touch(m_temp.Path() + "/custom/resources/menus.xrc");
    m_env.Set("WH_DATADIR", ("resources:" + m_temp.Path() + "/custom").c_str());
    EXPECT_EQ(CDataSearch::FindDataDir(L"/resources/menus.xrc"), W(m_temp.Path() + "/custom"));
    // The working directory does hold resources/menus.xrc, so accepting "." would give a different
    // answer here.
    m_env.Set("WH_DATADIR", ".");
    EXPECT_EQ(CDataSearch::FindDataDir(L"/resources/menus.xrc"), W(m_prefix + "/share/wharfside"));
}

TEST_F(DataSearch, ProgramDirectoryForms) {
    // A build tree: bin/cargohold beside share/wharfside, found through bin/../share/wharfside.
    Touch(m_prefix + "/bin/../share/wharfside/resources/menus.xrc");
    EXPECT_EQ(CDataSearch::FindDataDir(L"/resources/menus.xrc"), W(m_prefix + "/share/wharfside"));
    // Only the third pass reaches two levels up.
    Touch(m_temp.Path() + "/resources/x.xrc");
    // The match is returned in the form in which it was tried, with "/bin/../.." left unresolved.
    EXPECT_EQ(CDataSearch::FindDataDir(L"/resources/x.xrc"), W(m_prefix + "/bin/../.."));
}

TEST_F(DataSearch, Wildcards) {
    const std::string base = m_temp.Path() + "/w";
    Touch(base + "/.hidden/file");
    Touch(base + "/plainfile");
    // A "*" stands for one directory level and passes over names that begin with a dot, so
    // .hidden/file does not count. The file named plainfile cannot be entered either.
    EXPECT_FALSE(CDataSearch::FileExistsWithWildcard(W(base + "/*/file")));
    Touch(base + "/zh_CN/file");
    EXPECT_TRUE(CDataSearch::FileExistsWithWildcard(W(base + "/*/file")));
    EXPECT_FALSE(CDataSearch::FileExistsWithWildcard(W(base + "/*/*/file")));
    EXPECT_FALSE(CDataSearch::FileExistsWithWildcard(W(m_temp.Path() + "/missing/*/file")));
    EXPECT_TRUE(CDataSearch::FileExistsWithWildcard(W(base + "/plainfile")));
}

// Files are added from lowest to highest priority, so each new one must take over: the installed
// data directory first, then .wharfside under HOME. The copy in the working directory changes
// nothing.
TEST_F(DataSearch, SettingsDirOrder) {
    EXPECT_EQ(CDataSearch::FindSettingsDir(), L"");
    Touch(m_work + "/baysetting.xml");
    EXPECT_EQ(CDataSearch::FindSettingsDir(), L"");
    Touch(m_prefix + "/share/wharfside/baysetting.xml");
    EXPECT_EQ(CDataSearch::FindSettingsDir(), W(m_prefix + "/share/wharfside"));
    Touch(m_temp.Path() + "/home/.wharfside/baysetting.xml");
    EXPECT_EQ(CDataSearch::FindSettingsDir(), W(m_temp.Path() + "/home/.wharfside"));
}

TEST_F(DataSearch, SftpHelper) {
    // In the working directory, under its bin, or through relative PATH entries: ignored.
    Touch(m_work + "/zuzozi", 0755);
    Touch(m_work + "/bin/zuzozi", 0755);
    Touch(m_work + "/sftp/zuzozi", 0755);
    // PATH still holds /usr/bin and /bin, where the machine may have a real helper. The result is
    // therefore checked only for not coming from the work tree.
    const wxString found = CDataSearch::FindSftpHelper();
    EXPECT_FALSE(found.StartsWith(W(m_work))) << found;

    // Absolute PATH entries are searched last.
    const std::string spaced = m_temp.Path() + "/with space";
    Touch(spaced + "/zuzozi", 0755);
    m_env.Set("PATH", (".:" + spaced).c_str());
    // Stored as it is: the engine runs it without a shell, so quotes would be part of the name.
    EXPECT_EQ(CDataSearch::FindSftpHelper(), W(spaced) + L"/zuzozi");

    // From here each planted helper outranks the one before: libexec beats PATH, and bin beats
    // libexec as soon as its file is executable.
    Touch(m_prefix + "/libexec/zuzozi", 0755);
    EXPECT_EQ(CDataSearch::FindSftpHelper(), W(m_prefix + "/libexec/zuzozi"));
    Touch(m_prefix + "/bin/zuzozi", 0644); // not executable
    EXPECT_EQ(CDataSearch::FindSftpHelper(), W(m_prefix + "/libexec/zuzozi"));
    // Only the mode changes between the two checks, so the executable bit alone decides.
    chmod((m_prefix + "/bin/zuzozi").c_str(), 0755);
    EXPECT_EQ(CDataSearch::FindSftpHelper(), W(m_prefix + "/bin/zuzozi"));

    // WH_ZUZOZI: only an absolute path to an executable regular file.
    Touch(m_temp.Path() + "/own helper", 0755);
    // The second column is the helper expected for each value. The last row names a directory,
    // which has execute permission but is not a regular file, so the search falls back to bin.
    const std::pair<std::string, wxString> cases[] = {
        {m_temp.Path() + "/own helper", W(m_temp.Path()) + L"/own helper"},
        {"zuzozi", W(m_prefix + "/bin/zuzozi")},
        {m_temp.Path() + "/missing", W(m_prefix + "/bin/zuzozi")},
        {m_temp.Path(), W(m_prefix + "/bin/zuzozi")},
    };
    for (const auto& [value, expected] : cases) {
        m_env.Set("WH_ZUZOZI", value.c_str());
        EXPECT_EQ(CDataSearch::FindSftpHelper(), expected) << value;
    }
    // Quotes are not stripped. The value starts with a quote instead of a slash and is refused
    // like a relative path.
    m_env.Set("WH_ZUZOZI", ("'" + m_temp.Path() + "/own helper'").c_str());
    EXPECT_EQ(CDataSearch::FindSftpHelper(), W(m_prefix + "/bin/zuzozi"));
}

} // namespace
