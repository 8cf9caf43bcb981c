/*
 * Keeps the process-wide pointer to the session container and the function that builds it on
 * demand. The static look-ups go through current(), which prefers the installed container and
 * otherwise calls the builder, so a mere look-up can set off construction. Both pointers are
 * stored with release and loaded with acquire, so a thread that sees one also sees what was
 * written before it was published.
 */
#include "common/session_services.h"

#include <atomic>

namespace {

std::atomic<session_services*> g_installed{nullptr};
std::atomic<session_services::builder_fn> g_builder{nullptr};

} // namespace

session_services* session_services::current() {
    if (session_services* installed = g_installed.load(std::memory_order_acquire))
        return installed;
    const builder_fn build = g_builder.load(std::memory_order_acquire);
    // The result is not stored here, so the builder is called again until something is installed.
    return build ? build() : nullptr;
}

void session_services::install(session_services* services) {
    g_installed.store(services, std::memory_order_release);
}

void session_services::uninstall(session_services* services) {
    session_services* expected = services;
    // Clears the pointer only while it still holds services: uninstalling A after B was installed
    // leaves B in place.
    g_installed.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

void session_services::setBuilder(builder_fn builder) {
    g_builder.store(builder, std::memory_order_release);
}

std::shared_ptr<session_endpoint> session_services::find(const std::wstring& identifier) {
    session_services* services = current();
    return services ? services->endpointAt(identifier) : nullptr;
}

std::shared_ptr<session_endpoint> session_services::findById(int controllerId) {
    session_services* services = current();
    return services ? services->endpointById(controllerId) : nullptr;
}

boost::asio::ssl::context* session_services::context(const std::string& host, bool forceget) {
    session_services* services = current();
    return services ? services->getContext(host, forceget) : nullptr;
}

boost::asio::io_context& session_services::netIOService() {
    if (session_services* services = current())
        return services->getNetIOService();
    // Only after the services are gone (process exit): work posted here never runs, as none would any more.
    static boost::asio::io_context idle;
    return idle;
}
