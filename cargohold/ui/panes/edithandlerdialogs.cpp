/*
 * Puts the edit handler's questions, lists and signals on screen. Two dialogs, one choosing a
 * program for a file type and one listing the open files, work on the single handler from
 * CEditHandler::Instance() and check it for null at each use; the changed-file question only
 * returns the user's answer. The window services are the handler's way back to the desktop:
 * options, program start, mouse and window state, attention. A last group of small functions lets
 * other code count, confirm and discard failed uploads through the same handler. The resource is
 * loaded before a dialog looks up its controls.
 */
#include "panes/edithandlerdialogs.h"

#include "app/messagebox.h"
#include "app/options.h"
#include "app/optiontable.h"
#include "app/windowstatemanager.h"
#include "panes/editcommand.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/process.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

namespace {

// Without a settings store (window tests) the editing options keep their defaults.
class CDefaultEditOptions final : public COptionsBase {
public:
    int GetOptionNumber(unsigned int id) const override {
        // The conditional binds more loosely than ||, so either of the two ids gives 1 and every
        // other id gives 0.
        return id == OPTION_EDIT_TRACK_LOCAL || id == OPTION_EDIT_INHERITASSOCIATIONS ? 1 : 0;
    }
    wxString GetOptionText(unsigned int) const override { return wxString(); }
    // Both setters refuse and keep nothing, so the defaults stay the same for the life of the
    // process.
    bool SetOptionNumber(unsigned int, int) override { return false; }
    bool SetOptionText(unsigned int, const wxString&) override { return false; }
};

// The real store is looked up on each call, so it takes over as soon as it exists. The fallback is
// built on first use and lives until the process ends, which keeps the returned reference valid.
COptionsBase& EditOptions() {
    if (COptions* options = COptions::Instance())
        return *options;
    static CDefaultEditOptions defaults;
    return defaults;
}

// Null when the dialog has no control of that name or when it is of another class than T, so
// callers test the result before using it.
template <typename T> T* Control(wxWindow& dialog, const char* id) {
    return dynamic_cast<T*>(dialog.FindWindow(XRCID(id)));
}

// Downloading, failed and pending removal have wording for remote files only; a local file in one
// of those states reads "Unknown", as does a state outside the enumeration.
wxString StatusText(int state, bool local) {
    switch (state) {
    case EDITSTATE_EDIT:
        return _("Being edited");
    case EDITSTATE_DOWNLOAD:
        return local ? _("Unknown") : _("Downloading");
    case EDITSTATE_UPLOAD:
        return _("Uploading");
    case EDITSTATE_UPLOAD_AND_UNEDIT:
        return local ? _("Uploading and unediting") : _("Uploading and pending removal");
    case EDITSTATE_UPLOAD_FAILED:
        return local ? _("Unknown") : _("Upload failed");
    case EDITSTATE_REMOVING:
        return local ? _("Unknown") : _("Pending removal");
    default:
        return _("Unknown");
    }
}

} // namespace

// ---- the association dialog

bool CNewAssociationDialog::Run(const wxString& fileName) {
    // A resource that cannot be loaded gives the same true as OK does. The result therefore tells
    // the caller to go on, not that an association was stored.
    if (!LoadFromResource(m_parent, L"ID_EDIT_NOPROGRAM"))
        return true;
    CEditHandler* handler = CEditHandler::Instance();
    // Kept in the member because OnOK stores the association under it.
    m_extension = CNewAssociationLogic::DialogExtension(fileName);
    // The label's own text is the format string, so a changed or translated label has to keep its
    // placeholder for the extension.
    SetLabelById(XRCID("ID_DESC"), wxString::Format(GetLabelById(XRCID("ID_DESC")), m_extension));

    const wxString editor = handler ? handler->Associations().FindSystemTextEditor() : wxString();
    auto* useEditor = Control<wxRadioButton>(*this, "ID_USE_EDITOR");
    auto* useCustom = Control<wxRadioButton>(*this, "ID_USE_CUSTOM");
    // With an editor found, the "none" line goes and the editor's name is filled in. Without one,
    // the custom choice is preselected and the editor choice disabled, so the user cannot pick an
    // editor that was not found.
    if (!editor.empty()) {
        if (wxWindow* none = FindWindow(XRCID("ID_EDITOR_DESC_NONE")))
            none->Hide();
        SetLabelById(XRCID("ID_EDITOR_DESC"), wxString::Format(GetLabelById(XRCID("ID_EDITOR_DESC")), editor));
    } else {
        if (useCustom)
            useCustom->SetValue(true);
        if (useEditor)
            useEditor->Disable();
        if (wxWindow* desc = FindWindow(XRCID("ID_EDITOR_DESC")))
            desc->Hide();
    }
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { UpdateControls(); });
    Bind(wxEVT_BUTTON, &CNewAssociationDialog::OnBrowse, this, XRCID("ID_BROWSE"));
    // OnOK does not skip the event, which keeps wxDialog's own OK handling from closing the
    // dialog. A refused entry thus leaves it open for correction.
    Bind(wxEVT_BUTTON, &CNewAssociationDialog::OnOK, this, wxID_OK);
    // Setting a radio button from code sends no event, so the first state of the custom controls
    // has to be set by hand.
    UpdateControls();
    // The resource's minimum size counts the lines hidden above; the dialog takes the size of what it shows.
    SetMinSize(wxDefaultSize);
    GetSizer()->SetSizeHints(this);
    return ShowModal() == wxID_OK;
}

