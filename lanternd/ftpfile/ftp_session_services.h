#pragma once
// What every FTP session shares with its server: the account store, the admission check of data
// connections, the file workers that do the sessions' file-system work, and the set of passive ports that
// the sessions hold open (for the server's own-port query). Each is shared, so a session may outlive its
// server at process exit.

#include "common/io_service_pool.h"
#include "common/log_budget.h"
#include "common/own_files.h"
#include "ftpfile/user_database.h"

#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// True when the peer may use the server; called on the network io thread for every accepted connection.
using ftp_admission_check = std::function<bool(const boost::asio::ip::tcp::endpoint& peer)>;

// The ports of the passive acceptors that sessions hold open; any thread.
class ftp_port_set {
public:
    void add(unsigned short port) {
        std::lock_guard<std::mutex> hold(mutex_);
        ports_.insert(port);
    }
    void remove(unsigned short port) {
        std::lock_guard<std::mutex> hold(mutex_);
        auto it = ports_.find(port);
        if (it != ports_.end())
            ports_.erase(it);
    }
    bool contains(unsigned short port) const {
        std::lock_guard<std::mutex> hold(mutex_);
        return ports_.count(port) != 0;
    }

private:
    mutable std::mutex mutex_;
    std::multiset<unsigned short> ports_;
};

struct ftp_session_services {
    std::shared_ptr<UserDatabase> accounts;
    // Applied to every accepted data connection; empty admits every peer.
    ftp_admission_check admits;
    // File opens, reads, writes, directory reads and other file-system calls run here, off the network thread.
    std::shared_ptr<IOServicePool> file_workers;
    // Optional.
    std::shared_ptr<ftp_port_set> passive_ports;
    // Downloads go from the file into the data socket by sendfile(2); with this set they are read into buffers
    // and written from there instead (the way taken anyway where the file system has no sendfile).
    bool copy_downloads = false;
    // Optional: the service's own files and folders, never served, and the folders above them, never renamed or
    // removed (asked at every login).
    std::function<own_files::kept_set()> kept;
    // Optional: the session a client connection belongs to, by its peer (asked once at the session's start);
    // and the report of every upload or download whose data connection broke off, with that session, whether
    // it was an upload and the file's FTP path (on the session's thread).
    std::function<std::wstring(const boost::asio::ip::tcp::endpoint& control_peer)> owner_of;
    std::function<void(const std::wstring& owner, bool upload, const std::string& path)> transfer_broken;
    // Optional: the budget of the lines about refused and failed connections and about sessions that never passed
    // admission, so that connections from outside cannot fill the log. Without it every such line is written.
    std::shared_ptr<log_budget> connection_log;
    // The lines left out since the last one when this one may be written, else nothing.
    std::optional<unsigned long> takeConnectionLine() const {
        return connection_log ? connection_log->take() : std::optional<unsigned long>(0);
    }
};
