#ifndef CARGOHOLD_UI_ASCIITYPERULES_H
#define CARGOHOLD_UI_ASCIITYPERULES_H

#include "server.h"

#include <wx/string.h>

#include <vector>

// Whether a queued file goes in ASCII or in binary mode. This client transfers every file in binary mode: both
// tests answer "not ASCII" for every name and every server type, whatever "Ascii Binary mode" and the automatic
// ASCII options hold. The queue, the manual transfer and dropped files ask here all the same, so that the
// decision has one place. GUI thread only.
class CAsciiTypeRules {
public:
    static bool UseAsciiForUpload(const wxString& localFile, ServerTypeId serverType);
    static bool UseAsciiForDownload(const wxString& remoteFile, ServerTypeId serverType);
    // Re-reads "Auto Ascii files" (the main frame at its start and after the settings changed); no decision
    // reads the list.
    static void RebuildExtensionList();
    static const std::vector<wxString>& ExtensionList();
};

#endif
