#ifndef CARGOHOLD_UI_TRUSTEDCERTS_H
#define CARGOHOLD_UI_TRUSTEDCERTS_H

#include "app/xmlfile.h"

#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class CCertificate;
class CCertificateNotification;

// The server certificates the user trusts: permanently, in "trustedcerts.xml" of the settings directory
// (read and written under LockTrustedCerts, re-read when another client changed it), or until the program
// ends. Only the server's own certificate (the first of the chain) counts, for exactly its host and port.
// Also the text routines of the certificate dialog. GUI thread only.
class CTrustedCerts {
public:
    CTrustedCerts();
    ~CTrustedCerts();
    CTrustedCerts(const CTrustedCerts&) = delete;
    CTrustedCerts& operator=(const CTrustedCerts&) = delete;

    // Whether the first certificate of the chain, with the notification's host and port, is trusted
    // permanently or for the session. A request without certificates is never trusted.
    bool IsTrusted(const CCertificateNotification& notification);
    // Trusted until the program ends.
    void SetSessionTrusted(const CCertificateNotification& notification);
    // Written to the file, unless "Kiosk mode" is 2 (then kept in memory only).
    void SetPermanentlyTrusted(const CCertificateNotification& notification);

    // (Re)reads the file into the trusted list when it changed on disk; drops invalid, expired and
    // duplicate entries from the file.
    void LoadTrustedCerts(bool closeDocument = true);
    bool IsTrustedRecord(const wxString& host, int port, const unsigned char* data, std::uint32_t length,
                         bool permanentOnly) const;
    std::size_t TrustedCount() const { return m_trusted.size(); }

    // Two upper-case hex digits per byte.
    static wxString ConvertToHex(const unsigned char* data, std::uint32_t length);
    // Upper-case hex only; an empty vector with ok false for anything else (lower case, odd length).
    static std::vector<unsigned char> ConvertFromHex(const wxString& text, bool& ok);
    // The labelled fields of a distinguished name, in the dialog's order, leftovers under "Other:".
    static std::vector<std::pair<wxString, wxString>> ParseDN(const wxString& dn);
    // A value in "#" hex form (tag and length skipped) decoded to its printable characters.
    static wxString DecodeValue(const wxString& value);

private:
    struct TrustedCert {
        wxString host;
        int port = 0;
        std::vector<unsigned char> data;
    };
    static bool Matches(const TrustedCert& cert, const wxString& host, int port, const unsigned char* data,
                        std::uint32_t length);
    static bool FirstCertificate(const CCertificateNotification& notification, TrustedCert& cert);

    std::vector<TrustedCert> m_trusted;
    std::vector<TrustedCert> m_session;
    CXmlFile m_file;
    bool m_fileRead = false;
};

#endif
