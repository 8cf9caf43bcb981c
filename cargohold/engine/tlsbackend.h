#ifndef CARGOHOLD_ENGINE_TLSBACKEND_H
#define CARGOHOLD_ENGINE_TLSBACKEND_H

#include "backend.h"

#include <wx/string.h>

#include <memory>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

// A TLS client layer over another backend (so the speed limits still apply). The peer's chain is verified
// against the trusted certificates given, or the system's store when none are, and its name against the host.
// The owner drives the handshake from its read and write events until it is complete. GUI thread only.
class CTlsBackend final : public CBackend {
public:
    // Takes the inner backend.
    CTlsBackend(CSocketEventHandler* handler, CBackend* inner);
    ~CTlsBackend() override;

    // Prepares the session for the host; trustedPem holds PEM certificates, empty for the system's store.
    // False with the reason.
    bool Init(const wxString& host, const wxString& trustedPem, wxString& error);
    // 0 once the handshake has completed and the peer was verified, EAGAIN while it runs; any other value
    // ends it, with the reason.
    int Handshake(wxString& reason);
    bool Established() const { return m_established; }
    wxString GetProtocolDescription() const;

    int Read(void* buffer, unsigned int length, int& error) override;
    int Peek(void* buffer, unsigned int length, int& error) override;
    int Write(const void* buffer, unsigned int length, int& error) override;

private:
    friend struct CTlsBio;
    int Result(int result, int& error, bool reading);

    std::unique_ptr<CBackend> m_inner;
    SSL_CTX* m_ctx{};
    SSL* m_ssl{};
    bool m_established{false};
};

#endif
