#ifndef CARGOHOLD_UI_SITETRANSFER_H
#define CARGOHOLD_UI_SITETRANSFER_H

#include <wx/string.h>

#include <functional>
#include <memory>
#include <vector>

class CQueueProcessor;
class TiXmlDocument;
class TiXmlElement;

// Moving sites and settings between installations in one file (root "Wharfside3" with "Servers" and
// "Settings"), reading the legacy site list too, and erasing what the client remembers. The logic of the
// export, import and clear-private-data dialogs, without windows. GUI thread only.
class CSiteTransfer final {
public:
    // Writes the chosen categories to the file ("Servers", "Settings", then "Queue" when a queue is given);
    // passwords stay in the protected form they have, which only this installation's key opens. False, with the
    // categories that failed named in failed, on a failure.
    static bool Export(const wxString& fileName, bool sites, bool settings, wxString& failed,
                       const CQueueProcessor* queue = nullptr);
    // Adds the items of an imported "Queue" to the queue, all of them queued; processing does not start.
    // Only absolute, normalised local paths are taken, and no file-exists action. The number of items added.
    static int ImportQueue(CQueueProcessor& queue, const TiXmlElement* element);

    // True when the file lies in the settings directory, compared after resolving links and "..".
    static bool IsInSettingsDir(const wxString& fileName);

    enum class Format { invalid, none, current, legacy };
    struct ImportFile {
        Format format = Format::invalid;
        TiXmlElement* servers = nullptr;  // current format
        TiXmlElement* settings = nullptr; // current format
        TiXmlElement* queue = nullptr;    // current format
        TiXmlElement* legacySites = nullptr;
    };
    // Parses the file (no DTD is read, only the predefined entities expand) into the document, which the
    // caller owns, and finds what it offers.
    static ImportFile ReadImportFile(const wxString& fileName, std::unique_ptr<TiXmlDocument>& document);

    // Merges imported "Servers" (or converts legacy "Sites") into the user's site file in one
    // load-change-save under the site file lock. False after a message. Sites whose protected password this
    // installation's key cannot open lose it and ask for it at connect; their paths ("Folder/Site") go to
    // withoutPassword.
    static bool ImportSites(TiXmlElement* servers, std::vector<wxString>* withoutPassword = nullptr);
    // What the import tells about those sites.
    static wxString WithoutPasswordMessage(const std::vector<wxString>& sites);
    static bool ImportLegacySites(TiXmlElement* sites);

    // The imported settings that name a program or a path (editor, file associations, log file, download
    // directory) and differ from the current ones, as "name: value" lines.
    static std::vector<wxString> RiskySettings(const TiXmlElement* settings);
    // Imports the settings; the risky ones only when allowRisky.
    static void ImportSettings(TiXmlElement* settings, bool allowRisky);

    // Folders merge into a folder of the same name (ignoring case); other clashes get " 2", " 3", ...
    static void MergeSites(const TiXmlElement* source, TiXmlElement* target,
                           std::vector<wxString>* withoutPassword = nullptr, const wxString& path = wxString());
    // A normal or account logon whose password is protected under another key: the password is removed and a
    // normal logon asks for it (true). Anything else stays (false).
    static bool DropUnreadablePassword(TiXmlElement* server);
    static void ConvertLegacySites(const TiXmlElement* legacy, TiXmlElement* target);
    static wxString DecodeLegacyPassword(const wxString& text);
    // The legacy writer's obfuscation, for tests and fixtures.
    static wxString EncodeLegacyPassword(const wxString& password);
    static bool HasSiteOrFolder(const TiXmlElement* element, const wxString& name);
    static TiXmlElement* GetOrCreateFolder(TiXmlElement* element, const wxString& name);

    // Deletes name.xml, its backup name.xml~ and a temporary name.xml.tmp left by an interrupted save from
    // the settings directory; false, with the files that stayed named in failed, when one could not go.
    static bool RemoveXmlFile(const wxString& name, wxString& failed);

    // Clears the site file unless another process has its site manager open: while it does, retry is asked
    // and false ends it. False also when a file could not be removed (named in failed).
    static bool ClearSites(const std::function<bool()>& retry, wxString& failed);
    static bool ClearQueueFiles(wxString& failed);
    // Empties the recent servers and the stored last server.
    static void ClearRecentServers();
    static void ClearLastServer();
};

#endif
