/*
 * Checks how a remote name becomes a local one: separators are replaced or removed as the options
 * say, a VMS revision may be dropped, and a name that cannot be used comes back empty, which means
 * refused. The functions take their settings from the global COptions object, so the fixture
 * creates it first and each test calls Set before it asks for a name.
 */
#include "app/localnames.h"

#include "app/options.h"
#include "app/optiontable.h"
#include "uitestsupport.h"

#include <gtest/gtest.h>

namespace {

class LocalNames : public CSettingsTest {
protected:
    void SetUp() override {
        CSettingsTest::SetUp();
        CreateOptions();
    }
    void Set(int enable, const wxString& replacement, int stripVms = 0) {
        COptions::Instance()->SetOptionNumber(OPTION_INVALID_CHAR_REPLACE_ENABLE, enable);
        COptions::Instance()->SetOptionText(OPTION_INVALID_CHAR_REPLACE, replacement);
        COptions::Instance()->SetOptionNumber(OPTION_STRIP_VMS_REVISIONS, stripVms);
    }
};

// The length is needed: without it the string would end at the embedded null and hold just the a.
const wxString nul(L"a\0b", 3);

} // namespace

TEST_F(LocalNames, ReplaceInvalidCharactersUnderEachFilterSetting) {
    struct Case {
        int enable;
        const wchar_t* replacement;
        wxString name;
        wxString replaced; // ReplaceInvalidCharacters
        wxString local;    // LocalNameForRemote of a file; empty: refused
    };
    // With enable 0 the chosen replacement is ignored and an underscore used. A result of one or
    // two dots gets an underscore in front: "../" with an empty replacement first becomes ".." and
    // then "_..". The name with an embedded null passes the replacement unchanged and is refused
    // only by LocalNameForRemote.
    const Case cases[] = {
        {1, L"_", L"a/b", L"a_b", L"a_b"},
        {1, L"", L"a/b", L"ab", L"ab"},
        {1, L"-", L"a/b", L"a-b", L"a-b"},
        {0, L"-", L"a/b", L"a_b", L"a_b"},
        // A separator as replacement would let the name leave the directory.
        {1, L"/", L"a/b", L"a_b", L"a_b"},
        {1, L"_", L"../", L".._", L".._"},
        {1, L"", L"../", L"_..", L"_.."},
        {1, L"", L"/", L"", L""},
        {0, L"_", L"..", L"_..", L"_.."},
        {1, L"_", L".", L"_.", L"_."},
        {1, L"_", L"", L"", L""},
        {1, L"_", nul, nul, L""},
        {1, L"_", L"plain name", L"plain name", L"plain name"},
    };
    for (const Case& c : cases) {
        Set(c.enable, c.replacement);
        EXPECT_EQ(ReplaceInvalidCharacters(c.name), c.replaced) << c.name << " " << c.enable << c.replacement;
        EXPECT_EQ(LocalNameForRemote(c.name, 1, false), c.local) << c.name << " " << c.enable << c.replacement;
        EXPECT_EQ(LocalNameForRemote(c.name, 1, true), c.local) << c.name;
    }
}

TEST(LocalNamesVms, DropVmsVersionSuffix) {
    // Only digits after the last semicolon count as a revision, and a name must remain before it:
    // A;B;3 loses just ;3, while ;1 stays whole.
    const std::pair<wxString, wxString> cases[] = {
        {L"FILE.TXT;1", L"FILE.TXT"}, {L"FILE.TXT;12345", L"FILE.TXT"}, {L"A;B;3", L"A;B"},
        {L"FILE.TXT;", L"FILE.TXT;"},  {L";1", L";1"},                   {L"FILE.TXT;1a", L"FILE.TXT;1a"},
        {L"FILE.TXT", L"FILE.TXT"},    {L"a;1;x", L"a;1;x"},             {L"", L""},
        {L"x;0", L"x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DropVmsVersionSuffix(c.first), c.second) << c.first;
}

TEST_F(LocalNames, VmsRevisionsAreDroppedForFilesOfVmsServersOnly) {
    Set(1, L"_", 1);
    EXPECT_EQ(LocalNameForRemote(L"REPORT.TXT;3", 2, false), L"REPORT.TXT");
    EXPECT_EQ(LocalNameForRemote(L"REPORT.TXT;3", 1, false), L"REPORT.TXT;3");
    EXPECT_EQ(LocalNameForRemote(L"SUB;3", 2, true), L"SUB;3");
    // The revision taken off leaves a name that would reach the parent directory.
    EXPECT_EQ(LocalNameForRemote(L"..;1", 2, false), L"");
    Set(1, L"_", 0);
    EXPECT_EQ(LocalNameForRemote(L"REPORT.TXT;3", 2, false), L"REPORT.TXT;3");
}
