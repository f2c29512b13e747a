#include "ProgramResources.h"

#include <cstddef>

// The icon files' bytes, written into sources at build time.
extern const std::uint8_t kMainIcon[];
extern const std::size_t kMainIconSize;
extern const std::uint8_t kMakerIcon[];
extern const std::size_t kMakerIconSize;

std::span<const std::uint8_t> MainIconData() {
    return {kMainIcon, kMainIconSize};
}

std::span<const std::uint8_t> MakerIconData() {
    return {kMakerIcon, kMakerIconSize};
}
