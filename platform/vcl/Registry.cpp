/*
 * Wraps the registry calls around a single open key. OpenKey resolves a path against the open key
 * or the root key, and it replaces the open key and its recorded path only after the platform call
 * succeeds. The value readers and writers act on that key and turn each failure into
 * ERegistryException. Integers are stored as four bytes, least significant first.
 */
#include "Registry.h"

#include <cstdint>
#include <vector>

TRegistry::TRegistry() noexcept : TRegistry(KEY_ALL_ACCESS) {}

TRegistry::TRegistry(REGSAM AAccess) noexcept : FRootKey(HKEY_CURRENT_USER), FAccess(AAccess) {}

TRegistry::~TRegistry() {
    CloseKey();
}

void TRegistry::SetRootKey(HKEY Value) {
    if (Value == FRootKey) return;
    CloseKey();
    FRootKey = Value;
}

bool TRegistry::OpenKey(const std::string& Key, bool CanCreate) {
    std::string path = Key;
    // An empty key counts as relative, so OpenKey with "" opens the open key again, or the root
    // key when no key is open.
    const bool relative = path.empty() || path.front() != '\\';
    if (!relative) path.erase(0, 1);
    HKEY base = (relative && FCurrentKey != nullptr) ? FCurrentKey : FRootKey;

    HKEY key = nullptr;
    LONG result;
    if (CanCreate) {
        DWORD disposition = 0;
        result = RegCreateKeyExA(base, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, FAccess,
                                 nullptr, &key, &disposition);
    } else {
        result = RegOpenKeyExA(base, path.c_str(), 0, FAccess, &key);
    }
    if (result != ERROR_SUCCESS) return false;

    // The recorded path is built from the open one: with "Software" open, opening "Kestivar"
    // records "Software\Kestivar". An absolute "\C" records "C".
    std::string full = path;
    if (relative && FCurrentKey != nullptr)
        full = path.empty() ? FCurrentPath : FCurrentPath + "\\" + path;
    // The old key is closed only after the new one has opened, since base may be the open key
    // itself. On failure the open key and its path stay unchanged.
    CloseKey();
    FCurrentKey = key;
    FCurrentPath = std::move(full);
    return true;
}

void TRegistry::CloseKey() {
    if (FCurrentKey == nullptr) return;
    if (!FLazyWrite) RegFlushKey(FCurrentKey);
    RegCloseKey(FCurrentKey);
    FCurrentKey = nullptr;
    FCurrentPath.clear();
}

int TRegistry::ReadInteger(const std::string& Name) {
    // Zero-filled, so a value shorter than four bytes leaves its high bytes as zero.
    BYTE data[4] = {0, 0, 0, 0};
    DWORD type = REG_NONE;
    DWORD size = sizeof data;
    LONG result = RegQueryValueExA(FCurrentKey, Name.c_str(), nullptr, &type, data, &size);
    if (result == ERROR_MORE_DATA)
        throw ERegistryException("Value '" + Name + "' is longer than an integer");
    if (result != ERROR_SUCCESS) throw ERegistryException("Cannot read value '" + Name + "'");
    if (type != REG_DWORD) throw ERegistryException("Value '" + Name + "' is not an integer");
    // For example, bytes 01 02 00 00 give 0x0201, which is 513.
    const std::uint32_t bits = std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 |
                               std::uint32_t{data[2]} << 16 | std::uint32_t{data[3]} << 24;
    // On two's-complement targets, bits of 2^31 and above come out negative; 0xFFFFFFFF gives -1.
    return static_cast<int>(bits);
}

void TRegistry::WriteInteger(const std::string& Name, int Value) {
    const auto bits = static_cast<std::uint32_t>(Value);
    const BYTE data[4] = {static_cast<BYTE>(bits), static_cast<BYTE>(bits >> 8),
                          static_cast<BYTE>(bits >> 16), static_cast<BYTE>(bits >> 24)};
    if (RegSetValueExA(FCurrentKey, Name.c_str(), 0, REG_DWORD, data, sizeof data) != ERROR_SUCCESS)
        throw ERegistryException("Cannot write value '" + Name + "'");
}

std::string TRegistry::ReadString(const std::string& Name) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueExA(FCurrentKey, Name.c_str(), nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS)
        throw ERegistryException("Cannot read value '" + Name + "'");
    if (type != REG_SZ) throw ERegistryException("Value '" + Name + "' is not a string");
    // One extra zero byte keeps the text terminated even when the stored data lacks its own
    // terminator.
    std::vector<BYTE> data(size + 1, 0);
    DWORD got = size;
    if (RegQueryValueExA(FCurrentKey, Name.c_str(), nullptr, &type, data.data(), &got) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        throw ERegistryException("Cannot read value '" + Name + "'");
    std::string text(reinterpret_cast<const char*>(data.data()), got);
    // Cuts at the first NUL, which drops the stored terminator and anything after it.
    if (const auto end = text.find('\0'); end != std::string::npos) text.resize(end);
    return text;
}

void TRegistry::WriteString(const std::string& Name, const std::string& Value) {
    // The length includes the terminating NUL that c_str() supplies.
    if (RegSetValueExA(FCurrentKey, Name.c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(Value.c_str()),
                       static_cast<DWORD>(Value.size() + 1)) != ERROR_SUCCESS)
        throw ERegistryException("Cannot write value '" + Name + "'");
}
