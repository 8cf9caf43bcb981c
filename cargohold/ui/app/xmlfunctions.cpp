/*
 * Builds, reads, loads and saves TinyXML trees, with wxString on the outside and UTF-8 inside, and
 * converts server records to and from elements. XmlOpenRootElement either parses an existing file
 * through XmlLoadDocument or creates a document and writes it with XmlSaveDocument. Saving goes
 * through a backup, a temporary file and a rename. XmlWriteServer and XmlReadServer must agree on
 * element names and texts, and both leave passwords to the protected-text pair. The file functions
 * take no lock.
 */
#include "app/xmlfunctions.h"

#include "app/messagebox.h"
#include "app/options.h"
#include "app/passwordcrypt.h"

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

const char* const xmlRootName = "Wharfside3";

std::string XmlToUtf8(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

wxString XmlFromUtf8(const char* text) {
    // Accepting null lets XmlGetAttributeText pass on the result for an absent attribute directly.
    if (!text || !*text)
        return wxString();
    return wxString::FromUTF8(text);
}

// LinkEndChild hands the new nodes to the tree without copying them, so the returned child belongs
// to element and must not be deleted by the caller.
TiXmlElement* XmlAddTextChildUtf8(TiXmlElement* element, const char* name, const std::string& text) {
    auto* child = new TiXmlElement(name);
    child->LinkEndChild(new TiXmlText(text));
    element->LinkEndChild(child);
    return child;
}

TiXmlElement* XmlAddTextChild(TiXmlElement* element, const char* name, const wxString& text) {
    return XmlAddTextChildUtf8(element, name, XmlToUtf8(text));
}

TiXmlElement* XmlAddNumberChild(TiXmlElement* element, const char* name, int value) {
    return XmlAddTextChildUtf8(element, name, std::to_string(value));
}

// Replaces the first text node and keeps child elements; the new text goes behind them.
void XmlSetElementText(TiXmlElement* element, const wxString& text) {
    for (TiXmlNode* child = element->FirstChild(); child; child = child->NextSibling()) {
        if (child->ToText()) {
            element->RemoveChild(child);
            // RemoveChild deletes the node, so the loop must not go on to its sibling.
            break;
        }
    }
    element->LinkEndChild(new TiXmlText(XmlToUtf8(text)));
}

namespace {

// Looks at the very first child alone: an element or comment in front of the text counts as no
// text. XmlGetElementText, by contrast, searches on.
const TiXmlText* FirstChildText(const TiXmlElement* element) {
    if (!element)
        return nullptr;
    const TiXmlNode* first = element->FirstChild();
    return first ? first->ToText() : nullptr;
}

// Reads a decimal number with an optional minus sign. A missing child or any other character, such
// as a plus sign, a blank or the letter in "12a", gives the default, never a part of the number.
template <typename Int> Int ChildNumber(const TiXmlElement* element, const char* name, Int defaultValue) {
    const TiXmlText* text = FirstChildText(element ? element->FirstChildElement(name) : nullptr);
    if (!text)
        return defaultValue;
    const char* p = text->Value();
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    // Unsigned arithmetic: the value wraps in its width instead of overflowing.
    using Unsigned = std::make_unsigned_t<Int>;
    // For "-42" as a 32-bit int the loop gathers 42, the negation wraps to 4294967254, and the
    // cast gives -42. Too large a number wraps as well: 4294967297 reads as 1.
    Unsigned value = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9')
            return defaultValue;
        value = value * 10 + static_cast<Unsigned>(*p - '0');
    }
    if (negative)
        value = Unsigned(0) - value;
    return static_cast<Int>(value);
}

} // namespace

wxString XmlGetChildText(const TiXmlElement* element, const char* name) {
    const TiXmlText* text = FirstChildText(element ? element->FirstChildElement(name) : nullptr);
    return text ? XmlFromUtf8(text->Value()) : wxString();
}

wxString XmlGetChildTextTrimmed(const TiXmlElement* element, const char* name) {
    wxString text = XmlGetChildText(element, name);
    text.Trim(true).Trim(false);
    return text;
}

wxString XmlGetElementText(const TiXmlElement* element) {
    if (!element)
        return wxString();
    for (const TiXmlNode* child = element->FirstChild(); child; child = child->NextSibling()) {
        if (const TiXmlText* text = child->ToText())
            return XmlFromUtf8(text->Value());
    }
    return wxString();
}

wxString XmlGetElementTextTrimmed(const TiXmlElement* element) {
    wxString text = XmlGetElementText(element);
    text.Trim(true).Trim(false);
    return text;
}

