#include "settings/keyhelper.h"
#include "uitestsupport.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Answers the loader's questions from the test's script and records what it was shown.
class CScriptedUser : public CKeyFileUser {
public:
    bool AskYesNo(const wxString& text, const wxString& caption) override {
        questions.push_back(text);
        EXPECT_EQ(caption, L"Convert keyfile");
        return yes;
    }
    bool AskPassword(const wxString& prompt, wxString& entered) override {
        prompts.push_back(prompt);
        entered = password;
        return !password.empty();
    }
    bool AskSaveName(wxString& name) override {
        name = saveName;
        return !saveName.empty();
    }
    void ShowMessage(const wxString& text, const wxString& caption, MessageIcon) override {
        messages.push_back(caption + L": " + text);
    }

    bool yes = true;
    wxString password;
    wxString saveName;
    std::vector<wxString> questions;
    std::vector<wxString> prompts;
    std::vector<wxString> messages;
};

// The scripted helper's reply list as JSON: each reply a list of [text, seconds to wait after it].
class CFakeHelper {
public:
    explicit CFakeHelper(const std::string& script) {
        WriteFileText(m_dir.Path() + "/script.json", script);
        setenv("FAKE_VADADIVIRI_SCRIPT", (m_dir.Path() + "/script.json").c_str(), 1);
        setenv("FAKE_VADADIVIRI_LOG", (m_dir.Path() + "/requests").c_str(), 1);
        // The loader finds the helper as "vadadiviri" beside the SFTP helper.
        std::filesystem::copy_file(FAKE_VADADIVIRI_PATH, m_dir.Path() + "/vadadiviri");
        std::filesystem::permissions(m_dir.Path() + "/vadadiviri", std::filesystem::perms::owner_all);
    }
    ~CFakeHelper() {
        unsetenv("FAKE_VADADIVIRI_SCRIPT");
        unsetenv("FAKE_VADADIVIRI_LOG");
    }
    wxString Program() const { return wxString::FromUTF8(m_dir.Path() + "/vadadiviri"); }
    wxString SftpHelper() const { return wxString::FromUTF8(m_dir.Path() + "/zuzozi"); }
    std::string Requests() const {
        return FileExists(m_dir.Path() + "/requests") ? ReadFileText(m_dir.Path() + "/requests") : std::string();
    }

private:
    CTempDir m_dir;
};

TEST(KeyHelper, HelperPathBesideTheSftpHelper) {
    EXPECT_EQ(CKeyHelper::PathBesideSftpHelper(L"/opt/wh/bin/zuzozi"), L"/opt/wh/bin/vadadiviri");
    EXPECT_EQ(CKeyHelper::PathBesideSftpHelper(L"\"/opt/my wh/zuzozi\""), L"/opt/my wh/vadadiviri");
    EXPECT_EQ(CKeyHelper::PathBesideSftpHelper(L"zuzozi"), L"");
    EXPECT_EQ(CKeyHelper::PathBesideSftpHelper(L""), L"");
}

TEST(KeyHelper, ReplyLines) {
    struct Row {
        const char* name;
        std::string script;
        std::vector<std::pair<CKeyHelper::Reply, std::string>> replies; // read after one request
    };
    const std::vector<Row> rows = {
        {"carriage return", R"([[["0abc\r\n", 0]]])", {{CKeyHelper::success, "abc"}}},
        {"blank and foreign lines", R"([[["\n\nxjunk\n9nine\n1yes\n", 0]]])", {{CKeyHelper::success, "yes"}}},
        {"failure", R"([[["2no such file\n", 0]]])", {{CKeyHelper::failure, "no such file"}}},
        {"two in one read", R"([[["0one\n0two\n", 0]]])", {{CKeyHelper::success, "one"}, {CKeyHelper::success, "two"}}},
        {"one over two reads", R"([[["0ab", 0.2], ["c\n", 0]]])", {{CKeyHelper::success, "abc"}}},
        {"UTF-8", R"([[["0gr\u00fc\u00df\n", 0]]])", {{CKeyHelper::success, "gr\xc3\xbc\xc3\x9f"}}},
        {"silence", R"([null])", {{CKeyHelper::none, ""}}},
    };
    for (const Row& row : rows) {
        CFakeHelper fake(row.script);
        // Only the silent helper waits for the time-out; the others answer well within it.
        CKeyHelper helper(row.script == "[null]" ? 300ms : 5000ms);
        ASSERT_TRUE(helper.Start(fake.Program())) << row.name;
        ASSERT_TRUE(helper.Send(L"file /tmp/k\u00e4y")) << row.name;
        // The silent helper is killed at the time-out; it should have taken the request by then.
        if (row.script == "[null]") {
            ASSERT_TRUE(WaitFor([&] { return !fake.Requests().empty(); }, 10s));
        }
        const auto start = std::chrono::steady_clock::now();
        for (const auto& [status, text] : row.replies) {
            wxString reply;
            EXPECT_EQ(helper.Read(reply), status) << row.name;
            EXPECT_EQ(reply.utf8_string(), text) << row.name;
        }
        if (row.script == "[null]") {
            EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
            EXPECT_FALSE(helper.IsRunning()) << "a silent helper is ended";
            EXPECT_FALSE(helper.Send(L"load"));
        }
        helper.Close();
        EXPECT_EQ(fake.Requests(), "file /tmp/k\xc3\xa4y\n") << row.name;
    }
    // A helper that ends at once: its output closes without a reply, long before the time-out.
    CKeyHelper quick(5s);
    ASSERT_TRUE(quick.Start(L"/bin/true"));
    wxString reply;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(quick.Read(reply), CKeyHelper::none);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_FALSE(quick.IsRunning());
}

