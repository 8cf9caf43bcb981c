// Times the site store on a site file of 10,000 sites in 500 folders with 5,000 site bookmarks, and a global
// bookmarks file of 5,000 bookmarks, in the settings directory under HOME (a fresh one: the script makes it).
// Prints one "name=milliseconds" line per operation, the plain TinyXML load and save of the same file first.
#include "app/options.h"
#include "app/settingsdir.h"
#include "sites/bookmarkstore.h"
#include "sites/sitemanagerstore.h"
#include "sites/sitesmenu.h"
#include "sites/sitetreemodel.h"

#include <tinyxml.h>

#include <wx/init.h>
#include <wx/log.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

namespace {

// Together these give 500 * 20 = 10,000 sites. SiteFile gives a bookmark to every second site at
// most, so 5,000 is also the most bookmarks this tree can hold; a larger value would only lengthen
// the global file.
constexpr int folders = 500;
constexpr int sitesPerFolder = 20;
constexpr int bookmarks = 5000;

std::string SiteFile() {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Wharfside3><Servers>\n";
    int written = 0;
    for (int f = 0; f < folders; ++f) {
        text += "<Folder expanded=\"1\">Folder " + std::to_string(f) + "\n";
        for (int s = 0; s < sitesPerFolder; ++s) {
            const std::string name = "Site " + std::to_string(f * sitesPerFolder + s);
            text += "<Server><Host>host" + std::to_string(s) +
                    ".example</Host><Port>21</Port><Protocol>0</Protocol>"
                    "<Type>0</Type><User>user</User><Logontype>2</Logontype><Name>" +
                    name + "</Name><LocalDir>/tmp</LocalDir><RemoteDir>1 0 4 home</RemoteDir>" + name;
            // Odd site numbers get one bookmark each and the names count on through the whole
            // file, so Site 1 holds Bookmark 0 and the last site, Site 9999, holds Bookmark 4999.
            if ((f * sitesPerFolder + s) % 2 == 1 && written < bookmarks) {
                text += "<Bookmark><Name>Bookmark " + std::to_string(written++) +
                        "</Name><RemoteDir>1 0 4 docs</RemoteDir></Bookmark>";
            }
            text += "</Server>\n";
        }
        text += "</Folder>\n";
    }
    return text + "</Servers></Wharfside3>\n";
}

std::string GlobalBookmarksFile() {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Wharfside3>\n";
    for (int b = 0; b < bookmarks; ++b)
        text += "<Bookmark><Name>Global " + std::to_string(b) + "</Name><LocalDir>/tmp/" + std::to_string(b) +
                "</LocalDir></Bookmark>\n";
    return text + "</Wharfside3>\n";
}

// The steady clock keeps a change of the system time out of the result, and the double keeps
// fractions of a millisecond.
double Time(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void Report(const char* name, double ms) {
    std::printf("%s=%.1f\n", name, ms);
    // Flushed per line, so the results so far are out even if a later operation ends the program.
    std::fflush(stdout);
}

} // namespace

int main() {
    wxInitializer initializer;
    if (!initializer.IsOk())
        return 1;
    wxLog::EnableLogging(false);
    COptions::Create();
    CSiteManagerStore::SetDefaultsDir(wxString());
    const std::string dir = GetSettingsDir().ToStdString();
    if (dir.empty())
        return 1;
    const std::string siteFile = dir + "/sitemanager.xml";
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before the first timed load.
    std::ofstream(siteFile) << SiteFile();
    std::ofstream(dir + "/bookmarks.xml") << GlobalBookmarksFile();

    // The save goes to a separate file, so the tree load below still reads the site file exactly
    // as it was generated.
    Report("tinyxml_load_save", Time([&] {
               TiXmlDocument document;
               document.LoadFile(siteFile.c_str());
               document.SaveFile((dir + "/plain-copy.xml").c_str());
           }));

    // Declared outside the timed blocks because tree_save writes what tree_load left in it.
    CSiteTreeModel model;
    Report("tree_load", Time([&] { model.Load(); }));
    Report("tree_save", Time([&] { model.Save(); }));
    int id = 0;
    Report("sites_menu", Time([&] { CSitesMenu::Build([&id] { return ++id; }); }));
    // Called outside Time, so it does not count towards sites_menu.
    CSitesMenu::ClearIdMap();
    // Comes to "0/Folder 499/Site 9999", the site written last.
    const wxString last = wxString::Format(L"0/Folder %d/Site %d", folders - 1, folders * sitesPerFolder - 1);
    Report("load_last_site",
           Time([&] { std::unique_ptr<CSiteManagerItemData_Site>(CSiteManagerStore::LoadSiteByPath(last)); }));
    // What the bookmarks dialog reads: every global bookmark, then the current site's bookmark names and each
    // bookmark through its site path.
    Report("bookmarks_fill", Time([&] {
               std::vector<CBookmark> global;
               CBookmarkStore::ReadAll(global);
               std::vector<wxString> names;
               CSiteManagerStore::ReadSiteBookmarks(last, names);
               // Site 9999 has one bookmark, so this loop runs once. The name is escaped because a
               // slash separates the segments of the path.
               for (const wxString& name : names)
                   std::unique_ptr<CSiteManagerItemData_Site>(
                       CSiteManagerStore::LoadSiteByPath(last + L"/" + CSiteManagerStore::EscapeSegment(name)));
           }));
    COptions::Destroy();
    return 0;
}
