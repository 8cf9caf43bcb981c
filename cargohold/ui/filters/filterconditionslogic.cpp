/*
 * Turns the conditions of a filter into the values the rows show, checks those values and builds a
 * filter from them again, without touching a window. ConditionsToShow and RowValuesOf serve
 * loading; ValidateConditions comes before BuildFilterFromRows, since the builder drops a row it
 * cannot use without reporting it. An operator is stored as its position in the list OperatorNames
 * returns, so the order of those lists is part of what a filter means. The sole state is the list
 * of offered types, filled by the constructor and read when a choice index is mapped to a type
 * code or back.
 */
#include "filters/filterconditionslogic.h"

#include <wx/intl.h>

#include <cstdint>
#include <cwchar>
#include <limits>

namespace {

// Fixes the order of the entries in the type choice, whatever the numeric values of the codes are.
const int typeOrder[] = {FILTERCOND_NAME,       FILTERCOND_SIZE, FILTERCOND_ATTRIBUTE,
                         FILTERCOND_PERMISSION, FILTERCOND_PATH, FILTERCOND_DATE};

bool IsTextType(int type) {
    return type == FILTERCOND_NAME || type == FILTERCOND_PATH;
}

} // namespace

// Each code is tested as a bit of offeredTypes. Bits without an entry in typeOrder are ignored,
// and a mask without a known bit leaves the list empty, a case TypeCodeAt covers.
CFilterConditionsLogic::CFilterConditionsLogic(int offeredTypes) {
    for (int type : typeOrder)
        if (offeredTypes & type)
            m_typeCodes.push_back(type);
}

std::vector<wxString> CFilterConditionsLogic::TypeNames() const {
    std::vector<wxString> names;
    for (int type : m_typeCodes)
        names.push_back(TypeName(type));
    return names;
}

// A choice without a selection reports -1, which lands on the first offered type. Callers thus get
// a usable code even when nothing is offered.
int CFilterConditionsLogic::TypeCodeAt(int index) const {
    if (m_typeCodes.empty())
        return FILTERCOND_NAME;
    if (index < 0 || index >= static_cast<int>(m_typeCodes.size()))
        return m_typeCodes[0];
    return m_typeCodes[index];
}

// 0 is also the index of the first offered type, so the result alone does not tell whether the
// type was found.
int CFilterConditionsLogic::TypeIndexOf(int type) const {
    for (std::size_t i = 0; i < m_typeCodes.size(); ++i)
        if (m_typeCodes[i] == type)
            return static_cast<int>(i);
    return 0;
}

wxString CFilterConditionsLogic::TypeName(int type) {
    switch (type) {
    case FILTERCOND_NAME:
        return _("Filename");
    case FILTERCOND_SIZE:
        return _("Filesize");
    case FILTERCOND_ATTRIBUTE:
        return _("Attribute");
    case FILTERCOND_PERMISSION:
        return _("Permission");
    case FILTERCOND_PATH:
        return _("Path");
    case FILTERCOND_DATE:
        return _("Date");
    default:
        return wxString();
    }
}

// Reordering or inserting entries would change the meaning of conditions that already hold a
// number; ValidateConditions also relies on "matches regex" being number 4.
std::vector<wxString> CFilterConditionsLogic::OperatorNames(int type) {
    switch (type) {
    case FILTERCOND_NAME:
    case FILTERCOND_PATH:
        return {_("contains"),     _("is equal to"),   _("begins with"),
                _("ends with"),    _("matches regex"), _("does not contain")};
    case FILTERCOND_SIZE:
        return {_("greater than"), _("equals"), _("does not equal"), _("less than")};
    case FILTERCOND_DATE:
        return {_("before"), _("equals"), _("does not equal"), _("after")};
    case FILTERCOND_ATTRIBUTE:
        return {_("Archive"), _("Compressed"), _("Encrypted"), _("Hidden"), _("Read-only"), _("System")};
    case FILTERCOND_PERMISSION:
        return {_("owner readable"), _("owner writeable"), _("owner executable"),
                _("group readable"), _("group writeable"), _("group executable"),
                _("world readable"), _("world writeable"), _("world executable")};
    default:
        return {};
    }
}

