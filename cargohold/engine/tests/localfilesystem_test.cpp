/*
 * Exercises CLocalFileSystem against a real directory tree instead of a mock. The fixture builds a
 * fresh tree under /tmp for each test, which addresses entries by short name: Raw gives the path
 * for POSIX calls and Path the same path as a wxString for the class under test. The tests read
 * types, sizes and modes, list directories and delete recursively, then check the disk with lstat
 * rather than with the class being tested. Some expectations depend on whether the process runs as
 * root, because root passes permission checks that stop other users.
 */
#include "localfilesystem.h"
#include "messagereporter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives a fixed answer and keeps the last question as "text|caption", so one comparison covers
// both strings.
class CAnswer : public CMessageReporter {
public:
    explicit CAnswer(bool yes) : m_yes(yes) {}
    void ShowMessage(const wxString&, const wxString&) override {}
    bool AskYesNo(const wxString& text, const wxString& caption) override {
        m_asked = text + wxT("|") + caption;
        return m_yes;
    }

    bool m_yes;
    wxString m_asked;
};

// A private tree: file (0644, 5 bytes), script (0755), dir/, dir/inner, link-to-dir -> dir,
// link-to-file -> file, dangling -> missing, and outside/ with a file that a link inside the tree points at.
class LocalFileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/localfs-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        m_root = tmpl;
        Write("file", "hello");
        // The mode of a newly created file depends on the umask, and FileInfo compares exact bits,
        // hence the explicit chmod.
        chmod(Raw("file").c_str(), 0644);
        Write("script", "#!/bin/sh\n");
        chmod(Raw("script").c_str(), 0755);
        // mkdir filters its mode through the umask. 0750 passes unchanged through 022 or 027, and
        // FileInfo expects exactly 0750.
        mkdir(Raw("dir").c_str(), 0750);
        Write("dir/inner", "x");
        symlink(Raw("dir").c_str(), Raw("link-to-dir").c_str());
        symlink(Raw("file").c_str(), Raw("link-to-file").c_str());
        // symlink does not require its target to exist, which is how the dangling entry is made.
        symlink(Raw("missing").c_str(), Raw("dangling").c_str());
    }

    void TearDown() override {
        // A test may leave "locked" at 0500, where a user other than root cannot unlink the entry
        // inside. In the other tests there is no such directory and the failing chmod is ignored.
        chmod(Raw("locked").c_str(), 0700);
        std::string command = "rm -rf '" + m_root + "'";
        ASSERT_EQ(0, std::system(command.c_str()));
    }

    std::string Raw(const std::string& name) const { return m_root + "/" + name; }
    wxString Path(const std::string& name) const { return wxString::FromUTF8(Raw(name)); }
    // The temporary stream is closed at the end of the statement, so the content is in the file
    // before a following line checks its size.
    void Write(const std::string& name, const std::string& content) { std::ofstream(Raw(name)) << content; }
    // lstat does not follow links, so this tells whether the link itself is there, even when it
    // dangles.
    bool Exists(const std::string& name) const {
        struct stat info;
        return lstat(Raw(name).c_str(), &info) == 0;
    }

    std::string m_root;
};

TEST_F(LocalFileSystemTest, FileTypes) {
    EXPECT_EQ(CLocalFileSystem::TypeFile, CLocalFileSystem::GetFileType(Path("file")));
    EXPECT_EQ(CLocalFileSystem::TypeDir, CLocalFileSystem::GetFileType(Path("dir")));
    EXPECT_EQ(CLocalFileSystem::TypeDir, CLocalFileSystem::GetFileType(Path("dir") + wxT("/")));
    EXPECT_EQ(CLocalFileSystem::TypeDir, CLocalFileSystem::GetFileType(Path("dir") + wxT("//")));
    // GetFileType describes the entry itself: a link stays TypeLink whether it leads to a
    // directory or nowhere.
    EXPECT_EQ(CLocalFileSystem::TypeLink, CLocalFileSystem::GetFileType(Path("link-to-dir")));
    EXPECT_EQ(CLocalFileSystem::TypeLink, CLocalFileSystem::GetFileType(Path("dangling")));
    EXPECT_EQ(CLocalFileSystem::TypeUnknown, CLocalFileSystem::GetFileType(Path("nothing")));
    // The root is nothing but a slash, so it has to survive the handling of trailing slashes
    // tested above.
    EXPECT_EQ(CLocalFileSystem::TypeDir, CLocalFileSystem::GetFileType(wxT("/")));
}

