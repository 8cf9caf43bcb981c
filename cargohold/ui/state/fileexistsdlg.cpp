/*
 * Runs the two dialogs that settle what happens when a transfer's target exists. CFileExistsDlg
 * asks about one transfer: Create fills both file panels from the notification and binds the
 * buttons, OnOk or OnCancel stores the answer and ends the modal loop, and the caller then reads
 * it through GetAction and GetApplyOptions. CDefaultFileExistsDlg picks actions in advance: Load
 * has to succeed before Run, which writes to the caller's codes or to the session defaults held by
 * FileExistsLogic. Controls are found by resource name, so the names here and in the resource must
 * agree.
 */
#include "state/fileexistsdlg.h"

#include "app/options.h"
#include "app/sizeformatting.h"
#include "app/themeprovider.h"
#include "notification.h"
#include "state/fileexistslogic.h"

#include <wx/artprov.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/choice.h>
#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/iconloc.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mimetype.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include <memory>

namespace {

// Measures in the font of one control.
class CControlMeasurer : public CTextMeasurer {
public:
    explicit CControlMeasurer(wxWindow* window) : m_window(window) {}
    int GetTextWidth(const wxString& text) override { return m_window->GetTextExtent(text).x; }

private:
    wxWindow* m_window;
};

// Finds a control by its resource name. A missing one trips the assertion in debug builds; where
// assertions are off the result is null, so callers test it or pass it through dynamic_cast, which
// keeps null as null.
wxWindow* Require(wxWindow& dialog, const char* id) {
    wxWindow* const window = dialog.FindWindow(XRCID(id));
    wxASSERT_MSG(window, wxString::Format(L"control %s missing", id));
    return window;
}

} // namespace

// Keeps the pointer without taking ownership. Create reads through it, so the notification must be
// alive and not null until Create has returned.
CFileExistsDlg::CFileExistsDlg(CFileExistsNotification* notification) : m_notification(notification) {}

bool CFileExistsDlg::Create(wxWindow* parent) {
    // Command events of the controls stop at this dialog instead of travelling on to the parent
    // window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!LoadFromResource(parent, L"ID_FILEEXISTSDLG"))
        return false;
    // The position in this array is the index that OnOk hands to ActionForRadioButton, so the
    // order here and the order of the action codes there belong together.
    static const char* const radioIds[7] = {"ID_ACTION1", "ID_ACTION2", "ID_ACTION3", "ID_ACTION4",
                                            "ID_ACTION5", "ID_ACTION6", "ID_ACTION7"};
    // A control that is missing or is no radio button leaves a null entry, which OnOk skips.
    for (int i = 0; i < 7; ++i)
        m_radios[i] = dynamic_cast<wxRadioButton*>(Require(*this, radioIds[i]));

    const wxString localName = m_notification->localFile;
    const wxString remoteName = m_notification->remotePath.FormatFilename(m_notification->remoteFile);
    // The first panel shows the file that would be replaced: the local one for a download, the
    // remote one for an upload. The second shows the source.
    if (m_notification->download) {
        FillFile("ID_FILE1", localName, m_notification->localSize, m_notification->localTime);
        FillFile("ID_FILE2", remoteName, m_notification->remoteSize, m_notification->remoteTime);
    } else {
        FillFile("ID_FILE1", remoteName, m_notification->remoteSize, m_notification->remoteTime);
        FillFile("ID_FILE2", localName, m_notification->localSize, m_notification->localTime);
    }
    if (wxWindow* upDown = Require(*this, "ID_UPDOWNONLY"))
        upDown->SetLabel(m_notification->download ? _("A&pply only to downloads") : _("A&pply only to uploads"));

    Bind(wxEVT_BUTTON, &CFileExistsDlg::OnOk, this, wxID_OK);
    // wxDialog treats Escape as a click on wxID_CANCEL, so that key ends in OnCancel too.
    Bind(wxEVT_BUTTON, &CFileExistsDlg::OnCancel, this, wxID_CANCEL);
    // Bound without an id, so the handler also receives the "always" box and has to check ids
    // itself.
    Bind(wxEVT_CHECKBOX, &CFileExistsDlg::OnCheck, this);

    // Comes after the labels are filled, because their text decides the size needed; the fitted
    // size then becomes the minimum.
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    return true;
}

