#include "network/data_heads.h"

#include "common/util.h"
#include "network/conn_strings.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>

namespace {

const std::uint8_t* head_bytes(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

// A direct head with the given fields in its name: upnp, receiver's controller id, sender's pair, receiver's pair,
// then a name.
std::string head_with_fields(char letter, const std::string& fields) {
    std::string name = fields;
    name.resize(64, ' ');
    return std::string(1, letter) + name + "==800000000==";
}

// One TLS session held in memory, both ends in this process: its keying material is what a direct link seals its
// heads over.
struct memory_tls_session {
    SSL_CTX* server_ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX* client_ctx = SSL_CTX_new(TLS_client_method());
    SSL* server = nullptr;
    SSL* client = nullptr;

    memory_tls_session() {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("heads"), -1, -1, 0);
        X509_set_issuer_name(cert, X509_get_subject_name(cert));
        X509_sign(cert, key, EVP_sha256());
        SSL_CTX_use_certificate(server_ctx, cert);
        SSL_CTX_use_PrivateKey(server_ctx, key);
        X509_free(cert);
        EVP_PKEY_free(key);
        server = SSL_new(server_ctx);
        client = SSL_new(client_ctx);
        BIO *near = nullptr, *far = nullptr;
        BIO_new_bio_pair(&near, 0, &far, 0);
        SSL_set_bio(client, near, near);
        SSL_set_bio(server, far, far);
        SSL_set_connect_state(client);
        SSL_set_accept_state(server);
    }
    ~memory_tls_session() {
        SSL_free(client);
        SSL_free(server);
        SSL_CTX_free(client_ctx);
        SSL_CTX_free(server_ctx);
    }
    bool handshake() {
        for (int i = 0; i < 20; ++i) {
            const int c = SSL_do_handshake(client), s = SSL_do_handshake(server);
            if (c == 1 && s == 1)
                return true;
        }
        return false;
    }
};

} // namespace

TEST(data_heads, DirectHeadFields) {
    struct row {
        std::string head;
        bool valid;
        bool upnp;
        int controller;
        bool ids;
        uint32_t sender, receiver;
    };
    const row rows[] = {
        {head_with_fields('a', "1_7_3_5_name"), true, true, 7, true, 3, 5},
        {head_with_fields('f', "0_ 12_1_2_x"), true, false, 12, true, 1, 2},
        {head_with_fields('b', "0_7_3"), true, false, 7, false, 0, 0},
        {head_with_fields('a', "1_7"), false, false, 0, false, 0, 0},
        {head_with_fields('c', "1_7_3_5_n"), false, false, 0, false, 0, 0},
        {head_with_fields('h', "x__9_8_7"), true, false, 0, true, 9, 8},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.head);
        std::uint8_t buffer[80] = {};
        std::memcpy(buffer, r.head.data(), 78);
        const auto h = data_heads::parse_direct_head(buffer, data_heads::kHeadLen);
        EXPECT_EQ(h.valid, r.valid);
        if (!r.valid)
            continue;
        EXPECT_EQ(h.for_upnp, r.upnp);
        EXPECT_EQ(h.controller_id, r.controller);
        EXPECT_EQ(h.has_pair_ids, r.ids);
        EXPECT_EQ(h.sender_pair, r.sender);
        EXPECT_EQ(h.receiver_pair, r.receiver);
    }
}

