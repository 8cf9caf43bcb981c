#ifndef CARGOHOLD_UI_DELETEQUESTION_H
#define CARGOHOLD_UI_DELETEQUESTION_H

#include <wx/string.h>

// The question asked before remote files and directories are deleted, its counts in the singular or plural
// form of the translation: files only, directories only, or both joined in "Really delete %s and %s?".
// Empty when both counts are 0. GUI thread only.
wxString RemoteDeleteQuestion(int files, int directories);

#endif
