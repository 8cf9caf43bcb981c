#ifndef CARGOHOLD_ENGINE_EXTERNALIPRESOLVER_H
#define CARGOHOLD_ENGINE_EXTERNALIPRESOLVER_H

#include "enginehelpers.h"
#include "socketevents.h"

#include <wx/event.h>
#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <string>

class CSocket;

// Posted once to the resolver's handler when a lookup that did not finish at once has ended; the answer is
// CExternalIPResolver::GetCachedAddress (empty: the lookup failed).
class whExternalIPResolveEvent;
wxDECLARE_EVENT(whEVT_EXTERNAL_IP_RESOLVE, whExternalIPResolveEvent);

class whExternalIPResolveEvent : public wxEvent {
public:
    explicit whExternalIPResolveEvent(int id = -1) : wxEvent(id, whEVT_EXTERNAL_IP_RESOLVE) {}
    wxEvent* Clone() const override { return new whExternalIPResolveEvent(*this); }
};

// Finds the public address by fetching a small page from an address-echo web service over plain HTTP/1.1
// and taking the first IPv4 address (or, for IPv6, the first line) of its body. The answer is kept for the
// whole process, so all engines share one lookup. GUI thread only.
class CExternalIPResolver final : public CSocketEventHandler {
public:
    explicit CExternalIPResolver(wxEvtHandler* handler, int id = -1);
    ~CExternalIPResolver() override;

    // Afterwards IsFinished tells whether the cached address already is the answer; if not, the handler
    // gets one whExternalIPResolveEvent. Without force an earlier lookup's answer is reused.
    void GetExternalIP(const wxString& address, AddressFamily protocol, bool force = false);
    bool IsFinished() const { return m_done; }
    static wxString GetCachedAddress();
    // Forgets the process-wide answer (tests).
    static void ResetCache();

    void OnSocketEvent(CSocketEvent& event) override;

private:
    void Start(const wxString& address);
    void Close(bool successful);
    void ResetHttpData(bool resetRedirectCount);

    void OnSend();
    void OnReceive();
    void OnConnectionEnd();
    // Each returns false once the lookup has ended.
    bool OnHeader();
    bool OnChunkedData();
    bool OnData(const char* data, unsigned int length);
    void Evaluate();

    wxString m_address;
    AddressFamily m_protocol{AddressFamily::any};
    int m_port{80};
    wxEvtHandler* m_handler;
    int const m_id;
    bool m_done{false};
    wxString m_data; // the body's first line so far
    std::unique_ptr<CSocket> m_pSocket;
    std::string m_sendBuffer;
    bool m_sending{false};
    std::unique_ptr<char[]> m_pRecvBuffer;
    unsigned int m_recvBufferPos{0};
    bool m_gotHeader{false};
    int m_responseCode{0};
    wxString m_responseString;
    wxString m_location;
    int m_redirectCount{0};
    struct {
        bool getTrailer{false};
        bool terminateChunk{false};
        std::int64_t size{0};
        bool finished{false};
    } m_chunkData;
    enum TransferEncoding { identity = 0, chunked = 1, unknown = 2 };
    TransferEncoding m_transferEncoding{unknown};
};

#endif
