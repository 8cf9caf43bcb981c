// The data side of an FTP session: the passive acceptor and data connection, downloads (RETR), uploads (STOR,
// APPE) and listings (LIST, NLST), each moving its file through the transfer's file worker.

#include "ftpfile/ftp_data_transfer.h"

#include "common/loghelper.h"
#include "common/sigpipe_guard.h"
#include "ftpfile/filesystem.h"
#include "ftpfile/ftp_console.h"
#include "ftpfile/loopback_bind.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace net = boost::asio;
using boost::asio::ip::tcp;
using boost::system::error_code;
using loghelper::kv;
using Filesystem::resolved_path;

// ---- passive data connection ----

void FtpSession::closePassiveAcceptor() {
    if (passive_acceptor_.is_open()) {
        error_code ec;
        passive_acceptor_.close(ec);
        if (ec)
            ftp_console::err("Error closing data acceptor: " + ec.message());
    }
    if (passive_port_ && services_.passive_ports)
        services_.passive_ports->remove(passive_port_);
    passive_port_ = 0;
}

void FtpSession::handleFtpCommandPASV(const std::string&) {
    if (!logged_in_user_) {
        sendFtpMessage(NOT_LOGGED_IN, "Not logged in");
        return;
    }
    // The new acceptor listens before the old one closes, so the system cannot hand out the old port again: a
    // late connection meant for the previous port is refused instead of becoming the next transfer's data.
    tcp::acceptor fresh(strand_);
    error_code ec;
    fresh.open(tcp::v4(), ec);
    if (ec) {
        ftp_console::err("Error opening data acceptor: " + ec.message());
        closePassiveAcceptor();
        sendFtpMessage(SERVICE_NOT_AVAILABLE, "Failed to enter passive mode.");
        return;
    }
    // No address reuse: a port that an earlier data connection still holds in TIME_WAIT is not taken again.
    bind_loopback(fresh, ec);
    if (ec) {
        ftp_console::err("Error binding data acceptor: " + ec.message());
        closePassiveAcceptor();
        sendFtpMessage(SERVICE_NOT_AVAILABLE, "Failed to enter passive mode.");
        return;
    }
    fresh.listen(128, ec);
    if (ec) {
        ftp_console::err("Error listening on data acceptor: " + ec.message());
        closePassiveAcceptor();
        sendFtpMessage(SERVICE_NOT_AVAILABLE, "Failed to enter passive mode.");
        return;
    }
    // Closing the old acceptor ends a transfer still waiting on it (its accept sees operation_aborted).
    closePassiveAcceptor();
    passive_acceptor_ = std::move(fresh);
    const unsigned short port = passive_acceptor_.local_endpoint(ec).port();
    net::ip::address_v4::bytes_type ip = net::ip::address_v4::loopback().to_bytes();
    const tcp::endpoint control_local = control_socket_.local_endpoint(ec);
    if (!ec && control_local.address().is_v4())
        ip = control_local.address().to_v4().to_bytes();
    passive_port_ = port;
    if (services_.passive_ports)
        services_.passive_ports->add(port);
    sendFtpMessage(ENTERING_PASSIVE_MODE, "Entering passive mode (" + std::to_string(ip[0]) + "," +
                                              std::to_string(ip[1]) + "," + std::to_string(ip[2]) + "," +
                                              std::to_string(ip[3]) + "," + std::to_string(port / 256) + "," +
                                              std::to_string(port % 256) + ")");
    LOG_INFO("") << "FtpSession::handleFtpCommandPASV|" << kv("port", port) << kv("msg", "notice passive");
}

void FtpSession::acceptDataConnection(const transfer_ptr& t) {
    auto socket = std::make_shared<tcp::socket>(strand_);
    passive_acceptor_.async_accept(*socket, [self = shared_from_this(), t, socket](const error_code& ec) {
        self->onAcceptDataConnection(t, socket, ec);
    });
}

