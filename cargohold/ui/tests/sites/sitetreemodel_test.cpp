/*
 * Checks the site tree model against XML files on disk: loading, path text, selection, saving,
 * renaming, copying, moving and connecting. A test writes its files first, then calls Load, which
 * builds a fresh model from them, and only then looks nodes up by name. Trees are compared as one
 * line of text, so a wrong order, nesting, kind or expansion shows up in a single string. Path
 * text starts with 0 for the user's own branch and with 1 for the predefined one. Saved files are
 * checked with XPath counts and by loading them again.
 */
#include "sitestoretestsupport.h"

#include "app/options.h"
#include "sites/sitetreemodel.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace sitetreemodel_test {

namespace {

// The tree as text: names, "+" for expanded folders, data kinds in brackets ("s" site, "b" bookmark).
std::string Describe(const CSiteTreeNode* node) {
    std::string text = node->name.ToStdString(wxConvUTF8);
    // The plus sign is for folders alone; the expanded flag of a site or bookmark does not show. A
    // collapsed folder gets no mark, so "Empty" in fixtureTree reads as a collapsed folder with no
    // entries.
    if (node->kind == CSiteTreeNode::SITE)
        text += "(s)";
    else if (node->kind == CSiteTreeNode::BOOKMARK)
        text += "(b)";
    else if (node->expanded)
        text += "+";
    // Without children the brackets are left out: an expanded folder F with nothing in it gives
    // "F+", with one site A it gives "F+[A(s)]".
    if (!node->children.empty()) {
        text += "[";
        for (size_t i = 0; i < node->children.size(); ++i)
            text += (i ? "," : "") + Describe(node->children[i].get());
        text += "]";
    }
    return text;
}

// Walks down one level per name and returns null as soon as a level has no match. The comparison
// is exact, including case. An empty list returns the start node itself, which is how the tables
// below name a root with {}. If siblings share a name, the last one wins, because the loop does
// not stop at a match.
CSiteTreeNode* Find(CSiteTreeNode* node, const std::vector<const wchar_t*>& names) {
    for (const wchar_t* name : names) {
        CSiteTreeNode* next = nullptr;
        for (const auto& child : node->children) {
            if (child->name == name)
                next = child.get();
        }
        if (!next)
            return nullptr;
        node = next;
    }
    return node;
}

// What Describe must give for the user's own branch after siteFixture is loaded. Some names hold a
// slash or a backslash on purpose, since those need escaping in paths; "a\\b" in the source is the
// name a\b.
const char* const fixtureTree = "My Sites+[Anon(s),Work+[Empty,Local ftp(s)[Docs(b),Local only(b)]],a/b(s),"
                                "a\\b+[Inner(s)],f+[x/y(s)],x\\y(s)]";

} // namespace

class SiteTreeModelTest : public CSiteStoreTest {
protected:
    // The option has to be set before the model loads, because the model takes its first selection
    // from it. The old model is destroyed here, so node pointers fetched before a second Load must
    // not be used after it.
    void Load(const char* lastSelected = "") {
        COptions::Instance()->SetOptionText(OPTION_SITEMANAGER_LASTSELECTED, wxString::FromUTF8(lastSelected));
        m_model = std::make_unique<CSiteTreeModel>();
        EXPECT_TRUE(m_model->Load());
    }
    // A failed lookup is recorded but does not stop the test, since the ASSERT macros of gtest
    // work only in functions returning void. Callers that dereference the result rely on the name
    // being there.
    CSiteTreeNode* Node(const std::vector<const wchar_t*>& names) {
        CSiteTreeNode* node = Find(m_model->OwnRoot(), names);
        EXPECT_NE(node, nullptr);
        return node;
    }
    std::unique_ptr<CSiteTreeModel> m_model;
};

