/*
 * Checks the lookup of the external address over HTTP against a local test server. A lookup hands
 * the resolver an event handler and runs the event loop until the completion event arrives, then
 * reads the address from a cache that belongs to the resolver class, not to one object. The
 * fixture therefore resets that cache before and after each test.
 */
#include "externalipresolver.h"

#include "eventloop.h"
#include "socket.h"
#include "testservers.h"

#include <gtest/gtest.h>

namespace {

class CResolveWaiter : public wxEvtHandler {
public:
    CResolveWaiter() {
        Bind(whEVT_EXTERNAL_IP_RESOLVE, [this](whExternalIPResolveEvent&) { ++events; });
    }
    int events{0};
};

class ExternalIpResolverTest : public ::testing::Test {
protected:
    void SetUp() override { CExternalIPResolver::ResetCache(); }
    void TearDown() override {
        CExternalIPResolver::ResetCache();
        CSocket::JoinDetachedWorkers(true);
    }
    // Runs one lookup against the fixture to its end; the cached address.
    wxString Lookup(const wxString& path, AddressFamily family = AddressFamily::ipv4, bool force = true) {
        // Declared before the resolver, which holds a pointer to it, so that it is destroyed after
        // the resolver.
        CResolveWaiter waiter;
        CExternalIPResolver resolver(&waiter);
        resolver.GetExternalIP(wxString::Format(L"http://127.0.0.1:%d%s", m_fixture.Port(), path), family, force);
        // A lookup can be over when the call returns; waiting for an event then could use up the
        // whole timeout.
        if (!resolver.IsFinished()) {
            EXPECT_TRUE(WaitFor([&] { return waiter.events == 1; })) << path;
            EXPECT_TRUE(resolver.IsFinished());
        }
        return CExternalIPResolver::GetCachedAddress();
    }

    CTestServer m_fixture = CTestServer::Fixture();
};

TEST_F(ExternalIpResolverTest, FirstAddressOfTheBodyIsTheAnswer) {
    ASSERT_GT(m_fixture.Port(), 0);
    struct Row {
        const wchar_t* path;
        const wchar_t* address; // empty: the lookup fails
    };
    // The rows share one cache and force each lookup, so a failing row also shows that the
    // previous answer is dropped: "/ip/dot" follows a row that cached 192.0.2.17. Five redirects
    // are followed, a sixth is not.
    const Row rows[] = {
        {L"/ip/plain", L"1.2.3.4"},      {L"/ip/noeol", L"1.2.3.4"}, // ended by the connection
        {L"/ip/colon", L"192.0.2.17"},   {L"/ip/dot", L""},          {L"/ip/five", L""},
        {L"/ip/chunked", L"10.0.0.1"}, // one chunk of size 1A
        {L"/ip/redirect/5", L"1.2.3.4"}, {L"/ip/redirect/6", L""},   {L"/ip/nolocation", L""},
        {L"/ip/status/404", L""},        {L"/ip/status/305", L""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(wxString(row.address), Lookup(row.path)) << wxString(row.path);
}

TEST_F(ExternalIpResolverTest, LaterLookupsReuseTheAnswerUnlessForced) {
    ASSERT_GT(m_fixture.Port(), 0);
    ASSERT_EQ(L"1.2.3.4", Lookup(L"/ip/plain"));
    CResolveWaiter waiter;
    CExternalIPResolver again(&waiter);
    again.GetExternalIP(wxString::Format(L"http://127.0.0.1:%d/ip/colon", m_fixture.Port()), AddressFamily::ipv4);
    EXPECT_TRUE(again.IsFinished());
    EXPECT_EQ(L"1.2.3.4", CExternalIPResolver::GetCachedAddress());
    EXPECT_EQ(L"192.0.2.17", Lookup(L"/ip/colon", AddressFamily::ipv4, true));
}

TEST_F(ExternalIpResolverTest, EmptyHostAsksNothing) {
    CResolveWaiter waiter;
    CExternalIPResolver resolver(&waiter);
    resolver.GetExternalIP(L"http:///ip/plain", AddressFamily::ipv4);
    EXPECT_TRUE(resolver.IsFinished());
}

} // namespace
