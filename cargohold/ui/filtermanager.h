#ifndef CARGOHOLD_UI_FILTERMANAGER_H
#define CARGOHOLD_UI_FILTERMANAGER_H

#include <wx/string.h>

#include <vector>

// The file-name filters of the lists. This client has no filters yet: none is enabled and every entry is
// shown. GUI thread only.
class CFilterManager final {
public:
    bool HasEnabledFilters(bool /*ignoreGlobalSwitch*/ = false) const { return false; }
    void ToggleFiltering() {}
    // The names of the filters that the current set enables for a side; always none.
    std::vector<wxString> CollectActiveFilters(bool /*local*/) const { return {}; }
};

#endif
