#ifndef CARGOHOLD_UI_LOCALNAMES_H
#define CARGOHOLD_UI_LOCALNAMES_H

#include <wx/string.h>

// Local names made from remote names. Every place that turns a remote entry into a local file or directory
// name (downloads of files and of links that are files, directories of recursive downloads, dropped entries)
// goes through LocalNameForRemote, so that a name the server sends can never leave the receiving directory.
// Reads "Enable invalid char filter", "Invalid char replace" and "Strip VMS revisions". GUI thread only.

// Every "/" is replaced by the first character of "Invalid char replace" (dropped when that option is empty)
// while "Enable invalid char filter" is on, by "_" while it is off; a name that is exactly "." or ".." gets
// an underscore in front.
wxString ReplaceInvalidCharacters(const wxString& name);

// Takes a trailing ";" plus decimal digits (a VMS file revision) off the name; a name whose only ";" is its
// first character, or that ends in the ";", or has anything but digits after its last ";", stays as it is.
wxString DropVmsVersionSuffix(const wxString& name);

// The local name for a remote entry of a directory on a server of the given type (2 VMS): the characters
// replaced and, for a file of a VMS server with "Strip VMS revisions" on, its revision dropped. Empty when
// the result cannot be used as a name in the receiving directory: empty, ".", "..", or holding a "/" or NUL.
wxString LocalNameForRemote(const wxString& remoteName, int serverType, bool isDirectory);

// Whether a name can stand as one entry inside a local directory (the test LocalNameForRemote applies).
bool IsUsableLocalName(const wxString& name);

#endif
