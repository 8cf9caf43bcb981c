/*
 * Builds the path of the update request, reads the server's plain-text answer into an offer, and
 * supplies the checks and texts for the download that follows. CUpdateReplyCollector gathers the
 * answer piece by piece, and ParseUpdateReply turns such a text into an UpdateOffer. The offer's
 * address is taken apart by SplitPackageUrl; its checksum is judged for its form by
 * IsVerifiableChecksum and against a file by ChecksumMatches. FreeTemporaryName and FinalNameOf
 * are a pair, the second undoing the first. Apart from the collector's text, no state is kept
 * between calls.
 */
#include "wizards/updatecheck.h"

#include "app/builddetails.h"
#include "wizardservers.h"

#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

namespace {

bool IsHexDigit(wxUniChar c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A version line: type, blank, version, blank, remainder; false when a field is missing.
bool SplitVersionLine(const wxString& line, wxString& type, wxString& version, wxString& rest) {
    const int first = line.Find(' ');
    // Find gives -1 without a blank and 0 for a leading one; in both cases the type is missing.
    // The same test on the tail refuses two blanks in a row after the type.
    if (first < 1)
        return false;
    type = line.Left(first);
    const wxString tail = line.Mid(first + 1);
    const int second = tail.Find(' ');
    if (second < 1)
        return false;
    version = tail.Left(second);
    rest = tail.Mid(second + 1);
    return true;
}

void SplitRemainder(const wxString& rest, wxString& url, wxString& checksum) {
    url.clear();
    checksum.clear();
    if (rest == L"none")
        return;
    // The search skips the first character, so the address has at least one and blank is one less
    // than the position in rest. For "u sha512 ab" blank is 0: the address is Left(1), "u", and
    // the checksum is Mid(2), "sha512 ab".
    const int blank = rest.Mid(1).Find(' ');
    if (blank == wxNOT_FOUND) {
        url = rest;
        return;
    }
    url = rest.Left(blank + 1);
    checksum = rest.Mid(blank + 2);
}

} // namespace

wxString BuildUpdateRequestPath(const wxString& buildSystem, const wxString& version, bool beta) {
    wxString encoded = version;
    encoded.Replace(L" ", L"%20");
    wxString path = wxString::Format(L"/updatecheck.php?platform=%s&version=%s",
                                     buildSystem.empty() ? wxString(L"unknown") : buildSystem, encoded);
    if (beta)
        path += L"&beta=1";
    return path;
}

// A refused piece leaves the text as it was, because both tests run before anything is added.
// Since just the bytes 1 to 127 get in, one byte makes one character, and a text of exactly the
// limit still passes.
bool CUpdateReplyCollector::Append(const char* data, std::size_t length) {
    if (length + m_text.length() > maxUpdateReplyLength)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte == 0 || byte > 127)
            return false;
    }
    m_text += wxString::FromAscii(data, length);
    return true;
}

bool IsNewerVersion(const wxString& offered, const wxString& own) {
    return CBuildDetails::ConvertToVersionNumber(offered) > CBuildDetails::ConvertToVersionNumber(own);
}

UpdateOffer ParseUpdateReply(const wxString& body, const UpdateReplyContext& context) {
    UpdateOffer offer;
    const std::int64_t own = CBuildDetails::ConvertToVersionNumber(context.ownVersion);
    // Empty tokens have to be returned: the first empty line marks where the news starts, and the
    // tokenizer's default mode would skip it.
    wxStringTokenizer lines(body, L"\n", wxTOKEN_RET_EMPTY_ALL);
    while (lines.HasMoreTokens()) {
        wxString line = lines.GetNextToken();
        // Trimming also takes the carriage return off a CRLF answer, so a line holding nothing
        // else counts as empty.
        line.Trim(true).Trim(false);
        if (line.empty()) {
            // GetString returns all that follows this line, so the news keeps its own empty lines.
            // It is set even when no version line was accepted.
            offer.news = lines.GetString();
            offer.news.Trim(true).Trim(false);
            break;
        }
        wxString type, version, rest;
        if (!SplitVersionLine(line, type, version, rest))
            continue;
        wxString url, checksum;
        SplitRemainder(rest, url, checksum);
        if (type == L"nightly") {
            if (!context.nightly)
                continue;
            wxDateTime date;
            wxString::const_iterator end;
            // The end iterator must reach the end of the text, or a date with something behind it
            // would pass. The build date is tested for validity before it is compared. Unlike an
            // ordinary version line, a nightly line without an address is skipped.
            if (!date.ParseFormat(version, L"%Y-%m-%d", wxDateTime(static_cast<time_t>(0)), &end) ||
                end != version.end() || !context.buildDate.IsValid() || !context.buildDate.IsEarlierThan(date) ||
                url.empty())
                continue;
            // Overwrites what an earlier line offered. Returning here means the lines below are
            // not read, so a nightly offer carries no news.
            offer.version = version + L" Nightly";
            offer.url = url;
            offer.checksum = checksum;
            offer.news.clear();
            return offer;
        }
        // Compared with the own version, not with an offer already kept, so the order of the lines
        // decides between several newer ones.
        if (CBuildDetails::ConvertToVersionNumber(version) <= own)
            continue;
        // All three fields are replaced together: a line ending in "none" also clears the address
        // and checksum of the line before.
        offer.version = version;
        offer.url = url;
        offer.checksum = checksum;
    }
    return offer;
}

