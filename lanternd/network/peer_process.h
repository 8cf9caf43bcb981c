#pragma once
// Who is on the other end of a loopback TCP connection: the processes that hold the peer's socket, found through
// the kernel's socket tables (/proc/net/tcp, /proc/net/tcp6) and the descriptors under /proc/<pid>/fd. Used by
// the 127.0.0.1 listeners to admit only the programs this service started. Stateless; any thread. A walk of
// every process's descriptor list costs a few milliseconds on a busy desktop: the listeners look up owners on a
// worker of their own (peer_lookup), never on the network thread.

#include <boost/asio/ip/tcp.hpp>

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace peer_process {

// The socket inode of the TCP connection whose local end is `local` and whose remote end is `remote`: asked of the
// kernel (sock_diag) under the real "/proc", from the tables under another proc_root (the tests'). Empty when no such
// connection is listed. The tables of the real "/proc" are read only on a kernel that cannot look sockets up.
std::optional<unsigned long> socket_inode(const boost::asio::ip::tcp::endpoint& local,
                                          const boost::asio::ip::tcp::endpoint& remote,
                                          const std::string& proc_root = "/proc");

// The uid that owns that socket (its creator's), from the same tables; empty when no such connection is listed.
std::optional<uid_t> socket_uid(const boost::asio::ip::tcp::endpoint& local,
                                const boost::asio::ip::tcp::endpoint& remote, const std::string& proc_root = "/proc");

// The uid that owns the peer's socket of an accepted loopback connection; empty when it cannot be found (the peer
// has gone, or it is not on this machine). One query of the kernel; the tables are read only on a kernel that cannot
// look sockets up.
std::optional<uid_t> peer_uid(const boost::asio::ip::tcp::socket& accepted, const std::string& proc_root = "/proc");

// The same from the kernel alone, for an accept loop: found (with the uid), gone (the kernel lists no such socket:
// the peer has closed, or it is not on this machine), or unknown (this kernel cannot look sockets up; peer_uid,
// which reads the tables, can tell, at the cost of milliseconds).
struct owner_answer {
    enum { found, gone, unknown } state;
    uid_t uid;
};
owner_answer peer_uid_now(const boost::asio::ip::tcp::socket& accepted);

// Every process that has the socket with this inode open (a forked child may share it with its parent).
// Processes whose descriptors this process may not read are skipped. The processes in `first` are looked at
// before all others: a peer that is likely among them is seen before it may close its socket.
std::vector<pid_t> socket_owners(unsigned long inode, const std::string& proc_root = "/proc",
                                 const std::vector<pid_t>& first = {});

// The owners of the peer end of an accepted loopback connection: the peer's socket is the one whose local end
// is our remote end and whose remote end is our local end. Empty when it cannot be found (the peer has gone,
// or it is not on this machine).
std::vector<pid_t> peer_owners(const boost::asio::ip::tcp::socket& accepted, const std::string& proc_root = "/proc",
                               const std::vector<pid_t>& first = {});

// The first process of `first` that holds the peer's socket of an accepted loopback connection, from the kernel's
// answer and those processes' descriptors only: a few system calls, quick enough for an accept loop. Empty when
// none of them holds it, the peer has gone, or this kernel cannot look sockets up (find_peer tells then).
std::optional<pid_t> started_peer_now(const boost::asio::ip::tcp::socket& accepted, const std::vector<pid_t>& first);

// The owners of the peer end of a loopback connection whose local end is `ours` and whose remote end is
// `theirs`. The processes in `first` (those this service started) are looked at first, and the first of them
// that holds the peer's socket is the answer: the connection comes from it, and any other holder could only
// have the socket from it. Only when none of them holds it is every process read, for all of its owners.
std::vector<pid_t> find_peer(const boost::asio::ip::tcp::endpoint& ours, const boost::asio::ip::tcp::endpoint& theirs,
                             const std::vector<pid_t>& first, const std::string& proc_root = "/proc");

// Who listens on TCP port `port` of 127.0.0.1 (or of every address, IPv4 or IPv6), from the tables: nobody, only
// pid or its descendants, or someone else (another process, or a socket whose holders this process cannot see).
// Reads the tables and may walk every process: for a start, not for an accept loop.
enum class port_holder { nobody, ours, other };
port_holder who_listens(unsigned short port, pid_t pid, const std::string& proc_root = "/proc");

// True when the socket with this inode is held by pid or its descendants only (and by one at least).
bool held_by(unsigned long inode, pid_t pid, const std::string& proc_root = "/proc");

// The parent process of pid (from /proc/<pid>/stat); empty when pid does not exist.
std::optional<pid_t> parent_of(pid_t pid, const std::string& proc_root = "/proc");

// True when pid is ancestor or one of its descendants (walking at most 64 parents up from pid).
bool descends_from(pid_t pid, pid_t ancestor, const std::string& proc_root = "/proc");

} // namespace peer_process
