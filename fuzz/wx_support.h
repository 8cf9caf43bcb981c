#pragma once
// The toolkit's base for the client's fuzz targets: started once per process, its log quiet.

#include <wx/init.h>
#include <wx/log.h>

#include <cstdlib>

namespace fuzzsupport {

inline void start_toolkit() {
    static wxInitializer* init = new wxInitializer;
    if (!init->IsOk())
        std::abort();
    wxLog::EnableLogging(false);
}

} // namespace fuzzsupport
