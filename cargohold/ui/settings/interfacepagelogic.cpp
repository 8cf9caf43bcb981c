/*
 * Translates the appearance pages between stored options and page values, and computes the icon
 * preview's layout. Most pages are a plain Fill and Store pair, with Validate where text is typed
 * in. The interface, language and theme pages also keep state: Fill decides whether the kiosk
 * option is locked, while Prepare and Prepared record the lists that Store later indexes. Until
 * those lists are recorded, the language and theme pages write nothing, so pages never shown leave
 * their options alone.
 */
#include "settings/interfacepagelogic.h"

#include "app/optiontable.h"
#include "app/sizeformatting.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/intl.h>

#include <algorithm>

namespace {

// Examples returns its texts in this order.
const std::int64_t exampleSizes[] = {12, 100, 1234, 1058817, 123456789, 63674225613426LL};

// Format text options 79 and 80: "1" ISO, "2" and a custom format, anything else the locale's.
void FillFormat(CPageValues& values, const wxString& option, const std::string& prefix, const std::string& field) {
    const bool iso = option == L"1";
    const bool custom = !iso && option.StartsWith(L"2");
    values.SetBool("ID_" + prefix + "_DEFAULT", !iso && !custom);
    values.SetBool("ID_" + prefix + "_ISO", iso);
    values.SetBool("ID_" + prefix + "_CUSTOM", custom);
    values.SetText(field, custom ? option.Mid(1) : wxString());
}

// The reverse of FillFormat. The custom text is kept only while custom is chosen; choosing ISO or
// the default replaces it in the option.
wxString StoredFormat(const CPageValues& values, const std::string& prefix, const std::string& field) {
    if (values.Bool("ID_" + prefix + "_CUSTOM"))
        return L"2" + values.Text(field);
    if (values.Bool("ID_" + prefix + "_ISO"))
        return L"1";
    return L"0";
}

} // namespace

CPageValues CInterfacePageLogic::Fill(const COptionsBase& options) {
    CPageValues values;
    values.SetBool("ID_FILEPANESWAP", options.GetOptionNumber(OPTION_FILEPANE_SWAP) != 0);
    values.SetInt("ID_FILEPANELAYOUT", options.GetOptionNumber(OPTION_FILEPANE_LAYOUT));
    values.SetInt("ID_MESSAGELOGPOS", options.GetOptionNumber(OPTION_MESSAGELOG_POSITION));
    values.SetBool("ID_MINIMIZE_TRAY", options.GetOptionNumber(OPTION_MINIMIZE_TRAY) != 0);
    values.SetBool("ID_PREVENT_IDLESLEEP", options.GetOptionNumber(OPTION_PREVENT_IDLESLEEP) != 0);
    values.SetBool("ID_SPEED_DISPLAY", options.GetOptionNumber(OPTION_SPEED_DISPLAY) != 0);
    const int kiosk = options.GetOptionNumber(OPTION_DEFAULT_KIOSKMODE);
    // Enabled and Store both depend on this flag, so Fill has to run before them. A stored 2 locks
    // the box just as a fixed default does, while 1 shows it checked but still editable.
    m_kioskLocked = m_kioskFixed || kiosk == 2;
    values.SetBool("ID_DONT_SAVE_PASSWORDS", m_kioskLocked || kiosk != 0);
    return values;
}

std::map<std::string, bool> CInterfacePageLogic::Enabled(const CPageValues&) const {
    return {{"ID_DONT_SAVE_PASSWORDS", !m_kioskLocked}};
}

std::vector<COptionWrite> CInterfacePageLogic::Store(const CPageValues& values) {
    std::vector<COptionWrite> writes = {
        COptionWrite::Number(OPTION_FILEPANE_SWAP, values.Bool("ID_FILEPANESWAP") ? 1 : 0),
        COptionWrite::Number(OPTION_FILEPANE_LAYOUT, values.Int("ID_FILEPANELAYOUT")),
        COptionWrite::Number(OPTION_MESSAGELOG_POSITION, values.Int("ID_MESSAGELOGPOS")),
        COptionWrite::Number(OPTION_MINIMIZE_TRAY, values.Bool("ID_MINIMIZE_TRAY") ? 1 : 0),
        COptionWrite::Number(OPTION_PREVENT_IDLESLEEP, values.Bool("ID_PREVENT_IDLESLEEP") ? 1 : 0),
        COptionWrite::Number(OPTION_SPEED_DISPLAY, values.Bool("ID_SPEED_DISPLAY") ? 1 : 0)};
    // A locked setting is left out of the writes altogether. Otherwise a stored 2 would be
    // replaced by 1, since the check box can only express 0 or 1.
    if (!m_kioskLocked)
        writes.push_back(COptionWrite::Number(OPTION_DEFAULT_KIOSKMODE, values.Bool("ID_DONT_SAVE_PASSWORDS") ? 1 : 0));
    return writes;
}