// The command field and its browse button follow the custom choice; if that radio button is
// missing, both are disabled.
void CNewAssociationDialog::UpdateControls() {
    auto* useCustom = Control<wxRadioButton>(*this, "ID_USE_CUSTOM");
    const bool custom = useCustom && useCustom->GetValue();
    for (const char* id : {"ID_CUSTOM", "ID_BROWSE"}) {
        if (wxWindow* window = FindWindow(XRCID(id)))
            window->Enable(custom);
    }
}

void CNewAssociationDialog::OnBrowse(wxCommandEvent&) {
    wxFileDialog dialog(this, _("Select default editor"), wxString(), wxString(), L"*",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK)
        return;
    const wxString path = dialog.GetPath();
    if (path.empty())
        return;
    // The file dialog only ensures that the path exists; this applies the editor code's own test
    // for a program before the path reaches the text field.
    if (!EditorProgramExists(path)) {
        wxMessageBox(_("Selected editor does not exist."), _("File not found"), wxICON_EXCLAMATION, this);
        return;
    }
    // The field holds a command, not a path, so a space would split the program name: /opt/My
    // Editor/run is entered with double quotes around it, /usr/bin/vi as it is. ChangeValue sets
    // the text without sending a text event.
    if (auto* custom = Control<wxTextCtrl>(*this, "ID_CUSTOM"))
        custom->ChangeValue(path.Find(L' ') != wxNOT_FOUND ? L"\"" + path + L"\"" : path);
}

void CNewAssociationDialog::OnOK(wxCommandEvent&) {
    CEditHandler* handler = CEditHandler::Instance();
    // With no handler there are no associations to store into, so the dialog just closes as
    // accepted.
    if (!handler) {
        EndModal(wxID_OK);
        return;
    }
    auto* useCustom = Control<wxRadioButton>(*this, "ID_USE_CUSTOM");
    auto* custom = Control<wxTextCtrl>(*this, "ID_CUSTOM");
    auto* always = Control<wxCheckBox>(*this, "ID_ALWAYS");
    CNewAssociationLogic logic(EditOptions(), handler->Associations());
    const bool own = useCustom && useCustom->GetValue();
    // Only Stored closes the dialog. The other results name the problem and return to the dialog
    // with the user's input still in place.
    switch (logic.Store(m_extension, own, custom ? custom->GetValue() : wxString(), always && always->GetValue())) {
    case CNewAssociationLogic::Stored:
        EndModal(wxID_OK);
        return;
    case CNewAssociationLogic::BadQuoting:
        wxMessageBox(_("You need to enter a properly quoted command."), _("Cannot set file association"),
                     wxICON_EXCLAMATION);
        return;
    case CNewAssociationLogic::ProgramMissing:
        wxMessageBox(_("Selected editor does not exist."), _("Cannot set file association"), wxICON_EXCLAMATION, this);
        return;
    case CNewAssociationLogic::NoTextEditor:
        wxMessageBox(_("The default editor for text files could not be found."), _("Cannot set file association"),
                     wxICON_EXCLAMATION, this);
        return;
    }
}

// ---- the list of edited files

CEditHandlerStatusDialog::CEditHandlerStatusDialog(wxWindow* parent) : m_parent(parent) {}