std::vector<wxString> CFilterConditionsLogic::SetValueNames() {
    return {_("is set"), _("is unset")};
}

bool CFilterConditionsLogic::UsesValueChoice(int type) {
    return type == FILTERCOND_ATTRIBUTE || type == FILTERCOND_PERMISSION;
}

// The number survives, not its meaning: 4 is "matches regex" for a name, becomes "group writeable"
// for Permission with its nine entries, and falls back to 0 for Size, whose last number is 3. A
// type without operators gives 0 as well.
int CFilterConditionsLogic::OperatorAfterTypeChange(int condition, int newType) {
    const int count = static_cast<int>(OperatorNames(newType).size());
    return condition >= 0 && condition < count ? condition : 0;
}

std::vector<CFilterTest> CFilterConditionsLogic::ConditionsToShow(const CFilterRule& filter) {
    std::vector<CFilterTest> conditions = filter.conditions;
    if (conditions.empty())
        conditions.emplace_back();
    return conditions;
}

CConditionRowValues CFilterConditionsLogic::RowValuesOf(const CFilterTest& condition) {
    CConditionRowValues values;
    values.type = condition.type;
    values.condition = condition.condition;
    // Any value other than "0" counts as set, an empty one included; BuildFilterFromRows writes
    // back exactly "1" or "0".
    if (UsesValueChoice(condition.type))
        values.set = condition.value != L"0";
    else
        values.text = condition.value;
    return values;
}

