/*
 * Encodes bytes three at a time into four characters and decodes through a running bit
 * accumulator, both based on one alphabet that value_of inverts by character range.
 */
#include "common/base64.h"

namespace {
const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
} // namespace

std::string Base64::encode64(const std::string& data) {
    std::string out;
    // Rounds up to whole groups of four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The addition stays on the left because data.size() - 2 would wrap around for inputs shorter
    // than two bytes.
    for (; i + 2 < data.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                           (static_cast<unsigned char>(data[i + 1]) << 8) | static_cast<unsigned char>(data[i + 2]);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    const std::size_t rest = data.size() - i;
    if (rest == 1) {
        const unsigned v = static_cast<unsigned char>(data[i]) << 16;
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string Base64::decode64(const std::string& text) {
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (unsigned char c : text) {
        if (c == '=')
            break;
        const int v = value_of(c);
        if (v < 0)
            continue;
        // Bits already written out are not cleared; they shift off the top of the unsigned value,
        // and the mask below hides them.
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        // At most 6 bits wait between characters, so one character completes at most one byte.
        // "TQ==" gives 19 and 16, or 1232 in 12 bits; 1232 >> 4 is 77, 'M', and the 4 bits left
        // over are dropped.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}
