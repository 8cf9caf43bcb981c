/*
 * Runs HTTP requests and multipart uploads through one libcurl easy handle that the object owns.
 * RequestData repeats doRequest, which builds the URL, sets the options, performs the transfer and
 * judges both libcurl's code and the HTTP status. Both uploadFile forms pass postUpload a callable
 * that fills the form part, and postUpload does the rest. Init makes the handle on demand,
 * commonOptions sets what every transfer shares, and WriteData appends replies to the caller's
 * strings. A performed doRequest ends with Stop, while an upload leaves the handle for the next
 * call.
 */
#include "utils/HttpBase.h"

#include "common/loghelper.h"

#include <curl/curl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

using loghelper::kv;

namespace {

// The request limit covers the whole transfer, connecting included. With the default pauses,
// RequestData can therefore take about 3 x 100 s + 1 s + 2 s = 303 s. An upload may run for 10000
// s, roughly 2 h 47 min.
constexpr long kConnectTimeoutMs = 20000;
constexpr long kRequestTimeoutMs = 100000;
constexpr long kUploadTimeoutMs = 10000000;
constexpr long kMaxRedirects = 5;
// Failed to load network data, please retry.
const char* const kRequestFailedText = "加载网络数据失败，请重试！";

// Global setup has to happen once, before the first handle exists; call_once holds back other
// threads constructing clients until it is done.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// compare clips at the end of the string, so a URL shorter than eight characters is simply
// unequal.
bool startsWithHttps(const std::string& url) {
    return url.compare(0, 8, "https://") == 0;
}

// Sets an option; the first failure is kept in rc and later calls do nothing.
template <typename T> void setopt(CURL* handle, CURLcode& rc, CURLoption option, T value) {
    // The value goes to a C variadic function that converts nothing, so T must already be the type
    // the option expects. That is why callers write 1L and cast enums to long.
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(handle, option, value);
}

// A non-zero result makes libcurl end the transfer with an error, which the callers then handle
// like any other transport failure.
int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<CHttpBase*>(self)->aborted() ? 1 : 0;
}

} // namespace

CHttpBase::CHttpBase() {
    globalInit();
}

CHttpBase::~CHttpBase() {
    Stop();
}

