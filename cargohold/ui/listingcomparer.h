#ifndef CARGOHOLD_UI_LISTINGCOMPARER_H
#define CARGOHOLD_UI_LISTINGCOMPARER_H

class CContextState;

// Compares the local and the remote listing of a tab. Comparison is not offered yet: it never runs, so
// both lists show their entries unmarked. Owned by its tab's state. GUI thread only.
class CListingComparer final {
public:
    explicit CListingComparer(CContextState* state) : m_state(state) {}

    bool IsComparing() const { return false; }
    void RunComparison() {}
    void ExitComparisonMode() {}
    void StopComparison() { ExitComparisonMode(); }

private:
    CContextState* m_state;
};

#endif
