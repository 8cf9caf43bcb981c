/*
 * Loads filter rules and filter sets from filters.xml, tests files and directories against them
 * and writes them back. A set holds one local and one remote flag per filter, tied to it only by
 * position, so the order of s_filters and of the flags must change together. The constructor loads
 * the file once and makes sure a set exists; IsItemFiltered then takes the current set's flags for
 * the side asked about and runs CFilterRule::Matches for each enabled rule. Regular expressions
 * are not part of parsing: they are compiled in a separate pass whenever the filters are loaded or
 * installed.
 */
#include "filters/filtermanager.h"

#include "app/lockfile.h"
#include "app/messagebox.h"
#include "app/settingsdir.h"
#include "app/xmlfile.h"
#include "app/xmlfunctions.h"

#include <tinyxml.h>

#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <cwchar>

// Static, so every CFilterManager object sees the same filters, sets and switch, and a change
// through one shows in all.
std::vector<CFilterRule> CFilterManager::s_filters;
std::vector<CFilterRuleSet> CFilterManager::s_sets;
unsigned int CFilterManager::s_currentSet = 0;
bool CFilterManager::s_switchedOff = false;
// Set at the start of the first load, even one that fails, so further managers do not read the
// file or report its error again until ReloadFilters clears it.
bool CFilterManager::s_loaded = false;

