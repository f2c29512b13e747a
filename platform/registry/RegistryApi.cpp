// The registry calls over the per-user store, with the open keys in a table
// of this process (KeyHandles.h). Opening a key reads the store afresh, so it
// sees what other programs saved. Values set under one key reach the file
// together, as one change, when the key is flushed or closed; until then they
// are seen through that key alone.
#include "KeyHandles.h"
#include "UserStore.h"
#include "winreg.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

using namespace kestivar::registry;

namespace {

constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;
constexpr REGSAM kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

KeyHandles& Handles() {
    static KeyHandles table;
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

// Writes the values set through a key, all in one change of the store; on
// success, written holds the store as it now is.
LONG Commit(const OpenKey& key, std::shared_ptr<const RegeditDocument>* written = nullptr) {
    if (key.pending.empty()) return ERROR_SUCCESS;
    return ChangeUserStore([&](RegeditDocument& doc, bool& changed) {
        if (!doc.HasKey(key.path)) return ERROR_KEY_DELETED;
        for (const PendingValue& v : key.pending) doc.SetValue(key.path, v.name, v.type, v.data);
        changed = true;
        if (written != nullptr) *written = std::make_shared<const RegeditDocument>(doc);
        return ERROR_SUCCESS;
    });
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

    auto doc = std::make_shared<RegeditDocument>();
    if (LONG r = ReadUserStore(*doc); r != ERROR_SUCCESS) return r;
    if (!doc->HasKey(base->path)) return ERROR_KEY_DELETED;
    if (!doc->HasKey(path)) return ERROR_FILE_NOT_FOUND;
    if (WantsWrite(samDesired) && !UserStoreWritable()) return ERROR_ACCESS_DENIED;
    *phkResult = Handles().Add(OpenKey{std::move(path), samDesired, std::move(doc), {}});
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

    auto doc = std::make_shared<RegeditDocument>();
    if (LONG r = ReadUserStore(*doc); r != ERROR_SUCCESS) return r;
    if (!doc->HasKey(base->path)) return ERROR_KEY_DELETED;
    std::shared_ptr<const RegeditDocument> seen = doc;
    DWORD disposition = REG_OPENED_EXISTING_KEY;
    if (doc->HasKey(path)) {
        if (WantsWrite(samDesired) && !UserStoreWritable()) return ERROR_ACCESS_DENIED;
    } else {
        if ((base->access & KEY_CREATE_SUB_KEY) == 0 || !UserStoreWritable())
            return ERROR_ACCESS_DENIED;
        LONG r = ChangeUserStore([&](RegeditDocument& current, bool& changed) {
            if (!current.HasKey(base->path)) return ERROR_KEY_DELETED;
            changed = current.CreateKey(path);
            if (changed) disposition = REG_CREATED_NEW_KEY;
            seen = std::make_shared<const RegeditDocument>(current);
            return ERROR_SUCCESS;
        });
        if (r != ERROR_SUCCESS) return r;
    }
    *phkResult = Handles().Add(OpenKey{std::move(path), samDesired, std::move(seen), {}});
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

    // The root's values are read from the store as it is now.
    std::shared_ptr<const RegeditDocument> doc = key->seen;
    if (doc == nullptr) {
        auto now = std::make_shared<RegeditDocument>();
        if (LONG r = ReadUserStore(*now); r != ERROR_SUCCESS) return r;
        doc = std::move(now);
    }
    const std::string_view name = lpValueName ? lpValueName : "";
    DWORD type = REG_NONE;
    Bytes data;
    if (auto pending = Handles().FindPending(hKey, name)) {
        type = pending->type;
        data = std::move(pending->data);
    } else {
        const RegValue* value = doc->FindValue(key->path, name);
        if (value == nullptr) return ERROR_FILE_NOT_FOUND;
        if (value->opaque) return ERROR_UNSUPPORTED_TYPE;
        type = value->type;
        data = value->data;
    }

    const auto size = static_cast<DWORD>(data.size());
    if (lpType != nullptr) *lpType = type;
    if (lpcbData == nullptr) return ERROR_SUCCESS;
    if (lpData != nullptr) {
        if (*lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        if (size > 0) std::memcpy(lpData, data.data(), size);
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

    // What can be known now is checked now, so that a write that cannot be
    // stored fails here; the value itself is written when the key is closed.
    RegeditDocument doc;
    if (LONG r = ReadUserStore(doc); r != ERROR_SUCCESS) return r;
    if (!doc.HasKey(key->path)) return ERROR_KEY_DELETED;
    if (!UserStoreWritable()) return ERROR_ACCESS_DENIED;
    PendingValue value{std::string(name), dwType, Bytes(lpData, lpData + cbData)};
    if (hKey == HKEY_CURRENT_USER) {  // the root is never closed: write at once
        OpenKey root{{}, KEY_ALL_ACCESS, nullptr, {}};
        root.pending.push_back(std::move(value));
        return Commit(root);
    }
    return Handles().AddPending(hKey, std::move(value)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegFlushKey(HKEY hKey) {
    if (hKey == HKEY_CURRENT_USER) return ERROR_SUCCESS;
    auto key = Handles().TakePending(hKey);
    if (!key) return ERROR_INVALID_HANDLE;
    std::shared_ptr<const RegeditDocument> written;
    LONG r = Commit(*key, &written);
    if (written != nullptr) Handles().SetSeen(hKey, std::move(written));
    return r;
}

LONG RegCloseKey(HKEY hKey) {
    if (hKey == HKEY_CURRENT_USER) return ERROR_SUCCESS;
    auto key = Handles().Remove(hKey);
    return key ? Commit(*key) : ERROR_INVALID_HANDLE;
}

namespace kestivar::registry {
std::size_t OpenKeyCount() {
    return Handles().Count();
}
}  // namespace kestivar::registry