int XmlGetChildInt(const TiXmlElement* element, const char* name, int defaultValue) {
    return ChildNumber<int>(element, name, defaultValue);
}

std::int64_t XmlGetChildInt64(const TiXmlElement* element, const char* name, std::int64_t defaultValue) {
    return ChildNumber<std::int64_t>(element, name, defaultValue);
}

// The first character decides: "0" is false, "1" and also "10" are true, and a word such as "true"
// gives the default.
bool XmlGetChildBool(const TiXmlElement* element, const char* name, bool defaultValue) {
    const TiXmlText* text = FirstChildText(element ? element->FirstChildElement(name) : nullptr);
    if (!text)
        return defaultValue;
    if (text->Value()[0] == '0')
        return false;
    if (text->Value()[0] == '1')
        return true;
    return defaultValue;
}

void XmlSetAttributeText(TiXmlElement* element, const char* name, const wxString& text) {
    element->SetAttribute(name, XmlToUtf8(text));
}

wxString XmlGetAttributeText(const TiXmlElement* element, const char* name) {
    return XmlFromUtf8(element->Attribute(name));
}

// More lenient than the child readers: "12px" gives 12, and an absent attribute or a text without
// a number gives 0.
int XmlGetAttributeInt(const TiXmlElement* element, const char* name) {
    const char* value = element->Attribute(name);
    if (!value)
        return 0;
    return static_cast<int>(std::strtol(value, nullptr, 10));
}

void XmlSetAttributeInt(TiXmlElement* element, const char* name, int value) {
    element->SetAttribute(name, value);
}

// Answers the first match among the direct children. A null name accepts any tag, and children
// without the attribute are passed over.
TiXmlElement* XmlFindChildWithAttribute(TiXmlElement* element, const char* name, const char* attribute,
                                        const char* value) {
    for (TiXmlElement* child = name ? element->FirstChildElement(name) : element->FirstChildElement(); child;
         child = name ? child->NextSiblingElement(name) : child->NextSiblingElement()) {
        const char* found = child->Attribute(attribute);
        if (found && !std::strcmp(found, value))
            return child;
    }
    return nullptr;
}

// Clear removes the children but not the attributes, so the marker has to go separately; left
// behind, it would declare a text protected that is not there. An empty password or a failed
// Protect leaves an empty, unmarked element, so the password is not written in plain form instead.
void XmlSetProtectedText(TiXmlElement* element, const wxString& password) {
    element->Clear();
    element->RemoveAttribute(CPasswordCrypt::markerAttribute);
    std::string protectedText;
    if (password.empty() || !CPasswordCrypt::Protect(password, protectedText))
        return;
    element->SetAttribute(CPasswordCrypt::markerAttribute, CPasswordCrypt::markerValue);
    element->LinkEndChild(new TiXmlText(protectedText));
}

wxString XmlGetProtectedText(const TiXmlElement* element) {
    if (!element)
        return wxString();
    const char* marker = element->Attribute(CPasswordCrypt::markerAttribute);
    // Without the expected marker the text is taken as it stands.
    if (!marker || std::strcmp(marker, CPasswordCrypt::markerValue))
        return XmlGetElementText(element);
    const TiXmlText* text = FirstChildText(element);
    wxString password;
    // A marked text that cannot be turned back gives an empty password rather than its protected
    // form.
    if (!text || !CPasswordCrypt::Unprotect(text->Value(), password))
        return wxString();
    return password;
}

// Fills a document owned by the caller. An empty document counts as loaded, so true does not
// promise a root element.
bool XmlLoadDocument(TiXmlDocument& document, const wxString& fileName, wxString* error) {
    TiXmlBase::SetCondenseWhiteSpace(false);
    // Cleared first so that a nonzero value after fopen belongs to this call.
    errno = 0;
    FILE* file = std::fopen(fileName.fn_str(), "rb");
    if (!file) {
        if (error) {
            if (errno)
                *error = wxSysErrorMsgStr(errno);
            else
                *error = _("Unknown error opening the file. Make sure the file can be accessed and is a "
                           "well-formed XML document.");
        }
        return false;
    }
    // The parser sizes its buffer from the file's length, which a directory does not have.
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        const int reason = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        std::fclose(file);
        if (error)
            *error = wxSysErrorMsgStr(reason);
        return false;
    }
    const bool loaded = document.LoadFile(file);
    std::fclose(file);
    // TinyXML reports an empty document as an error. It is cleared here so that later error checks
    // do not trip over it.
    if (loaded || document.ErrorId() == TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY) {
        document.ClearError();
        return true;
    }
    if (error)
        *error = wxString::Format(_("The XML document is not well-formed: %s"), XmlFromUtf8(document.ErrorDesc()));
    return false;
}