// The list starts with English, so it is offered even without a locales directory.
std::vector<CLanguageEntry> CLanguagePageLogic::FindLanguages(const wxString& localesDir) {
    std::vector<CLanguageEntry> entries = {{L"English", L"en"}};
    if (!localesDir.empty() && wxDir::Exists(localesDir)) {
        wxDir dir(localesDir);
        wxString name;
        for (bool found = dir.GetFirst(&name, wxString(), wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN); found;
             found = dir.GetNext(&name)) {
            // A catalogue counts in either layout, directly in the language's directory or below
            // LC_MESSAGES. The path is plain concatenation, which is why localesDir must end with
            // a separator.
            if (!wxFileName::FileExists(localesDir + name + L"/wharfside.mo") &&
                !wxFileName::FileExists(localesDir + name + L"/LC_MESSAGES/wharfside.mo"))
                continue;
            // Names that wxWidgets does not know as a language are left out, even if they hold a
            // catalogue.
            const wxLanguageInfo* info = wxLocale::FindLanguageInfo(name);
            if (!info)
                continue;
            // The build ships an "en" catalogue too: English is listed once, as the built-in entry.
            if (std::any_of(entries.begin(), entries.end(), [&](const CLanguageEntry& e) { return e.code == name; }))
                continue;
            entries.push_back({info->Description.empty() ? name : info->Description, name});
        }
    }
    // Sorting comes last, so English moves to its place by name and does not stay first.
    std::sort(entries.begin(), entries.end(),
              [](const CLanguageEntry& a, const CLanguageEntry& b) { return a.name.compare(b.name) < 0; });
    return entries;
}

// Records the entries in the order of the rows, one place behind them because row 0 is the system
// default. With German and English found, English is row 2 and m_entries[1].
CPageValues CLanguagePageLogic::Prepare(const wxString& localesDir, const wxString& currentCode) {
    m_prepared = true;
    m_entries = FindLanguages(localesDir);
    std::vector<wxString> rows = {_("Default system language")};
    // An empty code means the system default. Otherwise -1 stands until a match is found; if the
    // code is not in the list, nothing is selected and Store writes nothing, keeping the stored
    // language.
    int selected = currentCode.empty() ? 0 : -1;
    for (const CLanguageEntry& entry : m_entries) {
        // The size before the push is the index this entry's row is about to get.
        if (selected == -1 && entry.code == currentCode)
            selected = static_cast<int>(rows.size());
        rows.push_back(entry.name + L" (" + entry.code + L")");
    }
    CPageValues values;
    values.SetList("ID_LANGUAGES", rows);
    values.SetInt("ID_LANGUAGES", selected);
    return values;
}

std::vector<COptionWrite> CLanguagePageLogic::Store(const CPageValues& values) {
    const int row = values.Int("ID_LANGUAGES");
    // A row equal to the number of entries is valid, because row 0 comes on top of them.
    if (!m_prepared || row < 0 || row > static_cast<int>(m_entries.size()))
        return {};
    // Row 0 is stored as an empty code, which Prepare reads back as row 0.
    return {COptionWrite::Text(OPTION_LANGUAGE, row == 0 ? wxString() : m_entries[row - 1].code)};
}

CPageValues CDateFormattingPageLogic::Fill(const COptionsBase& options) {
    CPageValues values;
    FillFormat(values, options.GetOptionText(OPTION_DATEFORMAT), "DATEFORMAT", "ID_CUSTOM_DATEFORMAT");
    FillFormat(values, options.GetOptionText(OPTION_TIMEFORMAT), "TIMEFORMAT", "ID_CUSTOM_TIMEFORMAT");
    return values;
}