TEST(KeyHelper, LineBreaksAndNulAreNeverSent) {
    CFakeHelper fake(R"([[["0\n", 0]]])");
    CKeyHelper helper(2s);
    ASSERT_TRUE(helper.Start(fake.Program()));
    EXPECT_FALSE(helper.Send(L"file a\nload"));
    EXPECT_FALSE(helper.Send(L"file a\rb"));
    EXPECT_FALSE(helper.Send(wxString(L"password x") + wxUniChar(0) + L"y"));
    EXPECT_TRUE(helper.Send(L"encrypted"));
    wxString reply;
    EXPECT_EQ(helper.Read(reply), CKeyHelper::success);
    helper.Close();
    EXPECT_EQ(fake.Requests(), "encrypted\n");
}

TEST(KeyFileLoader, HelperThatCannotStart) {
    CScriptedUser user;
    CKeyFileLoader loader(user, L"zuzozi");
    wxString path = L"/tmp/key";
    wxString comment;
    wxString data;
    EXPECT_FALSE(loader.LoadKeyFile(path, true, comment, data));
    EXPECT_FALSE(loader.LoadKeyFile(path, false, comment, data));
    ASSERT_EQ(user.messages.size(), 1u);
    EXPECT_EQ(user.messages[0].BeforeFirst(L':'), L"Error starting program");
    EXPECT_TRUE(loader.StartAttempted());
    EXPECT_FALSE(loader.IsRunning());
    CKeyFileLoader missing(user, L"/no/such/dir/zuzozi");
    EXPECT_FALSE(missing.LoadKeyFile(path, true, comment, data));
    EXPECT_EQ(user.messages.size(), 2u);
}

TEST(KeyFileLoader, ScriptedDialogues) {
    struct Row {
        const char* name;
        std::string script;
        bool silent;
        bool yes;
        const char* saveName;
        bool ok;
        const char* message; // start of the only message shown, nullptr for none
        const char* requests;
    };
    const std::vector<Row> rows = {
        {"usable key", R"([[["00\n",0]],[["00\n",0]],[["0\n",0]],[["0my key\n",0]],[["0ssh-ed25519 SHA256:x\n",0]]])",
         true, true, "", true, nullptr, "file /k\nencrypted\nload\ncomment\ndata\n"},
        {"silent conversion", R"([[["01\n",0]]])", true, true, "", false, nullptr, "file /k\n"},
        {"silent protected", R"([[["00\n",0]],[["01\n",0]]])", true, true, "", false, nullptr, "file /k\nencrypted\n"},
        {"not a key", R"([[["2bad\n",0]]])", false, true, "", false, "Could not load keyfile: The file '/k' could",
         "file /k\n"},
        {"odd file answer", R"([[["07\n",0]]])", false, true, "", false, "Could not load keyfile", "file /k\n"},
        {"conversion declined", R"([[["01\n",0]],[["00\n",0]]])", false, false, "", false, nullptr,
         "file /k\nencrypted\n"},
        {"same target", R"([[["01\n",0]],[["00\n",0]],[["0\n",0]]])", false, true, "/k", false,
         "Could not convert private key: Source and target file may not be the same", "file /k\nencrypted\nload\n"},
        {"write fails", R"([[["01\n",0]],[["00\n",0]],[["0\n",0]],[["2disk full\n",0]]])", false, true, "/out.ppk",
         false, "Could not convert private key: Could not write keyfile: disk full",
         "file /k\nencrypted\nload\nwrite /out.ppk\n"},
        {"load fails", R"([[["01\n",0]],[["00\n",0]],[["2damaged\n",0]]])", false, true, "/out.ppk", false,
         "Could not load private key: Failed to load private key: damaged", "file /k\nencrypted\nload\n"},
        // Killed at the time-out, perhaps before it logged the request.
        {"silent helper", R"([null])", false, true, "", false, "Command failed: Could not get reply from vadadiviri.",
         nullptr},
    };
    for (const Row& row : rows) {
        CFakeHelper fake(row.script);
        CScriptedUser user;
        user.yes = row.yes;
        user.saveName = row.saveName;
        CKeyFileLoader loader(user, fake.SftpHelper(), row.script == "[null]" ? 300ms : 5000ms);
        wxString path = L"/k";
        wxString comment;
        wxString data;
        EXPECT_EQ(loader.LoadKeyFile(path, row.silent, comment, data), row.ok) << row.name;
        if (row.ok) {
            EXPECT_EQ(comment, L"my key");
            EXPECT_EQ(data, L"ssh-ed25519 SHA256:x");
        }
        if (row.message) {
            ASSERT_EQ(user.messages.size(), 1u) << row.name;
            EXPECT_TRUE(user.messages[0].StartsWith(wxString::FromUTF8(row.message)))
                << row.name << ": " << user.messages[0];
        } else {
            EXPECT_TRUE(user.messages.empty()) << row.name;
        }
        loader.Close();
        if (row.requests) {
            EXPECT_EQ(fake.Requests(), row.requests) << row.name;
        }
    }
}

