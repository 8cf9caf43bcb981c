/*
 * Drives a test conversation with a probe server to learn whether active mode FTP works through
 * the routers and firewalls between. Start connects, and from then on the host's notices push the
 * run forward: HandleLine judges each reply by m_step, Advance raises the step and SendStepCommand
 * sends the next command. From step 4 a listening socket waits for the server to connect back, and
 * CheckData compares what arrives there with the number and address agreed earlier. Failures and
 * the normal finish meet in End, which works once per run, fills the summary from m_result and
 * then tells the host. Reset has to come before a repeated Start, since Start leaves the old
 * verdict in place.
 */
#include "wizards/netprobe.h"

#include "enginehelpers.h"
#include "wizards/probeaddress.h"
#include "wizardservers.h"

#include <wx/intl.h>
#include <wx/tokenzr.h>

#include <cstdlib>
#include <cstring>

namespace {

// In milliseconds; the same limit serves the connect, each command sent and the wait for late
// data.
constexpr int commandTimeout = 15000;

// Compares with ASCII directly, so the locale plays no part and a negative char from the wire is
// simply not a digit.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The four numbers of a dotted IPv4 address, most significant first; false for anything else.
bool Ipv4Bytes(const wxString& address, unsigned char bytes[4]) {
    // Empty parts are returned too, so that "1..2.3" shows its gap and is refused instead of
    // passing as three numbers.
    wxStringTokenizer parts(address, L".", wxTOKEN_RET_EMPTY_ALL);
    int count = 0;
    while (parts.HasMoreTokens()) {
        const wxString part = parts.GetNextToken();
        unsigned long value = 0;
        // The count is tested before anything is stored, so a fifth part cannot write past bytes.
        // The length limit refuses forms such as "0001", and 256 fails on its value.
        if (count == 4 || part.empty() || part.length() > 3 || !part.ToULong(&value, 10) || value > 255)
            return false;
        bytes[count++] = static_cast<unsigned char>(value);
    }
    // Too few parts fail here; by then bytes may be partly filled, so callers use it only after
    // true.
    return count == 4;
}

} // namespace

// The random source is a replaceable member, so the port chosen in step 4 can be made predictable.
// The host is held by the probe and used in nearly every method, so it must outlive the calls made
// here.
CNetProbe::CNetProbe(CProbeHost& host) : randomNumber(&GetRandomNumber), m_host(host) {}

// Dots become the substitute and every other character is shifted by one fixed offset, without
// checking that it is a digit. The IP command carries this form next to the plain address, so a
// change made to only one of them can be noticed.
wxString CNetProbe::TransformAddress(const wxString& address) {
    wxString transformed;
    for (wxUniChar c : address) {
        if (c == '.')
            transformed += probeDotSubstitute;
        else
            transformed += wxUniChar(static_cast<unsigned int>(c.GetValue() + probeCharOffset));
    }
    return transformed;
}

wxString CNetProbe::FormatPortCommand(const wxString& address, int port) {
    wxString command = wxString::Format(L"PORT %s,%d,%d", address, port / 256, port % 256);
    command.Replace(L".", L",");
    return command;
}

// Lists each port of the range once, from start upwards and then wrapping to the bottom: 1000 to
// 1004 with start 1002 gives 1002, 1003, 1004, 1000, 1001. Start must lie within the range.
std::vector<int> CNetProbe::ListenOrder(int minimum, int maximum, int start) {
    std::vector<int> order;
    for (int port = start; port <= maximum; ++port)
        order.push_back(port);
    for (int port = minimum; port < start; ++port)
        order.push_back(port);
    return order;
}

wxString CNetProbe::StatusPageAddress(const wxString& server) {
    return L"http://" + server + L"/probe.php";
}

wxString CNetProbe::WikiAddress() {
    return L"https://wiki.wharfside.invalid/Network_Configuration";
}

