// Gives each test an empty configuration folder of its own as
// XDG_CONFIG_HOME, and helpers to write and read the store's file as text.
#pragma once

#include "platform/registry/UserStore.h"
#include "platform/registry/winreg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kestivar-registry-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        base = tmpl;
        ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
        ASSERT_EQ(kestivar::registry::OpenKeyCount(), 0u);
    }

    void TearDown() override {
        kestivar::registry::SetBeforeReplaceHook(nullptr);
        std::error_code ec;
        for (auto& entry : fs::recursive_directory_iterator(base, ec))
            if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::owner_all, ec);
        fs::remove_all(base, ec);
        EXPECT_EQ(kestivar::registry::OpenKeyCount(), 0u) << "a key was left open";
    }

    static fs::path StoreFile() { return kestivar::registry::UserStorePath(); }

    static void WriteStore(std::string_view text) {
        fs::create_directories(StoreFile().parent_path());
        std::ofstream out(StoreFile(), std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        ASSERT_TRUE(out.good());
    }

    static std::string ReadStore() {
        std::ifstream in(StoreFile(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Files in the store's folder other than the store and its lock file.
    static std::vector<std::string> LeftOvers() {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto& entry : fs::directory_iterator(StoreFile().parent_path(), ec)) {
            std::string name = entry.path().filename().string();
            if (name != StoreFile().filename().string() && !name.ends_with(".lock"))
                names.push_back(name);
        }
        return names;
    }

    // Runs body in a child process and returns its exit status (or -1 when it
    // did not exit normally).
    static int InChild(const std::function<int()>& body) {
        pid_t pid = ::fork();
        if (pid == 0) ::_exit(body());
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path base;
};

// The REGEDIT4 text of one key below HKEY_CURRENT_USER with the given entry lines.
inline std::string Section(std::string_view path, std::string_view lines) {
    return "[HKEY_CURRENT_USER\\" + std::string(path) + "]\n" + std::string(lines) + "\n";
}

inline std::string KestivarFile(std::string_view lines) {
    return "REGEDIT4\n\n" + Section("Software\\Oskerund\\Kestivar", lines);
}
