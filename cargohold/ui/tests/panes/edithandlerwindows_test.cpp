// The edit handler's dialogs on a private display: the changed-file question, the association dialog and the
// list of edited files, with the handler's program start and desktop types faked.
#include "app/options.h"
#include "app/optiontable.h"
#include "panes/edithandler.h"
#include "panes/edithandlerdialogs.h"
#include "uitestsupport.h"
#include "windowtestsupport.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <gtest/gtest.h>

namespace {

// Every lookup fails, so no test result depends on which programs the machine running it has
// registered for a file type.
class CNoTypes final : public CDesktopTypes {
public:
    bool GetOpenCommand(const wxString&, const wxString&, wxString&) override { return false; }
    wxString GetMimeType(const wxString&) override { return wxString(); }
};

// Only the options are real: Options() dereferences the COptions singleton, so CreateOptions() has
// to run before the handler asks for them. Launch reports success without starting a process, and
// a changed file is answered with No without a dialog, leaving the bool argument as it was.
class CWindowTestEditServices final : public CEditHandlerServices {
public:
    COptionsBase& Options() override { return *COptions::Instance(); }
    CDesktopTypes& DesktopTypes() override { return types; }
    bool Launch(const std::vector<wxString>&) override { return true; }
    int ConfirmChangedFile(int, const CEditedFile&, bool&) override { return wxID_NO; }
    CNoTypes types;
};

// XRCID turns the resource name into the numeric window id. The result is null both when no such
// child exists and when the child has another type than T.
template <typename T> T* Find(wxWindow& window, const char* id) {
    return dynamic_cast<T*>(window.FindWindow(XRCID(id)));
}

class EditDialogs : public CSettingsTest {
protected:
    void SetUp() override {
        CSettingsTest::SetUp();
        CreateOptions();
        // Set before the handler is created, so that a temporary directory looked up through the
        // environment at creation already lies in m_dir.
        setenv("TMPDIR", m_dir.Path().c_str(), 1);
        handler = CEditHandler::Create(services);
    }
    void TearDown() override {
        // The instance is asked for again instead of using the stored pointer, because a test may
        // have ended the handler itself. The shutdown runs before the base class is torn down,
        // while services is still alive as a fixture member.
        if (CEditHandler::Instance())
            CEditHandler::Instance()->Shutdown();
        unsetenv("TMPDIR");
        CSettingsTest::TearDown();
    }
    CTempDir m_dir;
    CWindowTestEditServices services;
    CEditHandler* handler = nullptr;
};

TEST_F(EditDialogs, ChangedFileShowsItsOwnDescriptionAndTheCopysName) {
    CEditedFile remote;
    remote.name = L"notes.txt";
    // The copy's name differs from the remote name notes.txt on purpose: the opened-as line has to
    // show the last part of this path, "notes 2.txt".
    remote.file = L"/tmp/wh3temp-1/notes 2.txt";
    remote.server.SetHost(L"ftp.example.test", 21);
    remote.remotePath.SetPath(L"/pub");
    bool finish = false;
    CChangedFileDialog dialog;
    bool checked = false;
    // The lambda is only queued here. It runs once the modal loop inside Run handles pending
    // events, which is why checks on a visible dialog come before the call to Run in the text.
    dialog.CallAfter([&]() {
        EXPECT_TRUE(dialog.FindWindow(XRCID("ID_DESC_UPLOAD_REMOTE"))->IsShown());
        EXPECT_FALSE(dialog.FindWindow(XRCID("ID_DESC_UPLOAD_LOCAL"))->IsShown());
        ASSERT_TRUE(dialog.FindWindow(XRCID("ID_OPENEDAS"))->IsShown());
        EXPECT_EQ(dialog.GetLabelById(XRCID("ID_OPENEDAS")), L"notes 2.txt");
        EXPECT_EQ(dialog.GetLabelById(XRCID("ID_REMOTEPATH")), L"/pub");
        // The tick has to come back through finish even though the dialog is then left with No.
        Find<wxCheckBox>(dialog, "ID_DELETE")->SetValue(true);
        checked = true;
        CaptureScreen("edit-changed-file");
        // Escape: the dialog's escape button.
        wxCommandEvent click(wxEVT_BUTTON, dialog.GetEscapeId());
        click.SetEventObject(&dialog);
        dialog.ProcessWindowEvent(click);
    });
    const int result = dialog.Run(EDITKIND_REMOTE, remote, finish);
    // An ASSERT_ in the lambda returns from the lambda alone, so this flag shows that the checks
    // got past it.
    EXPECT_TRUE(checked);
    EXPECT_NE(result, wxID_YES) << "Escape is No";
    EXPECT_TRUE(finish);

    // A local file: its own description, no opened-as line.
    CEditedFile local = remote;
    // Now the copy has the same name as the remote entry, and the kind passed to Run is the local
    // one.
    local.file = L"/home/u/notes.txt";
    CChangedFileDialog second;
    second.CallAfter([&]() {
        EXPECT_TRUE(second.FindWindow(XRCID("ID_DESC_UPLOAD_LOCAL"))->IsShown());
        EXPECT_FALSE(second.FindWindow(XRCID("ID_DESC_UPLOAD_REMOTE"))->IsShown());
        EXPECT_FALSE(second.FindWindow(XRCID("ID_OPENEDAS"))->IsShown());
        // No empty band for the hidden lines: the dialog is as high as what it shows.
        EXPECT_LE(second.GetClientSize().y, second.GetSizer()->GetMinSize().y + 4)
            << "the dialog keeps the height of its hidden lines";
        CaptureScreen("edit-changed-local-file");
        second.EndModal(wxID_YES);
    });
    EXPECT_EQ(second.Run(EDITKIND_LOCAL, local, finish), wxID_YES);
    // finish was still true from the first dialog, so Run must write it even when the box is left
    // unticked.
    EXPECT_FALSE(finish);
}

TEST_F(EditDialogs, AssociationDialogWithoutATextEditorStoresAnOwnCommand) {
    CNewAssociationDialog dialog(nullptr);
    dialog.CallAfter([&]() {
        EXPECT_TRUE(Find<wxRadioButton>(dialog, "ID_USE_CUSTOM")->GetValue());
        EXPECT_FALSE(Find<wxRadioButton>(dialog, "ID_USE_EDITOR")->IsEnabled());
        EXPECT_FALSE(dialog.FindWindow(XRCID("ID_EDITOR_DESC"))->IsShown());
        EXPECT_TRUE(dialog.FindWindow(XRCID("ID_CUSTOM"))->IsEnabled());
        EXPECT_NE(dialog.GetLabelById(XRCID("ID_DESC")).Find(L"''"), wxNOT_FOUND) << "no extension";
        // ChangeValue sends no text event, unlike SetValue, so the dialog has to take the command
        // from the control when OK is pressed.
        Find<wxTextCtrl>(dialog, "ID_CUSTOM")->ChangeValue(L"/bin/true -x");
        CaptureScreen("edit-new-association");
        wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
        // The event starts at the button and carries it as its object, as a real click does, and
        // reaches the dialog by normal command event propagation.
        click.SetEventObject(dialog.FindWindow(wxID_OK));
        dialog.FindWindow(wxID_OK)->ProcessWindowEvent(click);
    });
    EXPECT_TRUE(dialog.Run(L"Makefile"));
    // Makefile has no extension, so the association is stored under "/", followed by a space and
    // the command.
    EXPECT_EQ(COptions::Instance()->GetOptionText(OPTION_EDIT_CUSTOMASSOCIATIONS), L"/ /bin/true -x");
}

TEST_F(EditDialogs, StatusListRowsAndButtons) {
    COptions::Instance()->SetOptionText(OPTION_EDIT_DEFAULTEDITOR, L"2/bin/true");
    const std::string localPath = m_dir.Path() + "/local notes.txt";
    WriteFileText(localPath, "x");
    wxString name = wxString::FromUTF8(localPath.c_str());
    CServerRecord server;
    server.SetHost(L"ftp.example.test", 21);
    CServerPath path;
    path.SetPath(L"/pub");
    ASSERT_TRUE(handler->RegisterFile(EDITKIND_LOCAL, name, path, server));
    wxString downloading = L"big.bin";
    ASSERT_TRUE(handler->RegisterFile(EDITKIND_REMOTE, downloading, path, server));
    wxString edited = L"notes.txt";
    ASSERT_TRUE(handler->RegisterFile(EDITKIND_REMOTE, edited, path, server));
    // Only notes.txt is reported as transferred and moves on to the edit state. big.bin gets no
    // such call and stays in its download, which gives the list one row of each kind.
    handler->OnTransferDone(true, L"notes.txt", path, server);
    ASSERT_EQ(handler->QueryFileState(L"notes.txt", path, server), EDITSTATE_EDIT);

    CEditHandlerStatusDialog dialog(nullptr);
    bool checked = false;
    dialog.CallAfter([&]() {
        auto* list = Find<wxListCtrl>(dialog, "ID_FILES");
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->GetItemCount(), 3);
        // Rows follow the registration order here: 0 is the local file, 1 is big.bin, 2 is
        // notes.txt.
        EXPECT_EQ(list->GetItemText(0, 0), name) << "the local row first, with its full path";
        EXPECT_EQ(list->GetItemText(0, 1), L"Local");
        EXPECT_EQ(list->GetItemText(1, 3), L"Downloading");
        EXPECT_EQ(list->GetItemText(2, 2), server.FormatServer() + L"/pub");
        auto enabled = [&](const char* id) { return dialog.FindWindow(XRCID(id))->IsEnabled(); };
        EXPECT_FALSE(enabled("ID_UNEDIT")) << "nothing selected";
        list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        list->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        // Selection events may arrive only when the event loop runs, so events are pumped until
        // the button changes or two seconds pass. A timeout is not checked here; the expectations
        // after it fail instead.
        Pump([&]() { return enabled("ID_EDIT"); }, std::chrono::seconds(2));
        for (const char* id : {"ID_UNEDIT", "ID_UPLOAD", "ID_UPLOADANDUNEDIT", "ID_EDIT"})
            EXPECT_TRUE(enabled(id)) << id << " with two edited rows";
        CaptureScreen("edit-status-list");
        // Adding the downloading row to the two edited ones must disable all four buttons: one
        // unsuitable row is enough.
        list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        Pump([&]() { return !enabled("ID_EDIT"); }, std::chrono::seconds(2));
        for (const char* id : {"ID_UNEDIT", "ID_UPLOAD", "ID_UPLOADANDUNEDIT", "ID_EDIT"})
            EXPECT_FALSE(enabled(id)) << id << " with a downloading row";
        // Stop editing the local row only.
        for (long row : {1L, 2L})
            list->SetItemState(row, 0, wxLIST_STATE_SELECTED);
        // Rows 1 and 2 have just been deselected by clearing their selected bit, so the command
        // applies to row 0 and leaves two of the three rows.
        wxCommandEvent click(wxEVT_BUTTON, XRCID("ID_UNEDIT"));
        dialog.ProcessWindowEvent(click);
        EXPECT_EQ(list->GetItemCount(), 2);
        checked = true;
        dialog.EndModal(wxID_CANCEL);
    });
    dialog.ShowModal();
    EXPECT_TRUE(checked);
    // Local files are looked up by full path alone, without the server and remote path that the
    // remote lookup takes.
    EXPECT_EQ(handler->QueryFileState(name), EDITSTATE_UNREGISTERED);
    EXPECT_TRUE(FileExists(localPath)) << "a local file is only forgotten";
}

} // namespace
