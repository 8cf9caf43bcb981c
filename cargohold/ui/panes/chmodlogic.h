#ifndef CARGOHOLD_UI_CHMODLOGIC_H
#define CARGOHOLD_UI_CHMODLOGIC_H

#include <wx/string.h>

#include <array>

// What the permissions dialog decides, without its window: nine bit states (owner, group, public; read,
// write, execute each; 0 undetermined, 1 off, 2 on), the numeric field that mirrors them, reading a listing's
// permission text and composing the text sent for one entry. GUI thread only.
class CChmodLogic {
public:
    using States = std::array<char, 9>;

    // The initial states; any value other than 1 and 2 counts as undetermined.
    explicit CChmodLogic(const States& initial = States{});

    const States& GetStates() const { return m_states; }
    const wxString& GetNumeric() const { return m_numeric; }

    // The boxes changed: their states replace the last three characters of the numeric text, which is
    // returned. A text shorter than three characters is replaced whole.
    wxString SetStates(const States& states);
    // The user edited the numeric text: the classes whose character changed take its value; false when the
    // text ends in anything but three digits or "x", which leaves the states alone.
    bool SetNumeric(const wxString& text);

    // The text is three octal digits or "x", optionally after one special-bit octal digit.
    static bool IsValidNumeric(const wxString& text);
    // The permission text to send for an entry whose own states are previous (null when unknown).
    wxString ComposePermissionText(const States* previous, bool isDir) const;
    // Reads "drwxr-xr-x", "0644", or a symbolic text followed by the numeric form in parentheses.
    static bool ParsePermissionText(wxString text, States& states);

    static wxString Description(int files, int dirs, const wxString& name);

private:
    static wxString ClassDigits(const States& states);

    States m_states;
    wxString m_numeric;
    wxString m_lastNumeric;
};

#endif
