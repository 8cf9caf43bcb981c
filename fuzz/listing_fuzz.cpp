// The client's listing parser on what a server sends as a directory listing: the first byte picks the server
// type, the second whether the bytes come as raw chunks (of a size the third byte sets) or as text lines (the
// way the SFTP helper's listing arrives); the rest is the listing. Every entry built must have a name.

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
    for (unsigned int i = 0; i < result.GetEntryCount(); ++i)
        if (result[i].name.empty())
            std::abort();
    return 0;
}