namespace {

void ReportSaveError(const wxString& text, wxString* error) {
    if (error)
        *error = text;
    else
        ShowMessageBox(text, _("Message"));
}

// write may take fewer bytes than asked: if it takes 4096 of 10000, the loop goes on with the
// remaining 5904. An interrupted call is repeated, and a result of 0 counts as failure so the loop
// cannot spin forever.
bool WriteFully(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Opens a file for writing with mode 0600, whatever mode an older file of that name had.
int OpenPrivate(const char* path) {
    // The mode given to open counts just for a newly created file and is cut by the umask, so
    // fchmod sets it again on the open descriptor.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd != -1 && fchmod(fd, 0600) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Copies in blocks of up to 64 KiB and answers true only if reading, writing and closing all
// succeeded; a partial copy is removed.
bool CopyFileContents(const char* from, const char* to) {
    const int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in == -1)
        return false;
    const int out = OpenPrivate(to);
    bool ok = out != -1;
    char buffer[65536];
    while (ok) {
        const ssize_t n = read(in, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        // An error ends the loop with ok false, the end of the file ends it with ok unchanged.
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        ok = WriteFully(out, buffer, static_cast<size_t>(n));
    }
    close(in);
    // A late write error may show up at close, so its result counts. It stands left of the && so
    // that the descriptor is closed even after a failure.
    if (out != -1)
        ok = close(out) == 0 && ok;
    if (!ok)
        unlink(to);
    return ok;
}

// A rename is recorded in the directory, which needs its own fsync to survive a crash. "/a/b.xml"
// gives "/a", "/b.xml" gives "/", and a bare name gives ".". Failures are ignored because the new
// file is already in place.
void SyncDirectoryOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd != -1) {
        fsync(fd);
        close(fd);
    }
}

} // namespace

// Writes the whole document that element belongs to, not just the element. A null element counts
// as success and writes nothing; an element outside a document gives false.
bool XmlSaveDocument(const wxString& fileName, const TiXmlElement* element, wxString* error) {
    if (!element)
        return true;
    const TiXmlDocument* document = element->GetDocument();
    if (!document)
        return false;

    const std::string path = static_cast<const char*>(fileName.fn_str());
    // For "layout.xml" these are "layout.xml~" and "layout.xml.tmp". The temporary file has to be
    // in the same directory, as rename cannot move a file across file systems. The names are
    // fixed, so two saves of one file must not run at once.
    const std::string backup = path + "~";
    const std::string temp = path + ".tmp";

    struct stat info;
    const bool exists = stat(path.c_str(), &info) == 0;
    // Without a backup the save ends before anything else is written.
    if (exists && !CopyFileContents(path.c_str(), backup.c_str())) {
        ReportSaveError(_("Failed to create backup copy of xml file"), error);
        return false;
    }

    // The new text goes to a temporary file that replaces the old one only once it is complete on disk, so
    // a crash or a full disk leaves either the old or the new file, never a truncated one.
    TiXmlPrinter printer;
    document->Accept(&printer);
    bool ok = false;
    const int fd = OpenPrivate(temp.c_str());
    if (fd != -1) {
        // The data must be on disk before the rename; otherwise a crash could leave the new name
        // pointing at incomplete contents.
        ok = WriteFully(fd, printer.CStr(), printer.Size()) && fsync(fd) == 0;
        // close runs whatever ok says, and the rename below is reached only if everything before
        // it succeeded.
        ok = close(fd) == 0 && ok;
        ok = ok && rename(temp.c_str(), path.c_str()) == 0;
        if (!ok)
            unlink(temp.c_str());
    }
    // The backup can go after a failure too, since nothing but a successful rename replaces the
    // old file.
    if (exists)
        unlink(backup.c_str());
    if (!ok) {
        ReportSaveError(_("Failed to write xml file"), error);
        return false;
    }
    SyncDirectoryOf(path);
    return true;
}

// The caller owns the returned document, which already has its declaration and an empty root.
TiXmlDocument* XmlCreateEmptyDocument() {
    auto* document = new TiXmlDocument;
    document->LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
    document->LinkEndChild(new TiXmlElement(xmlRootName));
    return document;
}

