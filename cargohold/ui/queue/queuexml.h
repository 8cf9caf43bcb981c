#ifndef CARGOHOLD_UI_QUEUEXML_H
#define CARGOHOLD_UI_QUEUEXML_H

class CQueueListModel;
class TiXmlElement;

// The queue's XML form: the queued-files list written into an element and read back from one, for the export
// and import dialogs and the queue file (queuefile.h). Each item writes its own element (WriteXml of the queue
// items); the reader takes only what is safe to run. GUI thread only.

// Appends one "Server" element per server item to the element's "Queue" child, made when missing; what that
// child held stays, so writing twice appends the servers twice.
void WriteQueueXml(const CQueueListModel& queue, TiXmlElement* element);
// Reads what is valid and skips the rest; every item arrives queued. With commitPerServer each server's items
// are committed as they come, else once at the end. Returns the number of items added.
int ImportQueueXml(CQueueListModel& queue, const TiXmlElement* queueElement, bool commitPerServer);

#endif
