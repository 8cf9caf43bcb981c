/*
 * Feeds engine notifications to the bridge and checks where their contents end up. The static text
 * helpers are tested alone through tables of rows; the other tests run on a tab with a scripted
 * engine. There a test pushes notifications into the engine, hands the engine's event source to
 * the bridge, and then looks at a temporary file, at what the fake frame recorded and at the tab's
 * state. The bridge finds the tab by that event source, so the tab has to exist before its
 * engine's events count. The temporary file takes the place of standard output and must outlive
 * the bridge.
 */
#include "commands.h"
#include "logging.h"
#include "notification.h"
#include "state/commandqueue.h"
#include "state/enginebridge.h"
#include "state/state.h"
#include "tabtestsupport.h"

#include <clocale>
#include <cstdio>

#include <unistd.h>

namespace {

TEST(EngineBridgeText, OutputLines) {
    struct Row {
        const char* what;
        wxString text;
        std::string expected;
    };
    // The wide literal is split after \x01 because a hex escape swallows the hex digits that
    // follow it, and the c would become part of the character. Tab passes through, while \x01, \r,
    // \n and \x1f turn into one question mark apiece, so one message stays one output line.
    const Row rows[] = {
        {"plain", L"230 Login successful.", "230 Login successful."},
        {"control characters but tab", wxString(L"a\tb\x01" L"c\r\nd\x1f"), "a\tb?c??d?"},
        {"not convertible in the C locale: UTF-8", wxString::FromUTF8("Verzeichnis \xc3\xbc"),
         "Verzeichnis \xc3\xbc"},
        {"empty", wxString(), ""},
    };
    char const* const previous = std::setlocale(LC_CTYPE, nullptr);
    // setlocale returns a pointer to storage that a later call may overwrite, so the name is
    // copied before the locale is changed.
    std::string const saved = previous ? previous : "C";
    // In the C locale the u-umlaut has no narrow form, which forces the conversion onto its UTF-8
    // path. Without this the row would depend on the locale of the machine running the test.
    std::setlocale(LC_CTYPE, "C");
    for (const Row& row : rows)
        EXPECT_EQ(CEngineEventBridge::ToOutputLine(row.text), row.expected) << row.what;
    std::setlocale(LC_CTYPE, saved.c_str());
}

// The helper cuts the text at its first comma and makes the title from what follows. In "230 Login
// successful, /home/partner/share" the remainder starts with a space, hence the two spaces after
// "Root:" in the title. The row with 300 x's has no space after the comma, so its title has one
// space there and keeps 200 of the x's.
TEST(EngineBridgeText, ServerRootTitles) {
    struct Row {
        const char* what;
        wxString text;
        bool taken;
        wxString title;
        wxString textAfter;
    };
    const Row rows[] = {
        {"the embedded server's reply", L"230 Login successful, /home/partner/share", true,
         L" Cargohold -- Server Root:  /home/partner/share", L"230 Login successful"},
        {"at the start of the line: nothing", L"Login successful, /root", false, L"", L"Login successful, /root"},
        {"a comma first", L"230 ok, Login successful, /x", true, L" Cargohold -- Server Root:  Login successful, /x",
         L"230 ok"},
        {"no such reply", L"230 Login successful.", false, L"", L"230 Login successful."},
        {"control characters dropped", wxString(L"230 Login successful, /a\x01\x1b[31mb"), true,
         L" Cargohold -- Server Root:  /a[31mb", L"230 Login successful"},
        {"cut at 200", L"230 Login successful," + wxString(L'x', 300), true,
         L" Cargohold -- Server Root: " + wxString(L'x', 200), L"230 Login successful"},
    };
    for (const Row& row : rows) {
        // A copy, because the call shortens the text it is given. When it returns false, both text
        // and title must be left as they were.
        wxString text = row.text;
        wxString title;
        EXPECT_EQ(CEngineEventBridge::TakeServerRootTitle(text, title), row.taken) << row.what;
        EXPECT_EQ(title, row.title) << row.what;
        EXPECT_EQ(text, row.textAfter) << row.what;
    }
}

// The argument is replaced by as many asterisks as it has characters, so "hunter2" gives seven.
// The command word is matched in upper or lower case but must be followed by a space: "PASSWD x"
// stays whole, and "PASS " has nothing to replace.
TEST(EngineBridgeText, SecretsAreMasked) {
    struct Row {
        wxString text;
        wxString expected;
    };
    const Row rows[] = {
        {L"PASS hunter2", L"PASS *******"},
        {L"pass hunter2", L"pass *******"},
        {L"ACCT billing", L"ACCT *******"},
        {L"PASS *******", L"PASS *******"},
        {L"USER anonymous", L"USER anonymous"},
        {L"PASSWD x", L"PASSWD x"},
        {L"PASS ", L"PASS "},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CEngineEventBridge::MaskSecrets(row.text), row.expected) << row.text;
}

// Joins a bridge to the fake frame and a temporary file, and opens one tab whose scripted engine
// the tests fill.
class EngineBridgeTest : public CTabTest {
protected:
    void SetUp() override {
        CTabTest::SetUp();
        m_out = std::tmpfile();
        ASSERT_NE(m_out, nullptr);
        m_bridge = std::make_unique<CEngineEventBridge>(m_frame, m_out);
        m_state = NewTab();
        m_engine = &EngineOf(m_state);
    }
    void TearDown() override {
        // The bridge holds the FILE pointer, so it has to go before the file is closed.
        m_bridge.reset();
        std::fclose(m_out);
        CTabTest::TearDown();
    }
    // What reached the file, read past the stream's buffer: the bridge flushes every line itself.
    std::string Output() {
        std::string text;
        char buffer[4096];
        off_t offset = 0;
        ssize_t n;
        // pread works at its own offset and leaves the file position alone, so reading between two
        // events does not move the place where the bridge writes next. Reading starts at 0 on
        // every call, which makes the result everything written since SetUp.
        while ((n = ::pread(fileno(m_out), buffer, sizeof(buffer), offset)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
            offset += n;
        }
        return text;
    }
    // Calls the handler directly with the engine's source, so the tests need no running event
    // loop.
    void Drain() { m_bridge->OnEngineEvent(m_engine->GetEventSource()); }

    std::FILE* m_out = nullptr;
    std::unique_ptr<CEngineEventBridge> m_bridge;
    CContextState* m_state = nullptr;
    CScriptedEngine* m_engine = nullptr;
};

// The four outputs differ on purpose. The file gets the complete first line, while the log gets it
// without the part that moved to the title; the line with the relay address reaches the file but
// not the log. "secret" has six characters and is masked with six asterisks in both places.
TEST_F(EngineBridgeTest, LogLinesGoToStandardOutputTheLogAndTheTitle) {
    m_engine->Push(new CLogmsgNotification(LogResponse, L"230 Login successful, /srv/share"));
    m_engine->Push(new CLogmsgNotification(LogStatus, L"Connecting to 127.0.0.1:40123..."));
    m_engine->Push(new CLogmsgNotification(LogCommand, L"PASS secret"));
    m_engine->Push(new CLogmsgNotification(42, L"odd kind"));
    Drain();

    EXPECT_EQ(Output(), "230 Login successful, /srv/share\n"
                        "Connecting to 127.0.0.1:40123...\n"
                        "PASS ******\n"
                        "odd kind\n");
    EXPECT_EQ(m_frame.titles, std::vector<wxString>{L" Cargohold -- Server Root:  /srv/share"});
    EXPECT_EQ(m_frame.logTexts, (std::vector<wxString>{L"230 Login successful", L"PASS ******", L"odd kind"}))
        << "the relay address stays out of the log";
    // Entries pair up by index with logTexts, so the skipped "Connecting" line leaves no type
    // behind either.
    EXPECT_EQ(m_frame.logTypes, (std::vector<int>{LogResponse, LogCommand, LogStatus}))
        << "an unknown kind shows as status";
    EXPECT_EQ(m_frame.highlights, 4) << "the log page is marked for every line";
}

// The notification carries a path and a failed flag, and the entries come from the engine's cache.
// The rows share one tab and run in order, so the last row shows that an empty path removes the
// listing left by the row before.
TEST_F(EngineBridgeTest, ListingsReachTheTabState) {
    CDirListing cached;
    cached.m_path = CServerPath(L"/pub");
    cached.Assign(std::vector<CDirentry>(3));
    m_engine->cache[L"/pub"] = cached;

    struct Row {
        const char* what;
        const wchar_t* path;
        bool failed;
        bool expectListing;
        bool expectFailed;
        unsigned int entries;
    };
    const Row rows[] = {
        {"from the cache", L"/pub", false, true, false, 3},
        {"failed: an empty failed listing of the path", L"/locked", true, true, true, 0},
        {"not in the cache: failed as well", L"/unknown", false, true, true, 0},
        {"an empty path clears the listing", L"", false, false, false, 0},
    };
    for (const Row& row : rows) {
        m_engine->Push(new CDirectoryListingNotification(row.path[0] ? CServerPath(row.path) : CServerPath(), false,
                                                         row.failed));
        Drain();
        auto const listing = m_state->GetRemoteListing();
        // Fatal, because the checks below dereference the listing.
        ASSERT_EQ(static_cast<bool>(listing), row.expectListing) << row.what;
        if (!listing)
            continue;
        EXPECT_EQ(listing->m_path.GetPath(), row.path) << row.what;
        EXPECT_EQ(listing->m_failed, row.expectFailed) << row.what;
        EXPECT_EQ(listing->GetEntryCount(), row.entries) << row.what;
    }
}

TEST_F(EngineBridgeTest, EachNotificationGoesWhereItBelongs) {
    // With this reply the engine leaves NOOP pending, so the command is still queued when the
    // operation notification arrives to end it.
    m_engine->defaultReply = WH_REPLY_WOULDBLOCK;
    m_state->GetCommandQueue()->QueueCommand(new CRawCommand(L"NOOP"));
    ASSERT_EQ(m_state->GetCommandQueue()->GetQueuedCount(), 1u);

    m_engine->Push(new COperationNotification(WH_REPLY_OK, cmd_raw));
    m_engine->Push(new CTransferStatusNotification(nullptr));
    m_engine->Push(new CFileExistsNotification);
    m_engine->Push(new CHostKeyNotification(L"host", 22, L"fp"));
    m_engine->Push(new CCertificateNotification(L"host", 990, L"c", L"m", {}));
    m_engine->Push(new CActiveNotification(1));
    m_engine->Push(new CSftpEncryptionNotification);
    m_engine->Push(new CDataNotification(new char[4], 4));
    Drain();

    EXPECT_TRUE(m_state->GetCommandQueue()->IsIdle()) << "the operation end reached the command queue";
    // The file-exists question goes to the transfer queue, whereas the host key and certificate
    // questions go to the frame's request handling.
    EXPECT_EQ(m_frame.queueNotificationIds, (std::vector<int>{nId_transferstatus, nId_asyncrequest}));
    EXPECT_EQ(m_frame.requestIds, (std::vector<int>{reqId_hostkey, reqId_certificate}));
    EXPECT_EQ(m_frame.leds, std::vector<int>{1});
    const CSftpEncryptionNotification* kept = nullptr;
    EXPECT_TRUE(m_state->GetSftpEncryptionInfo(kept)) << "kept after the certificate, which it replaced";
    EXPECT_EQ(m_engine->GetNextNotification(), nullptr) << "one event drains everything";
}

// An event source that belongs to no tab, or a null one, must be ignored without touching the
// other engines.
TEST_F(EngineBridgeTest, OnlyTheEnginesOfRegisteredTabsAreDrained) {
    CScriptedEngine stranger;
    stranger.Push(new CLogmsgNotification(LogStatus, L"not ours"));
    m_bridge->OnEngineEvent(stranger.GetEventSource());
    m_bridge->OnEngineEvent(nullptr);
    EXPECT_EQ(Output(), "");
    EXPECT_TRUE(m_frame.logTexts.empty());

    // A second tab's engine is told apart from the first's.
    CContextState* second = NewTab();
    EngineOf(second).Push(new CLogmsgNotification(LogStatus, L"second"));
    // Left waiting in the first tab's engine: the event below names the second engine, so "first"
    // must not appear in the output.
    m_engine->Push(new CLogmsgNotification(LogStatus, L"first"));
    m_bridge->OnEngineEvent(EngineOf(second).GetEventSource());
    EXPECT_EQ(Output(), "second\n");
}

} // namespace
