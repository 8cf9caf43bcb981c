/*
 * Runs the dialogs for exporting, importing and clearing data, and leaves the work on files to
 * CSiteTransfer. Export asks for the categories first and the file second; import does it the
 * other way round, because the boxes it shows depend on what the file holds. Clearing confirms
 * deletions, then handles recent servers, reconnect data, sites and queue in that order. If a
 * connection cannot be closed at once, a timer carries on after the loop in Run, and the clear
 * dialog then destroys itself, so it has to live on the heap and be released through Dispose.
 */
#include "settings/sitetransferdialogs.h"

#include "app/messagebox.h"
#include "app/settingsdir.h"
#include "queue/queue.h"
#include "settings/sitetransfer.h"
#include "state/commandqueue.h"
#include "state/recursiveoperation.h"
#include "state/state.h"

#include <tinyxml.h>

#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/xrc/xmlres.h>

#include <memory>

namespace {

// Null when the resource has no such control or it is no check box; both helpers below accept that
// and treat the box as not ticked.
wxCheckBox* Box(wxWindow* dialog, const char* name) {
    return dynamic_cast<wxCheckBox*>(dialog->FindWindow(XRCID(name)));
}

// A hidden box counts as not ticked, so a category that was not offered can never be chosen,
// whatever the resource presets.
bool Checked(wxWindow* dialog, const char* name) {
    wxCheckBox* box = Box(dialog, name);
    return box && box->IsShown() && box->GetValue();
}

void HideBox(wxWindow* dialog, const char* name) {
    if (wxCheckBox* box = Box(dialog, name)) {
        box->SetValue(false);
        box->Hide();
    }
}

} // namespace

void CExportDialog::Run() {
    if (!LoadFromResource(m_parent, L"ID_EXPORT"))
        return;
    // The boxes exist only once the resource is loaded, and the size is fitted after hiding so
    // that no gap remains.
    if (!m_queueView)
        HideBox(this, "ID_QUEUE");
    GetSizer()->Fit(this);
    if (ShowModal() != wxID_OK)
        return;
    const bool sites = Checked(this, "ID_SITEMANAGER");
    const bool settings = Checked(this, "ID_SETTINGS");
    const bool queue = Checked(this, "ID_QUEUE");
    if (!sites && !settings && !queue) {
        wxMessageBox(_("No category to export selected"), _("Error exporting settings"), wxICON_ERROR, m_parent);
        return;
    }
    wxString title = _("Select file for exported data");
    // The three flags add up as 0 or 1 each: a sum of 1 means a single category, which gets its
    // own title, and a larger sum keeps the general one.
    if (sites + settings + queue == 1)
        title = sites ? _("Select file for exported sites")
                      : (settings ? _("Select file for exported settings") : _("Select file for exported queue"));
    wxFileDialog chooser(m_parent, title, wxString(), L"Wharfside.xml", L"XML files (*.xml)|*.xml",
                         wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, L"filedlg");
    if (chooser.ShowModal() != wxID_OK)
        return;
    wxString failed;
    // The queue flag can be set only when its box was shown, which needs a queue view, so the
    // pointer is valid here. After a failed category the file may still hold the others.
    if (!CSiteTransfer::Export(chooser.GetPath(), sites, settings, failed,
                               queue ? &m_queueView->Processor() : nullptr))
        wxMessageBox(wxString::Format(_("These categories could not be exported: %s"), failed),
                     _("Error exporting settings"), wxICON_ERROR, m_parent);
}

