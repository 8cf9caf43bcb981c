// The filter dialogs under the private Xvfb: the condition rows on a real list (rows and their controls, type
// changes, removing rows, following the list's width, Tab and Shift+Tab along them), the filter dialog's sets,
// Apply and the editor.
#include "app/customheightlistctrl.h"
#include "filters/filterconditionsdialog.h"
#include "filters/filterdialog.h"
#include "uitestsupport.h"
#include "windowtestsupport.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>

namespace {

// The rows of the filter editor's resource, driven as a person would through their controls.
class CRowsProbe : public CFilterConditionsDialog {
public:
    // The argument is a bit mask of the condition types offered. 63 has the six low bits set, one
    // for each of the six types; 59 is 63 without the bit of value 4. The rows are built only
    // after the resource has loaded, and the other members here rely on Make having succeeded.
    bool Make(int types) { return LoadFromResource(nullptr, L"ID_EDITFILTER") && BuildConditionList(types); }
    using CFilterConditionsDialog::BuildFilterFromRows;
    using CFilterConditionsDialog::LoadFilterIntoRows;
    using CFilterConditionsDialog::RowCount;
    using CFilterConditionsDialog::RowValues;
    using CFilterConditionsDialog::ValidateConditions;

    // The list is looked up by its resource name, and the result is null if there is no such
    // window or it is of another class.
    wxCustomHeightListCtrl* List() {
        return dynamic_cast<wxCustomHeightListCtrl*>(wxWindow::FindWindowByName(L"scrolledWindow", this));
    }
    // The list's children of one kind, top to bottom.
    template <typename T> std::vector<T*> Children(const wxString& label = wxString()) {
        // The child list does not follow the rows' order on screen, so the controls are sorted by
        // their vertical position. An index into the result counts just the rows that have such a
        // control: a row whose value is a choice adds no text field, and later text fields move up
        // by one. The pointers are good until their row is removed or its controls are replaced,
        // so tests fetch them again after such a change.
        std::vector<T*> found;
        for (wxWindow* child : List()->GetChildren())
            if (T* typed = dynamic_cast<T*>(child))
                if (label.empty() || child->GetLabel() == label)
                    found.push_back(typed);
        std::sort(found.begin(), found.end(),
                  [](wxWindow* a, wxWindow* b) { return a->GetPosition().y < b->GetPosition().y; });
        return found;
    }
    // Type choices sit at the left edge of their rows.
    std::vector<wxChoice*> TypeChoices() {
        // Operators, and the values of some types, are wxChoice controls too, so the left edge at
        // x = 5 is what tells a type choice apart. A change to the rows' left margin has to be
        // made here as well.
        std::vector<wxChoice*> types;
        for (wxChoice* choice : Children<wxChoice>())
            if (choice->GetPosition().x == 5)
                types.push_back(choice);
        return types;
    }
    // Setting a selection in code sends no event, so the event a user would cause is built and
    // sent by hand. The selection comes first so that a handler reading the control finds the new
    // index.
    void Choose(wxChoice* choice, int index) {
        choice->SetSelection(index);
        wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
        event.SetEventObject(choice);
        event.SetInt(index);
        choice->GetEventHandler()->ProcessEvent(event);
    }
    void Click(wxButton* button) {
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
        // The condition is never true, so this runs the event loop for the whole 100 ms. Rows are
        // removed at idle time, after the button's handler has returned, and a test that counted
        // them at once would still see the old ones.
        Pump([] { return false; }, std::chrono::milliseconds(100));
    }
};

CFilterRule RuleOf(std::vector<CFilterTest> conditions) {
    CFilterRule rule;
    rule.conditions = std::move(conditions);
    return rule;
}

// The value is given as text for every type, sizes and permissions included, since the rows edit
// text. The number field stays at its default.
CFilterTest Condition(int type, int condition, const wxString& value) {
    CFilterTest test;
    test.type = type;
    test.condition = condition;
    test.value = value;
    return test;
}

} // namespace

