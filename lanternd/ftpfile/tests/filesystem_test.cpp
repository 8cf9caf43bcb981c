/*
 * Checks the path arithmetic and status reading that FTP replies are built from. The first tests
 * are pure string work: a client path is joined to the working directory, normalised, and only
 * then put under the local root, so ".." is used up before a local path exists. The later tests
 * make real files in a temporary folder and compare the kind, size, permissions and date text with
 * what a listing shows. The last one also captures console output through a process-wide sink,
 * which it must take out again.
 */
#include "ftpfile/filesystem.h"

#include "ftpfile/ftp_console.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <fstream>

using namespace Filesystem;

TEST(Filesystem, CleanPath) {
    // Each row is an input and its normal form. At "/" a ".." has nothing to remove and vanishes;
    // in a relative path it stays. So in "a/../.." the first ".." cancels "a" and the second is
    // left, giving "..". Three dots are an ordinary name.
    const std::pair<const char*, const char*> rows[] = {
        {"", "."},
        {"/", "/"},
        {"/a/./b/../c/", "/a/c"},
        {"//a//b", "/a/b"},
        {"/..", "/"},
        {"/../../x", "/x"},
        {"a/../..", ".."},
        {"./", "."},
        {"a/b/..", "a"},
        {"../a", "../a"},
        {"a/./b", "a/b"},
        {"/a/b/../../..", "/"},
        {"...", "..."},
        {"/a/.../b", "/a/.../b"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(cleanPath(r.first, '/'), r.second) << r.first;
}

TEST(Filesystem, PathsStayBelowTheRoot) {
    struct row {
        const char* wd;
        const char* path;
        const char* absolute;
        const char* local;
    };
    // With "/docs" and "../../../../etc/passwd", the first ".." removes "docs", the other three
    // stop at "/", and "/etc/passwd" then lands under /home/ann. Percent signs are not decoded, so
    // "%2e%2e" is a plain folder name.
    const row rows[] = {
        {"/", "docs/a.txt", "/docs/a.txt", "/home/ann/docs/a.txt"},
        {"/", "/", "/", "/home/ann"},
        {"/", "", "/", "/home/ann"},
        {"/docs", "", "/docs", "/home/ann/docs"},
        {"/", "/../../etc", "/etc", "/home/ann/etc"},
        {"/docs", "../../../../etc/passwd", "/etc/passwd", "/home/ann/etc/passwd"},
        {"/docs/old", "..", "/docs", "/home/ann/docs"},
        {"/", "//..//..//x", "/x", "/home/ann/x"},
        {"/", "%2e%2e/x", "/%2e%2e/x", "/home/ann/%2e%2e/x"},
        {"/a", "./b/./c/", "/a/b/c", "/home/ann/a/b/c"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(toAbsoluteFtpPath(r.wd, r.path), r.absolute) << r.wd << " " << r.path;
        EXPECT_EQ(toLocalPath("/home/ann/", r.wd, r.path), r.local) << r.wd << " " << r.path;
    }
}

TEST(Filesystem, QuotedForm) {
    EXPECT_EQ(createQuotedFtpPath("/"), "\"/\"");
    // Quotes inside the path are doubled, then the whole is quoted.
    EXPECT_EQ(createQuotedFtpPath("/a \"b\""), "\"/a \"\"b\"\"\"");
}

TEST(Filesystem, StatusOfAMissingPath) {
    const FileStatus st("/nonexistent/path/for/sure");
    EXPECT_FALSE(st.isOk());
    EXPECT_EQ(st.type(), FileKind::Unknown);
    EXPECT_EQ(st.fileSize(), 0);
    EXPECT_EQ(st.permissionString(), "---------");
    EXPECT_EQ(st.timeString(), "Jan  1 1970");
    EXPECT_FALSE(st.canOpenDir());
}

TEST(Filesystem, StatusKindsPermissionsAndDates) {
    testsupport::temp_dir tmp;
    const std::string f = tmp.str() + "f";
    // The temporary stream closes at the end of this statement, so the five bytes are in the file
    // before its status is read.
    std::ofstream(f) << "12345";
    ::chmod(f.c_str(), 04751); // set-user-ID is not shown
    const FileStatus st(f);
    EXPECT_EQ(st.type(), FileKind::Regular);
    EXPECT_EQ(st.fileSize(), 5);
    EXPECT_EQ(st.permissionString(), "rwxr-x--x");
    EXPECT_EQ(st.ownerString(), "server");
    EXPECT_EQ(st.groupString(), "server");
    EXPECT_EQ(FileStatus(tmp.str()).type(), FileKind::Directory);
    EXPECT_TRUE(FileStatus(tmp.str()).canOpenDir());
    ::mkfifo((tmp.str() + "p").c_str(), 0600);
    EXPECT_EQ(FileStatus(tmp.str() + "p").type(), FileKind::Fifo);
    EXPECT_EQ(FileStatus("/dev/null").type(), FileKind::CharDevice);

    // The date column comes from the modification time and its calendar year alone.
    struct tm local {};
    local.tm_year = 2019 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 9;
    local.tm_min = 5;
    // A negative value lets mktime work out daylight saving time itself.
    local.tm_isdst = -1;
    const time_t when = std::mktime(&local);
    timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimes(f.c_str(), times), 0);
    const FileStatus dated(f);
    // The argument is the year taken as current: a match shows the time, any other the year, both
    // 12 characters wide.
    EXPECT_EQ(dated.timeString(2019), "Mar  4  9:05");
    EXPECT_EQ(dated.timeString(2020), "Mar  4  2019");
    EXPECT_EQ(dated.timeString(2020).size(), 12u);
    local.tm_mon = 11;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 59;
    const time_t new_years_eve = std::mktime(&local);
    timeval eve[2] = {{new_years_eve, 0}, {new_years_eve, 0}};
    ::utimes(f.c_str(), eve);
    // One minute before 2020 still shows the year: age plays no part.
    EXPECT_EQ(FileStatus(f).timeString(2020), "Dec 31  2019");
    EXPECT_EQ(FileStatus(f).timeString(2019), "Dec 31 23:59");
}

TEST(Filesystem, LinksAreFollowed) {
    testsupport::temp_dir tmp;
    ::mkdir((tmp.str() + "d").c_str(), 0755);
    ::symlink((tmp.str() + "d").c_str(), (tmp.str() + "to-d").c_str());
    ::symlink((tmp.str() + "none").c_str(), (tmp.str() + "dangling").c_str());
    EXPECT_EQ(FileStatus(tmp.str() + "to-d").type(), FileKind::Directory);
    EXPECT_FALSE(FileStatus(tmp.str() + "dangling").isOk());
}

TEST(Filesystem, DirContent) {
    testsupport::temp_dir tmp;
    std::string errors;
    ftp_console::setSink([&](ftp_console::stream, const std::string& line) { errors += line + "\n"; });
    const auto empty = dirContent(tmp.path().string());
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_EQ(empty.begin()->first, ".");
    EXPECT_EQ(std::next(empty.begin())->first, "..");
    for (const char* name : {"b", "B", "a", "Z", ".z"})
        std::ofstream(tmp.str() + name) << name;
    std::string order;
    for (const auto& entry : dirContent(tmp.path().string()))
        order += entry.first + " ";
    // Byte order: "." sorts before capitals, capitals before small letters.
    EXPECT_EQ(order, ". .. .z B Z a b ");
    // A failed open gives an empty map, without even "." and "..".
    EXPECT_EQ(dirContent(tmp.str() + "a").size(), 0u);
    EXPECT_NE(errors.find("Error opening directory: Not a directory"), std::string::npos) << errors;
    // The sink refers to the local errors string, so it goes first.
    ftp_console::setSink({});
}
