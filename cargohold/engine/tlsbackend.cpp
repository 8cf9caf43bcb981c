#include "tlsbackend.h"

#include "enginehelpers.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <climits>

// The BIO through which the TLS layer reaches the inner backend: its would-block answers become retries.
struct CTlsBio {
    static int Write(BIO* bio, const char* data, int length) {
        auto* const self = static_cast<CTlsBackend*>(BIO_get_data(bio));
        BIO_clear_retry_flags(bio);
        int error = 0;
        int const written = self->m_inner->Write(data, static_cast<unsigned int>(length), error);
        if (written < 0) {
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
        return read;
    }
    static long Control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }
    static int Create(BIO* bio) {
        BIO_set_init(bio, 1);
        return 1;
    }

    static BIO_METHOD* Method() {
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

CTlsBackend::~CTlsBackend() {
    if (m_ssl)
        SSL_free(m_ssl);
    if (m_ctx)
        SSL_CTX_free(m_ctx);
}

bool CTlsBackend::Init(const wxString& host, const wxString& trustedPem, wxString& error) {
    ERR_clear_error();
    m_ctx = SSL_CTX_new(TLS_client_method());
    if (!m_ctx) {
        error = LastOpenSslError();
        return false;
    }
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
    // A peer that closes without close_notify ends the stream; the body's own framing tells a cut-off body.
    SSL_CTX_set_options(m_ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_mode(m_ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    if (!trustedPem.empty()) {
        // Only the given certificates are trusted; the system's store is not consulted.
        wxScopedCharBuffer const pem = trustedPem.utf8_str();
        BIO* const bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.length()));
        X509_STORE* const store = SSL_CTX_get_cert_store(m_ctx);
        int count = 0;
        while (X509* const cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            if (X509_STORE_add_cert(store, cert) == 1)
                ++count;
            X509_free(cert);
        }
        BIO_free(bio);
        ERR_clear_error();
        if (!count) {
            error = L"The trusted certificate cannot be read";
            return false;
        }
    } else if (SSL_CTX_set_default_verify_paths(m_ctx) != 1) {
        error = LastOpenSslError();
        return false;
    }

    m_ssl = SSL_new(m_ctx);
    if (!m_ssl) {
        error = LastOpenSslError();
        return false;
    }
    wxString name = host;
    if (name.StartsWith(L"[") && name.EndsWith(L"]"))
        name = name.Mid(1, name.length() - 2);
    wxScopedCharBuffer const hostBytes = name.utf8_str();
    X509_VERIFY_PARAM* const param = SSL_get0_param(m_ssl);
    if (IsIpAddress(name)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, hostBytes.data()) != 1) {
            error = L"Invalid address";
            return false;
        }
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set1_host(m_ssl, hostBytes.data()) != 1 || SSL_set_tlsext_host_name(m_ssl, hostBytes.data()) != 1) {
            error = L"Invalid host name";
            return false;
        }
    }
    BIO* const bio = BIO_new(CTlsBio::Method());
    BIO_set_data(bio, this);
    SSL_set_bio(m_ssl, bio, bio);
    SSL_set_connect_state(m_ssl);
    return true;
}

int CTlsBackend::Handshake(wxString& reason) {
    if (m_established)
        return 0;
    ERR_clear_error();
    int const result = SSL_do_handshake(m_ssl);
    if (result == 1) {
        m_established = true;
        return 0;
    }
    int const code = SSL_get_error(m_ssl, result);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE)
        return EAGAIN;
    long const verify = SSL_get_verify_result(m_ssl);
    if (verify != X509_V_OK)
        reason = wxString(X509_verify_cert_error_string(verify), wxConvUTF8);
    else {
        reason = LastOpenSslError();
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

int CTlsBackend::Result(int result, int& error, bool reading) {
    int const code = SSL_get_error(m_ssl, result);
    switch (code) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        error = EAGAIN;
        return -1;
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
    if (!m_established) {
        error = EAGAIN;
        return -1;
    }
    ERR_clear_error();
    size_t read = 0;
    if (SSL_read_ex(m_ssl, buffer, length > INT_MAX ? INT_MAX : length, &read) == 1)
        return static_cast<int>(read);
    return Result(0, error, true);
}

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
