/*
 * Pins down how CLocalPathName turns text into an absolute path with a closing slash, and how that
 * path is changed, split and compared. Most tests work on strings alone, a table for normalising
 * and short sequences for the rest. Exists instead creates a temporary directory to check answers
 * and error texts against the disk.
 */
#include "localpath.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct NormaliseCase {
    const wchar_t* text;
    // Whether SetPath gets a file pointer. "/a/b" becomes "/a/b/" without one, but "/a/" plus file
    // "b" with one.
    bool withFile;
    bool ok;
    const wchar_t* path;
    const wchar_t* file; // nullptr: the file out stays untouched
};

TEST(CLocalPathName, Normalises) {
    // In the first row the doubled slash and "." vanish and ".." cancels "c", leaving "/a/b/d/".
    // At the root ".." has no effect, while "..." and "..b" are ordinary names. A last segment of
    // "." or ".." is never taken as a file.
    const NormaliseCase cases[] = {
        {L"/a//b/./c/../d", false, true, L"/a/b/d/", nullptr},
        {L"/..", false, true, L"/", nullptr},
        {L"/../..", false, true, L"/", nullptr},
        {L"/a/b", false, true, L"/a/b/", nullptr},
        {L"/a/b", true, true, L"/a/", L"b"},
        {L"/a/b/.", true, true, L"/a/b/", nullptr},
        {L"/a/b/..", true, true, L"/a/", nullptr},
        {L"/a/...", false, true, L"/a/.../", nullptr},
        {L"/a/..b/.c", false, true, L"/a/..b/.c/", nullptr},
        {L"/", false, true, L"/", nullptr},
        {L"//", true, true, L"/", nullptr},
        {L"/a/", true, true, L"/a/", nullptr},
        {L"a/b", false, false, L"", nullptr},
        {L"", false, false, L"", nullptr},
    };
    for (const NormaliseCase& c : cases) {
        // Starts from a valid path so that the failing rows show it being emptied, not kept.
        CLocalPathName path(wxT("/previous/"));
        wxString file = wxT("untouched");
        EXPECT_EQ(c.ok, path.SetPath(c.text, c.withFile ? &file : nullptr)) << c.text;
        EXPECT_EQ(wxString(c.path), path.GetPath()) << c.text;
        EXPECT_EQ(wxString(c.file ? c.file : L"untouched"), file) << c.text;
    }
}

TEST(CLocalPathName, ChangePath) {
    CLocalPathName path(wxT("/home/"));
    // "x" is entered and left again, so only "y" is added to "/home/".
    EXPECT_TRUE(path.ChangePath(wxT("x/../y")));
    EXPECT_EQ(wxT("/home/y/"), path.GetPath());
    EXPECT_TRUE(path.ChangePath(wxT("/etc")));
    EXPECT_EQ(wxT("/etc/"), path.GetPath());
    // Empty text fails but keeps the old path, unlike a failed SetPath.
    EXPECT_FALSE(path.ChangePath(wxString()));
    EXPECT_EQ(wxT("/etc/"), path.GetPath());

    CLocalPathName empty;
    EXPECT_FALSE(empty.ChangePath(wxT("rel")));
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(CLocalPathName, ParentsAndSegments) {
    CLocalPathName path(wxT("/a/b/"));
    EXPECT_TRUE(path.HasParent());
    EXPECT_EQ(wxT("b"), path.GetLastSegment());
    wxString segment;
    // GetParentPath leaves the object alone, whereas MakeParent below changes it in place.
    CLocalPathName parent = path.GetParentPath(&segment);
    EXPECT_EQ(wxT("/a/"), parent.GetPath());
    EXPECT_EQ(wxT("b"), segment);
    ASSERT_TRUE(path.MakeParent(&segment));
    EXPECT_EQ(wxT("/a/"), path.GetPath());
    EXPECT_EQ(wxT("b"), segment);
    ASSERT_TRUE(path.MakeParent());
    EXPECT_EQ(wxT("/"), path.GetPath());
    EXPECT_FALSE(path.MakeParent());
    EXPECT_FALSE(path.HasParent());
    EXPECT_EQ(wxString(), path.GetLastSegment());
    // The parent of the root is the empty path, not the root again.
    EXPECT_TRUE(path.GetParentPath().IsEmpty());

    path.AddSegment(wxT("x"));
    // An empty segment adds nothing; otherwise a second slash would appear.
    path.AddSegment(wxString());
    EXPECT_EQ(wxT("/x/"), path.GetPath());
    EXPECT_TRUE(path.IsWriteable());
    EXPECT_FALSE(CLocalPathName().IsWriteable());
}

TEST(CLocalPathName, PrefixTests) {
    CLocalPathName a(wxT("/a/"));
    // The closing slash makes the prefix test respect segments: "/a" would match the start of
    // "/ab/", "/a/" does not.
    EXPECT_FALSE(a.IsParentOf(CLocalPathName(wxT("/ab/"))));
    EXPECT_TRUE(a.IsParentOf(CLocalPathName(wxT("/a/b/"))));
    // A path counts as its own parent here.
    EXPECT_TRUE(a.IsParentOf(a));
    EXPECT_TRUE(CLocalPathName(wxT("/a/b/")).IsSubdirOf(a));
    EXPECT_FALSE(CLocalPathName().IsSubdirOf(a));
    EXPECT_FALSE(a.IsParentOf(CLocalPathName()));
    EXPECT_EQ(CLocalPathName(wxT("/a")), a);
    EXPECT_NE(CLocalPathName(wxT("/b")), a);
}

TEST(CLocalPathName, Exists) {
    char tmpl[] = "/tmp/localpath-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    wxString dir = wxString(tmpl);
    std::ofstream(std::string(tmpl) + "/file") << "x";

    wxString error = wxT("untouched");
    EXPECT_TRUE(CLocalPathName(dir).Exists(&error));
    EXPECT_TRUE(CLocalPathName(wxT("/")).Exists());
    EXPECT_FALSE(CLocalPathName().Exists(&error));
    // Neither success nor the empty path writes a message, so the marker survives both calls.
    EXPECT_EQ(wxT("untouched"), error);

    // The message names the full path asked for, without its closing slash, and not the file that
    // blocks it.
    EXPECT_FALSE(CLocalPathName(dir + wxT("/file/below")).Exists(&error));
    EXPECT_EQ(wxT("'") + dir + wxT("/file/below' is not a directory."), error);
    EXPECT_FALSE(CLocalPathName(dir + wxT("/file")).Exists(&error));
    EXPECT_EQ(wxT("'") + dir + wxT("/file' is not a directory."), error);
    EXPECT_FALSE(CLocalPathName(dir + wxT("/missing")).Exists(&error));
    EXPECT_EQ(wxT("'") + dir + wxT("/missing' does not exist or cannot be accessed."), error);

    // rmdir only removes an empty directory, so the file has to go first.
    unlink((std::string(tmpl) + "/file").c_str());
    rmdir(tmpl);
}

} // namespace
