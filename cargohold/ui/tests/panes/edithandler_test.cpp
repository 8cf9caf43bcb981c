// Editing files in outside programs without windows: which program opens a file and with which argument
// vector, the private directory and its copies' names, and the edit handler's states with the queue.
#include "app/optiontable.h"
#include "panes/editassociations.h"
#include "panes/editcommand.h"
#include "panes/edithandler.h"
#include "panes/terminalprogram.h"
#include "queuetestsupport.h"
#include "uitestsupport.h"

#include <wx/app.h>
#include <wx/filename.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <map>
#include <thread>

namespace {

// The editing options with their defaults; everything else is 0 or empty.
class CEditOptions final : public COptionsBase {
public:
    int GetOptionNumber(unsigned int id) const override {
        auto it = numbers.find(id);
        if (it != numbers.end())
            return it->second;
        return id == OPTION_EDIT_TRACK_LOCAL || id == OPTION_EDIT_INHERITASSOCIATIONS ? 1 : 0;
    }
    wxString GetOptionText(unsigned int id) const override {
        auto it = texts.find(id);
        return it == texts.end() ? wxString() : it->second;
    }
    bool SetOptionNumber(unsigned int id, int value) override {
        numbers[id] = value;
        return true;
    }
    bool SetOptionText(unsigned int id, const wxString& value) override {
        texts[id] = value;
        return true;
    }
    std::map<unsigned int, int> numbers;
    std::map<unsigned int, wxString> texts;
};

// The desktop's database as a table of extension to command, "%s" standing for the file.
class CTableTypes final : public CDesktopTypes {
public:
    bool GetOpenCommand(const wxString& extension, const wxString& file, wxString& command) override {
        queries.push_back(file);
        auto it = commands.find(extension);
        if (it == commands.end())
            return false;
        command = it->second;
        command.Replace(L"%s", file);
        return true;
    }
    wxString GetMimeType(const wxString& extension) override {
        auto it = types.find(extension);
        return it == types.end() ? wxString() : it->second;
    }
    bool RunsInTerminal(const wxString& program) override { return IsTerminalProgram(program, dataDirs); }
    std::map<wxString, wxString> commands;
    std::vector<wxString> dataDirs;
    std::map<wxString, wxString> types;
    std::vector<wxString> queries;
};

wxString FromUtf8(const std::string& text) { return wxString::FromUTF8(text.c_str()); }

void MakeProgram(const std::string& path) {
    WriteFileText(path, "#!/bin/sh\n");
    chmod(path.c_str(), 0755);
}

// PATH for the duration of a test.
class CScopedEnv {
public:
    CScopedEnv(const char* name, const std::string& value) : m_name(name) {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old)
            m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~CScopedEnv() {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

class EditAssociations : public ::testing::Test {
protected:
    void SetUp() override {
        bin = m_temp.Path() + "/bin";
        mkdir(bin.c_str(), 0755);
        MakeProgram(bin + "/ed1");
        MakeProgram(bin + "/ed2");
        MakeProgram(bin + "/my editor");
        m_path = std::make_unique<CScopedEnv>("PATH", bin + ":/usr/bin:/bin");
    }
    // "{bin}" in a text is the programs' folder.
    wxString B(const wchar_t* text) const {
        wxString s = text;
        s.Replace(L"{bin}", FromUtf8(bin));
        return s;
    }

    CTempDir m_temp;
    std::string bin;
    std::unique_ptr<CScopedEnv> m_path;
    CEditOptions options;
    CTableTypes types;
    CEditAssociations associations{options, types};
};

TEST_F(EditAssociations, OrderKeysAndDefaultEditor) {
    struct Row {
        const wchar_t* custom;
        const wchar_t* defaultEditor;
        int always;
        int inherit;
        const wchar_t* desktopTxt;
        const wchar_t* file;
        const wchar_t* command;
        bool exists;
        std::vector<const wchar_t*> argv;
    };
    const Row rows[] = {
        {L"txt {bin}/ed1", L"", 0, 1, nullptr, L"/home/u/notes.txt", L"{bin}/ed1 \"/home/u/notes.txt\"", true,
         {L"{bin}/ed1", L"/home/u/notes.txt"}},
        // Keys are case-sensitive: TXT does not serve notes.txt, the desktop does.
        {L"TXT {bin}/ed1", L"", 0, 1, L"{bin}/ed2 %s", L"/home/u/notes.txt", L"{bin}/ed2 /home/u/notes.txt", true,
         {L"{bin}/ed2", L"/home/u/notes.txt"}},
        {L"txt \"{bin}/my editor\" -n", L"", 0, 1, nullptr, L"/h/a.txt", L"\"{bin}/my editor\" -n \"/h/a.txt\"", true,
         {L"{bin}/my editor", L"-n", L"/h/a.txt"}},
        {L"\r\n\ntxt {bin}/ed1\r\ntxt {bin}/ed2", L"", 0, 1, nullptr, L"/h/a.txt", L"{bin}/ed1 \"/h/a.txt\"", true,
         {L"{bin}/ed1", L"/h/a.txt"}},
        {L"/ {bin}/ed1\n. {bin}/ed2", L"", 0, 1, nullptr, L"/h/.profile", L"{bin}/ed2 \"/h/.profile\"", true,
         {L"{bin}/ed2", L"/h/.profile"}},
        {L". {bin}/ed2\n/ {bin}/ed1", L"", 0, 1, nullptr, L"/h/Makefile", L"{bin}/ed1 \"/h/Makefile\"", true,
         {L"{bin}/ed1", L"/h/Makefile"}},
        {L"/ {bin}/ed1", L"", 0, 1, nullptr, L"/h/name.", L"{bin}/ed1 \"/h/name.\"", true, {L"{bin}/ed1", L"/h/name."}},
        // Custom wins over the desktop; always-default consults neither.
        {L"txt {bin}/ed1", L"", 0, 1, L"{bin}/ed2 %s", L"/h/a.txt", L"{bin}/ed1 \"/h/a.txt\"", true,
         {L"{bin}/ed1", L"/h/a.txt"}},
        {L"txt {bin}/ed1", L"2{bin}/ed2 -w", 1, 1, L"{bin}/ed1 %s", L"/h/a.txt", L"{bin}/ed2 -w \"/h/a.txt\"", true,
         {L"{bin}/ed2", L"-w", L"/h/a.txt"}},
        {L"", L"0{bin}/ed2", 0, 1, nullptr, L"/h/a.txt", L"", false, {}},
        {L"", L"", 0, 1, nullptr, L"/h/a.txt", L"", false, {}},
        {L"", L"2", 0, 1, nullptr, L"/h/a.txt", L"", false, {}},
        // A raw line without the leading digit is a command as a whole.
        {L"", L"{bin}/ed1 -x", 0, 1, nullptr, L"/h/a.dat", L"{bin}/ed1 -x \"/h/a.dat\"", true,
         {L"{bin}/ed1", L"-x", L"/h/a.dat"}},
        // Inherit off: the desktop is not asked.
        {L"", L"", 0, 0, L"{bin}/ed2 %s", L"/h/a.txt", L"", false, {}},
        // A missing program is named bare; the search stops there.
        {L"txt {bin}/nothere -a\ntxt {bin}/ed1", L"", 0, 1, nullptr, L"/h/a.txt", L"{bin}/nothere", false, {}},
        // A bare name is searched in PATH and the found file is what runs.
        {L"txt ed1", L"", 0, 1, nullptr, L"/h/a.txt", L"ed1 \"/h/a.txt\"", true, {L"{bin}/ed1", L"/h/a.txt"}},
        // A line that cannot be split is skipped; one whose command cannot be split ends the custom lookup.
        {L"\"txt {bin}/ed2\ntxt {bin}/ed1", L"", 0, 1, nullptr, L"/h/a.txt", L"{bin}/ed1 \"/h/a.txt\"", true,
         {L"{bin}/ed1", L"/h/a.txt"}},
        {L"txt \"{bin}/ed1\ntxt {bin}/ed2", L"", 0, 1, L"{bin}/ed2 %s", L"/h/a.txt", L"{bin}/ed2 /h/a.txt", true,
         {L"{bin}/ed2", L"/h/a.txt"}},
        // An argument with an open quote makes the command invalid as a whole.
        {L"txt {bin}/ed1 'oops", L"", 0, 1, nullptr, L"/h/a.txt", L"", false, {}},
        // The system's text editor as default: the marker's place takes the path, the desktop's quotes kept.
        {L"", L"1", 0, 1, L"{bin}/ed2 --file='%s'", L"/h/a b.dat", L"{bin}/ed2 --file='/h/a b.dat'", true,
         {L"{bin}/ed2", L"--file=/h/a b.dat"}},
        // An escaped path in the text; the argument holds it unchanged.
        {L"txt {bin}/ed1", L"", 0, 1, nullptr, L"/h/q\"\\.txt", L"{bin}/ed1 \"/h/q\\\"\\\\.txt\"", true,
         {L"{bin}/ed1", L"/h/q\"\\.txt"}},
    };
    for (const Row& row : rows) {
        options.texts[OPTION_EDIT_CUSTOMASSOCIATIONS] = B(row.custom);
        options.texts[OPTION_EDIT_DEFAULTEDITOR] = B(row.defaultEditor);
        options.numbers[OPTION_EDIT_ALWAYSDEFAULT] = row.always;
        options.numbers[OPTION_EDIT_INHERITASSOCIATIONS] = row.inherit;
        types.commands.clear();
        if (row.desktopTxt) {
            types.commands[L"txt"] = B(row.desktopTxt);
            types.commands[L"dat"] = B(row.desktopTxt);
        }
        const COpenCommand command = associations.GetOpenCommand(row.file);
        const wxString label = B(row.custom) + L" | " + B(row.defaultEditor) + L" | " + row.file;
        EXPECT_EQ(command.command, B(row.command)) << label;
        EXPECT_EQ(command.programExists, row.exists) << label;
        std::vector<wxString> argv;
        for (const wchar_t* arg : row.argv)
            argv.push_back(B(arg));
        EXPECT_EQ(command.argv, argv) << label;
    }
}

TEST_F(EditAssociations, DesktopCommandQuotingAndRunnableTypes) {
    types.commands[L"txt"] = B(L"{bin}/ed2 %s");
    const COpenCommand spaced = associations.GetSystemAssociation(L"/h/my notes.txt");
    EXPECT_EQ(spaced.command, B(L"{bin}/ed2 \"/h/my notes.txt\""));
    ASSERT_GE(types.queries.size(), 2u);
    EXPECT_EQ(types.queries[0], L"/h/my notes.txt");
    EXPECT_EQ(types.queries[1], L"\"/h/my notes.txt\"") << "asked again with the quoted name";
    EXPECT_EQ(spaced.argv, (std::vector<wxString>{B(L"{bin}/ed2"), L"/h/my notes.txt"}));

    // A desktop program missing from PATH is reported with the whole command.
    types.commands[L"txt"] = L"nowhere-editor %s";
    const COpenCommand missing = associations.GetSystemAssociation(L"/h/a.txt");
    EXPECT_EQ(missing.command, L"nowhere-editor /h/a.txt");
    EXPECT_FALSE(missing.programExists);
    // A command that takes the file on standard input gets it as its argument instead.
    types.commands[L"txt"] = B(L"{bin}/ed1 < '%s'");
    EXPECT_EQ(associations.GetSystemAssociation(L"/h/a.txt").argv,
              (std::vector<wxString>{B(L"{bin}/ed1"), L"/h/a.txt"}));
    // No extension: the desktop is not asked.
    EXPECT_TRUE(associations.GetSystemAssociation(L"/h/Makefile").empty());

    types.types = {{L"sh", L"application/x-shellscript"}, {L"desktop", L"application/x-desktop"},
                   {L"txt", L"text/plain"}, {L"py", L"text/x-python"}};
    EXPECT_TRUE(associations.IsRunnableType(L"sh"));
    EXPECT_TRUE(associations.IsRunnableType(L"desktop"));
    EXPECT_TRUE(associations.IsRunnableType(L"py"));
    EXPECT_FALSE(associations.IsRunnableType(L"txt"));
    EXPECT_FALSE(associations.IsRunnableType(L"unknown"));
}

TEST_F(EditAssociations, TerminalProgramsAreKnownByNameLinkOrDesktopEntry) {
    const std::string apps = m_temp.Path() + "/share/applications";
    std::filesystem::create_directories(apps);
    WriteFileText(apps + "/console.desktop",
                  "[Desktop Entry]\nType=Application\nExec=\"" + bin + "/ed1\" %F\nTerminal=true\n");
    WriteFileText(apps + "/windowed.desktop", "[Desktop Entry]\nType=Application\nExec=ed2 %F\nTerminal=false\n");
    // Terminal=true in another group is not the entry's own.
    WriteFileText(apps + "/action.desktop", "[Desktop Entry]\nExec=my-gui %F\n[Desktop Action x]\nTerminal=true\n");
    WriteFileText(apps + "/tryexec.desktop", "[Desktop Entry]\nTryExec=tuiedit\nExec=sh -c tuiedit\nTerminal=true\n");
    // As the system's "editor" alternative leads to a console editor.
    std::filesystem::create_directories(m_temp.Path() + "/alternatives");
    MakeProgram(m_temp.Path() + "/alternatives/nano");
    std::filesystem::create_symlink(m_temp.Path() + "/alternatives/nano", bin + "/editor");
    const std::vector<wxString> dirs{FromUtf8(m_temp.Path() + "/missing"), FromUtf8(m_temp.Path() + "/share")};
    struct Row {
        const wchar_t* program;
        bool terminal;
    };
    const Row rows[] = {
        {L"/usr/bin/vim", true},     {L"vi", true},           {L"/opt/x/nano", true},    {L"{bin}/editor", true},
        {L"{bin}/ed1", true},        {L"/elsewhere/ed1", false}, {L"ed2", false},         {L"{bin}/ed2", false},
        {L"my-gui", false},          {L"/usr/bin/tuiedit", true}, {L"/usr/bin/gedit", false}, {L"vimx", false},
        {L"", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IsTerminalProgram(B(row.program), dirs), row.terminal) << B(row.program);
}

TEST_F(EditAssociations, AProgramWithoutAWindowGivesWayToTheDesktopHandler) {
    MakeProgram(bin + "/vim");
    struct Row {
        const wchar_t* custom;
        const wchar_t* defaultEditor;
        const wchar_t* desktopTxt;
        bool opener;
        const wchar_t* command;
        bool exists;
        std::vector<const wchar_t*> argv;
    };
    const Row rows[] = {
        // No editor set and the desktop's text editor is a console one.
        {L"", L"", L"{bin}/vim %s", true, L"xdg-open \"/h/a b.txt\"", true, {L"{bin}/xdg-open", L"/h/a b.txt"}},
        {L"", L"1", L"vim %s", true, L"xdg-open \"/h/a b.txt\"", true, {L"{bin}/xdg-open", L"/h/a b.txt"}},
        {L"txt vim -R", L"", nullptr, true, L"xdg-open \"/h/a b.txt\"", true, {L"{bin}/xdg-open", L"/h/a b.txt"}},
        // Without the desktop's handler the file cannot be shown: its name stands as the missing program.
        {L"", L"2vim", nullptr, false, L"xdg-open", false, {}},
        // A program with a window is started as it is.
        {L"", L"2ed1", nullptr, true, L"ed1 \"/h/a b.txt\"", true, {L"{bin}/ed1", L"/h/a b.txt"}},
    };
    for (const Row& row : rows) {
        const std::string opener = bin + "/xdg-open";
        if (row.opener)
            MakeProgram(opener);
        else
            std::remove(opener.c_str());
        options.texts[OPTION_EDIT_CUSTOMASSOCIATIONS] = B(row.custom);
        options.texts[OPTION_EDIT_DEFAULTEDITOR] = B(row.defaultEditor);
        types.commands.clear();
        if (row.desktopTxt)
            types.commands[L"txt"] = B(row.desktopTxt);
        const COpenCommand command = associations.GetOpenCommand(L"/h/a b.txt");
        const wxString label = B(row.custom) + L" | " + B(row.defaultEditor);
        EXPECT_EQ(command.command, B(row.command)) << label;
        EXPECT_EQ(command.programExists, row.exists) << label;
        std::vector<wxString> argv;
        for (const wchar_t* arg : row.argv)
            argv.push_back(B(arg));
        EXPECT_EQ(command.argv, argv) << label;
    }
}

TEST_F(EditAssociations, ExpandProgramPathSearchesOnlyAbsoluteDirectories) {
    // A program in the working directory is never found through an empty or relative PATH entry.
    const std::string work = m_temp.Path() + "/work";
    mkdir(work.c_str(), 0755);
    MakeProgram(work + "/here-only");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(work.c_str()), 0);
    CScopedEnv path("PATH", ":.:relative:" + bin);
    struct Row {
        const wchar_t* program;
        bool found;
        const wchar_t* result;
    };
    const Row rows[] = {
        {L"ed1", true, L"{bin}/ed1"},
        {L"my editor", true, L"{bin}/my editor"},
        {L"/abs/not/checked", true, L"/abs/not/checked"},
        {L"here-only", false, L"here-only"},
        {L"nothere", false, L"nothere"},
        {L"", false, L""},
    };
    for (const Row& row : rows) {
        wxString program = row.program;
        EXPECT_EQ(ExpandProgramPath(program), row.found) << row.program;
        EXPECT_EQ(program, B(row.result)) << row.program;
    }
    {
        CScopedEnv none("PATH", "");
        unsetenv("PATH");
        wxString program = L"ed1";
        EXPECT_FALSE(ExpandProgramPath(program));
    }
    EXPECT_EQ(chdir(old), 0);
}

TEST_F(EditAssociations, AssociationDialogStoresItsChoice) {
    CNewAssociationLogic logic(options, associations);
    EXPECT_EQ(CNewAssociationLogic::DialogExtension(L"notes.txt"), L"txt");
    EXPECT_EQ(CNewAssociationLogic::DialogExtension(L".bashrc"), L".");
    EXPECT_EQ(CNewAssociationLogic::DialogExtension(L"Makefile"), L"");

    EXPECT_EQ(logic.Store(L"txt", true, B(L"\"{bin}/my editor"), false), CNewAssociationLogic::BadQuoting);
    EXPECT_EQ(logic.Store(L"txt", true, B(L"{bin}/none -x"), false), CNewAssociationLogic::ProgramMissing);
    EXPECT_EQ(options.texts[OPTION_EDIT_CUSTOMASSOCIATIONS], L"") << "nothing stored on refusal";

    options.texts[OPTION_EDIT_CUSTOMASSOCIATIONS] = L"c /bin/true";
    EXPECT_EQ(logic.Store(L"", true, B(L"{bin}/ed1 -n"), false), CNewAssociationLogic::Stored);
    EXPECT_EQ(logic.Store(L".", true, B(L"{bin}/ed1"), false), CNewAssociationLogic::Stored);
    EXPECT_EQ(options.texts[OPTION_EDIT_CUSTOMASSOCIATIONS], B(L"c /bin/true\n/ {bin}/ed1 -n\n. {bin}/ed1"));

    // The system's editor: its full path only, quoted for the blank, without the desktop's arguments.
    EXPECT_EQ(logic.Store(L"md", false, wxString(), false), CNewAssociationLogic::NoTextEditor);
    types.commands[L"txt"] = B(L"\"{bin}/my editor\" --new %s");
    options.texts[OPTION_EDIT_CUSTOMASSOCIATIONS].clear();
    EXPECT_EQ(logic.Store(L"md", false, wxString(), false), CNewAssociationLogic::Stored);
    EXPECT_EQ(options.texts[OPTION_EDIT_CUSTOMASSOCIATIONS], B(L"md \"{bin}/my editor\""));

    EXPECT_EQ(logic.Store(L"md", false, wxString(), true), CNewAssociationLogic::Stored);
    EXPECT_EQ(options.texts[OPTION_EDIT_DEFAULTEDITOR], L"1");
    EXPECT_EQ(logic.Store(L"md", true, B(L"{bin}/ed2 -a"), true), CNewAssociationLogic::Stored);
    EXPECT_EQ(options.texts[OPTION_EDIT_DEFAULTEDITOR], B(L"2{bin}/ed2 -a"));
}

// What a real program gets: the stand-in editor logs its argument vector; a shell anywhere on the way would
// run "$(id)" or split at ";".
TEST_F(EditAssociations, PathsReachTheProgramAsOneArgument) {
    const std::string log = m_temp.Path() + "/argv.log";
    CScopedEnv logEnv("FAKE_EDITOR_LOG", log);
    CScopedEnv delay("FAKE_EDITOR_DELAY", "-1");
    options.texts[OPTION_EDIT_CUSTOMASSOCIATIONS] = L"txt " FAKE_EDITOR_PATH L" --wait";
    const wxString dir = FromUtf8(m_temp.Path()) + L"/files/";
    mkdir((m_temp.Path() + "/files").c_str(), 0755);
    const wxString names[] = {L"a b.txt", L"q\"uo'te.txt", L"back\\slash.txt", L"$(id).txt",
                              L"x;touch pwned.txt", L"-rf.txt", L"`id` *.txt"};
    for (const wxString& name : names) {
        const COpenCommand command = associations.GetOpenCommand(dir + name);
        ASSERT_TRUE(command.programExists) << name;
        ASSERT_TRUE(LaunchProgram(command.argv)) << name;
    }
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        lines.clear();
        if (FileExists(log)) {
            const std::string text = ReadFileText(log);
            size_t start = 0;
            for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
                lines.push_back(text.substr(start, end - start));
        }
        if (lines.size() >= std::size(names))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(lines.size(), std::size(names));
    // The order of the children's lines is theirs; each expected line must be there once.
    for (const wxString& name : names) {
        wxString expected = L"[\"--wait\", \"";
        for (wxUniChar c : dir + name) {
            if (c == L'"' || c == L'\\')
                expected += L'\\';
            expected += c;
        }
        expected += L"\"]";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(expected.utf8_str())), 1) << expected;
    }
    EXPECT_FALSE(FileExists("pwned.txt"));
    EXPECT_FALSE(FileExists(m_temp.Path() + "/files/pwned.txt"));
    EXPECT_FALSE(LaunchProgram({L"relative-name", L"x"})) << "only absolute programs run";
}

// ---- the private directory

class PrivateDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        tmp = m_temp.Path();
        m_tmpdir = std::make_unique<CScopedEnv>("TMPDIR", tmp);
    }
    std::string Dir(int n) const { return tmp + "/wh3temp-" + std::to_string(n); }

    CTempDir m_temp;
    std::string tmp;
    std::unique_ptr<CScopedEnv> m_tmpdir;
};