// The returned root belongs to a document on the heap that the caller must take over through
// GetDocument and delete in the end. After null there is nothing to free.
TiXmlElement* XmlOpenRootElement(const wxString& fileName, bool createIfMissing, wxString* error) {
    TiXmlBase::SetCondenseWhiteSpace(false);
    struct stat info;
    // A file of zero length is treated like a missing one.
    if (stat(fileName.fn_str(), &info) == 0 && info.st_size > 0) {
        auto* document = new TiXmlDocument;
        if (!XmlLoadDocument(*document, fileName, error)) {
            delete document;
            return nullptr;
        }
        TiXmlElement* root = document->FirstChildElement();
        // A file with contents but no element, for example just a declaration, gets an empty root
        // in memory; the file itself is not rewritten here.
        if (!root) {
            root = new TiXmlElement(xmlRootName);
            document->LinkEndChild(root);
            return root;
        }
        if (root->ValueStr() == xmlRootName)
            return root;
        delete document;
        if (error)
            *error = _("Unknown root element, the file does not appear to be generated by Wharfside.");
        return nullptr;
    }

    if (!createIfMissing)
        return nullptr;
    TiXmlDocument* document = XmlCreateEmptyDocument();
    TiXmlElement* root = document->FirstChildElement(xmlRootName);
    // Saving without an error argument shows a message box on failure and leaves this function's
    // error text untouched.
    if (!XmlSaveDocument(fileName, root)) {
        delete document;
        return nullptr;
    }
    return root;
}

// Rewrites element from scratch; without the Clear, a second call would add each child twice.
// Attributes are kept.
void XmlWriteServer(TiXmlElement* element, const CServerRecord& server) {
    element->Clear();
    const int kiosk = OptionNumber(OPTION_DEFAULT_KIOSKMODE);
    const LogonTypeId logonType = server.GetLogonType();

    XmlAddTextChild(element, "Host", server.GetHost());
    XmlAddNumberChild(element, "Port", static_cast<int>(server.GetPort()));
    XmlAddNumberChild(element, "Protocol", server.GetProtocol());
    XmlAddNumberChild(element, "Type", server.GetType());
    if (logonType != ANONYMOUS)
        XmlAddTextChild(element, "User", server.GetUser());
    // With any nonzero kiosk mode neither password nor account is written.
    if ((logonType == NORMAL || logonType == ACCOUNT) && kiosk == 0) {
        auto* pass = new TiXmlElement("Pass");
        element->LinkEndChild(pass);
        XmlSetProtectedText(pass, server.GetPass());
        if (logonType == ACCOUNT)
            XmlAddTextChild(element, "Account", server.GetAccount());
    }
    // XmlReadServer refuses an ACCOUNT entry without an account, so an entry stripped of it must
    // not keep that type. In kiosk mode, NORMAL and ACCOUNT are written as ASK, and the user name
    // remains.
    int writtenLogonType = logonType;
    if (kiosk != 0 && (logonType == NORMAL || logonType == ACCOUNT))
        writtenLogonType = ASK;
    XmlAddNumberChild(element, "Logontype", writtenLogonType);
    XmlAddNumberChild(element, "TimezoneOffset", server.GetTimezoneOffset());

    const char* pasvMode = "MODE_DEFAULT";
    if (server.GetPasvMode() == MODE_ACTIVE)
        pasvMode = "MODE_ACTIVE";
    else if (server.GetPasvMode() == MODE_PASSIVE)
        pasvMode = "MODE_PASSIVE";
    XmlAddTextChildUtf8(element, "PasvMode", pasvMode);
    XmlAddNumberChild(element, "MaximumMultipleConnections", server.GetMaximumMultipleConnections());

    switch (server.GetEncodingType()) {
    case ENCODING_AUTO:
        XmlAddTextChildUtf8(element, "EncodingType", "Auto");
        break;
    case ENCODING_CUSTOM:
        XmlAddTextChildUtf8(element, "EncodingType", "Custom");
        XmlAddTextChild(element, "CustomEncoding", server.GetCustomEncoding());
        break;
    // Every encoding other than automatic and custom is written as UTF-8, while XmlReadServer
    // takes a missing or unknown text as automatic.
    default:
        XmlAddTextChildUtf8(element, "EncodingType", "UTF-8");
        break;
    }

    const ProtocolId protocol = server.GetProtocol();
    const std::vector<wxString> commands = server.GetPostLoginCommands();
    // An empty list writes no element, which reads back as an empty list.
    if ((protocol == FTP || protocol == FTPS || protocol == FTPES) && !commands.empty()) {
        auto* list = new TiXmlElement("PostLoginCommands");
        element->LinkEndChild(list);
        for (const wxString& command : commands)
            XmlAddTextChild(list, "Command", command);
    }
    XmlAddTextChildUtf8(element, "BypassProxy", server.GetBypassProxy() ? "1" : "0");
    if (!server.GetName().empty())
        XmlAddTextChild(element, "Name", server.GetName());
}

