/*
 * Implements component ownership, the designer's palette list and the queue of calls posted from
 * other threads. An owner keeps its children in creation order and deletes them first in, first
 * out; a child being destroyed unlinks itself from its owner. Posted calls wait in one
 * mutex-guarded deque shared by all threads, the hook is signalled after each enqueue, and
 * RunQueuedCalls drains that deque on the calling thread.
 */
#include "Classes.h"

#include <algorithm>
#include <deque>
#include <mutex>

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
    if (FOwner) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
    DestroyComponents();
    if (FOwner) FOwner->Remove(this);
}

void TComponent::DestroyComponents() {
    while (!FComponents.empty()) {
        TComponent* child = FComponents.front();
        FComponents.erase(FComponents.begin());
        // Cleared before the delete so the child's destructor does not call Remove on this owner,
        // whose list it has already left.
        child->FOwner = nullptr;
        delete child;
    }
}

void TComponent::Remove(TComponent* child) noexcept {
    auto it = std::find(FComponents.begin(), FComponents.end(), child);
    if (it != FComponents.end()) FComponents.erase(it);
}

namespace {
std::vector<TPaletteEntry>& palette() {
    static std::vector<TPaletteEntry> entries;
    return entries;
}
}  // namespace

void RegisterComponents(const std::string& page, std::vector<TComponentClass> classes) {
    for (TComponentClass c : classes) palette().push_back(TPaletteEntry{page, c});
}

const std::vector<TPaletteEntry>& RegisteredComponents() {
    return palette();
}

namespace {
std::atomic<TQueueHook> gQueueHook{nullptr};
std::mutex gWaitingMutex;
std::deque<std::function<void()>> gWaiting;

void queue(std::function<void()> run) {
    {
        std::lock_guard lock(gWaitingMutex);
        gWaiting.push_back(std::move(run));
    }
    if (TQueueHook hook = gQueueHook.load(std::memory_order_acquire)) hook();
}
}  // namespace

TQueuedCall::TQueuedCall(std::function<void()> call) : FState(std::make_shared<State>()) {
    FState->Call = std::move(call);
}

TQueuedCall::~TQueuedCall() {
    FState->Alive.store(false, std::memory_order_release);
}

void TQueuedCall::Post() {
    // If a run is already queued, that run will serve this post too, so nothing more is queued.
    if (FState->Posted.exchange(true, std::memory_order_acq_rel)) return;
    // The lambda holds the shared state, so it outlives the TQueuedCall; once Alive is false the
    // run does nothing.
    queue([state = FState] {
        if (!state->Alive.load(std::memory_order_acquire)) return;
        // Cleared before the call, so a post made while it runs is not lost.
        state->Posted.store(false, std::memory_order_release);
        state->Call();
    });
}

void SetQueueHook(TQueueHook hook) noexcept {
    gQueueHook.store(hook, std::memory_order_release);
}

void RunQueuedCalls() {
    for (;;) {
        std::function<void()> run;
        {
            std::lock_guard lock(gWaitingMutex);
            if (gWaiting.empty()) return;
            run = std::move(gWaiting.front());
            gWaiting.pop_front();
        }
        // Run outside the lock, so a call may post again without deadlock; what it posts runs in
        // this same loop.
        run();
    }
}
