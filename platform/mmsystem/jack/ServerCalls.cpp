/*
 * Runs one worker thread that drains posted jobs in order and, between batches, runs tend, whose
 * answer bounds the next sleep on the wake semaphore. post() and wake() release that semaphore;
 * stop() sets quit, wakes the thread and waits on ended, detaching the thread with keep if the
 * limit passes. State is shared by pointer so a detached thread outlives its owner.
 */
#include "ServerCalls.h"

namespace mm {

ServerCalls::ServerCalls(Tend tend, std::function<void()> changed)
    : state_(std::make_shared<State>()) {
    state_->tend = std::move(tend);
    state_->changed = std::move(changed);
    // The lambda holds its own shared_ptr to State, so run() keeps it after the owner is
    // destroyed.
    thread_ = std::thread([s = state_] { run(s); });
}

ServerCalls::~ServerCalls() {
    if (thread_.joinable()) stop(kLimit);
}

void ServerCalls::post(std::function<void()> job) {
    {
        std::lock_guard lock(state_->mutex);
        state_->jobs.push_back(std::move(job));
    }
    state_->wake.release();
}

void ServerCalls::returned(State& state) {
    // Only the last stuck job to return (count going from 1 to 0) announces that answering() is
    // true again.
    if (state.stuck.fetch_sub(1) == 1 && state.changed) state.changed();
}

void ServerCalls::run(const std::shared_ptr<State>& s) {
    std::optional<std::chrono::milliseconds> sleep = s->tend ? s->tend() : std::nullopt;
    for (;;) {
        if (sleep)
            (void)s->wake.try_acquire_for(*sleep);
        else
            s->wake.acquire();
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(s->mutex);
                if (s->jobs.empty()) break;
                job = std::move(s->jobs.front());
                s->jobs.pop_front();
            }
            job();
        }
        // Quit is checked only once the queue is empty, so jobs posted before stop() still run.
        if (s->quit.load()) break;
        sleep = s->tend ? s->tend() : std::nullopt;
    }
    std::shared_ptr<void> keep;
    {
        std::lock_guard lock(s->mutex);
        s->finished = true;
        keep = std::move(s->keep);
    }
    s->ended.release();
    // What the owner left behind goes here, on this thread, now that nothing
    // of its runs any more.
    keep.reset();
}

bool ServerCalls::stop(std::chrono::milliseconds limit, std::shared_ptr<void> keep) {
    if (!thread_.joinable()) return true;
    state_->quit.store(true);
    state_->wake.release();
    if (state_->ended.try_acquire_for(limit)) {
        thread_.join();
        return true;
    }
    std::lock_guard lock(state_->mutex);
    // The thread may have finished just after the wait timed out; finished, read under the mutex,
    // tells whether it would still take keep.
    if (state_->finished) {  // ended just now
        thread_.join();
        return true;
    }
    state_->keep = std::move(keep);
    thread_.detach();
    return false;
}

}  // namespace mm
