// The program's own resources besides the form descriptions: the icon group
// "MAINICON" and the second icon of the About box, as icon file data.
#pragma once

#include <cstdint>
#include <span>

// The locale the resources are stored under: German.
constexpr std::uint16_t kResourceLocale = 1031;

// The program's icon: one 32 x 32 image of 16 colours.
std::span<const std::uint8_t> MainIconData();
// The About box's picture beside the maker's lines, of the same format.
std::span<const std::uint8_t> MakerIconData();
