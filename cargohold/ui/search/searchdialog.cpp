/*
 * Runs the remote search dialog: it reads the conditions, lists one directory after another
 * through the tab's command queue, and lets the user download or delete what was found. Load must
 * succeed before Run, which shows the dialog and puts the tab back afterwards. During a search
 * each listing notification feeds CollectListing, and each idle notification leads to
 * ListNextDirectory, until the walk has no directory left. m_searching is true from the start of a
 * search until its walk ends or is stopped, and together with the tab's idle state it decides
 * which actions are allowed.
 */
#include "search/searchdialog.h"

#include "app/lockfile.h"
#include "app/options.h"
#include "app/optiontable.h"
#include "app/windowstatemanager.h"
#include "app/xmlfile.h"
#include "commands.h"
#include "panes/deletequestion.h"
#include "panes/filelistatusbar.h"
#include "queue/queue.h"
#include "search/searchfilelist.h"
#include "state/commandqueue.h"
#include "state/recursiveoperation.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <tinyxml.h>

namespace {

// Translated at the first call and not during static initialization, when no locale is loaded yet.
const wxString& SearchCaption() {
    static const wxString caption = _("Remote file search");
    return caption;
}

// Separate from the sentence around it, so that files and directories can each take their own
// plural form in one message.
wxString FileCount(int files) {
    return wxString::Format(wxPLURAL("%d file", "%d files", files), files);
}

wxString DirectoryCount(int directories) {
    return wxString::Format(wxPLURAL("%d directory with its contents", "%d directories with their contents",
                                     directories),
                            directories);
}

} // namespace

CSearchDialog::CSearchDialog(wxWindow* parent, CContextState* state, CQueueView* queueView)
    : CStateEventHandler(state), m_state(state), m_parent(parent), m_queueView(queueView) {}

// The window state exists only if Load got that far; otherwise there is no size to remember.
CSearchDialog::~CSearchDialog() {
    if (m_windowState)
        m_windowState->Remember(OPTION_SEARCH_SIZE);
}

// Builds the dialog from its resource and answers false when a needed part is missing, in which
// case it must not be run.
bool CSearchDialog::Load() {
    if (!LoadFromResource(m_parent, L"ID_SEARCH"))
        return false;

    m_statusBar = new CFilelistStatusBar(this);
    m_statusBar->SetEmptyListText(_("No search results"));
    GetSizer()->Add(m_statusBar, 0, wxEXPAND);

    // Filename, Filesize, Path and Date; attributes and permissions are local matters.
    if (!BuildConditionList(FILTERCOND_NAME | FILTERCOND_SIZE | FILTERCOND_PATH | FILTERCOND_DATE))
        return false;

    // The resource only marks the place of the result list; the list itself takes the dialog and
    // the tab's state and is created here.
    wxWindow* placeholder = FindWindow(XRCID("ID_RESULTS"));
    if (!placeholder)
        return false;
    m_results = new CSearchDialogFileList(this, m_state);
    ReplaceControl(placeholder, m_results);
    m_results->SetFilelistStatusBar(m_statusBar);

    const CServerPath remote = m_state->GetRemotePath();
    if (!remote.IsEmpty())
        XRCCTRL(*this, "ID_PATH", wxTextCtrl)->ChangeValue(remote.GetPath());

    UpdateStartStopButtons();

    m_windowState = std::make_unique<CWindowStateManager>(this);
    m_windowState->Restore(OPTION_SEARCH_SIZE, wxSize(750, 500));
    Layout();

    // Reading the file fills m_searchFilter, from which the rows and the check box are then set.
    // Without saved conditions the rows are loaded from an empty filter.
    ReadSavedConditions();
    LoadFilterIntoRows(m_searchFilter);
    XRCCTRL(*this, "ID_CASE", wxCheckBox)->SetValue(m_searchFilter.matchCase);

    Bind(wxEVT_BUTTON, &CSearchDialog::OnStartSearch, this, XRCID("ID_START"));
    Bind(wxEVT_BUTTON, &CSearchDialog::OnStopSearch, this, XRCID("ID_STOP"));
    Bind(wxEVT_CONTEXT_MENU, &CSearchDialog::OnResultMenu, this);
    Bind(wxEVT_MENU, &CSearchDialog::OnDownloadResults, this, XRCID("ID_MENU_SEARCH_DOWNLOAD"));
    Bind(wxEVT_MENU, &CSearchDialog::OnDeleteResults, this, XRCID("ID_MENU_SEARCH_DELETE"));
    return true;
}

