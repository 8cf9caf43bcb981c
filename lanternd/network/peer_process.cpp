#include "network/peer_process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

namespace peer_process {

namespace {

// One address as the socket tables print it: the address's 32-bit words in the machine's byte order, in hex.
std::string table_address(const boost::asio::ip::address& address) {
    char text[40];
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        std::uint32_t word;
        std::memcpy(&word, bytes.data(), 4);
        std::snprintf(text, sizeof text, "%08X", word);
        return text;
    }
    const auto bytes = address.to_v6().to_bytes();
    std::string out;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t word;
        std::memcpy(&word, bytes.data() + 4 * i, 4);
        std::snprintf(text, sizeof text, "%08X", word);
        out += text;
    }
    return out;
}

std::string table_endpoint(const boost::asio::ip::address& address, unsigned short port) {
    char text[8];
    std::snprintf(text, sizeof text, ":%04X", port);
    return table_address(address) + text;
}

// An IPv4 address as a socket of the other family would list it (IPv4-mapped IPv6), and the reverse.
std::optional<boost::asio::ip::address> other_family(const boost::asio::ip::address& address) {
    if (address.is_v4())
        return boost::asio::ip::address(boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4()));
    if (address.to_v6().is_v4_mapped())
        return boost::asio::ip::address(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()));
    return std::nullopt;
}

// One socket as the tables list it: its inode and the uid that owns it.
struct socket_entry {
    unsigned long inode = 0;
    uid_t uid = 0;
};

std::optional<socket_entry> find_in_table(const std::string& path, const std::string& local,
                                          const std::string& remote) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line); // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, l, r, state, queues, timer, retransmits, timeout;
        unsigned long uid = 0, inode = 0;
        if (!(fields >> slot >> l >> r >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        if (l == local && r == remote && inode != 0)
            return socket_entry{inode, static_cast<uid_t>(uid)};
    }
    return std::nullopt;
}

// What the kernel's socket diagnostics (sock_diag) say of the one TCP socket with exactly these ends: a lookup by
// the connection's ends, where the tables list every socket of the system, which costs tens of milliseconds while
// many connections linger after their close.
struct diag_answer {
    enum { found, gone, unavailable } state = unavailable;
    socket_entry entry;
};

// The kernel answers a query while it is sent: the wait for the answer is bounded only against a kernel that does
// otherwise.
constexpr int kDiagAnswerMs = 100;

diag_answer diag_query(const boost::asio::ip::address& l, unsigned short lport, const boost::asio::ip::address& r,
                       unsigned short rport) {
    diag_answer out;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return out;
    timeval wait{0, kDiagAnswerMs * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 req;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.req.sdiag_family = l.is_v4() ? AF_INET : AF_INET6;
    request.req.sdiag_protocol = IPPROTO_TCP;
    request.req.idiag_states = ~0u;
    request.req.id.idiag_sport = htons(lport);
    request.req.id.idiag_dport = htons(rport);
    if (l.is_v4()) {
        const auto lb = l.to_v4().to_bytes(), rb = r.to_v4().to_bytes();
        std::memcpy(request.req.id.idiag_src, lb.data(), 4);
        std::memcpy(request.req.id.idiag_dst, rb.data(), 4);
    } else {
        const auto lb = l.to_v6().to_bytes(), rb = r.to_v6().to_bytes();
        std::memcpy(request.req.id.idiag_src, lb.data(), 16);
        std::memcpy(request.req.id.idiag_dst, rb.data(), 16);
    }
    request.req.id.idiag_cookie[0] = request.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof request)) {
        alignas(nlmsghdr) char answer[8192];
        const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
        auto* h = reinterpret_cast<nlmsghdr*>(answer);
        if (n > 0 && NLMSG_OK(h, static_cast<unsigned>(n))) {
            if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
                const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                // A socket left after its close (time-wait) has no inode, and no owner any more.
                out.state = msg->idiag_inode != 0 ? diag_answer::found : diag_answer::gone;
                out.entry = socket_entry{msg->idiag_inode, static_cast<uid_t>(msg->idiag_uid)};
            } else if (h->nlmsg_type == NLMSG_ERROR &&
                       static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error == -ENOENT) {
                out.state = diag_answer::gone;
            }
        }
    }
    ::close(fd);
    return out;
}

// Set once the kernel has found a socket: from then on its "no such socket" is believed. Before, a kernel that
// cannot look sockets up (no inet_diag) answers every query so, and only the tables can tell.
std::atomic<bool> diag_works{false};

