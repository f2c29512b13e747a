/*
 * Runs the program without a window. It resolves the choices; on failure it reports to stderr and
 * to any session, then returns 1. Otherwise it forwards until a quit signal ends the event loop,
 * with the session's save request storing the choices.
 */
#include "HeadlessRun.h"

#include "HeadlessForwarder.h"
#include "app/QuitSignals.h"
#include "app/session/SessionJoin.h"

#include "platform/vcl/QueuedCallsWake.h"

#include <QCoreApplication>

#include <cstdio>

int RunHeadless(const TCommandLine& line, TSessionClient* session, TQuitSignals& quit, int argc,
                char** argv) {
    // Set up before the application object is created, and watched once it exists.
    RouteQueuedCallsToLoop();
    QCoreApplication application(argc, argv);
    const auto queued = WatchQueuedCalls();

    THeadlessForwarder forwarder;
    std::string why;
    if (!forwarder.Choose(line.Input, line.Output, line.Channel, why)) {
        std::fprintf(stderr, "kestivar: %s\n", why.c_str());
        if (session) session->Error("/nsm/client/open", nsm::ErrGeneral, why);
        return 1;
    }
    if (session) {
        session->Listen({[&](std::string& w) { return forwarder.StoreChoices(w); }, nullptr});
        SessionOpened(*session);
    }
    quit.Watch([](int) { QCoreApplication::exit(0); });
    forwarder.Start();
    QCoreApplication::exec();
    // Runs after the loop has ended, while the forwarder's ports still exist.
    forwarder.Stop();
    quit.StopWatching();
    if (session) session->StopListening();
    return 0;
}
