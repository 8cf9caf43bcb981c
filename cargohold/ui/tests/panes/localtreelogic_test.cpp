/*
 * Checks the rules of the local directory tree without opening a window: the items are plain nodes
 * in memory, while the directories they show are real ones in a scratch folder. The logic under
 * test drives the nodes through the item interface, and the tests compare a one-line text of the
 * resulting shape. A placeholder child marks a collapsed item whose sub-directories are not listed
 * yet; expanding the item has the logic put the real children in its place. Tests change the disk
 * between calls and then ask for a re-sync. The filters are set through static calls and not
 * passed to the logic, so the fixture clears them before and after each test.
 */
#include "filters/filtermanager.h"
#include "panes/localtreelogic.h"
#include "uitestsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

// The tree's items as plain nodes; Dump shows the shape with "+" for each placeholder and "*" for the
// selection.
class CNodeTree final : public CLocalTreeItems {
public:
    struct Node {
        wxString label;
        wxString placeholder;
        bool expanded = false;
        Node* parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
    };

    CNodeTree() { m_root.label = L"/"; }

    Item Root() override { return &m_root; }
    Item Parent(Item item) override { return N(item)->parent; }
    Item FirstChild(Item item) override { return N(item)->children.empty() ? nullptr : N(item)->children.front().get(); }
    Item LastChild(Item item) override { return N(item)->children.empty() ? nullptr : N(item)->children.back().get(); }
    Item NextSibling(Item item) override { return Sibling(item, 1); }
    Item PrevSibling(Item item) override { return Sibling(item, -1); }
    wxString Label(Item item) override { return N(item) == &m_root ? wxString(L"/") : N(item)->label; }
    wxString PlaceholderName(Item item) override { return N(item)->placeholder; }
    bool IsExpanded(Item item) override { return N(item)->expanded; }
    Item Selection() override { return m_selection; }

    Item AppendDirectory(Item parent, const wxString& name) override { return Append(parent, name, wxString()); }
    void AppendPlaceholder(Item parent, const wxString& name) override { Append(parent, wxString(), name); }
    // Erasing the node frees its whole subtree, so an item at or below it must not be used
    // afterwards. The root may not be passed, as it has no parent whose list could give it up.
    void Delete(Item item) override {
        Node* node = N(item);
        // Walks from the selection up to the root: if the doomed node is met, the selection lies
        // at or below it and would dangle. This has to come before the erase, while the parent
        // links can still be read.
        for (Node* walk = N(m_selection); walk; walk = walk->parent)
            if (walk == node)
                m_selection = nullptr;
        auto& siblings = node->parent->children;
        siblings.erase(std::find_if(siblings.begin(), siblings.end(), [&](auto& c) { return c.get() == node; }));
    }
    // Takes children from the back, so nothing has to shift, and goes through Delete so that a
    // selection somewhere below is cleared too.
    void DeleteChildren(Item item) override {
        while (!N(item)->children.empty())
            Delete(N(item)->children.back().get());
    }
    void SortChildren(Item item) override {
        auto& children = N(item)->children;
        // Only the owning pointers change places; the nodes stay where they are in memory, so
        // items held by the logic or a test remain valid after a sort.
        std::stable_sort(children.begin(), children.end(), [](auto& a, auto& b) {
            return CLocalTreeLogic::CompareNames(a->label, b->label) < 0;
        });
    }
    void Select(Item item) override { m_selection = item; }

    // Expands like a person clicking the button: the logic lists first, then the item opens.
    void Expand(CLocalTreeLogic& logic, Item item) {
        // OnExpanding has to run first, as it is what turns the placeholder into real children;
        // the fake tree sends no event of its own when the flag is set.
        logic.OnExpanding(item);
        N(item)->expanded = true;
    }

    // Real children are preceded by a space and placeholders are a bare "+", recognised by their
    // empty label. An item b that is selected and has only a placeholder gives "b*(+ )", and one
    // with the single child e gives "b*( e )".
    std::string Dump(Item item) {
        std::string text = Label(item).utf8_string();
        if (item == m_selection)
            text += "*";
        std::string inner;
        for (auto& child : N(item)->children)
            inner += child->label.empty() ? std::string("+") : " " + Dump(child.get());
        return inner.empty() ? text : text + "(" + inner + " )";
    }

private:
    static Node* N(Item item) { return static_cast<Node*>(item); }
    // The parent's list owns the new node and the caller gets a plain pointer to it. Later appends
    // may move the list's storage but not the node, so that pointer stays good until the node is
    // deleted.
    Item Append(Item parent, const wxString& label, const wxString& placeholder) {
        auto node = std::make_unique<Node>();
        node->label = label;
        node->placeholder = placeholder;
        node->parent = N(parent);
        N(parent)->children.push_back(std::move(node));
        return N(parent)->children.back().get();
    }
    Item Sibling(Item item, int step) {
        Node* node = N(item);
        if (!node->parent)
            return nullptr;
        auto& siblings = node->parent->children;
        for (size_t i = 0; i < siblings.size(); ++i)
            if (siblings[i].get() == node) {
                // Signed on purpose: stepping back from index 0 must give -1 and so no sibling,
                // where an unsigned index would wrap round to a huge one.
                const long next = static_cast<long>(i) + step;
                return next < 0 || next >= static_cast<long>(siblings.size()) ? nullptr : siblings[next].get();
            }
        return nullptr;
    }

