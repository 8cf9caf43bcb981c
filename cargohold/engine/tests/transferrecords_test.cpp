/*
 * Drives CDownloadFile against real files and checks what is left on disk. The parameterised test
 * takes a table row through the whole path: open the target, write through the descriptor, call
 * Complete, then compare the target and count the directory's entries. The separate tests cover
 * destruction without Complete, file permissions, a directory that does not exist and names near
 * the length limit. Helpers create and remove the temporary directories, so a test's entry count
 * sees only its own files.
 */
#include "transferrecords.h"

#include "enginehelpers.h"
#include "umaskcalls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace transferrecords_test {

namespace {

// mkdtemp fills in the X's in place, which is why the template is a writable array. An empty
// string means that no directory was made.
std::string MakeTempDir() {
    char tmpl[] = "/tmp/download-file-test-XXXXXX";
    return mkdtemp(tmpl) ? std::string(tmpl) : std::string();
}

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link still counts as an existing entry.
    return lstat(path.c_str(), &st) == 0;
}

// A file that cannot be opened gives the same empty string as an empty file, so only Exists tells
// the two apart.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Skipping names that start with a dot leaves out "." and "..", but also any hidden file. A
// directory that cannot be opened counts as 0.
int CountEntries(const std::string& dir) {
    int count = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            count += e->d_name[0] != '.';
        closedir(d);
    }
    return count;
}

