/*
 * Runs an OpenSSL client session on top of another backend. Init or InitResumed builds the
 * session, the owner repeats Handshake until it returns 0, and only then do Read, Peek and Write
 * pass data. Encrypted bytes travel through CTlsBio to m_inner, whose EAGAIN becomes an OpenSSL
 * retry and is turned back into EAGAIN by Handshake or Result. CTlsVerify leaves the first
 * verification failure in the backend, where the owner reads it afterwards. OpenSSL's error queue
 * is shared by the whole thread, so it is emptied before the calls whose outcome SSL_get_error
 * judges.
 */
#include "tlsbackend.h"

#include "enginehelpers.h"
#include "notification.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

// Records the first failure of the chain or the name and lets the handshake go on; the owner decides.
struct CTlsVerify {
    // OpenSSL passes only the store context. The session is found through it, and the backend
    // through the app data that Init and InitResumed set.
    static int Callback(int ok, X509_STORE_CTX* store) {
        auto* const ssl =
            static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* const self = ssl ? static_cast<CTlsBackend*>(SSL_get_app_data(ssl)) : nullptr;
        // One bad chain can cause several failures. Only the first is kept, so the code and depth
        // belong together.
        if (!ok && self && self->m_verifyError == X509_V_OK) {
            self->m_verifyError = X509_STORE_CTX_get_error(store);
            self->m_verifyDepth = X509_STORE_CTX_get_error_depth(store);
            // A failure reported with the code for success would make VerifyResult look verified,
            // so it gets an unspecified error instead.
            if (self->m_verifyError == X509_V_OK)
                self->m_verifyError = X509_V_ERR_UNSPECIFIED;
        }
        return 1;
    }
};

// The BIO through which the TLS layer reaches the inner backend: its would-block answers become retries.
struct CTlsBio {
    static int Write(BIO* bio, const char* data, int length) {
        auto* const self = static_cast<CTlsBackend*>(BIO_get_data(bio));
        // A retry flag left from an earlier call would make a real error look like a would-block.
        BIO_clear_retry_flags(bio);
        int error = 0;
        int const written = self->m_inner->Write(data, static_cast<unsigned int>(length), error);
        if (written < 0) {
            // The flag makes SSL_get_error answer WANT_WRITE. Any other error goes into errno,
            // where Handshake looks for a reason.
            if (error == EAGAIN)
                BIO_set_retry_write(bio);
            else
                errno = error;
            return -1;
        }
        return written;
    }
    static int Read(BIO* bio, char* data, int length) {
        auto* const self = static_cast<CTlsBackend*>(BIO_get_data(bio));
        BIO_clear_retry_flags(bio);
        int error = 0;
        int const read = self->m_inner->Read(data, static_cast<unsigned int>(length), error);
        if (read < 0) {
            if (error == EAGAIN)
                BIO_set_retry_read(bio);
            else
                errno = error;
            return -1;
        }
        // Zero bytes from the inner backend mean the end of its stream. This is remembered because
        // OpenSSL asks for it separately, through Control.
        if (read == 0)
            self->m_innerEnded = true;
        return read;
    }
    // The layer asks whether a read of nothing was the end of the stream: only then does a peer that closes
    // without a close notification end the data instead of failing the read.
    static long Control(BIO* bio, int command, long, void*) {
        // Nothing is buffered here, so a flush has nothing to do. It must still report success,
        // since the handshake takes 0 as a failure.
        if (command == BIO_CTRL_FLUSH)
            return 1;
        if (command == BIO_CTRL_EOF)
            return static_cast<CTlsBackend*>(BIO_get_data(bio))->m_innerEnded ? 1 : 0;
        return 0;
    }
    static int Create(BIO* bio) {
        // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
        BIO_set_init(bio, 1);
        return 1;
    }

    static BIO_METHOD* Method() {
        // Built once on first use and shared by all sessions. It is never freed, as any live BIO
        // may still point to it.
        static BIO_METHOD* const method = [] {
            BIO_METHOD* const m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "wharfside backend");
            BIO_meth_set_write(m, &CTlsBio::Write);
            BIO_meth_set_read(m, &CTlsBio::Read);
            BIO_meth_set_ctrl(m, &CTlsBio::Control);
            BIO_meth_set_create(m, &CTlsBio::Create);
            return m;
        }();
        return method;
    }
};