    Node m_root;
    Item m_selection = nullptr;
};

// A scratch folder with a small tree; paths are given below it.
class LocalTree : public ::testing::Test {
protected:
    void SetUp() override {
        CFilterManager::InstallFilters({}, {});
        m_base = m_temp.Path() + "/t/";
        // The names b, b2 and B differ only by a suffix or by case, so a lookup that matched
        // prefixes or ignored case would pick the wrong item.
        for (const char* dir : {"a/b/c", "a/b2", "a/B", "d/e", "f", "zz/y/x"})
            fs::create_directories(m_base + dir);
        WriteFileText(m_base + "a/file.txt", "files are never items");
    }
    void TearDown() override { CFilterManager::InstallFilters({}, {}); }

    wxString Dir(const std::string& below) const { return wxString::FromUTF8(m_base + below); }
    // The item of the scratch folder, after the tree has been built that far.
    CLocalTreeItems::Item BaseItem(CNodeTree&, CLocalTreeLogic& logic) {
        wxString path = Dir("");
        // The lookup shortens the path it is given to the part that found no item. Nothing left
        // over means that the item returned is the scratch folder itself and not one of its
        // parents.
        CLocalTreeItems::Item item = logic.FindDeepestItem(path);
        EXPECT_TRUE(path.empty()) << path;
        return item;
    }

    CTempDir m_temp;
    std::string m_base;
};

} // namespace

TEST_F(LocalTree, SelectingADirectoryBuildsItsPathWithPlaceholdersBelowCollapsedItems) {
    CNodeTree tree;
    CLocalTreeLogic logic(tree);
    logic.SelectDirectory(Dir("a/b/"));
    // The path runs through a, so its children are listed: B, b and b2. Of these only b has a
    // sub-directory and gets a placeholder; f stays bare because it is empty.
    EXPECT_EQ(tree.Dump(BaseItem(tree, logic)), "t( a( B b*(+ ) b2 ) d(+ ) f zz(+ ) )");
    EXPECT_EQ(logic.ItemPath(tree.Selection()), Dir("a/b/"));
    EXPECT_EQ(logic.ItemPath(nullptr), L"/");
    EXPECT_EQ(logic.ItemPath(tree.Root()), L"/");

    // Expanding lists the placeholder's item; items without sub-directories have none.
    CLocalTreeItems::Item d = logic.FindChildByName(BaseItem(tree, logic), L"d");
    ASSERT_TRUE(d);
    tree.Expand(logic, d);
    EXPECT_EQ(tree.Dump(d), "d( e )");
    EXPECT_FALSE(logic.FindChildByName(d, L"E")) << "names are compared case-sensitively";

    // A directory whose items exist is only selected; the same one again re-syncs.
    logic.SelectDirectory(Dir("a/"));
    EXPECT_EQ(logic.ItemPath(tree.Selection()), Dir("a/"));
    fs::create_directories(m_base + "a/new");
    logic.SelectDirectory(Dir("a/"));
    // With the selection moved up to a, b loses its "*" but keeps the placeholder for c, while new
    // is empty and gets none.
    EXPECT_EQ(tree.Dump(BaseItem(tree, logic)), "t( a*( B b(+ ) b2 new ) d( e ) f zz(+ ) )")
        << "the re-sync keeps d expanded and adds the new directory";

    // A network path is not followed and forgets the current directory.
    logic.SelectDirectory(L"\\\\server\\share");
    EXPECT_EQ(logic.ItemPath(tree.Selection()), Dir("a/"));
    EXPECT_TRUE(logic.CurrentDirectory().empty());
}