TEST_F(LocalFileSystemTest, FileInfo) {
    // Starts as true so that the EXPECT_FALSE below proves the call wrote it.
    bool isLink = true;
    std::int64_t size = 0;
    wxDateTime time;
    int mode = 0;
    EXPECT_EQ(CLocalFileSystem::TypeFile, CLocalFileSystem::GetFileInfo(Path("file"), isLink, &size, &time, &mode));
    EXPECT_FALSE(isLink);
    EXPECT_EQ(5, size);
    EXPECT_EQ(0644, mode); // permission bits exactly, octal mask
    EXPECT_TRUE(time.IsValid());
    EXPECT_LT((wxDateTime::Now() - time).GetSeconds().GetValue(), 3600);

    EXPECT_EQ(CLocalFileSystem::TypeFile, CLocalFileSystem::GetFileInfo(Path("script"), isLink, &size, &time, &mode));
    EXPECT_EQ(0755, mode);

    EXPECT_EQ(CLocalFileSystem::TypeDir, CLocalFileSystem::GetFileInfo(Path("dir"), isLink, &size, &time, &mode));
    EXPECT_EQ(-1, size);
    EXPECT_EQ(0750, mode);

    // Unlike GetFileType, GetFileInfo describes the target of a link; isLink is what tells that a
    // link was followed.
    EXPECT_EQ(CLocalFileSystem::TypeDir,
              CLocalFileSystem::GetFileInfo(Path("link-to-dir"), isLink, &size, &time, &mode));
    EXPECT_TRUE(isLink);
    EXPECT_EQ(CLocalFileSystem::TypeFile, CLocalFileSystem::GetFileInfo(Path("link-to-file"), isLink, &size));
    EXPECT_TRUE(isLink);
    EXPECT_EQ(5, size);

    // The outputs still hold values from the calls above, such as size 5 and a valid time. They
    // must be reset when the target is missing, not left stale.
    EXPECT_EQ(CLocalFileSystem::TypeUnknown,
              CLocalFileSystem::GetFileInfo(Path("dangling"), isLink, &size, &time, &mode));
    EXPECT_TRUE(isLink);
    EXPECT_EQ(-1, size);
    EXPECT_EQ(-1, mode);
    EXPECT_FALSE(time.IsValid());

    // A missing entry and a dangling link both give TypeUnknown; isLink alone separates them.
    EXPECT_EQ(CLocalFileSystem::TypeUnknown, CLocalFileSystem::GetFileInfo(Path("nothing"), isLink, &size));
    EXPECT_FALSE(isLink);
}

