// zuzozi: the SFTP helper of the client engine. Started as "zuzozi -v", it reads one request per line on
// standard input and answers with one-character events on standard output: a first reply when ready, one
// reply per request, "5"/"6" activity with every reply and at least once a second while a request runs,
// progress counts and budget requests during transfers. It speaks SSH and SFTP through libssh, checks host
// keys against $HOME/.ssh/known_hosts and asks the engine about every unknown or changed key. It ends at the
// end of its input. Passwords arrive only on standard input and are never printed.

#include "proxytunnel.h"
#include "requestline.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// All writes to standard output go through here, so that the activity ticker never splits an event.
class COutput {
public:
    void Write(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t const n = ::write(1, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                _exit(1); // the engine is gone
            done += static_cast<size_t>(n);
        }
    }
    // A text event: the character and one line. Control characters are escaped: a line feed inside the text
    // cannot cross the pipe, and the others would reach the engine's log as they are.
    void Text(char event, const std::string& text) { Write(std::string(1, event) + Escaped(text) + "\n"); }

    static bool HasControlCharacter(const std::string& text) {
        for (unsigned char const c : text)
            if (c < 0x20 || c == 0x7f)
                return true;
        return false;
    }
    static std::string Escaped(const std::string& text) {
        std::string escaped;
        escaped.reserve(text.size());
        for (unsigned char const c : text) {
            if (c == '\n')
                escaped += "\\n";
            else if (c == '\r')
                escaped += "\\r";
            else if (c == '\t')
                escaped += "\\t";
            else if (c < 0x20 || c == 0x7f) {
                char hex[5];
                std::snprintf(hex, sizeof(hex), "\\x%02x", c);
                escaped += hex;
            } else
                escaped += static_cast<char>(c);
        }
        return escaped;
    }

private:
    std::mutex m_mutex;
};

COutput out;

// Says "I am working" once a second while a request runs, in the direction of the transfer.
class CTicker {
public:
    CTicker() : m_thread([this] { Run(); }) {}
    ~CTicker() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    void Busy(bool busy, char direction = '5') {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_busy = busy;
        m_direction = direction;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            m_cv.wait_for(lock, std::chrono::milliseconds(900));
            if (m_busy && !m_stop)
                out.Write(std::string(1, m_direction));
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_busy{false};
    bool m_stop{false};
    char m_direction{'5'};
    std::thread m_thread;
};

// Lines from the engine, read from standard input.
class CInput {
public:
    // Nothing at the end of the input.
    std::optional<std::string> Line() {
        for (;;) {
            size_t const end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
            char chunk[4096];
            ssize_t const n = ::read(0, chunk, sizeof(chunk));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return std::nullopt;
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    std::string m_buffer;
};

CInput in;

// Overwrites a secret before its memory is given back.
void Wipe(std::string& secret) {
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i)
        p[i] = 0;
    secret.clear();
}

// The bytes a transfer may still move, as the engine grants them.
class CBudget {
public:
    explicit CBudget(int direction) : m_direction(direction) {}

    // True while a grant is left.
    bool Available() const { return m_unlimited ? Clock::now() < m_unlimitedUntil : m_left > 0; }
    // Waits for a grant when none is left; false when the input ended.
    bool Ensure() {
        while (!Available()) {
            m_unlimited = false;
            if (!Request())
                return false;
        }
        return true;
    }
    // How much of a wanted amount may go now (call Ensure first).
    size_t Take(size_t wanted) {
        if (m_unlimited)
            return wanted;
        size_t const granted = static_cast<size_t>(m_left) < wanted ? static_cast<size_t>(m_left) : wanted;
        m_left -= static_cast<long long>(granted);
        return granted;
    }

private:
    bool Request() {
        out.Write(m_direction == 0 ? ">" : "?");
        for (;;) {
            std::optional<std::string> line = in.Line();
            if (!line)
                return false;
            if (line->size() < 3 || (*line)[0] != '-' || (*line)[1] != static_cast<char>('0' + m_direction))
                continue; // not a grant for this direction
            std::string const amount = line->substr(2);
            if (amount == "-") {
                // Unlimited for now; ask again after a while, so that a limit set meanwhile takes hold.
                m_unlimited = true;
                m_unlimitedUntil = Clock::now() + std::chrono::seconds(1);
            } else
                m_left = std::atoll(amount.c_str());
            return true;
        }
    }

    int m_direction;
    long long m_left{0};
    bool m_unlimited{false};
    Clock::time_point m_unlimitedUntil;
};

// Progress events, gathered so that a fast transfer does not flood the pipe.
class CProgress {
public:
    explicit CProgress(char activity) : m_activity(activity) {}
    ~CProgress() { Flush(); }
    void Add(size_t bytes) {
        m_pending += bytes;
        if (Clock::now() - m_last >= std::chrono::milliseconds(100))
            Flush();
    }
    void Flush() {
        if (m_pending)
            out.Write(std::string(1, m_activity) + ":" + std::to_string(m_pending) + "\n");
        m_pending = 0;
        m_last = Clock::now();
    }

private:
    char m_activity;
    unsigned long long m_pending{0};
    Clock::time_point m_last{Clock::now()};
};

// The arguments each request takes: anything after them would act on a name nobody asked for.
struct CShape {
    const char* command;
    size_t least;
    size_t most;
    int escaped; // index of the argument that carries wildcard escapes, -1 for none
};

const CShape shapes[] = {
    {"proxy", 3, 5, -1}, {"keyfile", 1, 1, -1}, {"open", 2, 2, -1},  {"pwd", 0, 0, -1},    {"cd", 1, 1, -1},
    {"ls", 0, 0, -1},    {"mtime", 1, 1, 0},    {"chmtime", 2, 2, 1}, {"get", 2, 2, -1},   {"reget", 2, 2, -1},
    {"put", 2, 2, -1},   {"reput", 2, 2, -1},   {"rm", 1, 1, 0},      {"rmdir", 1, 1, 0},  {"mkdir", 1, 1, -1},
    {"chmod", 2, 2, 1},  {"mv", 2, 2, 0},
};

const CShape* FindShape(const std::string& command) {
    for (const CShape& shape : shapes) {
        if (command == shape.command)
            return &shape;
    }
    return nullptr;
}

bool WellFormed(const std::string& line, const CShape& shape) {
    CRequestLine request(line);
    request.Command();
    size_t count = 0;
    while (request.Next(static_cast<int>(count) == shape.escaped))
        ++count;
    return count >= shape.least && count <= shape.most && request.AtEnd();
}

// Writes the blocks of a download to the local file on a thread of its own, each at its offset, so that the
// thread that decrypts and reads the replies does not also wait for the disk. Blocks queue up to a limit;
// their buffers come back for the next reads.
class CFileWriter {
public:
    // The thread wakes for a batch of an eighth of the limit, not for every block: each wake-up costs the
    // reading thread a system call and the scheduler a switch, thousands of times in a large file. A block
    // that finds it idle wakes it at once, and a smaller batch waits at most a moment, so that a slow
    // transfer still reaches the disk as it comes.
    CFileWriter(int fd, size_t limit) : m_fd(fd), m_limit(limit), m_batch(limit / 8), m_thread([this] { Run(); }) {}
    ~CFileWriter() { Stop(); }

