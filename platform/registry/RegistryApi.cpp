// The registry calls over the per-user store. An open key is a handle in a
// table of this process: the key's path and the rights it was opened with.
// Every call reads the store afresh, so it sees what other programs saved.
#include "UserStore.h"
#include "winreg.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

using namespace kestivar::registry;

namespace {

constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;
constexpr REGSAM kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

struct OpenKey {
    KeyPath path;
    REGSAM access;
};

class HandleTable {
  public:
    HKEY Add(OpenKey key) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Handles are never reused, so a stale one cannot reach another key.
        std::uintptr_t id = next_;
        next_ += 4;
        keys_.emplace(id, std::move(key));
        return reinterpret_cast<HKEY>(id);
    }
    std::optional<OpenKey> Find(HKEY hKey) const {
        if (hKey == HKEY_CURRENT_USER) return OpenKey{{}, KEY_ALL_ACCESS};
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = keys_.find(reinterpret_cast<std::uintptr_t>(hKey));
        if (it == keys_.end()) return std::nullopt;
        return it->second;
    }
    bool Remove(HKEY hKey) {
        std::lock_guard<std::mutex> lock(mutex_);
        return keys_.erase(reinterpret_cast<std::uintptr_t>(hKey)) == 1;
    }
    std::size_t Count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return keys_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::uintptr_t, OpenKey> keys_;
    std::uintptr_t next_ = 0x1000;
};

HandleTable& Handles() {
    static HandleTable table;
    return table;
}

bool Storable(std::string_view name) {
    return name.find_first_of("\r\n") == std::string_view::npos;
}

// Appends the names of a relative path ("A\B\C") to path. A path that starts
// with, ends with or doubles a backslash names no key.
LONG AppendSubKey(LPCSTR subKey, KeyPath& path) {
    if (subKey == nullptr || *subKey == '\0') return ERROR_SUCCESS;
    std::string_view rest(subKey);
    for (;;) {
        std::size_t sep = rest.find('\\');
        std::string_view name = rest.substr(0, sep);
        if (name.empty()) return ERROR_BAD_PATHNAME;
        if (name.size() > kMaxKeyName || !Storable(name)) return ERROR_INVALID_PARAMETER;
        path.emplace_back(name);
        if (sep == std::string_view::npos) return ERROR_SUCCESS;
        rest.remove_prefix(sep + 1);
    }
}

bool WantsWrite(REGSAM sam) {
    return (sam & kWriteRights) != 0;
}

}  // namespace

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                   PHKEY phkResult) {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    if ((ulOptions & ~REG_OPTION_OPEN_LINK) != 0) return ERROR_INVALID_PARAMETER;
    auto base = Handles().Find(hKey);
    if (!base) return ERROR_INVALID_HANDLE;
    KeyPath path = base->path;
    if (LONG r = AppendSubKey(lpSubKey, path); r != ERROR_SUCCESS) return r;

    RegeditDocument doc;
    if (LONG r = ReadUserStore(doc); r != ERROR_SUCCESS) return r;
    if (!doc.HasKey(base->path)) return ERROR_KEY_DELETED;
    if (!doc.HasKey(path)) return ERROR_FILE_NOT_FOUND;
    if (WantsWrite(samDesired) && !UserStoreWritable()) return ERROR_ACCESS_DENIED;
    *phkResult = Handles().Add(OpenKey{std::move(path), samDesired});
    return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR /*lpClass*/, DWORD dwOptions,
                     REGSAM samDesired, const LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/,
                     PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    // Volatile keys are not kept: the store has only keys that outlive the program.
    if (Reserved != 0 || dwOptions != REG_OPTION_NON_VOLATILE) return ERROR_INVALID_PARAMETER;
    auto base = Handles().Find(hKey);
    if (!base) return ERROR_INVALID_HANDLE;
    KeyPath path = base->path;
    if (LONG r = AppendSubKey(lpSubKey, path); r != ERROR_SUCCESS) return r;

    RegeditDocument doc;
    if (LONG r = ReadUserStore(doc); r != ERROR_SUCCESS) return r;
    if (!doc.HasKey(base->path)) return ERROR_KEY_DELETED;
    DWORD disposition = REG_OPENED_EXISTING_KEY;
    if (doc.HasKey(path)) {
        if (WantsWrite(samDesired) && !UserStoreWritable()) return ERROR_ACCESS_DENIED;
    } else {
        if ((base->access & KEY_CREATE_SUB_KEY) == 0 || !UserStoreWritable())
            return ERROR_ACCESS_DENIED;
        LONG r = ChangeUserStore([&](RegeditDocument& current, bool& changed) {
            if (!current.HasKey(base->path)) return ERROR_KEY_DELETED;
            changed = current.CreateKey(path);
            if (changed) disposition = REG_CREATED_NEW_KEY;
            return ERROR_SUCCESS;
        });
        if (r != ERROR_SUCCESS) return r;
    }
    *phkResult = Handles().Add(OpenKey{std::move(path), samDesired});
    if (lpdwDisposition != nullptr) *lpdwDisposition = disposition;
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr))
        return ERROR_INVALID_PARAMETER;
    auto key = Handles().Find(hKey);
    if (!key) return ERROR_INVALID_HANDLE;
    if ((key->access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;

    RegeditDocument doc;
    if (LONG r = ReadUserStore(doc); r != ERROR_SUCCESS) return r;
    if (!doc.HasKey(key->path)) return ERROR_KEY_DELETED;
    const RegValue* value = doc.FindValue(key->path, lpValueName ? lpValueName : "");
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;

    const auto size = static_cast<DWORD>(value->data.size());
    if (lpType != nullptr) *lpType = value->type;
    if (lpcbData == nullptr) return ERROR_SUCCESS;
    if (lpData != nullptr) {
        if (*lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        if (size > 0) std::memcpy(lpData, value->data.data(), size);
    }
    *lpcbData = size;
    return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData) {
    if (Reserved != 0 || (lpData == nullptr && cbData != 0)) return ERROR_INVALID_PARAMETER;
    std::string_view name = lpValueName ? lpValueName : "";
    if (name.size() > kMaxValueName || !Storable(name)) return ERROR_INVALID_PARAMETER;
    auto key = Handles().Find(hKey);
    if (!key) return ERROR_INVALID_HANDLE;
    if ((key->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;

    const Bytes data(lpData, lpData + cbData);
    return ChangeUserStore([&](RegeditDocument& doc, bool& changed) {
        if (!doc.HasKey(key->path)) return ERROR_KEY_DELETED;
        doc.SetValue(key->path, name, dwType, data);
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegFlushKey(HKEY hKey) {
    // Every change is on disk when its call returns; there is nothing left to flush.
    return Handles().Find(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegCloseKey(HKEY hKey) {
    if (hKey == HKEY_CURRENT_USER) return ERROR_SUCCESS;
    return Handles().Remove(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

namespace kestivar::registry {
std::size_t OpenKeyCount() {
    return Handles().Count();
}
}  // namespace kestivar::registry
