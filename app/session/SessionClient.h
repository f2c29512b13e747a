// The program's side of a session manager's protocol (NSM): OSC over UDP on
// the loopback address. The client announces itself from the socket it then
// listens on, waits for the server to open a session, and afterwards hears
// the server's requests in the event loop. Only datagrams from the server's
// own address and port are acted on; any other, and any malformed or
// unexpected one, is ignored with a line on standard error.
#pragma once

#include "OscMessage.h"

#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSocketNotifier;

// The protocol's error codes.
namespace nsm {
inline constexpr std::int32_t ErrGeneral = -1;
inline constexpr std::int32_t ErrNoSessionOpen = -6;
inline constexpr std::int32_t ErrNotNow = -8;
inline constexpr std::int32_t ErrBadProject = -9;
inline constexpr std::int32_t ErrCreateFailed = -10;
}  // namespace nsm

struct TSessionOpen {
    std::string Path;
    std::string DisplayName;
    std::string ClientId;
};

class TSessionClient {
  public:
    // Makes the socket on 127.0.0.1 and sends the announcement to the
    // server NSM_URL names. Null, with a line on stderr, when the URL
    // cannot be used or the socket not made.
    static std::unique_ptr<TSessionClient> Announce(const std::string& url,
                                                    const std::string& capabilities,
                                                    const std::string& executable);
    ~TSessionClient();
    TSessionClient(const TSessionClient&) = delete;
    TSessionClient& operator=(const TSessionClient&) = delete;

    // Waits until the server opens a session, woken by the socket or by
    // `quitFd` becoming readable. Null when the server refused the
    // announcement, did not open a session within `limit`, or `quitFd` woke.
    std::optional<TSessionOpen> WaitForOpen(std::chrono::milliseconds limit, int quitFd);
    // Whether the server asked for the window to be shown or hidden before
    // it was made; null when it did not say.
    std::optional<bool> GuiAskedFor() const noexcept { return FGuiAskedFor; }

    void Reply(const std::string& path, const std::string& message);
    void Error(const std::string& path, std::int32_t code, const std::string& message);
    // Tells the server the window is shown or hidden now.
    void GuiIsShown(bool shown);

    struct Handlers {
        // Stores the choices; false with `why` set when they could not be.
        std::function<bool(std::string& why)> Save;
        // Shows (true) or hides the window; null without one.
        std::function<void(bool show)> ShowGui;
    };
    // From now on the server's requests are handled in the event loop of
    // the calling thread.
    void Listen(Handlers handlers);
    // No longer heard: before the event loop goes.
    void StopListening() noexcept;

  private:
    struct Made {};  // only Announce makes one

  public:
    TSessionClient(Made, int fd, const sockaddr_in& server);

  private:
    void Send(const OscMessage& message);
    // The next datagram from the server, decoded; null when none is waiting.
    // Datagrams from anyone else and malformed ones are dropped with a line.
    std::optional<OscMessage> Receive(bool& more);
    void Handle(const OscMessage& message);
    void DrainErrors();
    void Ignore(const OscMessage& message, const char* why);

    int FFd;
    sockaddr_in FServer;
    bool FOpen = false;
    bool FRefused = false;              // nobody listened at the server's address
    std::vector<std::uint8_t> FBuffer;  // one datagram, read in whole
    std::optional<bool> FGuiAskedFor;
    Handlers FHandlers;
    std::unique_ptr<QSocketNotifier> FNotifier;
};

// One line on stderr about the session: "kestivar: session: ...".
void TellSession(const std::string& text);
