/*
 * Writes a queue to an XML file and reads one back, leaving the format of the items to
 * WriteQueueXml and ImportQueueXml. Both functions report failure through the return value and, if
 * the caller passed a string, a message.
 */
#include "queue/queuefile.h"

#include "app/xmlfile.h"
#include "queue/queuexml.h"

#include <tinyxml.h>

#include <wx/intl.h>

bool SaveQueueFile(const CQueueListModel& queue, const wxString& path, wxString* error) {
    CXmlFile file{wxFileName(path)};
    TiXmlElement* const root = file.CreateEmptyDocument();
    if (!root) {
        if (error)
            *error = _("Could not create the XML document.");
        return false;
    }
    WriteQueueXml(queue, root);
    wxString reason;
    if (!file.Save(&reason)) {
        if (error)
            *error = reason;
        return false;
    }
    return true;
}

int LoadQueueFile(CQueueListModel& queue, const wxString& path, wxString* error) {
    CXmlFile file{wxFileName(path)};
    TiXmlElement* const root = file.Load();
    if (!root) {
        if (error)
            *error = file.GetError().empty() ? wxString(_("Not a queue file of this program.")) : file.GetError();
        return -1;
    }
    const TiXmlElement* const element = root->FirstChildElement("Queue");
    if (!element) {
        if (error)
            *error = _("The file holds no queue.");
        return -1;
    }
    // Import starts only after the root and the queue element were found, so the failures above
    // leave the given queue unchanged.
    return ImportQueueXml(queue, element, false);
}
