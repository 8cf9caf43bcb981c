/*
 * Computes MD5 digests step by step. update counts the input bits and collects bytes in buffer_,
 * and transform mixes each full block of 64 bytes into state_. digest calls final once to pad the
 * message and fill digest_, then returns the stored result until more input arrives. final puts
 * the running state back, so a caller may read a digest in the middle and go on hashing.
 */
#include "common/md5.h"

#include <cstring>

namespace {

// n must lie between 1 and 31, since a shift by 32 is undefined; the table S stays within 4 to 23.
inline uint32_t rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}
// Chooses bit by bit: y where x is 1, z where x is 0.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (~x & z);
}
// The same choice with z as the selector: x where z is 1, y where it is 0.
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) {
    return (x & z) | (y & ~z);
}
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) {
    return y ^ (x | ~z);
}

// Writes the low byte first whatever the host's byte order: 0x67452301 gives 01 23 45 67. length
// counts bytes and must be a multiple of 4.
void encode(unsigned char* out, const uint32_t* in, std::size_t length) {
    for (std::size_t i = 0, j = 0; j < length; ++i, j += 4) {
        out[j] = static_cast<unsigned char>(in[i] & 0xff);
        out[j + 1] = static_cast<unsigned char>((in[i] >> 8) & 0xff);
        out[j + 2] = static_cast<unsigned char>((in[i] >> 16) & 0xff);
        out[j + 3] = static_cast<unsigned char>((in[i] >> 24) & 0xff);
    }
}

// The reverse of encode. Each byte is widened before its shift, because a byte of 0x80 or more
// moved 24 places would not fit a signed int.
void decode(uint32_t* out, const unsigned char* in, std::size_t length) {
    for (std::size_t i = 0, j = 0; j < length; ++i, j += 4)
        out[i] = static_cast<uint32_t>(in[j]) | (static_cast<uint32_t>(in[j + 1]) << 8) |
                 (static_cast<uint32_t>(in[j + 2]) << 16) | (static_cast<uint32_t>(in[j + 3]) << 24);
}

// One set bit, then zeros. final takes between 1 and 64 bytes of it, so 64 are enough.
const unsigned char PADDING[64] = {0x80};

// Per-round shift amounts and the sine-derived constants of RFC 1321, in step order.
const int S[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                   14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                   4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};
const uint32_t K[64] = {0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
                        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
                        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
                        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
                        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
                        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
                        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
                        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

} // namespace

const char MD5::HEX[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

MD5::MD5() {
    reset();
}

MD5::MD5(const void* input, std::size_t length) {
    reset();
    update(input, length);
}

MD5::MD5(const std::string& text) {
    reset();
    update(text);
}

MD5::MD5(std::ifstream& in) {
    reset();
    update(in);
}

void MD5::reset() {
    finished_ = false;
    count_[0] = count_[1] = 0;
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
    std::memset(buffer_, 0, sizeof buffer_);
    std::memset(digest_, 0, sizeof digest_);
}

// index is the number of bytes waiting in buffer_, taken from the bit count. With 60 waiting and
// 100 arriving, 4 complete the block, 64 are hashed straight from the input and 32 stay in
// buffer_. Clearing finished_ makes the next digest call compute again.
void MD5::update(const unsigned char* input, std::size_t length) {
    finished_ = false;
    std::size_t index = (count_[0] >> 3) & 0x3f;
    const uint64_t bits = static_cast<uint64_t>(length) << 3;
    const uint32_t low = static_cast<uint32_t>(bits);
    // A sum smaller than what was added has wrapped: 0xfffffff8 plus 16 gives 8, so one is carried
    // to the high word.
    if ((count_[0] += low) < low)
        ++count_[1];
    // Lengths of 512 MiB and more have bits beyond the low word.
    count_[1] += static_cast<uint32_t>(bits >> 32);

    const std::size_t partLen = 64 - index;
    std::size_t i = 0;
    if (length >= partLen) {
        std::memcpy(&buffer_[index], input, partLen);
        transform(buffer_);
        for (i = partLen; i + 63 < length; i += 64)
            transform(&input[i]);
        index = 0;
    }
    // The test also keeps a null input of length 0 away from memcpy.
    if (length > i)
        std::memcpy(&buffer_[index], &input[i], length - i);
}

void MD5::update(const void* input, std::size_t length) {
    update(static_cast<const unsigned char*>(input), length);
}

void MD5::update(const std::string& text) {
    update(text.data(), text.size());
}

void MD5::update(std::ifstream& in) {
    if (!in)
        return;
    char block[1024];
    while (!in.eof()) {
        in.read(block, sizeof block);
        // The last block is usually short, and such a read sets the fail bit too; its bytes are
        // therefore hashed before the state is looked at.
        const std::streamsize got = in.gcount();
        if (got > 0)
            update(block, static_cast<std::size_t>(got));
        // A read error without end of file would otherwise keep the loop running for ever.
        if (!in && !in.eof())
            break;
    }
    in.close();
}

// The pointer leads into this object: it ends with the object, and reset or a digest taken after
// more input overwrites the bytes.
const unsigned char* MD5::digest() {
    if (!finished_) {
        finished_ = true;
        final();
    }
    return digest_;
}

std::string MD5::toString() {
    return bytesToHexString(digest(), 16);
}

std::string MD5::bytesToHexString(const unsigned char* input, std::size_t length) {
    std::string out;
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        out += HEX[input[i] >> 4];
        out += HEX[input[i] & 0x0f];
    }
    return out;
}

// Pads to 56 bytes modulo 64 and adds the 8-byte length, which completes the last block. 3 bytes
// get 53 of padding and make 64; 60 bytes have no room left for the length, get 60 and make 128.
void MD5::final() {
    unsigned char bits[8];
    uint32_t oldState[4];
    uint32_t oldCount[2];
    std::memcpy(oldState, state_, sizeof oldState);
    std::memcpy(oldCount, count_, sizeof oldCount);
    unsigned char oldBuffer[64];
    std::memcpy(oldBuffer, buffer_, sizeof oldBuffer);

    // The length has to be saved before the padding, because update counts the padding as well.
    encode(bits, count_, 8);
    const std::size_t index = (count_[0] >> 3) & 0x3f;
    const std::size_t padLen = index < 56 ? 56 - index : 120 - index;
    update(PADDING, padLen);
    update(bits, 8);
    encode(digest_, state_, 16);

    // Keep the running state, so that a later update continues the message instead of the padding.
    std::memcpy(state_, oldState, sizeof oldState);
    std::memcpy(count_, oldCount, sizeof oldCount);
    std::memcpy(buffer_, oldBuffer, sizeof oldBuffer);
    // Set again here, since the update calls above have cleared it.
    finished_ = true;
}

// g is the message word used in a step. The first 16 steps take the words in order, later rounds
// jump: step 16 uses word 1, step 17 word 6.
void MD5::transform(const unsigned char block[64]) {
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t x[16];
    decode(x, block, 64);
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = F(b, c, d);
            g = i;
        } else if (i < 32) {
            f = G(b, c, d);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = H(b, c, d);
            g = (3 * i + 5) % 16;
        } else {
            f = I(b, c, d);
            g = (7 * i) % 16;
        }
        // Computed before the variables move on, because it needs the old values of all four. The
        // sums are meant to wrap at 32 bits.
        const uint32_t next = b + rotl(a + f + K[i] + x[g], S[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}