// Returns only once the dialog is closed. What is registered and blocked before ShowModal is
// undone in full after it.
void CSearchDialog::Run() {
    // The search changes the tab's remote directory, so the one to come back to is noted first.
    // Walks started from the results get it as their final directory.
    m_returnDir = m_state->GetRemotePath();
    m_localTarget = m_state->GetLocalDir();

    // The tab's views do not follow the listings of the search while the dialog is open.
    m_state->BlockHandlers(STATENOTIFY_REMOTE_DIR);
    m_state->BlockHandlers(STATENOTIFY_REMOTE_DIR_UPDATED);
    m_state->RegisterHandler(this, STATENOTIFY_REMOTE_DIR, false);
    m_state->RegisterHandler(this, STATENOTIFY_REMOTE_IDLE, false);

    // Typing goes into the first condition's value at once.
    CallAfter([this] { FocusFirstValue(); });
    ShowModal();

    // Saves the conditions last taken over by OnStartSearch; rows edited since then are not read
    // again.
    WriteSavedConditions();
    m_state->UnregisterHandler(this, STATENOTIFY_REMOTE_IDLE);
    m_state->UnregisterHandler(this, STATENOTIFY_REMOTE_DIR);
    m_state->UnblockHandlers(STATENOTIFY_REMOTE_DIR);
    m_state->UnblockHandlers(STATENOTIFY_REMOTE_DIR_UPDATED);

    // Starting at an empty path empties the walk, so a ListNextDirectory call still waiting finds
    // nothing to list.
    m_walk.Start(CServerPath());
    m_listing.Clear();
    // A search still under way is cancelled before the tab goes back to its directory. Without a
    // search, a busy tab may be working on a download or deletion started here, and is left alone.
    if (m_searching) {
        if (!m_state->IsRemoteIdle()) {
            if (CEngineCommandQueue* queue = m_state->GetCommandQueue())
                queue->CancelAll();
            if (CRecursiveOperation* operation = m_state->GetRecursiveOperation())
                operation->StopOperation();
        }
        if (!m_returnDir.IsEmpty())
            m_state->ChangeRemoteDir(m_returnDir);
    } else if (m_state->IsRemoteIdle() && !m_returnDir.IsEmpty()) {
        m_state->ChangeRemoteDir(m_returnDir);
    }
}

// Listings are collected as they arrive, while the next step of the walk waits for the idle
// notification.
void CSearchDialog::HandleStateEvent(CContextState*, t_state_notification kind, const wxString&, const void*) {
    if (kind == STATENOTIFY_REMOTE_DIR) {
        CollectListing();
        return;
    }
    if (kind != STATENOTIFY_REMOTE_IDLE)
        return;
    // The notification alone does not say that the tab is idle, so the state is asked.
    if (m_state->IsRemoteIdle() && m_searching) {
        // One directory at a time: the next list command once the tab has finished the last one, whether its
        // listing arrived or failed.
        CallAfter(&CSearchDialog::ListNextDirectory);
    }
    UpdateStartStopButtons();
}

// Called directly for the first directory and deferred for the later ones. The state is tested
// again because the search may have been stopped, or the tab become busy, in between.
void CSearchDialog::ListNextDirectory() {
    if (!m_searching || !m_state->IsRemoteIdle())
        return;
    CServerPath next;
    CEngineCommandQueue* queue = m_state->GetCommandQueue();
    // Next comes last in the test, so no directory is taken from the walk when it could not be
    // listed. A lost connection ends the search the same way as a finished walk.
    if (!queue || !m_state->GetServer() || !m_walk.Next(next)) {
        m_searching = false;
        m_listing.Clear();
        UpdateStartStopButtons();
        return;
    }
    // Remembered so that CollectListing can tell the listing asked for here from others.
    m_listing = next;
    queue->QueueCommand(new CListCommand(next));
    UpdateStartStopButtons();
}

