/*
 * Drives the update wizard's logic without a window or a network, between a view and an engine
 * that only record. A test calls a step such as StartCheck, looks at the command the engine
 * received, then plays the engine's part by handing notifications to OnNotification. Check and
 * download each run as a connect followed by a transfer, and the answer to the check arrives as
 * data before the transfer's result. The view's fields, the option maps and files in temporary
 * directories show the outcome.
 */
#include "wizards/updatewizardlogic.h"

#include "app/optiontable.h"
#include "uitestsupport.h"
#include "wizardfakes.h"

#include <gtest/gtest.h>

#include <wx/time.h>

#include <cstring>
#include <memory>

namespace {

// Records what the wizard's window would show.
class CFakeUpdateView : public CUpdateWizardView {
public:
    void PrepareChecking() override { prepared = true; }
    void SetCheckingText(const wxString& text) override { checkingText = text; }
    void StepCheckingGauge() override {
        // The cap equals the range of the real checking gauge, which the window tests expect to be
        // 11.
        if (gauge < 11)
            ++gauge;
    }
    void ShowOffer(const UpdateOfferPage& shown) override {
        page = shown;
        pageShown = 2;
    }
    void ShowNoNewVersion() override { pageShown = 5; }
    void ShowFailure(const wxString& text, const wxString& shownLog, bool shownMismatch) override {
        pageShown = 4;
        failure = text;
        log = shownLog;
        mismatch = shownMismatch;
    }
    void SetDownloadText(const wxString& text) override { downloadText = text; }
    void SetDownloadProgress(const wxString& line, int position) override {
        progress = line;
        // A negative position changes the line but leaves the gauge at its last value.
        if (position >= 0)
            downloadGauge = position;
    }
    void ShowDownloadComplete(const wxString& text) override { complete = text; }
    void StartProgressTimer() override { timer = true; }
    void StopProgressTimer() override { timer = false; }
    bool ProgressTimerRunning() override { return timer; }

    bool prepared{false};
    wxString checkingText;
    int gauge{0};
    UpdateOfferPage page;
    // Number of the page last shown: 1 at the start, 2 for an offer, 4 for a failure, 5 for no new
    // version. The download calls do not change it.
    int pageShown{1};
    wxString failure;
    wxString log;
    bool mismatch{false};
    wxString downloadText;
    wxString progress;
    int downloadGauge{-1};
    wxString complete;
    bool timer{false};
};

// Takes commands as an engine would and answers them with the reply the test sets.
class CFakeUpdateEngine : public CUpdateEngine {
public:
    int Command(const CCommand& command) override {
        commands.emplace_back(command.Clone());
        return reply;
    }
    bool SetAsyncRequestReply(CAsyncRequestNotification* notification) override {
        answered.push_back(notification);
        return true;
    }
    bool GetTransferStatus(CTransferStatus& current, bool& changed) override {
        current = status;
        changed = statusChanged;
        return hasStatus;
    }

    // Needs at least one recorded command, since back() on an empty vector is undefined.
    const CCommand& Last() const { return *commands.back(); }

    // Command returns this at once; the test supplies the outcome later as a
    // COperationNotification.
    int reply{WH_REPLY_WOULDBLOCK};
    std::vector<std::unique_ptr<CCommand>> commands;
    // Not owned: a test may pass a notification from its own stack, so the pointers must not be
    // used after that scope.
    std::vector<CAsyncRequestNotification*> answered;
    CTransferStatus status;
    bool statusChanged{false};
    bool hasStatus{false};
};

const char packageBytes[] = "package bytes\n";
// sha512sum of packageBytes.
std::string PackageDigest() {
    CTempDir dir;
    WriteFileText(dir.Path() + "/p", packageBytes);
    return Sha512OfFile(dir.Path() + "/p");
}

class UpdateWizardLogicTest : public ::testing::Test {
protected:
    UpdateWizardLogicTest() {
        // Answers are compared with this version: 9.9.9 is newer than 3.5.0 and makes an offer,
        // 3.4.0 is older and does not.
        build.version = L"3.5.0";
        build.system = L"aarch64-unknown-linux-gnu";
        build.date = wxDateTime(1, wxDateTime::Jun, 2026);
        server = CServerRecord(HTTPS, DEFAULT, L"127.0.0.1", 4443);
        // Created here and not as a plain member because build and server must be filled in first.
        logic = std::make_unique<CUpdateWizardLogic>(view, engine, options, build, server, true);
    }

