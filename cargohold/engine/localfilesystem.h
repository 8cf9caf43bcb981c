#ifndef CARGOHOLD_ENGINE_LOCALFILESYSTEM_H
#define CARGOHOLD_ENGINE_LOCALFILESYSTEM_H

#include <wx/datetime.h>
#include <wx/string.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include <dirent.h>

class CMessageReporter;

// The one place that asks the system about local files: type and details of a path, the entries of one
// directory, and deleting files and whole trees. An object holds one directory enumeration at a time.
class CLocalFileSystem {
public:
    enum LocalFileType {
        TypeUnknown = -1,
        TypeFile = 0,
        TypeDir = 1,
        TypeLink = 2 // only from GetFileType
    };

    CLocalFileSystem() = default;
    virtual ~CLocalFileSystem();
    CLocalFileSystem(const CLocalFileSystem&) = delete;
    CLocalFileSystem& operator=(const CLocalFileSystem&) = delete;

    // Does not follow a symbolic link.
    static LocalFileType GetFileType(const wxString& path);
    // Follows a symbolic link (isLink tells); mode is the permission bits, -1 when unknown.
    static LocalFileType GetFileInfo(const wxString& path, bool& isLink, std::int64_t* size = nullptr,
                                     wxDateTime* modificationTime = nullptr, int* mode = nullptr);

    // Deletes files and directory trees; symbolic links are removed, never followed. With a reporter the user
    // is asked first (any answer but Yes deletes nothing and succeeds). False when something could not be
    // removed; remaining then lists what is left.
    static bool RecursiveDelete(const wxString& path, CMessageReporter* parent,
                                std::vector<wxString>* remaining = nullptr);
    static bool RecursiveDelete(std::list<wxString> paths, CMessageReporter* parent,
                                std::vector<wxString>* remaining = nullptr);

    bool BeginFindFiles(wxString path, bool dirsOnly);
    bool GetNextFile(wxString& name);
    bool GetNextFile(wxString& name, bool& isLink, bool& isDir, std::int64_t* size = nullptr,
                     wxDateTime* modificationTime = nullptr, int* mode = nullptr);
    void EndFindFiles();

private:
    std::string FullPath(const char* name) const;

    DIR* m_dir{};
    bool m_dirsOnly{};
    std::string m_rawPath; // the directory followed by "/" (nothing added for the root)
};

#endif
