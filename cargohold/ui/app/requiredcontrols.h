#ifndef CARGOHOLD_UI_REQUIREDCONTROLS_H
#define CARGOHOLD_UI_REQUIREDCONTROLS_H

#include <wx/string.h>

#include <initializer_list>

class wxClassInfo;
class wxWindow;

// One control a window's code uses, by its resource name and class.
struct CRequiredControl {
    const char* name;
    wxClassInfo* type;
};

// Checks, right after a window was loaded from its resources, that every control its code uses is there, so
// that an incomplete or outdated resource file ends in a message instead of a crash. GUI thread only.
namespace RequiredControls {

// The name of the first control that the window lacks or that has another class; empty when all are there.
wxString FindMissing(const wxWindow& window, std::initializer_list<CRequiredControl> controls);

// Tells the user (an error message box) that the resource lacks the control, naming both, and that the
// window stays closed.
void ReportMissing(const wxString& resource, const wxString& control);

// Both: true when nothing is missing.
bool Check(const wxWindow& window, const wxString& resource, std::initializer_list<CRequiredControl> controls);

} // namespace RequiredControls

#endif
