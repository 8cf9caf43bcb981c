#include "iothread.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

wxDEFINE_EVENT(whEVT_IO_THREAD, CIOThreadEvent);

CIOThread::CIOThread() : wxThreadEx(wxTHREAD_JOINABLE) {}

char* CIOThread::Buffer(int index) {
    // Made when first used: a small file needs only one or two of them.
    if (!m_buffers[index])
        m_buffers[index].reset(new char[BUFFERSIZE]);
    return m_buffers[index].get();
}

CIOThread::~CIOThread() {
    Destroy();
    if (m_fd != -1)
        close(m_fd);
}

bool CIOThread::Create(int fd, bool read, bool binary) {
    if (m_fd != -1)
        close(m_fd);
    m_fd = fd;
    m_read = read;
    m_binary = binary;
    m_appBuffer = read ? BUFFERCOUNT - 1 : -1;
    m_curThreadBuffer = 0;
    m_running = true;
    if (wxThreadEx::Create() != wxTHREAD_NO_ERROR) {
        m_running = false;
        return false;
    }
    // A download starts the thread with its first full buffer: a file that fits in one buffer is written
    // by Finalize alone, and a transfer of many small files starts no thread for each. A small upload is
    // read by NextReadBuffer itself.
    if (!read)
        return true;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < static_cast<off_t>(BUFFERSIZE / 2)) {
        m_readHere = true;
        return true;
    }
    if (Run() != wxTHREAD_NO_ERROR) {
        m_running = false;
        return false;
    }
    m_threadStarted = true;
    return true;
}

void CIOThread::SetEventHandler(wxEvtHandler* handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_evtHandler = handler;
}

wxThread::ExitCode CIOThread::Entry() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_read)
        ReadLoop(lock);
    else
        WriteLoop(lock);
    return nullptr;
}

void CIOThread::WakeApplication() {
    if (!m_appWaiting)
        return;
    if (!m_evtHandler) {
        m_running = false;
        return;
    }
    m_appWaiting = false;
    wxQueueEvent(m_evtHandler, new CIOThreadEvent);
}

void CIOThread::ReadLoop(std::unique_lock<std::mutex>& lock) {
    while (m_running) {
        int const index = m_curThreadBuffer;
        char* const data = Buffer(index);
        lock.unlock();
        int const len = ReadFromFile(data, BUFFERSIZE);
        lock.lock();

        if (len == -1) {
            m_running = false;
            m_error = true;
            WakeApplication();
            break;
        }
        m_bufferLens[index] = static_cast<unsigned int>(len);
        if (len == 0) {
            m_running = false;
            WakeApplication();
            break;
        }

        ++m_curThreadBuffer %= BUFFERCOUNT;
        // A waiting socket is woken for half a ring of filled buffers, or a full ring, not for each.
        int const filled = (m_curThreadBuffer - m_appBuffer - 1 + BUFFERCOUNT) % BUFFERCOUNT;
        if (m_curThreadBuffer == m_appBuffer || filled >= BUFFERCOUNT / 2)
            WakeApplication();
        if (m_curThreadBuffer == m_appBuffer) {
            if (!m_running)
                break;
            m_threadWaiting = true;
            while (m_threadWaiting && m_running)
                m_condition.wait(lock);
            m_threadWaiting = false;
        }
    }
}

void CIOThread::WriteLoop(std::unique_lock<std::mutex>& lock) {
    while (m_appBuffer == -1) {
        if (!m_running)
            return;
        m_threadWaiting = true;
        m_condition.wait(lock);
        m_threadWaiting = false;
    }

    for (;;) {
        while (m_curThreadBuffer == m_appBuffer) {
            if (!m_running)
                return;
            m_threadWaiting = true;
            m_condition.wait(lock);
            m_threadWaiting = false;
        }
        int const index = m_curThreadBuffer;
        char* const data = Buffer(index);
        unsigned int const length = m_bufferLens[index];
        lock.unlock();
        bool const written = WriteToFile(data, length);
        lock.lock();

        if (!written) {
            m_running = false;
            m_error = true;
            WakeApplication();
            return;
        }
        ++m_curThreadBuffer %= BUFFERCOUNT;
        // A waiting socket is woken once half the ring is free again, or all of it is written.
        int const pending = (m_appBuffer - m_curThreadBuffer + BUFFERCOUNT) % BUFFERCOUNT;
        if (pending == 0 || BUFFERCOUNT - 1 - pending >= BUFFERCOUNT / 2)
            WakeApplication();
        if (m_appWaiting && !m_evtHandler)
            return;
    }
}

int CIOThread::NextReadBuffer(char** buffer) {
    if (m_readHere)
        return NextBufferReadHere(buffer);
    int const candidate = (m_appBuffer + 1) % BUFFERCOUNT;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (candidate != m_curThreadBuffer) {
        m_appBuffer = candidate;
        // The thread, stopped at a full ring, reads again once half of it is free: one wake-up for several
        // buffers.
        if (m_threadWaiting && (m_appBuffer - m_curThreadBuffer + BUFFERCOUNT) % BUFFERCOUNT >= BUFFERCOUNT / 2) {
            m_threadWaiting = false;
            m_condition.notify_one();
        }
        *buffer = Buffer(candidate);
        return static_cast<int>(m_bufferLens[candidate]);
    }
    if (m_error)
        return io_error;
    if (!m_running)
        return 0;
    m_appWaiting = true;
    return io_again;
}