// Selection is checked by turning the selected node back into its path. A path that leads nowhere
// falls back to My Sites as a whole: "0Work/Nope/" gives "0" and not "0Work/", and "0work/" fails
// because case counts. "1" also ends at "0" here, as there is no predefined branch.
TEST_F(SiteTreeModelTest, LoadsSelectsAndNamesEntries) {
    WriteSiteFile(siteFixture);
    struct Row {
        const char* lastSelected;
        const char* selected; // the selected node's last-selected path
    } const rows[] = {
        {"", "0"},
        {"0", "0"},
        {"0Work/", "0Work/"},
        {"0work/", "0"},
        {"0Work/Local ftp/Docs/", "0Work/Local ftp/Docs/"},
        {"0Work/Local ftp/", "0Work/Local ftp/"},
        {"0a\\/b/", "0a\\/b/"},
        {"0a\\\\b/Inner/", "0a\\\\b/Inner/"},
        {"0Work/Nope/", "0"},
        {"1", "0"},
    };
    for (const Row& row : rows) {
        Load(row.lastSelected);
        // Compared again for each row, so that restoring a selection cannot change the order or
        // expansion of the tree unnoticed.
        EXPECT_EQ(Describe(m_model->OwnRoot()), fixtureTree);
        EXPECT_EQ(m_model->TopNode(), m_model->OwnRoot()) << "without predefined sites My Sites is the root";
        EXPECT_EQ(m_model->GetLastSelectedPath(m_model->Selected()), row.selected) << row.lastSelected;
    }

    // The two path forms differ. A site path has a slash after the root digit and none at the end,
    // and it exists only for sites and bookmarks; a bookmark gives the path of its site. The
    // last-selected form names the node itself, folders and bookmarks included, and ends in a
    // slash below the root. Both escape a slash as \/ and a backslash as \\, so the site a/b
    // becomes 0/a\/b and 0a\/b/.
    struct PathRow {
        std::vector<const wchar_t*> node;
        const char* sitePath;
        const char* lastSelected;
    } const paths[] = {
        {{}, "", "0"},
        {{L"Work"}, "", "0Work/"},
        {{L"Work", L"Local ftp"}, "0/Work/Local ftp", "0Work/Local ftp/"},
        {{L"Work", L"Local ftp", L"Docs"}, "0/Work/Local ftp", "0Work/Local ftp/Docs/"},
        {{L"a/b"}, "0/a\\/b", "0a\\/b/"},
        {{L"x\\y"}, "0/x\\\\y", "0x\\\\y/"},
        {{L"a\\b", L"Inner"}, "0/a\\\\b/Inner", "0a\\\\b/Inner/"},
    };
    for (const PathRow& row : paths) {
        CSiteTreeNode* node = Node(row.node);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(m_model->GetSitePath(node), row.sitePath);
        EXPECT_EQ(m_model->GetLastSelectedPath(node), row.lastSelected);
    }
    // The way back: the selected node is written to the option that Load reads, with the slash in
    // x/y escaped.
    m_model->Select(Node({L"f", L"x/y"}));
    m_model->RememberLastSelected();
    EXPECT_EQ(COptions::Instance()->GetOptionText(OPTION_SITEMANAGER_LASTSELECTED), L"0f/x\\/y/");
}

TEST_F(SiteTreeModelTest, PredefinedBranchComesFirst) {
    WritePredefined("<Folder>P<Server><Host>p</Host><Port>21</Port><Logontype>0</Logontype>Q</Server></Folder>");
    WriteSiteFile(siteFixture);
    Load("1P/Q/");
    // With predefined sites the top is a node without a name that holds both branches, hence the
    // text starting with "+[".
    EXPECT_EQ(Describe(m_model->TopNode()), std::string("+[Predefined Sites+[P+[Q(s)]],") + fixtureTree + "]");
    CSiteTreeNode* q = Find(m_model->PredefinedRoot(), {L"P", L"Q"});
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(m_model->Selected(), q);
    EXPECT_TRUE(m_model->IsPredefined(q));
    EXPECT_EQ(m_model->GetSitePath(q), L"1/P/Q");
    // Any result other than ok will do here; the test does not fix which refusal a predefined
    // entry gets.
    EXPECT_FALSE(m_model->Rename(q, L"R") == CSiteTreeModel::RenameResult::ok);
    EXPECT_FALSE(m_model->Delete(q));
    // The digit alone selects the root of the predefined branch. From here on q points into the
    // destroyed model.
    Load("1");
    EXPECT_EQ(m_model->Selected(), m_model->PredefinedRoot());
}

