/*
 * Turns the error numbers of socket calls and of name resolution into text. Both public methods
 * look the number up in one constant table through the same helper and fall back to the bare
 * decimal number when it has no row there, so any int gives a readable result. One table can serve
 * both sources because on Linux the EAI_ codes are negative and the errno values positive. The
 * table itself stays untranslated; the translation is looked up at each call and follows the
 * language in use at that moment.
 */
#include "socket.h"

#include <wx/intl.h>

#include <cerrno>
#include <netdb.h>

namespace {

// The name is shown as it stands in any language. The description is kept untranslated, because
// wxTRANSLATE merely marks a literal for the message catalogue and leaves it unchanged.
struct ErrorEntry {
    int code;
    const wchar_t* name;
    // Doubles as the lookup key for the translation, so changing a text here also orphans its
    // catalogue entries.
    const char* description;
};

// Searched in this order; ENOBUFS and ENOMEM share their text, so do EACCES and EPERM.
const ErrorEntry errorTable[] = {
    {EACCES, L"EACCES", wxTRANSLATE("Permission denied")},
    {EADDRINUSE, L"EADDRINUSE", wxTRANSLATE("Local address in use")},
    {EAFNOSUPPORT, L"EAFNOSUPPORT", wxTRANSLATE("The specified address family is not supported")},
    {EINPROGRESS, L"EINPROGRESS", wxTRANSLATE("Operation in progress")},
    {EINVAL, L"EINVAL", wxTRANSLATE("Invalid argument passed")},
    {EMFILE, L"EMFILE", wxTRANSLATE("Process file table overflow")},
    {ENFILE, L"ENFILE", wxTRANSLATE("System limit of open files exceeded")},
    {ENOBUFS, L"ENOBUFS", wxTRANSLATE("Out of memory")},
    {ENOMEM, L"ENOMEM", wxTRANSLATE("Out of memory")},
    {EPERM, L"EPERM", wxTRANSLATE("Permission denied")},
    {EPROTONOSUPPORT, L"EPROTONOSUPPORT", wxTRANSLATE("Protocol not supported")},
    {EAGAIN, L"EAGAIN", wxTRANSLATE("Resource temporarily unavailable")},
    {EALREADY, L"EALREADY", wxTRANSLATE("Operation already in progress")},
    {EBADF, L"EBADF", wxTRANSLATE("Bad file descriptor")},
    {ECONNREFUSED, L"ECONNREFUSED", wxTRANSLATE("Connection refused by server")},
    {EFAULT, L"EFAULT", wxTRANSLATE("Socket address outside address space")},
    {EINTR, L"EINTR", wxTRANSLATE("Interrupted by signal")},
    {EISCONN, L"EISCONN", wxTRANSLATE("Socket already connected")},
    {ENETUNREACH, L"ENETUNREACH", wxTRANSLATE("Network unreachable")},
    {ENOTSOCK, L"ENOTSOCK", wxTRANSLATE("File descriptior not a socket")},
    {ETIMEDOUT, L"ETIMEDOUT", wxTRANSLATE("Connection attempt timed out")},
    {EHOSTUNREACH, L"EHOSTUNREACH", wxTRANSLATE("No route to host")},
    {ENOTCONN, L"ENOTCONN", wxTRANSLATE("Socket not connected")},
    {ENETRESET, L"ENETRESET", wxTRANSLATE("Connection reset by network")},
    {EOPNOTSUPP, L"EOPNOTSUPP", wxTRANSLATE("Operation not supported")},
    {ESHUTDOWN, L"ESHUTDOWN", wxTRANSLATE("Socket has been shut down")},
    {EMSGSIZE, L"EMSGSIZE", wxTRANSLATE("Message too large")},
    {ECONNABORTED, L"ECONNABORTED", wxTRANSLATE("Connection aborted")},
    {ECONNRESET, L"ECONNRESET", wxTRANSLATE("Connection reset by peer")},
    {EPIPE, L"EPIPE", wxTRANSLATE("Local endpoint has been closed")},
    {EAI_ADDRFAMILY, L"EAI_ADDRFAMILY",
     wxTRANSLATE("Network host does not have any network addresses in the requested address family")},
    {EAI_AGAIN, L"EAI_AGAIN", wxTRANSLATE("Temporary failure in name resolution")},
    {EAI_BADFLAGS, L"EAI_BADFLAGS", wxTRANSLATE("Invalid value for ai_flags")},
    {EAI_FAIL, L"EAI_FAIL", wxTRANSLATE("Nonrecoverable failure in name resolution")},
    {EAI_FAMILY, L"EAI_FAMILY", wxTRANSLATE("The ai_family member is not supported")},
    {EAI_MEMORY, L"EAI_MEMORY", wxTRANSLATE("Memory allocation failure")},
    {EAI_NODATA, L"EAI_NODATA", wxTRANSLATE("No address associated with nodename")},
    {EAI_NONAME, L"EAI_NONAME", wxTRANSLATE("Neither nodename nor servname provided, or not known")},
    {EAI_OVERFLOW, L"EAI_OVERFLOW", wxTRANSLATE("Argument buffer overflow")},
    {EAI_SERVICE, L"EAI_SERVICE", wxTRANSLATE("The servname parameter is not supported for ai_socktype")},
    {EAI_SOCKTYPE, L"EAI_SOCKTYPE", wxTRANSLATE("The ai_socktype member is not supported")},
    {EAI_SYSTEM, L"EAI_SYSTEM", wxTRANSLATE("Other system error")},
};

// Stops at the first row that matches; null means the code has no row, which includes 0. The
// result points into the static table, so it stays valid and is not freed by the caller.
const ErrorEntry* FindError(int error) {
    for (const ErrorEntry& entry : errorTable) {
        if (entry.code == error)
            return &entry;
    }
    return nullptr;
}

} // namespace

// With ECONNREFUSED being 111 on Linux and no translation loaded, 111 gives "ECONNREFUSED -
// Connection refused by server", while 9999 gives "9999".
wxString CSocket::GetErrorDescription(int error) {
    const ErrorEntry* const entry = FindError(error);
    if (!entry)
        return wxString::Format(L"%d", error);
    return wxString(entry->name) + L" - " + wxGetTranslation(entry->description);
}

wxString CSocket::GetErrorName(int error) {
    const ErrorEntry* const entry = FindError(error);
    if (!entry)
        return wxString::Format(L"%d", error);
    return entry->name;
}
