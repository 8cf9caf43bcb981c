/*
 * Moves sites, settings and queue items between an XML file the user picks and the program's own
 * files, and deletes stored private data. An import first parses the file into a document the
 * caller owns; the elements found in it are then merged into the site file, converted from the
 * legacy list, or handed to the options or the queue. Both kinds of site import go through one
 * helper that holds the site file lock from load to save. Nothing is remembered between calls: the
 * functions work only on the elements, files and stored options they are given or look up.
 */
#include "settings/sitetransfer.h"

#include "app/lockfile.h"
#include "app/messagebox.h"
#include "app/options.h"
#include "app/passwordcrypt.h"
#include "app/recentserversfile.h"
#include "app/settingsdir.h"
#include "app/xmlfile.h"
#include "app/xmlfunctions.h"
#include "queue/queueprocessor.h"
#include "queue/queuexml.h"
#include "server.h"
#include "sites/sitemanagerstore.h"

#include <tinyxml.h>

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The obfuscation key of the legacy site list. It only reads old files; it protects nothing.
const char legacyKey[] = "W7HARF5IDE3LEGACY9KEY0QX2MZ8PN4TB6VC1RJ5DS7GL";
// Decoder and encoder both wrap their key index at this length, so it has to leave out the
// terminating zero; the assertion below stops the build when key and number drift apart.
constexpr size_t legacyKeyLength = 45;
static_assert(sizeof(legacyKey) == legacyKeyLength + 1, "the legacy key has 45 characters");

bool IsNamed(const TiXmlElement* element, const char* value) {
    return std::strcmp(element->Value(), value) == 0;
}

// The element's own text, trimmed; for "Server" elements also the name by which readers show it.
wxString OwnText(const TiXmlElement* element) {
    return XmlGetElementTextTrimmed(element);
}

// The separator goes in only when the list already holds something, so two failures read "Sites,
// Settings" and one reads just "Sites".
void AppendCategory(wxString& list, const wxString& category) {
    if (!list.empty())
        list += L", ";
    list += category;
}

// The legacy numbers: decimal, 0 when missing or not a number.
int LegacyNumber(const TiXmlElement* element, const char* name) {
    const char* value = element->Attribute(name);
    if (!value || !*value)
        return 0;
    char* end = nullptr;
    // strtol sets errno on overflow but does not reset it on success, so a value left by an
    // earlier call would turn a good number into 0.
    errno = 0;
    const long number = std::strtol(value, &end, 10);
    // The whole text has to be a number: "21" gives 21, "21x" stops at the x and gives 0. The
    // range check matters where long is wider than int, since the cast below would otherwise
    // change the value.
    if (*end || errno || number < INT_MIN || number > INT_MAX)
        return 0;
    return static_cast<int>(number);
}

// Tries the plain name, then numbers from 2 upwards: with "Site" and "Site 2" in the target,
// "Site" becomes "Site 3". Folders count as clashes too, and case is ignored.
wxString UniqueSiteName(TiXmlElement* target, const wxString& name) {
    wxString candidate = name;
    for (int n = 2; CSiteTransfer::HasSiteOrFolder(target, candidate); ++n)
        candidate = wxString::Format(L"%s %d", name, n);
    return candidate;
}

// Only a site of the same name forces a new number, because GetOrCreateFolder returns null just
// for that. With a site "Work" in the target the folder becomes "Work 2", and if a folder "Work 2"
// is already there, that one is reused. The result is never null.
TiXmlElement* UniqueFolder(TiXmlElement* target, const wxString& name) {
    wxString candidate = name;
    TiXmlElement* folder = nullptr;
    for (int n = 2; !(folder = CSiteTransfer::GetOrCreateFolder(target, candidate)); ++n)
        candidate = wxString::Format(L"%s %d", name, n);
    return folder;
}

// Resolves links, "." and ".." through realpath, which needs the path to exist. An empty result
// therefore means "could not be resolved", and callers must test for it before comparing.
wxString Canonical(const wxString& path) {
    char resolved[PATH_MAX];
    if (!realpath(path.fn_str(), resolved))
        return wxString();
    return wxString(resolved, wxConvFile);
}

