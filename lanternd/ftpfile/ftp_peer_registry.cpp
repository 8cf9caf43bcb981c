/*
 * Keeps a count of registrations per local endpoint in a table that the registry owns and its
 * tickets reference weakly. registerEndpoint raises the count and returns the ticket whose reset
 * lowers it again; contains and ownerOf answer from the same maps, under the same mutex.
 */
#include "ftpfile/ftp_peer_registry.h"

#include "ftpfile/loopback_bind.h"

using boost::asio::ip::tcp;

ftp_peer_registry::ticket::ticket(ticket&& other) noexcept
    : table_(std::move(other.table_)), endpoint_(other.endpoint_) {
    // The source must end up empty, or its destructor would give back the same registration again.
    other.table_.reset();
}

ftp_peer_registry::ticket& ftp_peer_registry::ticket::operator=(ticket&& other) noexcept {
    if (this != &other) {
        // Ends the registration held so far while table_ and endpoint_ still identify it.
        reset();
        table_ = std::move(other.table_);
        endpoint_ = other.endpoint_;
        other.table_.reset();
    }
    return *this;
}

void ftp_peer_registry::ticket::reset() {
    auto t = table_.lock();
    // Dropped before the count is touched, so a repeated reset finds no table and lowers nothing.
    table_.reset();
    if (!t)
        return;
    std::lock_guard<std::mutex> hold(t->mutex);
    auto it = t->counts.find(endpoint_);
    // An endpoint registered twice has count 2: the first reset leaves 1 and keeps the owner, the
    // second removes both entries.
    if (it != t->counts.end() && --it->second <= 0) {
        t->counts.erase(it);
        t->owners.erase(endpoint_);
    }
}

ftp_peer_registry::ftp_peer_registry() : table_(std::make_shared<table>()) {}

ftp_peer_registry::ticket ftp_peer_registry::bindAndRegister(tcp::socket& socket, boost::system::error_code& ec,
                                                             const std::wstring& owner) {
    ec.clear();
    socket.open(tcp::v4(), ec);
    if (!ec)
        bind_loopback(socket, ec);
    tcp::endpoint local;
    if (!ec)
        local = socket.local_endpoint(ec);
    if (ec) {
        // A separate code, so that closing does not overwrite the failure in ec.
        boost::system::error_code ignored;
        socket.close(ignored);
        return {};
    }
    return registerEndpoint(local, owner);
}

ftp_peer_registry::binding ftp_peer_registry::asBinding() {
    return [this](tcp::socket& socket, boost::system::error_code& ec, const std::wstring& owner) {
        return bindAndRegister(socket, ec, owner);
    };
}

ftp_peer_registry::ticket ftp_peer_registry::registerEndpoint(const tcp::endpoint& local, const std::wstring& owner) {
    {
        std::lock_guard<std::mutex> hold(table_->mutex);
        ++table_->counts[local];
        // An empty owner leaves an earlier one in place; a non-empty one replaces it.
        if (!owner.empty())
            table_->owners[local] = owner;
    }
    return ticket(table_, local);
}

bool ftp_peer_registry::contains(const tcp::endpoint& peer) const {
    std::lock_guard<std::mutex> hold(table_->mutex);
    return table_->counts.count(peer) != 0;
}

std::wstring ftp_peer_registry::ownerOf(const tcp::endpoint& peer) const {
    std::lock_guard<std::mutex> hold(table_->mutex);
    auto it = table_->owners.find(peer);
    return it == table_->owners.end() ? std::wstring() : it->second;
}

std::size_t ftp_peer_registry::size() const {
    std::lock_guard<std::mutex> hold(table_->mutex);
    // Distinct endpoints, not tickets.
    return table_->counts.size();
}
