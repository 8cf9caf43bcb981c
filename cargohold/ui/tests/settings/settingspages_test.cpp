/*
 * Tests the logic behind the settings pages without creating a window. A page's logic fills a set
 * of named values from the store, validates them, says which controls are enabled and turns the
 * values into option writes; the tests change values by control name in between. A recording
 * wrapper around the store shows exactly which options a page writes, which matters for options
 * whose answer differs from what is stored. Tables of rows cover the limits of the single checks.
 * The later tests need no store and exercise the command line, extension, language, theme and
 * number helpers directly.
 */
#include "app/options.h"
#include "launchvalues.h"
#include "panes/editcommand.h"
#include "settings/connectionpagelogic.h"
#include "settings/editpagelogic.h"
#include "settings/interfacepagelogic.h"
#include "settings/loggingpagelogic.h"
#include "settings/transferpagelogic.h"
#include "uitestsupport.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

namespace settingspages_test {

namespace {

// Forwards to the store and records every option id written.
class CRecordingOptions : public COptionsBase {
public:
    // Keeps a reference to the store, which therefore has to outlive the recorder.
    explicit CRecordingOptions(COptions& store) : m_store(store) {}
    int GetOptionNumber(unsigned int id) const override { return m_store.GetOptionNumber(id); }
    wxString GetOptionText(unsigned int id) const override { return m_store.GetOptionText(id); }
    // The id is noted before the call goes on, so a write counts even when the store refuses it or
    // already holds the value.
    bool SetOptionNumber(unsigned int id, int value) override {
        written.push_back(id);
        return m_store.SetOptionNumber(id, value);
    }
    bool SetOptionText(unsigned int id, const wxString& value) override {
        written.push_back(id);
        return m_store.SetOptionText(id, value);
    }
    // Ids in the order of writing, with repeats kept, so a page that writes an option twice is
    // noticed.
    std::vector<unsigned int> written;

private:
    COptions& m_store;
};

using Factory = std::function<std::unique_ptr<COptionsPageLogic>()>;

// Returns a function instead of an object, so each use starts with fresh logic and no state from
// an earlier row.
template <typename T> Factory Make() {
    return [] { return std::make_unique<T>(); };
}

// Every page whose fill needs only the store, as the dialog creates them.
std::vector<std::pair<const char*, Factory>> AllPages() {
    // Nineteen of the dialog's 21 pages. Themes and languages are left out because their logic
    // first has to be handed a list, through Prepared and Prepare. The interface page is created
    // with false, meaning kiosk mode is not fixed.
    return {{"connection", Make<CConnectionPageLogic>()},
            {"ftp", Make<CConnectionFtpPageLogic>()},
            {"active", Make<CConnectionActivePageLogic>()},
            {"passive", Make<CConnectionPassivePageLogic>()},
            {"ftpproxy", Make<CFtpProxyPageLogic>()},
            {"sftp", Make<CConnectionSftpPageLogic>()},
            {"proxy", Make<CProxyPageLogic>()},
            {"transfer", Make<CTransferPageLogic>()},
            {"filetype", Make<CFiletypePageLogic>()},
            {"fileexists", Make<CFileExistsPageLogic>()},
            {"interface", [] { return std::make_unique<CInterfacePageLogic>(false); }},
            {"date", Make<CDateFormattingPageLogic>()},
            {"size", Make<CSizeFormattingPageLogic>()},
            {"filelists", Make<CFilelistsPageLogic>()},
            {"edit", Make<CEditPageLogic>()},
            {"associations", Make<CEditAssociationsPageLogic>()},
            {"updatecheck", Make<CUpdateCheckPageLogic>()},
            {"logging", Make<CLoggingPageLogic>()},
            {"debug", Make<CDebugPageLogic>()}};
}

class SettingsPages : public CSettingsTest {
protected:
    void SetUp() override {
        CSettingsTest::SetUp();
        // Every test in this fixture starts with a store in place, which Store() relies on.
        CreateOptions();
    }
    void TearDown() override {
        // A global that overrides the stored speed limit; reset here so that a test that stops
        // early does not pass it on to the next.
        LaunchLimitSpeed = 0;
        CSettingsTest::TearDown();
    }
    COptions& Store() { return *COptions::Instance(); }
};

// One check: the changes to make on a freshly filled page and the outcome expected. The page field
// is really the name of the row and appears in failure messages.
struct CheckRow {
    const char* page;
    Factory logic;
    // Plain pointers, so strings made at run time, such as the log file path, have to live as long
    // as the table. Boxes and radio buttons are given as the texts 0 and 1.
    std::vector<std::pair<const char*, const char*>> set; // control values changed before the check
    const char* failingControl;                           // nullptr: valid
    const char* message;                                  // part of the expected message
};

// Walks the limits of the page checks from both sides: 99 retries pass and 100 fail, port 65535
// passes and 65536 fails. Nothing is written to the store, so the rows do not depend on each other
// or on their order.
TEST_F(SettingsPages, ChecksOfEveryPage) {
    const std::string dir = m_temp.Path();
    // The blank in the name makes quoting necessary in the editor row that adds an argument.
    const std::string program = dir + "/my editor";
    WriteFileText(program, "#!/bin/sh\n");
    const std::string linkToProgram = dir + "/link";
    // Lets one row show that a link to an existing program is accepted like the program itself.
    std::filesystem::create_symlink(program, linkToProgram);
    const std::string logFile = dir + "/wharfside.log";
    // The directory is deliberately not created; the log file of the valid row does not exist
    // either, but its directory does.
    const std::string missingDirLog = dir + "/missing/wharfside.log";
    const std::string quotedEditor = "\"" + program + "\" --new";

    const Factory connection = Make<CConnectionPageLogic>();
    const Factory active = Make<CConnectionActivePageLogic>();
    const Factory transfer = Make<CTransferPageLogic>();
    const Factory filelists = Make<CFilelistsPageLogic>();
    const Factory logging = Make<CLoggingPageLogic>();
    const Factory update = Make<CUpdateCheckPageLogic>();
    const Factory proxy = Make<CProxyPageLogic>();
    const Factory ftpProxy = Make<CFtpProxyPageLogic>();
    const Factory date = Make<CDateFormattingPageLogic>();
    const Factory edit = Make<CEditPageLogic>();
    const Factory assoc = Make<CEditAssociationsPageLogic>();
    // Whether a field is checked while its switch is off differs by page. Ports may hold any text
    // while the port limit is off, and a bad log size passes without a log file, but a speed limit
    // must be a number even when limits are disabled. A row that selects a radio button also
    // clears the default one, as no button group does it here.
    const std::vector<CheckRow> rows = {
        {"connection defaults", connection, {}, nullptr, ""},
        {"retries 0", connection, {{"ID_RETRIES", "0"}}, nullptr, ""},
        {"retries 99", connection, {{"ID_RETRIES", "99"}}, nullptr, ""},
        {"retries 100", connection, {{"ID_RETRIES", "100"}}, "ID_RETRIES", "between 0 and 99"},
        {"retries -1", connection, {{"ID_RETRIES", "-1"}}, "ID_RETRIES", "between 0 and 99"},
        {"retries letters", connection, {{"ID_RETRIES", "abc"}}, "ID_RETRIES", "between 0 and 99"},
        {"retries blank and digits", connection, {{"ID_RETRIES", " 7"}}, nullptr, ""},
        {"delay 0", connection, {{"ID_RETRYDELAY", "0"}}, "ID_RETRYDELAY", "1 and 999"},
        {"delay 999", connection, {{"ID_RETRYDELAY", "999"}}, nullptr, ""},
        {"timeout 0", connection, {{"ID_TIMEOUT", "0"}}, nullptr, ""},
        {"timeout 3", connection, {{"ID_TIMEOUT", "3"}}, "ID_TIMEOUT", "between 5 and 9999"},
        {"timeout 5", connection, {{"ID_TIMEOUT", "5"}}, nullptr, ""},
        {"timeout 10000", connection, {{"ID_TIMEOUT", "10000"}}, "ID_TIMEOUT", "between 5 and 9999"},

        {"ports off, any text", active, {{"ID_LOWESTPORT", "x"}, {"ID_HIGHESTPORT", ""}}, nullptr, ""},
        {"ports 1024-65535",
         active,
         {{"ID_LIMITPORTS", "1"}, {"ID_LOWESTPORT", "1024"}, {"ID_HIGHESTPORT", "65535"}},
         nullptr,
         ""},
        {"lowest 1023",
         active,
         {{"ID_LIMITPORTS", "1"}, {"ID_LOWESTPORT", "1023"}},
         "ID_LOWESTPORT",
         "Lowest available"},
        {"highest 70000",
         active,
         {{"ID_LIMITPORTS", "1"}, {"ID_HIGHESTPORT", "70000"}},
         "ID_HIGHESTPORT",
         "Highest available"},
        {"lowest above highest",
         active,
         {{"ID_LIMITPORTS", "1"}, {"ID_LOWESTPORT", "5000"}, {"ID_HIGHESTPORT", "4000"}},
         "ID_LOWESTPORT",
         "less or equal"},
        {"equal ports",
         active,
         {{"ID_LIMITPORTS", "1"}, {"ID_LOWESTPORT", "5000"}, {"ID_HIGHESTPORT", "5000"}},
         nullptr,
         ""},
        {"mode 2 bad address",
         active,
         {{"ID_ACTIVEMODE1", "0"}, {"ID_ACTIVEMODE2", "1"}, {"ID_ACTIVEIP", "1.2.3"}},
         "ID_ACTIVEIP",
         "valid IP"},
        {"mode 2 address",
         active,
         {{"ID_ACTIVEMODE1", "0"}, {"ID_ACTIVEMODE2", "1"}, {"ID_ACTIVEIP", "10.0.0.1"}},
         nullptr,
         ""},
        {"mode 3 empty resolver",
         active,
         {{"ID_ACTIVEMODE1", "0"}, {"ID_ACTIVEMODE3", "1"}, {"ID_ACTIVERESOLVER", ""}},
         nullptr,
         ""},

        {"transfer defaults", transfer, {}, nullptr, ""},
        {"no transfers", transfer, {{"ID_NUMTRANSFERS", ""}}, "ID_NUMTRANSFERS", "concurrent transfers"},
        {"0 transfers", transfer, {{"ID_NUMTRANSFERS", "0"}}, "ID_NUMTRANSFERS", "concurrent transfers"},
        {"0 downloads and uploads", transfer, {{"ID_NUMDOWNLOADS", "0"}, {"ID_NUMUPLOADS", "0"}}, nullptr, ""},
        {"11 downloads", transfer, {{"ID_NUMDOWNLOADS", "11"}}, "ID_NUMDOWNLOADS", "concurrent downloads"},
        {"11 uploads", transfer, {{"ID_NUMUPLOADS", "11"}}, "ID_NUMUPLOADS", "concurrent uploads"},
        {"limit text while off",
         transfer,
         {{"ID_ENABLE_SPEEDLIMITS", "0"}, {"ID_DOWNLOADLIMIT", "fast"}},
         "ID_DOWNLOADLIMIT",
         "or equal to 0 KB/s."},
        {"negative upload limit", transfer, {{"ID_UPLOADLIMIT", "-1"}}, "ID_UPLOADLIMIT", "upload speed limit"},
        {"replace with slash", transfer, {{"ID_REPLACE", "/"}}, "ID_REPLACE", "another invalid character"},
        {"replace with nothing", transfer, {{"ID_REPLACE", ""}}, nullptr, ""},

        {"threshold 0", filelists, {{"ID_COMPARISON_THRESHOLD", "0"}}, nullptr, ""},
        {"threshold 1440", filelists, {{"ID_COMPARISON_THRESHOLD", "1440"}}, nullptr, ""},
        {"threshold 1441", filelists, {{"ID_COMPARISON_THRESHOLD", "1441"}}, "ID_COMPARISON_THRESHOLD", "0 and 1440"},
        {"threshold -1", filelists, {{"ID_COMPARISON_THRESHOLD", "-1"}}, "ID_COMPARISON_THRESHOLD", "0 and 1440"},
        {"threshold empty", filelists, {{"ID_COMPARISON_THRESHOLD", ""}}, "ID_COMPARISON_THRESHOLD", "0 and 1440"},

        {"no log file, bad limit",
         logging,
         {{"ID_LOGFILE", "0"}, {"ID_DOLIMIT", "1"}, {"ID_LIMIT", "ab"}},
         nullptr,
         ""},
        {"log file without name", logging, {{"ID_LOGFILE", "1"}, {"ID_FILENAME", ""}}, "ID_FILENAME", "enter a name"},
        {"log file bare name",
         logging,
         {{"ID_LOGFILE", "1"}, {"ID_FILENAME", "wharfside.log"}},
         "ID_FILENAME",
         "does not exist"},
        {"log file in missing dir",
         logging,
         {{"ID_LOGFILE", "1"}, {"ID_FILENAME", missingDirLog.c_str()}},
         "ID_FILENAME",
         "does not exist"},
        {"log file", logging, {{"ID_LOGFILE", "1"}, {"ID_FILENAME", logFile.c_str()}}, nullptr, ""},
        {"limit 2001",
         logging,
         {{"ID_LOGFILE", "1"}, {"ID_FILENAME", logFile.c_str()}, {"ID_DOLIMIT", "1"}, {"ID_LIMIT", "2001"}},
         "ID_LIMIT",
         "1 and 2000"},
        {"limit 2000",
         logging,
         {{"ID_LOGFILE", "1"}, {"ID_FILENAME", logFile.c_str()}, {"ID_DOLIMIT", "1"}, {"ID_LIMIT", "2000"}},
         nullptr,
         ""},

        {"interval 6", update, {{"ID_DAYS", "6"}}, "ID_DAYS", "at least 7"},
        {"interval 7", update, {{"ID_DAYS", "7"}}, nullptr, ""},
        {"interval 9999", update, {{"ID_DAYS", "9999"}}, nullptr, ""},
        {"interval 20000", update, {{"ID_DAYS", "20000"}}, "ID_DAYS", "at most 9999"},
        {"interval signed", update, {{"ID_DAYS", "+8"}}, "ID_DAYS", "at least 7"},

        {"no proxy, no host", proxy, {{"ID_PROXY_HOST", ""}}, nullptr, ""},
        {"http without host",
         proxy,
         {{"ID_PROXYTYPE_NONE", "0"}, {"ID_PROXYTYPE_HTTP", "1"}, {"ID_PROXY_HOST", ""}},
         "ID_PROXY_HOST",
         "proxy host"},
        {"port 0",
         proxy,
         {{"ID_PROXYTYPE_NONE", "0"}, {"ID_PROXYTYPE_SOCKS5", "1"}, {"ID_PROXY_HOST", "h"}, {"ID_PROXY_PORT", "0"}},
         "ID_PROXY_PORT",
         "1 to 65535"},
        {"port 65536",
         proxy,
         {{"ID_PROXYTYPE_NONE", "0"}, {"ID_PROXYTYPE_HTTP", "1"}, {"ID_PROXY_HOST", "h"}, {"ID_PROXY_PORT", "65536"}},
         "ID_PROXY_PORT",
         "1 to 65535"},
        {"port 65535",
         proxy,
         {{"ID_PROXYTYPE_NONE", "0"}, {"ID_PROXYTYPE_HTTP", "1"}, {"ID_PROXY_HOST", "h"}, {"ID_PROXY_PORT", "65535"}},
         nullptr,
         ""},
        {"ftp proxy without host",
         ftpProxy,
         {{"ID_PROXYTYPE_NONE", "0"}, {"ID_PROXYTYPE_USER", "1"}},
         "ID_PROXY_HOST",
         "proxy host"},
        {"empty custom sequence",
         ftpProxy,
         {{"ID_PROXYTYPE_NONE", "0"}, {"ID_PROXYTYPE_CUSTOM", "1"}, {"ID_PROXY_HOST", "h"}},
         "ID_LOGINSEQUENCE",
         "cannot be empty"},

        {"custom date empty",
         date,
         {{"ID_DATEFORMAT_DEFAULT", "0"},
          {"ID_DATEFORMAT_CUSTOM", "1"},
          {"ID_TIMEFORMAT_DEFAULT", "0"},
          {"ID_TIMEFORMAT_CUSTOM", "1"}},
         "ID_CUSTOM_DATEFORMAT",
         "date format"},
        {"custom time empty",
         date,
         {{"ID_TIMEFORMAT_DEFAULT", "0"}, {"ID_TIMEFORMAT_CUSTOM", "1"}},
         "ID_CUSTOM_TIMEFORMAT",
         "time format"},

        {"editor quoted",
         edit,
         {{"ID_DEFAULT_NONE", "0"}, {"ID_DEFAULT_CUSTOM", "1"}, {"ID_EDITOR", quotedEditor.c_str()}},
         nullptr,
         ""},
        {"editor through a link",
         edit,
         {{"ID_DEFAULT_NONE", "0"}, {"ID_DEFAULT_CUSTOM", "1"}, {"ID_EDITOR", linkToProgram.c_str()}},
         nullptr,
         ""},
        {"editor a directory",
         edit,
         {{"ID_DEFAULT_NONE", "0"}, {"ID_DEFAULT_CUSTOM", "1"}, {"ID_EDITOR", dir.c_str()}},
         "ID_EDITOR",
         "does not exist"},
        {"editor open quote",
         edit,
         {{"ID_DEFAULT_NONE", "0"}, {"ID_DEFAULT_CUSTOM", "1"}, {"ID_EDITOR", "\"/bin/sh"}},
         "ID_EDITOR",
         "not properly quoted"},
        {"editor two quotes",
         edit,
         {{"ID_DEFAULT_NONE", "0"}, {"ID_DEFAULT_CUSTOM", "1"}, {"ID_EDITOR", "\"\""}},
         "ID_EDITOR",
         "Empty quoted"},
        {"blank editor, associations",
         edit,
         {{"ID_DEFAULT_NONE", "0"}, {"ID_DEFAULT_CUSTOM", "1"}, {"ID_EDITOR", "   "}},
         nullptr,
         ""},
        {"always default, none",
         edit,
         {{"ID_USEASSOCIATIONS", "0"}, {"ID_USEDEFAULT", "1"}},
         "ID_EDITOR",
         "needs to be set"},
        {"always default, blank custom",
         edit,
         {{"ID_DEFAULT_NONE", "0"},
          {"ID_DEFAULT_CUSTOM", "1"},
          {"ID_EDITOR", " "},
          {"ID_USEASSOCIATIONS", "0"},
          {"ID_USEDEFAULT", "1"}},
         "ID_EDITOR",
         "needs to be set"},

        {"associations", assoc, {{"ID_ASSOCIATIONS", "txt /bin/sh -c\r\n\n'my ext' \"/bin/sh\""}}, nullptr, ""},
        {"association blank start",
         assoc,
         {{"ID_ASSOCIATIONS", " txt /bin/sh"}},
         "ID_ASSOCIATIONS",
         "Empty file extension"},
        {"association without command", assoc, {{"ID_ASSOCIATIONS", "txt"}}, "ID_ASSOCIATIONS", "Empty command"},
        {"association open quote",
         assoc,
         {{"ID_ASSOCIATIONS", "txt '/bin/sh"}},
         "ID_ASSOCIATIONS",
         "Improperly quoted"},
        {"association missing program",
         assoc,
         {{"ID_ASSOCIATIONS", "txt /no/such/editor"}},
         "ID_ASSOCIATIONS",
         "not found:\n/no/such/editor"},
    };
    for (const CheckRow& row : rows) {
        std::unique_ptr<COptionsPageLogic> logic = row.logic();
        // Starts from the defaults, so a row needs to name only what it changes. The row with
        // lowest port 1023, for example, keeps the default highest port.
        CPageValues values = logic->Fill(Store());
        for (const auto& [name, value] : row.set)
            values.SetText(name, wxString::FromUTF8(value));
        // Reports a single control per call. The row with both custom formats empty expects the
        // date field, which fixes the order: date before time.
        const CPageCheck check = logic->Validate(values);
        // A null control marks a row that must pass; there is no control or message to compare, so
        // the row ends here.
        if (!row.failingControl) {
            EXPECT_TRUE(check.ok) << row.page << ": " << check.message;
            continue;
        }
        EXPECT_FALSE(check.ok) << row.page;
        EXPECT_EQ(check.control, row.failingControl) << row.page;
        // Looks for a part of the message, so the wording around it may change without breaking
        // the row.
        EXPECT_NE(check.message.Find(wxString::FromUTF8(row.message)), wxNOT_FOUND)
            << row.page << ": " << check.message;
    }
}

// Runs fill, validation and the comparison of values for every page in the list, with nothing
// edited in between. The danger is an option that reads differently from what is stored: writing
// the answer back would destroy the stored value.
TEST_F(SettingsPages, OkWithoutChangesWritesNothing) {
    // Stored values that the store answers differently (fixed answers, the command-line speed limit) must
    // survive a dialog closed with OK.
    Store().SetOptionNumber(OPTION_USEPASV, 1);
    Store().SetOptionNumber(OPTION_SPEEDLIMIT_INBOUND, 50);
    Store().SetOptionNumber(OPTION_SIZE_FORMAT, 1);
    Store().SetOptionText(OPTION_EDIT_DEFAULTEDITOR, L"/bin/sh");
    // The blank line in the middle would disappear if the page wrote its cleaned list of keys
    // back.
    Store().SetOptionText(OPTION_SFTP_KEYFILES, L"/a\n\n/b");
    // From here on the store answers 100 for the inbound limit, while 50 remains stored.
    LaunchLimitSpeed = 100;
    // The preparations above went straight to the store, so the record starts out empty.
    CRecordingOptions options(Store());
    for (const auto& [name, factory] : AllPages()) {
        std::unique_ptr<COptionsPageLogic> logic = factory();
        const CPageValues filled = logic->Fill(options);
        // The untouched copy stands for the dialog's controls when the user presses OK.
        CPageValues current = filled;
        EXPECT_TRUE(logic->Validate(current).ok) << name;
        ApplyOptionWrites(options, logic->ChangedWrites(filled, current));
        // The front element is read only when the check fails, because the streamed text is
        // evaluated only then; the list is not empty in that case.
        EXPECT_TRUE(options.written.empty()) << name << " wrote option " << options.written.front();
        // Cleared per page, so one page's writes are not blamed on the pages after it.
        options.written.clear();
    }
    EXPECT_EQ(Store().GetOptionNumber(OPTION_SPEEDLIMIT_INBOUND), 100);
    LaunchLimitSpeed = 0;
    // With the launch limit gone the stored 50 shows again; a page that had written its answer
    // back would leave 100 here.
    EXPECT_EQ(Store().GetOptionNumber(OPTION_SPEEDLIMIT_INBOUND), 50);
}

// The counterpart of the test above: one edited control has to produce exactly one write, and that
// for its own option. It also fixes how values are changed on the way into the store.
TEST_F(SettingsPages, OneChangedControlWritesItsOption) {
    struct Row {
        const char* page;
        Factory logic;
        const char* control;
        const char* value;
        unsigned int option;
        const char* stored; // the option's text afterwards
    };
    // The expected text is what the store answers, which need not be the value written. Passive
    // mode is set to 1 and still answered as 0. A sort mode of -1, meaning no selection, and the
    // unknown action 9 both end up as 0.
    const std::vector<Row> rows = {
        {"retries", Make<CConnectionPageLogic>(), "ID_RETRIES", "7", OPTION_RECONNECTCOUNT, "7"},
        {"passive", Make<CConnectionFtpPageLogic>(), "ID_PASSIVE", "1", OPTION_USEPASV, "0"}, // answered 0, stored 1
        {"fallback", Make<CConnectionPassivePageLogic>(), "ID_PASSIVE_FALLBACK1", "0", OPTION_PASVREPLYFALLBACKMODE,
         "1"},
        {"timestamps", Make<CLoggingPageLogic>(), "ID_TIMESTAMPS", "1", OPTION_MESSAGELOG_TIMESTAMP, "1"},
        {"debug level", Make<CDebugPageLogic>(), "ID_DEBUGLEVEL", "3", OPTION_LOGGING_DEBUGLEVEL, "3"},
        {"sort", Make<CFilelistsPageLogic>(), "ID_SORTMODE", "-1", OPTION_FILELIST_DIRSORT, "0"},
        {"kiosk", [] { return std::make_unique<CInterfacePageLogic>(false); }, "ID_DONT_SAVE_PASSWORDS", "1",
         OPTION_DEFAULT_KIOSKMODE, "1"},
        {"download action", Make<CFileExistsPageLogic>(), "ID_DOWNLOAD_ACTION", "9", OPTION_FILEEXISTS_DOWNLOAD, "0"},
    };
    // Start values other than 0, so that the 0 expected for these two rows proves a write took
    // place.
    Store().SetOptionNumber(OPTION_FILEEXISTS_DOWNLOAD, 3);
    Store().SetOptionNumber(OPTION_FILELIST_DIRSORT, 2);
    for (const Row& row : rows) {
        // A new recorder per row, so the list holds the writes of this row alone.
        CRecordingOptions options(Store());
        std::unique_ptr<COptionsPageLogic> logic = row.logic();
        const CPageValues filled = logic->Fill(options);
        CPageValues current = filled;
        current.SetText(row.control, row.value);
        ApplyOptionWrites(options, logic->ChangedWrites(filled, current));
        // Compares the whole list, so an additional write fails as well as a missing one.
        EXPECT_EQ(options.written, std::vector<unsigned int>{row.option}) << row.page;
        EXPECT_EQ(Store().GetOptionText(row.option), row.stored) << row.page;
    }
    Store().SaveIfNeeded();
    const std::string saved = ReadFileText(SettingsFile());
    // The answer for passive mode stays 0, so only the saved file can show that the 1 arrived.
    EXPECT_NE(saved.find("<Setting name=\"Use Pasv mode\">1</Setting>"), std::string::npos);
    EXPECT_NE(saved.find("<Setting name=\"Kiosk mode\">1</Setting>"), std::string::npos);
}

// Kiosk mode is out of the user's hands in two cases: it is fixed from outside, or the option
// holds 2. In both the box is shown ticked and disabled.
TEST_F(SettingsPages, KioskModeFixedOrTwoIsShownCheckedAndNeverWritten) {
    for (const bool fixed : {true, false}) {
        // With fixed set the option is 0, so the tick can come only from the flag; without it, the
        // tick can come only from the 2.
        Store().SetOptionNumber(OPTION_DEFAULT_KIOSKMODE, fixed ? 0 : 2);
        CInterfacePageLogic logic(fixed);
        const CPageValues filled = logic.Fill(Store());
        EXPECT_TRUE(filled.Bool("ID_DONT_SAVE_PASSWORDS"));
        EXPECT_FALSE(logic.Enabled(filled).at("ID_DONT_SAVE_PASSWORDS"));
        CPageValues current = filled;
        // Forces a change the disabled box would not allow, so that the absence of a write does
        // not rest on the control alone.
        current.SetBool("ID_DONT_SAVE_PASSWORDS", false);
        // Store lists the writes for the page without comparing them with the filled values, so an
        // entry for kiosk mode would be visible here.
        for (const COptionWrite& write : logic.Store(current))
            EXPECT_NE(write.id, static_cast<unsigned int>(OPTION_DEFAULT_KIOSKMODE));
    }
}

TEST_F(SettingsPages, StoreFollowsTheSelectedModes) {
    // Active mode: only the selected mode's field is stored; a port that is no number keeps its option.
    CConnectionActivePageLogic active;
    // A full fill first, since Store needs values for the fields that the test does not touch.
    CPageValues values = active.Fill(Store());
    values.SetBool("ID_ACTIVEMODE1", false);
    values.SetBool("ID_ACTIVEMODE3", true);
    // Typed, but the third mode does not use the address, so it must not reach the option.
    values.SetText("ID_ACTIVEIP", L"10.1.1.1");
    values.SetText("ID_ACTIVERESOLVER", L"");
    // The port limit is off, so validation would let this text through; Store has to cope with it
    // by leaving the option at 6000.
    values.SetText("ID_LOWESTPORT", L"low");
    ApplyOptionWrites(Store(), active.Store(values));
    // The buttons count from 1 and the option from 0, so the third mode is stored as 2.
    EXPECT_EQ(Store().GetOptionNumber(OPTION_EXTERNALIPMODE), 2);
    EXPECT_EQ(Store().GetOptionText(OPTION_EXTERNALIP), L"");
    EXPECT_EQ(Store().GetOptionText(OPTION_EXTERNALIPRESOLVER), L"");
    EXPECT_EQ(Store().GetOptionNumber(OPTION_LIMITPORTS_LOW), 6000);

    // Enabled states follow the limit box and the mode.
    struct Row {
        // The first two members are the input, the last three the expected enabled states of the
        // address, the resolver and the exception for local transfers.
        bool limit;
        int mode;
        bool ip, resolver, local;
    };
    for (const Row& row :
         {Row{false, 1, false, false, false}, Row{true, 2, true, false, true}, Row{true, 3, false, true, true}}) {
        // Built without a fill, because the enabled states depend just on the boxes and buttons
        // set here.
        CPageValues v;
        v.SetBool("ID_LIMITPORTS", row.limit);
        // Ticks one of the three buttons and explicitly clears the others: for mode 2 the values
        // are 0, 1, 0.
        for (int mode = 1; mode <= 3; ++mode)
            v.SetBool("ID_ACTIVEMODE" + std::to_string(mode), mode == row.mode);
        const auto enabled = active.Enabled(v);
        EXPECT_EQ(enabled.at("ID_LOWESTPORT"), row.limit);
        EXPECT_EQ(enabled.at("ID_ACTIVEIP"), row.ip) << row.mode;
        EXPECT_EQ(enabled.at("ID_ACTIVERESOLVER"), row.resolver) << row.mode;
        // The exception for local transfers goes with both the second and the third mode and is
        // off only in the first.
        EXPECT_EQ(enabled.at("ID_NOEXTERNALONLOCAL"), row.local) << row.mode;
    }

    // Logging: no log file stores an empty name; no limit stores 0.
    CLoggingPageLogic logging;
    Store().SetOptionText(OPTION_LOGGING_FILE, L"/tmp/x.log");
    // Above the 2000 that the page accepts. It is then shown as no limit, with the size field
    // blank, instead of as a number that would fail the check.
    Store().SetOptionNumber(OPTION_LOGGING_FILE_SIZELIMIT, 2500);
    values = logging.Fill(Store());
    EXPECT_TRUE(values.Bool("ID_LOGFILE"));
    EXPECT_FALSE(values.Bool("ID_DOLIMIT"));
    EXPECT_EQ(values.Text("ID_LIMIT"), L"");
    // Turning the log file off is enough; the name typed in the field stays in the values but is
    // not stored.
    values.SetBool("ID_LOGFILE", false);
    ApplyOptionWrites(Store(), logging.Store(values));
    EXPECT_EQ(Store().GetOptionText(OPTION_LOGGING_FILE), L"");
    EXPECT_EQ(Store().GetOptionNumber(OPTION_LOGGING_FILE_SIZELIMIT), 0);

    // Date formats: "2" and a format round-trips; "1" is ISO; anything else the locale's.
    CDateFormattingPageLogic date;
    // Each row gives the stored text, the custom format shown, and the text written back. The
    // first character selects the kind, so 2%d.%m.%Y shows %d.%m.%Y and is put together again on
    // the way out. An option without any text comes back as 0, the explicit form of the same
    // choice.
    for (const auto& [stored, custom, written] :
         std::vector<std::tuple<const wchar_t*, const wchar_t*, const wchar_t*>>{
             {L"2%d.%m.%Y", L"%d.%m.%Y", L"2%d.%m.%Y"}, {L"1", L"", L"1"}, {L"", L"", L"0"}, {L"0", L"", L"0"}}) {
        Store().SetOptionText(OPTION_DATEFORMAT, stored);
        values = date.Fill(Store());
        EXPECT_EQ(values.Text("ID_CUSTOM_DATEFORMAT"), custom);
        ApplyOptionWrites(Store(), date.Store(values));
        EXPECT_EQ(Store().GetOptionText(OPTION_DATEFORMAT), written);
    }

    // Size format: always style 2; the examples follow separator and decimal places.
    CSizeFormattingPageLogic size;
    values = size.Fill(Store());
    EXPECT_TRUE(values.Bool("ID_SIZEFORMAT_SI_BINARY"));
    values.SetBool("ID_SIZEFORMAT_SEPARATE_THOUTHANDS", false);
    values.SetInt("ID_SIZEFORMAT_DECIMALPLACES", 0);
    // Taken without a separator and with 0 decimal places, to compare with the second set below.
    const std::vector<wxString> examples = CSizeFormattingPageLogic::Examples(values);
    // Stops the test if the number is wrong, because both lists are indexed below.
    ASSERT_EQ(examples.size(), 6u);
    values.SetInt("ID_SIZEFORMAT_DECIMALPLACES", 3);
    values.SetBool("ID_SIZEFORMAT_SEPARATE_THOUTHANDS", true);
    const std::vector<wxString> precise = CSizeFormattingPageLogic::Examples(values);
    // Starts at index 2, so the first two examples are not required to change with these settings.
    for (size_t i = 2; i < examples.size(); ++i)
        EXPECT_NE(examples[i], precise[i]) << i;
    EXPECT_EQ(precise[2], L"1.206 KB");
    values.SetBool("ID_SIZEFORMAT_SI_BINARY", false);
    values.SetBool("ID_SIZEFORMAT_BYTES", true);
    // Selecting the bytes style changes nothing in the examples, and the write that follows still
    // stores 2.
    EXPECT_EQ(CSizeFormattingPageLogic::Examples(values), precise);
    ApplyOptionWrites(Store(), size.Store(values));
    EXPECT_EQ(Store().GetOptionText(OPTION_SIZE_FORMAT), L"2");
}

// The sequence and the proxy type influence each other: choosing a type replaces the sequence, and
// editing the sequence changes the type. The values hold both, and React is called with the name
// of the control that changed.
TEST_F(SettingsPages, FtpProxySequences) {
    CFtpProxyPageLogic logic;
    CPageValues values = logic.Fill(Store());
    EXPECT_EQ(values.Text("ID_LOGINSEQUENCE"), L"");
    EXPECT_FALSE(logic.Enabled(values).at("ID_LOGINSEQUENCE"));
    // The old type has to be cleared by hand, since plain values know no radio group.
    values.SetBool("ID_PROXYTYPE_NONE", false);
    values.SetBool("ID_PROXYTYPE_SITE", true);
    // The name decides the direction: a type button rewrites the sequence, while the sequence
    // field selects the custom type.
    logic.React(values, "ID_PROXYTYPE_SITE");
    EXPECT_EQ(values.Text("ID_LOGINSEQUENCE"), L"USER %s\nPASS %w\nSITE %h\nUSER %u\nPASS %p\nACCT %a");
    // Typing into the sequence makes it the custom type.
    values.SetText("ID_LOGINSEQUENCE", L"USER %u");
    logic.React(values, "ID_LOGINSEQUENCE");
    // React sets the new button and clears the old one itself, and it leaves the typed text alone.
    EXPECT_TRUE(values.Bool("ID_PROXYTYPE_CUSTOM"));
    EXPECT_FALSE(values.Bool("ID_PROXYTYPE_SITE"));
    EXPECT_EQ(values.Text("ID_LOGINSEQUENCE"), L"USER %u");
    values.SetText("ID_PROXY_HOST", L"proxy");
    ApplyOptionWrites(Store(), logic.Store(values));
    Store().SaveIfNeeded();
    const std::string saved = ReadFileText(SettingsFile());
    // The types count from 0 in the order none, user, site, open, custom, so custom is stored as
    // 4.
    EXPECT_NE(saved.find("<Setting name=\"FTP Proxy type\">4</Setting>"), std::string::npos);
    EXPECT_NE(saved.find("<Setting name=\"FTP Proxy login sequence\">USER %u</Setting>"), std::string::npos);
    // Back to none empties the sequence; a later custom type starts empty.
    values.SetBool("ID_PROXYTYPE_CUSTOM", false);
    values.SetBool("ID_PROXYTYPE_NONE", true);
    // Going back to none drops even a sequence that the user typed.
    logic.React(values, "ID_PROXYTYPE_NONE");
    EXPECT_EQ(values.Text("ID_LOGINSEQUENCE"), L"");
}

// Splits a command line into a program and its arguments. The first parameter goes both ways: it
// takes the whole line and comes back holding just the program, without its quotes.
TEST(SettingsCommandLines, SplitQuotedCommand) {
    struct Row {
        const wchar_t* line;
        bool ok;
        const wchar_t* program;
        const wchar_t* args;
    };
    // Only a space outside quotes separates, so a tab stays part of the program name. Both kinds
    // of quote work, also in the middle of a word, and a doubled quote inside its own kind stands
    // for one: 'it''s' becomes it's. Spaces before the arguments are skipped, those after them are
    // kept. A leading space gives an empty program, and everything behind it becomes arguments.
    const Row rows[] = {
        {L"\"/opt/my editor/bin/ed\" -a -b", true, L"/opt/my editor/bin/ed", L"-a -b"},
        {L"vi", true, L"vi", L""},
        {L"'it''s' x", true, L"it's", L"x"},
        {L"'say \"hi\"'", true, L"say \"hi\"", L""},
        {L"\"a\"\"b\"", true, L"a\"b", L""},
        {L"/usr/bin/\"my ed\"it x", true, L"/usr/bin/my edit", L"x"},
        {L"ed    -x  ", true, L"ed", L"-x  "},
        {L"\"/bin/ed", false, L"\"/bin/ed", L""},
        {L"\"\"", true, L"", L""},
        {L" ed", true, L"", L"ed"},
        {L"", true, L"", L""},
        {L"ed\targ", true, L"ed\targ", L""},
    };
    for (const Row& row : rows) {
        wxString command = row.line;
        // Old content that must not survive: the arguments are expected to be set in every row,
        // also in the one with the open quote, where the command itself stays unchanged.
        wxString args = L"old";
        EXPECT_EQ(SplitQuotedCommand(command, args), row.ok) << wxString(row.line);
        EXPECT_EQ(command, row.program) << wxString(row.line);
        EXPECT_EQ(args, row.args) << wxString(row.line);
    }
    // A path without blanks stays as it is; with one it is put in double quotes, and a double
    // quote inside is doubled so that the split above can undo it.
    EXPECT_EQ(QuoteProgramPath(L"/usr/bin/ed"), L"/usr/bin/ed");
    EXPECT_EQ(QuoteProgramPath(L"/opt/my ed"), L"\"/opt/my ed\"");
    EXPECT_EQ(QuoteProgramPath(L"/opt/a\"b c"), L"\"/opt/a\"\"b c\"");
    // What Browse writes splits back into the path itself.
    wxString quoted = QuoteProgramPath(L"/opt/it's \"here\"");
    // Covers both kinds of quote and a blank in one path. The single quote needs no special care,
    // because the whole path stands in double quotes.
    wxString args;
    ASSERT_TRUE(SplitQuotedCommand(quoted, args));
    EXPECT_EQ(quoted, L"/opt/it's \"here\"");
}

// The extension list is one option text with a bar between entries. A backslash protects a bar or
// another backslash, so an extension may contain either.
TEST(SettingsExtensions, OptionRoundTrip) {
    struct Row {
        const wchar_t* option;
        std::vector<wxString> rows;
        const wchar_t* written; // nullptr: the option itself
    };
    // An empty entry in the middle is dropped, so a||b is written back as a|b, but one at the end
    // is kept as a row. Blanks, dots and upper case pass through unchanged. Reading an empty
    // option gives one empty row, not an empty list.
    const std::vector<Row> table = {
        {L"txt|htm", {L"txt", L"htm"}, nullptr},
        {L"", {L""}, nullptr},
        {L"txt|", {L"txt", L""}, nullptr},
        {L"a||b", {L"a", L"b"}, L"a|b"},
        {L"a\\|b|c", {L"a|b", L"c"}, nullptr},
        {L"a\\\\b", {L"a\\b"}, nullptr},
        {L"Txt| sp ace |.dot", {L"Txt", L" sp ace ", L".dot"}, nullptr},
        // A row ending in a backslash merges with the next when read back.
        {L"x\\\\|y", {L"x\\|y"}, L"x\\\\\\|y"},
    };
    for (const Row& row : table) {
        EXPECT_EQ(CFiletypePageLogic::ReadExtensions(row.option), row.rows) << wxString(row.option);
        EXPECT_EQ(CFiletypePageLogic::WriteExtensions(row.rows), row.written ? row.written : row.option)
            << wxString(row.option);
    }
    // Adding works on plain values: the text in ID_EXTENSION goes into the list ID_EXTENSIONS.
    CFiletypePageLogic logic;
    CPageValues values;
    values.SetList("ID_EXTENSIONS", {L"txt"});
    values.SetText("ID_EXTENSION", L"");
    // A blank entry is passed over without a message.
    EXPECT_TRUE(logic.AddExtension(values).message.empty());
    values.SetText("ID_EXTENSION", L"txt");
    EXPECT_NE(logic.AddExtension(values).message.Find(L"'txt' does already exist"), wxNOT_FOUND);
    // The comparison is case-sensitive, so TXT counts as new beside txt.
    values.SetText("ID_EXTENSION", L"TXT");
    EXPECT_TRUE(logic.AddExtension(values).ok);
    // Two rows after three attempts: neither the blank nor the duplicate was added.
    EXPECT_EQ(values.List("ID_EXTENSIONS"), (std::vector<wxString>{L"txt", L"TXT"}));
}

// Builds a small locale directory and checks which languages the page offers from it. A language
// needs a compiled catalogue, either directly in its directory or in LC_MESSAGES, and a code that
// wxWidgets can name.
TEST(SettingsLanguages, ListFromCatalogues) {
    CTempDir temp;
    // Ends in a slash because the names below are appended directly.
    const std::string dir = temp.Path() + "/locale/";
    const std::string po = temp.Path() + "/w.po";
    // Just the header entry, which is enough for msgfmt to produce a valid catalogue.
    WriteFileText(po, "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n");
    // de and fr_FR in the two layouts, en beside the built-in English (listed once), a name the database does not
    // know, a language directory without a catalogue and a stray file.
    for (const std::string sub :
         {"de/LC_MESSAGES", "fr_FR", "en/LC_MESSAGES", "xx_nolang/LC_MESSAGES", "it/LC_MESSAGES"})
        std::filesystem::create_directories(dir + sub);
    // The directory for it is skipped here and so has no catalogue; the unknown code gets one and
    // must still not be listed.
    for (const std::string target : {"de/LC_MESSAGES/wharfside.mo", "fr_FR/wharfside.mo", "en/LC_MESSAGES/wharfside.mo",
                                     "xx_nolang/LC_MESSAGES/wharfside.mo"})
        ASSERT_EQ(std::system(("/usr/bin/msgfmt -o '" + dir + target + "' '" + po + "'").c_str()), 0);
    WriteFileText(dir + "README", "x");

    CLanguagePageLogic logic;
    // Takes the locale directory and the code now in use, which decides the selected row.
    const CPageValues values = logic.Prepare(wxString::FromUTF8(dir), L"fr_FR");
    const std::vector<wxString> rows = values.List("ID_LANGUAGES");
    // After the two fixed rows the languages follow by name, not by code: French (fr_FR) comes
    // before German (de).
    EXPECT_EQ(rows, (std::vector<wxString>{L"Default system language", L"English (en)", L"French (France) (fr_FR)",
                                           L"German (de)"}));
    // Row 2, the French one, matches the code passed in above.
    EXPECT_EQ(values.Int("ID_LANGUAGES"), 2);
    CPageValues chosen = values;
    // The row is mapped back to its code, so the option receives de and not the displayed name.
    chosen.SetInt("ID_LANGUAGES", 3);
    const std::vector<COptionWrite> writes = logic.Store(chosen);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].text, L"de");
    chosen.SetInt("ID_LANGUAGES", 0);
    // The first row has no code of its own, and choosing it stores an empty text.
    EXPECT_EQ(logic.Store(chosen)[0].text, L"");

