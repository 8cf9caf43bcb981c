#ifndef CARGOHOLD_ENGINE_TRANSFERSOCKET_H
#define CARGOHOLD_ENGINE_TRANSFERSOCKET_H

#include "socketevents.h"

#include <wx/event.h>
#include <wx/string.h>

#include <cstdint>
#include <memory>

class CFtpControlSocket;
class CIOThread;
class CIOThreadEvent;
class CListingParser;
class CProxySocket;
class CSocket;
class CBackend;
class CSocketBackend;
class CTlsBackend;
class CWharfsideEnginePrivate;

// Why an FTP data transfer ended; the first failure recorded wins.
enum TransferOutcome {
    outcome_none = 0,
    outcome_success = 1,
    outcome_timeout = 2,
    outcome_connection_failure = 3,
    outcome_local_write_failure = 4,
    outcome_before_command = 5,
    outcome_command_refused = 6,
    outcome_command_failed = 7,
    outcome_failure = 8,
    outcome_resume_test_failed = 9
};

// The data part of every FTP operation that moves data over a second connection (listings, transfers).
class CFtpTransferOpData {
public:
    virtual ~CFtpTransferOpData() = default;

    TransferOutcome transferEndReason{outcome_success};
    bool tranferCommandSent{false};
    std::int64_t resumeOffset{0};
    bool binary{true};
};

enum DataMode { mode_list = 0, mode_upload = 1, mode_download = 2, mode_resume_test = 3 };

// The FTP data connection of one transfer: connects (passive) or listens (active), then moves bytes between
// the network and the listing parser or the file I/O thread's buffers, and records once why it ended. In
// relay mode a passive connection goes to the local relay and opens with the connection token naming the
// server's passive port. A size announced by the server's "150" reply makes an error after exactly that
// many bytes the normal end of the data (relay mode only). After the control connection's "PROT P" the data
// runs TLS, resuming the control connection's session, from a server with the same certificate. Owned by the
// FTP control socket; GUI thread.
class CTransferSocket final : public wxEvtHandler, public CSocketEventHandler {
public:
    CTransferSocket(CWharfsideEnginePrivate* pEngine, CFtpControlSocket* pControlSocket, DataMode transferMode);
    ~CTransferSocket() override;

    CTransferSocket(const CTransferSocket&) = delete;
    CTransferSocket& operator=(const CTransferSocket&) = delete;

    // Starts the data connection to host and port (through the control connection's proxy when it has one).
    bool SetupPassiveTransfer(wxString host, int port);
    // Listens on the address; the PORT or EPRT argument, empty on failure.
    wxString SetupActiveTransfer(const wxString& localIP);
    // The transfer command is on its way: bytes may move now.
    void SetActive();

    TransferOutcome GetTransferEndReason() const { return m_transferEndReason; }
    // The data connection could not be made at all.
    bool ConnectFailed() const { return m_connectFailed; }

    // The size the server announced for the data ("150 ...,N"). While no size is known the close of the
    // connection alone ends the data.
    void SetExpectedSize(std::uint64_t size);
    bool HasExpectedSize() const { return m_hasExpectedSize; }
    std::uint64_t GetExpectedSize() const { return m_expectedSize; }

    CListingParser* m_pListingParser{};

    // Reads again after a listing stopped for the owner's backlog of notifications.
    void ResumeReceive();

    void OnSocketEvent(CSocketEvent& event) override;

    // The active listener accepts only the control connection's peer; anything else is closed.
    static bool IsSamePeer(const wxString& controlPeer, const wxString& dataPeer);

private:
    void OnConnect();
    void OnAccept(int error);
    void OnReceive();
    void OnSend();
    void OnClose(int error);
    void OnIOThreadEvent(CIOThreadEvent& event);

    void TransferEnd(TransferOutcome reason);
    bool CheckGetNextWriteBuffer();
    bool CheckGetNextReadBuffer();
    void FinalizeWrite();
    bool CreateBackend();
    CSocket* CreateSocketServer();
    CSocket* CreateSocketServer(int port);
    void TriggerPostponedEvents();
    // Whether every announced byte has arrived (relay mode with a known size only).
    bool ReceivedExpectedSize() const;
    CIOThread* GetIOThread();
    void ResetSocket();
    bool SendToken();
    // TLS on the data connection: started once it is up, then driven by its events.
    bool TlsHandshakePending() const;
    void StartTls();
    void ContinueTlsHandshake();
    // The end of a TLS upload: the close notification and the end of the sending side go out, and the
    // transfer ends once the server closed too. Closing at once, on bytes not read yet, would reset the
    // connection and drop the file's last bytes still on their way.
    void FinishTlsUpload();
    void ReadUntilClosed();
    // Whether the speed limit holds back bytes that are already there.
    bool InboundWaiting() const;

    CSocket* m_pSocket{};
    CSocket* m_pSocketServer{};
    CWharfsideEnginePrivate* const m_pEngine;
    CFtpControlSocket* const m_pControlSocket;
    bool m_bActive{};
    TransferOutcome m_transferEndReason{outcome_none};
    DataMode const m_transferMode;
    char* m_pTransferBuffer{};
    int m_transferBufferLen{};
    bool m_onCloseCalled{};
    bool m_postponedReceive{};
    bool m_receiveHeld{};
    bool m_postponedSend{};
    CBackend* m_pBackend{};
    CSocketBackend* m_pSocketBackend{}; // m_pBackend itself, or the layer under m_pTlsBackend
    CTlsBackend* m_pTlsBackend{};
    bool m_uploadClosing{false};
    CProxySocket* m_pProxyBackend{};
    int m_madeProgress{};
    std::uint64_t m_expectedSize{};
    bool m_hasExpectedSize{};
    std::int64_t m_received{};
    int m_relayPort{};
    bool m_relayed{};
    bool m_connectFailed{};
    wxString m_controlPeer;
};

#endif
