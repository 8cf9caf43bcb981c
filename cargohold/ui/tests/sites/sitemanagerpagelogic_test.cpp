/*
 * Tests the rules behind the site and bookmark pages on plain value structs, with no window
 * involved. CSitePageValues holds what the fields show: VerifySite checks it and writes the parsed
 * host, port and protocol back, StoreSite turns it into a site item, and ShowSite turns an item
 * into field values again. ChangeLogonType changes the user and password fields when another logon
 * type is picked. A failed check names the control to focus and the text to show, and most tests
 * are tables of rows that run through one of these calls.
 */
#include "sites/sitemanagerpagelogic.h"

#include <gtest/gtest.h>

namespace {

// Passes every check outside kiosk mode, so a row that changes one field shows the effect of that
// field alone. The port is left at its default.
CSitePageValues ValidSite() {
    CSitePageValues values;
    values.host = L"ftp.example";
    values.logonType = NORMAL;
    values.user = L"joe";
    values.pass = L"pw";
    return values;
}

} // namespace

// Rows with more than one fault fix the order of the checks, because only the first failure is
// returned.
TEST(SiteManagerPageLogic, VerifySiteChecksInOrder) {
    struct Row {
        const char* what;
        // Applied to a fresh ValidSite, so rows do not influence each other.
        std::function<void(CSitePageValues&)> change;
        int kiosk;
        const char* focus; // empty when the page passes
        // Null when the wording is left open and the text only has to be non-empty, as for port
        // 70000, which is above the limit of 65535.
        const char* message;
    } const rows[] = {
        {"valid", [](CSitePageValues&) {}, 0, "", ""},
        {"no host", [](CSitePageValues& v) { v.host.clear(); }, 0, "ID_HOST", "You have to enter a hostname."},
        {"sftp account",
         [](CSitePageValues& v) {
             // Entry 1 is SFTP, which does not support ACCOUNT. The host is missing too, and that
             // is reported first.
             v.protocolEntry = 1;
             v.logonType = ACCOUNT;
             v.host.clear();
         },
         0, "ID_HOST", "You have to enter a hostname."},
        {"sftp account with host",
         [](CSitePageValues& v) {
             // With the host present the logon type is the complaint, and it comes before anything
             // the port text "x" could lead to.
             v.protocolEntry = 1;
             v.logonType = ACCOUNT;
             v.port = L"x";
         },
         0, "ID_LOGONTYPE", "'Account' logontype not supported by selected protocol"},
        {"kiosk normal", [](CSitePageValues&) {}, 1, "ID_LOGONTYPE",
         "Wharfside is running in kiosk mode.\n'Normal' and 'Account' logontypes are not available in this mode."},
        {"kiosk ask", [](CSitePageValues& v) { v.logonType = ASK; }, 1, "", ""},
        {"bad port", [](CSitePageValues& v) { v.port = L"70000"; }, 0, "ID_HOST", nullptr},
        {"custom charset", [](CSitePageValues& v) { v.charset = 2; }, 0, "ID_ENCODING",
         "Need to specify a character encoding"},
        {"custom charset named",
         [](CSitePageValues& v) {
             // Charset 2 is the custom choice, the one that needs an encoding name; the row above
             // leaves the name out and is refused.
             v.charset = 2;
             v.encoding = L"ISO-8859-1";
         },
         0, "", ""},
        {"no user", [](CSitePageValues& v) { v.user.clear(); }, 0, "ID_USER", "You have to specify a user name"},
        {"no user ask",
         [](CSitePageValues& v) {
             v.user.clear();
             v.logonType = ASK;
         },
         0, "", ""},
        {"blank user",
         [](CSitePageValues& v) {
             // A user made only of spaces is refused even for ANONYMOUS, which does not ask the
             // user for a name.
             v.user = L"   ";
             v.logonType = ANONYMOUS;
         },
         0, "ID_USER", "Username cannot be a series of spaces"},
        {"account", [](CSitePageValues& v) { v.logonType = ACCOUNT; }, 0, "ID_ACCOUNT",
         "You have to enter an account name"},
        {"remote",
         [](CSitePageValues& v) {
             v.remoteDir = L"relative";
             v.serverType = UNIX;
         },
         0, "ID_REMOTEDIR",
         "Default remote path cannot be parsed. Make sure it is a valid absolute path for the selected server type."},
        {"sync",
         [](CSitePageValues& v) {
             // Sync needs both directories; here the local one is missing.
             v.remoteDir = L"/r";
             v.sync = true;
         },
         0, "ID_SYNC",
         "You need to enter both a local and a remote path to enable synchronized browsing for this site."},
        {"sync both",
         [](CSitePageValues& v) {
             v.remoteDir = L"/r";
             v.localDir = L"/l";
             v.sync = true;
         },
         0, "", ""},
    };
    for (const Row& row : rows) {
        CSitePageValues values = ValidSite();
        row.change(values);
        const CSiteManagerPageLogic::Check check = CSiteManagerPageLogic::VerifySite(values, false, row.kiosk);
        EXPECT_EQ(check.ok, !*row.focus) << row.what;
        // The texts are compared, so a page that passes must return an empty focus string and not
        // null.
        EXPECT_STREQ(check.focus, row.focus) << row.what;
        if (row.message) {
            EXPECT_EQ(check.message, wxString::FromUTF8(row.message)) << row.what;
        } else {
            EXPECT_FALSE(check.message.empty()) << row.what;
        }
    }
    // Kiosk mode does not hold for predefined sites.
    CSitePageValues values = ValidSite();
    EXPECT_TRUE(CSiteManagerPageLogic::VerifySite(values, true, 1).ok);
}

