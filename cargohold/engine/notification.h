#ifndef CARGOHOLD_ENGINE_NOTIFICATION_H
#define CARGOHOLD_ENGINE_NOTIFICATION_H

#include "localpath.h"
#include "server.h"
#include "serverpath.h"

#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <vector>

// Notification ids; 2 is not used.
enum NotificationId : int {
    nId_logmsg = 0,
    nId_operation = 1,
    nId_transferstatus = 3,
    nId_listing = 4,
    nId_asyncrequest = 5,
    nId_active = 6,
    nId_data = 7,
    nId_sftp_encryption = 8,
    nId_local_dir_created = 9
};

// Ids of the asynchronous requests.
enum RequestId : int {
    reqId_fileexists = 0,
    reqId_interactiveLogin = 1,
    reqId_hostkey = 2,
    reqId_hostkeyChanged = 3,
    reqId_certificate = 4
};

// What an engine reports to its owner. The engine owns a notification until GetNextNotification hands it
// out; from then on the owner does and deletes it.
class CNotification {
public:
    virtual ~CNotification() = default;
    virtual int GetID() const = 0;
};

template <int id> class CNotificationHelper : public CNotification {
public:
    int GetID() const override { return id; }
};

class CLogmsgNotification final : public CNotificationHelper<nId_logmsg> {
public:
    CLogmsgNotification(int kind, const wxString& text) : msg(text), msgType(kind) {}

    wxString msg;
    int msgType; // a LogMessageKind
};

// The end of a command, or of a connection lost while idle (command id 0).
class COperationNotification final : public CNotificationHelper<nId_operation> {
public:
    COperationNotification(int replyCode, int commandId, const wxString& reason = wxString())
        : nReplyCode(replyCode), commandId(commandId), reason(reason) {}

    int nReplyCode;
    int commandId;
    // The system's reason of a local failure that ended the command ("Permission denied"); empty otherwise.
    wxString reason;
};

// Progress of the running transfer.
struct CTransferStatus {
    std::int64_t started{-1}; // milliseconds since the epoch; -1 until data flows
    std::int64_t totalSize{-1};
    std::int64_t startOffset{0};
    std::int64_t currentOffset{0};
    bool madeProgress{false};
    bool list{false}; // the transfer carries a directory listing
};

class CTransferStatusNotification final : public CNotificationHelper<nId_transferstatus> {
public:
    // Takes the record; null means that no transfer status exists any more.
    explicit CTransferStatusNotification(CTransferStatus* status) : m_status(status) {}

    const CTransferStatus* GetStatus() const { return m_status.get(); }

private:
    std::unique_ptr<CTransferStatus> m_status;
};

class CDirectoryListingNotification final : public CNotificationHelper<nId_listing> {
public:
    CDirectoryListingNotification(const CServerPath& path, bool modified = false, bool failed = false)
        : m_modified(modified), m_failed(failed), m_path(path) {}

    bool Modified() const { return m_modified; }
    bool Failed() const { return m_failed; }
    const CServerPath& GetPath() const { return m_path; }

private:
    bool m_modified;
    bool m_failed;
    CServerPath m_path;
};

class CActiveNotification final : public CNotificationHelper<nId_active> {
public:
    // 0 sending, 1 receiving.
    explicit CActiveNotification(int direction) : m_direction(direction) {}

    int GetDirection() const { return m_direction; }

private:
    int m_direction;
};

// A block of downloaded data handed to the owner instead of a file.
class CDataNotification final : public CNotificationHelper<nId_data> {
public:
    CDataNotification(char* data, int length) : m_data(data), m_length(length) {}
    ~CDataNotification() override { delete[] m_data; }

    CDataNotification(const CDataNotification&) = delete;
    CDataNotification& operator=(const CDataNotification&) = delete;

    // The caller takes the block (freed with delete[]); the notification forgets it.
    char* Detach(int& length) {
        length = m_length;
        char* const data = m_data;
        m_data = nullptr;
        m_length = 0;
        return data;
    }

private:
    char* m_data;
    int m_length;
};

class CSftpEncryptionNotification final : public CNotificationHelper<nId_sftp_encryption> {
public:
    wxString hostKey;
    wxString kexAlgorithm;
    wxString kexHash;
    wxString cipherClientToServer;
    wxString cipherServerToClient;
    wxString macClientToServer;
    wxString macServerToClient;
};

class CLocalDirCreatedNotification final : public CNotificationHelper<nId_local_dir_created> {
public:
    explicit CLocalDirCreatedNotification(const CLocalPathName& dir) : dir(dir) {}

    CLocalPathName dir; // the deepest directory created
};

// A question that stops an operation until the owner answers by filling the answer fields of this very
// object and handing it back with SetAsyncRequestReply. The engine numbers each request; only an answer to
// the latest number counts.
class CAsyncRequestNotification : public CNotificationHelper<nId_asyncrequest> {
public:
    virtual int GetRequestID() const = 0;

    int requestNumber{0};
};

