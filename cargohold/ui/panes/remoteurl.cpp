/*
 * Builds the text of URLs for remote entries from a server record, a path and names. RemoteUrl
 * starts with the server part, then appends either the encoded segments of a slash path or the
 * whole encoded text of another notation. Both ways go through Encode, and differ in the
 * characters they let through.
 */
#include "panes/remoteurl.h"

namespace {

// Sub-delimiters a segment may hold as they are; ":" and "@" too, which the user part cannot hold.
const wxChar segmentKept[] = L"!$&'()*+,=:@";
const wxChar userKept[] = L"!$&'()*+,=";

// Every byte of the UTF-8 form outside the unreserved characters and kept as "%XX".
wxString Encode(const wxString& text, const wxString& kept) {
    static const char hex[] = "0123456789ABCDEF";
    wxString out;
    const wxScopedCharBuffer utf8 = text.utf8_str();
    for (std::size_t i = 0; i < utf8.length(); ++i) {
        // Unsigned, since a negative char would give a wrong index into the hex digits.
        const auto c = static_cast<unsigned char>(utf8.data()[i]);
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        // Bytes from 0x80 up are parts of a multi-byte character and must not be looked up among
        // the kept characters.
        if (unreserved || (c < 0x80 && kept.Find(static_cast<wxChar>(c)) != wxNOT_FOUND)) {
            out += static_cast<wxChar>(c);
        } else {
            out += L'%';
            // "é" is the bytes C3 A9 in UTF-8 and becomes "%C3%A9": 0xC3 >> 4 is 12, the digit C,
            // and 0xC3 & 15 is 3.
            out += static_cast<wxChar>(hex[c >> 4]);
            out += static_cast<wxChar>(hex[c & 15]);
        }
    }
    return out;
}

bool IsSlashPath(const CServerPath& path) {
    return path.GetType() == DEFAULT || path.GetType() == UNIX;
}

} // namespace

wxString EncodeUrlSegment(const wxString& text) {
    return Encode(text, segmentKept);
}

wxString RemoteUrlServerPart(const CServerRecord& server) {
    wxString url = CServerRecord::GetPrefixFromProtocol(server.GetProtocol()) + L"://";
    // An "@" inside the user name becomes "%40", so the one written here stays the separator
    // before the host.
    if (server.GetLogonType() != ANONYMOUS)
        url += Encode(server.GetUser(), userKept) + L"@";
    return url + server.FormatHost(false);
}

wxString RemoteUrl(const CServerRecord& server, const CServerPath& path, const wxString& name) {
    wxString url = RemoteUrlServerPart(server);
    if (IsSlashPath(path) && path.GetPrefix().empty()) {
        for (const wxString& segment : path.GetSegments())
            url += L"/" + EncodeUrlSegment(segment);
        // Without segments and name this adds the single "/" of the root; otherwise an empty name
        // adds nothing, and "/pub" gets no trailing slash.
        if (!name.empty() || path.GetSegments().empty())
            url += L"/" + EncodeUrlSegment(name);
        return url;
    }
    // Another notation (VMS, DOS, MVS ...) goes as one encoded text in which only slashes stay.
    const wxString text = name.empty() ? path.GetPath() : path.FormatFilename(name);
    // Separates the host from a path text such as "C:\pub", which ends up as "/C:%5Cpub".
    if (!text.StartsWith(L"/"))
        url += L"/";
    return url + Encode(text, wxString(segmentKept) + L"/");
}

wxString RemoteUrlLines(const CServerRecord& server, const CServerPath& path, const std::vector<wxString>& names) {
    wxString text;
    for (const wxString& name : names)
        text += RemoteUrl(server, path, name) + L"\n";
    return text;
}
