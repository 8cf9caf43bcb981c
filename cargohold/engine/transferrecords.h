#ifndef CARGOHOLD_ENGINE_TRANSFERRECORDS_H
#define CARGOHOLD_ENGINE_TRANSFERRECORDS_H

// The operation records every protocol shares (an operation, a connect, a change of directory, a file
// transfer) and the local end of a download, so that FTP, SFTP and HTTP keep one rule for local files.

#include "commands.h"
#include "serverpath.h"

#include <wx/string.h>

#include <cstdint>
#include <string>

// The record of one operation of the running command. A protocol starts a sub-operation by making a new
// record current and chaining the interrupted one behind it; ResetOperation unwinds the chain. Each record
// owns the one behind it.
class COpData {
public:
    explicit COpData(int op_id) : opId(op_id) {}
    virtual ~COpData() { delete pNextOpData; }

    COpData(const COpData&) = delete;
    COpData& operator=(const COpData&) = delete;

    int opState{0}; // the protocol's step counter
    int const opId; // a CommandId
    bool waitForAsyncRequest{false};
    bool holdsLock{false};
    COpData* pNextOpData{nullptr};
};

// A connect: where the TCP connection goes (the server itself, or an FTP proxy). Empty host: the server's.
class CConnectOpData : public COpData {
public:
    CConnectOpData() : COpData(cmd_connect) {}

    wxString host;
    int port{0};
};

// A change of the remote working directory, shared by the FTP and SFTP protocols.
class CChangeDirOpData : public COpData {
public:
    CChangeDirOpData() : COpData(cmd_cwd) {}

    CServerPath path; // where to go, or the parent of subDir; empty: stay and learn the current one
    wxString subDir;  // a name inside path, or ".."; empty for none
    bool tryMkdOnFail{false};
    CServerPath target; // where the change is known to lead (path cache); empty when unknown
    bool link_discovery{false};
};

// A file transfer, the part every protocol shares.
class CCargoholdOpData : public COpData {
public:
    CCargoholdOpData(bool is_download, const wxString& local_file, const wxString& remote_file,
                     const CServerPath& remote_path)
        : COpData(cmd_transfer), localFile(local_file), remoteFile(remote_file), remotePath(remote_path),
          download(is_download) {}

    wxString localFile;
    wxString remoteFile;
    CServerPath remotePath;
    bool download;
    std::int64_t fileTime{-1}; // milliseconds since the epoch
    std::int64_t localFileSize{-1};
    std::int64_t remoteFileSize{-1};
    bool tryAbsolutePath{false};
    bool resume{false};
    bool binary{true};
    bool transferInitiated{false};
};

// The local file of a download. A download that does not resume writes a temporary file beside the target
// and moves it over the target only after the transfer succeeded and every byte was written, so a
// failed overwrite never touches the old file. On failure the temporary file is removed, except that the
// bytes received for a target that did not exist are kept under the target's name, where a resume finds
// them. A resumed download appends to the target itself. GUI thread only.
class CDownloadFile {
public:
    CDownloadFile() = default;
    // Removes a temporary file that was never completed.
    ~CDownloadFile();
    CDownloadFile(const CDownloadFile&) = delete;
    CDownloadFile& operator=(const CDownloadFile&) = delete;

    // Opens where the bytes go: the target for appending when resuming (created when missing), else a new
    // temporary file beside it. 0, or the errno of the failure. Missing directories are not created here.
    int Open(const wxString& target, bool resume);
    // The descriptor the writer uses; the object keeps owning it. -1 when not open.
    int GetFd() const { return m_fd; }
    // Whether the target existed when Open ran.
    bool TargetDidExist() const { return m_targetDidExist; }
    // Bytes the target held before a resume (where appending starts); 0 otherwise.
    std::int64_t GetStartOffset() const { return m_startOffset; }
    // The name bytes are written under now (the temporary name, or the target when resuming).
    std::string GetWriteName() const { return m_writeName; }

    // Ends the download once the writer wrote everything: success closes and moves the file into place; failure applies the rule
    // above. 0, or the errno of a failed flush, close or rename (the temporary file is then removed and the
    // target left as it was). Calling it twice does nothing the second time.
    int Complete(bool success);

private:
    int m_fd{-1};
    bool m_resume{false};
    bool m_targetDidExist{false};
    std::int64_t m_startOffset{0};
    std::string m_target;
    std::string m_writeName;
};

#endif
