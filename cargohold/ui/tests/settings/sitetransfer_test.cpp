/*
 * Exercises CSiteTransfer against a temporary settings directory: merging site trees, converting
 * legacy sites, reading import files, exporting, importing and clearing. Most import tests write
 * XML outside the settings directory, let ReadImportFile classify it, and hand the elements it
 * returns to ImportSites, ImportSettings or ImportQueue. Results are then checked through
 * CSiteManagerStore, COptions, XPath counts or a queue fixture. The options singleton and the
 * password key are process-wide state, so a test that plays a second installation must destroy the
 * options and forget the key before it empties the directory. The elements in an ImportFile live
 * in the document passed along, which has to outlast them.
 */
#include "queuetestsupport.h"
#include "sitestoretestsupport.h"

#include "app/lockfile.h"
#include "app/options.h"
#include "app/passwordcrypt.h"
#include "settings/sitetransfer.h"
#include "sites/sitemanagerstore.h"

#include <gtest/gtest.h>

#include <tinyxml.h>

#include <cstring>
#include <filesystem>
#include <memory>

namespace sitetransfer_test {

using namespace std::chrono_literals;

namespace {

// A syntax error is recorded as a non-fatal failure with the text, and the document is still
// returned. The caller must keep the pointer while it uses RootElement(), since the elements die
// with the document.
std::unique_ptr<TiXmlDocument> Parse(const std::string& text) {
    auto document = std::make_unique<TiXmlDocument>();
    document->Parse(text.c_str());
    EXPECT_FALSE(document->Error()) << text;
    return document;
}

// With indent and line break both empty, the printer puts the tree on one line, so it can be
// compared directly with a string literal.
std::string Print(const TiXmlElement* element) {
    TiXmlPrinter printer;
    printer.SetIndent("");
    printer.SetLineBreak("");
    element->Accept(&printer);
    return printer.CStr();
}

} // namespace

class SiteTransferTest : public CSiteStoreTest {
protected:
    // Gives a path for files that must not count as part of the settings directory;
    // IsInSettingsDir is expected to answer false for such a plain file.
    std::string Outside(const std::string& name) const { return m_temp.Path() + "/" + name; }
};

TEST_F(SiteTransferTest, MergeSitesNamesClashesUniquely) {
    // The fragments are the children of a Servers element. A null-free row is needed, as the loop
    // joins the three strings without a check. In the fourth row "x" and "x 2" are both taken, so
    // the counter goes on to "x 3".
    struct Row {
        const char* target;
        const char* source;
        const char* merged;
    } const rows[] = {
        // A site meeting a folder of another case gets " 2", also in its "Name".
        {"<Folder>alpha</Folder>", "<Server><Name>Alpha</Name>Alpha</Server>",
         "<Folder>alpha</Folder><Server><Name>Alpha 2</Name>Alpha 2</Server>"},
        // A folder merges into one of another case.
        {"<Folder>alpha<Server>s</Server></Folder>", "<Folder>ALPHA<Server>s</Server><Server>t</Server></Folder>",
         "<Folder>alpha<Server>s</Server><Server>s 2</Server><Server>t</Server></Folder>"},
        // A folder meeting a site is renamed; folders come before sites.
        {"<Server>x</Server>", "<Server>y</Server><Folder>x<Server>in</Server></Folder>",
         "<Server>x</Server><Folder>x 2<Server>in</Server></Folder><Server>y</Server>"},
        {"<Server>x</Server><Server>x 2</Server>", "<Server>x</Server>",
         "<Server>x</Server><Server>x 2</Server><Server>x 3</Server>"},
        // Nameless entries are skipped.
        {"<Server>k</Server>", "<Server> </Server><Folder/>", "<Server>k</Server>"},
    };
    for (const Row& row : rows) {
        auto target = Parse(std::string("<Servers>") + row.target + "</Servers>");
        auto source = Parse(std::string("<Servers>") + row.source + "</Servers>");
        // The source comes first and the target second; the target is changed in place, so it is
        // the tree that gets printed. Existing entries keep their position and new ones are
        // appended after them.
        CSiteTransfer::MergeSites(source->RootElement(), target->RootElement());
        EXPECT_EQ(Print(target->RootElement()), std::string("<Servers>") + row.merged + "</Servers>") << row.source;
    }
}

TEST_F(SiteTransferTest, LegacySitesAreConvertedOrSkipped) {
    EXPECT_EQ(CSiteTransfer::DecodeLegacyPassword(CSiteTransfer::EncodeLegacyPassword(L"pw!")), L"pw!");
    // The legacy form takes three characters for each password character, so "abc" becomes nine.
    EXPECT_EQ(CSiteTransfer::EncodeLegacyPassword(L"abc").size(), 9u);
    // "1234" and "12" fail because their length is no multiple of three, "12a456" because of the
    // letter in an otherwise fitting length. One bad group voids the whole password; no partly
    // decoded text is returned.
    for (const wchar_t* bad : {L"1234", L"12a456", L"12"})
        EXPECT_EQ(CSiteTransfer::DecodeLegacyPassword(bad), L"") << wxString(bad);
    // An empty password and a malformed one give the same result, so the caller cannot tell them
    // apart by the return value.
    EXPECT_EQ(CSiteTransfer::DecodeLegacyPassword(L""), L"");

    const std::string secret = CSiteTransfer::EncodeLegacyPassword(L"hunter2").ToStdString();
    // Of these twelve sites five survive. The others each carry one defect: an unknown server type
    // or logon type, a port of 0, 70000 or "x", a missing host, or a logon type 1 without a user.
    // The site "acct" has a malformed password, which costs it the password but not the site.
    auto legacy = Parse(R"(<Sites>
      <Site Name="ok" Host="h" Port="21" ServerType="0" Logontype="1" User="u" Pass=")" +
                        secret + R"("/>
      <Site Name="ok" Host="h2" Port="2121" ServerType="3" Logontype="1" DontSavePass="1" User="u" Pass=")" +
                        secret +
                        R"("/>
      <Site Name="anon" Host="h" Port="21" ServerType="1" Logontype="0"/>
      <Site Name="acct" Host="h" Port="21" ServerType="2" Logontype="2" User="u" Pass="1234" Account="a"/>
      <Site Name="type5" Host="h" Port="21" ServerType="5" Logontype="0"/>
      <Site Name="port0" Host="h" Port="0" ServerType="0" Logontype="0"/>
      <Site Name="port70000" Host="h" Port="70000" ServerType="0" Logontype="0"/>
      <Site Name="nouser" Host="h" Port="21" ServerType="0" Logontype="1"/>
      <Site Name="nohost" Port="21" ServerType="0" Logontype="0"/>
      <Site Name="logon3" Host="h" Port="21" ServerType="0" Logontype="3"/>
      <Folder Name="F"><Site Name="in" Host="h" Port="x" ServerType="0" Logontype="0"/>
                       <Site Name="in2" Host="h" Port="22" ServerType="4" Logontype="0"/></Folder>
    </Sites>)");
    // The folder "f" is already there so that the legacy folder "F" has to merge into it; that is
    // why the site is looked up as "0/f/in2" below.
    WriteSiteFile("<Wharfside3><Servers><Folder>f</Folder></Servers></Wharfside3>");
    ASSERT_TRUE(CSiteTransfer::ImportLegacySites(legacy->RootElement()));
    EXPECT_EQ(TakeMessages(), "");
    const std::string file = ReadFileText(SiteFile());
    EXPECT_EQ(file.find("hunter2"), std::string::npos) << "no password in clear";
    // The path matches direct children only: ok, ok 2, anon and acct. The site "in2" sits in a
    // folder and is not counted.
    EXPECT_EQ(XmllintCount(SiteFile(), "/Wharfside3/Servers/Server"), 4);
    EXPECT_EQ(XmllintCount(SiteFile(), "//Server[Host='h2']/Pass"), 0) << "a site that asks stores no password";

    // The protocol column shows how the legacy server types are mapped: 0 stays 0, 1 becomes 3, 3
    // becomes 1, and both 2 and 4 become 4. The second "ok" had DontSavePass set, so its normal
    // logon turns into ASK with an empty password.
    struct Row {
        const wchar_t* path;
        const char* host;
        int protocol;
        LogonTypeId logon;
        const char* pass;
    } const rows[] = {
        {L"0/ok", "h", 0, NORMAL, "hunter2"},     {L"0/ok 2", "h2", 1, ASK, ""},
        {L"0/anon", "h", 3, ANONYMOUS, nullptr},  {L"0/acct", "h", 4, ACCOUNT, ""},
        {L"0/f/in2", "h", 4, ANONYMOUS, nullptr},
    };
    for (const Row& row : rows) {
        // The loader hands over ownership of the site, so the result goes straight into a
        // unique_ptr.
        std::unique_ptr<CSiteManagerItemData_Site> site(CSiteManagerStore::LoadSiteByPath(row.path));
        ASSERT_NE(site, nullptr) << wxString(row.path);
        EXPECT_EQ(site->m_server.GetHost(), row.host);
        EXPECT_EQ(site->m_server.GetProtocol(), row.protocol) << wxString(row.path);
        EXPECT_EQ(site->m_server.GetLogonType(), row.logon) << wxString(row.path);
        // A null password in the table means that it is not compared, which is the case for the
        // anonymous sites.
        if (row.pass) {
            EXPECT_EQ(site->m_server.GetPass(), row.pass) << wxString(row.path);
        }
    }
    EXPECT_EQ(TakeMessages(), "");
}

TEST_F(SiteTransferTest, ImportFilesAreReadSafely) {
    struct Row {
        const char* text;
        CSiteTransfer::Format format;
    } const rows[] = {
        {"<Wharfside3><Queue/></Wharfside3>", CSiteTransfer::Format::current},
        {"<Wharfside3><Nothing/></Wharfside3>", CSiteTransfer::Format::none},
        {"<Wharfside><Sites/></Wharfside>", CSiteTransfer::Format::legacy},
        {"<Wharfside><Other/></Wharfside>", CSiteTransfer::Format::none},
        {"<Wharfside3><Servers>", CSiteTransfer::Format::invalid},
    };
    // The format depends on the root name together with a known child: a Wharfside3 root without
    // one gives none, while a truncated file gives invalid. Each row overwrites the same
    // import.xml, and the last version stays on disk for the path checks further down.
    for (const Row& row : rows) {
        WriteFileText(Outside("import.xml"), row.text);
        std::unique_ptr<TiXmlDocument> document;
        EXPECT_EQ(CSiteTransfer::ReadImportFile(wxString::FromUTF8(Outside("import.xml").c_str()), document).format,
                  row.format)
            << row.text;
    }

    // Entities of a document type are neither read nor expanded: the text stays as written, and small.
    std::string doctype = "<?xml version=\"1.0\"?>\n<!DOCTYPE Wharfside3 [\n<!ENTITY a \"aaaaaaaaaa\">\n";
    // Builds the entities b to j, each made of ten references to the one before. With a at 10
    // characters, b would expand to 100 and j to 10^10, so a reader that expanded them would
    // exhaust memory instead of just failing a check.
    for (int i = 1; i < 10; ++i) {
        doctype += "<!ENTITY " + std::string(1, 'a' + i) + " \"";
        for (int j = 0; j < 10; ++j)
            doctype += "&" + std::string(1, 'a' + i - 1) + ";";
        doctype += "\">\n";
    }
    doctype += "<!ENTITY ext SYSTEM \"file:///etc/passwd\">\n]>\n<Wharfside3><Servers><Server><Host>h</Host>"
               "<Port>21</Port><Logontype>0</Logontype><Comments>&j;&ext;</Comments>Bomb</Server>"
               "</Servers></Wharfside3>";
    WriteFileText(Outside("bomb.xml"), doctype);
    std::unique_ptr<TiXmlDocument> document;
    // The reader skips the whole document type declaration as one unknown node, the root with it: nothing
    // to import, and nothing expanded.
    EXPECT_EQ(CSiteTransfer::ReadImportFile(wxString::FromUTF8(Outside("bomb.xml").c_str()), document).format,
              CSiteTransfer::Format::none);

    // Without a declaration, undefined entities are never expanded (the reader keeps their text without the
    // ampersand); the predefined ones and character references expand.
    WriteFileText(Outside("entities.xml"), "<Wharfside3><Servers><Server><Comments>&j;&ext;&amp;&#65;&lt;</Comments>"
                                           "</Server></Servers></Wharfside3>");
    // The document of the previous read is reused here. It must stay alive while file.servers is
    // followed, because that element belongs to it.
    CSiteTransfer::ImportFile file =
        CSiteTransfer::ReadImportFile(wxString::FromUTF8(Outside("entities.xml").c_str()), document);
    ASSERT_EQ(file.format, CSiteTransfer::Format::current);
    const char* comments = file.servers->FirstChildElement("Server")->FirstChildElement("Comments")->GetText();
    ASSERT_NE(comments, nullptr);
    // Piece by piece: "&j;" leaves "j;", "&ext;" leaves "ext;", then "&amp;" gives "&", "&#65;"
    // gives "A" and "&lt;" gives "<".
    EXPECT_STREQ(comments, "j;ext;&A<");

    // The settings directory is refused however the path reaches it.
    WriteFileText(SettingsDir() + "/export.xml", "<Wharfside3/>");
    // Two kinds of link are needed: one to the directory and one to the file itself. Resolving
    // just the parent directory would catch the first but miss the second.
    std::filesystem::create_symlink(SettingsDir(), Outside("link"));
    std::filesystem::create_symlink(SettingsDir() + "/export.xml", Outside("filelink.xml"));
    // The subdirectory has to exist for "sub/.." to lead back through a real directory.
    std::filesystem::create_directory(SettingsDir() + "/sub");
    // Files directly in the settings directory count as inside; a path in its subdirectory "sub"
    // does not.
    const struct {
        std::string path;
        bool inside;
    } places[] = {
        {SettingsDir() + "/export.xml", true},        {Outside("link") + "/export.xml", true},
        {SettingsDir() + "/sub/../export.xml", true}, {Outside("filelink.xml"), true},
        {SettingsDir() + "/sub/export.xml", false},   {Outside("import.xml"), false},
    };
    for (const auto& place : places)
        EXPECT_EQ(CSiteTransfer::IsInSettingsDir(wxString::FromUTF8(place.path.c_str())), place.inside) << place.path;
}

TEST_F(SiteTransferTest, ExportImportRoundTrip) {
    WriteSiteFile(siteFixture);
    CServerRecord server;
    server.SetHost(L"127.0.0.1", 21);
    server.SetLogonType(NORMAL);
    server.SetUser(L"u", L"topsecret");
    ASSERT_EQ(CSiteManagerStore::AddSite(server), L"0/New site");
    // One setting names a program and the other is a harmless number, so that RiskySettings must
    // pick out exactly one of the two.
    COptions::Instance()->SetOptionText(OPTION_EDIT_DEFAULTEDITOR, L"/usr/bin/imported-editor");
    COptions::Instance()->SetOptionNumber(OPTION_FILEPANE_LAYOUT, 2);
    COptions::Instance()->SaveIfNeeded();

    wxString failed;
    const wxString exported = wxString::FromUTF8(Outside("Wharfside.xml").c_str());
    // The two flags select sites and settings, in that order. On failure the last argument
    // receives the name of the part that could not be exported.
    ASSERT_TRUE(CSiteTransfer::Export(exported, true, true, failed)) << failed;
    // The position and the name are tested together, so this also fixes the order: Servers first,
    // Settings second.
    EXPECT_EQ(XmllintCount(Outside("Wharfside.xml"), "/Wharfside3/*[1][self::Servers]"), 1);
    EXPECT_EQ(XmllintCount(Outside("Wharfside.xml"), "/Wharfside3/*[2][self::Settings]"), 1);
    EXPECT_EQ(ReadFileText(Outside("Wharfside.xml")).find("topsecret"), std::string::npos);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(FileMode(Outside("Wharfside.xml")) & 0777, 0600u);

    // Another user of the same installation (the key travels with the settings directory).
    const std::string key = ReadFileText(SettingsDir() + "/passwordkey");
    // The key file was read above, before the directory goes. Forgetting the key in memory matters
    // as well: otherwise the import could succeed with the old cached key and prove nothing about
    // the file.
    COptions::Destroy();
    CPasswordCrypt::ForgetKey();
    std::filesystem::remove_all(SettingsDir());
    CreateOptions();
    WriteFileText(SettingsDir() + "/passwordkey", key);
    // The default mode of this call replaces the permissions, so the key file ends up with exactly
    // these two bits.
    std::filesystem::permissions(SettingsDir() + "/passwordkey",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    WriteSiteFile("<Wharfside3><Servers><Folder>work</Folder></Servers></Wharfside3>");

    std::unique_ptr<TiXmlDocument> document;
    CSiteTransfer::ImportFile file = CSiteTransfer::ReadImportFile(exported, document);
    ASSERT_EQ(file.format, CSiteTransfer::Format::current);
    ASSERT_TRUE(CSiteTransfer::ImportSites(file.servers));
    const std::vector<wxString> risky = CSiteTransfer::RiskySettings(file.settings);
    ASSERT_EQ(risky.size(), 1u);
    EXPECT_TRUE(risky[0].Contains(L"/usr/bin/imported-editor"));
    // With false the layout is taken over and the editor is held back. The same element is then
    // imported a second time with true, so ImportSettings must leave it usable.
    CSiteTransfer::ImportSettings(file.settings, false);
    EXPECT_EQ(COptions::Instance()->GetOptionNumber(OPTION_FILEPANE_LAYOUT), 2);
    EXPECT_NE(COptions::Instance()->GetOptionText(OPTION_EDIT_DEFAULTEDITOR), L"/usr/bin/imported-editor")
        << "a program is taken only after a yes";
    CSiteTransfer::ImportSettings(file.settings, true);
    EXPECT_EQ(COptions::Instance()->GetOptionText(OPTION_EDIT_DEFAULTEDITOR), L"/usr/bin/imported-editor");

    // "Work" merged into "work"; the password still opens.
    std::unique_ptr<CSiteManagerItemData_Site> site(CSiteManagerStore::LoadSiteByPath(L"0/work/Local ftp/Docs"));
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->m_remoteDir.GetPath(), L"/docs");
    site.reset(CSiteManagerStore::LoadSiteByPath(L"0/New site"));
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->m_server.GetPass(), L"topsecret");
    EXPECT_EQ(TakeMessages(), "");