void FtpSession::onAcceptDataConnection(const transfer_ptr& t, const std::shared_ptr<tcp::socket>& socket,
                                        const error_code& ec) {
    if (t->finished)
        return;
    if (ec) {
        finishTransfer(t, TRANSFER_ABORTED, "Data transfer aborted");
        return;
    }
    error_code pec;
    const tcp::endpoint peer = socket->remote_endpoint(pec);
    if (pec || (services_.admits && !services_.admits(peer))) {
        if (const auto skipped = services_.takeConnectionLine())
            LOG_WARN("") << "FtpSession::acceptDataConnection|"
                         << kv("peer",
                               pec ? std::string("?") : peer.address().to_string() + ":" + std::to_string(peer.port()))
                         << kv("msg", "data connection refused") << kv("notLogged", *skipped);
        error_code ignored;
        socket->close(ignored);
        // The transfer still waits for its own peer.
        if (passive_acceptor_.is_open())
            acceptDataConnection(t);
        else
            finishTransfer(t, TRANSFER_ABORTED, "Data transfer aborted");
        return;
    }
    error_code ignored;
    socket->set_option(tcp::no_delay(true), ignored);
    t->socket = socket;
    switch (t->kind) {
    case data_transfer::download:
        if (services_.copy_downloads || !startSendingFile(t))
            copyFileToSocket(t);
        break;
    case data_transfer::listing:
        LOG_INFO("") << "FtpSession::sendDirectoryListing|" << kv("bytes", t->size)
                     << kv("msg", "data connection accepted");
        writeDataToSocket(t);
        break;
    case data_transfer::upload:
        // The socket reports data once a quarter of a chunk has arrived (or the connection ended): the sender's
        // segments then wake this thread a few times per chunk instead of each time, work that the sending side
        // pays for on a local connection. Less than the mark is read when more follows or the connection ends.
        socket->set_option(net::socket_base::receive_low_watermark(static_cast<int>(transfer_chunk / 4)), ignored);
        receiveDataFromSocketAndWriteToFile(t);
        break;
    }
}

void FtpSession::finishTransfer(const transfer_ptr& t, FtpReplyCode code, const std::string& text) {
    if (t->finished)
        return;
    t->finished = true;
    // A file whose data connection broke off is reported, so that this side's front-end learns of it too.
    if (code == TRANSFER_ABORTED && t->kind != data_transfer::listing && t->socket && services_.transfer_broken)
        services_.transfer_broken(owner_, t->kind == data_transfer::upload, t->ftp_path);
    if (t->socket) {
        // The end of the data is the end of the connection for every standard client.
        error_code ignored;
        t->socket->shutdown(tcp::socket::shutdown_send, ignored);
        t->socket->close(ignored);
    }
    // A send still running on the worker holds its own reference; the connection closes with it.
    t->socket_for_worker.reset();
    t->outgoing_data_.clear();
    if (transfer_ == t)
        transfer_.reset();
    sendFtpMessage(code, text);
}

bool FtpSession::checkTransferStart(Permission bit, bool needs_acceptor) {
    if (!logged_in_user_) {
        sendFtpMessage(NOT_LOGGED_IN, "Not logged in");
        return false;
    }
    if (!logged_in_user_->may(bit)) {
        sendFtpMessage(bit == ListDir ? FILE_ACTION_NOT_TAKEN : ACTION_NOT_TAKEN, "Permission denied");
        return false;
    }
    if (transfer_) {
        // The data connection carries one transfer at a time.
        sendFtpMessage(CANT_OPEN_DATA_CONNECTION, "Another transfer is still in progress");
        return false;
    }
    if (needs_acceptor && !passive_acceptor_.is_open()) {
        sendFtpMessage(CANT_OPEN_DATA_CONNECTION, "Error opening data connection");
        return false;
    }
    return true;
}

// ---- downloads ----

namespace {
struct open_result {
    FtpMessage reply{ACTION_ABORTED_LOCAL_ERROR, "Error opening file for transfer"};
    int fd = -1;
    uint64_t size = 0;
    std::shared_ptr<resolved_path> where; // of an upload's new file
};
} // namespace

