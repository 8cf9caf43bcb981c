#ifndef CARGOHOLD_UI_DATASEARCH_H
#define CARGOHOLD_UI_DATASEARCH_H

#include <wx/string.h>

#include <vector>

// The searches of start-up for the client's data directory (resources, catalogs, defaults file) and its SFTP
// helper. They look only where the user or the installation put files: WH_DATADIR, the program's directory
// and installation prefix, /usr/share/wharfside and /usr/local/share/wharfside; never the working directory
// or PATH, whose entries anyone who controls where the client is started could fill. GUI thread.
class CDataSearch {
public:
    // The directories searched, in order: absolute WH_DATADIR entries, the program's directory, the prefix's
    // "share", then the system data directories.
    static std::vector<wxString> SearchPath();

    // The directory under which file (starting with "/", "*" matching one subdirectory level) exists,
    // trying each entry d as d, d/share/wharfside and d/wharfside, then d/.. and d/../share/wharfside, then
    // d/../..; empty when none holds it.
    static wxString FindDataDir(const wxString& file);
    static bool FileExistsWithWildcard(const wxString& path);

    // The directory of the defaults file "baysetting.xml": ~/.wharfside, /etc/bayhold, then the data
    // directories; empty when none.
    static wxString FindSettingsDir();

    // The SFTP helper "zuzozi": WH_ZUZOZI when it is an absolute path to an executable regular file, then
    // the program's directory, the prefix's bin and libexec, then the absolute PATH entries. The engine runs
    // it without a shell, so the path is stored as it is, blanks and all. Empty when not found.
    static wxString FindSftpHelper();

    // The program file the searches start from; a test sets another (empty: the running program's).
    static void SetProgramPath(const wxString& path);
    static wxString GetProgramPath();
};

#endif
