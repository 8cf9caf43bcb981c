#pragma once
// The data side of an FTP session: its open files, the state of its one transfer, and the file jobs that
// downloads, uploads and listings run on the file workers. Included by the session's own files only.

#include "ftpfile/ftp_session.h"
#include "ftpfile/root_view.h"

#include <boost/asio/post.hpp>

#include <unistd.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

// One open file of a transfer (or a second descriptor of a download's data socket); the descriptor closes with the
// last reference unless close() ran first.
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
    boost::asio::io_context* worker = nullptr;
    std::shared_ptr<boost::asio::ip::tcp::socket> socket;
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
    // Downloads sent by sendfile(2) on the file worker: a descriptor of the data socket of the worker's own, so
    // that its number stays this socket's whatever the strand closes while a send runs.
    std::shared_ptr<IoFile> socket_for_worker;

    // Uploads.
    bool receiving = false;
    bool read_waiting = false; // the next socket read waits for a file write
    bool received_all = false;
    bool connection_broken = false;
    bool write_failed = false;
    // A new file (STOR) stands here: removed when its upload breaks, since this server resumes no upload and a
    // truncated file would pass for the whole one.
    std::shared_ptr<Filesystem::resolved_path> stored_at;
    bool closing = false;
    int writes_in_flight = 0;
};

template <typename Work, typename Done> void FtpSession::runFileJob(Work work, Done done) {
    command_pending_ = true;
    auto self = shared_from_this();
    boost::asio::post(services_.file_workers->getIOService(), [self = std::move(self), work = std::move(work),
                                                       done = std::move(done)]() mutable {
        auto result = work();
        auto strand = self->strand_;
        // The session and the continuation move on, so nothing of the session is released here.
        boost::asio::post(strand, [self = std::move(self), result = std::move(result), done = std::move(done)]() mutable {
            done(std::move(result));
            self->resumeCommands();
        });
    });
}
