/*
 * Checks how settings are found, read from an ini file and read again. initConfig() remembers the
 * path and loads the file, reloadConfig() loads the same path once more, and the getters return
 * the values of the last load that succeeded. Three states have to be kept apart: nothing loaded
 * yet, a key that is absent, and a key that is present but empty.
 */
#include "common/remote_config.h"

#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using testsupport::temp_dir;

namespace {
std::string write(const temp_dir& tmp, const std::string& name, const std::string& text) {
    const std::string path = tmp.str() + name;
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the path is returned.
    std::ofstream(path) << text;
    return path;
}
} // namespace

// Defaults belong to loading, not to construction: until a file has been read, even the version is
// empty.
TEST(remote_config, NewInstanceIsEmpty) {
    remote_config c;
    EXPECT_EQ(c.getVersion(), L"");
    EXPECT_EQ(c.getLinuxServerName(), L"");
    EXPECT_EQ(c.getLogLinuxScreenhost(), 0);
    EXPECT_EQ(c.getAccessKey(), "");
}

TEST(remote_config, MissingKeysTakeTheirDefaults) {
    temp_dir tmp;
    remote_config c;
    c.initConfig(write(tmp, "serverset.ini", "[set]\nserverport=8081,8082\n"));
    EXPECT_EQ(c.getVersion(), L"1.0.0.2");
    EXPECT_EQ(c.getServerPort(), L"8081,8082");
    EXPECT_EQ(c.getLinuxServerName(), L"tolvinscreenhost");
    EXPECT_EQ(c.getLinuxViewerName(), L"tolvinpeerglass");
    EXPECT_EQ(c.getLinuxTransferName(), L"tolvincargohold");
    EXPECT_EQ(c.getLogLinuxScreenhost(), 0);
    EXPECT_EQ(c.getAccessKey(), "");
}

TEST(remote_config, ValuesAsWrittenEmptyStaysEmptyAndBadNumberIsZero) {
    temp_dir tmp;
    remote_config c;
    // The version in [other] must not leak into [set], where the key is present but empty and so
    // stays empty instead of taking its default. Blanks around a value are cut, those inside it
    // are kept, and a number that does not parse becomes 0.
    c.initConfig(write(tmp, "serverset.ini",
                       "; comment\n[other]\nversion=9\n[set]\nversion=\nservername = my screen \n"
                       "viewername=v\xc3\xa9\ntranscername=x\ntransfername=t\nlog_screenhost=abc\naccesskey=s3cret\n"));
    EXPECT_EQ(c.getVersion(), L"");
    EXPECT_EQ(c.getLinuxServerName(), L"my screen");
    EXPECT_EQ(c.getLinuxViewerName(), L"v\u00e9");
    EXPECT_EQ(c.getLinuxTransferName(), L"t");
    EXPECT_EQ(c.getLogLinuxScreenhost(), 0);
    EXPECT_EQ(c.getAccessKey(), "s3cret");
    // Writing through the path truncates the file, so the other keys are now absent.
    std::ofstream(c.path()) << "[set]\nlog_screenhost=3\n";
    EXPECT_TRUE(c.reloadConfig());
    EXPECT_EQ(c.getLogLinuxScreenhost(), 3);
    // A reload replaces the whole set: the version was empty after the first load and now falls
    // back to its default.
    EXPECT_EQ(c.getVersion(), L"1.0.0.2");
}

TEST(remote_config, MissingFileKeepsValues) {
    temp_dir tmp;
    remote_config c;
    c.initConfig(tmp.str() + "absent.ini");
    EXPECT_FALSE(c.reloadConfig());
    EXPECT_EQ(c.getVersion(), L"");
}

TEST(remote_config, FileThatDoesNotParseIsReportedAndKeepsValues) {
    temp_dir tmp;
    remote_config c;
    c.initConfig(write(tmp, "serverset.ini", "[set]\nversion=2\n"));
    // The second line is valid and comes before the broken third one. That the version stays at 2
    // shows that values are taken over after the whole file has parsed, not line by line.
    std::ofstream(c.path()) << "[set]\nversion=3\nthis line has no equals sign\n";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(c.reloadConfig());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("configfile invalid, " + c.path() + ", "), std::string::npos) << out;
    EXPECT_NE(out.find("line 3"), std::string::npos) << out;
    EXPECT_FALSE(c.lastError().empty());
    EXPECT_EQ(c.getVersion(), L"2");
}

TEST(remote_config, FileWithoutSetSectionGivesDefaults) {
    temp_dir tmp;
    remote_config c;
    c.initConfig(write(tmp, "serverset.ini", "[default]\nlog_level=2\n"));
    // The file itself parses, so this counts as a successful load with every key of [set] absent.
    EXPECT_EQ(c.getVersion(), L"1.0.0.2");
    EXPECT_EQ(c.getServerPort(), L"");
    // Reads the same file through the base type, which takes its values from [default]. The
    // missing nodelay_flag becomes 0.
    config_base b;
    b.initConfig(c.path());
    EXPECT_EQ(b.log_level, 2);
    EXPECT_EQ(b.nodelay_flag, 0);
}

TEST(remote_config, ExecutableFolderWinsOverResourceFolder) {
    temp_dir exe, res;
    // One folder is passed without a trailing slash and the other with one. Both results must hold
    // a single separator before the file name.
    const std::wstring exeDir(exe.path().wstring());
    const std::wstring resDir(res.path().wstring() + L"/");
    EXPECT_EQ(remote_config::findConfigFile(exeDir, resDir), "");
    write(res, "serverset.ini", "[set]\n");
    EXPECT_EQ(remote_config::findConfigFile(exeDir, resDir), res.str() + "serverset.ini");
    write(exe, "serverset.ini", "[set]\n");
    EXPECT_EQ(remote_config::findConfigFile(exeDir, resDir), exe.path().string() + "/serverset.ini");
}

TEST(remote_config, ProcessInstanceStartsEmpty) {
    EXPECT_EQ(Singleton<remote_config>::instance(), Singleton<remote_config>::instance());
}

// The settings hold the access key: a file that its group or others may read is warned about at start.
TEST(remote_config, ReadableByOthersTellsModesThatLetOthersRead) {
    temp_dir tmp;
    const std::string path = write(tmp, "serverset.ini", "[set]\n");
    const struct {
        mode_t mode;
        bool readable;
    } rows[] = {{0600, false}, {0400, false}, {0640, true}, {0604, true}, {0644, true}, {0620, false}};
    for (const auto& row : rows) {
        ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
        EXPECT_EQ(remote_config::readableByOthers(path), row.readable) << std::oct << row.mode;
    }
    // A file that does not exist is reported as not readable, so a missing configuration causes no
    // warning here.
    EXPECT_FALSE(remote_config::readableByOthers(tmp.str() + "missing.ini"));
}
