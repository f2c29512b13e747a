// A session server for tests: a UDP socket on 127.0.0.1 that speaks OSC
// through liblo's codec (not the program's own), so the two sides' wire
// forms are checked against each other.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct OscIn {
    std::string path;
    std::string types;
    std::vector<std::variant<std::int32_t, float, std::string>> args;
    sockaddr_in from{};
    std::string str(std::size_t i) const;
    std::int32_t num(std::size_t i) const;
};

class NsmServer {
  public:
    NsmServer();  // a socket of its own on 127.0.0.1, any free port
    ~NsmServer();
    NsmServer(const NsmServer&) = delete;
    NsmServer& operator=(const NsmServer&) = delete;

    std::string url() const;  // osc.udp://127.0.0.1:PORT/
    int port() const noexcept;

    // The next datagram, decoded; null when none came within `limit`.
    std::optional<OscIn> receive(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The next datagram sent to `path`, skipping none: null when the next
    // one is another (its path in `got`) or none came.
    std::optional<OscIn> expect(const std::string& path,
                                std::chrono::milliseconds limit = std::chrono::seconds(30));

    // Sends a message of strings and integers ("ssi") to the client.
    void send(const sockaddr_in& to, const std::string& path,
              const std::vector<std::string>& strings, const std::vector<std::int32_t>& ints = {});
    void sendRaw(const sockaddr_in& to, const std::vector<std::uint8_t>& bytes);
    void sendBytes(const sockaddr_in& to, const void* data, std::size_t size);
    // The client's address: where its announcement came from.
    sockaddr_in client{};
    std::string got;  // the path of the last unexpected datagram

    // Closes the socket: the server is gone.
    void close();

  private:
    int fd_ = -1;
};

// Open request and the answer the client gives: /reply or /error.
bool AnnounceAndOpen(NsmServer& server, const std::string& path, const std::string& clientId,
                     OscIn* announce = nullptr);
