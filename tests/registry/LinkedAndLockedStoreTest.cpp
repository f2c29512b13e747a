// The store in the surroundings people give it: a settings file that is a
// symbolic link into a folder of their own, and a lock held by another
// program.
#include "StoreFixture.h"

#include "app/SettingsStore.h"

#include <fcntl.h>
#include <sys/file.h>

#include <chrono>
#include <cstdint>

namespace {

using Clock = std::chrono::steady_clock;

struct Choices {
    // Defaults of 9, which no test saves, show any field that a load leaves untouched.
    std::int32_t in = 9, out = 9, chn = 9;
    bool operator==(const Choices&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Choices& c) {
    return os << "{" << c.in << ", " << c.out << ", " << c.chn << "}";
}

Choices Load() {
    Choices c;
    LoadStoredChoices(c.in, c.out, c.chn);
    return c;
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    // Sorted, so the comparison does not depend on directory order.
    for (auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

const std::string kOther = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Other]\n\"Keep\"=\"this\"\n";

// The parameter is true when the link dangles, with no target file yet.
class LinkedStore : public StoreTest, public ::testing::WithParamInterface<bool> {};

// The store's file links, by a relative path, to a file in a folder of dotfiles.
TEST_P(LinkedStore, SaveReplacesTheTargetInItsFolderAndTheLinkStays) {
    const bool dangling = GetParam();
    const fs::path dotfiles = base / "dotfiles" / "kestivar";
    fs::create_directories(dotfiles);
    const fs::path target = dotfiles / "settings.reg";
    const std::string before = kOther + "\n" +
                               Section("Software\\Oskerund\\Kestivar",
                                       "\"DeviceIn\"=dword:00000001\n\"DeviceOut\"=dword:00000002"
                                       "\n\"ChannelOut\"=dword:00000003\n");
    if (!dangling) std::ofstream(target, std::ios::binary) << before;
    fs::create_directories(StoreFile().parent_path());
    // A relative target, resolved from the store file's folder. The save must leave it exactly as
    // written.
    const fs::path link = "../../dotfiles/kestivar/settings.reg";
    fs::create_symlink(link, StoreFile());

    // A dangling link loads as zeros, and a linked file loads its own choices.
    EXPECT_EQ(Load(), dangling ? (Choices{0, 0, 0}) : (Choices{1, 2, 3}));
    SaveStoredChoices(4, 5, 6);

    // The save must write through the link, not replace it with a plain file.
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(StoreFile()))) << "the link was replaced";
    EXPECT_EQ(fs::read_symlink(StoreFile()), link);
    // With no target, the new file holds an empty section for each parent key before the choices'
    // section. With a target, the Other section is kept ahead of it.
    const std::string expected =
        dangling ? "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n\n"
                   "[HKEY_CURRENT_USER\\Software\\Oskerund]\n\n" +
                       Section("Software\\Oskerund\\Kestivar",
                               "\"DeviceIn\"=dword:00000004\n\"DeviceOut\"=dword:00000005\n"
                               "\"ChannelOut\"=dword:00000006\n")
                 : kOther + "\n" +
                       Section("Software\\Oskerund\\Kestivar",
                               "\"DeviceIn\"=dword:00000004\n\"DeviceOut\"=dword:00000005\n"
                               "\"ChannelOut\"=dword:00000006\n");
    EXPECT_EQ(ReadText(target), expected);
    EXPECT_EQ(Load(), (Choices{4, 5, 6}));
    // Only the target remains in its folder, so no temporary file of the save is left beside it.
    EXPECT_EQ(Names(dotfiles), std::vector<std::string>{"settings.reg"}) << "files left behind";
    EXPECT_TRUE(LeftOvers().empty());
}

INSTANTIATE_TEST_SUITE_P(Links, LinkedStore, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Dangling" : "ToAFile"; });

// Another program holds the lock: a save waits about 2 s, stores nothing and
// says why; released during the wait, the lock is taken at once.
TEST_F(StoreTest, HeldLockEndsASaveAfterAboutTwoSecondsAndSaysSo) {
    WriteStore(KestivarFile(
        "\"DeviceIn\"=dword:00000001\n\"DeviceOut\"=dword:00000002\n\"ChannelOut\"=dword:00000003"
        "\n"));
    const std::string before = ReadStore();
    int held[2], release[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(release), 0);
    // The lock file that a save takes, beside the store file.
    const fs::path lockFile = StoreFile().parent_path() / "HKEY_CURRENT_USER.reg.lock";
    pid_t holder = ::fork();
    if (holder == 0) {
        ::close(held[0]);
        ::close(release[1]);
        // Holds an exclusive flock, then tells the parent with one byte.
        int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(held[1], "h", 1) != 1) ::_exit(1);
        char c;
        // The loop ends at end of file, when the parent closes its write end, and the holder then
        // exits 0.
        while (::read(release[0], &c, 1) == 1) {
            // Each byte asks for the lock to be let go of 300 ms later.
            ::usleep(300000);
            ::flock(fd, LOCK_UN);
        }
        ::_exit(0);
    }
    ::close(held[1]);
    ::close(release[0]);
    char c;
    ASSERT_EQ(::read(held[0], &c, 1), 1) << "the other program did not take the lock";

    ::testing::internal::CaptureStderr();
    auto start = Clock::now();
    SaveStoredChoices(7, 8, 9);
    const auto waited = Clock::now() - start;
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The first save must give up after roughly 2 s, between 1.9 and 3 s, print the file and the
    // reason, and leave the store unchanged.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    EXPECT_NE(said.find(StoreFile().string()), std::string::npos) << said;
    EXPECT_NE(said.find("locked by another program"), std::string::npos) << said;
    EXPECT_EQ(ReadStore(), before);
    RecordProperty(
        "held_lock_wait_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));

    start = Clock::now();
    // The holder lets the lock go 300 ms after this byte, so the save should finish soon after: at
    // least 250 ms and under 1.5 s.
    ASSERT_EQ(::write(release[1], "r", 1), 1);
    SaveStoredChoices(7, 8, 9);
    const auto woken = Clock::now() - start;
    EXPECT_GE(woken, std::chrono::milliseconds(250));
    EXPECT_LT(woken, std::chrono::milliseconds(1500)) << "not woken when the lock was let go of";
    EXPECT_EQ(Load(), (Choices{7, 8, 9}));
    RecordProperty(
        "released_lock_wait_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(woken).count()));
    ::close(release[1]);
    // With the release pipe's write end closed, the holder's read sees end of file and it exits 0.
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
