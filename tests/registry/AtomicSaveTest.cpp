// A save reaches the disk whole or not at all, the three choices of one save
// together, and programs saving at the same time keep each other's values.
#include "StoreFixture.h"

#include "app/SettingsStore.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

namespace {

// A second section that must survive every save; CheckWhole treats its absence as a torn file.
const std::string kOther =
    "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Other]\n\"Keep\"=\"this\"\n\n";

// Value n of the blob: its number, then a run of its low byte whose length
// varies with n, so a torn file cannot pass for a whole one.
std::vector<BYTE> Blob(std::uint32_t n) {
    // The length runs from 2004 to 32003 bytes. For n = 1 it is 4 + 2000 + 7919 = 9923 bytes: the
    // number in native byte order, then 0x01 repeated.
    std::vector<BYTE> data(4 + 2000 + (n * 7919u) % 30000u, static_cast<BYTE>(n));
    std::memcpy(data.data(), &n, 4);
    return data;
}

// Checks the store holds a whole file with a consistent blob; returns its number.
std::int64_t CheckWhole() {
    HKEY key = nullptr;
    LONG r = RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Other", 0, KEY_READ, &key);
    EXPECT_EQ(r, ERROR_SUCCESS) << "the store is not a whole file";
    if (r != ERROR_SUCCESS) return -1;
    char keep[16] = {};
    DWORD size = sizeof keep;
    EXPECT_EQ(RegQueryValueExA(key, "Keep", nullptr, nullptr, reinterpret_cast<BYTE*>(keep), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(keep, "this");
    std::int64_t n = 0;
    DWORD type = 0;
    size = 0;
    // The first query, with no buffer, only gets the size.
    if (RegQueryValueExA(key, "Blob", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        std::vector<BYTE> data(size);
        EXPECT_EQ(RegQueryValueExA(key, "Blob", nullptr, &type, data.data(), &size), ERROR_SUCCESS);
        std::uint32_t stored = 0;
        // Data shorter than 4 bytes leaves stored at 0, so it is compared with Blob(0) and fails.
        if (size >= 4) std::memcpy(&stored, data.data(), 4);
        EXPECT_EQ(data, Blob(stored)) << "blob " << stored << " is torn";
        n = stored;
    }
    RegCloseKey(key);
    return n;
}

// Each round forks a saver that writes ever larger blob numbers without end. The parent waits for
// its first flushed save, kills it after 0 to 19999 microseconds, and requires a whole blob
// numbered above the previous round's.
TEST_F(StoreTest, KilledWhileSavingLeavesTheOldOrTheNewFile) {
    WriteStore(kOther);
    std::mt19937 rng(2024);
    std::int64_t last = 0;
    for (int round = 0; round < 40; ++round) {
        int saved[2];
        ASSERT_EQ(::pipe(saved), 0);
        pid_t pid = ::fork();
        // The child leaves only through _exit, so no test teardown or atexit handler runs in it.
        // Codes 1 to 3 mark its own failures.
        if (pid == 0) {
            ::close(saved[0]);
            HKEY key = nullptr;
            if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Other", 0, KEY_ALL_ACCESS, &key) != 0)
                ::_exit(1);
            // Starting one past the last number seen means that the first save, once flushed,
            // already beats last. A result not above last therefore means a finished save was
            // lost.
            for (std::uint32_t n = static_cast<std::uint32_t>(last) + 1;; ++n) {
                auto data = Blob(n);
                if (RegSetValueExA(key, "Blob", 0, REG_BINARY, data.data(),
                                   static_cast<DWORD>(data.size())) != 0 ||
                    RegFlushKey(key) != 0)
                    ::_exit(2);
                if (saved[1] >= 0) {  // tell the parent the first save is done
                    if (::write(saved[1], "s", 1) != 1) ::_exit(3);
                    ::close(saved[1]);
                    saved[1] = -1;
                }
            }
        }
        ::close(saved[1]);
        char c;
        // Blocks until the child has flushed at least one save, so the kill never lands before one
        // finished save.
        ASSERT_EQ(::read(saved[0], &c, 1), 1) << "the saving process did not save";
        ::close(saved[0]);
        // Kill it at a random point of one of the saves that follow.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The child never stops by itself, so any end other than the signal means it failed.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process ended on its own";
        std::int64_t n = CheckWhole();
        ASSERT_GT(n, last) << "a finished save was lost";
        last = n;
    }
    // A later save clears what a killed one left behind.
    SaveStoredChoices(1, 2, 3);
    // Leftovers from up to 40 killed saves must all be gone after one complete save.
    EXPECT_TRUE(LeftOvers().empty());
    CheckWhole();
}

TEST_F(StoreTest, CrashBetweenWriteAndRenameKeepsTheOldFile) {
    const std::string before = kOther + Section("Software\\Oskerund\\Kestivar",
                                                "\"DeviceIn\"=dword:00000001\n\"DeviceOut\"=dword:"
                                                "00000002\n\"ChannelOut\"=dword:00000003\n");
    WriteStore(before);
    int status = InChild([] {
        // Ending the process with 42 at the hook tells the parent that the save got as far as the
        // point between writing and renaming.
        kestivar::registry::SetBeforeReplaceHook([]() -> bool { ::_exit(42); });
        SaveStoredChoices(7, 8, 9);
        return 0;
    });
    ASSERT_EQ(status, 42) << "the save did not reach the point between write and rename";
    EXPECT_EQ(ReadStore(), before);
    ASSERT_EQ(LeftOvers().size(), 1u);  // the finished temporary file, never renamed

    std::int32_t in = 0, out = 0, chn = 0;
    // The old choices still load, as the untouched file holds them.
    LoadStoredChoices(in, out, chn);
    EXPECT_EQ((std::vector{in, out, chn}), (std::vector{1, 2, 3}));
    SaveStoredChoices(4, 5, 6);
    EXPECT_TRUE(LeftOvers().empty());
    LoadStoredChoices(in, out, chn);
    EXPECT_EQ((std::vector{in, out, chn}), (std::vector{4, 5, 6}));
}

// Four children each write 30 DWORDs to a key of their own and to one shared key, flushing after
// each write. Every value must survive in both places. For example, child 2's value 7 is named
// P2V7 and holds 2007.
TEST_F(StoreTest, ProgramsSavingAtOnceKeepEachOthersValues) {
    WriteStore(kOther);
    constexpr int kPrograms = 4, kValues = 30;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kPrograms; ++p) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            char c;
            // read returns 0 only once every write end is closed. Each child closes its own copy
            // first, and the parent closes its copy after forking all four, so they start
            // together.
            if (::read(go[0], &c, 1) != 0) ::_exit(2);  // wait until every program is ready
            const std::string own = "Software\\Program" + std::to_string(p);
            HKEY mine = nullptr, shared = nullptr;
            if (RegCreateKeyExA(HKEY_CURRENT_USER, own.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, nullptr, &mine, nullptr) != 0 ||
                RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Shared", 0, nullptr,
                                REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &shared,
                                nullptr) != 0)
                ::_exit(3);
            for (int v = 0; v < kValues; ++v) {
                const DWORD data = static_cast<DWORD>(p * 1000 + v);
                const std::string name = "P" + std::to_string(p) + "V" + std::to_string(v);
                if (RegSetValueExA(mine, name.c_str(), 0, REG_DWORD,
                                   reinterpret_cast<const BYTE*>(&data), 4) != 0 ||
                    RegFlushKey(mine) != 0 ||
                    RegSetValueExA(shared, name.c_str(), 0, REG_DWORD,
                                   reinterpret_cast<const BYTE*>(&data), 4) != 0 ||
                    RegFlushKey(shared) != 0)
                    ::_exit(4);
            }
            ::_exit(RegCloseKey(mine) == 0 && RegCloseKey(shared) == 0 ? 0 : 5);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);  // releases them all at once
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Exit codes 2 to 5 mark a child's own failures.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    // The Other section must still be whole after all the concurrent saves.
    CheckWhole();
    for (int p = 0; p < kPrograms; ++p) {
        const std::string own = "Software\\Program" + std::to_string(p);
        for (const char* path : {own.c_str(), "Software\\Shared"}) {
            HKEY key = nullptr;
            ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key), ERROR_SUCCESS);
            for (int v = 0; v < kValues; ++v) {
                const std::string name = "P" + std::to_string(p) + "V" + std::to_string(v);
                DWORD data = 0, size = 4;
                EXPECT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr,
                                           reinterpret_cast<BYTE*>(&data), &size),
                          ERROR_SUCCESS)
                    << path << " " << name << " was lost";
                EXPECT_EQ(data, static_cast<DWORD>(p * 1000 + v));
            }
            RegCloseKey(key);
        }
    }
}