void FtpSession::handleFtpCommandRETR(const std::string& param) {
    if (!checkTransferStart(ReadFile, true))
        return;
    const std::string target = toAbsoluteFtpPath(param);
    runFileJob(
        [root = root_, target] {
            open_result r;
            const resolved_path path = root->resolve(target, true);
            if (!path.ok() && path.error == EACCES) {
                r.reply = FtpMessage(ACTION_NOT_TAKEN, "Permission denied");
                return r;
            }
            if (is_other_kind(status_of(path))) {
                r.reply = FtpMessage(ACTION_NOT_TAKEN, "Resource is not a file");
                return r;
            }
            const int fd = open_regular(path, O_RDONLY);
            if (fd == -2) {
                r.reply = FtpMessage(ACTION_NOT_TAKEN, "Resource is not a file");
                return r;
            }
            if (fd < 0)
                return r;
            struct stat st {};
            if (::fstat(fd, &st) != 0) {
                ::close(fd);
                return r;
            }
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            r.fd = fd;
            r.size = static_cast<uint64_t>(st.st_size);
            return r;
        },
        [this, target](open_result r) {
            if (r.fd < 0) {
                sendFtpMessage(r.reply);
                return;
            }
            auto t = std::make_shared<data_transfer>();
            t->kind = data_transfer::download;
            t->ftp_path = target;
            t->file = std::make_shared<IoFile>(r.fd);
            t->worker = &services_.file_workers->getIOService();
            t->size = r.size;
            transfer_ = t;
            sendFtpMessage(OPENING_DATA_CONNECTION, "Sending file," + std::to_string(r.size));
            acceptDataConnection(t);
        });
}

// ---- downloads by sendfile(2) ----
//
// The file worker moves the file into the data socket with sendfile(2), so its bytes pass through no buffer of
// this process; the socket is non-blocking, and when it is full the strand waits for it to take more. Each job
// sends at most send_per_job bytes, so that other sessions' file jobs on the same worker take their turn.

namespace {

constexpr std::size_t send_per_job = 8 * FtpSession::transfer_chunk;

// Errors of the data connection, as against those of reading the file.
bool is_connection_error(int error) {
    switch (error) {
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
        return true;
    default:
        return false;
    }
}

} // namespace

// What one job on the worker did.
struct FtpSession::file_sent {
    std::size_t bytes = 0;
    bool socket_full = false;
    bool file_ended = false; // before the bytes asked for: the file shrank since its size was announced
    int error = 0;
};

