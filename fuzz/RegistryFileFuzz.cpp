// Feeds arbitrary text to the settings file reader. Whatever it accepts must
// be written back byte for byte, and must still read back after the three
// stored choices are set in it; whatever it refuses is simply refused.
#include "platform/registry/RegeditDocument.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

using kestivar::registry::RegeditDocument;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = RegeditDocument::Parse(text);
    if (!doc) return 0;
    if (doc->Serialize() != text) {
        std::fprintf(stderr, "a file that was read is not written back as it was\n");
        std::abort();
    }
    const kestivar::registry::KeyPath key{"Software", "Oskerund", "Kestivar"};
    for (const char* name : {"DeviceIn", "DeviceOut", "ChannelOut"})
        doc->SetValue(key, name, 4, {0xFF, 0xFF, 0xFF, 0xFF});
    const std::string saved = doc->Serialize();
    auto again = RegeditDocument::Parse(saved);
    if (!again || again->Serialize() != saved || !again->FindValue(key, "ChannelOut")) {
        std::fprintf(stderr, "a saved file does not read back\n");
        std::abort();
    }
    return 0;
}
