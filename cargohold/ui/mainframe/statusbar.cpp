/*
 * Lays out and refreshes the main window's status bar in three layers: the first stores field
 * widths, the second places child windows inside the fields, and the third fills them from the
 * options, the current server and the queue totals. A new width is stored first, then reaches the
 * toolkit through ApplyWidths, and the children are placed again afterwards. Option and state
 * notifications end in the Display and Update methods, which create, change or drop the icons.
 * Clicks on an icon come back to the bar, which opens a dialog or a menu.
 */
#include "mainframe/statusbar.h"

#include "app/messagebox.h"
#include "app/options.h"
#include "app/themeprovider.h"
#include "app/wrapengine.h"
#include "mainframe/speedlimits.h"
#include "mainframe/speedlimitslogic.h"
#include "mainframe/statusbarlogic.h"
#include "notification.h"
#include "state/hostkeydialogs.h"
#include "state/verifycertdialog.h"

#include <wx/artprov.h>
#include <wx/dcclient.h>
#include <wx/menu.h>
#include <wx/xrc/xmlres.h>

#include <memory>

namespace {

// Measures in the bar's own font.
class CBarMeasurer : public CTextMeasurer {
public:
    explicit CBarMeasurer(wxWindow* window) : m_window(window) {}
    int GetTextWidth(const wxString& text) override {
        wxClientDC dc(m_window);
        dc.SetFont(m_window->GetFont());
        return dc.GetTextExtent(text).x;
    }

private:
    wxWindow* m_window;
};

wxBitmap IndicatorBitmap(const wxString& art) {
    return wxArtProvider::GetBitmap(art, wxART_OTHER, CThemeProvider::GetIconSize(0));
}

} // namespace

// ---- wxStatusBarEx

wxStatusBarEx::wxStatusBarEx(wxWindow* parent)
    : wxStatusBar(parent, wxID_ANY, wxSTB_SIZEGRIP, L"statusBar"), m_owner(parent) {}

// Without widths, the remaining fields keep their stored width and added ones get -1, a share of
// the free space: {-3, 0} grown to three fields becomes {-3, 0, -1}. The local copy is needed
// because m_fieldWidths is overwritten during the toolkit call.
void wxStatusBarEx::SetFieldsCount(int number, const int* widths) {
    std::vector<int> kept = m_fieldWidths;
    if (widths)
        kept.assign(widths, widths + number);
    else
        kept.resize(number, -1);
    // The toolkit resets the widths through SetStatusWidths on the way.
    wxStatusBar::SetFieldsCount(number, nullptr);
    // Puts back what the nested call overwrote. The toolkit has to know the new field count by
    // now, as it expects one width for each field.
    m_fieldWidths = kept;
    ApplyWidths();
}

// Calls made through a plain wxStatusBar pointer bypass this check, since the toolkit's method is
// not virtual.
void wxStatusBarEx::SetStatusText(const wxString& text, int number) {
    if (GetStatusText(number) == text)
        return;
    // The generic bar repaints only that field's rectangle.
    wxStatusBar::SetStatusText(text, number);
}

void wxStatusBarEx::DoUpdateStatusText(int number) {
    wxRect rect;
    if (GetFieldRect(number, rect))
        RefreshRect(rect);
}

void wxStatusBarEx::SetStatusWidths(int n, const int widths[]) {
    if (widths)
        m_fieldWidths.assign(widths, widths + n);
    else
        m_fieldWidths.assign(n, -1);
    ApplyWidths();
}

// Numbers out of range are ignored. With three fields, -1 becomes 2 and is accepted, while -4
// becomes -1 and 3 stays 3, so both are dropped.
void wxStatusBarEx::SetFieldWidth(int field, int width) {
    const int count = static_cast<int>(m_fieldWidths.size());
    if (field < 0)
        field += count;
    if (field < 0 || field >= count)
        return;
    m_fieldWidths[field] = width;
    ApplyWidths();
}

// An unknown field gives 0, the same answer as for a field stored with width 0.
int wxStatusBarEx::GetStoredFieldWidth(int field) const {
    const int count = static_cast<int>(m_fieldWidths.size());
    if (field < 0)
        field += count;
    return field >= 0 && field < count ? m_fieldWidths[field] : 0;
}

