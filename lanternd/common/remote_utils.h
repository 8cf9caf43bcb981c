#pragma once
// Query-string texts ("key=value&key=value") and three operations that do nothing on this platform.
// Static only; any thread.

#include <map>
#include <string>

// Kind of screen server; this platform has kind 2.
enum eScreenhost { eScreenhost_Default = 0, eScreenhost_Windows = 1, eScreenhost_Linux = 2 };

class CRemoteUtils {
public:
    virtual ~CRemoteUtils() = default;

    // Adds the pairs of the text to the map: items split at "&", the key before a item's first "=", the
    // value after it; items without "=" are skipped; a later key replaces an earlier one. No decoding.
    static void ParseUrlParam(const std::string& text, std::map<std::string, std::string>& out);

    static int DoEvents() { return 0; }
    static bool IsWin7OrLater() { return false; }
    static eScreenhost getScreenhost() { return eScreenhost_Linux; }
};
