/*
 * Merges the local and remote listings into paired rows, so that equal names stand side by side.
 * RunComparison checks filters and readiness, then draws entries from both sides through Next and
 * appends rows to both in step, with a fill row where one side has no counterpart. The comparer
 * does not own the sides; they point back to it and to each other, and attaching, detaching and
 * destruction keep those pointers in step. StopComparison ends the view, and RefreshComparison
 * reruns or stops a running one.
 */
#include "state/listingcomparer.h"

#include "app/messagebox.h"
#include "app/options.h"
#include "app/optiontable.h"
#include "filters/filtermanager.h"
#include "state/state.h"

#include <wx/intl.h>

namespace {

struct Entry {
    wxString name;
    bool isDirectory = false;
    std::int64_t size = -1;
    wxDateTime time;
    bool hasTime = false;
};

bool Next(CComparableListing& side, Entry& entry) {
    // Reset first, so a field the listing leaves unset does not keep the previous entry's value.
    entry = Entry();
    return side.NextEntryForComparison(entry.name, entry.isDirectory, entry.size, entry.time, entry.hasTime);
}

// Seconds and milliseconds dropped; both cut to midnight when either knows no time of day.
void Truncate(wxDateTime& local, bool localHasTime, wxDateTime& remote, bool remoteHasTime) {
    // Both times must be valid, which RunComparison tests before calling.
    local.SetSecond(0).SetMillisecond(0);
    remote.SetSecond(0).SetMillisecond(0);
    // Local 14:30 against a remote date without time, same day: both become 00:00, so the
    // difference is 0 rather than 870 minutes.
    if (!localHasTime || !remoteHasTime) {
        local.ResetTime();
        remote.ResetTime();
    }
}

} // namespace

CComparableListing::CComparableListing(wxWindow* owner, Rgb background) : m_owner(owner) {
    // Half of the largest sum, 765, parts dark from light: grey 127 gives 381 and is dark, grey
    // 128 gives 384 and is light.
    const bool dark = background.red + background.green + background.blue <= 383;
    if (dark) {
        m_differentColour = {192, 64, 64};
        m_lonelyColour = {192, 192, 64};
        m_newerColour = {64, 192, 64};
    } else {
        m_differentColour = {255, 128, 128};
        m_lonelyColour = {255, 255, 128};
        m_newerColour = {128, 255, 128};
    }
}

bool CComparableListing::IsComparing() const {
    return m_manager && m_manager->IsComparing();
}

void CComparableListing::LeaveComparison() {
    if (m_manager)
        m_manager->StopComparison();
}

// Acts only while a comparison runs. Readiness is tested with null, so a side that is not ready
// ends the comparison quietly instead of raising RunComparison's message box.
void CComparableListing::RefreshComparison() {
    if (!m_manager || !m_manager->IsComparing())
        return;
    if (m_partner && IsReadyToCompare(nullptr) && m_partner->IsReadyToCompare(nullptr))
        m_manager->RunComparison();
    else
        m_manager->StopComparison();
}

// The pointer leads into this object and is valid as long as the listing lives. Null means the row
// gets no mark colour, as for normal and fill rows.
const CComparableListing::Rgb* CComparableListing::MarkColour(int mark) const {
    switch (mark) {
    case compareDifferent:
        return &m_differentColour;
    case compareNewer:
        return &m_newerColour;
    case compareLonely:
        return &m_lonelyColour;
    default:
        return nullptr;
    }
}

CListingComparer::~CListingComparer() {
    for (CComparableListing* side : {m_local, m_remote}) {
        if (side) {
            side->m_partner = nullptr;
            side->m_manager = nullptr;
        }
    }
}

void CListingComparer::AttachListings(CComparableListing* local, CComparableListing* remote) {
    // Must run while the old sides are still attached, since they are the ones that have to leave
    // the comparison view.
    StopComparison();
    for (CComparableListing* side : {m_local, m_remote}) {
        if (side) {
            side->m_partner = nullptr;
            side->m_manager = nullptr;
        }
    }
    m_local = local;
    m_remote = remote;
    // The manager is known from the start, so that a side going away before any comparison detaches itself.
    if (m_local) {
        m_local->m_partner = m_remote;
        m_local->m_manager = this;
    }
    if (m_remote) {
        m_remote->m_partner = m_local;
        m_remote->m_manager = this;
    }
}

void CListingComparer::DetachListing(CComparableListing* side) {
    if (side != m_local && side != m_remote)
        return;
    // Ends the comparison without calling EndComparisonView on either side. The side that stays
    // keeps its manager, whose cleared flag makes a later RefreshComparison return at once.
    m_comparing = false;
    if (m_local)
        m_local->m_partner = nullptr;
    if (m_remote)
        m_remote->m_partner = nullptr;
    if (side == m_local)
        m_local = nullptr;
    else
        m_remote = nullptr;
    side->m_manager = nullptr;
}

void CListingComparer::Notify() {
    if (m_state)
        m_state->NotifyHandlers(STATENOTIFY_COMPARISON);
}

