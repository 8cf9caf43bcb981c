// The remote list's file operations: creating a directory, deleting, renaming in place, permissions, copying
// URLs, and viewing or editing remote files. What they decide lives in remotelistops; this part asks the user
// and hands the results to the tab's command queue, its recursive operation, the edit handler and the queue.

#include "panes/remotelistview.h"

#include "app/conditionaldialog.h"
#include "app/dialogfit.h"
#include "app/inputdialog.h"
#include "app/messagebox.h"
#include "commands.h"
#include "filters/filtermanager.h"
#include "panes/chmoddialog.h"
#include "panes/deletequestion.h"
#include "panes/edithandler.h"
#include "panes/edithandlerdialogs.h"
#include "panes/newdirectoryprefill.h"
#include "panes/remoteurl.h"
#include "state/commandqueue.h"
#include "state/queuetarget.h"
#include "state/recursiveoperation.h"
#include "state/tabengine.h"

#include <wx/checkbox.h>
#include <wx/clipbrd.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

namespace {

void Warn(const wxString& text, const wxString& caption) {
    ShowMessageBox(text, caption, MessageIcon::warning);
}

// Returns true only for wxYES; whatever else the box returns counts as a refusal. The caller
// supplies just the icon, because the button style is added here.
bool AskYesNo(wxWindow* parent, const wxString& text, const wxString& caption, long icon) {
    return CDialogFit::MessageBox(text, caption, icon | wxYES_NO, parent) == wxYES;
}

} // namespace

// Turns the selection into plain facts per row and leaves the judgement to the planning functions,
// so ".." and comparison fillers are reported here, not dropped. The entry pointers refer to
// entries of the current listing, which is why the callers below take their own shared pointer to
// it first and keep it until they are done.
std::vector<CRemoteSelectedRow> CRemoteListView::SelectedRows() const {
    std::vector<CRemoteSelectedRow> rows;
    for (long item = GetFirstSelected(); item != -1; item = GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        CRemoteSelectedRow row;
        const CGenericFileData* data = GetData(item);
        // Row 0 is the ".." row; it has no entry of its own, so callers need this flag to tell it
        // from a filler or a row without a record.
        row.parentRow = item == 0;
        row.hasRecord = data != nullptr;
        row.filler = data && data->compareMark == compareFill;
        row.entry = EntryOfRow(item);
        rows.push_back(row);
    }
    return rows;
}

// Asks for a name while the tab may go on changing underneath, then checks everything again before
// queueing. The command queue is fetched only after the dialog, so no pointer to it is held across
// the modal loop.
void CRemoteListView::PromptCreateDirectory() {
    const std::shared_ptr<CDirListing> listing = m_rows.Listing();
    if (!listing || !m_state->IsRemoteIdle()) {
        wxBell();
        return;
    }
    CInputDialog dialog;
    if (!dialog.Create(this, _("Create directory"), _("Please enter the name of the directory which should be created:")))
        return;
    // Without a prefill the field stays empty. With one, only the given range is selected, so
    // typing replaces that part of the text and keeps the rest.
    if (const std::optional<CNewDirectoryPrefill> prefill =
            MakeNewDirectoryPrefill(listing->m_path, _("New directory"))) {
        dialog.SetValue(prefill->text);
        dialog.SelectText(prefill->selectFrom, prefill->selectTo);
    }
    // Copied before the dialog opens, to be compared with the directory shown afterwards.
    const CServerPath asked = listing->m_path;
    if (dialog.ShowModal() != wxID_OK)
        return;

    // The directory may have changed while the dialog was open: the entered path belongs to the old one.
    const std::shared_ptr<CDirListing> now = m_rows.Listing();
    CEngineCommandQueue* commands = m_state->GetCommandQueue();
    CServerPath target = asked;
    // ChangePath comes last because it alters target: it applies the typed text to the directory
    // the user was looking at, and its failure is treated like a changed directory or a busy
    // connection. Nothing is queued in any of these cases.
    if (!now || now->m_path != asked || !m_state->IsRemoteIdle() || !commands || !target.ChangePath(dialog.GetValue())) {
        wxBell();
        return;
    }
    commands->QueueCommand(new CMkdirCommand(target));
}

