#include "app/options.h"
#include "app/optiontable.h"
#include "panes/asciityperules.h"
#include "uitestsupport.h"

#include <gtest/gtest.h>

namespace {

class AsciiTypeRules : public CSettingsTest {};

// Every file goes binary: text extensions, no extension and dot files, on every server type, whatever the
// transfer-type options hold (1 would force ASCII, 0 is automatic).
TEST_F(AsciiTypeRules, EveryFileIsBinaryWhateverTheOptions) {
    CreateOptions();
    COptions* options = COptions::Instance();
    const wchar_t* const names[] = {L"notes.txt", L"index.HTML", L"Makefile", L".profile", L"photo.jpg", L"a.b.sh"};
    for (int mode : {0, 1, 2}) {
        options->SetOptionNumber(OPTION_ASCIIBINARY, mode);
        for (int noExtension : {0, 1}) {
            options->SetOptionNumber(OPTION_ASCIINOEXT, noExtension);
            options->SetOptionNumber(OPTION_ASCIIDOTFILE, noExtension);
            CAsciiTypeRules::RebuildExtensionList();
            for (int type = DEFAULT; type < SERVERTYPE_MAX; ++type) {
                for (const wchar_t* name : names) {
                    const auto serverType = static_cast<ServerTypeId>(type);
                    EXPECT_FALSE(CAsciiTypeRules::UseAsciiForUpload(name, serverType)) << name << " type " << type;
                    EXPECT_FALSE(CAsciiTypeRules::UseAsciiForDownload(name, serverType)) << name << " type " << type;
                }
            }
        }
    }
    // The list is read all the same ("||" is one "|" inside an extension).
    options->SetOptionText(OPTION_ASCIIFILES, L"txt|a||b|sh");
    CAsciiTypeRules::RebuildExtensionList();
    EXPECT_EQ(CAsciiTypeRules::ExtensionList(), (std::vector<wxString>{L"txt", L"a|b", L"sh"}));
}

} // namespace