// Exactly one of the two buttons is enabled. Stop is also available while the tab is busy with
// something other than a search.
void CSearchDialog::UpdateStartStopButtons() {
    const bool idle = m_state->IsRemoteIdle() && !m_searching;
    XRCCTRL(*this, "ID_START", wxButton)->Enable(idle);
    XRCCTRL(*this, "ID_STOP", wxButton)->Enable(!idle);
}

void CSearchDialog::CollectListing() {
    const std::shared_ptr<CDirListing> listing = m_state->GetRemoteListing();
    if (!listing || !m_searching)
        return;
    // The callback runs once per new record, so the status bar counts only entries that matched
    // and were not collected before.
    const size_t added = m_results->Collector().Collect(*listing, [this](const CSearchFileData& record) {
        if (record.entry.is_dir())
            m_statusBar->CountDirectory();
        else
            m_statusBar->CountFile(record.entry.size);
    });
    // Only the directory the walk asked for may add subdirectories, because the walk's descend
    // flag belongs to that directory. Other listings still contribute results.
    if (!m_listing.IsEmpty() && listing->m_path == m_listing)
        m_walk.AddSubdirectories(*listing);
    if (added)
        m_results->RecordsAdded();
}

// Everything that can fail is checked before the old results are cleared, so a mistake in the
// input leaves them in place.
void CSearchDialog::OnStartSearch(wxCommandEvent&) {
    if (!m_state->IsRemoteIdle() || m_searching) {
        wxBell();
        return;
    }
    const CServerRecord* server = m_state->GetServer();
    if (!server) {
        wxMessageBox(_("Connection to server lost."), SearchCaption(), wxICON_EXCLAMATION, this);
        return;
    }
    CServerPath path;
    // The type is set before the text, so that the path is read the way this server writes paths.
    path.SetType(server->GetType());
    if (!path.SetPath(XRCCTRL(*this, "ID_PATH", wxTextCtrl)->GetValue()) || path.IsEmpty()) {
        wxMessageBox(_("Need to enter valid remote path"), SearchCaption(), wxICON_EXCLAMATION, this);
        return;
    }
    // Kept for the download plan, which takes it together with the paths of the results.
    m_searchRoot = path;

    wxString error;
    if (!ValidateConditions(error, true)) {
        wxMessageBox(wxString::Format(_("Invalid search conditions: %s"), error), SearchCaption(),
                     wxICON_EXCLAMATION, this);
        return;
    }
    m_searchFilter = BuildFilterFromRows();
    // The collector expects compiled expressions, so this has to succeed before its Start.
    if (!m_searchFilter.CompileRegexes()) {
        wxMessageBox(_("Invalid regular expression in search conditions."), SearchCaption(), wxICON_EXCLAMATION,
                     this);
        return;
    }
    m_searchFilter.matchCase = XRCCTRL(*this, "ID_CASE", wxCheckBox)->GetValue();
    for (CFilterTest& test : m_searchFilter.conditions)
        test.matchCase = m_searchFilter.matchCase;

    // Rows, records and counts are reset together; otherwise the status bar would add the new
    // results to the old totals.
    m_results->Clear();
    m_results->Collector().Start(m_searchFilter);
    m_statusBar->ResetCounts();

    // Set before the call below, which returns at once when no search is running.
    m_searching = true;
    m_walk.Start(path);
    ListNextDirectory();
}

// With the walk emptied no further directory is listed. While the tab is busy m_searching stays
// true: the idle notification after the cancel leads to ListNextDirectory, which finds the walk
// empty and ends the search. An idle tab may send no such notification, so the flag is cleared
// here.
void CSearchDialog::OnStopSearch(wxCommandEvent&) {
    m_walk.Start(CServerPath());
    if (!m_state->IsRemoteIdle()) {
        if (CEngineCommandQueue* queue = m_state->GetCommandQueue())
            queue->CancelAll();
        if (CRecursiveOperation* operation = m_state->GetRecursiveOperation())
            operation->StopOperation();
    } else {
        m_searching = false;
    }
    UpdateStartStopButtons();
}

