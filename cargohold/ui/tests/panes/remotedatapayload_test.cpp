/*
 * Checks the byte form of a remote drag payload and the decision whether a dropped one may be
 * taken. A payload is filled, built and copied out as text; single pieces of that text are then
 * swapped, and a fresh payload reads the result. The same bytes feed the drag manager's check,
 * which weighs them against the drag held by the current manager. BuildPayload has to come before
 * the bytes are taken, and a started manager has to be finished before the next case, because
 * Current is static state.
 */
#include "panes/dragdropmanager.h"
#include "panes/remotedatapayload.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace remotedatapayload_test {

namespace {

// Carries both a password and an account, so the round trip has something to look for when it
// checks that neither gets into the bytes.
CServerRecord Server() {
    CServerRecord server(FTP, DEFAULT, L"127.0.0.1", 2121, L"alice", L"s3cret", L"acct-7");
    server.SetLogonType(ACCOUNT);
    return server;
}

CServerPath Path(const wxString& text) {
    CServerPath path;
    path.SetPath(text);
    return path;
}

// Returns an empty string both when nothing has been built and when the copy fails, so callers
// have to rule out an empty result first. The buffer is sized from GetPayloadSize, which counts
// the closing NUL.
std::string Bytes(CRemoteDataPayload& payload) {
    const std::size_t size = payload.GetPayloadSize();
    std::string bytes(size, 'x');
    if (size && !payload.CopyPayload(bytes.data()))
        return {};
    return bytes;
}

// The reject table edits this text by searching for literal pieces such as "<Size>10</Size>", so
// changing the entry or the path here means changing the patterns there too.
std::string ValidBytes() {
    CRemoteDataPayload source(Server(), Path(L"/home/alice"));
    source.AddEntry(L"a.txt", false, 10, false);
    source.BuildPayload();
    return Bytes(source);
}

// The length is passed along with the pointer, so a NUL in the middle does not cut the input short
// before ReadPayload sees it.
bool Read(const std::string& bytes, CRemoteDataPayload& target) {
    return target.ReadPayload(bytes.size(), bytes.data());
}

// Changes the first match only, which is why renaming an element takes two nested calls, one for
// each tag. A pattern that is not found fails the test; otherwise the case would go on with
// unchanged, valid bytes.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

TEST(RemoteDataPayload, RoundTripWithoutCredentials) {
    CRemoteDataPayload source(Server(), Path(L"/home/alice/d\u00e9p\u00f4t"));
    source.AddEntry(L"caf\u00e9 \u65e5\u672c.txt", false, -1, true);
    source.AddEntry(L"folder", true, 4096, false);
    EXPECT_EQ(source.GetPayloadSize(), 0u) << "nothing to hand over before the document is built";
    source.BuildPayload();
    const std::string bytes = Bytes(source);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), '\0');
    // The first NUL found is also the last byte, so there is exactly one.
    EXPECT_EQ(bytes.find('\0'), bytes.size() - 1);
    EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
    // The tag is searched for as well as the value, because a password written in some encoded
    // form would not match the plain text.
    EXPECT_EQ(bytes.find("<Pass"), std::string::npos);
    EXPECT_EQ(bytes.find("acct-7"), std::string::npos);
    EXPECT_EQ(bytes.find("<Account"), std::string::npos);

    CRemoteDataPayload target;
    ASSERT_TRUE(Read(bytes, target));
    EXPECT_EQ(target.GetSenderProcessId(), static_cast<int>(getpid()));
    // Holds although the target has lost password and account, so SameServer must not depend on
    // them.
    EXPECT_TRUE(CDragDropManager::SameServer(target.GetServer(), Server()));
    EXPECT_TRUE(target.GetServer().GetPass().empty());
    EXPECT_TRUE(target.GetServer().GetAccount().empty());
    EXPECT_EQ(target.GetSourcePath(), source.GetSourcePath());
    ASSERT_EQ(target.GetEntries().size(), 2u);
    const CRemoteDataEntry& first = target.GetEntries()[0];
    EXPECT_EQ(first.name, L"caf\u00e9 \u65e5\u672c.txt");
    EXPECT_FALSE(first.isDirectory);
    EXPECT_EQ(first.size, -1);
    EXPECT_TRUE(first.isLink);
    EXPECT_TRUE(target.GetEntries()[1].isDirectory);
    EXPECT_EQ(target.GetEntries()[1].size, 4096);
}

