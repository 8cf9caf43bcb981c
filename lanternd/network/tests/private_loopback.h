#pragma once
// A loopback of a test's own network namespace whose link the test can take down (needs root; open() says when it
// cannot be made): the channel tests use it to play a route that died.

#include "network/tests/fake_peer.h"

#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testpeer {

// A loopback of its own (a network namespace of this test) whose link can be taken down: packets then go
// nowhere and nothing is answered, as on a route that died, while the sockets stay open.
class private_loopback {
public:
    // False (skip) without the right to make a namespace.
    bool open() {
        bool ok = false;
        std::thread([&] {
            if (::unshare(CLONE_NEWNET) != 0 || !set_lo(true))
                return;
            ns_fd_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
            listener_.emplace();
            socket_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ok = ns_fd_ >= 0 && socket_fd_ >= 0 && listener_->port() > 0;
        }).join();
        return ok;
    }
    ~private_loopback() {
        if (socket_fd_ >= 0)
            ::close(socket_fd_);
        if (ns_fd_ >= 0)
            ::close(ns_fd_);
    }
    fake_listener& listener() { return *listener_; }
    // A socket of the namespace, not yet connected; the caller takes it over.
    int take_socket() { return std::exchange(socket_fd_, -1); }
    bool take_down() {
        bool ok = false;
        std::thread([&] { ok = ::setns(ns_fd_, CLONE_NEWNET) == 0 && set_lo(false); }).join();
        return ok;
    }

private:
    static bool set_lo(bool up) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq r{};
        std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
        bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &r) == 0;
        if (ok) {
            r.ifr_flags = static_cast<short>(up ? (r.ifr_flags | IFF_UP) : (r.ifr_flags & ~IFF_UP));
            ok = ::ioctl(fd, SIOCSIFFLAGS, &r) == 0;
        }
        if (fd >= 0)
            ::close(fd);
        return ok;
    }
    int ns_fd_ = -1;
    int socket_fd_ = -1;
    std::optional<fake_listener> listener_;
};

} // namespace testpeer