void CListingComparer::StopComparison() {
    if (!m_comparing)
        return;
    // Cleared before the callbacks, so a nested call to StopComparison from one of them returns at
    // once.
    m_comparing = false;
    if (m_local)
        m_local->EndComparisonView();
    if (m_remote)
        m_remote->EndComparisonView();
    Notify();
}

bool CListingComparer::RunComparison() {
    if (!m_local || !m_remote)
        return false;

    const CFilterManager filters;
    // With unequal filters, a file hidden on one side would appear as missing there.
    if (filters.HasEnabledFilters() && !filters.LocalAndRemoteFiltersEqual()) {
        Notify();
        ShowMessageBox(_("Cannot compare directories, different filters for local and remote directories are enabled"),
                       _("Directory comparison failed"), MessageIcon::warning);
        return false;
    }
    // Both sides are checked before BeginComparison is called on either.
    for (CComparableListing* side : {m_local, m_remote}) {
        wxString error;
        if (!side->IsReadyToCompare(&error)) {
            Notify();
            ShowMessageBox(error, _("Directory comparison failed"), MessageIcon::warning);
            return false;
        }
    }

    const bool bySize = OptionNumber(OPTION_COMPARISONMODE) == 0;
    const long threshold = OptionNumber(OPTION_COMPARISON_THRESHOLD);
    // Has to match the order in which the listings deliver their entries, because the merge below
    // relies on it.
    const bool dirsFirst = OptionNumber(OPTION_FILELIST_DIRSORT) != 2;
    const bool hideIdentical = OptionNumber(OPTION_COMPARE_HIDEIDENTICAL) != 0;

    m_local->m_manager = this;
    m_remote->m_manager = this;
    // Set before Notify and BeginComparison, so IsComparing already answers true inside those
    // calls.
    m_comparing = true;
    Notify();
    m_local->BeginComparison();
    m_remote->BeginComparison();

    Entry l, r;
    bool hasLocal = Next(*m_local, l);
    bool hasRemote = Next(*m_remote, r);
    auto localAlone = [&] {
        m_local->AppendComparisonRow(compareLonely);
        m_remote->AppendComparisonRow(compareFill);
        hasLocal = Next(*m_local, l);
    };
    auto remoteAlone = [&] {
        m_local->AppendComparisonRow(compareFill);
        m_remote->AppendComparisonRow(compareLonely);
        hasRemote = Next(*m_remote, r);
    };
    // Both sides must arrive sorted by the rules tested here, or equal names pass each other and
    // show up as lonely. Local a, c and remote b, c give the rows a/fill, fill/b and c/c.
    while (hasLocal && hasRemote) {
        // The directory goes first whatever its name: local directory "docs" is placed before
        // remote file "a.txt".
        if (dirsFirst && l.isDirectory != r.isDirectory) {
            if (l.isDirectory)
                localAlone();
            else
                remoteAlone();
            continue;
        }
        // By character code; a name that is a prefix of another sorts first.
        const int order = l.name.compare(r.name);
        if (order < 0) {
            localAlone();
            continue;
        }
        if (order > 0) {
            remoteAlone();
            continue;
        }

        int localMark = compareNormal;
        int remoteMark = compareNormal;
        bool identical = false;
        bool hideable = true;
        if (bySize) {
            // Directory sizes are not compared.
            if (l.isDirectory || l.size == r.size)
                identical = true;
            else
                localMark = remoteMark = compareDifferent;
        } else if (!l.time.IsValid()) {
            identical = true;
            // Without a local time nothing can be marked, but the row may be hidden only if the
            // remote time is missing too.
            hideable = !r.time.IsValid();
        } else if (!r.time.IsValid()) {
            hideable = false;
        } else {
            wxDateTime localTime = l.time;
            wxDateTime remoteTime = r.time;
            Truncate(localTime, l.hasTime, remoteTime, r.hasTime);
            // Positive when the remote file is later. With a threshold of 1, local 10:00 and
            // remote 10:01 count as identical; remote 10:02 gives 2 and is marked newer.
            const long minutes = (remoteTime - localTime).GetMinutes();
            if (minutes >= -threshold && minutes <= threshold)
                identical = true;
            else if (minutes > threshold)
                remoteMark = compareNewer;
            else
                localMark = compareNewer;
        }
        // The ".." row stays even when identical rows are hidden. Skipping both appends together
        // keeps the two lists aligned.
        if (!(identical && hideable && hideIdentical && l.name != L"..")) {
            m_local->AppendComparisonRow(localMark);
            m_remote->AppendComparisonRow(remoteMark);
        }
        hasLocal = Next(*m_local, l);
        hasRemote = Next(*m_remote, r);
    }
    // At most one of these loops does work: the leftovers of the longer side have no counterpart.
    while (hasLocal)
        localAlone();
    while (hasRemote)
        remoteAlone();

    m_remote->ShowComparisonResult();
    m_local->ShowComparisonResult();
    return true;
}