TEST_F(LocalFileSystemTest, EnumeratesEntries) {
    CLocalFileSystem fs;
    ASSERT_TRUE(fs.BeginFindFiles(wxString::FromUTF8(m_root) + wxT("/"), false));
    std::set<wxString> names;
    std::set<wxString> dirs;
    wxString name;
    bool isLink = false, isDir = false;
    std::int64_t size = 0;
    int mode = 0;
    while (fs.GetNextFile(name, isLink, isDir, &size, nullptr, &mode)) {
        names.insert(name);
        if (isDir)
            dirs.insert(name);
        // Enumeration reports a dangling link differently from GetFileInfo: isLink is false and
        // the mode is 0, where GetFileInfo gives true and -1.
        if (name == wxT("dangling")) {
            EXPECT_FALSE(isLink);
            EXPECT_EQ(-1, size);
            EXPECT_EQ(0, mode);
        }
        if (name == wxT("link-to-file")) {
            EXPECT_TRUE(isLink);
            EXPECT_EQ(5, size);
        }
    }
    EXPECT_EQ((std::set<wxString>{wxT("file"), wxT("script"), wxT("dir"), wxT("link-to-dir"), wxT("link-to-file"),
                                  wxT("dangling")}),
              names);
    EXPECT_EQ((std::set<wxString>{wxT("dir"), wxT("link-to-dir")}), dirs);

    // The same object starts a new search, this time without a trailing slash and for directories
    // only. Links to directories count as directories.
    ASSERT_TRUE(fs.BeginFindFiles(wxString::FromUTF8(m_root), true));
    std::set<wxString> dirsOnly;
    while (fs.GetNextFile(name))
        dirsOnly.insert(name);
    EXPECT_EQ((std::set<wxString>{wxT("dir"), wxT("link-to-dir")}), dirsOnly);

    // Repeats the search with the detailed overload, since both forms of GetNextFile must filter
    // alike.
    ASSERT_TRUE(fs.BeginFindFiles(wxString::FromUTF8(m_root), true));
    std::set<wxString> dirsOnlyDetailed;
    while (fs.GetNextFile(name, isLink, isDir)) {
        EXPECT_TRUE(isDir);
        dirsOnlyDetailed.insert(name);
    }
    EXPECT_EQ(dirsOnly, dirsOnlyDetailed);

    EXPECT_FALSE(fs.BeginFindFiles(Path("nothing"), false));
    // After a failed BeginFindFiles there is nothing to fetch, and GetNextFile has to say so.
    EXPECT_FALSE(fs.GetNextFile(name));
}

TEST_F(LocalFileSystemTest, EnumeratesTheRootWithoutDots) {
    CLocalFileSystem fs;
    ASSERT_TRUE(fs.BeginFindFiles(wxT("/"), true));
    wxString name;
    bool sawTmp = false;
    while (fs.GetNextFile(name)) {
        EXPECT_NE(wxT("."), name);
        EXPECT_NE(wxT(".."), name);
        bool isLink = false;
        // A link to a directory passes as well, because GetFileInfo follows it.
        EXPECT_EQ(CLocalFileSystem::TypeDir, CLocalFileSystem::GetFileInfo(wxT("/") + name, isLink)) << name;
        sawTmp |= name == wxT("tmp");
    }
    // Guards against a loop that never ran; /tmp must exist, as the fixture has put its tree
    // there.
    EXPECT_TRUE(sawTmp);
}

TEST_F(LocalFileSystemTest, RecursiveDeleteRemovesLinksNotTargets) {
    mkdir(Raw("outside").c_str(), 0700);
    Write("outside/keep", "k");
    mkdir(Raw("tree").c_str(), 0700);
    mkdir(Raw("tree/sub").c_str(), 0700);
    Write("tree/sub/f", "f");
    Write("tree/.hidden", "h");
    // The link is the only way from "tree" to "outside", so a deletion that followed it would take
    // outside/keep along.
    symlink(Raw("outside").c_str(), Raw("tree/link").c_str());

    std::vector<wxString> remaining;
    EXPECT_TRUE(CLocalFileSystem::RecursiveDelete(Path("tree") + wxT("/"), nullptr, &remaining));
    EXPECT_TRUE(remaining.empty());
    EXPECT_FALSE(Exists("tree"));
    EXPECT_TRUE(Exists("outside/keep"));

    // A link given directly is removed, its target stays.
    EXPECT_TRUE(CLocalFileSystem::RecursiveDelete(Path("link-to-dir"), nullptr));
    EXPECT_FALSE(Exists("link-to-dir"));
    EXPECT_TRUE(Exists("dir/inner"));
}