TEST_F(PrivateDirectory, TemporaryDirectoryFromTheEnvironment) {
    CScopedEnv tmpVar("TMP", "/from/tmp");
    {
        CScopedEnv empty("TMPDIR", "");
        EXPECT_EQ(CEditPrivateDirectory::SystemTempDirectory(), L"/from/tmp") << "an empty value counts as unset";
    }
    CScopedEnv missing("TMPDIR", tmp + "/missing");
    CEditPrivateDirectory dir;
    EXPECT_EQ(dir.Get(), L"") << "no fallback when TMPDIR names a missing directory";
}

TEST_F(PrivateDirectory, AFileSystemThatCannotKeepItPrivateFailsOnceWithAReason) {
    // A temporary directory whose new directories keep mode 0755 whatever is asked (vfat, some network mounts):
    // one attempt, the directory made is taken away again, and the reason names the temporary directory.
    int attempts = 0;
    CEditPrivateDirectory dir([&](int fd) {
        ++attempts;
        fchmod(fd, 0755);
    });
    EXPECT_EQ(dir.Get(), L"");
    EXPECT_EQ(attempts, 1);
    EXPECT_FALSE(FileExists(Dir(1))) << "nothing left behind";
    EXPECT_NE(dir.GetError().Find(L"0700"), wxNOT_FOUND) << dir.GetError();
    EXPECT_NE(dir.GetError().Find(FromUtf8(tmp)), wxNOT_FOUND) << dir.GetError();
    EXPECT_FALSE(dir.IsOpen());

    // Every name taken: the walk ends at the bound with its own reason.
    for (unsigned long n = 1; n <= CEditPrivateDirectory::maxNames; ++n)
        WriteFileText(Dir(static_cast<int>(n)), "");
    CEditPrivateDirectory full;
    EXPECT_EQ(full.Get(), L"");
    EXPECT_NE(full.GetError().Find(L"No free name"), wxNOT_FOUND) << full.GetError();

    CScopedEnv missing("TMPDIR", tmp + "/missing");
    CEditPrivateDirectory none;
    EXPECT_EQ(none.Get(), L"");
    EXPECT_NE(none.GetError().Find(L"does not exist"), wxNOT_FOUND) << none.GetError();
}

