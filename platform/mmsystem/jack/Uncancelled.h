// Runs a JACK callback's work with the thread's cancellation held off.
#pragma once

#include <pthread.h>

namespace mm::jack {

// libjack ends a client's threads with pthread_cancel when the client closes,
// and a cancellation inside our code (a noexcept function) would end the
// program. So our callbacks run with cancellation held off; one asked for
// meanwhile takes effect when it is allowed again, at the callback's end,
// outside any noexcept frame. Not noexcept itself for that reason.
template <class Work>
void uncancelled(Work&& work) {
    int old = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    work();
    pthread_setcancelstate(old, nullptr);
}

}  // namespace mm::jack