// Clears what Start does not: the connected flag, the early final reply and the verdict. A stale
// m_finalReply would make the next run reject a reply to LIST that comes before the data. A run in
// progress is not ended here, only its timer is stopped.
void CNetProbe::Reset() {
    m_host.StopTimer();
    m_connected = false;
    m_finalReply = false;
    m_step = 0;
    m_receiveCount = 0;
    // The starting verdict also serves as the default: paths that call End without Fail, such as a
    // lost connection or a timeout, are reported as a premature close.
    m_result = ClosedPrematurely;
    m_summary.clear();
    m_switchedToPassive = false;
}

void CNetProbe::Start(const wxString& server, int port, const ProbeSettings& settings) {
    m_settings = settings;
    m_server = server;
    m_host.AppendResult(wxString::Format(_("Connecting to %s"), server));
    m_receiveCount = 0;
    m_step = 0;
    m_data.clear();
    m_dataChecked = false;
    m_dataOpen = false;
    m_listening = false;
    m_resolverRunning = false;
    m_pending.clear();
    // Must be set before connecting, because the notice handlers and End itself do nothing while
    // no run is active.
    m_running = true;
    // The timer runs from the connect, so that a server that accepts and never greets ends the test too.
    m_host.StartTimer(commandTimeout);
    if (!m_host.ConnectControl(server, port)) {
        m_host.AppendResult(_("Connection lost"));
        End();
    }
}

// Replaces m_pending instead of appending to it, which relies on the dialogue having one command
// under way at a time. The timer restarts here, so each command gets the full time for its reply.
// The result says only that a run was active, not that the bytes went out.
bool CNetProbe::Send(const wxString& command) {
    if (!m_running)
        return false;
    m_host.AppendResult(command);
    const wxString line = command + L"\r\n";
    const wxScopedCharBuffer bytes = line.mb_str(wxConvLibc);
    // A null buffer is turned into an empty string, as assign must not be given a null pointer.
    m_pending.assign(bytes.data() ? bytes.data() : "");
    m_host.StartTimer(commandTimeout);
    Flush();
    return true;
}

// Writes as much as the socket takes. A partial write removes just the bytes sent, and when the
// socket would block the rest stays in m_pending until OnControlWritable calls again.
void CNetProbe::Flush() {
    while (m_running && !m_pending.empty()) {
        bool wouldBlock = false;
        const int written = m_host.WriteControl(m_pending.data(), static_cast<int>(m_pending.size()), wouldBlock);
        if (written < 0) {
            if (wouldBlock)
                return;
            m_host.AppendResult(_("Failed to send command."));
            End();
            return;
        }
        m_pending.erase(0, static_cast<size_t>(written));
    }
}

void CNetProbe::OnControlWritable() {
    Flush();
}

void CNetProbe::OnControlLost() {
    if (!m_running)
        return;
    m_host.AppendResult(_("Connection lost"));
    End();
}

// Collects bytes in m_receive and passes on complete lines, so a reply may arrive in pieces or
// several may come in one read. A read of zero bytes counts as a closed connection, like an error
// other than would-block.
void CNetProbe::OnControlReadable() {
    if (!m_running)
        return;
    if (m_receiveCount == static_cast<int>(sizeof(m_receive))) {
        // A line that does not fit the buffer cannot be a reply of the dialogue.
        Fail(UnexpectedReply, _("Server sent unexpected reply."));
        return;
    }
    bool wouldBlock = false;
    const int read = m_host.ReadControl(m_receive + m_receiveCount,
                                        static_cast<int>(sizeof(m_receive)) - m_receiveCount, wouldBlock);
    if (read < 0 && wouldBlock)
        return;
    if (read <= 0) {
        m_host.AppendResult(_("Connection lost"));
        End();
        return;
    }
    // Bytes from the server prove the connection, also when their notice comes before the connect notice.
    m_connected = true;
    m_receiveCount += read;

    // One read can hold more than one line. The running flag is tested again each round because
    // handling a line may end the test.
    while (m_running && m_receiveCount > 0) {
        int lineEnd = -1;
        for (int i = 0; i < m_receiveCount; ++i) {
            // Line ends must be exactly CR LF. The scan stops at the first CR, so any LF it meets
            // has none before it; a CR followed by something else and an empty line are refused as
            // well.
            if (m_receive[i] == '\n' || (m_receive[i] == '\r' && i + 1 < m_receiveCount && m_receive[i + 1] != '\n') ||
                (m_receive[i] == '\r' && i == 0)) {
                Fail(UnexpectedReply, _("Invalid data received"));
                return;
            }
            if (m_receive[i] == '\r') {
                if (i + 1 >= m_receiveCount)
                    break; // the LF may still come
                lineEnd = i;
                break;
            }
        }
        // No complete line yet: the bytes stay for the next read, unless the buffer is full and
        // nothing more could be added.
        if (lineEnd == -1) {
            if (m_receiveCount == static_cast<int>(sizeof(m_receive)))
                Fail(UnexpectedReply, _("Server sent unexpected reply."));
            return;
        }
        const std::string line(m_receive, static_cast<size_t>(lineEnd));
        // Takes out the line with its two end bytes. For "220 Hi" and CR LF, lineEnd is 6, so the
        // remainder starts at 8 and the count drops by 8. The ranges may overlap, hence memmove.
        std::memmove(m_receive, m_receive + lineEnd + 2, static_cast<size_t>(m_receiveCount - lineEnd - 2));
        m_receiveCount -= lineEnd + 2;
        HandleLine(line);
    }
}

