#include "RegeditDocument.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace kestivar::registry {
namespace {

constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kRoot = "HKEY_CURRENT_USER";
constexpr std::uint32_t kString = 1;  // REG_SZ
constexpr std::uint32_t kBinary = 3;  // REG_BINARY
constexpr std::uint32_t kDword = 4;   // REG_DWORD
constexpr std::size_t kHexLineWidth = 77;

char Lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsSpace(char c) noexcept {
    return c == ' ' || c == '\t';
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && SameName(s.substr(0, prefix.size()), prefix);
}

int HexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A number of 1 to 8 hex digits that makes up the whole of s.
std::optional<std::uint32_t> ParseHex32(std::string_view s) {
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
std::optional<Bytes> ParseHexList(std::string_view s) {
    Bytes out;
    s = TrimRight(TrimLeft(s));
    if (s.empty()) return out;
    for (;;) {
        std::size_t comma = s.find(',');
        std::string_view item = TrimRight(TrimLeft(s.substr(0, comma)));
        if (item.empty() || item.size() > 2) return std::nullopt;
        auto v = ParseHex32(item);
        if (!v) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(*v));
        if (comma == std::string_view::npos) return out;
        s.remove_prefix(comma + 1);
    }
}

// A quoted string at the start of s with \\ and \" escapes; advances s past it.
std::optional<std::string> ParseQuoted(std::string_view& s) {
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

std::string Quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

struct Line {
    std::string_view content;  // without its line end
    std::string_view whole;    // with it
};

// Splits the text into lines; empty when a line is too long, has a stray
// carriage return, or the last line has no line end.
std::optional<std::vector<Line>> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) return std::nullopt;
        std::string_view whole = text.substr(pos, nl + 1 - pos);
        std::string_view content = whole.substr(0, whole.size() - 1);
        if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
        if (content.size() > kMaxLineLength) return std::nullopt;
        if (content.find('\r') != std::string_view::npos) return std::nullopt;
        lines.push_back(Line{content, whole});
        pos = nl + 1;
    }
    return lines;
}

std::optional<KeyPath> ParseSectionHeader(std::string_view content) {
    content = TrimRight(TrimLeft(content));
    if (content.size() < 2 || content.front() != '[' || content.back() != ']') return std::nullopt;
    std::string_view inner = content.substr(1, content.size() - 2);
    KeyPath path;
    std::size_t sep = inner.find('\\');
    if (!SameName(inner.substr(0, sep), kRoot)) return std::nullopt;
    while (sep != std::string_view::npos) {
        inner.remove_prefix(sep + 1);
        sep = inner.find('\\');
        std::string_view name = inner.substr(0, sep);
        if (name.empty()) return std::nullopt;
        path.emplace_back(name);
    }
    return path;
}

// A spelling-free form of a name or path, for finding duplicates at once.
std::string Folded(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Lower(c);
    return out;
}

std::string FoldedPath(const KeyPath& path) {
    std::string out;
    for (const std::string& name : path) out += "\\" + Folded(name);
    return out;
}

bool SamePath(const KeyPath& a, const KeyPath& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](auto& x, auto& y) { return SameName(x, y); });
}

bool IsPrefix(const KeyPath& prefix, const KeyPath& path) {
    return prefix.size() <= path.size() &&
           std::equal(prefix.begin(), prefix.end(), path.begin(),
                      [](auto& x, auto& y) { return SameName(x, y); });
}

std::string HeaderText(const KeyPath& path, std::string_view newline) {
    std::string out = "[";
    out += kRoot;
    for (const std::string& name : path) out += "\\" + name;
    out += "]";
    out += newline;
    return out;
}

bool IsPlainString(std::uint32_t type, const Bytes& data, std::size_t nameLength) {
    if (type != kString || data.empty() || data.back() != 0) return false;
    if (2 * (nameLength + data.size()) + 8 > kMaxLineLength) return false;
    return std::none_of(data.begin(), data.end() - 1,
                        [](std::uint8_t b) { return b == 0 || b == '\n' || b == '\r'; });
}

