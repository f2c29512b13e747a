/*
 * Implements the test session server as a UDP socket bound to the loopback address on a port the
 * system picks. Incoming datagrams are decoded with liblo into OscIn records of path, type tags
 * and arguments, and outgoing messages are encoded with liblo and sent with sendto. receive waits
 * with poll, and expect adds a path check that records what came instead in got. AnnounceAndOpen
 * plays the server's side of the handshake and keeps the client's address from its announcement. A
 * failed socket or bind leaves fd_ at -1.
 */
#include "NsmServer.h"

#include <arpa/inet.h>
#include <lo/lo_lowlevel.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

std::string OscIn::str(std::size_t i) const {
    return i < args.size() && std::holds_alternative<std::string>(args[i])
               ? std::get<std::string>(args[i])
               : std::string("<none>");
}

// INT32_MIN stands for a missing or non-integer argument.
std::int32_t OscIn::num(std::size_t i) const {
    return i < args.size() && std::holds_alternative<std::int32_t>(args[i])
               ? std::get<std::int32_t>(args[i])
               : INT32_MIN;
}

NsmServer::NsmServer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays zero from the value initialisation, so bind takes any free port; port() reads
    // the chosen one back.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

NsmServer::~NsmServer() {
    close();
}

void NsmServer::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int NsmServer::port() const noexcept {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

std::string NsmServer::url() const {
    return "osc.udp://127.0.0.1:" + std::to_string(port()) + "/";
}

std::optional<OscIn> NsmServer::receive(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout (poll returns 0) and a poll error both give nullopt.
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    // 65536 bytes holds any UDP payload, so a datagram is never cut short.
    std::vector<std::uint8_t> buf(65536);
    OscIn in;
    socklen_t n = sizeof in.from;
    const ssize_t size =
        ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&in.from), &n);
    if (size <= 0) return std::nullopt;
    int result = 0;
    lo_message m = lo_message_deserialise(buf.data(), static_cast<std::size_t>(size), &result);
    // A datagram liblo cannot decode is still returned, with the path "<undecodable>" and no
    // arguments, so expect reports it instead of waiting on.
    if (!m) {
        in.path = "<undecodable>";
        return in;
    }
    char* path = lo_get_path(buf.data(), size);
    in.path = path ? path : "";
    in.types = lo_message_get_types(m);
    // liblo's arguments point into its copy of the datagram, aligned to four
    // bytes only: read them as bytes, not through its union.
    lo_arg** argv = lo_message_get_argv(m);
    // Each type tag yields exactly one argument, and types other than i, f and s become "<type>",
    // so args stays index-aligned with types.
    for (std::size_t i = 0; i < in.types.size(); ++i) {
        const auto* at = reinterpret_cast<const char*>(argv[i]);
        switch (in.types[i]) {
            case 'i': {
                std::int32_t v;
                std::memcpy(&v, at, sizeof v);
                in.args.emplace_back(v);
                break;
            }
            case 'f': {
                float v;
                std::memcpy(&v, at, sizeof v);
                in.args.emplace_back(v);
                break;
            }
            case 's':
                in.args.emplace_back(std::string(at));
                break;
            default:
                in.args.emplace_back(std::string("<type>"));
        }
    }
    lo_message_free(m);
    return in;
}

std::optional<OscIn> NsmServer::expect(const std::string& path, std::chrono::milliseconds limit) {
    auto in = receive(limit);
    if (!in) {
        got = "<nothing>";
        return std::nullopt;
    }
    if (in->path != path) {
        got = in->path + " " + in->str(0);
        return std::nullopt;
    }
    return in;
}

void NsmServer::send(const sockaddr_in& to, const std::string& path,
                     const std::vector<std::string>& strings,
                     const std::vector<std::int32_t>& ints) {
    lo_message m = lo_message_new();
    for (const std::string& s : strings) lo_message_add_string(m, s.c_str());
    for (std::int32_t i : ints) lo_message_add_int32(m, i);
    std::size_t size = 0;
    // liblo allocates the encoded buffer, which is freed with std::free after the send; the sendto
    // result is not checked.
    void* data = lo_message_serialise(m, path.c_str(), nullptr, &size);
    sendBytes(to, data, size);
    std::free(data);
    lo_message_free(m);
}

void NsmServer::sendRaw(const sockaddr_in& to, const std::vector<std::uint8_t>& bytes) {
    sendBytes(to, bytes.data(), bytes.size());
}

void NsmServer::sendBytes(const sockaddr_in& to, const void* data, std::size_t size) {
    ::sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Returns true once an announcement arrives within receive's default 30 s limit. It answers with
// /reply and then sends /nsm/client/open; the client's answer to the open is left for the caller
// to read.
bool AnnounceAndOpen(NsmServer& server, const std::string& path, const std::string& clientId,
                     OscIn* announce) {
    auto a = server.expect("/nsm/server/announce");
    if (!a) return false;
    // Later messages go back to the address the announcement was sent from.
    server.client = a->from;
    if (announce) *announce = *a;
    server.send(server.client, "/reply",
                {"/nsm/server/announce", "Welcome.", "test server", ":server-control:"});
    server.send(server.client, "/nsm/client/open", {path, "Kestivar", clientId});
    return true;
}