// Judges one reply against the command last sent; step 0 is the greeting, before any command.
// Cases that accept the reply return, and whatever breaks out of the switch ends in the
// unexpected-reply failure at the bottom.
void CNetProbe::HandleLine(const std::string& line) {
    m_host.StopTimer();
    m_host.AppendResult(_("Response:") + L" " + wxString(line.c_str(), wxConvLibc));
    // Accepts three digits alone or followed by a blank. A continuation such as "220-" is
    // therefore refused: multi-line replies are not part of this dialogue.
    if (line.size() < 3 || (line.size() > 3 && line[3] != ' ') || !IsDigit(line[0]) || !IsDigit(line[1]) ||
        !IsDigit(line[2])) {
        Fail(UnexpectedReply, _("Server sent unexpected reply."));
        return;
    }
    const char first = line[0];
    // A 1xx reply is only preliminary, so the step stays and the final reply is still to come.
    if (first == '1')
        return;
    const std::string code = line.substr(0, 3);
    switch (m_step) {
    case 3:
        if (first == '2') {
            Advance();
            return;
        }
        // Only the last two digits are compared, and they work as two flags: the first for a wrong
        // address, the second for tainting. So 501 means tainted, 510 wrong address and 511 both.
        if (code.compare(1, 2, "01") == 0) {
            m_host.AppendResult(_("Communication tainted by router or firewall"));
            Fail(CommandTainted, wxString());
            return;
        }
        if (code.compare(1, 2, "10") == 0) {
            m_host.AppendResult(_("Wrong external IP address"));
            Fail(WrongExternalAddress, wxString());
            return;
        }
        if (code.compare(1, 2, "11") == 0) {
            m_host.AppendResult(_("Wrong external IP address"));
            m_host.AppendResult(_("Communication tainted by router or firewall"));
            Fail(WrongAddressAndTainted, wxString());
            return;
        }
        break;
    case 4:
        if (first == '2') {
            // The number the server will repeat over the data connection is the last word of the
            // reply: "200 12345" gives 12345. The blank must come after the code, so a bare "200"
            // fails, while a reply ending in a blank yields 0.
            const size_t blank = line.rfind(' ');
            if (blank != std::string::npos && blank >= 3 &&
                line.find_first_not_of("0123456789", blank + 1) == std::string::npos) {
                const std::string digits = line.substr(blank + 1);
                m_expected = digits.empty() ? 0 : std::strtol(digits.c_str(), nullptr, 10);
                Advance();
                return;
            }
        }
        break;
    case 5:
        if (first == '2') {
            Advance();
            return;
        }
        // The server got something it could not take as the PORT command sent, which is put down
        // to a change on the way.
        if (code == "501" || code == "502") {
            Fail(CommandTainted, _("PORT command tainted by router or firewall."));
            return;
        }
        break;
    case 6:
        // Reply and data travel on separate connections and may arrive in either order; the step
        // advances once both are there. Here the data was checked first, and CheckData handles the
        // opposite case.
        if (first == '2' || first == '3') {
            if (m_dataChecked) {
                Advance();
                return;
            }
            // A second final reply while the data is still awaited is one too many and fails as
            // unexpected.
            if (m_finalReply)
                break;
            // The reply came before the data: wait for it, but not for ever.
            m_finalReply = true;
            m_host.StartTimer(commandTimeout);
            return;
        }
        break;
    case 0:
    case 1:
    case 2:
    case 7:
        if (first == '2' || first == '3') {
            Advance();
            return;
        }
        break;
    default:
        break;
    }
    Fail(UnexpectedReply, _("Server sent unexpected reply."));
}

