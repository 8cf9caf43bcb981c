/*
 * Decides which file entries are hidden. The filters, the sets that enable them per side, the
 * current set index and the suspend switch are static, so all manager objects work on one store. A
 * query for an item takes the local or remote flags of the current set and runs the enabled rules;
 * a rule evaluates its conditions in order and stops at the first that settles the result.
 * InstallFilters replaces the store and compiles the expressions, without which a
 * regular-expression condition cannot match.
 */
#include "filtermanager.h"

#include <wx/log.h>

std::vector<CFilterRule> CFilterManager::s_filters;
std::vector<CFilterRuleSet> CFilterManager::s_sets;
unsigned int CFilterManager::s_currentSet = 0;
bool CFilterManager::s_switchedOff = false;

namespace {

// A condition that cannot be judged yields skip and counts neither for nor against the entry,
// whereas nonMatch makes an ALL rule fail.
enum class Outcome { match, nonMatch, skip };

Outcome TextCondition(const CFilterTest& test, const wxString& text, bool matchCase) {
    if (test.condition == 4) {
        // A missing or invalid expression is a nonMatch rather than a skip, so it makes an ALL
        // rule fail.
        if (!test.regex || !test.regex->IsValid())
            return Outcome::nonMatch;
        return test.regex->Matches(text) ? Outcome::match : Outcome::nonMatch;
    }
    wxString subject = text;
    wxString value = test.value;
    if (!matchCase) {
        subject.MakeLower();
        value.MakeLower();
    }
    bool result = false;
    switch (test.condition) {
    case 0:
        result = subject.find(value) != wxString::npos;
        break;
    case 1:
        result = subject == value;
        break;
    case 2:
        result = subject.length() >= value.length() && subject.compare(0, value.length(), value) == 0;
        break;
    case 3:
        // The length test must come first because the start offset is unsigned: 3 characters
        // against a value of 5 would wrap around. For "a.txt" and ".txt" the comparison starts at
        // 5 - 4 = 1.
        result = subject.length() >= value.length() &&
                 subject.compare(subject.length() - value.length(), value.length(), value) == 0;
        break;
    case 5:
        result = subject.find(value) == wxString::npos;
        break;
    default:
        return Outcome::nonMatch;
    }
    return result ? Outcome::match : Outcome::nonMatch;
}

Outcome Evaluate(const CFilterTest& test, const CFilterRule& rule, const wxString& name, const wxString& path,
                 std::int64_t size, int attributes, const wxDateTime* date) {
    switch (test.type) {
    case FILTERCOND_NAME:
        return TextCondition(test, name, rule.matchCase);
    case FILTERCOND_PATH:
        return TextCondition(test, path, rule.matchCase);
    case FILTERCOND_SIZE: {
        // Without this exit the -1 would be compared as a real size and would count as smaller
        // than 0 bytes.
        if (size == -1)
            return Outcome::skip;
        bool result = false;
        switch (test.condition) {
        case 0:
            result = size > test.number;
            break;
        case 1:
            result = size == test.number;
            break;
        case 2:
            result = size != test.number;
            break;
        case 3:
            result = size < test.number;
            break;
        default:
            return Outcome::nonMatch;
        }
        return result ? Outcome::match : Outcome::nonMatch;
    }
    case FILTERCOND_ATTRIBUTE:
        return Outcome::skip;
    case FILTERCOND_PERMISSION: {
        if (attributes == -1)
            return Outcome::skip;
        // The condition is an index into this table, from owner read down to execute for others.
        // With mode 0644, condition 1 tests 0200, which is set, so number 1 matches and number 0
        // does not.
        static const int bits[] = {0400, 0200, 0100, 040, 020, 010, 04, 02, 01};
        const bool set = test.condition >= 0 && test.condition <= 8 && (attributes & bits[test.condition]) != 0;
        return (set ? 1 : 0) == test.number ? Outcome::match : Outcome::nonMatch;
    }
    case FILTERCOND_DATE: {
        // Unlike an unknown size, a missing date is a nonMatch and makes an ALL rule fail.
        if (!date || !date->IsValid() || !test.date.IsValid())
            return Outcome::nonMatch;
        // The time of day is cut off on a copy because the condition holds midnight: an entry from
        // 17:40 on that day becomes 00:00 and compares as equal, not later.
        wxDateTime day = *date;
        day.ResetTime();
        bool result = false;
        switch (test.condition) {
        case 0:
            result = day.IsEarlierThan(test.date);
            break;
        case 1:
            result = day.IsEqualTo(test.date);
            break;
        case 2:
            result = !day.IsEqualTo(test.date);
            break;
        case 3:
            result = day.IsLaterThan(test.date);
            break;
        default:
            return Outcome::nonMatch;
        }
        return result ? Outcome::match : Outcome::nonMatch;
    }
    default:
        return Outcome::nonMatch;
    }
}

} // namespace

// Checks whether the rule covers this kind of entry, then lets the conditions decide: ALL ends at
// the first nonMatch, ANY and NONE end at the first match.
bool CFilterRule::Matches(const wxString& entryName, const wxString& path, bool isDir, std::int64_t size,
                          int attributes, const wxDateTime* date) const {
    if (isDir ? !applyToDirs : !applyToFiles)
        return false;
    for (const CFilterTest& test : conditions) {
        const Outcome outcome = Evaluate(test, *this, entryName, path, size, attributes, date);
        if (outcome == Outcome::nonMatch && matchType == FILTERMATCH_ALL)
            return false;
        if (outcome == Outcome::match) {
            if (matchType == FILTERMATCH_ANY)
                return true;
            if (matchType == FILTERMATCH_NONE)
                return false;
        }
    }
    // Reached when no condition settled the result, which includes an empty list and one where
    // every condition was skipped. ALL and NONE then match, ANY does not.
    return matchType != FILTERMATCH_ANY;
}