TEST(data_heads, CommonHeadTable) {
    struct row {
        std::string head;
        bool valid;
        int controller;
        int port;
    };
    const row rows[] = {
        {"12_21_33_11111111111", true, 12, 21}, {"12_21_34_11111111111", false, 0, 0}, // sum wrong
        {"12_21_33111111111111", false, 0, 0},                                         // three fields
        {"12_21_33_111111_1111", false, 0, 0},                                         // five fields
        {"-1_22_21_11111111111", false, 0, 0},                                         // negative controller id
        {" +7_21_28_1111111111", true, 7, 21}, // blanks and a sign before the digits
        {"7x_21_28_11111111111", true, 7, 21}, // reading stops at the first other byte
        {"0_0_0_11111111111111", true, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.head);
        ASSERT_EQ(r.head.size(), 20u);
        const auto h = data_heads::parse_common_head(head_bytes(r.head), r.head.size());
        EXPECT_EQ(h.valid, r.valid);
        if (r.valid) {
            EXPECT_EQ(h.controller_id, r.controller);
            EXPECT_EQ(h.dstport, r.port);
        }
    }
    // Zero bytes inside the head count as bytes of their field.
    std::string zeros = "3_4_7_";
    zeros.resize(20, '\0');
    EXPECT_TRUE(data_heads::parse_common_head(head_bytes(zeros), zeros.size()).valid);
}

