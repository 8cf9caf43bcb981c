/*
 * Implements the helpers on top of Boost and Linux calls: text passes through Boost.Locale, paths
 * come from /proc/self/exe or HOME, and processes are probed through signals and /proc. Most
 * functions work on their arguments alone and report trouble through an empty result or false
 * instead of an exception. The path functions build on each other: the executable's path is read
 * once per call, then cut into name and folder by two pure functions that also take any given
 * path. State that outlives a call is the random generator, guarded by a mutex, and the global
 * locale, which one function replaces for the whole process.
 */
#include "common/util.h"

#include "common/loghelper.h"
#include "common/md5.h"

#include <boost/filesystem.hpp>
#include <boost/locale/encoding.hpp>
#include <boost/locale/encoding_utf.hpp>
#include <boost/thread/thread.hpp>

#include <arpa/inet.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <limits>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <mutex>
#include <random>

namespace fs = boost::filesystem;
namespace conv = boost::locale::conv;

std::string util::UnicodeToUtf8(const wchar_t* text) {
    if (!text)
        return {};
    return conv::utf_to_utf<char>(text, conv::skip);
}

std::wstring util::Utf8ToUnicode(const char* text) {
    if (!text)
        return {};
    return conv::utf_to_utf<wchar_t>(text, conv::skip);
}

std::string util::UnicodeToAnsi(const wchar_t* text) {
    if (!text)
        return {};
    // The skip policy deals with single characters that have no GBK code. The exception is for a
    // conversion that cannot be set up at all, such as an unsupported charset, and then the result
    // is empty.
    try {
        return conv::from_utf(std::wstring(text), "GBK", conv::skip);
    } catch (const std::exception&) {
        return {};
    }
}

std::wstring util::AnsiToUnicode(const char* text) {
    if (!text)
        return {};
    try {
        return conv::to_utf<wchar_t>(std::string(text), "GBK", conv::skip);
    } catch (const std::exception&) {
        return {};
    }
}

// Expects 0 to 15 and gives upper-case digits: 10 + 55 is 65, the code of 'A', and 9 + 48 is 57,
// the code of '9'.
char ToHex(unsigned char x) {
    return static_cast<char>(x > 9 ? x + 55 : x + 48);
}

// Takes one hex digit in either case, so 'A' and 'a' both give 10. There is no error value; the
// caller has to pass a hex digit.
unsigned char FromHex(unsigned char x) {
    if (x >= 'A' && x <= 'Z')
        return x - 'A' + 10;
    if (x >= 'a' && x <= 'z')
        return x - 'a' + 10;
    return x - '0';
}

// Unlike FromHex it marks a character that is no hex digit, with -1.
int Char2Int(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads two characters, so both must exist. "4a" gives 4 * 16 | 10 = 74, the letter J. The mask
// brings the result back to one byte when a digit was -1: "1G" gives 16 | -1, which is -1 and
// becomes 255.
int Str2Bin(const char* two) {
    return ((Char2Int(two[0]) * 16) | Char2Int(two[1])) & 0xFF;
}

std::string util::UrlEncode(const std::string& text) {
    std::string out;
    // In the worst case each byte turns into "%" and two digits.
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        // isalnum follows the C locale and may accept bytes above 127; the second test keeps those
        // encoded whatever the locale is. The unsigned type matters too, as isalnum must not get a
        // negative char.
        if (std::isalnum(c) && c < 0x80) {
            out += static_cast<char>(c);
        } else if (c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // The high half comes first: E4 gives 14 and 4, written as "E4".
            out += ToHex(c >> 4);
            out += ToHex(c & 0x0F);
        }
    }
    return out;
}

