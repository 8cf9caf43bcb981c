/*
 * Stores page values as text under control names, parses numbers out of them, and finds and
 * applies the option writes that a change calls for. ChangedWrites runs the page's Store on the
 * filled and the current values and compares the results, and ApplyOptionWrites carries the
 * remaining writes to the options. Both parsers leave their output alone on failure, so callers
 * may preset it.
 */
#include "settings/optionspagelogic.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// The digits are checked by hand because strtoll would also accept blanks and a sign. The check
// begins at start, but the conversion covers the whole text, so a prefix the caller has already
// approved is allowed.
bool ParseDigits(const std::string& text, size_t start, int& value) {
    if (start >= text.size())
        return false;
    for (size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    // strtoll sets errno only on an error, so an old value has to be cleared first.
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    // 2147483648 fits a long long but not an int, and is refused here.
    if (errno == ERANGE || number < INT_MIN || number > INT_MAX || *end)
        return false;
    value = static_cast<int>(number);
    return true;
}

} // namespace

// A missing name and an empty value both give empty text, so the caller cannot tell them apart.
wxString CPageValues::Text(const std::string& name) const {
    const auto found = m_values.find(name);
    return found == m_values.end() ? wxString() : found->second;
}

// -1 covers a missing name and text that is no number, and is also what a list without a selection
// stores.
int CPageValues::Int(const std::string& name) const {
    int value = -1;
    if (!ParsePageNumber(Text(name), value))
        return -1;
    return value;
}

std::vector<wxString> CPageValues::List(const std::string& name) const {
    const auto found = m_lists.find(name);
    return found == m_lists.end() ? std::vector<wxString>() : found->second;
}

bool ParsePageNumber(const wxString& text, int& value) {
    const std::string utf8 = text.utf8_string();
    size_t i = 0;
    // Skips the same blanks strtoll would. For " -5", i stops at the sign, the digits start one
    // further on, and the result is -5; "5 " fails because trailing blanks are not digits.
    while (i < utf8.size() && (utf8[i] == ' ' || (utf8[i] >= '\t' && utf8[i] <= '\r')))
        ++i;
    size_t digits = i;
    if (digits < utf8.size() && (utf8[digits] == '+' || utf8[digits] == '-'))
        ++digits;
    int parsed = 0;
    if (!ParseDigits(utf8, digits, parsed))
        return false;
    // strtoll from the sign on, so the sign counts.
    errno = 0;
    const long long number = std::strtoll(utf8.c_str() + i, nullptr, 10);
    if (errno == ERANGE || number < INT_MIN || number > INT_MAX)
        return false;
    value = static_cast<int>(number);
    return true;
}

bool ParseUnsignedPageNumber(const wxString& text, int& value) {
    return ParseDigits(text.utf8_string(), 0, value);
}

std::vector<COptionWrite> COptionsPageLogic::ChangedWrites(const CPageValues& filled, const CPageValues& current) {
    const std::vector<COptionWrite> before = Store(filled);
    std::vector<COptionWrite> changed;
    // A write counts as unchanged only if an equal one came from the filled values. If just one
    // box was toggled, the one write that differs is returned; the order of Store is kept.
    for (const COptionWrite& write : Store(current)) {
        bool same = false;
        for (const COptionWrite& old : before)
            if (old == write)
                same = true;
        if (!same)
            changed.push_back(write);
    }
    return changed;
}

void ApplyOptionWrites(COptionsBase& options, const std::vector<COptionWrite>& writes) {
    for (const COptionWrite& write : writes) {
        switch (write.kind) {
        case COptionWrite::Kind::number:
            options.SetOptionNumber(write.id, write.number);
            break;
        case COptionWrite::Kind::text:
            options.SetOptionText(write.id, write.text);
            break;
        case COptionWrite::Kind::textAsNumber: {
            int number = 0;
            // Text that does not parse leaves the option as it is.
            if (ParsePageNumber(write.text, number))
                options.SetOptionNumber(write.id, number);
            break;
        }
        }
    }
}