class CFileExistsNotification final : public CAsyncRequestNotification {
public:
    enum OverwriteAction {
        unknown = -1,
        overwrite = 1,
        overwriteNewer = 2,
        overwriteSize = 3,
        overwriteSizeOrNewer = 4,
        resume = 5,
        rename = 6,
        skip = 7
    };

    int GetRequestID() const override { return reqId_fileexists; }

    bool download{false};
    wxString localFile;
    std::int64_t localSize{-1};
    std::int64_t localTime{-1}; // milliseconds since the epoch
    wxString remoteFile;
    CServerPath remotePath;
    std::int64_t remoteSize{-1};
    std::int64_t remoteTime{-1};
    bool ascii{false};
    bool canResume{false};

    int overwriteAction{unknown};
    wxString newName; // for rename
};

class CInteractiveLoginNotification final : public CAsyncRequestNotification {
public:
    CInteractiveLoginNotification(const CServerRecord& server, const wxString& challenge)
        : server(server), m_challenge(challenge) {}

    int GetRequestID() const override { return reqId_interactiveLogin; }
    const wxString& GetChallenge() const { return m_challenge; }

    // Answer: the password goes into the server record, and the flag says that one was given.
    bool passwordSet{false};
    CServerRecord server;

private:
    wxString m_challenge;
};

class CHostKeyNotification final : public CAsyncRequestNotification {
public:
    CHostKeyNotification(const wxString& host, int port, const wxString& fingerprint, bool changed = false)
        : m_host(host), m_port(port), m_fingerprint(fingerprint), m_changed(changed) {}

    // 3 for a key that differs from the stored one, 2 for a key seen for the first time.
    int GetRequestID() const override { return m_changed ? reqId_hostkeyChanged : reqId_hostkey; }

    const wxString& GetHost() const { return m_host; }
    int GetPort() const { return m_port; }
    const wxString& GetFingerprint() const { return m_fingerprint; }

    bool m_trust{false};
    bool m_alwaysTrust{false};

private:
    wxString m_host;
    int m_port;
    wxString m_fingerprint;
    bool m_changed;
};

// One certificate of a server's chain.
class CCertificate {
public:
    CCertificate() = default;
    CCertificate(std::int64_t activationTime, std::int64_t expirationTime, const unsigned char* rawData,
                 std::uint32_t rawDataLength, const wxString& serial, const wxString& pkalgoname, int bits,
                 const wxString& fingerprintMd5, const wxString& fingerprintSha1, const wxString& subject,
                 const wxString& issuer);
    CCertificate(const CCertificate& other);
    CCertificate& operator=(const CCertificate& other);
    virtual ~CCertificate();

    std::int64_t GetActivationTime() const { return m_activationTime; }
    std::int64_t GetExpirationTime() const { return m_expirationTime; }
    // Null when there are no raw bytes.
    const unsigned char* GetRawData(std::uint32_t& length) const {
        length = m_rawDataLength;
        return m_rawData;
    }
    const wxString& GetSerial() const { return m_serial; }
    const wxString& GetPkAlgoName() const { return m_pkalgoname; }
    int GetPkAlgoBits() const { return m_pkalgobits; }
    const wxString& GetFingerPrintMD5() const { return m_fingerprintMd5; }
    const wxString& GetFingerPrintSHA1() const { return m_fingerprintSha1; }
    const wxString& GetSubject() const { return m_subject; }
    const wxString& GetIssuer() const { return m_issuer; }

private:
    void CopyRaw(const unsigned char* data, std::uint32_t length);

    std::int64_t m_activationTime{-1};
    std::int64_t m_expirationTime{-1};
    unsigned char* m_rawData{};
    std::uint32_t m_rawDataLength{};
    wxString m_serial;
    wxString m_pkalgoname;
    int m_pkalgobits{};
    wxString m_fingerprintMd5;
    wxString m_fingerprintSha1;
    wxString m_subject;
    wxString m_issuer;
};

class CCertificateNotification final : public CAsyncRequestNotification {
public:
    CCertificateNotification(const wxString& host, int port, const wxString& sessionCipher, const wxString& sessionMac,
                             const std::vector<CCertificate>& certificates)
        : m_host(host), m_port(port), m_sessionCipher(sessionCipher), m_sessionMac(sessionMac),
          m_certificates(certificates) {}

    int GetRequestID() const override { return reqId_certificate; }

    const wxString& GetHost() const { return m_host; }
    int GetPort() const { return m_port; }
    const wxString& GetSessionCipher() const { return m_sessionCipher; }
    const wxString& GetSessionMac() const { return m_sessionMac; }
    // The server's certificate first.
    const std::vector<CCertificate>& GetCertificates() const { return m_certificates; }

    bool m_trusted{false};
    // Set by the engine when the chain and the host name were verified against the trusted certificates;
    // the request then only hands the details over. Otherwise m_verificationError says why not.
    bool m_verified{false};
    wxString m_verificationError;

private:
    wxString m_host;
    int m_port;
    wxString m_sessionCipher;
    wxString m_sessionMac;
    std::vector<CCertificate> m_certificates;
};

#endif
