/*
 * Checks the list of recently used servers, both as CRecentServersFile returns it and as it stands
 * in recentservers.xml. Tests either add servers and look at the file, or write the file by hand
 * and look at the list. Together they fix the order, the limit of ten, how duplicates and invalid
 * elements are treated, and what happens when the file changes or can't be parsed.
 */
#include "app/options.h"
#include "app/recentserversfile.h"
#include "uitestsupport.h"

#include <filesystem>

namespace {

class RecentServersTest : public CSettingsTest {
protected:
    void SetUp() override {
        CSettingsTest::SetUp();
        CreateOptions();
    }

    std::string File() const { return SettingsDir() + "/recentservers.xml"; }

    // Servers with the same number differ at most in their password and count as the same entry in
    // the list.
    static CServerRecord Server(int n, const wxString& pass = L"pw") {
        return CServerRecord(FTP, UNIX, wxString::Format(L"host%d.example", n), 21, L"user", pass);
    }

    // Written by hand instead of by the code under test, so loading is checked independently of
    // saving. It has no user or password.
    static std::string ServerElement(int n) {
        return "<Server><Host>host" + std::to_string(n) +
               ".example</Host><Port>21</Port><Protocol>0</Protocol><Type>1</Type><Logontype>0</Logontype></Server>";
    }

    // Replaces the whole file behind the list's back, as another process would.
    void WriteFile(const std::string& servers) {
        WriteFileText(File(),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<Wharfside3><RecentServers>" +
                          servers + "</RecentServers></Wharfside3>\n");
    }

    static std::vector<wxString> Hosts(const std::list<CServerRecord>& servers) {
        std::vector<wxString> hosts;
        for (const auto& server : servers)
            hosts.push_back(server.GetHost());
        return hosts;
    }
};

TEST_F(RecentServersTest, KeepsTheTenMostRecentNewestFirst) {
    // Eleven servers for ten places: host1, the oldest, has to fall out, which leaves host11 to
    // host2.
    for (int n = 1; n <= 11; ++n)
        CRecentServersFile::AddServer(Server(n));
    const auto servers = CRecentServersFile::GetServers(true);
    ASSERT_EQ(servers.size(), 10u);
    EXPECT_EQ(servers.front().GetHost(), L"host11.example");
    EXPECT_EQ(servers.back().GetHost(), L"host2.example");
    EXPECT_EQ(XmllintCount(File(), "/Wharfside3/RecentServers/Server"), 10);
    EXPECT_EQ(XmllintCount(File(), "/Wharfside3/RecentServers/Server[1]/Host[text()='host11.example']"), 1);
    // Only the owner may read or write the file.
    EXPECT_EQ(FileMode(File()), 0600u);
    // The password is stored protected: never as the element's plain text (the protected text is random and may
    // itself end in "pw", so only the whole element tells).
    EXPECT_EQ(ReadFileText(File()).find(">pw</Pass>"), std::string::npos);
    EXPECT_EQ(XmllintCount(File(), "/Wharfside3/RecentServers/Server/Pass[text()='pw']"), 0);

    // A fresh process reads the same list from the file.
    RestartOptions();
    EXPECT_EQ(Hosts(CRecentServersFile::GetServers(true)), Hosts(servers));
    EXPECT_EQ(CRecentServersFile::GetServers(false).front().GetPass(), L"pw");
}

TEST_F(RecentServersTest, AddingAKnownServerMovesItToTheFront) {
    for (int n = 1; n <= 3; ++n)
        CRecentServersFile::AddServer(Server(n));
    // The list was 3, 2, 1 and becomes 1, 3, 2. The entry is replaced and not just moved, so the
    // new password takes over.
    CRecentServersFile::AddServer(Server(1, L"new-password"));
    const auto servers = CRecentServersFile::GetServers(false);
    EXPECT_EQ(Hosts(servers), (std::vector<wxString>{L"host1.example", L"host3.example", L"host2.example"}));
    EXPECT_EQ(servers.front().GetPass(), L"new-password");
    RestartOptions();
    EXPECT_EQ(CRecentServersFile::GetServers(false).front().GetPass(), L"new-password");
    EXPECT_EQ(ReadFileText(File()).find("new-password"), std::string::npos);
}

TEST_F(RecentServersTest, LoadDropsInvalidAndSurplusElements) {
    // An element without a host comes first, so that it would cost host10 its place if it were
    // counted towards the ten.
    std::string elements = "<Server><Port>21</Port></Server>";
    for (int n = 1; n <= 12; ++n)
        elements += ServerElement(n);
    WriteFile(elements);
    const auto servers = CRecentServersFile::GetServers(true);
    ASSERT_EQ(servers.size(), 10u);
    EXPECT_EQ(servers.back().GetHost(), L"host10.example");
    // Nothing was added, so loading itself must have written the reduced list back.
    EXPECT_EQ(XmllintCount(File(), "/Wharfside3/RecentServers/Server"), 10);
    EXPECT_EQ(XmllintCount(File(), "//Server[not(Host)]"), 0);
}

TEST_F(RecentServersTest, DuplicatesLoadOnceAndStayUntilTheNextAdd) {
    WriteFile(ServerElement(1) + ServerElement(1) + ServerElement(2));
    EXPECT_EQ(Hosts(CRecentServersFile::GetServers(true)), (std::vector<wxString>{L"host1.example", L"host2.example"}));
    // The repeated element is skipped in the list, but unlike invalid or surplus elements it does
    // not cause a rewrite.
    EXPECT_EQ(XmllintCount(File(), "//Server"), 3);
    CRecentServersFile::AddServer(Server(3));
    // Again three elements, but now host3, host1 and host2; with the duplicate kept there would be
    // four.
    EXPECT_EQ(XmllintCount(File(), "//Server"), 3);
}

TEST_F(RecentServersTest, PicksUpAnotherProcessesRewrite) {
    CRecentServersFile::AddServer(Server(1));
    EXPECT_EQ(CRecentServersFile::GetServers(true).size(), 1u);
    WriteFile(ServerElement(7) + ServerElement(8));
    // The file wins: host1, known only from the earlier add, is gone and not merged in.
    EXPECT_EQ(Hosts(CRecentServersFile::GetServers(true)), (std::vector<wxString>{L"host7.example", L"host8.example"}));
}

TEST_F(RecentServersTest, ClearEmptiesListAndFile) {
    CRecentServersFile::AddServer(Server(1));
    CRecentServersFile::Clear();
    EXPECT_TRUE(CRecentServersFile::GetServers(true).empty());
    // Clearing removes the whole list element but leaves the root in place.
    EXPECT_EQ(XmllintCount(File(), "//RecentServers"), 0);
    EXPECT_EQ(XmllintCount(File(), "/Wharfside3"), 1);

    // Clearing before any other use works too.
    CRecentServersFile::Reset();
    CRecentServersFile::Clear();
    EXPECT_TRUE(CRecentServersFile::GetServers(false).empty());
}

TEST_F(RecentServersTest, BrokenFileKeepsTheListInMemoryOnly) {
    // The elements are never closed, so parsing fails. The text must stay exactly as it is even
    // after a server is added, and no message is shown.
    WriteFileText(File(), "<Wharfside3><RecentServers>");
    EXPECT_TRUE(CRecentServersFile::GetServers(true).empty());
    CRecentServersFile::AddServer(Server(1));
    EXPECT_EQ(CRecentServersFile::GetServers(true).size(), 1u);
    EXPECT_EQ(ReadFileText(File()), "<Wharfside3><RecentServers>");
    EXPECT_TRUE(m_reporter.messages.empty());
}

} // namespace