// The state manager exists only once ShowModal has filled and sized the list, so a dialog that
// gave up earlier does not overwrite the remembered size.
CEditHandlerStatusDialog::~CEditHandlerStatusDialog() {
    if (m_windowState)
        m_windowState->Remember(OPTION_EDITSTATUSDIALOG_SIZE);
}

// The item data is a heap copy made in ShowModal and owned by the row. The list control does not
// free it, so whoever deletes a row must delete this first.
CEditedFile* CEditHandlerStatusDialog::Row(long row) const {
    return reinterpret_cast<CEditedFile*>(m_list->GetItemData(row));
}

// The translated Type column is the only place where a row keeps its kind. The text compared here
// must stay the one ShowModal writes, and the column must stay at index 1.
bool CEditHandlerStatusDialog::IsLocalRow(long row) const {
    return m_list->GetItemText(row, 1) == _("Local");
}

int CEditHandlerStatusDialog::ShowModal() {
    CEditHandler* handler = CEditHandler::Instance();
    if (!handler)
        return wxID_CANCEL;
    if (!handler->CountFiles(EDITKIND_NONE, -1, nullptr)) {
        wxMessageBox(_("No files are currently being edited."), _("Cannot show dialog"), wxICON_INFORMATION, m_parent);
        return wxID_CANCEL;
    }
    if (!LoadFromResource(m_parent, L"ID_EDITING"))
        return wxID_CANCEL;
    m_list = Control<wxListCtrl>(*this, "ID_FILES");
    if (!m_list)
        return wxID_CANCEL;
    m_list->AppendColumn(_("Filename"));
    m_list->AppendColumn(_("Type"));
    m_list->AppendColumn(_("Remote path"));
    m_list->AppendColumn(_("Status"));
    for (int kind : {EDITKIND_LOCAL, EDITKIND_REMOTE}) {
        const bool local = kind == EDITKIND_LOCAL;
        for (const CEditedFile& file : handler->GetFiles(kind)) {
            // A local file is listed by its full path, a remote one by its remote name rather than
            // the path of its copy.
            const long row = m_list->InsertItem(m_list->GetItemCount(), local ? file.file : file.name);
            m_list->SetItem(row, 1, local ? _("Local") : _("Remote"));
            m_list->SetItem(row, 2, file.server.FormatServer() + file.remotePath.GetPath());
            m_list->SetItem(row, 3, StatusText(file.state, local));
            // Each row gets its own copy because the handler's vectors can move or drop their
            // records while the dialog is open; a pointer into them could dangle.
            m_list->SetItemPtrData(row, reinterpret_cast<wxUIntPtr>(new CEditedFile(file)));
        }
    }
    int width = 0;
    // The list is made wide enough for all four columns at their content width plus 10 pixels:
    // columns of 200, 60, 300 and 80 give a minimum width of 650. The minimum height stays as it
    // was.
    for (int column = 0; column < 4; ++column) {
        m_list->SetColumnWidth(column, wxLIST_AUTOSIZE);
        width += m_list->GetColumnWidth(column);
    }
    m_list->SetMinSize(wxSize(width + 10, m_list->GetMinSize().GetHeight()));
    // Fit comes before Restore so that the GetSize() passed there is the size fitted to the
    // columns.
    GetSizer()->Fit(this);
    m_windowState = std::make_unique<CWindowStateManager>(this);
    m_windowState->Restore(OPTION_EDITSTATUSDIALOG_SIZE, GetSize());

    m_list->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent&) { UpdateButtons(); });
    Bind(wxEVT_BUTTON, &CEditHandlerStatusDialog::OnUnedit, this, XRCID("ID_UNEDIT"));
    Bind(wxEVT_BUTTON, &CEditHandlerStatusDialog::OnUpload, this, XRCID("ID_UPLOAD"));
    Bind(wxEVT_BUTTON, &CEditHandlerStatusDialog::OnUpload, this, XRCID("ID_UPLOADANDUNEDIT"));
    Bind(wxEVT_BUTTON, &CEditHandlerStatusDialog::OnEdit, this, XRCID("ID_EDIT"));
    UpdateButtons();
    const int result = wxDialogEx::ShowModal();
    // Frees the copies of the rows still listed; rows removed while the dialog was open had theirs
    // freed at that point. This has to come before DeleteAllItems, after which the pointers are
    // gone.
    for (long row = 0; row < m_list->GetItemCount(); ++row)
        delete Row(row);
    m_list->DeleteAllItems();
    return result;
}

