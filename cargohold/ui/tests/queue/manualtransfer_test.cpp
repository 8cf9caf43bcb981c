/*
 * Puts the fields of a manual transfer through CManualTransferLogic and checks what it refuses,
 * what it queues and which controls it enables. The fixture makes a fresh directory for each test
 * and supplies a complete set of fields, of which a test changes just the ones it is about. Submit
 * either passes one file to the queue target and commits it, or returns a refusal with text,
 * caption and the control to focus. A recording target takes the place of the queue, so both
 * outcomes can be read from its lists.
 */
#include "queue/manualtransferlogic.h"
#include "queue/queueitems.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

// Keeps the arguments of one QueueFile call. The paths are stored as strings so that they compare
// directly with literals, and the size is left out.
struct QueuedFile {
    bool queueOnly;
    bool download;
    wxString localFile;
    wxString remoteFile;
    wxString localPath;
    wxString remotePath;
    CServerRecord server;
};

class CRecordingQueue final : public CQueueTarget {
public:
    void QueueFile(bool queueOnly, bool download, const wxString& localFile, const wxString& remoteFile,
                   const CLocalPathName& localPath, const CServerPath& remotePath, const CServerRecord& server,
                   std::int64_t) override {
        // The values are matched to the members of QueuedFile by position. Two flags and four
        // strings stand side by side, so a changed order of members would still compile and swap
        // them silently.
        files.push_back({queueOnly, download, localFile, remoteFile, localPath.GetPath(), remotePath.GetPath(), server});
    }
    void QueueFolder(bool, bool, const CLocalPathName&, const CServerPath&, const CServerRecord&) override {}
    void QueueFiles(bool, const CLocalPathName&, const CRemoteDataPayload&) override {}
    // Storing the flag of each call shows both how often the queue was committed and whether it
    // was to start.
    void CommitQueuedItems(bool start) override { commits.push_back(start); }

    std::vector<QueuedFile> files;
    std::vector<bool> commits;
};

class ManualTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/manualtransfer-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = wxString::FromUTF8(dir);
        std::ofstream(std::string(dir) + "/here.txt") << "x";
        std::filesystem::create_directory(std::string(dir) + "/sub");
        // The link points to a file that exists. Its refusal in the table below therefore shows
        // that the link itself is judged and not its target.
        std::filesystem::create_symlink(std::string(dir) + "/here.txt", std::string(dir) + "/link.txt");
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(m_dir.ToStdString(), ec);
    }
    // A custom FTP server with a user, an existing local file, and a remote path and name.
    CManualTransferFields Fields() const {
        // Protocol and logon type are held as display names, so they are taken from CServerRecord
        // instead of being spelled out. The port is left unset, which lets a test see the default
        // being filled in.
        CManualTransferFields fields;
        fields.download = false;
        fields.start = true;
        fields.localFile = m_dir + L"/here.txt";
        fields.remotePath = L"/incoming";
        fields.remoteFile = L"here.txt";
        fields.source = CManualTransferFields::Source::custom;
        fields.host = L"ftp.example.test";
        fields.protocol = CServerRecord::GetProtocolName(FTP);
        fields.logonType = CServerRecord::GetLogonTypeName(NORMAL);
        fields.user = L"someone";
        fields.pass = L"secret";
        return fields;
    }

    wxString m_dir;
};

