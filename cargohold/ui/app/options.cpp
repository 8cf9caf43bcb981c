/*
 * Holds the option values in memory and mirrors those that are to be saved in an XML document.
 * Construction applies the built-in defaults, then the defaults file, then settles the settings
 * directory and reads the settings file from it, so a later source wins unless the defaults file
 * has fixed the option. A setter checks and stores the value, updates the document, starts a
 * one-shot timer and then tells the listeners; the timer writes the file under the settings lock.
 * Create has to run before Instance returns an object.
 */
#include "app/options.h"

#include "app/lockfile.h"
#include "app/messagebox.h"
#include "app/passwordcrypt.h"
#include "app/settingsdir.h"
#include "app/uilaunchvalues.h"
#include "app/xmlfile.h"
#include "app/xmlfunctions.h"

#include <wx/intl.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

COptions* instance = nullptr;

// The rate limiter works in bytes per second in a signed 32-bit number; a limit in KiB per second above
// this would overflow it.

bool IsPasswordOption(unsigned int id) {
    // These options are written through XmlSetProtectedText and read back through CPasswordCrypt;
    // both directions rely on this one test.
    return id == OPTION_FTP_PROXY_PASS || id == OPTION_PROXY_PASS;
}

bool IsNumberOption(unsigned int id) {
    // An id without a definition counts as not a number, so callers that go on to the text value
    // check the range first.
    const OptionDefinition* definition = GetOptionDefinition(id);
    return definition && definition->kind == NumberValue;
}

int InRangeOr(int value, int low, int high, int fallback) {
    return (value >= low && value <= high) ? value : fallback;
}

// A decimal number as the C library reads a long integer: leading blanks, an optional sign, then digits up
// to the first other character. Fails when the number does not fit in 32 bits, or, with whole set, when
// there are no digits or anything follows them.
bool ParseNumber(const char* text, bool whole, int& value) {
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(text, &end, 10);
    // Without whole, "12abc" gives 12 and "abc" gives 0; with whole both are refused.
    if (whole && (end == text || *end))
        return false;
    // The value 3000000000 fits a long long but lies above INT_MAX, so it is refused and the
    // caller's variable stays as it was.
    if (errno == ERANGE || number < INT_MIN || number > INT_MAX)
        return false;
    value = static_cast<int>(number);
    return true;
}

} // namespace

COptions* COptions::Instance() {
    return instance;
}

void COptions::Create(const wxString& defaultsDir) {
    // The pointer is not stored here because the constructor sets instance itself. A second call
    // does nothing, even with another directory.
    if (!instance)
        new COptions(defaultsDir);
}

void COptions::Destroy() {
    // Listeners that outlive the store (statics, windows destroyed later) must find nothing to undo.
    COptionChangeEventHandler::UnregisterAll();
    delete instance;
    instance = nullptr;
}

COptions::COptions(const wxString& defaultsDir) : m_values(OPTIONS_NUM) {
    // The store answers Instance() from here on: the settings document finds its directory through it.
    instance = this;

    for (unsigned int id = 0; id < OPTIONS_NUM; ++id) {
        const OptionDefinition* definition = GetOptionDefinition(id);
        if (definition->kind == NumberValue) {
            long number = 0;
            definition->defaultValue.ToLong(&number);
            m_values[id].number = static_cast<int>(number);
        } else
            m_values[id].text = definition->defaultValue;
    }
    m_saveTimer.SetOwner(this);
    Bind(wxEVT_TIMER, &COptions::OnTimer, this);

    const NameMap names = BuildNameMap();
    // Runs before the settings directory is resolved, so that a directory named in the defaults
    // file is the one that gets resolved.
    LoadDefaultsFile(defaultsDir, names);

    const wxString settingsDir = ResolveSettingsDir(m_values[OPTION_DEFAULT_SETTINGSDIR].text, defaultsDir);
    CreateSettingsDir(settingsDir);
    // m_xmlFile is still null here, so AfterChange neither puts the path into the document nor
    // starts the timer.
    SetOptionText(OPTION_DEFAULT_SETTINGSDIR, settingsDir);

    LoadSettingsFile(names);
}

