/*
 * Edits and writes back a registry export kept as pieces of text: the prologue, then for each key
 * its header, each value's trivia and text, and its tail, which Serialize joins in that order.
 * Lookups compare names with SameName, and of values given twice the last one counts. SetValue and
 * CreateKey touch only the pieces they change. An unchanged value keeps its text, a changed one is
 * rebuilt by EntryText with its old line end, and a new section is appended after a blank line,
 * spelled as the file spells existing keys. EntryText writes a quoted string, a dword or a hex
 * list wrapped after commas.
 */
#include "RegeditDocument.h"

#include "RegeditText.h"

#include <algorithm>

namespace kestivar::registry {
namespace {

using namespace text;

// A hex line is broken before a byte whose two digits and comma would take it past this many
// characters; the backslash then follows.
constexpr std::size_t kHexLineWidth = 77;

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

// A string is quoted only when it ends in its one NUL, holds no other NUL, CR or LF, and its line
// fits kMaxLineLength even if every character were escaped to two. Any other string is written as
// a hex list of its type.
bool IsPlainString(std::uint32_t type, const Bytes& data, std::size_t nameLength) {
    if (type != kString || data.empty() || data.back() != 0) return false;
    if (2 * (nameLength + data.size()) + 8 > kMaxLineLength) return false;
    return std::none_of(data.begin(), data.end() - 1,
                        [](std::uint8_t b) { return b == 0 || b == '\n' || b == '\r'; });
}

// Whether the last of these whole lines, ended by end, holds nothing but blanks.
bool LastLineBlank(std::string_view lines, char end) {
    // For CRLF text `end` is '\n', so the CR before it is stripped as part of the line end.
    if (lines.empty() || lines.back() != end) return false;
    lines.remove_suffix(1);
    if (end == '\n' && !lines.empty() && lines.back() == '\r') lines.remove_suffix(1);
    std::size_t nl = lines.rfind(end);
    std::string_view last = nl == std::string_view::npos ? lines : lines.substr(nl + 1);
    return TrimLeft(last).empty();
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) noexcept {
    return EqualNoCase(a, b);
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
    // The bytes are stored little-endian, so the digits run from data[3] down: bytes 01 00 00 00
    // give dword:00000001.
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
        // The type is written in hex without leading zeros, lowest digit first into buf and then
        // reversed: type 7 gives hex(7):, 0x20 gives hex(20):.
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
        // onLine > 0 keeps at least one byte on every line, so no continuation line is left empty.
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

// The prologue ends in a blank line, so the first AddSection finds one and adds no second.
RegeditDocument::RegeditDocument() : prologue_(std::string(kHeader) + "\n\n") {}

RegeditDocument::RegeditDocument(std::string prologue, std::vector<RegKey> keys,
                                 std::string newline)
    : prologue_(std::move(prologue)), keys_(std::move(keys)), newline_(std::move(newline)) {}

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
    // The empty path is the root, which always exists; [..\A\B] alone also makes A exist, as a
    // prefix of that section.
    if (path.empty()) return true;
    return std::any_of(keys_.begin(), keys_.end(),
                       [&](const RegKey& key) { return IsPrefix(path, key.path); });
}

RegValue* RegeditDocument::LastValue(RegKey& key, std::string_view name) {
    // Of values given twice the last counts, as in the registry editor.
    for (auto value = key.values.rbegin(); value != key.values.rend(); ++value)
        if (SameName(value->name, name)) return &*value;
    return nullptr;
}

const RegValue* RegeditDocument::FindValue(const KeyPath& path, std::string_view name) const {
    const RegKey* key = FindSection(path);
    return key == nullptr ? nullptr : LastValue(const_cast<RegKey&>(*key), name);
}

bool RegeditDocument::EndsLine(std::string_view text) const {
    // Only the last character of newline_ is compared, so with CRLF any text ending in LF counts
    // as ended.
    return !text.empty() && text.back() == newline_.back();
}

std::string RegeditDocument::LineEndOf(std::string_view text) const {
    if (!EndsLine(text)) return {};
    if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") return "\r\n";
    return std::string(1, text.back());
}

void RegeditDocument::EndLine(std::string& text) const {
    if (!EndsLine(text)) text += newline_;
}

// The piece that ends the serialized text, in Serialize's order: the tail, else the last value's
// text, else the header, or the prologue when there are no keys.
std::string& RegeditDocument::LastPiece() {
    if (keys_.empty()) return prologue_;
    RegKey& key = keys_.back();
    if (!key.tail.empty()) return key.tail;
    return key.values.empty() ? key.header : key.values.back().text;
}

KeyPath RegeditDocument::Spelled(const KeyPath& path) const {
    // Names of keys that exist keep the spelling the file gives them.
    KeyPath out = path;
    for (const RegKey& key : keys_) {
        // Each section lends the spelling of the leading names it shares with the path: with
        // [..\Software\Foo] in the file, {software, bar} becomes {Software, bar}.
        std::size_t n = 0;
        while (n < key.path.size() && n < out.size() && SameName(key.path[n], out[n])) ++n;
        for (std::size_t i = 0; i < n; ++i) out[i] = key.path[i];
    }
    return out;
}

RegKey& RegeditDocument::AddSection(const KeyPath& path) {
    // Keys are set apart by a blank line, as the registry editor writes them.
    // A file may end without a line end; the last line gets one first.
    EndLine(LastPiece());
    // The separating blank line goes into the previous key's tail, or the prologue, so it is
    // written just before the new header.
    std::string& before = keys_.empty() ? prologue_ : keys_.back().tail;
    if (!LastLineBlank(before, newline_.back())) before += newline_;
    KeyPath spelled = Spelled(path);
    // The tail starts as one blank line; values added later go before it, and the next new section
    // finds it and adds no other.
    keys_.push_back(RegKey{HeaderText(spelled, newline_), spelled, {}, newline_});
    return keys_.back();
}

bool RegeditDocument::CreateKey(const KeyPath& path) {
    bool created = false;
    // Prefixes are taken shortest first, so a parent's section comes before its child's.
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
        // CreateKey adds nothing when the path is only a prefix of existing sections, so the
        // section is added here directly.
        if (key == nullptr) key = &AddSection(path);  // existed only above another key
    }
    if (RegValue* value = LastValue(*key, name)) {
        // An opaque value never matches, so it is always rewritten as a typed entry.
        if (!value->opaque && value->type == type && value->data == data)
            return;  // keep its text as it is
        // The entry keeps its own line end, or its lack of one at the end of the file.
        const std::string end = LineEndOf(value->text);
        value->type = type;
        value->data = data;
        value->opaque = false;
        value->text = EntryText(value->name, type, data, end.empty() ? newline_ : end);
        // EntryText also puts newline_ between continued hex lines; only the final line end is
        // cut.
        if (end.empty()) value->text.resize(value->text.size() - newline_.size());
        return;
    }
    // The previous last line gets a line end so the entry starts a line of its own; it is written
    // before the key's tail.
    EndLine(key->values.empty() ? key->header : key->values.back().text);
    RegValue value;
    value.name = std::string(name);
    value.type = type;
    value.data = data;
    value.text = EntryText(name, type, data, newline_);
    key->values.push_back(std::move(value));
}

}  // namespace kestivar::registry
