#ifndef CARGOHOLD_UI_FILTERMANAGER_H
#define CARGOHOLD_UI_FILTERMANAGER_H

#include <wx/datetime.h>
#include <wx/regex.h>
#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <vector>

enum t_filter_condition_type {
    FILTERCOND_NAME = 1,
    FILTERCOND_SIZE = 2,
    FILTERCOND_ATTRIBUTE = 4, // never evaluated on this platform
    FILTERCOND_PERMISSION = 8,
    FILTERCOND_PATH = 16,
    FILTERCOND_DATE = 32
};

enum t_filter_match_type { FILTERMATCH_ALL = 0, FILTERMATCH_ANY = 1, FILTERMATCH_NONE = 2 };

// One condition of a filter. Copies share the compiled expression.
struct CFilterTest {
    int type = FILTERCOND_NAME;
    int condition = 0;
    wxString value;
    std::int64_t number = 0; // bytes for size conditions; 1 set / 0 unset for permissions and attributes
    wxDateTime date;         // 00:00 local time of the day of a date condition
    bool matchCase = true;
    std::shared_ptr<wxRegEx> regex; // null until compiled
};

// One filter: a named list of conditions and how they combine. A plain value type.
struct CFilterRule {
    wxString name;
    bool applyToFiles = true;
    bool applyToDirs = true;
    int matchType = FILTERMATCH_ALL;
    bool matchCase = true;
    std::vector<CFilterTest> conditions;

    // size -1 and attributes -1 stand for unknown; date may be null.
    bool Matches(const wxString& name, const wxString& path, bool isDir, std::int64_t size, int attributes,
                 const wxDateTime* date) const;
    // Compiles the regular-expression conditions; false at the first invalid one, whose followers stay as
    // they were.
    bool CompileRegexes();
    bool HasConditionOfType(int type) const;
    bool IsLocalOnly() const;
};

// One filter set: entry i says whether filter i is enabled for that side.
struct CFilterRuleSet {
    wxString name;
    std::vector<bool> local;
    std::vector<bool> remote;
};

// The process-wide filter store and the queries of the views. Objects are free to make and hold no state of
// their own; the store starts empty (nothing is hidden) until filters are installed. GUI thread only.
class CFilterManager {
public:
    CFilterManager();

    bool IsItemFiltered(const wxString& name, const wxString& path, bool isDir, std::int64_t size, bool local,
                        int attributes, const wxDateTime* date) const;
    static bool MatchesAnyFilter(const std::vector<CFilterRule>& filters, const wxString& name,
                                 const wxString& path, bool isDir, std::int64_t size, int attributes,
                                 const wxDateTime* date);
    std::vector<CFilterRule> CollectActiveFilters(bool local) const;
    bool HasEnabledFilters(bool ignoreSwitch = false) const;
    bool LocalAndRemoteFiltersEqual() const;

    // Suspends or resumes filtering; false when nothing changed (no enabled filter to suspend).
    bool ToggleFiltering();
    static bool IsSwitchedOff() { return s_switchedOff; }

    // Replaces the store: the filters, their sets (set 0 first) and the current set. Sets whose sizes do not
    // fit the filters are dropped; without a set an all-disabled one is added. Regexes are compiled here.
    static void InstallFilters(std::vector<CFilterRule> filters, std::vector<CFilterRuleSet> sets,
                               unsigned int currentSet = 0);
    static void CompileAllRegexes();

protected:
    static std::vector<CFilterRule> s_filters;
    static std::vector<CFilterRuleSet> s_sets;
    static unsigned int s_currentSet;
    static bool s_switchedOff;

private:
    static void EnsureSet();
};

#endif
