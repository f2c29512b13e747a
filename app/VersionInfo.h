// The program's version block: a fixed part, one string table and the
// translation entry, as a file manager or installer reads them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// Values of the fixed part's operating-system and file-type fields.
constexpr std::uint32_t VOS__WINDOWS32 = 0x00000004;
constexpr std::uint32_t VFT_APP = 0x00000001;
constexpr std::uint32_t VS_FFI_SIGNATURE = 0xFEEF04BD;
constexpr std::uint32_t VS_FFI_STRUCVERSION = 0x00010000;
constexpr std::uint32_t VS_FFI_FILEFLAGSMASK = 0x0000003F;

// A version a.b.c.d as two words: a.b in the high one, c.d in the low one.
struct TVersionWords {
    std::uint32_t MS;
    std::uint32_t LS;
};

constexpr TVersionWords MakeVersion(std::uint16_t a, std::uint16_t b, std::uint16_t c,
                                    std::uint16_t d) {
    return {static_cast<std::uint32_t>(a) << 16 | b, static_cast<std::uint32_t>(c) << 16 | d};
}

struct TFixedFileInfo {
    std::uint32_t Signature;
    std::uint32_t StrucVersion;
    TVersionWords FileVersion;
    TVersionWords ProductVersion;
    std::uint32_t FileFlagsMask;
    std::uint32_t FileFlags;
    std::uint32_t FileOS;
    std::uint32_t FileType;
    std::uint32_t FileSubtype;
    TVersionWords FileDate;
};

struct TVersionString {
    std::string_view Key;
    std::string_view Value;
};

struct TVersionTranslation {
    std::uint16_t Language;
    std::uint16_t CodePage;
};

struct TVersionInfo {
    std::uint16_t Locale;  // of the block itself
    TFixedFileInfo Fixed;
    std::string_view StringTable;            // language and code page, as 8 hex digits
    std::array<TVersionString, 10> Strings;  // in their stored order
    TVersionTranslation Translation;
};

// The version block compiled into the program.
const TVersionInfo& ProgramVersionInfo();
