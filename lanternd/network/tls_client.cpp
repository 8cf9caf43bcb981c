/*
 * Sets up server verification in two stages: trust anchors once per TLS context, then peer and
 * name checks on each stream before its handshake. A mark stored in the context, guarded by one
 * process-wide mutex, tells whether the anchors were already dealt with. After a failed handshake
 * the stream's verify result is consulted first, since it is more specific than the TLS error.
 */
#include "network/tls_client.h"

#include "common/loghelper.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>

#include <openssl/ssl.h>

#include <mutex>

using loghelper::kv;

namespace {

// The mark lives in the context itself, so that it goes with the context and a later context at the same
// address starts unmarked.
int trust_mark_index() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

std::mutex& trust_mutex() {
    static std::mutex m;
    return m;
}

} // namespace

namespace tls_client {

bool ensure_trust(boost::asio::ssl::context& ctx, const std::string& cafile) {
    // Only the address is used, as a non-null mark; being static, it outlives every context that
    // holds it.
    static int marker = 1;
    // Held through the load as well, so a second caller with the same context returns only once
    // the first has finished loading.
    std::lock_guard<std::mutex> hold(trust_mutex());
    SSL_CTX* native = ctx.native_handle();
    if (SSL_CTX_get_ex_data(native, trust_mark_index()) != nullptr)
        return true;
    SSL_CTX_set_ex_data(native, trust_mark_index(), &marker);
    boost::system::error_code ec;
    if (cafile.empty())
        ctx.set_default_verify_paths(ec);
    else
        ctx.load_verify_file(cafile, ec);
    if (ec) {
        LOG_ERROR("") << "tls_client::ensure_trust|" << kv("cafile", cafile) << kv("err", ec.value())
                      << kv("msg", ec.message());
        return false;
    }
    LOG_INFO("") << "tls_client::ensure_trust|" << kv("cafile", cafile.empty() ? std::string("(system)") : cafile);
    return true;
}

void prepare_stream(boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& stream, const std::string& host,
                    bool check_name) {
    boost::system::error_code ec;
    stream.set_verify_mode(boost::asio::ssl::verify_peer, ec);
    if (check_name)
        stream.set_verify_callback(boost::asio::ssl::host_name_verification(host), ec);
    boost::system::error_code parse;
    boost::asio::ip::make_address(host, parse);
    if (parse && !host.empty())
        SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
}

std::string failure_reason(boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& stream,
                           const boost::system::error_code& ec) {
    const long verify = SSL_get_verify_result(stream.native_handle());
    if (verify != X509_V_OK)
        return std::string("certificate refused: ") + X509_verify_cert_error_string(verify);
    return ec.message();
}

} // namespace tls_client
