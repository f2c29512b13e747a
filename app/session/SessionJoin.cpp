#include "SessionJoin.h"

#include "SessionFolder.h"
#include "platform/mmsystem/ClientName.h"

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {
constexpr const char* kOpen = "/nsm/client/open";
// Servers open a session right after the announcement; a server that has
// not done so by then is taken for none.
constexpr std::chrono::seconds kOpenWait{10};
}  // namespace

TSessionJoin JoinSession(bool withWindow, const char* program, int quitFd) {
    TSessionJoin join;
    const char* url = std::getenv("NSM_URL");
    if (url == nullptr || url[0] == '\0') return join;
    std::string executable = program ? program : "kestivar";
    executable = executable.substr(executable.find_last_of('/') + 1);
    auto client = TSessionClient::Announce(url, withWindow ? ":optional-gui:" : "", executable);
    if (!client) return join;
    const auto open = client->WaitForOpen(kOpenWait, quitFd);
    if (!open) {
        if (quitFd >= 0) {
            // Woken by a quit signal, not by the deadline or a refusal?
            pollfd p{quitFd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) join.Outcome = TSessionJoin::TOutcome::Quit;
        }
        return join;
    }
    std::int32_t code = 0;
    std::string why;
    if (!UseSessionFolder(open->Path, code, why)) {
        client->Error(kOpen, code, why);
        TellSession("cannot open the session: " + why);
        join.Outcome = TSessionJoin::TOutcome::Refused;
        return join;
    }
    mm::setClientName(ClientNameFromId(open->ClientId));
    join.Outcome = TSessionJoin::TOutcome::Joined;
    join.Client = std::move(client);
    return join;
}

void SessionOpened(TSessionClient& client) {
    client.Reply(kOpen, "Open.");
}