COptions::~COptions() {
    // The pending save is cancelled, not carried out; SaveIfNeeded has to run before destruction
    // if changes are waiting.
    m_saveTimer.Stop();
}

COptions::NameMap COptions::BuildNameMap() {
    NameMap names;
    for (unsigned int id = 0; id < OPTIONS_NUM; ++id) {
        const OptionDefinition* definition = GetOptionDefinition(id);
        // Options left out here are unknown to the loader, so an entry with their name is ignored
        // in both files.
        if (definition->scope != RuntimeOnly)
            names.emplace(definition->name, id);
    }
    return names;
}

void COptions::LoadDefaultsFile(const wxString& defaultsDir, const NameMap& names) {
    if (defaultsDir.empty())
        return;
    CXmlFile file(wxFileName(defaultsDir, L"baysetting.xml"));
    TiXmlElement* root = file.Load(wxFileName(), true);
    if (!root)
        return;
    TiXmlElement* settings = root->FirstChildElement("Settings");
    if (!settings)
        return;
    for (const TiXmlElement* setting = settings->FirstChildElement("Setting"); setting;
         setting = setting->NextSiblingElement("Setting")) {
        unsigned int applied;
        LoadOptionFromElement(setting, names, true, applied);
    }
}

void COptions::LoadSettingsFile(const NameMap& names) {
    // Messages wait until the lock is released, so another client never waits on a dialog of this one.
    CDeferredMessages deferred;
    CLockfileMutex lock(CLockfileMutex::LockSettings, true);

    m_xmlFile = std::make_unique<CXmlFile>(wxString(L"wharfside"));
    TiXmlElement* root = m_xmlFile->Load(wxFileName(), true);
    if (!root) {
        const wxString error = m_xmlFile->GetError();
        // A null m_xmlFile marks a session that is not saved: setters go on changing the values in
        // memory, while AfterChange, Save and SettingsElement skip the document. The error text is
        // fetched first because the document is destroyed here.
        m_xmlFile.reset();
        ShowMessageBox(error + L"\n\n" +
                           _("For this session the default settings will be used. Any changes to the settings "
                             "will not be saved."),
                       _("Error loading xml file"), MessageIcon::error);
        return;
    }

    TiXmlElement* settings = root->FirstChildElement("Settings");
    if (!settings) {
        settings = new TiXmlElement("Settings");
        // Linked before the loop because SetXmlValue looks the element up through the document.
        // The root owns it from here on.
        root->LinkEndChild(settings);
        for (unsigned int id = 0; id < OPTIONS_NUM; ++id) {
            if (IsNumberOption(id))
                SetXmlValue(id, wxString::Format(L"%d", m_values[id].number));
            else
                SetXmlValue(id, m_values[id].text);
        }
        m_xmlFile->Save();
    }

    for (const TiXmlElement* setting = settings->FirstChildElement("Setting"); setting;
         setting = setting->NextSiblingElement("Setting")) {
        unsigned int applied;
        LoadOptionFromElement(setting, names, false, applied);
    }
}

