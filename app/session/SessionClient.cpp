/*
 * Carries the session protocol over one non-blocking UDP socket bound to the loopback address.
 * Announce parses NSM_URL, binds the socket and sends the announcement; WaitForOpen then polls
 * that socket until the server's open request arrives, and Listen hands later requests to Handle
 * through a Qt socket notifier. Every inbound datagram goes through Receive, which drops anything
 * not from the server's own address and port and anything DecodeOsc rejects. A refusal reported by
 * the kernel, as ECONNREFUSED or through the IP_RECVERR error queue, sets FRefused, which
 * WaitForOpen takes to mean no server at all.
 */
#include "SessionClient.h"

#include "SessionUrl.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The request paths this client sends or answers; Handle and WaitForOpen compare incoming
// addresses against these exact strings.
constexpr const char* kAnnounce = "/nsm/server/announce";
constexpr const char* kOpen = "/nsm/client/open";
constexpr const char* kSave = "/nsm/client/save";
constexpr const char* kShowGui = "/nsm/client/show_optional_gui";
constexpr const char* kHideGui = "/nsm/client/hide_optional_gui";
constexpr const char* kSessionLoaded = "/nsm/client/session_is_loaded";
// The protocol's version this client follows.
constexpr std::int32_t kApiMajor = 1;
constexpr std::int32_t kApiMinor = 2;
// The largest datagram UDP carries.
constexpr std::size_t kMaxDatagram = 65536;

// Text from outside as it may be printed: control bytes shown as '?', cut.
std::string Printable(const std::string& s) {
    std::string out;
    // Keeps at most the first 80 bytes and turns each byte below 0x20 and DEL into '?': "a\tb"
    // becomes "a?b", and a 100-byte text comes back as its first 80 bytes plus "...".
    for (char c : s.substr(0, 80))
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    return s.size() > 80 ? out + "..." : out;
}

std::string AddressText(const sockaddr_in& a) {
    char host[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

// Both sides hold address and port in network order (the kernel's sender, and the port set with
// htons in ParseSessionUrl), so they compare without conversion.
bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_family == b.sin_family && a.sin_addr.s_addr == b.sin_addr.s_addr &&
           a.sin_port == b.sin_port;
}

}  // namespace

void TellSession(const std::string& text) {
    std::fprintf(stderr, "kestivar: session: %s\n", text.c_str());
}

std::unique_ptr<TSessionClient> TSessionClient::Announce(const std::string& url,
                                                         const std::string& capabilities,
                                                         const std::string& executable) {
    std::string why;
    // A URL that cannot be parsed or names no loopback host makes the program run without a
    // session instead of failing.
    const auto server = ParseSessionUrl(url, why);
    if (!server) {
        TellSession("NSM_URL '" + Printable(url) + "' cannot be used: " + why +
                    "; going on without a session");
        return nullptr;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick one. The server answers to the announcement's source, so this
    // same socket is kept for listening.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        TellSession(std::string("no socket for the session: ") + std::strerror(errno) +
                    "; going on without a session");
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    // A datagram that finds nobody at the server's port comes back as an
    // error of the socket's, though the socket is not connected.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    // The announcement's arguments go in this order: program name, capabilities, executable name,
    // the protocol version 1.2, and the process id.
    auto client = std::make_unique<TSessionClient>(Made{}, fd, *server);
    client->Send({kAnnounce,
                  {std::string("Kestivar"), capabilities, executable, kApiMajor, kApiMinor,
                   static_cast<std::int32_t>(::getpid())}});
    return client;
}

TSessionClient::TSessionClient(Made, int fd, const sockaddr_in& server)
    : FFd(fd), FServer(server), FBuffer(kMaxDatagram) {}

TSessionClient::~TSessionClient() {
    // The notifier goes first, so it no longer watches the descriptor when it is closed.
    FNotifier.reset();
    ::close(FFd);
}

void TSessionClient::Send(const OscMessage& message) {
    const std::vector<std::uint8_t> bytes = EncodeOsc(message);
    // A failed send is only logged; nothing is retried.
    if (::sendto(FFd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&FServer),
                 sizeof FServer) < 0)
        TellSession("could not send " + message.Address +
                    " to the server: " + std::strerror(errno));
}

