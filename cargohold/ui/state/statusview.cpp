/*
 * Shows log messages as lines in a read-only rich text control, coloured by message type. Messages
 * go to m_model first, and AppendLine, SetLineColour, RemoveRange and ClearAll are the small steps
 * that change the control itself. InitDefaults works out tab stops and colours once the control
 * exists, since it sets the control's default style. Copying reads straight from the control,
 * whereas clearing starts at the model.
 */
#include "state/statusview.h"

#include "app/options.h"
#include "notification.h"

#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dcclient.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <memory>

CFastTextCtrl::CFastTextCtrl(wxWindow* parent)
    : wxTextCtrl(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                 wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH | wxTE_RICH2 | wxTE_NOHIDESEL | wxBORDER_NONE |
                     wxTAB_TRAVERSAL | wxVSCROLL,
                 wxDefaultValidator, L"text") {
    Bind(wxEVT_TEXT, &CFastTextCtrl::OnText, this);
    Bind(wxEVT_KEY_DOWN, &CFastTextCtrl::OnKeyDown, this);
}

void CFastTextCtrl::SetDefaultColor(const wxColour& colour) {
    // Setting the whole default style per line would merge every attribute each time.
    m_defaultStyle.SetTextColour(colour);
}

void CFastTextCtrl::OnText(wxCommandEvent&) {
    // Consumed: a burst of log lines should not reach every parent window.
}

// Turns Tab into a navigation event for the parent, so that keyboard users can leave the log: Tab
// moves forward, Shift+Tab backward. Other keys are skipped on to the control's normal handling.
void CFastTextCtrl::OnKeyDown(wxKeyEvent& event) {
    if (event.GetKeyCode() != WXK_TAB) {
        event.Skip();
        return;
    }
    wxWindow* parent = GetParent();
    wxNavigationKeyEvent navigation;
    navigation.SetEventObject(parent);
    navigation.SetDirection(!event.ShiftDown());
    navigation.SetFromTab(true);
    navigation.SetCurrentFocus(nullptr);
    parent->GetEventHandler()->ProcessEvent(navigation);
}

CStatusView::CStatusView(wxWindow* parent, wxWindowID id)
    : wxWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN, L"panel") {
    m_textCtrl = new CFastTextCtrl(this);
    m_textCtrl->SetFont(GetFont());
    // Bound on the child because right clicks land there; the menu pops up on this window, so its
    // commands reach the handlers bound below.
    m_textCtrl->Bind(wxEVT_CONTEXT_MENU, &CStatusView::OnContextMenu, this);

    Bind(wxEVT_SIZE, &CStatusView::OnSize, this);
    Bind(wxEVT_MENU, &CStatusView::OnClear, this, XRCID("ID_CLEARALL"));
    Bind(wxEVT_MENU, &CStatusView::OnCopy, this, XRCID("ID_COPYTOCLIPBOARD"));

    InitDefaults();
    // Show reports only later changes, so the model needs the starting visibility here.
    m_model.SetShown(IsShown());
}

void CStatusView::AddToLog(const CLogmsgNotification& notification) {
    AddToLog(notification.msgType, notification.msg, wxDateTime::Now());
}

void CStatusView::AddToLog(int messageType, const wxString& text, const wxDateTime& time) {
    m_model.AddToLog(messageType, text, time);
}

