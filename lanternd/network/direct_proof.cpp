/*
 * Seals a 78-byte head with a random nonce and an HMAC, and checks such a sealed head. seal and
 * verify both go through mac_of, so they agree on the bytes covered; the binding is covered but
 * not sent, so each end has to supply it itself. verify keeps no state and hands the nonce back,
 * and the caller passes it to nonce_record::use to refuse repeats.
 */
#include "network/direct_proof.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <cstring>

namespace direct_proof {

namespace {

std::string hex(const unsigned char* bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The label under which a direct link's TLS session exports its binding: this program's own.
const char kBindingLabel[] = "EXPORTER-lanternd-direct-head";

std::string mac_of(const std::string& key, const std::uint8_t* head, const std::string& nonce,
                   const std::string& binding) {
    // The head and nonce have fixed widths of 78 and 32 bytes, so they can be joined with no
    // separators. head must point to at least 78 bytes.
    std::string message(reinterpret_cast<const char*>(head), kHeadLen);
    message += nonce;
    message += binding;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &n))
        return {};
    return hex(out, n);
}

} // namespace

std::string fresh_key() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return {};
    return hex(bytes, sizeof bytes);
}

std::string seal(const std::string& head, const std::string& key, const std::string& binding) {
    std::string out = head;
    out.resize(kHeadLen, ' ');
    unsigned char bytes[kNonceLen / 2];
    // Without random bytes the result keeps its 174-byte length, but zeros stand in place of the
    // nonce and the HMAC.
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return out + std::string(kNonceLen + kMacLen, '0');
    const std::string nonce = hex(bytes, sizeof bytes);
    std::string mac =
        key.empty() ? std::string() : mac_of(key, reinterpret_cast<const std::uint8_t*>(out.data()), nonce, binding);
    // Fills an empty result, from an empty key or a failed HMAC, with zeros; a computed one
    // already has 64 digits and is unchanged.
    mac.resize(kMacLen, '0');
    return out + nonce + mac;
}

bool verify(const std::uint8_t* sealed, const std::string& key, std::string& nonce, const std::string& binding) {
    if (key.empty())
        return false;
    // Set before the check, so the nonce means something only when the result is true.
    nonce.assign(reinterpret_cast<const char*>(sealed) + kHeadLen, kNonceLen);
    const std::string expected = mac_of(key, sealed, nonce, binding);
    if (expected.size() != kMacLen)
        return false;
    // Compares in constant time, so the duration does not tell how many leading digits matched.
    return CRYPTO_memcmp(expected.data(), sealed + kHeadLen + kNonceLen, kMacLen) == 0;
}

std::string tls_binding(void* handle) {
    auto* ssl = static_cast<SSL*>(handle);
    unsigned char out[kBindingLen];
    // Label and absent context enter the derivation, so both ends must use the same ones to get
    // equal bytes.
    if (!ssl || SSL_export_keying_material(ssl, out, sizeof out, kBindingLabel, std::strlen(kBindingLabel), nullptr, 0,
                                           0) != 1)
        return {};
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

bool nonce_record::use(const std::string& nonce) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!seen_.insert(nonce).second)
        return false;
    order_.push_back(nonce);
    if (order_.size() > kKept) {
        // The set answers lookups and the queue keeps arrival order, both holding the same nonces.
        // The 4097th new nonce drops the oldest, which must leave the set first, while the queue
        // still holds its text.
        seen_.erase(order_.front());
        order_.pop_front();
    }
    return true;
}

} // namespace direct_proof