// The checks run from cheap to specific before any dialog is loaded: location, valid XML, legacy
// format, then something to offer. Legacy files take a short way of their own without the category
// dialog.
void CImportDialog::Run() {
    wxFileDialog chooser(m_parent, _("Select file to import settings from"), wxString(), L"Wharfside.xml",
                         L"XML files (*.xml)|*.xml", wxFD_OPEN | wxFD_FILE_MUST_EXIST, wxDefaultPosition, wxDefaultSize,
                         L"filedlg");
    chooser.CenterOnParent();
    if (chooser.ShowModal() != wxID_OK)
        return;
    const wxString path = chooser.GetPath();
    const wxString caption = _("Error importing");
    if (CSiteTransfer::IsInSettingsDir(path)) {
        wxMessageBox(_("You cannot import settings from Wharfside's own settings directory."), caption, wxICON_ERROR,
                     m_parent);
        return;
    }
    // Owns the elements that the result below points to, so it must stay alive until the last
    // import step is done.
    std::unique_ptr<TiXmlDocument> document;
    const CSiteTransfer::ImportFile file = CSiteTransfer::ReadImportFile(path, document);
    if (file.format == CSiteTransfer::Format::invalid) {
        wxMessageBox(_("Cannot load file, not a valid XML file."), caption, wxICON_ERROR, m_parent);
        return;
    }
    if (file.format == CSiteTransfer::Format::legacy) {
        if (wxMessageBox(_("The file you have selected contains site manager data from a previous version of "
                           "Wharfside.\nDue to differences in the storage format, only host, port, username and "
                           "password will be imported.\nContinue with the import?"),
                         _("Import data from older version"), wxYES_NO | wxICON_QUESTION) == wxYES)
            CSiteTransfer::ImportLegacySites(file.legacySites);
        return;
    }
    // A queue goes only into a running queue; without one the file's queue is not offered.
    const TiXmlElement* queue = m_queueView ? file.queue : nullptr;
    // Also reached by a valid file whose only content is a queue when there is no queue view to
    // take it.
    if (file.format != CSiteTransfer::Format::current || (!file.servers && !file.settings && !queue)) {
        wxMessageBox(_("File does not contain any importable data."), caption, wxICON_ERROR, m_parent);
        return;
    }
    if (!LoadFromResource(m_parent, L"ID_IMPORT"))
        return;
    if (!queue)
        HideBox(this, "ID_QUEUE");
    if (!file.servers)
        HideBox(this, "ID_SITEMANAGER");
    if (!file.settings)
        HideBox(this, "ID_SETTINGS");
    GetSizer()->Fit(this);
    if (ShowModal() != wxID_OK)
        return;

    wxString failed;
    // The null test on the queue also covers the queue view, since the pointer was taken from the
    // file only when a view exists.
    if (queue && Checked(this, "ID_QUEUE"))
        CSiteTransfer::ImportQueue(m_queueView->Processor(), queue);
    std::vector<wxString> withoutPassword;
    // A failed import puts the category in the closing message. The list of sites without
    // passwords is shown only after a successful one; it is empty when sites were not chosen.
    if (file.servers && Checked(this, "ID_SITEMANAGER") && !CSiteTransfer::ImportSites(file.servers, &withoutPassword))
        failed = _("Sites");
    else if (!withoutPassword.empty())
        wxMessageBox(CSiteTransfer::WithoutPasswordMessage(withoutPassword), _("Sites imported without passwords"),
                     wxOK | wxICON_INFORMATION, this);
    if (file.settings && Checked(this, "ID_SETTINGS")) {
        // Settings that name a program to run or a path to write are taken only when the user agrees.
        const std::vector<wxString> risky = CSiteTransfer::RiskySettings(file.settings);
        // Stays false when nothing risky differs from the current options. Dropping those settings
        // then loses nothing, as the values are already in place. A "no" from the user drops only
        // the risky ones; the rest is still imported.
        bool allow = false;
        if (!risky.empty()) {
            wxString list;
            for (const wxString& line : risky)
                list += L"\n" + line;
            allow = wxMessageBox(wxString::Format(_("The imported settings name programs or paths:%s\n\nUse these "
                                                    "as well?"),
                                                  list),
                                 _("Import settings"), wxYES_NO | wxICON_QUESTION, this) == wxYES;
        }
        CSiteTransfer::ImportSettings(file.settings, allow);
        wxMessageBox(_("The settings have been imported. You have to restart Wharfside for all settings to have "
                       "effect."),
                     _("Import successful"), wxOK, this);
    }
    // Only the site import can put a name in failed, so this message says nothing about how many
    // queue items were taken.
    if (failed.empty())
        wxMessageBox(_("The selected categories have been imported."), _("Import successful"), wxOK, this);
    else
        wxMessageBox(wxString::Format(_("These categories could not be imported: %s"), failed), caption, wxICON_ERROR,
                     this);
}

// The timer sends its events to the dialog itself, which is why the handler is bound here and not
// at the time it is started. The quick connect callback may be empty.
CClearPrivateDataDialog::CClearPrivateDataDialog(wxWindow* parent, std::function<void()> clearQuickconnect,
                                                 CQueueView* queueView)
    : m_parent(parent), m_clearQuickconnect(std::move(clearQuickconnect)), m_queueView(queueView), m_timer(this) {
    Bind(wxEVT_TIMER, &CClearPrivateDataDialog::OnTimer, this);
}

// To be called by the owner after Run, in place of delete. While the timer runs the dialog is
// still needed, and OnTimer destroys it when it is done.
void CClearPrivateDataDialog::Dispose() {
    if (m_timer.IsRunning())
        return;
    // A dialog whose resource never loaded has no window to destroy.
    if (m_loaded)
        Destroy();
    else
        delete this;
}

// Clears both places that remember the last server: the stored options and each open state.
void CClearPrivateDataDialog::ClearReconnectInfo() {
    CSiteTransfer::ClearLastServer();
    for (CContextState* state : CContextStateRegistry::Get().GetAllStates())
        state->SetLastServer(CServerRecord(), CServerPath());
}