void CStatusView::InitDefaults() {
    const COptions* options = COptions::Instance();
    const bool timestamps = options && options->GetOptionNumber(OPTION_MESSAGELOG_TIMESTAMP) != 0;
    const bool rightToLeft = wxTheApp && wxTheApp->GetLayoutDirection() == wxLayout_RightToLeft;
    m_model.InitDefaults(timestamps, rightToLeft, wxDateTime::Now());

    // Tab stops in tenths of a millimetre: after the time, after the widest label.
    wxClientDC dc(this);
    // Must be the control's own font, or the measured widths would not fit the displayed text.
    dc.SetFont(GetFont());
    int timeWidth = 0;
    if (timestamps)
        dc.GetTextExtent(L"88:88:88", &timeWidth, nullptr);
    int labelWidth = 0;
    for (int type : {1, 2, 3, 4, 8, 0}) {
        int width = 0;
        dc.GetTextExtent(CStatusViewModel::Label(type), &width, nullptr);
        labelWidth = std::max(labelWidth, width);
    }
    // The mode changes only after measuring: the extents above are in pixels, and converting them
    // now gives the tenths of a millimetre that tab stops use.
    dc.SetMapMode(wxMM_LOMETRIC);
    timeWidth = dc.DeviceToLogicalXRel(timeWidth);
    labelWidth = dc.DeviceToLogicalXRel(labelWidth);

    wxArrayInt tabs;
    // Each stop leaves a 2 mm gap. With a label 200 wide and a time 130 wide, the stops are 150
    // and 370; without timestamps there is one stop, at 220.
    int labelStop = labelWidth + 20;
    if (timeWidth) {
        const int timeStop = timeWidth + 20;
        labelStop = timeStop + labelWidth + 20;
        tabs.Add(timeStop);
    }
    tabs.Add(labelStop);
    wxTextAttr style;
    style.SetTabs(tabs);
    // The first line starts at the edge and wrapped lines start at the message column.
    style.SetLeftIndent(0, labelStop);
    m_textCtrl->SetDefaultStyle(style);

    const wxColour background = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX);
    const bool light = CStatusViewModel::IsLightBackground(background.Red(), background.Green(), background.Blue());
    for (int type = 0; type < CStatusViewModel::typeCount; ++type) {
        const LogColour colour = CStatusViewModel::ColourFor(type, light);
        m_colours[type] = colour.system ? wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT)
                                        : wxColour(colour.red, colour.green, colour.blue);
    }
}

bool CStatusView::Show(bool show) {
    // The flag first, so that the held-back lines are written rather than held back again.
    m_model.SetShown(show);
    return wxWindow::Show(show);
}

void CStatusView::SetFocus() {
    m_textCtrl->SetFocus();
}

void CStatusView::RemoveRange(long from, long to) {
    m_textCtrl->Remove(from, to);
}

// WriteText inserts at the cursor, so it serves only when the cursor is already at the end;
// otherwise AppendText keeps the new line from landing inside older text.
void CStatusView::AppendLine(const wxString& text) {
    if (m_textCtrl->GetInsertionPoint() == m_textCtrl->GetLastPosition())
        m_textCtrl->WriteText(text);
    else
        m_textCtrl->AppendText(text);
}

// Affects text written afterwards, so it has to precede the line it colours. The type is
// normalised before it indexes m_colours.
void CStatusView::SetLineColour(int type) {
    m_textCtrl->SetDefaultColor(m_colours[CStatusViewModel::NormaliseType(type)]);
}

void CStatusView::ClearAll() {
    m_textCtrl->Clear();
}

void CStatusView::OnSize(wxSizeEvent&) {
    if (!m_textCtrl)
        return;
    m_textCtrl->SetSize(0, 0, GetClientSize().GetWidth(), GetClientSize().GetHeight());
}

void CStatusView::OnContextMenu(wxContextMenuEvent&) {
    // PopupMenu returns once the menu is closed, so the menu can be freed at the end of this
    // function. A menu that fails to load shows nothing.
    std::unique_ptr<wxMenu> menu(wxXmlResource::Get()->LoadMenu(L"ID_MENU_LOG"));
    if (menu)
        PopupMenu(menu.get());
}

void CStatusView::OnCopy(wxCommandEvent&) {
    if (!m_textCtrl)
        return;
    // Nothing selected copies the whole log. The text goes to the clipboard directly: selecting everything
    // and copying inside a freeze would copy nothing here, as a frozen control's text is detached meanwhile.
    wxString text = m_textCtrl->GetStringSelection();
    if (text.empty())
        text = m_textCtrl->GetValue();
    if (text.empty() || !wxTheClipboard->Open())
        return;
    // The clipboard takes ownership of the data object, so it must not be deleted here.
    wxTheClipboard->SetData(new wxTextDataObject(text));
    wxTheClipboard->Close();
}

void CStatusView::OnClear(wxCommandEvent&) {
    if (!m_textCtrl)
        return;
    // Goes through the model rather than ClearAll, so the model knows that the log was emptied.
    m_model.Clear();
}
