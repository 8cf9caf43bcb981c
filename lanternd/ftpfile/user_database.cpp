/*
 * Adds accounts and looks them up under one mutex. Both paths first ask whether the name is an
 * anonymous one, which selects a single separate slot; other names go to a map keyed by the exact
 * name.
 */
#include "ftpfile/user_database.h"

#include "ftpfile/ftp_console.h"

bool UserDatabase::addUser(const std::string& username, const std::string& password, const std::string& local_root_path,
                           Permission permissions, const std::set<std::string>& hidden_names) {
    std::lock_guard<std::mutex> hold(users_mutex_);
    // Tested before the map is touched, so users_ never gets an entry under an anonymous name.
    if (isUsernameAnonymousUser(username)) {
        if (anonymous_user_) {
            ftp_console::err("Error adding user with username \"" + username +
                             "\". The username denotes the anonymous user, which is already present.");
            return false;
        }
        anonymous_user_ = std::make_shared<FtpUser>(password, local_root_path, permissions, hidden_names);
        ftp_console::out("Successfully added anonymous user.");
        return true;
    }
    // emplace would keep the old record anyway, but without this test the success line would still
    // be printed.
    if (users_.count(username)) {
        ftp_console::err("Error adding user with username \"" + username + "\". The user already exists.");
        return false;
    }
    users_.emplace(username, std::make_shared<FtpUser>(password, local_root_path, permissions, hidden_names));
    ftp_console::out("Successfully added user \"" + username + "\".");
    return true;
}

std::shared_ptr<FtpUser> UserDatabase::getUser(const std::string& username, const std::string& password) const {
    std::lock_guard<std::mutex> hold(users_mutex_);
    if (isUsernameAnonymousUser(username))
        return anonymous_user_;
    auto it = users_.find(username);
    // An unknown name and a wrong password give the same empty result.
    if (it == users_.end() || it->second->password() != password)
        return {};
    return it->second;
}

bool UserDatabase::isUsernameAnonymousUser(const std::string& username) {
    return username.empty() || username == "ftp" || username == "anonymous";
}
