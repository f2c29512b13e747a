// Joining the session NSM_URL names, at start-up, before any client of the
// MIDI service is opened: announce, wait for the server to open a session,
// then keep the store in the session's folder and name the clients after the
// client id.
#pragma once

#include "SessionClient.h"

#include <memory>

struct TSessionJoin {
    enum class TOutcome { None, Joined, Quit, Refused };
    TOutcome Outcome = TOutcome::None;
    std::unique_ptr<TSessionClient> Client;  // set when joined
};

// None without NSM_URL, or when the program goes on without a session (said
// on stderr); Quit when a quit signal arrived on `quitFd` while waiting;
// Refused when the server's session cannot be used (answered with an error).
// The caller answers the open request once it has read its choices.
TSessionJoin JoinSession(bool withWindow, const char* program, int quitFd);

// The answer to the open request, once the choices are read.
void SessionOpened(TSessionClient& client);
