#ifndef CARGOHOLD_UI_FILTEREDITLOGIC_H
#define CARGOHOLD_UI_FILTEREDITLOGIC_H

#include "filters/filtermanager.h"

#include <wx/string.h>

#include <vector>

// The filter editor's working copies: the filters, the sets that refer to them by position, and the lines of
// its filter list (a line may be ahead of its filter's stored name while that filter is edited). New and
// copied filters are off in every set, a deleted one leaves every set, a renamed one keeps its entries.
// Names compare ignoring case. Links wxBase only. GUI thread only.
class CFilterEditLogic {
public:
    CFilterEditLogic(std::vector<CFilterRule> filters, std::vector<CFilterRuleSet> sets);

    // 63 (every type) when a filter already has an Attribute condition, else 59 (all but Attribute).
    static int OfferedTypes(const std::vector<CFilterRule>& filters);

    const std::vector<CFilterRule>& Filters() const { return m_filters; }
    const std::vector<CFilterRuleSet>& Sets() const { return m_sets; }
    std::vector<CFilterRule>& Filters() { return m_filters; }
    std::vector<CFilterRuleSet>& Sets() { return m_sets; }
    const std::vector<wxString>& Lines() const { return m_lines; }

    // The line holding the name ignoring case, -1 when none.
    int FindLine(const wxString& name) const;
    void SetLine(int index, const wxString& name);
    // base when no line holds it, else "base (n)" with the smallest free n from 2.
    wxString ProposeName(const wxString& base) const;

    enum class NameCheck { ok, empty, duplicate, unchanged };
    // A name for a new or copied filter: empty or held by a line is refused.
    NameCheck CheckNewName(const wxString& name) const;
    // A new name for line index whose field shows old: unchanged when equal to old (exact); a duplicate when
    // any line, that one included, holds it ignoring case.
    NameCheck CheckRename(const wxString& old, const wxString& name) const;

    // Appends the filter and its line, off in every set; the new index.
    int AddFilter(const CFilterRule& filter);
    void DeleteFilter(int index);
    // On OK: a filter with a Permission or Attribute condition goes off on the remote side of every set.
    void SwitchLocalOnlyOffRemotely();

private:
    std::vector<CFilterRule> m_filters;
    std::vector<CFilterRuleSet> m_sets;
    std::vector<wxString> m_lines;
};

#endif