void CSearchDialog::OnResultMenu(wxContextMenuEvent& event) {
    // The list's rows are a child window of the list: the event may come from either.
    wxWindow* source = wxDynamicCast(event.GetEventObject(), wxWindow);
    // Climbs from the window that sent the event until it meets the list or the dialog; events
    // from elsewhere are passed on.
    while (source && source != m_results && source != this)
        source = source->GetParent();
    if (source != m_results) {
        event.Skip();
        return;
    }
    std::unique_ptr<wxMenu> menu(wxXmlResource::Get()->LoadMenu(L"ID_MENU_SEARCH"));
    if (!menu)
        return;
    // The menu still opens during a search, but with both actions greyed out. The handlers repeat
    // the test, as the state can change while the menu is open.
    if (!m_state->IsRemoteIdle() || m_searching) {
        menu->Enable(XRCID("ID_MENU_SEARCH_DOWNLOAD"), false);
        menu->Enable(XRCID("ID_MENU_SEARCH_DELETE"), false);
    }
    PopupMenu(menu.get());
}

void CSearchDialog::OnCharHook(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE) {
        // Ends ShowModal, after which Run cleans up, so closing during a search needs no handling
        // here.
        EndModal(wxID_CANCEL);
        return;
    }
    event.Skip();
}

// In the result, files are indexes into the list's records and are valid only until these change,
// while directories are held as entries of their own.
CSearchSelection CSearchDialog::SplitSelection() const {
    return SplitSearchSelection(m_results->Records(), m_results->SelectedRecords());
}

// Files are queued one by one from a plan, while a directory is handed to the recursive operation.
// Names that cannot be used are counted along the way and reported in one message at the end.
void CSearchDialog::OnDownloadResults(wxCommandEvent&) {
    if (!m_state->IsRemoteIdle() || m_searching)
        return;
    const CSearchSelection selection = SplitSelection();
    if (selection.files.empty() && selection.directories.empty())
        return;
    // A single recursive walk is started below, so at most one directory can be taken.
    if (selection.directories.size() > 1) {
        wxMessageBox(_("Downloading multiple unrelated directories is not yet supported"),
                     _("Downloading search results"), wxICON_EXCLAMATION, this);
        return;
    }

    CSearchDownloadDialog dialog;
    if (!dialog.ShowForSelection(this, m_localTarget, static_cast<int>(selection.files.size()),
                                 static_cast<int>(selection.directories.size())))
        return;
    const CLocalPathName target(XRCCTRL(dialog, "ID_LOCALPATH", wxTextCtrl)->GetValue());
    // The directory is tested again after the dialog closed, and only a usable one is kept as the
    // proposal for the next download.
    if (target.IsEmpty() || !IsWritableTarget(target)) {
        wxBell();
        return;
    }
    m_localTarget = target;
    // Fetched after the modal dialog, since the connection may have ended while it was open.
    const CServerRecord* server = m_state->GetServer();
    if (!server || !m_queueView) {
        wxBell();
        return;
    }
    const bool start = XRCCTRL(dialog, "ID_QUEUE_START", wxCheckBox)->GetValue();
    const bool flatten = XRCCTRL(dialog, "ID_PATHS_FLATTEN", wxCheckBox)->GetValue();

    COptions* options = COptions::Instance();
    const bool stripVms = options && options->GetOptionNumber(OPTION_STRIP_VMS_REVISIONS) != 0;
    // The plan settles the local name and directory of each file. The queue supplies the
    // replacement of characters, so names follow the same rule as other queued downloads.
    const CSearchDownloadPlan plan =
        PlanSearchDownload(m_results->Records(), selection.files, m_searchRoot, target, flatten, stripVms,
                           [this](const wxString& name) { return m_queueView->ReplaceInvalidCharacters(name); });
    for (const CSearchDownloadItem& item : plan.files) {
        // An empty remote name stands for the local one, so it is passed only where the two
        // differ.
        m_queueView->QueueFile(!start, true, item.localName,
                               item.localName == item.remoteName ? wxString() : item.remoteName, item.localDir,
                               item.remotePath, *server, item.size);
    }
    // Committed once after all files, which lets the queue start with the whole series in place.
    m_queueView->CommitQueuedItems(start);

    // Adds up the names refused by the plan and by the selection; a directory that cannot be
    // walked counts as one more below.
    size_t refused = plan.refused + selection.refused;
    if (!selection.directories.empty()) {
        // Every file of the tree, whatever the search conditions or the tab's filters say, and only under
        // names that stay inside the target.
        const std::optional<CSearchTreeWalk> walk =
            SearchTreeDownload(selection.directories.front(), target, flatten, start);
        CRecursiveOperation* operation = m_state->GetRecursiveOperation();
        if (walk && operation) {
            operation->QueueDirectory(walk->parent, walk->subdir, walk->localDir);
            operation->StartOperation(walk->mode, walk->startDir, {}, walk->allowParent, m_returnDir, true);
        } else {
            ++refused;
        }
    }
    if (refused) {
        wxMessageBox(wxString::Format(wxPLURAL("%d result was left out: its name cannot be used for a local file.",
                                               "%d results were left out: their names cannot be used for local "
                                               "files.",
                                               static_cast<int>(refused)),
                                      static_cast<int>(refused)),
                     _("Downloading search results"), wxICON_EXCLAMATION, this);
    }
}

