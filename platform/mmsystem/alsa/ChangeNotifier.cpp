#include "ChangeNotifier.h"

#include "platform/mmsystem/MidiDriver.h"

namespace mm {

ChangeNotifier::ChangeNotifier() : thread_([this] { run(); }) {}

ChangeNotifier::~ChangeNotifier() {
    quit_.store(true, std::memory_order_release);
    ready_.release();
    thread_.join();
}

void ChangeNotifier::run() {
    for (;;) {
        ready_.acquire();
        if (quit_.load(std::memory_order_acquire)) return;
        // Cleared before the call: a change seen while it runs wakes us again.
        pending_.store(false, std::memory_order_release);
        reportDeviceChange();
    }
}

}  // namespace mm
