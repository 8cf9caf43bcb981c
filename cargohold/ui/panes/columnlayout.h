#ifndef CARGOHOLD_UI_COLUMNLAYOUT_H
#define CARGOHOLD_UI_COLUMNLAYOUT_H

#include <wx/string.h>

#include <functional>
#include <vector>

// The columns a list can show, by column id, and which of them are shown in which order; read from and written
// to the three layout option texts. The list control applies it to its toolkit columns. GUI thread only.
class CColumnLayout {
public:
    struct ColumnDefinition {
        wxString title;
        int format = 0; // 0 left, 1 right
        int width = 100;
        bool shown = true;
        int order = 0; // position among all columns, hidden ones included
        bool fixed = false;
    };

    void DefineColumn(const wxString& title, int format, int width, bool fixed = false);

    // Each takes its option text only when all of it passes the checks; false leaves the layout unchanged.
    bool ReadWidths(const wxString& text);
    bool ReadShown(const wxString& text);
    bool ReadOrder(const wxString& text);

    // Widths joined by blanks; currentWidth gives the toolkit width of a shown column.
    wxString FormatWidths(const std::function<int(int id)>& currentWidth) const;
    wxString FormatShown() const;
    wxString FormatOrder() const;

    // The ids of the shown columns in ascending order.
    std::vector<int> VisibleIds() const;
    // The visible position a column gets when shown: the other shown columns ordered before it.
    int ShownBefore(int id, int order) const;
    // Gives the column a new order and keeps the orders a permutation.
    void SetOrder(int id, int order);

    std::size_t Count() const { return m_columns.size(); }
    ColumnDefinition& operator[](std::size_t id) { return m_columns[id]; }
    const ColumnDefinition& operator[](std::size_t id) const { return m_columns[id]; }

private:
    std::vector<ColumnDefinition> m_columns;
};

#endif
