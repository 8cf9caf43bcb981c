#ifndef CARGOHOLD_UI_STASHPOSITIONS_H
#define CARGOHOLD_UI_STASHPOSITIONS_H

#include <map>

// Menu items and tools taken off their menu or bar are kept under their position in the full menu or bar
// (as if nothing were taken off), so that putting one back returns it between the same neighbours whatever
// was taken off or put back meanwhile. These two turn shown positions into full ones and back.

// The full position of the entry now shown at position shown, given what is stashed already.
template <class T> int StashKeyForShownPosition(const std::map<int, T>& stash, int shown) {
    int full = shown;
    for (const auto& entry : stash) {
        if (entry.first > full)
            break;
        ++full;
    }
    return full;
}

// Where an entry stashed under key goes back among the shown ones: its key less the stashed entries before it.
template <class T> int ShownPositionForStashKey(const std::map<int, T>& stash, int key) {
    int before = 0;
    for (const auto& entry : stash) {
        if (entry.first >= key)
            break;
        ++before;
    }
    return key - before;
}

#endif
