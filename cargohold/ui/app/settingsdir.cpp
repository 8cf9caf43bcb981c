/*
 * Determines where the client's settings live, creates that directory and builds paths inside it.
 * The getters read the location from the option store, so they give an empty string until the
 * store exists, and callers must check for that.
 */
#include "app/settingsdir.h"

#include "app/options.h"

#include <wx/filename.h>
#include <wx/utils.h>

#include <sys/stat.h>

wxString GetSettingsDir() {
    COptions* options = COptions::Instance();
    if (!options)
        return wxString();
    return options->GetOptionText(OPTION_DEFAULT_SETTINGSDIR);
}

wxString GetSettingsFilePath(const wxString& fileName) {
    const wxString dir = GetSettingsDir();
    if (dir.empty())
        return wxString();
    return dir + L"/" + fileName;
}

namespace {

// "$NAME" pieces of the path; a piece is what lies between two separators, either "/" or "\".
wxString ExpandPieces(const wxString& text) {
    wxString result;
    wxString piece;
    // Ends a piece at a separator or at the end of the text. The piece of an unset variable is
    // kept as written.
    auto flush = [&]() {
        if (piece.StartsWith(L"$$"))
            result += piece.Mid(1);
        else if (piece.StartsWith(L"$")) {
            wxString value;
            if (wxGetEnv(piece.Mid(1), &value))
                result += value;
            else
                result += piece;
        } else
            result += piece;
        piece.clear();
    };
    for (wxUniChar c : text) {
        if (c == L'/' || c == L'\\') {
            flush();
            result += c;
        } else
            piece += c;
    }
    // The last piece has no separator behind it, such as "x" in "$HOME/x", and would be lost
    // without this call.
    flush();
    return result;
}

} // namespace

wxString ResolveSettingsDir(const wxString& configLocation, const wxString& defaultsDir) {
    wxString path;
    if (configLocation.empty())
        path = wxGetHomeDir() + L"/.bayhold";
    else
        path = ExpandPieces(configLocation);

    // DirName treats the last component as a directory too, not as a file name.
    wxFileName name = wxFileName::DirName(path);
    const wxString base = defaultsDir.empty() ? wxGetCwd() : defaultsDir;
    name.Normalize(wxPATH_NORM_ENV_VARS | wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE, base);
    wxString dir = name.GetPath(wxPATH_GET_VOLUME);
    if (dir.empty())
        dir = L"/";
    return dir;
}

bool CreateSettingsDir(const wxString& dir) {
    if (dir.empty())
        return false;
    struct stat info;
    const wxCharBuffer native = dir.fn_str();
    // stat follows links, so a link to a directory is accepted.
    if (stat(native, &info) == 0)
        return S_ISDIR(info.st_mode);
    // Creates one level only; a missing parent makes this fail.
    return mkdir(native, 0700) == 0;
}
