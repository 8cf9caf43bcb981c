/*
 * Fills the About dialog from its XRC resource and builds the plain text its copy button puts on
 * the clipboard. Create looks up each control by name and puts in build details, library versions
 * and system data; a pair without a value is hidden. GetCopyText fetches the values afresh instead
 * of reading the labels, and asks the controls only whether a pair is shown. Create therefore has
 * to succeed before the copied text is complete.
 */
#include "app/aboutdialog.h"

#include "app/builddetails.h"
#include "enginehelpers.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/hyperlink.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

namespace {

const wchar_t* const webAddress = L"https://wharfside.invalid/";

// The cast also rejects a control of another type, so false means either that the name is absent
// or that it is not a static text.
bool SetText(wxWindow* dialog, const char* name, const wxString& text) {
    wxStaticText* control = dynamic_cast<wxStaticText*>(dialog->FindWindow(XRCID(name)));
    if (!control)
        return false;
    control->SetLabel(text);
    return true;
}

// Shows the value pair with the text, or hides both when it is empty; false when either is missing.
bool SetPair(wxWindow* dialog, const char* value, const char* label, const wxString& text) {
    // Both windows are looked up before the text is tested, so a resource lacking one of them
    // fails even when the pair would be hidden.
    wxWindow* valueWindow = dialog->FindWindow(XRCID(value));
    wxWindow* labelWindow = dialog->FindWindow(XRCID(label));
    if (!valueWindow || !labelWindow)
        return false;
    if (text.empty()) {
        valueWindow->Hide();
        labelWindow->Hide();
    } else
        SetText(dialog, value, text);
    return true;
}

wxString ToolkitVersion() {
    return wxString::Format(L"%d.%d.%d", wxMAJOR_VERSION, wxMINOR_VERSION, wxRELEASE_NUMBER);
}

} // namespace

bool CAboutDialog::Create(wxWindow* parent) {
    if (!LoadFromResource(parent, L"ID_ABOUT"))
        return false;
    if (wxHyperlinkCtrl* link = XRCCTRL(*this, "ID_URL", wxHyperlinkCtrl)) {
        link->SetLabel(webAddress);
        link->SetURL(webAddress);
    }
    SetText(this, "ID_COPYRIGHT", L"Copyright (C) the Wharfside developers");
    if (!SetText(this, "ID_VERSION", CBuildDetails::GetVersionText()))
        return false;
    if (!SetPair(this, "ID_HOST", "ID_HOST_DESC", CBuildDetails::GetTargetSystem()) ||
        !SetPair(this, "ID_BUILD", "ID_BUILD_DESC", CBuildDetails::GetBuildSystem()))
        return false;
    if (!SetText(this, "ID_BUILDDATE", CBuildDetails::GetBuildDateString()))
        return false;
    wxString compiler = CBuildDetails::GetCompiler();
    // Only the label gets the wrapped string. GetCopyText asks CBuildDetails again, so the
    // wrapping does not reach the clipboard.
    WrapText(this, compiler, 200);
    if (!SetText(this, "ID_COMPILEDWITH", compiler))
        return false;
    m_wrappedFlags = CBuildDetails::GetCompilerFlags();
    if (!m_wrappedFlags.empty())
        WrapText(this, m_wrappedFlags, 200);
    if (!SetPair(this, "ID_CFLAGS", "ID_CFLAGS_DESC", m_wrappedFlags))
        return false;
    // The toolkit this program really runs with.
    SetText(this, "ID_VER_WX", ToolkitVersion());
    SetText(this, "ID_VER_GNUTLS", GetDependencyVersion(0));

    // A major version that is not above 0 counts as unknown: the text stays empty and SetPair
    // hides the row. With 10 and 0 the label reads "10.0".
    int major = -1;
    int minor = -1;
    wxGetOsVersion(&major, &minor);
    if (!SetPair(this, "ID_SYSTEM_NAME", "ID_SYSTEM_NAME_DESC", wxGetOsDescription()) ||
        !SetPair(this, "ID_SYSTEM_VER", "ID_SYSTEM_VER_DESC",
                 major > 0 ? wxString::Format(L"%d.%d", major, minor) : wxString()))
        return false;
    wxWindow* platform = FindWindow(XRCID("ID_SYSTEM_PLATFORM"));
    wxWindow* platformLabel = FindWindow(XRCID("ID_SYSTEM_PLATFORM_DESC"));
    if (!platform || !platformLabel)
        return false;
    // The platform pair is required but never shown. It is hidden before Fit below, so the sizer
    // reserves no room for it.
    platform->Hide();
    platformLabel->Hide();

    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_OK); }, wxID_OK);
    Bind(wxEVT_BUTTON, &CAboutDialog::OnCopy, this, XRCID("ID_COPY"));
    // Sizing comes last because the label texts and the hidden rows decide how much room the
    // dialog needs.
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    return true;
}

// Tests the window's own visibility flag, not that of its parents, so the answer holds even while
// the dialog is not on screen.
bool CAboutDialog::ShownField(const char* name) const {
    wxWindow* window = FindWindow(XRCID(name));
    return window && window->IsShown();
}

wxString CAboutDialog::GetCopyText() const {
    wxString text = L"Wharfside Client\n----------------\n\n";
    text += L"Version:          " + CBuildDetails::GetVersionText() + L"\n";
    text += L"\nBuild information:\n";
    if (ShownField("ID_HOST"))
        text += L"  Compiled for:   " + CBuildDetails::GetTargetSystem() + L"\n";
    if (ShownField("ID_BUILD"))
        text += L"  Compiled on:    " + CBuildDetails::GetBuildSystem() + L"\n";
    text += L"  Build date:     " + CBuildDetails::GetBuildDateString() + L"\n";
    text += L"  Compiled with:  " + CBuildDetails::GetCompiler() + L"\n";
    if (ShownField("ID_CFLAGS"))
        text += L"  Compiler flags: " + CBuildDetails::GetCompilerFlags() + L"\n";
    text += L"\nLinked against:\n  wxWidgets:      " + ToolkitVersion() + L"\n";
    text += L"  GnuTLS:         " + GetDependencyVersion(0) + L"\n";
    text += L"\nOperating system:\n";
    if (ShownField("ID_SYSTEM_NAME"))
        text += L"  Name:           " + wxGetOsDescription() + L"\n";
    int major = -1;
    int minor = -1;
    wxGetOsVersion(&major, &minor);
    if (ShownField("ID_SYSTEM_VER"))
        text += wxString::Format(L"  Version:        %d.%d\n", major, minor);
    return text;
}

void CAboutDialog::OnCopy(wxCommandEvent&) {
    if (!wxTheClipboard->Open()) {
        wxMessageBox(_("Could not open clipboard"), _("Could not copy data"), wxICON_EXCLAMATION);
        return;
    }
    // The clipboard takes ownership of the data object, so it is not deleted here. Flush asks for
    // the text to stay available after the program exits, and Close releases the clipboard to
    // other programs.
    wxTheClipboard->SetData(new wxTextDataObject(GetCopyText()));
    wxTheClipboard->Flush();
    wxTheClipboard->Close();
}