    // A buffer of at least size bytes, taken back from an earlier block when one is free.
    std::vector<char> Buffer(size_t size) {
        std::vector<char> buffer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_free.empty()) {
                buffer = std::move(m_free.back());
                m_free.pop_back();
            }
        }
        if (buffer.size() < size)
            buffer.resize(size);
        return buffer;
    }
    // Queues length bytes of the buffer for the offset; waits while the queue is full. False once a write
    // failed.
    bool Put(uint64_t offset, std::vector<char>&& buffer, size_t length) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_roomCv.wait(lock, [this] { return m_queued < m_limit || m_error; });
        if (m_error)
            return false;
        m_queued += length;
        m_blocks.push_back({offset, length, std::move(buffer)});
        if (m_idle || m_queued >= m_batch)
            m_workCv.notify_one();
        return true;
    }
    // Hands a buffer back unused.
    void Recycle(std::vector<char>&& buffer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free.push_back(std::move(buffer));
    }
    // Waits until every queued block is on disk; the errno of the first failed write, else 0.
    int Finish() {
        Stop();
        return m_error;
    }
    // After Finish: where the bytes written without a gap from start end, when anything lies beyond a gap.
    std::optional<uint64_t> Gap(uint64_t start) const {
        if (m_written.empty())
            return std::nullopt;
        auto const first = m_written.begin();
        if (first->first > start)
            return start;
        if (m_written.size() == 1)
            return std::nullopt;
        return first->second;
    }

