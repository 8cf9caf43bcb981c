#ifndef CARGOHOLD_UI_REMOTEURL_H
#define CARGOHOLD_UI_REMOTEURL_H

#include "server.h"
#include "serverpath.h"

#include <wx/string.h>

#include <vector>

// The URLs of remote entries as the panes copy them to the clipboard: the protocol prefix always, the user
// unless the logon is anonymous, never the password, the port only when it is not the protocol's default,
// and each path segment percent-encoded as UTF-8, so that a name holding "#", "%" or "?" still names itself.
// GUI thread only.

// Every byte of the text's UTF-8 form outside the unreserved characters and "!$&'()*+,=:@" as "%XX".
wxString EncodeUrlSegment(const wxString& text);

// "prefix://[user@]host[:port]".
wxString RemoteUrlServerPart(const CServerRecord& server);

// The URL of the entry name in directory path; an empty name gives the directory's own URL, written as the
// path is shown ("/pub/sub", the root "/"). A path in another notation (VMS, DOS ...) goes as its own text,
// encoded whole but for its slashes.
wxString RemoteUrl(const CServerRecord& server, const CServerPath& path, const wxString& name = wxString());

// One URL per name, each line ending in a line feed.
wxString RemoteUrlLines(const CServerRecord& server, const CServerPath& path, const std::vector<wxString>& names);

#endif