// Each head a direct link may read, from the partner of the session or from anyone else, and what becomes of it:
// its fields, whether it names the session (its digest), and whether its proof admits it on this link. The
// heads are built by the encoders, so that what one side writes is what the other reads.
TEST(data_heads, DirectHeadOutcomes) {
    const std::wstring session = L"session-one";
    const std::string key = direct_proof::fresh_key(), other_key = direct_proof::fresh_key();
    // Keying material of two TLS sessions (a proxy in the middle holds two).
    const std::string tls_a(direct_proof::kBindingLen, 'a'), tls_b(direct_proof::kBindingLen, 'b');
    const std::string head = data_heads::encode_direct_head(true, false, 3, 5, session, 7, "800000000");
    ASSERT_EQ(head.size(), data_heads::kHeadLen);
    const std::string sealed_plain = data_heads::seal_direct_head(head, key, "", false);
    const std::string sealed_tls = data_heads::seal_direct_head(head, key, tls_a, false);
    std::string tampered = data_heads::seal_direct_head(head, key, tls_a, false);
    tampered[10] = tampered[10] == '9' ? '8' : '9';
    direct_proof::nonce_record nonces;

    struct row {
        const char* what;
        std::string bytes;
        std::string binding; // of the link that reads it
        bool valid;          // its fields parse
        bool ours;           // its digest names the session
        bool admitted;       // its proof passes (and its nonce is new)
    };
    const row rows[] = {
        {"unsealed 78 bytes", head, "", true, true, false},
        {"for a partner without a key", data_heads::seal_direct_head(head, key, tls_a, true), "", true, true, false},
        {"sealed on a plain link", sealed_plain, "", true, true, true},
        {"sealed over the TLS session", sealed_tls, tls_a, true, true, true},
        {"replayed", sealed_tls, tls_a, true, true, false},
        {"replayed on a plain link", sealed_plain, "", true, true, false},
        {"sealed over another TLS session", data_heads::seal_direct_head(head, key, tls_b, false), tls_a, true, true,
         false},
        {"sealed for a plain link, read on TLS", data_heads::seal_direct_head(head, key, "", false), tls_a, true, true,
         false},
        {"under another key", data_heads::seal_direct_head(head, other_key, tls_a, false), tls_a, true, true, false},
        {"head changed after sealing", tampered, tls_a, true, true, false},
        {"of another session",
         data_heads::seal_direct_head(data_heads::encode_direct_head(true, false, 3, 5, L"session-two", 7, "800000000"),
                                      key, tls_a, false),
         tls_a, true, false, true},
        {"wrong digest", head_with_fields('a', "0_7_3_5_" + std::string(32, '0')), "", true, false, false},
        {"short head", head.substr(0, data_heads::kHeadLen - 1), "", false, false, false},
        {"short sealed head",
         data_heads::seal_direct_head(head, key, tls_a, false).substr(0, data_heads::kSealedLen - 1), tls_a, true, true,
         false},
        {"not a direct letter", "c" + head.substr(1), "", false, true, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const data_heads::direct_head h = data_heads::parse_direct_head(head_bytes(r.bytes), r.bytes.size());
        EXPECT_EQ(h.valid, r.valid);
        if (r.valid) {
            EXPECT_FALSE(h.for_upnp);
            EXPECT_EQ(h.controller_id, 7);
            EXPECT_TRUE(h.has_pair_ids);
            EXPECT_EQ(h.sender_pair, 3u);
            EXPECT_EQ(h.receiver_pair, 5u);
        }
        EXPECT_EQ(data_heads::direct_digest_matches(head_bytes(r.bytes), r.bytes.size(), session), r.ours);
        EXPECT_EQ(data_heads::admit_sealed_head(head_bytes(r.bytes), r.bytes.size(), key, r.binding, nonces),
                  r.admitted);
    }
}

// The two forms of a head and their letters: the driver's "a" and the other side's "b", with the mapped port's
// flag; a partner without a key gets the 78 bytes alone, cut or padded.
TEST(data_heads, EncodedHeadForms) {
    const std::wstring session = L"session-one";
    for (const bool driver : {true, false}) {
        for (const bool upnp : {true, false}) {
            SCOPED_TRACE(std::string(driver ? "driver" : "other side") + (upnp ? ", mapped port" : ", listener"));
            const std::string head = data_heads::encode_direct_head(driver, upnp, 11, 12, session, 42, "800000000");
            ASSERT_EQ(head.size(), data_heads::kHeadLen);
            EXPECT_EQ(head[0], driver ? 'a' : 'b');
            EXPECT_EQ(head.substr(65), "==800000000==");
            const data_heads::direct_head h = data_heads::parse_direct_head(head_bytes(head), head.size());
            ASSERT_TRUE(h.valid);
            EXPECT_EQ(h.for_upnp, upnp);
            EXPECT_EQ(h.controller_id, 42);
            EXPECT_EQ(h.sender_pair, 11u);
            EXPECT_EQ(h.receiver_pair, 12u);
            EXPECT_EQ(data_heads::seal_direct_head(head, "k", "", true), head);
            const std::string sealed = data_heads::seal_direct_head(head, "k", "", false);
            ASSERT_EQ(sealed.size(), data_heads::kSealedLen);
            EXPECT_EQ(sealed.substr(0, data_heads::kHeadLen), head);
        }
    }
    EXPECT_EQ(data_heads::seal_direct_head("a1_2", "k", "", true), "a1_2" + std::string(data_heads::kHeadLen - 4, ' '));
    EXPECT_EQ(data_heads::seal_direct_head(std::string(100, 'a'), "k", "", true),
              std::string(data_heads::kHeadLen, 'a'));
}

// The keying material of a real TLS session is the same at both of its ends and unlike another session's, so a
// head sealed at one end passes at the other end of that session only.
TEST(data_heads, SealedOverTheKeyingMaterialOfItsTlsSession) {
    memory_tls_session one, two;
    ASSERT_TRUE(one.handshake());
    ASSERT_TRUE(two.handshake());
    const std::string one_client = direct_proof::tls_binding(one.client),
                      one_server = direct_proof::tls_binding(one.server);
    const std::string two_server = direct_proof::tls_binding(two.server);
    ASSERT_EQ(one_client.size(), direct_proof::kBindingLen);
    EXPECT_EQ(one_client, one_server);
    EXPECT_NE(one_client, two_server);

    const std::string key = direct_proof::fresh_key();
    const std::string head = data_heads::encode_direct_head(false, true, 1, 1, L"tls-session", 3, "800000000");
    direct_proof::nonce_record nonces;
    const std::string sealed = data_heads::seal_direct_head(head, key, one_client, false);
    EXPECT_FALSE(data_heads::admit_sealed_head(head_bytes(sealed), sealed.size(), key, two_server, nonces))
        << "passed on through another session";
    EXPECT_TRUE(data_heads::admit_sealed_head(head_bytes(sealed), sealed.size(), key, one_server, nonces));
}