// Fills one panel, whose controls are named prefix plus _NAME, _SIZE, _TIME and _ICON. A size of
// -1 and a negative time mean unknown; time is in milliseconds since the epoch, the unit
// wxDateTime takes from a wxLongLong.
void CFileExistsDlg::FillFile(const char* prefix, const wxString& name, std::int64_t size, std::int64_t time) {
    const wxString base(prefix);
    if (auto* label = dynamic_cast<wxStaticText*>(Require(*this, (base + L"_NAME").utf8_str()))) {
        // Three quarters of the display the label is on.
        int display = wxDisplay::GetFromWindow(label);
        // A label that lies on no display gives wxNOT_FOUND, which is no valid index for
        // wxDisplay; the first display stands in.
        if (display == wxNOT_FOUND)
            display = 0;
        // A display 1920 pixels wide gives a limit of 1440.
        const int limit = wxDisplay(static_cast<unsigned int>(display)).GetGeometry().GetWidth() * 3 / 4;
        CControlMeasurer measurer(label);
        // Shortening comes first: doubled ampersands would count towards the measured width though
        // the label shows one, and a cut could split a pair.
        label->SetLabel(FileExistsLogic::EscapeMnemonics(FileExistsLogic::ShortenName(measurer, name, limit)));
    }
    if (auto* label = dynamic_cast<wxStaticText*>(Require(*this, (base + L"_SIZE").utf8_str()))) {
        COptions* options = COptions::Instance();
        // Without an options object the separator is on.
        const bool separator = !options || options->GetOptionNumber(OPTION_SIZE_USETHOUSANDSEP) != 0;
        label->SetLabel(size == -1 ? _("Size unknown") : FormatSizeExplicit(size, true, 0, separator, 0));
    }
    if (auto* label = dynamic_cast<wxStaticText*>(Require(*this, (base + L"_TIME").utf8_str()))) {
        const wxDateTime date = time < 0 ? wxDateTime() : wxDateTime(wxLongLong(time));
        label->SetLabel(date.IsValid() ? date.Format(L"%c") : _("Date/time unknown"));
    }
    if (auto* icon = dynamic_cast<wxStaticBitmap*>(Require(*this, (base + L"_ICON").utf8_str())))
        icon->SetBitmap(IconFor(name));
}

// Tries the icon the system registers for the file's extension, scaled to the theme's size, and
// falls back to the generic file picture when a step fails.
wxBitmap CFileExistsDlg::IconFor(const wxString& name) {
    const wxSize iconSize = CThemeProvider::GetIconSize(1);
    const wxString fileName = name.AfterLast(L'/');
    const int dot = fileName.Find(L'.', true);
    // The last dot counts, so "archive.tar.gz" looks up "gz". A name without a dot, or ending in
    // one, has no extension and goes straight to the fallback.
    if (dot != wxNOT_FOUND && dot + 1 < static_cast<int>(fileName.length())) {
        // Silences wxWidgets' own error messages until the end of this block, since an icon that
        // cannot be loaded is an expected case here.
        wxLogNull noLog;
        // The MIME manager hands over ownership of the object it returns, or null for an unknown
        // extension.
        std::unique_ptr<wxFileType> type(
            wxTheMimeTypesManager->GetFileTypeFromExtension(fileName.Mid(static_cast<std::size_t>(dot) + 1)));
        wxIconLocation location;
        wxImage image;
        if (type && type->GetIcon(&location) && location.IsOk() &&
            image.LoadFile(location.GetFileName(), wxBITMAP_TYPE_ANY) && image.IsOk()) {
            if (image.GetSize() != iconSize)
                image.Rescale(iconSize.x, iconSize.y, wxIMAGE_QUALITY_HIGH);
            // The picture is painted onto the button face colour, so its transparent parts blend
            // in with the dialog.
            wxBitmap bitmap(iconSize.x, iconSize.y);
            wxMemoryDC dc(bitmap);
            dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
            dc.Clear();
            dc.DrawBitmap(wxBitmap(image), 0, 0, true);
            // Releases the bitmap from the drawing context first; a bitmap still selected into one
            // must not be used elsewhere.
            dc.SelectObject(wxNullBitmap);
            return bitmap;
        }
    }
    return wxArtProvider::GetBitmap(L"ART_FILE", wxART_OTHER, iconSize);
}

// Both out values are written even when the result is false. OnOk alone changes the three flags,
// so they are false before an answer and after Cancel.
bool CFileExistsDlg::GetApplyOptions(bool& sameDirectionOnly, bool& queueOnly) const {
    sameDirectionOnly = m_sameDirectionOnly;
    queueOnly = m_queueOnly;
    return m_always;
}

