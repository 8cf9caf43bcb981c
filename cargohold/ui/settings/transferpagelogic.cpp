/*
 * Translates between stored options and the control values of three settings pages, without
 * touching a window. Fill builds the values, Enabled says which controls are usable, and Store
 * turns the values into option writes. Nothing is kept between calls; everything travels in
 * CPageValues. Store on the transfer page checks nothing itself, so Validate has to pass first.
 * The file extensions are one option string, which ReadExtensions splits into rows and
 * WriteExtensions joins.
 */
#include "settings/transferpagelogic.h"

#include "app/optiontable.h"
#include "app/sizeformatting.h"

#include <wx/intl.h>

namespace {

// Both bounds are allowed, and text that does not parse as a number is outside every range.
bool InRange(const wxString& text, int low, int high) {
    int value = 0;
    return ParsePageNumber(text, value) && value >= low && value <= high;
}

// Undoes the doubling of backslashes by WriteExtensions. It runs on a row already cut out, so a\\b
// in the option becomes a\b in the row.
wxString Unescape(wxString text) {
    text.Replace(L"\\\\", L"\\");
    return text;
}

// Applied both when the page is filled and when it is stored: an action outside 0 to 7, such as 8
// or -1, becomes 0, so neither the page nor the option receives it.
int ActionOrZero(int value) {
    return (value >= 0 && value <= 7) ? value : 0;
}

} // namespace

CPageValues CTransferPageLogic::Fill(const COptionsBase& options) {
    CPageValues values;
    values.SetBool("ID_ENABLE_SPEEDLIMITS", options.GetOptionNumber(OPTION_SPEEDLIMIT_ENABLE) != 0);
    values.SetText("ID_DOWNLOADLIMIT", options.GetOptionText(OPTION_SPEEDLIMIT_INBOUND));
    values.SetText("ID_UPLOADLIMIT", options.GetOptionText(OPTION_SPEEDLIMIT_OUTBOUND));
    values.SetText("ID_NUMTRANSFERS", options.GetOptionText(OPTION_NUMTRANSFERS));
    values.SetText("ID_NUMDOWNLOADS", options.GetOptionText(OPTION_CONCURRENTDOWNLOADLIMIT));
    values.SetText("ID_NUMUPLOADS", options.GetOptionText(OPTION_CONCURRENTUPLOADLIMIT));
    values.SetInt("ID_BURSTTOLERANCE", options.GetOptionNumber(OPTION_SPEEDLIMIT_BURSTTOLERANCE));
    values.SetText("ID_REPLACE", options.GetOptionText(OPTION_INVALID_CHAR_REPLACE));
    values.SetBool("ID_ENABLE_REPLACE", options.GetOptionNumber(OPTION_INVALID_CHAR_REPLACE_ENABLE) != 0);
    return values;
}

std::map<std::string, bool> CTransferPageLogic::Enabled(const CPageValues& values) const {
    const bool on = values.Bool("ID_ENABLE_SPEEDLIMITS");
    return {{"ID_DOWNLOADLIMIT", on}, {"ID_UPLOADLIMIT", on}, {"ID_BURSTTOLERANCE", on}};
}

