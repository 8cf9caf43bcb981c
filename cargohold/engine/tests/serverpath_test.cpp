#include "serverpath.h"
#include "sharedstrings.h"

#include <gtest/gtest.h>

namespace {

CServerPath Make(ServerTypeId type, const wxString& text) {
    CServerPath path;
    path.SetType(type);
    path.SetPath(text);
    return path;
}

struct ChangeCase {
    const char* name; // of the case in test names
    ServerTypeId type;
    const wchar_t* start; // nullptr: an empty path of the type
    const wchar_t* change;
    bool isFile;
    bool ok;
    const wchar_t* path; // expected GetPath after success
    const wchar_t* file; // expected file name after success with isFile
};

// Names the case in test names: type, start and change text.
void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << "type " << c.type << " '" << wxString(c.start ? c.start : L"").utf8_str() << "' + '"
        << wxString(c.change).utf8_str() << "'" << (c.isFile ? " file" : "");
}

class ServerPathChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ServerPathChange, AppliesTextInTheTypesSyntax) {
    const ChangeCase& c = GetParam();
    CServerPath path;
    ASSERT_TRUE(path.SetType(c.type));
    if (c.start) {
        ASSERT_TRUE(path.SetPath(c.start)) << c.start;
    }
    wxString text = c.change;
    bool ok = path.ChangePath(text, c.isFile);
    ASSERT_EQ(c.ok, ok) << c.change;
    if (!ok)
        return;
    EXPECT_EQ(wxString(c.path), path.GetPath()) << c.change;
    if (c.isFile) {
        EXPECT_EQ(wxString(c.file), text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerPathChange,
    ::testing::Values(
        ChangeCase{"Unix_DotDotGoesUp", UNIX, nullptr, L"/a/b/../c", false, true, L"/a/c", nullptr},
        ChangeCase{"Unix_DotDotAboveTheRootFails", UNIX, nullptr, L"/..", false, false, nullptr, nullptr},
        ChangeCase{"Unix_DotAndEmptySegmentsDrop", UNIX, nullptr, L"/a/./b//", false, true, L"/a/b", nullptr},
        ChangeCase{"Unix_RelativeSegmentAppends", UNIX, L"/a", L"x", false, true, L"/a/x", nullptr},
        ChangeCase{"Unix_RelativeTextOnEmptyPathFails", UNIX, nullptr, L"x", false, false, nullptr, nullptr},
        ChangeCase{"Unix_SlashGoesToTheRoot", UNIX, L"/a", L"/", false, true, L"/", nullptr},
        ChangeCase{"Unix_TooManyDotDotsFail", UNIX, L"/a/b", L"../../..", false, false, nullptr, nullptr},
        ChangeCase{"Unix_AbsoluteFileSplitsOffItsName", UNIX, L"/x", L"/a/f.txt", true, true, L"/a", L"f.txt"},
        ChangeCase{"Unix_FileWithTrailingSlashFails", UNIX, L"/x", L"/a/", true, false, nullptr, nullptr},
        ChangeCase{"Unix_FileNamedDotDotFails", UNIX, L"/a", L"..", true, false, nullptr, nullptr},
        ChangeCase{"Unix_RelativeFileKeepsThePath", UNIX, L"/a", L"f.txt", true, true, L"/a", L"f.txt"},
        ChangeCase{"Unix_EmptyTextKeepsThePath", UNIX, L"/a", L"", false, true, L"/a", nullptr},
        ChangeCase{"Unix_EmptyFileNameFails", UNIX, L"/a", L"", true, false, nullptr, nullptr},
        ChangeCase{"Dos_RootedTextKeepsTheDrive", DOS, L"C:\\a", L"\\b", false, true, L"C:\\b", nullptr},
        ChangeCase{"Dos_DriveAloneGoesToItsRoot", DOS, L"C:\\a", L"D:", false, true, L"D:\\", nullptr},
        ChangeCase{"Dos_ForwardSlashesSeparateToo", DOS, L"C:\\a", L"b/c", false, true, L"C:\\a\\b\\c", nullptr},
        ChangeCase{"Dos_RootedTextOnEmptyPathFails", DOS, nullptr, L"\\b", false, false, nullptr, nullptr},
        ChangeCase{"Dos_RelativeTextOnEmptyPathIsOneSegment", DOS, nullptr, L"x", false, true, L"x\\", nullptr},
        ChangeCase{"Vms_DirectoryReplacesTheOneBefore", VMS, L"DISK:[A.B]", L"[C]", false, true, L"DISK:[C]", nullptr},
        ChangeCase{"Vms_RelativeNameGoesIntoTheDirectory", VMS, L"DISK:[C]", L"D", false, true, L"DISK:[C.D]", nullptr},
        ChangeCase{"Vms_EmptyBracketsFail", VMS, nullptr, L"[]", false, false, nullptr, nullptr},
        ChangeCase{"Vms_TextAfterBracketsFailsForADirectory", VMS, nullptr, L"[A]x", false, false, nullptr, nullptr},
        ChangeCase{"Vms_TextAfterBracketsIsTheFileName", VMS, nullptr, L"[A]x", true, true, L"[A]", L"x"},
        ChangeCase{"Vms_EscapedDotStaysInTheName", VMS, nullptr, L"[A^.B]", false, true, L"[A^.B]", nullptr},
        ChangeCase{"Vms_StrayClosingBracketFails", VMS, L"[A]", L"x]", false, false, nullptr, nullptr},
        ChangeCase{"Vms_TrailingEscapeFails", VMS, L"[A]", L"B^", false, false, nullptr, nullptr},
        ChangeCase{"Mvs_QuotedDataSet", MVS, nullptr, L"'A.B'", false, true, L"'A.B'", nullptr},
        ChangeCase{"Mvs_QuotedPartialDataSet", MVS, nullptr, L"'A.B.'", false, true, L"'A.B.'", nullptr},
        ChangeCase{"Mvs_MemberInParenthesesIsTheFileName", MVS, nullptr, L"'A.B(M)'", true, true, L"'A.B'", L"M"},
        ChangeCase{"Mvs_MemberInParenthesesFailsForADirectory", MVS, nullptr, L"'A.B(M)'", false, false, nullptr,
                   nullptr},
        ChangeCase{"Mvs_EmptyQuotesFail", MVS, nullptr, L"''", false, false, nullptr, nullptr},
        ChangeCase{"Mvs_TextAroundTheQuotesIsDropped", MVS, nullptr, L"\u00dc'A.B'\u00dc", false, true, L"'A.B'",
                   nullptr},
        ChangeCase{"Mvs_RelativeNameExtendsAPartialDataSet", MVS, L"'A.'", L"C", false, true, L"'A.C'", nullptr},
        ChangeCase{"Mvs_FileInADataSetMakesItPartial", MVS, L"'A.B'", L"M", true, true, L"'A.B.'", L"M"},
        ChangeCase{"Mvs_FileWithADotFails", MVS, L"'A.B'", L"X.Y", true, false, nullptr, nullptr},
        ChangeCase{"VxWorks_HostAndPath", VXWORKS, nullptr, L":host:dir/sub", false, true, L":host:dir/sub", nullptr},
        ChangeCase{"VxWorks_EmptyHostFails", VXWORKS, nullptr, L"::dir", false, false, nullptr, nullptr},
        ChangeCase{"VxWorks_RelativeTextOnEmptyPathFails", VXWORKS, nullptr, L"dir", false, false, nullptr, nullptr},
        ChangeCase{"HpNonStop_SystemVolumeAndSubvolume", HPNONSTOP, nullptr, L"\\SYSTEM.$VOL.SUB", false, true,
                   L"\\SYSTEM.$VOL.SUB", nullptr},
        ChangeCase{"HpNonStop_RelativeSubvolumeAppends", HPNONSTOP, L"\\SYSTEM.$VOL", L"SUB", false, true,
                   L"\\SYSTEM.$VOL.SUB", nullptr},
        ChangeCase{"Cygwin_NetworkShare", CYGWIN, nullptr, L"//host/share", false, true, L"//host/share", nullptr},
        ChangeCase{"Cygwin_AbsolutePathLeavesTheShare", CYGWIN, L"//host/share", L"/x", false, true, L"/x", nullptr},
        ChangeCase{"DosVirtual_BackslashPath", DOS_VIRTUAL, nullptr, L"\\dir\\sub", false, true, L"\\dir\\sub",
                   nullptr},
        ChangeCase{"Zvm_SlashPath", ZVM, nullptr, L"/a/b", false, true, L"/a/b", nullptr}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

TEST(ServerPath, DosRelativeTextOnEmptyPathGivesOneSegment) {
    CServerPath path;
    path.SetType(DOS);
    ASSERT_TRUE(path.ChangePath(wxT("x")));
    ASSERT_EQ(1u, path.GetSegmentCount());
    EXPECT_EQ(wxT("x"), path.GetSegments()[0]);
}

TEST(ServerPath, VmsEscapedSeparatorStaysInOneSegment) {
    CServerPath path = Make(VMS, wxT("[A^.B]"));
    ASSERT_EQ(1u, path.GetSegmentCount());
    EXPECT_EQ(wxT("A.B"), path.GetSegments()[0]);
}

TEST(ServerPath, MvsParentIsAPartialName) {
    CServerPath path = Make(MVS, wxT("'A.B'"));
    EXPECT_EQ(wxT("'A.'"), path.GetParent().GetPath());
}

struct DetectCase {
    const wchar_t* text;
    ServerTypeId type;
    bool ok;
};

TEST(ServerPath, DetectsTypeFromText) {
    const DetectCase cases[] = {
        {L"C:/x", DOS, true},        {L"C:x", UNIX, false}, {L"DISK:[A]", VMS, true}, {L":dev:/x", VXWORKS, true},
        {L"\\x", DOS_VIRTUAL, true}, {L"/x", UNIX, true},   {L"a:[b]c", UNIX, false}, {L":a/b:c", UNIX, false},
    };
    for (const DetectCase& c : cases) {
        CServerPath path;
        EXPECT_EQ(c.ok, path.SetPath(c.text)) << c.text;
        EXPECT_EQ(c.type, path.GetType()) << c.text;
    }
}

TEST(ServerPath, EmptyTextAndEmptyPath) {
    CServerPath path;
    EXPECT_FALSE(path.SetPath(wxString()));
    EXPECT_TRUE(path.IsEmpty());
    EXPECT_EQ(wxString(), path.GetPath());
    EXPECT_EQ(wxT("f"), path.FormatFilename(wxT("f")));
    EXPECT_FALSE(path.HasParent());
    EXPECT_FALSE(path.AddSegment(wxT("x")));
}

struct FormatCase {
    ServerTypeId type;
    const wchar_t* path;
    const wchar_t* name;
    const wchar_t* full;
    const wchar_t* omitted;
};

TEST(ServerPath, FormatsFileNames) {
    const FormatCase cases[] = {
        {UNIX, L"/home/joe", L"f.txt", L"/home/joe/f.txt", L"f.txt"},
        {UNIX, L"/", L"f.txt", L"/f.txt", L"f.txt"},
        {VMS, L"DISK:[A.B]", L"F.TXT", L"DISK:[A.B]F.TXT", L"F.TXT"},
        {DOS, L"C:\\", L"f.txt", L"C:\\f.txt", L"f.txt"},
        {MVS, L"'A.B'", L"MEMBER", L"'A.B(MEMBER)'", L"'A.B(MEMBER)'"},
        {MVS, L"'A.B.'", L"C", L"'A.B.C'", L"C"},
        {VXWORKS, L":host:dir", L"f", L":host:dir/f", L"f"},
        {VXWORKS, L":host:", L"f", L":host:f", L"f"},
        {HPNONSTOP, L"\\SYS.$VOL", L"F", L"\\SYS.$VOL.F", L"F"},
    };
    for (const FormatCase& c : cases) {
        CServerPath path = Make(c.type, c.path);
        ASSERT_FALSE(path.IsEmpty()) << c.path;
        EXPECT_EQ(wxString(c.full), path.FormatFilename(c.name)) << c.path;
        EXPECT_EQ(wxString(c.omitted), path.FormatFilename(c.name, true)) << c.path;
    }
    EXPECT_EQ(wxString(), Make(UNIX, wxT("/a")).FormatFilename(wxString()));
}

TEST(ServerPath, ParentAndLastSegment) {
    CServerPath path = Make(UNIX, wxT("/a/b"));
    EXPECT_EQ(wxT("b"), path.GetLastSegment());
    EXPECT_EQ(wxT("/a"), path.GetParent().GetPath());
    EXPECT_EQ(wxT("/"), path.GetParent().GetParent().GetPath());
    EXPECT_FALSE(path.GetParent().GetParent().HasParent());
    EXPECT_TRUE(path.GetParent().GetParent().GetParent().IsEmpty());

    CServerPath drive = Make(DOS, wxT("C:\\"));
    EXPECT_FALSE(drive.HasParent());
    EXPECT_EQ(wxString(), drive.GetLastSegment());
    EXPECT_TRUE(Make(DOS, wxT("C:\\a")).HasParent());
}

TEST(ServerPath, SubdirectoryConstructorClearsOnFailure) {
    CServerPath base = Make(UNIX, wxT("/a"));
    EXPECT_EQ(wxT("/a/b"), CServerPath(base, wxT("b")).GetPath());
    CServerPath failed(base, wxT("../.."));
    EXPECT_TRUE(failed.IsEmpty());
    EXPECT_EQ(DEFAULT, failed.GetType());
    EXPECT_EQ(base, CServerPath(base, wxString()));
}

TEST(ServerPath, CopiesAreIndependent) {
    CServerPath original = Make(UNIX, wxT("/a"));
    CServerPath copy = original;
    ASSERT_TRUE(copy.ChangePath(wxT("b")));
    copy.AddSegment(wxT("c"));
    EXPECT_EQ(wxT("/a"), original.GetPath());
    EXPECT_EQ(wxT("/a/b/c"), copy.GetPath());
}

TEST(ServerPath, SetTypeOnlyWhileEmptyOrDefault) {
    CServerPath path = Make(UNIX, wxT("/x"));
    EXPECT_FALSE(path.SetType(DOS));
    CServerPath empty;
    EXPECT_TRUE(empty.SetType(DOS));
    EXPECT_EQ(DOS, empty.GetType());
    EXPECT_FALSE(empty.SetType(static_cast<ServerTypeId>(10)));
}

struct SafeCase {
    const wchar_t* text;
    bool ok;
    ServerTypeId type;
    const wchar_t* path;
};

TEST(ServerPath, ParsesStorageForm) {
    const SafeCase cases[] = {
        {L"1 0", true, UNIX, L"/"},
        {L"1 0 ", true, UNIX, L"/"},
        {L"1 0 4 home 3 joe", true, UNIX, L"/home/joe"},
        {L"2 5 DISK: 1 A 1 B", true, VMS, L"DISK:[A.B]"},
        {L"01 0 1 x", true, UNIX, L"/x"},
        {L"1 0 3 a b", true, UNIX, L"/a b"},
        {L"1 5", false, DEFAULT, nullptr},
        {L"10 0", false, DEFAULT, nullptr},
        {L"1 0 0 ", false, DEFAULT, nullptr},
        {L"1 0 5 ab", false, DEFAULT, nullptr},
        {L"1 0 2x ab", false, DEFAULT, nullptr},
        {L"1 0 40000 a", false, DEFAULT, nullptr},
        {L"1", false, DEFAULT, nullptr},
        {L"x 0", false, DEFAULT, nullptr},
        {L"", false, DEFAULT, nullptr},
        {L"1 3 ab", false, DEFAULT, nullptr},
    };
    for (const SafeCase& c : cases) {
        CServerPath path = Make(UNIX, wxT("/old"));
        bool ok = path.SetSafePath(c.text);
        EXPECT_EQ(c.ok, ok) << c.text;
        if (ok) {
            EXPECT_EQ(c.type, path.GetType()) << c.text;
            EXPECT_EQ(wxString(c.path), path.GetPath()) << c.text;
        } else {
            EXPECT_TRUE(path.IsEmpty()) << c.text;
        }
    }
    CServerPath spaced;
    ASSERT_TRUE(spaced.SetSafePath(wxT("1 0 3 a b")));
    EXPECT_EQ(1u, spaced.GetSegmentCount());
}

TEST(ServerPath, StorageFormRoundTripsEveryType) {
    const std::pair<ServerTypeId, const wchar_t*> paths[] = {
        {UNIX, L"/home/joe"},
        {UNIX, L"/"},
        {VMS, L"DISK:[A.B]"},
        {VMS, L"[A^.B]"},
        {DOS, L"C:\\a\\b"},
        {MVS, L"'A.B'"},
        {MVS, L"'A.B.'"},
        {VXWORKS, L":host:dir/sub"},
        {ZVM, L"/a"},
        {HPNONSTOP, L"\\S.$V"},
        {DOS_VIRTUAL, L"\\d\\e"},
        {CYGWIN, L"//host/share"},
        {UNIX, L"/with space/x"},
    };
    for (const auto& entry : paths) {
        CServerPath path = Make(entry.first, entry.second);
        ASSERT_FALSE(path.IsEmpty()) << entry.second;
        CServerPath loaded;
        ASSERT_TRUE(loaded.SetSafePath(path.GetSafePath(), true)) << path.GetSafePath();
        EXPECT_EQ(path, loaded) << entry.second;
        EXPECT_EQ(wxString(entry.second), loaded.GetPath());
    }
    EXPECT_EQ(wxT("1 0 4 home 3 joe"), Make(UNIX, wxT("/home/joe")).GetSafePath());
    EXPECT_EQ(wxT("2 5 DISK: 1 A 1 B"), Make(VMS, wxT("DISK:[A.B]")).GetSafePath());
    EXPECT_EQ(wxT("1 0"), Make(UNIX, wxT("/")).GetSafePath());
    EXPECT_EQ(wxString(), CServerPath().GetSafePath());
    CSharedStrings::Clear();
}

struct SubdirCase {
    const wchar_t* child;
    const wchar_t* parent;
    bool noCase;
    bool expected;
};

TEST(ServerPath, SubdirectoryTests) {
    const SubdirCase cases[] = {
        {L"/a/b", L"/a", false, true}, {L"/a", L"/a", false, false},   {L"/A/b", L"/a", false, false},
        {L"/A/b", L"/a", true, true},  {L"/a/b/c", L"/", false, true}, {L"/", L"/", false, false},
        {L"/ab", L"/a", false, false},
    };
    for (const SubdirCase& c : cases) {
        CServerPath child = Make(UNIX, c.child);
        CServerPath parent = Make(UNIX, c.parent);
        EXPECT_EQ(c.expected, child.IsSubdirOf(parent, c.noCase)) << c.child << " below " << c.parent;
        EXPECT_EQ(c.expected, parent.IsParentOf(child, c.noCase));
    }
    EXPECT_FALSE(Make(UNIX, wxT("/a/b")).IsSubdirOf(CServerPath(), false));
    EXPECT_TRUE(Make(MVS, wxT("'A.B'")).IsSubdirOf(Make(MVS, wxT("'A.'")), false));
    EXPECT_FALSE(Make(MVS, wxT("'A.B.C'")).IsSubdirOf(Make(MVS, wxT("'A.B'")), false));
}

struct CommonCase {
    ServerTypeId type;
    const wchar_t* a;
    const wchar_t* b;
    const wchar_t* common; // nullptr: empty path
};

TEST(ServerPath, CommonParent) {
    const CommonCase cases[] = {
        {UNIX, L"/a/b/c", L"/a/d", L"/a"},
        {UNIX, L"/x", L"/y", L"/"},
        {UNIX, L"/a/b", L"/a/b", L"/a/b"},
        {UNIX, L"/", L"/a/b", L"/"},
        {UNIX, L"/a/b", L"/", L"/"},
        {DOS, L"C:\\a", L"D:\\b", nullptr},
        {DOS, L"C:\\a\\b", L"C:\\a\\c", L"C:\\a"},
        {MVS, L"'A.B.C'", L"'A.B.D'", L"'A.B.'"},
    };
    for (const CommonCase& c : cases) {
        CServerPath common = Make(c.type, c.a).GetCommonParent(Make(c.type, c.b));
        if (c.common) {
            EXPECT_EQ(wxString(c.common), common.GetPath()) << c.a << " / " << c.b;
        } else {
            EXPECT_TRUE(common.IsEmpty()) << c.a << " / " << c.b;
        }
    }
    EXPECT_TRUE(CServerPath().GetCommonParent(Make(UNIX, wxT("/a"))).IsEmpty());
    EXPECT_TRUE(Make(UNIX, wxT("/a")).GetCommonParent(Make(DOS, wxT("C:\\a"))).IsEmpty());
}

TEST(ServerPath, ComparisonAndOrdering) {
    CServerPath a = Make(UNIX, wxT("/a"));
    CServerPath ab = Make(UNIX, wxT("/a/b"));
    CServerPath upper = Make(UNIX, wxT("/A"));
    EXPECT_TRUE(a < ab);
    EXPECT_FALSE(ab < a);
    EXPECT_TRUE(a < CServerPath());
    EXPECT_FALSE(CServerPath() < a);
    EXPECT_TRUE(upper < a);
    EXPECT_TRUE(Make(DOS_VIRTUAL, wxT("\\a")) < Make(VMS, wxT("DISK:[A]"))); // empty prefix first
    EXPECT_NE(a, upper);
    EXPECT_EQ(0, a.CmpNoCase(upper));
    EXPECT_EQ(-1, a.CmpNoCase(ab));
    EXPECT_EQ(1, ab.CmpNoCase(a));
    EXPECT_EQ(1, a.CmpNoCase(CServerPath()));
    EXPECT_LT(Make(UNIX, wxT("/a")).CmpNoCase(Make(UNIX, wxT("/B"))), 0);
    EXPECT_EQ(a, Make(UNIX, wxT("/a/")));
}

} // namespace