bool CFilterRule::CompileRegexes() {
    for (CFilterTest& test : conditions) {
        if ((test.type == FILTERCOND_NAME || test.type == FILTERCOND_PATH) && test.condition == 4) {
            // A new object is made instead of recompiling the old one, because copies of the
            // condition share the pointer and would see their expression change.
            auto regex = std::make_shared<wxRegEx>();
            // An invalid expression would otherwise log; the condition just never matches.
            wxLogNull noLog;
            if (!regex->Compile(test.value)) {
                // Dropping the old expression keeps it from being matched in place of the text
                // that failed to compile.
                test.regex.reset();
                return false;
            }
            test.regex = std::move(regex);
        } else {
            test.regex.reset();
        }
    }
    return true;
}

bool CFilterRule::HasConditionOfType(int type) const {
    for (const CFilterTest& test : conditions)
        if (test.type == type)
            return true;
    return false;
}

bool CFilterRule::IsLocalOnly() const {
    return HasConditionOfType(FILTERCOND_ATTRIBUTE) || HasConditionOfType(FILTERCOND_PERMISSION);
}

CFilterManager::CFilterManager() { EnsureSet(); }

// Keeps the rule that the queries rely on when they index s_sets: at least one set exists and
// s_currentSet points into it. With two sets, an index of 5 falls back to 0.
void CFilterManager::EnsureSet() {
    if (s_sets.empty()) {
        CFilterRuleSet set;
        set.local.assign(s_filters.size(), false);
        set.remote.assign(s_filters.size(), false);
        s_sets.push_back(std::move(set));
    }
    if (s_currentSet >= s_sets.size())
        s_currentSet = 0;
}

bool CFilterManager::IsItemFiltered(const wxString& name, const wxString& path, bool isDir, std::int64_t size,
                                    bool local, int attributes, const wxDateTime* date) const {
    if (s_switchedOff || s_sets.empty())
        return false;
    const CFilterRuleSet& set = s_sets[s_currentSet];
    const std::vector<bool>& enabled = local ? set.local : set.remote;
    // One matching rule is enough to hide the entry. The second bound keeps the index inside the
    // flags if they are fewer than the filters.
    for (std::size_t i = 0; i < s_filters.size() && i < enabled.size(); ++i)
        if (enabled[i] && s_filters[i].Matches(name, path, isDir, size, attributes, date))
            return true;
    return false;
}

bool CFilterManager::MatchesAnyFilter(const std::vector<CFilterRule>& filters, const wxString& name,
                                      const wxString& path, bool isDir, std::int64_t size, int attributes,
                                      const wxDateTime* date) {
    for (const CFilterRule& rule : filters)
        if (rule.Matches(name, path, isDir, size, attributes, date))
            return true;
    return false;
}

// Copies out the rules that IsItemFiltered would apply to this side, so they can be passed to
// MatchesAnyFilter later and are unaffected by a new InstallFilters. The result is empty while
// filtering is suspended.
std::vector<CFilterRule> CFilterManager::CollectActiveFilters(bool local) const {
    std::vector<CFilterRule> active;
    if (s_switchedOff || s_sets.empty())
        return active;
    const CFilterRuleSet& set = s_sets[s_currentSet];
    const std::vector<bool>& enabled = local ? set.local : set.remote;
    for (std::size_t i = 0; i < s_filters.size() && i < enabled.size(); ++i)
        if (enabled[i])
            active.push_back(s_filters[i]);
    return active;
}

bool CFilterManager::HasEnabledFilters(bool ignoreSwitch) const {
    if (s_sets.empty() || s_filters.empty() || (s_switchedOff && !ignoreSwitch))
        return false;
    const CFilterRuleSet& set = s_sets[s_currentSet];
    // A filter enabled on either side counts; each flag list is checked against its own length.
    for (std::size_t i = 0; i < s_filters.size(); ++i)
        if ((i < set.local.size() && set.local[i]) || (i < set.remote.size() && set.remote[i]))
            return true;
    return false;
}

bool CFilterManager::LocalAndRemoteFiltersEqual() const {
    if (s_filters.empty() || s_sets.empty())
        return true;
    const CFilterRuleSet& set = s_sets[s_currentSet];
    // Compares the flags position by position, whether or not filtering is suspended.
    return set.local == set.remote;
}

bool CFilterManager::ToggleFiltering() {
    if (s_switchedOff) {
        s_switchedOff = false;
        return true;
    }
    // The switch is ignored here, as the question is whether there is anything to suspend.
    // Resuming above needs no such check.
    if (!HasEnabledFilters(true))
        return false;
    s_switchedOff = true;
    return true;
}

void CFilterManager::InstallFilters(std::vector<CFilterRule> filters, std::vector<CFilterRuleSet> sets,
                                    unsigned int currentSet) {
    // The filters go in first because the sets below are measured against s_filters; the parameter
    // is no longer usable after the move.
    s_filters = std::move(filters);
    s_sets.clear();
    for (CFilterRuleSet& set : sets)
        if (set.local.size() == s_filters.size() && set.remote.size() == s_filters.size())
            s_sets.push_back(std::move(set));
    s_currentSet = currentSet;
    s_switchedOff = false;
    // Runs after the sets and the index are stored, since it adds the fallback set and corrects an
    // index past the end.
    EnsureSet();
    CompileAllRegexes();
}

void CFilterManager::CompileAllRegexes() {
    // A rule that fails to compile does not stop the rest; its result is ignored and the rule
    // stays in the store.
    for (CFilterRule& rule : s_filters)
        rule.CompileRegexes();
}
