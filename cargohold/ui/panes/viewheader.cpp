/*
 * Shows the path headers above the two sides of a tab and turns what the user enters there into
 * directory changes. A change of directory in CContextState arrives through HandleStateEvent and
 * ends in AddRecentDirectory, which updates the history, the drop-down list and the text together.
 * Input goes the other way: Enter or a chosen entry asks the state to change directory, and on
 * success the handlers write nothing to the field themselves. The local side also completes typed
 * names, in a second step that runs from a queued event.
 */
#include "panes/viewheader.h"

#include "app/messagebox.h"

#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <algorithm>

namespace {

// Posted by the local header after a text change; the completion goes in once the toolkit has finished
// handling the keystroke.
wxDEFINE_EVENT(WH_EVT_HEADER_COMPLETION, wxCommandEvent);

} // namespace

// wxCB_SORT orders the entries by text, so an entry's position says nothing about how recent it is
// and has to be looked up with FindString. Without wxTE_PROCESS_ENTER the headers would get no
// wxEVT_TEXT_ENTER.
CComboBoxEx::CComboBoxEx(CViewHeader* owner)
    : wxComboBox(owner, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0, nullptr,
                 wxCB_DROPDOWN | wxTE_PROCESS_ENTER | wxCB_SORT, wxDefaultValidator, L"comboBox"),
      m_owner(owner) {
    Bind(wxEVT_KEY_DOWN, &CComboBoxEx::OnKeyDown, this);
    Bind(wxEVT_CHAR, &CComboBoxEx::OnChar, this);
}

void CComboBoxEx::OnKeyDown(wxKeyEvent& event) {
    if (event.GetKeyCode() != WXK_TAB) {
        event.Skip();
        return;
    }
    // The navigation event is built by hand and sent in the header's name, so the focus moves on
    // from the header as a whole. Tab itself is not skipped, which keeps it from the combo box.
    wxNavigationKeyEvent navigation;
    navigation.SetDirection(!event.ShiftDown());
    navigation.SetWindowChange(event.ControlDown());
    navigation.SetFromTab(true);
    navigation.SetEventObject(m_owner);
    m_owner->GetEventHandler()->ProcessEvent(navigation);
}

// The character event of Tab is swallowed as well; other keys must be skipped or nothing could be
// typed.
void CComboBoxEx::OnChar(wxKeyEvent& event) {
    if (event.GetKeyCode() != WXK_TAB)
        event.Skip();
}

CViewHeader::CViewHeader(wxWindow* parent, const wxString& label)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, L"panel") {
    m_comboBox = new CComboBoxEx(this);
    m_label = new wxStaticText(this, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0, L"staticText");
    SetLabel(label);
    // The 10 extra pixels are the 5 above and 5 below the box that OnSize leaves: a box 30 high
    // gives a header of 40, and OnSize puts the box at y 5 with height 30 again.
    SetSize(-1, m_comboBox->GetSize().y + 10);
    SetMinSize(wxSize(-1, m_comboBox->GetSize().y + 10));
    Bind(wxEVT_SIZE, &CViewHeader::OnSize, this);
    // The header paints all of itself: a toolkit that leaves a plain window's background to the theme may paint
    // nothing there (the client started by the service showed black under the label).
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CViewHeader::OnPaint, this);
}

void CViewHeader::SetLabel(const wxString& label) {
    m_label->SetLabel(label);
    const wxSize extent = m_label->GetTextExtent(label);
    // The 10 covers a left margin of 5 and a gap of 5 before the box. A text 60 wide gives 70:
    // OnSize puts the label at 5 with width 65 and starts the box at 70. In a header 300 wide the
    // box then gets 227, which leaves 3 free at the right.
    m_labelWidth = extent.x + 10;
    m_labelHeight = extent.y;
}

wxString CViewHeader::GetLabel() const { return m_label->GetLabel(); }

// Reports the state of the box, so disabling the box alone makes the header count as disabled too.
bool CViewHeader::IsThisEnabled() const { return m_comboBox && m_comboBox->IsThisEnabled(); }

void CViewHeader::SetFocus() { m_comboBox->SetFocus(); }