// The three choices as the file holds them; a set is whole when all three
// come from one save, which gives them one number.
struct Set {
    std::int32_t in = 0, out = 0, chn = 0;
    // Every save in these tests passes one number three times, so unequal fields mean parts of
    // different saves.
    bool Whole() const { return in == out && out == chn; }
};

Set Loaded() {
    Set s;
    LoadStoredChoices(s.in, s.out, s.chn);
    return s;
}

std::ostream& operator<<(std::ostream& os, const Set& s) {
    return os << "{" << s.in << ", " << s.out << ", " << s.chn << "}";
}

// Two children make 150 saves each, numbered p*100000 + i, while the parent reads without pause.
// No read may mix saves, and the last set must be one child's final save: 100150 or 200150.
TEST_F(StoreTest, TwoProgramsSavingAtOnceLeaveOneWholeSetAndReadersSeeOnlyWholeSets) {
    SaveStoredChoices(0, 0, 0);
    constexpr int kSaves = 150;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int p = 1; p <= 2; ++p) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            char c;
            if (::read(go[0], &c, 1) != 0) ::_exit(2);
            for (int i = 1; i <= kSaves; ++i) {
                const std::int32_t n = p * 100000 + i;
                SaveStoredChoices(n, n, n);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    // Read while they save, until both are done.
    int reads = 0, torn = 0;
    std::size_t running = children.size();
    while (running > 0) {
        const Set s = Loaded();
        ++reads;
        // Every torn read is counted, but only the first three are reported one by one.
        if (!s.Whole() && ++torn <= 3) ADD_FAILURE() << "read a torn set " << s;
        int status = 0;
        for (pid_t& pid : children) {
            // Polled with WNOHANG so reading continues. A reaped pid is set to 0 so it is not
            // waited on again.
            if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                pid = 0;
                --running;
            }
        }
    }
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    const Set last = Loaded();
    EXPECT_TRUE(last.Whole()) << last;
    EXPECT_TRUE(last.in == 100000 + kSaves || last.in == 200000 + kSaves) << last;
    RecordProperty("reads", reads);
}

