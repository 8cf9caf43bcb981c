/*
 * Checks the account store through addUser and getUser: how the anonymous names share one record,
 * how ordinary names and passwords are compared, and how long a record lives. Accounts are added
 * first and then looked up, with refused adds in between to show that they change nothing. The
 * first two tests also compare the captured console text in full, so wording and order of the
 * messages count.
 */
#include "ftpfile/user_database.h"

#include "ftpfile/ftp_console.h"

#include <gtest/gtest.h>

namespace {
// Captures the store's console lines while it lives.
struct console_capture {
    std::string out, err;
    console_capture() {
        // The sink holds this object's address, so the destructor must replace it before the two
        // strings go away.
        ftp_console::setSink([this](ftp_console::stream s, const std::string& line) {
            (s == ftp_console::stream::out ? out : err) += line + "\n";
        });
    }
    ~console_capture() { ftp_console::setSink({}); }
};
} // namespace

TEST(UserDatabase, AnonymousNamesShareOneAccount) {
    console_capture console;
    UserDatabase db;
    // With no anonymous account added yet, even a name that needs no matching password yields an
    // empty pointer.
    EXPECT_FALSE(db.getUser("anonymous", "x"));
    EXPECT_TRUE(db.addUser("anonymous", "8068259", "/home/u/", AllRights));
    // "ftp" leads to the slot "anonymous" already filled; the loop below proves that the first
    // root and rights survived the refusal.
    EXPECT_FALSE(db.addUser("ftp", "other", "/elsewhere/", ReadFile));
    EXPECT_EQ(console.out, "Successfully added anonymous user.\n");
    EXPECT_EQ(console.err, "Error adding user with username \"ftp\". The username denotes the anonymous user, which "
                           "is already present.\n");
    for (const auto& login : {std::pair<const char*, const char*>{"ftp", "anything"},
                              {"anonymous", ""},
                              {"", ""},
                              {"anonymous", "8068259"}}) {
        auto user = db.getUser(login.first, login.second);
        ASSERT_TRUE(user) << login.first;
        EXPECT_EQ(user->rootPath(), "/home/u/");
        EXPECT_EQ(user->permissions(), AllRights);
    }
}

TEST(UserDatabase, OrdinaryAccountsNeedTheirExactPassword) {
    console_capture console;
    UserDatabase db;
    EXPECT_TRUE(db.addUser("MyUser", "ToKelbrund", "/home/u/", AllRights));
    EXPECT_FALSE(db.addUser("MyUser", "changed", "/x/", ReadFile));
    EXPECT_EQ(console.err, "Error adding user with username \"MyUser\". The user already exists.\n");
    EXPECT_TRUE(db.addUser("Anonymous", "cap", "/c/", ListDir));
    EXPECT_EQ(console.out, "Successfully added user \"MyUser\".\nSuccessfully added user \"Anonymous\".\n");

    EXPECT_TRUE(db.getUser("MyUser", "ToKelbrund"));
    EXPECT_FALSE(db.getUser("MyUser", "tokelbrund"));
    EXPECT_FALSE(db.getUser("MyUser", "ToKelbrund "));
    // The refused second add must not have replaced the stored password.
    EXPECT_FALSE(db.getUser("MyUser", "changed"));
    EXPECT_FALSE(db.getUser("myuser", "ToKelbrund"));
    EXPECT_FALSE(db.getUser("Anonymous", "x"));
    ASSERT_TRUE(db.getUser("Anonymous", "cap"));
    EXPECT_EQ(db.getUser("Anonymous", "cap")->rootPath(), "/c/");
    // No anonymous account was added: the ordinary "Anonymous" is not it.
    EXPECT_FALSE(db.getUser("anonymous", "cap"));
}

TEST(UserDatabase, RecordsOutliveTheStore) {
    console_capture console;
    std::shared_ptr<FtpUser> kept;
    {
        // The store dies at the end of this block, and the shared pointer alone keeps the record
        // alive.
        UserDatabase db;
        db.addUser("u", "p", "/r/", RenameFile);
        kept = db.getUser("u", "p");
    }
    ASSERT_TRUE(kept);
    // The rights are 0x10: masking with RenameFile (0x10) leaves a bit, masking with RenameDir
    // (0x100) leaves 0.
    EXPECT_TRUE(kept->may(RenameFile));
    EXPECT_FALSE(kept->may(RenameDir));
}