void TSessionClient::Reply(const std::string& path, const std::string& message) {
    Send({"/reply", {path, message}});
}

void TSessionClient::Error(const std::string& path, std::int32_t code, const std::string& message) {
    Send({"/error", {path, code, message}});
}

void TSessionClient::GuiIsShown(bool shown) {
    Send({shown ? "/nsm/client/gui_is_shown" : "/nsm/client/gui_is_hidden", {}});
}

std::optional<OscMessage> TSessionClient::Receive(bool& more) {
    std::vector<std::uint8_t>& buffer = FBuffer;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC makes recvfrom return the datagram's full length even when it did not fit, which
    // is what the length check below compares with the buffer's size.
    const ssize_t n = ::recvfrom(FFd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    // `more` stays true after a datagram or an interrupted call, so callers keep reading until the
    // socket has nothing left (EAGAIN) or reports another error.
    more = n >= 0 || errno == EINTR;
    // ECONNREFUSED: a datagram of ours found no one listening at the
    // server's port.
    if (n < 0 && errno == ECONNREFUSED) FRefused = true;
    if (n < 0) {
        // A failed read also takes the queued socket errors, which would otherwise keep the socket
        // readable and wake poll and the notifier again and again.
        DrainErrors();
        return std::nullopt;
    }
    // Only a plain IPv4 sender matching the server's address and port exactly is accepted; any
    // other is logged by address and dropped.
    if (fromLength != sizeof from || !SameAddress(from, FServer)) {
        TellSession("ignored a message from " + AddressText(from) + ", not the session server");
        return std::nullopt;
    }
    if (static_cast<std::size_t>(n) > buffer.size()) {
        TellSession("ignored a message from the server: it is too long");
        return std::nullopt;
    }
    std::string why;
    auto message = DecodeOsc({buffer.data(), static_cast<std::size_t>(n)}, why);
    if (!message) TellSession("ignored a malformed message from the server: " + why);
    return message;
}

void TSessionClient::DrainErrors() {
    // Errors queued by IP_RECVERR keep the socket readable until taken.
    std::array<std::uint8_t, 512> control;
    // At most 64 queued errors are taken per call, and recvmsg with MSG_ERRQUEUE fails once the
    // queue is empty, which ends the loop early. Each error taken counts as the server refusing
    // our datagrams.
    for (int i = 0; i < 64; ++i) {
        msghdr m{};
        m.msg_control = control.data();
        m.msg_controllen = control.size();
        if (::recvmsg(FFd, &m, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return;
        FRefused = true;
    }
}

void TSessionClient::Ignore(const OscMessage& message, const char* why) {
    // The log line names the cut address and the type tags, e.g. "ignored /x (si) from the server:
    // not expected".
    TellSession("ignored " + Printable(message.Address) + " (" + message.Types() +
                ") from the server: " + why);
}

std::optional<TSessionOpen> TSessionClient::WaitForOpen(std::chrono::milliseconds limit,
                                                        int quitFd) {
    // The deadline is fixed once, so datagrams that are ignored do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // The limit is shown in whole seconds: 10000 ms prints as "10 s".
            TellSession("the server at NSM_URL opened no session within " +
                        std::to_string(limit.count() / 1000) + " s; going on without a session");
            return std::nullopt;
        }
        std::array<pollfd, 2> fds{pollfd{FFd, POLLIN, 0}, pollfd{quitFd, POLLIN, 0}};
        // The time left is truncated to whole milliseconds, and the extra millisecond keeps poll
        // from waking just short of the deadline and spinning. Without a quit descriptor only the
        // socket is polled. An interrupted poll goes round again.
        if (::poll(fds.data(), quitFd >= 0 ? 2 : 1, static_cast<int>(left.count()) + 1) < 0 &&
            errno != EINTR)
            return std::nullopt;
        // The quit descriptor is only looked at, not read, so the caller can still see that it
        // woke.
        if (quitFd >= 0 && (fds[1].revents & POLLIN) != 0) return std::nullopt;
        bool more = true;
        // All waiting datagrams are read before polling again. The refusal check follows each read
        // because Receive sets FRefused as a side effect.
        while (more) {
            const auto m = Receive(more);
            if (FRefused) {
                TellSession("no session server listens at NSM_URL; going on without a session");
                return std::nullopt;
            }
            if (!m) continue;
            const std::string* path = m->String(0);
            // The first string argument names the request being answered; only answers to the
            // announcement matter here.
            if (m->Address == "/reply" && path && *path == kAnnounce) {
                continue;  // accepted; the open follows
            } else if (m->Address == "/error" && path && *path == kAnnounce) {
                // An error carries path, code and text, so the text is the third argument.
                const std::string* text = m->String(2);
                TellSession("the server refused the announcement" +
                            (text ? ": " + Printable(*text) : std::string()) +
                            "; going on without a session");
                return std::nullopt;
            } else if (m->Address == kOpen) {
                const std::string* dir = m->String(0);
                const std::string* display = m->String(1);
                const std::string* id = m->String(2);
                // Exactly three arguments, all strings, in the order path, display name, client
                // id.
                if (!dir || !display || !id || m->Arguments.size() != 3) {
                    Ignore(*m, "it does not carry three strings");
                    continue;
                }
                FOpen = true;
                return TSessionOpen{*dir, *display, *id};
            } else if (m->Address == kShowGui || m->Address == kHideGui) {
                // Remembered for when the window is made; of several such requests, the last one
                // before the open wins.
                FGuiAskedFor = m->Address == kShowGui;
            } else if (m->Address == kSave) {
                // A save before the open is answered with an error rather than ignored, so the
                // server gets a reply.
                Error(kSave, nsm::ErrNoSessionOpen, "No session is open yet.");
            } else {
                Ignore(*m, "not expected before a session is open");
            }
        }
    }
}

void TSessionClient::Listen(Handlers handlers) {
    FHandlers = std::move(handlers);
    // The notifier fires in the calling thread's event loop. It is owned by this object, so the
    // connection capturing `this` goes with it in StopListening and in the destructor.
    FNotifier = std::make_unique<QSocketNotifier>(FFd, QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
        bool more = true;
        // Each activation drains every waiting datagram, since one notification may stand for
        // several.
        while (more)
            if (const auto m = Receive(more)) Handle(*m);
    });
}