namespace {

// Sixteen times the 16 KiB of plaintext that one TLS record can hold.
constexpr size_t dataReadBufferLength = 256 * 1024;

// Returns the oldest queued error and discards the rest, so that they are not blamed on a later
// call. An empty result means that the queue held nothing, which Handshake uses to choose another
// reason.
wxString LastOpenSslError() {
    unsigned long const code = ERR_get_error();
    ERR_clear_error();
    if (!code)
        return wxString();
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    return wxString(text, wxConvUTF8);
}

} // namespace

CTlsBackend::CTlsBackend(CSocketEventHandler* handler, CBackend* inner) : CBackend(handler), m_inner(inner) {}

// SSL_free also frees the BIO, while m_inner still exists because members are destroyed after this
// body. The context is reference counted, so a session resumed from this one keeps it alive.
CTlsBackend::~CTlsBackend() {
    if (m_ssl)
        SSL_free(m_ssl);
    if (m_ctx)
        SSL_CTX_free(m_ctx);
}

// On failure the context and session made so far stay in the members for the destructor to free.
bool CTlsBackend::Init(const wxString& host, const wxString& trustedPem, wxString& error, bool deferVerification) {
    ERR_clear_error();
    m_ctx = SSL_CTX_new(TLS_client_method());
    if (!m_ctx) {
        error = LastOpenSslError();
        return false;
    }
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    // Without a callback, a failed verification aborts the handshake.
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
    // A peer that closes without close_notify ends the stream; the body's own framing tells a cut-off body.
    SSL_CTX_set_options(m_ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Write may return after part of the data, and a write repeated after EAGAIN may pass the same
    // bytes from another address.
    SSL_CTX_set_mode(m_ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    if (!trustedPem.empty()) {
        // Only the given certificates are trusted; the system's store is not consulted.
        wxScopedCharBuffer const pem = trustedPem.utf8_str();
        // The memory BIO reads straight from pem without copying, so pem has to outlive it.
        BIO* const bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.length()));
        X509_STORE* const store = SSL_CTX_get_cert_store(m_ctx);
        int count = 0;
        // The loop ends at the first block that cannot be read, which is also how the end of the
        // text shows. That leaves an error in the queue, hence the clearing below.
        while (X509* const cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            // The store takes its own reference, so this one is released either way.
            if (X509_STORE_add_cert(store, cert) == 1)
                ++count;
            X509_free(cert);
        }
        BIO_free(bio);
        ERR_clear_error();
        // Text without a usable certificate is an error; it does not fall back to the system's
        // store.
        if (!count) {
            error = L"The trusted certificate cannot be read";
            return false;
        }
    } else if (SSL_CTX_set_default_verify_paths(m_ctx) != 1) {
        error = LastOpenSslError();
        return false;
    }

    // SSL_new copies the context's settings, so they have to be complete by now.
    m_ssl = SSL_new(m_ctx);
    if (!m_ssl) {
        error = LastOpenSslError();
        return false;
    }
    SSL_set_app_data(m_ssl, this);
    // Replaces the aborting check for this session: failures are recorded and the handshake
    // continues.
    if (deferVerification)
        SSL_set_verify(m_ssl, SSL_VERIFY_PEER, &CTlsVerify::Callback);
    if (!SetHost(host, error))
        return false;
    BIO* const bio = BIO_new(CTlsBio::Method());
    // The BIO functions use this pointer unchecked, so it is set before the session can do any
    // input or output.
    BIO_set_data(bio, this);
    // Passing the same BIO for both directions hands over its single reference, so it is not freed
    // here.
    SSL_set_bio(m_ssl, bio, bio);
    SSL_set_connect_state(m_ssl);
    return true;
}

