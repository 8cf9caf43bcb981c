#ifndef CARGOHOLD_UI_XMLFILE_H
#define CARGOHOLD_UI_XMLFILE_H

#include <tinyxml.h>

#include <wx/filename.h>
#include <wx/string.h>

#include <memory>
#include <sys/types.h>

// One XML data file of the client, with the root element "Wharfside3": loads it, checks the root, tells when
// another process rewrote it since this object's last load or save, and saves it safely (xmlfunctions.h).
// Takes no lock: callers hold the lock of their file's type around load and save. GUI thread only.
class CXmlFile {
public:
    explicit CXmlFile(const wxFileName& fileName = wxFileName());
    // The base name, with ".xml", in the settings directory.
    explicit CXmlFile(const wxString& baseName);
    virtual ~CXmlFile();
    CXmlFile(const CXmlFile&) = delete;
    CXmlFile& operator=(const CXmlFile&) = delete;

    // The base name with ".xml" in the directory of option "Config Location" at this moment; unset while
    // there is no settings directory.
    void SetFileName(const wxString& baseName);
    const wxFileName& GetFileName() const { return m_fileName; }

    // Loads the file (a set name replaces the stored one) and answers its root, or null. A missing or empty
    // file becomes a new document written at once when createIfMissing is set. On a failure with a reason
    // the error text says what went wrong.
    TiXmlElement* Load(const wxFileName& fileName = wxFileName(), bool createIfMissing = false);
    TiXmlElement* LoadFromSettingsDir(const wxString& baseName, bool createIfMissing);

    // The root "Wharfside3", or null; a document without it is dropped.
    TiXmlElement* GetRootElement();
    TiXmlElement* PeekRootElement() const;
    TiXmlElement* CreateEmptyDocument();
    void CloseDocument();

    // True when the file changed since the last load or save: it is gone, or its modification time (to the
    // nanosecond), size or inode differ. False when no name or no time is known.
    bool ChangedOnDisk() const;

    // Without an error out-parameter a failure shows a message box.
    bool Save(wxString* error = nullptr);

    wxString GetError() const { return m_error; }

    // The document printed compactly, for copying into a buffer (drag and drop).
    size_t GetPrintedSize();
    void CopyPrintedData(char* destination) const;
    // Replaces the document by one parsed from UTF-8 text; false, without a document, unless the root fits.
    bool LoadFromData(const char* data);

private:
    struct FileStamp {
        bool valid = false;
        long long seconds = 0;
        long nanoseconds = 0;
        off_t size = 0;
        ino_t inode = 0;
        dev_t device = 0;
        bool operator==(const FileStamp& other) const;
    };

    static FileStamp ReadStamp(const wxFileName& fileName);
    void RecordStamp();

    wxFileName m_fileName;
    FileStamp m_stamp;
    std::unique_ptr<TiXmlDocument> m_document;
    std::unique_ptr<TiXmlPrinter> m_printer;
    wxString m_error;
};

#endif