TEST_F(ManualTransfer, MessagesOfOk) {
    CServerRecord tab;
    tab.SetHost(L"tab.example.test", 21);
    struct Row {
        const char* what;
        // The server pointer is passed by reference, so a row can take the server away as well as
        // change the fields.
        std::function<void(CManualTransferFields&, const CServerRecord*&)> change;
        // A null pointer is a third case: the transfer must be refused with some text, but the
        // wording is not compared.
        const wchar_t* message; // empty: queued
        const wchar_t* focus;
        bool kiosk = false;
    };
    const Row rows[] = {
        {"no host", [](auto& f, auto&) { f.host.clear(); }, L"You have to enter a hostname.", L"ID_HOST"},
        {"sftp with account",
         [](auto& f, auto&) {
             // Both values are needed. With FTP, the account logon type gets past this check and
             // fails later on the missing account name, as a row further down shows.
             f.protocol = CServerRecord::GetProtocolName(SFTP);
             f.logonType = CServerRecord::GetLogonTypeName(ACCOUNT);
         },
         L"'Account' logontype not supported by selected protocol", L"ID_LOGONTYPE"},
        {"kiosk mode", [](auto&, auto&) {},
         L"Wharfside is running in kiosk mode.\n'Normal' and 'Account' logontypes are not available in this mode.",
         L"ID_LOGONTYPE", true},
        {"bad port", [](auto& f, auto&) { f.port = L"70000"; }, nullptr, L"ID_HOST"},
        {"no user", [](auto& f, auto&) { f.user.clear(); }, L"You have to specify a user name", L"ID_USER"},
        {"blank user", [](auto& f, auto&) { f.user = L"   "; }, L"Username cannot be a series of spaces", L"ID_USER"},
        {"account without name",
         [](auto& f, auto&) { f.logonType = CServerRecord::GetLogonTypeName(ACCOUNT); },
         L"You have to enter an account name", L"ID_ACCOUNT"},
        {"site not picked",
         [](auto& f, auto& server) {
             // A null server with the site source is the state in which no site has been picked.
             // No control gets the focus then.
             f.source = CManualTransferFields::Source::site;
             server = nullptr;
         },
         L"You need to specify a server.", L""},
        {"no local file", [](auto& f, auto&) { f.localFile.clear(); }, L"You need to specify a local file.",
         L"ID_LOCALFILE"},
        {"local directory", [this](auto& f, auto&) { f.localFile = m_dir + L"/sub"; },
         L"Local file is a directory instead of a regular file.", L"ID_LOCALFILE"},
        {"missing upload started", [this](auto& f, auto&) { f.localFile = m_dir + L"/missing.txt"; },
         L"Local file does not exist.", L"ID_LOCALFILE"},
        {"linked upload started", [this](auto& f, auto&) { f.localFile = m_dir + L"/link.txt"; },
         L"Local file does not exist.", L"ID_LOCALFILE"},
        {"no remote file", [](auto& f, auto&) { f.remoteFile.clear(); }, L"You need to specify a remote file.",
         L"ID_REMOTEFILE"},
        {"no remote path", [](auto& f, auto&) { f.remotePath.clear(); }, L"You need to specify a remote path.",
         L"ID_REMOTEPATH"},
        {"unparsable remote path", [](auto& f, auto&) { f.remotePath = L"relative/dir"; },
         L"Remote path could not be parsed.", L"ID_REMOTEPATH"},
        {"local path without a name",
         [this](auto& f, auto&) {
             // The path ends in a separator, so no file name is left after the folder. That is
             // reported like a folder given as the file.
             f.download = true;
             f.localFile = m_dir + L"/";
         },
         L"Local file is a directory instead of a regular file.", L"ID_LOCALFILE"},
        {"relative local path",
         [](auto& f, auto&) {
             // There is a file name but no absolute folder in front of it, so the text is refused
             // for its form and not as a missing file.
             f.download = true;
             f.localFile = L"relative.txt";
         },
         L"Local file is not a valid filename.", L"ID_LOCALFILE"},
        {"queued upload of a file yet to come",
         [this](auto& f, auto&) {
             // The same missing file is refused in an earlier row where the transfer is to start.
             // Without the start it is accepted, so the file may still appear before the queue
             // runs.
             f.start = false;
             f.localFile = m_dir + L"/missing.txt";
         },
         L"", L""},
        {"current tab's server", [](auto& f, auto&) { f.source = CManualTransferFields::Source::current; }, L"", L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Fields, server and queue are made anew for each row, so the change of one row cannot
        // affect the next.
        CManualTransferFields fields = Fields();
        const CServerRecord* server = &tab;
        row.change(fields, server);
        CRecordingQueue queue;
        // A custom server is built from the fields themselves, so null is passed for it. The other
        // sources need the record, which is the tab's unless the row has cleared it.
        const auto refused = CManualTransferLogic::Submit(
            fields, fields.source == CManualTransferFields::Source::custom ? nullptr : server, queue, row.kiosk);
        // The null test has to come first, because the second half reads the first character of
        // the message.
        if (row.message && !*row.message) {
            // The streamed text is evaluated only if the check fails, that is, when there is a
            // refusal to read from.
            EXPECT_FALSE(refused) << refused->text;
            EXPECT_EQ(queue.files.size(), 1u);
            continue;
        }
        // Fatal, because the lines below read from the refusal.
        ASSERT_TRUE(refused);
        if (row.message)
            EXPECT_EQ(refused->text, row.message);
        else
            EXPECT_FALSE(refused->text.empty());
        EXPECT_EQ(refused->focus, row.focus);
        // The caption depends on the group of checks that refused. ID_HOST gives "Message" and
        // ID_LOCALFILE gives "Manual transfer"; the empty focus of the site that was not picked
        // does not start with ID_ and so gives "Manual transfer" too.
        const bool serverCheck = wxString(row.focus).StartsWith(L"ID_") && wxString(row.focus) != L"ID_LOCALFILE" &&
                                 wxString(row.focus) != L"ID_REMOTEFILE" && wxString(row.focus) != L"ID_REMOTEPATH";
        EXPECT_EQ(refused->caption, serverCheck ? L"Message" : L"Manual transfer");
        EXPECT_TRUE(queue.files.empty());
        EXPECT_TRUE(queue.commits.empty());
    }
}

TEST_F(ManualTransfer, QueuesOneFile) {
    // An upload under another remote name, started: the target name is the remote one.
    CManualTransferFields fields = Fields();
    fields.remoteFile = L"there.txt";
    // The brackets only set the IPv6 address off in the input; the record is expected to hold the
    // plain ::1.
    fields.host = L"[::1]";
    fields.port = L"2121";
    CRecordingQueue queue;
    ASSERT_FALSE(CManualTransferLogic::Submit(fields, nullptr, queue, false));
    ASSERT_EQ(queue.files.size(), 1u);
    const QueuedFile& up = queue.files[0];
    // The flag is the reverse of start: a started transfer is not queued only, and the commit
    // below carries true.
    EXPECT_FALSE(up.queueOnly);
    EXPECT_FALSE(up.download);
    EXPECT_EQ(up.localFile, L"here.txt");
    EXPECT_EQ(up.remoteFile, L"there.txt");
    // The local path is split at its last separator into here.txt and the folder, which keeps its
    // trailing slash.
    EXPECT_EQ(up.localPath, m_dir + L"/");
    EXPECT_EQ(up.remotePath, L"/incoming");
    EXPECT_EQ(up.server.GetHost(), L"::1");
    EXPECT_EQ(up.server.GetPort(), 2121u);
    EXPECT_EQ(up.server.GetUser(), L"someone");
    EXPECT_EQ(up.server.GetPass(), L"secret");
    EXPECT_EQ(queue.commits, std::vector<bool>{true});
    // The validation wrote the parsed values back.
    EXPECT_EQ(fields.port, L"2121");

    // A download only queued, with equal names: no target name.
    fields = Fields();
    fields.download = true;
    fields.start = false;
    // This file does not exist, which is no obstacle for a download that will create it.
    fields.localFile = m_dir + L"/new.txt";
    fields.remoteFile = L"new.txt";
    CRecordingQueue later;
    ASSERT_FALSE(CManualTransferLogic::Submit(fields, nullptr, later, false));
    ASSERT_EQ(later.files.size(), 1u);
    EXPECT_TRUE(later.files[0].queueOnly);
    EXPECT_TRUE(later.files[0].download);
    // An empty name means that the target is called the same as the source. In the upload above
    // the names differed, so there.txt was kept.
    EXPECT_TRUE(later.files[0].remoteFile.empty());
    EXPECT_EQ(later.commits, std::vector<bool>{false});
    // The default port is written back as a number after the check.
    EXPECT_EQ(fields.port, L"21");
}

TEST_F(ManualTransfer, ShownServerAndEnabledFields) {
    CServerRecord server(FTP, DEFAULT, L"ftp.example.test", 21, L"me", L"pw");
    CManualTransferFields fields;
    CManualTransferLogic::ShowServer(&server, fields);
    EXPECT_EQ(fields.host, L"ftp.example.test");
    EXPECT_TRUE(fields.port.empty()); // the protocol's default port shows empty
    EXPECT_EQ(fields.logonType, CServerRecord::GetLogonTypeName(NORMAL));
    EXPECT_EQ(fields.user, L"me");
    // 2100 is not the default of the protocol, so it has to be shown, unlike the 21 before.
    server.SetHost(L"ftp.example.test", 2100);
    CManualTransferLogic::ShowServer(&server, fields);
    EXPECT_EQ(fields.port, L"2100");
    // The fields still hold the values of the previous call, so this also shows that they are
    // cleared and not just left alone.
    CManualTransferLogic::ShowServer(nullptr, fields);
    EXPECT_TRUE(fields.host.empty() && fields.user.empty() && fields.pass.empty());
    EXPECT_EQ(fields.logonType, CServerRecord::GetLogonTypeName(ANONYMOUS));

    struct Row {
        CManualTransferFields::Source source;
        LogonTypeId logon;
        bool host, user, pass, account, siteSelect;
    };
    // With a custom server the logon type decides: ASK, for example, enables the user but not the
    // password, and the account field needs ACCOUNT. For the tab's server and a site the logon
    // type has no effect, as the rows with NORMAL and ACCOUNT show.
    const Row rows[] = {
        {CManualTransferFields::Source::custom, ANONYMOUS, true, false, false, false, false},
        {CManualTransferFields::Source::custom, NORMAL, true, true, true, false, false},
        {CManualTransferFields::Source::custom, ASK, true, true, false, false, false},
        {CManualTransferFields::Source::custom, ACCOUNT, true, true, true, true, false},
        {CManualTransferFields::Source::current, NORMAL, false, false, false, false, false},
        {CManualTransferFields::Source::site, ACCOUNT, false, false, false, false, true},
    };
    for (const Row& row : rows) {
        fields.source = row.source;
        fields.logonType = CServerRecord::GetLogonTypeName(row.logon);
        const CManualTransferLogic::Enabled enabled = CManualTransferLogic::ControlStates(fields);
        EXPECT_EQ(enabled.host, row.host);
        EXPECT_EQ(enabled.user, row.user);
        EXPECT_EQ(enabled.pass, row.pass);
        EXPECT_EQ(enabled.account, row.account);
        EXPECT_EQ(enabled.siteSelect, row.siteSelect);
    }
}

} // namespace
