/*
 * Checks the queue that answers an engine's questions, either at once from stored defaults or
 * later through a dialog. AddRequest returns true when a request has to wait; Pump then runs the
 * posted events, the queue asks the prompter, and the answer ends in SendReply. Here the prompter
 * plays back scripted answers, and the queue view and SendReply only record, so no window or
 * connection is needed. Session defaults and accepted host keys live outside the queue, so the
 * fixture resets them before and after a test.
 */
#include "app/options.h"
#include "engine.h"
#include "notification.h"
#include "state/asyncrequestqueue.h"
#include "state/fileexistslogic.h"
#include "state/hostkeys.h"
#include "uitestsupport.h"

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>

#include <deque>
#include <map>
#include <set>

namespace asyncrequestqueue_test {

namespace {

// Answers the dialogs from scripts and records what was asked.
class CScriptedPrompter : public CRequestPrompter {
public:
    WindowState GetWindowState() override { return state; }
    // All outputs are filled in even when the dialog counts as cancelled, so a test can show that
    // the queue goes by the return value and ignores the chosen action.
    bool AskFileExists(CFileExistsNotification& request, int& action, bool& alwaysOut, bool& sameDirection,
                       bool& queueOnlyOut) override {
        shown.push_back(L"fileexists " + request.localFile);
        action = fileExistsAction;
        alwaysOut = always;
        sameDirection = sameDirectionOnly;
        queueOnlyOut = queueOnly;
        return fileExistsOk;
    }
    // An exhausted script counts as cancel, which also ends a loop that asks more often than
    // planned. "<cancel>" returns false too, but leaves that text in name, so the queue must look
    // at the result before using the name.
    bool AskNewName(const wxString& message, const wxString& proposed, wxString& name) override {
        shown.push_back(L"rename " + proposed);
        lastRenameMessage = message;
        if (names.empty())
            return false;
        name = names.front();
        names.pop_front();
        return name != L"<cancel>";
    }
    // The script must hold an answer for this call, since front() on an empty deque is undefined;
    // a test that enters an unchanged name has to supply one.
    UnchangedNameAnswer AskUnchangedName() override {
        shown.push_back(L"unchanged");
        const UnchangedNameAnswer answer = unchangedAnswers.front();
        unchangedAnswers.pop_front();
        return answer;
    }
    // Called with cacheOnly to look for a remembered password and without it to show the dialog.
    // The call is recorded before the outcome is decided, so failed lookups appear in the list
    // too. On success the user name stays and only the password is set.
    bool QueryPassword(CInteractiveLoginNotification& request, bool cacheOnly) override {
        shown.push_back(cacheOnly ? L"password cache" : L"password dialog");
        if (cacheOnly ? !cachedPassword : !typedPassword)
            return false;
        request.server.SetUser(request.server.GetUser(), L"secret");
        return true;
    }
    // Accepting stores the key in HostKeys from here, not from the queue. Without that step a
    // second request for the same key would ask again.
    void AskHostKey(CHostKeyNotification& request) override {
        shown.push_back(L"hostkey " + request.GetFingerprint());
        request.m_trust = hostKeyTrust;
        request.m_alwaysTrust = false;
        if (hostKeyTrust)
            HostKeys::AddAcceptedHostKey(request);
    }
    // Not recorded in shown, because it is a lookup that puts nothing on the screen.
    bool IsCertificateTrusted(const CCertificateNotification&) override { return certificateTrusted; }
    // Accepts without consulting certificateTrusted, so a trusted reply together with
    // "certificate" in shown comes from the dialog.
    void AskCertificate(CCertificateNotification& request) override {
        shown.push_back(L"certificate");
        request.m_trusted = true;
    }

