/*
 * Gives a download its local descriptor and settles which name the bytes end up under. Open
 * chooses between the target and a temporary file, the writer fills the descriptor, and Complete
 * closes it and renames, keeps or removes the file. The descriptor doubles as the open flag, so
 * the destructor and a repeated Open can call Complete at any time.
 */
#include "transferrecords.h"

#include "enginehelpers.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CDownloadFile::~CDownloadFile() {
    Complete(false);
}

int CDownloadFile::Open(const wxString& target, bool resume) {
    Complete(false);
    m_target = static_cast<const char*>(target.fn_str());
    m_resume = resume;
    m_startOffset = 0;
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link counts as an existing target too.
    m_targetDidExist = lstat(m_target.c_str(), &st) == 0;

    if (resume) {
        int const fd = open(m_target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd == -1)
            return errno;
        // The end position is where appending starts: a partial file of 700 bytes gives an offset
        // of 700, a newly created one 0.
        off_t const end = lseek(fd, 0, SEEK_END);
        if (end < 0) {
            int const error = errno;
            close(fd);
            return error;
        }
        m_fd = fd;
        m_startOffset = end;
        m_writeName = m_target;
        return 0;
    }

    std::string name;
    int const fd = CreateTemporaryBeside(m_target, name);
    if (fd == -1)
        return errno;
    m_fd = fd;
    m_writeName = name;
    return 0;
}

int CDownloadFile::Complete(bool success) {
    if (m_fd == -1)
        return 0;
    int const fd = m_fd;
    // Cleared before anything can fail, so the descriptor is closed once.
    m_fd = -1;

    if (m_resume) {
        // Appended bytes stay whatever the outcome: the next resume continues after them.
        if (close(fd) != 0 && success)
            return errno;
        return 0;
    }

    if (!success) {
        struct stat st {};
        bool const keep = !m_targetDidExist && fstat(fd, &st) == 0 && st.st_size > 0;
        close(fd);
        if (!keep || rename(m_writeName.c_str(), m_target.c_str()) != 0)
            unlink(m_writeName.c_str());
        return 0;
    }

    // Every buffer was written before this call; a failed close still reports lost bytes.
    int error = 0;
    if (close(fd) != 0)
        error = errno;
    if (!error && rename(m_writeName.c_str(), m_target.c_str()) != 0)
        error = errno;
    if (error)
        unlink(m_writeName.c_str());
    return error;
}