// The merge callback gets the "Servers" element of the user's site file and runs at most once,
// before this function returns, so it may capture pointers from the caller. It is not called when
// the file fails to load, and nothing is saved then.
bool ImportIntoSiteFile(const std::function<void(TiXmlElement*)>& merge) {
    // Declared ahead of the lock and so destroyed after it, since locals go in reverse order. Keep
    // the two in this order.
    CDeferredMessages deferred;
    // Held across load, merge and save, so that a change made by another holder of this lock
    // cannot fall between reading the file and writing it back.
    CLockfileMutexLocker lock(CLockfileMutex::LockSiteManager);
    CXmlFile file(wxString(L"sitemanager"));
    TiXmlElement* root = file.Load(wxFileName(), true);
    if (!root) {
        ShowMessageBox(wxString::Format(_("Could not load \"%s\", please make sure the file is valid and can be "
                                          "accessed.\nAny changes made in the Site Manager will not be saved."),
                                        file.GetFileName().GetFullPath()),
                       _("Error loading xml file"), MessageIcon::error);
        return false;
    }
    TiXmlElement* servers = root->FirstChildElement("Servers");
    // A site file without any sites may lack the element. LinkEndChild hands the new one to the
    // root, which deletes it with the document.
    if (!servers) {
        servers = new TiXmlElement("Servers");
        root->LinkEndChild(servers);
    }
    merge(servers);
    return file.Save();
}

// The options whose values name a program to run or a path to write.
const unsigned int riskyOptions[] = {OPTION_EDIT_DEFAULTEDITOR, OPTION_EDIT_CUSTOMASSOCIATIONS, OPTION_LOGGING_FILE,
                                     OPTION_UPDATECHECK_DOWNLOADDIR};

// Looks the name up among the risky options only. The id is written just on a match, so callers
// may use it only after a non-null result.
const OptionDefinition* RiskyDefinition(const char* name, unsigned int& id) {
    if (!name)
        return nullptr;
    for (unsigned int risky : riskyOptions) {
        const OptionDefinition* definition = GetOptionDefinition(risky);
        if (definition && definition->name == name) {
            id = risky;
            return definition;
        }
    }
    return nullptr;
}

} // namespace

// Each category is read under its own lock in its own block, so the site lock is released before
// the settings lock is taken. A category that fails to load is noted in failed and the rest is
// still written; the result is then false although the export file exists. A source file that does
// not exist is no failure and simply adds nothing.
bool CSiteTransfer::Export(const wxString& fileName, bool sites, bool settings, wxString& failed,
                           const CQueueProcessor* queue) {
    failed.clear();
    // The braces keep this an object definition; with round brackets it would declare a function
    // taking a wxFileName.
    CXmlFile exportFile{wxFileName(fileName)};
    TiXmlElement* exportRoot = exportFile.CreateEmptyDocument();

    if (sites) {
        CDeferredMessages deferred;
        CLockfileMutexLocker lock(CLockfileMutex::LockSiteManager);
        CXmlFile file(wxString(L"sitemanager"));
        if (wxFileName::FileExists(file.GetFileName().GetFullPath())) {
            TiXmlElement* root = file.Load();
            if (!root)
                AppendCategory(failed, _("Sites"));
            else if (TiXmlElement* servers = root->FirstChildElement("Servers"))
                exportRoot->InsertEndChild(*servers);
        }
    }
    if (settings) {
        CDeferredMessages deferred;
        CLockfileMutexLocker lock(CLockfileMutex::LockSettings);
        CXmlFile file(wxString(L"wharfside"));
        if (wxFileName::FileExists(file.GetFileName().GetFullPath())) {
            TiXmlElement* root = file.Load();
            if (!root)
                AppendCategory(failed, _("Settings"));
            else if (TiXmlElement* element = root->FirstChildElement("Settings"))
                exportRoot->InsertEndChild(*element);
        }
    }
    // An empty queue still gives its (empty) element.
    if (queue)
        WriteQueueXml(*queue, exportRoot);
    wxString error;
    if (!exportFile.Save(&error)) {
        // When the export file itself cannot be written, every chosen category is lost. The list
        // is started afresh so that one already noted above is not named twice, and ends with the
        // save error, as in "Sites, Queue: ...".
        failed.clear();
        if (sites)
            AppendCategory(failed, _("Sites"));
        if (settings)
            AppendCategory(failed, _("Settings"));
        if (queue)
            AppendCategory(failed, _("Queue"));
        failed += L": " + error;
        return false;
    }
    return failed.empty();
}

