/*
 * Finds, parses and unpacks the service's INI settings into members that the getters hand out as
 * copies. Start-up looks for the file, stores its path, warns when its mode is too open and then
 * loads it; a later reload starts from the stored path. Parsing fills a separate tree that
 * replaces the kept one only on success, so a missing or malformed file leaves the earlier values
 * standing. A smaller reader at the end follows the same pattern for another section.
 */
#include "common/remote_config.h"

#include "common/loghelper.h"
#include "common/own_files.h"
#include "common/util.h"

#include <boost/property_tree/ini_parser.hpp>

#include <sys/stat.h>

#include <cstdio>

namespace pt = boost::property_tree;

namespace {

// Parses an INI file; on a parse error prints the path and the parser's message.
bool parse_ini(const std::string& path, pt::ptree& tree, std::string& error) {
    // ini_parser_error derives from std::exception, so it has to be caught first or the line
    // number would be lost. A success empties error, which clears the message of an earlier
    // failure.
    try {
        pt::ptree fresh;
        pt::read_ini(path, fresh);
        tree.swap(fresh);
        error.clear();
        return true;
    } catch (const pt::ini_parser_error& e) {
        error = e.message() + " (line " + std::to_string(e.line()) + ")";
    } catch (const std::exception& e) {
        error = e.what();
    }
    std::printf("configfile invalid, %s, %s\n", path.c_str(), error.c_str());
    std::fflush(stdout);
    LOG_ERROR("") << "remote_config::reloadConfig|" << loghelper::kv("path", path) << loghelper::kv("msg", error);
    return false;
}

// The fallback stands in for an absent key only: "servername=" with nothing after it yields an
// empty text.
std::wstring text_of(const pt::ptree& section, const char* key, const char* fallback) {
    return util::Utf8ToUnicode(section.get<std::string>(key, fallback).c_str());
}

// A missing key and a value that is not wholly a number both give 0, so "12x" reads as 0, not 12.
int int_of(const pt::ptree& section, const char* key) {
    const auto value = section.get_optional<int>(key);
    return value ? *value : 0;
}

} // namespace

void remote_config::initConfig(const std::string& path) {
    m_path = path;
    reloadConfig();
}

// Writes the members without a lock, so no other thread may be reading them through the getters
// meanwhile.
bool remote_config::reloadConfig() {
    if (!util::IsFileExistent(m_path))
        return false;
    pt::ptree tree;
    if (!parse_ini(m_path, tree, m_lastError))
        return false;
    m_tree.swap(tree);
    // Without a [set] section the lookups run on an empty tree and each setting takes its default.
    // Otherwise the reference points into m_tree, which must not be swapped while set is in use.
    static const pt::ptree empty;
    const auto found = m_tree.get_child_optional("set");
    const pt::ptree& set = found ? *found : empty;
    version = text_of(set, "version", "1.0.0.2");
    serverport = text_of(set, "serverport", "");
    servername = text_of(set, "servername", "tolvinscreenhost");
    viewername = text_of(set, "viewername", "tolvinpeerglass");
    transfername = text_of(set, "transfername", "tolvincargohold");
    log_screenhost = int_of(set, "log_screenhost");
    accesskey = set.get<std::string>("accesskey", "");
    ftp_anonymous_password = set.get<std::string>("ftp_anonymous_password", "8068259");
    ftp_myuser_password = set.get<std::string>("ftp_myuser_password", "ToKelbrund");
    cafile = set.get<std::string>("cafile", "");
    // Whoever could write over the trusted authorities could make the TLS links trust a certificate of their own.
    own_files::add(cafile);
    upload_signkey = set.get<std::string>("upload_signkey", "Qm4tR7w");
    websocket_origins = set.get<std::string>("websocket_origins", "");
    const auto most = set.get_optional<int>("websocket_max_connections");
    // Zero, a negative number or an unreadable value gives 256, so 0 means neither unlimited nor
    // none.
    websocket_max_connections = most && *most > 0 ? *most : 256;
    // The system's own bounds: idle and interval 1 to 32767 s, at most 127 probes.
    const auto within = [&set](const char* key, int low, int high, int fallback) {
        // A value outside the bounds is replaced, not clamped: keepalive_count=200 gives the
        // default 3, not 127.
        const auto v = set.get_optional<int>(key);
        return v && *v >= low && *v <= high ? *v : fallback;
    };
    // Fresh defaults rather than the current keepalive: a key removed from the file goes back to
    // its built-in value on reload.
    const link_keepalive defaults;
    keepalive.idle_s = within("keepalive_idle_s", 1, 32767, defaults.idle_s);
    keepalive.interval_s = within("keepalive_interval_s", 1, 32767, defaults.interval_s);
    keepalive.count = within("keepalive_count", 1, 127, defaults.count);
    keepalive.user_timeout_ms = within("keepalive_user_timeout_ms", 1, 3600000, defaults.user_timeout_ms);
    const auto pairs = set.get_optional<int>("partner_pairs_max");
    partner_pairs_max = pairs && *pairs > 0 ? *pairs : 128;
    // The access key and the FTP passwords are secrets: none of them goes to the log.
    LOG_INFO("") << "remote_config::reloadConfig|" << loghelper::kv("path", m_path) << loghelper::kv("version", version)
                 << loghelper::kv("serverport", serverport) << loghelper::kv("servername", servername)
                 << loghelper::kv("viewername", viewername) << loghelper::kv("transfername", transfername)
                 << loghelper::kv("log_screenhost", log_screenhost) << loghelper::kv("cafile", cafile)
                 << loghelper::kv("accesskey_set", !accesskey.empty())
                 << loghelper::kv("websocket_origins", websocket_origins)
                 << loghelper::kv("websocket_max_connections", websocket_max_connections)
                 << loghelper::kv("keepalive_idle_s", keepalive.idle_s)
                 << loghelper::kv("keepalive_interval_s", keepalive.interval_s)
                 << loghelper::kv("keepalive_count", keepalive.count)
                 << loghelper::kv("keepalive_user_timeout_ms", keepalive.user_timeout_ms)
                 << loghelper::kv("partner_pairs_max", partner_pairs_max);
    return true;
}

