#ifndef CARGOHOLD_UI_PANES_DROPPEDFILES_H
#define CARGOHOLD_UI_PANES_DROPPEDFILES_H

#include <wx/arrstr.h>
#include <wx/string.h>

#include <functional>

class CContextState;
class CLocalConflictAsker;
class CLocalConflictResolver;
class CLocalPathName;
class CRemoteDataPayload;
class CServerPath;

// What a drop ends in for a tab: local paths queued for upload into target (a subdirectory of the current remote
// directory, ".." its parent), remote entries queued for download into localDir (false, queueing nothing, for
// folders), and local paths copied or moved into targetDir. queueOnly leaves the queue stopped. GUI thread.
void UploadDroppedFiles(CContextState& state, const wxArrayString& paths, const CServerPath& target, bool queueOnly);
void UploadDroppedFilesToSubdir(CContextState& state, const wxArrayString& paths, const wxString& subdir,
                                bool queueOnly);
bool DownloadDroppedFiles(CContextState& state, const CRemoteDataPayload& data, const wxString& localDir,
                          bool queueOnly);
// An existing name is replaced, skipped or renamed as the asker answers (skipped without one); a file and a
// folder never replace each other.
void HandleDroppedLocalFiles(CContextState& state, const wxArrayString& paths, const wxString& targetDir, bool copy,
                             CLocalConflictAsker* asker = nullptr);
// Copies the tree breadth first into targetParent, skipping links to directories; refused into itself or beside
// itself under its own name. Into an existing folder of the same name it merges, asking the resolver about each
// existing name (skipping them without one).
bool CopyLocalTree(const CLocalPathName& source, const CLocalPathName& targetParent,
                   CLocalConflictResolver* resolver = nullptr);
// "file://" and the path's bytes in the C locale's encoding, percent-escaped.
wxString LocalPathToUrl(const wxString& path);
// What a local name that cannot be decoded shows, once per run (the application's warning).
void SetEncodingWarning(std::function<void()> warning);

#endif