std::string util::UrlDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            // The bound checked above ensures that both digits lie inside the text. In "%4" the
            // index is 0 and the size 2, so 0 + 2 < 2 fails and the "%" is copied as it is.
            out += static_cast<char>(Str2Bin(text.c_str() + i + 1));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace {

template <typename Str> void split_any(std::vector<Str>& out, const Str& text, const Str& separator) {
    // An empty separator would be found at start again and again without moving it, and the loop
    // would never end, so the text is passed on whole.
    if (separator.empty()) {
        out.push_back(text);
        return;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t pos = text.find(separator, start);
        if (pos == Str::npos) {
            // start may equal the text's length here, which substr allows: "a," gives "a" and then
            // an empty item. Empty text likewise gives one empty item.
            out.push_back(text.substr(start));
            return;
        }
        out.push_back(text.substr(start, pos - start));
        start = pos + separator.size();
    }
}

} // namespace

// A null separator is treated as an empty one, so the text is appended unsplit.
void util::splitstring(std::vector<std::string>& out, const std::string& text, const char* separator) {
    split_any(out, text, std::string(separator ? separator : ""));
}

void util::splitstring(std::vector<std::wstring>& out, const std::wstring& text, const wchar_t* separator) {
    split_any(out, text, std::wstring(separator ? separator : L""));
}

std::string util::GetInnerString(const std::string& text, const std::string& start, const std::string& end) {
    const std::size_t s = text.find(start);
    if (s == std::string::npos)
        return {};
    const std::size_t from = s + start.size();
    // The search begins behind the start marker, so equal markers work: "==x==" yields "x".
    const std::size_t e = text.find(end, from);
    if (e == std::string::npos)
        return {};
    return text.substr(from, e - from);
}

int util::wtoi(const wchar_t* text) {
    // wcstol skips leading blanks, accepts a sign and stops at the first other character: "
    // -42abc" gives -42, and text without digits gives 0.
    return text ? static_cast<int>(std::wcstol(text, nullptr, 10)) : 0;
}

std::wstring util::Int2WString(int value) {
    return std::to_wstring(value);
}

std::string util::Int2String(int value) {
    return std::to_string(value);
}

int64_t util::GetCurrentStamp64(bool) {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string util::getTimeString(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own structure; localtime would share one static result
    // between threads.
    localtime_r(&now, &local);
    char buffer[64] = {0};
    std::strftime(buffer, sizeof buffer, format, &local);
    return buffer;
}

void util::sleep(unsigned int milliseconds) {
    // Boost's sleep is an interruption point: a boost::thread that is interrupted during it leaves
    // by an exception.
    boost::this_thread::sleep_for(boost::chrono::milliseconds(milliseconds));
}

std::string util::getExePath() {
    char buffer[512] = {0};
    // readlink writes no terminator, so one byte of the zeroed buffer is left out of its reach. A
    // path longer than 511 bytes is cut there.
    if (::readlink("/proc/self/exe", buffer, sizeof buffer - 1) < 0)
        return {};
    return buffer;
}

std::wstring util::getExePathW() {
    return Utf8ToUnicode(getExePath().c_str());
}

std::wstring util::exeNameOf(const std::wstring& path) {
    std::wstring p = path;
    for (auto& c : p)
        if (c == L'\\')
            c = L'/';
    const std::size_t slash = p.rfind(L'/');
    if (slash == std::wstring::npos)
        return L"PindleRemote";
    std::wstring name = p.substr(slash + 1);
    // The last dot counts: "my.tool.bin" gives "my.tool". A name whose sole dot is its first
    // character becomes empty.
    const std::size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos)
        name = name.substr(0, dot);
    return name;
}

std::wstring util::dirOf(const std::wstring& path) {
    std::wstring p = path;
    for (auto& c : p)
        if (c == L'\\')
            c = L'/';
    std::size_t slash = p.rfind(L'/');
    if (slash == std::wstring::npos)
        return {};
    p = p.substr(0, slash);
    // For "/a//b" the cut at the last slash leaves "/a/", and this takes off the remaining one. A
    // file directly under the root gives an empty folder.
    if (!p.empty() && p.back() == L'/')
        p = p.substr(0, p.size() - 1);
    return p;
}

