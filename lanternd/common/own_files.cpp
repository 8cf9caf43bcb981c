#include "common/own_files.h"

#include <algorithm>
#include <mutex>

namespace {
std::mutex& paths_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::vector<std::string>& paths() {
    static std::vector<std::string> named;
    return named;
}
} // namespace

void own_files::add(const std::string& path) {
    if (path.empty())
        return;
    std::lock_guard<std::mutex> hold(paths_mutex());
    auto& named = paths();
    if (std::find(named.begin(), named.end(), path) == named.end())
        named.push_back(path);
}

std::vector<std::string> own_files::list() {
    std::lock_guard<std::mutex> hold(paths_mutex());
    return paths();
}
