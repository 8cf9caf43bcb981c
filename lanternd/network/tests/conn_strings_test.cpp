/*
 * Fixes the exact bytes of connection strings, data identifiers and transaction ids. Where time,
 * stamp and random number are arguments, the results are compared with literals; where the clock
 * supplies them, with patterns that leave only the varying digits and letters open.
 */
#include "network/conn_strings.h"

#include <gtest/gtest.h>

#include <regex>

TEST(util_identifiers, ConnectionStringKindLetters) {
    struct row {
        bool cmd, direct, side;
        char letter;
    };
    // The direct flag counts only when cmd is false: a command string is "c" or "d" by side alone,
    // a data string "a" or "b" when direct and "e" or "f" otherwise.
    const row rows[] = {{true, true, true, 'c'},   {true, false, true, 'c'},  {true, true, false, 'd'},
                        {true, false, false, 'd'}, {false, true, true, 'a'},  {false, true, false, 'b'},
                        {false, false, true, 'e'}, {false, false, false, 'f'}};
    for (const auto& r : rows)
        EXPECT_EQ(conn_strings::genFullConnFlag(r.side, "n", "1", r.cmd, r.direct)[0], r.letter)
            << r.cmd << r.direct << r.side;
}

TEST(util_identifiers, ConnectionStringLayoutIsByteExact) {
    const std::string cmd = conn_strings::genFullConnFlag(true, "abcdefghi", "800000000", true, false);
    EXPECT_EQ(cmd, "cabcdefghi" + std::string(55, ' ') + "==800000000==");
    EXPECT_EQ(cmd.size(), 78u);

    const std::string name64(64, 'n');
    EXPECT_EQ(conn_strings::genFullConnFlag(false, name64, "id", false, false), "f" + name64 + "==id==");
    EXPECT_EQ(conn_strings::genFullConnFlag(false, name64 + "X", "id", false, false), "f" + name64 + "==id==");
    EXPECT_EQ(conn_strings::genFullConnFlag(true, "", "", false, true), "a" + std::string(64, ' ') + "====");
    EXPECT_EQ(conn_strings::genFullConnFlag(true, "", "", false, true).size(), 69u);
    // Unlike the name, the id is not cut: 1 + 64 + 2 + 190 + 2 = 259 bytes.
    const std::string id190(190, '9');
    EXPECT_EQ(conn_strings::genFullConnFlag(true, "x", id190, false, false).size(), 259u);
}

TEST(util_identifiers, DataIdentifierBytes) {
    const std::wstring abc = L"abcdefghijklmnopqrstuvwxyz";
    // This is the MD5 of all 26 letters: the hash covers the whole identifier even where the head
    // keeps only 18, 8 or 3 bytes of it.
    const std::string md5abc = "c3fcd3d76192e4007dfb496cca67e13b";
    struct row {
        std::wstring identifier;
        int controller;
        bool second;
        int64_t stamp;
        int random;
        std::string expected;
    };
    // The head is normally 32 bytes, but blanks do not get replaced by padding. 70000 is 0x11170,
    // so the prefix takes 15 bytes, "a b c" counts as 5 and the padding is 12; without the two
    // blanks 30 remain, hence the total of 62 checked below.
    const row rows[] = {
        // First form: 14-byte head, the first 18 bytes of the identifier.
        {abc, 10, false, 0, 0, "1000a_05140307abcdefghijklmnopqr" + md5abc},
        // Second form: 13-digit stamp and 5-digit random leave 8 bytes, a 10-digit random 3.
        {abc, 10, true, 1709647387512, 42, "2000a_170964738751200042abcdefgh" + md5abc},
        {abc, 10, true, 1709647387512, 2147483647, "2000a_17096473875122147483647abc" + md5abc},
        // Short heads are padded with "_".
        {L"ab", 1, false, 0, 0, "10001_05140307ab________________187ef4436122d1cc2f40dc2b92f0eba0"},
        // Blanks leave the head; ids above 0xffff take more than four digits.
        {L"a b c", 70000, false, 0, 0, "111170_05140307abc____________06f0760ec7f18687a7fbc0ddbf1b1722"},
        // The identifier is hashed in GBK.
        {L"\u4e2d\u6587", 3, false, 0, 0,
         "10003_31235959\xd6\xd0\xce\xc4" + std::string(14, '_') + "bcce109775e8e1972e9f5fcda3e12895"},
    };
    for (const auto& r : rows) {
        const std::string time = r.identifier == L"\u4e2d\u6587" ? "31235959" : "05140307";
        EXPECT_EQ(conn_strings::formatDataIdentifier(r.identifier, r.controller, r.second, time, r.stamp, r.random),
                  r.expected);
    }
    EXPECT_EQ(conn_strings::formatDataIdentifier(abc, 10, false, "05140307", 0, 0).size(), 64u);
    EXPECT_EQ(conn_strings::formatDataIdentifier(L"a b c", 70000, false, "05140307", 0, 0).size(), 62u);
}

TEST(util_identifiers, DataIdentifierFromTheClock) {
    const std::string first = conn_strings::generateDataIdentifier(L"abcdefghijklmnopqrstuvwxyz", 10, false);
    EXPECT_TRUE(std::regex_match(first, std::regex("1000a_[0-9]{8}abcdefghijklmnopqrc3fcd3d76192e4007dfb496cca67e13b")))
        << first;
    const std::string second = conn_strings::generateDataIdentifier(L"abcdefghijklmnopqrstuvwxyz", 10, true);
    // A 5-digit random number gives 18 digits and 8 letters, a 10-digit one 23 and 3. The pattern
    // below would also accept other mixes, so this size check is what holds their sum to 26.
    ASSERT_EQ(second.size(), 64u);
    EXPECT_TRUE(std::regex_match(second, std::regex("2000a_[0-9]{18,23}[a-h]{3,8}c3fcd3d76192e4007dfb496cca67e13b")))
        << second;
}

TEST(util_identifiers, DirectDataIdentifierBytes) {
    // The last argument is written second, and a short name is padded with "=" here, not "_":
    // "1_7_3_5_sess" is 12 bytes and takes 20 more to reach 32.
    EXPECT_EQ(conn_strings::generateDataDirectIdentifier(true, 3, 5, L"sess", 7),
              "1_7_3_5_sess====================f5b338d6bca36d47ee04d93d08c57861");
    EXPECT_EQ(conn_strings::generateDataDirectIdentifier(false, 1, 1, L"abcdefghijklmnopqrstuvwxyz", 12),
              "0_12_1_1_abcdefghijklmnopqrstuvwc3fcd3d76192e4007dfb496cca67e13b");
}

TEST(util_identifiers, TransactionIdBytes) {
    // The last number is padded to four digits but not cut: 7 becomes 0007 and 12345 stays whole,
    // each behind the 1 of the second argument.
    EXPECT_EQ(conn_strings::formatTransid(L"session-1", 1, 7, "05140307"), "c7af2d3544f005140307-10007");
    EXPECT_EQ(conn_strings::formatTransid(L"session-1", 1, 12345, "05140307"), "c7af2d3544f005140307-112345");
    EXPECT_TRUE(
        std::regex_match(conn_strings::generateTransid(L"session-1", 1, 7), std::regex("c7af2d3544f0[0-9]{8}-10007")));
}
