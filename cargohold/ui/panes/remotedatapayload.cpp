/*
 * Turns a drag of remote entries into NUL-terminated XML text and reads such text back. The
 * sending side runs AddEntry, BuildPayload, GetPayloadSize and CopyPayload in that order, since
 * the copy depends on the printed size. The receiving side calls ReadPayload alone, which fills
 * the same members and returns false as soon as a required part is absent.
 */
#include "panes/remotedatapayload.h"

#include "app/xmlfunctions.h"

#include <unistd.h>

#include <cstring>

CRemoteDataPayload::CRemoteDataPayload() : m_processId(-1) {}

CRemoteDataPayload::CRemoteDataPayload(const CServerRecord& server, const CServerPath& path)
    : m_server(server), m_path(path), m_processId(static_cast<int>(getpid())) {}

void CRemoteDataPayload::AddEntry(const wxString& name, bool isDirectory, std::int64_t size, bool isLink) {
    m_entries.push_back({name, isDirectory, size, isLink});
}

void CRemoteDataPayload::BuildPayload() {
    TiXmlElement* root = m_document.CreateEmptyDocument();
    // Text printed from an earlier document no longer counts, so CopyPayload refuses until
    // GetPayloadSize has run again.
    m_printed = false;
    if (!root)
        return;
    auto* object = root->LinkEndChild(new TiXmlElement("RemoteDataObject"))->ToElement();
    XmlAddNumberChild(object, "ProcessId", m_processId);

    // The record without its secrets: the logon type that asks for them stands in for one that has them.
    auto* server = object->LinkEndChild(new TiXmlElement("Server"))->ToElement();
    // The logon type is changed on a copy, so m_server and GetServer keep the real one.
    CServerRecord shown = m_server;
    if (shown.GetLogonType() == NORMAL || shown.GetLogonType() == ACCOUNT)
        shown.SetLogonType(ASK);
    XmlWriteServer(server, shown);
    for (const char* secret : {"Pass", "Account"}) {
        // Removing in a loop also catches repeated elements; it ends when no child of that name is
        // left.
        while (TiXmlElement* element = server->FirstChildElement(secret))
            server->RemoveChild(element);
    }

    XmlAddTextChild(object, "Path", m_path.GetSafePath());
    auto* files = object->LinkEndChild(new TiXmlElement("Files"))->ToElement();
    for (const CRemoteDataEntry& entry : m_entries) {
        auto* file = files->LinkEndChild(new TiXmlElement("File"))->ToElement();
        XmlAddTextChild(file, "Name", entry.name);
        XmlAddNumberChild(file, "Dir", entry.isDirectory ? 1 : 0);
        // Written as text to keep all 64 bits; -1 for an unknown size passes through and
        // ReadPayload accepts it.
        XmlAddTextChild(file, "Size", wxString::Format(L"%lld", static_cast<long long>(entry.size)));
        XmlAddNumberChild(file, "Link", entry.isLink ? 1 : 0);
    }
}

// Has to run after BuildPayload and before CopyPayload, whose buffer needs at least the returned
// number of bytes: 500 printed bytes give 501.
std::size_t CRemoteDataPayload::GetPayloadSize() {
    if (!m_document.PeekRootElement())
        return 0;
    m_printedSize = m_document.GetPrintedSize();
    m_printed = true;
    return m_printedSize + 1;
}

bool CRemoteDataPayload::CopyPayload(void* buffer) const {
    if (!m_document.PeekRootElement() || !m_printed)
        return false;
    // The toolkit asks for the size first, which prints the document; the copy is of that text.
    auto* bytes = static_cast<char*>(buffer);
    m_document.CopyPrintedData(bytes);
    bytes[m_printedSize] = 0;
    return true;
}

bool CRemoteDataPayload::ReadPayload(std::size_t length, const void* buffer) {
    const char* bytes = static_cast<const char*>(buffer);
    // Testing the last byte first guarantees that strlen below stops inside the buffer.
    if (length == 0 || !bytes || bytes[length - 1] != 0)
        return false;
    // The text ends at the first NUL; one inside the buffer cuts the document short, which the parser rejects.
    if (std::strlen(bytes) != length - 1)
        return false;
    if (!m_document.LoadFromData(bytes))
        return false;
    TiXmlElement* root = m_document.GetRootElement();
    if (!root)
        return false;
    TiXmlElement* object = root->FirstChildElement("RemoteDataObject");
    if (!object)
        return false;

    m_processId = XmlGetChildInt(object, "ProcessId", -1);
    // -1 stands for a missing number here, so a sender that wrote -1 is refused as well.
    if (m_processId == -1)
        return false;

    const TiXmlElement* server = object->FirstChildElement("Server");
    m_server = CServerRecord();
    if (!server || !XmlReadServer(server, m_server))
        return false;

    const wxString path = XmlGetChildText(object, "Path");
    if (path.empty() || !m_path.SetSafePath(path))
        return false;

    m_entries.clear();
    const TiXmlElement* files = object->FirstChildElement("Files");
    if (!files)
        return false;
    for (const TiXmlElement* file = files->FirstChildElement("File"); file; file = file->NextSiblingElement("File")) {
        CRemoteDataEntry entry;
        entry.name = XmlGetChildText(file, "Name");
        if (entry.name.empty())
            return false;
        // A missing Dir fails the whole payload; of the other values, 1 means directory and the
        // rest mean file.
        const int dir = XmlGetChildInt(file, "Dir", -1);
        if (dir == -1)
            return false;
        entry.isDirectory = dir == 1;
        // The default -2 lies below the valid -1 for an unknown size, so a missing Size is told
        // apart from an unknown one.
        entry.size = XmlGetChildInt64(file, "Size", -2);
        if (entry.size < -1)
            return false;
        // Only the exact text 1 marks a link.
        entry.isLink = XmlGetChildText(file, "Link") == L"1";
        m_entries.push_back(entry);
    }
    return true;
}