TEST(RemoteDataPayload, RejectTable) {
    const std::string valid = ValidBytes();
    const std::string plain = valid.substr(0, valid.size() - 1);
    // The defaults repeat the entry made by ValidBytes, so a row names only the values it expects
    // to differ.
    struct Case {
        const char* what;
        std::string bytes;
        bool accepted;
        bool isDirectory = false;
        std::int64_t size = 10;
        bool isLink = false;
    };
    // The path is taken from GetSafePath rather than written out, because the pattern must match
    // the serialized form and not the readable "/home/alice".
    const std::string path = "<Path>" + std::string(Path(L"/home/alice").GetSafePath().utf8_str()) + "</Path>";
    const std::string file = "<File><Name>a.txt</Name><Dir>0</Dir><Size>10</Size><Link>0</Link></File>";
    // Rows change one thing each. The explicit length 8 counts the NUL after the seven characters
    // of "<Files>" and "garbage", so the latter fails as XML and not for a missing terminator. Dir
    // and Size must be present, while Link may be absent; a Dir or Link other than 1 reads as
    // false. A foreign process id is still readable here, since refusing it is left to
    // CheckRemotePayload.
    const Case cases[] = {
        {"valid", valid, true},
        {"no closing NUL", plain, false},
        {"empty buffer", std::string(), false},
        {"NUL inside the text", Replace(valid, "<Files>", std::string("<Files>\0", 8)), false},
        {"not XML", std::string("garbage", 8), false},
        {"other root", Replace(Replace(valid, "<Wharfside3>", "<Other>"), "</Wharfside3>", "</Other>"), false},
        {"no RemoteDataObject",
         Replace(Replace(valid, "<RemoteDataObject>", "<Something>"), "</RemoteDataObject>", "</Something>"), false},
        {"process id -1", Replace(valid, std::to_string(getpid()) + "<", "-1<"), false},
        {"process id missing", Replace(valid, "<ProcessId>" + std::to_string(getpid()) + "</ProcessId>", ""), false},
        {"process id not a number", Replace(valid, std::to_string(getpid()) + "<", "12a<"), false},
        {"another process", Replace(valid, "<ProcessId>" + std::to_string(getpid()), "<ProcessId>1"), true},
        {"no server", Replace(valid, "<Host>127.0.0.1</Host>", ""), false},
        {"empty path", Replace(valid, path, "<Path></Path>"), false},
        {"bad path", Replace(valid, path, "<Path>junk</Path>"), false},
        {"no Files", Replace(Replace(valid, file, ""), "<Files></Files>", ""), false},
        {"Files without File", Replace(valid, file, ""), true},
        {"empty name", Replace(valid, "<Name>a.txt</Name>", "<Name></Name>"), false},
        {"Dir 2 is a file", Replace(valid, "<Dir>0</Dir>", "<Dir>2</Dir>"), true},
        {"Dir 1", Replace(valid, "<Dir>0</Dir>", "<Dir>1</Dir>"), true, true},
        {"no Dir", Replace(valid, "<Dir>0</Dir>", ""), false},
        {"size -1", Replace(valid, "<Size>10</Size>", "<Size>-1</Size>"), true, false, -1},
        {"size -2", Replace(valid, "<Size>10</Size>", "<Size>-2</Size>"), false},
        {"no size", Replace(valid, "<Size>10</Size>", ""), false},
        {"link 1", Replace(valid, "<Link>0</Link>", "<Link>1</Link>"), true, false, 10, true},
        {"link yes", Replace(valid, "<Link>0</Link>", "<Link>yes</Link>"), true},
        {"link 11", Replace(valid, "<Link>0</Link>", "<Link>11</Link>"), true},
        {"no link", Replace(valid, "<Link>0</Link>", ""), true},
    };
    for (const Case& c : cases) {
        CRemoteDataPayload target;
        EXPECT_EQ(Read(c.bytes, target), c.accepted) << c.what;
        // An accepted payload may hold no entries, as in "Files without File", and then there is
        // nothing to compare.
        if (!c.accepted || target.GetEntries().empty())
            continue;
        ASSERT_EQ(target.GetEntries().size(), 1u) << c.what;
        EXPECT_EQ(target.GetEntries()[0].isDirectory, c.isDirectory) << c.what;
        EXPECT_EQ(target.GetEntries()[0].size, c.size) << c.what;
        EXPECT_EQ(target.GetEntries()[0].isLink, c.isLink) << c.what;
    }
}