// The step is raised before sending, so that the next reply is judged against the new command.
void CNetProbe::Advance() {
    ++m_step;
    SendStepCommand();
}

// Performs the action of the current step. Steps 3 and 4 prepare something first and may end the
// run without sending; step 3 may also return early and be continued by OnResolverDone.
void CNetProbe::SendStepCommand() {
    if (!m_running)
        return;
    switch (m_step) {
    case 1:
        Send(L"USER Wharfside");
        break;
    case 2:
        Send(L"PASS " + m_settings.versionText);
        break;
    case 3: {
        m_host.AppendResult(_("Checking for correct external IP address"));
        wxString address;
        // Mode 0 uses the local address of the control connection, mode 1 the address from the
        // settings, and other values ask the resolver.
        if (m_settings.externalMode == 0) {
            address = m_host.ControlLocalAddress();
            if (address.empty()) {
                m_host.AppendResult(_("Failed to retrieve local ip address. Aborting"));
                End();
                return;
            }
        } else if (m_settings.externalMode == 1)
            address = m_settings.externalIp;
        else {
            if (!m_resolverRunning) {
                m_host.AppendResult(
                    wxString::Format(_("Retrieving external IP address from %s"), m_settings.resolverUrl));
                // Set before the call, because OnResolverDone drops an answer while the flag is
                // unset.
                m_resolverRunning = true;
                // True means the address was delivered at once, perhaps empty; false means it
                // follows through OnResolverDone.
                if (!m_host.StartResolver(m_settings.resolverUrl, address))
                    return; // OnResolverDone goes on
            }
            m_resolverRunning = false;
            if (address.empty()) {
                m_host.AppendResult(_("Failed to retrieve external ip address, aborting"));
                Fail(ResolverFailed, wxString());
                return;
            }
        }
        // Kept because step 5 puts it into the PORT command and CheckData compares the received
        // bytes with it.
        m_externalAddress = address;
        Send(L"IP " + address + L" " + TransformAddress(address));
        break;
    }
    case 4: {
        if (m_listening) {
            m_host.AppendResult(_("Failed to create listen socket, aborting"));
            End();
            return;
        }
        bool listening = false;
        // Port 0 leaves the choice to the system, which is why the later commands ask ListenPort
        // for the real number.
        if (!m_settings.limitPorts)
            listening = m_host.Listen(0);
        else {
            long minimum = 0;
            long maximum = 0;
            // Both texts must be numbers forming a range within 1 to 65535. Otherwise, for example
            // with 6000 to 5000, no port is tried and the run ends as if listening had failed.
            if (m_settings.portMin.ToLong(&minimum, 10) && m_settings.portMax.ToLong(&maximum, 10) && minimum >= 1 &&
                maximum <= 65535 && minimum <= maximum) {
                const int start = randomNumber(static_cast<int>(minimum), static_cast<int>(maximum));
                // Begins at a random port and goes on through the whole range, so a port in use
                // costs one attempt and the step fails only when none can be opened.
                for (int port : ListenOrder(static_cast<int>(minimum), static_cast<int>(maximum), start)) {
                    if (m_host.Listen(port)) {
                        listening = true;
                        break;
                    }
                }
            }
        }
        if (!listening) {
            m_host.AppendResult(_("Failed to create listen socket, aborting"));
            End();
            return;
        }
        m_listening = true;
        Send(wxString::Format(L"PREP %d", m_host.ListenPort()));
        break;
    }
    case 5:
        Send(FormatPortCommand(m_externalAddress, m_host.ListenPort()));
        break;
    case 6:
        Send(L"LIST");
        break;
    case 7:
        // The verdict is set before QUIT goes out, so a server that closes without answering still
        // leaves a success. A reply that is refused would overwrite it.
        m_result = ProbeSucceeded;
        Send(L"QUIT");
        break;
    // Reached after the reply to QUIT, when step 8 has no command: the regular end of a run.
    default:
        End();
        break;
    }
}

