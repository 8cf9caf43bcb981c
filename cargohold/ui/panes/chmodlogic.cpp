/*
 * Keeps the nine bit states and the numeric text in step. A change of the boxes comes in through
 * SetStates and typed text through SetNumeric; both note the last three characters in
 * m_lastNumeric, which a later edit is compared with. ComposePermissionText then reads the text
 * and the states without altering them, so one choice can be applied to entry after entry. A state
 * sits at class * 3 + bit, with read, write and execute as bits 0 to 2.
 */
#include "panes/chmodlogic.h"

#include <wx/intl.h>

namespace {

// Lets 8 and 9 through, unlike IsValidNumeric, so text can be mirrored in the boxes and still not
// be valid.
bool IsDigitOrX(wxUniChar c) {
    return (c >= '0' && c <= '9') || c == 'x';
}

bool IsOn(char state) {
    return state == 2;
}

char Normalised(char state) {
    return (state == 1 || state == 2) ? state : 0;
}

// Bits of one digit: 4 read, 2 write, 1 execute; 8 and 9 count with their three low bits.
void SetClassFromDigit(CChmodLogic::States& states, int cls, int digit) {
    // Digit 5 gives 2, 1, 2. A digit decides all three bits, so none is left at 0.
    states[cls * 3] = (digit & 4) ? 2 : 1;
    states[cls * 3 + 1] = (digit & 2) ? 2 : 1;
    states[cls * 3 + 2] = (digit & 1) ? 2 : 1;
}

} // namespace

// The numeric text stays empty here; until SetStates or SetNumeric runs, ComposePermissionText
// returns an empty text.
CChmodLogic::CChmodLogic(const States& initial) {
    for (size_t i = 0; i < m_states.size(); ++i)
        m_states[i] = Normalised(initial[i]);
}

wxString CChmodLogic::ClassDigits(const States& states) {
    wxString digits;
    for (int cls = 0; cls < 3; ++cls) {
        int value = 0;
        bool undetermined = false;
        for (int bit = 0; bit < 3; ++bit) {
            const char state = states[cls * 3 + bit];
            // One undetermined bit turns the whole class into "x": 2, 0, 1 gives "x", while 2, 1,
            // 2 gives 4 + 1 = "5".
            if (state == 0)
                undetermined = true;
            else if (IsOn(state))
                value |= 4 >> bit;
        }
        digits += undetermined ? wxString(L"x") : wxString::Format(L"%d", value);
    }
    return digits;
}

wxString CChmodLogic::SetStates(const States& states) {
    for (size_t i = 0; i < m_states.size(); ++i)
        m_states[i] = Normalised(states[i]);
    const wxString digits = ClassDigits(m_states);
    // Whatever precedes the last three characters is kept: "0644" with new digits "755" becomes
    // "0755".
    if (m_numeric.length() < 3)
        m_numeric = digits;
    else
        m_numeric = m_numeric.Left(m_numeric.length() - 3) + digits;
    m_lastNumeric = digits;
    return m_numeric;
}

bool CChmodLogic::SetNumeric(const wxString& text) {
    // Stored before the checks, so text that is refused below is still what ComposePermissionText
    // works from. m_lastNumeric keeps the last accepted digits.
    m_numeric = text;
    if (text.length() < 3)
        return false;
    const wxString last = text.Right(3);
    for (wxUniChar c : last) {
        if (!IsDigitOrX(c))
            return false;
    }
    for (int cls = 0; cls < 3; ++cls) {
        const wxUniChar c = last[cls];
        // An unchanged character must not be applied again: "x" may stand for 2, 0, 1, and editing
        // "x44" to "x55" would otherwise reset those owner bits to 0.
        if (m_lastNumeric.length() == 3 && m_lastNumeric[cls] == c)
            continue;
        if (c == 'x') {
            for (int bit = 0; bit < 3; ++bit)
                m_states[cls * 3 + bit] = 0;
        } else {
            SetClassFromDigit(m_states, cls, static_cast<int>(c.GetValue() - '0'));
        }
    }
    m_lastNumeric = last;
    return true;
}