// Applies one "Setting" element to m_values and returns its id in applied, which is not set when
// the result is false. The value is written directly, not through AfterChange, so listeners are
// not called and the document stays as it is. A refused element leaves the value of the earlier
// source in place.
bool COptions::LoadOptionFromElement(const TiXmlElement* setting, const NameMap& names, bool fromDefaults,
                                     unsigned int& applied) {
    const char* name = setting->Attribute("name");
    if (!name)
        return false;
    const auto found = names.find(name);
    if (found == names.end())
        return false;
    const unsigned int id = found->second;
    const OptionDefinition* definition = GetOptionDefinition(id);
    // An option meant for the defaults file alone cannot be overridden from the settings file or
    // an import.
    if (!fromDefaults && definition->scope == DefaultsFileOnly)
        return false;

    std::string value;
    // An element without content is valid: it gives an empty text, or 0 for a number, which then
    // goes through Validate. A first child that is not text, such as an XML comment, refuses the
    // element.
    if (const TiXmlNode* first = setting->FirstChild()) {
        const TiXmlText* text = first->ToText();
        if (!text)
            return false;
        value = text->ValueStr();
    }

    // The defaults file is read first and sets the flag; after that an entry for the same option
    // in the settings file is refused. If the defaults file does not name the option, the settings
    // file decides.
    if (definition->scope == DefaultsFileFirst) {
        if (fromDefaults)
            m_values[id].fixedByDefaults = true;
        else if (m_values[id].fixedByDefaults)
            return false;
    }

    if (definition->kind == NumberValue) {
        int number = 0;
        // Digits beyond 32 bits are refused rather than cut down to a different value.
        if (!ParseNumber(value.c_str(), false, number))
            return false;
        m_values[id].number = Validate(id, number);
    } else {
        wxString text;
        const char* marker = setting->Attribute(CPasswordCrypt::markerAttribute);
        // A password without the marker is taken as plain text. One that has the marker but cannot
        // be unprotected becomes empty, so the stored form is never used as the password.
        if (IsPasswordOption(id) && marker && !std::strcmp(marker, CPasswordCrypt::markerValue)) {
            if (!CPasswordCrypt::Unprotect(value, text))
                text.clear();
        } else
            text = XmlFromUtf8(value.c_str());
        m_values[id].text = ValidateText(id, text);
    }
    applied = id;
    return true;
}

int COptions::GetOptionNumber(unsigned int id) const {
    // These answers are given before the store is looked at, so a value loaded or set for these
    // ids stays in m_values but is not returned.
    switch (id) {
    case OPTION_MESSAGELOG_POSITION:
    case OPTION_ASCIIBINARY:
        return 2;
    default:
        break;
    }
    if (id >= OPTIONS_NUM || !IsNumberOption(id))
        return 0;
    // The engine's options share the fixed answers and the command-line speed limit with the in-memory store.
    if (id < OPTIONS_ENGINE_NUM)
        return OptionRules::Answer(id, m_values[id].number);
    return m_values[id].number;
}

wxString COptions::GetOptionText(unsigned int id) const {
    switch (id) {
    case OPTION_MAINWINDOW_POSITION:
        return L"0 10 10 860 600";
    case OPTION_LANGUAGE:
        return LaunchLanguage;
    case OPTION_THEME:
        return L"opencrystal/";
    default:
        break;
    }
    if (id >= OPTIONS_NUM)
        return wxString();
    // Goes through GetOptionNumber so that the text form of a number option shows the same fixed
    // answers as the number form.
    if (IsNumberOption(id))
        return wxString::Format(L"%d", GetOptionNumber(id));
    return m_values[id].text;
}

bool COptions::SetOptionNumber(unsigned int id, int value) {
    if (id >= OPTIONS_NUM || !IsNumberOption(id))
        return false;
    const int validated = Validate(id, value);
    // Compared after validation: with an update check interval of 7, setting 3 is turned into 7
    // and counts as no change, so nothing is saved and no listener runs, yet the call succeeds.
    if (validated == m_values[id].number)
        return true;
    m_values[id].number = validated;
    AfterChange(id, wxString::Format(L"%d", validated));
    return true;
}

bool COptions::SetOptionText(unsigned int id, const wxString& value) {
    if (id >= OPTIONS_NUM)
        return false;
    if (IsNumberOption(id)) {
        int number = 0;
        // Stricter than loading from a file: "12a" is refused here, where the loader would take
        // 12.
        if (value.empty() || !ParseNumber(value.utf8_str(), true, number))
            return false;
        return SetOptionNumber(id, number);
    }
    const wxString validated = ValidateText(id, value);
    if (validated == m_values[id].text)
        return true;
    m_values[id].text = validated;
    AfterChange(id, validated);
    return true;
}

