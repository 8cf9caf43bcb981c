#pragma once
// The bytes of the relay command channel: the 78-byte connection string, the 334-byte handshake reply with its
// notice text, and the frames (10-byte big-endian header, then the text). Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <string>

namespace cmd_wire {

constexpr std::size_t kConnStringLen = 78;
constexpr std::size_t kReplyLen = 334;
constexpr std::size_t kReplyHeadLen = 78;
constexpr std::size_t kNoticeLen = 256;
constexpr std::size_t kHeaderLen = 10;
// Largest payload a receiver takes (one less than its 16,384-byte buffer); also the largest text sent.
constexpr std::size_t MAX_CLIENT_PACK_LEN = 0x3FFF;

enum : std::uint16_t {
    UM_NOTICE_DATA_CONN = 7998,
    UM_HEARTBEAT = 7999,
    UM_CLOSE_CONNECT = 8029,
};

struct frame_header {
    std::uint16_t length = 0;
    std::uint16_t reserved = 0;
    std::uint16_t id = 0;
    std::uint32_t param = 0;
};

// Network byte order both ways; the reserved field is written as 0 and read as it stands.
void encode_header(std::uint16_t length, std::uint16_t id, std::uint32_t param, std::uint8_t* out);
frame_header decode_header(const std::uint8_t* in);

// Whether a text fits the 16-bit length and the receivers' limit.
inline bool fits_frame(std::size_t text_length) {
    return text_length <= MAX_CLIENT_PACK_LEN;
}
// Header and text into out (kHeaderLen + text.size() bytes); only the low 32 bits of param travel.
// Precondition: fits_frame(text.size()).
void encode_frame(std::uint16_t id, std::uint64_t param, const std::string& text, std::uint8_t* out);

// "c" for the driver side, "d" otherwise; the identifier cut or blank-padded to 64 bytes; the channel id.
std::string connection_string(bool driver, const std::string& identifier_utf8, const std::string& conn_id);

// The notice text of a complete reply: from byte 78 up to the first zero byte, at most 256 bytes.
std::string notice_text(const std::uint8_t* reply);

// A text as it may go to the log: the value of every "identifier=" item (the data channels' join key) and
// "directkey=" item (the key of direct heads) is masked, and so is the whole text of a 7998 that carries
// the bare identifier.
std::string mask_for_log(std::uint16_t id, const std::string& text);

// A data channel's connection string as it may go to the log: its kind and channel id, the identifier masked.
std::string mask_conn_string(const std::string& connflag);

} // namespace cmd_wire
