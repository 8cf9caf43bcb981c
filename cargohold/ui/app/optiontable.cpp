/*
 * Builds the table that gives each option id its name, value kind, default and scope. BuildTable
 * first copies the engine's definitions for ids 0 to OPTIONS_ENGINE_NUM - 1, then appends the
 * client's rows in the order they are written, so an option's id is simply its index in the table.
 * GetOptionDefinition builds the table on its first call and afterwards only indexes it. No row
 * names its id, so the order of the rows must match the order of the client's option ids.
 */
#include "app/optiontable.h"

#include <vector>

namespace {

// A client row as written in the table below. The default is text for both kinds, so a number is
// spelled as a string, such as L"2" for "Number of Transfers".
struct ClientOptionRow {
    const char* name;
    OptionValueType kind;
    const wchar_t* defaultValue;
    OptionScope scope;
};

// Aliases for the kind column: a row marked T holds text, one marked N a number.
constexpr OptionValueType T = TextValue;
constexpr OptionValueType N = NumberValue;

// Extensions without their dot, joined by "|". The compiler concatenates the three literals, so
// the "|" that ends the first two pieces is needed: without it "jsp" and "lua" would merge into
// the single entry "jsplua".
const wchar_t* const autoAsciiFiles = L"am|asp|bat|c|cfm|cgi|conf|cpp|css|dhtml|diz|h|hpp|htm|html|in|inc|java|js|jsp|"
                                      L"lua|m4|mak|md5|nfo|nsi|pas|patch|php|phtml|pl|po|py|qmail|sh|shtml|sql|svg|"
                                      L"tcl|tpl|txt|vbs|xhtml|xml|xrc";

// The client's rows, from OPTION_NUMTRANSFERS on; the engine's rows come from the engine's own table.
const ClientOptionRow clientOptions[] = {
    {"Number of Transfers", N, L"2", SavedOption},
    {"Ascii Binary mode", N, L"0", SavedOption},
    {"Auto Ascii files", T, autoAsciiFiles, SavedOption},
    {"Auto Ascii no extension", N, L"1", SavedOption},
    {"Auto Ascii dotfiles", N, L"1", SavedOption},
    {"Theme", T, L"opencrystal/", SavedOption},
    {"Language Code", T, L"", SavedOption},
    {"Last Server Path", T, L"", SavedOption},
    {"Concurrent download limit", N, L"0", SavedOption},
    {"Concurrent upload limit", N, L"0", SavedOption},
    {"Update Check", N, L"1", SavedOption},
    {"Update Check Interval", N, L"7", SavedOption},
    {"Last automatic update check", T, L"", SavedOption},
    {"Update Check New Version", T, L"", SavedOption},
    {"Update Check Check Beta", N, L"0", SavedOption},
    {"Update Check Download Dir", T, L"", SavedOption},
    {"Show debug menu", N, L"0", SavedOption},
    {"File exists action download", N, L"0", SavedOption},
    {"File exists action upload", N, L"0", SavedOption},
    {"Allow ascii resume", N, L"0", SavedOption},
    {"Greeting version", T, L"", SavedOption},
    {"Onetime Dialogs", T, L"", SavedOption},
    {"Show Tree Local", N, L"1", SavedOption},
    {"Show Tree Remote", N, L"1", SavedOption},
    {"File Pane Layout", N, L"0", SavedOption},
    {"File Pane Swap", N, L"0", SavedOption},
    {"Last local directory", T, L"", SavedOption},
    {"Filelist directory sort", N, L"0", SavedOption},
    {"Queue successful autoclear", N, L"0", SavedOption},
    {"Queue column widths", T, L"", SavedOption},
    {"Local filelist colwidths", T, L"", SavedOption},
    {"Remote filelist colwidths", T, L"", SavedOption},
    {"Window position and size", T, L"", SavedOption},
    {"Splitter positions (v2)", T, L"", SavedOption},
    {"Local filelist sortorder", T, L"", SavedOption},
    {"Remote filelist sortorder", T, L"", SavedOption},
    {"Time Format", T, L"", SavedOption},
    {"Date Format", T, L"", SavedOption},
    {"Show message log", N, L"1", SavedOption},
    {"Show queue", N, L"1", SavedOption},
    {"Default editor", T, L"", SavedOption},
    {"Always use default editor", N, L"0", SavedOption},
    {"Inherit system associations", N, L"1", SavedOption},
    {"Custom file associations", T, L"", SavedOption},
    {"Comparison mode", N, L"1", SavedOption},
    {"Comparison threshold", N, L"1", SavedOption},
    {"Site Manager position", T, L"", SavedOption},
    {"Theme icon size", T, L"", SavedOption},
    {"Timestamp in message log", N, L"0", SavedOption},
    {"Sitemanager last selected", T, L"", SavedOption},
    {"Local filelist shown columns", T, L"", SavedOption},
    {"Remote filelist shown columns", T, L"", SavedOption},
    {"Local filelist column order", T, L"", SavedOption},
    {"Remote filelist column order", T, L"", SavedOption},
    {"Filelist status bar", N, L"1", SavedOption},
    {"Filter toggle state", N, L"0", SavedOption},
    {"Show quickconnect bar", N, L"1", SavedOption},
    {"Messagelog position", N, L"0", SavedOption},
    {"Last connected site", T, L"", SavedOption},
    {"File doubleclock action", N, L"0", SavedOption},
    {"Dir doubleclock action", N, L"0", SavedOption},
    {"Minimize to tray", N, L"0", SavedOption},
    {"Search column widths", T, L"", SavedOption},
    {"Search column shown", T, L"", SavedOption},
    {"Search column order", T, L"", SavedOption},
    {"Search window size", T, L"", SavedOption},
    {"Comparison hide identical", N, L"0", SavedOption},
    {"Search sort order", T, L"", SavedOption},
    {"Edit track local", N, L"1", SavedOption},
    {"Prevent idle sleep", N, L"1", SavedOption},
    {"Filteredit window size", T, L"", SavedOption},
    {"Enable invalid char filter", N, L"1", SavedOption},
    {"Invalid char replace", T, L"_", SavedOption},
    {"Already connected choice", N, L"0", SavedOption},
    {"Edit status dialog size", T, L"", SavedOption},
    {"Display current speed", N, L"0", SavedOption},
    {"Toolbar hidden", N, L"0", SavedOption},
    {"Strip VMS revisions", N, L"0", SavedOption},
    {"Config Location", T, L"", DefaultsFileOnly},
    {"Kiosk mode", N, L"0", DefaultsFileFirst},
    {"Disable update check", N, L"0", DefaultsFileOnly},
};

// Compares counts only: a forgotten or surplus row stops the build, but two swapped rows still
// compile and exchange their names and defaults. A new option therefore needs its row at the
// position of its id.
static_assert(OPTIONS_ENGINE_NUM + sizeof(clientOptions) / sizeof(clientOptions[0]) == OPTIONS_NUM,
              "every option needs a row");

std::vector<OptionDefinition> BuildTable() {
    std::vector<OptionDefinition> table;
    table.reserve(OPTIONS_NUM);
    // Each pass appends exactly one row, which keeps index and id equal; leaving out an id here
    // would shift all later ones, the client's included. The engine has to supply a definition for
    // each id below OPTIONS_ENGINE_NUM.
    for (unsigned int id = 0; id < OPTIONS_ENGINE_NUM; ++id) {
        const COptionDefinition* engine = GetEngineOptionDefinition(id);
        // The helper's path and the trusted root certificate are found at start-up, never stored.
        const OptionScope scope = (id == OPTION_ZUZOZI_PATH || id == OPTION_TRUSTEDCAS) ? RuntimeOnly : SavedOption;
        // Any engine kind other than number is taken over as TextValue.
        table.push_back({wxString(engine->name).ToStdString(),
                         engine->kind == OptionKind::number ? NumberValue : TextValue, engine->defaultValue, scope});
    }
    // The first client row lands at index OPTIONS_ENGINE_NUM, the third, "Auto Ascii files", at
    // OPTIONS_ENGINE_NUM + 2.
    for (const auto& row : clientOptions)
        table.push_back({row.name, row.kind, row.defaultValue, row.scope});
    return table;
}

} // namespace

// The returned pointer leads into a vector that is built once and not changed afterwards, so it
// stays valid between calls.
const OptionDefinition* GetOptionDefinition(unsigned int id) {
    static const std::vector<OptionDefinition> table = BuildTable();
    // An id of OPTIONS_NUM or more has no row and gives null, so a caller that has not checked its
    // id must test the result.
    if (id >= table.size())
        return nullptr;
    return &table[id];
}
