/*
 * Carries an FTP control connection from greeting to close: it reads a line, finds the verb in a
 * table, runs the handler, queues the reply and reads on. Handlers that touch the file system pass
 * runFileJob two functions: the first works on captured copies and returns a result, the second
 * updates the session and answers. While command_pending_ is set no further line is read, until
 * resumeCommands() goes on. A successful PASS sets logged_in_user_ and root_ together; USER and
 * QUIT drop both. Pending reads and writes hold a shared_ptr to the session, so one must own it
 * before start() is called.
 */
#include "ftpfile/ftp_session.h"

#include "common/loghelper.h"
#include "ftpfile/ftp_data_transfer.h"
#include "ftpfile/filesystem.h"
#include "ftpfile/ftp_console.h"
#include "ftpfile/root_view.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace net = boost::asio;
using boost::asio::ip::tcp;
using boost::system::error_code;
using loghelper::kv;

namespace {

// Changes only the ASCII letters a to z, whatever the locale, so the bytes of UTF-8 text stay as
// they are.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

using Filesystem::resolved_path;

// Tries a real open instead of judging the mode bits, so the system itself decides. The answer
// holds for this moment only, as the descriptor is closed again at once.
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
    // The first resolve leaves a link in the last component unfollowed, so that fstatat can see
    // the link itself; only then is the path resolved again through it. A link to a directory
    // therefore reports a directory, and DELE turns it down.
    const resolved_path entry = root.resolve(ftp_path, false);
    struct stat st {};
    if (entry.ok() && ::fstatat(entry.dir.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        return status_of(root.resolve(ftp_path, true));
    return status_of(entry);
}

// Renames without replacing an existing target, atomically where the file system can.
bool rename_no_replace(const resolved_path& from, const resolved_path& to, int& error) {
    // The descriptors are borrowed from the two paths, which must both be ok(). The value in error
    // counts only when the result is false: after a successful fallback it still holds the code of
    // the first attempt.
    const int fd = from.dir.get(), td = to.dir.get();
    const char *fn = from.name.c_str(), *tn = to.name.c_str();
    if (::renameat2(fd, fn, td, tn, RENAME_NOREPLACE) == 0)
        return true;
    error = errno;
    // Any other code, such as EEXIST, is the final answer. EINVAL also comes from moving a
    // directory into itself; that case runs on to the plain renameat below, which refuses it too.
    if (error != EINVAL && error != ENOSYS)
        return false;
    // The file system has no no-replace rename: a hard link fails on an existing target just as well.
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes a symbolic link count as a non-directory, so the link itself is
    // moved. Directories have to skip this way because they cannot be hard-linked.
    if (::fstatat(fd, fn, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
        if (::linkat(fd, fn, td, tn, 0) != 0) {
            error = errno;
            return false;
        }
        // The new name is made before the old one goes, so the file has a name at every moment. If
        // the old name cannot be removed, the new one is taken back and the client finds things as
        // they were.
        if (::unlinkat(fd, fn, 0) != 0) {
            // Saved before the clean-up, whose own unlinkat may overwrite errno.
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

// Cuts a single line end for the console; those inside a reply of several lines stay. The length
// is tested first because size() - 2 would wrap round for a shorter text.
std::string trim_line_end(const std::string& text) {
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
        return text.substr(0, text.size() - 2);
    return text;
}

} // namespace

// Verbs must be in upper case here, since handleFtpCommand compares them with the result of
// upper(). Verbs that are merely refused are listed too: unlike an unknown word, they become
// previous_verb_ and so break a USER/PASS or RNFR/RNTO pair.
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

// The socket and the acceptor are built on strand_, so strand_ has to be declared before them in
// the class: members are initialized in the order of declaration. The limit on command_buffer_ is
// what makes an overlong line end in not_found.
FtpSession::FtpSession(net::io_context& io_context, ftp_session_services services, std::function<void()> exit_handler)
    : exit_handler_(std::move(exit_handler)), services_(std::move(services)),
      strand_(net::make_strand(io_context)), control_socket_(strand_), command_buffer_(max_command_line),
      passive_acceptor_(strand_) {
    // Made for the next connection, before anyone connected: a debug line, on the budget of the connections that
    // may never be admitted.
    if (const auto skipped = services_.takeConnectionLine())
        LOG_DEBUG("") << "FtpSession::FtpSession|" << kv("msg", "session construct") << kv("notLogged", *skipped);
}

// Runs when the last handler or owner lets go of the session. Port 0 means that no passive port is
// held; any other is taken out of the shared set, or it would go on counting as one of the
// server's own.
FtpSession::~FtpSession() {
    logged_in_user_.reset();
    if (passive_port_ && services_.passive_ports)
        services_.passive_ports->remove(passive_port_);
    // A session that never got as far as start() may log only when takeConnectionLine() grants it
    // a line.
    if (started_)
        LOG_INFO("") << "FtpSession::~FtpSession|" << kv("msg", "session end");
    else if (const auto skipped = services_.takeConnectionLine())
        LOG_DEBUG("") << "FtpSession::~FtpSession|" << kv("msg", "session end") << kv("notLogged", *skipped);
    if (exit_handler_)
        exit_handler_();
}

// Expects a connected control socket. The greeting is queued before the first read, so it precedes
// every other reply.
void FtpSession::start() {
    started_ = true;
    LOG_INFO("") << "FtpSession::start|" << kv("msg", "session start");
    error_code ec;
    // Replies are short, and without this option TCP may hold one back until earlier data is
    // acknowledged. A failure costs speed only, so the session goes on.
    control_socket_.set_option(tcp::no_delay(true), ec);
    if (ec)
        ftp_console::err("Unable to set socket option tcp::no_delay: " + ec.message());
    // If the peer has already gone, remote_endpoint sets ec and owner_ keeps its initial value.
    if (services_.owner_of) {
        const tcp::endpoint peer = control_socket_.remote_endpoint(ec);
        if (!ec)
            owner_ = services_.owner_of(peer);
    }
    sendFtpMessage(SERVICE_READY_FOR_NEW_USER, "Welcome to cargohold Server");
    readFtpCommand();
}

// May be called from any thread, because the work is dispatched to the strand.
void FtpSession::stop() {
    net::dispatch(strand_, [self = shared_from_this()] {
        // Comes before the sockets are closed: with control_ended_ set, a file job that finishes
        // later finds in resumeCommands() that nothing is to be read any more. Closing then ends
        // the pending read with operation_aborted, which is not reported as an error.
        self->endControlConnection();
        error_code ignored;
        if (self->transfer_ && self->transfer_->socket)
            self->transfer_->socket->close(ignored);
        self->control_socket_.close(ignored);
    });
}

// ---- control connection ----

void FtpSession::readFtpCommand() {
    // One call may take in more than one line. The length covers the first line with its "\r\n";
    // the rest waits in command_buffer_, where the next call finds it.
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
            // onMessageSent looks at this flag when the queue has run empty and closes the socket
            // then, so the client still receives the reply below.
            close_after_replies_ = true;
            sendFtpMessage(SYNTAX_ERROR_UNRECOGNIZED_COMMAND, "Command line too long");
        } else if (ec != net::error::operation_aborted) {
            ftp_console::err("read_until error: " + ec.message());
        }
        // After any read error no new read is started. The session lives on only as long as a
        // pending write or another holder keeps it.
        endControlConnection();
        return;
    }
    const auto data = command_buffer_.data();
    // The length includes "\r\n", so it is at least 2: "NOOP\r\n" gives 6 and a line of 4
    // characters. The line is copied before consume(), which gives up the bytes that data refers
    // to.
    std::string line(net::buffers_begin(data), net::buffers_begin(data) + static_cast<std::ptrdiff_t>(length - 2));
    command_buffer_.consume(length);

    const auto space = line.find(' ');
    // The password must not reach the console, so only the verb is shown, in whatever case it was
    // typed; handleFtpCommand does the same for the log.
    if (upper(line.substr(0, space)) == "PASS")
        ftp_console::out("FTP << " + line.substr(0, space));
    else
        ftp_console::out("FTP << " + line);
    handleFtpCommand(line);
}

void FtpSession::handleFtpCommand(const std::string& command) {
    // Only the first blank separates: "DELE my file.txt" gives the verb DELE and the parameter "my
    // file.txt". Without a blank, substr(0, npos) takes the whole line and the parameter is empty.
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
        // Set after the handler has run, so that PASS and RNTO still see the command before them.
        // An unknown verb leaves it unchanged.
        previous_verb_ = verb;
    } else {
        sendFtpMessage(SYNTAX_ERROR_UNRECOGNIZED_COMMAND, "Unrecognized command");
    }

    // The goodbye is already queued and still goes out, because endControlConnection() does not
    // close the control socket.
    if (previous_verb_ == "QUIT") {
        endControlConnection();
        return;
    }
    // A handler whose answer is still to come leaves the reading to resumeCommands(). Commands
    // sent in one go are thus answered in order, and a CWD takes effect before the next path is
    // resolved.
    if (!command_pending_)
        readFtpCommand();
}

void FtpSession::resumeCommands() {
    // Were the flag left set, reading would stop after the next command.
    command_pending_ = false;
    if (!control_ended_)
        readFtpCommand();
}

// Reached from a read error, from QUIT and from stop(), possibly more than once, so only the first
// call acts. The control socket stays open for replies that are still queued.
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

// Expects text complete with its "\r\n"; both forms of sendFtpMessage end here. The text is
// captured by value because the caller's string may be gone when the handler runs.
void FtpSession::sendRawFtpMessage(const std::string& raw_message) {
    // Inline on the strand (every handler), posted from anywhere else; either way in call order.
    net::dispatch(strand_,
                  [self = shared_from_this(), raw_message]() mutable { self->queueReply(std::move(raw_message)); });
}

void FtpSession::queueReply(std::string raw_message) {
    // A reply stays at the front of the queue while it is being written, so an empty queue means
    // that no write is running. If B arrives during the write of A, it is only appended;
    // onMessageSent removes A and then starts B. Two writes at once could mix their bytes.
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
    // The buffer points into the queued string and does not copy it. The string must stay where it
    // is until onMessageSent, even while further replies are appended, so the queue has to be a
    // container whose push_back keeps references valid.
    net::async_write(
        control_socket_, net::buffer(reply_queue_.front()),
        [self = shared_from_this()](const error_code& ec, std::size_t length) { self->onMessageSent(ec, length); });
}

void FtpSession::onMessageSent(const error_code& ec, std::size_t) {
    if (ec) {
        ftp_console::err("Command write error: " + ec.message());
        // The failed reply stays in the queue, which therefore never counts as idle again: later
        // replies are stored but not sent.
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

// ---- path rules ----

std::string FtpSession::toAbsoluteFtpPath(const std::string& ftp_path) const {
    // Depends on working_directory_, so handlers call it before they start a file job and give the
    // job the finished path.
    return Filesystem::toAbsoluteFtpPath(working_directory_, ftp_path);
}

std::string FtpSession::createQuotedFtpPath(const std::string& path) {
    return Filesystem::createQuotedFtpPath(path);
}

// Works without session state, so it can run inside a file job. COMMAND_OK with an empty text is
// the internal yes and is not sent to the client.
FtpMessage FtpSession::checkIfPathIsRenamable(const std::shared_ptr<FtpUser>& user, const Filesystem::root_view& root,
                                              const std::string& ftp_path) {
    const Filesystem::FileStatus st = entry_status(root, ftp_path);
    if (!st.isOk())
        return FtpMessage(ACTION_NOT_TAKEN, "File does not exist");
    // What moves is the entry itself, so the kept names are checked on the unfollowed path,
    // although existence and type above come from a link's target. A link to a directory therefore
    // needs RenameDir.
    if (root.holdsKept(root.resolve(ftp_path, false)))
        return FtpMessage(ACTION_NOT_TAKEN, "Permission denied");
    const Permission needed = st.type() == Filesystem::FileKind::Directory ? RenameDir : RenameFile;
    if (!user->may(needed))
        return FtpMessage(ACTION_NOT_TAKEN, "Permission denied");
    return FtpMessage(COMMAND_OK, "");
}

// ---- login ----

void FtpSession::handleFtpCommandUSER(const std::string& param) {
    // The old login ends at once, even if the new name is empty or its password turns out wrong.
    // The name is not judged here; PASS looks it up together with the password.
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
    // A failed PASS becomes previous_verb_ itself, so each new attempt has to begin with USER
    // again.
    if (previous_verb_ != "USER") {
        sendFtpMessage(BAD_SEQUENCE_OF_COMMANDS, "Please specify username first");
        return;
    }
    auto user = services_.accounts->getUser(pending_user_name_, param);
    if (!user) {
        sendFtpMessage(NOT_LOGGED_IN, "Failed to log in");
        return;
    }
    // Built in a local variable first, so a root that cannot be opened leaves the session logged
    // out. It is shared and const because file jobs keep their own reference while USER or QUIT
    // may drop the session's. The kept set is asked for anew at each login.
    auto root = std::make_shared<const Filesystem::root_view>(
        user->rootPath(), user->hiddenNames(),
        services_.kept ? services_.kept() : own_files::kept_set());
    if (!root->valid()) {
        ftp_console::err("Cannot open the root directory " + user->rootPath() + ": " + std::strerror(errno));
        sendFtpMessage(NOT_LOGGED_IN, "Failed to log in");
        return;
    }
    // Only a notice for the console; the login goes on.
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
    // The handlers from here to OPTS need no login and change no session state. They still count
    // as previous_verb_: USER, NOOP, PASS ends in a bad sequence.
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
    // "211-" opens a reply of several lines and "211 " with a blank closes it. The lines between
    // start with a blank so that a client does not take one for the end.
    sendRawFtpMessage("211- Feature List:\r\n UTF8\r\n SIZE\r\n LANG EN\r\n211 END\r\n");
}
void FtpSession::handleFtpCommandOPTS(const std::string& param) {
    // The whole parameter is compared, in any case: "utf8 on" passes, "UTF8" alone does not.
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
    // The match is exact: "i" or "A N" is answered as unsupported and leaves binary_mode_ as it
    // was.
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
    // Shared by CWD and CDUP, which differ in the reply to success. Every path calls reply once,
    // either right here or after the file job.
    if (!logged_in_user_)
        return reply(FtpMessage(NOT_LOGGED_IN, "Not logged in"));
    if (!logged_in_user_->may(ListDir))
        return reply(FtpMessage(ACTION_NOT_TAKEN, "Permission denied"));
    if (param.empty())
        return reply(FtpMessage(SYNTAX_ERROR_PARAMETERS, "No path given"));
    const std::string new_dir = toAbsoluteFtpPath(param);
    runFileJob(
        [root = root_, new_dir] {
            // The last component is followed, so a link to a directory can be entered; the working
            // directory then keeps the link's name, not its target's.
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
            // The job itself must not touch the session, so the directory changes only here, and
            // only on success. After a failure the old one stays in force.
            if (result.replyCode() == FILE_ACTION_COMPLETED)
                working_directory_ = new_dir;
            reply(result);
        });
}

void FtpSession::handleFtpCommandCWD(const std::string& param) {
    executeCWD(param, [this](const FtpMessage& m) { sendFtpMessage(m); });
}

void FtpSession::handleFtpCommandCDUP(const std::string&) {
    // executeCWD makes the same two checks, but without them here a client that is not logged in
    // would be told that it is already at the root.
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
        // CDUP reports success with COMMAND_OK where CWD uses FILE_ACTION_COMPLETED; failures pass
        // unchanged.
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
            // The process's umask still applies: with 027, 0755 becomes 0750. An existing entry of
            // that name, even a link that points nowhere, makes mkdirat fail.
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
            // The kept names are tested before anything is removed. AT_REMOVEDIR takes only an
            // empty directory and fails on files and links, so nothing is deleted recursively.
            return path.ok() && !root->holdsKept(path) &&
                   ::unlinkat(path.dir.get(), path.name.c_str(), AT_REMOVEDIR) == 0;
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
    // Read here but applied in the job only after existence and type, so a client without the
    // right still learns first that the name is missing or not a file.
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
            if (root->holdsKept(entry))
                return FtpMessage(ACTION_NOT_TAKEN, "Permission denied");
            // Without AT_REMOVEDIR unlinkat refuses directories, so an entry that became one since
            // the check is not removed.
            if (!entry.ok() || ::unlinkat(entry.dir.get(), entry.name.c_str(), 0) != 0)
                return FtpMessage(FILE_ACTION_NOT_TAKEN, "Unable to delete file");
            return FtpMessage(FILE_ACTION_COMPLETED, "Successfully deleted file");
        },
        [this](const FtpMessage& m) { sendFtpMessage(m); });
}

void FtpSession::handleFtpCommandRNFR(const std::string& param) {
    // Cleared before any check, so a refused RNFR leaves no source from an earlier one behind.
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
                   // Kept as the client sent it. RNTO makes it absolute with the same working
                   // directory, since a CWD in between would change previous_verb_ and RNTO would
                   // be refused.
                   rename_source_ = param;
                   sendFtpMessage(FILE_ACTION_NEEDS_FURTHER_INFO, "Enter target name");
               });
}

