/*
 * Exercises the password cache with scripted dialogs in place of real ones. The fixture installs a
 * factory, and each time the cache needs a prompt it gets one that takes its answers from the
 * fixture's queue and records its layouts and runs there. A query fills the password into the
 * server record it is given, from the cache or from the dialog, and the tests compare that record,
 * the number of runs and the cache size. Layout decisions are checked separately, without a
 * dialog.
 */
#include "server.h"
#include "state/logincache.h"
#include "tabtestsupport.h"

#include <deque>

namespace {

// One scripted dialog: each Run takes the next answer (OK with a user name, or cancel).
struct PromptAnswer {
    bool ok;
    wxString user;
};

struct PromptRecord {
    // One layout per dialog prepared, while runs counts showings. Together they tell a dialog
    // shown twice from two dialogs.
    std::vector<CLoginPromptLayout> layouts;
    int runs = 0;
};

class CScriptedPrompt final : public CLoginPrompt {
public:
    CScriptedPrompt(std::deque<PromptAnswer>& answers, PromptRecord& record, bool remember)
        : m_answers(answers), m_record(record), m_remember(remember) {}
    bool Prepare(const CLoginPromptLayout& layout) override {
        m_record.layouts.push_back(layout);
        return true;
    }
    bool Run() override {
        ++m_record.runs;
        // With no answers left the dialog acts as cancelled, so a query that asks more often than
        // planned ends instead of looping.
        if (m_answers.empty())
            return false;
        m_current = m_answers.front();
        m_answers.pop_front();
        return m_current.ok;
    }
    wxString GetNewUser() const override { return m_current.user; }
    wxString GetPassword() const override { return L"typed-pw"; }
    bool GetRemember() const override { return m_remember; }

private:
    // References into the fixture, because the cache owns and destroys the prompt while the tests
    // read the record afterwards.
    std::deque<PromptAnswer>& m_answers;
    PromptRecord& m_record;
    bool m_remember;
    PromptAnswer m_current{};
};

class LoginCacheTest : public CTabTest {
protected:
    void SetUp() override {
        CTabTest::SetUp();
        // m_remember is read when a prompt is made, so a test can change it between queries
        // without installing the factory again.
        CLoginCache::SetPromptFactory(
            [this] { return std::make_unique<CScriptedPrompt>(m_answers, m_record, m_remember); });
    }
    CServerRecord AskServer(const wxString& host = L"ftp.test", unsigned int port = 21,
                            const wxString& user = L"user") {
        // The password is left empty, so whatever a query leaves in the record came from the cache
        // or the dialog.
        CServerRecord server = MakeServer(host, port, user, wxString());
        server.SetLogonType(ASK);
        return server;
    }