// Nothing is deleted without a confirmed question. Files go first as single commands, then at most
// one directory as a recursive walk.
void CSearchDialog::OnDeleteResults(wxCommandEvent&) {
    if (!m_state->IsRemoteIdle() || m_searching)
        return;
    const CSearchSelection selection = SplitSelection();
    const int files = static_cast<int>(selection.files.size());
    const int directories = static_cast<int>(selection.directories.size());
    if (directories > 1) {
        wxMessageBox(_("Deleting multiple unrelated directories is not yet supported"), _("Deleting directories"),
                     wxICON_EXCLAMATION, this);
        return;
    }
    const wxString question = RemoteDeleteQuestion(files, directories);
    // An empty question means there is nothing to ask about, and nothing is deleted.
    if (question.empty())
        return;
    if (wxMessageBox(question, _("Confirm deletion"), wxICON_QUESTION | wxYES_NO, this) != wxYES)
        return;

    CEngineCommandQueue* queue = m_state->GetCommandQueue();
    if (!queue)
        return;
    const std::vector<CSearchFileData>& records = m_results->Records();
    // One command for each file, since results can lie in different directories and a command
    // takes a single path.
    for (const unsigned int index : selection.files)
        queue->QueueCommand(new CDeleteCommand(records[index].path, {records[index].entry.name}));
    if (selection.directories.empty())
        return;
    const std::optional<CSearchTreeWalk> walk = SearchTreeDelete(selection.directories.front());
    CRecursiveOperation* operation = m_state->GetRecursiveOperation();
    // The file deletions are already queued at this point and go ahead even if the directory
    // cannot be walked.
    if (!walk || !operation)
        return;
    // The file deletions queued above run first: the walk's first listing waits behind them.
    operation->QueueDirectory(walk->parent, walk->subdir, CLocalPathName());
    operation->StartOperation(walk->mode, walk->startDir, {}, walk->allowParent, m_returnDir);
}

// The lock is held until the function returns, so the file is not read while another holder of the
// lock writes it.
void CSearchDialog::ReadSavedConditions() {
    CLockfileMutexLocker lock(CLockfileMutex::LockSearchFilters);
    CXmlFile file;
    TiXmlElement* document = file.LoadFromSettingsDir(L"search", true);
    if (!document) {
        wxMessageBox(file.GetError(), _("Error loading xml file"), wxICON_ERROR);
        return;
    }
    if (TiXmlElement* filter = document->FirstChildElement("Filter")) {
        // A filter that fails to load may be half filled, so it is replaced by an empty one.
        if (!CFilterManager::LoadFilter(filter, m_searchFilter))
            m_searchFilter = CFilterRule();
    }
}