    // The defaults describe a user who can be asked at once and confirms an overwrite for a single
    // file. Tests change only what they need.
    WindowState state = WindowState::ready;
    int fileExistsAction = 1;
    bool fileExistsOk = true;
    bool always = false;
    bool sameDirectionOnly = false;
    bool queueOnly = false;
    // Taken from the front, one for each rename dialog.
    std::deque<wxString> names;
    std::deque<UnchangedNameAnswer> unchangedAnswers;
    wxString lastRenameMessage;
    bool cachedPassword = false;
    bool typedPassword = false;
    bool hostKeyTrust = true;
    bool certificateTrusted = false;
    // In the order of the calls, including lookups in the password cache, so tests can check both
    // how often and in which order the user was asked.
    std::vector<wxString> shown;
};

// Stands in for the transfer queue's view. As a direction, 1 means downloads and 2 uploads, as
// ApplyToQueueOnly shows.
class CRecordingQueueView : public CFileExistsQueueTarget {
public:
    void SetDefaultFileExistsAction(int action, int direction) override { defaults.emplace_back(action, direction); }
    void RenameFileInTransfer(CWharfsideEngine*, const wxString& newName, bool download) override {
        renames.emplace_back(newName, download);
    }
    std::vector<std::pair<int, int>> defaults;
    std::vector<std::pair<wxString, bool>> renames;
};

// A copy of the values at the moment of sending, so tests need not touch the notification after it
// was answered. The trust field has three uses: host key trusted, certificate trusted, or password
// set.
struct SentReply {
    CWharfsideEngine* engine;
    int requestId;
    int action;
    wxString newName;
    bool trust;
    bool alwaysTrust;
};

// The real queue with the engine side recorded: every reply is accepted, every request still awaited unless
// listed as stale.
class CTestQueue : public CAsyncRequestQueue {
public:
    using CAsyncRequestQueue::CAsyncRequestQueue;

    std::vector<SentReply> replies;
    // Compared by address only; the pointers are never followed, so an entry may outlive its
    // notification.
    std::set<const CAsyncRequestNotification*> stale;

protected:
    // Action stays at -2 for requests that are not about existing files, a value outside the codes
    // the tests use, so it cannot be mistaken for an answer.
    bool SendReply(CWharfsideEngine* engine, CAsyncRequestNotification* notification) override {
        SentReply reply{engine, notification->GetRequestID(), -2, wxString(), false, false};
        if (auto* fileExists = dynamic_cast<CFileExistsNotification*>(notification)) {
            reply.action = fileExists->overwriteAction;
            reply.newName = fileExists->newName;
        } else if (auto* hostKey = dynamic_cast<CHostKeyNotification*>(notification)) {
            reply.trust = hostKey->m_trust;
            reply.alwaysTrust = hostKey->m_alwaysTrust;
        } else if (auto* certificate = dynamic_cast<CCertificateNotification*>(notification)) {
            reply.trust = certificate->m_trusted;
        } else if (auto* login = dynamic_cast<CInteractiveLoginNotification*>(notification)) {
            reply.trust = login->passwordSet;
        }
        replies.push_back(reply);
        return true;
    }
    // Lets a test play an engine that has stopped waiting for its question.
    bool IsPendingReply(CWharfsideEngine*, const CAsyncRequestNotification* notification) override {
        return !stale.count(notification);
    }
};

// The action -1 means that the request brings no decision of its own. The local and remote names
// end in the same file.txt by default, which the rename test uses to enter an unchanged name. The
// object is handed to AddRequest and not deleted by the tests.
CFileExistsNotification* FileExists(bool download, int action = -1, const wxString& localFile = L"/tmp/x/file.txt") {
    auto* request = new CFileExistsNotification;
    request->download = download;
    request->overwriteAction = action;
    request->localFile = localFile;
    request->remoteFile = L"file.txt";
    request->remotePath.SetPath(L"/pub");
    return request;
}

// The console application instance: this library's tests link wxBase only, and wxTheApp's cast to the window
// application needs the window library's type information under the undefined-behaviour sanitizer.
void Pump() {
    // Several rounds, because handling one event can post the next, for example when an answered
    // question makes room for another. No event loop runs here, so timers do not fire.
    for (int i = 0; i < 20; ++i)
        wxAppConsole::GetInstance()->ProcessPendingEvents();
}

class AsyncRequestQueueTest : public CSettingsTest {
protected:
    // The options must exist before a test reads or sets them, and -1 clears the session defaults,
    // so that only what the test sets can decide.
    void SetUp() override {
        CSettingsTest::SetUp();
        CreateOptions();
        FileExistsLogic::SetSessionDefault(true, -1);
        FileExistsLogic::SetSessionDefault(false, -1);
        HostKeys::ClearAcceptedHostKeys();
        queue.SetQueueView(&view);
    }
    // Cleared again because these values would otherwise reach the tests that run next in the same
    // process.
    void TearDown() override {
        FileExistsLogic::SetSessionDefault(true, -1);
        FileExistsLogic::SetSessionDefault(false, -1);
        HostKeys::ClearAcceptedHostKeys();
        CSettingsTest::TearDown();
    }
    COptions& Options() { return *COptions::Instance(); }

