/*
 * Supplies the site file text and the shared steps of the site store tests. SetUp creates the
 * options, a test then writes its site file or a predefined one, and TakeMessages collects what
 * the reporter was shown. The defaults directory and the menu's id map are set through static
 * calls and would outlast a test, so TearDown resets both.
 */
#include "sitestoretestsupport.h"

#include "sites/sitemanagerstore.h"
#include "sites/sitesmenu.h"

#include <filesystem>

// Names appear as a Name element, as loose text, or as both. The bookmark Nothing has no directory
// at all, and Local only asks for synchronized browsing without a remote directory. Foreign and
// Other stand outside Servers, Unknown inside it.
const char* const siteFixture = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>
<Wharfside3>
  <Foreign keep="yes">first</Foreign>
  <Servers>
    <Folder expanded="1">Work
      <Server><Host>127.0.0.1</Host><Port>2121</Port><Protocol>0</Protocol><Type>0</Type><User>joe</User>
        <Logontype>2</Logontype><Name>Local ftp</Name><Comments>c1</Comments><LocalDir>/tmp</LocalDir>
        <RemoteDir>1 0 4 home</RemoteDir><SyncBrowsing>1</SyncBrowsing>Local ftp
        <Bookmark><Name>Local only</Name><LocalDir>/var</LocalDir><SyncBrowsing>1</SyncBrowsing></Bookmark>
        <Bookmark><Name>Docs</Name><RemoteDir>1 0 4 docs</RemoteDir></Bookmark>
        <Bookmark><Name>Nothing</Name></Bookmark>
      </Server>
      <Folder expanded="0">Empty</Folder>
    </Folder>
    <Server><Host>a.example</Host><Port>21</Port><Logontype>0</Logontype><Name>a/b</Name>a/b</Server>
    <Server><Host>x.example</Host><Port>21</Port><Logontype>0</Logontype>x\y</Server>
    <Server><Host>anon.example</Host><Port>990</Port><Protocol>3</Protocol><Logontype>0</Logontype><LocalDir>/only</LocalDir><SyncBrowsing>1</SyncBrowsing>Anon</Server>
    <Folder>f<Server><Host>f.example</Host><Port>21</Port><Logontype>0</Logontype>x/y</Server></Folder>
    <Folder>a\b<Server><Host>i.example</Host><Port>21</Port><Logontype>0</Logontype>Inner</Server></Folder>
    <Unknown>ignored</Unknown>
  </Servers>
  <Other>last</Other>
</Wharfside3>
)";

void CSiteStoreTest::SetUp() {
    CSettingsTest::SetUp();
    CreateOptions();
    CSiteManagerStore::SetDefaultsDir(wxString());
}

void CSiteStoreTest::TearDown() {
    CSitesMenu::ClearIdMap();
    CSiteManagerStore::SetDefaultsDir(wxString());
    CSettingsTest::TearDown();
}

void CSiteStoreTest::WriteSiteFile(const std::string& text) {
    WriteFileText(SiteFile(), text);
}

// The text is placed inside Servers unescaped, so it must be well-formed XML. The file is written
// before the store is pointed at its directory.
std::string CSiteStoreTest::WritePredefined(const std::string& servers) {
    const std::string dir = m_temp.Path() + "/defaults";
    std::filesystem::create_directories(dir);
    WriteFileText(dir + "/baysetting.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Wharfside3><Servers>" +
                                               servers + "</Servers></Wharfside3>\n");
    CSiteManagerStore::SetDefaultsDir(wxString::FromUTF8(dir.c_str()));
    return dir;
}

// Messages A and B give "A|B", and a second call gives an empty string. An empty first message
// leaves no separator, so it cannot be seen in the result.
std::string CSiteStoreTest::TakeMessages() {
    std::string joined;
    for (const ShownMessage& message : m_reporter.messages) {
        if (!joined.empty())
            joined += "|";
        joined += message.text.ToStdString(wxConvUTF8);
    }
    m_reporter.messages.clear();
    return joined;
}
