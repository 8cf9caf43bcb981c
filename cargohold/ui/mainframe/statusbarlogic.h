#ifndef CARGOHOLD_UI_STATUSBARLOGIC_H
#define CARGOHOLD_UI_STATUSBARLOGIC_H

#include "server.h"

#include <wx/string.h>

#include <cstdint>
#include <vector>

class CTextMeasurer;

// What the main window's status bar shows and where, without the window: field widths with the size-grip
// allowance, the places of the small controls inside a field, the queue size texts and which indicators a
// server gets. Links wxBase only; GUI thread.
namespace StatusBarLayout {

// Added to a positive width of the last field so that the size grip does not cover what the field holds.
constexpr int gripAllowance = 15;
// The widths handed to the toolkit: positive pixels, negative shares of the free space.
std::vector<int> WithGripAllowance(std::vector<int> widths);

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};
struct Size {
    int width = 0, height = 0;
};
struct Point {
    int x = 0, y = 0;
};
// The top-left corners of a field's controls, given in ascending key order: the first sits furthest right.
// The last field is measured with its stored width and keeps 22 pixels free on its right, other fields 2;
// three pixels separate neighbours and each control is centred vertically.
std::vector<Point> PlaceChildren(const Rect& field, bool lastField, int storedWidth, const std::vector<Size>& children);

} // namespace StatusBarLayout

namespace StatusBarText {

// "Queue: empty", or "Queue: " with ">" when some sizes are unknown, then the size with its unit.
wxString QueueSize(std::int64_t bytes, bool unknownSizes, int sizeFormat, bool thousandsSeparator, int decimalPlaces);
// The width of the queue field: the wider of "Queue: empty" and the widest size text the format can give,
// plus 10 pixels.
int QueueFieldWidth(CTextMeasurer& measurer, int decimalPlaces);

// The transfer-type indicator's art id and tooltip for a value of "Ascii Binary mode".
struct Indicator {
    const wchar_t* art;
    wxString tooltip;
};
Indicator TransferType(int asciiBinaryMode);
// Only protocols with a transfer type get that indicator.
bool HasTransferTypeIndicator(const CServerRecord* server);
// The lock appears for the encrypted protocols: SFTP, FTPS and FTPES.
bool HasEncryptionIndicator(const CServerRecord* server);

} // namespace StatusBarText

#endif