int CSiteTransfer::ImportQueue(CQueueProcessor& queue, const TiXmlElement* element) {
    // The queue's reader skips what is not safe to take; nothing here starts a transfer.
    return element ? ImportQueueXml(queue, element, true) : 0;
}

// Two checks are made: the directory the name points into, and the directory its target lies in
// once links are followed. Only files directly in the settings directory match, not those in its
// subdirectories.
bool CSiteTransfer::IsInSettingsDir(const wxString& fileName) {
    const wxString settingsDir = Canonical(GetSettingsDir());
    const wxString dir = Canonical(wxFileName(fileName).GetPath());
    // Two unresolved paths would both be empty and compare equal, so this has to come before the
    // comparison.
    if (settingsDir.empty() || dir.empty())
        return false;
    // The file itself may be a link into the settings directory.
    const wxString file = Canonical(fileName);
    return dir == settingsDir || (!file.empty() && wxFileName(file).GetPath() == settingsDir);
}

// The pointers in the result lead into the document and are valid only while the caller keeps it.
// The format stays invalid when parsing fails, and is none when the XML is well formed but holds
// no element that can be imported.
CSiteTransfer::ImportFile CSiteTransfer::ReadImportFile(const wxString& fileName,
                                                        std::unique_ptr<TiXmlDocument>& document) {
    ImportFile result;
    document = std::make_unique<TiXmlDocument>();
    // TinyXML keeps this whitespace switch globally for all documents. It is put back before the
    // result is looked at, so a failed load restores it too.
    const bool condense = TiXmlBase::IsWhiteSpaceCondensed();
    const bool loaded = XmlLoadDocument(*document, fileName);
    TiXmlBase::SetCondenseWhiteSpace(condense);
    if (!loaded)
        return result;
    result.format = Format::none;
    // The current root wins: when it is present, a legacy root is not looked for, even if the
    // current one turns out to be empty.
    if (TiXmlElement* root = document->FirstChildElement("Wharfside3")) {
        result.servers = root->FirstChildElement("Servers");
        result.settings = root->FirstChildElement("Settings");
        result.queue = root->FirstChildElement("Queue");
        if (result.servers || result.settings || result.queue)
            result.format = Format::current;
    } else if (TiXmlElement* legacy = document->FirstChildElement("Wharfside")) {
        result.legacySites = legacy->FirstChildElement("Sites");
        if (result.legacySites)
            result.format = Format::legacy;
    }
    return result;
}

// Looks at direct children only, so the same name may appear again in another folder. Sites and
// folders share one set of names here.
bool CSiteTransfer::HasSiteOrFolder(const TiXmlElement* element, const wxString& name) {
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        if ((IsNamed(child, "Server") || IsNamed(child, "Folder")) && OwnText(child).CmpNoCase(name) == 0)
            return true;
    }
    return false;
}

// Returns the folder of that name, a new one appended to the element, or null when a site already
// has the name. The element owns the folder in both cases.
TiXmlElement* CSiteTransfer::GetOrCreateFolder(TiXmlElement* element, const wxString& name) {
    // Sites are checked before folders, so a name held by a site is refused even when a folder of
    // that name exists as well.
    for (TiXmlElement* child = element->FirstChildElement("Server"); child;
         child = child->NextSiblingElement("Server")) {
        if (OwnText(child).CmpNoCase(name) == 0)
            return nullptr;
    }
    for (TiXmlElement* child = element->FirstChildElement("Folder"); child;
         child = child->NextSiblingElement("Folder")) {
        if (OwnText(child).CmpNoCase(name) == 0)
            return child;
    }
    auto* folder = new TiXmlElement("Folder");
    element->LinkEndChild(folder);
    // The name is the folder's own text, linked as its first child, which is where OwnText looks
    // for it later.
    folder->LinkEndChild(new TiXmlText(XmlToUtf8(name).c_str()));
    return folder;
}

