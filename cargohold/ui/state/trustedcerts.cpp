/*
 * Keeps two lists of accepted server certificates, one read from an XML file and one held only in
 * memory, and answers whether a host, port and certificate bytes are in either. A query first
 * rereads the file if it changed, so entries saved by another process count. Adding a permanent
 * entry holds the file lock across the reread, the duplicate check and the save, so that processes
 * taking the same lock cannot overwrite each other's entries. The rest is text work without state:
 * hex for the file, and splitting and decoding distinguished names for display.
 */
#include "state/trustedcerts.h"

#include "app/lockfile.h"
#include "app/options.h"
#include "app/xmlfunctions.h"
#include "notification.h"

#include <wx/intl.h>

#include <algorithm>
#include <ctime>

namespace {

bool KioskMode2() {
    COptions* options = COptions::Instance();
    return options && options->GetOptionNumber(OPTION_DEFAULT_KIOSKMODE) == 2;
}

// Answers -1 for a character that is no digit. Lower case counts only with anyCase: the file's hex
// is strict, attribute values are not.
int HexDigit(wxChar c, bool anyCase) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (anyCase && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Seconds since 1970 of a certificate time in milliseconds; -1 when negative.
long long Seconds(std::int64_t milliseconds) {
    // 1999 becomes 1. An expiration stored as -1 lies before the current time, so the next load
    // drops that entry.
    return milliseconds < 0 ? -1 : milliseconds / 1000;
}

// Takes the parts of one attribute out of parts and answers their value; values of repeated attributes
// stand on separate lines, and a part ending in a backslash continues with the next part after a comma.
wxString ParseSection(std::vector<wxString>& parts, const wxString& key, bool decode) {
    const wxString prefix = key + L"=";
    wxString value;
    for (std::size_t i = 0; i < parts.size();) {
        // The equals sign belongs to the prefix, so "O=" does not take "OU=" and "C=" does not
        // take "CN=".
        if (!parts[i].StartsWith(prefix)) {
            ++i;
            continue;
        }
        wxString piece = parts[i].Mid(prefix.length());
        // After the erase the next part stands at i, so i must not advance.
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i));
        // Undoes the split at an escaped comma: "CN=a\,b" arrives as "CN=a\" and "b"; the
        // backslash goes and the value becomes "a,b". The loop repeats for a value with several
        // such commas and stops when no part is left.
        while (piece.EndsWith(L"\\") && i < parts.size()) {
            piece.RemoveLast();
            piece += L"," + parts[i];
            parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (!value.empty())
            value += L"\n";
        value += piece;
    }
    return decode ? CTrustedCerts::DecodeValue(value) : value;
}

} // namespace

CTrustedCerts::CTrustedCerts() = default;
CTrustedCerts::~CTrustedCerts() = default;

bool CTrustedCerts::Matches(const TrustedCert& cert, const wxString& host, int port, const unsigned char* data,
                            std::uint32_t length) {
    // The sizes are compared before the bytes, so std::equal never reads past the end of data.
    return cert.host == host && cert.port == port && cert.data.size() == length &&
           (length == 0 || std::equal(cert.data.begin(), cert.data.end(), data));
}

// Copies host, port and raw bytes of the chain's first certificate into cert. False means that the
// chain is empty; without raw data it still answers true and leaves cert.data empty.
bool CTrustedCerts::FirstCertificate(const CCertificateNotification& notification, TrustedCert& cert) {
    if (notification.GetCertificates().empty())
        return false;
    std::uint32_t length = 0;
    const unsigned char* data = notification.GetCertificates().front().GetRawData(length);
    cert.host = notification.GetHost();
    cert.port = notification.GetPort();
    if (data)
        cert.data.assign(data, data + length);
    return true;
}

bool CTrustedCerts::IsTrustedRecord(const wxString& host, int port, const unsigned char* data, std::uint32_t length,
                                    bool permanentOnly) const {
    for (const TrustedCert& cert : m_trusted)
        if (Matches(cert, host, port, data, length))
            return true;
    // The file routines ask with permanentOnly set: a certificate trusted for the session must
    // neither pass for a duplicate in the file nor stop the user from saving it.
    if (permanentOnly)
        return false;
    for (const TrustedCert& cert : m_session)
        if (Matches(cert, host, port, data, length))
            return true;
    return false;
}

bool CTrustedCerts::IsTrusted(const CCertificateNotification& notification) {
    LoadTrustedCerts(true);
    TrustedCert cert;
    if (!FirstCertificate(notification, cert))
        return false;
    return IsTrustedRecord(cert.host, cert.port, cert.data.data(), static_cast<std::uint32_t>(cert.data.size()),
                           false);
}

