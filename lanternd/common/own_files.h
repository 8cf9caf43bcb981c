#pragma once
// The service's own files and folders (its settings, keys and certificates, its log folder), named by the
// components that use them, so that the embedded FTP server never serves them to a partner. Any thread.

#include <string>
#include <vector>

class own_files {
public:
    // Adds a file or folder; an empty path or one already named is ignored.
    static void add(const std::string& path);
    // Every path added so far, in the order of their first addition.
    static std::vector<std::string> list();
};