// The kernel's answer for a connection's peer end (local, remote), checked against the other end of the same
// connection, which the caller holds open, until the kernel has shown that it finds sockets.
diag_answer ask_kernel(const boost::asio::ip::tcp::endpoint& local, const boost::asio::ip::tcp::endpoint& remote) {
    const auto one_family = [](const boost::asio::ip::address& l, unsigned short lport,
                               const boost::asio::ip::address& r, unsigned short rport) {
        diag_answer a = diag_query(l, lport, r, rport);
        if (a.state != diag_answer::gone)
            return a;
        if (auto l2 = other_family(l), r2 = other_family(r); l2 && r2) {
            diag_answer b = diag_query(*l2, lport, *r2, rport);
            if (b.state != diag_answer::unavailable)
                return b;
        }
        return a;
    };
    diag_answer a = one_family(local.address(), local.port(), remote.address(), remote.port());
    if (a.state == diag_answer::found)
        diag_works = true;
    if (a.state != diag_answer::gone || diag_works)
        return a;
    if (one_family(remote.address(), remote.port(), local.address(), local.port()).state == diag_answer::found) {
        diag_works = true;
        return a;
    }
    a.state = diag_answer::unavailable;
    return a;
}

std::optional<socket_entry> find_in_tables(const boost::asio::ip::tcp::endpoint& local,
                                           const boost::asio::ip::tcp::endpoint& remote,
                                           const std::string& proc_root) {
    const auto try_family = [&](const boost::asio::ip::address& l,
                                const boost::asio::ip::address& r) -> std::optional<socket_entry> {
        const std::string table = proc_root + (l.is_v4() ? "/net/tcp" : "/net/tcp6");
        return find_in_table(table, table_endpoint(l, local.port()), table_endpoint(r, remote.port()));
    };
    if (auto found = try_family(local.address(), remote.address()))
        return found;
    auto l2 = other_family(local.address());
    auto r2 = other_family(remote.address());
    if (l2 && r2)
        return try_family(*l2, *r2);
    return std::nullopt;
}

// The socket with these ends: asked of the kernel, and read from the tables only where the kernel cannot tell (or
// under a proc_root of the tests'). A socket the kernel does not find is gone; the tables are not read for it.
std::optional<socket_entry> find_socket(const boost::asio::ip::tcp::endpoint& local,
                                        const boost::asio::ip::tcp::endpoint& remote, const std::string& proc_root) {
    if (proc_root == "/proc") {
        const diag_answer a = ask_kernel(local, remote);
        if (a.state == diag_answer::found)
            return a.entry;
        if (a.state == diag_answer::gone)
            return std::nullopt;
    }
    return find_in_tables(local, remote, proc_root);
}

} // namespace

std::optional<unsigned long> socket_inode(const boost::asio::ip::tcp::endpoint& local,
                                          const boost::asio::ip::tcp::endpoint& remote, const std::string& proc_root) {
    if (const auto found = find_socket(local, remote, proc_root))
        return found->inode;
    return std::nullopt;
}

std::optional<uid_t> socket_uid(const boost::asio::ip::tcp::endpoint& local,
                                const boost::asio::ip::tcp::endpoint& remote, const std::string& proc_root) {
    if (const auto found = find_socket(local, remote, proc_root))
        return found->uid;
    return std::nullopt;
}

std::optional<uid_t> peer_uid(const boost::asio::ip::tcp::socket& accepted, const std::string& proc_root) {
    boost::system::error_code ec1, ec2;
    const auto ours = accepted.local_endpoint(ec1);
    const auto theirs = accepted.remote_endpoint(ec2);
    if (ec1 || ec2)
        return std::nullopt;
    return socket_uid(theirs, ours, proc_root);
}

owner_answer peer_uid_now(const boost::asio::ip::tcp::socket& accepted) {
    boost::system::error_code ec1, ec2;
    const auto ours = accepted.local_endpoint(ec1);
    const auto theirs = accepted.remote_endpoint(ec2);
    if (ec1 || ec2)
        return {owner_answer::gone, 0};
    const diag_answer a = ask_kernel(theirs, ours);
    if (a.state == diag_answer::found)
        return {owner_answer::found, a.entry.uid};
    return {a.state == diag_answer::gone ? owner_answer::gone : owner_answer::unknown, 0};
}

namespace {

// Whether the process has the socket open. The descriptors are looked at from the highest down: the socket asked
// about has just been connected, so it is mostly the newest descriptor of its process and the first one looked at.
bool holds_socket(const std::string& proc_root, const std::string& pid, const std::string& wanted) {
    const std::string fd_dir = proc_root + "/" + pid + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (!fds)
        return false;
    std::vector<long> numbers;
    while (dirent* f = ::readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(f->d_name, &end, 10);
        if (f->d_name[0] != '.' && end != f->d_name && *end == '\0')
            numbers.push_back(fd);
    }
    ::closedir(fds);
    std::sort(numbers.begin(), numbers.end(), std::greater<long>());
    for (long fd : numbers) {
        std::array<char, 64> target{};
        const std::string link = fd_dir + "/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
        if (n > 0 && wanted.compare(0, wanted.size(), target.data(), static_cast<std::size_t>(n)) == 0)
            return true;
    }
    return false;
}

} // namespace