bool CTlsBackend::InitResumed(const CTlsBackend& control, wxString& error) {
    ERR_clear_error();
    if (!control.m_ctx || !control.m_ssl) {
        error = L"The control connection has no TLS session";
        return false;
    }
    // Both backends free the context in their destructors, so the shared one needs a second
    // reference. Sharing it carries over the trusted certificates and the minimum version.
    SSL_CTX_up_ref(control.m_ctx);
    m_ctx = control.m_ctx;
    m_ssl = SSL_new(m_ctx);
    if (!m_ssl) {
        error = LastOpenSslError();
        return false;
    }
    SSL_set_app_data(m_ssl, this);
    SSL_set_verify(m_ssl, SSL_VERIFY_PEER, &CTlsVerify::Callback);
    // Bulk data: one recv takes in many records instead of a header and a body for each. What it reads past the
    // record being returned waits in the layer; the transfer socket reads until EAGAIN, which is only answered
    // once that is used up.
    SSL_set_read_ahead(m_ssl, 1);
    SSL_set_default_read_buffer_len(m_ssl, dataReadBufferLength);
    if (!SetHost(control.m_host, error))
        return false;
    // SSL_set_session takes its own reference, so the one fetched here is released. This is only
    // an offer: the server may insist on a full handshake, and SessionResumed tells which
    // happened.
    if (SSL_SESSION* const session = SSL_get1_session(control.m_ssl)) {
        SSL_set_session(m_ssl, session);
        SSL_SESSION_free(session);
    }
    BIO* const bio = BIO_new(CTlsBio::Method());
    BIO_set_data(bio, this);
    SSL_set_bio(m_ssl, bio, bio);
    SSL_set_connect_state(m_ssl);
    return true;
}

bool CTlsBackend::SetHost(const wxString& host, wxString& error) {
    // Kept as given, brackets included, because InitResumed passes it through SetHost again.
    m_host = host;
    wxString name = host;
    // An IPv6 address loses its brackets: "[::1]" has length 5, and Mid(1, 3) gives "::1".
    if (name.StartsWith(L"[") && name.EndsWith(L"]"))
        name = name.Mid(1, name.length() - 2);
    wxScopedCharBuffer const hostBytes = name.utf8_str();
    X509_VERIFY_PARAM* const param = SSL_get0_param(m_ssl);
    // An address is matched against the certificate's IP entries and is not sent as a server name,
    // since that TLS extension carries only DNS names.
    if (IsIpAddress(name)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, hostBytes.data()) != 1) {
            error = L"Invalid address";
            return false;
        }
    } else {
        // A wildcard must be the whole label: "*.example.org" can match, "w*.example.org" cannot.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // The first call sets the name the certificate must match; the second tells the server
        // which name is wanted, so it can pick its certificate.
        if (SSL_set1_host(m_ssl, hostBytes.data()) != 1 || SSL_set_tlsext_host_name(m_ssl, hostBytes.data()) != 1) {
            error = L"Invalid host name";
            return false;
        }
    }
    return true;
}

// Meant to be called again on each read or write event while it returns EAGAIN. Once established
// it returns 0 without touching the session.
int CTlsBackend::Handshake(wxString& reason) {
    if (m_established)
        return 0;
    ERR_clear_error();
    int const result = SSL_do_handshake(m_ssl);
    if (result == 1) {
        m_established = true;
        return 0;
    }
    // SSL_get_error also looks at the thread's error queue, so no other OpenSSL call may come
    // between it and the handshake.
    int const code = SSL_get_error(m_ssl, result);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE)
        return EAGAIN;
    // A verification failure is preferred as the reason, since it says more than the general
    // handshake error it causes.
    long const verify = SSL_get_verify_result(m_ssl);
    if (verify != X509_V_OK)
        reason = wxString(X509_verify_cert_error_string(verify), wxConvUTF8);
    else {
        reason = LastOpenSslError();
        // With an empty queue the cause lies in the transport: errno as CTlsBio left it, or a
        // connection that simply ended.
        if (reason.empty())
            reason = code == SSL_ERROR_SYSCALL && errno ? wxString(strerror(errno), wxConvLibc)
                                                        : wxString(L"the connection was closed");
    }
    return ECONNABORTED;
}

wxString CTlsBackend::GetProtocolDescription() const {
    if (!m_ssl)
        return wxString();
    return wxString(SSL_get_version(m_ssl), wxConvUTF8) + L", " + wxString(SSL_get_cipher(m_ssl), wxConvUTF8);
}

wxString CTlsBackend::GetProtocolName() const {
    return m_ssl ? wxString(SSL_get_version(m_ssl), wxConvUTF8) : wxString();
}

wxString CTlsBackend::GetCipherName() const {
    return m_ssl ? wxString(SSL_get_cipher(m_ssl), wxConvUTF8) : wxString();
}

