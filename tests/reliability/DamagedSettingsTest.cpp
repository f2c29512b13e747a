// The settings file as the world may leave it: huge, binary, half-written or
// unreadable. Each loads the defaults, throws nothing, and is still there
// byte for byte after the program tried to save into it; one that cannot be
// read as a settings file is named on stderr.
#include "StoreFixture.h"

#include "app/SettingsStore.h"

#include <sys/stat.h>

#include <random>

namespace {

struct Damage {
    const char* name;
    std::string (*make)();
    bool unreadable;
};

// Shown by name where a case fails, not as bytes.
void PrintTo(const Damage& c, std::ostream* os) {
    *os << c.name;
}

std::string Huge() {  // 64 MiB: a valid start, then comment lines
    std::string text = KestivarFile("\"DeviceIn\"=dword:00000003");
    text.reserve(64u << 20);
    while (text.size() < (64u << 20)) text += "; padding padding padding padding padding\n";
    return text;
}
std::string Binary() {
    std::mt19937 rng(42);
    std::string text(4096, '\0');
    for (char& c : text) c = static_cast<char>(rng());
    return text;
}
std::string HalfWritten() {
    const std::string whole = KestivarFile(
        "\"DeviceIn\"=dword:00000001\n\"DeviceOut\"=dword:00000002\n\"ChannelOut\"=dword:00000003");
    return whole.substr(0, whole.size() / 2);
}
std::string Readable() {
    return KestivarFile("\"DeviceIn\"=dword:00000004");
}

class DamagedSettings : public StoreTest, public ::testing::WithParamInterface<Damage> {};

// Loads, then tries to save; 0 when the defaults came and nothing was thrown.
int LoadAndSave() {
    int result = 0;
    try {
        std::int32_t in = 9, out = 9, chn = 9;
        LoadStoredChoices(in, out, chn);
        if (in != 0 || out != 0 || chn != 0) result |= 1;
        SaveStoredChoices(5, 6, 7);
    } catch (...) {
        result |= 2;
    }
    return result;
}

TEST_P(DamagedSettings, LoadDefaultsAndLoseNothing) {
    const std::string before = GetParam().make();
    WriteStore(before);
    int bad = 0;
    if (!GetParam().unreadable) {
        // A file that is refused is named on stderr, once for all its reads.
        ::testing::internal::CaptureStderr();
        bad = LoadAndSave();
        const std::string said = ::testing::internal::GetCapturedStderr();
        const std::string named = StoreFile().string() + ": ";
        EXPECT_NE(said.find(named), std::string::npos) << said;
        EXPECT_EQ(said.find(named), said.rfind(named)) << "named more than once: " << said;
    } else {
        // Only the file's mode stands in the way: the folders are open to all,
        // and the program runs as a user that is not root.
        for (fs::path p = StoreFile().parent_path(); p != base.parent_path(); p = p.parent_path())
            fs::permissions(p, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
        ::chmod(StoreFile().c_str(), 0);
        bad = InChild([] {
            if (::geteuid() == 0 &&
                (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
                return 100;
            return LoadAndSave();
        });
        ::chmod(StoreFile().c_str(), 0600);
    }
    EXPECT_EQ(bad, 0) << "1: not the defaults, 2: an exception, 100: could not drop root";
    EXPECT_TRUE(ReadStore() == before) << "the file was changed";
    EXPECT_TRUE(LeftOvers().empty());
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedSettings,
                         ::testing::Values(Damage{"Huge64MiB", Huge, false},
                                           Damage{"Binary", Binary, false},
                                           Damage{"HalfWritten", HalfWritten, false},
                                           Damage{"Unreadable", Readable, true}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