// Sorts the selected rows into edited, failed and anything else, and enables what suits them all.
// One row in another state, such as uploading, disables all four buttons.
void CEditHandlerStatusDialog::UpdateButtons() {
    bool edited = false;
    bool failed = false;
    bool other = false;
    for (long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = m_list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        const int state = Row(row)->state;
        if (state == EDITSTATE_EDIT)
            edited = true;
        else if (state == EDITSTATE_UPLOAD_FAILED)
            failed = true;
        else
            other = true;
    }
    auto enable = [this](const char* id, bool on) {
        if (wxWindow* button = FindWindow(XRCID(id)))
            button->Enable(on);
    };
    enable("ID_UNEDIT", !other && (edited || failed));
    // True when exactly one of the two groups is present. One edited and one failed row together
    // allow unediting but neither upload button; an empty selection allows nothing.
    enable("ID_UPLOAD", !other && (edited != failed));
    enable("ID_UPLOADANDUNEDIT", !other && (edited != failed));
    enable("ID_EDIT", edited && !failed && !other);
}

// Returns the selected rows in ascending order and deselects them. A single row in an unsuitable
// state refuses the whole action: with one edited and one uploading row the bell sounds and the
// result is empty, so the caller's loop does nothing.
std::vector<long> CEditHandlerStatusDialog::TakeSelection(bool editOnly) {
    std::vector<long> rows;
    for (long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = m_list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        rows.push_back(row);
    for (long row : rows) {
        m_list->SetItemState(row, 0, wxLIST_STATE_SELECTED);
        const int state = Row(row)->state;
        // Being edited is accepted in either mode; a failed upload only when editOnly is false.
        if (state != EDITSTATE_EDIT && (editOnly || state != EDITSTATE_UPLOAD_FAILED)) {
            wxBell();
            return {};
        }
    }
    return rows;
}

void CEditHandlerStatusDialog::OnUnedit(wxCommandEvent&) {
    CEditHandler* handler = CEditHandler::Instance();
    if (!handler)
        return;
    const std::vector<long> rows = TakeSelection(false);
    // Goes from the last row to the first because DeleteItem moves later rows up. With rows 1 and
    // 3 selected, deleting 3 first leaves 1 valid; the other way round, 3 would mean a different
    // file.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const CEditedFile* file = Row(*it);
        if (IsLocalRow(*it)) {
            // The arguments refer to the row's copy, not to the handler's record, so they stay
            // valid while the handler drops that record.
            handler->RemoveLocalFile(file->file);
        } else if (!handler->RemoveRemoteFile(file->name, file->remotePath, file->server)) {
            // The handler still keeps the record, so the row and its copy stay as well.
            m_list->SetItem(*it, 3, _("Pending removal"));
            continue;
        }
        delete file;
        m_list->DeleteItem(*it);
    }
    UpdateButtons();
}

void CEditHandlerStatusDialog::OnUpload(wxCommandEvent& event) {
    CEditHandler* handler = CEditHandler::Instance();
    if (!handler)
        return;
    // Both upload buttons share this handler, and only the event's id tells them apart.
    const bool uneditButton = event.GetId() == XRCID("ID_UPLOADANDUNEDIT");
    const std::vector<long> rows = TakeSelection(false);
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const CEditedFile* file = Row(*it);
        const bool local = IsLocalRow(*it);
        // Sending a failed upload again ends the editing too, even through the plain upload
        // button, so its row then shows the unediting text.
        const bool unedit = uneditButton || file->state == EDITSTATE_UPLOAD_FAILED;
        const bool taken = local ? handler->UploadEditedFile(file->file, unedit)
                                 : handler->UploadEditedFile(file->name, file->remotePath, file->server, unedit);
        // The row says "Uploading" only when the handler queued the upload.
        if (!taken) {
            wxBell();
            continue;
        }
        m_list->SetItem(*it, 3,
                        !unedit ? _("Uploading")
                                : (local ? _("Uploading and unediting") : _("Uploading and pending removal")));
    }
    UpdateButtons();
}

