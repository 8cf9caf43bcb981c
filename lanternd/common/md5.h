#pragma once
// MD5 message digest (RFC 1321) computed in memory; a value type, used from one thread at a time.

#include <cstdint>
#include <fstream>
#include <string>

class MD5 {
public:
    MD5();
    MD5(const void* input, std::size_t length);
    explicit MD5(const std::string& text);
    explicit MD5(std::ifstream& in);

    void reset();
    void update(const unsigned char* input, std::size_t length);
    void update(const void* input, std::size_t length);
    void update(const std::string& text);
    // Reads the stream in blocks of 1,024 bytes to its end and closes it; a failed stream is left alone.
    void update(std::ifstream& in);

    // Finishes the hash on the first call after the last update; the 16 digest bytes.
    const unsigned char* digest();
    // The digest as 32 lower-case hex digits.
    std::string toString();
    static std::string bytesToHexString(const unsigned char* input, std::size_t length);

private:
    void final();
    void transform(const unsigned char block[64]);

    static const char HEX[16];

    uint32_t state_[4];
    uint32_t count_[2]; // bits hashed, low word first
    unsigned char buffer_[64];
    unsigned char digest_[16];
    bool finished_;
};