void COptions::AfterChange(unsigned int id, const wxString& value) {
    // "Kiosk mode" set by the user (the settings dialog's "Do not save passwords") is kept in the settings
    // file; set by the defaults file it stays fixed there and is never written.
    const OptionScope scope = GetOptionDefinition(id)->scope;
    const bool written = scope == SavedOption || (scope == DefaultsFileFirst && !m_values[id].fixedByDefaults);
    // Only the document in memory changes here; the file follows when the timer fires. Without a
    // document the listeners are still called.
    if (m_xmlFile && written) {
        SetXmlValue(id, value);
        StartSaveTimer();
    }
    // Comes last so that a listener that reads options or sets another one finds this change
    // complete.
    COptionChangeEventHandler::DoNotify(id);
}

bool COptions::IsFixedByDefaults(unsigned int id) const {
    return id < OPTIONS_NUM && m_values[id].fixedByDefaults;
}

int COptions::Validate(unsigned int id, int value) {
    if (id < OPTIONS_ENGINE_NUM)
        return OptionRules::Constrain(id, value);
    // A value out of range is replaced by the fallback, not moved to the nearest limit: an update
    // check interval of 10000 becomes 7, not 9999, and a comparison threshold of 1500 becomes 1.
    switch (id) {
    case OPTION_FILELIST_DIRSORT:
    case OPTION_MESSAGELOG_POSITION:
        return InRangeOr(value, 0, 2, 0);
    case OPTION_FILEPANE_LAYOUT:
    case OPTION_DOUBLECLICK_ACTION_FILE:
    case OPTION_DOUBLECLICK_ACTION_DIRECTORY:
        return InRangeOr(value, 0, 3, 0);
    case OPTION_UPDATECHECK_INTERVAL:
        return InRangeOr(value, 7, 9999, 7);
    case OPTION_COMPARISONMODE:
        return InRangeOr(value, 0, 1, 1);
    case OPTION_COMPARISON_THRESHOLD:
        return InRangeOr(value, 0, 1440, 1);
    default:
        return value;
    }
}

wxString COptions::ValidateText(unsigned int id, const wxString& text) {
    // A text such as "ab" becomes "_", while an empty text or a single character passes, even "/",
    // which ReplaceInvalidCharacters handles when it uses the option.
    if (id == OPTION_INVALID_CHAR_REPLACE && text.length() > 1)
        return L"_";
    return text;
}

TiXmlElement* COptions::SettingsElement(bool create) {
    // Null when the settings could not be loaded, even with create set, so callers have to test
    // the result.
    if (!m_xmlFile)
        return nullptr;
    TiXmlElement* root = m_xmlFile->GetRootElement();
    if (!root)
        return nullptr;
    TiXmlElement* settings = root->FirstChildElement("Settings");
    if (!settings && create) {
        settings = new TiXmlElement("Settings");
        root->LinkEndChild(settings);
    }
    return settings;
}

void COptions::SetXmlValue(unsigned int id, const wxString& value) {
    TiXmlElement* settings = SettingsElement(true);
    if (!settings)
        return;
    const std::string& name = GetOptionDefinition(id)->name;
    TiXmlElement* setting = XmlFindChildWithAttribute(settings, "Setting", "name", name.c_str());
    if (!setting) {
        setting = new TiXmlElement("Setting");
        setting->SetAttribute("name", name);
        settings->LinkEndChild(setting);
    }
    // The protected form is written by its own helper, so the plain text steps below must not run
    // for a password.
    if (IsPasswordOption(id)) {
        XmlSetProtectedText(setting, value);
        return;
    }
    // Removes the old text node first; otherwise the new text would be added behind it, and the
    // loader reads only the first child.
    setting->Clear();
    setting->LinkEndChild(new TiXmlText(XmlToUtf8(value)));
}

