// Feeds arbitrary text to the settings file reader, read as the program reads
// its store. Whatever it accepts must be written back byte for byte, and must
// still read back, with the three values as set, after the three stored
// choices are set in it; whatever it refuses is refused with a reason and a
// line inside the text.
#include "platform/registry/RegeditDocument.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using kestivar::registry::RegeditDocument;

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const kestivar::registry::KeyPath key{"Software", "Oskerund", "Kestivar"};
    kestivar::registry::ReadError error;
    auto doc = RegeditDocument::Parse(text, &error, &key);
    if (!doc) {
        const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n') +
                                                    std::count(text.begin(), text.end(), '\r'));
        if (error.what.empty() || error.line > lines + 1)
            Fail("a refusal names no line of the text");
        return 0;
    }
    if (doc->Serialize() != text) Fail("a file that was read is not written back as it was");
    const kestivar::registry::Bytes set{0xFF, 0xFF, 0xFF, 0xFF};
    for (const char* name : {"DeviceIn", "DeviceOut", "ChannelOut"})
        doc->SetValue(key, name, 4, set);
    const std::string saved = doc->Serialize();
    auto again = RegeditDocument::Parse(saved, nullptr, &key);
    if (!again || again->Serialize() != saved) Fail("a saved file does not read back");
    for (const char* name : {"DeviceIn", "DeviceOut", "ChannelOut"}) {
        const auto* value = again->FindValue(key, name);
        if (value == nullptr || value->opaque || value->type != 4 || value->data != set)
            Fail("a saved value does not read back as it was set");
    }
    return 0;
}
