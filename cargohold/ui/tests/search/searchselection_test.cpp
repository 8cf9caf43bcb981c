#include "search/searchcollector.h"
#include "search/searchselection.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

CSearchFileData Result(const wxString& path, const wxString& name, bool dir, std::int64_t size = 1) {
    CSearchFileData record;
    record.path = CServerPath(path);
    record.entry.name = name;
    record.entry.size = size;
    if (dir)
        record.entry.flags |= CDirentry::flag_dir;
    return record;
}

std::string Text(const CSearchSelection& split, const std::vector<CSearchFileData>& records) {
    std::string out = "files:";
    for (unsigned int index : split.files)
        out += " " + std::string(records[index].path.FormatFilename(records[index].entry.name).utf8_str());
    out += " dirs:";
    for (const CServerPath& dir : split.directories)
        out += " " + std::string(dir.GetPath().utf8_str());
    if (split.refused)
        out += " refused: " + std::to_string(split.refused);
    return out;
}

} // namespace

TEST(search_selection, SplitSelection) {
    const std::vector<CSearchFileData> records{
        Result(L"/a", L"b", true),            // 0: /a/b
        Result(L"/a/b", L"c", true),          // 1: /a/b/c
        Result(L"/a/b", L"f1", false),        // 2: inside /a/b
        Result(L"/a/b/c/d", L"f2", false),    // 3: deep inside /a/b
        Result(L"/a", L"x", true),            // 4: /a/x, unrelated to /a/b
        Result(L"/a", L"top", false),         // 5: beside /a/b
        Result(L"/", L"a", true),             // 6: /a, holds everything
        Result(L"/a", L"..", true),           // 7: would name /
        Result(L"/a", L"../../evil", false),  // 8
        Result(L"/a", L"s/t", true),          // 9
        Result(L"/a/b", L"b", true),          // 10: /a/b/b
    };
    const struct {
        std::vector<unsigned int> selected;
        const char* expected;
    } cases[] = {
        {{2, 5}, "files: /a/b/f1 /a/top dirs:"},
        {{0, 2, 3, 5}, "files: /a/top dirs: /a/b"},          // files inside the tree are not handled twice
        {{2, 0}, "files: dirs: /a/b"},                        // also when the file comes first
        {{0, 1}, "files: dirs: /a/b"},                        // a subdirectory of a selected one is dropped
        {{1, 0}, "files: dirs: /a/b"},                        // it is replaced by its parent
        {{1, 10, 0}, "files: dirs: /a/b"},                    // the first inner one replaced, the next removed
        {{0, 4}, "files: dirs: /a/b /a/x"},                   // unrelated: both kept (the callers refuse)
        {{0, 4, 6, 5}, "files: dirs: /a"},
        {{0, 0}, "files: dirs: /a/b"},
        {{7, 8, 9, 5}, "files: /a/top dirs: refused: 3"},    // names that would leave their directory
        {{}, "files: dirs:"},
        {{99}, "files: dirs:"},
    };
    for (const auto& c : cases) {
        std::string selected;
        for (unsigned int index : c.selected)
            selected += std::to_string(index) + " ";
        EXPECT_EQ(Text(SplitSearchSelection(records, c.selected), records), c.expected) << "selected " << selected;
    }
}

