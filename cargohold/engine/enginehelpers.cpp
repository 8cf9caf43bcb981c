/*
 * Tests and normalises network addresses, draws random numbers, checks dates and creates temporary
 * files. The address tests rest on one normaliser: IPv6 text is expanded to eight four-digit
 * groups, so that prefixes and digits sit at fixed positions, and IPv4-mapped addresses are then
 * handed to the IPv4 test. The file-creation mask is read once, while the program's static objects
 * are set up, and is applied later to each temporary file.
 */
#include "enginehelpers.h"

#include <wx/tokenzr.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool IsHexDigit(wxChar c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Splits colon-separated groups; false when a group is empty or not one to four hex digits.
bool SplitGroups(const wxString& text, std::vector<wxString>& groups) {
    // Empty text is a valid list of no groups, as on the left of "::1"; an empty group inside a
    // text is refused below.
    if (text.empty())
        return true;
    size_t start = 0;
    while (true) {
        size_t colon = text.find(':', start);
        wxString group = text.substr(start, colon == wxString::npos ? wxString::npos : colon - start);
        if (group.empty() || group.length() > 4)
            return false;
        groups.push_back(group);
        if (colon == wxString::npos)
            return true;
        start = colon + 1;
    }
}

// Compares text prefixes, not numbers; text that matches none of the ranges counts as routable.
bool IsRoutableIpv4(const wxString& address) {
    if (address.StartsWith(wxT("127")) || address.StartsWith(wxT("10.")) || address.StartsWith(wxT("192.168")) ||
        address.StartsWith(wxT("169.254")))
        return false;
    if (address.StartsWith(wxT("172"))) {
        size_t dot = address.find('.');
        if (dot != wxString::npos) {
            long second = 0;
            wxString rest = address.Mid(dot + 1).BeforeFirst('.');
            if (rest.ToLong(&second) && second >= 16 && second <= 31)
                return false;
        }
    }
    return true;
}

} // namespace

wxString GetIpv6LongForm(wxString address) {
    if (!address.empty() && address[0] == '[') {
        if (address.Last() != ']')
            return wxString();
        address = address.Mid(1, address.length() - 2);
    }
    address.MakeLower();
    // 39 is the longest form: eight groups of four digits and seven colons.
    if (address.empty() || address.length() > 39)
        return wxString();
    for (wxChar c : address) {
        if (c != ':' && !IsHexDigit(c))
            return wxString();
    }

    std::vector<wxString> left;
    std::vector<wxString> right;
    size_t gap = address.find(wxT("::"));
    // Without "::" all eight groups must be written out.
    if (gap == wxString::npos) {
        if (!SplitGroups(address, left) || left.size() != 8)
            return wxString();
    } else {
        // "::" may stand for no group at all, but not close the text, and occurs once.
        if (gap + 2 == address.length() || address.find(wxT("::"), gap + 1) != wxString::npos)
            return wxString();
        if (!SplitGroups(address.Left(gap), left) || !SplitGroups(address.Mid(gap + 2), right))
            return wxString();
        if (left.size() + right.size() > 8)
            return wxString();
    }

    // The groups start as zeros. Left groups fill from the front and right groups end at index 7,
    // so the gap keeps its zeros: "fe80::1" sets groups[0] to fe80 and groups[7] to 0001.
    std::vector<wxString> groups(8, wxT("0000"));
    for (size_t i = 0; i < left.size(); ++i)
        groups[i] = wxString(wxT("0000")).Left(4 - left[i].length()) + left[i];
    for (size_t i = 0; i < right.size(); ++i)
        groups[8 - right.size() + i] = wxString(wxT("0000")).Left(4 - right[i].length()) + right[i];

    wxString result;
    for (size_t i = 0; i < 8; ++i) {
        if (i)
            result += ':';
        result += groups[i];
    }
    return result;
}

// The ranges are tested from the highest character code down, so each branch needs only a lower
// bound: 'f' gives 15.
int DigitHexToDecNum(wxChar c) {
    if (c >= 'a')
        return c - 'a' + 10;
    if (c >= 'A')
        return c - 'A' + 10;
    return c - '0';
}

bool IsRoutableAddress(const wxString& address, AddressFamily family) {
    // AddressFamily::any is tested as IPv4 text too.
    if (family != AddressFamily::ipv6)
        return IsRoutableIpv4(address);

    wxString longForm = GetIpv6LongForm(address);
    // Text that is not an IPv6 address counts as not routable, unlike unknown text in the IPv4
    // test.
    if (longForm.empty())
        return false;
    // Link-local addresses start with fe8 to feb and unique local ones with fc or fd. None of
    // these begins with 0, so the special cases below need no look at them.
    if (longForm[0] != '0') {
        if (longForm.StartsWith(wxT("fe8")) || longForm.StartsWith(wxT("fe9")) || longForm.StartsWith(wxT("fea")) ||
            longForm.StartsWith(wxT("feb")))
            return false;
        if (longForm.StartsWith(wxT("fc")) || longForm.StartsWith(wxT("fd")))
            return false;
        return true;
    }
    if (longForm == wxT("0000:0000:0000:0000:0000:0000:0000:0000") ||
        longForm == wxT("0000:0000:0000:0000:0000:0000:0000:0001"))
        return false;
    if (longForm.StartsWith(wxT("0000:0000:0000:0000:0000:ffff:"))) {
        // IPv4-mapped: the last 32 bits are tested as IPv4.
        int bytes[4];
        for (int i = 0; i < 4; ++i) {
            size_t pos = 30 + (i / 2) * 5 + (i % 2) * 2;
            bytes[i] = DigitHexToDecNum(longForm[pos]) * 16 + DigitHexToDecNum(longForm[pos + 1]);
        }
        return IsRoutableIpv4(wxString::Format(wxT("%d.%d.%d.%d"), bytes[0], bytes[1], bytes[2], bytes[3]));
    }
    return true;
}

