/*
 * Builds the names of channels out of printf-style heads and MD5 digests. The generate functions
 * draw the clock and random values and hand them to the format functions, which depend only on
 * their arguments. Both kinds of data identifier end in finish_identifier, and genFullConnFlag
 * then fits such a name into its fixed 64-byte field between the kind letter and the channel id.
 */
#include "network/conn_strings.h"

#include "common/util.h"

#include <cstdarg>
#include <cstdio>

namespace conn_strings {

std::string genFullConnFlag(bool side, std::string name, std::string id, bool cmdChannel, bool directChannel) {
    char kind;
    if (cmdChannel)
        kind = side ? 'c' : 'd';
    else if (directChannel)
        kind = side ? 'a' : 'b';
    else
        kind = side ? 'e' : 'f';
    // Counts bytes, not characters, and pads with blanks, which is why readers of the field strip
    // trailing blanks. With the letter and the two "==" the string is 69 bytes plus the id, so a
    // 9-byte id gives 78.
    name.resize(64, ' ');
    std::string out;
    out.reserve(69 + id.size());
    out += kind;
    out += name;
    out += "==";
    out += id;
    out += "==";
    return out;
}

namespace {

// Cuts or pads the head to 32 bytes, drops its blanks, and appends the 32-digit MD5 of the identifier.
std::string finish_identifier(std::string head, char pad, const std::string& ansi) {
    // The cut comes before the blanks are dropped, so a head with two blanks among its 32 bytes
    // ends up 30 long and the identifier 62. The digest is therefore found from the end, not at a
    // fixed offset.
    head.resize(32, pad);
    std::string out;
    out.reserve(64);
    for (char c : head)
        if (c != ' ')
            out += c;
    out += util::getmd5(ansi);
    return out;
}

std::string printf_string(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printf_string(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and args stays fresh for
    // the pass that writes.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, format, args);
    va_end(args);
    return out;
}

} // namespace

std::string formatDataIdentifier(const std::wstring& identifier, int controllerid, bool secondForm,
                                 const std::string& timeText, int64_t stampMs, int random) {
    const std::string ansi = util::UnicodeToAnsi(identifier.c_str());
    std::string head;
    // The 32-byte cut limits how much identifier text survives: controller 26 gives "1001a_", 6
    // bytes, and an 8-byte timeText leaves 18 for it. The digest still covers the whole
    // identifier.
    if (secondForm)
        head = printf_string("2%04x_%lld%05d%s", static_cast<unsigned>(controllerid), static_cast<long long>(stampMs),
                             random, ansi.c_str());
    else
        head = printf_string("1%04x_%s%s", static_cast<unsigned>(controllerid), timeText.c_str(), ansi.c_str());
    return finish_identifier(head, '_', ansi);
}

std::string generateDataIdentifier(const std::wstring& identifier, int controllerid, bool secondForm) {
    return formatDataIdentifier(identifier, controllerid, secondForm, util::getTimeString("%d%H%M%S"),
                                util::GetCurrentStamp64(), util::random());
}

std::string generateDataDirectIdentifier(bool flag, unsigned int first, unsigned int second,
                                         const std::wstring& identifier, int controllerid) {
    const std::string ansi = util::UnicodeToAnsi(identifier.c_str());
    const std::string head = printf_string("%d_%d_%d_%d_%s", flag ? 1 : 0, controllerid, static_cast<int>(first),
                                           static_cast<int>(second), ansi.c_str());
    return finish_identifier(head, '=', ansi);
}

std::string formatTransid(const std::wstring& identifier, int first, int second, const std::string& timeText) {
    const std::string md5 = util::getmd5(util::UnicodeToAnsi(identifier.c_str()));
    return printf_string("%s%s-%d%04d", md5.substr(0, 12).c_str(), timeText.c_str(), first, second);
}

std::string generateTransid(const std::wstring& identifier, int first, int second) {
    return formatTransid(identifier, first, second, util::getTimeString("%d%H%M%S"));
}

} // namespace conn_strings
