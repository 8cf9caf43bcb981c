// The layout cache of CWrapEngine: the wrap widths found by the width search, per dialog and language, in
// "layout.xml" of the settings directory, which every client process of the user shares under LockLayout.
#include "app/wrapengine.h"

#include "app/currentlanguage.h"
#include "app/lockfile.h"
#include "app/messagebox.h"
#include "app/settingsdir.h"
#include "app/xmlfile.h"
#include "app/xmlfunctions.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <sys/stat.h>

#include <memory>

// Shared by all dialogs of the process. ValidateCache clears it when the layout file cannot be
// loaded or written, or is stale and may not be saved; from then on LoadCachedWidth returns 0 and
// SaveCachedWidth does nothing.
bool CWrapEngine::s_useCache = true;

const wchar_t* const CWrapEngine::cacheTestText =
    L"Just some test string we are measuring. If width or heigh differ from the recorded values, invalidate "
    L"cache. 1234567890MMWWII";

namespace {

std::string LanguageId(const wxString& code) {
    return code.empty() ? std::string("default") : XmlToUtf8(code);
}

// A failed stat yields "-1", which is stored and compared like any other time, so a file that
// becomes readable later counts as changed.
wxString FileTime(const wxString& path) {
    struct stat info;
    if (stat(path.fn_str(), &info) != 0)
        return L"-1";
    return wxString::Format(L"%lld", static_cast<long long>(info.st_mtime));
}

wxString LayoutFilePath() {
    return GetSettingsFilePath(L"layout.xml");
}

// Sets the attribute and reports whether that changed it.
bool Update(TiXmlElement* element, const char* name, const wxString& value) {
    if (XmlGetAttributeText(element, name) == value)
        return false;
    XmlSetAttributeText(element, name, value);
    return true;
}

TiXmlElement* Child(TiXmlElement* parent, const char* name) {
    TiXmlElement* child = parent->FirstChildElement(name);
    // The tree takes ownership of the new element, so nobody deletes it separately.
    if (!child)
        child = parent->LinkEndChild(new TiXmlElement(name))->ToElement();
    return child;
}

void RemoveChildren(TiXmlElement* parent, const char* name) {
    // RemoveChild frees the element, so the search starts again from the parent instead of
    // stepping on from a dead node.
    while (TiXmlElement* child = parent->FirstChildElement(name))
        parent->RemoveChild(child);
}

// The catalog in use for the language: the full name first, then without "@modifier", then without
// "_territory".
wxString FindCatalog(const wxString& localesDir, wxString code) {
    if (localesDir.empty() || code.empty())
        return wxString();
    // For "ca_ES@valencia" the rounds try "ca_ES@valencia", "ca_ES" and "ca"; for "de" the loop
    // ends after the first round. The code is appended directly, so localesDir must end with a
    // slash.
    for (int attempt = 0; attempt < 3; ++attempt) {
        for (const wchar_t* form : {L"/wharfside.mo", L"/LC_MESSAGES/wharfside.mo"}) {
            const wxString path = localesDir + code + form;
            if (wxFileName::FileExists(path))
                return path;
        }
        const int at = code.Find(L'@');
        const int underscore = code.Find(L'_');
        if (attempt == 0 && at > 0)
            code = code.Left(at);
        else if (underscore > 0)
            code = code.Left(underscore);
        else
            break;
    }
    return wxString();
}

// Frees the whole document at the end of the scope, although only its root is handed around.
// Element pointers taken from the tree die with it.
struct DocumentOwner {
    explicit DocumentOwner(TiXmlElement* root) : root(root) {}
    ~DocumentOwner() {
        if (root)
            delete root->GetDocument();
    }
    TiXmlElement* root;
};

} // namespace

// Follows Layout, then the Language with the current id, then the Dialog with this name. A result
// of 0 means that no width is known; every step that finds nothing ends that way.
int CWrapEngine::LoadCachedWidth(const char* name) {
    if (!s_useCache || !name || !*name)
        return 0;
    CLockfileMutexLocker lock(CLockfileMutex::LockLayout);
    const wxString path = LayoutFilePath();
    if (path.empty())
        return 0;
    wxString error;
    DocumentOwner document(XmlOpenRootElement(path, true, &error));
    if (!document.root)
        return 0;
    TiXmlElement* layout = document.root->FirstChildElement("Layout");
    if (!layout)
        return 0;
    const std::string language = LanguageId(GetCurrentLanguageCode());
    TiXmlElement* element = XmlFindChildWithAttribute(layout, "Language", "id", language.c_str());
    if (!element)
        return 0;
    TiXmlElement* dialog = XmlFindChildWithAttribute(element, "Dialog", "name", name);
    if (!dialog)
        return 0;
    return XmlGetAttributeInt(dialog, "width");
}

// Reads the file again under the lock rather than keeping a copy, so widths stored meanwhile by
// another process survive the rewrite. The Language element is not created here: without the one
// ValidateCache makes, nothing is stored.
void CWrapEngine::SaveCachedWidth(const char* name, int width) {
    if (!s_useCache || !name || !*name)
        return;
    // Declared before the lock and therefore destroyed after it, so messages held back meanwhile
    // do not appear while the lock is held.
    CDeferredMessages deferred;
    CLockfileMutexLocker lock(CLockfileMutex::LockLayout);
    const wxString path = LayoutFilePath();
    if (path.empty())
        return;
    wxString error;
    DocumentOwner document(XmlOpenRootElement(path, true, &error));
    if (!document.root)
        return;
    TiXmlElement* layout = document.root->FirstChildElement("Layout");
    if (!layout)
        return;
    const std::string language = LanguageId(GetCurrentLanguageCode());
    TiXmlElement* element = XmlFindChildWithAttribute(layout, "Language", "id", language.c_str());
    if (!element)
        return;
    TiXmlElement* dialog = XmlFindChildWithAttribute(element, "Dialog", "name", name);
    if (!dialog) {
        dialog = element->LinkEndChild(new TiXmlElement("Dialog"))->ToElement();
        dialog->SetAttribute("name", name);
    }
    XmlSetAttributeInt(dialog, "width", width);
    // The error text is not used: a width that was not stored is simply not found by the next
    // lookup.
    XmlSaveDocument(path, document.root, &error);
}