TEST_F(PrivateDirectory, TwoClientsAndAStaleOne) {
    // A stale directory of a client that ended: its lock is free, its files go, a hidden one keeps it.
    mkdir(Dir(1).c_str(), 0700);
    WriteFileText(Dir(1) + "/wh3temp-lockfile", "");
    WriteFileText(Dir(1) + "/notes.txt", "x");
    mkdir(Dir(2).c_str(), 0700);
    WriteFileText(Dir(2) + "/a.txt", "x");
    WriteFileText(Dir(2) + "/.bashrc", "x");

    // Another running client holds the lock of its own directory.
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    mkdir(Dir(3).c_str(), 0700);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const int fd = open((Dir(3) + "/wh3temp-lockfile").c_str(), O_CREAT | O_RDWR, 0600);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        fcntl(fd, F_SETLKW, &lock);
        char c = 'y';
        (void)!write(toParent[1], &c, 1);
        (void)!read(toChild[0], &c, 1);
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);

    CEditPrivateDirectory dir;
    const wxString path = dir.Get();
    EXPECT_EQ(path, FromUtf8(Dir(1)) + L"/") << "the freed number is taken again";
    EXPECT_EQ(FileMode(Dir(1)) & 07777, 0700u);
    EXPECT_TRUE(FileExists(Dir(1) + "/wh3temp-lockfile"));
    EXPECT_FALSE(FileExists(Dir(1) + "/notes.txt"));
    EXPECT_TRUE(FileExists(Dir(2) + "/.bashrc"));
    EXPECT_FALSE(FileExists(Dir(2) + "/a.txt"));
    EXPECT_TRUE(FileExists(Dir(3) + "/wh3temp-lockfile")) << "a running client's directory stays";

    // The second client of this process takes the next free number.
    CEditPrivateDirectory second;
    EXPECT_EQ(second.Get(), FromUtf8(Dir(4)) + L"/");
    EXPECT_TRUE(FileExists(Dir(3) + "/wh3temp-lockfile"));
    EXPECT_TRUE(FileExists(Dir(1))) << "its lock is held by this process";

    // Once the other client ended, its directory is stale for the next one.
    ASSERT_EQ(write(toChild[1], &c, 1), 1);
    int status;
    waitpid(child, &status, 0);
    second.Release();
    second.Remove();
    CEditPrivateDirectory third;
    EXPECT_EQ(third.Get(), FromUtf8(Dir(3)) + L"/");
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        close(fd);

    // Giving up: lock file gone, directory removed when empty.
    dir.Release();
    EXPECT_FALSE(FileExists(Dir(1) + "/wh3temp-lockfile"));
    dir.Remove();
    EXPECT_FALSE(FileExists(Dir(1)));
}