// The same kill-at-random rounds as the blob test, now through the three choices. After each kill
// the set must be whole and newer than the last round's.
TEST_F(StoreTest, SaveKilledAtARandomPointLeavesTheOldOrTheNewWholeSet) {
    SaveStoredChoices(0, 0, 0);
    std::mt19937 rng(7);
    std::int32_t last = 0;
    for (int round = 0; round < 60; ++round) {
        int saved[2];
        ASSERT_EQ(::pipe(saved), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(saved[0]);
            for (std::int32_t n = last + 1;; ++n) {
                SaveStoredChoices(n, n, n);
                if (saved[1] >= 0) {  // tell the parent the first save is done
                    if (::write(saved[1], "s", 1) != 1) ::_exit(3);
                    ::close(saved[1]);
                    saved[1] = -1;
                }
            }
        }
        ::close(saved[1]);
        char c;
        ASSERT_EQ(::read(saved[0], &c, 1), 1) << "the saving process did not save";
        ::close(saved[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process ended on its own";
        const Set s = Loaded();
        ASSERT_TRUE(s.Whole()) << "round " << round << ": " << s;
        ASSERT_GT(s.in, last) << "a finished save was lost";
        last = s.in;
    }
}

TEST_F(StoreTest, SaveThatCannotBeWrittenStoresNoneOfTheThree) {
    SaveStoredChoices(1, 1, 1);
    const std::string before = ReadStore();
    int replacements = 0;
    // The hook returns false, so the replacement is refused; the count shows how many replacements
    // the save tried.
    kestivar::registry::SetBeforeReplaceHook([&] {
        ++replacements;
        return false;
    });
    EXPECT_NO_THROW(SaveStoredChoices(2, 3, 4));
    kestivar::registry::SetBeforeReplaceHook(nullptr);
    // A single attempt means all three values went through one replacement, and after its refusal
    // the file, the loaded set and the folder's leftovers are all unchanged.
    EXPECT_EQ(replacements, 1) << "the three values were not written as one";
    EXPECT_EQ(ReadStore(), before);
    EXPECT_TRUE(Loaded().Whole());
    EXPECT_TRUE(LeftOvers().empty());
}

}  // namespace
