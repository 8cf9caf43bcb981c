#ifndef CARGOHOLD_UI_TESTS_SITESTORETESTSUPPORT_H
#define CARGOHOLD_UI_TESTS_SITESTORETESTSUPPORT_H

#include "uitestsupport.h"

#include <string>

// A site file with folders, names that need escaping, site bookmarks and root children of other kinds:
//   Work/ (expanded)  Local ftp [Docs -> /docs, Local only -> /var (sync ignored)], Empty/ (closed)
//   a/b, x\y, Anon, f/ [ x/y ], a\b/ [ Inner ]
extern const char* const siteFixture;

// A settings test with an options store and, when asked, the fixture as "sitemanager.xml". The store has no
// defaults directory unless a test sets one.
class CSiteStoreTest : public CSettingsTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string SiteFile() const { return SettingsDir() + "/sitemanager.xml"; }
    void WriteSiteFile(const std::string& text);
    // A "baysetting.xml" whose "Servers" holds the text, in a new defaults directory.
    std::string WritePredefined(const std::string& servers);
    // The texts of the messages shown so far, joined by "|"; the list is emptied.
    std::string TakeMessages();
};

#endif
