/*
 * Builds an ordered list of directories and probes it for a file, so the earliest entry that holds
 * the file decides the answer. GetProgramPath feeds ProgramDir and Prefix, which in turn supply
 * entries to both SearchPath and FindSftpHelper; FindSettingsDir tries two fixed places before it
 * falls back on FindDataDir. Nothing is cached: each search reads the environment and the file
 * system again. The one piece of shared state is programPathOverride, so a path set there affects
 * the searches that follow it.
 */
#include "app/datasearch.h"

#include "app/binreloc.h"

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

wxString programPathOverride;

// stat follows symbolic links, so a link to an executable passes. The regular-file test is needed
// because directories usually carry the execute bit too.
bool IsExecutableFile(const wxString& path) {
    struct stat info;
    const wxCharBuffer native = path.fn_str();
    return stat(native, &info) == 0 && S_ISREG(info.st_mode) && access(native, X_OK) == 0;
}

wxString ProgramDir() {
    const wxString program = CDataSearch::GetProgramPath();
    if (program.empty())
        return wxString();
    return wxString::FromUTF8(BinRelocExtractDir(std::string(program.utf8_str())));
}

wxString Prefix() {
    const wxString program = CDataSearch::GetProgramPath();
    if (program.empty())
        return wxString();
    return wxString::FromUTF8(BinRelocExtractPrefix(std::string(program.utf8_str())));
}

} // namespace

void CDataSearch::SetProgramPath(const wxString& path) {
    programPathOverride = path;
}

wxString CDataSearch::GetProgramPath() {
    if (!programPathOverride.empty())
        return programPathOverride;
    return wxString::FromUTF8(BinRelocProgramPath());
}

std::vector<wxString> CDataSearch::SearchPath() {
    std::vector<wxString> path;
    wxString dataDirs;
    if (wxGetEnv(L"WH_DATADIR", &dataDirs)) {
        // A relative entry would be taken against the working directory.
        wxStringTokenizer tokens(dataDirs, L":");
        while (tokens.HasMoreTokens()) {
            const wxString entry = tokens.GetNextToken();
            // Empty entries, as in "/a::/b", fail this test too and are dropped.
            if (entry.StartsWith(L"/"))
                path.push_back(entry);
        }
    }
    const wxString programDir = ProgramDir();
    if (!programDir.empty())
        path.push_back(programDir);
    const wxString prefix = Prefix();
    // With the root as prefix, plain joining would give "//share".
    if (!prefix.empty())
        path.push_back(prefix == L"/" ? wxString(L"/share") : prefix + L"/share");
    path.push_back(L"/usr/share/wharfside");
    path.push_back(L"/usr/local/share/wharfside");
    return path;
}

bool CDataSearch::FileExistsWithWildcard(const wxString& path) {
    const int star = path.Find(L'*');
    if (star == wxNOT_FOUND)
        return wxFileName::FileExists(path);
    const wxString before = path.Left(star);
    const wxString after = path.Mid(star + 1);
    // Most candidates are guesses, and opening a directory that does not exist would otherwise log
    // an error.
    wxLogNull noLog;
    wxDir dir(before);
    if (!dir.IsOpened())
        return false;
    wxString name;
    for (bool more = dir.GetFirst(&name, wxString(), wxDIR_DIRS); more; more = dir.GetNext(&name))
        if (FileExistsWithWildcard(before + name + after))
            return true;
    return false;
}

wxString CDataSearch::FindDataDir(const wxString& file) {
    const std::vector<wxString> path = SearchPath();
    for (const wxString& d : path) {
        if (FileExistsWithWildcard(d + file))
            return d;
        if (FileExistsWithWildcard(d + L"/share/wharfside" + file))
            return d + L"/share/wharfside";
        if (FileExistsWithWildcard(d + L"/wharfside" + file))
            return d + L"/wharfside";
    }
    // Parent directories come in loops of their own, so a direct hit in a late entry such as
    // /usr/share/wharfside wins over a guess above an earlier one. The ".." stays in the returned
    // path.
    for (const wxString& d : path) {
        if (FileExistsWithWildcard(d + L"/.." + file))
            return d + L"/..";
        if (FileExistsWithWildcard(d + L"/../share/wharfside" + file))
            return d + L"/../share/wharfside";
    }
    for (const wxString& d : path)
        if (FileExistsWithWildcard(d + L"/../../" + file))
            return d + L"/../..";
    return wxString();
}

wxString CDataSearch::FindSettingsDir() {
    const wxString home = wxGetHomeDir();
    // An empty home would turn this into "/.wharfside" at the file system root.
    if (!home.empty() && wxFileName::FileExists(home + L"/.wharfside/baysetting.xml"))
        return home + L"/.wharfside";
    if (wxFileName::FileExists(L"/etc/bayhold/baysetting.xml"))
        return L"/etc/bayhold";
    return FindDataDir(L"/baysetting.xml");
}

wxString CDataSearch::FindSftpHelper() {
    wxString fromEnvironment;
    // An unusable value does not end the search; the directories below are still tried.
    if (wxGetEnv(L"WH_ZUZOZI", &fromEnvironment) && fromEnvironment.StartsWith(L"/") &&
        IsExecutableFile(fromEnvironment))
        return fromEnvironment;

    std::vector<wxString> dirs;
    const wxString programDir = ProgramDir();
    if (!programDir.empty())
        dirs.push_back(programDir);
    const wxString prefix = Prefix();
    if (!prefix.empty()) {
        const wxString base = prefix == L"/" ? wxString() : prefix;
        dirs.push_back(base + L"/bin");
        dirs.push_back(base + L"/libexec");
    }
    wxString pathVariable;
    if (wxGetEnv(L"PATH", &pathVariable)) {
        wxStringTokenizer tokens(pathVariable, L":");
        while (tokens.HasMoreTokens()) {
            const wxString entry = tokens.GetNextToken();
            if (entry.StartsWith(L"/"))
                dirs.push_back(entry);
        }
    }
    for (const wxString& dir : dirs) {
        wxFileName candidate(dir, L"zuzozi");
        // Resolves "." and ".." before the test, so the path tested is the path returned. A
        // relative directory would be taken against "/", not the working directory.
        candidate.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE, L"/");
        if (IsExecutableFile(candidate.GetFullPath()))
            return candidate.GetFullPath();
    }
    return wxString();
}
