#ifndef CARGOHOLD_UI_QUEUEFILE_H
#define CARGOHOLD_UI_QUEUEFILE_H

#include <wx/string.h>

class CQueueListModel;

// The queue's XML form in a file of its own ("Wharfside3" > "Queue"), for export and import and for queue-run.
// The queue itself is never kept across runs; these run only when asked. GUI thread only.

// Written through CXmlFile: a temporary file, flushed to disk, then renamed over the old one.
bool SaveQueueFile(const CQueueListModel& queue, const wxString& path, wxString* error = nullptr);
// The number of items imported, or -1 when the file cannot be read or is not the client's.
int LoadQueueFile(CQueueListModel& queue, const wxString& path, wxString* error = nullptr);

#endif