bool IsVerifiableChecksum(const wxString& checksum) {
    if (checksum.length() != 7 + 128 || checksum.Left(7).Lower() != L"sha512 ")
        return false;
    for (size_t i = 7; i < checksum.length(); ++i)
        if (!IsHexDigit(checksum[i]))
            return false;
    return true;
}

bool SplitPackageUrl(const wxString& url, PackageLocation& location) {
    if (url.Find(L"://") == wxNOT_FOUND)
        return false;
    CServerRecord server;
    wxString host = url;
    wxString user, pass, error;
    CServerPath path;
    if (!server.ParseUrl(host, 0, user, pass, error, path))
        return false;
    if (server.GetProtocol() != HTTP && server.GetProtocol() != HTTPS)
        return false;
    // The last segment becomes the file and its parent the directory, so a path without a parent
    // cannot name a package.
    if (path.IsEmpty() || !path.HasParent())
        return false;
    // From here on location is written, even if the last test then fails; its contents count when
    // the result is true.
    location.protocol = server.GetProtocol();
    location.host = server.GetHost();
    location.port = server.GetPort();
    location.file = path.GetLastSegment();
    location.directory = path.GetParent();
    location.path = location.directory.FormatFilename(location.file);
    return !location.file.empty();
}

bool GetUpdateServer(CServerRecord& server) {
    const char* fromEnvironment = std::getenv("WH_UPDATE_URL");
    wxString url = fromEnvironment && *fromEnvironment ? wxString(fromEnvironment) : wxString(WH_UPDATE_URL_DEFAULT);
    // The prefix is tested in any case of letters before parsing, and the parsed protocol once
    // more afterwards. User, password and path from the address are dropped.
    if (!url.Lower().StartsWith(L"https://"))
        return false;
    wxString user, pass, error;
    CServerPath path;
    if (!server.ParseUrl(url, 0, user, pass, error, path) || server.GetProtocol() != HTTPS)
        return false;
    return true;
}

bool UpdateCaFromEnvironmentAllowed() {
    return WH_UPDATE_CA_FROM_ENVIRONMENT != 0;
}

// A named file that cannot be opened or read as UTF-8 gives an empty text; there is no falling
// back to the build's own certificate.
wxString GetUpdateCaCertificate() {
    const char* file = UpdateCaFromEnvironmentAllowed() ? std::getenv("WH_UPDATE_CA") : nullptr;
    if (file && *file) {
        wxFFile pem(wxString(file), L"rb");
        wxString text;
        if (!pem.IsOpened() || !pem.ReadAll(&text, wxConvUTF8))
            return wxString();
        return text;
    }
    return wxString(whUpdateCaPem);
}