void FtpSession::handleFtpCommandRNTO(const std::string& param) {
    if (!logged_in_user_) {
        sendFtpMessage(NOT_LOGGED_IN, "Not logged in");
        return;
    }
    // Both tests are needed: a refused RNFR still becomes previous_verb_ but leaves the source
    // empty, while after a finished RNTO the source remains but previous_verb_ is RNTO.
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
            // Checked again because the source may have vanished or changed its type since RNFR.
            FtpMessage check = checkIfPathIsRenamable(user, *root, from_path);
            if (check.replyCode() != COMMAND_OK)
                return check;
            const resolved_path from = root->resolve(from_path, false);
            const resolved_path to = root->resolve(to_path, false);
            if (!from.ok() || !to.ok())
                return FtpMessage(FILE_ACTION_NOT_TAKEN, "Error renaming file");
            struct stat existing {};
            // Not following links makes even a dangling link count as an existing target. A target
            // that appears after this test shows up as EEXIST from rename_no_replace and gets the
            // same answer.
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
            // -2 stands apart from the other failures, so it must be tested before the general
            // check for negative values. It also covers a path whose type changed after the status
            // above.
            if (fd == -2)
                return FtpMessage(ACTION_NOT_TAKEN, "Resource is not a file");
            if (fd < 0)
                return FtpMessage(ACTION_ABORTED_LOCAL_ERROR, "Error opening file for size retrieval");
            // The offset of the end is the size in bytes, whatever binary_mode_ says: a file of
            // 1500 bytes answers "1500", an empty one "0".
            const off_t end = ::lseek(fd, 0, SEEK_END);
            ::close(fd);
            if (end < 0)
                return FtpMessage(ACTION_ABORTED_LOCAL_ERROR, "Error getting file size");
            return FtpMessage(FILE_STATUS, std::to_string(static_cast<long long>(end)));
        },
        [this](const FtpMessage& m) { sendFtpMessage(m); });
}