// Saving must keep elements the model knows nothing about and must be stable: load, save, load,
// save gives the same bytes as the first save.
TEST_F(SiteTreeModelTest, SaveRoundTripKeepsForeignChildren) {
    WriteSiteFile(siteFixture);
    Load();
    ASSERT_TRUE(m_model->Save());
    // The mask leaves the permission bits; 0600 means that only the owner can read and write the
    // file.
    EXPECT_EQ(FileMode(SiteFile()) & 0777, 0600u);
    EXPECT_EQ(XmllintCount(SiteFile(), "/Wharfside3/Foreign[@keep='yes']"), 1);
    EXPECT_EQ(XmllintCount(SiteFile(), "/Wharfside3/Other"), 1);
    EXPECT_EQ(XmllintCount(SiteFile(), "/Wharfside3/*[last()][self::Servers]"), 1) << "Servers moves to the end";
    // One folder in the fixture is collapsed, Empty, so exactly one attribute with 0 is expected.
    EXPECT_EQ(XmllintCount(SiteFile(), "//Folder[@expanded='0']"), 1);
    // Names are stored in the file as they are; the escaping belongs to paths only.
    EXPECT_EQ(XmllintCount(SiteFile(), "//Server[Name='a/b']"), 1);
    EXPECT_EQ(XmllintCount(SiteFile(), "//Server[Name='x\\y']"), 1);
    EXPECT_EQ(XmllintCount(SiteFile(), "//Server[Name='Local ftp']/Bookmark"), 2);
    const std::string first = ReadFileText(SiteFile());
    Load();
    EXPECT_EQ(Describe(m_model->OwnRoot()), fixtureTree);
    ASSERT_TRUE(m_model->Save());
    EXPECT_EQ(ReadFileText(SiteFile()), first) << "a second save writes the same file";

    // This path goes one step past the site and names the bookmark Docs, so the site comes back
    // with the remote directory of that bookmark.
    std::unique_ptr<CSiteManagerItemData_Site> site(CSiteManagerStore::LoadSiteByPath(L"0/Work/Local ftp/Docs"));
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->m_remoteDir.GetPath(), L"/docs");
    EXPECT_EQ(site->m_comments, L"c1");

    // A save that cannot be written is a failure.
    std::filesystem::create_directory(SiteFile() + ".tmp");
    EXPECT_FALSE(m_model->Save());
    ASSERT_EQ(m_reporter.messages.size(), 1u);
    EXPECT_EQ(m_reporter.messages[0].caption, L"Error writing xml file");
}

// A connected site is followed through edits by its index in the vector. The model keeps working
// with the vector through the pointer, so it has to stay alive and unchanged in size until after
// Save.
TEST_F(SiteTreeModelTest, ConnectedSitesGetTheirNewPaths) {
    WriteSiteFile(siteFixture);
    Load();
    // The server is filled in for the three sites of the own branch, because the later comparison
    // needs it. Entry 2 has a predefined path, which cannot be edited, and gets its old path as
    // the new one at marking.
    std::vector<CConnectedSite> connected(4);
    connected[0].oldPath = L"0/Work/Local ftp";
    connected[0].server = Node({L"Work", L"Local ftp"})->Site()->m_server;
    connected[1].oldPath = L"0/a\\/b";
    connected[1].server = Node({L"a/b"})->Site()->m_server;
    connected[2].oldPath = L"1/P/Q";
    connected[3].oldPath = L"0/Anon";
    connected[3].server = Node({L"Anon"})->Site()->m_server;
    m_model->MarkConnectedSites(&connected);
    EXPECT_EQ(Node({L"Work", L"Local ftp"})->Site()->m_connectedIndex, 0);
    EXPECT_EQ(Node({L"a/b"})->Site()->m_connectedIndex, 1);
    EXPECT_EQ(connected[2].newPath, L"1/P/Q");

    // Renamed folder: new path; changed host: none; moved site: none.
    ASSERT_EQ(m_model->Rename(Node({L"Work"}), L"Job"), CSiteTreeModel::RenameResult::ok);
    Node({L"a/b"})->Site()->m_server.SetHost(L"other.example", 21);
    ASSERT_EQ(m_model->MoveItems(Node({L"Anon"}), Node({L"f"}), false), CSiteTreeModel::MoveResult::ok);
    ASSERT_TRUE(m_model->Save());
    EXPECT_EQ(connected[0].newPath, L"0/Job/Local ftp");
    EXPECT_EQ(connected[1].newPath, L"");
    EXPECT_EQ(connected[3].newPath, L"");
}