private:
    struct CBlock {
        uint64_t offset;
        size_t length;
        std::vector<char> buffer;
    };

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_workCv.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }
    // Returns at once while blocks are queued; otherwise when a batch is queued, after a moment with
    // whatever is, or with nothing queued at the next block. Returns with the queue empty only to stop.
    void AwaitWork(std::unique_lock<std::mutex>& lock) {
        if (!m_blocks.empty() || m_stop)
            return;
        if (m_workCv.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_queued >= m_batch || m_stop; }) ||
            !m_blocks.empty())
            return;
        m_idle = true;
        m_workCv.wait(lock, [this] { return !m_blocks.empty() || m_stop; });
        m_idle = false;
    }
    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            AwaitWork(lock);
            if (m_blocks.empty())
                return;
            CBlock block = std::move(m_blocks.front());
            m_blocks.pop_front();
            int error = m_error;
            lock.unlock();
            if (!error)
                error = WriteAt(block);
            lock.lock();
            if (error && !m_error)
                m_error = error;
            if (!error)
                Written(block.offset, block.offset + block.length);
            m_queued -= block.length;
            // Enough buffers stay for the next batch, so that the reads do not allocate and clear new ones.
            if (m_free.size() * block.buffer.size() < 2 * m_batch)
                m_free.push_back(std::move(block.buffer));
            m_roomCv.notify_one();
        }
    }
    // Adds a range to the written ones, joining it with its neighbours.
    void Written(uint64_t begin, uint64_t end) {
        auto next = m_written.upper_bound(begin);
        if (next != m_written.begin() && std::prev(next)->second >= begin) {
            --next;
            begin = next->first;
            end = std::max(end, next->second);
            next = m_written.erase(next);
        }
        while (next != m_written.end() && next->first <= end) {
            end = std::max(end, next->second);
            next = m_written.erase(next);
        }
        m_written.emplace(begin, end);
    }
    int WriteAt(const CBlock& block) const {
        size_t done = 0;
        while (done < block.length) {
            ssize_t const n = ::pwrite(m_fd, block.buffer.data() + done, block.length - done,
                                       static_cast<off_t>(block.offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n < 0 ? errno : EIO;
            done += static_cast<size_t>(n);
        }
        return 0;
    }

    int m_fd;
    size_t m_limit;
    size_t m_batch;
    bool m_idle{false}; // asleep with nothing queued: the next block wakes it
    std::mutex m_mutex;
    std::condition_variable m_workCv;
    std::condition_variable m_roomCv;
    std::deque<CBlock> m_blocks;
    std::vector<std::vector<char>> m_free;
    std::map<uint64_t, uint64_t> m_written; // begin, end
    size_t m_queued{0};
    int m_error{0};
    bool m_stop{false};
    std::thread m_thread; // last: it starts once the members above exist
};

// The SFTP session's channel spoken to directly, for the transfers that keep many requests in flight. The
// requests go out under the session's own request ids, and every reply is read back before the session
// serves another request, so libssh's own reading never meets one.
class CSftpChannel {
public:
    explicit CSftpChannel(sftp_file file) : m_file(file), m_channel(file->sftp->channel) {}

protected:
    uint32_t NextId() { return ++m_file->sftp->id_counter; }
    // The head of a request on the file's handle: length, type, id, handle; the caller adds the rest.
    void BeginRequest(uint8_t type, uint32_t id, size_t rest) {
        ssh_string const handle = m_file->handle;
        size_t const handleLength = ssh_string_len(handle);
        m_header.clear();
        PutU32(static_cast<uint32_t>(1 + 4 + 4 + handleLength + rest));
        m_header.push_back(static_cast<char>(type));
        PutU32(id);
        PutU32(static_cast<uint32_t>(handleLength));
        const char* const handleBytes = static_cast<const char*>(ssh_string_data(handle));
        m_header.insert(m_header.end(), handleBytes, handleBytes + handleLength);
    }
    void PutU32(uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            m_header.push_back(static_cast<char>((value >> shift) & 0xff));
    }
    void PutU64(uint64_t value) {
        PutU32(static_cast<uint32_t>(value >> 32));
        PutU32(static_cast<uint32_t>(value));
    }
    static uint32_t GetU32(const unsigned char* p) {
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    }
    bool SendAll(const char* data, size_t length) {
        while (length) {
            uint32_t const piece = length > (1u << 20) ? (1u << 20) : static_cast<uint32_t>(length);
            int const n = ssh_channel_write(m_channel, data, piece);
            if (n <= 0)
                return false;
            data += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }
    bool ReadAll(void* to, size_t length) {
        auto* p = static_cast<char*>(to);
        while (length) {
            int const n = ssh_channel_read(m_channel, p, static_cast<uint32_t>(length), 0);
            if (n < 0 || (n == 0 && (ssh_channel_is_eof(m_channel) || ssh_channel_is_closed(m_channel))))
                return false;
            p += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }
    // The text of a status reply body (after type and id): the server's message, else the code.
    static std::string StatusText(const unsigned char* body, size_t length, uint32_t code) {
        std::string message;
        if (length >= 8) {
            uint32_t const textLength = GetU32(body + 4);
            if (textLength <= length - 8)
                message.assign(reinterpret_cast<const char*>(body) + 8, textLength);
        }
        return message.empty() ? "status " + std::to_string(code) : message;
    }

    sftp_file m_file;
    ssh_channel m_channel;
    std::vector<char> m_header;
};

// Reads of one download with several in flight, taken in whatever order the server answers. A reply with
// fewer bytes than asked for leaves a gap that is asked for again.
class CPipelinedReader : public CSftpChannel {
public:
    using CSftpChannel::CSftpChannel;

    enum class Outcome { data, eof, failed, broken };
    struct CReply {
        Outcome outcome;
        uint64_t offset;    // of the request
        uint32_t requested; // bytes asked for
        uint32_t length;    // bytes that came (data)
        std::string error;  // failed, broken
    };

    // Requests asked for, sent or not yet.
    size_t InFlight() const { return m_pending.size(); }

    // Queues a read request; Send puts every queued one on the wire.
    void Request(uint64_t offset, uint32_t length) {
        uint32_t const id = NextId();
        BeginRequest(5, id, 8 + 4); // read request
        PutU64(offset);
        PutU32(length);
        m_queued.insert(m_queued.end(), m_header.begin(), m_header.end());
        m_pending.push_back({id, offset, length});
    }
    // The queued requests in one write, so one packet and one system call for them all. False when the
    // connection broke; then no reply is waited for any more.
    bool Send() {
        if (m_queued.empty())
            return true;
        bool const ok = SendAll(m_queued.data(), m_queued.size());
        m_queued.clear();
        if (!ok)
            m_pending.clear();
        return ok;
    }

    // The next reply; data lands in buffer, which must hold the largest request.
    CReply Take(char* buffer) {
        unsigned char head[9];
        if (!ReadAll(head, sizeof(head)))
            return Broken("Read failed: the connection broke");
        uint32_t const length = GetU32(head);
        uint32_t const id = GetU32(head + 5);
        auto it = m_pending.begin();
        while (it != m_pending.end() && it->id != id)
            ++it;
        if (length < 5 || it == m_pending.end())
            return Broken("Read failed: unexpected reply");
        CReply reply{Outcome::failed, it->offset, it->length, 0, std::string()};
        m_pending.erase(it);
        uint32_t const rest = length - 5;
        if (head[4] == 103) { // data
            unsigned char count[4];
            if (rest < 4 || !ReadAll(count, sizeof(count)))
                return Broken("Read failed: the connection broke");
            reply.length = GetU32(count);
            if (reply.length != rest - 4 || reply.length > reply.requested)
                return Broken("Read failed: unexpected reply");
            if (!ReadAll(buffer, reply.length))
                return Broken("Read failed: the connection broke");
            reply.outcome = Outcome::data;
            return reply;
        }
        if (head[4] != 101 || rest < 4 || rest > 64 * 1024) // status
            return Broken("Read failed: unexpected reply");
        m_status.resize(rest);
        if (!ReadAll(m_status.data(), rest))
            return Broken("Read failed: the connection broke");
        const auto* body = reinterpret_cast<const unsigned char*>(m_status.data());
        uint32_t const code = GetU32(body);
        if (code == SSH_FX_EOF) {
            reply.outcome = Outcome::eof;
            return reply;
        }
        reply.error = "Read failed: " + StatusText(body, rest, code);
        return reply;
    }

private:
    struct CRequest {
        uint32_t id;
        uint64_t offset;
        uint32_t length;
    };
    CReply Broken(const std::string& error) {
        m_pending.clear(); // the stream is out of step: no reply can be told apart any more
        return {Outcome::broken, 0, 0, 0, error};
    }

    std::deque<CRequest> m_pending;
    std::vector<char> m_queued; // requests not sent yet
    std::vector<char> m_status;
};

// Writes of one upload with several in flight. libssh of this release writes one block and waits for its
// status before the next, so an upload waits a round trip per block.
class CPipelinedWriter : public CSftpChannel {
public:
    CPipelinedWriter(sftp_file file, size_t inFlight)
        : CSftpChannel(file), m_offset(file->offset), m_inFlight(inFlight) {}

    // Sends one block; first waits for the oldest reply when enough are in flight. done gets the bytes the
    // server has confirmed meanwhile.
    bool Write(const char* data, size_t length, size_t& done, std::string& error) {
        done = 0;
        while (m_pending.size() >= m_inFlight) {
            if (!TakeReply(done, error))
                return false;
        }
        uint32_t const id = NextId();
        BeginRequest(6, id, 8 + 4 + length); // write request
        PutU64(m_offset);
        PutU32(static_cast<uint32_t>(length));
        if (!SendAll(m_header.data(), m_header.size()) || !SendAll(data, length)) {
            error = "Write failed: the connection broke";
            m_broken = true;
            return false;
        }
        m_pending.emplace_back(id, length);
        m_offset += length;
        m_file->offset = m_offset;
        return true;
    }

    // Waits for every reply still due; done gets the bytes they confirm. After a failure the replies still
    // due are read all the same, so that none is left in the channel.
    bool Finish(size_t& done, std::string& error) {
        done = 0;
        bool ok = error.empty();
        while (!m_pending.empty() && !m_broken) {
            std::string replyError;
            if (!TakeReply(done, replyError) && ok) {
                ok = false;
                error = replyError;
            }
        }
        if (m_broken && ok) {
            ok = false;
            error = "Write failed: the connection broke";
        }
        return ok;
    }

private:
    // One status reply; adds the bytes of a confirmed write to done.
    bool TakeReply(size_t& done, std::string& error) {
        unsigned char head[4];
        if (!ReadAll(head, sizeof(head))) {
            m_broken = true;
            error = "Write failed: the connection broke";
            return false;
        }
        uint32_t const length = GetU32(head);
        // A status reply is small; anything else here means the stream is out of step.
        if (length < 9 || length > 256 * 1024) {
            m_broken = true;
            error = "Write failed: unexpected reply";
            return false;
        }
        m_reply.resize(length);
        if (!ReadAll(m_reply.data(), length)) {
            m_broken = true;
            error = "Write failed: the connection broke";
            return false;
        }
        const auto* body = reinterpret_cast<const unsigned char*>(m_reply.data());
        uint32_t const id = GetU32(body + 1);
        auto it = m_pending.begin();
        while (it != m_pending.end() && it->first != id)
            ++it;
        if (body[0] != 101 || it == m_pending.end()) {
            m_broken = true;
            error = "Write failed: unexpected reply";
            return false;
        }
        size_t const written = it->second;
        m_pending.erase(it);
        uint32_t const code = GetU32(body + 5);
        if (code != 0) {
            error = "Write failed: " + StatusText(body + 5, length - 5, code);
            return false;
        }
        done += written;
        return true;
    }

    uint64_t m_offset;
    size_t m_inFlight;
    bool m_broken{false};
    std::deque<std::pair<uint32_t, size_t>> m_pending; // request id, length
    std::vector<char> m_reply;
};

class CHelper {
public:
    ~CHelper() { Disconnect(); }

    void Run() {
        Reply(true, "zuzozi ready");
        while (std::optional<std::string> line = in.Line()) {
            m_ticker.Busy(true);
            Dispatch(*line);
            m_ticker.Busy(false);
            if (m_lost)
                return;
        }
    }

private:
    void Reply(bool ok, const std::string& text = std::string(), char activity = '5') {
        if (ok)
            out.Write(std::string(1, activity) + (text.empty() ? std::string("11\n") : "0" + COutput::Escaped(text) + "\n"));
        else
            out.Write(std::string(1, activity) + "10\n");
    }
    bool Fail(const std::string& message, char activity = '5') {
        out.Text('2', message);
        if (ConnectionLost()) {
            // A dead session serves no further request: the helper ends instead of answering, so the engine
            // learns at once that the connection is gone and connects anew.
            out.Text('2', std::string("Connection lost: ") + ssh_get_error(m_session));
            m_lost = true;
            return false;
        }
        Reply(false, std::string(), activity);
        return false;
    }
    bool ConnectionLost() const {
        if (!m_session || !m_sftp)
            return false;
        return !ssh_is_connected(m_session) || (ssh_get_status(m_session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) ||
               !ssh_channel_is_open(m_sftp->channel) || ssh_channel_is_eof(m_sftp->channel);
    }
    static std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

    std::string SftpError() const {
        if (!m_sftp)
            return "not connected";
        switch (sftp_get_error(m_sftp)) {
        case SSH_FX_EOF:
            return "end of file";
        case SSH_FX_NO_SUCH_FILE:
            return "No such file or directory";
        case SSH_FX_PERMISSION_DENIED:
            return "Permission denied";
        case SSH_FX_FAILURE:
            return "Failure";
        case SSH_FX_FILE_ALREADY_EXISTS:
            return "File already exists";
        default:
            return ssh_get_error(m_session);
        }
    }

    // A remote name taken against the current directory.
    std::string Absolute(const std::string& name) const {
        if (!name.empty() && name[0] == '/')
            return name;
        if (m_cwd == "/")
            return "/" + name;
        return m_cwd + "/" + name;
    }

    void Dispatch(const std::string& line) {
        CRequestLine request(line);
        std::string const command = request.Command();
        const CShape* const shape = FindShape(command);
        if (!shape)
            return void(Fail("Unknown command"));
        if (!WellFormed(line, *shape))
            return void(Fail("Malformed request"));
        if (command == "proxy")
            return Proxy(request);
        if (command == "keyfile") {
            std::optional<std::string> file = request.Next();
            if (!file || file->empty())
                return void(Fail("keyfile needs a file name"));
            m_keyFiles.push_back(*file);
            return Reply(true);
        }
        if (command == "open")
            return Open(request);
        if (!m_sftp)
            return void(Fail("Not connected"));
        if (command == "pwd")
            return Reply(true, Quoted(m_cwd));
        if (command == "cd")
            return ChangeDir(request);
        if (command == "ls")
            return List();
        if (command == "mtime")
            return Mtime(request);
        if (command == "chmtime")
            return Chmtime(request);
        if (command == "get" || command == "reget")
            return Get(request, command == "reget");
        if (command == "put" || command == "reput")
            return Put(request, command == "reput");
        if (command == "rm" || command == "rmdir" || command == "mkdir")
            return Simple(command, request);
        if (command == "chmod")
            return Chmod(request);
        if (command == "mv")
            return Rename(request);
    }

    void Proxy(CRequestLine& request) {
        std::optional<std::string> type = request.Next(), host = request.Next(), port = request.Next();
        if (!type || !host || !port || (*type != "1" && *type != "2"))
            return void(Fail("Bad proxy request"));
        m_proxy.type = std::atoi(type->c_str());
        m_proxy.host = *host;
        m_proxy.port = std::atoi(port->c_str());
        m_proxy.user = request.Next().value_or(std::string());
        std::optional<std::string> password = request.Next();
        Wipe(m_proxy.password);
        m_proxy.password = password.value_or(std::string());
        if (password)
            Wipe(*password);
        Reply(true);
    }

    void Open(CRequestLine& request) {
        std::optional<std::string> target = request.Next(), portText = request.Next();
        if (!target || !portText || m_session)
            return void(Fail("Bad open request"));
        size_t const at = target->rfind('@');
        if (at == std::string::npos || at == 0 || at + 1 >= target->size())
            return void(Fail("Bad open request"));
        std::string const user = target->substr(0, at);
        m_host = target->substr(at + 1);
        m_port = std::atoi(portText->c_str());
        if (m_port <= 0 || m_port > 65535)
            return void(Fail("Bad port"));

        out.Text('4', "Connecting to " + m_host + ":" + std::to_string(m_port) + "...");
        std::string error;
        int const fd = OpenTunnel(m_proxy, m_host, m_port, error);
        Wipe(m_proxy.password);
        if (fd < 0)
            return void(Fail(error));
        m_fd = fd;

        m_session = ssh_new();
        const char* home = std::getenv("HOME");
        std::string const sshDir = std::string(home && *home ? home : "/nonexistent") + "/.ssh";
        std::string const knownHosts = sshDir + "/known_hosts";
        int const no = 0;
        ssh_options_set(m_session, SSH_OPTIONS_PROCESS_CONFIG, &no);
        ssh_options_set(m_session, SSH_OPTIONS_HOST, m_host.c_str());
        ssh_options_set(m_session, SSH_OPTIONS_PORT, &m_port);
        ssh_options_set(m_session, SSH_OPTIONS_USER, user.c_str());
        ssh_options_set(m_session, SSH_OPTIONS_FD, &m_fd);
        ssh_options_set(m_session, SSH_OPTIONS_SSH_DIR, sshDir.c_str());
        ssh_options_set(m_session, SSH_OPTIONS_KNOWNHOSTS, knownHosts.c_str());
        ssh_options_set(m_session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
        // AES-GCM first: with the processor's AES instructions it costs both ends a fraction of what
        // ChaCha20-Poly1305 does, and a transfer spends most of its time in the cipher.
        const char* const ciphers = "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
                                    "aes256-ctr,aes192-ctr,aes128-ctr";
        ssh_options_set(m_session, SSH_OPTIONS_CIPHERS_C_S, ciphers);
        ssh_options_set(m_session, SSH_OPTIONS_CIPHERS_S_C, ciphers);
        long const timeout = 30;
        ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT, &timeout);
        if (ssh_connect(m_session) != SSH_OK)
            return void(FailOpen(std::string("Could not connect: ") + ssh_get_error(m_session)));
        if (!CheckHostKey(sshDir, knownHosts))
            return;
        if (!Authenticate())
            return;

        m_sftp = sftp_new(m_session);
        if (!m_sftp || sftp_init(m_sftp) != SSH_OK)
            return void(FailOpen(std::string("Could not start SFTP: ") + ssh_get_error(m_session)));
        char* const home_dir = sftp_canonicalize_path(m_sftp, ".");
        m_cwd = home_dir ? home_dir : "/";
        ssh_string_free_char(home_dir);

        std::string const kex = ssh_get_kex_algo(m_session) ? ssh_get_kex_algo(m_session) : "";
        out.Text('@', kex);
        out.Text('A', kex.find("sha512") != std::string::npos ? "sha512"
                     : kex.find("sha1") != std::string::npos   ? "sha1"
                                                               : "sha256");
        out.Text('B', ssh_get_cipher_out(m_session) ? ssh_get_cipher_out(m_session) : "");
        out.Text('C', ssh_get_cipher_in(m_session) ? ssh_get_cipher_in(m_session) : "");
        out.Text('D', ssh_get_hmac_out(m_session) ? ssh_get_hmac_out(m_session) : "");
        out.Text('E', ssh_get_hmac_in(m_session) ? ssh_get_hmac_in(m_session) : "");
        out.Text('F', m_fingerprint);
        out.Text('4', "Connected to " + m_host);
        Reply(true, "Connected to " + m_host);
    }

    bool FailOpen(const std::string& message) {
        Disconnect();
        return Fail(message);
    }

    void Disconnect() {
        if (m_sftp)
            sftp_free(m_sftp);
        m_sftp = nullptr;
        if (m_session) {
            ssh_disconnect(m_session);
            ssh_free(m_session);
        }
        m_session = nullptr;
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

    // The key's entry in known_hosts names the host, with the port unless it is 22.
    std::string HostPattern() const {
        return m_port == 22 ? m_host : "[" + m_host + "]:" + std::to_string(m_port);
    }

    // Drops the plain entries of this host, so that a newly trusted key replaces a changed one.
    void ForgetHost(const std::string& knownHosts) {
        std::ifstream file(knownHosts);
        if (!file)
            return;
        std::string const pattern = HostPattern();
        std::ostringstream kept;
        std::string line;
        while (std::getline(file, line)) {
            std::string hosts = line.substr(0, line.find(' '));
            bool match = false;
            std::stringstream names(hosts);
            std::string name;
            while (std::getline(names, name, ','))
                match = match || name == pattern;
            if (!match)
                kept << line << "\n";
        }
        file.close();
        std::string const temp = knownHosts + ".new";
        {
            std::ofstream write(temp, std::ios::trunc);
            write << kept.str();
        }
        chmod(temp.c_str(), 0600);
        rename(temp.c_str(), knownHosts.c_str());
    }

    bool CheckHostKey(const std::string& sshDir, const std::string& knownHosts) {
        ssh_key key = nullptr;
        if (ssh_get_server_publickey(m_session, &key) != SSH_OK)
            return FailOpen("Could not read the server's host key");
        unsigned char* hash = nullptr;
        size_t hashLength = 0;
        int const rc = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength);
        std::string const type = ssh_key_type_to_char(ssh_key_type(key)) ? ssh_key_type_to_char(ssh_key_type(key)) : "";
        ssh_key_free(key);
        if (rc != 0)
            return FailOpen("Could not hash the server's host key");
        char* const fingerprint = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLength);
        ssh_clean_pubkey_hash(&hash);
        m_fingerprint = type + " " + (fingerprint ? fingerprint : "");
        ssh_string_free_char(fingerprint);

        enum ssh_known_hosts_e const state = ssh_session_is_known_server(m_session);
        if (state == SSH_KNOWN_HOSTS_OK)
            return true;
        bool const changed = state == SSH_KNOWN_HOSTS_CHANGED || state == SSH_KNOWN_HOSTS_OTHER;
        out.Write(std::string("8") + (changed ? "2" : "1") + m_host + "\n" + std::to_string(m_port) + "\n" +
                  m_fingerprint + "\n");
        m_ticker.Busy(false);
        std::optional<std::string> answer = in.Line();
        m_ticker.Busy(true);
        if (!answer || answer->empty())
            return FailOpen(changed ? "The server's host key has changed and was not trusted"
                                    : "The server's host key was not trusted");
        if (*answer == "y") {
            mkdir(sshDir.c_str(), 0700);
            if (changed)
                ForgetHost(knownHosts);
            if (ssh_session_update_known_hosts(m_session) != SSH_OK)
                out.Text('2', std::string("Could not store the host key: ") + ssh_get_error(m_session));
        }
        return true;
    }

    // Asks the engine for one answer; nothing when the input ended.
    std::optional<std::string> Prompt(const std::string& text) {
        out.Text('8', "0" + text);
        m_ticker.Busy(false);
        std::optional<std::string> answer = in.Line();
        m_ticker.Busy(true);
        return answer;
    }

    bool Authenticate() {
        int rc = ssh_userauth_none(m_session, nullptr);
        if (rc == SSH_AUTH_SUCCESS)
            return true;
        if (rc == SSH_AUTH_ERROR)
            return FailOpen(std::string("Authentication failed: ") + ssh_get_error(m_session));
        int const methods = ssh_userauth_list(m_session, nullptr);
        if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
            for (const std::string& file : m_keyFiles) {
                ssh_key key = nullptr;
                if (ssh_pki_import_privkey_file(file.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
                    out.Text('2', "Could not load key file " + file);
                    continue;
                }
                rc = ssh_userauth_publickey(m_session, nullptr, key);
                ssh_key_free(key);
                if (rc == SSH_AUTH_SUCCESS) {
                    out.Text('4', "Authenticated with key file " + file);
                    return true;
                }
                out.Text('3', "Key file " + file + " was not accepted");
            }
        }
        if (methods & SSH_AUTH_METHOD_PASSWORD) {
            for (int attempt = 0; attempt < 3; ++attempt) {
                std::optional<std::string> password = Prompt("Password:");
                if (!password)
                    return FailOpen("Authentication aborted");
                rc = ssh_userauth_password(m_session, nullptr, password->c_str());
                Wipe(*password);
                if (rc == SSH_AUTH_SUCCESS)
                    return true;
                if (rc == SSH_AUTH_ERROR)
                    break;
                out.Text('2', "Access denied");
            }
            return FailOpen("Authentication failed");
        }
        if (methods & SSH_AUTH_METHOD_INTERACTIVE) {
            rc = ssh_userauth_kbdint(m_session, nullptr, nullptr);
            while (rc == SSH_AUTH_INFO) {
                out.Text('<', ssh_userauth_kbdint_getname(m_session));
                out.Text('=', ssh_userauth_kbdint_getinstruction(m_session));
                int const prompts = ssh_userauth_kbdint_getnprompts(m_session);
                for (int i = 0; i < prompts; ++i) {
                    char echo = 0;
                    std::optional<std::string> answer =
                        Prompt(ssh_userauth_kbdint_getprompt(m_session, static_cast<unsigned>(i), &echo));
                    if (!answer)
                        return FailOpen("Authentication aborted");
                    ssh_userauth_kbdint_setanswer(m_session, static_cast<unsigned>(i), answer->c_str());
                    Wipe(*answer);
                }
                rc = ssh_userauth_kbdint(m_session, nullptr, nullptr);
            }
            if (rc == SSH_AUTH_SUCCESS)
                return true;
        }
        return FailOpen("Authentication failed");
    }

    void ChangeDir(CRequestLine& request) {
        std::optional<std::string> path = request.Next();
        if (!path || path->empty())
            return void(Fail("cd needs a path"));
        char* const resolved = sftp_canonicalize_path(m_sftp, Absolute(*path).c_str());
        if (!resolved)
            return void(Fail("cd " + *path + ": " + SftpError()));
        std::string const target = resolved;
        ssh_string_free_char(resolved);
        sftp_attributes attributes = sftp_stat(m_sftp, target.c_str());
        if (!attributes)
            return void(Fail("cd " + *path + ": " + SftpError()));
        bool const isDir = attributes->type == SSH_FILEXFER_TYPE_DIRECTORY;
        sftp_attributes_free(attributes);
        if (!isDir)
            return void(Fail("cd " + *path + ": Not a directory"));
        m_cwd = target;
        Reply(true, Quoted(m_cwd));
    }

    static std::string Permissions(const sftp_attributes a) {
        std::string text(10, '-');
        switch (a->type) {
        case SSH_FILEXFER_TYPE_DIRECTORY:
            text[0] = 'd';
            break;
        case SSH_FILEXFER_TYPE_SYMLINK:
            text[0] = 'l';
            break;
        case SSH_FILEXFER_TYPE_SPECIAL:
            text[0] = 's';
            break;
        default:
            break;
        }
        const char* const letters = "rwxrwxrwx";
        for (int i = 0; i < 9; ++i)
            if (a->permissions & (1u << (8 - i)))
                text[1 + i] = letters[i];
        return text;
    }

    // One entry as "ls -l" shows it, with UTC times.
    std::string Entry(const sftp_attributes a, const std::string& directory) {
        char date[32];
        time_t const mtime = static_cast<time_t>(a->mtime);
        tm fields{};
        gmtime_r(&mtime, &fields);
        time_t const now = std::time(nullptr);
        // Like ls: the time of day for the last half year, else the year.
        bool const recent = mtime <= now + 3600 && now - mtime < 180L * 24 * 3600;
        strftime(date, sizeof(date), recent ? "%b %d %H:%M" : "%b %d  %Y", &fields);
        std::string line = Permissions(a) + " 1 " + (a->owner ? a->owner : std::to_string(a->uid)) + " " +
                           (a->group ? a->group : std::to_string(a->gid)) + " " + std::to_string(a->size) + " " +
                           date + " " + a->name;
        if (a->type == SSH_FILEXFER_TYPE_SYMLINK) {
            char* const target = sftp_readlink(m_sftp, (directory + "/" + a->name).c_str());
            if (target) {
                line += std::string(" -> ") + target;
                ssh_string_free_char(target);
            }
        }
        return line;
    }

    void List() {
        sftp_dir dir = sftp_opendir(m_sftp, m_cwd.c_str());
        if (!dir)
            return void(Fail("Could not open directory " + m_cwd + ": " + SftpError()));
        std::string const base = m_cwd == "/" ? std::string() : m_cwd;
        while (sftp_attributes a = sftp_readdir(m_sftp, dir)) {
            std::string const name = a->name ? a->name : "";
            // A name with control characters could only be passed on changed, and then names no file.
            if (COutput::HasControlCharacter(name))
                out.Text('4', "Skipped \"" + name + "\" in " + m_cwd + ": the name holds control characters");
            else if (name != "." && name != "..")
                out.Text('9', Entry(a, base));
            sftp_attributes_free(a);
        }
        bool const ok = sftp_dir_eof(dir);
        sftp_closedir(dir);
        if (!ok)
            return void(Fail("Could not read directory " + m_cwd + ": " + SftpError()));
        Reply(true);
    }

    void Mtime(CRequestLine& request) {
        std::optional<std::string> name = request.Next(true);
        if (!name)
            return void(Fail("mtime needs a name"));
        sftp_attributes a = sftp_stat(m_sftp, Absolute(*name).c_str());
        if (!a)
            return void(Fail("Could not get the time of " + *name + ": " + SftpError()));
        std::string const seconds = std::to_string(a->mtime);
        sftp_attributes_free(a);
        Reply(true, seconds);
    }

    void Chmtime(CRequestLine& request) {
        std::optional<std::string> seconds = request.Next(), name = request.Next(true);
        if (!seconds || !name)
            return void(Fail("chmtime needs a time and a name"));
        long long const value = std::atoll(seconds->c_str());
        if (value < 0)
            return void(Fail("Invalid time"));
        timeval times[2] = {{static_cast<time_t>(value), 0}, {static_cast<time_t>(value), 0}};
        if (sftp_utimes(m_sftp, Absolute(*name).c_str(), times) != 0)
            return void(Fail("Could not set the time of " + *name + ": " + SftpError()));
        Reply(true);
    }

    void Simple(const std::string& command, CRequestLine& request) {
        std::optional<std::string> name = request.Next(command != "mkdir");
        if (!name || name->empty())
            return void(Fail(command + " needs a name"));
        std::string const path = Absolute(*name);
        int rc;
        if (command == "rm")
            rc = sftp_unlink(m_sftp, path.c_str());
        else if (command == "rmdir")
            rc = sftp_rmdir(m_sftp, path.c_str());
        else
            rc = sftp_mkdir(m_sftp, path.c_str(), 0755);
        if (rc != 0)
            return void(Fail(command + " " + *name + ": " + SftpError()));
        Reply(true);
    }

    void Chmod(CRequestLine& request) {
        std::optional<std::string> mode = request.Next(), name = request.Next(true);
        if (!mode || !name || mode->empty() || mode->find_first_not_of("01234567") != std::string::npos ||
            mode->size() > 4)
            return void(Fail("chmod needs an octal mode and a name"));
        if (sftp_chmod(m_sftp, Absolute(*name).c_str(), static_cast<mode_t>(std::strtol(mode->c_str(), nullptr, 8))) !=
            0)
            return void(Fail("chmod " + *name + ": " + SftpError()));
        Reply(true);
    }

    void Rename(CRequestLine& request) {
        std::optional<std::string> from = request.Next(true), to = request.Next();
        if (!from || !to)
            return void(Fail("mv needs two names"));
        if (sftp_rename(m_sftp, Absolute(*from).c_str(), Absolute(*to).c_str()) != 0)
            return void(Fail("mv " + *from + " " + *to + ": " + SftpError()));
        Reply(true);
    }

    // Every server takes reads and writes of 32 KiB; OpenSSH's takes messages of 256 KiB, and it announces
    // limits@openssh.com. Larger writes cut the requests, and the work per request on both sides, of an
    // upload; they stay below that limit, so such a server takes them whole. Reads stay at 32 KiB, 64 in
    // flight as OpenSSH's client has: libssh copies every reply through its own buffers, and with replies
    // of 252 KiB those copies took some 0.7 s more processor time per GiB. Some 4 MiB of writes are in
    // flight, at most 64 requests.
    static constexpr uint32_t readSize = 32 * 1024;
    static size_t InFlight(size_t block) { return std::min<size_t>(64, std::max<size_t>(1, (4u << 20) / block)); }
    static constexpr size_t smallWrite = 32 * 1024;
    static constexpr size_t largeWrite = 252 * 1024;
    bool LargeBlocks() const { return sftp_extension_supported(m_sftp, "limits@openssh.com", "1") != 0; }

    void Get(CRequestLine& request, bool resume) {
        std::optional<std::string> remote = request.Next(), local = request.Next();
        if (!remote || !local || local->empty())
            return void(Fail("get needs a remote and a local name"));
        m_ticker.Busy(true, '5');
        // The remote file first: a missing one leaves no local file behind.
        sftp_file file = sftp_open(m_sftp, Absolute(*remote).c_str(), O_RDONLY, 0);
        if (!file)
            return void(Fail("Could not open " + *remote + ": " + SftpError()));
        // Blocks are written at their offsets: a resumed download goes on at the end of the local file.
        // Otherwise a file with bytes in it is emptied, but an empty one (the engine's fresh temporary file)
        // is not truncated: on ext4 a truncated file's new blocks are all flushed when it is closed.
        int const fd = ::open(local->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            sftp_close(file);
            return void(Fail("Could not open local file " + *local + ": " + std::strerror(errno)));
        }
        std::string error;
        uint64_t offset = 0;
        struct stat st {};
        if (fstat(fd, &st) != 0 || (!resume && st.st_size > 0 && ::ftruncate(fd, 0) != 0)) {
            std::string const why = std::strerror(errno);
            ::close(fd);
            sftp_close(file);
            return void(Fail("Could not open local file " + *local + ": " + why));
        }
        if (resume) {
            offset = static_cast<uint64_t>(st.st_size);
            sftp_seek64(file, offset);
        }
        sftp_file_set_blocking(file);
        uint64_t size = UINT64_MAX;
        if (sftp_attributes a = sftp_fstat(file)) {
            if (a->flags & SSH_FILEXFER_ATTR_SIZE)
                size = a->size;
            sftp_attributes_free(a);
        }
        bool const ok = Download(file, fd, offset, size, error);
        sftp_close(file);
        if (::close(fd) != 0 && ok)
            return void(Fail("Could not write local file: " + std::string(std::strerror(errno))));
        if (!ok)
            return void(Fail(error));
        Reply(true);
    }

    // Reads ahead with several requests in flight, but past the size the file had when opened only one at a
    // time: a file may still grow, and the replies beyond its end would only say so. Replies may come in any
    // order and short; each block goes to its own offset, and a short one's rest is asked for again.
    bool Download(sftp_file file, int fd, uint64_t offset, uint64_t size, std::string& error) {
        CBudget budget(0);
        CProgress progress('5');
        CFileWriter writer(fd, 16u << 20);
        CPipelinedReader reader(file);
        size_t const readsInFlight = InFlight(readSize);
        std::deque<std::pair<uint64_t, uint32_t>> gaps; // the rest of short replies, granted already
        uint64_t requested = offset;                     // where the next new request starts
        uint64_t end = UINT64_MAX;                       // where the server said the file ends
        bool failed = false;
        // Requests go out a quarter of the window at a time rather than one per reply taken.
        size_t const refillAt = readsInFlight - readsInFlight / 4;
        for (;;) {
            bool const refill = reader.InFlight() <= refillAt;
            while (refill && !failed && reader.InFlight() < readsInFlight) {
                while (!gaps.empty() && gaps.front().first >= end)
                    gaps.pop_front();
                uint64_t at;
                uint32_t length;
                if (!gaps.empty()) {
                    std::tie(at, length) = gaps.front();
                    gaps.pop_front();
                } else {
                    if (requested >= end || (requested >= size && reader.InFlight()))
                        break;
                    // Without a grant left, the replies already asked for come first.
                    if (!budget.Available() && reader.InFlight())
                        break;
                    if (!budget.Ensure()) {
                        failed = true;
                        error = "Input ended";
                        break;
                    }
                    at = requested;
                    length = static_cast<uint32_t>(budget.Take(readSize));
                    requested += length;
                }
                reader.Request(at, length);
            }
            if (!reader.Send()) {
                failed = true;
                error = "Read request failed: the connection broke";
            }
            if (!reader.InFlight())
                break;
            std::vector<char> buffer = writer.Buffer(readSize);
            CPipelinedReader::CReply reply = reader.Take(buffer.data());
            switch (reply.outcome) {
            case CPipelinedReader::Outcome::data:
                if (reply.length == 0) { // says nothing: taken as the end
                    end = std::min(end, reply.offset);
                    writer.Recycle(std::move(buffer));
                    break;
                }
                if (reply.length < reply.requested)
                    gaps.emplace_back(reply.offset + reply.length, reply.requested - reply.length);
                if (!failed && !writer.Put(reply.offset, std::move(buffer), reply.length)) {
                    failed = true;
                    error.clear();
                } else
                    progress.Add(reply.length);
                break;
            case CPipelinedReader::Outcome::eof:
                end = std::min(end, reply.offset);
                writer.Recycle(std::move(buffer));
                break;
            case CPipelinedReader::Outcome::failed:
            case CPipelinedReader::Outcome::broken:
                if (!failed)
                    error = reply.error;
                failed = true;
                writer.Recycle(std::move(buffer));
                break;
            }
        }
        if (int const written = writer.Finish()) {
            if (error.empty() || !failed)
                error = std::string("Could not write local file: ") + std::strerror(written);
            failed = true;
        }
        // Blocks that came before an earlier one that never did: the local file ends where its bytes stop
        // being whole, so that a resumed download goes on from there.
        if (std::optional<uint64_t> const gap = writer.Gap(offset)) {
            if (::ftruncate(fd, static_cast<off_t>(*gap)) != 0 && !failed) {
                error = std::string("Could not write local file: ") + std::strerror(errno);
                failed = true;
            }
        }
        return !failed;
    }

    static bool WriteAll(int fd, const char* data, size_t length) {
        while (length) {
            ssize_t const n = ::write(fd, data, length);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }

    void Put(CRequestLine& request, bool resume) {
        std::optional<std::string> local = request.Next(), remote = request.Next();
        if (!remote || !local || local->empty())
            return void(Fail("put needs a local and a remote name", '6'));
        m_ticker.Busy(true, '6');
        int const fd = ::open(local->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return void(Fail("Could not open local file " + *local + ": " + std::strerror(errno), '6'));
        std::string const path = Absolute(*remote);
        uint64_t offset = 0;
        if (resume) {
            sftp_attributes a = sftp_stat(m_sftp, path.c_str());
            if (a) {
                offset = a->size;
                sftp_attributes_free(a);
            }
        }
        sftp_file file = sftp_open(m_sftp, path.c_str(), O_WRONLY | O_CREAT | (resume ? 0 : O_TRUNC), 0644);
        if (!file) {
            ::close(fd);
            return void(Fail("Could not open " + *remote + ": " + SftpError(), '6'));
        }
        if (offset) {
            sftp_seek64(file, offset);
            lseek(fd, static_cast<off_t>(offset), SEEK_SET);
        }
        CBudget budget(1);
        CProgress progress('6');
        size_t const writeSize = LargeBlocks() ? largeWrite : smallWrite;
        out.Text('3', "Writing in blocks of " + std::to_string(writeSize) + " bytes");
        std::vector<char> buffer(writeSize);
        std::string error;
        CPipelinedWriter writer(file, InFlight(writeSize));
        size_t confirmed = 0;
        for (;;) {
            if (!budget.Ensure()) {
                error = "Input ended";
                break;
            }
            size_t const wanted = budget.Take(writeSize);
            ssize_t const n = ::read(fd, buffer.data(), wanted);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = std::string("Could not read local file: ") + std::strerror(errno);
                break;
            }
            if (n == 0)
                break;
            bool const sent = writer.Write(buffer.data(), static_cast<size_t>(n), confirmed, error);
            if (confirmed)
                progress.Add(confirmed);
            if (!sent)
                break;
        }
        writer.Finish(confirmed, error);
        if (confirmed)
            progress.Add(confirmed);
        progress.Flush();
        ::close(fd);
        if (sftp_close(file) != 0 && error.empty())
            error = "Could not close " + *remote + ": " + SftpError();
        if (!error.empty())
            return void(Fail(error, '6'));
        Reply(true, std::string(), '6');
    }

    CTicker m_ticker;
    CProxySettings m_proxy;
    std::vector<std::string> m_keyFiles;
    std::string m_host;
    int m_port{22};
    int m_fd{-1};
    std::string m_fingerprint;
    ssh_session m_session{};
    sftp_session m_sftp{};
    std::string m_cwd{"/"};
    bool m_lost{false};
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "-v") != 0) {
        std::fputs("usage: zuzozi -v (requests on standard input, events on standard output)\n", stderr);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    ssh_init();
    {
        CHelper helper;
        helper.Run();
    }
    ssh_finalize();
    return 0;
}
