/*
 * Keeps one parsed XML document together with the name and on-disk stamp of its file. Load
 * replaces the document and records the stamp, Save writes the document and records it anew, and
 * ChangedOnDisk compares it with the file's present state. Element pointers handed out belong to
 * the document and die when it is closed or replaced. For copying into a buffer, GetPrintedSize
 * must run before CopyPrintedData, because it makes the text that the latter copies.
 */
#include "app/xmlfile.h"

#include "app/settingsdir.h"
#include "app/xmlfunctions.h"

#include <wx/intl.h>

#include <cstring>
#include <sys/stat.h>

CXmlFile::CXmlFile(const wxFileName& fileName) : m_fileName(fileName) {}

CXmlFile::CXmlFile(const wxString& baseName) {
    SetFileName(baseName);
}

CXmlFile::~CXmlFile() = default;

void CXmlFile::SetFileName(const wxString& baseName) {
    const wxString dir = GetSettingsDir();
    m_fileName = dir.empty() ? wxFileName() : wxFileName(dir, baseName + L".xml");
    // An invalid stamp makes ChangedOnDisk answer false until the next load or save.
    m_stamp = FileStamp();
}

TiXmlElement* CXmlFile::Load(const wxFileName& fileName, bool createIfMissing) {
    if (fileName.IsOk()) {
        m_fileName = fileName;
        m_stamp = FileStamp();
    }
    if (!m_fileName.IsOk())
        return nullptr;

    // Roots answered by earlier calls dangle from here on, even if this load fails.
    CloseDocument();
    const wxString path = m_fileName.GetFullPath();
    wxString reason;
    TiXmlElement* root = XmlOpenRootElement(path, createIfMissing, &reason);
    if (!root) {
        if (!reason.empty())
            m_error = wxString::Format(_("The file '%s' could not be loaded."), path) + L"\n" + reason;
        m_stamp = FileStamp();
        return nullptr;
    }
    // The opened document is reachable through its root alone; ownership passes to this object
    // here.
    m_document.reset(root->GetDocument());
    RecordStamp();
    return root;
}

TiXmlElement* CXmlFile::LoadFromSettingsDir(const wxString& baseName, bool createIfMissing) {
    const wxString dir = GetSettingsDir();
    if (dir.empty())
        return nullptr;
    return Load(wxFileName(dir, baseName + L".xml"), createIfMissing);
}

TiXmlElement* CXmlFile::GetRootElement() {
    if (!m_document)
        return nullptr;
    TiXmlElement* root = m_document->FirstChildElement(xmlRootName);
    // Unlike PeekRootElement, this drops a document with the wrong root.
    if (!root)
        CloseDocument();
    return root;
}

TiXmlElement* CXmlFile::PeekRootElement() const {
    return m_document ? m_document->FirstChildElement(xmlRootName) : nullptr;
}

TiXmlElement* CXmlFile::CreateEmptyDocument() {
    m_document.reset(XmlCreateEmptyDocument());
    return m_document->FirstChildElement(xmlRootName);
}

void CXmlFile::CloseDocument() {
    m_document.reset();
}

bool CXmlFile::FileStamp::operator==(const FileStamp& other) const {
    return valid == other.valid && seconds == other.seconds && nanoseconds == other.nanoseconds && size == other.size &&
           inode == other.inode && device == other.device;
}

CXmlFile::FileStamp CXmlFile::ReadStamp(const wxFileName& fileName) {
    FileStamp stamp;
    struct stat info;
    // A file that cannot be examined yields an invalid stamp, which ChangedOnDisk takes as gone.
    if (!fileName.IsOk() || stat(fileName.GetFullPath().fn_str(), &info) != 0)
        return stamp;
    stamp.valid = true;
    stamp.seconds = info.st_mtim.tv_sec;
    stamp.nanoseconds = info.st_mtim.tv_nsec;
    stamp.size = info.st_size;
    stamp.inode = info.st_ino;
    stamp.device = info.st_dev;
    return stamp;
}

void CXmlFile::RecordStamp() {
    m_stamp = ReadStamp(m_fileName);
}

bool CXmlFile::ChangedOnDisk() const {
    if (!m_fileName.IsOk() || !m_stamp.valid)
        return false;
    const FileStamp now = ReadStamp(m_fileName);
    return !now.valid || !(now == m_stamp);
}

bool CXmlFile::Save(wxString* error) {
    if (!m_fileName.IsOk() || !m_document)
        return false;
    const bool saved = XmlSaveDocument(m_fileName.GetFullPath(), m_document->FirstChildElement(xmlRootName), error);
    // Without a new stamp, this object's own write would look like a change by another process.
    RecordStamp();
    return saved;
}

size_t CXmlFile::GetPrintedSize() {
    if (!m_document)
        return 0;
    // The printer is kept as a snapshot, so later changes to the document do not alter what gets
    // copied.
    m_printer = std::make_unique<TiXmlPrinter>();
    m_printer->SetStreamPrinting();
    m_document->Accept(m_printer.get());
    return m_printer->Size();
}

void CXmlFile::CopyPrintedData(char* destination) const {
    // Copies no terminating null; the destination needs at least the size that GetPrintedSize
    // answered.
    if (m_printer)
        std::memcpy(destination, m_printer->CStr(), m_printer->Size());
}

bool CXmlFile::LoadFromData(const char* data) {
    // A process-wide TinyXML setting; by default the parser would collapse runs of blanks in
    // texts.
    TiXmlBase::SetCondenseWhiteSpace(false);
    m_document = std::make_unique<TiXmlDocument>();
    m_document->Parse(data);
    if (m_document->Error() || !m_document->FirstChildElement(xmlRootName)) {
        CloseDocument();
        return false;
    }
    return true;
}