// New names are made unique within their folder, ignoring case, and the numbering goes from no
// number straight to 3. With "New site" taken the next is "New site 3"; once only "New site 3" is
// left, the plain name is free again.
TEST_F(SiteTreeModelTest, NamesCopiesAndRenames) {
    WriteSiteFile("<Wharfside3><Servers><Server><Host>h</Host><Port>21</Port><Logontype>0</Logontype>A</Server>"
                  "<Folder>F</Folder></Servers></Wharfside3>");
    Load();
    CSiteTreeNode* root = m_model->OwnRoot();
    EXPECT_EQ(m_model->AddNewSite(root, CServerRecord(), false)->name, L"New site");
    EXPECT_EQ(m_model->AddNewSite(root, CServerRecord(), false)->name, L"New site 3");
    CSiteTreeNode* folder = Node({L"F"});
    ASSERT_EQ(m_model->Rename(m_model->AddNewSite(folder, CServerRecord(), false), L"new SITE"),
              CSiteTreeModel::RenameResult::ok);
    EXPECT_EQ(m_model->AddNewSite(folder, CServerRecord(), false)->name, L"New site 3") << "case is ignored";
    ASSERT_EQ(m_model->Rename(Node({L"F", L"new SITE"}), L"X"), CSiteTreeModel::RenameResult::ok);
    EXPECT_EQ(m_model->AddNewSite(folder, CServerRecord(), false)->name, L"New site") << "only New site 3 left";
    EXPECT_EQ(m_model->AddNewFolder(root)->name, L"New folder");

    CSiteTreeNode* a = Node({L"A"});
    m_model->AddNewBookmark(a)->data->m_localDir = L"/l";
    EXPECT_EQ(m_model->CopyEntry(a)->name, L"Copy of A");
    EXPECT_EQ(m_model->CopyEntry(Node({L"A"}))->name, L"Copy (3) of A");
    // The copy takes the bookmarks of the site along.
    EXPECT_EQ(Describe(Node({L"Copy of A"})), "Copy of A(s)[New bookmark(b)]");
    EXPECT_EQ(Node({L"Copy of A"})->Site()->m_connectedIndex, -1);
    EXPECT_EQ(m_model->CopyEntry(Node({L"F"})), nullptr) << "folders are not copied";

    // The rows run in order on one tree and depend on each other: the fourth renames A to a/b\c,
    // the fifth finds it under that name and renames it back. The first shows that a site clashes
    // with the folder F although kind and case differ.
    struct Rename {
        std::vector<const wchar_t*> node;
        const wchar_t* name;
        CSiteTreeModel::RenameResult result;
    } const renames[] = {
        {{L"A"}, L"f", CSiteTreeModel::RenameResult::duplicate}, {{L"A"}, L"", CSiteTreeModel::RenameResult::empty},
        {{}, L"Mine", CSiteTreeModel::RenameResult::refused},    {{L"A"}, L"a/b\\c", CSiteTreeModel::RenameResult::ok},
        {{L"a/b\\c"}, L"A", CSiteTreeModel::RenameResult::ok},
    };
    for (const Rename& row : renames)
        EXPECT_EQ(m_model->Rename(Node(row.node), row.name), row.result) << wxString(row.name);

    // Deleting the only entry of a folder collapses it and selects it.
    CSiteTreeNode* lone = m_model->AddNewFolder(root);
    CSiteTreeNode* inner = m_model->AddNewSite(lone, CServerRecord(), false);
    m_model->Select(inner);
    ASSERT_TRUE(m_model->Delete(inner));
    EXPECT_EQ(m_model->Selected(), lone);
    EXPECT_FALSE(lone->expanded);
    EXPECT_FALSE(m_model->Delete(root));
}