// An existing handle is returned as it is, so a proxy set after its creation waits for the next
// handle.
bool CHttpBase::Init() {
    if (m_handle)
        return true;
    m_handle = curl_easy_init();
    if (!m_handle)
        return false;
    curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(m_handle, CURLOPT_COOKIEFILE, ""); // cookie engine on, nothing read or written on disk
    // Without a proxy of its own the handle keeps libcurl's default, which may take one from the
    // environment variables.
    if (!m_proxy.empty()) {
        curl_easy_setopt(m_handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        curl_easy_setopt(m_handle, CURLOPT_PROXY, m_proxy.c_str());
    }
    return true;
}

// Cleaning up the handle also drops its open connection and its in-memory cookies. The pointer is
// cleared so that a second call, or the destructor after doRequest, does nothing.
void CHttpBase::Stop() {
    if (m_handle)
        curl_easy_cleanup(m_handle);
    m_handle = nullptr;
}

// Code 0 leaves the stored error alone, so a success does not erase what the last failure
// recorded.
int CHttpBase::setLastError(int code) {
    if (code != 0) {
        m_nLastError = code;
        m_strLastError = curl_easy_strerror(static_cast<CURLcode>(code));
    }
    return code;
}

void CHttpBase::setProxyInfo(const std::string& proxy) {
    if (!proxy.empty())
        m_proxy = proxy;
}

// libcurl takes any result other than size * count as a write error, so a null target ends the
// transfer at the first data.
size_t CHttpBase::WriteData(void* data, size_t size, size_t count, void* target) {
    if (!target)
        return 0;
    static_cast<std::string*>(target)->append(static_cast<const char*>(data), size * count);
    return size * count;
}

// With no "?" or "#" the search gives npos and the whole URL is kept; "host/a?id=1" becomes
// "host/a".
std::string CHttpBase::urlForLog(const std::string& url) {
    return url.substr(0, url.find_first_of("?#"));
}

// Returns the first option error, or CURLE_OK. Callers carry that code into their own setopt
// calls, so one failed option stops everything that follows.
int CHttpBase::commonOptions(const std::string& fullUrl) {
    CURLcode rc = CURLE_OK;
    // libcurl calls the progress function only when NOPROGRESS is 0, so all three options are
    // needed for the abort flag to work.
    if (m_abort) {
        setopt(m_handle, rc, CURLOPT_XFERINFOFUNCTION, &onProgress);
        setopt(m_handle, rc, CURLOPT_XFERINFODATA, static_cast<void*>(this));
        setopt(m_handle, rc, CURLOPT_NOPROGRESS, 0L);
    }
    setopt(m_handle, rc, CURLOPT_VERBOSE, 0L);
    setopt(m_handle, rc, CURLOPT_NOSIGNAL, 1L); // several threads run requests
    setopt(m_handle, rc, CURLOPT_URL, fullUrl.c_str());
    setopt(m_handle, rc, CURLOPT_PROTOCOLS_STR, "http,https");
    setopt(m_handle, rc, CURLOPT_MAXREDIRS, kMaxRedirects);
    // A request that starts on https never continues in the clear.
    setopt(m_handle, rc, CURLOPT_REDIR_PROTOCOLS_STR, startsWithHttps(fullUrl) ? "https" : "http,https");
    setopt(m_handle, rc, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    if (m_tls) {
        // Certificate and host name are checked as libcurl does by default; only TLS is accepted.
        setopt(m_handle, rc, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_DEFAULT));
        setopt(m_handle, rc, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    }
    return rc;
}

// Needs the live handle of a finished transfer, so it has to run before Stop. A status of 404 is
// stored as CURLE_HTTP_RETURNED_ERROR with the text "HTTP status 404".
bool CHttpBase::statusAccepted() {
    long status = 0;
    curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
    m_nHttpStatus = status;
    if (status < 400)
        return true;
    m_nLastError = CURLE_HTTP_RETURNED_ERROR;
    m_strLastError = "HTTP status " + std::to_string(status);
    return false;
}

int CHttpBase::doRequest(const std::string& url, const std::string& path, const std::string& body,
                         const std::string& headers, std::string& responseHeaders, std::string& responseBody) {
    if (!Init()) {
        m_strLastError = "init network failed";
        return -1;
    }
    std::string fullUrl;
    if (url.compare(0, 4, "http") == 0) {
        if (!path.empty()) {
            m_strLastError = "a full URL takes no path";
            LOG_ERROR("") << "doRequest|" << kv("url", urlForLog(url)) << kv("msg", m_strLastError);
            return -2;
        }
        fullUrl = url;
        // Nothing here sets m_tls back to false: after one https URL, later host[:port] requests
        // on this object use https too.
        if (url.find("https://") != std::string::npos)
            m_tls = true;
    } else {
        // The parts are joined as they are: "host:8080" and "/a" give "host:8080/a", so path must
        // bring its own slash.
        fullUrl = (m_tls ? "https://" : "http://") + url + path;
    }

    CURLcode rc = static_cast<CURLcode>(commonOptions(fullUrl));
    if (!body.empty())
        setopt(m_handle, rc, CURLOPT_POST, 1L);
    else
        setopt(m_handle, rc, CURLOPT_HTTPGET, 1L);
    setopt(m_handle, rc, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
    // The comma expression records the error and then returns -2. No header list exists yet, so
    // there is nothing to free.
    if (rc != CURLE_OK)
        return setLastError(rc), -2;

    // Header lines, each ended by CR LF; text after the last line end is not sent.
    curl_slist* list = nullptr;
    size_t start = 0;
    // For "A: 1\r\nB: 2\r\n" the first end is 4 and start moves to 6; the second end is 10 and
    // start becomes 12, the size, which ends the loop. The step of 2 relies on CR and LF both
    // being there.
    while (start < headers.size()) {
        const size_t end = headers.find_first_of("\r\n", start);
        if (end == std::string::npos)
            break;
        // curl_slist_append copies the text, so the temporary may go. On failure it returns null
        // and leaves the old list alone, which is why the result goes to a second pointer first.
        curl_slist* grown = curl_slist_append(list, headers.substr(start, end - start).c_str());
        if (!grown) {
            curl_slist_free_all(list);
            m_strLastError = "curl_slist_append error!";
            return -2;
        }
        list = grown;
        start = end + 2;
    }
    // libcurl keeps only the pointer, so the list must stay allocated until the transfer is over.
    setopt(m_handle, rc, CURLOPT_HTTPHEADER, list);
    if (!body.empty()) {
        // The explicit size lets a body with zero bytes go out whole. POSTFIELDS is not copied;
        // the caller's string has to stay unchanged during the transfer.
        setopt(m_handle, rc, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        setopt(m_handle, rc, CURLOPT_POSTFIELDS, body.c_str());
    }
    setopt(m_handle, rc, CURLOPT_HEADERFUNCTION, &CHttpBase::WriteData);
    setopt(m_handle, rc, CURLOPT_HEADERDATA, static_cast<void*>(&responseHeaders));
    setopt(m_handle, rc, CURLOPT_WRITEFUNCTION, &CHttpBase::WriteData);
    setopt(m_handle, rc, CURLOPT_WRITEDATA, static_cast<void*>(&responseBody));
    if (rc != CURLE_OK) {
        curl_slist_free_all(list);
        return setLastError(rc), -2;
    }

    rc = curl_easy_perform(m_handle);
    curl_slist_free_all(list);
    // Cleared first, so that a transport failure does not show the status of an earlier request.
    m_nHttpStatus = 0;
    const bool accepted = rc == CURLE_OK && statusAccepted();
    Stop(); // the next request starts with a new handle
    if (rc != CURLE_OK) {
        LOG_ERROR("") << "doRequest|" << kv("errCode", static_cast<int>(rc)) << kv("url", urlForLog(fullUrl))
                      << kv("msg", curl_easy_strerror(rc));
        setLastError(rc);
        return -2;
    }
    // statusAccepted has already stored the error, so only the log line is left. The server's
    // error body stays in responseBody.
    if (!accepted) {
        LOG_ERROR("") << "doRequest|" << kv("status", m_nHttpStatus) << kv("url", urlForLog(fullUrl));
        return -2;
    }
    return 0;
}

// Every failure is repeated, HTTP statuses and -1 included, so a request with a body can reach the
// server more than once. After the last attempt the outputs hold whatever that attempt received.
int CHttpBase::RequestData(const std::string& url, const std::string& path, const std::string& body,
                           const std::string& headers, std::string& responseHeaders, std::string& responseBody) {
    for (size_t attempt = 0; attempt < 3; ++attempt) {
        // Checked before the pause, so a shutdown starts no further wait; a pause already running
        // is not cut short.
        if (attempt > 0 && aborted())
            break;
        // Attempt 1 uses pause 0 and attempt 2 uses pause 1; min keeps the index inside the list.
        if (attempt > 0)
            std::this_thread::sleep_for(m_retryPauses[std::min(attempt - 1, m_retryPauses.size() - 1)]);
        // WriteData appends, so leftovers of a failed attempt would otherwise stand in front of
        // the next reply.
        responseHeaders.clear();
        responseBody.clear();
        if (doRequest(url, path, body, headers, responseHeaders, responseBody) == 0)
            return 0;
    }
    // The reason is copied before the general text replaces it, then added in brackets.
    std::string reason = m_strLastError;
    m_strLastError = kRequestFailedText;
    if (!reason.empty())
        m_strLastError += " (" + reason + ")";
    return -2;
}

namespace {

// The content of an upload read from a descriptor, at its own offset.
struct fd_source {
    int fd;
    // Length taken before the transfer and announced to libcurl; bytes added to the file later are
    // not sent.
    curl_off_t size;
    // Next byte to read. It is kept here because pread neither uses nor moves the descriptor's own
    // position.
    curl_off_t offset;
};

// With size 10, offset 8 and a 16-byte buffer, left is 2 and two bytes are read; the next call
// finds 0 left and returns 0, which tells libcurl the part is complete.
size_t readFromFd(char* buffer, size_t size, size_t count, void* arg) {
    auto* source = static_cast<fd_source*>(arg);
    const curl_off_t left = source->size - source->offset;
    // A negative rest is raised to 0 before the cast, as it would turn into a huge size_t.
    const size_t wanted = std::min(size * count, static_cast<size_t>(std::max<curl_off_t>(left, 0)));
    if (wanted == 0)
        return 0;
    ssize_t n;
    do
        n = ::pread(source->fd, buffer, wanted, static_cast<off_t>(source->offset));
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return CURL_READFUNC_ABORT; // an error, or the file shrank below the size announced
    source->offset += n;
    return static_cast<size_t>(n);
}

// Lets libcurl rewind the part when it must send the form again, for instance after a redirect. An
// offset equal to size is valid and makes the next read report the end.
int seekInFd(void* arg, curl_off_t offset, int origin) {
    auto* source = static_cast<fd_source*>(arg);
    if (origin != SEEK_SET || offset < 0 || offset > source->size)
        return CURL_SEEKFUNC_FAIL;
    source->offset = offset;
    return CURL_SEEKFUNC_OK;
}

} // namespace

int CHttpBase::uploadFile(const std::string& tag, const std::string& url, const std::string& filePath,
                          const std::string&, std::string& responseHeaders, std::string& responseBody) {
    return postUpload(
        tag, url, [&](curl_mimepart* part) { return curl_mime_filedata(part, filePath.c_str()); }, responseHeaders,
        responseBody);
}

int CHttpBase::uploadFile(const std::string& tag, const std::string& url, int fd, const std::string& fileName,
                          const std::string&, std::string& responseHeaders, std::string& responseBody) {
    struct stat st {};
    // The form needs a length up front, which fstat gives for a regular file but not for a pipe or
    // a socket.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        LOG_ERROR(tag) << "uploadFile|" << kv("msg", "not a readable regular file");
        m_strLastError = "not a readable regular file";
        return -2;
    }
    // Lives on this stack frame, which is enough because postUpload frees the form before it
    // returns. That is also why no free callback is passed below.
    fd_source source{fd, static_cast<curl_off_t>(st.st_size), 0};
    return postUpload(
        tag, url,
        [&](curl_mimepart* part) {
            CURLcode rc = curl_mime_data_cb(part, source.size, &readFromFd, &seekInFd, nullptr, &source);
            if (rc == CURLE_OK)
                rc = curl_mime_filename(part, fileName.c_str());
            if (rc == CURLE_OK)
                rc = curl_mime_type(part, "application/octet-stream");
            return rc;
        },
        responseHeaders, responseBody);
}

// The url is used as given, with no host and path joining. fillPart runs once, after the part has
// its name; an error from it skips the transfer but still passes through the common cleanup.
template <typename FillPart>
int CHttpBase::postUpload(const std::string& tag, const std::string& url, FillPart fillPart,
                          std::string& responseHeaders, std::string& responseBody) {
    if (!Init()) {
        LOG_ERROR(tag) << "uploadFile|" << kv("msg", "init network failed");
        m_strLastError = "init network failed";
        return -1;
    }
    CURLcode rc = static_cast<CURLcode>(commonOptions(url));
    setopt(m_handle, rc, CURLOPT_TIMEOUT_MS, kUploadTimeoutMs);
    if (rc != CURLE_OK)
        return setLastError(rc), -2;

    // One part "upload" read from the file while it is sent; libcurl names it with the file's base name.
    curl_mime* form = curl_mime_init(m_handle);
    curl_mimepart* part = form ? curl_mime_addpart(form) : nullptr;
    // curl_mime_free accepts null, so this branch serves a failed form as well as a failed part.
    if (!part) {
        curl_mime_free(form);
        m_strLastError = "cannot build the form";
        return -2;
    }
    rc = curl_mime_name(part, "upload");
    if (rc == CURLE_OK)
        rc = fillPart(part);
    // A header name with nothing after the colon removes that header, so libcurl does not wait for
    // the server's go-ahead before sending the body.
    curl_slist* list = curl_slist_append(nullptr, "Expect:");
    if (!list) {
        curl_mime_free(form);
        m_strLastError = "curl_slist_append error!";
        return -2;
    }
    setopt(m_handle, rc, CURLOPT_HTTPHEADER, list);
    setopt(m_handle, rc, CURLOPT_HEADERFUNCTION, &CHttpBase::WriteData);
    setopt(m_handle, rc, CURLOPT_HEADERDATA, static_cast<void*>(&responseHeaders));
    setopt(m_handle, rc, CURLOPT_WRITEFUNCTION, &CHttpBase::WriteData);
    setopt(m_handle, rc, CURLOPT_WRITEDATA, static_cast<void*>(&responseBody));
    setopt(m_handle, rc, CURLOPT_MIMEPOST, form);
    // rc still carries an error from building the part or setting an option; the transfer starts
    // only if everything before it worked.
    if (rc == CURLE_OK)
        rc = curl_easy_perform(m_handle);
    curl_slist_free_all(list);
    m_nHttpStatus = 0;
    const bool accepted = rc == CURLE_OK && statusAccepted();
    // The form's reader must not outlive the handle's use of it.
    curl_easy_setopt(m_handle, CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));
    curl_mime_free(form);
    if (rc != CURLE_OK) {
        std::fprintf(stderr, "curl_easy_perform() failed: %s\n", curl_easy_strerror(rc));
        setLastError(rc);
        LOG_ERROR(tag) << "uploadFile|" << kv("ret", static_cast<int>(rc)) << kv("url", urlForLog(url))
                       << kv("msg", "upload return error");
        return -2;
    }
    if (!accepted) {
        LOG_ERROR(tag) << "uploadFile|" << kv("status", m_nHttpStatus) << kv("url", urlForLog(url))
                       << kv("msg", "upload return error");
        return -2;
    }
    return 0;
}