TEST(FilterConditionRows, DefaultRowAddAndRemove) {
    CRowsProbe dialog;
    ASSERT_TRUE(dialog.Make(63));
    dialog.Show();
    dialog.LoadFilterIntoRows(CFilterRule());
    ASSERT_EQ(dialog.RowCount(), 1) << "a filter without conditions shows one default row";
    ASSERT_EQ(dialog.RowValues().size(), 1u);
    EXPECT_EQ(dialog.RowValues()[0].type, FILTERCOND_NAME);
    EXPECT_EQ(dialog.RowValues()[0].condition, 0);
    EXPECT_EQ(dialog.TypeChoices().size(), 1u);

    // The one "+" button lives on while rows come and go, it just moves down, so this pointer
    // serves for the rest of the test.
    std::vector<wxButton*> add = dialog.Children<wxButton>(L"+");
    ASSERT_EQ(add.size(), 1u);
    dialog.Click(add[0]);
    dialog.Click(add[0]);
    EXPECT_EQ(dialog.RowCount(), 3);
    EXPECT_EQ(dialog.Children<wxButton>(L"-").size(), 3u);
    EXPECT_GT(add[0]->GetPosition().y, dialog.Children<wxButton>(L"-").back()->GetPosition().y) << "+ below the rows";

    std::vector<wxTextCtrl*> values = dialog.Children<wxTextCtrl>();
    ASSERT_EQ(values.size(), 3u);
    // ChangeValue sends no event, so the dialog can learn of the text only by reading the control
    // when the rows are asked for their values.
    values[0]->ChangeValue(L"first");
    values[2]->ChangeValue(L"third");
    // Index 1 is the middle row, whose text was left empty, so "first" and "third" must remain.
    dialog.Click(dialog.Children<wxButton>(L"-")[1]);
    ASSERT_EQ(dialog.RowCount(), 2);
    EXPECT_EQ(dialog.RowValues()[0].text, L"first");
    EXPECT_EQ(dialog.RowValues()[1].text, L"third") << "the rows below move up";
    SaveScreenshot(&dialog, "filter-rows-two");

    // Two "-" before the next idle moment: each takes its own row, not the one that moved to its index.
    dialog.Click(add[0]);
    dialog.Children<wxTextCtrl>()[2]->ChangeValue(L"fourth");
    ASSERT_EQ(dialog.RowCount(), 3);
    std::vector<wxButton*> removes = dialog.Children<wxButton>(L"-");
    // Click is not used because it would let the first removal finish before the second press. The
    // rows are "first", "third" and "fourth". If the second press were carried out by index after
    // the first row had gone, index 1 would hit "fourth" and leave "third".
    for (wxButton* button : {removes[0], removes[1]}) {
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
    }
    Pump([] { return false; }, std::chrono::milliseconds(100));
    ASSERT_EQ(dialog.RowCount(), 1);
    EXPECT_EQ(dialog.RowValues()[0].text, L"fourth");

    // The list never goes empty: taking the last row away puts a default one in its place, with no
    // text left over from "fourth".
    dialog.Click(dialog.Children<wxButton>(L"-")[0]);
    ASSERT_EQ(dialog.RowCount(), 1) << "removing the only row leaves a fresh default row";
    EXPECT_TRUE(dialog.RowValues()[0].text.empty());
    EXPECT_EQ(dialog.Children<wxButton>(L"-").size(), 1u);
}