// AEAD ciphers authenticate the data themselves and have no separate MAC, so they get a fixed
// text. The result is empty until a cipher has been negotiated.
wxString CTlsBackend::GetMacName() const {
    const SSL_CIPHER* const cipher = m_ssl ? SSL_get_current_cipher(m_ssl) : nullptr;
    if (!cipher)
        return wxString();
    if (SSL_CIPHER_is_aead(cipher))
        return L"AEAD";
    int const nid = SSL_CIPHER_get_digest_nid(cipher);
    const char* const name = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
    return name ? wxString(name, wxConvUTF8) : wxString();
}

wxString CTlsBackend::VerifyErrorText() const {
    if (m_verifyError == X509_V_OK)
        return wxString();
    wxString text(X509_verify_cert_error_string(m_verifyError), wxConvUTF8);
    // Depth 0 is the peer's own certificate and gets no suffix. An issuer at depth 2 adds "
    // (certificate 2 of the chain)".
    if (m_verifyDepth > 0)
        text += wxString::Format(L" (certificate %d of the chain)", m_verifyDepth);
    return text;
}

namespace {

// Milliseconds since 1970 in UTC; timegm ignores the local time zone. Ten seconds after the epoch
// gives 10000. A time that was read is a multiple of 1000, so -1 can only mean a missing or
// unreadable one.
std::int64_t CertificateTime(const ASN1_TIME* time) {
    struct tm parts {};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return -1;
    return static_cast<std::int64_t>(timegm(&parts)) * 1000;
}

// Two lower-case digits for each byte with colons between: the bytes 10 and 255 become "0a:ff".
wxString HexBytes(const unsigned char* data, size_t length) {
    wxString text;
    for (size_t i = 0; i < length; ++i) {
        if (i)
            text += L':';
        text += wxString::Format(L"%02x", data[i]);
    }
    return text;
}

wxString Fingerprint(X509* cert, const EVP_MD* digest) {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!digest || X509_digest(cert, digest, bytes, &length) != 1)
        return wxString();
    return HexBytes(bytes, length);
}

wxString NameText(const X509_NAME* name) {
    BIO* const bio = BIO_new(BIO_s_mem());
    if (!bio)
        return wxString();
    // Comma-separated as RFC 2253 writes it (commas inside a value escaped); UTF-8 left as it is.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    // Points into the BIO's own memory, so the text has to be built before the BIO is freed.
    char* data = nullptr;
    long const length = BIO_get_mem_data(bio, &data);
    wxString const text = length > 0 ? wxString::FromUTF8(data, static_cast<size_t>(length)) : wxString();
    BIO_free(bio);
    return text;
}

CCertificate Describe(X509* cert) {
    unsigned char* der = nullptr;
    // Because der is null, OpenSSL allocates the buffer and it must go back through OPENSSL_free.
    // A failed encoding gives a length that is not positive, which is passed on below as null and
    // 0.
    int const derLength = i2d_X509(cert, &der);
    wxString serial;
    if (const ASN1_INTEGER* const number = X509_get0_serialNumber(cert)) {
        if (BIGNUM* const big = ASN1_INTEGER_to_BN(number, nullptr)) {
            // The number comes out with its highest byte first and no leading zeros: 258 reads
            // "01:02". A serial of zero has no bytes and gives empty text.
            std::vector<unsigned char> bytes(static_cast<size_t>(BN_num_bytes(big)));
            BN_bn2bin(big, bytes.data());
            serial = HexBytes(bytes.data(), bytes.size());
            BN_free(big);
        }
    }
    wxString algorithm;
    int bits = 0;
    // The key still belongs to the certificate and is not freed here.
    if (EVP_PKEY* const key = X509_get0_pubkey(cert)) {
        const char* const name = OBJ_nid2ln(EVP_PKEY_get_base_id(key));
        algorithm = name ? wxString(name, wxConvUTF8) : wxString();
        bits = EVP_PKEY_get_bits(key);
    }
    CCertificate result(CertificateTime(X509_get0_notBefore(cert)), CertificateTime(X509_get0_notAfter(cert)),
                        derLength > 0 ? der : nullptr, derLength > 0 ? static_cast<std::uint32_t>(derLength) : 0,
                        serial, algorithm, bits, Fingerprint(cert, EVP_md5()), Fingerprint(cert, EVP_sha1()),
                        NameText(X509_get_subject_name(cert)), NameText(X509_get_issuer_name(cert)));
    OPENSSL_free(der);
    return result;
}

} // namespace

