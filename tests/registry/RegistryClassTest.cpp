// TRegistry as the stored choices use it: its defaults, opening with and
// without creating, integers read and written and their errors, closing.
#include "StoreFixture.h"

#include "platform/vcl/Registry.h"

#include <cstring>
#include <type_traits>

namespace {

// The catch of Exception in ReadIntegerRaises... relies on this to catch ERegistryException too.
static_assert(std::is_base_of_v<Exception, ERegistryException>);

TEST_F(StoreTest, RegistryStartsOnTheCurrentUserWithAllAccessAndLazyWriting) {
    TRegistry reg;
    EXPECT_EQ(reg.RootKey(), HKEY_CURRENT_USER);
    EXPECT_EQ(reg.Access(), KEY_ALL_ACCESS);
    EXPECT_TRUE(reg.LazyWrite());
    EXPECT_EQ(reg.CurrentKey(), nullptr);
}

TEST_F(StoreTest, OpenKeyCreatesOnlyWhenAskedAndTakesPathsAbsoluteOrRelative) {
    TRegistry reg;
    // Opening a missing key without creating it fails, leaves no current key and makes no file.
    EXPECT_FALSE(reg.OpenKey("\\Software\\Oskerund\\Kestivar", false));
    EXPECT_EQ(reg.CurrentKey(), nullptr);
    EXPECT_FALSE(fs::exists(StoreFile()));

    ASSERT_TRUE(reg.OpenKey("\\Software", true));
    // A path without a leading backslash is taken below the open key, and the key left behind is
    // closed, so only one stays open.
    ASSERT_TRUE(reg.OpenKey("Oskerund", true));  // below the open key
    EXPECT_EQ(reg.CurrentPath(), "Software\\Oskerund");
    EXPECT_EQ(kestivar::registry::OpenKeyCount(), 1u) << "the previous key was not closed";
    ASSERT_TRUE(reg.OpenKey("\\Software\\Oskerund\\Kestivar", true));
    EXPECT_EQ(reg.CurrentPath(), "Software\\Oskerund\\Kestivar");
    reg.CloseKey();
    EXPECT_EQ(reg.CurrentKey(), nullptr);
    reg.CloseKey();  // nothing open: nothing happens
    EXPECT_TRUE(reg.OpenKey("\\Software\\Oskerund\\Kestivar", false));
    // Without create, a key one level further down that was never made is not found.
    EXPECT_FALSE(reg.OpenKey("\\Software\\Oskerund\\Kestivar\\Oskerund", false));
}

TEST_F(StoreTest, ReadIntegerRaisesForEachKindOfFailureAndTellsThemApart) {
    WriteStore(
        KestivarFile("\"Good\"=dword:fffffffe\n\"Long\"=hex(4):01,00,00,00,00\n"
                     "\"Text\"=\"abc\"\n\"Short\"=hex(4):02,01\n"));
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Oskerund\\Kestivar", false));
    // fffffffe read as signed is -2, and the two bytes 02,01 of a short dword give 0x0102.
    EXPECT_EQ(reg.ReadInteger("Good"), -2);
    EXPECT_EQ(reg.ReadInteger("Short"), 0x0102);
    std::vector<std::string> messages;
    // An absent value, five bytes and a string each raise. The message names the value, and what
    // follows the name differs for each, so the three kinds can be told apart.
    for (const char* name : {"Absent", "Long", "Text"}) {
        try {
            reg.ReadInteger(name);
            ADD_FAILURE() << name << " was read";
        } catch (const Exception& e) {
            EXPECT_NE(dynamic_cast<const ERegistryException*>(&e), nullptr);
            EXPECT_NE(e.Message().find(name), std::string::npos) << e.Message();
            messages.push_back(e.Message().substr(e.Message().find(name) + std::strlen(name)));
        }
    }
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_NE(messages[0], messages[1]);
    EXPECT_NE(messages[1], messages[2]);
    EXPECT_NE(messages[0], messages[2]);
}

TEST_F(StoreTest, WriteIntegerReplacesAnyTypeAndRaisesWhenRefused) {
    WriteStore(KestivarFile("\"V\"=\"text\"\n"));
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\Software\\Oskerund\\Kestivar", false));
        // The string V is replaced by a dword, and -1 is stored as ffffffff when reg is destroyed
        // at the closing brace.
        reg.WriteInteger("V", -1);
        EXPECT_EQ(reg.ReadInteger("V"), -1);
    }
    EXPECT_EQ(ReadStore(), KestivarFile("\"V\"=dword:ffffffff\n"));
    TRegistry reader(KEY_READ);
    ASSERT_TRUE(reader.OpenKey("\\Software\\Oskerund\\Kestivar", false));
    // A KEY_READ registry refuses the write with an exception, and so does one with no key open.
    EXPECT_THROW(reader.WriteInteger("V", 1), ERegistryException);
    TRegistry none;
    EXPECT_THROW(none.WriteInteger("V", 1), ERegistryException);  // no key open
    EXPECT_THROW(none.ReadInteger("V"), ERegistryException);
}

TEST_F(StoreTest, DestroyingTheRegistryClosesAKeyLeftOpen) {
    {
        TRegistry reg;
        // With lazy writing off, leaving the scope must still close the key.
        reg.SetLazyWrite(false);
        ASSERT_TRUE(reg.OpenKey("\\Software", true));
        EXPECT_EQ(kestivar::registry::OpenKeyCount(), 1u);
    }
    EXPECT_EQ(kestivar::registry::OpenKeyCount(), 0u);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software", false));
    reg.SetRootKey(HKEY_LOCAL_MACHINE);  // changing the root closes the key
    EXPECT_EQ(kestivar::registry::OpenKeyCount(), 0u);
    // Under HKEY_LOCAL_MACHINE the same path is not found.
    EXPECT_FALSE(reg.OpenKey("\\Software", false));
}

}  // namespace