// Works in place on a site that is already in the target. Only the success of the trial decryption
// counts; the decrypted text is dropped at the end of the function.
bool CSiteTransfer::DropUnreadablePassword(TiXmlElement* server) {
    const int logonType = XmlGetChildInt(server, "Logontype", 0);
    if (logonType != NORMAL && logonType != ACCOUNT)
        return false;
    TiXmlElement* pass = server->FirstChildElement("Pass");
    const char* marker = pass ? pass->Attribute(CPasswordCrypt::markerAttribute) : nullptr;
    // A password without the protection marker does not depend on a key, so it is left as it is.
    if (!marker || std::strcmp(marker, CPasswordCrypt::markerValue) != 0)
        return false;
    const char* text = pass->GetText();
    wxString password;
    // A marked element with no text cannot be opened either and takes the same way as one with a
    // foreign key.
    if (text && CPasswordCrypt::Unprotect(text, password))
        return false;
    server->RemoveChild(pass);
    // A normal logon becomes one that asks for the password at connect; an account logon keeps its type and
    // needs the password typed in the site manager.
    if (logonType == NORMAL) {
        if (TiXmlElement* type = server->FirstChildElement("Logontype"))
            XmlSetElementText(type, wxString::Format(L"%d", static_cast<int>(ASK)));
    }
    return true;
}

// Goes through the source recursively and copies into the target, leaving the source unchanged.
// Folders or sites with an empty name are skipped, a folder together with all it contains. The
// path grows by one "Folder/" per level and serves only the withoutPassword list, which may be
// null.
void CSiteTransfer::MergeSites(const TiXmlElement* source, TiXmlElement* target, std::vector<wxString>* withoutPassword,
                               const wxString& path) {
    // Folders go first, so they get first claim on a name: a source with a folder "A" and a site
    // "A" gives the folder "A" and the site "A 2" in an empty target.
    for (const TiXmlElement* folder = source->FirstChildElement("Folder"); folder;
         folder = folder->NextSiblingElement("Folder")) {
        const wxString name = OwnText(folder);
        if (!name.empty()) {
            TiXmlElement* merged = UniqueFolder(target, name);
            // The path takes the name the folder really got, so a renamed one is reported as "Work
            // 2/Site" and can be found under that name.
            MergeSites(folder, merged, withoutPassword, path + OwnText(merged) + L"/");
        }
    }
    for (const TiXmlElement* server = source->FirstChildElement("Server"); server;
         server = server->NextSiblingElement("Server")) {
        const wxString name = OwnText(server);
        if (name.empty())
            continue;
        // Worked out before the copy is inserted; afterwards the copy itself would count as a
        // clash and each site would get a number.
        const wxString unique = UniqueSiteName(target, name);
        TiXmlNode* copy = target->InsertEndChild(*server);
        TiXmlElement* element = copy ? copy->ToElement() : nullptr;
        if (!element)
            continue;
        XmlSetElementText(element, unique);
        // Readers take a site's name from "Name" first: it must carry the unique name as well.
        if (TiXmlElement* nameElement = element->FirstChildElement("Name"))
            XmlSetElementText(nameElement, unique);
        // The drop comes first in the condition so that it happens even when the caller passes no
        // list.
        if (DropUnreadablePassword(element) && withoutPassword)
            withoutPassword->push_back(path + unique);
    }
}

