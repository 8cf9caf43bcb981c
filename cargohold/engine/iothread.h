#ifndef CARGOHOLD_ENGINE_IOTHREAD_H
#define CARGOHOLD_ENGINE_IOTHREAD_H

#include "threadex.h"

#include <wx/event.h>
#include <wx/string.h>

#include <condition_variable>
#include <memory>
#include <mutex>

// Posted by the file I/O thread to the transfer socket when a buffer became free (download) or filled
// (upload) while the socket waited for one.
class CIOThreadEvent;
wxDECLARE_EVENT(whEVT_IO_THREAD, CIOThreadEvent);

class CIOThreadEvent : public wxEvent {
public:
    CIOThreadEvent() : wxEvent(-1, whEVT_IO_THREAD) {}
    wxEvent* Clone() const override { return new CIOThreadEvent(*this); }
};

enum IOResult { io_ok = 0, io_again = -1, io_error = -2 };

// The worker that owns the local file of one FTP file transfer, so the GUI thread does not wait for the disk
// beyond one buffer: a file that fits in one (half a buffer for an upload) is read or written on the caller's
// thread and starts no thread at all.
// It shares a ring of eight 64 KiB buffers with the transfer socket: for an upload it reads the file ahead
// into them, for a download it writes what the socket read into them. In ASCII mode it converts line ends
// between LF (local) and CR LF (network). The buffer hand-over calls, Finalize, Destroy and the handler
// setting are made on the GUI thread; Entry runs on the worker.
class CIOThread final : public wxThreadEx {
public:
    static constexpr unsigned int BUFFERSIZE = 65536;
    // Eight buffers, so that each side wakes the other once for half of them rather than for every buffer: on
    // a fast network a wake-up per 64 KiB took a fifth of the transfer's processor time.
    static constexpr int BUFFERCOUNT = 8;

    CIOThread();
    ~CIOThread() override;

    // Takes the descriptor (closed by this object), starts the thread. False when it could not start.
    bool Create(int fd, bool read, bool binary);
    void SetEventHandler(wxEvtHandler* handler);

    // Upload: the next filled buffer; its length, 0 at the end of the file, io_again or io_error.
    int NextReadBuffer(char** buffer);
    // Download: hands the current buffer back with len valid bytes and gets the next one; io_ok,
    // io_again or io_error. The first call hands out buffer 0.
    int NextWriteBuffer(char** buffer, unsigned int len = BUFFERSIZE);
    // Download: stops the thread after it wrote every buffer handed back, then writes the last len bytes of
    // the current buffer. False when a write failed.
    bool Finalize(unsigned int len);
    // Stops and joins the thread. Called before deleting the object.
    void Destroy();

    wxString GetErrorText();

protected:
    wxThread::ExitCode Entry() override;

private:
    // The buffer, made on first use. Caller holds the mutex once the thread runs.
    char* Buffer(int index);
    void ReadLoop(std::unique_lock<std::mutex>& lock);
    int NextBufferReadHere(char** buffer);
    void WriteLoop(std::unique_lock<std::mutex>& lock);
    // With the mutex held: the socket's event when it waits (or, without a handler, the end of the thread), and
    // the thread's condition when it waits.
    void WakeApplication();
    void WakeThread();
    int ReadFromFile(char* buffer, unsigned int len);
    bool WriteToFile(const char* buffer, unsigned int len);
    bool DoWrite(const char* buffer, unsigned int len);

    wxEvtHandler* m_evtHandler{};
    bool m_read{};
    bool m_binary{true};
    int m_fd{-1};
    std::unique_ptr<char[]> m_buffers[BUFFERCOUNT];
    unsigned int m_bufferLens[BUFFERCOUNT]{};

    std::mutex m_mutex;
    std::condition_variable m_condition;
    int m_appBuffer{0};
    int m_curThreadBuffer{0};
    bool m_error{};
    bool m_running{};
    bool m_threadWaiting{};
    bool m_appWaiting{};
    bool m_destroyed{};
    bool m_threadStarted{};
    bool m_readHere{}; // a small upload not yet past its second buffer, read on the caller's thread
    bool m_wasCarriageReturn{};
    wxString m_errorText;
};

#endif
