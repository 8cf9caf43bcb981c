#pragma once
// Server verification for the service's TLS client streams (command channel, relayed and outgoing direct data
// connections): the trust anchors of a TLS context, loaded once per context from the `cafile` setting or the
// system trust store, and the per-stream peer and host-name (or IP address) check. Any thread.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <string>

namespace tls_client {

// Loads the trust anchors into ctx unless that was done for this context already: the PEM file cafile, or the
// system's default verify paths when cafile is empty. False (logged) when the file cannot be loaded; the context
// is then marked done all the same, so that every handshake against it fails instead of trusting anything.
bool ensure_trust(boost::asio::ssl::context& ctx, const std::string& cafile);

// Makes the stream verify the server: verify_peer, and with check_name the host-name or IP-address check against
// host; a host name (not an address) is also sent as SNI. A direct link to the partner's service checks the chain
// alone: one product certificate serves every machine and names none of their addresses, and the link's keyed head
// proves which partner answered.
void prepare_stream(boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& stream, const std::string& host,
                    bool check_name = true);

// Why the handshake of stream failed, for the log: the certificate check's own reason when the server's
// certificate was refused, else the TLS error's text.
std::string failure_reason(boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& stream,
                           const boost::system::error_code& ec);

} // namespace tls_client