// Continues step 3 with a late address. The three conditions discard an answer that belongs to a
// run already ended or to a wait that is over.
void CNetProbe::OnResolverDone(const wxString& address) {
    if (!m_running || m_step != 3 || !m_resolverRunning)
        return;
    m_resolverRunning = false;
    if (address.empty()) {
        m_host.AppendResult(_("Failed to retrieve external ip address, aborting"));
        Fail(ResolverFailed, wxString());
        return;
    }
    m_externalAddress = address;
    Send(L"IP " + address + L" " + TransformAddress(address));
}

// Accepts the connection back from the server, one per run. The peer is known only after
// accepting, so the checks follow and close the connection again if it does not qualify.
void CNetProbe::OnDataWaiting() {
    if (!m_running || m_dataOpen || !m_listening)
        return;
    wxString dataPeer;
    if (!m_host.AcceptData(dataPeer))
        return;
    const wxString controlPeer = m_host.ControlPeerAddress();
    if (controlPeer.empty()) {
        m_host.CloseData();
        m_host.AppendResult(_("Failed to get peer address of control connection, connection closed."));
        End();
        return;
    }
    if (dataPeer.empty()) {
        m_host.CloseData();
        m_host.AppendResult(_("Failed to get peer address of data connection, connection closed."));
        End();
        return;
    }
    // The data must come from the host that holds the control connection. A stranger is dropped
    // without ending the test, and the listener stays open so that the server can still get
    // through.
    if (dataPeer != controlPeer) {
        m_host.CloseData();
        m_host.AppendResult(_("Warning, ignoring data connection from wrong IP."));
        return;
    }
    m_host.CloseListener();
    // Cleared so that OnListenLost ignores the listener from here on and no second data connection
    // is accepted.
    m_listening = false;
    m_dataOpen = true;
    m_data.clear();
}

// Matters only while the server's connection is still awaited.
void CNetProbe::OnListenLost() {
    if (!m_running || !m_listening)
        return;
    m_host.AppendResult(_("Listen socket closed"));
    End();
}

void CNetProbe::OnDataReadable() {
    if (!m_running || !m_dataOpen)
        return;
    char buffer[99];
    bool wouldBlock = false;
    const int read = m_host.ReadData(buffer, sizeof(buffer), wouldBlock);
    if (read < 0 && wouldBlock)
        return;
    // A close is not a failure in itself: what has arrived so far may be complete, so CheckData
    // decides.
    if (read <= 0) {
        OnDataLost();
        return;
    }
    m_data.append(buffer, static_cast<size_t>(read));
    CheckData(false);
}

// Once the data was checked m_dataOpen is false, so the server's normal close afterwards has no
// effect.
void CNetProbe::OnDataLost() {
    if (!m_running || !m_dataOpen)
        return;
    CheckData(true);
}