TEST(SiteManagerPageLogic, VerifyWritesTheParsedHostBack) {
    struct Row {
        const wchar_t* host;
        const wchar_t* port;
        int protocolEntry;
        const char* shownHost;
        const char* shownPort;
        int shownProtocolEntry;
    } const rows[] = {
        {L"ftp.example", L"", 0, "ftp.example", "21", 0},
        {L"[::1]", L"2121", 0, "[::1]", "2121", 0},
        {L"sftp://h.example", L"", 0, "h.example", "22", 1},
    };
    for (const Row& row : rows) {
        CSitePageValues values = ValidSite();
        values.host = row.host;
        values.port = row.port;
        values.protocolEntry = row.protocolEntry;
        ASSERT_TRUE(CSiteManagerPageLogic::VerifySite(values, false, 0).ok) << wxString(row.host);
        EXPECT_EQ(values.host, row.shownHost);
        EXPECT_EQ(values.port, row.shownPort);
        EXPECT_EQ(values.protocolEntry, row.shownProtocolEntry);

        CSiteManagerItemData_Site site;
        CSiteManagerPageLogic::StoreSite(values, site, L"Name");
        // Works out the host the record should hold. "[::1]" has text between its brackets, so ::1
        // is expected without them; "ftp.example" has no bracket, the cut gives an empty string,
        // and the shown host itself is expected.
        EXPECT_EQ(site.m_server.GetHost(), wxString(row.shownHost).AfterFirst('[').BeforeLast(']').empty()
                                               ? wxString(row.shownHost)
                                               : wxString(L"::1"));
        EXPECT_EQ(site.m_server.GetName(), L"Name");
        // Going back to the page puts the brackets round the IPv6 address again.
        CSitePageValues shown = CSiteManagerPageLogic::ShowSite(site);
        EXPECT_EQ(shown.host, row.shownHost);
        // The std::string makes this a comparison of texts instead of pointers. Ports 21 and 22
        // come back empty here, while 2121 stays.
        EXPECT_EQ(shown.port,
                  row.shownPort == std::string("21") || row.shownPort == std::string("22") ? "" : row.shownPort)
            << "the protocol's default port shows empty";
    }
}

