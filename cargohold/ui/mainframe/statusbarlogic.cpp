/*
 * Holds the status bar's calculations and texts apart from the window itself: where children go
 * inside a field, how wide the queue field must be, and which text or icon suits the given values.
 * The results depend on the arguments, and text widths come from the measurer passed in.
 */
#include "mainframe/statusbarlogic.h"

#include "app/sizeformatting.h"
#include "app/wrapengine.h"

#include <wx/intl.h>

#include <algorithm>

// Negative widths are weights and 0 is an empty field, so just a fixed last width grows.
std::vector<int> StatusBarLayout::WithGripAllowance(std::vector<int> widths) {
    if (!widths.empty() && widths.back() > 0)
        widths.back() += gripAllowance;
    return widths;
}

std::vector<StatusBarLayout::Point> StatusBarLayout::PlaceChildren(const Rect& field, bool lastField, int storedWidth,
                                                                   const std::vector<Size>& children) {
    const int width = lastField ? storedWidth : field.width;
    int margin = lastField ? 22 : 2;
    std::vector<Point> points;
    // Works leftwards from the right edge. In an ordinary field at x 0, 100 wide, two children 16
    // wide land at 100 - 2 - 1 - 16 = 81 and, with the margin now 21, at 62, leaving 3 pixels
    // between them.
    for (const Size& child : children) {
        Point point;
        point.x = field.x + width - margin - 1 - child.width;
        point.y = field.y + (field.height - child.height + 1) / 2;
        points.push_back(point);
        margin += child.width + 3;
    }
    return points;
}

wxString StatusBarText::QueueSize(std::int64_t bytes, bool unknownSizes, int sizeFormat, bool thousandsSeparator,
                                  int decimalPlaces) {
    // Zero bytes with unknown sizes is not an empty queue: files are waiting, so the text shows
    // ">" before the size.
    if (!bytes && !unknownSizes)
        return _("Queue: empty");
    return wxString::Format(_("Queue: %s%s"), unknownSizes ? L">" : L"",
                            FormatSizeExplicit(bytes, true, sizeFormat, thousandsSeparator, decimalPlaces));
}

// Measures a sample instead of the real total; two decimal places give ">8888.88". The "empty"
// text is measured too, since a translation may make it the wider one.
int StatusBarText::QueueFieldWidth(CTextMeasurer& measurer, int decimalPlaces) {
    wxString sample = L">8888";
    if (decimalPlaces > 0)
        sample += L"." + wxString(L'8', decimalPlaces);
    const int empty = measurer.GetTextWidth(_("Queue: empty"));
    const int full = measurer.GetTextWidth(wxString::Format(_("Queue: %s MiB"), sample));
    return std::max(empty, full) + 10;
}

StatusBarText::Indicator StatusBarText::TransferType(int asciiBinaryMode) {
    switch (asciiBinaryMode) {
    case 1:
        return {L"ART_ASCII", _("Current transfer type is set to ASCII.")};
    case 2:
        return {L"ART_BINARY", _("Current transfer type is set to binary.")};
    default:
        return {L"ART_AUTO", _("Current transfer type is set to automatic detection.")};
    }
}

bool StatusBarText::HasTransferTypeIndicator(const CServerRecord* server) {
    return server && CServerRecord::ProtocolHasTransferType(server->GetProtocol());
}

// Goes by the protocol alone, not by the state of the connection. A null server gives false, so no
// icon is shown without one.
bool StatusBarText::HasEncryptionIndicator(const CServerRecord* server) {
    return server && (server->GetProtocol() == SFTP || server->GetProtocol() == FTPS || server->GetProtocol() == FTPES);
}
