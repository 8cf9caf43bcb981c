#pragma once
// One control connection of the embedded FTP server: the greeting, command lines and replies in order, the
// login, working directory, transfer type, pending rename and the passive data connection with at most one
// transfer at a time. Everything runs on one strand of the server's io_context (the network io thread). File-
// system work runs on the file workers; its result comes back to the strand before the next command line is
// read, so replies keep the order of the commands and a slow disk never stalls the other sessions.
// The control side is in ftp_session.cpp, the data side (ftp_data_transfer.h) in ftp_data_transfer.cpp.

#include "ftpfile/ftp_message.h"
#include "ftpfile/ftp_session_services.h"
#include "ftpfile/user_database.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/streambuf.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace Filesystem {
class root_view;
}

class FtpSession : public std::enable_shared_from_this<FtpSession> {
public:
    // A command line (CR LF included) may be this long; a longer one is answered 500 and the connection closed.
    static constexpr std::size_t max_command_line = 8192;
    // Transfers move data in pieces of this size; a download that copies the file reads up to three of them ahead.
    static constexpr std::size_t transfer_chunk = 1048576;

    FtpSession(boost::asio::io_context& io_context, ftp_session_services services, std::function<void()> exit_handler);
    ~FtpSession();
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    // The control socket, into which the server accepts the client before start().
    boost::asio::ip::tcp::socket& getSocket() { return control_socket_; }
    // Greets the client and starts reading commands; call on the session's io_context.
    void start();
    // The server's end: closes the control and data connections and the passive acceptor, so that every
    // pending operation ends and the session goes. Any thread.
    void stop();

    // Queue one reply; replies leave in the order of the calls. Any thread.
    void sendFtpMessage(FtpReplyCode code, const std::string& message);
    void sendFtpMessage(const FtpMessage& message);
    void sendRawFtpMessage(const std::string& raw_message);

private:
    class IoFile;
    struct data_transfer;
    using transfer_ptr = std::shared_ptr<data_transfer>;
    using handler = void (FtpSession::*)(const std::string&);

    // Control connection.
    void readFtpCommand();
    void onReadFtpCommand(const boost::system::error_code& ec, std::size_t length);
    void handleFtpCommand(const std::string& command);
    void queueReply(std::string raw_message);
    void startSendingMessages();
    void onMessageSent(const boost::system::error_code& ec, std::size_t length);
    // The client is gone or said QUIT: no more commands, the passive acceptor and its pending accept close.
    void endControlConnection();

    // Runs work() on a file worker, then done(result) on the strand; the next command line is read only after
    // done has run.
    template <typename Work, typename Done> void runFileJob(Work work, Done done);
    void resumeCommands();

    // Path rules against the account's root and the working directory.
    std::string toAbsoluteFtpPath(const std::string& ftp_path) const;
    static std::string createQuotedFtpPath(const std::string& path);
    // The status and permission part of the rename check, on a file worker.
    static FtpMessage checkIfPathIsRenamable(const std::shared_ptr<FtpUser>& user,
                                             const Filesystem::root_view& root, const std::string& ftp_path);
    void executeCWD(const std::string& param, std::function<void(const FtpMessage&)> reply);

    // Verbs.
    void handleFtpCommandUSER(const std::string& param);
    void handleFtpCommandPASS(const std::string& param);
    void handleFtpCommandACCT(const std::string& param);
    void handleFtpCommandCWD(const std::string& param);
    void handleFtpCommandCDUP(const std::string& param);
    void handleFtpCommandREIN(const std::string& param);
    void handleFtpCommandQUIT(const std::string& param);
    void handleFtpCommandPORT(const std::string& param);
    void handleFtpCommandPASV(const std::string& param);
    void handleFtpCommandTYPE(const std::string& param);
    void handleFtpCommandSTRU(const std::string& param);
    void handleFtpCommandMODE(const std::string& param);
    void handleFtpCommandRETR(const std::string& param);
    void handleFtpCommandSTOR(const std::string& param);
    void handleFtpCommandSTOU(const std::string& param);
    void handleFtpCommandAPPE(const std::string& param);
    void handleFtpCommandALLO(const std::string& param);
    void handleFtpCommandREST(const std::string& param);
    void handleFtpCommandRNFR(const std::string& param);
    void handleFtpCommandRNTO(const std::string& param);
    void handleFtpCommandABOR(const std::string& param);
    void handleFtpCommandDELE(const std::string& param);
    void handleFtpCommandRMD(const std::string& param);
    void handleFtpCommandMKD(const std::string& param);
    void handleFtpCommandPWD(const std::string& param);
    void handleFtpCommandLIST(const std::string& param);
    void handleFtpCommandNLST(const std::string& param);
    void handleFtpCommandSITE(const std::string& param);
    void handleFtpCommandSYST(const std::string& param);
    void handleFtpCommandSTAT(const std::string& param);
    void handleFtpCommandHELP(const std::string& param);
    void handleFtpCommandNOOP(const std::string& param);
    void handleFtpCommandFEAT(const std::string& param);
    void handleFtpCommandOPTS(const std::string& param);
    void handleFtpCommandSIZE(const std::string& param);
    static const std::pair<const char*, handler> handlers_[];

