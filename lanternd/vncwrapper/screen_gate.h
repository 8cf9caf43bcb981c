#pragma once
// The screen server listens on a 127.0.0.1 port that every local user can reach, so it is started with a one-time
// VNC password (a 0600 file in the vncpasswd format) and only this service knows the password. screen_gate is the
// service's end of that: a listener for the session's main channel that admits only this process, answers the
// server's VNC authentication on the channel's behalf and then offers the viewer the handshake without
// authentication that it expects, before it copies bytes both ways. Start and Stop on the controller's thread; the
// gate's own thread does the rest.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include <sys/types.h>

namespace vnc_auth {

// Eight printable random characters (VNC authentication uses at most eight).
std::string random_password();
// The 16-byte answer to the server's challenge: DES of each half with the password as key, each key byte's bits
// reversed (the protocol's key order).
std::array<uint8_t, 16> challenge_answer(const std::string& password, const std::array<uint8_t, 16>& challenge);
// The vncpasswd file form of a password (8 bytes under the format's fixed key), and its inverse.
std::array<uint8_t, 8> obfuscate(const std::string& password);
std::string deobfuscate(const std::array<uint8_t, 8>& stored);

} // namespace vnc_auth

class screen_gate {
public:
    screen_gate() = default;
    ~screen_gate();
    screen_gate(const screen_gate&) = delete;
    screen_gate& operator=(const screen_gate&) = delete;

    // Writes a new password file (0600, a fresh name under the temporary folder); its path, or empty on failure.
    std::string makePasswordFile(const std::string& logTag);
    const std::string& passwordFile() const { return passwordFile_; }

    // What became of a channel's connection: the screen server passed (it took the password) or was refused,
    // with the cause ("no VNC authentication offered", "password refused", "cannot reach the screen server", ...).
    // Called on the gate's thread, once per connection of the channel, before the gate passes bytes or closes
    // the connection. Set before open.
    using outcome_fn = std::function<void(bool passed, const std::string& cause)>;
    void setOutcome(outcome_fn outcome) { outcome_ = std::move(outcome); }

    // Listens on 127.0.0.1 (a port the system picks) for the channel, which is then joined to the screen server
    // at serverPort, the process `server` (the child the wrapper started) or one of its descendants: before the
    // gate sends a byte it checks who accepted its connection there, so that a process of someone else that took
    // the port hears nothing. Returns the port, 0 on failure.
    int open(int serverPort, pid_t server);
    int port() const { return port_; }
    // Closes the listener and any joined connections, and removes the password file.
    void close();

    // The answer to one server's handshake, on a connected socket: true when the server accepted the password.
    // The greeting version is kept so that the viewer is offered the same protocol.
    static bool authenticate(int fd, const std::string& password, std::string& error, int timeoutMs = 10000);

    // How long a viewer's connection waits for a screen server that does not listen yet (it starts with the
    // session, and a slow machine may take seconds before it listens).
    static constexpr int kServerStartMs = 5000;

private:
    void run(int listener, int serverPort, int wake);
    // True once the end that accepted fd at the screen server's port is held by the server process (or its
    // descendants); waits for the server's first bytes (its accept) for up to timeoutMs.
    bool reachedServer(int fd, int wake, int timeoutMs) const;
    bool admitted(int fd) const;
    void serve(int viewer, int serverPort);

    std::string logTag_;
    std::string password_;
    std::string passwordFile_;
    int port_ = 0;
    pid_t server_ = 0;
    int wake_[2] = {-1, -1};
    outcome_fn outcome_;
    std::thread thread_;
};