CPageCheck CTransferPageLogic::Validate(CPageValues& values) {
    if (!InRange(values.Text("ID_NUMTRANSFERS"), 1, 10))
        return CPageCheck::Fail("ID_NUMTRANSFERS",
                                _("Please enter a number between 1 and 10 for the number of concurrent transfers."));
    if (!InRange(values.Text("ID_NUMDOWNLOADS"), 0, 10))
        return CPageCheck::Fail("ID_NUMDOWNLOADS",
                                _("Please enter a number between 0 and 10 for the number of concurrent downloads."));
    if (!InRange(values.Text("ID_NUMUPLOADS"), 0, 10))
        return CPageCheck::Fail("ID_NUMUPLOADS",
                                _("Please enter a number between 0 and 10 for the number of concurrent uploads."));
    const wxString unit = GetSizeUnitSymbol(1, 1024);
    int limit = 0;
    // Both limits are checked even when the speed-limit checkbox is off, because Store writes them
    // either way. Zero passes, -1 does not.
    if (!ParsePageNumber(values.Text("ID_DOWNLOADLIMIT"), limit) || limit < 0)
        return CPageCheck::Fail(
            "ID_DOWNLOADLIMIT",
            wxString::Format(_("Please enter a download speed limit greater or equal to 0 %s/s."), unit));
    if (!ParsePageNumber(values.Text("ID_UPLOADLIMIT"), limit) || limit < 0)
        return CPageCheck::Fail(
            "ID_UPLOADLIMIT",
            wxString::Format(_("Please enter an upload speed limit greater or equal to 0 %s/s."), unit));
    // Only the exact text "/" is refused, as a slash cannot be part of a file name; an empty
    // replacement passes.
    if (values.Text("ID_REPLACE") == L"/")
        return CPageCheck::Fail("ID_REPLACE", _("You cannot replace an invalid character with another invalid "
                                                "character. Please enter a character that is allowed in filenames."));
    return CPageCheck::Pass();
}

// Writes the limits even while their fields are disabled, so switching speed limits off does not
// lose the numbers.
std::vector<COptionWrite> CTransferPageLogic::Store(const CPageValues& values) {
    return {COptionWrite::Number(OPTION_SPEEDLIMIT_ENABLE, values.Bool("ID_ENABLE_SPEEDLIMITS") ? 1 : 0),
            COptionWrite::Text(OPTION_NUMTRANSFERS, values.Text("ID_NUMTRANSFERS")),
            COptionWrite::Text(OPTION_CONCURRENTDOWNLOADLIMIT, values.Text("ID_NUMDOWNLOADS")),
            COptionWrite::Text(OPTION_CONCURRENTUPLOADLIMIT, values.Text("ID_NUMUPLOADS")),
            COptionWrite::Text(OPTION_SPEEDLIMIT_INBOUND, values.Text("ID_DOWNLOADLIMIT")),
            COptionWrite::Text(OPTION_SPEEDLIMIT_OUTBOUND, values.Text("ID_UPLOADLIMIT")),
            COptionWrite::Number(OPTION_SPEEDLIMIT_BURSTTOLERANCE, values.Int("ID_BURSTTOLERANCE")),
            COptionWrite::Text(OPTION_INVALID_CHAR_REPLACE, values.Text("ID_REPLACE")),
            COptionWrite::Number(OPTION_INVALID_CHAR_REPLACE_ENABLE, values.Bool("ID_ENABLE_REPLACE") ? 1 : 0)};
}

CPageValues CFileExistsPageLogic::Fill(const COptionsBase& options) {
    CPageValues values;
    values.SetInt("ID_DOWNLOAD_ACTION", ActionOrZero(options.GetOptionNumber(OPTION_FILEEXISTS_DOWNLOAD)));
    values.SetInt("ID_UPLOAD_ACTION", ActionOrZero(options.GetOptionNumber(OPTION_FILEEXISTS_UPLOAD)));
    values.SetBool("ID_ASCIIRESUME", options.GetOptionNumber(OPTION_ASCIIRESUME) != 0);
    return values;
}

std::vector<COptionWrite> CFileExistsPageLogic::Store(const CPageValues& values) {
    return {COptionWrite::Number(OPTION_FILEEXISTS_DOWNLOAD, ActionOrZero(values.Int("ID_DOWNLOAD_ACTION"))),
            COptionWrite::Number(OPTION_FILEEXISTS_UPLOAD, ActionOrZero(values.Int("ID_UPLOAD_ACTION"))),
            COptionWrite::Number(OPTION_ASCIIRESUME, values.Bool("ID_ASCIIRESUME") ? 1 : 0)};
}

