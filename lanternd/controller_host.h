#pragma once
// What a session controller uses of the container that owns it, handed to the controller when it is made: the
// service's TLS settings, the network io thread, whether the container still holds a session, and the message
// pump to the sibling programs. The container implements it; any thread may call it.

#include <cstdint>
#include <functional>
#include <string>

namespace boost::asio {
class io_context;
namespace ssl {
class context;
}
} // namespace boost::asio
class WndMessagePump;

class controller_host {
public:
    virtual ~controller_host() = default;

    // The service's TLS mode and port (the identifier is only logged), and its TLS context in TLS mode or when
    // forceget is set, else null (plain TCP).
    virtual bool getSslMode() const = 0;
    virtual int getSslPort(const std::string& identifier) = 0;
    virtual boost::asio::ssl::context* getContext(const std::string& host, bool forceget) = 0;
    // The network io thread's io_context, on which the command channel runs.
    virtual boost::asio::io_context& getNetIOService() = 0;
    // Whether the container still holds a controller for the identifier; whether its shutdown has begun.
    virtual bool contains(const std::wstring& identifier) = 0;
    virtual bool isShutDown() const = 0;

    // The pump's window handle (0 on this platform, also once the pump is gone).
    virtual uint64_t getPumpHWND() const = 0;
    // Runs use with the message pump, which stays until use returns; false, without running it, once the pump
    // is gone (the container's shutdown takes it while controllers still run). use must not call back here.
    virtual bool withPump(const std::function<void(WndMessagePump&)>& use) = 0;
};