TEST_F(LocalTree, FilteredDirectoriesAreHiddenUnlessOnThePathShown) {
    CFilterRule hidden;
    hidden.name = L"Hidden";
    CFilterTest beginsWithDot;
    beginsWithDot.type = FILTERCOND_NAME;
    beginsWithDot.condition = 2;
    beginsWithDot.value = L".";
    hidden.conditions = {beginsWithDot};
    // Installed before the tree is built, because the rules are applied while directories are
    // being listed.
    CFilterManager::InstallFilters({hidden}, {CFilterRuleSet{L"", {true}, {false}}});
    fs::create_directories(m_base + ".cache/x");
    fs::create_directories(m_base + "f/.only");

    CNodeTree tree;
    CLocalTreeLogic logic(tree);
    logic.SelectDirectory(Dir("a/"));
    EXPECT_EQ(tree.Dump(BaseItem(tree, logic)), "t( a*(+ ) d(+ ) f zz(+ ) )")
        << "no .cache item and f has no placeholder for its hidden sub-directory";

    logic.SelectDirectory(Dir(".cache/x/"));
    // The rule would hide .cache, but the path shown needs it. Since x is the selection now, a is
    // an ordinary collapsed item again.
    EXPECT_EQ(tree.Dump(BaseItem(tree, logic)), "t( .cache( x* ) a(+ ) d(+ ) f zz(+ ) )");
    EXPECT_EQ(logic.ItemPath(tree.Selection()), Dir(".cache/x/"));

    // The hidden item stays while it holds the selection, and goes on the re-sync after it no longer does.
    logic.ResyncWithDisk();
    EXPECT_TRUE(logic.FindChildByName(BaseItem(tree, logic), L".cache"));
    logic.SelectDirectory(Dir("f/"));
    logic.ResyncWithDisk();
    EXPECT_EQ(tree.Dump(BaseItem(tree, logic)), "t( a(+ ) d(+ ) f* zz(+ ) )");

    // Filters switched off: the next re-sync shows them.
    ASSERT_TRUE(CFilterManager().ToggleFiltering());
    logic.ResyncWithDisk();
    // With .only visible, f gains a placeholder. The .cache item sorts first because a dot comes
    // before the letters.
    EXPECT_EQ(tree.Dump(BaseItem(tree, logic)), "t( .cache(+ ) a(+ ) d(+ ) f*(+ ) zz(+ ) )");
    // Both toggles are made on temporary managers, so the switch outlives them; it is put back for
    // the tests that follow.
    CFilterManager().ToggleFiltering();
}

TEST_F(LocalTree, NamesSortByCodePointUpperCaseFirst) {
    fs::create_directories(m_base + "case/b");
    fs::create_directories(m_base + "case/B");
    fs::create_directories(m_base + "case/ab");
    fs::create_directories(m_base + "case/a");
    fs::create_directories(m_base + "case/\xc3\xa9t\xc3\xa9"); // é sorts after every ASCII letter
    fs::create_directories(m_base + "case/Z");
    CNodeTree tree;
    CLocalTreeLogic logic(tree);
    logic.SelectDirectory(Dir("case/"));
    CLocalTreeItems::Item item = tree.Selection();
    tree.Expand(logic, item);
    // Lists the item a second time over children that are already there; the dump below shows that
    // none of them is doubled.
    logic.ListChildren(item, Dir("case/"));
    EXPECT_EQ(tree.Dump(item), "case*( B Z a ab b \xc3\xa9t\xc3\xa9 )");
    // A name that is a prefix of another sorts before it, and "a" (0x61) comes after "B" (0x42)
    // because the comparison does not fold case.
    EXPECT_LT(CLocalTreeLogic::CompareNames(L"a", L"ab"), 0);
    EXPECT_GT(CLocalTreeLogic::CompareNames(L"a", L"B"), 0);
}

