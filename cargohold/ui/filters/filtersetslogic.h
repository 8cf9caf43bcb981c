#ifndef CARGOHOLD_UI_FILTERSETSLOGIC_H
#define CARGOHOLD_UI_FILTERSETSLOGIC_H

#include "filters/filtermanager.h"

#include <wx/string.h>

#include <vector>

// The filter dialog's working copies: filters, sets and the shown set, with the lines of its set choice
// (line 0 the custom set; a line keeps its text when its set takes a name in another case). Every change of
// a check state lands in the custom set 0, which then becomes the shown set. Links wxBase only. GUI thread
// only.
class CFilterSetsLogic {
public:
    CFilterSetsLogic(std::vector<CFilterRule> filters, std::vector<CFilterRuleSet> sets, unsigned int current);

    const std::vector<CFilterRule>& Filters() const { return m_filters; }
    const std::vector<CFilterRuleSet>& Sets() const { return m_sets; }
    unsigned int CurrentSet() const { return m_current; }
    const std::vector<wxString>& ChoiceLines() const { return m_choiceLines; }
    // The editor's results replace the filters and sets; the shown set stays.
    void ReplaceFilters(std::vector<CFilterRule> filters, std::vector<CFilterRuleSet> sets);

    // What the lists show for filter i in the shown set; local-only filters are never checked remotely.
    bool LocalChecked(std::size_t i) const;
    bool RemoteChecked(std::size_t i) const;

    void SelectSet(unsigned int index);
    // A check box of filter i changed to checked in one list; mirror (Shift held) gives the other list's
    // box the same state unless the filter is local only. False, changing nothing, for a local-only filter
    // checked on the remote side.
    bool SetChecked(std::size_t i, bool remoteList, bool checked, bool mirror);
    // Every filter of one side on or off; local-only filters go off remotely.
    void SetAll(bool remoteSide, bool checked);

    enum class SetNameCheck { ok, empty, unchanged, exists };
    // The line holding the name ignoring case, -1 when none.
    int FindChoiceLine(const wxString& name) const;
    SetNameCheck CheckSaveName(const wxString& name) const;
    // Saves the shown states under the name: a new set at the end, or over the set at the line holding the
    // name ignoring case (the caller asked first). The index the set now has.
    unsigned int SaveSet(const wxString& name);
    // For the set at a line above 0.
    SetNameCheck CheckRename(unsigned int index, const wxString& name) const;
    // Moves the set under its new name to the end, or over the set at the line holding it ignoring case.
    unsigned int RenameSet(unsigned int index, const wxString& name);
    // Its states stay in effect as the custom set, which becomes the shown set.
    void DeleteSet(unsigned int index);

private:
    void SwitchToCustom();
    const CFilterRuleSet& Shown() const { return m_sets[m_current]; }

    std::vector<CFilterRule> m_filters;
    std::vector<CFilterRuleSet> m_sets;
    unsigned int m_current = 0;
    std::vector<wxString> m_choiceLines;
};

#endif
