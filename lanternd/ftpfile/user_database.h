#pragma once
// The FTP server's accounts: `Permission` bits, the immutable account record `FtpUser` and the store
// `UserDatabase`, filled on the thread that starts the server and read by sessions on the network io thread
// (every call takes the store's lock; records never change, so sessions read them without one).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

enum Permission : uint32_t {
    ReadFile = 0x1,
    WriteFile = 0x2,
    AppendFile = 0x4,
    DeleteFile = 0x8,
    RenameFile = 0x10,
    ListDir = 0x20,
    MakeDir = 0x40,
    RemoveDir = 0x80,
    RenameDir = 0x100,
    AllRights = 0x1FF,
};

// One account; the name is the key under which the store keeps it.
class FtpUser {
public:
    FtpUser(const std::string& password, const std::string& root_path, Permission permissions,
            std::set<std::string> hidden_names = {})
        : password_(password), root_path_(root_path), permissions_(permissions),
          hidden_names_(std::move(hidden_names)) {}

    const std::string& password() const { return password_; }
    // The local directory that FTP path "/" stands for, exactly as given.
    const std::string& rootPath() const { return root_path_; }
    Permission permissions() const { return permissions_; }
    bool may(Permission bit) const { return (permissions_ & bit) != 0; }
    // Names directly under the root that this account never sees, reads or writes (the service's own folders).
    const std::set<std::string>& hiddenNames() const { return hidden_names_; }

private:
    const std::string password_;
    const std::string root_path_;
    const Permission permissions_;
    const std::set<std::string> hidden_names_;
};

class UserDatabase {
public:
    UserDatabase() = default;
    UserDatabase(const UserDatabase&) = delete;
    UserDatabase& operator=(const UserDatabase&) = delete;

    // False when the name is taken (an anonymous name once the anonymous account exists).
    bool addUser(const std::string& username, const std::string& password, const std::string& local_root_path,
                 Permission permissions, const std::set<std::string>& hidden_names = {});
    // The account, or empty when there is none or the password differs; the anonymous account takes any password.
    std::shared_ptr<FtpUser> getUser(const std::string& username, const std::string& password) const;

private:
    // The empty name, "ftp" and "anonymous", compared exactly.
    static bool isUsernameAnonymousUser(const std::string& username);

    mutable std::mutex users_mutex_;
    std::map<std::string, std::shared_ptr<FtpUser>> users_;
    std::shared_ptr<FtpUser> anonymous_user_;
};