// Drops the widths of every language at once, and for the user's other client processes as well,
// since they share the file.
void CWrapEngine::ClearCache() {
    CLockfileMutexLocker lock(CLockfileMutex::LockLayout);
    const wxString path = LayoutFilePath();
    if (!path.empty() && wxFileName::FileExists(path))
        wxRemoveFile(path);
}

// Compares recorded fingerprints with the current inputs on two levels. Build stamps and resource
// times concern every language, so a mismatch removes all Language elements; font and catalog
// concern only the current one, so a mismatch there removes just its Dialog entries. The result is
// false only when the file cannot be loaded; dropped widths or a failed save still give true.
bool CWrapEngine::ValidateCache(const CLayoutCacheInputs& inputs) {
    // The boxes come up after the lock is released, so another client never waits on this one's dialog.
    CDeferredMessages deferred;
    CLockfileMutex lock(CLockfileMutex::LockLayout, true);

    CXmlFile file(wxString(L"layout"));
    TiXmlElement* root = file.Load(wxFileName(), true);
    if (!root) {
        s_useCache = false;
        ShowMessageBox(file.GetError(), _("Error loading xml file"), MessageIcon::error);
        return false;
    }

    // Only ever goes from true to false. Later checks run even after a mismatch, because Update
    // also records the new value; a skipped one would leave the old value behind and drop the
    // widths again next time.
    bool valid = true;
    TiXmlElement* layout = Child(root, "Layout");
    if (Update(layout, "Builddate", inputs.buildDate))
        valid = false;
    if (Update(layout, "Buildtime", inputs.buildTime))
        valid = false;

    TiXmlElement* resources = Child(layout, "Resources");
    {
        wxLogNull noLog;
        wxDir dir(inputs.resourcesDir);
        wxString name;
        if (dir.IsOpened()) {
            for (bool more = dir.GetFirst(&name, L"*.xrc", wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN); more;
                 more = dir.GetNext(&name)) {
                const wxString path = inputs.resourcesDir + name;
                // The listing includes directories, so one whose name ends in ".xrc" is passed
                // over here. The path is joined without a separator, so resourcesDir must end with
                // one.
                if (!wxFileName::FileExists(path))
                    continue;
                const wxString time = FileTime(path);
                const std::string utf8Name = XmlToUtf8(name);
                TiXmlElement* xrc = XmlFindChildWithAttribute(resources, "xrc", "file", utf8Name.c_str());
                // A resource file without an entry may have changed any dialog, so it invalidates
                // the cache just like a changed time.
                if (!xrc) {
                    xrc = resources->LinkEndChild(new TiXmlElement("xrc"))->ToElement();
                    XmlSetAttributeText(xrc, "file", name);
                    XmlSetAttributeText(xrc, "date", time);
                    valid = false;
                } else if (Update(xrc, "date", time))
                    valid = false;
            }
        }
    }
    // Has to come before the lookup of the current language below, which would otherwise return an
    // element about to be freed.
    if (!valid)
        RemoveChildren(layout, "Language");

    const std::string languageId = LanguageId(inputs.languageCode);
    TiXmlElement* language = XmlFindChildWithAttribute(layout, "Language", "id", languageId.c_str());
    if (!language) {
        language = layout->LinkEndChild(new TiXmlElement("Language"))->ToElement();
        language->SetAttribute("id", languageId.c_str());
    }

    TiXmlElement* font = Child(language, "Font");
    if (Update(font, "font", inputs.fontDescription))
        valid = false;
    // The empty-text tests catch attributes that are absent, so a missing size is never taken for
    // a match.
    if (XmlGetAttributeInt(font, "width") != inputs.testTextWidth ||
        XmlGetAttributeInt(font, "height") != inputs.testTextHeight || XmlGetAttributeText(font, "width").empty() ||
        XmlGetAttributeText(font, "height").empty()) {
        XmlSetAttributeInt(font, "width", inputs.testTextWidth);
        XmlSetAttributeInt(font, "height", inputs.testTextHeight);
        valid = false;
    }

    const wxString catalog = FindCatalog(inputs.localesDir, inputs.languageCode);
    if (!catalog.empty()) {
        if (Update(language, "date", FileTime(catalog)))
            valid = false;
    } else
        XmlSetAttributeText(language, "date", wxString());

    // Needed for font and catalog changes, which the removal above did not cover: a new font under
    // one language clears that language's widths and leaves the others until they are validated
    // themselves.
    if (!valid)
        RemoveChildren(language, "Dialog");

    if (inputs.kioskMode2) {
        // Nothing is written in this mode, so the file on disk keeps its old widths. They may be
        // used only if every check matched.
        s_useCache = valid;
        return true;
    }
    wxString error;
    if (!file.Save(&error)) {
        // The removals above exist only in memory now, and lookups read the file itself, so the
        // cache is switched off to keep stale widths from being used.
        s_useCache = false;
        ShowMessageBox(wxString::Format(_("Could not write \"%s\": %s"), file.GetFileName().GetFullPath(), error),
                       _("Error writing xml file"), MessageIcon::error);
    }
    return true;
}