// Only existence decides: a file beside the executable that fails to parse is not passed over for
// the second one. resourceDir has to end in a slash, since none is added.
std::string remote_config::findConfigFile(const std::wstring& exeDir, const std::wstring& resourceDir) {
    const std::wstring first = exeDir + L"/serverset.ini";
    if (util::IsFileExistentW(first))
        return util::UnicodeToUtf8(first.c_str());
    const std::wstring second = resourceDir + L"serverset.ini";
    if (util::IsFileExistentW(second))
        return util::UnicodeToUtf8(second.c_str());
    return {};
}

bool remote_config::loadAtStartup() {
    const std::wstring exeDir = util::getExeDirpathW();
    const std::wstring resourceDir = util::getLinuxResourcePath();
    const std::string path = findConfigFile(exeDir, resourceDir);
    if (path.empty()) {
        std::printf("configfile not found, %s, %s\n", util::UnicodeToUtf8((exeDir + L"/serverset.ini").c_str()).c_str(),
                    util::UnicodeToUtf8((resourceDir + L"serverset.ini").c_str()).c_str());
        std::fflush(stdout);
        return false;
    }
    // Has to precede reloadConfig(), which takes the path from here.
    m_path = path;
    if (readableByOthers(path))
        LOG_WARN("") << "remote_config::loadAtStartup|" << loghelper::kv("path", path)
                     << loghelper::kv("msg", "the settings file is readable by group or others; it holds the access "
                                             "key: make it 0600");
    return reloadConfig();
}

// stat follows a link, so the target's mode counts: 0640 & 0044 leaves 0040, hence true, while
// 0600 leaves 0. A failed stat gives false.
bool remote_config::readableByOthers(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

void config_base::initConfig(const std::string& path) {
    m_path = path;
    reloadConfig();
}

// The parser's message stays in a local, so callers learn only that the load failed. Without a
// [default] section the texts become empty and the numbers 0.
bool config_base::reloadConfig() {
    if (!util::IsFileExistent(m_path))
        return false;
    pt::ptree tree;
    std::string error;
    if (!parse_ini(m_path, tree, error))
        return false;
    m_tree.swap(tree);
    static const pt::ptree empty;
    const auto found = m_tree.get_child_optional("default");
    const pt::ptree& section = found ? *found : empty;
    log_dir_path_linux = text_of(section, "log_dir_path_linux", "");
    log_file_name = text_of(section, "log_file_name", "");
    log_level = int_of(section, "log_level");
    nodelay_flag = int_of(section, "nodelay_flag");
    return true;
}
