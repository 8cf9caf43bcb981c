/*
 * Defines the two event types that a file list posts to itself.
 */
#include "panes/filelistctrl.h"

wxDEFINE_EVENT(wxEVT_FILELIST_FOCUSCHANGE, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_FILELIST_MOUSEDOWN, wxCommandEvent);
