#pragma once
// The service's own files and folders (its program folder, settings, keys and certificates, its log folder, the
// programs it starts), named by the components that use them, so that the embedded FTP server never serves them
// to a partner. Each is known by identity (device and inode) from the moment it is named, so that moving it or a
// folder above it does not free it. Any thread.

#include <sys/types.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

class own_files {
public:
    using identity = std::pair<dev_t, ino_t>;

    // What is kept at one moment.
    struct kept_set {
        // The files and folders themselves, and the links that name them: never served.
        std::set<identity> objects;
        // Every folder above one of them (by its name and by its resolved path): never renamed or removed.
        std::set<identity> holders;
        // The paths as named, looked up again by with_current().
        std::vector<std::string> paths;

        // Adds what the path names now (nothing for a path that does not exist) and remembers the path.
        void take(const std::string& path);
        // A program: the path, every link on the way to its resolved target, that target and the folder that
        // holds it (a library planted beside it would be loaded with it).
        void takeProgram(const std::string& path);
        // This set with what its paths name now added: a file named before it was made is kept once it exists.
        kept_set with_current() const;
    };

    // Adds a file or folder, taking its identity now; an empty path or one already named is ignored.
    static void add(const std::string& path);
    // A program the service starts (kept_set::takeProgram).
    static void addProgram(const std::string& path);
    // The executable and its folder, the resource folder, the settings file, the data folder and the programs
    // that the settings name (screen server, viewer, client). Called when the service starts; again is harmless.
    static void addServiceFiles();

    // The identities taken when each was named, with what the paths name now.
    static kept_set current();
    // Every path added so far, in the order of their first addition.
    static std::vector<std::string> list();
};