// Starts from the stored widths, which do not include the grip allowance, so repeated calls do not
// add it up. The base class is named explicitly: the virtual SetStatusWidths would store the
// enlarged widths and call this method again without end.
void wxStatusBarEx::ApplyWidths() {
    if (m_fieldWidths.empty())
        return;
    const std::vector<int> widths = StatusBarLayout::WithGripAllowance(m_fieldWidths);
    wxStatusBar::SetStatusWidths(static_cast<int>(widths.size()), widths.data());
}

// ---- CWidgetsStatusBar

CWidgetsStatusBar::CWidgetsStatusBar(wxWindow* parent) : wxStatusBarEx(parent) {
    Bind(wxEVT_SIZE, &CWidgetsStatusBar::OnSize, this);
}

// A negative field is resolved here, so -1 stays tied to the field that is last at this moment,
// even if the count changes later. The map holds a bare pointer: RemoveChild has to be called
// before the window is destroyed, or the next placement would move a dead window.
void CWidgetsStatusBar::AddChild(int field, int key, wxWindow* child) {
    if (field < 0)
        field += GetFieldsCount();
    m_children[key] = {child, field};
    PositionChildren(field);
}

void CWidgetsStatusBar::RemoveChild(int key) {
    const auto found = m_children.find(key);
    if (found == m_children.end())
        return;
    // Read before the erase, which invalidates the iterator. Placing the field again lets the
    // remaining windows close the gap.
    const int field = found->second.field;
    m_children.erase(found);
    PositionChildren(field);
}

void CWidgetsStatusBar::SetFieldWidth(int field, int width) {
    wxStatusBarEx::SetFieldWidth(field, width);
    // Changing one field's width can shift or resize the others, so the children of all fields are
    // placed again.
    PositionAllChildren();
}

void CWidgetsStatusBar::PositionChildren(int field) {
    wxRect rect;
    if (!GetFieldRect(field, rect))
        return;
    const bool last = field == GetFieldsCount() - 1;
    // The two vectors are filled in step, so that points[i] below belongs to windows[i]. The map's
    // ascending keys give the order that PlaceChildren works through from the right edge.
    std::vector<wxWindow*> windows;
    std::vector<StatusBarLayout::Size> sizes;
    for (const auto& [key, child] : m_children) {
        if (child.field != field)
            continue;
        const wxSize size = child.window->GetSize();
        windows.push_back(child.window);
        sizes.push_back({size.x, size.y});
    }
    // The last field is measured with the width the toolkit got, grip allowance included: GTK keeps the grip
    // outside the fields, so the stored width alone would push the left lamp out of the field.
    const auto points = StatusBarLayout::PlaceChildren({rect.x, rect.y, rect.width, rect.height}, last,
                                                       last ? GetStatusWidth(field) : rect.width, sizes);
    for (size_t i = 0; i < windows.size(); ++i)
        windows[i]->Move(points[i].x, points[i].y);
}

void CWidgetsStatusBar::PositionAllChildren() {
    for (int field = 0; field < GetFieldsCount(); ++field)
        PositionChildren(field);
}

void CWidgetsStatusBar::OnSize(wxSizeEvent& event) {
    // Without Skip the toolkit's own size handler would not run, and the field rectangles would
    // stay at the old size.
    event.Skip();
    // The toolkit updates the field rectangles in its own size handler, which runs after this one.
    CallAfter([this]() { PositionAllChildren(); });
    // Places the children against the rectangles known so far; the queued call corrects them once
    // the new ones are in.
    PositionAllChildren();
}

// ---- CIndicator

CIndicator::CIndicator(CStatusBar* owner, const wxBitmap& bitmap)
    : wxStaticBitmap(owner, wxID_ANY, bitmap, wxDefaultPosition, wxDefaultSize, 0, L"staticBitmap"), m_owner(owner) {
    // The handlers can use m_owner for the icon's whole life, because the bar is also the icon's
    // parent window.
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { m_owner->OnHandleLeftClick(this); });
    Bind(wxEVT_RIGHT_UP, [this](wxMouseEvent&) { m_owner->OnHandleRightClick(this); });
}

// ---- CStatusBar