// Works in two parts: names that one delete command can handle go to the command queue, while
// directories that must be emptied first go to the recursive operation. All questions are asked
// before either part is queued, so cancelling any of them deletes nothing.
void CRemoteListView::DeleteSelected() {
    const std::shared_ptr<CDirListing> listing = m_rows.Listing();
    CEngineCommandQueue* commands = m_state->GetCommandQueue();
    CRecursiveOperation* recursion = m_state->GetRecursiveOperation();
    if (!m_state->IsRemoteIdle() || !listing || !commands) {
        wxBell();
        return;
    }
    CRemoteDeletePlan plan;
    // A selection the planner rejects and one with nothing to delete end the same way, before any
    // question is shown.
    if (!PlanRemoteDelete(SelectedRows(), plan) || plan.entries.empty()) {
        wxBell();
        return;
    }
    if (!AskYesNo(this, RemoteDeleteQuestion(plan.files, plan.directories), _("Confirmation needed"),
                  wxICON_QUESTION))
        return;

    // Stays false unless the user ticks the box, so the contents behind a directory link are left
    // alone by default. The extra dialog appears only when the plan contains such a link.
    bool recurseIntoLinks = false;
    if (plan.directoryLink) {
        wxDialogEx dialog;
        if (!dialog.LoadFromResource(this, L"ID_DELETE_SYMLINK")) {
            wxBell();
            return;
        }
        if (dialog.ShowModal() != wxID_OK)
            return;
        auto* recurse = XRCCTRL(dialog, "ID_RECURSE", wxCheckBox);
        recurseIntoLinks = recurse && recurse->GetValue();
    }

    const CRemoteDeleteWork work = SplitRemoteDelete(plan, listing->m_path, recurseIntoLinks);
    if (!work.names.empty())
        commands->QueueCommand(new CDeleteCommand(listing->m_path, work.names));
    // When the selection held no directories to walk, the delete command alone finishes the job
    // and the comparison view is left as it is.
    if (work.directories.empty() || !recursion)
        return;
    for (const CRemoteDeleteWork::Directory& dir : work.directories)
        recursion->QueueDirectory(listing->m_path, dir.name, CLocalPathName(), dir.isLink);
    // The directories are queued first and the comparison is left before the start, since the
    // operation begins with what has been queued by then.
    LeaveComparison();
    recursion->StartOperation(RECURSE_DELETE, listing->m_path, CFilterManager().CollectActiveFilters(false), false,
                              CServerPath());
}

// Opens the label editor only for exactly one real entry. With rows 3 and 7 selected, the first is
// 3 and the next is 7, so it refuses; with row 3 alone the next is -1 and editing starts. The test
// row <= 0 covers both an empty selection (-1) and the ".." row (0).
void CRemoteListView::BeginRenameSelected() {
    const long row = GetFirstSelected();
    const CGenericFileData* data = row != -1 ? GetData(row) : nullptr;
    if (!m_state->IsRemoteIdle() || row <= 0 || GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) != -1 ||
        !data || data->compareMark == compareFill || !EntryOfRow(row)) {
        wxBell();
        return;
    }
    EditLabel(row);
}

// Repeats the checks of BeginRenameSelected that matter for a single row, because an edit can also
// begin from the list control itself. A busy connection is signalled with the bell, while ".." and
// fillers are refused silently.
bool CRemoteListView::CanEditLabel(wxListEvent& event) {
    const long row = event.GetIndex();
    if (!m_state->IsRemoteIdle() || !m_rows.Listing()) {
        wxBell();
        return false;
    }
    return row > 0 && EntryOfRow(row) != nullptr;
}

