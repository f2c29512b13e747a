// The registry class: one open key at a time below a root key, opened with
// the access rights in Access, and integer values read and written on it.
#pragma once

#include "Classes.h"
#include "SysUtils.h"
#include "platform/registry/winreg.h"

#include <string>

class ERegistryException : public Exception {
  public:
    using Exception::Exception;
};

class TRegistry : public TObject {
  public:
    // Root key HKEY_CURRENT_USER, access KEY_ALL_ACCESS, lazy writing on.
    TRegistry() noexcept;
    explicit TRegistry(REGSAM AAccess) noexcept;
    // Closes the key if one is still open.
    ~TRegistry() override;

    HKEY RootKey() const noexcept { return FRootKey; }
    // Changing the root key closes the open key.
    void SetRootKey(HKEY Value);
    HKEY CurrentKey() const noexcept { return FCurrentKey; }
    const std::string& CurrentPath() const noexcept { return FCurrentPath; }
    REGSAM Access() const noexcept { return FAccess; }
    void SetAccess(REGSAM Value) noexcept { FAccess = Value; }
    // With lazy writing off, closing a key flushes it first.
    bool LazyWrite() const noexcept { return FLazyWrite; }
    void SetLazyWrite(bool Value) noexcept { FLazyWrite = Value; }

    // Opens Key (absolute when it starts with a backslash, else below the
    // open key) and makes it the open key; with CanCreate, creates it and any
    // missing key above it. True exactly when the platform's call succeeds.
    bool OpenKey(const std::string& Key, bool CanCreate);
    void CloseKey();

    // Reads a REG_DWORD value; raises ERegistryException when the value is
    // absent, longer than four bytes, or of another type. A value of fewer
    // than four bytes gives those bytes as the low bytes of the number, the
    // missing high bytes as zero.
    int ReadInteger(const std::string& Name);
    // Writes Value as a four-byte REG_DWORD, replacing a value of any type;
    // raises ERegistryException when the write fails.
    void WriteInteger(const std::string& Name, int Value);
    // Reads a REG_SZ value; raises ERegistryException when the value is
    // missing, of another type or cannot be read.
    std::string ReadString(const std::string& Name);
    // Writes Value as a terminated REG_SZ, replacing a value of any type.
    void WriteString(const std::string& Name, const std::string& Value);

  private:
    HKEY FRootKey;
    HKEY FCurrentKey = nullptr;
    std::string FCurrentPath;
    REGSAM FAccess;
    bool FLazyWrite = true;
};
