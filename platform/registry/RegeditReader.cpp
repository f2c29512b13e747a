// Reading a REGEDIT4 file: a cursor hands out its lines one by one, and a
// reader takes the header, then each section and entry from them.
#include "RegeditDocument.h"
#include "RegeditText.h"

#include <cstring>
#include <unordered_set>
#include <utility>

namespace kestivar::registry {
namespace {

using namespace text;

constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kRoot = "HKEY_CURRENT_USER";
constexpr std::uint32_t kString = 1;  // REG_SZ
constexpr std::uint32_t kBinary = 3;  // REG_BINARY
constexpr std::uint32_t kDword = 4;   // REG_DWORD

struct Line {
    std::string_view content;  // without its line end
    std::string_view whole;    // with it
};

// The lines of a text, one at a time; refuses a line that is too long, has a
// stray carriage return, or is the last and has no line end.
class LineCursor {
  public:
    explicit LineCursor(std::string_view text) : text_(text) {}

    bool AtEnd() const noexcept { return pos_ >= text_.size(); }

    std::optional<Line> Next() {
        std::size_t nl = text_.find('\n', pos_);
        if (nl == std::string_view::npos) return std::nullopt;
        std::string_view whole = text_.substr(pos_, nl + 1 - pos_);
        std::string_view content = whole.substr(0, whole.size() - 1);
        if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
        if (content.size() > kMaxLineLength) return std::nullopt;
        if (content.find('\r') != std::string_view::npos) return std::nullopt;
        pos_ = nl + 1;
        return Line{content, whole};
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::optional<KeyPath> ParseSectionHeader(std::string_view content) {
    content = Trim(content);
    if (content.size() < 2 || content.front() != '[' || content.back() != ']') return std::nullopt;
    std::string_view inner = content.substr(1, content.size() - 2);
    KeyPath path;
    std::size_t sep = inner.find('\\');
    if (!EqualNoCase(inner.substr(0, sep), kRoot)) return std::nullopt;
    while (sep != std::string_view::npos) {
        inner.remove_prefix(sep + 1);
        sep = inner.find('\\');
        std::string_view name = inner.substr(0, sep);
        if (name.empty()) return std::nullopt;
        path.emplace_back(name);
    }
    return path;
}

std::string FoldedPath(const KeyPath& path) {
    std::string out;
    for (const std::string& name : path) out += "\\" + Folded(name);
    return out;
}

bool ReadString(std::string_view rest, RegValue& value) {
    auto str = ParseQuoted(rest);
    if (!str || !TrimRight(rest).empty()) return false;
    value.type = kString;
    value.data.assign(str->begin(), str->end());
    value.data.push_back(0);
    return true;
}

bool ReadDword(std::string_view digits, RegValue& value) {
    auto v = ParseHex32(TrimRight(digits));
    if (!v) return false;
    value.type = kDword;
    for (int b = 0; b < 4; ++b) value.data.push_back(static_cast<std::uint8_t>(*v >> (8 * b)));
    return true;
}

// "hex:" or "hex(N):" has been seen up to rest; returns the text after the colon.
std::optional<std::string_view> ReadHexType(std::string_view rest, RegValue& value) {
    value.type = kBinary;
    if (!rest.empty() && rest.front() == '(') {
        std::size_t close = rest.find(')');
        if (close == std::string_view::npos) return std::nullopt;
        auto t = ParseHex32(rest.substr(1, close - 1));
        if (!t) return std::nullopt;
        value.type = *t;
        rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest.front() != ':') return std::nullopt;
    return rest.substr(1);
}

class Reader {
  public:
    explicit Reader(std::string_view text) : lines_(text) {}

    bool Read() {
        if (!ReadHeader()) return false;
        while (!lines_.AtEnd()) {
            auto line = lines_.Next();
            if (!line || !ReadLine(*line)) return false;
        }
        EndTrivia();
        return true;
    }

    std::string prologue;
    std::vector<RegKey> keys;
    std::string newline = "\n";

  private:
    bool ReadHeader() {
        auto first = lines_.Next();
        if (!first || TrimRight(first->content) != kHeader) return false;
        const std::string_view whole = first->whole;
        newline = (whole.size() >= 2 && whole[whole.size() - 2] == '\r') ? "\r\n" : "\n";
        prologue = std::string(whole);
        return true;
    }

    bool ReadLine(const Line& line) {
        std::string_view content = TrimLeft(line.content);
        if (content.empty() || content.front() == ';') {
            trivia_ += line.whole;
            return true;
        }
        if (content.front() == '[') return ReadSection(content, line.whole);
        if (keys.empty()) return false;  // a value outside any key
        return ReadEntry(content, line.whole);
    }

    bool ReadSection(std::string_view content, std::string_view whole) {
        auto path = ParseSectionHeader(content);
        if (!path || !keyNames_.insert(FoldedPath(*path)).second) return false;
        valueNames_.clear();
        EndTrivia();
        keys.push_back(RegKey{std::string(whole), std::move(*path), {}, {}});
        return true;
    }

    bool ReadEntry(std::string_view rest, std::string_view whole) {
        RegValue value;
        value.trivia = std::exchange(trivia_, {});
        value.text = std::string(whole);
        if (rest.front() == '@') {
            rest.remove_prefix(1);
        } else {
            auto name = ParseQuoted(rest);
            if (!name || name->empty()) return false;
            value.name = std::move(*name);
        }
        rest = TrimLeft(rest);
        if (rest.empty() || rest.front() != '=') return false;
        if (!ReadData(TrimLeft(rest.substr(1)), value)) return false;
        if (!valueNames_.insert(Folded(value.name)).second) return false;
        keys.back().values.push_back(std::move(value));
        return true;
    }

    bool ReadData(std::string_view rest, RegValue& value) {
        if (!rest.empty() && rest.front() == '"') return ReadString(rest, value);
        if (StartsWithNoCase(rest, "dword:")) return ReadDword(rest.substr(6), value);
        if (StartsWithNoCase(rest, "hex")) {
            auto list = ReadHexType(rest.substr(3), value);
            return list && ReadHexList(*list, value);
        }
        return false;  // an unknown type, or a deletion mark
    }

    // A trailing backslash continues the list on the next line.
    bool ReadHexList(std::string_view rest, RegValue& value) {
        std::string list;
        for (;;) {
            std::string_view part = TrimRight(rest);
            if (part.empty() || part.back() != '\\') {
                list += part;
                break;
            }
            part.remove_suffix(1);
            list += part;
            if (lines_.AtEnd()) return false;  // cut off mid-list
            auto next = lines_.Next();
            if (!next) return false;
            value.text += next->whole;
            rest = TrimLeft(next->content);
        }
        if (list.size() > kMaxFileSize) return false;
        auto bytes = ParseHexList(list);
        if (!bytes) return false;
        value.data = std::move(*bytes);
        return true;
    }

    // Blank and comment lines go with the entry that follows them, or at the
    // end of a section with the section, or before any section with the header.
    void EndTrivia() {
        std::string& owner = keys.empty() ? prologue : keys.back().tail;
        owner += std::exchange(trivia_, {});
    }

    LineCursor lines_;
    std::string trivia_;
    std::unordered_set<std::string> keyNames_, valueNames_;
};

}  // namespace

std::optional<RegeditDocument> RegeditDocument::Parse(std::string_view text) {
    if (text.size() > kMaxFileSize || std::memchr(text.data(), 0, text.size()) != nullptr)
        return std::nullopt;
    Reader reader(text);
    if (!reader.Read()) return std::nullopt;
    return RegeditDocument(std::move(reader.prologue), std::move(reader.keys),
                           std::move(reader.newline));
}

}  // namespace kestivar::registry
