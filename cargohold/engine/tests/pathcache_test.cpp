/*
 * Exercises two stores that remember facts per server: resolved paths, and the capabilities a
 * server has shown. A path entry maps a source directory, with or without a subdirectory name, to
 * the real target path. Static calls count the entries, so the fixture clears its server before
 * and after each test to make exact counts possible. The capability test uses a host name of its
 * own instead.
 */
#include "pathcache.h"
#include "serverfeatures.h"

#include <gtest/gtest.h>

namespace pathcache_test {

namespace {

CServerPath Unix(const wxString& text) {
    return CServerPath(text, UNIX);
}

class PathCacheTest : public ::testing::Test {
protected:
    void SetUp() override { m_cache.InvalidateServer(m_server); }
    void TearDown() override { m_cache.InvalidateServer(m_server); }

    CPathCache m_cache;
    CServerRecord m_server{FTP, UNIX, wxT("pathcache-host"), 21};
};

TEST_F(PathCacheTest, StoreAndLookup) {
    // Taken before the lookup and compared afterwards, since other servers may already be in the
    // cache; a miss must not add one.
    size_t servers = CPathCache::GetServerCount();
    EXPECT_TRUE(m_cache.Lookup(m_server, Unix(wxT("/a")), wxT("b")).IsEmpty());
    EXPECT_EQ(servers, CPathCache::GetServerCount());

    m_cache.Store(m_server, Unix(wxT("/real/b")), Unix(wxT("/a")), wxT("b"));
    // The same source and name replace the earlier target, which leaves one entry rather than two.
    m_cache.Store(m_server, Unix(wxT("/other/b")), Unix(wxT("/a")), wxT("b"));
    EXPECT_EQ(wxT("/other/b"), m_cache.Lookup(m_server, Unix(wxT("/a")), wxT("b")).GetPath());
    EXPECT_EQ(1u, CPathCache::GetEntryCount(m_server));
    EXPECT_TRUE(m_cache.Lookup(m_server, Unix(wxT("/a"))).IsEmpty());

    // Records that differ only in their name or post-login commands share the entries.
    CServerRecord named = m_server;
    named.SetName(wxT("site"));
    named.SetPostLoginCommands({wxT("SITE X")});
    EXPECT_FALSE(m_cache.Lookup(named, Unix(wxT("/a")), wxT("b")).IsEmpty());
    // Unlike the name and the post-login commands, the user is part of a server's identity.
    CServerRecord otherUser(FTP, UNIX, wxT("pathcache-host"), 21, wxT("joe"), wxT("pw"));
    EXPECT_TRUE(m_cache.Lookup(otherUser, Unix(wxT("/a")), wxT("b")).IsEmpty());
}

TEST_F(PathCacheTest, InvalidatePath) {
    m_cache.Store(m_server, Unix(wxT("/a/b")), Unix(wxT("/a")), wxT("b"));
    m_cache.Store(m_server, Unix(wxT("/a/b/c")), Unix(wxT("/a/b")), wxT("c"));
    m_cache.Store(m_server, Unix(wxT("/z")), Unix(wxT("/a/b/x")));
    m_cache.Store(m_server, Unix(wxT("/a/bb")), Unix(wxT("/a")), wxT("bb"));
    m_cache.Store(m_server, Unix(wxT("/q")), Unix(wxT("/p")));

    // /a was never stored as a plain source: nothing goes.
    m_cache.InvalidatePath(m_server, Unix(wxT("/a")));
    EXPECT_EQ(5u, CPathCache::GetEntryCount(m_server));

    // Everything whose source or target is /a/b or below goes.
    m_cache.InvalidatePath(m_server, Unix(wxT("/a")), wxT("b"));
    EXPECT_EQ(2u, CPathCache::GetEntryCount(m_server));
    EXPECT_FALSE(m_cache.Lookup(m_server, Unix(wxT("/a")), wxT("bb")).IsEmpty());
    EXPECT_TRUE(m_cache.Lookup(m_server, Unix(wxT("/a/b/x"))).IsEmpty());

    // A stored source key invalidates its target's tree.
    m_cache.Store(m_server, Unix(wxT("/q/r")), Unix(wxT("/elsewhere")), wxT("r"));
    m_cache.InvalidatePath(m_server, Unix(wxT("/p")));
    EXPECT_TRUE(m_cache.Lookup(m_server, Unix(wxT("/p"))).IsEmpty());
    EXPECT_TRUE(m_cache.Lookup(m_server, Unix(wxT("/elsewhere")), wxT("r")).IsEmpty());
    // Three entries were left before the call; those targeting /q and /q/r went, and /a with bb
    // remains.
    EXPECT_EQ(1u, CPathCache::GetEntryCount(m_server));

    m_cache.InvalidateServer(m_server);
    EXPECT_EQ(0u, CPathCache::GetEntryCount(m_server));
}

TEST(CServerFeatures, StatesAndOptions) {
    CServerRecord server(FTP, UNIX, wxT("features-host"), 21);
    // Both start with marker values, which show whether a call wrote to them or left them alone.
    wxString text = wxT("untouched");
    int number = 99;
    EXPECT_EQ(unknown, CServerFeatures::GetCapability(server, cap_mlsd, &text));
    EXPECT_EQ(wxT("untouched"), text);

    CServerFeatures::SetCapability(server, cap_mlsd, yes, wxString(wxT("type;size;")));
    EXPECT_EQ(yes, CServerFeatures::GetCapability(server, cap_mlsd, &text));
    EXPECT_EQ(wxT("type;size;"), text);
    // Asking for the wrong kind of option still answers yes, but overwrites the caller's variable
    // with 0 or, for text, with an empty string.
    EXPECT_EQ(yes, CServerFeatures::GetCapability(server, cap_mlsd, &number));
    EXPECT_EQ(0, number);

    CServerFeatures::SetCapability(server, cap_syst, no, wxString(wxT("UNIX")));
    text = wxT("untouched");
    EXPECT_EQ(no, CServerFeatures::GetCapability(server, cap_syst, &text));
    // The text stored along with a "no" is not handed out.
    EXPECT_EQ(wxT("untouched"), text);

    CServerFeatures::SetCapability(server, cap_timezone_offset, yes, 3600);
    EXPECT_EQ(yes, CServerFeatures::GetCapability(server, cap_timezone_offset, &number));
    EXPECT_EQ(3600, number);
    text = wxT("x");
    EXPECT_EQ(yes, CServerFeatures::GetCapability(server, cap_timezone_offset, &text));
    EXPECT_EQ(wxString(), text);
    EXPECT_EQ(yes, CServerFeatures::GetCapability(server, cap_timezone_offset));

    EXPECT_EQ(unknown, CServerFeatures::GetCapability(server, 16));
    // Same host, but another protocol and port make it a different server with nothing known.
    EXPECT_EQ(unknown, CServerFeatures::GetCapability(CServerRecord(SFTP, UNIX, wxT("features-host"), 22), cap_mlsd));
}

} // namespace

} // namespace pathcache_test