TEST(FilterConditionRows, TypeChangesKeepWhatTheyCan) {
    CRowsProbe dialog;
    ASSERT_TRUE(dialog.Make(63));
    dialog.Show();
    // The four rows start with different operators, so each type change below shows another case
    // of carrying an operator over: 5 has no counterpart, 0 and 3 do, and the last row loses its
    // text field.
    dialog.LoadFilterIntoRows(RuleOf({Condition(FILTERCOND_NAME, 5, L"x"), Condition(FILTERCOND_NAME, 0, L"y"),
                                      Condition(FILTERCOND_NAME, 3, L"z"), Condition(FILTERCOND_NAME, 1, L"w")}));
    ASSERT_EQ(dialog.RowCount(), 4);
    std::vector<wxChoice*> types = dialog.TypeChoices();
    ASSERT_EQ(types.size(), 4u);
    // Types in the choice: Filename, Filesize, Attribute, Permission, Path, Date.
    dialog.Choose(types[0], 1);
    dialog.Choose(types[1], 1);
    // The first two rows are size rows by now but still have text fields, so index 2 is the third
    // row. The text typed here is not stored, and the type change that follows brings back "z".
    dialog.Children<wxTextCtrl>()[2]->ChangeValue(L"typed");
    dialog.Choose(types[2], 4);
    dialog.Choose(types[3], 2);
    const std::vector<CConditionRowValues> rows = dialog.RowValues();
    EXPECT_EQ(rows[0].type, FILTERCOND_SIZE);
    EXPECT_EQ(rows[0].condition, 0) << "does not contain has no size counterpart";
    EXPECT_EQ(rows[1].condition, 0) << "contains becomes greater than";
    EXPECT_EQ(rows[2].type, FILTERCOND_PATH);
    EXPECT_EQ(rows[2].condition, 3) << "Filename to Path keeps the operator";
    EXPECT_EQ(rows[2].text, L"z") << "the row shows its stored value again";
    EXPECT_EQ(rows[3].type, FILTERCOND_ATTRIBUTE);
    EXPECT_EQ(dialog.Children<wxTextCtrl>().size(), 3u) << "the attribute row has a value choice instead";
    SaveScreenshot(&dialog, "filter-rows-types");

    // Choosing Filename again turns the value choice back into a text field. The stored "w" has
    // survived the time the row was an attribute row.
    dialog.Choose(types[3], 0);
    EXPECT_EQ(dialog.Children<wxTextCtrl>().size(), 4u);
    EXPECT_EQ(dialog.RowValues()[3].text, L"w") << "back to a text field showing the stored text";

    wxString error;
    // Rows 0 and 1 hold "x" and "y" as sizes and are both invalid. Validation reports and selects
    // the first one, which is why the selection is row 0 alone.
    EXPECT_FALSE(dialog.ValidateConditions(error, false)) << "size x is no size";
    EXPECT_EQ(error, L"Invalid size in condition");
    EXPECT_EQ(dialog.List()->GetSelection(), std::set<int>{0});
}

TEST(FilterConditionRows, RowsFollowTheListsWidth) {
    CRowsProbe dialog;
    ASSERT_TRUE(dialog.Make(59));
    dialog.Show();
    dialog.LoadFilterIntoRows(RuleOf({Condition(FILTERCOND_NAME, 0, L"a"), Condition(FILTERCOND_SIZE, 0, L"5")}));
    // Lets the first layout settle, since the positions and widths taken below are the base for
    // the comparison after the resize.
    Pump([] { return false; }, std::chrono::milliseconds(200));
    const std::vector<wxButton*> buttons = dialog.Children<wxButton>();
    const std::vector<wxTextCtrl*> values = dialog.Children<wxTextCtrl>();
    ASSERT_EQ(buttons.size(), 3u);
    ASSERT_EQ(values.size(), 2u);
    // Positions and widths are copied as numbers, because the pointers give the new geometry once
    // the list has been resized.
    std::vector<int> buttonX;
    for (wxButton* button : buttons)
        buttonX.push_back(button->GetPosition().x);
    const int valueWidths[] = {values[0]->GetSize().GetWidth(), values[1]->GetSize().GetWidth()};
    EXPECT_EQ(dialog.List()->GetChildren().size(), 9u) << "two rows of four and the + button";

    wxCustomHeightListCtrl* list = dialog.List();
    // The extra 40 pixels must go to the value fields alone: each grows by 40, and the buttons at
    // the right move by 40 without growing into them.
    list->SetSize(list->GetSize().GetWidth() + 40, list->GetSize().GetHeight());
    // Waits for the first button to reach its new place, for at most two seconds. If it never
    // does, the checks below report which controls stayed behind.
    Pump([&] { return buttons[0]->GetPosition().x == buttonX[0] + 40; }, std::chrono::seconds(2));
    for (std::size_t i = 0; i < buttons.size(); ++i)
        EXPECT_EQ(buttons[i]->GetPosition().x, buttonX[i] + 40) << i;
    EXPECT_EQ(values[0]->GetSize().GetWidth(), valueWidths[0] + 40);
    EXPECT_EQ(values[1]->GetSize().GetWidth(), valueWidths[1] + 40);
}