TEST_F(LocalTree, ResyncWithDiskGivesTheTreeOfAFreshBuild) {
    CNodeTree tree;
    CLocalTreeLogic logic(tree);
    logic.SelectDirectory(Dir("a/b/"));
    // This item is still used after the re-sync, so the re-sync has to update the scratch folder's
    // item in place and not rebuild it.
    CLocalTreeItems::Item base = BaseItem(tree, logic);
    tree.Expand(logic, logic.FindChildByName(base, L"zz"));
    // The item y exists only once zz has been listed, so the two must be expanded in this order.
    tree.Expand(logic, logic.FindChildByName(logic.FindChildByName(base, L"zz"), L"y"));

    // What a day of work does to a tree: new and removed directories at listed, collapsed and expanded
    // levels, a placeholder whose remembered directory went while another remains, a leaf that got a
    // sub-directory, a collapsed item that lost its only one, and files that are never items.
    fs::remove_all(m_base + "a/b2");
    fs::create_directories(m_base + "a/A0");
    fs::create_directories(m_base + "a/b/c2");
    fs::remove_all(m_base + "a/b/c");
    fs::create_directories(m_base + "f/g");
    fs::remove_all(m_base + "d/e");
    fs::create_directories(m_base + "zz/y/w");
    fs::remove_all(m_base + "zz/y/x");
    fs::create_directories(m_base + "new/sub");
    WriteFileText(m_base + "zz/y/file", "");
    logic.ResyncWithDisk();
    const std::string resynced = tree.Dump(base);

    CNodeTree fresh;
    CLocalTreeLogic freshLogic(fresh);
    // Repeats the same selection and expansions on the changed disk, since what is expanded is
    // part of the shape being compared.
    freshLogic.SelectDirectory(Dir("a/b/"));
    CLocalTreeItems::Item freshBase = BaseItem(fresh, freshLogic);
    fresh.Expand(freshLogic, freshLogic.FindChildByName(freshBase, L"zz"));
    fresh.Expand(freshLogic, freshLogic.FindChildByName(freshLogic.FindChildByName(freshBase, L"zz"), L"y"));
    EXPECT_EQ(resynced, fresh.Dump(freshBase));
    // The literal guards against both trees being wrong in the same way. Here a swapped b2 for A0,
    // b still has c2 behind its placeholder, d lost its placeholder, f gained one, and y shows w
    // in place of x.
    EXPECT_EQ(resynced, "t( a( A0 B b*(+ ) ) d f(+ ) new(+ ) zz( y( w ) ) )");

    // Again without changes: nothing moves, and no placeholder is added twice.
    logic.ResyncWithDisk();
    logic.ResyncWithDisk();
    EXPECT_EQ(tree.Dump(base), resynced);
}

TEST_F(LocalTree, ResyncKeepsTheItemsOfADeletedSelectedDirectory) {
    CNodeTree tree;
    CLocalTreeLogic logic(tree);
    logic.SelectDirectory(Dir("a/b/c/"));
    fs::remove_all(m_base + "a/b");
    logic.ResyncWithDisk();
    // Neither b nor c exists on disk any more, yet both stay because the selection c hangs below
    // b. The other children of a come from the disk as usual.
    EXPECT_EQ(tree.Dump(BaseItem(tree, logic)), "t( a( B b( c* ) b2 ) d(+ ) f zz(+ ) )");

    // Once the tab moved away, the next re-sync drops them.
    logic.SelectDirectory(Dir("a/"));
    logic.ResyncWithDisk();
    EXPECT_EQ(tree.Dump(BaseItem(tree, logic)), "t( a*( B b2 ) d(+ ) f zz(+ ) )");
}

TEST_F(LocalTree, AMissingDirectoryOnThePathStillGetsItsItems) {
    CNodeTree tree;
    CLocalTreeLogic logic(tree);
    logic.SelectDirectory(Dir("gone/deeper/"));
    EXPECT_EQ(logic.ItemPath(tree.Selection()), Dir("gone/deeper/"));
    // Both gone and deeper get items though neither exists, and gone is sorted in between f and
    // zz.
    EXPECT_EQ(tree.Dump(BaseItem(tree, logic)), "t( a(+ ) d(+ ) f gone( deeper* ) zz(+ ) )");

    // Listing an unreadable item without a known name empties it.
    CLocalTreeItems::Item gone = logic.FindChildByName(BaseItem(tree, logic), L"gone");
    // Moves the selection out of gone first, so that nothing below it has to be kept.
    logic.SelectDirectory(Dir("f/"));
    logic.ListChildren(gone, Dir("gone/"));
    EXPECT_EQ(tree.Dump(gone), "gone");
}

TEST(LocalTreeMenu, TheRootTakesNewDirectoriesOnly) {
    struct Row {
        const wchar_t* path;
        bool remoteShown;
        bool upload;
        bool mkdir;
        bool deleteOrRename;
    };
    // Each pair of rows differs only in whether a remote side is shown. That decides the upload
    // alone, and for the root the upload stays off even with a remote side.
    const Row rows[] = {
        {L"/", true, false, true, false},
        {L"/", false, false, true, false},
        {L"/home/me/", true, true, true, true},
        {L"/home/me/", false, false, true, true},
    };
    for (const Row& row : rows) {
        const CLocalTreeMenuStates states = CLocalTreeLogic::MenuStates(row.path, row.remoteShown);
        EXPECT_EQ(states.upload, row.upload) << row.path << " " << row.remoteShown;
        EXPECT_EQ(states.mkdir, row.mkdir) << row.path;
        EXPECT_EQ(states.deleteOrRename, row.deleteOrRename) << row.path;
    }
}