// Walks the legacy tree like MergeSites, but builds each site anew from attributes instead of
// copying it. Sites with missing or out-of-range data are left out without a message.
void CSiteTransfer::ConvertLegacySites(const TiXmlElement* legacy, TiXmlElement* target) {
    for (const TiXmlElement* folder = legacy->FirstChildElement("Folder"); folder;
         folder = folder->NextSiblingElement("Folder")) {
        const wxString name = XmlGetAttributeText(folder, "Name");
        if (!name.empty())
            ConvertLegacySites(folder, UniqueFolder(target, name));
    }
    for (const TiXmlElement* site = legacy->FirstChildElement("Site"); site; site = site->NextSiblingElement("Site")) {
        const wxString name = XmlGetAttributeText(site, "Name");
        const wxString host = XmlGetAttributeText(site, "Host");
        const int port = LegacyNumber(site, "Port");
        const int serverType = LegacyNumber(site, "ServerType");
        const int legacyLogon = LegacyNumber(site, "Logontype");
        // LegacyNumber gives 0 for missing or malformed numbers, so a site without a usable port
        // is skipped, while a missing server type or logon type passes as 0. The server type must
        // be checked here because it indexes the table below.
        if (name.empty() || host.empty() || port < 1 || port > 65535 || serverType < 0 || serverType > 4 ||
            legacyLogon < 0 || legacyLogon > 2)
            continue;
        // Indexed by the legacy server type, 0 to 4. Two types can share a protocol: both 2 and 4
        // give 4.
        static const int protocols[] = {0, 3, 4, 1, 4};
        const int protocol = protocols[serverType];
        const bool dontSavePass = LegacyNumber(site, "DontSavePass") == 1;
        // Legacy logon 0 stays 0, 1 becomes 1, or 2 when DontSavePass is 1, and 2 becomes 4. A
        // site with Logontype 1 and DontSavePass 1 thus ends as 2 and gets no "Pass" element
        // below.
        int logonType = 0;
        if (legacyLogon == 1)
            logonType = dontSavePass ? 2 : 1;
        else if (legacyLogon == 2)
            logonType = 4;
        const wxString user = XmlGetAttributeText(site, "User");
        // Only logon type 0 can do without a user name. The check comes before the new element is
        // created, so a skipped site leaves nothing in the target.
        if (logonType != 0 && user.empty())
            continue;

        auto* server = new TiXmlElement("Server");
        target->LinkEndChild(server);
        // The new element is already in the target while its name is chosen, but it has no text
        // yet and so cannot clash with the name, which is not empty here.
        server->LinkEndChild(new TiXmlText(XmlToUtf8(UniqueSiteName(target, name)).c_str()));
        XmlAddTextChild(server, "Host", host);
        XmlAddNumberChild(server, "Port", port);
        XmlAddNumberChild(server, "Protocol", protocol);
        XmlAddNumberChild(server, "Logontype", logonType);
        XmlAddTextChild(server, "User", user);
        // The password goes in the protected form, never in clear; a site that asks for it stores none.
        if (logonType == 1 || logonType == 4) {
            auto* pass = new TiXmlElement("Pass");
            server->LinkEndChild(pass);
            XmlSetProtectedText(pass, DecodeLegacyPassword(XmlGetAttributeText(site, "Pass")));
        }
        XmlAddTextChild(server, "Account", XmlGetAttributeText(site, "Account"));
    }
}

// Each character is stored as three decimal digits holding its code XORed with a key character.
// One bad group makes the whole result empty, so callers cannot tell malformed text from an empty
// password.
wxString CSiteTransfer::DecodeLegacyPassword(const wxString& text) {
    const size_t n = text.size();
    wxString result;
    for (size_t i = 0; i < n; i += 3) {
        // Catches a length that is no multiple of three: with four digits the second round starts
        // at 3, and 3 + 2 is past the end.
        if (i + 2 >= n)
            return wxString();
        int value = 0;
        for (size_t j = i; j < i + 3; ++j) {
            const wxUniChar c = text[j];
            if (c < '0' || c > '9')
                return wxString();
            // Builds the number digit by digit: "086" goes 0, 8, 86.
            value = value * 10 + static_cast<int>(c.GetValue() - '0');
        }
        // The start in the key depends on the password's length. Six digits are two characters, so
        // they use key positions 2 and 3; the outer remainder wraps the index back to the start of
        // the key.
        const size_t keyIndex = ((n / 3) % legacyKeyLength + i / 3) % legacyKeyLength;
        result += wxUniChar(static_cast<unsigned int>(value ^ static_cast<unsigned char>(legacyKey[keyIndex])));
    }
    return result;
}

wxString CSiteTransfer::EncodeLegacyPassword(const wxString& password) {
    const size_t n = password.size() * 3;
    wxString result;
    for (size_t i = 0; i < password.size(); ++i) {
        // Must give the same index as the decoder: n is three times the length, so n / 3 is the
        // number of characters and i already counts characters.
        const size_t keyIndex = ((n / 3) % legacyKeyLength + i) % legacyKeyLength;
        // Padding to three digits is what lets the decoder cut the text into fixed groups.
        result += wxString::Format(L"%03u", static_cast<unsigned int>(password[i].GetValue() ^
                                                                      static_cast<unsigned char>(legacyKey[keyIndex])));
    }
    return result;
}

bool CSiteTransfer::ImportSites(TiXmlElement* servers, std::vector<wxString>* withoutPassword) {
    return ImportIntoSiteFile(
        [servers, withoutPassword](TiXmlElement* target) { MergeSites(servers, target, withoutPassword); });
}