    // Exports that cannot be written, or whose sources are damaged, name what failed.
    WriteSiteFile("<Wharfside3><Servers>");
    EXPECT_FALSE(CSiteTransfer::Export(exported, true, false, failed));
    EXPECT_EQ(failed, L"Sites");
    // The directory "missing" does not exist, so the target file cannot be created.
    EXPECT_FALSE(CSiteTransfer::Export(wxString::FromUTF8(Outside("missing/x.xml").c_str()), false, true, failed));
    EXPECT_TRUE(failed.StartsWith(L"Settings")) << failed;
}

TEST_F(SiteTransferTest, SitesFromAnotherInstallationSayTheyLostTheirPassword) {
    // Passwords protected on the exporting installation, under its key.
    std::string foreign;
    // This must run before the key is forgotten, since the text is meant to be unreadable under
    // the key that follows.
    ASSERT_TRUE(CPasswordCrypt::Protect(L"secret1", foreign));

    // This installation: its own key, which opens none of them.
    COptions::Destroy();
    // Both steps are needed to get a new key: dropping the one in memory and removing the
    // directory that holds its file.
    CPasswordCrypt::ForgetKey();
    std::filesystem::remove_all(SettingsDir());
    CreateOptions();
    WriteSiteFile("<Wharfside3><Servers/></Wharfside3>");
    std::string own;
    // Protected under the new key, this password is the counterexample that must survive the
    // import.
    ASSERT_TRUE(CPasswordCrypt::Protect(L"mine", own));

    // A null pass leaves out the Pass element, and an empty folder puts the site at the top level.
    // The last two fields are what the site should have after the import: a normal logon that lost
    // its password becomes ASK, while an account logon keeps its type with an empty password.
    struct Row {
        const char* name;
        int logonType;
        const std::string* pass;
        const char* folder;
        LogonTypeId importedType;
        const wchar_t* importedPass;
    };
    const Row rows[] = {
        {"Normal", NORMAL, &foreign, "", ASK, L""},
        {"Account", ACCOUNT, &foreign, "work", ACCOUNT, L""},
        {"Readable", NORMAL, &own, "", NORMAL, L"mine"},
        {"Anonymous", ANONYMOUS, nullptr, "", ANONYMOUS, L""},
    };
    std::string top;
    std::string work;
    for (const Row& row : rows) {
        std::string server = "<Server>" + std::string(row.name) + "<Host>127.0.0.1</Host><Port>21</Port>" +
                             "<Protocol>0</Protocol><Type>0</Type><Logontype>" + std::to_string(row.logonType) +
                             "</Logontype>";
        if (row.logonType != ANONYMOUS)
            server += "<User>u</User>";
        // The marker attribute tells a protected password from plain text, so it has to be written
        // just as the store expects it.
        if (row.pass)
            server += "<Pass " + std::string(CPasswordCrypt::markerAttribute) + "=\"" + CPasswordCrypt::markerValue +
                      "\">" + *row.pass + "</Pass>";
        if (row.logonType == ACCOUNT)
            server += "<Account>acct</Account>";
        server += "</Server>";
        (std::string(row.folder).empty() ? top : work) += server;
    }
    WriteFileText(Outside("sites.xml"),
                  "<Wharfside3><Servers><Folder>work" + work + "</Folder>" + top + "</Servers></Wharfside3>");

    std::unique_ptr<TiXmlDocument> document;
    CSiteTransfer::ImportFile file =
        CSiteTransfer::ReadImportFile(wxString::FromUTF8(Outside("sites.xml").c_str()), document);
    ASSERT_EQ(file.format, CSiteTransfer::Format::current);
    std::vector<wxString> withoutPassword;
    ASSERT_TRUE(CSiteTransfer::ImportSites(file.servers, &withoutPassword));
    // The order follows the file, where the folder "work" precedes the top-level sites, and not
    // the table, where Normal comes first. These paths lack the "0/" prefix that LoadSiteByPath
    // takes.
    EXPECT_EQ(withoutPassword, (std::vector<wxString>{L"work/Account", L"Normal"}));
    const wxString message = CSiteTransfer::WithoutPasswordMessage(withoutPassword);
    EXPECT_TRUE(message.Contains(L"\nwork/Account\nNormal\n")) << message;
    for (const Row& row : rows) {
        const wxString path = wxString(L"0/") + (std::string(row.folder).empty() ? L"" : L"work/") + row.name;
        std::unique_ptr<CSiteManagerItemData_Site> site(CSiteManagerStore::LoadSiteByPath(path));
        ASSERT_NE(site, nullptr) << path;
        EXPECT_EQ(site->m_server.GetLogonType(), row.importedType) << path;
        if (row.logonType != ANONYMOUS) {
            EXPECT_EQ(site->m_server.GetPass(), row.importedPass) << path;
        }
    }
    EXPECT_EQ(TakeMessages(), "");
}