std::vector<pid_t> socket_owners(unsigned long inode, const std::string& proc_root, const std::vector<pid_t>& first) {
    std::vector<pid_t> owners;
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    for (pid_t pid : first)
        if (pid > 0 && holds_socket(proc_root, std::to_string(pid), wanted))
            owners.push_back(pid);
    DIR* processes = ::opendir(proc_root.c_str());
    if (!processes)
        return owners;
    while (dirent* p = ::readdir(processes)) {
        char* end = nullptr;
        const long pid = std::strtol(p->d_name, &end, 10);
        if (pid <= 0 || *end)
            continue;
        if (std::find(first.begin(), first.end(), static_cast<pid_t>(pid)) != first.end())
            continue; // looked at already
        if (holds_socket(proc_root, p->d_name, wanted))
            owners.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(processes);
    return owners;
}

std::vector<pid_t> peer_owners(const boost::asio::ip::tcp::socket& accepted, const std::string& proc_root,
                               const std::vector<pid_t>& first) {
    boost::system::error_code ec1, ec2;
    const auto ours = accepted.local_endpoint(ec1);
    const auto theirs = accepted.remote_endpoint(ec2);
    if (ec1 || ec2)
        return {};
    const auto inode = socket_inode(theirs, ours, proc_root);
    if (!inode)
        return {};
    return socket_owners(*inode, proc_root, first);
}

std::optional<pid_t> started_peer_now(const boost::asio::ip::tcp::socket& accepted, const std::vector<pid_t>& first) {
    if (first.empty())
        return std::nullopt;
    boost::system::error_code ec1, ec2;
    const auto ours = accepted.local_endpoint(ec1);
    const auto theirs = accepted.remote_endpoint(ec2);
    if (ec1 || ec2)
        return std::nullopt;
    const diag_answer a = ask_kernel(theirs, ours);
    if (a.state != diag_answer::found)
        return std::nullopt;
    const std::string wanted = "socket:[" + std::to_string(a.entry.inode) + "]";
    for (pid_t pid : first)
        if (pid > 0 && holds_socket("/proc", std::to_string(pid), wanted))
            return pid;
    return std::nullopt;
}

std::vector<pid_t> find_peer(const boost::asio::ip::tcp::endpoint& ours, const boost::asio::ip::tcp::endpoint& theirs,
                             const std::vector<pid_t>& first, const std::string& proc_root) {
    const auto inode = socket_inode(theirs, ours, proc_root);
    if (!inode)
        return {};
    const std::string wanted = "socket:[" + std::to_string(*inode) + "]";
    for (pid_t pid : first)
        if (pid > 0 && holds_socket(proc_root, std::to_string(pid), wanted))
            return {pid};
    return socket_owners(*inode, proc_root);
}

namespace {

// The inodes of the sockets that listen on the port at 127.0.0.1 or at every address, from one table.
void listeners_in(const std::string& path, unsigned short port, bool v6, std::vector<unsigned long>& out) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ":%04X", port);
    const std::vector<std::string> addresses =
        v6 ? std::vector<std::string>{"00000000000000000000000000000000", "00000000000000000000000001000000",
                                      "0000000000000000FFFF00000100007F"}
           : std::vector<std::string>{"0100007F", "00000000"};
    std::ifstream in(path);
    std::string line;
    std::getline(in, line); // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, l, r, state, queues, timer, retransmits;
        unsigned long uid = 0, timeout = 0, inode = 0;
        if (!(fields >> slot >> l >> r >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        if (state != "0A" || l.size() < 5 || l.compare(l.size() - 5, 5, suffix) != 0)
            continue;
        const std::string address = l.substr(0, l.size() - 5);
        if (std::find(addresses.begin(), addresses.end(), address) != addresses.end())
            out.push_back(inode);
    }
}

} // namespace

bool held_by(unsigned long inode, pid_t pid, const std::string& proc_root) {
    if (inode == 0 || pid <= 0)
        return false;
    const std::vector<pid_t> owners = socket_owners(inode, proc_root, {pid});
    return !owners.empty() && std::all_of(owners.begin(), owners.end(),
                                          [&](pid_t owner) { return descends_from(owner, pid, proc_root); });
}

port_holder who_listens(unsigned short port, pid_t pid, const std::string& proc_root) {
    std::vector<unsigned long> inodes;
    listeners_in(proc_root + "/net/tcp", port, false, inodes);
    listeners_in(proc_root + "/net/tcp6", port, true, inodes);
    if (inodes.empty())
        return port_holder::nobody;
    for (unsigned long inode : inodes)
        if (!held_by(inode, pid, proc_root))
            return port_holder::other;
    return port_holder::ours;
}

std::optional<pid_t> parent_of(pid_t pid, const std::string& proc_root) {
    std::ifstream in(proc_root + "/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return std::nullopt;
    // "pid (comm) state ppid ...": the command may hold blanks and parentheses, so read after the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = -1;
    if (!(rest >> state >> ppid))
        return std::nullopt;
    return static_cast<pid_t>(ppid);
}

bool descends_from(pid_t pid, pid_t ancestor, const std::string& proc_root) {
    for (int depth = 0; depth < 64 && pid > 0; ++depth) {
        if (pid == ancestor)
            return true;
        auto parent = parent_of(pid, proc_root);
        if (!parent || *parent == pid)
            return false;
        pid = *parent;
    }
    return false;
}

} // namespace peer_process