// Each declined question ends the whole run, but what was cleared before it stays cleared.
void CClearPrivateDataDialog::Run() {
    if (!LoadFromResource(m_parent, L"ID_CLEARPRIVATEDATA"))
        return;
    m_loaded = true;
    if (ShowModal() != wxID_OK)
        return;
    const bool quickconnect = Checked(this, "ID_CLEARQUICKCONNECT");
    const bool reconnect = Checked(this, "ID_CLEARRECONNECT");
    const bool sites = Checked(this, "ID_CLEARSITEMANAGER");
    const bool queue = Checked(this, "ID_CLEARQUEUE");
    const wxString caption = _("Clear private data");

    if (sites || queue) {
        wxString question = _("Do you really want to delete all Site Manager entries and the transfer queue?");
        if (!queue)
            question = _("Do you really want to delete all Site Manager entries?");
        else if (!sites)
            question = _("Do you really want to delete the transfer queue?");
        // Asked before anything is touched, so a "no", or having no reporter to ask, also leaves
        // the recent servers and reconnect data as they were.
        CMessageReporter* const reporter = GetMessageReporter();
        if (!reporter || !reporter->AskYesNo(question, caption))
            return;
    }

    if (quickconnect) {
        CSiteTransfer::ClearRecentServers();
        if (m_clearQuickconnect)
            m_clearQuickconnect();
    }

    if (reconnect) {
        bool asked = false;
        for (CContextState* state : CContextStateRegistry::Get().GetAllStates()) {
            // States that are disconnected and idle need no action. One that is not connected but
            // still busy counts as active and goes through the steps below.
            if (!state->IsRemoteConnected() && state->IsRemoteIdle())
                continue;
            // The question comes once for all states, at the first active one, so cancelling it
            // leaves every connection untouched.
            if (!asked) {
                asked = true;
                if (wxMessageBox(_("Reconnect information cannot be cleared while connected to a server.\nIf you "
                                   "continue, your connection will be disconnected."),
                                 caption, wxOK | wxCANCEL) != wxOK)
                    return;
            }
            if (CRecursiveOperation* operation = state->GetRecursiveOperation())
                operation->StopOperation();
            CEngineCommandQueue* commands = state->GetCommandQueue();
            // A true result from CancelAll, or having no command queue, lets the disconnect go
            // ahead at once. Otherwise the timer tries again every 250 ms; starting it for a
            // second state merely restarts it.
            if (!commands || commands->CancelAll())
                state->Disconnect();
            else
                m_timer.Start(250);
        }
        // Done right away even if a disconnect is still pending; OnTimer clears once more after
        // the last connection is gone.
        ClearReconnectInfo();
    }

    wxString failed;
    if (sites) {
        const bool cleared = CSiteTransfer::ClearSites(
            [&] {
                return wxMessageBox(_("The Site Manager is opened in another instance of Wharfside 3.\nPlease close it "
                                      "or the data cannot be deleted."),
                                    caption, wxOK | wxCANCEL) == wxOK;
            },
            failed);
        // False with no file named means the user did not want to retry, which also skips the
        // queue. A file that could not be deleted does not stop the run and is reported at the
        // end.
        if (!cleared && failed.empty())
            return;
    }
    if (queue) {
        // Processing stops and cancels the running transfers; their items stay and go back into the queue.
        if (m_queueView) {
            // Deactivated before the items are removed, and both before the queue file is deleted.
            // Without a queue view only the file goes.
            m_queueView->SetActive(false);
            m_queueView->RemoveAllButRunning();
        }
        CSiteTransfer::ClearQueueFiles(failed);
    }
    if (!failed.empty())
        wxMessageBox(wxString::Format(_("These files could not be deleted: %s"), failed), caption, wxICON_ERROR);
}

// Each tick starts over with all states and gives up at the first one that is still busy, so the
// last three lines run only when every state is disconnected and idle in the same pass.
void CClearPrivateDataDialog::OnTimer(wxTimerEvent&) {
    for (CContextState* state : CContextStateRegistry::Get().GetAllStates()) {
        if (state->IsRemoteConnected() || !state->IsRemoteIdle()) {
            CEngineCommandQueue* commands = state->GetCommandQueue();
            if (!commands || commands->CancelAll())
                state->Disconnect();
            else
                return;
        }
        // Checked again because the disconnect above may not have finished yet; if so, the next
        // tick looks again.
        if (state->IsRemoteConnected() || !state->IsRemoteIdle())
            return;
    }
    // Stopped first, since Destroy may delete a dialog later than the call and another tick must
    // not come in between.
    m_timer.Stop();
    ClearReconnectInfo();
    Destroy();
}
