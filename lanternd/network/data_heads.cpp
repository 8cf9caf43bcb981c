/*
 * Reads and writes the heads that open data connections. Both parsers split the text at "_" and
 * return a result whose valid flag stays false unless the checks they make pass. On the sending
 * side encode_direct_head builds the text and seal_direct_head adds the proof; on the receiving
 * side admit_sealed_head checks proof and nonce, while parse_direct_head and direct_digest_matches
 * read the fields and the digest without looking at the proof.
 */
#include "network/data_heads.h"

#include "common/util.h"
#include "network/conn_strings.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace data_heads {

namespace {

// A decimal number as the heads carry it: leading white space and a sign allowed, reading stops at the first
// other byte, no digits give 0; the value wraps like the 64-bit reader it stands for, callers keep 32 bits.
std::int64_t read_number(const std::string& field) {
    std::size_t i = 0;
    while (i < field.size() && std::isspace(static_cast<unsigned char>(field[i])))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        negative = field[i++] == '-';
    std::uint64_t value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
        value = value * 10 + static_cast<std::uint64_t>(field[i] - '0');
    // Negating in unsigned arithmetic is defined for every value: "-5" becomes 2^64 - 5, which
    // converts to -5.
    return static_cast<std::int64_t>(negative ? ~value + 1 : value);
}

// Empty fields are kept, so the result has one entry more than there are separators: "1__2" gives
// "1", "" and "2", and an empty text gives one empty field.
std::vector<std::string> split_fields(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t sep = text.find('_', start);
        if (sep == std::string::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, sep - start));
        start = sep + 1;
    }
}

std::int32_t low32(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) & 0xFFFFFFFFu));
}

} // namespace

common_head parse_common_head(const std::uint8_t* head, std::size_t length) {
    common_head out;
    if (length < kCommonLen)
        return out;
    // Bytes after the 20th are ignored. In "5_4000_4005_" followed by 8 filler bytes the filler is
    // the fourth field; it must hold no "_" and is not read otherwise.
    const std::vector<std::string> fields = split_fields(std::string(reinterpret_cast<const char*>(head), kCommonLen));
    if (fields.size() != 4)
        return out;
    const std::int64_t id = read_number(fields[0]);
    const std::int64_t port = read_number(fields[1]);
    const std::int64_t sum = read_number(fields[2]);
    // The sign is tested after the cut to 32 bits, so 4294967295 counts as -1 and is refused.
    if (low32(id) < 0)
        return out;
    // Both sides are compared modulo 2^32, so a sum that wrapped at 32 bits in the sender still
    // matches.
    if (static_cast<std::uint32_t>(sum) !=
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(id) + static_cast<std::uint64_t>(port)))
        return out;
    out.valid = true;
    out.controller_id = low32(id);
    out.dstport = low32(port);
    return out;
}

direct_head parse_direct_head(const std::uint8_t* head, std::size_t length) {
    direct_head out;
    if (length < kHeadLen)
        return out;
    // strchr also finds the terminating zero of its string, so a zero letter needs its own test.
    if (!std::strchr("abefgh", head[0]) || head[0] == 0)
        return out;
    const char* text = reinterpret_cast<const char*>(head) + 1;
    // The text runs to the first zero byte, at most 77 bytes, so the last field also holds the
    // digest and the channel id.
    const std::vector<std::string> fields = split_fields(std::string(text, ::strnlen(text, kHeadLen - 1)));
    if (fields.size() < 3)
        return out;
    out.valid = true;
    out.for_upnp = fields[0] == "1";
    out.controller_id = low32(read_number(fields[1]));
    // The identifier may itself contain "_", so more than five fields are accepted. A pair id
    // above the signed range is written negative and comes back through the cast: 4294967295
    // travels as "-1".
    if (fields.size() >= 5) {
        out.has_pair_ids = true;
        out.sender_pair = static_cast<uint32_t>(read_number(fields[2]));
        out.receiver_pair = static_cast<uint32_t>(read_number(fields[3]));
    }
    return out;
}

bool direct_digest_matches(const std::uint8_t* head, std::size_t length, const std::wstring& identifier) {
    if (length < kHeadLen)
        return false;
    // The name field: bytes 1 to 64, blank-padded; its identifier ends in the 32 digest digits.
    std::string name(reinterpret_cast<const char*>(head) + 1, ::strnlen(reinterpret_cast<const char*>(head) + 1, 64));
    // The digest sits at the end of the text, not of the 64-byte field, so the padding has to go
    // before the last 32 bytes are taken.
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    if (name.size() < 32)
        return false;
    const std::string expected = util::getmd5(util::UnicodeToAnsi(identifier.c_str()));
    return name.compare(name.size() - 32, 32, expected) == 0;
}

std::string encode_direct_head(bool driver, bool for_upnp, uint32_t sender_pair, uint32_t receiver_pair,
                               const std::wstring& identifier, int controller_id, const std::string& conn_id) {
    const std::string name =
        conn_strings::generateDataDirectIdentifier(for_upnp, sender_pair, receiver_pair, identifier, controller_id);
    // The last two arguments select the direct kind, hence "a" or "b". The length follows conn_id
    // here; seal_direct_head is what brings it to 78 bytes.
    return conn_strings::genFullConnFlag(driver, name, conn_id, false, true);
}

std::string seal_direct_head(const std::string& head, const std::string& partner_key, const std::string& binding,
                             bool partner_unkeyed) {
    if (partner_unkeyed) {
        std::string out = head;
        out.resize(kHeadLen, ' ');
        return out;
    }
    return direct_proof::seal(head, partner_key, binding);
}

bool admit_sealed_head(const std::uint8_t* head, std::size_t length, const std::string& key, const std::string& binding,
                       direct_proof::nonce_record& nonces) {
    if (length != kSealedLen)
        return false;
    std::string nonce;
    // The length test above must come first, because verify reads 174 bytes without knowing the
    // length. The nonce is recorded only after the proof holds, so a head with a wrong proof
    // neither uses up a nonce nor pushes an older one out of the record.
    return direct_proof::verify(head, key, nonce, binding) && nonces.use(nonce);
}

} // namespace data_heads