TEST(FilterConditionRows, TabAndShiftTabWalkTheRowsInOrder) {
    CRowsProbe dialog;
    ASSERT_TRUE(dialog.Make(63));
    dialog.LoadFilterIntoRows(
        RuleOf({Condition(FILTERCOND_NAME, 0, L"a"), Condition(FILTERCOND_ATTRIBUTE, 0, L"1")}));
    dialog.Show();
    dialog.Raise();
    // Keys go to the window under the pointer on a display without a window manager.
    wxUIActionSimulator simulator;
    // Half the dialog's size added to its screen position gives its centre, which keeps the
    // pointer over the dialog while keys are sent.
    const wxPoint middle = dialog.GetScreenRect().GetPosition() + dialog.GetSize() / 2;
    simulator.MouseMove(middle);
    // Both the pointer and the activation take effect some time after the calls, and keys sent
    // earlier could go to another window.
    ASSERT_TRUE(Pump([&] { return wxGetMousePosition() == middle && dialog.IsActive(); }, std::chrono::seconds(5)));

    // Top to bottom: type, operator, value, "-" of each row, then "+"; the second row's value is a choice.
    const std::vector<wxChoice*> types = dialog.TypeChoices();
    ASSERT_EQ(types.size(), 2u);
    // The expected order is worked out from the geometry and not from the order of creation.
    // Controls that share the vertical position of a type choice form its row, and sorting by x
    // puts them from left to right. This needs the controls of a row to have the same top edge.
    std::vector<wxWindow*> order;
    for (wxChoice* type : types) {
        std::vector<wxWindow*> row;
        for (wxWindow* child : dialog.List()->GetChildren())
            if (child->GetPosition().y == type->GetPosition().y)
                row.push_back(child);
        std::sort(row.begin(), row.end(),
                  [](wxWindow* a, wxWindow* b) { return a->GetPosition().x < b->GetPosition().x; });
        ASSERT_EQ(row.size(), 4u);
        order.insert(order.end(), row.begin(), row.end());
    }
    order.push_back(dialog.Children<wxButton>(L"+").at(0));
    // Each row takes four places, so index 6 is 4 + 2, the value control of the second row.
    ASSERT_NE(dynamic_cast<wxChoice*>(order[6]), nullptr) << "the attribute's value choice";

    // The focus may lie in an inner window of a compound control, so a descendant of the expected
    // window counts as well.
    const auto focusIs = [](wxWindow* expected) {
        wxWindow* focus = wxWindow::FindFocus();
        return focus && (focus == expected || expected->IsDescendant(focus));
    };
    // Used in failure messages: class and position identify a control that has no label of its
    // own.
    const auto name = [](wxWindow* window) {
        return std::string(wxString(window->GetClassInfo()->GetClassName()).utf8_str()) + " at " +
               std::to_string(window->GetPosition().x) + "," + std::to_string(window->GetPosition().y);
    };
    order[0]->SetFocus();
    ASSERT_TRUE(Pump([&] { return focusIs(order[0]); }, std::chrono::seconds(2)));
    for (std::size_t i = 1; i < order.size(); ++i) {
        simulator.Char(WXK_TAB);
        EXPECT_TRUE(Pump([&] { return focusIs(order[i]); }, std::chrono::seconds(2))) << "Tab to " << name(order[i]) << ", not "
                                                                     << (wxWindow::FindFocus() ? name(wxWindow::FindFocus()) : "none");
        // Puts the focus where it belongs even if the Tab went astray, so that one wrong step does
        // not make all later steps fail too.
        order[i]->SetFocus();
    }
    // Backward as the toolkit asks the list for Shift+Tab (the display's test keyboard drops the Shift of a Tab).
    for (std::size_t i = order.size() - 1; i-- > 0;) {
        // With two rows and the "+" there are nine entries, and the index runs from 7 down to 0.
        // The control before which the walk stands is at index + 1, and it is named in the event
        // as the current focus.
        wxNavigationKeyEvent back;
        back.SetDirection(false);
        back.SetFromTab(true);
        back.SetCurrentFocus(order[i + 1]);
        back.SetEventObject(dialog.List());
        // The event is handed straight to the list, so the list's own navigation decides where the
        // focus goes.
        dialog.List()->HandleWindowEvent(back);
        EXPECT_TRUE(Pump([&] { return focusIs(order[i]); }, std::chrono::seconds(2)))
            << "Shift+Tab to " << name(order[i]) << ", not "
            << (wxWindow::FindFocus() ? name(wxWindow::FindFocus()) : "none");
        order[i]->SetFocus();
    }
    SaveScreenshot(&dialog, "filter-rows-tab-walk");
}

