// Linked into the fuzz targets whose input can name hosts (redirects, passive-mode replies): the program's own
// getaddrinfo and connect take the place of the C library's for every caller in the process. Names resolve only
// as numeric addresses (no name service is asked), only loopback addresses are answered, and a connect to any
// other address fails, so that nothing a fuzzed input names is ever contacted.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace {

bool loopback(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
    if (address->sa_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    return address->sa_family == AF_UNIX;
}

} // namespace

// Names resolve only as numeric addresses (no name service is asked) and only loopback ones are answered.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    using fn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
    addrinfo numeric{};
    if (hints)
        numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    const int result = real(node, service, &numeric, res);
    if (result != 0)
        return result;
    for (addrinfo* a = *res; a; a = a->ai_next) {
        if (!loopback(a->ai_addr)) {
            freeaddrinfo(*res);
            *res = nullptr;
            return EAI_NONAME;
        }
    }
    return 0;
}

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
    using fn = int (*)(int, const sockaddr*, socklen_t);
    static fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "connect"));
    if (!loopback(address)) {
        errno = ENETUNREACH;
        return -1;
    }
    return real(fd, address, length);
}