void COptions::StartSaveTimer() {
    // A running timer is not restarted, so a steady stream of changes cannot put off the save;
    // whatever changes before it fires is written together.
    if (!m_saveTimer.IsRunning())
        m_saveTimer.Start(saveDelay, wxTIMER_ONE_SHOT);
}

bool COptions::IsSavePending() const {
    return m_saveTimer.IsRunning();
}

void COptions::OnTimer(wxTimerEvent&) {
    Save();
}

void COptions::Save() {
    // With kiosk mode 2 nothing reaches the file, although values and document have already been
    // changed in memory.
    if (GetOptionNumber(OPTION_DEFAULT_KIOSKMODE) == 2 || !m_xmlFile)
        return;
    CDeferredMessages deferred;
    CLockfileMutex lock(CLockfileMutex::LockSettings, true);
    m_xmlFile->Save();
}

void COptions::SaveIfNeeded() {
    if (!m_saveTimer.IsRunning())
        return;
    // Stopped first so that the timer does not write the same changes a second time.
    m_saveTimer.Stop();
    Save();
}

void COptions::Import(TiXmlElement* settings) {
    // Null means that the document's own settings are applied again.
    if (!settings)
        settings = SettingsElement(true);
    if (!settings)
        return;
    const NameMap names = BuildNameMap();
    for (const TiXmlElement* setting = settings->FirstChildElement("Setting"); setting;
         setting = setting->NextSiblingElement("Setting")) {
        unsigned int id;
        // The id is looked at only after a successful load, as it has no value otherwise. Options
        // of another scope still take effect in memory but are not copied into the document.
        if (!LoadOptionFromElement(setting, names, false, id) || GetOptionDefinition(id)->scope != SavedOption)
            continue;
        // Writes the validated value, not the imported text. If the document's own element is
        // being read, only the content of the current entry is replaced, so the loop can go on to
        // its sibling.
        if (IsNumberOption(id))
            SetXmlValue(id, wxString::Format(L"%d", m_values[id].number));
        else
            SetXmlValue(id, m_values[id].text);
    }
    StartSaveTimer();
}

void COptions::SetLastServer(const CServerRecord& server) {
    // The copy in memory is kept even when there is no document, so GetLastServer works for the
    // rest of the session.
    if (m_lastServer)
        *m_lastServer = server;
    else
        m_lastServer = std::make_unique<CServerRecord>(server);

    TiXmlElement* settings = SettingsElement(true);
    if (!settings)
        return;
    TiXmlElement* element = settings->FirstChildElement("LastServer");
    if (!element) {
        element = new TiXmlElement("LastServer");
        settings->LinkEndChild(element);
    }
    XmlWriteServer(element, server);

    if (GetOptionNumber(OPTION_DEFAULT_KIOSKMODE) == 2)
        return;
    CDeferredMessages deferred;
    CLockfileMutex lock(CLockfileMutex::LockSettings, true);
    // Written at once instead of through the timer; other changes already in the document go to
    // the file with it.
    m_xmlFile->Save();
}

bool COptions::GetLastServer(CServerRecord& server) {
    if (m_lastServer) {
        server = *m_lastServer;
        // A remembered record equal to a default one means there is no last server: the caller's
        // record is overwritten, but the result is false.
        return !(server == CServerRecord());
    }
    TiXmlElement* settings = SettingsElement(false);
    const TiXmlElement* element = settings ? settings->FirstChildElement("LastServer") : nullptr;
    if (!element)
        return false;
    CServerRecord read;
    // A failed read leaves the caller's record untouched and remembers nothing, so the next call
    // reads the element again.
    if (!XmlReadServer(element, read))
        return false;
    m_lastServer = std::make_unique<CServerRecord>(read);
    server = read;
    return true;
}

int OptionNumber(unsigned int id) {
    COptions* const options = COptions::Instance();
    // Lets code run without an options store; LocalNameForRemote, for example, then sees 0 and
    // keeps VMS revisions.
    return options ? options->GetOptionNumber(id) : 0;
}