// The file is loaded again and only its Filter elements are exchanged, which keeps its other
// content. The lock spans loading and saving, so no change by another holder is lost in between.
void CSearchDialog::WriteSavedConditions() {
    CLockfileMutexLocker lock(CLockfileMutex::LockSearchFilters);
    CXmlFile file;
    TiXmlElement* document = file.LoadFromSettingsDir(L"search", true);
    if (!document) {
        wxMessageBox(file.GetError(), _("Error loading xml file"), wxICON_ERROR);
        return;
    }
    while (TiXmlElement* old = document->FirstChildElement("Filter"))
        document->RemoveChild(old);
    // The document owns the linked element and frees it.
    TiXmlElement* filter = document->LinkEndChild(new TiXmlElement("Filter"))->ToElement();
    CFilterManager::SaveFilter(filter, m_searchFilter);
    file.Save(nullptr);
}

// Answers true only when the dialog was confirmed. The controls live as long as the dialog object,
// so the caller can read the chosen path and options from them afterwards.
bool CSearchDownloadDialog::ShowForSelection(wxWindow* parent, const CLocalPathName& localPath, int files,
                                             int directories) {
    if (!LoadFromResource(parent, L"ID_SEARCH_DOWNLOAD"))
        return false;
    wxString description;
    // Three wordings, for files alone, directories alone and both, so that no count of zero is
    // shown.
    if (!directories)
        description = wxString::Format(wxPLURAL("Selected %d file for transfer.", "Selected %d files for transfer.",
                                                files),
                                       files);
    else if (!files)
        description = wxString::Format(wxPLURAL("Selected %d directory with its contents for transfer.",
                                                "Selected %d directories with their contents for transfer.",
                                                directories),
                                       directories);
    else
        description = wxString::Format(_("Selected %s and %s for transfer."), FileCount(files),
                                       DirectoryCount(directories));
    XRCCTRL(*this, "ID_DESC", wxStaticText)->SetLabel(description);
    XRCCTRL(*this, "ID_LOCALPATH", wxTextCtrl)->ChangeValue(localPath.GetPath());
    Bind(wxEVT_BUTTON, &CSearchDownloadDialog::OnBrowseTarget, this, XRCID("ID_BROWSE"));
    Bind(wxEVT_BUTTON, &CSearchDownloadDialog::OnConfirmTarget, this, wxID_OK);
    GetSizer()->Fit(this);
    return ShowModal() == wxID_OK;
}

void CSearchDownloadDialog::OnBrowseTarget(wxCommandEvent&) {
    wxTextCtrl* text = XRCCTRL(*this, "ID_LOCALPATH", wxTextCtrl);
    wxDirDialog chooser(this, _("Select target download directory"), text->GetValue(), 0, wxDefaultPosition,
                        wxDefaultSize, L"wxDirCtrl");
    // A cancelled chooser leaves the typed path as it was; the chosen one is tested only on OK.
    if (chooser.ShowModal() == wxID_OK)
        text->ChangeValue(chooser.GetPath());
}

// Takes the place of the default OK handling: the dialog closes only through EndModal below, so a
// rejected path leaves it open for correction.
void CSearchDownloadDialog::OnConfirmTarget(wxCommandEvent&) {
    const CLocalPathName path(XRCCTRL(*this, "ID_LOCALPATH", wxTextCtrl)->GetValue());
    if (path.IsEmpty()) {
        wxMessageBox(_("You have to enter a local directory."), _("Download search results"), wxICON_EXCLAMATION,
                     this);
        return;
    }
    if (!IsWritableTarget(path)) {
        wxMessageBox(_("You have to enter a writable local directory."), _("Download search results"),
                     wxICON_EXCLAMATION, this);
        return;
    }
    EndModal(wxID_OK);
}
