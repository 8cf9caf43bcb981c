#include "launchvalues.h"

#include <sstream>

std::int64_t LaunchMainPort = 0;
std::int64_t LaunchControllerId = 0;
std::int64_t LaunchForceDataOrigin = 0;
long LaunchLimitSpeed = 0;
long LaunchTimeout = 0;

std::uint64_t ParseWideNumber(const wxString& text) {
    std::wistringstream stream(text.ToStdWstring());
    std::uint64_t value = 0;
    // On text that is no number the stream stores 0; on overflow it stores the largest value.
    stream >> value;
    return value;
}
