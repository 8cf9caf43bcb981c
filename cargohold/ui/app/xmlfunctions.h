#ifndef CARGOHOLD_UI_XMLFUNCTIONS_H
#define CARGOHOLD_UI_XMLFUNCTIONS_H

#include "server.h"

#include <tinyxml.h>

#include <wx/string.h>

#include <cstdint>
#include <string>

// Helpers over TinyXML elements for every XML file of the client. Texts are UTF-8 in the documents and wide
// strings in the program. "The named child" is the first child element of that name. GUI thread only.

// The name of the root element of every client document.
extern const char* const xmlRootName;

std::string XmlToUtf8(const wxString& text);
// Empty when the text is not valid UTF-8.
wxString XmlFromUtf8(const char* text);

TiXmlElement* XmlAddTextChild(TiXmlElement* element, const char* name, const wxString& text);
TiXmlElement* XmlAddTextChildUtf8(TiXmlElement* element, const char* name, const std::string& text);
TiXmlElement* XmlAddNumberChild(TiXmlElement* element, const char* name, int value);
// Replaces the first text child of the element by the value.
void XmlSetElementText(TiXmlElement* element, const wxString& text);

// The named child's text when its first child is a text node; else empty.
wxString XmlGetChildText(const TiXmlElement* element, const char* name);
wxString XmlGetChildTextTrimmed(const TiXmlElement* element, const char* name);
// The first text node among the element's own children.
wxString XmlGetElementText(const TiXmlElement* element);
wxString XmlGetElementTextTrimmed(const TiXmlElement* element);

// An optional "-" and decimal digits to the end of the text; empty or a lone "-" is 0; anything else, a
// missing child or one without text gives the default. No overflow check.
int XmlGetChildInt(const TiXmlElement* element, const char* name, int defaultValue = 0);
std::int64_t XmlGetChildInt64(const TiXmlElement* element, const char* name, std::int64_t defaultValue = 0);
// Text beginning with "0" is false, with "1" true; anything else the default.
bool XmlGetChildBool(const TiXmlElement* element, const char* name, bool defaultValue = false);

void XmlSetAttributeText(TiXmlElement* element, const char* name, const wxString& text);
wxString XmlGetAttributeText(const TiXmlElement* element, const char* name);
// The attribute's leading decimal number; 0 when absent or not a number.
int XmlGetAttributeInt(const TiXmlElement* element, const char* name);
void XmlSetAttributeInt(TiXmlElement* element, const char* name, int value);

// The first child element (of the name, or of any name when name is null) whose attribute equals the value
// byte for byte.
TiXmlElement* XmlFindChildWithAttribute(TiXmlElement* element, const char* name, const char* attribute,
                                        const char* value);

// A password as the element's only content, in the protected form with its marking attribute; an empty
// password, or one that cannot be protected, leaves the element empty: passwords are never stored in clear.
void XmlSetProtectedText(TiXmlElement* element, const wxString& password);
// The element's own text: unprotected when marked as protected (empty when that fails), else as it stands.
wxString XmlGetProtectedText(const TiXmlElement* element);

// Parses the file. The error text goes to error when given.
bool XmlLoadDocument(TiXmlDocument& document, const wxString& fileName, wxString* error = nullptr);
// Writes the element's document to the file: a backup copy with "~" appended, the new text to "name.tmp",
// synced and renamed over the file, then the backup removed. On failure the file is as it was. Without an
// error out-parameter the failure is shown in a message box. New files get mode 0600.
bool XmlSaveDocument(const wxString& fileName, const TiXmlElement* element, wxString* error = nullptr);
// The root element of a document loaded from the file, or of a new one written at once when the file is
// missing or empty and createIfMissing is set; null on failure. The caller owns root->GetDocument().
TiXmlElement* XmlOpenRootElement(const wxString& fileName, bool createIfMissing, wxString* error = nullptr);
// A new document with the declaration and the empty root; the caller owns it.
TiXmlDocument* XmlCreateEmptyDocument();

// Replaces the element's children by the record's elements. Passwords are written protected; under option
// "Kiosk mode" they are left out and the logon type asks for them.
void XmlWriteServer(TiXmlElement* element, const CServerRecord& server);
// True when the element holds a valid record; on false the record may be partly filled.
bool XmlReadServer(const TiXmlElement* element, CServerRecord& server);

#endif
