/*
 * Gives each certificate its own heap copy of the raw bytes, which is why copying, assignment and
 * destruction are written out by hand. Constructors and assignment get their block from CopyRaw,
 * and the destructor frees it. A new data member must be added to the copy constructor and to the
 * assignment operator, or copies will lose it.
 */
#include "notification.h"

#include <cstring>

CCertificate::CCertificate(std::int64_t activationTime, std::int64_t expirationTime, const unsigned char* rawData,
                           std::uint32_t rawDataLength, const wxString& serial, const wxString& pkalgoname, int bits,
                           const wxString& fingerprintMd5, const wxString& fingerprintSha1, const wxString& subject,
                           const wxString& issuer)
    : m_activationTime(activationTime), m_expirationTime(expirationTime), m_serial(serial), m_pkalgoname(pkalgoname),
      m_pkalgobits(bits), m_fingerprintMd5(fingerprintMd5), m_fingerprintSha1(fingerprintSha1), m_subject(subject),
      m_issuer(issuer) {
    CopyRaw(rawData, rawDataLength);
}

CCertificate::CCertificate(const CCertificate& other)
    : m_activationTime(other.m_activationTime), m_expirationTime(other.m_expirationTime), m_serial(other.m_serial),
      m_pkalgoname(other.m_pkalgoname), m_pkalgobits(other.m_pkalgobits), m_fingerprintMd5(other.m_fingerprintMd5),
      m_fingerprintSha1(other.m_fingerprintSha1), m_subject(other.m_subject), m_issuer(other.m_issuer) {
    CopyRaw(other.m_rawData, other.m_rawDataLength);
}

CCertificate& CCertificate::operator=(const CCertificate& other) {
    // Without this check, self-assignment would free the very block that is to be copied.
    if (this == &other)
        return *this;
    delete[] m_rawData;
    // Cleared before CopyRaw because its allocation can throw; a stale pointer would then be freed
    // a second time by the destructor.
    m_rawData = nullptr;
    m_rawDataLength = 0;
    CopyRaw(other.m_rawData, other.m_rawDataLength);
    m_activationTime = other.m_activationTime;
    m_expirationTime = other.m_expirationTime;
    m_serial = other.m_serial;
    m_pkalgoname = other.m_pkalgoname;
    m_pkalgobits = other.m_pkalgobits;
    m_fingerprintMd5 = other.m_fingerprintMd5;
    m_fingerprintSha1 = other.m_fingerprintSha1;
    m_subject = other.m_subject;
    m_issuer = other.m_issuer;
    return *this;
}

CCertificate::~CCertificate() {
    delete[] m_rawData;
}

// Does not free an earlier block, so the caller must have released it. Null data or zero length
// gives a null pointer and length 0, so the two fields agree.
void CCertificate::CopyRaw(const unsigned char* data, std::uint32_t length) {
    if (data && length) {
        m_rawData = new unsigned char[length];
        std::memcpy(m_rawData, data, length);
        m_rawDataLength = length;
    } else {
        m_rawData = nullptr;
        m_rawDataLength = 0;
    }
}
