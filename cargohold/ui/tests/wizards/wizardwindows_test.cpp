// The wizards' windows: every page and control their code names, the network wizard's controls preset from
// the options, and the update wizard's menu for a newer version. Under the private Xvfb of the window tests.
#include "app/options.h"
#include "uitestsupport.h"
#include "wizards/netconfwizard.h"
#include "wizards/updatewizard.h"

#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

namespace {

class WizardWindows : public CSettingsTest {};

// Gives null both for an unknown name and for a control of another type, so the null checks below
// test name and type together.
template <typename Control> Control* Get(wxWindow& window, const char* name) {
    return dynamic_cast<Control*>(window.FindWindow(XRCID(name)));
}

TEST_F(WizardWindows, NetworkWizardPresetsItsControlsFromTheOptions) {
    // Must come first, since the next line dereferences Instance().
    CreateOptions();
    COptions& options = *COptions::Instance();
    // The options count from 0 and the control names from 1, so mode 2 selects ID_ACTIVEMODE3 and
    // a port limit of 1 selects ID_ACTIVE_PORTMODE2.
    options.SetOptionNumber(OPTION_EXTERNALIPMODE, 2);
    options.SetOptionNumber(OPTION_LIMITPORTS, 1);
    options.SetOptionNumber(OPTION_LIMITPORTS_LOW, 6000);
    options.SetOptionNumber(OPTION_LIMITPORTS_HIGH, 7000);
    options.SetOptionText(OPTION_EXTERNALIPRESOLVER, L"http://127.0.0.1:1/ip");
    // The options are all set by now, because the controls get their values from them while the
    // wizard is created and loaded.
    CNetConfWizard wizard(nullptr, options);
    ASSERT_TRUE(wizard.Load());
    for (const char* name :
         {"ID_PASSIVE", "ID_ACTIVE", "ID_PASSIVE_FALLBACK1", "ID_PASSIVE_FALLBACK2", "ID_ACTIVEMODE1", "ID_ACTIVEMODE2",
          "ID_ACTIVEMODE3", "ID_ACTIVE_PORTMODE1", "ID_ACTIVE_PORTMODE2"})
        EXPECT_NE(nullptr, Get<wxRadioButton>(wizard, name)) << name;
    for (const char* name : {"ID_FALLBACK", "ID_NOEXTERNALONLOCAL"})
        EXPECT_NE(nullptr, Get<wxCheckBox>(wizard, name)) << name;
    for (const char* name :
         {"ID_ACTIVEIP", "ID_ACTIVERESOLVER", "ID_ACTIVE_PORTMIN", "ID_ACTIVE_PORTMAX", "ID_RESULTS"})
        EXPECT_NE(nullptr, Get<wxTextCtrl>(wizard, name)) << name;
    for (const char* name : {"ID_SUMMARY1", "ID_SUMMARY2", "ID_SUMMARY3", "ID_SUMMARY4", "ID_SUMMARY5"})
        EXPECT_NE(nullptr, Get<wxStaticText>(wizard, name)) << name;
    // "Use Pasv mode" reads 0 in this build, so active mode is preset.
    EXPECT_TRUE(Get<wxRadioButton>(wizard, "ID_ACTIVE")->GetValue());
    EXPECT_TRUE(Get<wxRadioButton>(wizard, "ID_ACTIVEMODE3")->GetValue());
    EXPECT_TRUE(Get<wxRadioButton>(wizard, "ID_ACTIVE_PORTMODE2")->GetValue());
    // The ports appear as plain digits, with no grouping mark in the thousands.
    EXPECT_EQ(L"6000", Get<wxTextCtrl>(wizard, "ID_ACTIVE_PORTMIN")->GetValue());
    EXPECT_EQ(L"7000", Get<wxTextCtrl>(wizard, "ID_ACTIVE_PORTMAX")->GetValue());
    EXPECT_EQ(L"http://127.0.0.1:1/ip", Get<wxTextCtrl>(wizard, "ID_ACTIVERESOLVER")->GetValue());
}

TEST_F(WizardWindows, UpdateWizardPagesAndTheNewVersionMenu) {
    CreateOptions();
    COptions& options = *COptions::Instance();
    wxFrame* const frame = new wxFrame(nullptr, wxID_ANY, L"frame");
    // The frame owns the menu bar and the bar owns its menus, so neither is deleted here.
    frame->SetMenuBar(new wxMenuBar);
    frame->GetMenuBar()->Append(new wxMenu, L"&File");
    {
        // The inner block ends the wizard before its parent frame is destroyed.
        CUpdateWizard wizard(frame);
        ASSERT_TRUE(wizard.Load());
        for (const char* name :
             {"ID_CHECKINGTEXT", "ID_CHECKINGTEXTPROGRESS", "ID_VERSION", "ID_UPDATEDESC", "ID_UPDATEDESC2",
              "ID_NEWS_DESC", "ID_DOWNLOADTEXT", "ID_DOWNLOADPROGRESSTEXT", "ID_DOWNLOADCOMPLETE", "ID_FAILURE",
              "ID_MISMATCH1", "ID_MISMATCH2", "ID_MISMATCH3", "ID_MISMATCH4"})
            EXPECT_NE(nullptr, Get<wxStaticText>(wizard, name)) << name;
        for (const char* name : {"ID_NEWS", "ID_LOG"})
            EXPECT_NE(nullptr, Get<wxTextCtrl>(wizard, name)) << name;
        // The fake view of the logic tests stops its gauge at the same 11 steps. The range of 100
        // below lets a percentage be used as the position, such as 25 for 50 of 200 bytes.
        EXPECT_EQ(11, Get<wxGauge>(wizard, "ID_CHECKINGPROGRESS")->GetRange());
        EXPECT_EQ(100, Get<wxGauge>(wizard, "ID_DOWNLOADPROGRESS")->GetRange());
        // Hidden until they have something to say.
        for (const char* name : {"ID_CHECKINGTEXT", "ID_CHECKINGTEXTPROGRESS", "ID_DOWNLOADCOMPLETE", "ID_MISMATCH1"})
            EXPECT_FALSE(Get<wxStaticText>(wizard, name)->IsShown()) << name;

        // Nothing newer known: no menu; an older version in option 56 is forgotten.
        wizard.UpdateMenuEntry();
        // The one menu counted is the File menu added above.
        EXPECT_EQ(1u, frame->GetMenuBar()->GetMenuCount());
        options.SetOptionText(OPTION_UPDATECHECK_NEWVERSION, L"3.4.0");
        wizard.UpdateMenuEntry();
        EXPECT_EQ(1u, frame->GetMenuBar()->GetMenuCount());
        // An empty text is how the option says that no newer version is known, so the entry is
        // cleared and not just ignored.
        EXPECT_EQ(L"", options.GetOptionText(OPTION_UPDATECHECK_NEWVERSION));

        // A newer one adds the menu once.
        options.SetOptionText(OPTION_UPDATECHECK_NEWVERSION, L"9.9.9");
        // The second call must find the menu already in place: the count is then 2, File and the
        // new one, and not 3.
        wizard.UpdateMenuEntry();
        wizard.UpdateMenuEntry();
        ASSERT_EQ(2u, frame->GetMenuBar()->GetMenuCount());
        EXPECT_EQ(L"&New version available!", frame->GetMenuBar()->GetMenuLabel(1));
        // Index 1 is the menu after File. Its item is looked up by resource id, and the stored
        // version has become part of the label.
        EXPECT_EQ(L"&Version 9.9.9", frame->GetMenuBar()->GetMenu(1)->GetLabel(XRCID("ID_CHECKFORUPDATES")));
    }
    // A top-level window is ended with Destroy and not with delete, so that events still pending
    // for it can be handled first.
    frame->Destroy();
}

} // namespace
