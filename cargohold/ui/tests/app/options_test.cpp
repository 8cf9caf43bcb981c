/*
 * Checks the option table and the COptions store that answers from it. The first test compares
 * every table row with a hand-written copy, so a changed name, kind, default or scope fails there.
 * The later tests work on a store created anew by the fixture and follow a value through it:
 * validation on writing, notices to registered listeners, the pending save, and the settings file.
 * Reads can differ from what is stored, because fixed answers and command line values take
 * precedence, so some tests look into the file to see what was kept.
 */
#include "app/options.h"
#include "app/uilaunchvalues.h"
#include "uitestsupport.h"

#include <climits>

namespace {

// One row in plain types, so the expected values don't come from the definitions under test. The
// number and text kinds share the textual default, because the definition holds its default as
// text too.
struct ExpectedOption {
    const char* name;
    char kind; // 'n' number, 't' text
    // A null pointer means the exact default is not pinned; the test then only asks for a prefix.
    const char* defaultValue;
    // Cast to OptionScope for the comparison, so these numbers have to follow the values of that
    // enumeration.
    int scope;
};

// The option table as the settings files and other client versions know it; position = id.
const ExpectedOption expectedTable[] = {
    {"Use Pasv mode", 'n', "1", 0},
    {"Limit local ports", 'n', "0", 0},
    {"Limit ports low", 'n', "6000", 0},
    {"Limit ports high", 'n', "7000", 0},
    {"External IP mode", 'n', "0", 0},
    {"External IP", 't', "", 0},
    {"External address resolver", 't', nullptr, 0}, // any address
    {"Last resolved IP", 't', "", 0},
    {"No external ip on local conn", 'n', "1", 0},
    {"Pasv reply fallback mode", 'n', "0", 0},
    {"Timeout", 'n', "20", 0},
    {"Logging Debug Level", 'n', "0", 0},
    {"Logging Raw Listing", 'n', "0", 0},
    {"zuzozi executable", 't', "", 1},
    {"Allow transfermode fallback", 'n', "1", 0},
    {"Reconnect count", 'n', "2", 0},
    {"Reconnect delay", 'n', "5", 0},
    {"Enable speed limits", 'n', "0", 0},
    {"Speedlimit inbound", 'n', "100", 0},
    {"Speedlimit outbound", 'n', "20", 0},
    {"Speedlimit burst tolerance", 'n', "0", 0},
    {"View hidden files", 'n', "0", 0},
    {"Preserve timestamps", 'n', "0", 0},
    {"Socket recv buffer size (v2)", 'n', "4194304", 0},
    {"Socket send buffer size (v2)", 'n', "262144", 0},
    {"FTP Keep-alive commands", 'n', "0", 0},
    {"FTP Proxy type", 'n', "0", 0},
    {"FTP Proxy host", 't', "", 0},
    {"FTP Proxy user", 't', "", 0},
    {"FTP Proxy password", 't', "", 0},
    {"FTP Proxy login sequence", 't', "", 0},
    {"SFTP keyfiles", 't', "", 0},
    {"Proxy type", 'n', "0", 0},
    {"Proxy host", 't', "", 0},
    {"Proxy port", 'n', "0", 0},
    {"Proxy user", 't', "", 0},
    {"Proxy password", 't', "", 0},
    {"Logging file", 't', "", 0},
    {"Logging filesize limit", 'n', "10", 0},
    {"Trusted root certificate", 't', "", 1},
    {"Size format", 'n', "0", 0},
    {"Size thousands separator", 'n', "1", 0},
    {"Size decimal places", 'n', "1", 0},
    {"Number of Transfers", 'n', "2", 0},
    {"Ascii Binary mode", 'n', "0", 0},
    {"Auto Ascii files", 't',
     "am|asp|bat|c|cfm|cgi|conf|cpp|css|dhtml|diz|h|hpp|htm|html|in|inc|java|js|jsp|lua|m4|mak|md5|nfo|nsi|pas|"
     "patch|php|phtml|pl|po|py|qmail|sh|shtml|sql|svg|tcl|tpl|txt|vbs|xhtml|xml|xrc",
     0},
    {"Auto Ascii no extension", 'n', "1", 0},
    {"Auto Ascii dotfiles", 'n', "1", 0},
    {"Theme", 't', "opencrystal/", 0},
    {"Language Code", 't', "", 0},
    {"Last Server Path", 't', "", 0},
    {"Concurrent download limit", 'n', "0", 0},
    {"Concurrent upload limit", 'n', "0", 0},
    {"Update Check", 'n', "1", 0},
    {"Update Check Interval", 'n', "7", 0},
    {"Last automatic update check", 't', "", 0},
    {"Update Check New Version", 't', "", 0},
    {"Update Check Check Beta", 'n', "0", 0},
    {"Update Check Download Dir", 't', "", 0},
    {"Show debug menu", 'n', "0", 0},
    {"File exists action download", 'n', "0", 0},
    {"File exists action upload", 'n', "0", 0},
    {"Allow ascii resume", 'n', "0", 0},
    {"Greeting version", 't', "", 0},
    {"Onetime Dialogs", 't', "", 0},
    {"Show Tree Local", 'n', "1", 0},
    {"Show Tree Remote", 'n', "1", 0},
    {"File Pane Layout", 'n', "0", 0},
    {"File Pane Swap", 'n', "0", 0},
    {"Last local directory", 't', "", 0},
    {"Filelist directory sort", 'n', "0", 0},
    {"Queue successful autoclear", 'n', "0", 0},
    {"Queue column widths", 't', "", 0},
    {"Local filelist colwidths", 't', "", 0},
    {"Remote filelist colwidths", 't', "", 0},
    {"Window position and size", 't', "", 0},
    {"Splitter positions (v2)", 't', "", 0},
    {"Local filelist sortorder", 't', "", 0},
    {"Remote filelist sortorder", 't', "", 0},
    {"Time Format", 't', "", 0},
    {"Date Format", 't', "", 0},
    {"Show message log", 'n', "1", 0},
    {"Show queue", 'n', "1", 0},
    {"Default editor", 't', "", 0},
    {"Always use default editor", 'n', "0", 0},
    {"Inherit system associations", 'n', "1", 0},
    {"Custom file associations", 't', "", 0},
    {"Comparison mode", 'n', "1", 0},
    {"Comparison threshold", 'n', "1", 0},
    {"Site Manager position", 't', "", 0},
    {"Theme icon size", 't', "", 0},
    {"Timestamp in message log", 'n', "0", 0},
    {"Sitemanager last selected", 't', "", 0},
    {"Local filelist shown columns", 't', "", 0},
    {"Remote filelist shown columns", 't', "", 0},
    {"Local filelist column order", 't', "", 0},
    {"Remote filelist column order", 't', "", 0},
    {"Filelist status bar", 'n', "1", 0},
    {"Filter toggle state", 'n', "0", 0},
    {"Show quickconnect bar", 'n', "1", 0},
    {"Messagelog position", 'n', "0", 0},
    {"Last connected site", 't', "", 0},
    {"File doubleclock action", 'n', "0", 0},
    {"Dir doubleclock action", 'n', "0", 0},
    {"Minimize to tray", 'n', "0", 0},
    {"Search column widths", 't', "", 0},
    {"Search column shown", 't', "", 0},
    {"Search column order", 't', "", 0},
    {"Search window size", 't', "", 0},
    {"Comparison hide identical", 'n', "0", 0},
    {"Search sort order", 't', "", 0},
    {"Edit track local", 'n', "1", 0},
    {"Prevent idle sleep", 'n', "1", 0},
    {"Filteredit window size", 't', "", 0},
    {"Enable invalid char filter", 'n', "1", 0},
    {"Invalid char replace", 't', "_", 0},
    {"Already connected choice", 'n', "0", 0},
    {"Edit status dialog size", 't', "", 0},
    {"Display current speed", 'n', "0", 0},
    {"Toolbar hidden", 'n', "0", 0},
    {"Strip VMS revisions", 'n', "0", 0},
    {"Config Location", 't', "", 2},
    {"Kiosk mode", 'n', "0", 3},
    {"Disable update check", 'n', "0", 2},
};

// The array takes its length from its rows, and the loop below indexes it with ids up to
// OPTIONS_NUM - 1, so a missing row would mean reading past the end. Two swapped rows keep the
// count right and are found by the name comparison instead.
static_assert(sizeof(expectedTable) / sizeof(expectedTable[0]) == OPTIONS_NUM, "one row per option");

TEST(OptionTable, EveryRowHasItsNameKindDefaultAndScope) {
    for (unsigned int id = 0; id < OPTIONS_NUM; ++id) {
        SCOPED_TRACE(id);
        const OptionDefinition* definition = GetOptionDefinition(id);
        // ASSERT rather than EXPECT, as the next checks dereference the pointer.
        ASSERT_NE(definition, nullptr);
        const ExpectedOption& expected = expectedTable[id];
        EXPECT_EQ(definition->name, expected.name);
        // Names may have at most 31 characters, so a new option needs a name within that length.
        EXPECT_LE(definition->name.size(), 31u);
        EXPECT_EQ(definition->kind, expected.kind == 'n' ? NumberValue : TextValue);
        if (expected.defaultValue) {
            EXPECT_EQ(definition->defaultValue, wxString(expected.defaultValue));
        } else {
            EXPECT_TRUE(definition->defaultValue.StartsWith(L"http"));
        }
        EXPECT_EQ(definition->scope, static_cast<OptionScope>(expected.scope));
        // The engine's table, which the engine's in-memory settings use, agrees on the engine's rows.
        if (id < OPTIONS_ENGINE_NUM) {
            EXPECT_EQ(wxString(GetEngineOptionDefinition(id)->name), wxString(definition->name));
        }
    }
    // OPTIONS_NUM is one past the last id and must give null, not a row.
    EXPECT_EQ(GetOptionDefinition(OPTIONS_NUM), nullptr);
}

// The base class SetUp has to run before the store is created. Tests that restart or destroy the
// store ask COptions::Instance() again afterwards instead of using the pointer kept here.
class OptionsTest : public CSettingsTest {
protected:
    void SetUp() override {
        CSettingsTest::SetUp();
        CreateOptions();
        options = COptions::Instance();
    }

