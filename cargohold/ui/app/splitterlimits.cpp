/*
 * Works out where a sash may stand after a drag or a resize. A resize first applies the gravity
 * rule, then brings the sash back from the far edge, and applies the soft minimum last, so the
 * soft minimum can override both.
 */
#include "app/splitterlimits.h"

#include <algorithm>

namespace splitterlimits {

int ApplySoftLimit(int position, int size, int softMin, int sashSize) {
    const int limit = std::min(softMin, size / 2);
    if (position < limit)
        return limit;
    // With size 100, softMin 60 and sashSize 5, limit is 50 and upper is 45, so position 70 ends
    // at 50.
    const int upper = size - limit - sashSize;
    if (position > upper)
        return upper < limit ? limit : upper;
    return position;
}

int PositionAfterResize(const ResizeInput& in) {
    int position = in.position;
    if (in.oldSize != 0) {
        if (in.gravity == 0.5) {
            position = static_cast<int>(in.size * in.relative);
        } else if (in.gravity == 1.0) {
            if (in.size != in.oldSize)
                position = std::max(position + in.size - in.oldSize, in.minimumPaneSize);
        } else if (position > in.size - in.minimumPaneSize - in.sashSize) {
            position = in.size - in.minimumPaneSize - in.sashSize;
        }
    }
    // A sash pushed against the far edge comes back into view.
    if (position >= in.size - 5)
        position = in.size < 50 ? 10 : in.size - 40;
    if (in.softMin != -1)
        position = ApplySoftLimit(position, in.size, in.softMin, in.sashSize);
    return position;
}

} // namespace splitterlimits