    // The prompter and the view come before the queue, which holds pointers to them: members are
    // built in this order and destroyed in reverse, so both outlive it.
    CScriptedPrompter prompter;
    CRecordingQueueView view;
    CTestQueue queue{&prompter};
    // Used by address, to tell whose question was asked or answered.
    CWharfsideEngine engine1;
    CWharfsideEngine engine2;
    CWharfsideEngine engine3;
};

// The first source with a code decides: the request's own, then the session default, then the
// option. Code 0, values outside -1 to 7 and code 6, which needs a name from the user, leave the
// request waiting. In "rename asks" the session's 6 wins over the option's 1, so nothing is sent.
// Code 5 on an ASCII file becomes 1 unless resuming such files is allowed.
TEST_F(AsyncRequestQueueTest, DefaultsTable) {
    struct Case {
        const char* what;
        int own;
        int session;
        int option;
        bool ascii;
        int allowAsciiResume;
        int answered; // the action sent at once, or -2 when the request waits for the user
    };
    const Case cases[] = {
        {"own code wins", 3, 4, 2, false, 0, 3},
        {"session default next", -1, 4, 2, false, 0, 4},
        {"then the option", -1, -1, 2, false, 0, 2},
        {"option 0 asks", -1, -1, 0, false, 0, -2},
        {"all none asks", -1, -1, -1, false, 0, -2},
        {"option above 7 asks", -1, -1, 8, false, 0, -2},
        {"option below -1 asks", -1, -1, -5, false, 0, -2},
        {"rename asks", -1, 6, 1, false, 0, -2},
        {"skip", -1, -1, 7, false, 0, 7},
        {"resume binary", -1, -1, 5, false, 0, 5},
        {"resume on ascii overwrites", -1, -1, 5, true, 0, 1},
        {"resume on ascii when allowed", -1, -1, 5, true, 1, 5},
    };
    for (const Case& c : cases) {
        for (const bool download : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (download ? " download" : " upload"));
            queue.replies.clear();
            FileExistsLogic::SetSessionDefault(download, c.session);
            // The other direction gets no session default and the option 1. If the queue looked at
            // the wrong direction, a case expecting a wait or another code would be answered with
            // 1.
            FileExistsLogic::SetSessionDefault(!download, -1);
            Options().SetOptionNumber(download ? OPTION_FILEEXISTS_DOWNLOAD : OPTION_FILEEXISTS_UPLOAD, c.option);
            Options().SetOptionNumber(download ? OPTION_FILEEXISTS_UPLOAD : OPTION_FILEEXISTS_DOWNLOAD, 1);
            Options().SetOptionNumber(OPTION_ASCIIRESUME, c.allowAsciiResume);
            CFileExistsNotification* request = FileExists(download, c.own);
            request->ascii = c.ascii;
            const bool waits = queue.AddRequest(&engine1, request);
            if (c.answered == -2) {
                EXPECT_TRUE(waits);
                EXPECT_TRUE(queue.replies.empty());
                EXPECT_EQ(queue.WaitingCount(), 1u);
                // Dropped unanswered when the engine stops waiting.
                queue.stale.insert(request);
                Pump();
                EXPECT_EQ(queue.WaitingCount(), 0u);
                EXPECT_TRUE(queue.replies.empty());
            } else {
                EXPECT_FALSE(waits);
                ASSERT_EQ(queue.replies.size(), 1u);
                EXPECT_EQ(queue.replies[0].action, c.answered);
            }
        }
    }
    // Holds for the waiting cases too: whether the engine still waits is checked before a dialog
    // is shown.
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_FALSE(queue.AddRequest(&engine1, nullptr));