std::wstring util::getExeNameW() {
    return exeNameOf(getExePathW());
}

std::string util::getExeDirpath() {
    return UnicodeToUtf8(getExeDirpathW().c_str());
}

std::wstring util::getExeDirpathW() {
    return dirOf(getExePathW());
}

// Goes two levels up from the executable: the folder that holds the executable's own folder.
std::wstring util::getMacContentsPath() {
    return dirOf(getExeDirpathW());
}

std::wstring util::getLinuxResourcePath() {
    return L"/opt/" + getExeNameW() + L"/";
}

int64_t util::GetCurrPID() {
    return static_cast<int64_t>(::getpid());
}

std::string util::homeDir() {
    const char* home = std::getenv("HOME");
    if (home && *home) {
        std::string h(home);
        // Longer values are cut to 265 bytes, not rejected.
        return h.size() > 265 ? h.substr(0, 265) : h;
    }
    struct passwd pw {};
    struct passwd* found = nullptr;
    // getpwuid_r stores the strings in this buffer and pw_dir points into it; returning a
    // std::string copies the text before the buffer goes away.
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/tmp";
}

std::wstring util::getAppDataPath(const std::wstring& folder) {
    std::wstring path = Utf8ToUnicode(homeDir().c_str());
    if (!folder.empty()) {
        // Adds the slash only where HOME has none, so the folder name is not preceded by two.
        if (path.empty() || path.back() != L'/')
            path += L'/';
        path += folder;
    }
    path += L'/';
    const std::string narrow = UnicodeToUtf8(path.c_str());
    // With an error code the check does not throw. The result of mkdir is not looked at: the path
    // is returned even if the folder could not be created, so callers must expect that opening
    // files there can fail.
    boost::system::error_code ec;
    if (!fs::is_directory(narrow, ec))
        ::mkdir(narrow.c_str(), 0700);
    return path;
}

std::string util::getUserPath() {
    std::string path = homeDir() + "/";
    std::size_t pos;
    // Each replacement shortens the path by one, so the loop ends; repeating it also reduces
    // longer runs, "///" to "//" to "/".
    while ((pos = path.find("//")) != std::string::npos)
        path.replace(pos, 2, "/");
    return path;
}

bool util::IsFileExistent(const std::string& path) {
    boost::system::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec)
        return false;
    // status follows symbolic links, so a link to a file passes and a link whose target is missing
    // does not. Pipes, sockets and devices pass as well.
    return fs::exists(st) && !fs::is_directory(st);
}

bool util::IsFileExistentW(const std::wstring& path) {
    return IsFileExistent(UnicodeToUtf8(path.c_str()));
}

bool util::delFile(const std::wstring& path, const std::string& tag) {
    const std::string narrow = UnicodeToUtf8(path.c_str());
    boost::system::error_code ec;
    // Nothing to remove is not a failure.
    if (!fs::exists(fs::symlink_status(narrow, ec)))
        return true;
    for (int attempt = 0; attempt < 3; ++attempt) {
        ec.clear();
        // remove also takes an empty directory and removes a symbolic link itself, not its target.
        const bool removed = fs::remove(narrow, ec);
        // If another process deleted the path in the meantime, remove returns false without an
        // error, and the missing path counts as success.
        if (!ec && (removed || !fs::exists(fs::symlink_status(narrow, ec))))
            return true;
        LOG_ERROR(tag) << "delFile|"
                       << loghelper::kv("errCode", ec.category().name() + std::string(":") + std::to_string(ec.value()))
                       << loghelper::kv("path", narrow) << loghelper::kv("msg", "del file failed.");
        // The pause follows the last attempt too, so a lasting failure blocks the caller for about
        // 1200 ms.
        util::sleep(400);
    }
    return false;
}

