// Reading a REGEDIT4 file: a cursor hands out its lines one by one, and a
// reader takes the header, then each section and entry from them.
#include "RegeditDocument.h"
#include "RegeditText.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

namespace kestivar::registry {
namespace {

using namespace text;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

struct Line {
    std::string_view content;  // without its line end
    std::string_view whole;    // with it, if it has one
    bool strayBreak = false;   // holds a line end of the other kind
};

// The lines of a text, one at a time. Lines end as the first line does: in
// LF (a CR before it belongs to the line end) or in a lone CR. The last line
// may go without a line end.
class LineCursor {
  public:
    explicit LineCursor(std::string_view text) : text_(text) {
        std::size_t first = text.find_first_of("\r\n");
        if (first != std::string_view::npos && text[first] == '\r' &&
            (first + 1 == text.size() || text[first + 1] != '\n'))
            end_ = '\r';
    }

    bool AtEnd() const noexcept { return pos_ >= text_.size(); }
    char LineEnd() const noexcept { return end_; }
    std::size_t Number() const noexcept { return number_; }

    Line Next() {
        ++number_;
        std::size_t stop = text_.find(end_, pos_);
        std::size_t next = stop == std::string_view::npos ? text_.size() : stop + 1;
        Line line;
        line.whole = text_.substr(pos_, next - pos_);
        line.content = text_.substr(pos_, (stop == std::string_view::npos ? next : stop) - pos_);
        if (end_ == '\n' && stop != std::string_view::npos && !line.content.empty() &&
            line.content.back() == '\r')
            line.content.remove_suffix(1);
        line.strayBreak = line.content.find(end_ == '\n' ? '\r' : '\n') != std::string_view::npos;
        pos_ = next;
        return line;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t number_ = 0;
    char end_ = '\n';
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

// A value of a type this reader does not know: a name of letters, digits and
// underscores, perhaps with a part in brackets, then a colon ("qword:").
bool IsOtherType(std::string_view rest) {
    std::size_t i = 0;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (rest.empty() || !letter(rest[0])) return false;
    while (i < rest.size() && (letter(rest[i]) || digit(rest[i]) || rest[i] == '_')) ++i;
    if (i < rest.size() && rest[i] == '(') {
        std::size_t close = rest.find(')', i);
        if (close == std::string_view::npos) return false;
        i = close + 1;
    }
    return i < rest.size() && rest[i] == ':';
}

class Reader {
  public:
    Reader(std::string_view text, const KeyPath* strictKey, ReadError* error)
        : lines_(text), strictKey_(strictKey), error_(error) {}

    bool Read() {
        if (!ReadHeader()) return false;
        while (!lines_.AtEnd())
            if (!ReadLine(lines_.Next())) return false;
        EndTrivia();
        return true;
    }

    std::string prologue;
    std::vector<RegKey> keys;
    std::string newline = "\n";

  private:
    // Records why the text is refused: at the line just read, or for a value
    // at the line it starts on.
    bool Fail(const char* what, bool atEntry = false) {
        if (error_ != nullptr) *error_ = ReadError{atEntry ? entryLine_ : lines_.Number(), what};
        return false;
    }

    bool ReadHeader() {
        const Line first = lines_.Next();
        std::string_view content = first.content;
        if (content.substr(0, kByteOrderMark.size()) == kByteOrderMark)
            content.remove_prefix(kByteOrderMark.size());
        if (TrimRight(content) != kHeader) return Fail("no REGEDIT4 header");
        if (lines_.LineEnd() == '\r')
            newline = "\r";
        else if (first.whole.size() >= 2 && first.whole.substr(first.whole.size() - 2) == "\r\n")
            newline = "\r\n";
        prologue = std::string(first.whole);
        return true;
    }

    // Checks that hold for every line: the program's own key must be read
    // whole, so a line too long for it is refused there and kept elsewhere.
    bool Acceptable(const Line& line, bool comment) {
        if (line.strayBreak && !comment) return Fail("a line end of another kind inside a line");
        if (inStrictKey_ && line.content.size() > kMaxLineLength)
            return Fail("a line longer than 64 KiB in the program's key");
        return true;
    }

    bool ReadLine(const Line& line) {
        std::string_view content = TrimLeft(line.content);
        const bool comment = !content.empty() && content.front() == ';';
        if (content.empty() || comment) {
            if (!Acceptable(line, comment)) return false;
            trivia_ += line.whole;
            return true;
        }
        if (content.front() == '[') return ReadSection(line, content);
        if (!Acceptable(line, false)) return false;
        if (keys.empty()) return Fail("a value outside any key");
        return ReadEntry(content, line.whole);
    }

    bool ReadSection(const Line& line, std::string_view content) {
        auto path = ParseSectionHeader(content);
        if (!path) return Fail("a key header that names no key of HKEY_CURRENT_USER");
        if (!keyNames_.insert(FoldedPath(*path)).second) return Fail("a key given twice");
        inStrictKey_ = strictKey_ != nullptr && path->size() == strictKey_->size() &&
                       std::equal(path->begin(), path->end(), strictKey_->begin(),
                                  [](auto& a, auto& b) { return SameName(a, b); });
        if (!Acceptable(line, false)) return false;
        EndTrivia();
        keys.push_back(RegKey{std::string(line.whole), std::move(*path), {}, {}});
        return true;
    }

    bool ReadEntry(std::string_view rest, std::string_view whole) {
        entryLine_ = lines_.Number();
        RegValue value;
        value.trivia = std::exchange(trivia_, {});
        value.text = std::string(whole);
        if (rest.front() == '@') {
            rest.remove_prefix(1);
        } else {
            auto name = ParseQuoted(rest);
            if (!name || name->empty()) return Fail("a value name that is not a quoted name");
            value.name = std::move(*name);
        }
        rest = TrimLeft(rest);
        if (rest.empty() || rest.front() != '=') return Fail("no '=' after a value's name");
        if (!ReadData(TrimLeft(rest.substr(1)), value)) return false;
        keys.back().values.push_back(std::move(value));
        return true;
    }

    bool ReadData(std::string_view rest, RegValue& value) {
        if (!rest.empty() && rest.front() == '"')
            return ReadString(rest, value) || Fail("a broken string value", true);
        if (StartsWithNoCase(rest, "dword:"))
            return ReadDword(rest.substr(6), value) || Fail("a broken dword value", true);
        if (StartsWithNoCase(rest, "hex")) {
            auto list = ReadHexType(rest.substr(3), value);
            if (!list) return Fail("a broken hex value type", true);
            std::string joined;
            if (!ReadContinued(*list, value, joined)) return false;
            if (joined.size() > kMaxFileSize) return Fail("a hex value too long", true);
            auto bytes = ParseHexList(joined);
            if (!bytes) return Fail("a broken hex value", true);
            value.data = std::move(*bytes);
            return true;
        }
        if (IsOtherType(rest)) {
            // Kept as its text; it cannot be read through the store.
            value.opaque = true;
            std::string ignored;
            return ReadContinued(rest, value, ignored);
        }
        return Fail("a value of no type (or a deletion mark)");
    }

    // A trailing backslash continues the value on the next line; joined gets
    // the parts without it.
    bool ReadContinued(std::string_view rest, RegValue& value, std::string& joined) {
        for (;;) {
            std::string_view part = TrimRight(rest);
            if (part.empty() || part.back() != '\\') {
                joined += part;
                return true;
            }
            part.remove_suffix(1);
            joined += part;
            if (lines_.AtEnd()) return Fail("a value cut off at the end of the file", true);
            const Line next = lines_.Next();
            if (!Acceptable(next, false)) return false;
            value.text += next.whole;
            rest = TrimLeft(next.content);
        }
    }

    // Blank and comment lines go with the entry that follows them, or at the
    // end of a section with the section, or before any section with the header.
    void EndTrivia() {
        std::string& owner = keys.empty() ? prologue : keys.back().tail;
        owner += std::exchange(trivia_, {});
    }

    LineCursor lines_;
    const KeyPath* strictKey_;
    ReadError* error_;
    bool inStrictKey_ = false;
    std::size_t entryLine_ = 0;
    std::string trivia_;
    std::unordered_set<std::string> keyNames_;
};

}  // namespace

std::optional<RegeditDocument> RegeditDocument::Parse(std::string_view text, ReadError* error,
                                                      const KeyPath* strictKey) {
    if (text.size() > kMaxFileSize) {
        if (error != nullptr) *error = ReadError{0, "larger than 16 MiB"};
        return std::nullopt;
    }
    if (const void* nul = std::memchr(text.data(), 0, text.size())) {
        const auto at = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
        const std::string_view before = text.substr(0, at);
        LineCursor lines(text);
        const char end = lines.LineEnd();
        if (error != nullptr)
            *error = ReadError{
                static_cast<std::size_t>(std::count(before.begin(), before.end(), end)) + 1,
                "a NUL byte"};
        return std::nullopt;
    }
    Reader reader(text, strictKey, error);
    if (!reader.Read()) return std::nullopt;
    return RegeditDocument(std::move(reader.prologue), std::move(reader.keys),
                           std::move(reader.newline));
}

}  // namespace kestivar::registry
