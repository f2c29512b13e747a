// One thread that makes every call that may wait on a server, so that no
// other thread waits on the server without a bound. See
// docs/port-lifecycle.md.
//
// call() hands a job to the thread and waits for its answer, woken by a
// semaphore, at most a limit. A job that has not answered by then is given
// up: the caller gets nothing, the thread counts as stuck and later calls
// fail at once until it comes back. A given-up job still runs to its end on
// the thread; its `undo` then takes back what it did, since nobody took the
// result. post() hands over a job nobody waits for.
//
// Between jobs the thread runs the owner's `tend`, which says how long the
// thread may then sleep before it runs `tend` again (no limit: until a job
// comes or wake() is called).
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>

namespace mm {

class ServerCalls {
  public:
    static constexpr std::chrono::milliseconds kLimit{2000};
    using Tend = std::function<std::optional<std::chrono::milliseconds>()>;

    // `changed` is told when answering() changes: on the caller's thread when
    // a call is given up, on the worker's when the stuck job has returned.
    ServerCalls(Tend tend, std::function<void()> changed);
    ~ServerCalls();
    ServerCalls(const ServerCalls&) = delete;
    ServerCalls& operator=(const ServerCalls&) = delete;

    // Runs `job` on the thread; nothing when it did not answer within `limit`
    // or the thread is stuck.
    template <class R>
    std::optional<R> call(std::function<R()> job, std::function<void(R&)> undo = {},
                          std::chrono::milliseconds limit = kLimit);
    void post(std::function<void()> job);
    // Runs `tend` soon. Never blocks: callable from any thread.
    void wake() noexcept { state_->wake.release(); }
    // False while a job outlives the wait of the caller who gave it.
    bool answering() const noexcept { return state_->stuck.load() == 0; }
    // True on the thread itself.
    bool onThread() const noexcept { return std::this_thread::get_id() == thread_.get_id(); }

    // Ends the thread once the jobs queued so far have run; true when it
    // ended within `limit`. Otherwise it is left to end by itself and keeps
    // `keep` alive until then (what its jobs and `tend` still use).
    bool stop(std::chrono::milliseconds limit, std::shared_ptr<void> keep = {});

  private:
    struct State {
        std::mutex mutex;
        std::deque<std::function<void()>> jobs;
        std::counting_semaphore<> wake{0};
        std::atomic<bool> quit{false};
        std::atomic<int> stuck{0};  // given-up jobs that have not returned yet
        std::binary_semaphore ended{0};
        bool finished = false;       // under mutex
        std::shared_ptr<void> keep;  // under mutex
        Tend tend;
        std::function<void()> changed;
    };
    template <class R>
    struct Pending {
        enum : int { waiting, answered, givenUp };
        std::atomic<int> state{waiting};
        std::binary_semaphore ready{0};
        std::optional<R> result;
    };
    static void run(const std::shared_ptr<State>& state);
    // The worker's side of a given-up job that has returned.
    static void returned(State& state);

    const std::shared_ptr<State> state_;
    std::thread thread_;
};

template <class R>
std::optional<R> ServerCalls::call(std::function<R()> job, std::function<void(R&)> undo,
                                   std::chrono::milliseconds limit) {
    if (onThread()) return job();
    if (!answering()) return std::nullopt;
    auto pending = std::make_shared<Pending<R>>();
    State* state = state_.get();
    post([pending, state, job = std::move(job), undo = std::move(undo)] {
        R r = job();
        int expected = Pending<R>::waiting;
        if (pending->state.compare_exchange_strong(expected, Pending<R>::answered)) {
            pending->result = std::move(r);
            pending->ready.release();
            return;
        }
        if (undo) undo(r);
        returned(*state);
    });
    if (pending->ready.try_acquire_for(limit)) return std::move(pending->result);
    // Counted before the job can see it given up, so the count never drops
    // below the jobs still out.
    const bool first = state_->stuck.fetch_add(1) == 0;
    int expected = Pending<R>::waiting;
    if (!pending->state.compare_exchange_strong(expected, Pending<R>::givenUp)) {
        state_->stuck.fetch_sub(1);  // it answered just now
        pending->ready.acquire();
        return std::move(pending->result);
    }
    if (first && state_->changed) state_->changed();
    return std::nullopt;
}

}  // namespace mm
