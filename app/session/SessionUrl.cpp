/*
 * Parses NSM_URL into an IPv4 socket address. The host is resolved with getaddrinfo and the first
 * loopback result is kept; each refusal is described in a few words in `why`.
 */
#include "SessionUrl.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace {
bool Loopback(const sockaddr_in& a) {
    return (ntohl(a.sin_addr.s_addr) >> 24) == 127;
}
}  // namespace

std::optional<sockaddr_in> ParseSessionUrl(const std::string& url, std::string& why) {
    constexpr std::string_view scheme = "osc.udp://";
    std::string_view rest = url;
    if (!rest.starts_with(scheme)) {
        why = "it does not begin with osc.udp://";
        return std::nullopt;
    }
    rest.remove_prefix(scheme.size());
    const std::size_t slash = rest.find('/');
    if (slash != std::string_view::npos) {
        if (slash + 1 != rest.size()) {
            why = "it has a path after the port";
            return std::nullopt;
        }
        rest = rest.substr(0, slash);
    }
    // The last colon splits host from port; a colon at position 0 means an empty host.
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0) {
        why = "it names no host and port";
        return std::nullopt;
    }
    const std::string host(rest.substr(0, colon));
    const std::string_view portText = rest.substr(colon + 1);
    unsigned port = 0;
    const auto [end, err] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars must consume the whole text, so "15000x" and "" fail, as do 0 and anything above
    // 65535.
    if (portText.empty() || err != std::errc() || end != portText.data() + portText.size() ||
        port == 0 || port > 65535) {
        why = "its port is not a number from 1 to 65535";
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        why = "its host is not known";
        return std::nullopt;
    }
    // The list is freed on every return from here on.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    // The results are checked in order; the first IPv4 loopback one gets the port, converted to
    // network order.
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
        sockaddr_in address;
        std::memcpy(&address, a->ai_addr, sizeof address);
        if (!Loopback(address)) continue;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        return address;
    }
    why = "its host is not this machine's loopback address";
    return std::nullopt;
}
