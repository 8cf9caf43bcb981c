#ifndef CARGOHOLD_UI_UPDATECHECK_H
#define CARGOHOLD_UI_UPDATECHECK_H

#include "notification.h"
#include "server.h"

#include <wx/datetime.h>
#include <wx/string.h>

#include <cstdint>
#include <string>

// The pieces of the update check that need no window: the request path, the answer's reader, the offered
// package's address, the progress line, the download's file names and the SHA-512 check. Any thread.

// Answers over this many characters are refused.
constexpr std::size_t maxUpdateReplyLength = 131072;

// What the answer offers: a version, possibly with an address and a checksum, and the news text.
struct UpdateOffer {
    wxString version; // empty: nothing newer
    wxString url;
    wxString checksum;
    wxString news;
};

// What the reader compares the answer's lines with.
struct UpdateReplyContext {
    wxString ownVersion;
    bool nightly{false}; // the nightly box is ticked (and the window is loaded)
    wxDateTime buildDate;
};

// "/updatecheck.php?platform=...&version=..." with blanks of the version written "%20", "&beta=1" when asked.
wxString BuildUpdateRequestPath(const wxString& buildSystem, const wxString& version, bool beta);

// Collects the answer's body; refuses it once it grows past the limit or carries a byte 0 or above 127.
class CUpdateReplyCollector {
public:
    bool Append(const char* data, std::size_t length);
    const wxString& Text() const { return m_text; }

private:
    wxString m_text;
};

// Reads the answer: version lines up to the first empty line, then the news. The last line whose version
// beats the own one wins; a nightly line, when allowed and newer than the build date, wins at once.
UpdateOffer ParseUpdateReply(const wxString& body, const UpdateReplyContext& context);

// Whether the offered version is newer than the own one; a text that does not start with a digit never is.
bool IsNewerVersion(const wxString& offered, const wxString& own);

// "sha512 " (any case) followed by exactly 128 hexadecimal digits: the only checksum a download is made for.
bool IsVerifiableChecksum(const wxString& checksum);

// Where an offered package lies: http or https, host, port and path, as the server record's URL parser
// reads it. False for another scheme, a missing host or a path without a file name.
struct PackageLocation {
    ProtocolId protocol{HTTP};
    wxString host;
    unsigned int port{80};
    CServerPath directory;
    wxString file;
    wxString path; // the directory and file as one text, "/dir/file"
};
bool SplitPackageUrl(const wxString& url, PackageLocation& location);

// The update server, "https://host[:port]", from WH_UPDATE_URL in the environment or the build's setting;
// false (with nothing contacted) when it is not an https address.
bool GetUpdateServer(CServerRecord& server);
// The certificate of the update server's authority in PEM: the build's own; in a build for the test bed the
// file named by WH_UPDATE_CA when that is set. It answers the trusted-root option of the check's engine.
wxString GetUpdateCaCertificate();
// Whether this build lets WH_UPDATE_CA replace the authority (the test bed's builds only).
bool UpdateCaFromEnvironmentAllowed();

// The progress line of a download at the given time (milliseconds since the epoch), and the gauge position
// (0..100, -1 when the total size is unknown).
wxString FormatDownloadProgress(const CTransferStatus& status, std::int64_t now, int& gauge);

// "Executable (*.exe)|*.exe", "Archive (*.bz2)|*.bz2" or "Package (*.EXT)|*.EXT" from the last four characters.
wxString DownloadFileFilter(const wxString& fileName);
// The chosen path with ".tmp", else ".tmp2", ".tmp3" ... whichever does not exist yet.
wxString FreeTemporaryName(const wxString& chosenPath);
// The temporary name without its last extension: "x.tar.bz2.tmp2" gives "x.tar.bz2".
wxString FinalNameOf(const wxString& temporaryName);

// SHA-512 of a file as 128 lower-case hexadecimal digits; empty when it cannot be read.
std::string Sha512OfFile(const wxString& path);
// Whether the file matches the checksum text ("sha512 " and the digest, any case). An empty text passes.
bool ChecksumMatches(const wxString& checksum, const wxString& path);

#endif
