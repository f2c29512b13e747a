// The format's constants and small text helpers, shared by the reader and
// the writer of the registry editor's text format.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestivar::registry::text {

// The file's first line, its one root key, and the value types it writes.
inline constexpr std::string_view kHeader = "REGEDIT4";
inline constexpr std::string_view kRoot = "HKEY_CURRENT_USER";
inline constexpr std::uint32_t kString = 1;  // REG_SZ
inline constexpr std::uint32_t kBinary = 3;  // REG_BINARY
inline constexpr std::uint32_t kDword = 4;   // REG_DWORD

inline char Lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool IsSpace(char c) noexcept {
    return c == ' ' || c == '\t';
}

inline std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    return s;
}

inline std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

inline std::string_view Trim(std::string_view s) {
    return TrimRight(TrimLeft(s));
}

inline bool EqualNoCase(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

inline bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}

inline int HexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A number of 1 to 8 hex digits that makes up the whole of s.
inline std::optional<std::uint32_t> ParseHex32(std::string_view s) {
    if (s.empty() || s.size() > 8) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    return v;
}

// A comma-separated list of bytes of one or two hex digits; may be empty.
inline std::optional<std::vector<std::uint8_t>> ParseHexList(std::string_view s) {
    std::vector<std::uint8_t> out;
    s = Trim(s);
    if (s.empty()) return out;
    for (;;) {
        std::size_t comma = s.find(',');
        std::string_view item = Trim(s.substr(0, comma));
        if (item.empty() || item.size() > 2) return std::nullopt;
        auto v = ParseHex32(item);
        if (!v) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(*v));
        if (comma == std::string_view::npos) return out;
        s.remove_prefix(comma + 1);
    }
}

// A quoted string at the start of s with \\ and \" escapes; advances s past it.
inline std::optional<std::string> ParseQuoted(std::string_view& s) {
    if (s.empty() || s.front() != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return out;
        }
        if (c == '\\') {
            if (i + 1 >= s.size()) return std::nullopt;
            char next = s[++i];
            if (next != '\\' && next != '"') return std::nullopt;
            out.push_back(next);
        } else {
            out.push_back(c);
        }
    }
    return std::nullopt;  // unterminated
}

inline std::string Quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// A spelling-free form of a name, for finding duplicates at once.
inline std::string Folded(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Lower(c);
    return out;
}

}  // namespace kestivar::registry::text