bool CFilterConditionsLogic::IsValidSize(const wxString& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.length() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Refuses empty text and a sign without digits.
    if (i == text.length())
        return false;
    std::uint64_t value = 0;
    for (; i < text.length(); ++i) {
        const wxUniChar c = text[i];
        if (c < '0' || c > '9')
            return false;
        const unsigned digit = static_cast<unsigned>(c.GetValue() - '0');
        // Tested before multiplying, so value cannot overflow. The maximum is 9223372036854775807:
        // after 922337203685477580 a 7 is accepted, since (max - 7) / 10 equals value, while an 8
        // lowers the quotient by one and is refused.
        if (value > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    // "-0" passes, "-5" does not.
    return !negative || value == 0;
}

CFilterConditionsLogic::Validation CFilterConditionsLogic::ValidateConditions(
    const std::vector<CConditionRowValues>& rows, bool allowEmpty, bool checkRegexes) {
    Validation result;
    // No row can be blamed here, so result.row stays at -1.
    if (rows.empty()) {
        if (!allowEmpty) {
            result.ok = false;
            result.error = _("Each filter needs at least one condition.");
        }
        return result;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const CConditionRowValues& row = rows[i];
        wxString error;
        switch (row.type) {
        case FILTERCOND_NAME:
        case FILTERCOND_PATH:
            // Condition 4 is "matches regex". The pattern is compiled just to learn whether it
            // works; the compiled form is not kept.
            if (row.text.empty()) {
                if (!allowEmpty)
                    error = _("At least one filter condition is incomplete");
            } else if (checkRegexes && row.condition == 4 && !CompileFilterRegex(row.text)) {
                error = wxString::Format(
                    _("The regular expression of this condition is invalid or longer than %d characters."),
                    static_cast<int>(kMaxFilterRegexLength));
            }
            break;
        case FILTERCOND_SIZE:
            // Emptiness is tested first because IsValidSize refuses empty text by itself.
            if (!(allowEmpty && row.text.empty()) && !IsValidSize(row.text))
                error = _("Invalid size in condition");
            break;
        case FILTERCOND_DATE:
            if (!(allowEmpty && row.text.empty())) {
                wxDateTime date;
                if (!ParseFilterDate(row.text, date))
                    error = _("Please enter a date of the form YYYY-MM-DD such as for example 2010-07-18.");
            }
            break;
        // Attribute and Permission take their value from a choice, so there is no text to refuse.
        default:
            break;
        }
        if (!error.empty()) {
            result.ok = false;
            result.row = static_cast<int>(i);
            result.error = error;
            return result;
        }
    }
    return result;
}

CFilterRule CFilterConditionsLogic::BuildFilterFromRows(const std::vector<CFilterTest>& stored,
                                                         const std::vector<CConditionRowValues>& rows,
                                                         int matchTypeSelection) {
    CFilterRule filter;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const CConditionRowValues& row = rows[i];
        // Starting from the stored condition keeps whatever the rows do not show. Index i must
        // mean the same condition in both vectors; rows beyond the stored ones start from
        // defaults.
        CFilterTest test = i < stored.size() ? stored[i] : CFilterTest();
        test.type = row.type;
        test.condition = row.condition;
        // A compiled expression copied from the stored condition belongs to the old pattern.
        // Nothing here compiles the new one.
        test.regex.reset();
        if (IsTextType(row.type)) {
            if (row.text.empty())
                continue;
            test.value = row.text;
        } else if (row.type == FILTERCOND_SIZE) {
            if (row.text.empty())
                continue;
            test.value = row.text;
            // Relies on IsValidSize having accepted the text: the number then fits the signed type
            // and the cast keeps its value.
            test.number = static_cast<std::int64_t>(std::wcstoull(row.text.wc_str(), nullptr, 10));
        } else if (UsesValueChoice(row.type)) {
            test.value = row.set ? L"1" : L"0";
            test.number = row.set ? 1 : 0;
        } else if (row.type == FILTERCOND_DATE) {
            wxDateTime date;
            if (row.text.empty() || !ParseFilterDate(row.text, date))
                continue;
            test.value = row.text;
            test.date = date;
        } else {
            continue;
        }
        // filter.matchCase still has its default here. A caller that changes it afterwards has to
        // copy it into the conditions too, as StoreCurrentFilter does.
        test.matchCase = filter.matchCase;
        filter.conditions.push_back(std::move(test));
    }
    // Anything else, such as -1 for no selection, becomes FILTERMATCH_ALL.
    filter.matchType = matchTypeSelection == FILTERMATCH_ANY || matchTypeSelection == FILTERMATCH_NONE
                           ? matchTypeSelection
                           : FILTERMATCH_ALL;
    return filter;
}

std::optional<CFilterConditionsLogic::FocusPlace> CFilterConditionsLogic::NavigationTarget(int rowCount,
                                                                                          FocusPlace from,
                                                                                          bool forward) {
    // "+" belongs to no row, so its row number is not checked. A row outside the list leaves the
    // move to the toolkit.
    if (from.part != partAdd && (from.row < 0 || from.row >= rowCount))
        return std::nullopt;
    const int row = from.row;
    if (forward) {
        switch (from.part) {
        case partType:
            return FocusPlace{row, partOperator};
        case partOperator:
            return FocusPlace{row, partValue};
        case partValue:
            return FocusPlace{row, partRemove};
        case partRemove:
            if (row + 1 < rowCount)
                return FocusPlace{row + 1, partType};
            return FocusPlace{0, partAdd};
        case partAdd:
            return std::nullopt;
        }
        return std::nullopt;
    }
    switch (from.part) {
    // With three rows, Shift+Tab on "+" goes to the remove button of row 2.
    case partAdd:
        if (rowCount > 0)
            return FocusPlace{rowCount - 1, partRemove};
        return std::nullopt;
    case partRemove:
        return FocusPlace{row, partValue};
    case partValue:
        return FocusPlace{row, partOperator};
    case partOperator:
        return FocusPlace{row, partType};
    case partType:
        if (row > 0)
            return FocusPlace{row - 1, partRemove};
        return std::nullopt;
    }
    return std::nullopt;
}