    // No locales directory: the default row only, nothing selected for a set code, nothing stored.
    CLanguagePageLogic bare;
    const CPageValues none = bare.Prepare(wxString(), L"de");
    // Two rows remain even without a directory. The code de matches neither, so nothing is
    // selected, and Store leaves the option alone instead of resetting it.
    EXPECT_EQ(none.List("ID_LANGUAGES").size(), 2u);
    EXPECT_EQ(none.Int("ID_LANGUAGES"), -1);
    EXPECT_TRUE(bare.Store(none).empty());
    // Never shown: nothing stored.
    CLanguagePageLogic unshown;
    // The values hold a valid selection, but this object was never prepared and has no codes to
    // map it to.
    EXPECT_TRUE(unshown.Store(chosen).empty());
}

TEST(SettingsThemes, SizeTextsAndIconGrid) {
    struct Row {
        const wchar_t* text;
        bool ok;
        int w, h;
    };
    // Both sides of the x must be positive whole numbers with nothing before, between or after
    // them, so 0x16 and 16x16a are refused.
    for (const Row& row : {Row{L"16x16", true, 16, 16}, Row{L"32x24", true, 32, 24}, Row{L"x16", false, 0, 0},
                           Row{L"16x", false, 0, 0}, Row{L"0x16", false, 0, 0}, Row{L"-1x16", false, 0, 0},
                           Row{L"16x16a", false, 0, 0}, Row{L"16", false, 0, 0}, Row{L"1 6x16", false, 0, 0}}) {
        int w = 0;
        int h = 0;
        EXPECT_EQ(CThemesPageLogic::ParseIconSize(row.text, w, h), row.ok) << wxString(row.text);
        // The sizes are compared only on success; what a refused text leaves in them is not fixed.
        if (row.ok) {
            EXPECT_EQ(w, row.w);
            EXPECT_EQ(h, row.h);
        }
    }
    // Arguments are the number of icons, the icon width and height, the visible area and the
    // scroll bar width. The results fit gaps of 5 around the icons: 9 columns take 9*16 + 10*5 =
    // 194 of 200, a tenth would need 215. Twenty icons then make 3 rows, which are 3*16 + 4*5 = 68
    // high.
    const CIconGrid grid = CIconGrid::Compute(20, 16, 16, wxSize(200, 100), 15);
    EXPECT_EQ(grid.columns, 9);
    EXPECT_EQ(grid.neededHeight, 68);
    EXPECT_EQ(grid.extraGap, 0);
    EXPECT_FALSE(grid.scrolls);
    EXPECT_EQ(grid.virtualSize, wxSize(200, 100));
    // Too low: scrolling, one column less for the scroll bar, the larger height kept.
    const CIconGrid low = CIconGrid::Compute(20, 16, 16, wxSize(200, 40), 15);
    EXPECT_TRUE(low.scrolls);
    // The scroll bar leaves 200 - 15 = 185, and 9 columns would need 194, so 8 remain; 20 icons
    // still fit in 3 rows.
    EXPECT_EQ(low.columns, 8);
    EXPECT_EQ(low.neededHeight, 68);
    EXPECT_EQ(low.virtualSize, wxSize(185, 68));
    // Five more icons need a fourth row at 8 columns: 4*16 + 5*5 = 89.
    const CIconGrid many = CIconGrid::Compute(25, 16, 16, wxSize(200, 40), 15);
    EXPECT_EQ(many.columns, 8);
    EXPECT_EQ(many.neededHeight, 89);
    // No icons is a valid input: the area keeps its visible size and does not scroll.
    const CIconGrid empty = CIconGrid::Compute(0, 16, 16, wxSize(200, 40), 15);
    EXPECT_EQ(empty.virtualSize, wxSize(200, 40));
    EXPECT_FALSE(empty.scrolls);

    CThemesPageLogic logic;
    CPageValues values;
    values.SetInt("ID_THEME", 1);
    values.SetText("ID_PREVIEW", L"32x32");
    EXPECT_TRUE(logic.Store(values).empty()); // never shown
    // Hands over the theme directories in the order of the choice, so index 1 stands for other/.
    // Until then an index means nothing, and Store returns no writes.
    logic.Prepared({L"opencrystal/", L"other/"});
    const std::vector<COptionWrite> writes = logic.Store(values);
    // Theme and icon size are stored together, in this order.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].text, L"other/");
    EXPECT_EQ(writes[1].text, L"32x32");
    // Without a selected theme the icon size is not written either, although its text is still
    // valid.
    values.SetInt("ID_THEME", -1);
    EXPECT_TRUE(logic.Store(values).empty());
}