// The server sends the expected number, a blank (or a zero byte) and the four bytes of the external address.
// The bytes may come in pieces: they are collected until that much arrived or the server closed.
void CNetProbe::CheckData(bool closed) {
    size_t separator = 0;
    while (separator < m_data.size() && IsDigit(m_data[separator]))
        ++separator;
    // A foreign byte after the digits is judged at once, without waiting for the rest.
    if (separator < m_data.size() && m_data[separator] != ' ' && m_data[separator] != '\0') {
        Fail(DataTainted, _("Received data tainted"));
        return;
    }
    const bool haveSeparator = separator < m_data.size();
    // Waits while the separator or some of the four bytes are missing. More than 99 bytes or a
    // close forces a decision on what is there.
    if (!closed && m_data.size() <= 99 && (!haveSeparator || m_data.size() - separator - 1 < 4))
        return; // more may come
    if (m_data.empty()) {
        m_host.AppendResult(_("Data socket closed too early."));
        End();
        return;
    }
    if (!haveSeparator) {
        m_host.AppendResult(_("Failed to receive data"));
        End();
        return;
    }
    const long number = separator ? std::strtol(m_data.substr(0, separator).c_str(), nullptr, 10) : 0;
    // More than nine digits are refused whatever their value, which keeps accepted numbers within
    // a 32-bit long. No digits at all count as 0.
    if (separator > 9 || number != m_expected) {
        Fail(DataTainted, _("Received data tainted"));
        return;
    }
    // Surplus bytes fail just like missing ones, and both keep the default verdict instead of
    // being called tainted.
    if (m_data.size() - separator - 1 != 4) {
        m_host.AppendResult(_("Failed to receive data"));
        End();
        return;
    }
    unsigned char expected[4];
    // The four bytes are compared in the order of the dotted text, most significant first. They
    // may contain zero bytes, so memcmp is used and not a string comparison.
    if (!Ipv4Bytes(m_externalAddress, expected) || std::memcmp(expected, m_data.data() + separator + 1, 4) != 0) {
        Fail(DataTainted, _("Received data tainted"));
        return;
    }
    m_host.CloseData();
    m_dataOpen = false;
    m_dataChecked = true;
    // The reply to LIST came first and was held back; with the data now checked the step can
    // advance. Otherwise HandleLine does it when that reply arrives.
    if (m_finalReply && m_step == 6)
        Advance();
}

// Leaves m_result as it is: a silent server counts as a premature close, but a timeout after QUIT
// remains a success.
void CNetProbe::OnTimeout() {
    if (!m_running)
        return;
    m_host.AppendResult(_("Connection timed out."));
    End();
}

// Stores the verdict before End, because the summary is built from it there. An empty message
// means that the caller has already reported the reason.
void CNetProbe::Fail(ProbeResult result, const wxString& message) {
    m_result = result;
    if (!message.empty())
        m_host.AppendResult(message);
    End();
}

void CNetProbe::End() {
    if (!m_running)
        return;
    // Cleared first, so that notices raised while the sockets close find no active run and End
    // cannot run twice. The summary is filled before ProbeEnded, where the host may already read
    // it.
    m_running = false;
    m_host.AppendResult(_("Connection closed"));
    FillSummary();
    m_host.StopTimer();
    m_host.CloseAll();
    m_pending.clear();
    m_listening = false;
    m_dataOpen = false;
    m_host.ProbeEnded();
}

