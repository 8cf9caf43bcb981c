// The site manager, the bookmarks dialog and the wizards as windows: they open with the shipped resources, a save
// that fails is reported by file name and OK still closes; a resource file that lacks a control gives a message
// naming both and no window.
#include "app/options.h"
#include "sites/bookmarksdialog.h"
#include "sites/sitemanagerdialog.h"
#include "uitestsupport.h"
#include "wizards/netconfwizard.h"
#include "wizards/updatewizard.h"

#include <wx/xrc/xmlres.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Gives each test its own options and an existing settings folder. Tests prepare files there,
// queue the OK click and then open the dialog; the messages they check are collected in m_reporter
// instead of being shown.
class SitesDialogs : public CSettingsTest {
protected:
    void SetUp() override {
        CSettingsTest::SetUp();
        CreateOptions();
        fs::create_directories(SettingsDir());
    }
    // The next save of this settings file fails: its temporary file's name is taken by a folder.
    void BlockSaving(const std::string& file) {
        // The settings file itself is valid and empty, so loading succeeds and just the save can
        // fail. The stream is a temporary object, so the file is written and closed by the end of
        // this statement.
        std::ofstream(SettingsDir() + "/" + file) << "<Wharfside3/>";
        // The inner folder keeps the ".tmp" folder from being empty, so a plain remove cannot
        // clear the way for the save.
        fs::create_directories(SettingsDir() + "/" + file + ".tmp/x");
    }
    bool AnyMessageNames(const std::string& text) const {
        for (const ShownMessage& message : m_reporter.messages)
            if (message.text.Find(wxString::FromUTF8(text)) != wxNOT_FOUND)
                return true;
        return false;
    }
    // Must be called before the dialog is shown modally: the queued click runs once the modal loop
    // handles events, while a direct click would come too early. ProcessEvent returns after the OK
    // handler has finished, so the check that follows sees its effect.
    static void PressOk(wxDialog& dialog) {
        dialog.CallAfter([&dialog] {
            wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
            click.SetEventObject(dialog.FindWindow(wxID_OK));
            dialog.FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(click);
            // Should OK not close, the test still ends.
            if (dialog.IsModal())
                dialog.CallAfter([&dialog] { dialog.EndModal(wxID_ABORT); });
        });
    }
};

TEST_F(SitesDialogs, BookmarksOkAfterAFailedSaveReportsTheFileAndCloses) {
    BlockSaving("bookmarks.xml");
    wxString sitePath;
    CBookmarksDialog dialog(nullptr, sitePath, nullptr);
    PressOk(dialog);
    EXPECT_EQ(dialog.Run(), wxID_OK);
    ASSERT_FALSE(m_reporter.messages.empty());
    EXPECT_TRUE(AnyMessageNames(SettingsDir() + "/bookmarks.xml")) << m_reporter.messages[0].text;
}

TEST_F(SitesDialogs, SiteManagerOkAfterAFailedSaveReportsTheFileAndCloses) {
    BlockSaving("sitemanager.xml");
    std::vector<CConnectedSite> connected;
    CSiteManagerDialog dialog;
    ASSERT_TRUE(dialog.Create(nullptr, &connected));
    // Shows that opening the dialog was silent, so the single message counted after OK comes from
    // the save.
    ASSERT_TRUE(m_reporter.messages.empty()) << m_reporter.messages[0].text;
    PressOk(dialog);
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    ASSERT_EQ(m_reporter.messages.size(), 1u);
    EXPECT_EQ(m_reporter.messages[0].icon, MessageIcon::error);
    EXPECT_TRUE(AnyMessageNames(SettingsDir() + "/sitemanager.xml")) << m_reporter.messages[0].text;
}

