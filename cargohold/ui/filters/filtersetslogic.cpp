/*
 * Works on in-memory copies of filters and filter sets for a dialog, without touching the stored
 * ones. The choice lines run parallel to the sets, so one index serves both, and saving, renaming
 * and deleting change the two lists in step. Queries read the shown set through Shown(); a changed
 * check state first goes through SwitchToCustom(), which copies the shown set into slot 0, and is
 * then written there. Slot 0 therefore has to exist at all times, and the current index has to
 * stay inside the sets.
 */
#include "filters/filtersetslogic.h"

#include <wx/intl.h>

CFilterSetsLogic::CFilterSetsLogic(std::vector<CFilterRule> filters, std::vector<CFilterRuleSet> sets,
                                   unsigned int current)
    : m_filters(std::move(filters)), m_sets(std::move(sets)), m_current(current) {
    // Shown() and the writes to slot 0 index without a check, so an empty list gets one set with
    // every filter off.
    if (m_sets.empty())
        m_sets.push_back(CFilterRuleSet{wxString(), std::vector<bool>(m_filters.size(), false),
                                        std::vector<bool>(m_filters.size(), false)});
    if (m_current >= m_sets.size())
        m_current = 0;
    m_choiceLines.push_back(L"<" + _("Custom filter set") + L">");
    for (std::size_t i = 1; i < m_sets.size(); ++i)
        m_choiceLines.push_back(m_sets[i].name);
}

// The choice lines are not rebuilt here, so the new sets must match the old ones in number and
// order, and there must be at least one.
void CFilterSetsLogic::ReplaceFilters(std::vector<CFilterRule> filters, std::vector<CFilterRuleSet> sets) {
    m_filters = std::move(filters);
    m_sets = std::move(sets);
    if (m_current >= m_sets.size())
        m_current = 0;
}

bool CFilterSetsLogic::LocalChecked(std::size_t i) const {
    return i < Shown().local.size() && Shown().local[i];
}

// A stored remote flag can be true for a filter that has become local only; it is masked here
// instead of being cleared.
bool CFilterSetsLogic::RemoteChecked(std::size_t i) const {
    return i < Shown().remote.size() && Shown().remote[i] && i < m_filters.size() && !m_filters[i].IsLocalOnly();
}

void CFilterSetsLogic::SelectSet(unsigned int index) {
    if (index < m_sets.size())
        m_current = index;
}

void CFilterSetsLogic::SwitchToCustom() {
    if (m_current == 0)
        return;
    // The named set keeps its stored states; later edits reach just the copy in slot 0.
    m_sets[0] = m_sets[m_current];
    m_current = 0;
}

bool CFilterSetsLogic::SetChecked(std::size_t i, bool remoteList, bool checked, bool mirror) {
    if (i >= m_filters.size())
        return false;
    const bool localOnly = m_filters[i].IsLocalOnly();
    if (localOnly && remoteList && checked)
        return false;
    // Reading through the queries turns a missing flag into false. With mirror, checking filter 2
    // remotely sets both values to true; without it the local value is written back unchanged.
    bool local = LocalChecked(i);
    bool remote = RemoteChecked(i);
    (remoteList ? remote : local) = checked;
    if (mirror && !localOnly)
        (remoteList ? local : remote) = checked;
    SwitchToCustom();
    CFilterRuleSet& set = m_sets[0];
    // The copied set may hold fewer flags than there are filters. With 3 flags and 5 filters,
    // entries 3 and 4 are added as off before the indexing below.
    set.local.resize(m_filters.size(), false);
    set.remote.resize(m_filters.size(), false);
    set.local[i] = local;
    set.remote[i] = remote;
    return true;
}

void CFilterSetsLogic::SetAll(bool remoteSide, bool checked) {
    SwitchToCustom();
    CFilterRuleSet& set = m_sets[0];
    set.local.resize(m_filters.size(), false);
    set.remote.resize(m_filters.size(), false);
    for (std::size_t i = 0; i < m_filters.size(); ++i) {
        if (remoteSide)
            set.remote[i] = checked && !m_filters[i].IsLocalOnly();
        else
            set.local[i] = checked;
    }
}

int CFilterSetsLogic::FindChoiceLine(const wxString& name) const {
    for (std::size_t i = 0; i < m_choiceLines.size(); ++i)
        if (m_choiceLines[i].CmpNoCase(name) == 0)
            return static_cast<int>(i);
    return -1;
}

CFilterSetsLogic::SetNameCheck CFilterSetsLogic::CheckSaveName(const wxString& name) const {
    if (name.empty())
        return SetNameCheck::empty;
    return FindChoiceLine(name) != -1 ? SetNameCheck::exists : SetNameCheck::ok;
}

unsigned int CFilterSetsLogic::SaveSet(const wxString& name) {
    // A copy, not a reference, because push_back can move the storage that Shown() refers to.
    CFilterRuleSet copy = Shown();
    const int found = FindChoiceLine(name);
    unsigned int index;
    if (found == -1) {
        m_sets.push_back(copy);
        m_choiceLines.push_back(name);
        index = static_cast<unsigned int>(m_sets.size() - 1);
    } else {
        index = static_cast<unsigned int>(found);
        m_sets[index].local = copy.local;
        m_sets[index].remote = copy.remote;
    }
    // Set 0 is the custom set whatever the name says; the name is kept only for named sets.
    if (index > 0)
        m_sets[index].name = name;
    m_current = index;
    return index;
}

CFilterSetsLogic::SetNameCheck CFilterSetsLogic::CheckRename(unsigned int index, const wxString& name) const {
    if (index >= m_choiceLines.size())
        return SetNameCheck::unchanged;
    if (name == m_choiceLines[index])
        return SetNameCheck::unchanged;
    if (name.empty())
        return SetNameCheck::empty;
    return FindChoiceLine(name) != -1 ? SetNameCheck::exists : SetNameCheck::ok;
}

unsigned int CFilterSetsLogic::RenameSet(unsigned int index, const wxString& name) {
    if (index == 0 || index >= m_sets.size())
        return m_current;
    CFilterRuleSet moved = m_sets[index];
    m_sets.erase(m_sets.begin() + index);
    m_choiceLines.erase(m_choiceLines.begin() + index);
    const int found = FindChoiceLine(name);
    unsigned int target;
    if (found <= 0) {
        m_sets.push_back(moved);
        m_choiceLines.push_back(name);
        target = static_cast<unsigned int>(m_sets.size() - 1);
    } else {
        target = static_cast<unsigned int>(found);
        m_sets[target] = moved;
    }
    m_sets[target].name = name;
    m_current = target;
    return target;
}

void CFilterSetsLogic::DeleteSet(unsigned int index) {
    if (index == 0 || index >= m_sets.size())
        return;
    // The states must be copied before the erase; slot 0 itself does not move, since index is
    // above 0 here.
    m_sets[0] = m_sets[index];
    m_sets[0].name.clear();
    m_sets.erase(m_sets.begin() + index);
    m_choiceLines.erase(m_choiceLines.begin() + index);
    m_current = 0;
}