// Cuts the option at each separator that has no backslash directly before it; current collects a
// row that holds escaped separators. For a\|b|c the first pass leaves a| in current, the second
// completes the row a|b, and the tail gives c.
std::vector<wxString> CFiletypePageLogic::ReadExtensions(const wxString& option) {
    std::vector<wxString> rows;
    wxString rest = option;
    wxString current;
    int pos;
    while ((pos = rest.Find(L'|')) != wxNOT_FOUND) {
        // A separator at the start ends a row only if one is being collected: in a\||b it finishes
        // the row a|, while in a||b the second separator adds no empty row. This case also keeps
        // pos - 1 below from becoming negative.
        if (pos == 0) {
            if (!current.empty()) {
                rows.push_back(Unescape(current));
                current.clear();
            }
        } else if (rest[pos - 1] != L'\\') {
            current += rest.Left(pos);
            rows.push_back(Unescape(current));
            current.clear();
        } else
            current += rest.Left(pos - 1) + L"|";
        rest = rest.Mid(pos + 1);
    }
    // What follows the last separator is a row even when it is empty, so an empty option gives one
    // empty row.
    current += rest;
    rows.push_back(Unescape(current));
    return rows;
}

wxString CFiletypePageLogic::WriteExtensions(const std::vector<wxString>& rows) {
    wxString option;
    for (size_t i = 0; i < rows.size(); ++i) {
        wxString row = rows[i];
        // Backslashes are doubled before separators get theirs. The other way round the new
        // backslash would be doubled too, and a|b would become a\\|b instead of a\|b.
        row.Replace(L"\\", L"\\\\");
        row.Replace(L"|", L"\\|");
        if (i)
            option += L"|";
        option += row;
    }
    return option;
}

CPageValues CFiletypePageLogic::Fill(const COptionsBase& options) {
    CPageValues values;
    values.SetBool("ID_ASCIIWITHOUT", options.GetOptionNumber(OPTION_ASCIINOEXT) != 0);
    values.SetBool("ID_ASCIIDOTFILE", options.GetOptionNumber(OPTION_ASCIIDOTFILE) != 0);
    // Any stored number other than 1 and 2 shows as automatic, so exactly one of the three buttons
    // is set.
    const int mode = options.GetOptionNumber(OPTION_ASCIIBINARY);
    values.SetBool("ID_TYPE_ASCII", mode == 1);
    values.SetBool("ID_TYPE_BINARY", mode == 2);
    values.SetBool("ID_TYPE_AUTO", mode != 1 && mode != 2);
    values.SetText("ID_EXTENSION", wxString());
    values.SetList("ID_EXTENSIONS", ReadExtensions(options.GetOptionText(OPTION_ASCIIFILES)));
    return values;
}

std::map<std::string, bool> CFiletypePageLogic::Enabled(const CPageValues& values) const {
    return {{"ID_ADD", !values.Text("ID_EXTENSION").empty()}};
}

// The rows change only on success; the typed text stays in its field either way.
CPageCheck CFiletypePageLogic::AddExtension(CPageValues& values) {
    const wxString extension = values.Text("ID_EXTENSION");
    if (extension.empty())
        return CPageCheck::Fail(std::string(), wxString());
    std::vector<wxString> rows = values.List("ID_EXTENSIONS");
    for (const wxString& row : rows)
        if (row == extension)
            return CPageCheck::Fail(
                std::string(), wxString::Format(_("The extension '%s' does already exist in the list"), extension));
    rows.push_back(extension);
    values.SetList("ID_EXTENSIONS", rows);
    return CPageCheck::Pass();
}

std::vector<COptionWrite> CFiletypePageLogic::Store(const CPageValues& values) {
    // With neither button set the mode is 0, so an unknown number that Fill showed as automatic is
    // written back as 0.
    const int mode = values.Bool("ID_TYPE_ASCII") ? 1 : values.Bool("ID_TYPE_BINARY") ? 2 : 0;
    return {COptionWrite::Number(OPTION_ASCIINOEXT, values.Bool("ID_ASCIIWITHOUT") ? 1 : 0),
            COptionWrite::Number(OPTION_ASCIIDOTFILE, values.Bool("ID_ASCIIDOTFILE") ? 1 : 0),
            COptionWrite::Number(OPTION_ASCIIBINARY, mode),
            COptionWrite::Text(OPTION_ASCIIFILES, WriteExtensions(values.List("ID_EXTENSIONS")))};
}
