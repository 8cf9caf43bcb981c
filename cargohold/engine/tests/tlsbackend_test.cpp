/*
 * Checks that CTlsBackend delivers a whole stream to a client, whether the server ends it with a
 * close notification or just closes the socket. A Python server sends a computed pattern, and an
 * event-driven client collects it for comparison. One control connection is made first with a
 * trusted certificate; each data connection is then initialised from it, so the control client
 * must stay alive throughout.
 */
#include "tlsbackend.h"

#include "backend.h"
#include "eventloop.h"
#include "socket.h"
#include "testservers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

namespace {

// A TLS server on 127.0.0.1 for the tests: each connection reads "MODE SIZE\n", sends SIZE bytes of a known
// pattern in records of growing sizes (700 bytes up to 16 KiB, then again), and ends with a close notification
// ("notify") or by closing the bare socket without one ("cut").
const char* const serverScript = R"(import socket, ssl, sys, threading
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
def serve(raw):
    raw.settimeout(10)
    try:
        tls = ctx.wrap_socket(raw, server_side=True)
        line = b""
        while not line.endswith(b"\n"):
            chunk = tls.recv(100)
            if not chunk:
                break
            line += chunk
        mode, size = line.split()
        size = int(size)
        data = bytes((i * 7 + i // 251) & 255 for i in range(size))
        pos, step = 0, 700
        while pos < size:
            tls.sendall(data[pos:pos + step])
            pos += step
            step = step * 2 if step < 16384 else 700
        if mode == b"notify":
            tls.unwrap()
        else:
            tls.shutdown(socket.SHUT_RDWR)  # the bare socket's end, no close notification
        tls.close()
    except (OSError, ssl.SSLError, ValueError):
        raw.close()
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print("PORT=%d" % listener.getsockname()[1], flush=True)
while True:
    threading.Thread(target=serve, args=(listener.accept()[0],), daemon=True).start()
)";

// Must stay the same formula as in the server script. Byte 300 is (2100 + 1) & 255 = 53. The i /
// 251 term keeps the pattern from repeating every 256 bytes, so a lost or doubled block shows up.
std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 255);
    return data;
}

// One client connection: connects, shakes hands, sends the request and reads until the end, in small pieces
// and always until the layer says EAGAIN, as the engine's sockets do.
class CTlsClient : public CSocketEventHandler {
public:
    CTlsClient() : m_socket(this) {}
    // The TLS layer was built over m_socket, so it goes first, while the socket still exists.
    ~CTlsClient() override {
        m_tls.reset();
        m_socket.Close();
    }

    // With a control backend the session is taken from it and trustedPem is ignored; without one,
    // trustedPem is what the server is checked against. True means the connect is in progress and
    // events will drive the rest. Any other result of Connect gives false, with m_failure left
    // empty.
    bool Start(int port, const std::string& request, const CTlsBackend* control, const wxString& trustedPem) {
        m_request = request;
        m_tls = std::make_unique<CTlsBackend>(this, new CSocketBackend(this, m_socket));
        wxString error;
        bool const ready = control ? m_tls->InitResumed(*control, error) : m_tls->Init(L"127.0.0.1", trustedPem, error);
        if (!ready) {
            m_failure = error.ToStdString();
            return false;
        }
        return m_socket.Connect(L"127.0.0.1", port) == EINPROGRESS;
    }

    void OnSocketEvent(CSocketEvent& event) override {
        // Setting m_done on failure as well ends the test's wait at once instead of at its
        // timeout.
        if (event.GetType() == CSocketEvent::connection && event.GetError()) {
            m_failure = "connect failed";
            m_done = true;
            return;
        }
        if (event.GetType() == CSocketEvent::connection || event.GetType() == CSocketEvent::read ||
            event.GetType() == CSocketEvent::write)
            Step();
    }