void CEditHandlerStatusDialog::OnEdit(wxCommandEvent&) {
    CEditHandler* handler = CEditHandler::Instance();
    if (!handler)
        return;
    const std::vector<long> rows = TakeSelection(true);
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const CEditedFile* file = Row(*it);
        const bool local = IsLocalRow(*it);
        // A file whose program started keeps its row unchanged. One that could not be opened is
        // taken off the handler's list below, as if it had been unedited.
        if (local ? handler->StartEditing(file->file)
                  : handler->StartEditing(file->name, file->remotePath, file->server))
            continue;
        const bool removed = local ? handler->RemoveLocalFile(file->file)
                                   : handler->RemoveRemoteFile(file->name, file->remotePath, file->server);
        if (!removed) {
            m_list->SetItem(*it, 3, _("Pending removal"));
            continue;
        }
        delete file;
        m_list->DeleteItem(*it);
    }
    UpdateButtons();
}

// ---- the changed-file question

int CChangedFileDialog::Run(int kind, const CEditedFile& file, bool& finish) {
    // Set before the first return, so the caller has a defined value even when the question could
    // not be shown.
    finish = false;
    if (!LoadFromResource(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, L"ID_CHANGEDFILE"))
        return -1;
    const bool remote = kind == EDITKIND_REMOTE;
    // The resource holds a description for each kind, and the one that does not apply is hidden.
    if (wxWindow* other = FindWindow(XRCID(remote ? "ID_DESC_UPLOAD_LOCAL" : "ID_DESC_UPLOAD_REMOTE")))
        other->Hide();
    SetLabelById(XRCID("ID_FILENAME"), file.name);
    // Searches from the end for the last slash: in "/tmp/a/b 2.txt" it is at 6, and the name
    // starts at 7 as "b 2.txt". Without a slash the whole string is the name.
    const int slash = file.file.Find(L'/', true);
    const wxString copyName = slash == wxNOT_FOUND ? file.file : file.file.Mid(static_cast<size_t>(slash) + 1);
    // The "opened as" line appears only when a remote file's copy had to take another name; for a
    // local file it is always hidden.
    if (remote && copyName != file.name)
        SetLabelById(XRCID("ID_OPENEDAS"), copyName);
    else {
        for (const char* id : {"ID_DESC_OPENEDAS", "ID_OPENEDAS"}) {
            if (wxWindow* window = FindWindow(XRCID(id)))
                window->Hide();
        }
    }
    SetLabelById(XRCID("ID_SERVER"), file.server.FormatServer());
    SetLabelById(XRCID("ID_REMOTEPATH"), file.remotePath.GetPath());
    // wxDialog closes by itself on OK and Cancel but not on Yes and No, so these two end the
    // dialog with their own ids as the result.
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent& event) { EndModal(event.GetId()); }, wxID_YES);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent& event) { EndModal(event.GetId()); }, wxID_NO);
    // The resource's minimum size counts the description and the line hidden above: without it the dialog
    // keeps their height as an empty band under its buttons.
    SetMinSize(wxDefaultSize);
    GetSizer()->SetSizeHints(this);
    Layout();
    const int result = ShowModal();
    // Read after any answer, Cancel included, so the caller has to weigh it together with the
    // result.
    if (auto* box = Control<wxCheckBox>(*this, "ID_DELETE"))
        finish = box->GetValue();
    return result;
}

// ---- the services

COptionsBase& CEditHandlerWindowServices::Options() {
    return EditOptions();
}

namespace {

// The desktop's handler ends soon with its status: one that could not open the file is reported, as nothing
// else would show.
class CDesktopHandlerProcess final : public wxProcess {
public:
    explicit CDesktopHandlerProcess(const wxString& file) : m_file(file) {}
    // Overriding this replaces wxProcess's own clean-up, so the object must be on the heap and
    // deletes itself here. A status of 0 ends without a message.
    void OnTerminate(int, int status) override {
        if (status != 0 && wxTheApp) {
            // The message is shown later from the event loop, when this object is already deleted.
            // The lambda therefore captures a local copy of the name instead of reaching through
            // this.
            const wxString file = m_file;
            wxTheApp->CallAfter([file]() {
                ShowMessageBox(wxString::Format(_("The file '%s' could not be opened:\nThe desktop's handler "
                                                  "(xdg-open) could not open it either."),
                                                file),
                               _("Opening failed"), MessageIcon::warning);
            });
        }
        delete this;
    }

private:
    wxString m_file;
};

} // namespace