// Stops with false at the first value it cannot accept. By then server may be partly filled, so a
// caller should not use it after a failure.
bool XmlReadServer(const TiXmlElement* element, CServerRecord& server) {
    const wxString host = XmlGetChildText(element, "Host");
    if (host.empty())
        return false;
    // A missing or malformed port reads as 0 and is refused here, as is anything above 65535.
    const int port = XmlGetChildInt(element, "Port", 0);
    if (port < 1 || port > 65535 || !server.SetHost(host, static_cast<unsigned int>(port)))
        return false;

    const int protocol = XmlGetChildInt(element, "Protocol", 0);
    if (protocol < 0)
        return false;
    server.SetProtocol(static_cast<ProtocolId>(protocol));

    // A missing type reads as 0, whereas a number from SERVERTYPE_MAX upwards is refused before
    // the cast.
    const int type = XmlGetChildInt(element, "Type", 0);
    if (type < 0 || type >= SERVERTYPE_MAX || !server.SetType(static_cast<ServerTypeId>(type)))
        return false;

    const int logonType = XmlGetChildInt(element, "Logontype", 0);
    if (logonType < 0)
        return false;
    server.SetLogonType(static_cast<LogonTypeId>(logonType));

    if (server.GetLogonType() != ANONYMOUS) {
        const wxString user = XmlGetChildText(element, "User");
        wxString pass;
        // For the other logon types a stored password is not read, and SetUser gets an empty one.
        if (logonType == NORMAL || logonType == ACCOUNT)
            pass = XmlGetProtectedText(element->FirstChildElement("Pass"));
        if (!server.SetUser(user, pass))
            return false;
        if (logonType == ACCOUNT) {
            const wxString account = XmlGetChildText(element, "Account");
            // An ACCOUNT logon needs a nonempty account, so an entry without one is refused as a
            // whole.
            if (account.empty() || !server.SetAccount(account))
                return false;
        }
    }

    if (!server.SetTimezoneOffset(XmlGetChildInt(element, "TimezoneOffset", 0)))
        return false;

    const wxString pasvMode = XmlGetChildText(element, "PasvMode");
    if (pasvMode == L"MODE_PASSIVE")
        server.SetPasvMode(MODE_PASSIVE);
    else if (pasvMode == L"MODE_ACTIVE")
        server.SetPasvMode(MODE_ACTIVE);
    else
        server.SetPasvMode(MODE_DEFAULT);

    server.SetMaximumMultipleConnections(XmlGetChildInt(element, "MaximumMultipleConnections", 0));

    // A custom encoding is valid only together with its name.
    const wxString encoding = XmlGetChildText(element, "EncodingType");
    if (encoding == L"UTF-8")
        server.SetEncodingType(ENCODING_UTF8);
    else if (encoding == L"Custom") {
        const wxString custom = XmlGetChildText(element, "CustomEncoding");
        if (custom.empty() || !server.SetEncodingType(ENCODING_CUSTOM, custom))
            return false;
    } else
        server.SetEncodingType(ENCODING_AUTO);

    // Commands in an entry of another protocol are ignored, not treated as an error.
    if (protocol == FTP || protocol == FTPS || protocol == FTPES) {
        std::vector<wxString> commands;
        if (const TiXmlElement* list = element->FirstChildElement("PostLoginCommands")) {
            for (const TiXmlElement* command = list->FirstChildElement("Command"); command;
                 command = command->NextSiblingElement("Command")) {
                // Command elements without text are skipped, so the list may be shorter than the
                // number of elements.
                const TiXmlText* text = FirstChildText(command);
                if (!text)
                    continue;
                const wxString value = XmlFromUtf8(text->Value());
                if (!value.empty())
                    commands.push_back(value);
            }
        }
        if (!server.SetPostLoginCommands(commands))
            return false;
    }

    // Just the number 1 turns this on; a missing or malformed value reads as 0.
    server.SetBypassProxy(XmlGetChildInt(element, "BypassProxy", 0) == 1);

    // The name may also be the element's own text beside its children; that is used when the Name
    // child is missing or blank.
    wxString name = XmlGetChildTextTrimmed(element, "Name");
    if (name.empty())
        name = XmlGetElementTextTrimmed(element);
    server.SetName(name);
    return true;
}
