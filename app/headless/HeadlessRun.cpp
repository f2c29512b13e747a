#include "HeadlessRun.h"

#include "HeadlessForwarder.h"
#include "app/QuitSignals.h"
#include "app/session/SessionJoin.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace {
// Calls posted from other threads (device notices) wake the loop through an
// eventfd it watches; it lives as long as the process, so a late post never
// writes to a reused descriptor.
int WakeFd() {
    static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

void WakeLoop() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(WakeFd(), &one, sizeof one);
}
}  // namespace

int RunHeadless(const TCommandLine& line, TSessionClient* session, TQuitSignals& quit, int argc,
                char** argv) {
    SetQueueHook(&WakeLoop);
    QCoreApplication application(argc, argv);
    QSocketNotifier queued(WakeFd(), QSocketNotifier::Read);
    QObject::connect(&queued, &QSocketNotifier::activated, [] {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = read(WakeFd(), &count, sizeof count);
        RunQueuedCalls();
    });
    WakeLoop();  // for calls posted before the loop was there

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
    forwarder.Stop();
    quit.StopWatching();
    if (session) session->StopListening();
    return 0;
}