    std::deque<PromptAnswer> m_answers;
    PromptRecord m_record;
    bool m_remember = true;
};

TEST_F(LoginCacheTest, TypedPasswordsAreFoundByExactHostPortAndUser) {
    CServerRecord first = AskServer();
    // The empty user name is fine here: the server already has one, and the dialog asks for the
    // password alone.
    m_answers = {{true, L""}};
    ASSERT_TRUE(CLoginCache::Get().QueryPassword(first, false));
    EXPECT_EQ(first.GetPass(), L"typed-pw");
    EXPECT_EQ(m_record.runs, 1);

    struct Row {
        const char* what;
        CServerRecord server;
        bool found;
    };
    const Row rows[] = {
        {"the same server", AskServer(), true},
        {"host in other letter case", AskServer(L"FTP.test"), false},
        {"another port", AskServer(L"ftp.test", 2121), false},
        {"another user", AskServer(L"ftp.test", 21, L"other"), false},
    };
    for (const Row& row : rows) {
        // A fresh copy, since a successful query writes the password into the record.
        CServerRecord server = row.server;
        EXPECT_EQ(CLoginCache::Get().QueryPassword(server, true), row.found) << row.what;
        EXPECT_EQ(server.GetPass(), row.found ? L"typed-pw" : L"") << row.what;
    }
    EXPECT_EQ(m_record.runs, 1) << "cacheOnly shows nothing";

    // A rejected password is forgotten: the next connect asks again.
    CLoginCache::Get().RemovePassword(AskServer());
    CServerRecord again = AskServer();
    m_answers = {{false, L""}};
    EXPECT_FALSE(CLoginCache::Get().QueryPassword(again, false)) << "cancelled";
    EXPECT_EQ(m_record.runs, 2);
}

TEST_F(LoginCacheTest, WhatIsNotKept) {
    struct Row {
        const char* what;
        LogonTypeId logonType;
        wxString challenge;
        bool remember;
    };
    // In the second and third row the box is ticked and the password is still not stored, so the
    // tick alone does not decide. The query succeeds in each row because the typed password is
    // good for this one connection.
    const Row rows[] = {
        {"remember unticked", ASK, L"", false},
        {"an interactive login with a challenge", INTERACTIVE, L"Token code:", true},
        {"logon type normal", NORMAL, L"", true},
    };
    for (const Row& row : rows) {
        m_remember = row.remember;
        CServerRecord server = AskServer();
        server.SetLogonType(row.logonType);
        m_answers = {{true, L""}};
        EXPECT_TRUE(CLoginCache::Get().QueryPassword(server, false, wxString(), row.challenge)) << row.what;
        EXPECT_EQ(CLoginCache::Get().GetCount(), 0u) << row.what;
    }
}

TEST_F(LoginCacheTest, AnEmptyUserNameIsRefusedAndTheDialogRunsAgain) {
    CServerRecord server = AskServer(L"ftp.test", 21, wxString());
    // The first answer is OK without a name, which brings up the message; the second supplies one
    // and ends the loop.
    m_answers = {{true, L""}, {true, L"typed-user"}};
    ASSERT_TRUE(CLoginCache::Get().QueryPassword(server, false, L"Site"));
    EXPECT_EQ(m_record.runs, 2);
    EXPECT_EQ(m_record.layouts.size(), 1u) << "the same dialog";
    ASSERT_EQ(m_reporter.messages.size(), 1u);
    EXPECT_EQ(m_reporter.messages[0].text, L"No username given.");
    EXPECT_EQ(m_reporter.messages[0].caption, L"Invalid input");
    EXPECT_EQ(server.GetUser(), L"typed-user");
    EXPECT_EQ(server.GetPass(), L"typed-pw");
}

TEST_F(LoginCacheTest, PromptLayouts) {
    struct Row {
        const char* what;
        LogonTypeId logonType;
        wxString user;
        wxString challenge;
        bool title, oldUser, newUser, password, remember, headerPass, headerUser, headerBoth, focusNewUser;
    };
    // The flags follow the order of the fields in Row. Exactly one of the three headers is shown
    // in each case, and the title and the focus on the user field go with an unknown user. An
    // interactive login without a user asks for the name first and leaves the password out.
    const Row rows[] = {
        {"known user: password only", ASK, L"user", L"", false, true, false, true, true, true, false, false, false},
        {"no user: both", ASK, L"", L"", true, false, true, true, true, false, false, true, true},
        {"interactive without user: the user only", INTERACTIVE, L"", L"", true, false, true, false, false, false,
         true, false, true},
        {"a challenge hides remember", INTERACTIVE, L"user", L"Code:", false, true, false, true, false, true, false,
         false, false},
    };
    for (const Row& row : rows) {
        CServerRecord server = AskServer(L"ftp.test", 2121, row.user);
        server.SetLogonType(row.logonType);
        CLoginPromptLayout const l = CLoginCache::MakeLayout(server, wxString(), row.challenge);
        EXPECT_EQ(!l.title.empty(), row.title) << row.what;
        EXPECT_EQ(l.showOldUser, row.oldUser) << row.what;
        EXPECT_EQ(l.showNewUser, row.newUser) << row.what;
        EXPECT_EQ(l.showPassword, row.password) << row.what;
        EXPECT_EQ(l.showRemember, row.remember) << row.what;
        EXPECT_EQ(l.showHeaderPass, row.headerPass) << row.what;
        EXPECT_EQ(l.showHeaderUser, row.headerUser) << row.what;
        EXPECT_EQ(l.showHeaderBoth, row.headerBoth) << row.what;
        EXPECT_EQ(l.focusNewUser, row.focusNewUser) << row.what;
        // The port is part of the host text, as 2121 shows.
        EXPECT_EQ(l.host, L"ftp.test:2121") << row.what;
        EXPECT_EQ(l.challenge, row.challenge) << row.what;
    }
}

} // namespace