void CTrustedCerts::SetSessionTrusted(const CCertificateNotification& notification) {
    TrustedCert cert;
    if (FirstCertificate(notification, cert))
        m_session.push_back(std::move(cert));
}

// Rebuilds the permanent list from the file and removes from the file the entries that fail the
// checks. With closeDocument false, a document loaded here stays open for the caller to add to and
// close.
void CTrustedCerts::LoadTrustedCerts(bool closeDocument) {
    CLockfileMutexLocker lock(CLockfileMutex::LockTrustedCerts);
    // The first call gets past this test even if the file did not change. If loading then fails,
    // the old list stays and m_fileRead keeps its value.
    if (m_fileRead && !m_file.ChangedOnDisk())
        return;
    TiXmlElement* root = m_file.LoadFromSettingsDir(L"trustedcerts", true);
    if (!root)
        return;
    m_fileRead = true;
    m_trusted.clear();

    bool dropped = false;
    const long long now = static_cast<long long>(std::time(nullptr));
    if (TiXmlElement* certs = root->FirstChildElement("TrustedCerts")) {
        TiXmlElement* element = certs->FirstChildElement("Certificate");
        while (element) {
            // Fetched before the element may be removed, since RemoveChild deletes it and its
            // sibling link with it.
            TiXmlElement* const next = element->NextSiblingElement("Certificate");
            TrustedCert cert;
            bool ok = false;
            cert.data = ConvertFromHex(XmlGetChildText(element, "Data"), ok);
            cert.host = XmlGetChildText(element, "Host");
            cert.port = XmlGetChildInt(element, "Port", 0);
            const long long activation = XmlGetChildInt64(element, "ActivationTime", 0);
            const long long expiration = XmlGetChildInt64(element, "ExpirationTime", 0);
            // A missing time or port reads as 0 and fails here. The last condition searches the
            // entries already taken over in this pass, so the first of several equal entries stays
            // and the later ones go.
            const bool valid = ok && !cert.data.empty() && activation != 0 && !cert.host.empty() && cert.port >= 1 &&
                               cert.port <= 65535 && activation <= now && expiration != 0 && expiration >= now &&
                               !IsTrustedRecord(cert.host, cert.port, cert.data.data(),
                                                static_cast<std::uint32_t>(cert.data.size()), true);
            if (valid) {
                m_trusted.push_back(std::move(cert));
            } else {
                certs->RemoveChild(element);
                dropped = true;
            }
            element = next;
        }
    }
    // Saved once after the loop, and only if something was removed, so a plain read does not write
    // the file.
    if (dropped)
        m_file.Save();
    if (closeDocument)
        m_file.CloseDocument();
}

void CTrustedCerts::SetPermanentlyTrusted(const CCertificateNotification& notification) {
    TrustedCert cert;
    if (!FirstCertificate(notification, cert))
        return;
    // Held until the function returns, so no other holder can change the file between the reread
    // and the save. LoadTrustedCerts takes the same lock again inside, so its holder must be able
    // to re-enter it.
    CLockfileMutexLocker lock(CLockfileMutex::LockTrustedCerts);
    LoadTrustedCerts(false);
    if (IsTrustedRecord(cert.host, cert.port, cert.data.data(), static_cast<std::uint32_t>(cert.data.size()),
                        true)) {
        m_file.CloseDocument();
        return;
    }
    // The list gets the entry before the file does, so it counts from now on even where one of the
    // returns below skips the writing.
    m_trusted.push_back(cert);
    if (KioskMode2()) {
        m_file.CloseDocument();
        return;
    }
    // LoadTrustedCerts returns early when the file is unchanged, and then there may be no open
    // document; in that case it is loaded here.
    TiXmlElement* root = m_file.PeekRootElement();
    if (!root)
        root = m_file.LoadFromSettingsDir(L"trustedcerts", true);
    if (!root) {
        m_file.CloseDocument();
        return;
    }
    TiXmlElement* certs = root->FirstChildElement("TrustedCerts");
    if (!certs)
        certs = root->LinkEndChild(new TiXmlElement("TrustedCerts"))->ToElement();
    TiXmlElement* element = certs->LinkEndChild(new TiXmlElement("Certificate"))->ToElement();
    const CCertificate& first = notification.GetCertificates().front();
    XmlAddTextChild(element, "Data", ConvertToHex(cert.data.data(), static_cast<std::uint32_t>(cert.data.size())));
    // The file holds seconds, the unit LoadTrustedCerts compares with std::time, while the
    // certificate gives milliseconds.
    XmlAddTextChild(element, "ActivationTime", wxString::Format(L"%lld", Seconds(first.GetActivationTime())));
    XmlAddTextChild(element, "ExpirationTime", wxString::Format(L"%lld", Seconds(first.GetExpirationTime())));
    XmlAddTextChild(element, "Host", cert.host);
    XmlAddTextChild(element, "Port", wxString::Format(L"%d", cert.port));
    m_file.Save();
    m_file.CloseDocument();
}

