#ifndef CARGOHOLD_UI_EDITPRIVATEDIR_H
#define CARGOHOLD_UI_EDITPRIVATEDIR_H

#include <wx/string.h>

#include <functional>

// The edit handler's own directory below the system temporary directory, "wh3temp-N", that holds the copies
// of remote files being viewed or edited. A locked lock file inside marks it as in use, so that other running
// clients leave it alone and remove only the directories of clients that ended. Every directory is taken only
// after it proved to be this user's, mode 0700 and not a link; everything inside is reached relative to a
// descriptor of it, so that a name planted in a shared /tmp leads nowhere else. GUI thread.
class CEditPrivateDirectory {
public:
    // makePrivate sets a directory just made to mode 0700 (fchmod by default); file systems that cannot keep
    // that mode or owner (vfat, some network mounts) are simulated through it in tests.
    explicit CEditPrivateDirectory(std::function<void(int dirFd)> makePrivate = {});
    ~CEditPrivateDirectory();
    CEditPrivateDirectory(const CEditPrivateDirectory&) = delete;
    CEditPrivateDirectory& operator=(const CEditPrivateDirectory&) = delete;

    // TMPDIR, TMP or TEMP, the first that is not empty, else "/tmp".
    static wxString SystemTempDirectory();
    // The directory ending in "/", created (with stale ones removed first) on the first successful call;
    // empty on failure (GetError says why), and the next call tries again. A directory made that does not
    // come out private ends the attempt at once: the file system cannot give one.
    wxString Get();
    const wxString& GetError() const { return m_error; }
    const wxString& Path() const { return m_path; }
    bool IsOpen() const { return !m_path.empty(); }

    // Removes the "wh3temp-*" directories of the temporary directory whose lock is free: their lock file and
    // their regular files not beginning with a dot; a directory that keeps anything stays.
    static void RemoveStaleDirectories(const wxString& tempDir);

    // The name a copy of the remote file gets in the directory: "/" becomes "_"; ".", "..", empty names and
    // names with NUL are refused (false).
    static bool CopyName(const wxString& remoteName, wxString& local);
    // Variant i of a name: " i" before the extension's dot (not a leading dot), else appended.
    static wxString NameVariant(const wxString& name, int i);

    // Whether a file of that name lies in the directory (links not followed).
    bool Exists(const wxString& name) const;
    // Deletes the file of that name from the directory; true when none is left.
    bool Delete(const wxString& name) const;
    // Creates the empty copy, mode 0600; false when the name exists or cannot be made.
    bool CreateCopy(const wxString& name) const;

    // Gives the directory up: the lock file goes, the lock is released; Remove then takes the directory
    // away when it is empty.
    void Release();
    void Remove();

    // Names "wh3temp-1" ... tried before giving up.
    static constexpr unsigned long maxNames = 1000;

private:
    std::function<void(int dirFd)> m_makePrivate;
    wxString m_error;
    wxString m_path;
    int m_dirFd = -1;
    int m_lockFd = -1;
};

#endif