void CFileExistsDlg::OnOk(wxCommandEvent&) {
    // Index -1 yields the fallback code 1 (overwrite), which stands if no button is set. With
    // ID_ACTION3 set, i is 2 and the code becomes 5 (resume).
    m_action = FileExistsLogic::ActionForRadioButton(-1);
    for (int i = 0; i < 7; ++i) {
        if (m_radios[i] && m_radios[i]->GetValue()) {
            m_action = FileExistsLogic::ActionForRadioButton(i);
            break;
        }
    }
    m_always = XRCCTRL(*this, "ID_ALWAYS", wxCheckBox)->GetValue();
    m_sameDirectionOnly = XRCCTRL(*this, "ID_UPDOWNONLY", wxCheckBox)->GetValue();
    m_queueOnly = XRCCTRL(*this, "ID_QUEUEONLY", wxCheckBox)->GetValue();
    EndModal(wxID_OK);
}

void CFileExistsDlg::OnCancel(wxCommandEvent&) {
    // The apply flags stay false, so this skip covers the one transfer.
    m_action = CFileExistsNotification::skip;
    EndModal(wxID_CANCEL);
}

// SetValue sends no checkbox event, so this does not call itself. Clearing "always" later leaves
// the narrowing boxes ticked; GetApplyOptions then returns false, which tells the caller not to
// apply them.
void CFileExistsDlg::OnCheck(wxCommandEvent& event) {
    // The two narrowing boxes only mean something together with "always".
    if ((event.GetId() == XRCID("ID_UPDOWNONLY") || event.GetId() == XRCID("ID_QUEUEONLY")) && event.IsChecked())
        XRCCTRL(*this, "ID_ALWAYS", wxCheckBox)->SetValue(true);
}

bool CDefaultFileExistsDlg::Load(wxWindow* parent, bool forQueueSelection) {
    if (!LoadFromResource(parent, L"ID_DEFAULTFILEEXISTSDLG"))
        return false;
    // Queue use leaves the choices for Run to preset from the caller's codes. A Run with two null
    // pointers relies on the session values set in the other branch, so Load needs false for it.
    if (forQueueSelection) {
        SetLabelById(XRCID("ID_DESCRIPTION"),
                     _("Select default file exists action only for the currently selected files in the queue."));
    } else {
        SetLabelById(XRCID("ID_DESCRIPTION"),
                     _("Select default file exists action if the target file already exists. This selection is "
                       "valid only for the current session."));
        XRCCTRL(*this, "ID_DOWNLOAD_ACTION", wxChoice)
            ->SetSelection(FileExistsLogic::ChoiceIndexForAction(FileExistsLogic::GetSessionDefault(true)));
        XRCCTRL(*this, "ID_UPLOAD_ACTION", wxChoice)
            ->SetSelection(FileExistsLogic::ChoiceIndexForAction(FileExistsLogic::GetSessionDefault(false)));
    }
    WrapWindow(this, "DEFAULTFILEEXISTS", wxSize(0, 0), wxSize(0, 0), 1.8);
    return true;
}

// A single non-null pointer hides the other direction's controls and leaves that direction alone.
// Codes and session defaults change after OK only.
bool CDefaultFileExistsDlg::Run(int* downloadAction, int* uploadAction) {
    wxChoice* download = XRCCTRL(*this, "ID_DOWNLOAD_ACTION", wxChoice);
    wxChoice* upload = XRCCTRL(*this, "ID_UPLOAD_ACTION", wxChoice);
    if (downloadAction)
        download->SetSelection(FileExistsLogic::ChoiceIndexForAction(*downloadAction));
    if (uploadAction)
        upload->SetSelection(FileExistsLogic::ChoiceIndexForAction(*uploadAction));
    if (uploadAction && !downloadAction) {
        XRCCTRL(*this, "ID_DOWNLOAD_ACTION_DESC", wxStaticText)->Hide();
        download->Hide();
    }
    if (downloadAction && !uploadAction) {
        XRCCTRL(*this, "ID_UPLOAD_ACTION_DESC", wxStaticText)->Hide();
        upload->Hide();
    }
    // Laid out again after hiding, so that the hidden row takes no space in the fitted size.
    Layout();
    GetSizer()->Fit(this);

    if (ShowModal() != wxID_OK)
        return false;
    const bool onlyUpload = uploadAction && !downloadAction;
    // With both pointers null the choice goes to the session default; with downloadAction given it
    // goes there instead. Index 4 stands for code 3.
    if (!onlyUpload) {
        const int code = FileExistsLogic::ActionForChoiceIndex(download->GetSelection());
        if (downloadAction)
            *downloadAction = code;
        else if (!uploadAction)
            FileExistsLogic::SetSessionDefault(true, code);
    }
    if (downloadAction && !uploadAction)
        return true;
    const int code = FileExistsLogic::ActionForChoiceIndex(upload->GetSelection());
    if (uploadAction)
        *uploadAction = code;
    else if (!downloadAction)
        FileExistsLogic::SetSessionDefault(false, code);
    return true;
}