namespace {

// The filter dialog over a store of two filters (one local only) and a named set, with a settings directory.
class FilterDialogWindow : public CSettingsTest {
protected:
    void SetUp() override {
        CSettingsTest::SetUp();
        CreateOptions();
        CFilterRule plain = RuleOf({Condition(FILTERCOND_NAME, 3, L".bak")});
        plain.name = L"plain";
        // The permission condition makes this filter local only, which the checks on the remote
        // column depend on.
        CFilterRule local = RuleOf({Condition(FILTERCOND_PERMISSION, 0, L"1")});
        local.name = L"local";
        // Set 0 is the unnamed custom set with everything off. The last argument makes "named"
        // current, with both filters on locally and just the first on remotely.
        CFilterManager::InstallFilters({plain, local}, {CFilterRuleSet{L"", {false, false}, {false, false}},
                                                        CFilterRuleSet{L"named", {true, true}, {true, false}}},
                                       1);
    }
    // The store is static and outlives the fixture, so it is emptied for the tests that come
    // after.
    void TearDown() override {
        CFilterManager::InstallFilters({}, {});
        CSettingsTest::TearDown();
    }
    // Changing a control in code sends no event, so tests change the control first and then send
    // the matching event here. The item ends up in the event's integer, which for a check list is
    // the index of the changed entry.
    static void Send(wxWindow* window, wxEventType type, int id, int item = 0) {
        wxCommandEvent event(type, id);
        event.SetEventObject(window);
        event.SetInt(item);
        window->GetEventHandler()->ProcessEvent(event);
    }
};

} // namespace