wxString CTrustedCerts::ConvertToHex(const unsigned char* data, std::uint32_t length) {
    static const char digits[] = "0123456789ABCDEF";
    wxString text;
    text.reserve(length * 2);
    for (std::uint32_t i = 0; i < length; ++i) {
        // The high half of the byte comes first: 0x4F gives "4", then "F".
        text += wxUniChar(digits[data[i] >> 4]);
        text += wxUniChar(digits[data[i] & 0x0F]);
    }
    return text;
}

// Reads pairs of digits, so "0A1F" gives 10 and 31, and one bad digit discards the whole result.
// Empty text passes with ok true, which is why LoadTrustedCerts also tests for empty data.
std::vector<unsigned char> CTrustedCerts::ConvertFromHex(const wxString& text, bool& ok) {
    std::vector<unsigned char> data;
    ok = false;
    if (text.length() % 2)
        return data;
    data.reserve(text.length() / 2);
    for (std::size_t i = 0; i < text.length(); i += 2) {
        const int high = HexDigit(text[i], false);
        const int low = HexDigit(text[i + 1], false);
        if (high < 0 || low < 0)
            return {};
        data.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    ok = true;
    return data;
}

// Splits the name at its commas, then lets each table row take its parts out of the list. The
// table's order is therefore the order of the fields, not that of the name, and what no row takes
// ends up under "Other:". An empty name gives no fields.
std::vector<std::pair<wxString, wxString>> CTrustedCerts::ParseDN(const wxString& dn) {
    struct Attribute {
        const wchar_t* key;
        const char* label;
        bool decode;
    };
    // The labels are only marked for translation in this static table; they are translated on each
    // call, in the language then in use.
    static const Attribute attributes[] = {
        {L"CN", wxTRANSLATE("Common name:"), false},
        {L"O", wxTRANSLATE("Organization:"), false},
        {L"2.5.4.15", wxTRANSLATE("Business category:"), true},
        {L"OU", wxTRANSLATE("Unit:"), false},
        {L"T", wxTRANSLATE("Title:"), false},
        {L"C", wxTRANSLATE("Country:"), false},
        {L"ST", wxTRANSLATE("State or province:"), false},
        {L"L", wxTRANSLATE("Locality:"), false},
        {L"2.5.4.17", wxTRANSLATE("Postal code:"), true},
        {L"postalCode", wxTRANSLATE("Postal code:"), true},
        {L"STREET", wxTRANSLATE("Street:"), false},
        {L"EMAIL", wxTRANSLATE("E-Mail:"), false},
        {L"serialNumber", wxTRANSLATE("Serial number:"), false},
        {L"1.3.6.1.4.1.311.60.2.1.3", wxTRANSLATE("Jurisdiction country:"), true},
        {L"1.3.6.1.4.1.311.60.2.1.2", wxTRANSLATE("Jurisdiction state or province:"), true},
        {L"1.3.6.1.4.1.311.60.2.1.1", wxTRANSLATE("Jurisdiction locality:"), true},
    };
    std::vector<wxString> parts;
    wxString rest = dn;
    for (;;) {
        const int comma = rest.Find(L',');
        if (comma == wxNOT_FOUND) {
            parts.push_back(rest);
            break;
        }
        parts.push_back(rest.Left(static_cast<std::size_t>(comma)));
        rest = rest.Mid(static_cast<std::size_t>(comma) + 1);
    }
    std::vector<std::pair<wxString, wxString>> fields;
    for (const Attribute& attribute : attributes) {
        const wxString value = ParseSection(parts, attribute.key, attribute.decode);
        if (!value.empty())
            fields.emplace_back(wxGetTranslation(attribute.label), value);
    }
    wxString other;
    for (std::size_t i = 0; i < parts.size(); ++i)
        other += (i ? L"," : L"") + parts[i];
    if (!other.empty())
        fields.emplace_back(_("Other:"), other);
    return fields;
}

wxString CTrustedCerts::DecodeValue(const wxString& value) {
    if (!value.StartsWith(L"#"))
        return value;
    wxString decoded;
    // Position 5 skips the "#" and two bytes of two digits each, the tag and the length:
    // "#13025553" leaves 55 and 53, which gives "US".
    for (std::size_t i = 5; i + 1 < value.length(); i += 2) {
        const int high = HexDigit(value[i], true);
        const int low = HexDigit(value[i + 1], true);
        // A pair with a bad digit is left out and decoding goes on with the next pair.
        if (high < 0 || low < 0)
            continue;
        const int byte = high * 16 + low;
        if (byte >= 32 && byte <= 127)
            decoded += wxUniChar(byte);
    }
    return decoded;
}