wxString FormatDownloadProgress(const CTransferStatus& status, std::int64_t now, int& gauge) {
    // Whole seconds: during the first one elapsed is 0, and the line shows the bytes alone instead
    // of dividing by zero.
    const std::int64_t elapsed = (now - status.started) / 1000;
    const wxString bytes = wxString::Format(L"%lld", static_cast<long long>(status.currentOffset));
    wxString line;
    if (elapsed <= 0)
        line = wxString::Format(L"%s bytes", bytes);
    else {
        // Counts what this transfer brought, without the part a resumed download already had. A
        // rate of 2560000 shows as "2.5 MB/s": 2560000 / 100000 is 25, and its last digit is the
        // decimal.
        const std::int64_t rate = (status.currentOffset - status.startOffset) / elapsed;
        if (rate > 1000000)
            line = wxString::Format(L"%s bytes (%d.%d MB/s)", bytes, static_cast<int>(rate / 1000000),
                                    static_cast<int>((rate / 100000) % 10));
        else if (rate > 1000)
            line = wxString::Format(L"%s bytes (%d.%d KB/s)", bytes, static_cast<int>(rate / 1000),
                                    static_cast<int>((rate / 100) % 10));
        else
            line = wxString::Format(L"%s bytes (%d B/s)", bytes, static_cast<int>(rate));
        if (rate < 1 || status.totalSize < 1)
            line += L", --:--:-- left";
        else {
            // The estimated time for the whole transfer less the time spent. With 8000000 of
            // 20000000 bytes after 4 seconds the rate is 2000000, so 10 - 4 leaves 6 seconds. It
            // falls below zero when more bytes arrived than the total size says.
            std::int64_t left = (status.totalSize - status.startOffset) / rate - elapsed;
            if (left < 0)
                left = 0;
            line += wxTimeSpan::Seconds(static_cast<wxLongLong_t>(left)).Format(L", %H:%M:%S left");
        }
    }
    gauge = -1;
    if (status.totalSize > 0) {
        std::int64_t position = status.currentOffset * 100 / status.totalSize;
        gauge = static_cast<int>(position > 100 ? 100 : (position < 0 ? 0 : position));
    }
    return line;
}

wxString DownloadFileFilter(const wxString& fileName) {
    const wxString extension = fileName.Right(4);
    // wxTRANSLATE just marks the text for the catalogue; the translation is looked up in the
    // return line.
    wxString description = wxTRANSLATE("Package");
    if (extension == L".exe")
        description = wxTRANSLATE("Executable");
    else if (extension == L".bz2")
        description = wxTRANSLATE("Archive");
    return wxString::Format(L"%s (*%s)|*%s", wxGetTranslation(description), extension, extension);
}

wxString FreeTemporaryName(const wxString& chosenPath) {
    wxString name = chosenPath + L".tmp";
    // Without following links, a dangling symbolic link also counts as a taken name, as does a
    // directory.
    for (int i = 2; wxFileName::Exists(name, wxFILE_EXISTS_ANY | wxFILE_EXISTS_NO_FOLLOW); ++i)
        name = chosenPath + wxString::Format(L".tmp%d", i);
    return name;
}

wxString FinalNameOf(const wxString& temporaryName) {
    // Both forms of the temporary suffix hold a single dot, so cutting at the last dot restores
    // the chosen path.
    const int dot = temporaryName.Find('.', true);
    return dot == wxNOT_FOUND ? temporaryName : temporaryName.Left(dot);
}

std::string Sha512OfFile(const wxString& path) {
    wxFFile file;
    {
        // Silences the toolkit's message for a failed opening; the scope ends before the reading
        // starts.
        wxLogNull quiet;
        if (!file.Open(path, L"rb"))
            return std::string();
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha512(), nullptr) != 1)
        return std::string();
    std::unique_ptr<char[]> block(new char[65536]);
    for (;;) {
        const size_t read = file.Read(block.get(), 65536);
        if (file.Error())
            return std::string();
        if (read && EVP_DigestUpdate(context.get(), block.get(), read) != 1)
            return std::string();
        // A file of exactly 65536 bytes fills the first block and needs a second, empty read to
        // reach this. An empty file gets here at once and yields the digest of no data.
        if (read < 65536 && file.Eof())
            break;
        if (!read)
            break;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length != 64)
        return std::string();
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xa3 becomes "a3".
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0f];
    }
    return text;
}

bool ChecksumMatches(const wxString& checksum, const wxString& path) {
    if (checksum.empty())
        return true;
    if (checksum.Left(7).Lower() != L"sha512 ")
        return false;
    const std::string digest = Sha512OfFile(path);
    // The test for an empty digest matters: for an unreadable file and a checksum of "sha512 "
    // without digits, both sides would be empty and compare equal.
    return !digest.empty() && checksum.Mid(7).Lower() == wxString(digest);
}