TEST(search_selection, LocalPathMapping) {
    const CLocalPathName target(L"/t/");
    const struct {
        const wchar_t* root;
        const wchar_t* path;
        bool flatten;
        const wchar_t* expected; // empty: refused
    } files[] = {
        {L"/a", L"/a/b/c", false, L"/t/b/c/"},
        {L"/a", L"/a/b/c", true, L"/t/"},
        {L"/a", L"/a", false, L"/t/"},         // found in the root itself
        {L"/a", L"/x/y", false, L"/t/"},       // not below the root
        {L"/", L"/x/y", false, L"/t/x/y/"},
        {L"/root", L"/root/x/y", false, L"/t/x/y/"},
    };
    for (const auto& c : files) {
        const auto dir = SearchFileTarget(target, CServerPath(c.root), CServerPath(c.path), c.flatten);
        ASSERT_TRUE(dir) << c.path;
        EXPECT_EQ(dir->GetPath(), c.expected) << c.root << " " << c.path << " flatten " << c.flatten;
    }

    const struct {
        const wchar_t* dir;
        bool flatten;
        const wchar_t* expected;
    } dirs[] = {
        {L"/a/b/d", false, L"/t/d/"}, // its own name only, not its path below the root
        {L"/a/b/d", true, L"/t/"},
        {L"/", false, L"/t/"}, // no parent: no name to add
    };
    for (const auto& c : dirs) {
        const auto dir = SearchDirectoryTarget(target, CServerPath(c.dir), c.flatten);
        ASSERT_TRUE(dir) << c.dir;
        EXPECT_EQ(dir->GetPath(), c.expected) << c.dir;
    }

    // Segments that would leave the target, made by hand as no listing path holds them.
    CServerPath escaping(L"/a");
    escaping.AddSegment(L"..");
    escaping.AddSegment(L"..");
    EXPECT_FALSE(SearchFileTarget(target, CServerPath(L"/a"), escaping, false));
    EXPECT_TRUE(SearchFileTarget(target, CServerPath(L"/a"), escaping, true)); // flattened: no segment used
    CServerPath slashed(L"/a");
    slashed.AddSegment(L"b/../../..");
    EXPECT_FALSE(SearchFileTarget(target, CServerPath(L"/a"), slashed, false));
    CServerPath dotDir(L"/a");
    dotDir.AddSegment(L"..");
    EXPECT_FALSE(SearchDirectoryTarget(target, dotDir, false));
    EXPECT_FALSE(SearchFileTarget(CLocalPathName(), CServerPath(L"/a"), CServerPath(L"/a"), false));
}

TEST(search_selection, TreeWalks) {
    const CLocalPathName target(L"/t/");
    const struct {
        const wchar_t* dir;
        bool flatten;
        bool start;
        int mode;
        const wchar_t* localDir;
    } downloads[] = {
        {L"/a/b/d", false, true, RECURSE_DOWNLOAD, L"/t/d/"}, // the tree keeps its own name, not its path
        {L"/a/b/d", false, false, RECURSE_ADD_TO_QUEUE, L"/t/d/"},
        {L"/a/b/d", true, true, RECURSE_DOWNLOAD_FLAT, L"/t/"},
        {L"/a/b/d", true, false, RECURSE_ADD_TO_QUEUE_FLAT, L"/t/"},
        {L"/", false, true, RECURSE_DOWNLOAD, L"/t/"},
    };
    for (const auto& c : downloads) {
        SCOPED_TRACE(testing::Message() << wxString(c.dir).utf8_str() << " flatten " << c.flatten << " start "
                                        << c.start);
        const auto walk = SearchTreeDownload(CServerPath(c.dir), target, c.flatten, c.start);
        ASSERT_TRUE(walk);
        EXPECT_EQ(walk->parent.GetPath(), c.dir);
        EXPECT_TRUE(walk->subdir.empty());
        EXPECT_EQ(walk->startDir.GetPath(), c.dir);
        EXPECT_TRUE(walk->allowParent) << "the directory's own listing is the first one walked";
        EXPECT_EQ(walk->mode, c.mode);
        EXPECT_EQ(walk->localDir.GetPath(), c.localDir);
    }
    CServerPath dotDir(L"/a");
    dotDir.AddSegment(L"..");
    EXPECT_FALSE(SearchTreeDownload(dotDir, target, false, true));
    EXPECT_FALSE(SearchTreeDownload(CServerPath(), target, false, true));
    EXPECT_FALSE(SearchTreeDownload(CServerPath(L"/a"), CLocalPathName(), false, true));

    const struct {
        const wchar_t* dir;
        const wchar_t* parent;
        const wchar_t* subdir;
        bool allowParent;
    } deletions[] = {
        {L"/a/b/d", L"/a/b", L"d", false}, // removed after its contents, from its parent
        {L"/a", L"/", L"a", true},         // the start has no parent
        {L"/", L"/", L"", true},           // the root's contents only
    };
    for (const auto& c : deletions) {
        SCOPED_TRACE(wxString(c.dir).utf8_str());
        const auto walk = SearchTreeDelete(CServerPath(c.dir));
        ASSERT_TRUE(walk);
        EXPECT_EQ(walk->mode, RECURSE_DELETE);
        EXPECT_EQ(walk->parent.GetPath(), c.parent);
        EXPECT_EQ(walk->subdir, c.subdir);
        EXPECT_EQ(walk->startDir.GetPath(), c.parent);
        EXPECT_EQ(walk->allowParent, c.allowParent);
        EXPECT_TRUE(walk->localDir.IsEmpty());
    }
    EXPECT_FALSE(SearchTreeDelete(dotDir)) << "\"..\" would name the parent's parent";
    EXPECT_FALSE(SearchTreeDelete(CServerPath()));
}

