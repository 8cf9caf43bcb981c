#ifndef CARGOHOLD_UI_SPLITTERLIMITS_H
#define CARGOHOLD_UI_SPLITTERLIMITS_H

// Sash arithmetic of the client's splitters, apart from the window so that it can be checked without a display.
// Sizes and positions are pixels along the split direction (the width of a vertical split, the height of a
// horizontal one). Pure functions.
namespace splitterlimits {

// Keeps both panes at least min(softMin, size / 2) wide; the first pane wins when the two limits cross.
int ApplySoftLimit(int position, int size, int softMin, int sashSize);

struct ResizeInput {
    int position = 0;        // sash position before the resize
    int size = 0;            // new size
    int oldSize = 0;         // size at the last layout; 0 when unknown (nothing follows the old position)
    double gravity = 0.0;    // 0.5: follow the relative position; 1.0: keep the distance from the far edge
    double relative = 0.5;   // the sash's fraction of the size
    int minimumPaneSize = 0; // the toolkit's hard minimum
    int sashSize = 0;
    int softMin = -1; // -1: none
};
// Where the sash goes after the splitter was resized.
int PositionAfterResize(const ResizeInput& in);

// A distance from the far edge (negative) to a position, and back.
inline int PositionFromFarEdge(int size, int fromEdge, int sashSize) { return size + fromEdge - sashSize; }
inline int DistanceFromFarEdge(int position, int size, int sashSize) { return position + sashSize - size; }

} // namespace splitterlimits

#endif