TEST_F(LocalFileSystemTest, RecursiveDeleteAsksFirst) {
    CAnswer no(false);
    // A refusal returns true although nothing was deleted, so true alone does not prove that the
    // files are gone.
    EXPECT_TRUE(CLocalFileSystem::RecursiveDelete(std::list<wxString>{Path("file"), Path("dir")}, &no));
    EXPECT_EQ(wxT("Really delete all selected files and/or directories?|Confirmation needed"), no.m_asked);
    EXPECT_TRUE(Exists("file"));
    EXPECT_TRUE(Exists("dir/inner"));

    CAnswer yes(true);
    EXPECT_TRUE(CLocalFileSystem::RecursiveDelete(std::list<wxString>{Path("file"), Path("dir")}, &yes));
    EXPECT_FALSE(Exists("file"));
    EXPECT_FALSE(Exists("dir"));
}

TEST_F(LocalFileSystemTest, RecursiveDeleteReportsWhatRemains) {
    // Nobody, root included, can remove a file of the process file system.
    std::vector<wxString> remaining;
    // The entry that fails comes first, which shows that the remaining items are still processed.
    EXPECT_FALSE(CLocalFileSystem::RecursiveDelete(std::list<wxString>{wxT("/proc/self/status"), Path("script")},
                                                   nullptr, &remaining));
    EXPECT_EQ((std::vector<wxString>{wxT("/proc/self/status")}), remaining);
    EXPECT_FALSE(Exists("script"));

    // Root can unlink entries regardless of the directory's mode, so the case holds for other
    // users only.
    if (geteuid() != 0) {
        // An unwritable directory keeps its entry, and so itself.
        mkdir(Raw("locked").c_str(), 0700);
        Write("locked/stuck", "s");
        // Removing an entry needs write permission on its directory. 0500 still lets the directory
        // be listed, so the entry is found but stays.
        chmod(Raw("locked").c_str(), 0500);
        EXPECT_FALSE(CLocalFileSystem::RecursiveDelete(Path("locked"), nullptr, &remaining));
        // The child is listed before its directory. The /proc entry from the first call is gone,
        // so the vector is refilled and not appended to.
        EXPECT_EQ((std::vector<wxString>{Path("locked/stuck"), Path("locked")}), remaining);
        EXPECT_TRUE(Exists("locked/stuck"));
    }
}

TEST_F(LocalFileSystemTest, UnreadableEntries) {
    Write("secret", "1234");
    chmod(Raw("secret").c_str(), 0);
    mkdir(Raw("closed").c_str(), 0);

    bool isLink = false;
    std::int64_t size = 0;
    int mode = -1;
    // Reading size and mode needs search permission on the parent directory, not read permission
    // on the entry, so mode 0 does not get in the way.
    EXPECT_EQ(CLocalFileSystem::TypeFile, CLocalFileSystem::GetFileInfo(Path("secret"), isLink, &size, nullptr, &mode));
    EXPECT_EQ(4, size);
    EXPECT_EQ(0, mode);
    EXPECT_EQ(CLocalFileSystem::TypeDir, CLocalFileSystem::GetFileInfo(Path("closed"), isLink, &size, nullptr, &mode));
    EXPECT_EQ(0, mode);

    CLocalFileSystem fs;
    // Listing a directory with mode 0 fails for ordinary users and works for root, so the expected
    // value follows the effective user.
    EXPECT_EQ(geteuid() == 0, fs.BeginFindFiles(Path("closed"), false));

    // "closed" must be readable again before it can be searched for entries. "secret" keeps mode
    // 0, as unlinking depends on the parent directory.
    chmod(Raw("closed").c_str(), 0700);
    EXPECT_TRUE(CLocalFileSystem::RecursiveDelete(std::list<wxString>{Path("secret"), Path("closed")}, nullptr));
    EXPECT_FALSE(Exists("secret"));
    EXPECT_FALSE(Exists("closed"));
}

} // namespace
