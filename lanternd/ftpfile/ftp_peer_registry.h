#pragma once
// The local ends of the connections that this process opens to its own FTP server (the relay pairs that join
// a partner's file-transfer client to the server's port or to a passive data port), so that the server admits
// exactly those peers and no other local process. Any thread: pairs register from the network io thread or a
// controller's, the server asks on the network io thread.
//
//   boost::system::error_code ec;
//   auto ticket = Singleton<ftp_server>::instance()->peerRegistry().bindAndRegister(socket, ec);
//   if (!ec) socket.async_connect({127.0.0.1, port}, ...);   // keep the ticket while the connection lives

#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class ftp_peer_registry {
    struct table;

public:
    // One registered endpoint; the registration ends when the ticket goes or is reset. Safe to outlive the
    // registry.
    class ticket {
    public:
        ticket() = default;
        ticket(ticket&& other) noexcept;
        ticket& operator=(ticket&& other) noexcept;
        ticket(const ticket&) = delete;
        ticket& operator=(const ticket&) = delete;
        ~ticket() { reset(); }

        void reset();
        explicit operator bool() const { return !table_.expired(); }
        const boost::asio::ip::tcp::endpoint& endpoint() const { return endpoint_; }

    private:
        friend class ftp_peer_registry;
        ticket(std::weak_ptr<table> t, const boost::asio::ip::tcp::endpoint& e) : table_(std::move(t)), endpoint_(e) {}
        std::weak_ptr<table> table_;
        boost::asio::ip::tcp::endpoint endpoint_;
    };

    // What a connection to the server is given by its builder instead of naming the server: binds the socket
    // and registers its end as bindAndRegister does, for the owner given.
    using binding = std::function<ticket(boost::asio::ip::tcp::socket& socket, boost::system::error_code& ec,
                                         const std::wstring& owner)>;

    ftp_peer_registry();

    // Opens the closed socket for IPv4, binds it to 127.0.0.1 on a free port (bind_loopback: no address reuse,
    // so no other socket can share that end) and registers the bound endpoint. Registering before the connect
    // means the server never sees the connection before its registration. On failure ec is set, the socket
    // is closed again and the ticket is empty.
    // The owner, when given, is the session identifier whose connection it is (ownerOf).
    ticket bindAndRegister(boost::asio::ip::tcp::socket& socket, boost::system::error_code& ec,
                           const std::wstring& owner = {});
    // bindAndRegister on this registry, as a binding; valid while the registry lives (the server's, for the
    // process).
    binding asBinding();
    // Registers an endpoint the caller bound itself.
    ticket registerEndpoint(const boost::asio::ip::tcp::endpoint& local, const std::wstring& owner = {});

    bool contains(const boost::asio::ip::tcp::endpoint& peer) const;
    // The session identifier registered with the endpoint; empty when none is.
    std::wstring ownerOf(const boost::asio::ip::tcp::endpoint& peer) const;
    std::size_t size() const;

private:
    struct table {
        mutable std::mutex mutex;
        std::map<boost::asio::ip::tcp::endpoint, int> counts;
        std::map<boost::asio::ip::tcp::endpoint, std::wstring> owners;
    };
    std::shared_ptr<table> table_;
};
