#ifndef CARGOHOLD_UI_LISTINGCOMPARER_H
#define CARGOHOLD_UI_LISTINGCOMPARER_H

#include <wx/datetime.h>
#include <wx/string.h>

#include <cstdint>

class CContextState;
class CListingComparer;
class wxWindow;

// Marks of the rows of a running directory comparison (the rows' compareMark).
enum CompareMark { compareNormal = 0, compareFill = 1, compareDifferent = 2, compareNewer = 3, compareLonely = 4 };

// One side of a tab's directory comparison, carried by every file list: it hands its entries out in name order
// and shows the rows the comparer appends. Owns the background colours of the three result marks, chosen from
// its list's background. Knows its partner on the other side and the tab's comparer. GUI thread only.
class CComparableListing {
public:
    struct Rgb {
        unsigned char red, green, blue;
        bool operator==(const Rgb& other) const {
            return red == other.red && green == other.green && blue == other.blue;
        }
    };

    // The list's background colour decides between the dark and the light colour sets.
    CComparableListing(wxWindow* owner, Rgb background);
    virtual ~CComparableListing() = default;
    CComparableListing(const CComparableListing&) = delete;
    CComparableListing& operator=(const CComparableListing&) = delete;

    // Whether the side can take part now; when not, error (if given) says why.
    virtual bool IsReadyToCompare(wxString* error) = 0;
    // Sorts the side by name, directories first unless "Filelist directory sort" is 2; the cursor before the
    // first entry.
    virtual void BeginComparison() = 0;
    // The next entry in that order; false after the last. time is invalid when unknown.
    virtual bool NextEntryForComparison(wxString& name, bool& isDirectory, std::int64_t& size, wxDateTime& time,
                                        bool& hasTime) = 0;
    // A filler row for compareFill, else the entry last handed out with the mark.
    virtual void AppendComparisonRow(int mark) = 0;
    virtual void ShowComparisonResult() = 0;
    virtual void AlignTopRow(long row) = 0;
    // Back to the side's normal rows, marks cleared.
    virtual void EndComparisonView() = 0;

    bool IsComparing() const;
    void LeaveComparison();
    // After the side's entries changed: compares again when both sides are ready, else stops.
    void RefreshComparison();

    CComparableListing* GetPartner() const { return m_partner; }
    CListingComparer* GetManager() const { return m_manager; }
    wxWindow* GetOwner() const { return m_owner; }
    // The background of the rows of a mark (compareDifferent, compareNewer, compareLonely); others have none.
    const Rgb* MarkColour(int mark) const;

    Rgb m_differentColour;
    Rgb m_lonelyColour;
    Rgb m_newerColour;

private:
    friend class CListingComparer;
    wxWindow* m_owner;
    CComparableListing* m_partner = nullptr;
    CListingComparer* m_manager = nullptr;
};

// The comparison of one tab's local and remote directory: walks both sides' entries in step and tells each side
// which rows to show, aligned row by row. Owned by the tab's state. GUI thread only.
class CListingComparer final {
public:
    explicit CListingComparer(CContextState* state) : m_state(state) {}
    // The sides forget this comparer, whichever of them and the tab's state goes first.
    ~CListingComparer();
    CListingComparer(const CListingComparer&) = delete;
    CListingComparer& operator=(const CListingComparer&) = delete;

    // Stops a running comparison; the previous sides lose their partner.
    void AttachListings(CComparableListing* local, CComparableListing* remote);
    // A side that goes away detaches itself.
    void DetachListing(CComparableListing* side);
    bool IsComparing() const { return m_comparing; }
    // Refused (false, with a message) with different local and remote filters or a side that is not ready.
    bool RunComparison();
    void StopComparison();
    // The older name of StopComparison.
    void ExitComparisonMode() { StopComparison(); }

    CComparableListing* GetLocal() const { return m_local; }
    CComparableListing* GetRemote() const { return m_remote; }

private:
    void Notify();

    CContextState* m_state;
    CComparableListing* m_local = nullptr;
    CComparableListing* m_remote = nullptr;
    bool m_comparing = false;
};

#endif