CStatusBar::CStatusBar(wxWindow* parent) : CWidgetsStatusBar(parent), CStateEventHandler(nullptr) {
    // The casts give the braced list a single element type, without which the loop would not
    // compile.
    for (unsigned int option :
         {static_cast<unsigned int>(OPTION_SPEEDLIMIT_ENABLE), static_cast<unsigned int>(OPTION_SPEEDLIMIT_INBOUND),
          static_cast<unsigned int>(OPTION_SPEEDLIMIT_OUTBOUND), static_cast<unsigned int>(OPTION_SIZE_FORMAT),
          static_cast<unsigned int>(OPTION_SIZE_USETHOUSANDSEP), static_cast<unsigned int>(OPTION_SIZE_DECIMALPLACES),
          static_cast<unsigned int>(OPTION_ASCIIBINARY), static_cast<unsigned int>(OPTION_THEME)})
        RegisterOption(option);
    CContextStateRegistry& registry = CContextStateRegistry::Get();
    registry.RegisterHandler(this, STATENOTIFY_SERVER, true);
    registry.RegisterHandler(this, STATENOTIFY_CURRENT_CONTEXT, false);

    // A negative width is a weight, so the message field takes all the space the other two leave.
    // The queue field starts at 0 until UpdateSizeFormat measures it, and the last field has 35
    // pixels before the grip allowance.
    const int widths[fieldCount] = {-3, 0, 35};
    SetFieldsCount(fieldCount, widths);
    const int styles[fieldCount] = {wxSB_FLAT, wxSB_NORMAL, wxSB_FLAT};
    SetStatusStyles(fieldCount, styles);

    // These calls need the fields set up above: SetFieldWidth ignores a field that does not exist
    // yet, and children cannot be placed without a field rectangle.
    UpdateSizeFormat();
    UpdateSpeedLimitsIcon();
    DisplayDataType();
    DisplayEncrypted();

    Bind(wxEVT_MENU, &CStatusBar::OnSpeedLimitsEnable, this, XRCID("ID_SPEEDLIMITCONTEXT_ENABLE"));
    Bind(wxEVT_MENU, &CStatusBar::OnSpeedLimitsConfigure, this, XRCID("ID_SPEEDLIMITCONTEXT_CONFIGURE"));
}

CStatusBar::~CStatusBar() = default;

// Takes over the number format and rebuilds the queue text from the remembered totals, so the
// queue need not report again. A stored format of 0 is treated as 1.
void CStatusBar::UpdateSizeFormat() {
    const int format = OptionNumber(OPTION_SIZE_FORMAT);
    m_sizeFormat = format ? format : 1;
    m_sizeFormatThousandsSep = OptionNumber(OPTION_SIZE_USETHOUSANDSEP) != 0;
    m_sizeFormatDecimalPlaces = OptionNumber(OPTION_SIZE_DECIMALPLACES);
    MeasureQueueSizeWidth();
    DisplayQueueSize(m_size, m_hasUnknownFiles);
}

// The width depends on the font and the decimal places, not on the current total, so the field
// keeps its size while the queue counts down.
void CStatusBar::MeasureQueueSizeWidth() {
    CBarMeasurer measurer(this);
    SetFieldWidth(fieldQueueSize, StatusBarText::QueueFieldWidth(measurer, m_sizeFormatDecimalPlaces));
}

void CStatusBar::DisplayQueueSize(std::int64_t totalSize, bool hasUnknown) {
    m_size = totalSize;
    m_hasUnknownFiles = hasUnknown;
    SetStatusText(StatusBarText::QueueSize(totalSize, hasUnknown, m_sizeFormat, m_sizeFormatThousandsSep,
                                           m_sizeFormatDecimalPlaces),
                  fieldQueueSize);
}

const CServerRecord* CStatusBar::CurrentServer() const {
    CContextState* state = CContextStateRegistry::Get().GetCurrentContext();
    return state ? state->GetServer() : nullptr;
}

// The entry leaves the map before the window is destroyed, so no placement can reach it. The
// pointer is passed by reference so that the member itself becomes null, which the Display methods
// and the click handlers take as "not shown".
void CStatusBar::RemoveIndicator(int key, CIndicator*& indicator) {
    if (!indicator)
        return;
    RemoveChild(key);
    indicator->Destroy();
    indicator = nullptr;
}

