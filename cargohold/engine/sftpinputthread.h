#ifndef CARGOHOLD_ENGINE_SFTPINPUTTHREAD_H
#define CARGOHOLD_ENGINE_SFTPINPUTTHREAD_H

#include "logging.h"
#include "threadex.h"

#include <wx/event.h>
#include <wx/string.h>

#include <list>
#include <memory>
#include <mutex>
#include <string>

// Event characters of the helper program, as numbers ('0' is 0, ':' is 10, 'F' is 22).
enum SftpEventType : int {
    sftpReply = 0,
    sftpDone = 1,
    sftpError = 2,
    sftpVerbose = 3,
    sftpStatus = 4,
    sftpRecv = 5,
    sftpSend = 6,
    sftpRequest = 8,
    sftpListentry = 9,
    sftpRead = 10,
    sftpWrite = 11,
    sftpRequestPreamble = 12,
    sftpRequestInstruction = 13,
    sftpUsedQuotaRecv = 14,
    sftpUsedQuotaSend = 15,
    sftpKexAlgorithm = 16,
    sftpKexHash = 17,
    sftpCipherClientToServer = 18,
    sftpCipherServerToClient = 19,
    sftpMacClientToServer = 20,
    sftpMacServerToClient = 21,
    sftpHostkey = 22,
    // Made by the input thread itself.
    sftpHostkeyRequest = 100, // text host, number port, fingerprint, changed
    sftpLog = 101,            // number a LogMessageKind, text the message
    sftpEnded = 102           // the helper's output has ended; nothing follows
};

// One event of the helper as the input thread hands it to the main thread.
struct CSftpMessage {
    int type{0};
    wxString text;
    int number{0};
    wxString fingerprint;
    bool changed{false};
};

// Posted to the control socket when its queue of helper messages stops being empty.
wxDECLARE_EVENT(whEVT_SFTP_MESSAGES, wxThreadEvent);

// Reads the helper's standard output, cuts it into messages and queues them for the control socket, which
// takes the whole queue on the main thread after one posted event. It ends, queueing sftpEnded last, when the
// output ends, fails or carries a line it cannot read. It reads and queues only; everything else, logging
// included, happens on the main thread.
class CSftpInputThread final : public wxThreadEx {
public:
    // Reads from fd (not owned) and posts to owner; useUtf8 chooses the conversion of received text.
    CSftpInputThread(int fd, wxEvtHandler* owner, bool useUtf8);
    ~CSftpInputThread() override;

    // Everything queued so far, in order.
    std::list<std::unique_ptr<CSftpMessage>> TakeMessages();

    // The longest text line taken; a longer one ends the connection.
    static constexpr size_t maxLineLength = 65536;

protected:
    wxThread::ExitCode Entry() override;

private:
    // One buffered byte; false at the end of the output or on a read error.
    bool ReadByte(unsigned char& c);
    bool ReadLine(wxString& text);
    bool ReadNumber(int& number);
    void Queue(std::unique_ptr<CSftpMessage> message);
    void Log(LogMessageKind kind, const wxString& text);
    void LogEndInside();
    wxString Convert(const std::string& bytes) const;

    int const m_fd;
    wxEvtHandler* const m_owner;
    bool const m_useUtf8;
    char m_buffer[65536];
    size_t m_bufferPos{0};
    size_t m_bufferLength{0};
    bool m_readError{false};

    std::mutex m_mutex;
    std::list<std::unique_ptr<CSftpMessage>> m_queue;
};

#endif