bool CChmodLogic::IsValidNumeric(const wxString& text) {
    if (text.length() != 3 && text.length() != 4)
        return false;
    for (size_t i = 0; i < text.length(); ++i) {
        const wxUniChar c = text[i];
        // "x44" and "0x44" pass; "x644" fails because the leading digit must be octal, and "844"
        // because 8 is not.
        const bool octal = c >= '0' && c <= '7';
        const bool special = text.length() == 4 && i == 0;
        if (!octal && (special || c != 'x'))
            return false;
    }
    return true;
}

wxString CChmodLogic::ComposePermissionText(const States* previous, bool isDir) const {
    wxString text = m_numeric;
    if (text.length() < 3)
        return text;
    const size_t prefixLength = text.length() - 3;
    for (size_t i = prefixLength; i < text.length(); ++i) {
        if (!IsDigitOrX(text[i]))
            return text;
    }

    // With nothing known of the entry, each "x" becomes a whole default digit: "0x4x" gives "0745"
    // for a directory and "0644" for a file.
    if (!previous) {
        const wxString ownerDefault = isDir ? L"7" : L"6";
        const wxString otherDefault = isDir ? L"5" : L"4";
        if (text[prefixLength] == 'x')
            text = text.Left(prefixLength) + ownerDefault + text.Mid(prefixLength + 1);
        for (size_t i = prefixLength + 1; i < text.length(); ++i) {
            if (text[i] == 'x')
                text = text.Left(i) + otherDefault + text.Mid(i + 1);
        }
        // Only the prefix can still hold an "x" at this point.
        text.Replace(L"x", L"0");
        return text;
    }

    // rwxr-xr-x for bits that neither the user nor the entry decide.
    static const char defaults[9] = {2, 2, 2, 2, 1, 2, 2, 1, 2};
    States bits;
    // Each bit is settled on its own: the user's state first, then the entry's, then the default.
    // Owner states 2, 0, 1 over an entry's 1, 2, 2 give 2, 2, 1, which is digit 6. No bit stays 0,
    // so ClassDigits yields no "x".
    for (size_t i = 0; i < bits.size(); ++i) {
        if (m_states[i] != 0)
            bits[i] = m_states[i];
        else if (Normalised((*previous)[i]) != 0)
            bits[i] = (*previous)[i];
        else
            bits[i] = defaults[i];
    }
    return text.Left(prefixLength) + ClassDigits(bits);
}

bool CChmodLogic::ParsePermissionText(wxString text, States& states) {
    // "rw-r--r-- (0644)" is cut down to "0644" and read as digits.
    const size_t open = text.find(L'(');
    if (open != wxString::npos && !text.empty() && text.Last() == ')')
        text = text.Mid(open + 1, text.length() - open - 2);
    if (text.length() < 3)
        return false;

    bool digitsOnly = true;
    for (wxUniChar c : text)
        digitsOnly = digitsOnly && c >= '0' && c <= '9';
    if (digitsOnly) {
        const wxString last = text.Right(3);
        for (int cls = 0; cls < 3; ++cls)
            SetClassFromDigit(states, cls, static_cast<int>(last[cls].GetValue() - '0'));
        return true;
    }

    // One type character, which is not looked at, and nine permission letters.
    if (text.length() != 10)
        return false;
    static const wchar_t letters[3] = {L'r', L'w', L'x'};
    for (int i = 0; i < 9; ++i) {
        const wxUniChar c = text[i + 1];
        // A character other than the expected letter reads as off. Lower-case "s" and "t" include
        // execute; "S" and "T" do not, so they count as off.
        bool on = c == letters[i % 3];
        if (i == 2 || i == 5)
            on = on || c == 's';
        if (i == 8)
            on = on || c == 't';
        states[i] = on ? 2 : 1;
    }
    return true;
}

// The name is used only for a single entry; with both counts 0 the text for several files is
// returned.
wxString CChmodLogic::Description(int files, int dirs, const wxString& name) {
    if (!dirs) {
        if (files == 1)
            return wxString::Format(_("Please select the new attributes for the file \"%s\"."), name);
        return _("Please select the new attributes for the selected files.");
    }
    if (!files) {
        if (dirs == 1)
            return wxString::Format(_("Please select the new attributes for the directory \"%s\"."), name);
        return _("Please select the new attributes for the selected directories.");
    }
    return _("Please select the new attributes for the selected files and directories.");
}