    // Without anyone to ask, what the defaults leave open is refused at once.
    CTestQueue unattended(nullptr);
    // The last round of the loop was an upload and left the download option at 1, which would
    // answer the request below. With 0 and no session default the question stays open.
    Options().SetOptionNumber(OPTION_FILEEXISTS_DOWNLOAD, 0);
    FileExistsLogic::SetSessionDefault(true, -1);
    EXPECT_FALSE(unattended.AddRequest(&engine1, FileExists(true)));
    EXPECT_FALSE(unattended.AddRequest(&engine1, new CHostKeyNotification(L"h", 22, L"k")));
    EXPECT_FALSE(unattended.AddRequest(&engine1, new CCertificateNotification(L"h", 21, L"", L"", {CCertificate()})));
    ASSERT_EQ(unattended.replies.size(), 3u);
    // Refusing means skipping the file for an existing file, and no trust for a key or a
    // certificate.
    EXPECT_EQ(unattended.replies[0].action, CFileExistsNotification::skip);
    EXPECT_FALSE(unattended.replies[1].trust);
    EXPECT_FALSE(unattended.replies[2].trust);
}

// An engine has at most one question waiting, and an answer given for the session is applied to
// the questions already in the queue, not just to later ones.
TEST_F(AsyncRequestQueueTest, OneQuestionPerEngineAndRecheck) {
    // Three engines ask; the first is on screen (front), so ClearPending never touches it.
    prompter.state = CRequestPrompter::WindowState::minimised;
    EXPECT_TRUE(queue.AddRequest(&engine1, FileExists(true, -1, L"/d/one")));
    EXPECT_TRUE(queue.AddRequest(&engine2, FileExists(true, -1, L"/d/two")));
    EXPECT_TRUE(queue.AddRequest(&engine3, FileExists(false, -1, L"/d/three")));
    // The second engine's newer question replaces its first.
    EXPECT_TRUE(queue.AddRequest(&engine2, FileExists(true, -1, L"/d/two-again")));
    // Four requests were added, but the second engine's newer one took the place of its older one.
    EXPECT_EQ(queue.WaitingCount(), 3u);
    queue.ClearPending(&engine1);
    EXPECT_EQ(queue.WaitingCount(), 3u);
    Pump();
    EXPECT_TRUE(prompter.shown.empty()) << "no dialog while minimised";
    // A minimised window starts no timer, unlike a held mouse button; the queue stays idle until
    // TriggerProcessing is called.
    EXPECT_FALSE(queue.IsRetryTimerRunning());

    // Overwrite for every download of the session: the waiting download is answered too, the upload asks.
    prompter.state = CRequestPrompter::WindowState::ready;
    prompter.fileExistsAction = 2;
    prompter.always = true;
    prompter.sameDirectionOnly = true;
    queue.TriggerProcessing();
    Pump();
    // ASSERT, because the next lines index into the list. Two dialogs cover three requests:
    // /d/two-again never shows up in shown.
    ASSERT_GE(prompter.shown.size(), 2u);
    EXPECT_EQ(prompter.shown[0], L"fileexists /d/one");
    EXPECT_EQ(prompter.shown[1], L"fileexists /d/three");
    EXPECT_EQ(FileExistsLogic::GetSessionDefault(true), 2);
    // The upload's own answer (also "always", same direction) set the upload default.
    EXPECT_EQ(FileExistsLogic::GetSessionDefault(false), 2);
    // The second engine is answered before the third although nobody was asked for it. The answer
    // to /d/one set the download default to 2, and the recheck used it before the upload came on
    // screen.
    ASSERT_EQ(queue.replies.size(), 3u);
    EXPECT_EQ(queue.replies[0].engine, &engine1);
    EXPECT_EQ(queue.replies[1].engine, &engine2);
    EXPECT_EQ(queue.replies[1].action, 2);
    EXPECT_EQ(queue.replies[2].engine, &engine3);
    EXPECT_EQ(queue.WaitingCount(), 0u);
    // A later download is answered without a dialog.
    EXPECT_FALSE(queue.AddRequest(&engine1, FileExists(true)));
}

// "Always" limited to the queue sends the code to the queue view and to matching questions already
// waiting, but leaves the session defaults alone.
TEST_F(AsyncRequestQueueTest, ApplyToQueueOnly) {
    prompter.state = CRequestPrompter::WindowState::minimised;
    queue.AddRequest(&engine1, FileExists(true, -1, L"/d/one"));
    queue.AddRequest(&engine2, FileExists(false, -1, L"/d/two"));
    queue.AddRequest(&engine3, FileExists(true, -1, L"/d/three"));
    prompter.state = CRequestPrompter::WindowState::ready;
    prompter.fileExistsAction = 7;
    prompter.always = true;
    prompter.queueOnly = true;
    prompter.sameDirectionOnly = true;
    queue.TriggerProcessing();
    Pump();
    // The other download took the code; the upload still asked; the session stays without defaults.
    ASSERT_EQ(queue.replies.size(), 3u);
    // The first answer, 7 for downloads, settles /d/three at once, so it overtakes /d/two, which
    // was added earlier but goes the other way.
    EXPECT_EQ(queue.replies[1].engine, &engine3);
    EXPECT_EQ(queue.replies[1].action, 7);
    EXPECT_EQ(prompter.shown.back(), L"fileexists /d/two");
    EXPECT_EQ(FileExistsLogic::GetSessionDefault(true), -1);
    EXPECT_EQ(FileExistsLogic::GetSessionDefault(false), -1);
    // One entry per dialog: (7, 1) from the download question, (7, 2) from the upload question.
    ASSERT_EQ(view.defaults.size(), 2u);
    EXPECT_EQ(view.defaults[0], std::make_pair(7, 1));
    EXPECT_EQ(view.defaults[1], std::make_pair(7, 2));
}

// What the user picks is not always what is sent. A cancelled dialog sends 7 even though the
// script chose 1, and resuming an ASCII file turns 5 into 1, as it does for a default. The
// prompter's always flag stays false, so no case leaves a default that would answer the next one
// without a dialog.
TEST_F(AsyncRequestQueueTest, DialogOutcomes) {
    struct Case {
        const char* what;
        bool ok;
        int chosen;
        bool ascii;
        int sent;
    };
    const Case cases[] = {
        {"ok overwrite", true, 1, false, 1},
        {"cancel skips", false, 1, false, 7},
        {"resume on ascii overwrites", true, 5, true, 1},
        {"resume binary", true, 5, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        queue.replies.clear();
        prompter.fileExistsOk = c.ok;
        prompter.fileExistsAction = c.chosen;
        CFileExistsNotification* request = FileExists(true);
        request->ascii = c.ascii;
        queue.AddRequest(&engine1, request);
        Pump();
        ASSERT_EQ(queue.replies.size(), 1u);
        EXPECT_EQ(queue.replies[0].action, c.sent);
    }
}

// With a mouse button down the question is put off and the queue tries again by itself.
TEST_F(AsyncRequestQueueTest, MouseHeldWaitsForTheTimer) {
    prompter.state = CRequestPrompter::WindowState::mouseHeld;
    queue.AddRequest(&engine1, FileExists(true));
    Pump();
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_TRUE(queue.IsRetryTimerRunning());
    // Nothing calls TriggerProcessing after this change, so a reply can come only from the timer.
    prompter.state = CRequestPrompter::WindowState::ready;
    // The timer needs a running event loop.
    std::unique_ptr<wxEventLoopBase> loop(wxAppConsole::GetInstance()->GetTraits()->CreateEventLoop());
    // Makes the loop the active one for the rest of the scope.
    wxEventLoopActivator active(loop.get());
    EXPECT_TRUE(WaitFor(
        [&]() {
            // Waits up to 10 ms for an event, which gives the timer its chance; the next line then
            // runs what the timer has posted. The outer wait gives up after five seconds.
            loop->DispatchTimeout(10);
            wxAppConsole::GetInstance()->ProcessPendingEvents();
            return !queue.replies.empty();
        },
        std::chrono::seconds(5)))
        << "the retry timer did not fire";
}

// The rename dialog comes back until it yields a usable name, a decision to overwrite, or a
// cancel. The codes sent are 6 for a new name, 1 for overwriting and 7 for skipping.
TEST_F(AsyncRequestQueueTest, RenameLoop) {
    using Answer = CRequestPrompter::UnchangedNameAnswer;
    struct Case {
        const char* what;
        bool download;
        std::deque<wxString> names;
        std::deque<Answer> unchanged;
        int sent;
        wxString newName;
        std::size_t asked;
    };
    // In "unchanged, no asks again" the name file.txt equals the existing one, the second question
    // answers askAgain, and c.txt from the next dialog is sent with 6. The names case refuses four
    // entries in a row, so ok is the fifth dialog.
    const std::vector<Case> cases = {
        {"new name", true, {L"other.txt"}, {}, 6, L"other.txt", 1},
        {"cancel skips", true, {L"<cancel>"}, {}, 7, L"", 1},
        {"empty asks again", true, {L"", L"b.txt"}, {}, 6, L"b.txt", 2},
        {"unchanged, yes overwrites", true, {L"file.txt"}, {Answer::overwrite}, 1, L"", 1},
        {"unchanged, no asks again", false, {L"file.txt", L"c.txt"}, {Answer::askAgain}, 6, L"c.txt", 2},
        {"unchanged, cancel skips", true, {L"file.txt"}, {Answer::skip}, 7, L"", 1},
        {"names leaving the directory are refused", true, {L"../evil", L"..", L".", L"a/b", L"ok"}, {}, 6, L"ok", 5},
        {"a refused name says why", false, {L"a/b", L"<cancel>"}, {}, 7, L"", 2},
    };
    // With 6 as the default in both directions the first dialog is the rename dialog, and the
    // general question about existing files is left out.
    FileExistsLogic::SetSessionDefault(true, 6);
    FileExistsLogic::SetSessionDefault(false, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        queue.replies.clear();
        view.renames.clear();
        // The fixture is shared by the cases, so recordings and scripts have to start afresh, or
        // counts from one case would add to the next.
        prompter.shown.clear();
        prompter.names = c.names;
        prompter.unchangedAnswers = c.unchanged;
        queue.AddRequest(&engine1, FileExists(c.download, -1, L"/home/u/file.txt"));
        Pump();
        ASSERT_EQ(queue.replies.size(), 1u);
        EXPECT_EQ(queue.replies[0].action, c.sent);
        std::size_t renameDialogs = 0;
        for (const wxString& shown : prompter.shown) {
            EXPECT_FALSE(shown.StartsWith(L"fileexists")) << "session default 6 goes to the rename dialog directly";
            renameDialogs += shown.StartsWith(L"rename") ? 1 : 0;
        }
        EXPECT_EQ(renameDialogs, c.asked);
        // The queue view hears of a new name only when one is sent; overwriting or skipping must
        // not rename the item there.
        if (c.sent == 6) {
            EXPECT_EQ(queue.replies[0].newName, c.newName);
            ASSERT_EQ(view.renames.size(), 1u);
            EXPECT_EQ(view.renames[0], std::make_pair(c.newName, c.download));
        } else {
            EXPECT_TRUE(view.renames.empty());
        }
        // The message names the file that is in the way: the local one for a download, the remote
        // one for an upload.
        const wxString base = c.download ? L"The file /home/u/file.txt already exists.\nPlease enter a new name:"
                                         : L"The file /pub/file.txt already exists.\nPlease enter a new name:";
        // The last dialog explains the name rejected just before it, which is the last but one in
        // the script because the cases use up their names. For the five names that is "a/b". An
        // empty or unchanged name gets no explanation, so the plain text is expected after those.
        const wxString refusedBefore = c.names.size() >= 2 ? c.names[c.names.size() - 2] : wxString();
        if (refusedBefore.Contains(L"/") || refusedBefore == L"." || refusedBefore == L"..")
            EXPECT_EQ(prompter.lastRenameMessage,
                      L"\"" + refusedBefore +
                          L"\" cannot be used: a new name may not contain \"/\" and may not be \".\" or \"..\"; it "
                          L"stays in the same directory.\n\n" +
                          base);
        else
            EXPECT_EQ(prompter.lastRenameMessage, base);
    }
}

// Stored trust is bound to the exact host, port and fingerprint; changing one of them brings the
// dialog back.
TEST_F(AsyncRequestQueueTest, HostKeysAndCertificates) {
    // A new key asks; after OK the same host, port and fingerprint are answered at once; another port or
    // another fingerprint asks again.
    EXPECT_TRUE(queue.AddRequest(&engine1, new CHostKeyNotification(L"h", 22, L"SHA256:aaa")));
    Pump();
    ASSERT_EQ(queue.replies.size(), 1u);
    EXPECT_TRUE(queue.replies[0].trust);
    EXPECT_FALSE(queue.AddRequest(&engine1, new CHostKeyNotification(L"h", 22, L"SHA256:aaa", true)));
    EXPECT_TRUE(queue.replies.back().trust);
    // Being remembered from an earlier answer gives trust for this request, but not the permanent
    // kind.
    EXPECT_FALSE(queue.replies.back().alwaysTrust);
    // From here on the user refuses, so a trusted reply could only come from the remembered key.
    prompter.hostKeyTrust = false;
    EXPECT_TRUE(queue.AddRequest(&engine1, new CHostKeyNotification(L"h", 2222, L"SHA256:aaa")));
    Pump();
    EXPECT_FALSE(queue.replies.back().trust);
    EXPECT_TRUE(queue.AddRequest(&engine1, new CHostKeyNotification(L"h", 22, L"SHA256:bbb", true)));
    Pump();
    EXPECT_FALSE(queue.replies.back().trust);
    // Three dialogs for four requests; the repeated key was the one answered without asking.
    EXPECT_EQ(prompter.shown.size(), 3u);

    // Certificates: an empty chain is refused without a dialog, a trusted one answered at once.
    queue.replies.clear();
    EXPECT_FALSE(queue.AddRequest(&engine1, new CCertificateNotification(L"h", 21, L"", L"", {})));
    EXPECT_FALSE(queue.replies.back().trust);
    // One default certificate is enough, as only an empty chain is refused outright.
    const std::vector<CCertificate> chain(1);
    // Trust comes from the prompter's lookup here, so the request does not wait.
    prompter.certificateTrusted = true;
    EXPECT_FALSE(queue.AddRequest(&engine1, new CCertificateNotification(L"h", 21, L"", L"", chain)));
    EXPECT_TRUE(queue.replies.back().trust);
    prompter.certificateTrusted = false;
    EXPECT_TRUE(queue.AddRequest(&engine1, new CCertificateNotification(L"h", 21, L"", L"", chain)));
    Pump();
    EXPECT_TRUE(queue.replies.back().trust);
    EXPECT_EQ(prompter.shown.back(), L"certificate");
    // One the engine verified against the system's store is taken without a dialog.
    size_t const shown = prompter.shown.size();
    auto* const verified = new CCertificateNotification(L"h", 21, L"", L"", chain);
    verified->m_verified = true;
    EXPECT_FALSE(queue.AddRequest(&engine1, verified));
    EXPECT_TRUE(queue.replies.back().trust);
    EXPECT_EQ(prompter.shown.size(), shown);
}

// A remembered password is tried first, and the dialog comes only when there is none. Each request
// ends in a reply, even if the user cancels, so the engine is not left waiting.
TEST_F(AsyncRequestQueueTest, InteractiveLogin) {
    CServerRecord server;
    server.SetHost(L"h", 21);
    server.SetLogonType(INTERACTIVE);
    server.SetUser(L"u", L"");
    prompter.cachedPassword = true;
    queue.AddRequest(&engine1, new CInteractiveLoginNotification(server, L"331 Password required"));
    Pump();
    ASSERT_EQ(queue.replies.size(), 1u);
    EXPECT_TRUE(queue.replies[0].trust);
    // The whole list is compared, which shows that no dialog followed the successful lookup.
    EXPECT_EQ(prompter.shown, std::vector<wxString>{L"password cache"});

    // Not cached: the dialog, unless the window cannot show it yet.
    prompter.cachedPassword = false;
    prompter.shown.clear();
    prompter.state = CRequestPrompter::WindowState::minimised;
    queue.AddRequest(&engine1, new CInteractiveLoginNotification(server, L"331"));
    Pump();
    // Still the one reply from before: with nothing in the cache and the window minimised, the
    // request stays in the queue.
    EXPECT_EQ(queue.replies.size(), 1u);
    prompter.state = CRequestPrompter::WindowState::ready;
    prompter.typedPassword = false;
    // Changing the state does not wake the queue by itself; it has to be told to look again.
    queue.TriggerProcessing();
    Pump();
    ASSERT_EQ(queue.replies.size(), 2u);
    EXPECT_FALSE(queue.replies[1].trust) << "cancelled: answered without a password";
    EXPECT_EQ(prompter.shown.back(), L"password dialog");
}

} // namespace

} // namespace asyncrequestqueue_test
