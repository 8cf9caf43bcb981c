/*
 * Looks up each control by its resource name and stops at the first that is absent or of the wrong
 * class. Check joins the search and the message box, so a caller need only give up opening its
 * window on false.
 */
#include "app/requiredcontrols.h"

#include "app/messagebox.h"

#include <wx/intl.h>
#include <wx/window.h>
#include <wx/xrc/xmlres.h>

namespace RequiredControls {

wxString FindMissing(const wxWindow& window, std::initializer_list<CRequiredControl> controls) {
    for (const CRequiredControl& control : controls) {
        const wxWindow* found = window.FindWindow(XRCID(control.name));
        // A null type accepts any class, and IsKindOf also accepts classes derived from the one
        // asked for.
        if (!found || (control.type && !found->IsKindOf(control.type)))
            return wxString::FromUTF8(control.name);
    }
    return wxString();
}

void ReportMissing(const wxString& resource, const wxString& control) {
    ShowMessageBox(wxString::Format(_("The resource \"%s\" lacks the control \"%s\", so this window cannot be "
                                      "opened.\nThe program's resource files are incomplete or do not match this "
                                      "version; reinstalling it should mend them."),
                                    resource, control),
                   _("Resource file incomplete"), MessageIcon::error);
}

bool Check(const wxWindow& window, const wxString& resource, std::initializer_list<CRequiredControl> controls) {
    const wxString missing = FindMissing(window, controls);
    if (missing.empty())
        return true;
    ReportMissing(resource, missing);
    return false;
}

} // namespace RequiredControls