bool util::resolveDomain(const std::string& name, std::string& ip) {
    addrinfo hints{};
    // Asking for IPv4 alone is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) == 0 && result) {
        char text[INET_ADDRSTRLEN] = {0};
        // Just the first address of the list is used, and it has to be turned into text before the
        // list is freed.
        const auto* addr = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
        ::inet_ntop(AF_INET, &addr->sin_addr, text, sizeof text);
        ::freeaddrinfo(result);
        ip = text;
        LOG_INFO("") << "resolveDomain|" << loghelper::kv("strDomain", name) << loghelper::kv("ip", ip)
                     << loghelper::kv("msg", "ok");
        return true;
    }
    if (result)
        ::freeaddrinfo(result);
    LOG_ERROR("") << "resolveDomain|" << loghelper::kv("strDomain", name) << loghelper::kv("ip", ip)
                  << loghelper::kv("msg", "parse domain failed.");
    return false;
}

namespace {
// The program name the kernel keeps for a process (at most 15 bytes); empty when it cannot be read.
std::string processComm(const std::string& pid) {
    // The id may also be "self", which the kernel resolves to the calling process.
    std::FILE* file = std::fopen(("/proc/" + pid + "/comm").c_str(), "r");
    if (!file)
        return {};
    char name[64] = {};
    const bool read = std::fgets(name, sizeof name, file) != nullptr;
    std::fclose(file);
    if (!read)
        return {};
    std::string text(name);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}
} // namespace

bool util::IsProcessExist(unsigned long pid) {
    // kill treats 0 as the caller's own process group, and a value beyond pid_t could turn
    // negative and name a group as well; neither stands for one process.
    if (pid == 0 || pid > static_cast<unsigned long>(std::numeric_limits<pid_t>::max()))
        return false;
    // EPERM: the process exists but belongs to someone else.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    // A reused process id names another program: the process that owned the id has ended.
    const std::string comm = processComm(std::to_string(pid));
    // The name is empty if the process ended after the signal probe. The explicit test is needed
    // because two unreadable names would otherwise compare equal.
    return !comm.empty() && comm == processComm("self");
}
bool util::get_pinfo(int&, int&, int&, float&) {
    return true;
}
bool util::read_config(const std::wstring&, const std::wstring&, int, const std::wstring&) {
    return false;
}
// Nothing is stored although true is returned; reading afterwards still gives false or an empty
// string.
bool util::write_config(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&) {
    return true;
}
std::wstring util::read_config_string(const std::wstring&, const std::wstring&, const std::wstring&,
                                      const std::wstring&) {
    return {};
}

std::string util::getmd5(const std::string& text) {
    return MD5(text).toString();
}

int util::random() {
    static std::mutex lock;
    // The static is initialised once, on the first call, even with several threads. Mixing in the
    // process id gives different seeds to processes that start in the same millisecond.
    static std::mt19937 engine(static_cast<std::uint32_t>(GetCurrentStamp64()) ^
                               static_cast<std::uint32_t>(::getpid()));
    std::lock_guard<std::mutex> hold(lock);
    // Drawing a number changes the engine, so the lock is held for it. Clearing the top bit keeps
    // the 32-bit value non-negative as an int.
    return static_cast<int>(engine() & 0x7FFFFFFFu);
}

std::locale util::environmentLocale() {
    try {
        // The constructor throws when the environment names a locale that is not installed.
        return std::locale("");
    } catch (const std::exception&) {
        return std::locale::classic();
    }
}

void util::setDefaultLocale() {
    const std::locale env = environmentLocale();
    // Classic punctuation keeps digit grouping and decimal commas out of streamed numbers, so
    // 1234567 is not written as "1.234.567". Streams that already exist keep the locale they were
    // created with, so the call belongs before those that should follow it.
    std::locale::global(env.combine<std::numpunct<char>>(std::locale::classic())
                            .combine<std::numpunct<wchar_t>>(std::locale::classic()));
}
