#pragma once
// The proof that a direct head comes from the partner of its session. The two services of a session each
// draw a key and tell it to the other over the command channel (the partner-port message); a direct head
// (78 bytes) is followed by a fresh nonce and the HMAC-SHA256, under the key of the side that receives it,
// of the head and the nonce. The receiving side checks the HMAC and uses each nonce once, so that a head
// built from public values, or one seen before, is refused. On a TLS link the HMAC also covers keying material
// exported from that TLS session (its binding), so that a head verifies only on the session it was sealed for: a
// proxy in the middle, which holds two TLS sessions, cannot pass one on. Stateless functions and a small nonce
// record; any thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>

namespace direct_proof {

constexpr std::size_t kHeadLen = 78;
constexpr std::size_t kNonceLen = 32; // hex digits of 16 random bytes
constexpr std::size_t kMacLen = 64;   // hex digits of the HMAC-SHA256
constexpr std::size_t kSealedLen = kHeadLen + kNonceLen + kMacLen;

// 64 hex digits of 32 random bytes; empty when the random source fails.
std::string fresh_key();
// The head (cut or blank-padded to 78 bytes), a fresh nonce and the HMAC of both, and of the binding (empty on a
// plain link), under key.
std::string seal(const std::string& head, const std::string& key, const std::string& binding = {});
// Whether the kSealedLen bytes carry a valid HMAC under key for this binding; the nonce is returned for the
// replay check. An empty key admits nothing.
bool verify(const std::uint8_t* sealed, const std::string& key, std::string& nonce, const std::string& binding = {});

// The binding of a TLS session: 32 bytes of keying material exported under this program's own label, the same on
// both ends of one session and unlike any other session's. Empty when the session cannot export (no handshake
// done).
constexpr std::size_t kBindingLen = 32;
std::string tls_binding(void* ssl); // an SSL*

// The nonces a side has admitted, the latest few thousand; any thread.
class nonce_record {
public:
    // True when the nonce is new (and is now recorded).
    bool use(const std::string& nonce);

private:
    static constexpr std::size_t kKept = 4096;
    std::mutex lock_;
    std::set<std::string> seen_;
    std::deque<std::string> order_;
};

} // namespace direct_proof
