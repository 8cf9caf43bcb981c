#ifndef CARGOHOLD_UI_OPTIONS_H
#define CARGOHOLD_UI_OPTIONS_H

#include "app/optionchangeeventhandler.h"
#include "app/optiontable.h"
#include "optionsbase.h"
#include "server.h"

#include <wx/event.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class CXmlFile;
class TiXmlElement;

// The client's one settings store: 124 options by id (optiontable.h) with their fixed answers, validation and
// change notices, loaded from the defaults file "baysetting.xml" and the user's "wharfside.xml" and saved
// 15 seconds after a change. The engine reads it through COptionsBase. GUI thread only.
class COptions : public wxEvtHandler, public COptionsBase {
public:
    static COptions* Instance();
    // Builds the store once, reading the defaults file in defaultsDir (none when empty), then the settings
    // file in the settings directory, which it creates when missing.
    static void Create(const wxString& defaultsDir = wxString());
    static void Destroy();

    int GetOptionNumber(unsigned int id) const override;
    wxString GetOptionText(unsigned int id) const override;
    bool SetOptionNumber(unsigned int id, int value) override;
    bool SetOptionText(unsigned int id, const wxString& value) override;

    // Set for a "Kiosk mode"-like option that the defaults file fixed.
    bool IsFixedByDefaults(unsigned int id) const;

    // Kept in memory and stored under "Settings/LastServer", saved at once.
    void SetLastServer(const CServerRecord& server);
    bool GetLastServer(CServerRecord& server);

    // Loads the "Setting" values of an imported "Settings" element (null: the settings document's own)
    // without notices, writes them to the settings document and starts the save timer.
    void Import(TiXmlElement* settings);

    // Saves now when a timed save is pending; called once at exit.
    void SaveIfNeeded();

    // Whether a timed save is pending, and whether a settings document exists (for tests and diagnostics).
    bool IsSavePending() const;
    bool HasSettingsDocument() const { return m_xmlFile != nullptr; }

    // Milliseconds between the first unsaved change and the save.
    static constexpr int saveDelay = 15000;

private:
    explicit COptions(const wxString& defaultsDir);
    ~COptions() override;

    struct ValueSlot {
        bool fixedByDefaults = false;
        int number = 0;
        wxString text;
    };
    using NameMap = std::map<std::string, unsigned int>;

    static NameMap BuildNameMap();
    static int Validate(unsigned int id, int value);
    static wxString ValidateText(unsigned int id, const wxString& text);

    void LoadDefaultsFile(const wxString& defaultsDir, const NameMap& names);
    void LoadSettingsFile(const NameMap& names);
    // Applies one "Setting" element; the option's id when it was applied.
    bool LoadOptionFromElement(const TiXmlElement* setting, const NameMap& names, bool fromDefaults,
                               unsigned int& applied);
    void SetXmlValue(unsigned int id, const wxString& value);
    void AfterChange(unsigned int id, const wxString& value);
    TiXmlElement* SettingsElement(bool create);
    void StartSaveTimer();
    void OnTimer(wxTimerEvent& event);
    void Save();

    std::unique_ptr<CXmlFile> m_xmlFile;
    std::vector<ValueSlot> m_values;
    std::unique_ptr<CServerRecord> m_lastServer;
    wxTimer m_saveTimer;
};

// The number of option id in the store, 0 while there is no store (in tests that make none).
int OptionNumber(unsigned int id);

#endif
