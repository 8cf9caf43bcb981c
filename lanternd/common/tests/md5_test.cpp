/*
 * Checks the MD5 and Base64 helpers against published test vectors and against each other's ways
 * in. A digest can be built in one call, from pieces or from a file stream, and has to be the same
 * each time. The lengths are chosen around the 64-byte block, where buffering and padding take
 * different paths.
 */
#include "common/base64.h"
#include "common/md5.h"
#include "common/util.h"

#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

TEST(MD5, Rfc1321SuiteAndBlockBoundaries) {
    // MD5 padding takes one marker byte and an eight-byte length. 55 + 9 is exactly 64 and fits
    // one block, while 56 + 9 is 65 and spills into a second.
    const std::pair<std::string, const char*> rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {std::string(80, '\0'), nullptr}, // replaced below by the digits text
        // Padding fits the last block (55), needs one more block (56), and follows a full block (63, 64, 65).
        {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
        {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
        {std::string(63, 'x'), "7dc2ca208106a2f703567bdff99d8981"},
        {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
        {std::string(65, 'x'), "1bc932052302d074bdec39795fe00cf6"},
    };
    for (const auto& [text, hex] : rows) {
        // The row without a digest is a placeholder; its case is checked after the loop, where the
        // text is built from ten digits repeated eight times.
        if (!hex)
            continue;
        EXPECT_EQ(util::getmd5(text), hex) << text.size();
    }
    std::string digits;
    for (int i = 0; i < 8; ++i)
        digits += "1234567890";
    EXPECT_EQ(util::getmd5(digits), "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(MD5, IncrementalUpdatesEqualOneShotAndDigestDoesNotEndTheMessage) {
    const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    MD5 md5;
    // 62 characters in steps of 7 give eight full pieces and a last one of 6, as substr() stops at
    // the end of the text.
    for (std::size_t i = 0; i < text.size(); i += 7)
        md5.update(text.substr(i, 7));
    EXPECT_EQ(md5.toString(), "d174ab98d277d9f5a5611c2c9f419d9f");

    MD5 partial(std::string("ab"));
    // Reading the digest must leave the running state alone, or the update that follows would hash
    // the padding as well.
    EXPECT_EQ(partial.toString(), util::getmd5("ab"));
    partial.update(std::string("c")); // continues "ab", not the padded block
    EXPECT_EQ(partial.toString(), "900150983cd24fb0d6963f7d28e17f72");
    partial.reset();
    EXPECT_EQ(partial.toString(), "d41d8cd98f00b204e9800998ecf8427e");
    const unsigned char raw[3] = {'a', 'b', 'c'};
    // The temporary MD5 lives until the end of the full expression, so the bytes from digest() can
    // still be read when they are converted.
    EXPECT_EQ(MD5::bytesToHexString(MD5(raw, 3).digest(), 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(MD5, HashesAFileStreamInBlocks) {
    testsupport::temp_dir tmp;
    const std::string path = tmp.str() + "data";
    std::string content;
    // 3000 bytes are 46 full blocks (2944 bytes) and a rest of 56, so the test covers the block
    // loop as well as a padding that needs an extra block.
    for (int i = 0; i < 3000; ++i)
        content += static_cast<char>('a' + i % 26);
    std::ofstream(path, std::ios::binary) << content;
    std::ifstream in(path, std::ios::binary);
    MD5 md5(in);
    // The constructor reads the stream to its end and closes it, so the caller cannot go on using
    // it.
    EXPECT_FALSE(in.is_open());
    EXPECT_EQ(md5.toString(), util::getmd5(content));
    std::ifstream missing(tmp.str() + "absent");
    // A stream that failed to open gives the digest of an empty message and no error. A caller who
    // has to tell the two apart must check the stream beforehand.
    MD5 none(missing);
    EXPECT_EQ(none.toString(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Base64, Rfc4648VectorsBothWays) {
    const std::pair<const char*, const char*> rows[] = {{"", ""},
                                                        {"f", "Zg=="},
                                                        {"fo", "Zm8="},
                                                        {"foo", "Zm9v"},
                                                        {"foob", "Zm9vYg=="},
                                                        {"fooba", "Zm9vYmE="},
                                                        {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, coded] : rows) {
        EXPECT_EQ(Base64::encode64(plain), coded);
        EXPECT_EQ(Base64::decode64(coded), plain);
    }
    // The length keeps the zero byte in the input. The bits of ff 00 10 split into the values 63,
    // 48, 0 and 16, which are "/", "w", "A" and "Q".
    EXPECT_EQ(Base64::encode64(std::string("\xff\x00\x10", 3)), "/wAQ");
    EXPECT_EQ(Base64::decode64("Zg==Zm8="), "f"); // decoding stops at the first "="
}
