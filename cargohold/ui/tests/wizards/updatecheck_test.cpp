/*
 * Checks the update code from the request to the downloaded file: building the request path,
 * comparing versions, reading the server's reply into an offer, splitting the package address,
 * showing progress and verifying the checksum. Most tests are tables of inputs and expected
 * results for functions that need no server. The checksum test writes real files and compares with
 * the sha512sum program, so that program must be installed. The server test changes environment
 * variables, which are process-wide and therefore removed again.
 */
#include "wizards/updatecheck.h"

#include "uitestsupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

namespace {

// The SHA-512 digest of zero bytes. The checksum test uses it for an empty file, and also to show
// that an absent file is not taken for an empty one.
const std::string digest0 = "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d287"
                            "7eec2f63b931bd47417a81a538327af927da3e";

// Gives an independent digest to compare with. The path is placed between single quotes for the
// shell, so it must not contain one. A failure returns an empty string, which the caller's length
// check catches.
std::string Sha512sum(const std::string& path) {
    FILE* pipe = popen(("sha512sum '" + path + "'").c_str(), "r");
    char line[200] = {};
    if (!pipe || !fgets(line, sizeof(line), pipe)) {
        if (pipe)
            pclose(pipe);
        return std::string();
    }
    pclose(pipe);
    // The program prints the digest first and the file name after it; 512 bits are 128 hexadecimal
    // digits.
    return std::string(line).substr(0, 128);
}

// An empty platform is sent as "unknown", and the beta parameter appears only when asked for.
TEST(UpdateRequest, PathCarriesPlatformVersionAndBeta) {
    EXPECT_EQ(L"/updatecheck.php?platform=aarch64-unknown-linux-gnu&version=3.5.0",
              BuildUpdateRequestPath(L"aarch64-unknown-linux-gnu", L"3.5.0", false));
    EXPECT_EQ(L"/updatecheck.php?platform=unknown&version=3.6.0%20beta&beta=1",
              BuildUpdateRequestPath(L"", L"3.6.0 beta", true));
    // Nothing but blanks is encoded.
    EXPECT_EQ(L"/updatecheck.php?platform=x&y&version=1.0%20rc%201",
              BuildUpdateRequestPath(L"x&y", L"1.0 rc 1", false));
}

// A pre-release ranks below its own release but above earlier ones: 3.5.0 is newer than 3.5.0-rc2,
// 3.5.0-rc1 is not newer than 3.5.0, and 3.5.1-rc1 is. Text that does not begin with a digit, or
// is empty, does not count as newer.
TEST(UpdateRequest, VersionsCompareAsReleasesAfterTheirPreReleases) {
    const struct {
        const wchar_t* offered;
        const wchar_t* own;
        bool newer;
    } table[] = {
        {L"3.5.1", L"3.5.0", true},       {L"3.5.0", L"3.5.0", false},     {L"3.4.9", L"3.5.0", false},
        {L"3.5.1-rc1", L"3.5.0", true},   {L"3.5.0-rc1", L"3.5.0", false}, {L"3.5.0", L"3.5.0-rc2", true},
        {L"3.5.1-beta2", L"3.5.0", true}, {L"3.6.0 beta", L"3.5.0", true}, {L"v3.6.0", L"3.5.0", false},
        {L"", L"3.5.0", false},
    };
    for (const auto& row : table)
        EXPECT_EQ(row.newer, IsNewerVersion(row.offered, row.own)) << row.offered << " against " << row.own;
}

// A reply has offer lines, then an empty line, then news. An offer line holds a type, a version or
// date, a URL and the checksum. A word in place of the URL that is not an address still gives an
// offer, with an empty URL, but a line with no third word is ignored. A reply that starts with an
// empty line is news from there on.
TEST(UpdateReply, LinesAndNews) {
    const struct {
        const wchar_t* body;
        bool nightly;
        const wchar_t* version;
        const wchar_t* url;
        wxString checksum;
        const wchar_t* news;
    } table[] = {
        // One offer with a URL, a checksum that runs to the end of the line, and news.
        {L"release 3.5.1 http://example.invalid/f.tar.bz2 sha512 abc def\n\nNews", false, L"3.5.1",
         L"http://example.invalid/f.tar.bz2", L"sha512 abc def", L"News"},
        // Carriage returns and blanks around lines are dropped; the news keeps its inner lines.
        {L"  release 3.5.1 http://h/f  \r\n\r\n  line one\r\nline two \r\n", false, L"3.5.1", L"http://h/f", L"",
         L"line one\r\nline two"},
        // The last taken line wins, even when an earlier one was higher.
        {L"release 3.6.0 http://a/1 sha512 1\nrelease 3.5.1 http://b/2 sha512 2\n", false, L"3.5.1", L"http://b/2",
         L"sha512 2", L""},
        {L"release 3.6.0 none\n", false, L"3.6.0", L"", L"", L""},
        {L"release 3.6.0\n", false, L"", L"", L"", L""},
        {L"release\n", false, L"", L"", L"", L""},
        {L"release 3.5.0 http://a/1\nrelease 3.4.0 http://a/2\n", false, L"", L"", L"", L""},
        {L"beta 3.6.0-beta1 http://a/b\n", false, L"3.6.0-beta1", L"http://a/b", L"", L""},
        {L"release v9.0.0 http://a/1\n", false, L"", L"", L"", L""},
        // A nightly line counts only with the box ticked; then nothing after it is read.
        {L"nightly 2099-01-02 http://n/x sha512 5\nrelease 3.6.0 http://a/1\n\nNews", false, L"3.6.0", L"http://a/1",
         L"", L"News"},
        {L"nightly 2099-01-02 http://n/x sha512 5\nrelease 3.6.0 http://a/1\n\nNews", true, L"2099-01-02 Nightly",
         L"http://n/x", L"sha512 5", L""},
        {L"nightly 2000-01-02 http://n/x\n", true, L"", L"", L"", L""},
        {L"nightly 2099-01-02 none\n", true, L"", L"", L"", L""},
        {L"nightly tomorrow http://n/x\n", true, L"", L"", L"", L""},
        {L"", false, L"", L"", L"", L""},
        {L"\nrelease 9.9.9 http://a/1", false, L"", L"", L"", L"release 9.9.9 http://a/1"},
    };
    for (const auto& row : table) {
        UpdateReplyContext context;
        // Offers are measured against this version, so a row's 3.5.0 or 3.4.0 is skipped while
        // 3.5.1 is taken.
        context.ownVersion = L"3.5.0";
        context.nightly = row.nightly;
        // Nightly lines are compared by date with the build date, so 2099 counts as newer and 2000
        // does not.
        context.buildDate = wxDateTime(1, wxDateTime::Jun, 2026);
        const UpdateOffer offer = ParseUpdateReply(row.body, context);
        EXPECT_EQ(row.version, offer.version) << row.body;
        EXPECT_EQ(row.url, offer.url) << row.body;
        EXPECT_EQ(row.checksum, offer.checksum) << row.body;
        EXPECT_EQ(row.news, offer.news) << row.body;
    }
}

TEST(UpdateReply, CollectorRefusesLongOrNonAsciiAnswers) {
    CUpdateReplyCollector exact;
    // Two halves of 65536 bytes reach the limit of 131072 exactly. One more byte is refused,
    // whether it comes as a later block or within one large block.
    const std::string half(65536, 'a');
    EXPECT_TRUE(exact.Append(half.data(), half.size()));
    EXPECT_TRUE(exact.Append(half.data(), half.size()));
    EXPECT_EQ(131072u, exact.Text().length());
    EXPECT_FALSE(exact.Append("b", 1));

    const std::string tooLong(131073, 'a');
    EXPECT_FALSE(CUpdateReplyCollector().Append(tooLong.data(), tooLong.size()));

    // A zero byte and bytes from 0x80 upwards are refused even in the middle of a block, while
    // 0x7f and control characters such as tab still pass.
    for (const char bad : {'\0', '\x80', '\xff'}) {
        const char block[] = {'o', 'k', bad, '!'};
        CUpdateReplyCollector collector;
        EXPECT_FALSE(collector.Append(block, sizeof(block))) << static_cast<int>(static_cast<unsigned char>(bad));
    }
    CUpdateReplyCollector ascii;
    EXPECT_TRUE(ascii.Append("\x7f\t\r\n", 4));
}

TEST(UpdateOfferAddress, ChecksumsAndUrls) {
    // A verifiable checksum is the word sha512 in either case, one blank and exactly 128
    // hexadecimal digits. The row with two blanks and 127 digits leaves 128 characters after the
    // first blank, so counting characters alone would accept it.
    const wxString digest(128, L'F');
    const struct {
        wxString checksum;
        bool verifiable;
    } sums[] = {
        {L"sha512 " + digest, true},
        {L"SHA512 " + wxString(digest).Lower(), true},
        {L"sha512 " + digest.Left(127), false},
        {L"sha512 " + digest + L"0", false},
        {L"sha512  " + digest.Left(127), false},
        {L"sha256 " + digest, false},
        {L"sha512 " + digest.Left(127) + L"g", false},
        {L"", false},
    };
    for (const auto& row : sums)
        EXPECT_EQ(row.verifiable, IsVerifiableChecksum(row.checksum)) << row.checksum;

    // The scheme must be http or https in either case and sets the port when none is given, 80 or
    // 443. Brackets around an IPv6 address are removed from the host. The file is what follows the
    // last slash, and an address without one is refused, as are an empty host and a port above
    // 65535.
    const struct {
        const wchar_t* url;
        bool ok;
        ProtocolId protocol;
        const wchar_t* host;
        unsigned int port;
        const wchar_t* path;
        const wchar_t* file;
    } urls[] = {
        {L"http://example.invalid/f.tar.bz2", true, HTTP, L"example.invalid", 80, L"/f.tar.bz2", L"f.tar.bz2"},
        {L"HTTP://example.invalid:8080/d/x.zip", true, HTTP, L"example.invalid", 8080, L"/d/x.zip", L"x.zip"},
        {L"https://[::1]:4443/a/b/setup.exe", true, HTTPS, L"::1", 4443, L"/a/b/setup.exe", L"setup.exe"},
        {L"https://h.invalid/p", true, HTTPS, L"h.invalid", 443, L"/p", L"p"},
        {L"http://example.invalid", false, HTTP, L"", 0, L"", L""},
        {L"http://example.invalid/", false, HTTP, L"", 0, L"", L""},
        {L"ftp://example.invalid/f", false, HTTP, L"", 0, L"", L""},
        {L"example.invalid/f", false, HTTP, L"", 0, L"", L""},
        {L"http://example.invalid:99999/f", false, HTTP, L"", 0, L"", L""},
        {L"http:///f", false, HTTP, L"", 0, L"", L""},
    };
    for (const auto& row : urls) {
        PackageLocation location;
        ASSERT_EQ(row.ok, SplitPackageUrl(row.url, location)) << row.url;
        if (!row.ok)
            continue;
        EXPECT_EQ(row.protocol, location.protocol) << row.url;
        EXPECT_EQ(row.host, location.host) << row.url;
        EXPECT_EQ(row.port, location.port) << row.url;
        EXPECT_EQ(row.path, location.path) << row.url;
        EXPECT_EQ(row.file, location.file) << row.url;
    }
}

TEST(UpdateDownload, ProgressLines) {
    // The rate counts the bytes since the start offset, while the gauge and the time left use the
    // whole file. For a download resumed at 4000000 and now at 6000000 after 2 seconds, that gives
    // 1000000 bytes per second, 4000000 left for 4 seconds, and a gauge of 60 for a total of
    // 10000000. An unknown total gives a gauge of -1, and at half a second no rate is shown yet.
    const struct {
        std::int64_t elapsedMs;
        std::int64_t total;
        std::int64_t start;
        std::int64_t current;
        const wchar_t* line;
        int gauge;
    } table[] = {
        {500, 1000, 0, 10, L"10 bytes", 1},
        {1000, 12345670, 0, 1234567, L"1234567 bytes (1.2 MB/s), 00:00:09 left", 10},
        {1000, 5000000, 0, 1000000, L"1000000 bytes (1000.0 KB/s), 00:00:04 left", 20},
        {2500, 4000, 0, 2000, L"2000 bytes (1000 B/s), 00:00:02 left", 50},
        {3000, 0, 0, 3000, L"3000 bytes (1000 B/s), --:--:-- left", -1},
        {3000, -1, 0, 3000, L"3000 bytes (1000 B/s), --:--:-- left", -1},
        {10000, 100, 0, 0, L"0 bytes (0 B/s), --:--:-- left", 0},
        {1000, 100, 0, 200, L"200 bytes (200 B/s), 00:00:00 left", 100},
        {2000, 10000000, 4000000, 6000000, L"6000000 bytes (1000.0 KB/s), 00:00:04 left", 60},
        {4000000, 10000000000, 0, 4000000000, L"4000000000 bytes (1000.0 KB/s), 01:40:00 left", 40},
    };
    for (const auto& row : table) {
        CTransferStatus status;
        // An arbitrary starting point: the elapsed time is added to it below, so only the
        // difference affects the line.
        status.started = 1000000;
        status.totalSize = row.total;
        status.startOffset = row.start;
        status.currentOffset = row.current;
        // No row expects -2, so a call that leaves the gauge unset is noticed.
        int gauge = -2;
        EXPECT_EQ(row.line, FormatDownloadProgress(status, 1000000 + row.elapsedMs, gauge)) << row.line;
        EXPECT_EQ(row.gauge, gauge) << row.line;
    }
}

TEST(UpdateDownload, FilterAndFileNames) {
    EXPECT_EQ(L"Executable (*.exe)|*.exe", DownloadFileFilter(L"setup.exe"));
    EXPECT_EQ(L"Archive (*.bz2)|*.bz2", DownloadFileFilter(L"x.tar.bz2"));
    EXPECT_EQ(L"Package (*.zip)|*.zip", DownloadFileFilter(L"x.zip"));
    EXPECT_EQ(L"Package (*.deb)|*.deb", DownloadFileFilter(L"w_3.6.0_arm64.deb"));

    CTempDir dir;
    const wxString target = wxString(dir.Path()) + L"/x.tar.bz2";
    EXPECT_EQ(target + L".tmp", FreeTemporaryName(target));
    // Even an empty file takes the name. The next candidates are numbered from 2, and
    // FinalNameOf() removes the suffix with or without a number.
    WriteFileText(dir.Path() + "/x.tar.bz2.tmp", "");
    EXPECT_EQ(target + L".tmp2", FreeTemporaryName(target));
    WriteFileText(dir.Path() + "/x.tar.bz2.tmp2", "");
    EXPECT_EQ(target + L".tmp3", FreeTemporaryName(target));
    EXPECT_EQ(target, FinalNameOf(target + L".tmp3"));
    EXPECT_EQ(target, FinalNameOf(target + L".tmp"));
}

TEST(UpdateDownload, Sha512MatchesSha512sum) {
    CTempDir dir;
    // The fixed seed gives the same file contents in every run, so a failure can be repeated.
    std::mt19937 random(11);
    // The sizes cover an empty file, a single byte, 64 KiB and one byte more, and a file of 10 MiB
    // that has to be read in many parts if the reader uses small blocks.
    for (const std::size_t size :
         {std::size_t(0), std::size_t(1), std::size_t(65536), std::size_t(65537), std::size_t(10 * 1024 * 1024)}) {
        std::string content(size, '\0');
        for (char& c : content)
            c = static_cast<char>(random());
        const std::string path = dir.Path() + "/f" + std::to_string(size);
        WriteFileText(path, content);
        const std::string expected = Sha512sum(path);
        ASSERT_EQ(128u, expected.size());
        EXPECT_EQ(expected, Sha512OfFile(path)) << size;
        if (size == 0) {
            EXPECT_EQ(digest0, expected);
        }
        const wxString upper = wxString(expected).Upper();
        EXPECT_TRUE(ChecksumMatches(L"SHA512 " + upper, path)) << size;
        wxString changed = wxString(expected);
        // Whatever the digit was, it becomes a different one: 0 turns into 1 and anything else
        // into 0.
        changed[5] = changed[5] == L'0' ? L'1' : L'0';
        EXPECT_FALSE(ChecksumMatches(L"sha512 " + changed, path)) << size;
        EXPECT_FALSE(ChecksumMatches(L"sha512  " + wxString(expected), path)) << size;
        EXPECT_FALSE(ChecksumMatches(L"md5 " + wxString(expected), path)) << size;
    }
    // With no checksum given there is nothing to compare, so the file is accepted.
    EXPECT_TRUE(ChecksumMatches(L"", dir.Path() + "/f1"));
    EXPECT_EQ("", Sha512OfFile(dir.Path() + "/missing"));
    // An unreadable file must fail even against the digest of empty data, which a reader that
    // ignored the failed open would produce.
    EXPECT_FALSE(ChecksumMatches(L"sha512 " + wxString(digest0), dir.Path() + "/missing"));
}

TEST(UpdateServer, EnvironmentNamesTheServerAndItsAuthority) {
    CTempDir dir;
    setenv("WH_UPDATE_URL", "https://127.0.0.1:4443", 1);
    CServerRecord server;
    ASSERT_TRUE(GetUpdateServer(server));
    EXPECT_EQ(HTTPS, server.GetProtocol());
    EXPECT_EQ(L"127.0.0.1", server.GetHost());
    EXPECT_EQ(4443u, server.GetPort());
    // The check never goes out unsecured.
    setenv("WH_UPDATE_URL", "http://127.0.0.1:4443", 1);
    EXPECT_FALSE(GetUpdateServer(server));
    // Without the variable the built-in server is used, on port 443.
    unsetenv("WH_UPDATE_URL");
    ASSERT_TRUE(GetUpdateServer(server));
    EXPECT_EQ(443u, server.GetPort());

    EXPECT_TRUE(GetUpdateCaCertificate().StartsWith(L"-----BEGIN CERTIFICATE-----"));
    WriteFileText(dir.Path() + "/ca.pem", "-----BEGIN CERTIFICATE-----\ntest\n-----END CERTIFICATE-----\n");
    // The variable names a PEM file, not the certificate text. Whether it is honoured depends on
    // the build, so the test asks first and expects either the file's content or the built-in
    // certificate.
    setenv("WH_UPDATE_CA", (dir.Path() + "/ca.pem").c_str(), 1);
    if (UpdateCaFromEnvironmentAllowed())
        EXPECT_EQ(L"-----BEGIN CERTIFICATE-----\ntest\n-----END CERTIFICATE-----\n", GetUpdateCaCertificate());
    else
        EXPECT_TRUE(GetUpdateCaCertificate().StartsWith(L"-----BEGIN CERTIFICATE-----\nMII"))
            << "a release build keeps its own authority whatever the environment says";
    unsetenv("WH_UPDATE_CA");
}

} // namespace
