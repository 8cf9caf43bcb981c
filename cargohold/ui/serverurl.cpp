/*
 * Builds the URL of a remote path: FormatServer supplies the server part and PercentEncodePath
 * escapes the path byte by byte.
 */
#include "serverurl.h"

namespace {

bool Unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

} // namespace

wxString PercentEncodePath(const wxString& path) {
    static const char hex[] = "0123456789ABCDEF";
    const wxScopedCharBuffer utf8 = path.utf8_str();
    wxString encoded;
    for (size_t i = 0; i < utf8.length(); ++i) {
        // Escaping works on UTF-8 bytes, so é (C3 A9) becomes %C3%A9. The unsigned type keeps c >>
        // 4 within 0 to 15 for bytes above 127.
        const unsigned char c = static_cast<unsigned char>(utf8.data()[i]);
        if (Unreserved(c) || c == '/') {
            encoded += static_cast<wchar_t>(c);
        } else {
            encoded += L'%';
            encoded += static_cast<wchar_t>(hex[c >> 4]);
            encoded += static_cast<wchar_t>(hex[c & 15]);
        }
    }
    return encoded;
}

wxString ServerPathUrl(const CServerRecord& server, const CServerPath& path) {
    return server.FormatServer(true) + PercentEncodePath(path.GetPath());
}