void CViewHeader::OnSize(wxSizeEvent&) {
    const wxSize size = GetClientSize();
    // A header not laid out yet is 0 wide; the toolkit refuses negative sizes.
    m_comboBox->SetSize(m_labelWidth, 5, std::max(size.x - m_labelWidth - 3, 0), std::max(size.y - 10, 0));
    m_label->SetSize(5, (size.y - m_labelHeight) / 2 - 1, std::max(m_labelWidth - 5, 0), m_labelHeight);
    Refresh();
}

void CViewHeader::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    const wxSize size = GetClientSize();
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_3DSHADOW)));
    dc.DrawLine(0, size.y - 1, size.x, size.y - 1);
}

// Keeps the drop-down list in step with m_history: the entry the history dropped is deleted, and
// only a directory new to it is appended, so a repeated one is not listed twice. The searches are
// case-sensitive because paths may differ in case alone.
void CViewHeader::AddRecentDirectory(const wxString& directory) {
    const CDirectoryHistory::AddResult result = m_history.Add(directory);
    if (result.dropped) {
        const int index = m_comboBox->FindString(*result.dropped, true);
        if (index != wxNOT_FOUND)
            m_comboBox->Delete(index);
    }
    if (result.added)
        m_comboBox->Append(directory);
    const int index = m_comboBox->FindString(directory, true);
    if (index != wxNOT_FOUND)
        m_comboBox->SetSelection(index);
    // ChangeValue sends no wxEVT_TEXT, so showing a directory does not start a completion as
    // typing would.
    m_comboBox->ChangeValue(directory);
    m_comboBox->SetInsertionPointEnd();
}

// List and history must be emptied together, or AddRecentDirectory would take a directory for
// known that the list no longer has.
void CViewHeader::ClearHistory() {
    m_history.Clear();
    m_comboBox->Clear();
}

CLocalViewHeader::CLocalViewHeader(wxWindow* parent, CContextState* state)
    : CViewHeader(parent, _("Local site:")), CStateEventHandler(state), m_state(state) {
    state->RegisterHandler(this, STATENOTIFY_LOCAL_DIR, true);
    m_comboBox->Bind(wxEVT_TEXT, &CLocalViewHeader::OnTextChanged, this);
    m_comboBox->Bind(wxEVT_TEXT_ENTER, &CLocalViewHeader::OnEnter, this);
    m_comboBox->Bind(wxEVT_COMBOBOX, &CLocalViewHeader::OnSelection, this);
    Bind(WH_EVT_HEADER_COMPLETION, &CLocalViewHeader::OnCompletion, this);
    // Fills the field at once instead of leaving it blank until the first change of directory.
    ShowLocalDirectory();
}

void CLocalViewHeader::HandleStateEvent(CContextState*, t_state_notification kind, const wxString&, const void*) {
    if (kind == STATENOTIFY_LOCAL_DIR)
        ShowLocalDirectory();
}

void CLocalViewHeader::ShowLocalDirectory() {
    m_pendingCompletion.clear();
    const wxString dir = m_state->GetLocalDir().GetPath();
    AddRecentDirectory(dir);
    // The completer is told by hand, since the ChangeValue in AddRecentDirectory raises no text
    // event.
    m_completer.OnTextChanged(dir);
}

// Drops the completion of the previous text first. If several events are still queued, the first
// one uses up the newest completion and the others find it empty.
void CLocalViewHeader::OnTextChanged(wxCommandEvent&) {
    m_pendingCompletion.clear();
    if (const auto completion = m_completer.OnTextChanged(m_comboBox->GetValue())) {
        m_pendingCompletion = *completion;
        wxQueueEvent(this, new wxCommandEvent(WH_EVT_HEADER_COMPLETION));
    }
}