// The key helper stand-in against keys made by ssh-keygen.
class KeyHelperStandin : public ::testing::Test {
protected:
    void SetUp() override {
        m_keys = m_temp.Path();
        std::filesystem::copy_file(VADADIVIRI_PATH, m_keys + "/vadadiviri");
        setenv("VADADIVIRI_LOG", Log().c_str(), 1);
    }
    void TearDown() override { unsetenv("VADADIVIRI_LOG"); }
    std::string Key(const std::string& name, const std::string& options) {
        const std::string path = m_keys + "/" + name;
        const std::string command = "/usr/bin/ssh-keygen -q " + options + " -f '" + path + "' >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }
    std::string Log() const { return m_temp.Path() + "/requests.log"; }
    wxString SftpHelper() const { return wxString::FromUTF8(m_keys + "/zuzozi"); }

    CTempDir m_temp;
    std::string m_keys;
};

TEST_F(KeyHelperStandin, FormatsAndProtection) {
    struct Row {
        std::string name;
        std::string keygen;
        const char* fileReply;
        const char* encryptedReply;
    };
    const std::vector<Row> rows = {
        {"openssh", "-t ed25519 -N '' -C edkey", "0", "0"},
        {"pem", "-t rsa -b 2048 -m PEM -N '' -C pem", "1", "0"},
        {"pkcs8", "-t ecdsa -m PKCS8 -N '' -C p8", "1", "0"},
        {"openssh-protected", "-t ed25519 -N secret1 -C x", "0", "1"},
        {"pem-protected", "-t rsa -b 2048 -m PEM -N secret2 -C x", "1", "1"},
    };
    for (const Row& row : rows) {
        const std::string path = Key(row.name, row.keygen);
        CKeyHelper helper(5s);
        ASSERT_TRUE(helper.Start(CKeyHelper::PathBesideSftpHelper(SftpHelper())));
        wxString reply;
        ASSERT_TRUE(helper.Send(L"file " + wxString::FromUTF8(path)));
        EXPECT_EQ(helper.Read(reply), CKeyHelper::success) << row.name;
        EXPECT_EQ(reply, row.fileReply) << row.name;
        ASSERT_TRUE(helper.Send(L"encrypted"));
        EXPECT_EQ(helper.Read(reply), CKeyHelper::success);
        EXPECT_EQ(reply, row.encryptedReply) << row.name;
        helper.Close();
    }
    // A public key, a text file and a missing file are refused with a reason.
    WriteFileText(m_keys + "/notes.txt", "hello\n");
    for (const std::string& path : {m_keys + "/openssh.pub", m_keys + "/notes.txt", m_keys + "/missing"}) {
        CKeyHelper helper(5s);
        ASSERT_TRUE(helper.Start(CKeyHelper::PathBesideSftpHelper(SftpHelper())));
        wxString reply;
        ASSERT_TRUE(helper.Send(L"file " + wxString::FromUTF8(path)));
        EXPECT_EQ(helper.Read(reply), CKeyHelper::failure) << path;
        EXPECT_FALSE(reply.empty());
    }
}

TEST_F(KeyHelperStandin, UsableKeyLoadsSilently) {
    const std::string path = Key("id_ed25519", "-t ed25519 -N '' -C 'my laptop'");
    CScriptedUser user;
    CKeyFileLoader loader(user, SftpHelper(), 5s);
    wxString file = wxString::FromUTF8(path);
    wxString comment;
    wxString data;
    ASSERT_TRUE(loader.LoadKeyFile(file, true, comment, data));
    EXPECT_EQ(file, wxString::FromUTF8(path));
    EXPECT_EQ(comment, L"my laptop");
    EXPECT_TRUE(data.StartsWith(L"ssh-ed25519 SHA256:")) << data;
    // A PEM key needs conversion, which silent mode refuses without a word.
    wxString pem = wxString::FromUTF8(Key("pem", "-t rsa -b 2048 -m PEM -N '' -C pem"));
    EXPECT_FALSE(loader.LoadKeyFile(pem, true, comment, data));
    EXPECT_TRUE(user.messages.empty());
    EXPECT_TRUE(user.questions.empty());
}

TEST_F(KeyHelperStandin, ProtectedPemIsConverted) {
    const std::string path = Key("protected.pem", "-t rsa -b 2048 -m PEM -N 'pass word' -C x");
    const std::string target = m_keys + "/out.ppk";

    // A wrong password fails the load with the helper's reason.
    {
        CScriptedUser user;
        user.password = L"wrong";
        user.saveName = wxString::FromUTF8(target);
        CKeyFileLoader loader(user, SftpHelper(), 5s);
        wxString file = wxString::FromUTF8(path);
        wxString comment;
        wxString data;
        EXPECT_FALSE(loader.LoadKeyFile(file, false, comment, data));
        ASSERT_EQ(user.messages.size(), 1u);
        EXPECT_TRUE(user.messages[0].StartsWith(L"Could not load private key: Failed to load private key: "))
            << user.messages[0];
        EXPECT_FALSE(FileExists(target));
    }

    CScriptedUser user;
    user.password = L"pass word";
    user.saveName = wxString::FromUTF8(target);
    CKeyFileLoader loader(user, SftpHelper(), 5s);
    wxString file = wxString::FromUTF8(path);
    wxString comment;
    wxString data;
    ASSERT_TRUE(loader.LoadKeyFile(file, false, comment, data));
    EXPECT_TRUE(user.messages.empty()) << user.messages[0];
    ASSERT_EQ(user.questions.size(), 1u);
    EXPECT_NE(
        user.questions[0].Find(L"is not in a format supported by Wharfside.\nThe file is also password protected"),
        wxNOT_FOUND);
    ASSERT_EQ(user.prompts.size(), 1u);
    EXPECT_TRUE(user.prompts[0].StartsWith(L"Enter the password for the file '" + wxString::FromUTF8(path) + L"'."));
    EXPECT_EQ(file, wxString::FromUTF8(target));
    EXPECT_EQ(comment, L"protected.pem");
    EXPECT_TRUE(data.StartsWith(L"ssh-rsa SHA256:")) << data;
    loader.Close();

    EXPECT_EQ(FileMode(target) & 0777, 0600u);
    EXPECT_EQ(ReadFileText(target).rfind("-----BEGIN OPENSSH PRIVATE KEY-----", 0), 0u);
    // Readable without a password, and the same key as the source.
    const std::string fromTarget = m_temp.Path() + "/target.pub";
    const std::string fromSource = m_temp.Path() + "/source.pub";
    ASSERT_EQ(
        std::system(
            ("/usr/bin/ssh-keygen -y -P '' -f '" + target + "' | cut -d' ' -f1,2 > '" + fromTarget + "'").c_str()),
        0);
    ASSERT_EQ(
        std::system(("/usr/bin/ssh-keygen -y -P 'pass word' -f '" + path + "' | cut -d' ' -f1,2 > '" + fromSource + "'")
                        .c_str()),
        0);
    EXPECT_EQ(ReadFileText(fromTarget), ReadFileText(fromSource));
    EXPECT_GT(ReadFileText(fromTarget).size(), 100u);

    const std::string log = ReadFileText(Log());
    EXPECT_EQ(log.find("pass word"), std::string::npos);
    EXPECT_EQ(log.find("wrong"), std::string::npos);
    EXPECT_NE(log.find("password ********"), std::string::npos);
}

TEST_F(KeyHelperStandin, ProtectedOpenSshKeyAsksToUnprotect) {
    const std::string path = Key("id_protected", "-t ed25519 -N pw -C mine");
    CScriptedUser user;
    user.password = L"pw";
    user.saveName = wxString::FromUTF8(path); // the source itself: refused
    CKeyFileLoader loader(user, SftpHelper(), 5s);
    wxString file = wxString::FromUTF8(path);
    wxString comment;
    wxString data;
    EXPECT_FALSE(loader.LoadKeyFile(file, false, comment, data));
    ASSERT_EQ(user.questions.size(), 1u);
    EXPECT_NE(user.questions[0].Find(L"is password protected. Password protected keyfiles are not supported"),
              wxNOT_FOUND);
    ASSERT_EQ(user.messages.size(), 1u);
    EXPECT_EQ(user.messages[0], L"Could not convert private key: Source and target file may not be the same");
}

} // namespace
