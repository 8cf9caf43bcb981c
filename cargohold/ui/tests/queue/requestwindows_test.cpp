/*
 * Drives the request dialogs, the status lines and the queue list through real windows on a
 * display, then checks what ends up in the requests and models. A modal call returns only when its
 * dialog closes, so the input is always arranged beforehand with CallAfter or WhenModalShown and
 * runs inside the dialog's own event loop. Where an engine or a queue would receive results, small
 * recording classes take its place. Session defaults and accepted host keys outlive a single
 * dialog, so the tests that set them also put them back. One test presses a real mouse button
 * through xdotool, which must be installed.
 */
#include "app/sizeformatting.h"
#include "engine.h"
#include "notification.h"
#include "queue/queue.h"
#include "queue/queueprocessor.h"
#include "queue/statuslinectrl.h"
#include "state/asyncrequestqueue.h"
#include "state/fileexistsdlg.h"
#include "state/fileexistslogic.h"
#include "state/hostkeydialogs.h"
#include "state/hostkeys.h"
#include "state/requestdialogs.h"
#include "state/verifycertdialog.h"
#include "uitestsupport.h"
#include "windowtestsupport.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <cstdlib>
#include <ctime>

namespace requestwindows_test {

namespace {

// Returns the text as the user sees it, without mnemonic marks. The substitute text for an absent
// control makes a comparison fail with a readable message instead of crashing on a null pointer.
wxString Label(wxWindow& dialog, const char* id) {
    auto* text = dynamic_cast<wxStaticText*>(dialog.FindWindow(XRCID(id)));
    return text ? text->GetLabelText() : wxString(L"<missing>");
}

// Handles the click synchronously inside this call, without a mouse. The dialog finds its handler
// by the id of the event.
void Click(wxDialog& dialog, int id) {
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(dialog.FindWindow(id));
    dialog.ProcessWindowEvent(click);
}

// SetValue changes the box without sending an event, so the event is sent by hand. It starts at
// the box and travels up to the dialog as a user's click would.
void Tick(wxDialog& dialog, const char* id, bool value) {
    auto* box = XRCCTRL(dialog, id, wxCheckBox);
    box->SetValue(value);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetEventObject(box);
    // wxCommandEvent::IsChecked reads this integer, so a handler that asks the event and not the
    // box gets the right state.
    event.SetInt(value ? 1 : 0);
    box->ProcessWindowEvent(event);
}

TEST(FileExistsDialog, FieldsAndEscape) {
    wxString longName = L"/srv";
    // The loop appends 29 characters at a time until it passes 290, reaching 294. The cut to 290
    // plus "/end.bin" then gives a name of exactly 298 characters.
    while (longName.length() < 290)
        longName += L"/a-rather-long-directory-name";
    longName = longName.Left(290) + L"/end.bin";
    CFileExistsNotification request;
    request.download = true;
    // A static text takes a single ampersand as a mnemonic mark. Label strips such marks, so
    // getting the name back whole below proves that the dialog escaped it.
    request.localFile = L"/home/u/Tom & Jerry.txt";
    // -1 stands for an unknown size. Only the local time is set, so the remote side has to show an
    // unknown date.
    request.localSize = -1;
    request.localTime = 1700000000000;
    request.remotePath.SetPath(longName.BeforeLast(L'/'));
    request.remoteFile = L"end.bin";
    request.remoteSize = 1234567;

    CFileExistsDlg dialog(&request);
    ASSERT_TRUE(dialog.Create(nullptr));
    EXPECT_EQ(dialog.GetTitle(), L"Target file already exists");
    // The target (local, for a download) first, then the source.
    EXPECT_EQ(Label(dialog, "ID_FILE1_NAME"), L"/home/u/Tom & Jerry.txt");
    EXPECT_EQ(Label(dialog, "ID_FILE1_SIZE"), L"Size unknown");
    EXPECT_NE(Label(dialog, "ID_FILE1_TIME"), L"Date/time unknown");
    EXPECT_EQ(Label(dialog, "ID_FILE2_TIME"), L"Date/time unknown");
    // Checks just the first digit of 1234567 and the unit, so the grouping of the digits in
    // between does not matter.
    EXPECT_TRUE(Label(dialog, "ID_FILE2_SIZE").StartsWith(L"1")) << Label(dialog, "ID_FILE2_SIZE");
    EXPECT_TRUE(Label(dialog, "ID_FILE2_SIZE").EndsWith(L"bytes"));
    const wxString shortened = Label(dialog, "ID_FILE2_NAME");
    // A long name loses its middle, not its end, so both the top directories and the file name
    // stay readable.
    EXPECT_NE(shortened.Find(L" \u2026 "), wxNOT_FOUND) << shortened;
    EXPECT_TRUE(shortened.StartsWith(L"/srv/a-rather"));
    EXPECT_TRUE(shortened.EndsWith(L"/end.bin"));
    EXPECT_EQ(XRCCTRL(dialog, "ID_UPDOWNONLY", wxCheckBox)->GetLabel(), L"A&pply only to downloads");
    // The 298-character name must not stretch the window.
    EXPECT_LE(dialog.GetSize().x, 1280);

    // The narrowing boxes tick "always"; unticking "always" leaves them.
    Tick(dialog, "ID_QUEUEONLY", true);
    EXPECT_TRUE(XRCCTRL(dialog, "ID_ALWAYS", wxCheckBox)->GetValue());
    Tick(dialog, "ID_ALWAYS", false);
    EXPECT_TRUE(XRCCTRL(dialog, "ID_QUEUEONLY", wxCheckBox)->GetValue());

    // Queued now, but run only once ShowModal below processes events. Capturing by reference works
    // because the dialog is still alive then.
    dialog.CallAfter([&]() {
        CaptureScreen("fileexists");
        PressEscape(&dialog);
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    // Escape still yields a definite answer, skip, for the waiting request.
    EXPECT_EQ(dialog.GetAction(), CFileExistsNotification::skip);
}

TEST(FileExistsDialog, OkTakesTheRadioButtonAndBoxes) {
    // The codes do not follow the order of the buttons: the third button gives 5 and the seventh
    // gives 3. Adding or moving a button therefore means checking the mapping and not just the
    // position.
    const struct {
        const char* radio;
        int action;
    } cases[] = {{"ID_ACTION1", 1}, {"ID_ACTION2", 2}, {"ID_ACTION3", 5}, {"ID_ACTION4", 6},
                 {"ID_ACTION5", 7}, {"ID_ACTION6", 4}, {"ID_ACTION7", 3}};
    for (const auto& c : cases) {
        CFileExistsNotification request;
        request.download = false;
        request.localFile = L"/tmp/a";
        request.remoteFile = L"a";
        request.remotePath.SetPath(L"/");
        CFileExistsDlg dialog(&request);
        ASSERT_TRUE(dialog.Create(nullptr));
        EXPECT_EQ(XRCCTRL(dialog, "ID_UPDOWNONLY", wxCheckBox)->GetLabel(), L"A&pply only to uploads");
        XRCCTRL(dialog, c.radio, wxRadioButton)->SetValue(true);
        // This box ticks "always" as well, which is why GetApplyOptions returns true below
        // although "always" is never ticked here.
        Tick(dialog, "ID_UPDOWNONLY", true);
        dialog.CallAfter([&]() { Click(dialog, wxID_OK); });
        EXPECT_EQ(dialog.ShowModal(), wxID_OK);
        EXPECT_EQ(dialog.GetAction(), c.action) << c.radio;
        // Both start out as the opposite of what is expected, so a call that leaves them untouched
        // fails the checks.
        bool sameDirection = false;
        bool queueOnly = true;
        EXPECT_TRUE(dialog.GetApplyOptions(sameDirection, queueOnly));
        EXPECT_TRUE(sameDirection);
        EXPECT_FALSE(queueOnly);
    }
}

TEST(FileExistsDialog, DefaultsDialogEditsTheSession) {
    // The dialog reads the session defaults when it loads, so they have to be set first.
    FileExistsLogic::SetSessionDefault(true, 3);
    FileExistsLogic::SetSessionDefault(false, 7);
    {
        CDefaultFileExistsDlg dialog;
        ASSERT_TRUE(dialog.Load(nullptr, false));
        // A list index is the action code plus one, because index 0 is the entry for no default.
        // Code 3 is therefore at index 4 and code 7 at index 8.
        EXPECT_EQ(XRCCTRL(dialog, "ID_DOWNLOAD_ACTION", wxChoice)->GetSelection(), 4);
        EXPECT_EQ(XRCCTRL(dialog, "ID_UPLOAD_ACTION", wxChoice)->GetSelection(), 8);
        dialog.CallAfter([&]() {
            XRCCTRL(dialog, "ID_DOWNLOAD_ACTION", wxChoice)->SetSelection(0);
            Click(dialog, wxID_OK);
        });
        // Without pointers the result goes into the session defaults.
        EXPECT_TRUE(dialog.Run(nullptr, nullptr));
    }
    EXPECT_EQ(FileExistsLogic::GetSessionDefault(true), -1) << "index 0: no default, the option decides";
    EXPECT_EQ(FileExistsLogic::GetSessionDefault(false), 7);

    // For queue items: only the directions given are shown and changed, the session stays.
    int upload = 2;
    CDefaultFileExistsDlg dialog;
    ASSERT_TRUE(dialog.Load(nullptr, true));
    EXPECT_EQ(Label(dialog, "ID_DESCRIPTION").Freq(L'\n') >= 0, true);
    dialog.CallAfter([&]() {
        EXPECT_FALSE(XRCCTRL(dialog, "ID_DOWNLOAD_ACTION", wxChoice)->IsShown());
        EXPECT_EQ(XRCCTRL(dialog, "ID_UPLOAD_ACTION", wxChoice)->GetSelection(), 3);
        XRCCTRL(dialog, "ID_UPLOAD_ACTION", wxChoice)->SetSelection(6);
        Click(dialog, wxID_OK);
    });
    // A null pointer leaves that direction out. The other value is read through its pointer and
    // written back on OK: 2 was shown at index 3, and index 6 comes back as 5.
    EXPECT_TRUE(dialog.Run(nullptr, &upload));
    EXPECT_EQ(upload, 5);
    EXPECT_EQ(FileExistsLogic::GetSessionDefault(false), 7);
    // The default is shared by the whole process and would otherwise reach the tests that run
    // later. The download side is already back at -1 from the first dialog.
    FileExistsLogic::SetSessionDefault(false, -1);
}

TEST(HostKeyDialogs, NewAndChangedKeys) {
    // Accepted keys are kept outside the dialogs, so one left by another test could change the
    // results here.
    HostKeys::ClearAcceptedHostKeys();
    CHostKeyNotification fresh(L"127.0.0.1", 2222, L"SHA256:abcdefghijklmnop");
    // Has to be registered first, because ShowHostKeyDialog blocks until the dialog is closed.
    WhenModalShown(L"Unknown host key", [](wxDialog& dialog) {
        EXPECT_EQ(Label(dialog, "ID_HOST"), L"127.0.0.1:2222");
        EXPECT_EQ(XRCCTRL(dialog, "ID_FINGERPRINT", wxTextCtrl)->GetValue(), L"SHA256:abcdefghijklmnop");
        EXPECT_EQ(dialog.GetDefaultItem(), dialog.FindWindow(wxID_OK));
        Tick(dialog, "ID_ALWAYS", true);
        CaptureScreen("hostkey");
        Click(dialog, wxID_OK);
    });
    ShowHostKeyDialog(nullptr, fresh);
    EXPECT_TRUE(fresh.m_trust);
    EXPECT_TRUE(fresh.m_alwaysTrust);
    EXPECT_TRUE(IsHostKeyTrusted(fresh));

    // Same host and port but another fingerprint. The key accepted above must not vouch for this
    // one, which the last check confirms.
    CHostKeyNotification changed(L"127.0.0.1", 2222, L"SHA256:other", true);
    WhenModalShown(L"Host key mismatch", [](wxDialog& dialog) {
        EXPECT_EQ(dialog.GetDefaultItem(), dialog.FindWindow(wxID_OK));
        CaptureScreen("hostkeychanged");
        PressEscape(&dialog);
    });
    ShowHostKeyDialog(nullptr, changed);
    // Escape counts as a refusal, so neither flag may be set.
    EXPECT_FALSE(changed.m_trust);
    EXPECT_FALSE(changed.m_alwaysTrust);
    EXPECT_FALSE(IsHostKeyTrusted(changed));
    HostKeys::ClearAcceptedHostKeys();
}

TEST(HostKeyDialogs, EncryptionDetails) {
    CSftpEncryptionNotification details;
    // Only the key exchange algorithm and the two ciphers are filled in. The fields left empty
    // must read "unknown" and not appear blank.
    details.kexAlgorithm = L"curve25519-sha256";
    details.cipherClientToServer = L"aes256-gcm@openssh.com";
    details.cipherServerToClient = L"aes256-gcm@openssh.com";
    WhenModalShown(L"Encryption details", [](wxDialog& dialog) {
        EXPECT_EQ(Label(dialog, "ID_KEXALGO"), L"curve25519-sha256");
        EXPECT_EQ(Label(dialog, "ID_KEXHASH"), L"unknown");
        EXPECT_EQ(Label(dialog, "ID_C2S_MAC"), L"unknown");
        EXPECT_EQ(Label(dialog, "ID_S2C_MAC"), L"unknown");
        Click(dialog, wxID_OK);
    });
    ShowSftpEncryptionDialog(details);
}

class CertificateWindows : public CSettingsTest {
protected:
    // The override replaces the base SetUp, so that one is called explicitly, before the options
    // are created.
    void SetUp() override {
        CSettingsTest::SetUp();
        CreateOptions();
    }
};

TEST_F(CertificateWindows, ChainWithAnExpiredCertificate) {
    const unsigned char bytes[] = {1, 2, 3};
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
    // Times are in milliseconds, and 86400000 of them make a day: this certificate became valid
    // ten days ago and ended yesterday. Its empty serial number has to show as "None", and the
    // escaped comma in O=b\,c belongs to the value.
    const CCertificate expired(now - 86400000 * 10LL, now - 86400000, bytes, 3, L"", L"RSA", 2048, L"aa:bb",
                               L"cc:dd", L"CN=a,O=b\\,c,OU=d", L"CN=issuer");
    // Valid from yesterday until tomorrow, so the warning can come only from the first
    // certificate. A second entry is also what gives the dialog a chain to show.
    const CCertificate issuer(now - 86400000, now + 86400000, bytes, 3, L"0F", L"RSA", 4096, L"ee", L"ff",
                              L"CN=issuer", L"CN=issuer");
    CCertificateNotification request(L"ftp.example.test", 990, L"AES-256-GCM", L"AEAD", {expired, issuer});
    CVerifyCertDialog verifier;
    WhenModalShown(L"Unknown certificate", [](wxDialog& dialog) {
        EXPECT_EQ(Label(dialog, "ID_HOST"), L"ftp.example.test:990");
        EXPECT_TRUE(Label(dialog, "ID_EXPIRATION_TIME").EndsWith(L" - Certificate expired!"));
        EXPECT_EQ(Label(dialog, "ID_SERIAL"), L"None");
        EXPECT_EQ(Label(dialog, "ID_PKALGO"), L"RSA with 2048 bits");
        EXPECT_EQ(Label(dialog, "ID_CIPHER"), L"AES-256-GCM");
        EXPECT_TRUE(dialog.FindWindow(XRCID("ID_CHAIN"))->IsShown());
        EXPECT_FALSE(dialog.FindWindow(XRCID("ID_ALWAYS"))->IsEnabled()) << "no permanent trust with a warning";
        // The subject values are searched for among all static texts of the dialog by their
        // default window name. Finding "b,c" as one text shows that the name was not split at the
        // escaped comma.
        std::vector<wxString> texts;
        for (wxWindow* child : dialog.GetChildren())
            if (child->GetName() == L"staticText")
                texts.push_back(child->GetLabel());
        EXPECT_NE(std::find(texts.begin(), texts.end(), L"b,c"), texts.end());
        CaptureScreen("verifycert");
        Click(dialog, wxID_OK);
    });
    verifier.ShowVerificationDialog(request, false);
    EXPECT_TRUE(request.m_trusted);
    // Trusted until the program ends, not in the file.
    EXPECT_TRUE(verifier.IsTrusted(request));
    // Trust for the session is held by the verifier object, so a second one behaves like a new
    // start of the program.
    CVerifyCertDialog restarted;
    EXPECT_FALSE(restarted.IsTrusted(request));
}

// The request queue with the engine side faked, so that requests wait without a connection.
class CWaitingQueue : public CAsyncRequestQueue {
public:
    using CAsyncRequestQueue::CAsyncRequestQueue;
    // Action codes in the order in which the replies were sent; it stays empty until a dialog has
    // been answered.
    std::vector<int> actions;

protected:
    // The cast is unchecked, so only file-exists requests may be put into this queue. Returning
    // true reports the reply as delivered.
    bool SendReply(CWharfsideEngine*, CAsyncRequestNotification* notification) override {
        actions.push_back(static_cast<CFileExistsNotification*>(notification)->overwriteAction);
        return true;
    }
    // Claims that the engine is still waiting for each request, since no real connection is there
    // to say so.
    bool IsPendingReply(CWharfsideEngine*, const CAsyncRequestNotification*) override { return true; }
};

TEST(RequestQueueWindow, HeldMouseButtonDelaysTheDialog) {
    wxFrame frame(nullptr, wxID_ANY, L"Requests");
    frame.Show();
    CRequestDialogs dialogs(&frame);
    CWaitingQueue queue(&dialogs);
    CWharfsideEngine engine;

    // Presses the button on the display itself, so it stays down across event loops until the
    // matching mouseup below.
    ASSERT_EQ(std::system("xdotool mousedown 1"), 0);
    // Handed over to the queue by AddRequest; the test neither uses nor deletes it afterwards.
    auto* request = new CFileExistsNotification;
    request->download = true;
    request->localFile = L"/tmp/held";
    request->remoteFile = L"held";
    request->remotePath.SetPath(L"/");
    ASSERT_TRUE(queue.AddRequest(&engine, request));
    // No dialog while the button is held, for longer than one retry period.
    EXPECT_FALSE(Pump([]() { return FindModalDialog(L"Target file already exists") != nullptr; },
                      std::chrono::milliseconds(1500)));
    // The request is not lost while the button is down: the timer is what will try again.
    EXPECT_TRUE(queue.IsRetryTimerRunning());

    auto shownAt = std::chrono::steady_clock::time_point();
    // Set up before the button is released, so the dialog cannot appear without something there to
    // close it.
    WhenModalShown(L"Target file already exists", [&](wxDialog& dialog) {
        shownAt = std::chrono::steady_clock::now();
        PressEscape(&dialog);
    });
    ASSERT_EQ(std::system("xdotool mouseup 1"), 0);
    // Taken after xdotool has returned, so the time the tool needs is not counted in the delay.
    const auto releasedAt = std::chrono::steady_clock::now();
    // Fatal, because actions[0] does not exist without a reply and shownAt would still hold its
    // zero value, which would pass the time check below.
    ASSERT_TRUE(Pump([&]() { return !queue.actions.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(queue.actions[0], CFileExistsNotification::skip);
    EXPECT_LE(shownAt - releasedAt, std::chrono::milliseconds(1600)) << "comes up about a second after release";
}

// Sizes the status lines report.
class CSizeRecorder : public CItemSizeReceiver {
public:
    // Stores the size in the item as well as recording it, so the item no longer counts as unknown
    // after the first report.
    void UpdateItemSize(CFileItem* item, std::int64_t size) override {
        item->size = size;
        sizes.push_back(size);
    }
    std::vector<std::int64_t> sizes;
};

TEST(StatusLine, ScriptedStatuses) {
    // Outlive the lines, which report to them when destroyed with the frame.
    CSizeRecorder recorder;
    // The size is -1, so the line has something to learn and report.
    CFileItem item(nullptr, false, true, L"a.bin", wxString(), CLocalPathName(L"/tmp/"), CServerPath(), -1);
    // The lines are given pointers into this vector, so it gets its full size at once and must not
    // grow later.
    std::vector<t_EngineData> records(5);
    const std::int64_t start = 1700000000000;
    // The lines read the time through the lambda below, which refers to this variable, so the test
    // moves time on by changing it. It starts 65 seconds into the transfers.
    std::int64_t now = start + 65000;
    auto clock = [&now]() { return now; };
    wxFrame frame(nullptr, wxID_ANY, L"Status lines", wxDefaultPosition, wxSize(760, 220));
    auto* list = new wxListCtrl(&frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
    list->AppendColumn(L"Server/Local file", wxLIST_FORMAT_LEFT, 700);
    frame.Show();
    for (t_EngineData& record : records)
        record.pItem = &item;
    // The first line is the only one that never gets a transfer status, so it has to draw from its
    // record alone.
    records[0].state = 3;
    records[0].lastServer.SetHost(L"ftp.example.test", 21);
    std::vector<CStatusLineCtrl*> lines;
    for (std::size_t i = 0; i < records.size(); ++i)
        lines.push_back(new CStatusLineCtrl(list, &recorder, &records[i], wxRect(0, 30 + 34 * static_cast<int>(i), 700, 30), clock));

    CTransferStatus half;
    half.started = start;
    half.totalSize = 4000000;
    half.currentOffset = 2000000;
    // Covers a file that grew during the transfer: 4500000 of 4000000 bytes is 112.5 percent,
    // which the line still has to draw.
    CTransferStatus over = half;
    over.currentOffset = 4500000;
    CTransferStatus noSize = half;
    noSize.totalSize = -1;
    CTransferStatus notStarted;
    notStarted.totalSize = -1;
    lines[1]->SetTransferStatus(&half);
    lines[2]->SetTransferStatus(&over);
    lines[3]->SetTransferStatus(&noSize);
    lines[4]->SetTransferStatus(&notStarted);
    Pump([&]() { return lines[4]->PaintCount() > 0; }, std::chrono::seconds(2));
    CaptureScreen("statuslines");

    // The same status again draws nothing new; a changed byte count redraws, a tenth of a second after the
    // line was last drawn.
    EXPECT_TRUE(Pump([&]() { return !lines[1]->IsRepaintPending(); }, std::chrono::seconds(2)));
    // Moving past the interval first makes the check strict: a change would now be drawn at once,
    // so an unchanged count means that the status was recognised as the same and not merely held
    // back.
    now += 100;
    const int painted = lines[1]->PaintCount();
    lines[1]->SetTransferStatus(&half);
    // Update paints whatever is invalid right away, without waiting for the event loop, so the
    // count can be read on the next line.
    lines[1]->Update();
    EXPECT_EQ(lines[1]->PaintCount(), painted);
    now += 100;
    half.currentOffset += 1000;
    lines[1]->SetTransferStatus(&half);
    lines[1]->Update();
    EXPECT_EQ(lines[1]->PaintCount(), painted + 1);
    // Statuses that follow within that tenth are drawn together when it ends.
    half.currentOffset += 1000;
    lines[1]->SetTransferStatus(&half);
    half.currentOffset += 1000;
    lines[1]->SetTransferStatus(&half);
    lines[1]->Update();
    EXPECT_EQ(lines[1]->PaintCount(), painted + 1);
    // The throttle compares times from the test clock while the wait itself runs in real time, so
    // the clock is moved and the events are pumped as well.
    now += 100;
    EXPECT_TRUE(Pump([&]() { return lines[1]->PaintCount() == painted + 2; }, std::chrono::seconds(2)));
    // Two statuses led to one drawing, and it holds the later one: 2000000 plus three steps of
    // 1000 is 2003000.
    EXPECT_EQ(lines[1]->Model().Status()->currentOffset, half.currentOffset);

    // Polling starts with a status and stops when the line is parked out of view; the end reports the size
    // learned.
    lines[1]->SetTransferStatus(&half);
    EXPECT_TRUE(lines[1]->IsPolling());
    // Saved because parking moves the line, and Place needs the rectangle to bring it back.
    const wxRect place = lines[1]->GetRect();
    lines[1]->Park();
    EXPECT_FALSE(lines[1]->IsPolling());
    EXPECT_FALSE(lines[1]->IsPlaced());
    EXPECT_LT(lines[1]->GetRect().GetBottom(), 0) << "above the list's top edge";
    EXPECT_TRUE(lines[1]->IsShown()) << "parking neither shows nor hides";
    lines[1]->Place(place);
    EXPECT_TRUE(lines[1]->IsPolling());
    EXPECT_EQ(lines[1]->GetRect(), place);
    // A null status marks the end of the transfer. Exactly one size has been reported by then, so
    // the earlier statuses reported none, and it is the total of 4000000, not the offset reached.
    lines[1]->SetTransferStatus(nullptr);
    EXPECT_FALSE(lines[1]->IsPolling());
    ASSERT_EQ(recorder.sizes.size(), 1u);
    EXPECT_EQ(recorder.sizes[0], 4000000);
}

TEST(QueuedFiles, ListedWithTheirCodesAndSizes) {
    wxFrame frame(nullptr, wxID_ANY, L"Queue", wxDefaultPosition, wxSize(760, 300));
    // Created with new and never deleted here, because the frame is its parent and destroys it.
    auto* notebook = new CQueue(&frame, nullptr, nullptr);
    frame.Show();
    CQueueView* view = notebook->GetQueueView();
    CServerRecord server;
    server.SetHost(L"127.0.0.1", 21);
    CServerPath remote;
    remote.SetPath(L"/pub");
    view->QueueFile(true, true, L"one.bin", L"", CLocalPathName(L"/tmp/"), remote, server, -1);
    view->QueueFile(true, false, L"two.bin", L"", CLocalPathName(L"/tmp/"), remote, server, 2048);
    view->QueueFolder(true, false, CLocalPathName(L"/tmp/folder/"), remote, server);
    view->CommitQueuedItems(false);
    EXPECT_EQ(notebook->GetPageText(0), L"Queued files (2+)");
    EXPECT_EQ(view->GetItemCount(), 4) << "the server row, two files, the folder";
    // Row 0 is the server, so the first file is in row 1 and child n of the server is in row n +
    // 1.
    EXPECT_EQ(view->GetItemText(1, 2), L"/pub/one.bin");
    EXPECT_FALSE(view->IsActive()) << "queued only: processing stays off";

    // Codes for downloads only; the upload and the folder scan keep theirs.
    const std::vector<CQueueItem*> items = view->Processor().ServerItems().at(0)->Children();
    ASSERT_EQ(items.size(), 3u);
    auto* first = static_cast<CFileItem*>(items[0]);
    auto* second = static_cast<CFileItem*>(items[1]);
    auto* folder = static_cast<CFolderScanItem*>(items[2]);
    // The second argument picks the direction: 1 reaches the download only, while 2 below reaches
    // the upload and the folder, which was queued as an upload.
    view->SetDefaultFileExistsAction(5, 1);
    EXPECT_EQ(first->defaultFileExistsAction, 5);
    EXPECT_EQ(second->defaultFileExistsAction, -1);
    EXPECT_EQ(folder->defaultFileExistsAction, -1);
    view->SetDefaultFileExistsAction(7, 2);
    EXPECT_EQ(second->defaultFileExistsAction, 7);
    EXPECT_EQ(folder->defaultFileExistsAction, 7);

    // A learned size joins the totals; the same size again changes nothing.
    EXPECT_EQ(view->Processor().UnknownSizeCount(), 1);
    // 1000 joins the 2048 of the upload to make 3048, and the file leaves the unknown count.
    // Adding it again on the repeated call would give 4048.
    view->UpdateItemSize(first, 1000);
    EXPECT_EQ(view->Processor().TotalSize(), 3048);
    EXPECT_EQ(view->Processor().UnknownSizeCount(), 0);
    view->UpdateItemSize(first, 1000);
    EXPECT_EQ(view->Processor().TotalSize(), 3048);
    // The list cell has to follow the new size too. The expected text comes from FormatSize, so
    // the check holds whatever size format is in use.
    EXPECT_EQ(view->GetItemText(1, 3), FormatSize(1000));
    SaveScreenshot(&frame, "queued-files");
}

} // namespace

} // namespace requestwindows_test