TEST_F(FilterDialogWindow, TogglesGoToTheCustomSetAndApplyCommits) {
    CFilterDialog dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    dialog.Show();
    wxCheckListBox* local = XRCCTRL(dialog, "ID_LOCALFILTERS", wxCheckListBox);
    wxCheckListBox* remote = XRCCTRL(dialog, "ID_REMOTEFILTERS", wxCheckListBox);
    wxChoice* sets = XRCCTRL(dialog, "ID_SETS", wxChoice);
    ASSERT_TRUE(local && remote && sets);
    EXPECT_EQ(sets->GetSelection(), 1);
    EXPECT_EQ(sets->GetString(0), L"<Custom filter set>");
    EXPECT_TRUE(XRCCTRL(dialog, "ID_RENAMESET", wxButton)->IsEnabled());
    EXPECT_TRUE(local->IsChecked(1));
    EXPECT_FALSE(remote->IsChecked(1)) << "a local-only filter is never shown ticked remotely";

    local->Check(0, false);
    // The custom set takes over the state shown with this one change. The local flags go from
    // true, true to false, true, and the remote ones stay true, false, as the checks after Apply
    // confirm.
    Send(local, wxEVT_CHECKLISTBOX, local->GetId(), 0);
    EXPECT_EQ(sets->GetSelection(), 0) << "a change while a named set is shown goes to the custom set";
    EXPECT_FALSE(XRCCTRL(dialog, "ID_RENAMESET", wxButton)->IsEnabled());
    EXPECT_FALSE(XRCCTRL(dialog, "ID_DELETESET", wxButton)->IsEnabled());
    SaveScreenshot(&dialog, "filter-dialog-custom");

    // The first filter is already ticked remotely, so the point of this press is the second one,
    // which must stay unticked.
    Send(XRCCTRL(dialog, "ID_REMOTE_ENABLEALL", wxButton), wxEVT_BUTTON, XRCID("ID_REMOTE_ENABLEALL"));
    EXPECT_TRUE(remote->IsChecked(0));
    EXPECT_FALSE(remote->IsChecked(1)) << "enable all leaves local-only filters off remotely";

    // Up to here the changes live in the dialog; Apply brings them into the store and writes the
    // file, with set 0 as the current one.
    Send(dialog.FindWindow(wxID_APPLY), wxEVT_BUTTON, wxID_APPLY);
    EXPECT_EQ(CFilterManager::GetCurrentSet(), 0u);
    ASSERT_EQ(CFilterManager::GetSets().size(), 2u);
    EXPECT_EQ(CFilterManager::GetSets()[0].local, (std::vector<bool>{false, true}));
    EXPECT_EQ(CFilterManager::GetSets()[0].remote, (std::vector<bool>{true, false}));
    EXPECT_EQ(CFilterManager::GetSets()[1].local, (std::vector<bool>{true, true})) << "the named set is unchanged";
    EXPECT_EQ(XmllintCount(SettingsDir() + "/filters.xml", "/Wharfside3/Sets[@Current='0']/Set"), 2);

    // Changes after Apply and then Cancel: what was applied stays.
    local->Check(1, false);
    Send(local, wxEVT_CHECKLISTBOX, local->GetId(), 1);
    WhenModalShown(dialog.GetTitle(), [](wxDialog& shown) { shown.EndModal(wxID_CANCEL); });
    // ShowModal blocks until the dialog is closed, so the press on Cancel is queued beforehand and
    // is carried out by the modal loop.
    dialog.CallAfter([&dialog] { Send(dialog.FindWindow(wxID_CANCEL), wxEVT_BUTTON, wxID_CANCEL); });
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    // The second filter was unticked after Apply, yet it is still on in the store.
    EXPECT_EQ(CFilterManager::GetSets()[0].local, (std::vector<bool>{false, true}));
}

TEST_F(FilterDialogWindow, OkRewritesTheFileWithoutTheFiltersThatCouldNotBeRead) {
    // The middle filter's only condition has a date that does not exist: it is dropped, and so is its item of
    // each set; a set with an item short is dropped whole.
    const std::string file = SettingsDir() + "/filters.xml";
    // Builds one filter with a single condition. Its name, type and value are put into the text
    // without escaping, so they must not contain XML special characters.
    const auto filter = [](const std::string& name, const std::string& type, const std::string& value) {
        return "<Filter><Name>" + name + "</Name><ApplyToFiles>1</ApplyToFiles><ApplyToDirs>1</ApplyToDirs>"
               "<MatchType>All</MatchType><MatchCase>1</MatchCase><Conditions><Condition><Type>" + type +
               "</Type><Condition>0</Condition><Value>" + value + "</Value></Condition></Conditions></Filter>";
    };
    // The flags are read in pairs, local then remote, one pair per filter: "011100" gives the
    // items 0/1, 1/1 and 0/0. An empty name leaves the Name element out, as in the custom set.
    const auto set = [](const std::string& name, const std::string& flags) {
        std::string text = "<Set>" + (name.empty() ? std::string() : "<Name>" + name + "</Name>");
        for (std::size_t i = 0; i + 1 < flags.size(); i += 2)
            text += std::string("<Item><Local>") + flags[i] + "</Local><Remote>" + flags[i + 1] + "</Remote></Item>";
        return text + "</Set>";
    };
    WriteFileText(file, "<Wharfside3><Filters>" + filter("first", "0", "a") + filter("broken", "5", "2010-13-45") +
                            filter("last", "0", "c") + "</Filters><Sets Current=\"1\">" + set("", "101011") +
                            set("named", "011100") + set("short", "1010") + "</Sets></Wharfside3>");
    // Replaces what the fixture installed with the contents of the file just written.
    CFilterManager::ReloadFilters();
    CFilterDialog dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    dialog.CallAfter([&dialog] { Send(dialog.FindWindow(wxID_OK), wxEVT_BUTTON, wxID_OK); });
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_EQ(XmllintCount(file, "/Wharfside3/Filters/Filter"), 2);
    EXPECT_EQ(XmllintCount(file, "/Wharfside3/Filters/Filter[Name='broken']"), 0);
    // The set "short" has two items, as many as there are filters left at the end, but the file
    // lists three filters. Its items are therefore measured against the filters as written and not
    // against those that could be read.
    EXPECT_EQ(XmllintCount(file, "/Wharfside3/Sets/Set"), 2) << ReadFileText(file);
    EXPECT_EQ(XmllintCount(file, "/Wharfside3/Sets/Set[Name='short']"), 0);
    EXPECT_EQ(XmllintCount(file, "/Wharfside3/Sets/Set[count(Item)=2]"), 2) << ReadFileText(file);
    // "named" was 0/1, 1/1, 0/0. Without the middle pair, which belonged to the broken filter, 0/1
    // and 0/0 must remain in this order. If the last pair were dropped instead, the second item
    // would be 1/1.
    EXPECT_EQ(XmllintCount(file, "/Wharfside3/Sets/Set[Name='named']/Item[1][Local='0'][Remote='1']"), 1);
    EXPECT_EQ(XmllintCount(file, "/Wharfside3/Sets/Set[Name='named']/Item[2][Local='0'][Remote='0']"), 1);
}

