// The client's listing parser on what a server sends as a directory listing: the first byte picks the server
// type, the second whether the bytes come as raw chunks (of a size the third byte sets) or as text lines (the
// way the SFTP helper's listing arrives); the rest is the listing. An entry may have an empty name (a facts line
// ending in one blank, a name "/" whose last "/" goes), but the listed directory and its parent are never
// entries, no name on a server with "/" paths holds "/" or NUL, and only a line over 10000 bytes fails raw
// chunks.

#include "fuzz_support.h"
#include "listingparser.h"
#include "serverpath.h"
#include "wx_support.h"

#include <wx/init.h>
#include <wx/log.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {
// A line is cut at CR or LF after its leading blanks, tabs and line ends; more than 10000 bytes fail the listing.
bool has_overlong_line(const std::string& listing) {
    std::size_t length = 0;
    bool started = false;
    for (const char c : listing) {
        if (c == '\r' || c == '\n') {
            length = 0;
            started = false;
        } else if (started || (c != ' ' && c != '\t')) {
            started = true;
            if (++length > 10000)
                return true;
        }
    }
    return false;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::start_toolkit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::input in(data, size);
    const int type = in.byte() % SERVERTYPE_MAX;
    const bool lines = in.byte() & 1;
    const std::size_t chunk = 1 + in.byte() * 16;
    const std::string listing = in.rest();

    CServerRecord server(FTP, static_cast<ServerTypeId>(type), wxT("127.0.0.1"), 21);
    CListingParser parser(server);
    parser.SetCurrentDate(wxDateTime(15, wxDateTime::Jun, 2026));
    if (lines) {
        std::size_t start = 0;
        while (start < listing.size()) {
            std::size_t end = listing.find('\n', start);
            if (end == std::string::npos)
                end = listing.size();
            parser.FeedLine(wxString::FromUTF8(listing.data() + start, end - start));
            start = end + 1;
        }
    } else {
        for (std::size_t pos = 0; pos < listing.size(); pos += chunk) {
            const std::size_t n = std::min(chunk, listing.size() - pos);
            std::unique_ptr<char[]> buffer(new char[n]);
            std::memcpy(buffer.get(), listing.data() + pos, n);
            parser.FeedBytes(std::move(buffer), static_cast<int>(n));
        }
    }
    const CDirListing result = parser.BuildListing(CServerPath(wxT("/"), UNIX));
    if (result.m_failed != (!lines && has_overlong_line(listing)))
        std::abort();
    const bool slash_paths = type == DEFAULT || type == UNIX;
    for (unsigned int i = 0; i < result.GetEntryCount(); ++i) {
        const wxString& name = result[i].name;
        // A VMS directory loses its version after the test, so "..;1" may end as "..".
        if (type != VMS && (name == wxT(".") || name == wxT("..")))
            std::abort();
        if (slash_paths && (name.find(wxT('/')) != wxString::npos || name.find(wxChar(0)) != wxString::npos))
            std::abort();
    }
    return 0;
}