TEST_F(PrivateDirectory, PlantedNamesAreLeftAlone) {
    // A link named like a private directory, to a directory holding a file to lose.
    const std::string victim = tmp + "/victim";
    mkdir(victim.c_str(), 0700);
    WriteFileText(victim + "/precious.txt", "x");
    ASSERT_EQ(symlink(victim.c_str(), Dir(7).c_str()), 0);
    // Directories that are not private: too open, or (where the machine allows) another owner's.
    mkdir(Dir(1).c_str(), 0755);
    chmod(Dir(1).c_str(), 0755);
    WriteFileText(Dir(1) + "/keep.txt", "x");
    bool otherOwner = false;
    if (geteuid() == 0) {
        mkdir(Dir(2).c_str(), 0700);
        WriteFileText(Dir(2) + "/keep.txt", "x");
        otherOwner = chown(Dir(2).c_str(), 65534, 65534) == 0;
    }
    // A file taking a number.
    WriteFileText(Dir(3), "x");

    CEditPrivateDirectory dir;
    const wxString path = dir.Get();
    EXPECT_TRUE(FileExists(victim + "/precious.txt"));
    EXPECT_TRUE(FileExists(Dir(1) + "/keep.txt"));
    if (otherOwner) {
        EXPECT_TRUE(FileExists(Dir(2) + "/keep.txt"));
    }
    EXPECT_TRUE(FileExists(Dir(3)));
    EXPECT_EQ(path, FromUtf8(Dir(otherOwner ? 4 : 2)) + L"/");
    struct stat info;
    ASSERT_EQ(lstat(std::string(path.utf8_str()).c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, geteuid());
}

TEST(PrivateDirectoryNames, CopyNamesAndVariants) {
    struct Row {
        const wchar_t* remote;
        bool ok;
        const wchar_t* local;
        const wchar_t* second;
    };
    const Row rows[] = {
        {L"notes.txt", true, L"notes.txt", L"notes 2.txt"},
        {L"archive.tar.gz", true, L"archive.tar.gz", L"archive.tar 2.gz"},
        {L".bashrc", true, L".bashrc", L".bashrc 2"},
        {L"Makefile", true, L"Makefile", L"Makefile 2"},
        {L"a/b", true, L"a_b", L"a_b 2"},
        {L"/", true, L"_", L"_ 2"},
        {L"..", false, L"", nullptr},
        {L".", false, L"", nullptr},
        {L"", false, L"", nullptr},
        {L"a\0b", false, L"", nullptr},
    };
    for (const Row& row : rows) {
        wxString remote(row.remote);
        if (wxString(row.remote) == L"a")
            remote = wxString(L"a") + wxUniChar(0) + L"b";
        wxString local;
        EXPECT_EQ(CEditPrivateDirectory::CopyName(remote, local), row.ok) << row.remote;
        EXPECT_EQ(local, row.local) << row.remote;
        if (row.second) {
            EXPECT_EQ(CEditPrivateDirectory::NameVariant(local, 2), row.second) << row.remote;
        }
    }
}

// ---- the edit handler

class CFakeEditServices final : public CEditHandlerServices {
public:
    COptionsBase& Options() override { return options; }
    CDesktopTypes& DesktopTypes() override { return types; }
    bool Launch(const std::vector<wxString>& argv) override {
        launches.push_back(argv);
        return launchResult;
    }
    int ConfirmChangedFile(int kind, const CEditedFile& file, bool& finish) override {
        asked.push_back(kind == EDITKIND_LOCAL ? file.file : file.name);
        if (onAsk)
            onAsk();
        finish = finishAnswer;
        return answer;
    }
    bool IsMouseButtonDown() override { return mouseDown; }
    bool IsTopWindowMinimised() override { return minimised; }
    void RequestAttention() override { ++attention; }
    void Bell() override { ++bells; }
    void LogError(const wxString& text) override { errors.push_back(text); }

    CEditOptions options;
    CTableTypes types;
    bool launchResult = true;
    std::vector<std::vector<wxString>> launches;
    int answer = wxID_YES;
    bool finishAnswer = false;
    std::function<void()> onAsk;
    std::vector<wxString> asked;
    bool mouseDown = false;
    bool minimised = false;
    int attention = 0;
    int bells = 0;
    std::vector<wxString> errors;
};

class EditHandler : public ::testing::Test {
protected:
    void SetUp() override {
        m_tmpdir = std::make_unique<CScopedEnv>("TMPDIR", m_temp.Path());
        MakeProgram(m_temp.Path() + "/editor");
        services.options.texts[OPTION_EDIT_DEFAULTEDITOR] = L"2" + FromUtf8(m_temp.Path()) + L"/editor";
        server.SetHost(L"ftp.example.test", 21);
        remote.SetPath(L"/pub");
        handler = CEditHandler::Create(services);
        handler->SetQueue(&f.queue);
        f.services.options.SetOptionNumber(OPTION_NUMTRANSFERS, 1);
        f.queue.CreateTransferEngines();
    }
    void TearDown() override {
        if (CEditHandler::Instance())
            CEditHandler::Instance()->Shutdown();
    }
    wxString Local(const std::string& name, const std::string& text = "x") {
        const std::string path = m_temp.Path() + "/" + name;
        WriteFileText(path, text);
        return FromUtf8(path);
    }
    // The file looks saved again: its time moves on.
    static void Touch(const wxString& path, int seconds) {
        struct utimbuf times;
        times.actime = times.modtime = time(nullptr) + seconds;
        utime(std::string(path.utf8_str()).c_str(), &times);
    }
    // The queued transfers as (download, local file, remote file, edit kind).
    std::vector<std::tuple<bool, wxString, wxString, int>> Queued() {
        std::vector<std::tuple<bool, wxString, wxString, int>> items;
        for (CServerItem* serverItem : f.queue.ServerItems()) {
            for (unsigned int i = 0; i < serverItem->GetChildrenCount(false); ++i) {
                auto* item = static_cast<CFileItem*>(serverItem->GetChild(i, false));
                items.emplace_back(item->Download(), item->GetLocalPath().GetPath() + item->GetLocalFile(),
                                   item->GetRemoteFile(), item->editKind);
            }
        }
        return items;
    }
    wxString Remote(const wxString& name, const CServerPath& path) {
        wxString local = name;
        EXPECT_TRUE(handler->RegisterFile(EDITKIND_REMOTE, local, path, server));
        return local;
    }

    CTempDir m_temp;
    std::unique_ptr<CScopedEnv> m_tmpdir;
    CFakeEditServices services;
    CQueueFixture f;
    CServerRecord server;
    CServerPath remote;
    CEditHandler* handler = nullptr;
};

TEST_F(EditHandler, LocalFilesOpenedTrackedAndUploaded) {
    const wxString notes = Local("notes.txt");
    // Not tracked: opened, never recorded.
    services.options.numbers[OPTION_EDIT_TRACK_LOCAL] = 0;
    wxString name = notes;
    EXPECT_TRUE(handler->RegisterFile(EDITKIND_LOCAL, name, CServerPath(), CServerRecord()));
    ASSERT_EQ(services.launches.size(), 1u);
    EXPECT_EQ(services.launches[0].size(), 2u) << "the editor and exactly one argument";
    EXPECT_EQ(services.launches[0].back(), notes);
    EXPECT_EQ(handler->QueryFileState(notes), EDITSTATE_UNREGISTERED);

    // Tracked, but the program does not start: true and no record.
    services.options.numbers[OPTION_EDIT_TRACK_LOCAL] = 1;
    services.launchResult = false;
    EXPECT_TRUE(handler->RegisterFile(EDITKIND_LOCAL, name, remote, server));
    EXPECT_EQ(handler->QueryFileState(notes), EDITSTATE_UNREGISTERED);

    services.launchResult = true;
    EXPECT_TRUE(handler->RegisterFile(EDITKIND_LOCAL, name, remote, server));
    EXPECT_EQ(handler->QueryFileState(notes), EDITSTATE_EDIT);
    EXPECT_FALSE(handler->RegisterFile(EDITKIND_LOCAL, name, remote, server)) << "one record per file";
    EXPECT_FALSE(handler->IsCheckTimerRunning()) << "registering does not start the check timer";

    // Unchanged: no question. Changed: asked; Yes queues the upload with the local edit kind.
    handler->ScanForModifiedFiles(false);
    EXPECT_TRUE(services.asked.empty());
    EXPECT_TRUE(handler->IsCheckTimerRunning());
    Touch(notes, 10);
    handler->ScanForModifiedFiles(false);
    ASSERT_EQ(services.asked, std::vector<wxString>{notes});
    EXPECT_EQ(handler->QueryFileState(notes), EDITSTATE_UPLOAD);
    const auto queued = Queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0], std::make_tuple(false, notes, wxString(L"notes.txt"), int(EDITKIND_LOCAL)));
    EXPECT_FALSE(handler->RemoveLocalFile(notes)) << "refused while uploading";

    // A failed upload keeps the old time: the change is offered again, and the failure is logged.
    handler->OnLocalUploadDone(false, notes);
    EXPECT_EQ(handler->QueryFileState(notes), EDITSTATE_EDIT);
    EXPECT_EQ(services.errors.size(), 1u);
    services.answer = wxID_NO;
    handler->ScanForModifiedFiles(false);
    EXPECT_EQ(services.asked.size(), 2u);
    // No with the box clear: not asked again until saved again.
    handler->ScanForModifiedFiles(false);
    EXPECT_EQ(services.asked.size(), 2u);
    // No with the box set: forgotten, the file stays.
    Touch(notes, 20);
    services.finishAnswer = true;
    handler->ScanForModifiedFiles(false);
    EXPECT_EQ(handler->QueryFileState(notes), EDITSTATE_UNREGISTERED);
    EXPECT_TRUE(FileExists(std::string(notes.utf8_str())));
    EXPECT_FALSE(handler->IsCheckTimerRunning());
}

