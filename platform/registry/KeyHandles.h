// The open keys of this process. A handle stands for a key's path, the
// rights it was opened with, the store as it was read when the key was
// opened (so the values read through one key come from one version of the
// file) and the values set through the key that are not yet on disk.
#pragma once

#include "RegeditDocument.h"
#include "winreg.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestivar::registry {

struct PendingValue {
    std::string name;
    DWORD type;
    Bytes data;
};

struct OpenKey {
    KeyPath path;
    REGSAM access;
    std::shared_ptr<const RegeditDocument> seen;
    std::vector<PendingValue> pending;
};

class KeyHandles {
  public:
    HKEY Add(OpenKey key) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Handles are never reused, so a stale one cannot reach another key.
        std::uintptr_t id = next_;
        next_ += 4;
        keys_.emplace(id, std::move(key));
        return reinterpret_cast<HKEY>(id);
    }

    // The key's path and rights; the root has no store of its own to read.
    std::optional<OpenKey> Find(HKEY hKey) const {
        if (hKey == HKEY_CURRENT_USER) return OpenKey{{}, KEY_ALL_ACCESS, nullptr, {}};
        std::lock_guard<std::mutex> lock(mutex_);
        const OpenKey* key = Lookup(hKey);
        if (key == nullptr) return std::nullopt;
        return OpenKey{key->path, key->access, key->seen, {}};
    }

    // The value set last under that name through this key, if any.
    std::optional<PendingValue> FindPending(HKEY hKey, std::string_view name) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const OpenKey* key = Lookup(hKey);
        if (key == nullptr) return std::nullopt;
        for (auto v = key->pending.rbegin(); v != key->pending.rend(); ++v)
            if (SameName(v->name, name)) return *v;
        return std::nullopt;
    }

    bool AddPending(HKEY hKey, PendingValue value) {
        std::lock_guard<std::mutex> lock(mutex_);
        OpenKey* key = Lookup(hKey);
        if (key == nullptr) return false;
        key->pending.push_back(std::move(value));
        return true;
    }

    // The key with the values not yet written, which it no longer holds.
    std::optional<OpenKey> TakePending(HKEY hKey) {
        std::lock_guard<std::mutex> lock(mutex_);
        OpenKey* key = Lookup(hKey);
        if (key == nullptr) return std::nullopt;
        OpenKey out{key->path, key->access, key->seen, {}};
        out.pending.swap(key->pending);
        return out;
    }

    void SetSeen(HKEY hKey, std::shared_ptr<const RegeditDocument> seen) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (OpenKey* key = Lookup(hKey)) key->seen = std::move(seen);
    }

    std::optional<OpenKey> Remove(HKEY hKey) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = keys_.find(reinterpret_cast<std::uintptr_t>(hKey));
        if (it == keys_.end()) return std::nullopt;
        OpenKey key = std::move(it->second);
        keys_.erase(it);
        return key;
    }

    std::size_t Count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return keys_.size();
    }

  private:
    OpenKey* Lookup(HKEY hKey) {
        auto it = keys_.find(reinterpret_cast<std::uintptr_t>(hKey));
        return it == keys_.end() ? nullptr : &it->second;
    }
    const OpenKey* Lookup(HKEY hKey) const { return const_cast<KeyHandles*>(this)->Lookup(hKey); }

    mutable std::mutex mutex_;
    std::unordered_map<std::uintptr_t, OpenKey> keys_;
    std::uintptr_t next_ = 0x1000;
};

}  // namespace kestivar::registry