// Checks the connection again, since it may have become busy while the label was being typed.
// Returns true only after a rename command has been queued; every refusal, including an unchanged
// name, returns false.
bool CRemoteListView::CommitLabelEdit(wxListEvent& event) {
    const long row = event.GetIndex();
    const std::shared_ptr<CDirListing> listing = m_rows.Listing();
    CEngineCommandQueue* commands = m_state->GetCommandQueue();
    if (!m_state->IsRemoteIdle() || !listing || !commands) {
        wxBell();
        return false;
    }
    if (row == 0)
        return false;
    const CDirentry* entry = EntryOfRow(row);
    if (!entry) {
        wxBell();
        return false;
    }
    CTabEngine* engine = m_state->GetTabEngine();
    // The callback tells the planner whether a name exists in some directory, using the engine's
    // cached listing and no request to the server. A directory without a cached listing, or a tab
    // without an engine, therefore counts as not containing the name, and no overwrite question
    // follows from it.
    const CRemoteRenamePlan plan =
        PlanRemoteRename(*listing, entry->name, event.GetLabel(), [engine](const CServerPath& dir, const wxString& name) {
            CDirListing cached;
            return engine && engine->CacheLookup(dir, cached) == 0 && cached.FindName(name) != -1;
        });
    switch (plan.verdict) {
    case RemoteRenameVerdict::invalid:
        wxMessageBox(_("Filename invalid"), _("Cannot rename file"), wxICON_EXCLAMATION);
        return false;
    case RemoteRenameVerdict::unchanged:
        return false;
    case RemoteRenameVerdict::ask:
        if (!AskYesNo(nullptr, _("Target filename already exists, really continue?"), _("File exists"),
                      wxICON_QUESTION))
            return false;
        // A yes continues to the same rename command as a name without a conflict.
        break;
    case RemoteRenameVerdict::rename:
        break;
    }
    // The target directory comes from the plan and need not be the listed one, so an edited label
    // can also move the entry.
    commands->QueueCommand(new CRenameCommand(listing->m_path, entry->name, plan.targetPath, plan.targetName));
    return true;
}

// Merges the permissions of the selected entries into one dialog, then queues a command per
// changed entry and, if asked, hands the selected directories to the recursive operation.
void CRemoteListView::ChmodSelected() {
    if (!m_state->IsRemoteConnected() || !m_state->IsRemoteIdle()) {
        wxBell();
        return;
    }
    const std::shared_ptr<CDirListing> listing = m_rows.Listing();
    std::vector<const CDirentry*> entries;
    if (!listing || !CollectRemoteEntries(SelectedRows(), false, entries))
        return;
    if (entries.empty()) {
        wxBell();
        return;
    }
    const CRemoteChmodStart start = MergeRemotePermissions(entries, CChmodDialog::ParsePermissionText);

    // Created on the heap because the recursive operation may need it after this method returns.
    // Every path that ends before the handover must call Destroy itself.
    auto* dialog = new CChmodDialog;
    if (!dialog->Create(this, start.files, start.directories, start.name, start.states) ||
        dialog->ShowModal() != wxID_OK) {
        dialog->Destroy();
        return;
    }
    CEngineCommandQueue* commands = m_state->GetCommandQueue();
    CRecursiveOperation* recursion = m_state->GetRecursiveOperation();
    // The entries stay those the user chose: the listing they belong to is held here, even when a newer one
    // arrived while the dialog was open.
    if (!m_state->IsRemoteConnected() || !m_state->IsRemoteIdle() || !commands) {
        dialog->Destroy();
        wxBell();
        return;
    }
    // True only if the user asked for recursion and an operation object exists, so the code below
    // can use recursion without testing it again.
    const bool recursive = dialog->IsRecursive() && recursion;
    const CRemoteChmodWork work = PlanRemoteChmod(entries, *dialog, recursive);
    for (const CRemoteChmodWork::Change& change : work.changes)
        commands->QueueCommand(new CChmodCommand(listing->m_path, change.name, change.permissions));

    // Nothing to descend into: the dialog is finished with, and the queued commands are all there
    // is to do.
    if (!recursive || work.directories.empty()) {
        dialog->Destroy();
        // A fresh listing follows the queued changes.
        m_state->ChangeRemoteDir(listing->m_path, wxString(), 0, true);
        return;
    }
    for (const wxString& name : work.directories)
        recursion->QueueDirectory(listing->m_path, name, CLocalPathName(), false);
    LeaveComparison();
    // From here on the dialog belongs to the operation, which reads the chosen permissions from
    // it; it must not be destroyed in this method any more.
    recursion->SetPermissionsDialog(dialog);
    recursion->StartOperation(RECURSE_CHMOD, listing->m_path, CFilterManager().CollectActiveFilters(false), false,
                              CServerPath());
    // If the operation is not in chmod mode after the start, it did not begin or has already
    // ended, so the directory is requested here instead.
    if (recursion->GetMode() != RECURSE_CHMOD)
        m_state->ChangeRemoteDir(listing->m_path, wxString(), 0, false);
}