bool FtpSession::startSendingFile(const transfer_ptr& t) {
    const int fd = ::fcntl(t->socket->native_handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return false;
    auto copy = std::make_shared<IoFile>(fd);
    error_code ec;
    t->socket->non_blocking(true, ec);
    if (ec)
        return false;
    t->socket_for_worker = std::move(copy);
    sendFileToSocket(t);
    return true;
}

void FtpSession::sendFileToSocket(const transfer_ptr& t) {
    if (t->finished)
        return;
    if (!t->socket->is_open()) {
        // The server's stop closed it.
        finishTransfer(t, TRANSFER_ABORTED, "Data transfer aborted");
        return;
    }
    if (t->bytes_sent == t->size) {
        finishTransfer(t, CLOSING_DATA_CONNECTION, "Done");
        return;
    }
    const uint64_t offset = t->bytes_sent;
    const std::size_t wanted = static_cast<std::size_t>(std::min<uint64_t>(send_per_job, t->size - offset));
    // t = t: see readDataFromFileAndSend.
    net::post(*t->worker, [self = shared_from_this(), t = t, file = t->file, socket = t->socket_for_worker, offset,
                           wanted]() mutable {
        sigpipe_guard::block_here();
        file_sent r;
        off_t at = static_cast<off_t>(offset);
        while (r.bytes < wanted) {
            const ssize_t n = ::sendfile(socket->fd(), file->fd(), &at, wanted - r.bytes);
            if (n > 0) {
                r.bytes += static_cast<std::size_t>(n);
                continue;
            }
            if (n == 0) {
                r.file_ended = true;
                break;
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                r.socket_full = true;
                break;
            }
            r.error = errno;
            if (r.error == EPIPE)
                sigpipe_guard::drop_pending();
            break;
        }
        file.reset();
        socket.reset();
        auto strand = self->strand_;
        net::post(strand, [self = std::move(self), t = std::move(t), r] { self->onFileSent(t, r); });
    });
}

void FtpSession::onFileSent(const transfer_ptr& t, const file_sent& r) {
    t->bytes_sent += r.bytes;
    if (t->finished)
        return;
    if (r.error == EINVAL || r.error == ENOSYS || r.error == EOPNOTSUPP) {
        // A file system without sendfile: the rest goes the copying way.
        t->socket_for_worker.reset();
        t->next_offset = t->bytes_sent;
        copyFileToSocket(t);
        return;
    }
    if (r.error && is_connection_error(r.error)) {
        dataWriteFailed(t, std::strerror(r.error));
        return;
    }
    if (r.error) {
        ftp_console::err(std::string("File read error: ") + std::strerror(r.error));
        finishTransfer(t, ACTION_ABORTED_LOCAL_ERROR, "Error reading file");
        return;
    }
    if (r.file_ended) {
        finishTransfer(t, TRANSFER_ABORTED, "Data transfer aborted");
        return;
    }
    if (r.socket_full) {
        t->socket->async_wait(tcp::socket::wait_write,
                              [self = shared_from_this(), t](const error_code& ec) { self->onDataWritable(t, ec); });
        return;
    }
    sendFileToSocket(t);
}

void FtpSession::onDataWritable(const transfer_ptr& t, const error_code& ec) {
    if (t->finished)
        return;
    if (ec) {
        dataWriteFailed(t, ec.message());
        return;
    }
    sendFileToSocket(t);
}

void FtpSession::dataWriteFailed(const transfer_ptr& t, const std::string& why) {
    ftp_console::err("Data write error: " + why);
    finishTransfer(t, TRANSFER_ABORTED, "Data transfer aborted");
}

// ---- downloads through buffers ----

void FtpSession::copyFileToSocket(const transfer_ptr& t) {
    for (int i = 0; i < 3; ++i)
        readDataFromFileAndSend(t);
    writeDataToSocket(t);
}

void FtpSession::readDataFromFileAndSend(const transfer_ptr& t) {
    if (t->finished || t->short_read || !t->file || t->next_offset >= t->size)
        return;
    const uint64_t offset = t->next_offset;
    const std::size_t wanted = static_cast<std::size_t>(std::min<uint64_t>(transfer_chunk, t->size - offset));
    t->next_offset += wanted;
    ++t->reads_in_flight;
    std::shared_ptr<char[]> data =
        wanted == transfer_chunk ? t->take_chunk() : std::shared_ptr<char[]>(new char[wanted]);
    // t = t: a copy of the const reference itself would be const, so the move below would copy, and this job would
    // drop the worker's reference last, destroying the transfer and its socket off the strand.
    net::post(*t->worker, [self = shared_from_this(), t = t, file = t->file, data = std::move(data), offset,
                           wanted]() mutable {
        std::size_t got = 0;
        int error = 0;
        while (got < wanted) {
            const ssize_t n = ::pread(file->fd(), data.get() + got, wanted - got, static_cast<off_t>(offset + got));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                error = errno;
                break;
            }
            if (n == 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        file.reset();
        auto strand = self->strand_;
        net::post(strand, [self = std::move(self), t = std::move(t), data = std::move(data), wanted, got,
                           error]() mutable { self->onFileRead(t, std::move(data), wanted, got, error); });
    });
}

void FtpSession::onFileRead(const transfer_ptr& t, std::shared_ptr<char[]> data, std::size_t wanted, std::size_t got,
                            int error) {
    --t->reads_in_flight;
    if (t->finished)
        return;
    if (error) {
        ftp_console::err(std::string("File read error: ") + std::strerror(error));
        finishTransfer(t, ACTION_ABORTED_LOCAL_ERROR, "Error reading file");
        return;
    }
    if (got > 0)
        t->outgoing_data_.push_back({std::move(data), got, wanted == transfer_chunk});
    if (got < wanted)
        t->short_read = true; // the file shrank since its size was announced
    writeDataToSocket(t);
}

void FtpSession::writeDataToSocket(const transfer_ptr& t) {
    if (t->finished || t->writing)
        return;
    if (t->outgoing_data_.empty()) {
        if (t->bytes_sent == t->size)
            finishTransfer(t, CLOSING_DATA_CONNECTION, "Done");
        else if (t->short_read && t->reads_in_flight == 0)
            finishTransfer(t, TRANSFER_ABORTED, "Data transfer aborted");
        return;
    }
    t->writing = true;
    const auto& front = t->outgoing_data_.front();
    // Each send offers the whole rest of the piece (not the composed write's default of 64 KiB per call): the
    // socket takes as much as its buffer holds, so a MiB goes out in few calls.
    net::async_write(
        *t->socket, net::buffer(front.data.get(), front.size),
        [size = front.size](const error_code& ec, std::size_t done) -> std::size_t { return ec ? 0 : size - done; },
        [self = shared_from_this(), t](const error_code& ec, std::size_t length) {
            self->onDataWritten(t, ec, length);
        });
}

void FtpSession::onDataWritten(const transfer_ptr& t, const error_code& ec, std::size_t length) {
    t->writing = false;
    if (t->finished)
        return;
    if (ec) {
        dataWriteFailed(t, ec.message());
        return;
    }
    if (t->outgoing_data_.front().full_chunk)
        t->spare_chunks.push_back(std::move(t->outgoing_data_.front().data));
    t->outgoing_data_.pop_front();
    t->bytes_sent += length;
    readDataFromFileAndSend(t);
    writeDataToSocket(t);
}

// ---- uploads ----

void FtpSession::handleFtpCommandSTOR(const std::string& param) {
    startUpload(param, false);
}

void FtpSession::handleFtpCommandAPPE(const std::string& param) {
    startUpload(param, true);
}

void FtpSession::startUpload(const std::string& param, bool append) {
    if (!checkTransferStart(append ? AppendFile : WriteFile, true))
        return;
    const std::string target = toAbsoluteFtpPath(param);
    const bool may_replace = logged_in_user_->may(DeleteFile);
    runFileJob(
        [root = root_, target, append, may_replace] {
            open_result r;
            resolved_path path = root->resolve(target, true);
            if (!path.ok() && path.error == EACCES) {
                r.reply = FtpMessage(ACTION_NOT_TAKEN, "Permission denied");
                return r;
            }
            const Filesystem::FileStatus st = status_of(path);
            if (append) {
                if (st.type() != Filesystem::FileKind::Regular) {
                    r.reply = FtpMessage(ACTION_NOT_TAKEN, "File does not exist.");
                    return r;
                }
            } else if (st.type() == Filesystem::FileKind::Regular && !may_replace) {
                r.reply = FtpMessage(ACTION_NOT_TAKEN_FILENAME_NOT_ALLOWED,
                                     "File already exists. Permission denied to overwrite file.");
                return r;
            } else if (st.type() == Filesystem::FileKind::Directory) {
                r.reply = FtpMessage(ACTION_NOT_TAKEN_FILENAME_NOT_ALLOWED,
                                     "Cannot create file. A directory with that name already exists.");
                return r;
            } else if (is_other_kind(st)) {
                r.reply = FtpMessage(ACTION_NOT_TAKEN, "Resource is not a file");
                return r;
            }
            const int fd = append ? open_regular(path, O_WRONLY | O_APPEND)
                                  : open_regular(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (fd == -2)
                r.reply = FtpMessage(ACTION_NOT_TAKEN, "Resource is not a file");
            r.fd = fd < 0 ? -1 : fd;
            if (r.fd >= 0 && !append)
                r.where = std::make_shared<resolved_path>(std::move(path));
            return r;
        },
        [this, target](open_result r) {
            if (r.fd < 0) {
                sendFtpMessage(r.reply);
                return;
            }
            auto t = std::make_shared<data_transfer>();
            t->kind = data_transfer::upload;
            t->ftp_path = target;
            t->file = std::make_shared<IoFile>(r.fd);
            t->worker = &services_.file_workers->getIOService();
            t->stored_at = std::move(r.where);
            transfer_ = t;
            sendFtpMessage(OPENING_DATA_CONNECTION, "Receiving file");
            acceptDataConnection(t);
        });
}

void FtpSession::receiveDataFromSocketAndWriteToFile(const transfer_ptr& t) {
    if (t->finished || t->receiving || t->received_all || t->write_failed)
        return;
    std::shared_ptr<char[]> data = t->take_chunk();
    t->receiving = true;
    char* bytes = data.get();
    // Until the chunk is full, each read asks for all of its free space (not the composed read's default of
    // 64 KiB per call), so whatever the socket holds comes in one call.
    net::async_read(
        *t->socket, net::buffer(bytes, transfer_chunk),
        [](const error_code& ec, std::size_t done) -> std::size_t { return ec ? 0 : transfer_chunk - done; },
        [self = shared_from_this(), t, data = std::move(data)](const error_code& ec, std::size_t length) mutable {
            self->onDataReceived(t, std::move(data), ec, length);
        });
}

void FtpSession::onDataReceived(const transfer_ptr& t, std::shared_ptr<char[]> data, const error_code& ec,
                                std::size_t length) {
    t->receiving = false;
    if (t->finished)
        return;
    if (t->write_failed) {
        // A failed file write closed the socket, which cancels a read still waiting; but a read whose last bytes
        // had already arrived completes without an error. Either way nothing more is read: the transfer ends here
        // or with the last pending file write.
        endDataReceiving(t);
        return;
    }
    if (length > 0)
        writeDataToFile(t, std::move(data), length);
    if (ec) {
        // End of file is the client's orderly end of the data; anything else broke the connection.
        if (ec != net::error::eof)
            t->connection_broken = true;
        t->received_all = true;
        error_code ignored;
        t->socket->close(ignored);
        endDataReceiving(t);
        return;
    }
    // At most two pieces wait for the disk; the socket read waits when both are taken.
    if (t->writes_in_flight < 2)
        receiveDataFromSocketAndWriteToFile(t);
    else
        t->read_waiting = true;
}

void FtpSession::writeDataToFile(const transfer_ptr& t, std::shared_ptr<char[]> data, std::size_t length) {
    ++t->writes_in_flight;
    net::post(*t->worker, [self = shared_from_this(), t = t, file = t->file, data = std::move(data), length]() mutable {
        int error = 0;
        std::size_t done = 0;
        // The chunk goes to the file in calls of 64 KiB: the page cache sizes the folios it adds by the length of
        // one call, and one large folio per MiB makes the system compact memory first (measured: several times
        // slower per byte on a busy machine).
        while (done < length) {
            const ssize_t n = ::write(file->fd(), data.get() + done, std::min<std::size_t>(length - done, 65536));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                error = errno;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        file.reset();
        auto strand = self->strand_;
        // The buffer goes back to the transfer for a later read.
        net::post(strand, [self = std::move(self), t = std::move(t), data = std::move(data), error]() mutable {
            t->spare_chunks.push_back(std::move(data));
            self->onFileWritten(t, error);
        });
    });
}

void FtpSession::onFileWritten(const transfer_ptr& t, int error) {
    --t->writes_in_flight;
    if (t->finished)
        return;
    if (error && !t->write_failed) {
        ftp_console::err(std::string("File write error: ") + std::strerror(error));
        t->write_failed = true;
        // Nothing more is taken from the client; closing cancels the pending read.
        error_code ignored;
        t->socket->close(ignored);
    }
    if (t->read_waiting && !t->write_failed) {
        t->read_waiting = false;
        receiveDataFromSocketAndWriteToFile(t);
    }
    endDataReceiving(t);
}

void FtpSession::removeBrokenUpload(const transfer_ptr& t) {
    // On the file's worker, after its writes: only the file this upload made goes, not one that took its name.
    net::post(*t->worker, [file = t->file, where = t->stored_at] {
        struct stat own {}, named {};
        const bool same = ::fstat(file->fd(), &own) == 0 &&
                          ::fstatat(where->dir.get(), where->name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                          own.st_dev == named.st_dev && own.st_ino == named.st_ino;
        const bool removed = same && ::unlinkat(where->dir.get(), where->name.c_str(), 0) == 0;
        LOG_WARN("") << "FtpSession::removeBrokenUpload|" << kv("name", where->name) << kv("removed", removed)
                     << kv("msg", "upload broken off, its partial file is not kept");
    });
}

void FtpSession::endDataReceiving(const transfer_ptr& t) {
    if (t->finished || t->closing || t->receiving || t->writes_in_flight > 0)
        return;
    if (t->write_failed) {
        finishTransfer(t, ACTION_ABORTED_LOCAL_ERROR, "Error writing file");
        return;
    }
    if (!t->received_all)
        return;
    if (t->connection_broken) {
        if (t->stored_at)
            removeBrokenUpload(t);
        finishTransfer(t, TRANSFER_ABORTED, "Data transfer aborted");
        return;
    }
    // After every write, on the same worker: the close reports what the file system could not keep.
    t->closing = true;
    net::post(*t->worker, [self = shared_from_this(), t = t, file = t->file]() mutable {
        const bool closed = file->close();
        file.reset();
        auto strand = self->strand_;
        net::post(strand, [self = std::move(self), t = std::move(t), closed] {
            if (closed)
                self->finishTransfer(t, CLOSING_DATA_CONNECTION, "Done");
            else
                self->finishTransfer(t, ACTION_ABORTED_LOCAL_ERROR, "Error writing file");
        });
    });
}

// ---- listings ----

namespace {

std::string list_path_of(const std::string& param) {
    if (param == "-a" || param == "-l" || param == "-al" || param == "-la")
        return {};
    if (param.size() > 3 && (param.compare(0, 3, "-a ") == 0 || param.compare(0, 3, "-l ") == 0))
        return param.substr(3);
    if (param.size() > 4 && (param.compare(0, 4, "-al ") == 0 || param.compare(0, 4, "-la ") == 0))
        return param.substr(4);
    return param;
}

struct listing_result {
    FtpMessage reply{FILE_ACTION_NOT_TAKEN, "Path does not exist"};
    bool ok = false;
    std::string text;
};

// Everything of a LIST line before the name: type, permissions, "   1 ", owner and group right-aligned in 10,
// the size right-aligned in at least 10, the date, each followed by one blank.
void append_list_fields(std::string& out, const Filesystem::FileStatus& f, Filesystem::TimeFormatter& dates) {
    static const char letters[3] = {'r', 'w', 'x'};
    const struct stat& st = f.raw();
    out += f.type() == Filesystem::FileKind::Directory ? 'd' : '-';
    for (int i = 0; i < 9; ++i)
        out += f.isOk() && (st.st_mode & (0400 >> i)) ? letters[i % 3] : '-';
    out += "   1     server     server ";
    char size[24];
    const auto end = std::to_chars(size, size + sizeof size, static_cast<long long>(f.fileSize())).ptr;
    const std::size_t digits = static_cast<std::size_t>(end - size);
    if (digits < 10)
        out.append(10 - digits, ' ');
    out.append(size, digits);
    out += ' ';
    out += f.isOk() ? dates.format(st.st_mtime) : f.timeString();
    out += ' ';
}

listing_result build_listing(const Filesystem::root_view& root, const std::string& ftp_path, bool names_only) {
    listing_result r;
    const resolved_path path = root.resolve(ftp_path, true);
    const Filesystem::FileStatus st = status_of(path);
    if (!st.isOk())
        return r;
    if (st.type() != Filesystem::FileKind::Directory) {
        r.reply = FtpMessage(FILE_ACTION_NOT_TAKEN, "Path is not a directory");
        return r;
    }
    const int fd = open_directory(path);
    if (fd < 0) {
        r.reply = FtpMessage(FILE_ACTION_NOT_TAKEN, "Permission denied");
        return r;
    }
    const auto entries = Filesystem::dirEntriesAt(root, fd, ftp_path);
    Filesystem::TimeFormatter dates(Filesystem::currentLocalYear());
    r.ok = true;
    r.text.reserve(entries.size() * (names_only ? 16 : 80));
    for (const auto& entry : entries) {
        if (!names_only)
            append_list_fields(r.text, entry.status, dates);
        r.text += entry.name;
        r.text += "\r\n";
    }
    return r;
}

} // namespace

void FtpSession::handleFtpCommandLIST(const std::string& param) {
    startListing(list_path_of(param), false);
}

void FtpSession::handleFtpCommandNLST(const std::string& param) {
    startListing(param, true);
}

void FtpSession::startListing(const std::string& path, bool names_only) {
    if (!checkTransferStart(ListDir, false))
        return;
    const std::string target = toAbsoluteFtpPath(path);
    runFileJob([root = root_, target, names_only] { return build_listing(*root, target, names_only); },
               [this, names_only](listing_result r) {
                   if (!r.ok) {
                       sendFtpMessage(r.reply);
                       return;
                   }
                   auto t = std::make_shared<data_transfer>();
                   t->kind = data_transfer::listing;
                   t->size = r.text.size();
                   t->next_offset = t->size;
                   if (!r.text.empty()) {
                       std::shared_ptr<char[]> data(new char[r.text.size()]);
                       std::memcpy(data.get(), r.text.data(), r.text.size());
                       t->outgoing_data_.push_back({std::move(data), r.text.size()});
                   }
                   transfer_ = t;
                   sendFtpMessage(OPENING_DATA_CONNECTION,
                                  std::string(names_only ? "Sending name list," : "Sending directory listing,") +
                                      std::to_string(t->size));
                   acceptDataConnection(t);
               });
}
