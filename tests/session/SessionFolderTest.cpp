// What an open request may change: the store's folder, checked and made, and
// the client id as a JACK client name, under the device names' rule.
#include "app/session/SessionClient.h"
#include "app/session/SessionFolder.h"
#include "platform/registry/UserStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

TEST(SessionFolder, TheClientIdBecomesASafeJackName) {
    struct Row {
        std::string id, name;
    };
    const Row rows[] = {
        {"nABCD", "nABCD"},
        {"kestivar_2", "kestivar_2"},
        {"a:b:c", "a-b-c"},                      // ':' parts client and port
        {"\x1b[31mred", "\xE2\x90\x9B[31mred"},  // ESC shown as its picture
        {"a\xE2\x80\xAE"
         "b",
         "ab"},                                                     // no reordering
        {"bad\xFF", "bad\xEF\xBF\xBD"},                             // not UTF-8
        {"", "Kestivar"},                                           // nothing visible
        {std::string(40, 'x'), std::string(31, 'x')},               // room for "-watch"
        {std::string(30, 'x') + "\xC3\xA9", std::string(30, 'x')},  // never half a character
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.id));
        EXPECT_EQ(ClientNameFromId(r.id), r.name);
    }
}

TEST(SessionFolder, TheFolderIsMadeForTheOwnerAndTheStoreGoesThere) {
    char dir[] = "/tmp/kestivar-folder-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const fs::path folder = fs::path(dir) / "a" / "b" / "Kestivar.nABC";
    std::int32_t code = 0;
    std::string why;
    ASSERT_TRUE(UseSessionFolder(folder.string(), code, why)) << why;
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(kestivar::registry::UserStorePath(), folder / "HKEY_CURRENT_USER.reg");
    // An existing folder is taken as it is.
    EXPECT_TRUE(UseSessionFolder(folder.string(), code, why)) << why;
    kestivar::registry::SetUserStoreFolder({});
    EXPECT_NE(kestivar::registry::UserStorePath().parent_path(), folder);

    // Refused: not absolute, climbing, a file in the way, a folder that
    // takes no files; the store stays where it was.
    const fs::path file = fs::path(dir) / "file";
    { std::ofstream(file) << "x"; }
    const fs::path locked = fs::path(dir) / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    struct Row {
        std::string path;
        std::int32_t code;
    };
    const bool root = geteuid() == 0;  // root writes anywhere
    std::vector<Row> rows = {{"", nsm::ErrBadProject},
                             {"relative/K.n", nsm::ErrBadProject},
                             {std::string(dir) + "/a/../K.n", nsm::ErrBadProject},
                             {(file / "K.n").string(), nsm::ErrCreateFailed}};
    if (!root) rows.push_back({(locked / "K.n").string(), nsm::ErrCreateFailed});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        const fs::path before = kestivar::registry::UserStorePath();
        EXPECT_FALSE(UseSessionFolder(r.path, code, why));
        EXPECT_EQ(code, r.code);
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(kestivar::registry::UserStorePath(), before);
    }
    fs::permissions(locked, fs::perms::owner_all);
    fs::remove_all(dir);
}

}  // namespace
