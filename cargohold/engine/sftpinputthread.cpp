/*
 * Turns the helper's byte stream into queued messages. Entry runs on the reading thread: it takes
 * one event character through ReadByte, lets ReadLine or ReadNumber fetch what that event carries,
 * and passes the message to Queue, which wakes the owner if the queue was empty. The owner
 * collects the batch with TakeMessages, so the mutex guards the queue, while the read buffer
 * belongs to the reading thread alone. A line that cannot be read leaves the loop just as the end
 * of the output does, with sftpEnded queued last.
 */
#include "sftpinputthread.h"

#include "enginehelpers.h"

#include <wx/strconv.h>

#include <cerrno>
#include <unistd.h>

wxDEFINE_EVENT(whEVT_SFTP_MESSAGES, wxThreadEvent);

CSftpInputThread::CSftpInputThread(int fd, wxEvtHandler* owner, bool useUtf8)
    : m_fd(fd), m_owner(owner), m_useUtf8(useUtf8) {}

CSftpInputThread::~CSftpInputThread() {
    // Entry uses this object's buffer, mutex and queue, so they must outlive it.
    Wait();
}

std::list<std::unique_ptr<CSftpMessage>> CSftpInputThread::TakeMessages() {
    std::list<std::unique_ptr<CSftpMessage>> taken;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Leaves the queue empty under the lock, so that the next Queue call sees it empty and posts a
    // new event.
    taken.swap(m_queue);
    return taken;
}

void CSftpInputThread::Queue(std::unique_ptr<CSftpMessage> message) {
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        wasEmpty = m_queue.empty();
        m_queue.push_back(std::move(message));
    }
    // One event per batch: the socket takes everything queued when it handles it.
    if (wasEmpty)
        wxQueueEvent(m_owner, new wxThreadEvent(whEVT_SFTP_MESSAGES));
}

void CSftpInputThread::Log(LogMessageKind kind, const wxString& text) {
    auto message = std::make_unique<CSftpMessage>();
    message->type = sftpLog;
    message->number = kind;
    message->text = text;
    Queue(std::move(message));
}

bool CSftpInputThread::ReadByte(unsigned char& c) {
    // Reads again only when the buffer is used up. A result of 0 is the end of the output and a
    // negative one an error; m_readError keeps them apart for LogEndInside.
    if (m_bufferPos == m_bufferLength) {
        ssize_t n;
        do
            n = ::read(m_fd, m_buffer, sizeof(m_buffer));
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            m_readError = n < 0;
            return false;
        }
        m_bufferPos = 0;
        m_bufferLength = static_cast<size_t>(n);
    }
    c = static_cast<unsigned char>(m_buffer[m_bufferPos++]);
    return true;
}

// For an end in the middle of an event; an end between two events leaves Entry without this
// message.
void CSftpInputThread::LogEndInside() {
    Log(LogTraceWarning, m_readError ? L"Uknown input stream error" : L"Unexpected EOF.");
}

wxString CSftpInputThread::Convert(const std::string& bytes) const {
    if (m_useUtf8) {
        wxString const text(bytes.data(), ByteKeepingUtf8(), bytes.size());
        if (!text.empty())
            return text;
    }
    wxCSConv latin1(L"ISO-8859-1");
    return wxString(bytes.data(), latin1, bytes.size());
}

bool CSftpInputThread::ReadLine(wxString& text) {
    std::string bytes;
    for (;;) {
        unsigned char c;
        if (!ReadByte(c)) {
            LogEndInside();
            return false;
        }
        if (c == '\n')
            break;
        // Tested before the byte is added: a line of exactly 65536 bytes passes, one more byte
        // fails. A carriage return at the end counts too.
        if (bytes.size() >= maxLineLength) {
            Log(LogError, wxString::Format(L"The SFTP helper sent a line longer than %d bytes.",
                                           static_cast<int>(maxLineLength)));
            return false;
        }
        bytes += static_cast<char>(c);
    }
    if (!bytes.empty() && bytes.back() == '\r')
        bytes.pop_back();
    text = Convert(bytes);
    // Empty text from bytes that were not empty means that the conversion failed; a line that
    // really is empty is accepted.
    if (text.empty() && !bytes.empty()) {
        Log(LogError, L"Failed to convert reply to local character set.");
        return false;
    }
    return true;
}

bool CSftpInputThread::ReadNumber(int& number) {
    std::uint32_t value = 0;
    for (;;) {
        unsigned char c;
        if (!ReadByte(c)) {
            LogEndInside();
            return false;
        }
        if (c == '\n')
            break;
        // Bytes other than digits are skipped: "12\r\n" gives 12, and a line without digits gives
        // 0.
        if (c >= '0' && c <= '9')
            value = value * 10 + (c - '0');
    }
    number = static_cast<int>(value);
    return true;
}

wxThread::ExitCode CSftpInputThread::Entry() {
    for (;;) {
        unsigned char c;
        if (!ReadByte(c))
            break;
        // The cast wraps bytes below '0' to large values, so one upper limit rejects them too: a
        // line feed gives 10 - 48, which becomes 218.
        unsigned int const type = static_cast<unsigned char>(c - '0');
        if (type > sftpHostkey || type == 7) {
            // The byte as its code point: a byte above 0x7F is no character of the locale, converting it asserts.
            wxUniChar const shown(static_cast<unsigned int>(c));
            Log(LogTraceInfo, wxString::Format(L"Unknown eventType: %s", wxString(shown)));
            continue;
        }
        auto message = std::make_unique<CSftpMessage>();
        message->type = static_cast<int>(type);
        bool ok = true;
        switch (type) {
        case sftpRecv:
        case sftpSend:
        case sftpUsedQuotaRecv:
        case sftpUsedQuotaSend:
            break;
        case sftpRead:
        case sftpWrite:
            ok = ReadNumber(message->number);
            if (ok && message->number == 0)
                continue;
            break;
        case sftpRequest: {
            wxString line;
            ok = ReadLine(line);
            if (!ok)
                break;
            if (line.StartsWith(L"0")) {
                message->text = line.Mid(1);
                break;
            }
            if (!line.StartsWith(L"1") && !line.StartsWith(L"2"))
                continue; // an unknown kind of request is dropped
            wxString port;
            unsigned long number = 0;
            // Kinds 1 and 2 carry two more lines, port and fingerprint. A port that is no number
            // up to 65535 ends the reading.
            if (!ReadLine(port) || !ReadLine(message->fingerprint) || port.empty() || !port.ToULong(&number) ||
                number > 65535) {
                ok = false;
                break;
            }
            // The request itself is raised on the main thread, where the operation it stops lives.
            message->type = sftpHostkeyRequest;
            message->changed = line[0] == '2';
            message->text = line.Mid(1);
            message->number = static_cast<int>(number);
            break;
        }
        default:
            ok = ReadLine(message->text);
            break;
        }
        if (!ok)
            break;
        Queue(std::move(message));
    }
    auto ended = std::make_unique<CSftpMessage>();
    ended->type = sftpEnded;
    Queue(std::move(ended));
    return nullptr;
}
