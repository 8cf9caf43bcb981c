/*
 * Splits a query string into a caller's map, which keeps the entries it already has under other
 * keys.
 */
#include "common/remote_utils.h"

#include "common/util.h"

#include <vector>

void CRemoteUtils::ParseUrlParam(const std::string& text, std::map<std::string, std::string>& out) {
    std::vector<std::string> items;
    util::splitstring(items, text, "&");
    for (const auto& item : items) {
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos)
            continue;
        // "a=b=c" stores "b=c" under "a".
        out[item.substr(0, eq)] = item.substr(eq + 1);
    }
}