// Removes one level only. rmdir fails if a subdirectory or hidden file remains, and that result is
// ignored.
void RemoveTree(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.')
                unlink((dir + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

// Every outcome of a download for its local file: target present or not, resumed or not, bytes received
// or not, transfer succeeded or not. "absent" means no file of that name remains.
struct DownloadCase {
    const char* name;
    bool targetExists;
    bool resume;
    const char* received;
    bool success;
    const char* expected; // the target's content afterwards, or "absent"
};

// A failed new download keeps its file only if bytes arrived, and a failed overwrite restores
// nothing because the old file was never touched. A resume keeps what it appended even on failure:
// "old content" plus " mo" stays "old content mo".
const DownloadCase downloadCases[] = {
    {"NewTargetSuccess", false, false, "new bytes", true, "new bytes"},
    {"NewEmptySuccess", false, false, "", true, ""},
    {"NewTargetFailureKeepsReceived", false, false, "part", false, "part"},
    {"NewTargetFailureWithoutBytesLeavesNothing", false, false, "", false, "absent"},
    {"OverwriteSuccessReplaces", true, false, "new bytes", true, "new bytes"},
    {"OverwriteFailureKeepsOldFile", true, false, "part", false, "old content"},
    {"OverwriteFailureWithoutBytesKeepsOldFile", true, false, "", false, "old content"},
    {"ResumeSuccessAppends", true, true, " more", true, "old content more"},
    {"ResumeFailureKeepsAppended", true, true, " mo", false, "old content mo"},
    {"ResumeOfMissingTargetCreatesIt", false, true, "abc", true, "abc"},
};

// Without it gtest prints the case as the bytes of the struct, pointers included.
void PrintTo(const DownloadCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadFileOutcome : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(DownloadFileOutcome, LeavesTheTargetAsTheRuleSays) {
    DownloadCase const& c = GetParam();
    std::string const dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
    std::string const target = dir + "/target file";
    if (c.targetExists)
        std::ofstream(target, std::ios::binary) << "old content";

    {
        // The inner scope destroys the object before the final checks, so they also cover what its
        // destructor does after Complete.
        CDownloadFile file;
        ASSERT_EQ(0, file.Open(wxString::FromUTF8(target.c_str()), c.resume));
        EXPECT_EQ(c.targetExists, file.TargetDidExist());
        // 11 is the length of "old content". Resuming a missing target starts at 0 like a new
        // download.
        EXPECT_EQ(c.resume && c.targetExists ? 11 : 0, file.GetStartOffset());
        // Until the end the target holds what it held before (a resume appends in place).
        if (!c.resume) {
            EXPECT_NE(target, file.GetWriteName());
        }
        std::string const bytes = c.received;
        // There is no seek before this write: a resumed descriptor must already stand at the end,
        // or " more" would overwrite the old text. For an empty row the write returns 0, which
        // equals the size.
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(file.GetFd(), bytes.data(), bytes.size()));
        if (c.targetExists && !c.resume) {
            EXPECT_EQ("old content", Read(target));
        }
        // The result is 0 for a failed transfer too: it reports whether finishing the file worked,
        // not whether the download did.
        EXPECT_EQ(0, file.Complete(c.success));
        EXPECT_EQ(0, file.Complete(c.success)); // a second end does nothing
    }

    if (std::string(c.expected) == "absent")
        EXPECT_FALSE(Exists(target));
    else
        EXPECT_EQ(c.expected, Read(target));
    // No temporary file is left behind in any case.
    EXPECT_EQ(Exists(target) ? 1 : 0, CountEntries(dir));
    RemoveTree(dir);
}

// The row's name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DownloadFileOutcome, ::testing::ValuesIn(downloadCases),
                         [](const ::testing::TestParamInfo<DownloadCase>& info) { return info.param.name; });

TEST(DownloadFile, DestroyedWithoutEndCountsAsFailure) {
    std::string const dir = MakeTempDir();
    std::string const target = dir + "/t";
    std::ofstream(target, std::ios::binary) << "old";
    {
        CDownloadFile file;
        ASSERT_EQ(0, file.Open(wxString::FromUTF8(target.c_str()), false));
        ASSERT_EQ(3, write(file.GetFd(), "new", 3));
    }
    // The three bytes went to a temporary file, which the destructor must drop: the old text stays
    // and one entry remains.
    EXPECT_EQ("old", Read(target));
    EXPECT_EQ(1, CountEntries(dir));
    RemoveTree(dir);
}

TEST(DownloadFile, FinishedFileHasTheStartupMaskWithoutSettingIt) {
    // The mask can only be read by setting it, so it is changed for a moment and put straight
    // back.
    mode_t const current = umask(022);
    umask(current);
    EXPECT_EQ(static_cast<unsigned int>(current), GetStartupUmask());
    std::string const dir = MakeTempDir();
    std::string const target = dir + "/t";
    // Taken after the test's own two umask calls, so that only calls made while the file is opened
    // and completed can change the count.
    int const before = UmaskCalls();
    {
        CDownloadFile file;
        ASSERT_EQ(0, file.Open(wxString::FromUTF8(target.c_str()), false));
        EXPECT_EQ(0, file.Complete(true));
    }
    EXPECT_EQ(before, UmaskCalls());
    struct stat st {};
    ASSERT_EQ(0, stat(target.c_str(), &st));
    // With a mask of 022 the expected mode is 0666 & ~022 = 0644.
    EXPECT_EQ(0666u & ~GetStartupUmask(), st.st_mode & 0777u);
    RemoveTree(dir);
}

TEST(DownloadFile, UnwritableDirectoryReportsErrno) {
    CDownloadFile file;
    EXPECT_EQ(ENOENT, file.Open(L"/nonexistent-dir-for-test/file", false));
    EXPECT_EQ(-1, file.GetFd());
    // Completing a file that never opened is harmless and reports no error.
    EXPECT_EQ(0, file.Complete(true));
}

TEST(DownloadFile, ANameAtTheSystemsLimitGetsATemporaryNameThatFits) {
    const std::string dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string accent = "\xc3\xa9"; // two bytes of UTF-8
    const struct {
        const char* what;
        std::string name;
    } rows[] = {
        {"short", "plain.bin"},
        {"248 bytes, the suffix still fits", std::string(248, 'a')},
        {"249 bytes", std::string(249, 'b')},
        {"255 bytes", std::string(255, 'c')},
        {"254 bytes of two-byte characters", [&] {
             std::string name;
             // 127 characters of two bytes make 254 bytes, so a limit counted in characters would
             // let this name through uncut.
             for (int i = 0; i < 127; ++i)
                 name += accent;
             return name;
         }()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string target = dir + "/" + row.name;
        CDownloadFile file;
        ASSERT_EQ(0, file.Open(wxString(target.c_str(), wxConvUTF8), false));
        const std::string written = file.GetWriteName();
        // Drops the directory and the slash after it, leaving the bare temporary name.
        const std::string base = written.substr(dir.size() + 1);
        // 248 bytes plus the suffix of seven make exactly 255. From 249 on, the start of the name
        // has to be shortened.
        EXPECT_LE(base.size(), 255u);
        // The start of the target's name, cut between characters, and the suffix of seven.
        const std::string kept = base.substr(0, base.size() - 7);
        EXPECT_EQ(row.name.compare(0, kept.size(), kept), 0);
        // FromUTF8 gives an empty string for invalid UTF-8, so a cut in the middle of a character
        // would show up here as length 0.
        EXPECT_TRUE(wxString::FromUTF8(kept.c_str()).length() > 0 || kept.empty());
        ASSERT_EQ(1, write(file.GetFd(), "x", 1));
        EXPECT_EQ(0, file.Complete(true));
        EXPECT_EQ("x", Read(target));
        // Empties the directory again, which the final count of 0 relies on.
        unlink(target.c_str());
    }
    // A name the directory cannot hold at all fails with the system's reason for it.
    CDownloadFile file;
    EXPECT_EQ(ENAMETOOLONG, file.Open(wxString((dir + "/" + std::string(256, 'd')).c_str(), wxConvUTF8), false));
    // The failed Open must not leave a temporary file either.
    EXPECT_EQ(0, CountEntries(dir));
    RemoveTree(dir);
}

} // namespace

} // namespace transferrecords_test