    // Runs from the top on every event and picks up where it stopped: Established() skips a
    // finished handshake and m_sent skips bytes already written. EAGAIN in any phase means return
    // and wait for the next event.
    void Step() {
        if (m_done)
            return;
        if (!m_tls->Established()) {
            wxString reason;
            int const result = m_tls->Handshake(reason);
            if (result == EAGAIN)
                return;
            if (result != 0) {
                m_failure = "handshake: " + reason.ToStdString();
                m_done = true;
                return;
            }
        }
        int error = 0;
        // A write may take only part of the request, so the offset advances by what was accepted.
        while (m_sent < m_request.size()) {
            int const written = m_tls->Write(m_request.data() + m_sent, m_request.size() - m_sent, error);
            if (written < 0) {
                if (error != EAGAIN) {
                    m_failure = "write failed";
                    m_done = true;
                }
                return;
            }
            m_sent += static_cast<size_t>(written);
        }
        for (;;) {
            // Smaller than most records on purpose: a 1400-byte record can't come out in one read,
            // so the layer has to keep the rest for the next call.
            char buffer[777];
            int const read = m_tls->Read(buffer, sizeof(buffer), error);
            if (read > 0) {
                m_received.append(buffer, static_cast<size_t>(read));
                continue;
            }
            // Only EAGAIN leaves the connection open. Zero is the regular end of the stream and
            // leaves m_failure empty; any other error is recorded, and both finish the client.
            if (read < 0 && error == EAGAIN)
                return;
            if (read < 0)
                m_failure = "read failed";
            m_done = true;
            return;
        }
    }

    CSocket m_socket;
    std::unique_ptr<CTlsBackend> m_tls;
    std::string m_request;
    size_t m_sent{};
    std::string m_received;
    std::string m_failure;
    // Set on success and failure alike, so m_failure has to be checked once this is true.
    bool m_done{};
};

} // namespace

TEST(CTlsBackend, DataConnectionGetsEveryByteWithOrWithoutTheCloseNotification) {
    // The data connection reads ahead many records at a time: whatever it took in past the record returned
    // must still come out before the end, however the server ends the stream.
    CTempDir dir;
    std::string const certs = dir.Path() + "/certs";
    ASSERT_EQ(0, std::system(("/usr/bin/python3 " UPDATE_STANDIN " --make-certs '" + certs + "'").c_str()));
    WriteWholeFile(dir.Path() + "/server.py", serverScript);
    CTestServer server = CTestServer::Script(
        {"/usr/bin/python3", "-u", dir.Path() + "/server.py", certs + "/server.pem", certs + "/server.key"});
    // A port above 0 shows that the script loaded its certificates and is listening, since it
    // prints the line only after both.
    ASSERT_GT(server.Port(), 0);

    CTlsClient control;
    wxString const trusted = wxString::FromUTF8(ReadWholeFile(certs + "/ca.pem"));
    ASSERT_TRUE(control.Start(server.Port(), "notify 10\n", nullptr, trusted)) << control.m_failure;
    // The control connection must have completed its handshake before a data connection can resume
    // from it.
    ASSERT_TRUE(WaitFor([&] { return control.m_done; }, std::chrono::seconds(10)));
    ASSERT_EQ("", control.m_failure);
    ASSERT_EQ(Pattern(10), control.m_received);

    // Sizes cover an end with no data, a single byte, both sides of 16 KiB, and 1 MiB plus 3
    // bytes, which needs at least 1350 reads of 777. For 16384 the server sends 700, 1400, 2800
    // and 5600 bytes, then the remaining 5884.
    const struct {
        const char* mode;
        size_t size;
    } table[] = {
        {"notify", 0}, {"cut", 0}, {"notify", 1}, {"cut", 1}, {"notify", 16384}, {"cut", 16385},
        {"notify", 1048579}, {"cut", 1048579},
    };
    for (const auto& row : table) {
        // Names the row in failure messages, as all rows share the same assertions.
        SCOPED_TRACE(std::string(row.mode) + " " + std::to_string(row.size));
        CTlsClient data;
        ASSERT_TRUE(data.Start(server.Port(), std::string(row.mode) + " " + std::to_string(row.size) + "\n",
                               control.m_tls.get(), wxString()))
            << data.m_failure;
        ASSERT_TRUE(WaitFor([&] { return data.m_done; }, std::chrono::seconds(20)));
        // Holds for the "cut" rows too: a bare close must arrive as an ordinary end, not as a read
        // error.
        EXPECT_EQ("", data.m_failure);
        EXPECT_TRUE(data.m_tls->SamePeerAs(*control.m_tls));
        EXPECT_EQ(row.size, data.m_received.size());
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print a megabyte of binary data;
        // the size check above tells how much arrived.
        EXPECT_TRUE(Pattern(row.size) == data.m_received);
    }
}