TEST_F(EditHandler, RemoteCopiesNamesStatesAndRemoval) {
    CServerPath other;
    other.SetPath(L"/other");
    const wxString first = Remote(L"notes.txt", remote);
    const wxString second = Remote(L"notes.txt", other);
    const wxString dir = handler->GetLocalDirectory();
    EXPECT_EQ(first, dir + L"notes.txt");
    EXPECT_EQ(second, dir + L"notes 2.txt");
    EXPECT_EQ(FileMode(std::string(first.utf8_str())) & 0777, 0600u) << "copies are made 0600";
    wxString again = L"notes.txt";
    EXPECT_FALSE(handler->RegisterFile(EDITKIND_REMOTE, again, remote, server));
    EXPECT_EQ(handler->QueryFileState(L"notes.txt", remote, server), EDITSTATE_DOWNLOAD);
    EXPECT_EQ(handler->CountFiles(EDITKIND_REMOTE, EDITSTATE_DOWNLOAD, &server), 2u);
    EXPECT_FALSE(handler->RemoveRemoteFile(L"notes.txt", remote, server)) << "refused while downloading";

    // A refused name rings the bell and records nothing.
    wxString dots = L"..";
    EXPECT_FALSE(handler->RegisterFile(EDITKIND_REMOTE, dots, remote, server));
    EXPECT_EQ(services.bells, 1);
    EXPECT_EQ(handler->CountFiles(EDITKIND_NONE, -1, nullptr), 2u);

    // The download ends: opened in the editor. A failed one is dropped with its partial copy.
    WriteFileText(std::string(first.utf8_str()), "downloaded\n");
    handler->OnTransferDone(true, L"notes.txt", remote, server);
    EXPECT_EQ(handler->QueryFileState(L"notes.txt", remote, server), EDITSTATE_EDIT);
    ASSERT_EQ(services.launches.size(), 1u);
    EXPECT_EQ(services.launches[0].back(), first);
    handler->OnTransferDone(false, L"notes.txt", other, server);
    EXPECT_EQ(handler->QueryFileState(L"notes.txt", other, server), EDITSTATE_UNREGISTERED);
    EXPECT_FALSE(FileExists(std::string(second.utf8_str())));
    EXPECT_TRUE(handler->IsCheckTimerRunning());

    // A changed copy counts as unsent; Yes with finish uploads and unedits.
    Touch(first, 10);
    EXPECT_EQ(handler->CountUnsentChanges(), 1u);
    services.finishAnswer = true;
    handler->ScanForModifiedFiles(false);
    EXPECT_EQ(handler->QueryFileState(L"notes.txt", remote, server), EDITSTATE_UPLOAD_AND_UNEDIT);
    EXPECT_EQ(handler->CountUnsentChanges(), 0u);
    // It fails: the copy stays as a failed upload, counted as unsent, and can be discarded.
    handler->OnTransferDone(false, L"notes.txt", remote, server);
    EXPECT_EQ(handler->QueryFileState(L"notes.txt", remote, server), EDITSTATE_UPLOAD_FAILED);
    EXPECT_EQ(handler->CountUnsentChanges(), 1u);
    EXPECT_EQ(handler->CountFiles(EDITKIND_REMOTE, EDITSTATE_UPLOAD_FAILED, &server), 1u);
    EXPECT_FALSE(handler->DiscardFailedUploads(EDITSTATE_EDIT, nullptr));
    // Retried with unedit; this time it succeeds, the copy goes.
    EXPECT_TRUE(handler->UploadEditedFile(L"notes.txt", remote, server, true));
    handler->OnTransferDone(true, L"notes.txt", remote, server);
    EXPECT_EQ(handler->QueryFileState(L"notes.txt", remote, server), EDITSTATE_UNREGISTERED);
    EXPECT_FALSE(FileExists(std::string(first.utf8_str())));

    // A failed plain upload goes back to editing with the old time, so it is offered again.
    const wxString third = Remote(L"b.txt", remote);
    handler->OnTransferDone(true, L"b.txt", remote, server);
    Touch(third, 30);
    services.finishAnswer = false;
    handler->ScanForModifiedFiles(false);
    EXPECT_EQ(handler->QueryFileState(L"b.txt", remote, server), EDITSTATE_UPLOAD);
    handler->OnTransferDone(false, L"b.txt", remote, server);
    EXPECT_EQ(handler->QueryFileState(L"b.txt", remote, server), EDITSTATE_EDIT);
    EXPECT_EQ(handler->CountUnsentChanges(), 1u);
    const size_t asked = services.asked.size();
    handler->ScanForModifiedFiles(false);
    EXPECT_EQ(services.asked.size(), asked + 1);

    // A leftover file that no record uses is deleted and its name reused.
    const wxString leftover = dir + L"c.txt";
    WriteFileText(std::string(leftover.utf8_str()), "old");
    EXPECT_EQ(Remote(L"c.txt", remote), leftover);
    EXPECT_EQ(ReadFileText(std::string(leftover.utf8_str())), "");
    // Shutdown deletes the copies and the directory.
    handler->Shutdown();
    EXPECT_EQ(CEditHandler::Instance(), nullptr);
    EXPECT_FALSE(FileExists(std::string(dir.utf8_str())));
}