bool CEditHandlerWindowServices::Launch(const std::vector<wxString>& argv) {
    // Only an absolute path to xdg-open with exactly one argument is watched:
    // {"/usr/bin/xdg-open", "/tmp/a.txt"} reports a failure for /tmp/a.txt. Any other command
    // starts unwatched, so its exit status brings up no message.
    if (argv.size() != 2 || !argv[0].StartsWith(L"/") || !argv[0].EndsWith(L"/xdg-open"))
        return LaunchProgram(argv);
    return LaunchProgram(argv, new CDesktopHandlerProcess(argv[1]));
}

int CEditHandlerWindowServices::ConfirmChangedFile(int kind, const CEditedFile& file, bool& finish) {
    CChangedFileDialog dialog;
    return dialog.Run(kind, file, finish);
}

bool CEditHandlerWindowServices::IsMouseButtonDown() {
    // Asks for the state at this moment instead of relying on an event, so it also works when
    // called from a timer.
    const wxMouseState mouse = wxGetMouseState();
    return mouse.LeftIsDown() || mouse.MiddleIsDown() || mouse.RightIsDown() || mouse.Aux1IsDown() ||
           mouse.Aux2IsDown();
}

bool CEditHandlerWindowServices::IsTopWindowMinimised() {
    // Without an application or a top-level main window the answer is false, the same as for a
    // window that is not minimised.
    auto* top = wxTheApp ? dynamic_cast<wxTopLevelWindow*>(wxTheApp->GetTopWindow()) : nullptr;
    return top && top->IsIconized();
}

void CEditHandlerWindowServices::RequestAttention() {
    auto* top = wxTheApp ? dynamic_cast<wxTopLevelWindow*>(wxTheApp->GetTopWindow()) : nullptr;
    if (top)
        top->RequestUserAttention(wxUSER_ATTENTION_INFO);
}

void CEditHandlerWindowServices::Bell() {
    wxBell();
}

void CEditHandlerWindowServices::LogError(const wxString& text) {
    // Without a log function the text is dropped.
    if (m_log)
        m_log(text);
}

int CEditedFailedUploads::CountFailedUploads(const CServerRecord* server) {
    CEditHandler* const handler = CEditHandler::Instance();
    // The state and server given here match those in DiscardFailedUploads, so the number a user
    // confirms is taken with the same filter as the removal.
    return handler ? static_cast<int>(handler->CountFiles(EDITKIND_REMOTE, EDITSTATE_UPLOAD_FAILED, server)) : 0;
}

bool CEditedFailedUploads::IsFailedUpload(const wxString& remoteFile, const CServerPath& remotePath,
                                          const CServerRecord& server) {
    CEditHandler* const handler = CEditHandler::Instance();
    return handler && handler->QueryFileState(remoteFile, remotePath, server) == EDITSTATE_UPLOAD_FAILED;
}

// Only asks and removes nothing; the caller does that after a true result. Zero or less needs no
// question and counts as agreed, and any answer but Yes is a refusal.
bool CEditedFailedUploads::ConfirmDiscard(int count) {
    if (count <= 0)
        return true;
    // The count goes in twice: wxPLURAL uses it to choose the wording, Format to fill in the
    // number. 1 takes the first text, 3 the second in English, while a translation may have more
    // forms.
    return wxMessageBox(wxString::Format(wxPLURAL("The upload of %d edited file failed. Removing it also deletes its "
                                                  "local copy with the changes.\nRemove anyway?",
                                                  "The uploads of %d edited files failed. Removing them also deletes "
                                                  "their local copies with the changes.\nRemove anyway?",
                                                  count),
                                         count),
                        _("Confirmation needed"), wxICON_QUESTION | wxYES_NO) == wxYES;
}

void CEditedFailedUploads::DiscardFailedUploads(const CServerRecord* server) {
    if (CEditHandler* const handler = CEditHandler::Instance())
        handler->DiscardFailedUploads(EDITSTATE_UPLOAD_FAILED, server);
}

void CEditedFailedUploads::RemoveRemoteFile(const wxString& remoteFile, const CServerPath& remotePath,
                                            const CServerRecord& server) {
    // The result is not passed on, so a caller does not learn when the handler could not remove
    // the file at once.
    if (CEditHandler* const handler = CEditHandler::Instance())
        handler->RemoveRemoteFile(remoteFile, remotePath, server);
}