TEST_F(SiteTransferTest, ClearingRemovesFilesAndWaitsForOtherSiteManagers) {
    for (const char* name : {"sitemanager.xml", "sitemanager.xml~", "sitemanager.xml.tmp", "queue.xml", "queue.xml~"})
        WriteFileText(SettingsDir() + "/" + name, "<Wharfside3/>");
    WriteFileText(SettingsDir() + "/keep.xml", "<Wharfside3/>");

    // Another process has its site manager open: asked again while it holds the lock.
    auto holder = std::make_unique<CChildProcess>(std::vector<std::string>{
        LOCKHOLDER_PATH, "hold", std::to_string(CLockfileMutex::LockSiteManagerInstance), Outside("released")});
    // Waiting for this line ensures that the child holds the lock before ClearSites runs; without
    // it the files could be removed before the lock is taken.
    ASSERT_EQ(holder->ReadLine(10s), "locked");
    int asked = 0;
    wxString failed;
    // The callback decides whether to try again. The first call returns true (1 < 2), the second
    // false (2 < 2), so ClearSites gives up after two questions and leaves the site file alone.
    EXPECT_FALSE(CSiteTransfer::ClearSites([&] { return ++asked < 2; }, failed));
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(FileExists(SiteFile()));
    asked = 0;
    EXPECT_TRUE(CSiteTransfer::ClearSites(
        [&] {
            // The first question releases the lock: the child is told to go on and its exit is
            // awaited, so the lock is free when ClearSites tries again. One question is therefore
            // enough.
            if (++asked == 1) {
                holder->WriteLine("go");
                EXPECT_EQ(holder->Wait(10s), 0);
            }
            return true;
        },
        failed));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(CSiteTransfer::ClearQueueFiles(failed));
    for (const char* name : {"sitemanager.xml", "sitemanager.xml~", "sitemanager.xml.tmp", "queue.xml", "queue.xml~"})
        EXPECT_FALSE(FileExists(SettingsDir() + "/" + name)) << name;
    EXPECT_TRUE(FileExists(SettingsDir() + "/keep.xml"));

    // A removal that fails is reported.
    std::filesystem::create_directory(SettingsDir() + "/queue.xml~");
    WriteFileText(SettingsDir() + "/queue.xml~/inside", "x");
    EXPECT_FALSE(CSiteTransfer::ClearQueueFiles(failed));
    EXPECT_TRUE(failed.Contains(L"queue.xml~")) << failed;

    // Without a lock file nobody can hold the site manager: nothing is asked.
    COptions::Destroy();
    asked = 0;
    // The limit of five keeps a wrongly detected lock from looping forever; the test would then
    // fail on the count below.
    CSiteTransfer::ClearSites([&] { return ++asked < 5; }, failed);
    EXPECT_EQ(asked, 0);

    CreateOptions();
    CServerRecord server;
    server.SetHost(L"h", 21);
    COptions::Instance()->SetLastServer(server);
    COptions::Instance()->SetOptionText(OPTION_LASTSERVERPATH, L"1 0 1 x");
    CSiteTransfer::ClearLastServer();
    CServerRecord last;
    // Either outcome counts as cleared: no last server at all, or one with an empty host.
    EXPECT_FALSE(COptions::Instance()->GetLastServer(last) && !last.GetHost().empty());
    EXPECT_EQ(COptions::Instance()->GetOptionText(OPTION_LASTSERVERPATH), L"");
}

