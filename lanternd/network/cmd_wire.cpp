/*
 * Encodes and decodes the command channel's frames, whose ten-byte header has its numbers in
 * big-endian order, and builds or reads the fixed-length texts that go with them. Two further
 * helpers hide secrets in such texts before they are logged. The functions keep no state, and the
 * caller supplies buffers that are large enough.
 */
#include "network/cmd_wire.h"

#include "network/conn_strings.h"

#include <cstring>

namespace cmd_wire {

// Writes ten bytes to out, high byte first: length 0x0102 becomes 01 02. Bytes 2 and 3 are sent as
// zero and come back as `reserved` in decode_header.
void encode_header(std::uint16_t length, std::uint16_t id, std::uint32_t param, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(length >> 8);
    out[1] = static_cast<std::uint8_t>(length);
    out[2] = 0;
    out[3] = 0;
    out[4] = static_cast<std::uint8_t>(id >> 8);
    out[5] = static_cast<std::uint8_t>(id);
    out[6] = static_cast<std::uint8_t>(param >> 24);
    out[7] = static_cast<std::uint8_t>(param >> 16);
    out[8] = static_cast<std::uint8_t>(param >> 8);
    out[9] = static_cast<std::uint8_t>(param);
}

frame_header decode_header(const std::uint8_t* in) {
    frame_header h;
    h.length = static_cast<std::uint16_t>((in[0] << 8) | in[1]);
    h.reserved = static_cast<std::uint16_t>((in[2] << 8) | in[3]);
    h.id = static_cast<std::uint16_t>((in[4] << 8) | in[5]);
    // Widened before the shift, since a byte of 0x80 or more shifted by 24 would not fit a signed
    // int.
    h.param = (static_cast<std::uint32_t>(in[6]) << 24) | (static_cast<std::uint32_t>(in[7]) << 16) |
              (static_cast<std::uint32_t>(in[8]) << 8) | static_cast<std::uint32_t>(in[9]);
    return h;
}

// out needs room for the header plus the text. The length field has 16 bits, so text must stay
// within 65535 bytes; of param the low 32 bits are sent.
void encode_frame(std::uint16_t id, std::uint64_t param, const std::string& text, std::uint8_t* out) {
    encode_header(static_cast<std::uint16_t>(text.size()), id, static_cast<std::uint32_t>(param & 0xFFFFFFFFu), out);
    if (!text.empty())
        std::memcpy(out + kHeaderLen, text.data(), text.size());
}

std::string connection_string(bool driver, const std::string& identifier_utf8, const std::string& conn_id) {
    std::string s = conn_strings::genFullConnFlag(driver, identifier_utf8, conn_id, true, false);
    // Pads with spaces, or cuts, to the exact length.
    s.resize(kConnStringLen, ' ');
    return s;
}

std::string notice_text(const std::uint8_t* reply) {
    const char* begin = reinterpret_cast<const char*>(reply + kReplyHeadLen);
    // The search is bounded, so a text that fills its field without a zero byte is taken whole.
    const void* zero = std::memchr(begin, 0, kNoticeLen);
    const std::size_t length = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - begin) : kNoticeLen;
    return std::string(begin, length);
}

std::string mask_for_log(std::uint16_t id, const std::string& text) {
    static const std::string keys[] = {"identifier=", "directkey="};
    // Without any "=" there is no key to mask by, so the whole text is hidden.
    if (id == UM_NOTICE_DATA_CONN && text.find('=') == std::string::npos)
        return text.empty() ? text : "***";
    if (text.find(keys[0]) == std::string::npos && text.find(keys[1]) == std::string::npos)
        return text;
    std::string out;
    std::size_t pos = 0;
    // With "<=" a trailing "&" still yields its empty last piece and is kept in the output.
    while (pos <= text.size()) {
        std::size_t amp = text.find('&', pos);
        if (amp == std::string::npos)
            amp = text.size();
        if (pos > 0)
            out += '&';
        const std::string* masked = nullptr;
        // Keys match just at the start of a piece: "identifier=abc&x=1" becomes
        // "identifier=***&x=1".
        for (const auto& key : keys)
            if (text.compare(pos, key.size(), key) == 0)
                masked = &key;
        if (masked)
            out += *masked + "***";
        else
            out.append(text, pos, amp - pos);
        pos = amp + 1;
    }
    return out;
}

std::string mask_conn_string(const std::string& connflag) {
    // kind letter, the 64-byte identifier, "==", the channel id, "=="
    if (connflag.size() < 67)
        return connflag.empty() ? connflag : "***";
    // Offset 65 skips the letter and the 64 identifier bytes, so the result reads like
    // "C***==7==".
    return connflag.substr(0, 1) + "***" + connflag.substr(65);
}

} // namespace cmd_wire