    void Notify(CNotification* notification) {
        // Takes ownership: the notification must come from new and is gone when this returns.
        std::unique_ptr<CNotification> owned(notification);
        logic->OnNotification(*owned);
    }
    void Data(const std::string& bytes) {
        // The block has no terminating zero, so the length passed along is the only mark of its
        // end.
        char* const block = new char[bytes.size()];
        std::memcpy(block, bytes.data(), bytes.size());
        Notify(new CDataNotification(block, static_cast<int>(bytes.size())));
    }
    // The whole check with the answer as body.
    void Check(const std::string& body) {
        // The order matters: the successful connect makes the logic send its request, the bytes
        // arrive during that transfer, and the transfer's success makes it judge the collected
        // answer.
        logic->StartCheck(false);
        Notify(new COperationNotification(WH_REPLY_OK, cmd_connect));
        Data(body);
        Notify(new COperationNotification(WH_REPLY_OK, cmd_transfer));
    }
    std::string Offer(const std::string& checksum) {
        // The first line holds the word release, a version, an address and the checksum type with
        // its digest, separated by spaces. The news follows after a blank line.
        return "release 9.9.9 http://127.0.0.1:8080/dl/x.tar.bz2 " + checksum + "\n\nNews of 9.9.9";
    }

    CFakeUpdateView view;
    CFakeUpdateEngine engine;
    CMapOptions options;
    UpdateBuild build;
    CServerRecord server;
    std::unique_ptr<CUpdateWizardLogic> logic;
    CTempDir dir;
};

TEST_F(UpdateWizardLogicTest, CheckAsksTheServerAndShowsTheOffer) {
    options.numbers[OPTION_UPDATECHECK_CHECKBETA] = 1;
    logic->StartCheck(false);
    ASSERT_EQ(1u, engine.commands.size());
    ASSERT_EQ(cmd_connect, engine.Last().GetId());
    const CServerRecord& asked = static_cast<const CConnectCommand&>(engine.Last()).GetServer();
    EXPECT_EQ(HTTPS, asked.GetProtocol());
    EXPECT_EQ(L"127.0.0.1", asked.GetHost());
    EXPECT_EQ(4443u, asked.GetPort());

    // A single & in a label marks a shortcut key, so the view gets it doubled, while the plain
    // text of the log keeps one.
    Notify(new CLogmsgNotification(0, L"Resolving address of a&b"));
    EXPECT_EQ(L"Resolving address of a&&b", view.checkingText);
    // Type 0 is logged with the prefix Status and type 1 with Error, but type 7 stays out of the
    // log.
    Notify(new CLogmsgNotification(7, L"debug lines are not logged"));
    Notify(new COperationNotification(WH_REPLY_OK, cmd_connect));
    ASSERT_EQ(cmd_transfer, engine.Last().GetId());
    const auto& request = static_cast<const CCargoholdCommand&>(engine.Last());
    // With no local file the answer is not written to disk but comes back as data notifications.
    EXPECT_TRUE(request.GetLocalFile().empty());
    EXPECT_EQ(L"/", request.GetRemotePath().GetPath());
    EXPECT_EQ(L"updatecheck.php?platform=aarch64-unknown-linux-gnu&version=3.5.0&beta=1", request.GetRemoteFile());
    EXPECT_TRUE(logic->TransferStarted());

    const std::string digest = PackageDigest();
    // The first line is cut between the checksum type and the digest, so it makes sense only once
    // both blocks are joined.
    Data("release 9.9.9 http://127.0.0.1:8080/dl/x.tar.bz2 sha512 ");
    Data(digest + "\n\nNews of 9.9.9");
    Notify(new COperationNotification(WH_REPLY_OK, cmd_transfer));
    // The connection to the update server is given up here; StartDownload later opens a new one to
    // the package's host.
    EXPECT_EQ(cmd_disconnect, engine.Last().GetId());
    EXPECT_EQ(NewVersion, logic->State());
    EXPECT_EQ(2, view.pageShown);
    EXPECT_EQ(L"9.9.9", view.page.version);
    EXPECT_TRUE(view.page.hasNext);
    EXPECT_EQ(L"Click on next to download the new version.", view.page.description);
    EXPECT_TRUE(view.page.description2Shown);
    EXPECT_EQ(L"News of 9.9.9", view.page.news);
    EXPECT_TRUE(view.page.newsShown);
    // These come from the address in the offer: the protocol is HTTP although the update server
    // was asked by HTTPS.
    EXPECT_EQ(HTTP, logic->Protocol());
    EXPECT_EQ(L"127.0.0.1", logic->Host());
    EXPECT_EQ(L"/dl/x.tar.bz2", logic->Path());
    EXPECT_EQ(2, view.gauge);
    EXPECT_NE(wxNOT_FOUND, logic->Log().Find(L"Status: Resolving address of a&b\n"));
    EXPECT_EQ(wxNOT_FOUND, logic->Log().Find(L"debug lines"));
}

TEST_F(UpdateWizardLogicTest, AnswersAndWhatPageTwoOffers) {
    const std::string digest = PackageDigest();
    // Each row gives the answer and the stored newer version, then the page, the two offer flags
    // and the stored version expected afterwards. A stored 3.5.5 becomes 9.9.9 when that is
    // offered and is cleared by the older 3.4.0, but an empty entry stays empty even when there is
    // an offer.
    const struct {
        std::string body;
        wxString newVersionBefore;
        int page;
        bool hasNext;
        bool newsShown;
        wxString newVersionAfter;
    } table[] = {
        {Offer("sha512 " + digest), L"", 2, true, true, L""},
        {Offer("sha512 " + digest), L"3.5.5", 2, true, true, L"9.9.9"},
        {"release 3.4.0 http://h/x\n", L"3.5.5", 5, false, false, L""},
        {"", L"", 5, false, false, L""},
        // No verifiable checksum, no file in the address, or none at all: no download is offered.
        {Offer(""), L"", 2, false, true, L""},
        {Offer("sha512 abc"), L"", 2, false, true, L""},
        {Offer("md5 " + digest), L"", 2, false, true, L""},
        {"release 9.9.9 http://127.0.0.1:8080 sha512 " + digest + "\n", L"", 2, false, false, L""},
        {"release 9.9.9 ftp://127.0.0.1/x sha512 " + digest + "\n", L"", 2, false, false, L""},
        {"release 9.9.9 none\n\nNews", L"", 2, false, false, L""},
    };
    for (const auto& row : table) {
        CFakeUpdateView rowView;
        CFakeUpdateEngine rowEngine;
        CMapOptions rowOptions;
        if (!row.newVersionBefore.empty())
            rowOptions.texts[OPTION_UPDATECHECK_NEWVERSION] = row.newVersionBefore;
        CUpdateWizardLogic rowLogic(rowView, rowEngine, rowOptions, build, server, true);
        rowLogic.StartCheck(false);
        COperationNotification connected(WH_REPLY_OK, cmd_connect);
        rowLogic.OnNotification(connected);
        // The extra byte gives the row with an empty body a real block too; the length passed on
        // is still 0 there.
        char* const block = new char[row.body.size() + 1];
        std::memcpy(block, row.body.data(), row.body.size());
        CDataNotification data(block, static_cast<int>(row.body.size()));
        rowLogic.OnNotification(data);
        COperationNotification done(WH_REPLY_OK, cmd_transfer);
        rowLogic.OnNotification(done);
        EXPECT_EQ(row.page, rowView.pageShown) << row.body;
        EXPECT_EQ(row.page == 2 ? NewVersion : NoNewVersion, rowLogic.State()) << row.body;
        // For page 5 ShowOffer is not called, so both flags keep the initial values of
        // UpdateOfferPage.
        EXPECT_EQ(row.hasNext, rowView.page.hasNext) << row.body;
        EXPECT_EQ(row.newsShown, rowView.page.newsShown) << row.body;
        EXPECT_EQ(row.newVersionAfter, rowOptions.GetOptionText(OPTION_UPDATECHECK_NEWVERSION)) << row.body;
        if (row.page == 2 && !row.hasNext) {
            EXPECT_TRUE(rowView.page.description.StartsWith(L"Please check the package manager")) << row.body;
        }
    }
}

TEST_F(UpdateWizardLogicTest, FailuresOfTheCheck) {
    // A failed connection.
    logic->StartCheck(false);
    Notify(new CLogmsgNotification(1, L"Certificate verify failed"));
    // Replies are bit flags, so one value reports both the error and the lost connection. No
    // disconnect command follows: the count below stays at the single connect.
    Notify(new COperationNotification(WH_REPLY_ERROR | WH_REPLY_DISCONNECTED, cmd_connect));
    EXPECT_EQ(Failed, logic->State());
    EXPECT_EQ(4, view.pageShown);
    EXPECT_EQ(L"Failed to check for newer version of Wharfside.", view.failure);
    EXPECT_EQ(L"Error: Certificate verify failed\n", view.log);
    // Later notifications are dropped.
    Notify(new COperationNotification(WH_REPLY_OK, cmd_transfer));
    EXPECT_EQ(1u, engine.commands.size());

    // An answer too long or not ASCII cancels the transfer.
    for (const std::string& body : {std::string(131073, 'a'), std::string("release 9.9.9 \xe2\x82\xac\n")}) {
        CFakeUpdateView rowView;
        CFakeUpdateEngine rowEngine;
        CUpdateWizardLogic rowLogic(rowView, rowEngine, options, build, server, true);
        rowLogic.StartCheck(false);
        COperationNotification connected(WH_REPLY_OK, cmd_connect);
        rowLogic.OnNotification(connected);
        // The first body is 128 * 1024 + 1 = 131073 bytes long. The second is short, but three of
        // its bytes lie above 127, the end of ASCII.
        char* const block = new char[body.size()];
        std::memcpy(block, body.data(), body.size());
        CDataNotification data(block, static_cast<int>(body.size()));
        rowLogic.OnNotification(data);
        // The cancel and the failure page come with the data itself, before the transfer has
        // reported a result.
        EXPECT_EQ(cmd_cancel, rowEngine.Last().GetId());
        EXPECT_EQ(4, rowView.pageShown);
    }

    // A server that is not https is never contacted.
    CFakeUpdateView plainView;
    CFakeUpdateEngine plainEngine;
    // The server is still the HTTPS record; the false at the end is what sends StartCheck to the
    // failure page without a command.
    CUpdateWizardLogic plain(plainView, plainEngine, options, build, server, false);
    plain.StartCheck(false);
    EXPECT_TRUE(plainEngine.commands.empty());
    EXPECT_EQ(4, plainView.pageShown);
}

TEST_F(UpdateWizardLogicTest, DownloadIsCheckedBeforeItGetsItsName) {
    const std::string digest = PackageDigest();
    for (const bool matches : {true, false}) {
        CTempDir target;
        const std::string final = target.Path() + "/x.tar.bz2";
        WriteFileText(final, "the old package");
        // As this name is taken, the download goes to .tmp2. The file must survive both outcomes,
        // since the wizard did not create it.
        WriteFileText(final + ".tmp", "someone else's");
        CFakeUpdateView rowView;
        CFakeUpdateEngine rowEngine;
        CMapOptions rowOptions;
        CUpdateWizardLogic rowLogic(rowView, rowEngine, rowOptions, build, server, true);
        rowLogic.StartCheck(false);
        COperationNotification connected(WH_REPLY_OK, cmd_connect);
        rowLogic.OnNotification(connected);
        // Upper case in the type and the digest must still match. For the mismatch, 128 zeros have
        // the length of a SHA-512 digest in hex (64 bytes, two digits each), so the offer is
        // accepted and the failure comes only after the download.
        const std::string body =
            Offer("SHA512 " + wxString(matches ? digest : std::string(128, '0')).Upper().ToStdString());
        char* const block = new char[body.size()];
        std::memcpy(block, body.data(), body.size());
        CDataNotification data(block, static_cast<int>(body.size()));
        rowLogic.OnNotification(data);
        COperationNotification checked(WH_REPLY_OK, cmd_transfer);
        rowLogic.OnNotification(checked);
        ASSERT_TRUE(rowView.page.hasNext);

        wxString error;
        // The second argument is the default directory. The target lies elsewhere, so its
        // directory is remembered, with a slash at the end.
        ASSERT_TRUE(rowLogic.ChooseTarget(wxString(final), wxString(dir.Path()), error)) << error;
        EXPECT_EQ(wxString(final + ".tmp2"), rowLogic.LocalFile());
        EXPECT_EQ(wxString(target.Path() + "/"), rowOptions.texts[OPTION_UPDATECHECK_DOWNLOADDIR]);

        rowLogic.StartDownload();
        EXPECT_EQ(Downloading, rowLogic.State());
        EXPECT_EQ(L"Downloading http://127.0.0.1/dl/x.tar.bz2", rowView.downloadText);
        const CServerRecord& asked = static_cast<const CConnectCommand&>(rowEngine.Last()).GetServer();
        EXPECT_EQ(HTTP, asked.GetProtocol());
        EXPECT_EQ(8080u, asked.GetPort());
        COperationNotification up(WH_REPLY_OK, cmd_connect);
        rowLogic.OnNotification(up);
        const auto& request = static_cast<const CCargoholdCommand&>(rowEngine.Last());
        EXPECT_EQ(wxString(final + ".tmp2"), request.GetLocalFile());
        // The path of the address is split at its last slash: /dl is the directory and x.tar.bz2
        // the file.
        EXPECT_EQ(L"/dl", request.GetRemotePath().GetPath());
        EXPECT_EQ(L"x.tar.bz2", request.GetRemoteFile());

        // The engine answers a file-exists question with overwrite, and writes the file.
        CFileExistsNotification exists;
        rowLogic.OnNotification(exists);
        // The question is about the .tmp2 file named in the request, so overwriting leaves the old
        // package alone.
        EXPECT_EQ(CFileExistsNotification::overwrite, exists.overwriteAction);
        ASSERT_EQ(1u, rowEngine.answered.size());
        // The fake engine transfers nothing, so the test writes the file that a real transfer
        // would have left.
        WriteFileText(final + ".tmp2", packageBytes);
        COperationNotification done(WH_REPLY_OK, cmd_transfer);
        rowLogic.OnNotification(done);

        // Gone in both cases: its content is under the final name after a match and discarded
        // after a mismatch.
        EXPECT_FALSE(FileExists(final + ".tmp2"));
        EXPECT_TRUE(FileExists(final + ".tmp"));
        if (matches) {
            EXPECT_EQ(packageBytes, ReadFileText(final));
            EXPECT_TRUE(rowLogic.DownloadComplete());
            EXPECT_EQ(wxString(final), rowLogic.PackageFile());
            EXPECT_TRUE(rowView.complete.StartsWith(L"The most recent version has been downloaded."));
            // Cancelling now keeps the package.
            rowLogic.Cancel();
            EXPECT_TRUE(FileExists(final));
        } else {
            // The digest is compared before the final name is touched, so a bad download cannot
            // replace the old package.
            EXPECT_EQ("the old package", ReadFileText(final));
            EXPECT_EQ(Failed, rowLogic.State());
            // Sets a wrong digest apart from a failed transfer, for which the next test expects
            // false.
            EXPECT_TRUE(rowView.mismatch);
            EXPECT_EQ(L"Checksum mismatch of downloaded file.", rowView.failure);
        }
    }
}

TEST_F(UpdateWizardLogicTest, ProgressCancelAndFailedDownload) {
    Check(Offer("sha512 " + PackageDigest()));
    wxString error;
    EXPECT_FALSE(logic->ChooseTarget(L"relative/x", wxString(dir.Path()), error));
    EXPECT_EQ(L"Error, file name cannot be parsed.", error);
    const std::string chosen = dir.Path() + "/x.tar.bz2";
    ASSERT_TRUE(logic->ChooseTarget(wxString(chosen), wxString(dir.Path()), error));
    // The default directory is not remembered.
    EXPECT_EQ(L"", options.texts[OPTION_UPDATECHECK_DOWNLOADDIR]);
    logic->StartDownload();
    Notify(new COperationNotification(WH_REPLY_OK, cmd_connect));

    auto* status = new CTransferStatus;
    // Started just now, so hardly any time has passed and the line is expected to hold the byte
    // count alone.
    status->started = wxGetUTCTimeMillis().GetValue();
    status->totalSize = 200;
    status->currentOffset = 50;
    Notify(new CTransferStatusNotification(status));
    EXPECT_EQ(L"50 bytes", view.progress);
    // 50 of 200 bytes give 50 * 100 / 200 = 25.
    EXPECT_EQ(25, view.downloadGauge);
    EXPECT_TRUE(view.timer);
    engine.hasStatus = true;
    // The status notification started the timer; a tick that finds the status unchanged stops it
    // again.
    engine.statusChanged = false;
    logic->OnProgressTimer();
    EXPECT_FALSE(view.timer);

    // No .tmp file existed when the target was chosen, so the plain temporary name is in use.
    // Cancel has to remove it before the second logic below chooses the same target, or that one
    // would move on to .tmp2.
    WriteFileText(chosen + ".tmp", "partial");
    logic->Cancel();
    EXPECT_FALSE(FileExists(chosen + ".tmp"));

    // A failed transfer shows the failure page and leaves nothing.
    CFakeUpdateView failView;
    CFakeUpdateEngine failEngine;
    CUpdateWizardLogic failing(failView, failEngine, options, build, server, true);
    failing.StartCheck(false);
    COperationNotification connected(WH_REPLY_OK, cmd_connect);
    failing.OnNotification(connected);
    const std::string body = Offer("sha512 " + PackageDigest());
    char* const block = new char[body.size()];
    std::memcpy(block, body.data(), body.size());
    CDataNotification data(block, static_cast<int>(body.size()));
    failing.OnNotification(data);
    COperationNotification checked(WH_REPLY_OK, cmd_transfer);
    failing.OnNotification(checked);
    ASSERT_TRUE(failing.ChooseTarget(wxString(chosen), wxString(dir.Path()), error));
    failing.StartDownload();
    // The same notification serves both connects, because the state of the logic decides which
    // request follows.
    failing.OnNotification(connected);
    WriteFileText(chosen + ".tmp", "partial");
    COperationNotification broken(WH_REPLY_ERROR | WH_REPLY_DISCONNECTED, cmd_transfer);
    failing.OnNotification(broken);
    EXPECT_EQ(L"Failed to download the latest version of Wharfside.", failView.failure);
    EXPECT_FALSE(failView.mismatch);
    EXPECT_FALSE(FileExists(chosen + ".tmp"));
    EXPECT_FALSE(FileExists(chosen));
}

TEST(UpdateWizardOptions, TrustedRootIsTheUpdateAuthority) {
    CMapOptions store;
    store.texts[OPTION_TRUSTEDCAS] = L"stored";
    store.texts[OPTION_EXTERNALIP] = L"10.0.0.1";
    // The wrapper answers for the certificate option with the text given here, although the store
    // holds another value. The other read and the write below go through to the store.
    CUpdateWizardOptions options(store, L"-----BEGIN CERTIFICATE-----");
    EXPECT_EQ(L"-----BEGIN CERTIFICATE-----", options.GetOptionText(OPTION_TRUSTEDCAS));
    EXPECT_EQ(L"10.0.0.1", options.GetOptionText(OPTION_EXTERNALIP));
    options.SetOptionNumber(OPTION_UPDATECHECK_CHECKBETA, 1);
    EXPECT_EQ(1, store.numbers[OPTION_UPDATECHECK_CHECKBETA]);
}

} // namespace
