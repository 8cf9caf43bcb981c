// The client engine's readers of what a server or the SFTP helper sends, below their control sockets: the
// SFTP helper's event lines as its input thread reads them from a pipe (event character, then the lines and
// numbers each event carries), and the FTP reply texts the engine takes apart itself (the address of a "227"
// reply, the port of a "229" reply, the size a relayed server announces in its "150" reply). The first byte
// chooses between the two readers.

#include "ftpcontrolsocket.h"
#include "sftpinputthread.h"
#include "wx_support.h"

#include <wx/event.h>
#include <wx/init.h>
#include <wx/log.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void sftp_events(const std::string& bytes) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        std::abort();
    wxEvtHandler owner;
    bool ended = false;
    {
        CSftpInputThread reader(fds[0], &owner, true);
        if (reader.Create() != wxTHREAD_NO_ERROR || reader.Run() != wxTHREAD_NO_ERROR)
            std::abort();
        // The thread may stop reading early (a line it cannot read): the writer then meets a closed pipe.
        std::thread writer([&] {
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fds[1]);
        });
        reader.Wait();
        ::close(fds[0]); // a writer still blocked in write() now fails
        writer.join();
        for (const auto& message : reader.TakeMessages()) {
            if (ended)
                std::abort(); // nothing follows the end
            ended = message->type == sftpEnded;
            (void)message->text.length();
        }
    }
    if (!ended)
        std::abort(); // the end is always queued last
}

void ftp_replies(const std::string& bytes) {
    const wxString reply = wxString::FromUTF8(bytes.data(), bytes.size());
    wxString host;
    int port = 0;
    if (CFtpControlSocket::ParsePasvReply(reply, host, port) && (port < 0 || port > 65535))
        std::abort();
    if (CFtpControlSocket::ParseEpsvReply(reply, port) && (port < 1 || port > 65535))
        std::abort();
    std::uint64_t size = 0;
    (void)CFtpControlSocket::ParseAnnouncedSize(reply, size);
    if (CFtpControlSocket::IsSendableCommand(reply))
        (void)CFtpControlSocket::MaskArguments(reply);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::start_toolkit();
    // A failed toolkit assertion is a finding, not a line on standard error.
    wxSetAssertHandler([](const wxString&, int, const wxString&, const wxString&, const wxString&) { std::abort(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1)
        sftp_events(rest);
    else
        ftp_replies(rest);
    return 0;
}
