#ifndef CARGOHOLD_ENGINE_TLSBACKEND_H
#define CARGOHOLD_ENGINE_TLSBACKEND_H

#include "backend.h"

#include <wx/string.h>

#include <memory>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

class CCertificate;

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
    // With deferVerification the handshake completes whatever the chain and the name are; the owner reads
    // VerifyResult() and the chain afterwards and decides itself.
    bool Init(const wxString& host, const wxString& trustedPem, wxString& error, bool deferVerification = false);
    // Prepares a session of a second connection to the same server (an FTP data connection): it offers to
    // resume the session of control, uses its settings, and verifies nothing by itself (see SamePeerAs).
    bool InitResumed(const CTlsBackend& control, wxString& error);
    // 0 once the handshake has completed and the peer was verified, EAGAIN while it runs; any other value
    // ends it, with the reason.
    int Handshake(wxString& reason);
    bool Established() const { return m_established; }
    wxString GetProtocolDescription() const;
    wxString GetProtocolName() const;
    wxString GetCipherName() const;
    wxString GetMacName() const;

    // After the handshake: 0 (X509_V_OK) when the chain and the host name were verified, else the first
    // failure with its text.
    long VerifyResult() const { return m_verifyError; }
    wxString VerifyErrorText() const;
    // The peer's chain, its own certificate first; false when it sent none.
    bool GetChain(std::vector<CCertificate>& chain) const;
    // The DER bytes of the peer's own certificate; empty when there is none.
    std::string PeerCertificateDer() const;
    // Whether the peer presented the same certificate as other's peer.
    bool SamePeerAs(const CTlsBackend& other) const;
    bool SessionResumed() const;
    // Sends the close notification once, without waiting for the peer's.
    void Shutdown();

    int Read(void* buffer, unsigned int length, int& error) override;
    int Peek(void* buffer, unsigned int length, int& error) override;
    int Write(const void* buffer, unsigned int length, int& error) override;

private:
    friend struct CTlsBio;
    friend struct CTlsVerify;
    bool SetHost(const wxString& host, wxString& error);
    int Result(int result, int& error, bool reading);

    std::unique_ptr<CBackend> m_inner;
    SSL_CTX* m_ctx{};
    SSL* m_ssl{};
    bool m_established{false};
    long m_verifyError{0};
    int m_verifyDepth{-1};
    bool m_shutdownSent{false};
    bool m_innerEnded{false};
    wxString m_host;
};

#endif