void TSessionClient::Handle(const OscMessage& m) {
    // Save and the GUI requests count only without arguments; with arguments they fall through to
    // the last branch and are ignored. Without a Save handler the answer is an error as well.
    if (m.Address == kSave && m.Arguments.empty()) {
        std::string why;
        if (FHandlers.Save && FHandlers.Save(why))
            Reply(kSave, "Saved.");
        else
            Error(kSave, nsm::ErrGeneral, "The choices could not be stored: " + why);
    } else if ((m.Address == kShowGui || m.Address == kHideGui) && m.Arguments.empty()) {
        if (FHandlers.ShowGui)
            FHandlers.ShowGui(m.Address == kShowGui);
        else
            Ignore(m, "this copy has no window");
    } else if (m.Address == kOpen) {
        // The store folder and the client name are set only while joining, so a later open is
        // refused.
        Error(kOpen, nsm::ErrNotNow, "A session is open already; start the program again.");
    } else if (m.Address == kSessionLoaded && m.Arguments.empty()) {
        // Every client of the session is loaded: nothing to do here.
    } else if (m.Address == "/error") {
        // The server's errors are only logged, with the path they answer and their text.
        const std::string* path = m.String(0);
        const std::string* text = m.String(2);
        TellSession("the server answered " + Printable(path ? *path : std::string("?")) +
                    " with an error" + (text ? ": " + Printable(*text) : std::string()));
    } else if (m.Address == "/reply") {
        // The server's acknowledgement of something of ours.
    } else {
        Ignore(m, "not expected");
    }
}

void TSessionClient::StopListening() noexcept {
    // Only the notifier goes. The socket stays open, so Reply, Error and GuiIsShown still send.
    FNotifier.reset();
}