void CStatusBar::DisplayDataType() {
    if (!StatusBarText::HasTransferTypeIndicator(CurrentServer())) {
        RemoveIndicator(keyTransferType, m_transferTypeIndicator);
        return;
    }
    const StatusBarText::Indicator shown = StatusBarText::TransferType(OptionNumber(OPTION_ASCIIBINARY));
    const wxBitmap bitmap = IndicatorBitmap(shown.art);
    // An existing icon keeps its window and place and gets just a new picture; a new one also has
    // to be added to the field.
    if (m_transferTypeIndicator) {
        m_transferTypeIndicator->SetBitmap(bitmap);
    } else {
        m_transferTypeIndicator = new CIndicator(this, bitmap);
        AddChild(fieldMessage, keyTransferType, m_transferTypeIndicator);
    }
    m_transferTypeIndicator->SetToolTip(shown.tooltip);
}

void CStatusBar::DisplayEncrypted() {
    if (!StatusBarText::HasEncryptionIndicator(CurrentServer())) {
        RemoveIndicator(keyEncryption, m_encryptionIndicator);
        return;
    }
    // The lock has one picture and one tooltip, so an icon already shown needs no update when the
    // server changes.
    if (m_encryptionIndicator)
        return;
    m_encryptionIndicator = new CIndicator(this, IndicatorBitmap(L"ART_LOCK"));
    m_encryptionIndicator->SetToolTip(_("The connection is encrypted. Click icon for details."));
    AddChild(fieldMessage, keyEncryption, m_encryptionIndicator);
}

// Unlike the other two icons, this one stays whatever the server is, and shows disabled limits by
// turning grey.
void CStatusBar::UpdateSpeedLimitsIcon() {
    wxBitmap bitmap = IndicatorBitmap(L"ART_SPEEDLIMITS");
    COptions* options = COptions::Instance();
    const bool enabled = options && SpeedLimits::Enabled(*options);
    // An invalid bitmap cannot be converted to an image, hence the IsOk test. The three weights
    // add up to 1, so white stays at 255 while pure red becomes about 76.
    if (!enabled && bitmap.IsOk()) {
        // Grey keeps the mask and the alpha of the image.
        bitmap = wxBitmap(bitmap.ConvertToImage().ConvertToGreyscale(0.299, 0.587, 0.114));
    }
    if (m_speedLimitsIndicator) {
        m_speedLimitsIndicator->SetBitmap(bitmap);
    } else {
        m_speedLimitsIndicator = new CIndicator(this, bitmap);
        AddChild(fieldMessage, keySpeedLimits, m_speedLimitsIndicator);
    }
    m_speedLimitsIndicator->SetToolTip(options ? SpeedLimits::Tooltip(*options)
                                               : _("Speed limits are disabled, click to change."));
}

void CStatusBar::OnOptionChanged(unsigned int option) {
    switch (option) {
    case OPTION_SPEEDLIMIT_ENABLE:
    case OPTION_SPEEDLIMIT_INBOUND:
    case OPTION_SPEEDLIMIT_OUTBOUND:
        UpdateSpeedLimitsIcon();
        break;
    case OPTION_SIZE_FORMAT:
    case OPTION_SIZE_USETHOUSANDSEP:
    case OPTION_SIZE_DECIMALPLACES:
        UpdateSizeFormat();
        break;
    case OPTION_ASCIIBINARY:
        DisplayDataType();
        break;
    case OPTION_THEME:
        // Fresh pictures from the new theme.
        RemoveIndicator(keyTransferType, m_transferTypeIndicator);
        // DisplayEncrypted leaves an existing lock alone, so it has to be dropped here for the new
        // picture to load. The speed-limits icon needs no removal, because its update sets the
        // bitmap every time.
        RemoveIndicator(keyEncryption, m_encryptionIndicator);
        DisplayDataType();
        UpdateSpeedLimitsIcon();
        DisplayEncrypted();
        break;
    default:
        break;
    }
}

// Either notification can change the answer of CurrentServer, which both methods ask afresh; the
// event's own arguments are therefore not needed.
void CStatusBar::HandleStateEvent(CContextState*, t_state_notification kind, const wxString&, const void*) {
    if (kind == STATENOTIFY_SERVER || kind == STATENOTIFY_CURRENT_CONTEXT) {
        DisplayDataType();
        DisplayEncrypted();
    }
}

