// Every dialog of the client at the size it opens with: its title fits the title bar and no button, spin box,
// check box, radio button or choice is drawn smaller than its label needs. Resources that the toolkit reports
// as faulty while they load fail too.
#include "app/conditionaldialog.h"
#include "app/dialogex.h"
#include "app/dialogfit.h"
#include "app/startupdirs.h"
#include "app/themeprovider.h"
#include "windowtestsupport.h"

#include <gtest/gtest.h>

#include <wx/artprov.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/log.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbmp.h>
#include <wx/xrc/xmlres.h>

#include <string>
#include <vector>

namespace {

// Collects what the toolkit logs while it lives (XRC reports its resource faults this way).
class CollectedLog : public wxLog {
public:
    CollectedLog() : m_previous(wxLog::SetActiveTarget(this)), m_enabled(wxLog::EnableLogging(true)) {}
    ~CollectedLog() override {
        wxLog::SetActiveTarget(m_previous);
        wxLog::EnableLogging(m_enabled);
    }
    std::string text;

protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& message) override {
        if (level <= wxLOG_Warning)
            text += message.utf8_string() + "\n";
    }

private:
    wxLog* m_previous;
    bool m_enabled;
};

void CollectCut(wxWindow* window, std::vector<std::string>& cut) {
    for (wxWindow* child : window->GetChildren()) {
        // A notebook's pages count all, the one on top or not.
        if (child->IsTopLevel() || (!child->IsShown() && !dynamic_cast<wxBookCtrlBase*>(window)))
            continue;
        const bool sized = dynamic_cast<wxButton*>(child) || dynamic_cast<wxSpinCtrl*>(child) ||
                           dynamic_cast<wxCheckBox*>(child) || dynamic_cast<wxRadioButton*>(child) ||
                           dynamic_cast<wxChoice*>(child);
        if (sized) {
            const wxSize best = child->GetBestSize();
            const wxSize size = child->GetSize();
            if (size.x < best.x || size.y < best.y)
                cut.push_back(child->GetName().utf8_string() + " \"" + child->GetLabel().utf8_string() + "\" " +
                              std::to_string(size.x) + "x" + std::to_string(size.y) + " of " + std::to_string(best.x) +
                              "x" + std::to_string(best.y));
        }
        CollectCut(child, cut);
    }
}

// True when the window holds a picture of its own (a message box's icon) that is not empty.
bool ShowsIcon(wxWindow& window) {
    for (wxWindow* child : window.GetChildren()) {
        if (auto* picture = dynamic_cast<wxStaticBitmap*>(child))
            if (picture->GetBitmap().IsOk() && picture->GetBitmap().GetWidth() > 0)
                return true;
        if (ShowsIcon(*child))
            return true;
    }
    return false;
}

// What is cut in the dialog as shown now: its title, then each control, one line each.
std::string CutParts(wxDialog& dialog) {
    std::vector<std::string> cut;
    const int needed = CDialogFit::TitleWidth(dialog);
    if (dialog.GetSize().x < needed)
        cut.push_back("title \"" + dialog.GetTitle().utf8_string() + "\" needs " + std::to_string(needed) +
                      ", the dialog is " + std::to_string(dialog.GetSize().x));
    CollectCut(&dialog, cut);
    std::string text;
    for (const std::string& line : cut)
        text += line + "\n";
    return text;
}

class DialogFit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CStartupDirs::SetResourcesDir(wxString(RESOURCES_DIR) + L"/");
        wxXmlResource::Get()->InitAllHandlers();
        CollectedLog log;
        wxXmlResource::Get()->Load(wxString(RESOURCES_DIR) + L"/*.xrc");
        wxArtProvider::Push(new CThemeProvider());
    }
};

// The dialogs of the resource files, each loaded as the client loads it and shown at its own size.
TEST_F(DialogFit, ResourceDialogs) {
    const char* const names[] = {
        "ID_NEWBOOKMARK",   "ID_BOOKMARKS",       "ID_CHMODDIALOG",
        "ID_ABOUT",         "ID_WELCOME",         "ID_INPUTDIALOG",      "ID_EDIT_NOPROGRAM", "ID_EDITING",
        "ID_CHANGEDFILE",   "ID_EDITEXISTING",    "ID_FILEEXISTSDLG",    "ID_DEFAULTFILEEXISTSDLG",
        "ID_COLUMN_SETUP",  "ID_DELETE_SYMLINK",  "ID_FILTER",           "ID_EDITFILTER",     "ID_HOSTKEY",
        "ID_HOSTKEYCHANGED", "ID_SFTP_ENCRYPTION", "ID_ENTERPASSWORD",   "ID_SEARCH",
        "ID_SEARCH_DOWNLOAD", "ID_SETTINGS",      "ID_SITEMANAGER",      "ID_EXPORT",         "ID_IMPORT",
        "ID_CLEARPRIVATEDATA", "ID_SPEEDLIMITS",  "ID_ALREADYCONNECTED",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        CollectedLog log;
        auto* dialog = new wxDialogEx;
        ASSERT_TRUE(dialog->LoadFromResource(nullptr, name));
        dialog->Show();
        ASSERT_TRUE(Pump([&] { return dialog->IsShownOnScreen(); }, std::chrono::seconds(10)));
        CaptureScreen(std::string("dialogfit-") + name);
        EXPECT_EQ("", CutParts(*dialog));
        EXPECT_EQ("", log.text);
        dialog->Destroy();
        Pump([] { return false; }, std::chrono::milliseconds(20));
    }
}

// The message boxes and the dialog with "Don't show this dialog again." with a short text under a long title,
// as the delete question asks.
TEST_F(DialogFit, MessageBoxesAndConditionalDialog) {
    const wxString title = L"Confirmation needed";
    const struct {
        const char* name;
        long style;
    } boxes[] = {
        {"question", wxYES_NO | wxICON_QUESTION},
        {"error", wxOK | wxICON_ERROR},
        {"information", wxOK | wxICON_INFORMATION},
    };
    for (const auto& box : boxes) {
        SCOPED_TRACE(box.name);
        std::string cut = "not shown";
        bool icon = false;
        WhenModalShown(title, [&](wxDialog& dialog) {
            // The helper's timer may go while the screen is taken: nothing of this closure is read after it.
            std::string& shownCut = cut;
            bool& shownIcon = icon;
            const std::string name = box.name;
            Pump([&] { return dialog.IsShownOnScreen(); }, std::chrono::seconds(10));
            CaptureScreen("dialogfit-messagebox-" + name);
            shownCut = CutParts(dialog);
            // The icon the style asks for is drawn, not left as an empty space.
            shownIcon = ShowsIcon(dialog);
            dialog.EndModal(wxID_CANCEL);
        });
        CDialogFit::MessageBox(L"Really delete 1 file?", title, box.style);
        EXPECT_EQ("", cut);
        EXPECT_TRUE(icon);
    }

    CConditionalDialog dialog(nullptr, CConditionalDialog::ManyFilesSelected, CConditionalDialog::Question);
    dialog.SetTitle(title);
    dialog.AddText(L"Continue?");
    std::string cut = "not shown";
    WhenModalShown(title, [&](wxDialog& shown) {
        std::string& shownCut = cut;
        CaptureScreen("dialogfit-conditional");
        shownCut = CutParts(shown);
        EXPECT_TRUE(ShowsIcon(shown));
        shown.EndModal(wxID_NO);
    });
    dialog.Run();
    EXPECT_EQ("", cut);
}

} // namespace