    COptions* options = nullptr;
};

// Ids whose reads never give the stored value, whatever the command line.
bool HasFixedAnswer(unsigned int id) {
    // The defaults test skips these ids, since their answer need not equal the default: "Use Pasv
    // mode" defaults to 1 but answers 0. An option that gets a fixed answer must be added here,
    // and preferably also as a row in FixedAnswersHoldWhateverIsStored.
    switch (id) {
    case OPTION_USEPASV:
    case OPTION_FTP_PROXY_TYPE:
    case OPTION_PROXY_TYPE:
    case OPTION_SIZE_FORMAT:
    case OPTION_ASCIIBINARY:
    case OPTION_MESSAGELOG_POSITION:
    case OPTION_MAINWINDOW_POSITION:
    case OPTION_LANGUAGE:
    case OPTION_THEME:
    case OPTION_DEFAULT_SETTINGSDIR:
        return true;
    default:
        return false;
    }
}

TEST_F(OptionsTest, FreshStoreAnswersTheDefaults) {
    for (unsigned int id = 0; id < OPTIONS_NUM; ++id) {
        SCOPED_TRACE(id);
        if (HasFixedAnswer(id))
            continue;
        const OptionDefinition* definition = GetOptionDefinition(id);
        // Text reads work for number options too: the number comes back as decimal text, as with
        // "20" for the timeout below.
        EXPECT_EQ(options->GetOptionText(id), definition->defaultValue);
        if (definition->kind == NumberValue) {
            EXPECT_EQ(wxString::Format(L"%d", options->GetOptionNumber(id)), definition->defaultValue);
        } else {
            // Reading a text option as a number gives 0, not an error.
            EXPECT_EQ(options->GetOptionNumber(id), 0);
        }
    }
    // What the engine relies on in every implementation.
    EXPECT_EQ(options->GetOptionNumber(OPTION_EXTERNALIP), 0);
    EXPECT_EQ(options->GetOptionText(OPTION_TIMEOUT), L"20");
    // Ids outside the table read as 0 or empty text and refuse writes. The -1 below turns into the
    // largest unsigned value, so a check that only caught OPTIONS_NUM itself would miss it.
    EXPECT_EQ(options->GetOptionNumber(OPTIONS_NUM), 0);
    EXPECT_EQ(options->GetOptionText(OPTIONS_NUM), L"");
    EXPECT_EQ(options->GetOptionNumber(static_cast<unsigned int>(-1)), 0);
    EXPECT_FALSE(options->SetOptionNumber(OPTIONS_NUM, 1));
    EXPECT_FALSE(options->SetOptionText(OPTIONS_NUM, L"1"));
}

TEST_F(OptionsTest, FixedAnswersHoldWhateverIsStored) {
    // The language answer comes from this launch value, which is why the row below stores "de" and
    // still expects "en".
    LaunchLanguage = L"en";
    // Both values are text because SetOptionText also accepts number options, so one loop covers
    // both kinds.
    struct Row {
        unsigned int id;
        const wchar_t* stored;
        const wchar_t* answer;
    };
    const Row rows[] = {
        {OPTION_USEPASV, L"1", L"0"},
        {OPTION_FTP_PROXY_TYPE, L"3", L"0"},
        {OPTION_PROXY_TYPE, L"2", L"0"},
        {OPTION_SIZE_FORMAT, L"1", L"2"},
        {OPTION_ASCIIBINARY, L"1", L"2"},
        {OPTION_MESSAGELOG_POSITION, L"1", L"2"},
        {OPTION_MAINWINDOW_POSITION, L"1 0 0 100 100", L"0 10 10 860 600"},
        {OPTION_LANGUAGE, L"de", L"en"},
        {OPTION_THEME, L"other/", L"opencrystal/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        // The write succeeds although the answer won't change: the fixed answer applies on
        // reading, not on storing.
        EXPECT_TRUE(options->SetOptionText(row.id, row.stored));
        EXPECT_EQ(options->GetOptionText(row.id), row.answer);
        if (GetOptionDefinition(row.id)->kind == NumberValue) {
            // The numeric read must agree with the text read, so neither path may bypass the fixed
            // answer.
            EXPECT_EQ(wxString::Format(L"%d", options->GetOptionNumber(row.id)), row.answer);
        }
    }
    // The stored values are written like any other.
    options->SaveIfNeeded();
    // The file holds the stored 1 while reads answer 2, so saving must take the stored value and
    // not go through the getters.
    EXPECT_NE(ReadFileText(SettingsFile()).find("<Setting name=\"Size format\">1</Setting>"), std::string::npos);
    EXPECT_NE(ReadFileText(SettingsFile()).find("<Setting name=\"Language Code\">de</Setting>"), std::string::npos);
}

TEST_F(OptionsTest, CommandLineSpeedLimit) {
    // The stored limit is off and the two directions differ, so each row shows whether an answer
    // came from the store or from the launch value. A positive launch value switches the limit on
    // and serves both directions.
    options->SetOptionNumber(OPTION_SPEEDLIMIT_ENABLE, 0);
    options->SetOptionNumber(OPTION_SPEEDLIMIT_INBOUND, 50);
    options->SetOptionNumber(OPTION_SPEEDLIMIT_OUTBOUND, 40);
    struct Row {
        long launch;
        int enable, inbound, outbound;
    };
    // INT_MAX / 1024 is 2097151. Multiplied by 1024 it gives 2147482624, which still fits a signed
    // 32-bit number; 2097152 would give 2147483648 and overflow.
    const Row rows[] = {
        {0, 0, 50, 40},
        {300, 1, 300, 300},
        // 0 or below: no limit from the command line, the stored settings apply.
        {-5, 0, 50, 40},
        // The rate limiter counts bytes in 32 bits.
        {LONG_MAX, 1, INT_MAX / 1024, INT_MAX / 1024},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.launch);
        // Changed between reads without touching the store, so the getters must look at the launch
        // value on each call rather than keep an earlier result.
        LaunchLimitSpeed = row.launch;
        EXPECT_EQ(options->GetOptionNumber(OPTION_SPEEDLIMIT_ENABLE), row.enable);
        EXPECT_EQ(options->GetOptionNumber(OPTION_SPEEDLIMIT_INBOUND), row.inbound);
        EXPECT_EQ(options->GetOptionNumber(OPTION_SPEEDLIMIT_OUTBOUND), row.outbound);
        EXPECT_EQ(options->GetOptionText(OPTION_SPEEDLIMIT_INBOUND), wxString::Format(L"%d", row.inbound));
    }
}

TEST_F(OptionsTest, ValuesOutsideTheirRangeAreReplaced) {
    struct Row {
        unsigned int id;
        int value;
        int stored;
    };
    // Most replacements are a fixed fallback, not the nearest limit, and the fallback need not be
    // the default: a reconnect count of 100 becomes 5, though 99 is accepted and the default is 2.
    // The outbound speed limit is different, as INT_MAX is cut to the largest allowed value. For
    // the receive buffer -1 is both a valid value and the fallback. The timeout row shows a
    // negative number being kept as it is.
    const Row rows[] = {
        {OPTION_LOGGING_DEBUGLEVEL, 4, 4},
        {OPTION_LOGGING_DEBUGLEVEL, 5, 0},
        {OPTION_RECONNECTCOUNT, 100, 5},
        {OPTION_RECONNECTCOUNT, -1, 5},
        {OPTION_RECONNECTCOUNT, 99, 99},
        {OPTION_RECONNECTDELAY, 1000, 5},
        {OPTION_SPEEDLIMIT_INBOUND, -3, 0},
        {OPTION_SPEEDLIMIT_OUTBOUND, INT_MAX, INT_MAX / 1024},
        {OPTION_SPEEDLIMIT_BURSTTOLERANCE, 3, 0},
        {OPTION_FILELIST_DIRSORT, 2, 2},
        {OPTION_FILELIST_DIRSORT, -1, 0},
        {OPTION_SOCKET_BUFFERSIZE_RECV, 1024, -1},
        {OPTION_SOCKET_BUFFERSIZE_RECV, -1, -1},
        {OPTION_SOCKET_BUFFERSIZE_SEND, 1024, 131072},
        {OPTION_SOCKET_BUFFERSIZE_SEND, 4096, 4096},
        {OPTION_SIZE_DECIMALPLACES, 4, 0},
        {OPTION_FILEPANE_LAYOUT, 3, 3},
        {OPTION_DOUBLECLICK_ACTION_DIRECTORY, 4, 0},
        {OPTION_UPDATECHECK_INTERVAL, 6, 7},
        {OPTION_UPDATECHECK_INTERVAL, 10000, 7},
        {OPTION_COMPARISONMODE, 7, 1},
        {OPTION_COMPARISONMODE, 0, 0},
        {OPTION_COMPARISON_THRESHOLD, 1441, 1},
        {OPTION_TIMEOUT, -7, -7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.id << " " << row.value);
        // True is returned for a replaced value as well, so callers can't tell from the result
        // that something else was stored; they have to read the option back.
        EXPECT_TRUE(options->SetOptionNumber(row.id, row.value));
        EXPECT_EQ(options->GetOptionNumber(row.id), row.stored);
    }
    // Fixed answers hide the stored value of "Messagelog position"; its file entry shows what was kept.
    EXPECT_TRUE(options->SetOptionNumber(OPTION_MESSAGELOG_POSITION, 5));
    options->SaveIfNeeded();
    EXPECT_NE(ReadFileText(SettingsFile()).find("<Setting name=\"Messagelog position\">0</Setting>"),
              std::string::npos);
}

TEST_F(OptionsTest, NumbersByText) {
    struct Row {
        const wchar_t* text;
        bool accepted;
        int value;
    };
    // Leading blanks and a sign are accepted, but anything after the digits, even a blank, makes
    // the text invalid. 4294967326 is 2^32 + 30, so cutting it to 32 bits would quietly give 30, a
    // believable timeout.
    const Row rows[] = {
        {L"30", true, 30},
        {L" 31", true, 31},
        {L"+32", true, 32},
        {L"-33", true, -33},
        {L"30s", false, 0},
        {L"", false, 0},
        {L"  ", false, 0},
        {L"34 ", false, 0},
        {L"2147483647", true, INT_MAX},
        {L"-2147483648", true, INT_MIN},
        // Outside 32 bits: refused, never cut down to another value.
        {L"2147483648", false, 0},
        {L"4294967326", false, 0},
        {L"-2147483649", false, 0},
        {L"99999999999999999999999", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(wxString(row.text).ToStdString());
        // Reset for each row, so that a refused text can be seen to leave the previous 20 in place
        // and no value carries over from the row before.
        options->SetOptionNumber(OPTION_TIMEOUT, 20);
        EXPECT_EQ(options->SetOptionText(OPTION_TIMEOUT, row.text), row.accepted);
        EXPECT_EQ(options->GetOptionNumber(OPTION_TIMEOUT), row.accepted ? row.value : 20);
    }
}

TEST_F(OptionsTest, TextValidationAndKinds) {
    // The replacement has to be a single character: "ab" is answered with "_", while "-" is taken.
    // As with numbers, the write reports success although another value is stored.
    EXPECT_TRUE(options->SetOptionText(OPTION_INVALID_CHAR_REPLACE, L"ab"));
    EXPECT_EQ(options->GetOptionText(OPTION_INVALID_CHAR_REPLACE), L"_");
    EXPECT_TRUE(options->SetOptionText(OPTION_INVALID_CHAR_REPLACE, L"-"));
    EXPECT_EQ(options->GetOptionText(OPTION_INVALID_CHAR_REPLACE), L"-");

    // Numbers can't be written to text options. The reverse direction is allowed as long as the
    // text parses as a number.
    EXPECT_FALSE(options->SetOptionNumber(OPTION_DEFAULT_SETTINGSDIR, 1));
    EXPECT_FALSE(options->SetOptionNumber(OPTION_EXTERNALIP, 1));
    EXPECT_EQ(options->GetOptionNumber(OPTION_EXTERNALIP), 0);
}

// Keeps the ids in the order of the notices. With a store set, it also reads the option from
// inside the callback, which shows that the new value is already in place when listeners are
// called.
class RecordingListener : public COptionChangeEventHandler {
public:
    void OnOptionChanged(unsigned int option) override {
        changes.push_back(option);
        // Left null by the test that destroys the store, where there is nothing to read from.
        if (store)
            seenValue = store->GetOptionNumber(option);
    }
    std::vector<unsigned int> changes;
    // Not owned; the test has to keep the store alive while notices can arrive.
    COptions* store = nullptr;
    // Holds the value from the latest notice only, as each one overwrites it.
    int seenValue = 0;
};

TEST_F(OptionsTest, ChangesNotifyAndStartOneTimedSave) {
    RecordingListener listener;
    listener.store = options;
    listener.RegisterOption(OPTION_RECONNECTCOUNT);
    // Registering twice on purpose: the change below must still produce a single notice.
    listener.RegisterOption(OPTION_RECONNECTCOUNT);
    listener.RegisterOption(OPTION_DEFAULT_KIOSKMODE);
    // Not a valid id, so the registration has to be ignored rather than recorded.
    listener.RegisterOption(OPTIONS_NUM);
    EXPECT_FALSE(COptionChangeEventHandler::IsRegistered(&listener, OPTIONS_NUM));

    // Taken before any change, to show later that a change alone doesn't touch the file.
    const std::string before = ReadFileText(SettingsFile());
    EXPECT_FALSE(options->IsSavePending());
    // Equal to the stored value: no notice, no save.
    EXPECT_TRUE(options->SetOptionNumber(OPTION_RECONNECTCOUNT, 2));
    EXPECT_TRUE(listener.changes.empty());
    EXPECT_FALSE(options->IsSavePending());

    // The listener sees the validated value, once per change.
    EXPECT_TRUE(options->SetOptionNumber(OPTION_RECONNECTCOUNT, 500));
    // Comparing the whole list also rules out a second notice from the double registration. The
    // listener sees 5 because 500 is out of range and validation runs before the notice.
    EXPECT_EQ(listener.changes, std::vector<unsigned int>{OPTION_RECONNECTCOUNT});
    EXPECT_EQ(listener.seenValue, 5);
    EXPECT_TRUE(options->IsSavePending());
    EXPECT_EQ(ReadFileText(SettingsFile()), before); // nothing written before the timer

    // "Kiosk mode" that no defaults file fixes is the user's "Do not save passwords": written like the others.
    EXPECT_TRUE(options->SetOptionText(OPTION_DEFAULT_KIOSKMODE, L"1"));
    EXPECT_EQ(options->GetOptionNumber(OPTION_DEFAULT_KIOSKMODE), 1);
    // One notice for the reconnect count and one for the kiosk mode; the write of an equal value
    // added none.
    EXPECT_EQ(listener.changes.size(), 2u);

    // Writes both changes at once without waiting for the timer, and ends the pending state.
    options->SaveIfNeeded();
    EXPECT_FALSE(options->IsSavePending());
    const std::string saved = ReadFileText(SettingsFile());
    EXPECT_NE(saved.find("<Setting name=\"Reconnect count\">5</Setting>"), std::string::npos);
    EXPECT_NE(saved.find("<Setting name=\"Kiosk mode\">1</Setting>"), std::string::npos);

    // A single call undoes the double registration, so the count stays at 2 after the next change.
    listener.UnregisterOption(OPTION_RECONNECTCOUNT);
    options->SetOptionNumber(OPTION_RECONNECTCOUNT, 7);
    EXPECT_EQ(listener.changes.size(), 2u);
}

TEST_F(OptionsTest, TimerEventOfAnyIdSaves) {
    options->SetOptionNumber(OPTION_TIMEOUT, 44);
    // A timer the store doesn't know, never started. Passing its event straight to ProcessEvent
    // tests the handler without running an event loop, and shows that the save is not tied to one
    // timer id.
    wxTimer other;
    wxTimerEvent event(other);
    options->ProcessEvent(event);
    EXPECT_NE(ReadFileText(SettingsFile()).find("<Setting name=\"Timeout\">44</Setting>"), std::string::npos);
}

TEST_F(OptionsTest, DestroyingTheStoreClearsRegistrations) {
    RecordingListener listener;
    // The listener outlives the store here, so its registration must go away with the store and
    // not only with the listener.
    listener.RegisterOption(OPTION_TIMEOUT);
    COptions::Destroy();
    EXPECT_EQ(COptions::Instance(), nullptr);
    EXPECT_FALSE(COptionChangeEventHandler::IsRegistered(&listener, OPTION_TIMEOUT));
    // Notifying without a store must be harmless and reach nobody.
    COptionChangeEventHandler::DoNotify(OPTION_TIMEOUT);
    EXPECT_TRUE(listener.changes.empty());
}

TEST_F(OptionsTest, LastServer) {
    CServerRecord server;
    // A fresh store has no last server, which is told by the result and not by the contents of the
    // record.
    EXPECT_FALSE(options->GetLastServer(server));

    CServerRecord last(FTP, UNIX, L"files.example", 2121, L"alice", L"secret");
    options->SetLastServer(last);
    // Saved at once, not through the timer.
    EXPECT_FALSE(options->IsSavePending());
    EXPECT_EQ(XmllintCount(SettingsFile(), "/Wharfside3/Settings/LastServer/Host"), 1);
    // The whole file is searched, so the password may not appear in plain text anywhere in it.
    EXPECT_EQ(ReadFileText(SettingsFile()).find("secret"), std::string::npos);

    // Makes the next read come from the file, which shows that the protected password can be
    // turned back into the original.
    RestartOptions();
    CServerRecord read;
    ASSERT_TRUE(COptions::Instance()->GetLastServer(read));
    EXPECT_EQ(read, last);
    // Checked separately, so the test doesn't depend on whether comparing two records includes the
    // password.
    EXPECT_EQ(read.GetPass(), L"secret");

    // Storing a default-constructed record is the way to remove the last server.
    COptions::Instance()->SetLastServer(CServerRecord());
    EXPECT_FALSE(COptions::Instance()->GetLastServer(read));
}

} // namespace