    // Shared checks of the transfer verbs: false after sending the refusal.
    bool checkTransferStart(Permission bit, bool needs_acceptor);
    void startListing(const std::string& path, bool names_only);
    void startUpload(const std::string& param, bool append);

    // Data connection and transfers.
    void closePassiveAcceptor();
    void acceptDataConnection(const transfer_ptr& t);
    void onAcceptDataConnection(const transfer_ptr& t, const std::shared_ptr<boost::asio::ip::tcp::socket>& socket,
                                const boost::system::error_code& ec);
    void readDataFromFileAndSend(const transfer_ptr& t);
    void onFileRead(const transfer_ptr& t, std::shared_ptr<char[]> data, std::size_t wanted, std::size_t got,
                    int error);
    void writeDataToSocket(const transfer_ptr& t);
    struct file_sent;
    bool startSendingFile(const transfer_ptr& t);
    void sendFileToSocket(const transfer_ptr& t);
    void onFileSent(const transfer_ptr& t, const file_sent& r);
    void onDataWritable(const transfer_ptr& t, const boost::system::error_code& ec);
    void copyFileToSocket(const transfer_ptr& t);
    void onDataWritten(const transfer_ptr& t, const boost::system::error_code& ec, std::size_t length);
    void receiveDataFromSocketAndWriteToFile(const transfer_ptr& t);
    void onDataReceived(const transfer_ptr& t, std::shared_ptr<char[]> data, const boost::system::error_code& ec,
                        std::size_t length);
    void writeDataToFile(const transfer_ptr& t, std::shared_ptr<char[]> data, std::size_t length);
    void onFileWritten(const transfer_ptr& t, int error);
    void removeBrokenUpload(const transfer_ptr& t);
    void endDataReceiving(const transfer_ptr& t);
    // Ends the transfer once: shuts the data connection down, closes it, then the reply.
    void finishTransfer(const transfer_ptr& t, FtpReplyCode code, const std::string& text);
    // The data connection failed under a write (why: the error's text): said on the console, and the transfer
    // ends with 426.
    void dataWriteFailed(const transfer_ptr& t, const std::string& why);

    std::function<void()> exit_handler_;
    ftp_session_services services_;
    std::shared_ptr<FtpUser> logged_in_user_;
    // The account's root, opened at login; every path of a command is resolved beneath it on a file worker.
    std::shared_ptr<const Filesystem::root_view> root_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::ip::tcp::socket control_socket_;
    // The session the client's connection belongs to (services' owner_of, asked at the start, while the
    // connection's registration surely stands); told of broken transfers.
    std::wstring owner_;
    boost::asio::streambuf command_buffer_;
    std::deque<std::string> reply_queue_;
    std::string previous_verb_;
    std::string rename_source_;
    std::string pending_user_name_;
    bool binary_mode_ = false;
    boost::asio::ip::tcp::acceptor passive_acceptor_;
    unsigned short passive_port_ = 0; // registered in services_.passive_ports while the acceptor is open
    std::string working_directory_ = "/";
    transfer_ptr transfer_;        // the transfer that runs; empty when none
    bool command_pending_ = false; // a handler waits for its file job
    bool control_ended_ = false;   // QUIT, end of file or error: no more command lines
    bool close_after_replies_ = false;
    // Admitted and started: only then are its life-cycle lines information lines.
    bool started_ = false;
    bool reply_write_failed_ = false;
};