TEST_F(FilterDialogWindow, TheEditorsCancelChangesNothingAndItsOkReplacesTheCopies) {
    CFilterDialog dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    dialog.Show();
    wxCheckListBox* local = XRCCTRL(dialog, "ID_LOCALFILTERS", wxCheckListBox);

    // The handler is registered before the button is pressed, because the editor is modal and the
    // press does not return until it has closed.
    WhenModalShown(L"Edit filter rules", [](wxDialog& editor) {
        wxListBox* filters = XRCCTRL(editor, "ID_FILTERS", wxListBox);
        EXPECT_EQ(filters->GetCount(), 2u);
        filters->SetSelection(0);
        // Selecting in code sends no event, so the editor is told separately which filter is
        // selected before Delete is pressed.
        Send(filters, wxEVT_LISTBOX, filters->GetId(), 0);
        Send(editor.FindWindow(XRCID("ID_DELETE")), wxEVT_BUTTON, XRCID("ID_DELETE"));
        EXPECT_EQ(filters->GetCount(), 1u);
        Send(editor.FindWindow(wxID_CANCEL), wxEVT_BUTTON, wxID_CANCEL);
    });
    Send(dialog.FindWindow(XRCID("ID_EDIT")), wxEVT_BUTTON, XRCID("ID_EDIT"));
    EXPECT_EQ(local->GetCount(), 2u) << "Cancel in the editor keeps both filters";

    WhenModalShown(L"Edit filter rules", [](wxDialog& editor) {
        wxListBox* filters = XRCCTRL(editor, "ID_FILTERS", wxListBox);
        // The editor opens with both filters again, since the first round was cancelled, and index
        // 0 is once more "plain".
        filters->SetSelection(0);
        Send(filters, wxEVT_LISTBOX, filters->GetId(), 0);
        Send(editor.FindWindow(XRCID("ID_DELETE")), wxEVT_BUTTON, XRCID("ID_DELETE"));
        Send(editor.FindWindow(wxID_OK), wxEVT_BUTTON, wxID_OK);
    });
    Send(dialog.FindWindow(XRCID("ID_EDIT")), wxEVT_BUTTON, XRCID("ID_EDIT"));
    ASSERT_EQ(local->GetCount(), 1u);
    EXPECT_EQ(local->GetString(0), L"local");
    // In the shown set "local" had the second flag. Deleting the first filter has to remove that
    // filter's flag too, so that the remaining one moves to index 0 together with its filter.
    EXPECT_TRUE(local->IsChecked(0)) << "the remaining filter keeps its state in the shown set";
    EXPECT_EQ(CFilterManager::GetFilters().size(), 2u) << "nothing reaches the store before OK or Apply";
}
