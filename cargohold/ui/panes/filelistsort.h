#ifndef CARGOHOLD_UI_FILELISTSORT_H
#define CARGOHOLD_UI_FILELISTSORT_H

#include <wx/string.h>

#include <functional>
#include <memory>
#include <vector>

// Sorting of the file lists' row index: the stored sort option ("direction column"), the comparator base
// over record indexes, its reversing adaptor, and the sort and reversal that keep the ".." row on top.
// GUI thread only.

struct SortOrder {
    int direction = 0; // 0 ascending, 1 descending
    int column = 0;
};

// The direction is the first digit when 0 or 1; the column the third character's digit for a text of exactly
// three characters, 0 otherwise or when that column is not shown.
SortOrder ParseSortOption(const wxString& text, const std::function<bool(int column)>& isShown);
wxString FormatSortOption(const SortOrder& order);

class CListViewSort {
public:
    virtual ~CListViewSort() = default;
    // Whether the record at index a is ordered before the one at index b.
    virtual bool operator()(unsigned int a, unsigned int b) const = 0;
};

// Descending order, the directory rule included: the reversed comparator with the indexes exchanged.
template <typename Sort>
class CReverseSort final : public Sort {
public:
    using Sort::Sort;
    bool operator()(unsigned int a, unsigned int b) const override { return Sort::operator()(b, a); }
};

// How directories are placed: 0 before files ascending, after them descending; 1 always before; 2 among files.
// "dirSort" is the option's value; 1 reads as "after" for a descending sort so the reversal brings it back.
int DirectoryPlacement(int dirSort, int direction);

// Sorts rowIndex with the comparator, the first row staying in place when hasParentRow.
void SortRowIndex(std::vector<unsigned int>& rowIndex, bool hasParentRow, const CListViewSort& sort);
void ReverseRowIndex(std::vector<unsigned int>& rowIndex, bool hasParentRow);
// Rows too few to sort: with ".." fewer than three, else fewer than two.
bool TooFewToSort(std::size_t rows, bool hasParentRow);

#endif