bool IsIpAddress(const wxString& address) {
    if (!GetIpv6LongForm(address).empty())
        return true;
    if (address.empty())
        return false;

    int segment = 0;
    int dots = 0;
    int digits = 0;
    for (size_t i = 0; i < address.length(); ++i) {
        wxChar c = address[i];
        if (c == '.') {
            if (i && address[i - 1] == '.')
                return false;
            if (dots == 0 && (digits == 0 || segment == 0))
                return false;
            ++dots;
            if (dots > 3)
                return false;
            segment = 0;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            segment = segment * 10 + (c - '0');
            ++digits;
            // Tested after every digit, so segment never exceeds 2559 and cannot overflow, however
            // long the text is.
            if (segment > 255)
                return false;
        } else
            return false;
    }
    return dots == 3;
}

// Expects minimum <= maximum and a span of at most 2147483647, the largest value this code takes
// rand() to return.
int GetRandomNumber(int minimum, int maximum) {
    if (minimum == maximum)
        return minimum;
    long long span = static_cast<long long>(maximum) - minimum;
    if (span == 2147483647LL)
        return static_cast<int>(minimum + static_cast<long long>(rand()));

    unsigned int range = static_cast<unsigned int>(span + 1);
    // A plain remainder would favour small results, so values from the last multiple of range
    // upwards are drawn again. For a range of 10 the limit is 2147483640, and the eight values
    // from there on are rejected.
    unsigned int limit = (2147483648U / range) * range;
    unsigned int value;
    do {
        value = static_cast<unsigned int>(rand());
    } while (value >= limit);
    return static_cast<int>(minimum + static_cast<long long>(value % range));
}

void MakeLowerAscii(wxString& text) {
    for (wxString::iterator it = text.begin(); it != text.end(); ++it) {
        wxChar c = *it;
        if (c >= 'A' && c <= 'Z')
            *it = static_cast<wxChar>(c + ('a' - 'A'));
    }
}

wxString GetDependencyVersion(int dependency) {
    // Id 0 is the TLS library the About dialog asks for; this client has none.
    if (dependency == 0)
        return wxT("unknown");
    return wxT("No such dependency");
}

bool VerifyAndSetDate(wxDateTime& date, int year, int month, int day, int hour, int minute, int second) {
    if (year < 1900 || year > 3000 || month < 0 || month > 11)
        return false;
    // The month must be in range before this cast, since the length of the month is looked up with
    // it. 29 February passes for 2024 but not for 2023.
    wxDateTime::Month m = static_cast<wxDateTime::Month>(month);
    if (day < 1 || day > wxDateTime::GetNumberOfDays(m, year))
        return false;
    // The toolkit asserts on out-of-range clock parts, so they are refused here as well.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    date.Set(static_cast<wxDateTime::wxDateTime_t>(day), m, year, static_cast<wxDateTime::wxDateTime_t>(hour),
             static_cast<wxDateTime::wxDateTime_t>(minute), static_cast<wxDateTime::wxDateTime_t>(second), 0);
    return date.IsValid();
}

namespace {

// Linux shows the mask in /proc without changing it; only without that is it set and restored, which is safe
// while the program is still starting, before any thread runs.
unsigned int ReadUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The mask is written in octal after the six characters of the label; strtoul skips the
        // blank between them.
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<unsigned int>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
    }
    mode_t const mask = umask(0);
    umask(mask);
    return mask;
}

// Set before main runs. Static objects of other source files must not depend on it, because their
// order of construction relative to this one is not fixed.
unsigned int const startupUmask = ReadUmask();

} // namespace

unsigned int GetStartupUmask() {
    return startupUmask;
}

const wxMBConv& ByteKeepingUtf8() {
    static const wxMBConvUTF8 conversion(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
    return conversion;
}

int CreateTemporaryBeside(const std::string& target, std::string& name) {
    static const char suffix[] = ".XXXXXX";
    size_t const suffixLength = sizeof(suffix) - 1;
    size_t const slash = target.rfind('/');
    size_t const baseStart = slash == std::string::npos ? 0 : slash + 1;
    // baseStart counts the slash, so a target directly under the root gives "/" rather than an
    // empty path.
    std::string const directory = baseStart ? target.substr(0, baseStart) : std::string(".");
    long limit = pathconf(directory.c_str(), _PC_NAME_MAX);
    if (limit <= 0)
        limit = NAME_MAX;
    size_t const maxName = static_cast<size_t>(limit);
    size_t const baseLength = target.size() - baseStart;
    if (baseLength > maxName) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // The temporary name keeps as much of the target's name as fits, cut before a byte that continues a UTF-8
    // sequence, so that it shows as the start of that name.
    size_t keep = baseLength;
    if (keep + suffixLength > maxName) {
        keep = maxName > suffixLength ? maxName - suffixLength : 0;
        // With a limit of 255 at most 248 bytes of the name stay. The byte tested is the first one
        // cut off; while it continues a character, the cut moves back to that character's start.
        while (keep > 0 && (static_cast<unsigned char>(target[baseStart + keep]) & 0xc0) == 0x80)
            --keep;
    }
    name = target.substr(0, baseStart + keep) + suffix;
    // mkostemp writes its choice over the six X in name, so on success name is the path of the
    // file that exists. The caller owns the descriptor, which is not inherited by programs started
    // with exec.
    int const fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd == -1)
        return -1;
    // mkostemp makes the file private; the finished file gets the usual permissions.
    fchmod(fd, 0666 & ~static_cast<mode_t>(GetStartupUmask()));
    return fd;
}