// Appends the completion and selects just that part, so further typing replaces it. With
// "/home/us" typed and "er" pending, the field becomes "/home/user" with 8 to 10 selected.
void CLocalViewHeader::OnCompletion(wxCommandEvent&) {
    if (m_pendingCompletion.empty())
        return;
    const wxString completion = m_pendingCompletion;
    m_pendingCompletion.clear();
    const wxString text = m_comboBox->GetValue();
    // If the caret has left the end, the user is editing elsewhere in the text and nothing is
    // inserted.
    if (m_comboBox->GetInsertionPoint() != static_cast<long>(text.length()))
        return;
    // The completed text counts as typed, so the next keystroke that replaces the selection completes again.
    m_comboBox->ChangeValue(text + completion);
    m_completer.OnTextChanged(text + completion);
    m_comboBox->SetSelection(static_cast<long>(text.length()), static_cast<long>(text.length() + completion.length()));
}

void CLocalViewHeader::OnEnter(wxCommandEvent&) {
    m_pendingCompletion.clear();
    wxString error;
    if (!m_state->SetLocalDir(m_comboBox->GetValue(), &error)) {
        if (!error.empty())
            ShowMessageBox(error, _("Failed to change directory"), MessageIcon::information);
        else
            wxBell();
        // After a refused change the field goes back to the directory that is still current.
        m_comboBox->ChangeValue(m_state->GetLocalDir().GetPath());
        m_comboBox->SetInsertionPointEnd();
    }
}

void CLocalViewHeader::OnSelection(wxCommandEvent&) {
    const wxString dir = m_comboBox->GetStringSelection();
    CLocalPathName path;
    // The entry may name a directory deleted since it was listed, so it is checked first. If the
    // check fails, the selection returns to the current directory.
    if (!dir.empty() && path.SetPath(dir) && path.Exists()) {
        m_state->SetLocalDir(dir);
        return;
    }
    const int index = m_comboBox->FindString(m_state->GetLocalDir().GetPath(), true);
    if (index != wxNOT_FOUND)
        m_comboBox->SetSelection(index);
    wxBell();
}

CRemoteViewHeader::CRemoteViewHeader(wxWindow* parent, CContextState* state)
    : CViewHeader(parent, _("Remote site:")), CStateEventHandler(state), m_state(state) {
    state->RegisterHandler(this, STATENOTIFY_REMOTE_DIR, true);
    m_comboBox->Bind(wxEVT_TEXT_ENTER, &CRemoteViewHeader::OnEnter, this);
    m_comboBox->Bind(wxEVT_COMBOBOX, &CRemoteViewHeader::OnSelection, this);
    // Stays disabled until a notification brings a remote path that is not empty.
    m_comboBox->Disable();
}

void CRemoteViewHeader::HandleStateEvent(CContextState*, t_state_notification kind, const wxString&, const void*) {
    if (kind != STATENOTIFY_REMOTE_DIR)
        return;
    m_shownPath = m_state->GetRemotePath();
    if (m_shownPath.IsEmpty()) {
        m_comboBox->ChangeValue(wxString());
        m_comboBox->Disable();
        return;
    }
    const CServerRecord* server = m_state->GetServer();
    // The old server's history has to go before the new path is added, or it would take that path
    // with it. m_lastServer survives an empty path, so returning to the same server keeps its
    // history.
    if (server && !(*server == m_lastServer)) {
        ClearHistory();
        m_lastServer = *server;
    }
    m_comboBox->Enable();
    AddRecentDirectory(m_shownPath.GetPath());
}

void CRemoteViewHeader::ChangeTo(const CServerPath& path) {
    // While the command queue is busy, the first test already decides and ChangeRemoteDir is not
    // called.
    if (!m_state->IsCommandQueueIdle() || !m_state->ChangeRemoteDir(path, wxString(), 0, false))
        wxBell();
}

void CRemoteViewHeader::OnEnter(wxCommandEvent&) {
    const wxString text = m_comboBox->GetValue();
    // Works on a copy, so rejected text leaves m_shownPath as it was.
    CServerPath path = m_shownPath;
    if (text.empty() || !path.ChangePath(text)) {
        wxBell();
        return;
    }
    ChangeTo(path);
}

void CRemoteViewHeader::OnSelection(wxCommandEvent&) {
    CServerPath path = m_shownPath;
    if (!path.SetPath(m_comboBox->GetStringSelection())) {
        wxBell();
        return;
    }
    ChangeTo(path);
}
