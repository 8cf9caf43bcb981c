#ifndef CARGOHOLD_ENGINE_HTTPCONTROLSOCKET_H
#define CARGOHOLD_ENGINE_HTTPCONTROLSOCKET_H

#include "ControlSocket.h"

#include <cstdint>
#include <memory>
#include <string>

// The state of one HTTP response being read: status, headers, redirects and the body's framing.
class CHttpOpData {
public:
    explicit CHttpOpData(COpData* owner) : pOpData(owner) {}
    virtual ~CHttpOpData() = default;

    enum TransferEncoding { identity = 0, chunked = 1, unknown = 2 };

    bool m_gotHeader{false};
    int m_responseCode{-1};
    wxString m_responseString;
    wxString m_newLocation;     // the last Location value
    wxString m_newHostWithPort; // "host:port" of the last redirect target
    int m_redirectionCount{0};
    int m_headerLines{0};         // of the current response, its status line included
    size_t m_headerLength{0};     // bytes of those lines
    std::int64_t m_totalSize{-1}; // Content-Length, -1 when not given
    std::int64_t m_receivedData{0};
    COpData* pOpData;
    TransferEncoding m_transferEncoding{unknown};
    struct {
        bool getTrailer{false};     // the last chunk was seen
        bool terminateChunk{false}; // chunk data ended, its line end is due
        std::int64_t size{0};       // what remains of the current chunk
    } m_chunkData;
};

class CHttpConnectOpData final : public CConnectOpData {
public:
    bool tls{false};
};

// A download: into a local file, written under a temporary name and moved into place only when complete, or,
// without a local file name, into data notifications.
class CHttpCargoholdOpData final : public CCargoholdOpData, public CHttpOpData {
public:
    CHttpCargoholdOpData(bool is_download, const wxString& local_file, const wxString& remote_file,
                         const CServerPath& remote_path)
        : CCargoholdOpData(is_download, local_file, remote_file, remote_path), CHttpOpData(this) {}
    // Closes the file and removes the temporary one unless it was moved into place.
    ~CHttpCargoholdOpData() override;

    bool HasFile() const { return m_fd != -1; }
    // 0, or the errno that kept the temporary file from being created.
    int OpenFile();
    // -1 on failure (errno set), else the byte count.
    bool Write(const char* data, unsigned int length);
    // Moves the complete file into place; 0 or the errno of the failure.
    int Finish();
    void Discard();

private:
    int m_fd{-1};
    std::string m_tempName;
};

// The HTTP protocol: downloads one file per transfer command with a plain HTTP/1.1 GET, each on its own
// connection, following up to five redirects and decoding chunked bodies. "Connecting" opens nothing. HTTPS
// runs over a verified TLS layer and is redirected only within its own server. GUI thread only.
class CHttpControlSocket : public CRealControlSocket {
public:
    explicit CHttpControlSocket(CWharfsideEnginePrivate* pEngine);
    ~CHttpControlSocket() override;

    int ContinueConnect() override;
    int Disconnect() override;
    bool Connected() override { return m_pCurrentServer != nullptr; }
    int Cargohold(const wxString& localFile, const CServerPath& remotePath, const wxString& remoteFile, bool download,
                  const CTransferSettings& transferSettings) override;
    bool SetAsyncRequestReply(CAsyncRequestNotification* pNotification) override;
    int ResetOperation(int nErrorCode) override;
    int SendNextCommand() override;
    int ParseSubcommandResult(int prevResult) override;

    // The request target for a path: percent-encoded UTF-8, empty when the path holds a line break.
    static std::string EncodeRequestTarget(const wxString& path);

protected:
    void OnConnect() override;
    void OnReceive() override;
    void OnSend() override;
    void OnClose(int error) override;

    virtual int CargoholdSend();
    virtual int CargoholdParseResponse(const char* p, unsigned int len);
    virtual int CargoholdSubcommandResult(int prevResult);
    virtual void ClearHttpState(CHttpOpData& state);

    int InternalConnect(wxString host, unsigned short port, bool tls);
    int DoInternalConnect();
    int HandleBody(const char* p, unsigned int len);
    int DecodeChunks(CHttpOpData& state);
    int ReadHeaderLines(CHttpOpData& state);

private:
    // OnReceive's loop; 0x203 when a redirect replaced the connection.
    // Reads until nothing is left; with mayHold, stops early while the owner's notifications are backlogged.
    int DoReceive(bool mayHold = true);
    // Hands body bytes held in the receive buffer on, as the body's framing says.
    int ProcessBodyBuffer(CHttpOpData& state);
    int OpenLocalFile(CHttpCargoholdOpData& data);
    bool HandshakePending() const;
    bool HandshakeDone() const;
    void ContinueHandshake();
    void FreeReceiveBuffer();

    std::unique_ptr<char[]> m_pRecvBuffer;
    unsigned int m_recvBufferPos{};
    CHttpOpData* m_pHttpOpData{};
    // The TLS layer while it is the backend (owned through m_pBackend).
    class CTlsBackend* m_pTlsBackend{};
};

#endif