TEST(DragDropManager, RemotePayloadOnlyFromThisProcesssOwnDrag) {
    CDragDropManager::Finish();
    EXPECT_EQ(CDragDropManager::Current(), nullptr) << "Finish without a manager does nothing";

    CRemoteDataPayload received;
    ASSERT_TRUE(Read(ValidBytes(), received));
    CRemoteDataPayload forged;
    // Differs from the received payload in the process id alone, so its refusal below can only
    // come from that id.
    ASSERT_TRUE(Read(Replace(ValidBytes(), "<ProcessId>" + std::to_string(getpid()), "<ProcessId>1"), forged));
    CServerRecord other = Server();
    other.SetHost(L"127.0.0.2", 2121);
    const CServerRecord same = Server();
    CServerRecord samePasswordless(FTP, DEFAULT, L"127.0.0.1", 2121, L"alice", L"");

    using Check = CDragDropManager::RemoteCheck;
    // An empty dragPath leaves m_remoteDirectory untouched, which is how a local drag looks; a
    // null target stands for a pane without a server.
    struct Case {
        const char* what;
        bool dragRuns;
        CServerRecord dragServer;
        wxString dragPath;
        const CRemoteDataPayload* payload;
        const CServerRecord* target;
        Check expected;
    };
    // Sender id, server and directory must all match the running drag, or the result is
    // otherInstance. The directory has to be equal: a drag of "/home" does not cover a payload
    // from "/home/alice". Only the last row gets past these and fails on the target.
    const Case cases[] = {
        {"own drag", true, same, L"/home/alice", &received, &same, Check::accepted},
        {"target without server", true, same, L"/home/alice", &received, nullptr, Check::accepted},
        {"credentials not compared", true, samePasswordless, L"/home/alice", &received, &same, Check::accepted},
        {"no drag runs", false, same, L"/home/alice", &received, &same, Check::otherInstance},
        {"another process's id", true, same, L"/home/alice", &forged, &same, Check::otherInstance},
        {"drag of another directory", true, same, L"/home", &received, &same, Check::otherInstance},
        {"drag on another server", true, other, L"/home/alice", &received, &same, Check::otherInstance},
        {"local drag running", true, same, wxString(), &received, &same, Check::otherInstance},
        {"target on another server", true, same, L"/home/alice", &received, &other, Check::otherServer},
    };
    for (const Case& c : cases) {
        if (c.dragRuns) {
            CDragDropManager* manager = CDragDropManager::Start();
            ASSERT_EQ(CDragDropManager::Current(), manager);
            manager->m_server = c.dragServer;
            if (!c.dragPath.empty())
                manager->m_remoteDirectory = Path(c.dragPath);
        }
        EXPECT_EQ(CDragDropManager::CheckRemotePayload(*c.payload, c.target), c.expected) << c.what;
        // Also runs for the row that started no drag, relying on Finish being harmless without a
        // manager.
        CDragDropManager::Finish();
        EXPECT_EQ(CDragDropManager::Current(), nullptr);
    }
    EXPECT_EQ(CDragDropManager::RemoteCheckMessage(Check::otherInstance),
              L"Drag&drop between different instances of Wharfside has not been implemented yet.");
    EXPECT_EQ(CDragDropManager::RemoteCheckMessage(Check::otherServer),
              L"Drag&drop between different servers has not been implemented yet.");
}

} // namespace remotedatapayload_test
