// An object made on first use and never destroyed. The device tables are
// such: a port still open when the program ends is closed from the
// destructor of some other static object, which may run after the table's
// own destructor would have.
#pragma once

#include <memory>
#include <new>

namespace mm {

template <class T>
class NeverDestroyed {
  public:
    NeverDestroyed() { std::construct_at(object()); }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& get() noexcept { return *object(); }

  private:
    T* object() noexcept { return std::launder(reinterpret_cast<T*>(storage_)); }

    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace mm
