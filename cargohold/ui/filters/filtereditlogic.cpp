/*
 * Three lists are kept in step by position: the filters, the names shown for them, and in every
 * set one local and one remote flag per filter. Adding appends to all of them and deleting erases
 * the same index from all, so entry i of a set goes on meaning filter i. The name checks read the
 * lines rather than the stored filter names, so a name still being edited already counts as taken.
 */
#include "filters/filtereditlogic.h"

CFilterEditLogic::CFilterEditLogic(std::vector<CFilterRule> filters, std::vector<CFilterRuleSet> sets)
    : m_filters(std::move(filters)), m_sets(std::move(sets)) {
    for (const CFilterRule& filter : m_filters)
        m_lines.push_back(filter.name);
}

int CFilterEditLogic::OfferedTypes(const std::vector<CFilterRule>& filters) {
    for (const CFilterRule& filter : filters)
        if (filter.HasConditionOfType(FILTERCOND_ATTRIBUTE))
            return 63;
    return 59;
}

int CFilterEditLogic::FindLine(const wxString& name) const {
    for (std::size_t i = 0; i < m_lines.size(); ++i)
        if (m_lines[i].CmpNoCase(name) == 0)
            return static_cast<int>(i);
    return -1;
}

void CFilterEditLogic::SetLine(int index, const wxString& name) {
    if (index >= 0 && index < static_cast<int>(m_lines.size()))
        m_lines[index] = name;
}

wxString CFilterEditLogic::ProposeName(const wxString& base) const {
    wxString name = base;
    // With lines "Logs" and "logs (2)", base "Logs" is tried first, then "Logs (2)", and "Logs
    // (3)" is returned.
    for (int n = 2; FindLine(name) != -1; ++n)
        name = wxString::Format(L"%s (%d)", base, n);
    return name;
}

CFilterEditLogic::NameCheck CFilterEditLogic::CheckNewName(const wxString& name) const {
    if (name.empty())
        return NameCheck::empty;
    return FindLine(name) != -1 ? NameCheck::duplicate : NameCheck::ok;
}

CFilterEditLogic::NameCheck CFilterEditLogic::CheckRename(const wxString& old, const wxString& name) const {
    if (name.empty())
        return NameCheck::empty;
    // Comes before the search because the line being renamed normally holds this very name and
    // would be reported as a duplicate.
    if (name == old)
        return NameCheck::unchanged;
    return FindLine(name) != -1 ? NameCheck::duplicate : NameCheck::ok;
}

int CFilterEditLogic::AddFilter(const CFilterRule& filter) {
    m_filters.push_back(filter);
    m_lines.push_back(filter.name);
    for (CFilterRuleSet& set : m_sets) {
        set.local.push_back(false);
        set.remote.push_back(false);
    }
    return static_cast<int>(m_filters.size()) - 1;
}

void CFilterEditLogic::DeleteFilter(int index) {
    if (index < 0 || index >= static_cast<int>(m_filters.size()))
        return;
    m_filters.erase(m_filters.begin() + index);
    m_lines.erase(m_lines.begin() + index);
    for (CFilterRuleSet& set : m_sets) {
        // Each flag list is checked by itself, since erasing past the end of a shorter one would
        // be undefined.
        if (index < static_cast<int>(set.local.size()))
            set.local.erase(set.local.begin() + index);
        if (index < static_cast<int>(set.remote.size()))
            set.remote.erase(set.remote.begin() + index);
    }
}

void CFilterEditLogic::SwitchLocalOnlyOffRemotely() {
    for (std::size_t i = 0; i < m_filters.size(); ++i) {
        if (!m_filters[i].IsLocalOnly())
            continue;
        for (CFilterRuleSet& set : m_sets)
            if (i < set.remote.size())
                set.remote[i] = false;
    }
}