void CNetProbe::FillSummary() {
    m_summary.clear();
    m_switchedToPassive = false;
    auto& s = m_summary;
    // Without a connection the verdict says nothing useful, so this text takes precedence over
    // m_result.
    if (!m_connected) {
        s = {_("Connection with the test server failed."),
             wxString::Format(_("Please check on %s that the server is running and carefully check your settings "
                                "again."),
                              StatusPageAddress(m_server)),
             _("If the problem persists, some router and/or firewall keeps blocking Wharfside.")};
        return;
    }
    switch (m_result) {
    case ClosedPrematurely:
        s = {_("Connection with server got closed prematurely."),
             _("Please ensure you have a stable internet connection and carefully check your settings again."),
             _("If the problem persists, some router and/or firewall keeps interrupting the connection."),
             wxString::Format(_("See also: %s"), WikiAddress())};
        break;
    case ProbeSucceeded:
        s = {_("Congratulations, your configuration seems to be working."),
             _("You should have no problems connecting to other servers, file transfers should work properly."),
             _("If you keep having problems with a specific server, the server itself or a remote router or firewall "
               "might be misconfigured. In this case try to toggle passive mode and contact the server administrator "
               "for help."),
             _("Please run this wizard again should you change your network environment or in case you suddenly "
               "encounter problems with servers that did work previously."),
             _("Click on Finish to save your configuration.")};
        break;
    case WrongExternalAddress:
        s = {_("Active mode FTP test failed. Wharfside does not know the correct external IP address."),
             _("Please enter your external IP address on the active mode page of this wizard. In case you have a "
               "dynamic address or don't know your external address, use the external resolver option."),
             _("Unless these problems get fixed, active mode FTP will not work and passive mode has to be used.")};
        break;
    case CommandTainted:
        s = {_("Active mode FTP test failed. Wharfside knows the correct external IP address, but your router or "
               "firewall has misleadingly modified the sent address."),
             _("Please update your firewall and make sure your router is using the latest available firmware. "
               "Furthermore, your router has to be configured properly. You will have to use manual port "
               "forwarding. Don't run your router in the so called 'DMZ mode' or 'game mode'. Things like protocol "
               "inspection or protocol specific 'fixups' have to be disabled"),
             _("If this problem stays, please contact your router manufacturer."),
             _("Unless this problem gets fixed, active mode FTP will not work and passive mode has to be used.")};
        break;
    case WrongAddressAndTainted:
        s = {_("Active mode FTP test failed. Wharfside does not know the correct external IP address. In addition "
               "to that, your router has modified the sent address."),
             _("Please enter your external IP address on the active mode page of this wizard. In case you have a "
               "dynamic address or don't know your external address, use the external resolver option."),
             _("Please make sure your router is using the latest available firmware. Furthermore, your router has "
               "to be configured properly. You will have to use manual port forwarding. Don't run your router in "
               "the so called 'DMZ mode' or 'game mode'."),
             _("If your router keeps changing the IP address, please contact your router manufacturer."),
             _("Unless these problems get fixed, active mode FTP will not work and passive mode has to be used.")};
        break;
    case UnexpectedReply:
        s = {_("The server sent an unexpected or unrecognized reply."),
             _("This means that some router and/or firewall is still interfering with Wharfside."),
             _("Re-run the wizard and carefully check your settings and configure all routers and firewalls "
               "accordingly."),
             wxString::Format(_("See also: %s"), WikiAddress())};
        break;
    case ResolverFailed:
        s = {_("Failed to retrieve the external IP address."),
             _("Please make sure Wharfside is allowed to establish outgoing connections and make sure you typed the "
               "address of the address resolver correctly."),
             wxString::Format(_("The address you entered was: %s"), m_settings.resolverUrl)};
        break;
    case DataTainted:
        s = {_("Transferred data got tainted."),
             _("You likely have a router or firewall which erroneously modified the transferred data."),
             _("Please disable settings like 'DMZ mode' or 'Game mode' on your router."),
             _("If this problem persists, please contact your router or firewall manufacturer for a solution.")};
        break;
    }
    // Only these three verdicts show that active mode cannot work as configured. The flag is set
    // just when active mode was selected, and the note joins the last paragraph instead of
    // becoming one of its own.
    if ((m_result == WrongExternalAddress || m_result == CommandTainted || m_result == WrongAddressAndTainted) &&
        m_settings.activeSelected) {
        m_switchedToPassive = true;
        s.back() += L" ";
        s.back() += _("Passive mode has been set as default transfer mode.");
    }
}

// Takes host and port from the environment variable if it is set and not empty, otherwise the
// built-in host with the standard FTP port 21. On false neither output has been changed.
bool GetProbeServer(wxString& host, int& port) {
    const char* const fromEnvironment = std::getenv("WH_PROBE_SERVER");
    if (!fromEnvironment || !*fromEnvironment) {
        host = WH_PROBE_HOST_DEFAULT;
        port = 21;
        return true;
    }
    const wxString text(fromEnvironment);
    // Searches from the right, so a host that itself contains colons stays whole: "localhost:2121"
    // splits at 9, "::1:2121" into "::1" and 2121.
    const int colon = text.Find(':', true);
    long number = 0;
    // The first test covers both a missing colon, which gives -1, and an empty host, which gives
    // 0. The port is not optional here.
    if (colon <= 0 || !text.Mid(colon + 1).ToLong(&number, 10) || number < 1 || number > 65535)
        return false;
    host = text.Left(colon);
    port = static_cast<int>(number);
    return true;
}
