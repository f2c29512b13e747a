/*
 * Holds the program's version block as one compile-time constant, handed out by reference.
 */
#include "VersionInfo.h"

namespace {

// MakeVersion(0, 1, 0, 0) packs to MS 0x00000001 and LS 0 for both the file and product words. The
// translation entry gives the string table's language and code page as numbers.
constexpr TVersionInfo kVersionInfo{
    1031,  // German
    {
        VS_FFI_SIGNATURE,
        VS_FFI_STRUCVERSION,
        MakeVersion(0, 1, 0, 0),
        MakeVersion(0, 1, 0, 0),
        VS_FFI_FILEFLAGSMASK,
        0,  // no debug, pre-release or private-build flag
        VOS__WINDOWS32,
        VFT_APP,
        0,
        {0, 0},
    },
    "040704E4",  // German, code page 1252
    {{
        {"CompanyName", "Oskerund"},
        {"FileDescription", "Small Kestivar Application (beta)"},
        {"FileVersion", "0.1.0.0"},
        {"InternalName", "vkKestivar"},
        {"LegalCopyright", "Copyright (C) 2002 Oskerund"},
        {"LegalTrademarks", ""},
        {"OriginalFilename", "Kestivar.exe"},
        {"ProductName", "vk :: Kestivar"},
        {"ProductVersion", "1.0.0.0"},
        {"Comments", "Still a Beta Version"},
    }},
    {0x0407, 0x04E4},
};

}  // namespace

const TVersionInfo& ProgramVersionInfo() {
    return kVersionInfo;
}