std::map<std::string, bool> CDateFormattingPageLogic::Enabled(const CPageValues& values) const {
    return {{"ID_CUSTOM_DATEFORMAT", values.Bool("ID_DATEFORMAT_CUSTOM")},
            {"ID_CUSTOM_TIMEFORMAT", values.Bool("ID_TIMEFORMAT_CUSTOM")}};
}

// Only a chosen custom format must have text. The date is checked first, so when both fields are
// empty the date field is the one reported.
CPageCheck CDateFormattingPageLogic::Validate(CPageValues& values) {
    if (values.Bool("ID_DATEFORMAT_CUSTOM") && values.Text("ID_CUSTOM_DATEFORMAT").empty())
        return CPageCheck::Fail("ID_CUSTOM_DATEFORMAT", _("Please enter a custom date format."));
    if (values.Bool("ID_TIMEFORMAT_CUSTOM") && values.Text("ID_CUSTOM_TIMEFORMAT").empty())
        return CPageCheck::Fail("ID_CUSTOM_TIMEFORMAT", _("Please enter a custom time format."));
    return CPageCheck::Pass();
}

std::vector<COptionWrite> CDateFormattingPageLogic::Store(const CPageValues& values) {
    return {COptionWrite::Text(OPTION_DATEFORMAT, StoredFormat(values, "DATEFORMAT", "ID_CUSTOM_DATEFORMAT")),
            COptionWrite::Text(OPTION_TIMEFORMAT, StoredFormat(values, "TIMEFORMAT", "ID_CUSTOM_TIMEFORMAT"))};
}

CPageValues CSizeFormattingPageLogic::Fill(const COptionsBase& options) {
    CPageValues values;
    const int format = options.GetOptionNumber(OPTION_SIZE_FORMAT);
    // Any number outside 1 to 3 shows as bytes, so one of the four choices is selected whatever
    // the option holds.
    values.SetBool("ID_SIZEFORMAT_BYTES", format < 1 || format > 3);
    values.SetBool("ID_SIZEFORMAT_IEC", format == 1);
    values.SetBool("ID_SIZEFORMAT_SI_BINARY", format == 2);
    values.SetBool("ID_SIZEFORMAT_SI_DECIMAL", format == 3);
    values.SetBool("ID_SIZEFORMAT_SEPARATE_THOUTHANDS", options.GetOptionNumber(OPTION_SIZE_USETHOUSANDSEP) != 0);
    values.SetInt("ID_SIZEFORMAT_DECIMALPLACES", options.GetOptionNumber(OPTION_SIZE_DECIMALPLACES));
    return values;
}

std::vector<wxString> CSizeFormattingPageLogic::Examples(const CPageValues& values) {
    std::vector<wxString> examples;
    for (std::int64_t size : exampleSizes)
        examples.push_back(FormatSizeExplicit(size, false, 2, values.Bool("ID_SIZEFORMAT_SEPARATE_THOUTHANDS"),
                                              values.Int("ID_SIZEFORMAT_DECIMALPLACES")));
    return examples;
}

std::vector<COptionWrite> CSizeFormattingPageLogic::Store(const CPageValues& values) {
    return {COptionWrite::Number(OPTION_SIZE_FORMAT, 2),
            COptionWrite::Number(OPTION_SIZE_USETHOUSANDSEP, values.Bool("ID_SIZEFORMAT_SEPARATE_THOUTHANDS") ? 1 : 0),
            COptionWrite::Number(OPTION_SIZE_DECIMALPLACES, values.Int("ID_SIZEFORMAT_DECIMALPLACES"))};
}

CPageValues CFilelistsPageLogic::Fill(const COptionsBase& options) {
    CPageValues values;
    values.SetInt("ID_SORTMODE", options.GetOptionNumber(OPTION_FILELIST_DIRSORT));
    values.SetText("ID_COMPARISON_THRESHOLD", options.GetOptionText(OPTION_COMPARISON_THRESHOLD));
    values.SetInt("ID_DOUBLECLICK_FILE", options.GetOptionNumber(OPTION_DOUBLECLICK_ACTION_FILE));
    values.SetInt("ID_DOUBLECLICK_DIRECTORY", options.GetOptionNumber(OPTION_DOUBLECLICK_ACTION_DIRECTORY));
    return values;
}

