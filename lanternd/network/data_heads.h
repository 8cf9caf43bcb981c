#pragma once
// The heads that open a data connection, read and written: the 78-byte direct head (kind letter, a name of
// "_"-separated fields that ends in the session identifier's digest, the channel id), its sealed form of 174
// bytes (network/direct_proof.h), and the 20-byte common head a local program sends to the local-program
// listener. Pure functions; any thread.

#include "network/direct_proof.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace data_heads {

constexpr std::size_t kHeadLen = 78;
constexpr std::size_t kSealedLen = direct_proof::kSealedLen; // 174
constexpr std::size_t kCommonLen = 20;

// The 20-byte common head: exactly four "_"-separated fields, a controller id that is not negative and a third
// field equal to the 32-bit sum of the first two. Fewer than 20 bytes are no head.
struct common_head {
    bool valid = false;
    int controller_id = 0;
    int dstport = 0;
};
common_head parse_common_head(const std::uint8_t* head, std::size_t length);

// The fields of a direct head after its letter: a direct letter and at least three fields. Fewer than 78 bytes
// are no head.
struct direct_head {
    bool valid = false;
    bool for_upnp = false;
    int controller_id = 0;
    bool has_pair_ids = false;
    uint32_t sender_pair = 0;   // field 2
    uint32_t receiver_pair = 0; // field 3
};
direct_head parse_direct_head(const std::uint8_t* head, std::size_t length);

// Whether the digest part of a direct head (the last 32 bytes of its name field, trailing blanks removed) is the
// MD5 digest of the session identifier, as the partner of that session writes it.
bool direct_digest_matches(const std::uint8_t* head, std::size_t length, const std::wstring& identifier);

// The 78-byte direct head of a side ("a" for the driver, "b" otherwise) for a pair: the receiver's controller id
// and the sender's and receiver's pair ids, the session's digest, and the channel id.
std::string encode_direct_head(bool driver, bool for_upnp, uint32_t sender_pair, uint32_t receiver_pair,
                               const std::wstring& identifier, int controller_id, const std::string& conn_id);
// The head as it goes to a partner: sealed under the partner's key over the binding (empty on a plain link), or,
// for a partner that announced no key, cut or blank-padded to the 78 bytes alone.
std::string seal_direct_head(const std::string& head, const std::string& partner_key, const std::string& binding,
                             bool partner_unkeyed);
// Whether a sealed head carries a valid proof under this side's key over the binding, and its nonce is new (it is
// recorded then). Only a head of exactly 174 bytes can pass.
bool admit_sealed_head(const std::uint8_t* head, std::size_t length, const std::string& key, const std::string& binding,
                       direct_proof::nonce_record& nonces);

} // namespace data_heads