// Needs only a listing and a server, not an idle connection, because nothing is sent.
void CRemoteListView::CopyUrlsToClipboard() {
    const std::shared_ptr<CDirListing> listing = m_rows.Listing();
    const CServerRecord* server = m_state->GetServer();
    if (!listing || !server)
        return;
    std::vector<const CDirentry*> entries;
    if (!CollectRemoteEntries(SelectedRows(), false, entries) || entries.empty()) {
        wxBell();
        return;
    }
    // Opened only once there is something to copy; every path after a successful Open must reach
    // Close, or other programs cannot use the clipboard.
    if (!wxTheClipboard->Open()) {
        wxMessageBox(_("Could not open clipboard"), _("Could not copy URLs"), wxICON_EXCLAMATION);
        return;
    }
    // One entry is offered as a URL object, several as text with their URLs in lines. The
    // clipboard takes ownership of the data object.
    if (entries.size() == 1)
        wxTheClipboard->SetData(new wxURLDataObject(RemoteUrl(*server, listing->m_path, entries.front()->name)));
    else
        wxTheClipboard->SetData(new wxTextDataObject(RemoteUrlLines(*server, listing->m_path, RemoteEntryNames(entries))));
    // The text stays available after the program ends.
    wxTheClipboard->Flush();
    wxTheClipboard->Close();
}

// Requires a connection but not an idle one, since the downloads go through the transfer queue and
// not the tab's command queue.
void CRemoteListView::EditSelected() {
    const std::shared_ptr<CDirListing> listing = m_rows.Listing();
    const CServerRecord* server = m_state->GetServer();
    if (!m_state->IsRemoteConnected() || !listing || !server) {
        wxBell();
        return;
    }
    std::vector<const CDirentry*> entries;
    if (!CollectRemoteEntries(SelectedRows(), true, entries)) {
        wxBell();
        return;
    }
    CEditHandler* handler = CEditHandler::Instance();
    if (!handler) {
        wxBell();
        return;
    }
    if (handler->GetLocalDirectory().empty()) {
        wxString text = _("Could not get temporary directory to download file into.");
        if (!handler->GetLocalDirectoryError().empty())
            text += L"\n" + handler->GetLocalDirectoryError();
        wxMessageBox(text, _("Cannot edit file"), wxICON_ERROR);
        return;
    }
    if (entries.empty()) {
        wxBell();
        return;
    }
    // Ten files open without a question; the eleventh brings it up.
    if (entries.size() > 10) {
        CConditionalDialog dialog(this, CConditionalDialog::ManyFilesSelected, CConditionalDialog::Question);
        dialog.SetTitle(_("Confirmation needed"));
        dialog.AddText(_("You have selected more than 10 files for editing, do you really want to continue?"));
        if (!dialog.Run())
            return;
    }
    // The entries and the listing may be replaced while a dialog below is open: work on copies.
    const CServerPath path = listing->m_path;
    const CServerRecord serverCopy = *server;
    std::vector<CDirentry> copies;
    for (const CDirentry* entry : entries)
        copies.push_back(*entry);
    // Each file is handled on its own: refusing or failing one does not stop those after it.
    for (const CDirentry& entry : copies)
        EditEntry(entry, path, serverCopy);
}