// Of the four bookmarks, one has a remote path that cannot be parsed and one has no folder at all.
// Loading drops both without a message, and the save on OK writes back the other two.
TEST_F(SitesDialogs, BookmarksOkDropsTheEntriesThatCouldNotBeRead) {
    const std::string file = SettingsDir() + "/bookmarks.xml";
    WriteFileText(file, R"(<Wharfside3>
  <Bookmark><Name>good</Name><LocalDir>/l</LocalDir><RemoteDir>1 0 1 r</RemoteDir></Bookmark>
  <Bookmark><Name>badremote</Name><RemoteDir>not a path</RemoteDir></Bookmark>
  <Bookmark><Name>nodir</Name></Bookmark>
  <Bookmark><Name>local</Name><LocalDir>/m</LocalDir></Bookmark>
</Wharfside3>)");
    wxString sitePath;
    CBookmarksDialog dialog(nullptr, sitePath, nullptr);
    PressOk(dialog);
    EXPECT_EQ(dialog.Run(), wxID_OK);
    EXPECT_TRUE(m_reporter.messages.empty()) << m_reporter.messages[0].text;
    EXPECT_EQ(XmllintCount(file, "/Wharfside3/Bookmark"), 2);
    EXPECT_EQ(XmllintCount(file, "/Wharfside3/Bookmark[Name='good']/RemoteDir"), 1);
    EXPECT_EQ(XmllintCount(file, "/Wharfside3/Bookmark[Name='local']"), 1);
}

// Swaps the resources for a copy of one file whose named control was renamed away, for one test.
class CResourcesWithout {
public:
    // Renaming keeps the XML well formed while a lookup by the old name finds nothing. Only the
    // first match is changed, and the quotes around the name keep longer names that begin the same
    // way from matching. The folder must exist already, as it is not created here.
    CResourcesWithout(const std::string& dir, const std::string& file, const std::string& control) {
        std::ifstream in(std::string(RESOURCES_DIR) + "/" + file);
        std::stringstream text;
        text << in.rdbuf();
        std::string xrc = text.str();
        const std::string name = "name=\"" + control + "\"";
        const auto at = xrc.find(name);
        EXPECT_NE(at, std::string::npos) << control;
        if (at != std::string::npos)
            xrc.replace(at, name.size(), "name=\"" + control + "_GONE\"");
        const std::string copy = dir + "/" + file;
        std::ofstream(copy) << xrc;
        m_resources = new wxXmlResource(wxXRC_USE_LOCALE | wxXRC_NO_RELOADING);
        m_resources->InitAllHandlers();
        EXPECT_TRUE(m_resources->Load(wxString::FromUTF8(copy)));
        // Set() returns the object that was active, which is kept so that the destructor can put
        // it back.
        m_old = wxXmlResource::Set(m_resources);
    }
    // Restoring the old resources returns the test's own object, which is then deleted. In this
    // order the active pointer does not refer to a deleted object.
    ~CResourcesWithout() { delete wxXmlResource::Set(m_old); }

private:
    wxXmlResource* m_resources = nullptr;
    wxXmlResource* m_old = nullptr;
};

TEST_F(SitesDialogs, AResourceLackingAControlIsNamedAndNoWindowOpens) {
    struct Case {
        const char* file;
        const char* control;
        const char* window;
    };
    const Case cases[] = {
        {"sitemanager.xrc", "ID_PORT", "site manager"},
        {"wizards.xrc", "ID_ACTIVERESOLVER", "network wizard"},
        {"wizards.xrc", "ID_DOWNLOADPROGRESS", "update wizard"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        // Each case expects exactly one message, so those of the case before must go.
        m_reporter.messages.clear();
        const std::string dir = m_temp.Path() + "/xrc-" + c.control;
        fs::create_directories(dir);
        // Declared ahead of the windows and destroyed after them, so the altered resources stay
        // active for as long as a window from this case exists.
        CResourcesWithout resources(dir, c.file, c.control);
        const std::string window = c.window;
        if (window == "site manager") {
            std::vector<CConnectedSite> connected;
            CSiteManagerDialog dialog;
            EXPECT_FALSE(dialog.Create(nullptr, &connected));
        } else if (window == "network wizard") {
            CNetConfWizard wizard(nullptr, *COptions::Instance());
            EXPECT_FALSE(wizard.Load());
        } else {
            CUpdateWizard wizard(nullptr);
            EXPECT_FALSE(wizard.Load());
        }
        ASSERT_EQ(m_reporter.messages.size(), 1u);
        EXPECT_EQ(m_reporter.messages[0].icon, MessageIcon::error);
        EXPECT_TRUE(AnyMessageNames(c.control)) << m_reporter.messages[0].text;
        EXPECT_TRUE(AnyMessageNames(c.file)) << m_reporter.messages[0].text;
    }
}

} // namespace