// Whether the last of these whole lines holds nothing but blanks.
bool LastLineBlank(std::string_view lines) {
    if (lines.empty() || lines.back() != '\n') return false;
    lines.remove_suffix(1);
    if (!lines.empty() && lines.back() == '\r') lines.remove_suffix(1);
    std::size_t nl = lines.rfind('\n');
    std::string_view last = nl == std::string_view::npos ? lines : lines.substr(nl + 1);
    return TrimLeft(last).empty();
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string EntryText(std::string_view name, std::uint32_t type, const Bytes& data,
                      std::string_view newline) {
    std::string line = name.empty() ? std::string("@") : Quoted(name);
    line += "=";
    if (IsPlainString(type, data, name.size())) {
        line +=
            Quoted(std::string_view(reinterpret_cast<const char*>(data.data()), data.size() - 1));
        return line + std::string(newline);
    }
    static const char* const digits = "0123456789abcdef";
    if (type == kDword && data.size() == 4) {
        line += "dword:";
        for (std::size_t i = 4; i-- > 0;) {
            line.push_back(digits[data[i] >> 4]);
            line.push_back(digits[data[i] & 0xF]);
        }
        return line + std::string(newline);
    }
    if (type == kBinary) {
        line += "hex:";
    } else {
        line += "hex(";
        char buf[9];
        std::size_t n = 0;
        std::uint32_t t = type;
        do {
            buf[n++] = digits[t & 0xF];
            t >>= 4;
        } while (t != 0);
        while (n > 0) line.push_back(buf[--n]);
        line += "):";
    }
    // Hex lists are wrapped after a comma, as the registry editor does.
    std::string out;
    std::size_t onLine = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (onLine > 0 && line.size() + 3 > kHexLineWidth) {
            out += line + "\\" + std::string(newline);
            line = "  ";
            onLine = 0;
        }
        line.push_back(digits[data[i] >> 4]);
        line.push_back(digits[data[i] & 0xF]);
        if (i + 1 < data.size()) line.push_back(',');
        ++onLine;
    }
    return out + line + std::string(newline);
}

RegeditDocument::RegeditDocument() : prologue_(std::string(kHeader) + "\n\n") {}

std::optional<RegeditDocument> RegeditDocument::Parse(std::string_view text) {
    if (text.size() > kMaxFileSize || std::memchr(text.data(), 0, text.size()) != nullptr)
        return std::nullopt;
    auto lines = SplitLines(text);
    if (!lines || lines->empty() || TrimRight((*lines)[0].content) != kHeader) return std::nullopt;

    RegeditDocument doc;
    const std::string_view first = (*lines)[0].whole;
    doc.newline_ = (first.size() >= 2 && first[first.size() - 2] == '\r') ? "\r\n" : "\n";
    doc.prologue_ = std::string(first);
    std::string trivia;
    std::unordered_set<std::string> keyNames, valueNames;

    for (std::size_t i = 1; i < lines->size(); ++i) {
        const Line& line = (*lines)[i];
        std::string_view content = TrimLeft(line.content);
        if (content.empty() || content.front() == ';') {
            trivia += line.whole;
            continue;
        }
        if (content.front() == '[') {
            auto path = ParseSectionHeader(content);
            if (!path || !keyNames.insert(FoldedPath(*path)).second) return std::nullopt;
            valueNames.clear();
            if (doc.keys_.empty())
                doc.prologue_ += trivia;
            else
                doc.keys_.back().tail = std::move(trivia);
            trivia.clear();
            doc.keys_.push_back(RegKey{std::string(line.whole), std::move(*path), {}, {}});
            continue;
        }
        if (doc.keys_.empty()) return std::nullopt;  // a value outside any key

        RegValue value;
        value.trivia = std::move(trivia);
        trivia.clear();
        value.text = std::string(line.whole);
        std::string_view rest = content;
        if (rest.front() == '@') {
            rest.remove_prefix(1);
        } else {
            auto name = ParseQuoted(rest);
            if (!name || name->empty()) return std::nullopt;
            value.name = std::move(*name);
        }
        rest = TrimLeft(rest);
        if (rest.empty() || rest.front() != '=') return std::nullopt;
        rest = TrimLeft(rest.substr(1));

        if (!rest.empty() && rest.front() == '"') {
            auto str = ParseQuoted(rest);
            if (!str || !TrimRight(rest).empty()) return std::nullopt;
            value.type = kString;
            value.data.assign(str->begin(), str->end());
            value.data.push_back(0);
        } else if (StartsWithNoCase(rest, "dword:")) {
            auto v = ParseHex32(TrimRight(rest.substr(6)));
            if (!v) return std::nullopt;
            value.type = kDword;
            for (int b = 0; b < 4; ++b)
                value.data.push_back(static_cast<std::uint8_t>(*v >> (8 * b)));
        } else if (StartsWithNoCase(rest, "hex")) {
            rest.remove_prefix(3);
            if (!rest.empty() && rest.front() == '(') {
                std::size_t close = rest.find(')');
                if (close == std::string_view::npos) return std::nullopt;
                auto t = ParseHex32(rest.substr(1, close - 1));
                if (!t) return std::nullopt;
                value.type = *t;
                rest.remove_prefix(close + 1);
            } else {
                value.type = kBinary;
            }
            if (rest.empty() || rest.front() != ':') return std::nullopt;
            rest.remove_prefix(1);
            // A trailing backslash continues the list on the next line.
            std::string list;
            for (;;) {
                std::string_view part = TrimRight(rest);
                if (part.empty() || part.back() != '\\') {
                    list += part;
                    break;
                }
                part.remove_suffix(1);
                list += part;
                if (++i >= lines->size()) return std::nullopt;  // cut off mid-list
                value.text += (*lines)[i].whole;
                rest = TrimLeft((*lines)[i].content);
            }
            if (list.size() > kMaxFileSize) return std::nullopt;
            auto bytes = ParseHexList(list);
            if (!bytes) return std::nullopt;
            value.data = std::move(*bytes);
        } else {
            return std::nullopt;  // an unknown type, or a deletion mark
        }
        if (!valueNames.insert(Folded(value.name)).second) return std::nullopt;
        doc.keys_.back().values.push_back(std::move(value));
    }
    if (doc.keys_.empty())
        doc.prologue_ += trivia;
    else
        doc.keys_.back().tail = std::move(trivia);
    return doc;
}

