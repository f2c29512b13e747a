// The current user's keys as a registry editor export (REGEDIT4) text:
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Oskerund\Kestivar]
//   "DeviceIn"=dword:00000001
//   "Name"="text with \\ and \" escaped"
//   @=hex:01,02,03
//   "Other"=hex(7):61,00,00
//
// A long hex list goes on over several lines, each but the last ending in a
// backslash. Parsing keeps the text of every line; serialising writes the
// text of every key and value that was not changed exactly as it was read, so
// a person's edits, comments and spacing survive. Names compare
// case-insensitively (ASCII letters) and keep their spelling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestivar::registry {

using Bytes = std::vector<std::uint8_t>;
using KeyPath = std::vector<std::string>;  // names below HKEY_CURRENT_USER

// Limits that keep a hostile or damaged file from costing unbounded memory.
inline constexpr std::size_t kMaxFileSize = 16u << 20;
inline constexpr std::size_t kMaxLineLength = 64u << 10;

struct RegValue {
    std::string trivia;  // blank and comment lines before the entry
    std::string text;    // the entry's own lines, line ends included
    std::string name;    // empty for the key's default value ("@")
    std::uint32_t type = 0;
    Bytes data;
    bool opaque = false;  // of a type this reader does not know: kept as text only
};

struct RegKey {
    std::string header;  // the "[...]" line with its line end
    KeyPath path;
    std::vector<RegValue> values;
    std::string tail;  // blank and comment lines after the last entry
};

bool SameName(std::string_view a, std::string_view b) noexcept;

// Why a text was refused, and on which line (1 for the first; 0 for the
// whole file).
struct ReadError {
    std::size_t line = 0;
    std::string what;
};

class RegeditDocument {
  public:
    // A store with no keys, as written for a new file.
    RegeditDocument();

    // Empty, with the reason in error, when the text is not a REGEDIT4 file
    // of the current user's keys: no header, a NUL, a value outside a key or
    // without a type, a broken string, number or hex list, a key given twice,
    // a CR inside an LF-ended line (or an LF in a CR-ended one) outside a
    // comment, and the like. Taken as they come: a UTF-8 byte-order mark,
    // lines ended in LF, CRLF or CR, a last line without its line end, a
    // value given twice (the last one counts), and a value of a type this
    // reader does not know ("qword:..."), kept as text only. In strictKey's
    // own section no line may be longer than kMaxLineLength; elsewhere lines
    // of any length are kept.
    static std::optional<RegeditDocument> Parse(std::string_view text, ReadError* error = nullptr,
                                                const KeyPath* strictKey = nullptr);
    std::string Serialize() const;

    // A key exists when it has a section of its own or lies above one.
    bool HasKey(const KeyPath& path) const;
    const RegValue* FindValue(const KeyPath& path, std::string_view name) const;

    // Adds a section for each key of the path that does not exist yet.
    // Returns false when every key already existed.
    bool CreateKey(const KeyPath& path);
    // Replaces the value of that name, whatever its type, or adds it; the key
    // gets a section of its own if it has none.
    void SetValue(const KeyPath& path, std::string_view name, std::uint32_t type,
                  const Bytes& data);

  private:
    RegeditDocument(std::string prologue, std::vector<RegKey> keys, std::string newline);
    static RegValue* LastValue(RegKey& key, std::string_view name);
    bool EndsLine(std::string_view text) const;
    std::string LineEndOf(std::string_view text) const;
    void EndLine(std::string& text) const;
    std::string& LastPiece();
    RegKey* FindSection(const KeyPath& path);
    const RegKey* FindSection(const KeyPath& path) const;
    KeyPath Spelled(const KeyPath& path) const;
    RegKey& AddSection(const KeyPath& path);

    std::string prologue_;  // header line and the lines up to the first key
    std::vector<RegKey> keys_;
    std::string newline_ = "\n";
};

// The text of one entry as this store writes it, line ends included.
std::string EntryText(std::string_view name, std::uint32_t type, const Bytes& data,
                      std::string_view newline);

}  // namespace kestivar::registry
