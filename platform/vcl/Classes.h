// The component basics the port components and windows rest on: TObject,
// TComponent with ownership, TMessage, bound-member events and the designer's
// palette registration.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using Byte = std::uint8_t;

class TObject {
  public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

// A component owns the components created with it as owner and destroys them
// with itself, in the order they were created.
class TComponent : public TObject {
  public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;

    TComponent* Owner() const noexcept { return FOwner; }
    const std::string& Name() const noexcept { return FName; }
    void SetName(std::string name) { FName = std::move(name); }
    int ComponentCount() const noexcept { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int index) const { return FComponents.at(static_cast<size_t>(index)); }

  protected:
    // Destroys the owned components, oldest first. Owners whose members must
    // go before their own state is torn down call this from their destructor.
    void DestroyComponents();

  private:
    void Remove(TComponent* child) noexcept;

    TComponent* FOwner;
    std::string FName;
    std::vector<TComponent*> FComponents;
};

// The message record a notice is unpacked into. WParam and LParam hold
// pointer-sized values, since a notice may carry an address.
struct TMessage {
    std::uint32_t Msg = 0;
    std::intptr_t WParam = 0;
    std::intptr_t LParam = 0;
    std::intptr_t Result = 0;
};

// An event: an object bound to one of its member functions. It counts as
// assigned when its function part is set. Calling it allocates nothing.
template <typename... Args>
class TMethod {
  public:
    TMethod() = default;

    template <auto Member, class Object>
    static TMethod Bind(Object* object) noexcept {
        TMethod m;
        m.FData = object;
        m.FCode = [](void* self, Args... args) { (static_cast<Object*>(self)->*Member)(args...); };
        return m;
    }

    bool Assigned() const noexcept { return FCode != nullptr; }
    void operator()(Args... args) const { FCode(FData, args...); }
    void* Data() const noexcept { return FData; }

  private:
    void* FData = nullptr;
    void (*FCode)(void*, Args...) = nullptr;
};

using TNotifyEvent = TMethod<TObject* /*Sender*/>;

// A class the form designer can place: its name and how to make one.
struct TComponentClassInfo {
    const char* Name;
    TComponent* (*Create)(TComponent* AOwner);
};
using TComponentClass = const TComponentClassInfo*;

template <class T>
TComponentClass ComponentClassOf() {
    static const TComponentClassInfo info{
        T::ClassName(), [](TComponent* owner) -> TComponent* { return new T(owner); }};
    return &info;
}

// Puts component classes on a page of the designer's palette.
void RegisterComponents(const std::string& page, std::vector<TComponentClass> classes);

struct TPaletteEntry {
    std::string Page;
    TComponentClass Class;
};
const std::vector<TPaletteEntry>& RegisteredComponents();

// A call another thread asks the user-interface thread to make. Post may be
// called from any thread that is not a real-time one (it may allocate); the
// call then runs once on the user-interface thread, and posts made before it
// runs are merged into that one run. Destroyed on the user-interface thread,
// it drops a run not yet made.
class TQueuedCall {
  public:
    explicit TQueuedCall(std::function<void()> call);
    ~TQueuedCall();
    TQueuedCall(const TQueuedCall&) = delete;
    TQueuedCall& operator=(const TQueuedCall&) = delete;

    void Post();

  private:
    struct State {
        std::function<void()> Call;
        std::atomic<bool> Posted{false};
        std::atomic<bool> Alive{true};
    };
    std::shared_ptr<State> FState;
};

// Posted calls wait in a queue of ours until RunQueuedCalls. The hook, set
// by the application object, tells the toolkit's loop from the posting
// thread that calls are waiting; the loop then runs them.
using TQueueHook = void (*)();
void SetQueueHook(TQueueHook hook) noexcept;
// Runs the calls posted so far, on the calling thread.
void RunQueuedCalls();