int CIOThread::NextBufferReadHere(char** buffer) {
    // The first buffer holds the whole small file; the second read finds its end, or the bytes it grew by,
    // and then the thread reads the rest as for any file.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_error)
        return io_error;
    if (!m_running)
        return 0;
    int const index = (m_appBuffer + 1) % BUFFERCOUNT;
    int const len = ReadFromFile(Buffer(index), BUFFERSIZE);
    if (len <= 0) {
        m_running = false;
        m_error = len < 0;
        return len < 0 ? io_error : 0;
    }
    m_bufferLens[index] = static_cast<unsigned int>(len);
    m_appBuffer = index;
    *buffer = Buffer(index);
    if (index == 1) {
        m_readHere = false;
        m_curThreadBuffer = 2;
        if (Run() != wxTHREAD_NO_ERROR) {
            m_running = false;
            m_error = true;
            m_errorText = L"Could not start the thread that reads the file";
            return io_error;
        }
        m_threadStarted = true;
    }
    return len;
}

int CIOThread::NextWriteBuffer(char** buffer, unsigned int len) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_error)
        return io_error;
    if (m_appBuffer == -1) {
        m_appBuffer = 0;
        *buffer = Buffer(0);
        if (m_threadWaiting) {
            m_threadWaiting = false;
            m_condition.notify_one();
        }
        return io_ok;
    }
    m_bufferLens[m_appBuffer] = len;
    if (!m_threadStarted) {
        if (Run() != wxTHREAD_NO_ERROR) {
            m_running = false;
            m_error = true;
            m_errorText = L"Could not start the thread that writes the file";
            return io_error;
        }
        m_threadStarted = true;
    }
    int const candidate = (m_appBuffer + 1) % BUFFERCOUNT;
    if (candidate == m_curThreadBuffer) {
        WakeThread();
        m_appWaiting = true;
        return io_again;
    }
    m_appBuffer = candidate;
    // The thread, idle with nothing to write, is woken for half a ring of buffers, not for each.
    if ((m_appBuffer - m_curThreadBuffer + BUFFERCOUNT) % BUFFERCOUNT >= BUFFERCOUNT / 2)
        WakeThread();
    *buffer = Buffer(candidate);
    return io_ok;
}

void CIOThread::WakeThread() {
    if (m_threadWaiting) {
        m_threadWaiting = false;
        m_condition.notify_one();
    }
}

bool CIOThread::Finalize(unsigned int len) {
    if (m_destroyed)
        return true;
    Destroy();
    if (m_appBuffer == -1)
        return true;
    if (m_error)
        return false;
    if (!len)
        return true;
    if (!WriteToFile(Buffer(m_appBuffer), len))
        return false;
    if (!m_binary && m_wasCarriageReturn) {
        m_wasCarriageReturn = false;
        if (!DoWrite("\r", 1))
            return false;
    }
    return true;
}

void CIOThread::Destroy() {
    if (m_destroyed)
        return;
    m_destroyed = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        if (m_threadWaiting) {
            m_threadWaiting = false;
            m_condition.notify_one();
        }
    }
    Wait();
}

int CIOThread::ReadFromFile(char* buffer, unsigned int len) {
    if (m_binary) {
        for (;;) {
            ssize_t const n = ::read(m_fd, buffer, len);
            if (n < 0 && errno == EINTR)
                continue;
            return n < 0 ? -1 : static_cast<int>(n);
        }
    }

    // Half a buffer at most, so that the CR LF expansion always fits.
    char* const upper = buffer + len / 2;
    ssize_t n;
    do
        n = ::read(m_fd, upper, len / 2);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return n < 0 ? -1 : 0;

    char* out = buffer;
    for (ssize_t i = 0; i < n; ++i) {
        char const c = upper[i];
        if (c == '\n' && !m_wasCarriageReturn)
            *out++ = '\r';
        m_wasCarriageReturn = c == '\r';
        *out++ = c;
    }
    return static_cast<int>(out - buffer);
}

bool CIOThread::DoWrite(const char* buffer, unsigned int len) {
    while (len > 0) {
        ssize_t const n = ::write(m_fd, buffer, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int const error = n < 0 ? errno : ENOSPC;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_errorText = wxString(std::strerror(error), wxConvLocal);
            return false;
        }
        buffer += n;
        len -= static_cast<unsigned int>(n);
    }
    return true;
}

bool CIOThread::WriteToFile(const char* buffer, unsigned int len) {
    if (m_binary)
        return DoWrite(buffer, len);

    // A CR is held back until the next byte shows whether it starts a CR LF pair, whose CR is dropped.
    // Runs of other bytes go out in one write each.
    const char* run = buffer;
    const char* const end = buffer + len;
    for (const char* p = buffer; p != end; ++p) {
        if (*p != '\r' && *p != '\n') {
            if (m_wasCarriageReturn) {
                m_wasCarriageReturn = false;
                if (!DoWrite("\r", 1))
                    return false;
            }
            continue;
        }
        if (p != run && !DoWrite(run, static_cast<unsigned int>(p - run)))
            return false;
        run = p + 1;
        if (*p == '\r') {
            if (m_wasCarriageReturn && !DoWrite("\r", 1))
                return false;
            m_wasCarriageReturn = true;
        } else {
            m_wasCarriageReturn = false;
            if (!DoWrite("\n", 1))
                return false;
        }
    }
    return run == end || DoWrite(run, static_cast<unsigned int>(end - run));
}

wxString CIOThread::GetErrorText() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errorText;
}