TEST(search_selection, SafeListingNames) {
    for (const wxString& bad : {wxString(), wxString(L"."), wxString(L".."), wxString(L"a/b"), wxString(L"/"),
                                wxString(L"../../evil"), wxString(L"a\0b", 3)})
        EXPECT_FALSE(IsSafeListingName(bad)) << bad.utf8_str();
    for (const wchar_t* good : {L"...", L".profile", L"a..b", L"a\\b", L" "})
        EXPECT_TRUE(IsSafeListingName(good)) << wxString(good).utf8_str();
}

TEST(search_selection, PlanKeepsNamesInsideTheTarget) {
    std::vector<CSearchFileData> records{
        Result(L"/r/x/y", L"a.txt", false, 5), Result(L"/r", L"b:c", false, 6),
        Result(L"DISK:[R.X]", L"FILE.TXT;3", false, 7), Result(L"/r", L"..", false),
        Result(L"/r", L"a/b", false), Result(L"/r", L"bad", false)};
    auto replace = [](const wxString& name) {
        wxString out = name;
        out.Replace(L":", L"_");
        out.Replace(L"/", L"_"); // as the queue's rule does: the plan must refuse before it
        return name == L"bad" ? wxString(L"..") : out;
    };
    const CLocalPathName target(L"/t/");
    const CSearchDownloadPlan plan =
        PlanSearchDownload(records, {0, 1, 2, 3, 4, 5}, CServerPath(L"/r"), target, false, true, replace);
    ASSERT_EQ(plan.files.size(), 3u);
    EXPECT_EQ(plan.refused, 3u);
    EXPECT_EQ(plan.files[0].localDir.GetPath(), L"/t/x/y/");
    EXPECT_EQ(plan.files[0].localName, L"a.txt");
    EXPECT_EQ(plan.files[0].size, 5);
    EXPECT_EQ(plan.files[1].remoteName, L"b:c");
    EXPECT_EQ(plan.files[1].localName, L"b_c");
    EXPECT_EQ(plan.files[2].localName, L"FILE.TXT");
    EXPECT_EQ(plan.files[2].remoteName, L"FILE.TXT;3");
    EXPECT_EQ(plan.files[2].localDir.GetPath(), L"/t/"); // a VMS path is not below the Unix root

    const CSearchDownloadPlan keepVersion =
        PlanSearchDownload(records, {2}, CServerPath(L"/r"), target, true, false, replace);
    ASSERT_EQ(keepVersion.files.size(), 1u);
    EXPECT_EQ(keepVersion.files[0].localName, L"FILE.TXT;3");
}

TEST(search_selection, WritableTarget) {
    char pattern[] = "/tmp/search-target-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const wxString base = wxString::FromUTF8(pattern) + L"/";
    ASSERT_EQ(mkdir((std::string(pattern) + "/locked").c_str(), 0500), 0);
    FILE* file = fopen((std::string(pattern) + "/plain").c_str(), "w");
    ASSERT_TRUE(file);
    fclose(file);

    EXPECT_TRUE(IsWritableTarget(CLocalPathName(base)));
    EXPECT_TRUE(IsWritableTarget(CLocalPathName(base + L"new/deeper/")));    // nearest existing parent counts
    EXPECT_FALSE(IsWritableTarget(CLocalPathName(base + L"plain/")));        // a file, not a directory
    EXPECT_FALSE(IsWritableTarget(CLocalPathName(base + L"plain/below/")));
    if (geteuid() != 0) {
        EXPECT_FALSE(IsWritableTarget(CLocalPathName(base + L"locked/")));
        EXPECT_FALSE(IsWritableTarget(CLocalPathName(base + L"locked/new/")));
    }
    EXPECT_FALSE(IsWritableTarget(CLocalPathName()));

    chmod((std::string(pattern) + "/locked").c_str(), 0700);
    wxFileName::Rmdir(base, wxPATH_RMDIR_RECURSIVE);
}
