#ifndef CARGOHOLD_UI_SETTINGSDIR_H
#define CARGOHOLD_UI_SETTINGSDIR_H

#include <wx/string.h>

// The per-user settings directory: option "Config Location" of the options store, a full path without a
// trailing separator; empty while there is no store. Every per-user file of the client lives there.
wxString GetSettingsDir();

// A file in the settings directory; empty while there is no settings directory.
wxString GetSettingsFilePath(const wxString& fileName);

// Where the settings directory is, from the "Config Location" text of the defaults file: ".bayhold" under the
// home directory when the text is empty; otherwise the text with "$NAME" path pieces replaced by the
// environment ("$$" for a literal "$"), "~", "." and ".." resolved, and a relative path taken against the
// defaults directory (the working directory when that is empty). No trailing separator.
wxString ResolveSettingsDir(const wxString& configLocation, const wxString& defaultsDir);

// Creates the directory (one level) with mode 0700 when it is missing; true when it exists afterwards.
bool CreateSettingsDir(const wxString& dir);

#endif