// The parsed number serves only the range check: "90" passes, "1441" fails, and so does text that
// is no number. Store writes the text itself.
CPageCheck CFilelistsPageLogic::Validate(CPageValues& values) {
    int minutes = 0;
    if (!ParsePageNumber(values.Text("ID_COMPARISON_THRESHOLD"), minutes) || minutes < 0 || minutes > 1440)
        return CPageCheck::Fail("ID_COMPARISON_THRESHOLD",
                                _("Comparison threshold needs to be between 0 and 1440 minutes."));
    return CPageCheck::Pass();
}

std::vector<COptionWrite> CFilelistsPageLogic::Store(const CPageValues& values) {
    return {COptionWrite::Number(OPTION_FILELIST_DIRSORT, values.Int("ID_SORTMODE")),
            COptionWrite::Text(OPTION_COMPARISON_THRESHOLD, values.Text("ID_COMPARISON_THRESHOLD")),
            COptionWrite::Number(OPTION_DOUBLECLICK_ACTION_FILE, values.Int("ID_DOUBLECLICK_FILE")),
            COptionWrite::Number(OPTION_DOUBLECLICK_ACTION_DIRECTORY, values.Int("ID_DOUBLECLICK_DIRECTORY"))};
}

// Ten icons of 16 by 16 in a client area of 100 by 50 with a scroll bar of 15 first get (100 - 5)
// / 21 = 4 columns and 3 rows, 68 high. That exceeds 50, so the width drops to 85, giving 3
// columns, 4 rows and a height of 89. The gap grows by (80 - 63) / 2 = 8.
CIconGrid CIconGrid::Compute(int n, int w, int h, const wxSize& client, int scrollBarWidth) {
    CIconGrid grid;
    int cw = client.x;
    const int ch = client.y;
    // Without icons the defaults stand and the virtual size is the client area. The row formula
    // below needs n to be at least 1.
    if (n <= 0) {
        grid.virtualSize = client;
        return grid;
    }
    auto layout = [&](int width, int& columns) {
        // Each cell is an icon plus a gap of 5, with another 5 at the edge. A width too small for
        // one icon still gives one column, which keeps the row division valid.
        columns = std::max(1, (width - 5) / (w + 5));
        return (h + 5) * ((n - 1) / columns + 1) + 5;
    };
    grid.neededHeight = layout(cw, grid.columns);
    if (ch < grid.neededHeight) {
        grid.scrolls = true;
        cw -= scrollBarWidth;
        // The narrower width can mean fewer columns and so more rows, so both are worked out
        // again.
        grid.neededHeight = std::max(grid.neededHeight, layout(cw, grid.columns));
        grid.virtualSize = wxSize(cw, grid.neededHeight);
    } else
        grid.virtualSize = wxSize(cw, ch);
    // Spreads the leftover width between the columns. With a single column there is no gap to
    // widen and the divisor would be zero.
    if (grid.columns > 1)
        grid.extraGap = ((cw - 5) - grid.columns * (w + 5)) / (grid.columns - 1);
    return grid;
}

// Splits at the first "x", so "x16" and "16x" are refused before any number is parsed. The outputs
// count only when the result is true: "16x0" has already set width to 16 when it fails.
bool CThemesPageLogic::ParseIconSize(const wxString& text, int& width, int& height) {
    const int x = text.Find(L'x');
    if (x == wxNOT_FOUND || x == 0 || x == static_cast<int>(text.length()) - 1)
        return false;
    if (!ParseUnsignedPageNumber(text.Left(x), width) || !ParseUnsignedPageNumber(text.Mid(x + 1), height))
        return false;
    return width >= 1 && height >= 1;
}

std::vector<COptionWrite> CThemesPageLogic::Store(const CPageValues& values) {
    const int entry = values.Int("ID_THEME");
    // The selected entry indexes the directories handed to Prepared, so the two must be in the
    // same order.
    if (!m_prepared || entry < 0 || entry >= static_cast<int>(m_dirs.size()))
        return {};
    std::vector<COptionWrite> writes = {COptionWrite::Text(OPTION_THEME, m_dirs[entry])};
    // Without a size tab label only the theme is written and the stored icon size stays as it is.
    if (!values.Text("ID_PREVIEW").empty())
        writes.push_back(COptionWrite::Text(OPTION_THEME_ICONSIZE, values.Text("ID_PREVIEW")));
    return writes;
}