bool CTlsBackend::GetChain(std::vector<CCertificate>& chain) const {
    chain.clear();
    if (!m_ssl)
        return false;
    // The list belongs to the session and is not freed. It can be missing after a resumed session,
    // which is when the fallback below supplies the peer's own certificate alone.
    STACK_OF(X509)* const certs = SSL_get_peer_cert_chain(m_ssl);
    if (certs) {
        for (int i = 0; i < sk_X509_num(certs); ++i)
            chain.push_back(Describe(sk_X509_value(certs, i)));
    }
    if (chain.empty()) {
        // Unlike the list, this certificate comes with a reference of its own, which has to be
        // released.
        if (X509* const own = SSL_get1_peer_certificate(m_ssl)) {
            chain.push_back(Describe(own));
            X509_free(own);
        }
    }
    return !chain.empty();
}

std::string CTlsBackend::PeerCertificateDer() const {
    std::string bytes;
    X509* const cert = m_ssl ? SSL_get1_peer_certificate(m_ssl) : nullptr;
    if (!cert)
        return bytes;
    unsigned char* der = nullptr;
    int const length = i2d_X509(cert, &der);
    if (length > 0)
        bytes.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    X509_free(cert);
    return bytes;
}

bool CTlsBackend::SamePeerAs(const CTlsBackend& other) const {
    std::string const own = PeerCertificateDer();
    // Two peers without certificates do not count as the same: an empty encoding never matches.
    return !own.empty() && own == other.PeerCertificateDer();
}

bool CTlsBackend::SessionResumed() const {
    return m_ssl && SSL_session_reused(m_ssl) == 1;
}

void CTlsBackend::Shutdown() {
    if (!m_ssl || !m_established || m_shutdownSent)
        return;
    // Set before sending, so a notification that would block is not tried a second time.
    m_shutdownSent = true;
    ERR_clear_error();
    SSL_shutdown(m_ssl);
    // The outcome is ignored, but its errors must not stay in the queue for another session on
    // this thread.
    ERR_clear_error();
}

// Turns a failed OpenSSL call into the backend's convention: 0 for the end of the stream when
// reading, otherwise -1 with an error code. It must follow that call directly, as SSL_get_error
// depends on the state it left.
int CTlsBackend::Result(int result, int& error, bool reading) {
    int const code = SSL_get_error(m_ssl, result);
    switch (code) {
    // Either direction may need the other, for example when a read has to send a protocol message
    // first, so both mean trying again.
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        error = EAGAIN;
        return -1;
    // The peer has ended the stream. With the option set in Init this includes a close without
    // notification. That is a normal end for a reader but a broken pipe for a writer.
    case SSL_ERROR_ZERO_RETURN:
        if (reading)
            return 0;
        error = EPIPE;
        return -1;
    default:
        ERR_clear_error();
        error = ECONNABORTED;
        return -1;
    }
}

int CTlsBackend::Read(void* buffer, unsigned int length, int& error) {
    // Before the handshake is done this looks like a socket with no data yet, so the caller simply
    // waits.
    if (!m_established) {
        error = EAGAIN;
        return -1;
    }
    ERR_clear_error();
    size_t read = 0;
    // The count is returned as an int, so a larger request is cut to INT_MAX.
    if (SSL_read_ex(m_ssl, buffer, length > INT_MAX ? INT_MAX : length, &read) == 1)
        return static_cast<int>(read);
    return Result(0, error, true);
}

// Works like Read, but the bytes stay in the layer and the next Read returns them again.
int CTlsBackend::Peek(void* buffer, unsigned int length, int& error) {
    if (!m_established) {
        error = EAGAIN;
        return -1;
    }
    ERR_clear_error();
    size_t read = 0;
    if (SSL_peek_ex(m_ssl, buffer, length > INT_MAX ? INT_MAX : length, &read) == 1)
        return static_cast<int>(read);
    return Result(0, error, true);
}

// May accept fewer bytes than given; the caller sends the rest. After EAGAIN the same bytes have
// to be offered again, because OpenSSL may already have encrypted some of them.
int CTlsBackend::Write(const void* buffer, unsigned int length, int& error) {
    if (!m_established) {
        error = EAGAIN;
        return -1;
    }
    ERR_clear_error();
    size_t written = 0;
    if (SSL_write_ex(m_ssl, buffer, length > INT_MAX ? INT_MAX : length, &written) == 1)
        return static_cast<int>(written);
    return Result(0, error, false);
}