wxString CSiteTransfer::WithoutPasswordMessage(const std::vector<wxString>& sites) {
    wxString list;
    for (const wxString& site : sites)
        list += L"\n" + site;
    return wxString::Format(_("These sites arrived without a usable password: it was protected with the key of the "
                              "installation that exported them, which this one does not have.%s\n\nThe password "
                              "will be asked for at connect (sites with an account logon: type it in the Site "
                              "Manager)."),
                            list);
}

// Needs no list of lost passwords: the legacy form is decoded with the built-in key, not with that
// of an installation.
bool CSiteTransfer::ImportLegacySites(TiXmlElement* sites) {
    return ImportIntoSiteFile([sites](TiXmlElement* target) { ConvertLegacySites(sites, target); });
}

// Meant for asking the user before ImportSettings is called. When the options are not available
// nothing can be compared, and each risky setting found is listed.
std::vector<wxString> CSiteTransfer::RiskySettings(const TiXmlElement* settings) {
    std::vector<wxString> lines;
    COptions* const options = COptions::Instance();
    for (const TiXmlElement* setting = settings->FirstChildElement("Setting"); setting;
         setting = setting->NextSiblingElement("Setting")) {
        unsigned int id = 0;
        const char* name = setting->Attribute("name");
        if (!RiskyDefinition(name, id))
            continue;
        const wxString value = XmlGetElementText(setting);
        if (options && options->GetOptionText(id) == value)
            continue;
        lines.push_back(wxString::FromUTF8(name) + L": " + value);
    }
    return lines;
}

// Does nothing without options or settings. Risky settings are filtered by name alone, so without
// allowRisky even those equal to the current value are left out, which changes nothing.
void CSiteTransfer::ImportSettings(TiXmlElement* settings, bool allowRisky) {
    COptions* const options = COptions::Instance();
    if (!options || !settings)
        return;
    // The filter removes elements, so it works on a copy and leaves the caller's document whole.
    TiXmlElement copy(*settings);
    if (!allowRisky) {
        for (TiXmlElement* setting = copy.FirstChildElement("Setting"); setting;) {
            // Fetched before the removal, because RemoveChild deletes the element and its sibling
            // link with it.
            TiXmlElement* next = setting->NextSiblingElement("Setting");
            unsigned int id = 0;
            if (RiskyDefinition(setting->Attribute("name"), id))
                copy.RemoveChild(setting);
            setting = next;
        }
    }
    options->Import(&copy);
}

// Goes on after a failure, so one stuck file does not keep the others from being deleted, and each
// one that stays is listed with its system error.
bool CSiteTransfer::RemoveXmlFile(const wxString& name, wxString& failed) {
    const wxString base = GetSettingsFilePath(name + L".xml");
    if (base.empty())
        return true;
    bool ok = true;
    for (const wxString& path : {base, base + L"~", base + L".tmp"}) {
        // A file that is not there counts as deleted; backup and temporary file often do not
        // exist.
        if (unlink(path.fn_str()) != 0 && errno != ENOENT) {
            ok = false;
            AppendCategory(failed, wxString::Format(L"%s (%s)", path, wxSysErrorMsgStr(errno)));
        }
    }
    return ok;
}

// The two ways to fail can be told apart by failed: it is left untouched when retry gives up, and
// names the files when a deletion went wrong. Pass it in empty to make use of that.
bool CSiteTransfer::ClearSites(const std::function<bool()>& retry, wxString& failed) {
    CLockfileMutex instance(CLockfileMutex::LockSiteManagerInstance, false);
    // 0 means another process has its site manager open; without a lock file (-1) nothing can be held.
    while (instance.TryLock() == 0) {
        // Asked once per failed attempt, so retry has to wait for the user or for something else;
        // one that returns true at once would make this a busy loop.
        if (!retry())
            return false;
    }
    CLockfileMutexLocker lock(CLockfileMutex::LockSiteManager);
    return RemoveXmlFile(L"sitemanager", failed);
}

bool CSiteTransfer::ClearQueueFiles(wxString& failed) {
    CLockfileMutexLocker lock(CLockfileMutex::LockQueue);
    return RemoveXmlFile(L"queue", failed);
}

void CSiteTransfer::ClearRecentServers() {
    CRecentServersFile::Clear();
}

// Overwrites server and path together, so that no path is left behind without its server.
void CSiteTransfer::ClearLastServer() {
    if (COptions* const options = COptions::Instance()) {
        options->SetLastServer(CServerRecord());
        options->SetOptionText(OPTION_LASTSERVERPATH, wxString());
    }
}