TEST_F(EditHandler, ScanWaitsForTheMouseAndTheWindow) {
    const wxString notes = Local("notes.txt");
    wxString name = notes;
    ASSERT_TRUE(handler->RegisterFile(EDITKIND_LOCAL, name, remote, server));
    Touch(notes, 10);
    services.mouseDown = true;
    handler->ScanForModifiedFiles(false);
    EXPECT_TRUE(services.asked.empty());
    EXPECT_TRUE(handler->IsBusyTimerRunning()) << "retried in a second";
    services.mouseDown = false;
    services.minimised = true;
    handler->ScanForModifiedFiles(false);
    EXPECT_TRUE(services.asked.empty());
    EXPECT_EQ(services.attention, 1);
    services.minimised = false;

    // A scan while the question is open returns at once; a deferred one runs from the event loop.
    services.answer = wxID_NO;
    services.onAsk = [this]() { handler->ScanForModifiedFiles(false); };
    handler->ScanForModifiedFiles(true);
    EXPECT_TRUE(services.asked.empty());
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    EXPECT_EQ(services.asked.size(), 1u);

    // A question that cannot be shown skips the file until the next scan.
    Touch(notes, 20);
    services.onAsk = nullptr;
    services.answer = -1;
    handler->ScanForModifiedFiles(false);
    handler->ScanForModifiedFiles(false);
    EXPECT_EQ(services.asked.size(), 3u);
    EXPECT_EQ(handler->QueryFileState(notes), EDITSTATE_EDIT);

    // A vanished file is dropped without a question.
    wxRemoveFile(notes);
    handler->ScanForModifiedFiles(false);
    EXPECT_EQ(services.asked.size(), 3u);
    EXPECT_EQ(handler->QueryFileState(notes), EDITSTATE_UNREGISTERED);
}

