#pragma once
// The service's HTTP client on the libcurl easy interface: one object per request (and its retries), used by
// one thread at a time. Cookies live in memory only, libcurl's trace stays off, redirects are followed at most
// five times and never from https to http, https certificates and host names are verified, and URLs are logged
// without their query (it carries signatures and ids). An HTTP status of 400 or more is a failure.

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

typedef void CURL;

class CHttpBase {
public:
    CHttpBase();
    ~CHttpBase();
    CHttpBase(const CHttpBase&) = delete;
    CHttpBase& operator=(const CHttpBase&) = delete;

    // Creates the easy handle when there is none; false when libcurl cannot make one.
    bool Init();
    void Stop();
    // Stores a non-zero libcurl code and its text as the last error; returns the code.
    int setLastError(int code);
    // HTTP proxy of the handles created afterwards.
    void setProxyInfo(const std::string& proxy);

    // One request: a full URL ("http..."; path must then be empty) or a host[:port] joined with path. A POST
    // when body is not empty. headers holds lines each ended by CR LF. 0 on success, -1 when no handle could
    // be made, -2 on any other failure (transport, HTTP status >= 400, bad arguments).
    int doRequest(const std::string& url, const std::string& path, const std::string& body,
                  const std::string& headers, std::string& responseHeaders, std::string& responseBody);
    // doRequest up to three times, pausing between attempts (1 s, then 2 s); each attempt starts with empty
    // outputs. 0 or -2.
    int RequestData(const std::string& url, const std::string& path, const std::string& body,
                    const std::string& headers, std::string& responseHeaders, std::string& responseBody);
    // Multipart POST of the file as the part "upload" (its base name as file name), streamed from disk, no
    // Expect header. tag heads the log lines. 0, -1 or -2 like doRequest; no retry.
    int uploadFile(const std::string& tag, const std::string& url, const std::string& filePath,
                   const std::string& sessionid, std::string& responseHeaders, std::string& responseBody);
    // The same from a file open for reading (read at its offsets, never reopened by name; the caller keeps and
    // closes it), sent under fileName with the type application/octet-stream.
    int uploadFile(const std::string& tag, const std::string& url, int fd, const std::string& fileName,
                   const std::string& sessionid, std::string& responseHeaders, std::string& responseBody);

    // libcurl's write callback for headers and body: appends to the std::string target.
    static size_t WriteData(void* data, size_t size, size_t count, void* target);

    // The URL as it may be logged: without query and fragment.
    static std::string urlForLog(const std::string& url);

    const std::string& getLastError() const { return m_strLastError; }
    int getLastErrorCode() const { return m_nLastError; }
    // HTTP status of the last completed transfer; 0 when none completed.
    long getHttpStatus() const { return m_nHttpStatus; }
    bool isTlsMode() const { return m_tls; }
    // The pauses RequestData makes before its second and third attempts.
    void setRetryPauses(std::chrono::milliseconds first, std::chrono::milliseconds second) {
        m_retryPauses = {first, second};
    }

    // While *flag is true, transfers end at their next progress report (the owner is shutting down).
    void setAbortFlag(const std::atomic<bool>* flag) { m_abort = flag; }
    bool aborted() const { return m_abort && m_abort->load(); }

private:
    // The multipart POST of both uploadFile forms; fillPart gives the part "upload" its content.
    template <typename FillPart>
    int postUpload(const std::string& tag, const std::string& url, FillPart fillPart, std::string& responseHeaders,
                   std::string& responseBody);
    // Options every transfer shares: protocols, redirects, cookies in memory, no trace, TLS.
    int commonOptions(const std::string& fullUrl);
    // After a completed transfer: a status of 400 or more becomes the last error.
    bool statusAccepted();

    CURL* m_handle = nullptr;
    bool m_tls = false;
    std::string m_strLastError;
    int m_nLastError = 0;
    std::string m_proxy;
    long m_nHttpStatus = 0;
    const std::atomic<bool>* m_abort = nullptr;
    std::vector<std::chrono::milliseconds> m_retryPauses{std::chrono::seconds(1), std::chrono::seconds(2)};
};
