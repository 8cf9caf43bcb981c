#ifndef CARGOHOLD_UI_NETPROBE_H
#define CARGOHOLD_UI_NETPROBE_H

#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

// The outcome of a probe test.
enum ProbeResult {
    ClosedPrematurely = 0,
    ProbeSucceeded = 1,
    WrongExternalAddress = 2,
    CommandTainted = 3,
    WrongAddressAndTainted = 4,
    UnexpectedReply = 5,
    ResolverFailed = 6,
    DataTainted = 7
};

// The settings under test, as the wizard's pages hold them.
struct ProbeSettings {
    int externalMode{0}; // 0 the control connection's local address, 1 the fixed address, 2 the resolver
    wxString externalIp;
    wxString resolverUrl;
    bool limitPorts{false};
    wxString portMin;
    wxString portMax;
    bool activeSelected{false}; // the default transfer mode is active
    wxString versionText;
};

// What the probe dialogue drives: the sockets, the command timer, the resolver and the results text. The
// wizard implements it over the toolkit's sockets; the tests over socket pairs. Byte calls answer like
// read and write: the count, or -1 with wouldBlock telling a retry apart from a failure.
class CProbeHost {
public:
    virtual ~CProbeHost() = default;

    virtual bool ConnectControl(const wxString& host, int port) = 0;
    virtual int WriteControl(const char* data, int length, bool& wouldBlock) = 0;
    virtual int ReadControl(char* data, int length, bool& wouldBlock) = 0;
    // Empty when the socket cannot tell.
    virtual wxString ControlLocalAddress() = 0;
    virtual wxString ControlPeerAddress() = 0;

    // Listens on all addresses at the port (0: any free one); false when it cannot.
    virtual bool Listen(int port) = 0;
    virtual int ListenPort() = 0;
    // Accepts the waiting connection; false when there is none. The peer's address, empty when unknown.
    virtual bool AcceptData(wxString& peerAddress) = 0;
    virtual void CloseListener() = 0;
    virtual int ReadData(char* data, int length, bool& wouldBlock) = 0;
    virtual void CloseData() = 0;
    // Closes every socket of the test.
    virtual void CloseAll() = 0;

    virtual void StartTimer(int milliseconds) = 0;
    virtual void StopTimer() = 0;

    // Starts a fresh lookup; true with the address (empty after a failure) when it ended at once.
    virtual bool StartResolver(const wxString& url, wxString& address) = 0;

    virtual void AppendResult(const wxString& text) = 0;
    // The test has ended; the summary is ready.
    virtual void ProbeEnded() = 0;
};

// The probe dialogue: logs on to the probe server, announces the external address and a listening port,
// lets the server connect back and checks what arrives. Events come from the host's sockets, timer and
// resolver; the GUI thread calls everything.
class CNetProbe {
public:
    explicit CNetProbe(CProbeHost& host);

    void Start(const wxString& server, int port, const ProbeSettings& settings);
    void Reset();

    void OnControlConnected() { m_connected = true; }
    void OnControlReadable();
    void OnControlWritable();
    void OnControlLost();
    void OnDataWaiting();
    void OnDataReadable();
    void OnDataLost();
    void OnListenLost();
    void OnTimeout();
    void OnResolverDone(const wxString& address);

    bool Running() const { return m_running; }
    bool Connected() const { return m_connected; }
    int Step() const { return m_step; }
    ProbeResult Result() const { return m_result; }
    // The up to five summary texts after the end (empty ones not listed), and whether the default transfer
    // mode was switched to passive.
    const std::vector<wxString>& Summary() const { return m_summary; }
    bool SwitchedToPassive() const { return m_switchedToPassive; }

    // The second form of the address in the "IP " command.
    static wxString TransformAddress(const wxString& address);
    // "PORT a,b,c,d,p1,p2" for the address and port.
    static wxString FormatPortCommand(const wxString& address, int port);
    // The order in which listen ports are tried for a range and a drawn start port.
    static std::vector<int> ListenOrder(int minimum, int maximum, int start);

    // Draws the start port of a limited range; tests replace it.
    std::function<int(int, int)> randomNumber;

    // The probe server's status page and the wiki page the summaries point to.
    static wxString StatusPageAddress(const wxString& server);
    static wxString WikiAddress();

private:
    bool Send(const wxString& command);
    void Flush();
    void Advance();
    void SendStepCommand();
    void HandleLine(const std::string& line);
    void CheckData(bool closed);
    void Fail(ProbeResult result, const wxString& message);
    void End();
    void FillSummary();

    CProbeHost& m_host;
    ProbeSettings m_settings;
    wxString m_server;
    bool m_running{false};
    int m_step{0};
    char m_receive[100]{};
    int m_receiveCount{0};
    bool m_connected{false};
    ProbeResult m_result{ClosedPrematurely};
    bool m_resolverRunning{false};
    wxString m_externalAddress;
    bool m_listening{false};
    bool m_dataOpen{false};
    bool m_dataChecked{false};
    std::string m_data;
    bool m_finalReply{false};
    long m_expected{0};
    std::string m_pending;
    std::vector<wxString> m_summary;
    bool m_switchedToPassive{false};
};

// The probe server, "host:port" from WH_PROBE_SERVER in the environment, else the build's host at port 21;
// false when the environment's text is not of that form.
bool GetProbeServer(wxString& host, int& port);

#endif