// Absent icons are null, so the second test in each condition keeps a null argument from matching
// one. A click on the transfer-type icon does nothing here.
void CStatusBar::OnHandleLeftClick(wxWindow* indicator) {
    if (indicator == m_encryptionIndicator && m_encryptionIndicator) {
        CContextState* state = CContextStateRegistry::Get().GetCurrentContext();
        const CCertificateNotification* certificate = nullptr;
        const CSftpEncryptionNotification* encryption = nullptr;
        // A certificate is tried first, then SFTP session data. Each pointer starts as null and is
        // tested along with the return value before it is used.
        if (state && state->GetCertificateInfo(certificate) && certificate) {
            // The state hands out a pointer to const, so the dialog is given a copy of its own.
            CCertificateNotification copy(*certificate);
            CVerifyCertDialog dialog;
            dialog.ShowVerificationDialog(copy, true);
        } else if (state && state->GetSftpEncryptionInfo(encryption) && encryption) {
            ShowSftpEncryptionDialog(*encryption);
        } else {
            ShowMessageBox(_("Certificate and session data are not available yet."), _("Security information"),
                           MessageIcon::information);
        }
    } else if (indicator == m_speedLimitsIndicator && m_speedLimitsIndicator) {
        ShowSpeedLimitsDialog();
    }
}

// Loads the icon's menu and ticks the entry that matches the options. The encryption icon has no
// menu.
void CStatusBar::OnHandleRightClick(wxWindow* indicator) {
    std::unique_ptr<wxMenu> menu;
    if (indicator == m_transferTypeIndicator && m_transferTypeIndicator) {
        menu.reset(wxXmlResource::Get()->LoadMenu(L"ID_MENU_TRANSFER_TYPE_CONTEXT"));
        if (!menu)
            return;
        // Values other than 1 and 2 count as automatic, the same mapping as in
        // StatusBarText::TransferType; the two have to agree, or the tick would contradict the
        // icon.
        const int mode = OptionNumber(OPTION_ASCIIBINARY);
        const char* checked = mode == 1   ? "ID_MENU_TRANSFER_TYPE_ASCII"
                              : mode == 2 ? "ID_MENU_TRANSFER_TYPE_BINARY"
                                          : "ID_MENU_TRANSFER_TYPE_AUTO";
        if (wxMenuItem* item = menu->FindItem(wxXmlResource::GetXRCID(checked)))
            item->Check(true);
    } else if (indicator == m_speedLimitsIndicator && m_speedLimitsIndicator) {
        menu.reset(wxXmlResource::Get()->LoadMenu(L"ID_MENU_SPEEDLIMITCONTEXT"));
        if (!menu)
            return;
        COptions* options = COptions::Instance();
        if (wxMenuItem* item = menu->FindItem(XRCID("ID_SPEEDLIMITCONTEXT_ENABLE")))
            item->Check(options && SpeedLimits::Enabled(*options));
    } else {
        return;
    }
    // PopupMenu returns after the menu is closed and does not take ownership, so the unique_ptr
    // frees the menu afterwards. Commands the bar has no handler for travel on to its parent
    // window.
    PopupMenu(menu.get());
}

void CStatusBar::OnSpeedLimitsEnable(wxCommandEvent&) {
    COptions* options = COptions::Instance();
    if (!options)
        return;
    // A changed switch needs no further work here, because the bar is registered for that option
    // and redraws the icon in OnOptionChanged.
    if (SpeedLimits::Toggle(*options) == SpeedLimits::ToggleResult::openDialog)
        ShowSpeedLimitsDialog();
}

void CStatusBar::OnSpeedLimitsConfigure(wxCommandEvent&) {
    ShowSpeedLimitsDialog();
}

// The left click, the configure command and the enable command without limits all open the dialog
// through here, so this one test covers them when the command line fixes the limits.
void CStatusBar::ShowSpeedLimitsDialog() {
    if (!SpeedLimits::Configurable())
        return;
    CSpeedLimitsDialog dialog;
    dialog.Run(m_owner);
}
