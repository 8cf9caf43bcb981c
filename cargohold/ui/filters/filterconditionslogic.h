#ifndef CARGOHOLD_UI_FILTERCONDITIONSLOGIC_H
#define CARGOHOLD_UI_FILTERCONDITIONSLOGIC_H

#include "filters/filtermanager.h"

#include <wx/string.h>

#include <optional>
#include <vector>

// What one condition row shows: the type code of its type choice, the selection of its operator choice,
// and its value (the text field's text, or the value choice's state for attributes and permissions).
struct CConditionRowValues {
    int type = FILTERCOND_NAME;
    int condition = 0;
    wxString text;
    bool set = true; // the value choice: "is set" (true) or "is unset"
};

// The rules of the condition rows behind the filter editor and the search dialog: which types a dialog
// offers and their labels, the operator lists, what a type change keeps, validation of the rows' values
// and the filter built from them. Links wxBase only. GUI thread only.
class CFilterConditionsLogic {
public:
    // The offered types as a set of type bits (63 all, 59 all but Attribute, 51 the search's four).
    explicit CFilterConditionsLogic(int offeredTypes);

    const std::vector<int>& TypeCodes() const { return m_typeCodes; }
    std::vector<wxString> TypeNames() const;
    // The code at an index of the type choice; the first code for an index outside the list.
    int TypeCodeAt(int index) const;
    // The index of a type in the choice; 0 when it is not offered.
    int TypeIndexOf(int type) const;

    static wxString TypeName(int type);
    // The operator choice's entries of a type (for Attribute and Permission: what is tested).
    static std::vector<wxString> OperatorNames(int type);
    static std::vector<wxString> SetValueNames();
    // Attribute and Permission rows show a value choice, the others a text field.
    static bool UsesValueChoice(int type);
    // The operator a row keeps when its type changes: the same number when the new type has it, else 0.
    static int OperatorAfterTypeChange(int condition, int newType);

    // The row values of a filter's conditions, as the rows show them when the filter is loaded; a filter
    // without conditions gets one default row.
    static std::vector<CFilterTest> ConditionsToShow(const CFilterRule& filter);
    static CConditionRowValues RowValuesOf(const CFilterTest& condition);

    struct Validation {
        bool ok = true;
        int row = -1; // the first refused row, -1 when none or without rows
        wxString error;
    };
    // allowEmpty lets rows with an empty value pass (they are left out when building). checkRegexes also
    // refuses a regular-expression row whose pattern does not compile or is longer than 1,000 characters.
    static Validation ValidateConditions(const std::vector<CConditionRowValues>& rows, bool allowEmpty,
                                         bool checkRegexes = false);
    // The filter of the rows: stored[i] is the condition row i was loaded with; name, files, directories and
    // match case stay at their defaults for the caller. Rows whose value is empty or does not parse are left
    // out. matchTypeSelection is the "ID_MATCHTYPE" choice's selection.
    static CFilterRule BuildFilterFromRows(const std::vector<CFilterTest>& stored,
                                           const std::vector<CConditionRowValues>& rows, int matchTypeSelection);

    // A place of the keyboard focus in the rows: a control of row `row`, or the "+" button below them.
    enum RowPart { partType, partOperator, partValue, partRemove, partAdd };
    struct FocusPlace {
        int row = 0; // unused for partAdd
        RowPart part = partType;
        bool operator==(const FocusPlace& other) const {
            return part == other.part && (part == partAdd || row == other.row);
        }
    };
    // Where Tab (forward) or Shift+Tab moves the focus from a row control or "+": along type, operator, value,
    // remove, the next row's type, and from the last row's remove to "+". Empty where the toolkit's own tab
    // order is to move it: back from the first type and on from "+". Every step inside the rows is made here,
    // into a value choice too: the toolkit's choice keeps Tab to itself.
    static std::optional<FocusPlace> NavigationTarget(int rowCount, FocusPlace from, bool forward);

    // A whole decimal integer with an optional sign that is not negative and fits in 64 bits.
    static bool IsValidSize(const wxString& text);

private:
    std::vector<int> m_typeCodes;
};

#endif