// Settles which program opens the file, then whether an earlier copy is in the way, and only then
// registers the file and queues its download. Returning before registration leaves no new entry in
// the edit handler.
void CRemoteListView::EditEntry(const CDirentry& entry, const CServerPath& path, const CServerRecord& server) {
    CEditHandler* handler = CEditHandler::Instance();
    if (!handler)
        return;
    bool executedDirectly = false;
    bool programExists = false;
    wxString command = handler->CanOpen(EDITKIND_REMOTE, entry.name, executedDirectly, programExists);
    if (command.empty()) {
        CNewAssociationDialog dialog(this);
        if (!dialog.Run(entry.name))
            return;
        // Asked again because the dialog may have added an association; the two flags must also be
        // filled in for the new command.
        command = handler->CanOpen(EDITKIND_REMOTE, entry.name, executedDirectly, programExists);
        if (command.empty()) {
            Warn(wxString::Format(_("The file '%s' could not be opened:\nNo program has been associated on your system "
                                    "with this file type."),
                                  entry.name),
                 _("Opening failed"));
            return;
        }
    }
    // A command can be known while its program is missing, so this is tested apart from the empty
    // command above.
    if (!programExists) {
        Warn(wxString::Format(_("The file '%s' cannot be opened:\nThe associated program (%s) could not be "
                                "found.\nPlease check your filetype associations."),
                              entry.name, command),
             _("Cannot edit file"));
        return;
    }
    if (executedDirectly &&
        !AskYesNo(this,
                  _("The selected file would be executed directly.\nThis can be dangerous and damage your "
                    "system.\nDo you really want to continue?"),
                  _("Dangerous filetype"), wxICON_EXCLAMATION)) {
        wxBell();
        return;
    }

    // Leaving the switch by break means no earlier copy blocks the file and a fresh download
    // follows; every other outcome returns.
    switch (handler->QueryFileState(entry.name, path, server)) {
    case EDITSTATE_EDIT: {
        wxDialogEx dialog;
        if (!dialog.LoadFromResource(this, L"ID_EDITEXISTING")) {
            wxBell();
            return;
        }
        dialog.SetLabelById(XRCID("ID_FILENAME"), entry.name);
        dialog.GetSizer()->Fit(&dialog);
        if (dialog.ShowModal() != wxID_OK) {
            wxBell();
            return;
        }
        auto* reopen = XRCCTRL(dialog, "ID_REOPEN", wxRadioButton);
        // Reopening uses the local copy already there, so nothing is downloaded. Otherwise the old
        // copy has to be removed first, which fails while another program still holds it.
        if (reopen && reopen->GetValue()) {
            handler->StartEditing(entry.name, path, server);
            return;
        }
        if (!handler->RemoveRemoteFile(entry.name, path, server)) {
            Warn(_("The selected file is still opened in some other program, please close it."),
                 _("Selected file is still being edited"));
            return;
        }
        break;
    }
    case EDITSTATE_DOWNLOAD:
    case EDITSTATE_UPLOAD:
    case EDITSTATE_UPLOAD_AND_UNEDIT:
    case EDITSTATE_UPLOAD_FAILED:
        Warn(_("A file with that name is already being transferred."), _("Cannot view/edit selected file"));
        return;
    case EDITSTATE_REMOVING:
        // An earlier removal has not finished, so it is tried once more; success clears the way
        // for the new download.
        if (!handler->RemoveRemoteFile(entry.name, path, server)) {
            Warn(_("A file with that name is still being edited. Please close it and try again."),
                 _("Selected file is already opened"));
            return;
        }
        break;
    default:
        break;
    }

    // Goes in as the remote name and is read after RegisterFile as the full path of the local
    // copy, which is then split into directory and file name. The two names are passed separately
    // to the queue because they may differ.
    wxString copy = entry.name;
    if (!m_queue || !handler->RegisterFile(EDITKIND_REMOTE, copy, path, server)) {
        wxBell();
        return;
    }
    wxString copyName;
    const CLocalPathName directory(copy, &copyName);
    if (directory.IsEmpty() || copyName.empty() ||
        !m_queue->QueueFileForEditing(entry.name, copyName, directory, path, server, entry.size)) {
        // Takes back the registration just made; otherwise the handler would go on waiting for a
        // download that was never queued.
        handler->RemoveRemoteFile(entry.name, path, server);
        wxBell();
        return;
    }
    m_queue->CommitQueuedItems(true);
}