namespace {

// The file name is appended to this directly, so it must end with a path separator. It has to be
// set before the first load to have an effect there; while empty, no default filters are looked
// for.
wxString resourcesDir;

// The file numbers condition types 0 to 5; memory uses one bit per type.
const int fileTypes[] = {FILTERCOND_NAME,       FILTERCOND_SIZE, FILTERCOND_ATTRIBUTE,
                         FILTERCOND_PERMISSION, FILTERCOND_PATH, FILTERCOND_DATE};

int TypeToFile(int type) {
    for (int i = 0; i < 6; ++i)
        if (fileTypes[i] == type)
            return i;
    // A type outside the table has no number in the file; SaveFilter leaves such a condition out.
    return -1;
}

// Size operators: the file has "less than" at 2 and "does not equal" at 3, memory the other way round.
int SwapSizeOperator(int condition) {
    // The swap undoes itself (2 becomes 3 and 3 becomes 2), so LoadFilter and SaveFilter can both
    // use this one function.
    if (condition == 2)
        return 3;
    if (condition == 3)
        return 2;
    return condition;
}

void ReportFileError(const CXmlFile& file, const wxString& sentence) {
    ShowMessageBox(file.GetError() + L"\n\n" + sentence, _("Error loading xml file"), MessageIcon::error);
}

// skip means the test cannot be judged for this entry. Matches passes over it, so it neither fails
// an "all" rule nor satisfies an "any" rule, while nonMatch does fail an "all" rule.
enum class Outcome { match, nonMatch, skip };

Outcome TextCondition(const CFilterTest& test, const wxString& text, bool matchCase) {
    // The expression runs on the unchanged text, before any lowering, so matchCase plays no part
    // in it. A pattern that did not compile has a null regex and never matches.
    if (test.condition == 4) {
        if (!test.regex || !test.regex->IsValid())
            return Outcome::nonMatch;
        // A search that gives up (out of memory on a pathological pattern) would log an error per entry.
        wxLogNull noLog;
        return test.regex->Matches(text) ? Outcome::match : Outcome::nonMatch;
    }
    wxString subject = text;
    wxString value = test.value;
    // Both sides are lowered, and only in local copies, so the stored value keeps the spelling
    // that is saved to the file.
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
        // The length test must come first: the lengths are unsigned, and for a subject shorter
        // than the value the subtraction would wrap to a huge start position.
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
        // A size of -1 stands for unknown. Comparing it as a number would make it smaller than
        // every limit.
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
        // Indexed by the condition, from owner read (0) to execute for others (8). With attributes
        // 0644, condition 1 tests 0200, which is set, so the test matches when number is 1;
        // condition 2 tests 0100, which is clear, so it matches when number is 0.
        static const int bits[] = {0400, 0200, 0100, 040, 020, 010, 04, 02, 01};
        const bool set = test.condition >= 0 && test.condition <= 8 && (attributes & bits[test.condition]) != 0;
        return (set ? 1 : 0) == test.number ? Outcome::match : Outcome::nonMatch;
    }
    case FILTERCOND_DATE: {
        // Unlike an unknown size, a missing date is a nonMatch, so an "all" rule with a date
        // condition does not match an entry without a date.
        if (!date || !date->IsValid() || !test.date.IsValid())
            return Outcome::nonMatch;
        wxDateTime day = *date;
        // Comparison is by whole day: ParseFilterDate also clears the time, so an entry stamped
        // 17:20 equals a filter date of the same day, and is not later than it.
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

bool CFilterRule::Matches(const wxString& entryName, const wxString& path, bool isDir, std::int64_t size,
                          int attributes, const wxDateTime* date) const {
    // A rule that does not apply to this kind of entry is no match whatever its matchType, so this
    // must precede the loop; an entry ruled out here would otherwise match a "none" rule whose
    // conditions all fail.
    if (isDir ? !applyToDirs : !applyToFiles)
        return false;
    // Stops at the first condition that settles the result: a nonMatch for "all", a match for
    // "any" or "none". Conditions after it are not evaluated.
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
    // Nothing settled the result. For "all" no condition failed and for "none" no condition
    // matched, so both are a match; for "any" no condition matched, so it is not. Skipped
    // conditions count on neither side, and a rule with only skipped conditions matches under
    // "all" and "none".
    return matchType != FILTERMATCH_ANY;
}

std::shared_ptr<wxRegEx> CompileFilterRegex(const wxString& pattern) {
    // An overlong pattern gets the same null result as an invalid one, so callers have one failure
    // case to handle.
    if (pattern.length() > kMaxFilterRegexLength)
        return nullptr;
    auto regex = std::make_shared<wxRegEx>();
    // An invalid expression would otherwise open a log window; the condition just never matches.
    wxLogNull noLog;
    if (!regex->Compile(pattern) || !regex->IsValid())
        return nullptr;
    return regex;
}

bool ParseFilterDate(const wxString& text, wxDateTime& date) {
    wxDateTime parsed;
    wxString::const_iterator end;
    // Year, month and day come from the text; the fixed base date keeps the result independent of
    // today. The caller's date is written only after parsing succeeds and is left alone on
    // failure.
    if (!parsed.ParseFormat(text, L"%Y-%m-%d", wxDateTime(static_cast<time_t>(0)), &end) || !parsed.IsValid())
        return false;
    parsed.ResetTime();
    date = parsed;
    return true;
}

// One bad expression does not stop the loop: the others are still compiled and the result is
// false. Conditions that are not regular expressions have their regex dropped, so none is left
// over after a condition's type or operator was changed. Must be run again after a pattern
// changes, since matching uses the compiled object and not the text.
bool CFilterRule::CompileRegexes() {
    bool ok = true;
    for (CFilterTest& test : conditions) {
        if ((test.type == FILTERCOND_NAME || test.type == FILTERCOND_PATH) && test.condition == 4) {
            test.regex = CompileFilterRegex(test.value);
            if (!test.regex)
                ok = false;
        } else {
            test.regex.reset();
        }
    }
    return ok;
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

CFilterManager::CFilterManager() {
    // LoadFilters can return early without a single set, for instance when the file cannot be
    // read, so EnsureSet has to follow it.
    LoadFilters();
    EnsureSet();
}

void CFilterManager::SetResourcesDir(const wxString& dir) {
    resourcesDir = dir;
}

bool CFilterManager::LoadFilter(const TiXmlElement* element, CFilterRule& filter) {
    filter.name = XmlGetChildText(element, "Name");
    filter.applyToFiles = XmlGetChildText(element, "ApplyToFiles") == L"1";
    filter.applyToDirs = XmlGetChildText(element, "ApplyToDirs") == L"1";
    const wxString matchType = XmlGetChildText(element, "MatchType");
    // Anything other than "Any" or "None", a missing element included, is taken as "All".
    filter.matchType = matchType == L"Any" ? FILTERMATCH_ANY : matchType == L"None" ? FILTERMATCH_NONE : FILTERMATCH_ALL;
    filter.matchCase = XmlGetChildText(element, "MatchCase") == L"1";

    const TiXmlElement* conditions = element->FirstChildElement("Conditions");
    // The only case that returns false. An unusable condition is dropped by itself further down,
    // which can leave the filter with no conditions; LoadFilters then drops the filter.
    if (!conditions)
        return false;
    for (const TiXmlElement* child = conditions->FirstChildElement("Condition"); child;
         child = child->NextSiblingElement("Condition")) {
        const int fileType = XmlGetChildInt(child, "Type", 0);
        // Guards the index into fileTypes, which has six entries.
        if (fileType < 0 || fileType > 5)
            continue;
        CFilterTest test;
        test.type = fileTypes[fileType];
        test.condition = XmlGetChildInt(child, "Condition", 0);
        if (test.type == FILTERCOND_SIZE)
            test.condition = SwapSizeOperator(test.condition);
        test.value = XmlGetChildText(child, "Value");
        if (test.value.empty())
            continue;
        test.matchCase = filter.matchCase;
        switch (test.type) {
        case FILTERCOND_SIZE:
            test.number = static_cast<std::int64_t>(std::wcstoull(test.value.wc_str(), nullptr, 10));
            break;
        case FILTERCOND_ATTRIBUTE:
        case FILTERCOND_PERMISSION:
            // Reduced to 0 or 1 because Evaluate compares it with the state of a permission bit;
            // any text but "0" means set.
            test.number = test.value == L"0" ? 0 : 1;
            break;
        case FILTERCOND_DATE:
            if (!ParseFilterDate(test.value, test.date))
                continue;
            break;
        default:
            break;
        }
        filter.conditions.push_back(std::move(test));
    }
    return true;
}

void CFilterManager::SaveFilter(TiXmlElement* element, const CFilterRule& filter) {
    static const char* const matchNames[] = {"All", "Any", "None"};
    XmlAddTextChild(element, "Name", filter.name);
    XmlAddTextChildUtf8(element, "ApplyToFiles", filter.applyToFiles ? "1" : "0");
    XmlAddTextChildUtf8(element, "ApplyToDirs", filter.applyToDirs ? "1" : "0");
    // A value outside the array is saved as "All", which is also what LoadFilter falls back to.
    const int matchType = filter.matchType >= 0 && filter.matchType <= 2 ? filter.matchType : 0;
    XmlAddTextChildUtf8(element, "MatchType", matchNames[matchType]);
    XmlAddTextChildUtf8(element, "MatchCase", filter.matchCase ? "1" : "0");
    TiXmlElement* conditions = element->InsertEndChild(TiXmlElement("Conditions"))->ToElement();
    for (const CFilterTest& test : filter.conditions) {
        const int fileType = TypeToFile(test.type);
        if (fileType < 0)
            continue;
        TiXmlElement* child = conditions->InsertEndChild(TiXmlElement("Condition"))->ToElement();
        XmlAddNumberChild(child, "Type", fileType);
        XmlAddNumberChild(child, "Condition",
                          test.type == FILTERCOND_SIZE ? SwapSizeOperator(test.condition) : test.condition);
        // The text is what gets saved, not number or date, so code that changes those must change
        // value too or the change is lost on the next load.
        XmlAddTextChild(child, "Value", test.value);
    }
}

void CFilterManager::LoadFilters() {
    if (s_loaded)
        return;
    s_loaded = true;
    const wxString fileName = GetSettingsFilePath(L"filters.xml");
    if (fileName.empty())
        return;

    // Declared before the lock and therefore destroyed after it, so its destructor runs when the
    // lock has been released.
    CDeferredMessages deferred;
    CLockfileMutexLocker lock(CLockfileMutex::LockFilters);

    const wxString defaults = resourcesDir.empty() ? wxString() : resourcesDir + L"defaultfilters.xml";
    // The defaults are copied only while there is no filters.xml; once one exists it is used as it
    // is, even if it holds no filters.
    if (!wxFileExists(fileName) && !defaults.empty() && wxFileExists(defaults)) {
        TiXmlDocument document;
        if (XmlLoadDocument(document, defaults) && document.RootElement())
            XmlSaveDocument(fileName, document.RootElement());
    }

    CXmlFile file;
    TiXmlElement* root = file.Load(wxFileName(fileName), true);
    if (!root) {
        ReportFileError(file, _("Any changes made to the filters will not be saved."));
        return;
    }

    const TiXmlElement* filters = root->FirstChildElement("Filters");
    if (!filters)
        return;
    // Which filter elements were kept: a set's items follow the elements, and a dropped filter takes only
    // its own item out of each set.
    std::vector<bool> kept;
    for (const TiXmlElement* element = filters->FirstChildElement("Filter"); element;
         element = element->NextSiblingElement("Filter")) {
        CFilterRule filter;
        // LoadFilter must run first, as it fills the name and conditions tested after it.
        const bool keep = LoadFilter(element, filter) && !filter.name.empty() && !filter.conditions.empty();
        kept.push_back(keep);
        if (keep)
            s_filters.push_back(std::move(filter));
    }
    CompileAllRegexes();

    const TiXmlElement* sets = root->FirstChildElement("Sets");
    if (!sets)
        return;
    for (const TiXmlElement* element = sets->FirstChildElement("Set"); element;
         element = element->NextSiblingElement("Set")) {
        CFilterRuleSet set;
        std::size_t items = 0;
        for (const TiXmlElement* item = element->FirstChildElement("Item"); item;
             item = item->NextSiblingElement("Item"), ++items) {
            // With filters A, B and C where B was dropped, kept is true, false, true: the second
            // item of every set is passed over, and the flags left line up with A and C in
            // s_filters.
            if (items < kept.size() && !kept[items])
                continue;
            set.local.push_back(XmlGetChildText(item, "Local") == L"1");
            set.remote.push_back(XmlGetChildText(item, "Remote") == L"1");
        }
        // items counts the skipped ones too, so it is compared with the number of filter elements
        // and not with s_filters. A set with any other count cannot be matched to the filters by
        // position and is left out.
        if (items != kept.size())
            continue;
        // The first set kept needs no name, and SaveFilters writes none for it; each later set is
        // dropped if its name is empty.
        if (!s_sets.empty()) {
            set.name = XmlGetChildText(element, "Name");
            if (set.name.empty())
                continue;
        }
        s_sets.push_back(std::move(set));
    }

    const wxString current = XmlGetAttributeText(sets, "Current");
    unsigned long index = 0;
    // Demanding a leading digit refuses signs and blanks, which the conversion to unsigned might
    // accept. If any test fails, the current set stays 0.
    if (!current.empty() && current[0] >= '0' && current[0] <= '9' && current.ToULong(&index) &&
        index < s_sets.size())
        s_currentSet = static_cast<unsigned int>(index);
}

void CFilterManager::ReloadFilters() {
    // LoadFilters appends to these lists and returns at once while s_loaded is true, so everything
    // must be reset before the call.
    s_filters.clear();
    s_sets.clear();
    s_currentSet = 0;
    s_switchedOff = false;
    s_loaded = false;
    LoadFilters();
    EnsureSet();
}

void CFilterManager::SaveFilters() {
    const wxString fileName = GetSettingsFilePath(L"filters.xml");
    if (fileName.empty())
        return;
    {
        CDeferredMessages deferred;
        CLockfileMutexLocker lock(CLockfileMutex::LockFilters);
        CXmlFile file;
        // The existing file is read again and only its Filters and Sets elements are replaced, so
        // whatever else is under the root is kept.
        TiXmlElement* root = file.Load(wxFileName(fileName), true);
        if (!root) {
            ReportFileError(file, _("Any changes made to the filters could not be saved."));
            return;
        }
        // Loops because the root may hold more than one such element, and LoadFilters reads the
        // first it finds.
        while (TiXmlElement* old = root->FirstChildElement("Filters"))
            root->RemoveChild(old);
        TiXmlElement* filters = root->InsertEndChild(TiXmlElement("Filters"))->ToElement();
        for (const CFilterRule& filter : s_filters) {
            TiXmlElement* element = filters->InsertEndChild(TiXmlElement("Filter"))->ToElement();
            SaveFilter(element, filter);
        }

        while (TiXmlElement* old = root->FirstChildElement("Sets"))
            root->RemoveChild(old);
        TiXmlElement* sets = root->InsertEndChild(TiXmlElement("Sets"))->ToElement();
        XmlSetAttributeText(sets, "Current", wxString::Format(L"%d", static_cast<int>(s_currentSet)));
        for (std::size_t i = 0; i < s_sets.size(); ++i) {
            const CFilterRuleSet& set = s_sets[i];
            TiXmlElement* element = sets->InsertEndChild(TiXmlElement("Set"))->ToElement();
            if (i > 0)
                XmlAddTextChild(element, "Name", set.name);
            for (std::size_t j = 0; j < set.local.size(); ++j) {
                TiXmlElement* item = element->InsertEndChild(TiXmlElement("Item"))->ToElement();
                XmlAddTextChildUtf8(item, "Local", set.local[j] ? "1" : "0");
                // The local flags decide how many items are written; where the remote list is
                // shorter, the missing flag is saved as off.
                XmlAddTextChildUtf8(item, "Remote", j < set.remote.size() && set.remote[j] ? "1" : "0");
            }
        }
        file.Save();
    }
    // Reached only when the file could be loaded: saving turns filtering back on, while the early
    // returns above leave the switch as it was.
    s_switchedOff = false;
}

// Afterwards s_sets[s_currentSet] is valid, which the query methods rely on: they check for an
// empty list but not the index. A set made here has every filter off on both sides.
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
    // One enabled rule that matches is enough. Filters beyond the end of the flag list count as
    // off.
    for (std::size_t i = 0; i < s_filters.size() && i < enabled.size(); ++i)
        if (enabled[i] && s_filters[i].Matches(name, path, isDir, size, attributes, date))
            return true;
    return false;
}

// Works on the caller's list alone, such as one from CollectActiveFilters, and looks at neither
// the switch nor the current set.
bool CFilterManager::MatchesAnyFilter(const std::vector<CFilterRule>& filters, const wxString& name,
                                      const wxString& path, bool isDir, std::int64_t size, int attributes,
                                      const wxDateTime* date) {
    for (const CFilterRule& rule : filters)
        if (rule.Matches(name, path, isDir, size, attributes, date))
            return true;
    return false;
}

// Returns copies, so the list stays usable after the shared filters are reloaded or replaced. The
// copies are in filter order, and the list is empty while filtering is switched off.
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

// A filter enabled on either side is enough. With ignoreSwitch the answer is about the set's flags
// alone, as ToggleFiltering needs it.
bool CFilterManager::HasEnabledFilters(bool ignoreSwitch) const {
    if (s_sets.empty() || s_filters.empty() || (s_switchedOff && !ignoreSwitch))
        return false;
    const CFilterRuleSet& set = s_sets[s_currentSet];
    for (std::size_t i = 0; i < s_filters.size(); ++i)
        if ((i < set.local.size() && set.local[i]) || (i < set.remote.size() && set.remote[i]))
            return true;
    return false;
}

bool CFilterManager::LocalAndRemoteFiltersEqual() const {
    if (s_filters.empty() || s_sets.empty())
        return true;
    const CFilterRuleSet& set = s_sets[s_currentSet];
    // Compares the flags, not the effect of the rules: two sides with different filters enabled
    // differ even if those filters have the same conditions.
    return set.local == set.remote;
}

// Returns whether the switch changed. Turning filtering back on always succeeds; turning it off is
// refused when the current set has nothing enabled.
bool CFilterManager::ToggleFiltering() {
    if (s_switchedOff) {
        s_switchedOff = false;
        return true;
    }
    if (!HasEnabledFilters(true))
        return false;
    s_switchedOff = true;
    return true;
}

void CFilterManager::InstallFilters(std::vector<CFilterRule> filters, std::vector<CFilterRuleSet> sets,
                                    unsigned int currentSet) {
    // Has to be assigned before the sets are checked, because each set must have exactly one flag
    // per new filter on both sides; others are dropped.
    s_filters = std::move(filters);
    s_sets.clear();
    for (CFilterRuleSet& set : sets)
        if (set.local.size() == s_filters.size() && set.remote.size() == s_filters.size())
            s_sets.push_back(std::move(set));
    s_currentSet = currentSet;
    s_switchedOff = false;
    // Keeps a manager constructed later from loading the file and appending its filters to the
    // installed ones.
    s_loaded = true;
    // Covers a list in which no set passed the size check, and puts a currentSet beyond the end
    // back to 0.
    EnsureSet();
    CompileAllRegexes();
}

void CFilterManager::CompileAllRegexes() {
    // The result can be ignored: a failed expression leaves a null regex, which TextCondition
    // treats as no match, and the rule's other conditions still work.
    for (CFilterRule& rule : s_filters)
        rule.CompileRegexes();
}
