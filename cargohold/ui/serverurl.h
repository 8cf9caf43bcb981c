#ifndef CARGOHOLD_UI_SERVERURL_H
#define CARGOHOLD_UI_SERVERURL_H

#include "server.h"
#include "serverpath.h"

#include <wx/string.h>

// The URL of a remote path as the copy-URL commands put it on the clipboard: the server with its protocol
// prefix (never its password), then the path's display text with every character outside the unreserved set
// and "/" percent-encoded as UTF-8, so that a name's blanks, "#", "?" or "%" cannot change what the URL names.
wxString ServerPathUrl(const CServerRecord& server, const CServerPath& path);
wxString PercentEncodePath(const wxString& path);

#endif