TEST(SiteManagerPageLogic, ProtocolMappingAndStoring) {
    // The page can express only SFTP, FTPS, FTPES and FTP. HTTP, HTTPS and INSECURE_FTP show as
    // entries 0 and 0 and so read back as FTP, which means that a site with one of them does not
    // survive a trip through the page.
    struct Row {
        ProtocolId protocol;
        int protocolEntry;
        int encryptionEntry;
        ProtocolId readBack;
    } const rows[] = {
        {SFTP, 1, 2, SFTP}, {FTPS, 0, 2, FTPS}, {FTPES, 0, 1, FTPES},      {FTP, 0, 0, FTP},
        {HTTP, 0, 0, FTP},  {HTTPS, 0, 0, FTP}, {INSECURE_FTP, 0, 0, FTP},
    };
    for (const Row& row : rows) {
        int protocolEntry = 0;
        // Starting at 2 makes the difference visible: the FTP row must set it to 0, and the SFTP
        // row must leave it alone.
        int encryptionEntry = 2; // SFTP keeps the encryption's selection
        CSiteManagerPageLogic::ShowProtocol(row.protocol, protocolEntry, encryptionEntry);
        EXPECT_EQ(protocolEntry, row.protocolEntry) << row.protocol;
        EXPECT_EQ(encryptionEntry, row.encryptionEntry) << row.protocol;
        EXPECT_EQ(CSiteManagerPageLogic::ReadProtocol(protocolEntry, encryptionEntry), row.readBack) << row.protocol;
    }

    CSitePageValues values = ValidSite();
    // StoreSite is called without VerifySite here and takes the leading digits, giving 2121.
    values.port = L"2121abc";
    // Hours and minutes carry the same sign and add up: -1 * 60 - 30 = -90 minutes. ShowSite has
    // to split -90 into -1 and -30 again.
    values.timezoneHours = -1;
    values.timezoneMinutes = -30;
    // Entry 2 of the transfer modes is passive.
    values.transferMode = 2;
    // With the limit switched on, the 3 below becomes the server's maximum number of connections.
    values.limitMultiple = true;
    values.maxMultiple = 3;
    values.serverType = UNIX;
    values.remoteDir = L"/pub";
    CSiteManagerItemData_Site site;
    CSiteManagerPageLogic::StoreSite(values, site, L"S");
    EXPECT_EQ(site.m_server.GetPort(), 2121u);
    EXPECT_EQ(site.m_server.GetTimezoneOffset(), -90);
    EXPECT_EQ(site.m_server.GetPasvMode(), MODE_PASSIVE);
    EXPECT_EQ(site.m_server.GetMaximumMultipleConnections(), 3);
    EXPECT_EQ(site.m_remoteDir.GetPath(), L"/pub");
    const CSitePageValues shown = CSiteManagerPageLogic::ShowSite(site);
    EXPECT_EQ(shown.timezoneHours, -1);
    EXPECT_EQ(shown.timezoneMinutes, -30);
    EXPECT_EQ(shown.charset, 1) << "every server is UTF-8";
}

TEST(SiteManagerPageLogic, VerifyBookmark) {
    // The values are local directory, remote directory and sync, in that order. With neither
    // directory the focus goes to the local field.
    struct Row {
        CBookmarkPageValues values;
        // The parent site's server type decides how the remote path is parsed and how a failure
        // reads: DEFAULT gives the general text, VMS is named in it.
        ServerTypeId type;
        const char* focus;
        const char* message;
    } const rows[] = {
        {{L"/l", L"", false}, UNIX, "", ""},
        {{L"", L"relative", false},
         DEFAULT,
         "ID_BOOKMARK_REMOTEDIR",
         "Remote path cannot be parsed. Make sure it is a valid absolute path."},
        {{L"", L"[A]x", false},
         VMS,
         "ID_BOOKMARK_REMOTEDIR",
         "Remote path cannot be parsed. Make sure it is a valid absolute path and is supported by the servertype (VMS) "
         "selected on the parent site."},
        {{L"", L"", false},
         UNIX,
         "ID_BOOKMARK_LOCALDIR",
         "You need to enter at least one path, empty bookmarks are not supported."},
        {{L"/l", L"", true},
         UNIX,
         "ID_BOOKMARK_SYNC",
         "You need to enter both a local and a remote path to enable synchronized browsing for this bookmark."},
        {{L"/l", L"/r", true}, UNIX, "", ""},
    };
    for (const Row& row : rows) {
        const CSiteManagerPageLogic::Check check = CSiteManagerPageLogic::VerifyBookmark(row.values, row.type);
        EXPECT_STREQ(check.focus, row.focus) << row.values.remoteDir << " type " << row.type;
        EXPECT_EQ(check.message, row.message) << row.values.remoteDir;
    }
}

