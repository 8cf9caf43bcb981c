#pragma once
// Stateless helpers of the service: string conversions, URL coding, splitting, time stamps, the executable's
// paths, per-user folders, files, host lookup, MD5 and random numbers. Any thread may call them.

#include <cstdint>
#include <locale>
#include <string>
#include <vector>

class util {
public:
    util() {}
    ~util() {}

    // Text conversion; characters that cannot be converted are skipped.
    static std::string UnicodeToUtf8(const wchar_t* text);
    static std::wstring Utf8ToUnicode(const char* text);
    static std::string UnicodeToAnsi(const wchar_t* text); // GBK
    static std::wstring AnsiToUnicode(const char* text);   // GBK

    // URL coding, byte by byte.
    static std::string UrlEncode(const std::string& text);
    // "+" is a blank, "%" and two characters one byte; a "%" with fewer than two characters after it is
    // copied as it stands.
    static std::string UrlDecode(const std::string& text);

    // Appends the substrings between separators (empty ones included) and always the rest after the last one.
    static void splitstring(std::vector<std::string>& out, const std::string& text, const char* separator);
    static void splitstring(std::vector<std::wstring>& out, const std::wstring& text, const wchar_t* separator);
    // The text between the first start marker and the first end marker after it; empty when either is missing.
    static std::string GetInnerString(const std::string& text, const std::string& start, const std::string& end);
    static int wtoi(const wchar_t* text);
    static std::wstring Int2WString(int value);
    static std::string Int2String(int value);

    // Milliseconds since the epoch (system clock); the argument has no effect.
    static int64_t GetCurrentStamp64(bool unused = false);
    // Local time through strftime, at most 63 characters.
    static std::string getTimeString(const char* format);
    static void sleep(unsigned int milliseconds);

    // The executable (from /proc/self/exe) and its folders.
    static std::string getExePath();
    static std::wstring getExePathW();
    static std::wstring getExeNameW();
    static std::string getExeDirpath();
    static std::wstring getExeDirpathW();
    static std::wstring getMacContentsPath();
    static std::wstring getLinuxResourcePath();
    static int64_t GetCurrPID();
    // The rules behind the functions above, for a given path.
    static std::wstring exeNameOf(const std::wstring& path);
    static std::wstring dirOf(const std::wstring& path);

    // HOME joined with the folder name and "/"; the folder is created (0700, one level) when missing.
    static std::wstring getAppDataPath(const std::wstring& folder);
    // HOME with "/" appended, every "//" made "/".
    static std::string getUserPath();
    // HOME, or the account's home directory when HOME is unset or empty.
    static std::string homeDir();

    // True for an existing path that is not a directory.
    static bool IsFileExistentW(const std::wstring& path);
    static bool IsFileExistent(const std::string& path);
    // Removes one file, up to three attempts 400 ms apart; a path that does not exist succeeds at once.
    static bool delFile(const std::wstring& path, const std::string& tag);

    // IPv4 address of a host name as dotted text; ip is left as it was when the name cannot be resolved.
    static bool resolveDomain(const std::string& name, std::string& ip);

    // True while a process of that id runs this same program (its /proc/<pid>/comm equals ours); a process of
    // another user counts as running.
    static bool IsProcessExist(unsigned long pid);
    // No-ops on this platform.
    static bool get_pinfo(int& a, int& b, int& c, float& d);
    static bool read_config(const std::wstring& a, const std::wstring& b, int c, const std::wstring& d);
    static bool write_config(const std::wstring& a, const std::wstring& b, const std::wstring& c,
                             const std::wstring& d);
    static std::wstring read_config_string(const std::wstring& a, const std::wstring& b, const std::wstring& c,
                                           const std::wstring& d);

    // The connection strings, data identifiers and transaction ids are built in network/conn_strings.h.
    // MD5 of the bytes as 32 lower-case hex digits.
    static std::string getmd5(const std::string& text);

    // A number from 0 to 2^31 - 1 from the process's generator, seeded once from the clock; thread-safe.
    static int random();

    // The environment's locale (std::locale("")), or the classic one when the environment names a locale
    // the machine lacks.
    static std::locale environmentLocale();
    // Makes the environment's locale with the classic number punctuation the process-wide default.
    static void setDefaultLocale();
};

char ToHex(unsigned char x);
unsigned char FromHex(unsigned char x);
int Char2Int(char c);
int Str2Bin(const char* two);
