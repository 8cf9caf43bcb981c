#ifndef CARGOHOLD_UI_FILTERMANAGER_H
#define CARGOHOLD_UI_FILTERMANAGER_H

#include <wx/datetime.h>
#include <wx/regex.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class TiXmlElement;

enum t_filter_condition_type {
    FILTERCOND_NAME = 1,
    FILTERCOND_SIZE = 2,
    FILTERCOND_ATTRIBUTE = 4, // never evaluated on this platform
    FILTERCOND_PERMISSION = 8,
    FILTERCOND_PATH = 16,
    FILTERCOND_DATE = 32
};

enum t_filter_match_type { FILTERMATCH_ALL = 0, FILTERMATCH_ANY = 1, FILTERMATCH_NONE = 2 };

// The longest regular expression a condition may hold; a longer one counts as invalid.
constexpr std::size_t kMaxFilterRegexLength = 1000;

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

// The name the condition rows and the search use for one condition.
using CFilterCondition = CFilterTest;

// Compiles a pattern as conditions do (extended syntax, no flags) with the toolkit's logging muted; null
// when it is longer than kMaxFilterRegexLength or does not compile.
std::shared_ptr<wxRegEx> CompileFilterRegex(const wxString& pattern);

// A date condition's value: "%Y-%m-%d" at 00:00 local time; text after the date is ignored. False, leaving
// date alone, when the text does not start with a valid date.
bool ParseFilterDate(const wxString& text, wxDateTime& date);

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
    // Compiles every regular-expression condition and drops the expression of every other one; false when
    // one of them is invalid (that one stays null and never matches; the others are still compiled).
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
// their own; the first one of the process reads "filters.xml" of the settings directory (copied from
// "defaultfilters.xml" of the resources on the first run). GUI thread only.
class CFilterManager {
public:
    CFilterManager();

    // Where the default filters file is looked up; set by start-up before the first store is made.
    static void SetResourcesDir(const wxString& dir);

    // Reads the store from the file once per process (later calls return at once), under the filters lock.
    static void LoadFilters();
    // Writes the whole store, keeping the file's other children, and switches filtering back on.
    static void SaveFilters();
    // Forgets the store and reads the file again, as a restart of the client would.
    static void ReloadFilters();

    // One "Filter" element into a default-constructed rule; false without a "Conditions" child. Conditions
    // of unknown type, with an empty value or an unreadable date are dropped.
    static bool LoadFilter(const TiXmlElement* element, CFilterRule& filter);
    // Fills an empty "Filter" element; conditions of unknown type are left out.
    static void SaveFilter(TiXmlElement* element, const CFilterRule& filter);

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
    // Marks the store as read, so no file is read afterwards.
    static void InstallFilters(std::vector<CFilterRule> filters, std::vector<CFilterRuleSet> sets,
                               unsigned int currentSet = 0);
    static void CompileAllRegexes();

    static const std::vector<CFilterRule>& GetFilters() { return s_filters; }
    static const std::vector<CFilterRuleSet>& GetSets() { return s_sets; }
    static unsigned int GetCurrentSet() { return s_currentSet; }

protected:
    static std::vector<CFilterRule> s_filters;
    static std::vector<CFilterRuleSet> s_sets;
    static unsigned int s_currentSet;
    static bool s_switchedOff;
    static bool s_loaded;

private:
    static void EnsureSet();
};

#endif