TEST(SiteManagerPageLogic, ALogonTypeWithAUserDropsTheAnonymousTexts) {
    // An untouched site is anonymous, and its page shows placeholder texts in the user and
    // password fields. They must not end up as a real login once another type is chosen.
    CSiteManagerItemData_Site fresh;
    const CSitePageValues shown = CSiteManagerPageLogic::ShowSite(fresh);
    ASSERT_EQ(shown.logonType, ANONYMOUS);
    ASSERT_EQ(shown.user, L"anonymous");
    ASSERT_FALSE(shown.pass.empty()) << "the anonymous placeholder";

    // The user is set while the type is NORMAL, and the type then goes back to ANONYMOUS. The
    // "stored user" rows rely on the record still holding joe and pw after that.
    CServerRecord stored(FTP, DEFAULT, L"ftp.example", 21);
    stored.SetLogonType(NORMAL);
    stored.SetUser(L"joe", L"pw");
    stored.SetLogonType(ANONYMOUS);

    struct Row {
        const char* what;
        const CServerRecord* record;
        LogonTypeId type;
        const wchar_t* user; // the fields before, null: as shown for the anonymous type
        const wchar_t* pass;
        // Null when the anonymous texts are expected to remain.
        const wchar_t* wantUser;
        const wchar_t* wantPass;
    };
    // Fields still showing the anonymous texts are replaced by the record's own user and password,
    // which are empty for a new site. Texts that differ stay. The user name alone does not decide:
    // "anonymous" typed with the password "secret" is kept.
    const Row rows[] = {
        {"new site, normal", &fresh.m_server, NORMAL, nullptr, nullptr, L"", L""},
        {"new site, account", &fresh.m_server, ACCOUNT, nullptr, nullptr, L"", L""},
        {"new site, ask", &fresh.m_server, ASK, nullptr, nullptr, L"", L""},
        {"new site, interactive", &fresh.m_server, INTERACTIVE, nullptr, nullptr, L"", L""},
        {"new site, anonymous again", &fresh.m_server, ANONYMOUS, nullptr, nullptr, nullptr, nullptr},
        {"stored user, normal", &stored, NORMAL, nullptr, nullptr, L"joe", L"pw"},
        {"stored user, ask", &stored, ASK, nullptr, nullptr, L"joe", L"pw"},
        {"typed texts stay", &fresh.m_server, NORMAL, L"cgtest", L"secret", L"cgtest", L"secret"},
        {"a typed user anonymous stays", &fresh.m_server, NORMAL, L"anonymous", L"secret", L"anonymous", L"secret"},
    };
    for (const Row& row : rows) {
        // Each row starts from the page as first shown, so an earlier switch has no effect on it.
        CSitePageValues values = shown;
        if (row.user) {
            values.user = row.user;
            values.pass = row.pass;
        }
        CSiteManagerPageLogic::ChangeLogonType(values, row.type, *row.record);
        EXPECT_EQ(values.logonType, row.type) << row.what;
        EXPECT_EQ(values.user, row.wantUser ? wxString(row.wantUser) : shown.user) << row.what;
        EXPECT_EQ(values.pass, row.wantPass ? wxString(row.wantPass) : shown.pass) << row.what;
    }

    // Stored as typed after the switch: the user's own name, not one that starts with "anonymous".
    CSitePageValues values = shown;
    values.host = L"ftp.example";
    CSiteManagerPageLogic::ChangeLogonType(values, NORMAL, fresh.m_server);
    // Appending acts like typing into the field as the switch left it. The switch emptied it, so
    // the result is "cgtest"; a leftover placeholder would give "anonymouscgtest".
    values.user += L"cgtest";
    values.pass += L"secret";
    CSiteManagerItemData_Site site;
    CSiteManagerPageLogic::StoreSite(values, site, L"New site");
    EXPECT_EQ(site.m_server.GetUser(), L"cgtest");
    EXPECT_EQ(site.m_server.GetPass(), L"secret");
}