TEST_F(SiteTransferTest, TheQueueTravelsInTheExportAndArrivesQueued) {
    WriteSiteFile(siteFixture);
    CQueueFixture source;
    CServerRecord server;
    server.SetHost(L"127.0.0.1", 2121);
    const CServerPath remote(L"/pub");
    source.queue.QueueFile(true, true, L"one.bin", wxString(), CLocalPathName(L"/tmp/in/"), remote, server, 5);
    source.queue.QueueFile(true, false, L"two.bin", wxString(), CLocalPathName(L"/tmp/out/"), remote, server, 7);
    // Row 0 is the server entry, so the files start at row 1. The overwrite action is set here so
    // that the import can be seen to drop it.
    static_cast<CFileItem*>(source.queue.GetQueueItem(1))->defaultFileExistsAction =
        CFileExistsNotification::overwrite;
    source.queue.CommitQueuedItems(false);

    wxString failed;
    const std::string path = Outside("Wharfside.xml");
    const wxString exported = wxString::FromUTF8(path.c_str());
    ASSERT_TRUE(CSiteTransfer::Export(exported, true, true, failed, &source.queue)) << failed;
    EXPECT_EQ(XmllintCount(path, "/Wharfside3/*[1][self::Servers]"), 1);
    EXPECT_EQ(XmllintCount(path, "/Wharfside3/*[3][self::Queue]"), 1);
    EXPECT_EQ(XmllintCount(path, "/Wharfside3/Queue/Server/File"), 2);

    // An empty queue alone still gives its element.
    CQueueFixture empty;
    const std::string emptyPath = Outside("empty-queue.xml");
    // Neither sites nor settings are asked for, so the queue element must be the single child of
    // the root.
    ASSERT_TRUE(CSiteTransfer::Export(wxString::FromUTF8(emptyPath.c_str()), false, false, failed, &empty.queue));
    EXPECT_EQ(XmllintCount(emptyPath, "/Wharfside3/Queue"), 1);
    EXPECT_EQ(XmllintCount(emptyPath, "/Wharfside3/*"), 1);

    // The file is changed as another program could: a relative and a ".." local path are not taken.
    std::string text = ReadFileText(path);
    const std::size_t begin = text.find("<File>");
    // The end lies just past the closing tag, which makes it usable both for cutting out the block
    // and as the place to insert after it.
    const std::size_t end = text.find("</File>", begin) + std::strlen("</File>");
    ASSERT_NE(begin, std::string::npos);
    const std::string block = text.substr(begin, end - begin);
    // Copies the first File block and swaps the text between the LocalFile tags, so the variants
    // differ from an accepted entry in nothing but the local path.
    const auto withLocal = [&block](const std::string& local) {
        const std::size_t from = block.find("<LocalFile>") + std::strlen("<LocalFile>");
        const std::size_t to = block.find("</LocalFile>");
        return block.substr(0, from) + local + block.substr(to);
    };
    // The three copies land inside the same Server element, which now holds five files. The third,
    // with its doubled slash, is refused too, so the import below returns 2.
    text.insert(end, withLocal("../escape.bin") + withLocal("/tmp/in/../../etc/b") + withLocal("/tmp/in//c"));
    WriteFileText(path, text);

    std::unique_ptr<TiXmlDocument> document;
    const CSiteTransfer::ImportFile file = CSiteTransfer::ReadImportFile(exported, document);
    ASSERT_EQ(file.format, CSiteTransfer::Format::current);
    ASSERT_NE(file.queue, nullptr);
    CQueueFixture target;
    EXPECT_EQ(CSiteTransfer::ImportQueue(target.queue, file.queue), 2);
    EXPECT_EQ(target.queue.FileCount(), 2);
    // Importing must not start any transfer: the queue stays inactive and no processing notice is
    // sent.
    EXPECT_FALSE(target.queue.IsActive());
    EXPECT_EQ(target.services.processingNotices, 0);
    // Both files share one server entry at row 0, so rows 1 and 2 are file items and the cast
    // below holds.
    for (unsigned int row : {1u, 2u}) {
        const auto* item = static_cast<const CFileItem*>(target.queue.GetQueueItem(row));
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->Queued());
        // Never taken from a file: an imported download asks before it replaces a local file.
        EXPECT_EQ(item->defaultFileExistsAction, -1);
    }
    EXPECT_EQ(static_cast<const CFileItem*>(target.queue.GetQueueItem(1))->GetLocalPath().GetPath(), L"/tmp/in/");
}

} // namespace sitetransfer_test