// CanDrop answers whether a target is acceptable at all; MoveItems does the work and can still
// refuse because of a name.
TEST_F(SiteTreeModelTest, DropTargetsAndMoves) {
    WritePredefined("<Server><Host>p</Host><Port>21</Port><Logontype>0</Logontype>P</Server>");
    WriteSiteFile(siteFixture);
    Load();
    CSiteTreeNode* predefined = Find(m_model->PredefinedRoot(), {L"P"});
    ASSERT_NE(predefined, nullptr);
    struct Row {
        std::vector<const wchar_t*> dragged;
        std::vector<const wchar_t*> target;
        bool copy;
        bool accepted;
    } const rows[] = {
        {{L"a/b"}, {L"x\\y"}, false, false},                        // site onto site
        {{L"f"}, {L"Work", L"Local ftp", L"Docs"}, false, false},   // folder onto bookmark
        {{L"Work", L"Local ftp", L"Docs"}, {L"f"}, false, false},   // bookmark onto folder
        {{L"Work", L"Local ftp", L"Docs"}, {L"Anon"}, false, true}, // bookmark onto another site
        {{L"Work"}, {L"Work", L"Empty"}, false, false},             // into its own subtree
        {{L"Work"}, {L"Work"}, true, false},                        // onto itself
        {{L"Work", L"Empty"}, {L"Work"}, false, false},             // move onto its parent
        {{L"Work", L"Empty"}, {L"Work"}, true, true},               // copy onto its parent: accepted target
        {{L"a/b"}, {L"f"}, false, true},
        {{}, {L"f"}, false, false}, // My Sites is not dragged
    };
    for (const Row& row : rows) {
        EXPECT_EQ(m_model->CanDrop(Node(row.dragged), Node(row.target), row.copy), row.accepted)
            << m_model->GetLastSelectedPath(Node(row.dragged)) << " onto "
            << m_model->GetLastSelectedPath(Node(row.target));
    }
    EXPECT_FALSE(m_model->CanDrop(predefined, m_model->OwnRoot(), false)) << "predefined entries are only copied";
    EXPECT_TRUE(m_model->CanDrop(predefined, m_model->OwnRoot(), true));
    EXPECT_FALSE(m_model->CanDrop(Node({L"a/b"}), m_model->PredefinedRoot(), true));

    // CanDrop accepted this pair above, but Work already has an entry named Empty, namely the one
    // being copied.
    EXPECT_EQ(m_model->MoveItems(Node({L"Work", L"Empty"}), Node({L"Work"}), true),
              CSiteTreeModel::MoveResult::duplicate);
    EXPECT_EQ(m_model->MoveItems(predefined, m_model->OwnRoot(), true), CSiteTreeModel::MoveResult::ok);
    EXPECT_NE(Find(m_model->PredefinedRoot(), {L"P"}), nullptr) << "the predefined site stays";
    ASSERT_NE(Node({L"P"}), nullptr);
    EXPECT_FALSE(m_model->IsPredefined(Node({L"P"})));
    EXPECT_EQ(m_model->MoveItems(Node({L"Work", L"Local ftp", L"Docs"}), Node({L"Anon"}), false),
              CSiteTreeModel::MoveResult::ok);
    EXPECT_EQ(Describe(Node({L"Anon"})), "Anon(s)[Docs(b)]");
    EXPECT_EQ(Describe(Node({L"Work", L"Local ftp"})), "Local ftp(s)[Local only(b)]");
    EXPECT_EQ(m_model->MoveItems(Node({L"f"}), Node({L"Work"}), false), CSiteTreeModel::MoveResult::ok);
    // The folder takes its site x/y with it.
    EXPECT_EQ(Describe(Node({L"Work"})), "Work+[Empty,Local ftp(s)[Local only(b)],f+[x/y(s)]]");
}

// A bookmark is laid over its site. Docs sets only the remote directory, so /tmp remains from the
// site; Local only sets just the local one, so /home remains. The sync flag of the site does not
// carry over to a bookmark.
TEST_F(SiteTreeModelTest, ConnectResultOfABookmark) {
    WriteSiteFile(siteFixture);
    Load();
    struct Row {
        std::vector<const wchar_t*> node;
        const char* localDir;
        const char* remoteDir;
        bool sync;
    } const rows[] = {
        {{L"Work", L"Local ftp"}, "/tmp", "/home", true},
        {{L"Work", L"Local ftp", L"Docs"}, "/tmp", "/docs", false},
        {{L"Work", L"Local ftp", L"Local only"}, "/var", "/home", false},
    };
    for (const Row& row : rows) {
        // Declared inside the loop, so no value from the previous row can hide a field left unset.
        CSiteManagerItemData_Site site;
        ASSERT_TRUE(m_model->GetSelectedSite(Node(row.node), site));
        EXPECT_EQ(site.m_server.GetHost(), L"127.0.0.1");
        EXPECT_EQ(site.m_localDir, row.localDir);
        EXPECT_EQ(site.m_remoteDir.GetPath(), row.remoteDir);
        EXPECT_EQ(site.m_sync, row.sync) << row.localDir;
    }
    CSiteManagerItemData_Site site;
    // A folder has no site to connect to, neither itself nor above it.
    EXPECT_FALSE(m_model->GetSelectedSite(Node({L"Work"}), site));
}

} // namespace sitetreemodel_test
