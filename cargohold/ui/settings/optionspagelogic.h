#ifndef CARGOHOLD_UI_OPTIONSPAGELOGIC_H
#define CARGOHOLD_UI_OPTIONSPAGELOGIC_H

#include "optionsbase.h"

#include <wx/string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// The values of one settings page's controls by XRC name, window-free: a check box or radio button holds
// "1" or "0", a choice, list box or spin control its index or value as decimal text, a text field its text.
// Lists (the rows of a list control) are kept apart. The page window copies them to and from its controls.
class CPageValues {
public:
    void SetText(const std::string& name, const wxString& text) { m_values[name] = text; }
    void SetBool(const std::string& name, bool value) { m_values[name] = value ? L"1" : L"0"; }
    void SetInt(const std::string& name, int value) { m_values[name] = wxString::Format(L"%d", value); }
    void SetList(const std::string& name, const std::vector<wxString>& rows) { m_lists[name] = rows; }

    wxString Text(const std::string& name) const;
    bool Bool(const std::string& name) const { return Text(name) == L"1"; }
    // -1 for a missing value or one that is no number.
    int Int(const std::string& name) const;
    std::vector<wxString> List(const std::string& name) const;

    bool Has(const std::string& name) const { return m_values.count(name) > 0; }
    const std::map<std::string, wxString>& Values() const { return m_values; }
    const std::map<std::string, std::vector<wxString>>& Lists() const { return m_lists; }

    bool operator==(const CPageValues& other) const { return m_values == other.m_values && m_lists == other.m_lists; }

private:
    std::map<std::string, wxString> m_values;
    std::map<std::string, std::vector<wxString>> m_lists;
};

// One option a page writes: a number, a text the store converts for number options, or a text that is
// converted here and skipped when it is no number.
struct COptionWrite {
    enum class Kind { number, text, textAsNumber };
    unsigned int id = 0;
    Kind kind = Kind::number;
    int number = 0;
    wxString text;

    static COptionWrite Number(unsigned int id, int number) { return {id, Kind::number, number, wxString()}; }
    static COptionWrite Text(unsigned int id, const wxString& text) { return {id, Kind::text, 0, text}; }
    static COptionWrite TextAsNumber(unsigned int id, const wxString& text) {
        return {id, Kind::textAsNumber, 0, text};
    }
    bool operator==(const COptionWrite& other) const {
        return id == other.id && kind == other.kind && number == other.number && text == other.text;
    }
};

// What a page check found: ok, or the control to focus (empty for none) and the message to show.
struct CPageCheck {
    bool ok = true;
    std::string control;
    wxString message;

    static CPageCheck Pass() { return {}; }
    static CPageCheck Fail(const std::string& control, const wxString& message) { return {false, control, message}; }
};

// A whole decimal integer: optional leading white space and sign, then digits only, within 32 bits.
bool ParsePageNumber(const wxString& text, int& value);
// An unsigned decimal integer: digits only, nothing else, within 32 bits.
bool ParseUnsignedPageNumber(const wxString& text, int& value);

// The checks and option mapping of one settings page over plain values. The page window fills its controls
// from Fill, hands their values to Validate (which may tidy them, e.g. trim a field) and to Store. GUI thread.
class COptionsPageLogic {
public:
    virtual ~COptionsPageLogic() = default;

    // The control values for the current settings.
    virtual CPageValues Fill(const COptionsBase& options) = 0;
    virtual CPageCheck Validate(CPageValues& values) {
        (void)values;
        return CPageCheck::Pass();
    }
    // Every option the page would write for these control values, in the page's order.
    virtual std::vector<COptionWrite> Store(const CPageValues& values) = 0;
    // Called after the user changed a control (named by control); a rule may change other values, which the
    // window then shows without change events.
    virtual void React(CPageValues& values, const std::string& control) {
        (void)values;
        (void)control;
    }
    // Which controls are enabled (true) or disabled (false) for these values; controls not named keep their
    // state.
    virtual std::map<std::string, bool> Enabled(const CPageValues& values) const {
        (void)values;
        return {};
    }

    // The writes of current that the values the page was filled with would not have made the same way:
    // options whose controls the user left alone are not written, so a value the store answers in place of
    // the stored one (a fixed answer, a command-line limit) never overwrites what is stored.
    std::vector<COptionWrite> ChangedWrites(const CPageValues& filled, const CPageValues& current);
};

// Performs the writes through the options interface, in order; a textAsNumber write that is no number is
// left out.
void ApplyOptionWrites(COptionsBase& options, const std::vector<COptionWrite>& writes);

#endif