TEST_F(EditHandler, TheQueueReportsFinishedEditTransfers) {
    // A view download through the queue, finished by its engine, reaches the handler and opens the copy.
    const wxString copy = Remote(L"view.txt", remote);
    wxString localName;
    const CLocalPathName dir(copy, &localName);
    f.queue.QueueFile(false, true, L"view.txt", localName, dir, remote, server, 5, EDITKIND_REMOTE);
    f.queue.CommitQueuedItems(true);
    CScriptedQueueEngine& engine = *f.services.engines.at(0);
    ASSERT_EQ(engine.running, cmd_connect);
    engine.Finish(WH_REPLY_OK);
    f.queue.OnEngineEvent(&engine);
    ASSERT_EQ(engine.running, cmd_transfer);
    WriteFileText(std::string(copy.utf8_str()), "data\n");
    engine.Finish(WH_REPLY_OK);
    f.queue.OnEngineEvent(&engine);
    EXPECT_EQ(handler->QueryFileState(L"view.txt", remote, server), EDITSTATE_EDIT);
    ASSERT_EQ(services.launches.size(), 1u);
    EXPECT_EQ(services.launches[0].back(), copy);
}

} // namespace

namespace {

// The toolkit's MIME database with a desktop file of the test claiming a type the system knows by extension
// (the toolkit reads the extensions from the system's globs): its Exec line's file field takes the path as one
// argument, whatever it holds.
TEST(DesktopTypes, ToolkitDatabaseFromADesktopFile) {
    CTempDir temp;
    const std::string data = temp.Path() + "/share";
    for (const char* dir : {"/share", "/share/applications"})
        mkdir((temp.Path() + dir).c_str(), 0755);
    // The toolkit lowercases the command it reads, so the program lies in a folder without capitals.
    const std::string bin = "/tmp/whedit-test-" + std::to_string(getpid());
    mkdir(bin.c_str(), 0755);
    MakeProgram(bin + "/whtest-editor");
    WriteFileText(data + "/applications/whtest.desktop",
                  "[Desktop Entry]\nType=Application\nName=Test editor\nExec=" + bin +
                      "/whtest-editor --edit %f\nMimeType=application/x-gameboy-rom;\n");
    WriteFileText(data + "/applications/defaults.list",
                  "[Default Applications]\napplication/x-gameboy-rom=whtest.desktop\n");
    CScopedEnv home("HOME", temp.Path());
    CScopedEnv dataHome("XDG_DATA_HOME", data);
    CScopedEnv dirs("XDG_DATA_DIRS", data);
    CToolkitDesktopTypes types;
    if (types.GetMimeType(L"gb") != L"application/x-gameboy-rom")
        GTEST_SKIP() << "the system's MIME globs do not know *.gb";
    CEditOptions options;
    CEditAssociations associations(options, types);
    const wxString file = L"/h/it's a \"file\" $(id).gb";
    const COpenCommand command = associations.GetSystemAssociation(file);
    const std::vector<wxString> expected{FromUtf8(bin) + L"/whtest-editor", L"--edit", file};
    std::error_code ec;
    std::filesystem::remove_all(bin, ec);
    ASSERT_TRUE(command.programExists) << command.command;
    EXPECT_EQ(command.argv, expected);
}

} // namespace