std::string RegeditDocument::Serialize() const {
    std::string out = prologue_;
    for (const RegKey& key : keys_) {
        out += key.header;
        for (const RegValue& value : key.values) out += value.trivia + value.text;
        out += key.tail;
    }
    return out;
}

RegKey* RegeditDocument::FindSection(const KeyPath& path) {
    for (RegKey& key : keys_)
        if (SamePath(key.path, path)) return &key;
    return nullptr;
}

const RegKey* RegeditDocument::FindSection(const KeyPath& path) const {
    return const_cast<RegeditDocument*>(this)->FindSection(path);
}

bool RegeditDocument::HasKey(const KeyPath& path) const {
    if (path.empty()) return true;
    return std::any_of(keys_.begin(), keys_.end(),
                       [&](const RegKey& key) { return IsPrefix(path, key.path); });
}

const RegValue* RegeditDocument::FindValue(const KeyPath& path, std::string_view name) const {
    const RegKey* key = FindSection(path);
    if (key == nullptr) return nullptr;
    for (const RegValue& value : key->values)
        if (SameName(value.name, name)) return &value;
    return nullptr;
}

KeyPath RegeditDocument::Spelled(const KeyPath& path) const {
    // Names of keys that exist keep the spelling the file gives them.
    KeyPath out = path;
    for (const RegKey& key : keys_) {
        std::size_t n = 0;
        while (n < key.path.size() && n < out.size() && SameName(key.path[n], out[n])) ++n;
        for (std::size_t i = 0; i < n; ++i) out[i] = key.path[i];
    }
    return out;
}

RegKey& RegeditDocument::AddSection(const KeyPath& path) {
    // Keys are set apart by a blank line, as the registry editor writes them.
    std::string& before = keys_.empty() ? prologue_ : keys_.back().tail;
    if (!LastLineBlank(before)) before += newline_;
    KeyPath spelled = Spelled(path);
    keys_.push_back(RegKey{HeaderText(spelled, newline_), spelled, {}, newline_});
    return keys_.back();
}

bool RegeditDocument::CreateKey(const KeyPath& path) {
    bool created = false;
    for (std::size_t n = 1; n <= path.size(); ++n) {
        KeyPath prefix(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n));
        if (!HasKey(prefix)) {
            AddSection(prefix);
            created = true;
        }
    }
    return created;
}

void RegeditDocument::SetValue(const KeyPath& path, std::string_view name, std::uint32_t type,
                               const Bytes& data) {
    RegKey* key = FindSection(path);
    if (key == nullptr) {
        CreateKey(path);
        key = FindSection(path);
        if (key == nullptr) key = &AddSection(path);  // existed only above another key
    }
    for (RegValue& value : key->values) {
        if (!SameName(value.name, name)) continue;
        if (value.type == type && value.data == data) return;  // keep its text as it is
        value.type = type;
        value.data = data;
        value.text = EntryText(value.name, type, data, newline_);
        return;
    }
    RegValue value;
    value.name = std::string(name);
    value.type = type;
    value.data = data;
    value.text = EntryText(name, type, data, newline_);
    key->values.push_back(std::move(value));
}

}  // namespace kestivar::registry