// Shows how the two parsers differ. The whole number parser accepts leading blanks and a sign, the
// unsigned one digits alone. This matches the page checks above, where " 7" passes as a number of
// retries while +8 fails as an update interval.
TEST(SettingsNumbers, WholeAndUnsignedNumbers) {
    struct Row {
        const wchar_t* text;
        bool whole;
        bool unsignedOk;
        int value;
    };
    // Trailing characters fail in both, even a blank. 4294967296 is 2 to the power of 32, too
    // large for a 32-bit int, and is refused instead of wrapping round to 0.
    for (const Row& row : {Row{L"42", true, true, 42}, Row{L" 42", true, false, 42}, Row{L"-3", true, false, -3},
                           Row{L"+3", true, false, 3}, Row{L"", false, false, 0}, Row{L"42a", false, false, 0},
                           Row{L"abc", false, false, 0}, Row{L"4294967296", false, false, 0},
                           Row{L"-", false, false, 0}, Row{L"42 ", false, false, 0}}) {
        int value = 0;
        EXPECT_EQ(ParsePageNumber(row.text, value), row.whole) << wxString(row.text);
        // Compared before the second parser runs, because that one receives the same variable and
        // may overwrite it.
        if (row.whole) {
            EXPECT_EQ(value, row.value);
        }
        EXPECT_EQ(ParseUnsignedPageNumber(row.text, value), row.unsignedOk) << wxString(row.text);
    }
}

} // namespace

} // namespace settingspages_test
