#include "ftpfile/ftp_session.h"

#include "common/loghelper.h"
#include "ftpfile/filesystem.h"
#include "ftpfile/ftp_console.h"
#include "ftpfile/loopback_bind.h"
#include "ftpfile/root_view.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <stdio.h>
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

namespace {

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

using Filesystem::resolved_path;

// Opens a resolved path for a transfer without blocking on a FIFO or a device, and keeps it only when it is a
// regular file. The last name is never followed: resolution already followed a link that stays inside the root.
// Returns the descriptor (with O_NONBLOCK cleared), -1 with errno for an open failure, or -2 for a path that is
// not a regular file.
int open_regular(const resolved_path& path, int flags, mode_t mode = 0) {
    if (!path.ok()) {
        errno = path.error;
        return -1;
    }
    const int fd =
        ::openat(path.dir.get(), path.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return -2;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

bool is_other_kind(const Filesystem::FileStatus& st) {
    return st.isOk() && st.type() != Filesystem::FileKind::Regular;
}

// The status of the entry a resolved path ends in; a link there (only in a race with a rename) reads as the link,
// which is of no kind that a command acts on.
Filesystem::FileStatus status_of(const resolved_path& path) {
    struct stat st {};
    const bool ok = path.ok() && ::fstatat(path.dir.get(), path.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    !S_ISLNK(st.st_mode);
    return Filesystem::FileStatus(path.name, st, ok);
}

// The directory a resolved path ends in, open for reading, or -1.
int open_directory(const resolved_path& path) {
    if (!path.ok())
        return -1;
    return ::openat(path.dir.get(), path.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool can_open_directory(const resolved_path& path) {
    const int fd = open_directory(path);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The status of a path for the commands that act on the entry itself (DELE, RNFR): a link counts as what it
// points to, and one that points out of the root (or nowhere) as missing.
Filesystem::FileStatus entry_status(const Filesystem::root_view& root, const std::string& ftp_path) {
    const resolved_path entry = root.resolve(ftp_path, false);
    struct stat st {};
    if (entry.ok() && ::fstatat(entry.dir.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        return status_of(root.resolve(ftp_path, true));
    return status_of(entry);
}

// Renames without replacing an existing target, atomically where the file system can.
bool rename_no_replace(const resolved_path& from, const resolved_path& to, int& error) {
    const int fd = from.dir.get(), td = to.dir.get();
    const char *fn = from.name.c_str(), *tn = to.name.c_str();
    if (::renameat2(fd, fn, td, tn, RENAME_NOREPLACE) == 0)
        return true;
    error = errno;
    if (error != EINVAL && error != ENOSYS)
        return false;
    // The file system has no no-replace rename: a hard link fails on an existing target just as well.
    struct stat st {};
    if (::fstatat(fd, fn, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
        if (::linkat(fd, fn, td, tn, 0) != 0) {
            error = errno;
            return false;
        }
        if (::unlinkat(fd, fn, 0) != 0) {
            error = errno;
            ::unlinkat(td, tn, 0);
            return false;
        }
        return true;
    }
    // A directory can only be renamed plainly; rename() never replaces a non-empty directory or a file.
    if (::renameat(fd, fn, td, tn) == 0)
        return true;
    error = errno;
    return false;
}

std::string trim_line_end(const std::string& text) {
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
        return text.substr(0, text.size() - 2);
    return text;
}

} // namespace

// One open file of a transfer; the descriptor closes with the last reference unless close() ran first.
class FtpSession::IoFile {
public:
    explicit IoFile(int fd) : fd_(fd) {}
    ~IoFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    IoFile(const IoFile&) = delete;
    IoFile& operator=(const IoFile&) = delete;
    int fd() const { return fd_; }
    // False when the system reports an error on close (data that did not reach the file).
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// The state of the one transfer of a session; touched on the strand only.
struct FtpSession::data_transfer {
    enum kind_t { download, listing, upload } kind = download;
    std::string ftp_path; // of the file sent or received
    std::shared_ptr<IoFile> file;
    // The file worker of this transfer: one thread, so its file jobs complete in order.
    net::io_context* worker = nullptr;
    std::shared_ptr<tcp::socket> socket;
    bool finished = false;

    struct piece {
        std::shared_ptr<char[]> data;
        std::size_t size;
        bool full_chunk = false; // data holds transfer_chunk bytes and goes back to spare_chunks once written
    };
    // Chunk buffers whose bytes are out (written to the socket or to the file), kept for the next piece: a
    // transfer allocates its few buffers once instead of one per MiB.
    std::vector<std::shared_ptr<char[]>> spare_chunks;
    std::shared_ptr<char[]> take_chunk() {
        if (spare_chunks.empty())
            return std::shared_ptr<char[]>(new char[transfer_chunk]);
        auto chunk = std::move(spare_chunks.back());
        spare_chunks.pop_back();
        return chunk;
    }
    // Downloads and listings: exactly size bytes go out.
    uint64_t size = 0;
    uint64_t next_offset = 0; // of the next file read
    uint64_t bytes_sent = 0;
    std::deque<piece> outgoing_data_;
    int reads_in_flight = 0;
    bool writing = false;
    bool short_read = false; // the file ended before size bytes

    // Uploads.
    bool receiving = false;
    bool read_waiting = false; // the next socket read waits for a file write
    bool received_all = false;
    bool connection_broken = false;
    bool write_failed = false;
    // A new file (STOR) stands here: removed when its upload breaks, since this server resumes no upload and a
    // truncated file would pass for the whole one.
    std::shared_ptr<resolved_path> stored_at;
    bool closing = false;
    int writes_in_flight = 0;
};

const std::pair<const char*, FtpSession::handler> FtpSession::handlers_[] = {
    {"USER", &FtpSession::handleFtpCommandUSER}, {"PASS", &FtpSession::handleFtpCommandPASS},
    {"ACCT", &FtpSession::handleFtpCommandACCT}, {"CWD", &FtpSession::handleFtpCommandCWD},
    {"CDUP", &FtpSession::handleFtpCommandCDUP}, {"REIN", &FtpSession::handleFtpCommandREIN},
    {"QUIT", &FtpSession::handleFtpCommandQUIT}, {"PORT", &FtpSession::handleFtpCommandPORT},
    {"PASV", &FtpSession::handleFtpCommandPASV}, {"TYPE", &FtpSession::handleFtpCommandTYPE},
    {"STRU", &FtpSession::handleFtpCommandSTRU}, {"MODE", &FtpSession::handleFtpCommandMODE},
    {"RETR", &FtpSession::handleFtpCommandRETR}, {"STOR", &FtpSession::handleFtpCommandSTOR},
    {"STOU", &FtpSession::handleFtpCommandSTOU}, {"APPE", &FtpSession::handleFtpCommandAPPE},
    {"ALLO", &FtpSession::handleFtpCommandALLO}, {"REST", &FtpSession::handleFtpCommandREST},
    {"RNFR", &FtpSession::handleFtpCommandRNFR}, {"RNTO", &FtpSession::handleFtpCommandRNTO},
    {"ABOR", &FtpSession::handleFtpCommandABOR}, {"DELE", &FtpSession::handleFtpCommandDELE},
    {"RMD", &FtpSession::handleFtpCommandRMD},   {"MKD", &FtpSession::handleFtpCommandMKD},
    {"PWD", &FtpSession::handleFtpCommandPWD},   {"LIST", &FtpSession::handleFtpCommandLIST},
    {"NLST", &FtpSession::handleFtpCommandNLST}, {"SITE", &FtpSession::handleFtpCommandSITE},
    {"SYST", &FtpSession::handleFtpCommandSYST}, {"STAT", &FtpSession::handleFtpCommandSTAT},
    {"HELP", &FtpSession::handleFtpCommandHELP}, {"NOOP", &FtpSession::handleFtpCommandNOOP},
    {"FEAT", &FtpSession::handleFtpCommandFEAT}, {"OPTS", &FtpSession::handleFtpCommandOPTS},
    {"SIZE", &FtpSession::handleFtpCommandSIZE},
};

FtpSession::FtpSession(net::io_context& io_context, ftp_session_services services, std::function<void()> exit_handler)
    : exit_handler_(std::move(exit_handler)), services_(std::move(services)),
      strand_(net::make_strand(io_context)), control_socket_(strand_), command_buffer_(max_command_line),
      passive_acceptor_(strand_) {
    LOG_INFO("") << "FtpSession::FtpSession|" << kv("msg", "session construct");
}

FtpSession::~FtpSession() {
    logged_in_user_.reset();
    if (passive_port_ && services_.passive_ports)
        services_.passive_ports->remove(passive_port_);
    LOG_INFO("") << "FtpSession::~FtpSession|" << kv("msg", "session end");
    if (exit_handler_)
        exit_handler_();
}

void FtpSession::start() {
    LOG_INFO("") << "FtpSession::start|" << kv("msg", "session start");
    error_code ec;
    control_socket_.set_option(tcp::no_delay(true), ec);
    if (ec)
        ftp_console::err("Unable to set socket option tcp::no_delay: " + ec.message());
    if (services_.owner_of) {
        const tcp::endpoint peer = control_socket_.remote_endpoint(ec);
        if (!ec)
            owner_ = services_.owner_of(peer);
    }
    sendFtpMessage(SERVICE_READY_FOR_NEW_USER, "Welcome to cargohold Server");
    readFtpCommand();
}

void FtpSession::stop() {
    net::dispatch(strand_, [self = shared_from_this()] {
        self->endControlConnection();
        error_code ignored;
        if (self->transfer_ && self->transfer_->socket)
            self->transfer_->socket->close(ignored);
        self->control_socket_.close(ignored);
    });
}

// ---- control connection ----

void FtpSession::readFtpCommand() {
    net::async_read_until(
        control_socket_, command_buffer_, "\r\n",
        [self = shared_from_this()](const error_code& ec, std::size_t length) { self->onReadFtpCommand(ec, length); });
}

void FtpSession::onReadFtpCommand(const error_code& ec, std::size_t length) {
    if (ec) {
        if (ec == net::error::eof) {
            ftp_console::out("Control connection closed by client.");
        } else if (ec == net::error::not_found) {
            // The buffer is full and holds no line end: the line is longer than the limit.
            ftp_console::err("read_until error: command line longer than " + std::to_string(max_command_line) +
                             " bytes");
            LOG_WARN("") << "FtpSession::readFtpCommand|" << kv("msg", "command line too long");
            close_after_replies_ = true;
            sendFtpMessage(SYNTAX_ERROR_UNRECOGNIZED_COMMAND, "Command line too long");
        } else if (ec != net::error::operation_aborted) {
            ftp_console::err("read_until error: " + ec.message());
        }
        endControlConnection();
        return;
    }
    const auto data = command_buffer_.data();
    std::string line(net::buffers_begin(data), net::buffers_begin(data) + static_cast<std::ptrdiff_t>(length - 2));
    command_buffer_.consume(length);

    const auto space = line.find(' ');
    if (upper(line.substr(0, space)) == "PASS")
        ftp_console::out("FTP << " + line.substr(0, space));
    else
        ftp_console::out("FTP << " + line);
    handleFtpCommand(line);
}

void FtpSession::handleFtpCommand(const std::string& command) {
    const auto space = command.find(' ');
    const std::string verb = upper(command.substr(0, space));
    const std::string param = space == std::string::npos ? std::string() : command.substr(space + 1);

    if (verb == "PASS")
        LOG_INFO("") << "FtpSession::handleFtpCommand|" << kv("cmd", verb);
    else
        LOG_INFO("") << "FtpSession::handleFtpCommand|" << kv("cmd", verb) << kv("params", param);

    handler found = nullptr;
    for (const auto& entry : handlers_)
        if (verb == entry.first)
            found = entry.second;
    if (found) {
        (this->*found)(param);
        previous_verb_ = verb;
    } else {
        sendFtpMessage(SYNTAX_ERROR_UNRECOGNIZED_COMMAND, "Unrecognized command");
    }

    if (previous_verb_ == "QUIT") {
        endControlConnection();
        return;
    }
    if (!command_pending_)
        readFtpCommand();
}

void FtpSession::resumeCommands() {
    command_pending_ = false;
    if (!control_ended_)
        readFtpCommand();
}

void FtpSession::endControlConnection() {
    if (control_ended_)
        return;
    control_ended_ = true;
    // Closing cancels an accept that waits for a data connection; nobody is left to make one.
    closePassiveAcceptor();
}

void FtpSession::sendFtpMessage(FtpReplyCode code, const std::string& message) {
    sendFtpMessage(FtpMessage(code, message));
}

void FtpSession::sendFtpMessage(const FtpMessage& message) {
    sendRawFtpMessage(message.str());
}

void FtpSession::sendRawFtpMessage(const std::string& raw_message) {
    // Inline on the strand (every handler), posted from anywhere else; either way in call order.
    net::dispatch(strand_,
                  [self = shared_from_this(), raw_message]() mutable { self->queueReply(std::move(raw_message)); });
}

void FtpSession::queueReply(std::string raw_message) {
    const bool idle = reply_queue_.empty();
    reply_queue_.push_back(std::move(raw_message));
    if (idle)
        startSendingMessages();
}

void FtpSession::startSendingMessages() {
    // After a write error, or once the connection was closed for an overlong line, nothing more goes out.
    if (reply_write_failed_ || reply_queue_.empty() || !control_socket_.is_open())
        return;
    ftp_console::out("FTP >> " + trim_line_end(reply_queue_.front()));
    net::async_write(
        control_socket_, net::buffer(reply_queue_.front()),
        [self = shared_from_this()](const error_code& ec, std::size_t length) { self->onMessageSent(ec, length); });
}

void FtpSession::onMessageSent(const error_code& ec, std::size_t) {
    if (ec) {
        ftp_console::err("Command write error: " + ec.message());
        reply_write_failed_ = true;
        return;
    }
    reply_queue_.pop_front();
    if (!reply_queue_.empty()) {
        startSendingMessages();
        return;
    }
    if (close_after_replies_) {
        error_code ignored;
        control_socket_.shutdown(tcp::socket::shutdown_both, ignored);
        control_socket_.close(ignored);
    }
}

template <typename Work, typename Done> void FtpSession::runFileJob(Work work, Done done) {
    command_pending_ = true;
    auto self = shared_from_this();
    net::post(services_.file_workers->getIOService(), [self = std::move(self), work = std::move(work),
                                                       done = std::move(done)]() mutable {
        auto result = work();
        auto strand = self->strand_;
        // The session and the continuation move on, so nothing of the session is released here.
        net::post(strand, [self = std::move(self), result = std::move(result), done = std::move(done)]() mutable {
            done(std::move(result));
            self->resumeCommands();
        });
    });
}

// ---- path rules ----

std::string FtpSession::toAbsoluteFtpPath(const std::string& ftp_path) const {
    return Filesystem::toAbsoluteFtpPath(working_directory_, ftp_path);
}

std::string FtpSession::createQuotedFtpPath(const std::string& path) {
    return Filesystem::createQuotedFtpPath(path);
}

FtpMessage FtpSession::checkIfPathIsRenamable(const std::shared_ptr<FtpUser>& user, const Filesystem::root_view& root,
                                              const std::string& ftp_path) {
    const Filesystem::FileStatus st = entry_status(root, ftp_path);
    if (!st.isOk())
        return FtpMessage(ACTION_NOT_TAKEN, "File does not exist");
    const Permission needed = st.type() == Filesystem::FileKind::Directory ? RenameDir : RenameFile;
    if (!user->may(needed))
        return FtpMessage(ACTION_NOT_TAKEN, "Permission denied");
    return FtpMessage(COMMAND_OK, "");
}

// ---- login ----

void FtpSession::handleFtpCommandUSER(const std::string& param) {
    logged_in_user_.reset();
    root_.reset();
    pending_user_name_ = param;
    working_directory_ = "/";
    if (param.empty())
        sendFtpMessage(SYNTAX_ERROR_PARAMETERS, "Please provide username");
    else
        sendFtpMessage(USER_NAME_OK, "Please enter password");
}

void FtpSession::handleFtpCommandPASS(const std::string& param) {
    if (previous_verb_ != "USER") {
        sendFtpMessage(BAD_SEQUENCE_OF_COMMANDS, "Please specify username first");
        return;
    }
    auto user = services_.accounts->getUser(pending_user_name_, param);
    if (!user) {
        sendFtpMessage(NOT_LOGGED_IN, "Failed to log in");
        return;
    }
    auto root = std::make_shared<const Filesystem::root_view>(
        user->rootPath(), user->hiddenNames(),
        services_.kept_paths ? services_.kept_paths() : std::vector<std::string>());
    if (!root->valid()) {
        ftp_console::err("Cannot open the root directory " + user->rootPath() + ": " + std::strerror(errno));
        sendFtpMessage(NOT_LOGGED_IN, "Failed to log in");
        return;
    }
    if (root->rootIsKept())
        ftp_console::err("The root directory " + user->rootPath() +
                         " is the service's own folder: only its subfolders are served");
    logged_in_user_ = user;
    root_ = std::move(root);
    // The client sees the root as "/"; where it lies on this machine is none of its business.
    sendFtpMessage(USER_LOGGED_IN, "Login successful, /");
}

void FtpSession::handleFtpCommandQUIT(const std::string&) {
    logged_in_user_.reset();
    root_.reset();
    sendFtpMessage(SERVICE_CLOSING_CONTROL_CONNECTION, "Connection shutting down");
}

// ---- commands that only answer ----

void FtpSession::handleFtpCommandACCT(const std::string&) {
    sendFtpMessage(SYNTAX_ERROR_UNRECOGNIZED_COMMAND, "Unsupported command");
}
void FtpSession::handleFtpCommandSTRU(const std::string&) {
    sendFtpMessage(SYNTAX_ERROR_UNRECOGNIZED_COMMAND, "Unsupported command");
}
void FtpSession::handleFtpCommandMODE(const std::string&) {
    sendFtpMessage(SYNTAX_ERROR_UNRECOGNIZED_COMMAND, "Unsupported command");
}
void FtpSession::handleFtpCommandREIN(const std::string&) {
    sendFtpMessage(COMMAND_NOT_IMPLEMENTED, "Unsupported command");
}
void FtpSession::handleFtpCommandPORT(const std::string&) {
    sendFtpMessage(SYNTAX_ERROR_UNRECOGNIZED_COMMAND, "FTP active mode is not supported by this server");
}
void FtpSession::handleFtpCommandSITE(const std::string&) {
    sendFtpMessage(SYNTAX_ERROR_UNRECOGNIZED_COMMAND, "Command not implemented");
}
void FtpSession::handleFtpCommandALLO(const std::string&) {
    sendFtpMessage(SYNTAX_ERROR_UNRECOGNIZED_COMMAND, "Command not implemented");
}
void FtpSession::handleFtpCommandSTOU(const std::string&) {
    sendFtpMessage(SYNTAX_ERROR_UNRECOGNIZED_COMMAND, "Command not implemented");
}
void FtpSession::handleFtpCommandHELP(const std::string&) {
    sendFtpMessage(COMMAND_NOT_IMPLEMENTED, "Command not implemented");
}
void FtpSession::handleFtpCommandSTAT(const std::string&) {
    sendFtpMessage(COMMAND_NOT_IMPLEMENTED, "Command not implemented");
}
void FtpSession::handleFtpCommandABOR(const std::string&) {
    sendFtpMessage(COMMAND_NOT_IMPLEMENTED, "Command not implemented");
}
void FtpSession::handleFtpCommandREST(const std::string&) {
    sendFtpMessage(COMMAND_NOT_IMPLEMENTED, "Command not implemented");
}
void FtpSession::handleFtpCommandSYST(const std::string&) {
    sendFtpMessage(NAME_SYSTEM_TYPE, "UNIX");
}
void FtpSession::handleFtpCommandNOOP(const std::string&) {
    sendFtpMessage(COMMAND_OK, "OK");
}
void FtpSession::handleFtpCommandFEAT(const std::string&) {
    sendRawFtpMessage("211- Feature List:\r\n UTF8\r\n SIZE\r\n LANG EN\r\n211 END\r\n");
}
void FtpSession::handleFtpCommandOPTS(const std::string& param) {
    if (upper(param) == "UTF8 ON")
        sendFtpMessage(COMMAND_OK, "OK");
    else
        sendFtpMessage(COMMAND_NOT_IMPLEMENTED_FOR_PARAMETER, "Unrecognized parameter");
}

void FtpSession::handleFtpCommandTYPE(const std::string& param) {
    if (!logged_in_user_) {
        sendFtpMessage(NOT_LOGGED_IN, "Not logged in");
        return;
    }
    if (param == "A") {
        binary_mode_ = false;
        sendFtpMessage(COMMAND_OK, "Switching to ASCII mode");
    } else if (param == "I") {
        binary_mode_ = true;
        sendFtpMessage(COMMAND_OK, "Switching to binary mode");
    } else {
        sendFtpMessage(COMMAND_NOT_IMPLEMENTED_FOR_PARAMETER, "Unknown or unsupported type");
    }
}

void FtpSession::handleFtpCommandPWD(const std::string&) {
    if (!logged_in_user_) {
        sendFtpMessage(ACTION_NOT_TAKEN, "Not logged in");
        return;
    }
    sendFtpMessage(PATHNAME_CREATED, createQuotedFtpPath(working_directory_));
}

// ---- directories and files ----

void FtpSession::executeCWD(const std::string& param, std::function<void(const FtpMessage&)> reply) {
    if (!logged_in_user_)
        return reply(FtpMessage(NOT_LOGGED_IN, "Not logged in"));
    if (!logged_in_user_->may(ListDir))
        return reply(FtpMessage(ACTION_NOT_TAKEN, "Permission denied"));
    if (param.empty())
        return reply(FtpMessage(SYNTAX_ERROR_PARAMETERS, "No path given"));
    const std::string new_dir = toAbsoluteFtpPath(param);
    runFileJob(
        [root = root_, new_dir] {
            const resolved_path path = root->resolve(new_dir, true);
            const Filesystem::FileStatus st = status_of(path);
            if (!st.isOk())
                return FtpMessage(ACTION_NOT_TAKEN, "Failed ot change directory: The given resource does not exist "
                                                    "or permission denied.");
            if (st.type() != Filesystem::FileKind::Directory)
                return FtpMessage(ACTION_NOT_TAKEN, "Failed ot change directory: The given resource is not a "
                                                    "directory.");
            if (!can_open_directory(path))
                return FtpMessage(ACTION_NOT_TAKEN, "Failed ot change directory: Permission denied.");
            return FtpMessage(FILE_ACTION_COMPLETED, "Working directory changed to " + new_dir);
        },
        [this, new_dir, reply = std::move(reply)](const FtpMessage& result) {
            if (result.replyCode() == FILE_ACTION_COMPLETED)
                working_directory_ = new_dir;
            reply(result);
        });
}

void FtpSession::handleFtpCommandCWD(const std::string& param) {
    executeCWD(param, [this](const FtpMessage& m) { sendFtpMessage(m); });
}

void FtpSession::handleFtpCommandCDUP(const std::string&) {
    if (!logged_in_user_) {
        sendFtpMessage(NOT_LOGGED_IN, "Not logged in");
        return;
    }
    if (!logged_in_user_->may(ListDir)) {
        sendFtpMessage(ACTION_NOT_TAKEN, "Permission denied");
        return;
    }
    if (working_directory_ == "/") {
        sendFtpMessage(ACTION_NOT_TAKEN, "Already at root directory");
        return;
    }
    executeCWD("..", [this](const FtpMessage& m) {
        if (m.replyCode() == FILE_ACTION_COMPLETED)
            sendFtpMessage(COMMAND_OK, m.text());
        else
            sendFtpMessage(m);
    });
}

void FtpSession::handleFtpCommandMKD(const std::string& param) {
    if (!logged_in_user_) {
        sendFtpMessage(NOT_LOGGED_IN, "Not logged in");
        return;
    }
    if (!logged_in_user_->may(MakeDir)) {
        sendFtpMessage(ACTION_NOT_TAKEN, "Permission denied");
        return;
    }
    const std::string target = toAbsoluteFtpPath(param);
    const std::string quoted = createQuotedFtpPath(target);
    runFileJob(
        [root = root_, target] {
            const resolved_path path = root->resolve(target, false);
            return path.ok() && ::mkdirat(path.dir.get(), path.name.c_str(), 0755) == 0;
        },
        [this, quoted](bool made) {
            if (made)
                sendFtpMessage(PATHNAME_CREATED, quoted + " Successfully created");
            else
                sendFtpMessage(ACTION_NOT_TAKEN, "Unable to create directory");
        });
}

void FtpSession::handleFtpCommandRMD(const std::string& param) {
    if (!logged_in_user_) {
        sendFtpMessage(NOT_LOGGED_IN, "Not logged in");
        return;
    }
    if (!logged_in_user_->may(RemoveDir)) {
        sendFtpMessage(ACTION_NOT_TAKEN, "Permission denied");
        return;
    }
    const std::string target = toAbsoluteFtpPath(param);
    runFileJob(
        [root = root_, target] {
            const resolved_path path = root->resolve(target, false);
            return path.ok() && ::unlinkat(path.dir.get(), path.name.c_str(), AT_REMOVEDIR) == 0;
        },
        [this](bool removed) {
            if (removed)
                sendFtpMessage(FILE_ACTION_COMPLETED, "Successfully removed directory");
            else
                sendFtpMessage(ACTION_NOT_TAKEN, "Unable to remove directory");
        });
}

void FtpSession::handleFtpCommandDELE(const std::string& param) {
    if (!logged_in_user_) {
        sendFtpMessage(NOT_LOGGED_IN, "Not logged in");
        return;
    }
    const std::string target = toAbsoluteFtpPath(param);
    const bool may_delete = logged_in_user_->may(DeleteFile);
    runFileJob(
        [root = root_, target, may_delete] {
            const Filesystem::FileStatus st = entry_status(*root, target);
            if (!st.isOk())
                return FtpMessage(ACTION_NOT_TAKEN, "Resource does not exist");
            if (st.type() != Filesystem::FileKind::Regular)
                return FtpMessage(ACTION_NOT_TAKEN, "Resource is not a file");
            if (!may_delete)
                return FtpMessage(ACTION_NOT_TAKEN, "Permission denied");
            // The entry itself goes (a link, not what it points to).
            const resolved_path entry = root->resolve(target, false);
            if (!entry.ok() || ::unlinkat(entry.dir.get(), entry.name.c_str(), 0) != 0)
                return FtpMessage(FILE_ACTION_NOT_TAKEN, "Unable to delete file");
            return FtpMessage(FILE_ACTION_COMPLETED, "Successfully deleted file");
        },
        [this](const FtpMessage& m) { sendFtpMessage(m); });
}

void FtpSession::handleFtpCommandRNFR(const std::string& param) {
    rename_source_.clear();
    if (!logged_in_user_) {
        sendFtpMessage(NOT_LOGGED_IN, "Not logged in");
        return;
    }
    if (param.empty()) {
        sendFtpMessage(SYNTAX_ERROR_PARAMETERS, "Empty path");
        return;
    }
    const std::string source = toAbsoluteFtpPath(param);
    auto user = logged_in_user_;
    runFileJob([user, root = root_, source] { return checkIfPathIsRenamable(user, *root, source); },
               [this, param](const FtpMessage& check) {
                   if (check.replyCode() != COMMAND_OK) {
                       sendFtpMessage(check);
                       return;
                   }
                   rename_source_ = param;
                   sendFtpMessage(FILE_ACTION_NEEDS_FURTHER_INFO, "Enter target name");
               });
}

void FtpSession::handleFtpCommandRNTO(const std::string& param) {
    if (!logged_in_user_) {
        sendFtpMessage(NOT_LOGGED_IN, "Not logged in");
        return;
    }
    if (previous_verb_ != "RNFR" || rename_source_.empty()) {
        sendFtpMessage(BAD_SEQUENCE_OF_COMMANDS, "Please specify target file first");
        return;
    }
    if (param.empty()) {
        sendFtpMessage(SYNTAX_ERROR_PARAMETERS, "No target name given");
        return;
    }
    const std::string from_path = toAbsoluteFtpPath(rename_source_);
    const std::string to_path = toAbsoluteFtpPath(param);
    auto user = logged_in_user_;
    runFileJob(
        [user, root = root_, from_path, to_path] {
            FtpMessage check = checkIfPathIsRenamable(user, *root, from_path);
            if (check.replyCode() != COMMAND_OK)
                return check;
            const resolved_path from = root->resolve(from_path, false);
            const resolved_path to = root->resolve(to_path, false);
            if (!from.ok() || !to.ok())
                return FtpMessage(FILE_ACTION_NOT_TAKEN, "Error renaming file");
            struct stat existing {};
            if (::fstatat(to.dir.get(), to.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
                return FtpMessage(FILE_ACTION_NOT_TAKEN, "Target path exists already.");
            int error = 0;
            if (!rename_no_replace(from, to, error))
                return error == EEXIST ? FtpMessage(FILE_ACTION_NOT_TAKEN, "Target path exists already.")
                                       : FtpMessage(FILE_ACTION_NOT_TAKEN, "Error renaming file");
            return FtpMessage(FILE_ACTION_COMPLETED, "OK");
        },
        [this](const FtpMessage& m) { sendFtpMessage(m); });
}

void FtpSession::handleFtpCommandSIZE(const std::string& param) {
    if (!logged_in_user_) {
        sendFtpMessage(NOT_LOGGED_IN, "Not logged in");
        return;
    }
    if (!logged_in_user_->may(ReadFile)) {
        sendFtpMessage(ACTION_NOT_TAKEN, "Permission denied");
        return;
    }
    const std::string target = toAbsoluteFtpPath(param);
    runFileJob(
        [root = root_, target] {
            const resolved_path path = root->resolve(target, true);
            if (is_other_kind(status_of(path)))
                return FtpMessage(ACTION_NOT_TAKEN, "Resource is not a file");
            const int fd = open_regular(path, O_RDONLY);
            if (fd == -2)
                return FtpMessage(ACTION_NOT_TAKEN, "Resource is not a file");
            if (fd < 0)
                return FtpMessage(ACTION_ABORTED_LOCAL_ERROR, "Error opening file for size retrieval");
            const off_t end = ::lseek(fd, 0, SEEK_END);
            ::close(fd);
            if (end < 0)
                return FtpMessage(ACTION_ABORTED_LOCAL_ERROR, "Error getting file size");
            return FtpMessage(FILE_STATUS, std::to_string(static_cast<long long>(end)));
        },
        [this](const FtpMessage& m) { sendFtpMessage(m); });
}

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
        LOG_WARN("") << "FtpSession::acceptDataConnection|"
                     << kv("peer",
                           pec ? std::string("?") : peer.address().to_string() + ":" + std::to_string(peer.port()))
                     << kv("msg", "data connection refused");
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
        for (int i = 0; i < 3; ++i)
            readDataFromFileAndSend(t);
        writeDataToSocket(t);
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
        ftp_console::err("Data write error: " + ec.message());
        finishTransfer(t, TRANSFER_ABORTED, "Data transfer aborted");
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
