// The registry calls: keys, values of every type, queries with their sizes
// and results, access rights and handles.
#include "StoreFixture.h"

#include "platform/registry/RegeditDocument.h"

#include <cstring>
#include <random>

using namespace std::string_literals;

namespace {

// Creates or opens the key under HKEY_CURRENT_USER. EXPECT rather than ASSERT lets the test go on
// after a failure, which is recorded with the path, using whatever handle comes back.
HKEY Create(const char* path, REGSAM sam = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, sam,
                              nullptr, &key, disposition),
              ERROR_SUCCESS)
        << path;
    return key;
}

// Returns the status instead of checking it, so tests can expect failure codes. The handle is
// written through the reference.
LONG Open(const char* path, REGSAM sam, HKEY& key) {
    return RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, sam, &key);
}

// A value as the store returns it. The defaulted == compares the type and every byte, so one
// EXPECT_EQ checks both.
struct Stored {
    DWORD type;
    std::vector<BYTE> data;
    bool operator==(const Stored&) const = default;
};

// Reads a value in two calls. The first, with no buffer, learns the type and size. The second
// reads into a buffer of exactly that size and must report the same size back, so a value that
// reads differently the second time is caught.
Stored Query(HKEY key, const char* name) {
    DWORD type = 0xDEAD, size = 0;
    EXPECT_EQ(RegQueryValueExA(key, name, nullptr, &type, nullptr, &size), ERROR_SUCCESS) << name;
    std::vector<BYTE> data(size);
    DWORD got = size;
    EXPECT_EQ(RegQueryValueExA(key, name, nullptr, &type, data.data(), &got), ERROR_SUCCESS);
    EXPECT_EQ(got, size);
    return Stored{type, data};
}

// Copies every char of the view: an s-literal such as "a\0b\0"s gives four bytes including its
// NULs, while plain "ab" gives two and no terminator.
std::vector<BYTE> Bytes(std::string_view s) {
    return std::vector<BYTE>(s.begin(), s.end());
}

TEST_F(StoreTest, QueryReportsTypeAndSizeAndAsksForMoreRoom) {
    HKEY key = Create("Software\\Q");
    const BYTE six[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(RegSetValueExA(key, "Six", 0, REG_BINARY, six, 6), ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    // Lowercase "six" finds "Six", because value names match without regard to case.
    EXPECT_EQ(RegQueryValueExA(key, "six", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 6u);

    BYTE buf[4] = {9, 9, 9, 9};
    size = sizeof buf;
    type = 0;
    // A 4-byte buffer for 6 bytes fails with ERROR_MORE_DATA, yet still reports the needed size 6
    // and the type.
    EXPECT_EQ(RegQueryValueExA(key, "Six", nullptr, &type, buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(type, REG_BINARY);

    BYTE big[8] = {};
    // With room for 8, size comes back as the 6 bytes written, and a null type pointer is allowed.
    size = sizeof big;
    EXPECT_EQ(RegQueryValueExA(key, "Six", nullptr, nullptr, big, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::memcmp(big, six, 6), 0);

    size = sizeof big;
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, big, &size), ERROR_FILE_NOT_FOUND);
    // Data without a size pointer, or a non-null reserved pointer, is refused as a bad parameter.
    EXPECT_EQ(RegQueryValueExA(key, "Six", nullptr, &type, big, nullptr), ERROR_INVALID_PARAMETER);
    DWORD reserved = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Six", &reserved, &type, nullptr, &size),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

// Every type keeps its bytes, through the file, in the text a person reads.
TEST_F(StoreTest, ValuesOfEveryTypeKeepTheirBytesAndReadableText) {
    struct Case {
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
        std::string line;
    };
    // 40 bytes are enough to wrap: the expected text holds bytes 00 to 15 (22 of them) on the
    // first line, then a backslash, and the other 18 on a continuation line indented by two
    // spaces.
    std::vector<BYTE> long_binary(40);
    for (std::size_t i = 0; i < long_binary.size(); ++i) long_binary[i] = static_cast<BYTE>(i);
    // REG_SZ with one final NUL is written as a quoted string with backslash and quote escaped.
    // Without that terminator, or with a newline, an inner NUL or no bytes, it falls back to
    // hex(1). A 4-byte REG_DWORD is written as dword: with its little-endian bytes read as one
    // number (78,56,34,12 gives 12345678), and a shorter one as hex(4). Other types use hex(n)
    // with n the type in hex, so REG_QWORD is hex(b) and 0x12345678 is hex(12345678), while
    // REG_BINARY is plain hex:.
    const std::vector<Case> cases = {
        {"Text", REG_SZ, Bytes("a \\ \"b\"\0"s), "\"Text\"=\"a \\\\ \\\"b\\\"\"\n"},
        {"", REG_SZ, Bytes("default\0"s), "@=\"default\"\n"},
        {"No terminator", REG_SZ, Bytes("ab"), "\"No terminator\"=hex(1):61,62\n"},
        {"Two lines", REG_SZ, Bytes("a\nb\0"s), "\"Two lines\"=hex(1):61,0a,62,00\n"},
        {"Inner nul", REG_SZ, Bytes("a\0b\0"s), "\"Inner nul\"=hex(1):61,00,62,00\n"},
        {"Empty text", REG_SZ, {}, "\"Empty text\"=hex(1):\n"},
        {"Number", REG_DWORD, {0x78, 0x56, 0x34, 0x12}, "\"Number\"=dword:12345678\n"},
        {"Short", REG_DWORD, {0x01, 0x02}, "\"Short\"=hex(4):01,02\n"},
        {"Expand", REG_EXPAND_SZ, Bytes("%HOME%\0"s), "\"Expand\"=hex(2):25,48,4f,4d,45,25,00\n"},
        {"Multi", REG_MULTI_SZ, Bytes("a\0b\0\0"s), "\"Multi\"=hex(7):61,00,62,00,00\n"},
        {"Qword",
         REG_QWORD,
         {1, 2, 3, 4, 5, 6, 7, 8},
         "\"Qword\"=hex(b):01,02,03,04,05,06,07,08\n"},
        {"Big", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}, "\"Big\"=hex(5):00,00,00,01\n"},
        {"None", REG_NONE, {}, "\"None\"=hex(0):\n"},
        {"Odd", 0x12345678u, {0xff}, "\"Odd\"=hex(12345678):ff\n"},
        {"Long", REG_BINARY, long_binary,
         "\"Long\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
         "  16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27\n"},
    };
    HKEY key = Create("Software\\Types");
    for (const Case& c : cases)
        ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, c.data.data(),
                                 static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS)
            << c.name;
    // Closing writes the pending values, so the file holds them before it is read.
    RegCloseKey(key);

    const std::string text = ReadStore();
    // Each case's line may sit anywhere in the file; only its presence is checked.
    for (const Case& c : cases) EXPECT_NE(text.find(c.line), std::string::npos) << c.line;

    // A save of something else leaves each of them as it was.
    HKEY other = Create("Software\\Other");
    const BYTE one[4] = {1, 0, 0, 0};
    ASSERT_EQ(RegSetValueExA(other, "X", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
    RegCloseKey(other);
    // The new key is added after everything already there, so the earlier text stays an unchanged
    // prefix of the new file.
    EXPECT_EQ(ReadStore().substr(0, text.size()), text);

    // Another letter case reaches the same key, and each value, even one of an unknown type, reads
    // back with its exact type and bytes.
    ASSERT_EQ(Open("SOFTWARE\\types", KEY_READ, key), ERROR_SUCCESS);
    for (const Case& c : cases) EXPECT_EQ(Query(key, c.name), (Stored{c.type, c.data})) << c.name;
    RegCloseKey(key);
}

// Values set under a key are seen through it at once, and reach the file,
// together, when it is flushed or closed; the close answers that write.
TEST_F(StoreTest, ValuesSetUnderAKeyReachTheFileTogetherWhenItIsFlushedOrClosed) {
    HKEY key = Create("Software\\T");
    // The created key is already in the file, and the values set next must leave the file alone
    // until a flush or close.
    const std::string created = ReadStore();
    const BYTE one[4] = {1, 0, 0, 0}, two[4] = {2, 0, 0, 0};
    ASSERT_EQ(RegSetValueExA(key, "A", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "B", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
    // "b" replaces "B" without regard to case; the file keeps the first spelling "B" with the new
    // value 2.
    ASSERT_EQ(RegSetValueExA(key, "b", 0, REG_DWORD, two, 4), ERROR_SUCCESS);
    EXPECT_EQ(ReadStore(), created);
    EXPECT_EQ(Query(key, "B"), (Stored{REG_DWORD, {2, 0, 0, 0}}));
    HKEY other = nullptr;
    ASSERT_EQ(Open("Software\\T", KEY_READ, other), ERROR_SUCCESS);
    DWORD size = 4;
    // A second handle on the same key does not see values still pending on the first.
    EXPECT_EQ(RegQueryValueExA(other, "A", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

    ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    // The flush writes A and B in one go, with the parent Software as its own empty section before
    // T.
    EXPECT_EQ(ReadStore(),
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n\n"
              "[HKEY_CURRENT_USER\\Software\\T]\n"
              "\"A\"=dword:00000001\n\"B\"=dword:00000002\n\n");
    EXPECT_EQ(Query(key, "A"), (Stored{REG_DWORD, {1, 0, 0, 0}}));

    ASSERT_EQ(RegSetValueExA(key, "C", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
    const std::string flushed = ReadStore();
    // A hook that returns false makes the next write fail before the file is replaced. stderr is
    // captured so the message can be checked.
    kestivar::registry::SetBeforeReplaceHook([] { return false; });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RegCloseKey(key), ERROR_CANTWRITE) << "a failed write was reported as done";
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Removing the hook lets later saves proceed.
    kestivar::registry::SetBeforeReplaceHook(nullptr);
    // The failed close leaves the file as the flush left it, without C.
    EXPECT_EQ(ReadStore(), flushed);
    EXPECT_NE(said.find("could not be saved to " + StoreFile().string()), std::string::npos)
        << said;
    // The handle is gone even though its write failed, so a second close is refused.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(other), ERROR_SUCCESS);
}

TEST_F(StoreTest, CreatingMakesTheKeysAboveAndKeepsTheirSpelling) {
    DWORD disposition = 0;
    HKEY key = Create("Software\\MixedCase\\Inner", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(key);
    // Another spelling of the same path opens the existing key.
    key = Create("SOFTWARE\\mixedcase\\INNER", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(key);
    // "Second" goes under the key as first spelled, so every section keeps the spelling MixedCase,
    // and each ancestor has its own section before its child.
    key = Create("SOFTWARE\\MIXEDCASE\\Second", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(key);
    EXPECT_EQ(ReadStore(),
              "REGEDIT4\n\n"
              "[HKEY_CURRENT_USER\\Software]\n\n"
              "[HKEY_CURRENT_USER\\Software\\MixedCase]\n\n"
              "[HKEY_CURRENT_USER\\Software\\MixedCase\\Inner]\n\n"
              "[HKEY_CURRENT_USER\\Software\\MixedCase\\Second]\n\n");
    EXPECT_EQ(Open("software\\MIXEDCASE", KEY_READ, key), ERROR_SUCCESS);
    RegCloseKey(key);

    // A key may also exist only because a key below it is in the file.
    WriteStore("REGEDIT4\n\n[HKEY_CURRENT_USER\\A\\B\\C]\n");
    // The open succeeds though no [A\B] section exists. Setting V then appends a section spelled
    // as in the file, A\B, after the existing text, with no section for A.
    ASSERT_EQ(Open("a\\b", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
    const BYTE one[4] = {1, 0, 0, 0};
    EXPECT_EQ(RegSetValueExA(key, "V", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(ReadStore(),
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\A\\B\\C]\n\n"
              "[HKEY_CURRENT_USER\\A\\B]\n\"V\"=dword:00000001\n\n");
}

TEST_F(StoreTest, OpeningAMissingKeyFailsAndWritesNothing) {
    // Starts non-null to show that a failed open sets the handle to nullptr.
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(Open("Software\\Nothing", KEY_ALL_ACCESS, key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    // A failed open creates no store file.
    EXPECT_FALSE(fs::exists(StoreFile()));
    // A leading backslash or an empty path part is refused as a bad path, which is a different
    // answer from a missing key.
    EXPECT_EQ(Open("\\Software", KEY_READ, key), ERROR_BAD_PATHNAME);
    EXPECT_EQ(Open("Software\\\\X", KEY_READ, key), ERROR_BAD_PATHNAME);
    // With no store at all, even Software is missing.
    EXPECT_EQ(Open("Software", KEY_READ, key), ERROR_FILE_NOT_FOUND);
}

TEST_F(StoreTest, HandlesAreCheckedAndNeverReused) {
    HKEY first = Create("Software\\H");
    ASSERT_EQ(RegCloseKey(first), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(first), ERROR_INVALID_HANDLE);
    HKEY second = Create("Software\\H");
    // Creating the same key again yields a new handle value, so the closed one stays invalid.
    EXPECT_NE(second, first);
    const BYTE one[4] = {1, 0, 0, 0};
    EXPECT_EQ(RegSetValueExA(first, "V", 0, REG_DWORD, one, 4), ERROR_INVALID_HANDLE);
    DWORD size = 4;
    EXPECT_EQ(RegQueryValueExA(first, "V", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    // HKEY_LOCAL_MACHINE is not a usable key here, while closing the predefined HKEY_CURRENT_USER
    // succeeds.
    EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "V", 0, REG_DWORD, one, 4), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(second), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

TEST_F(StoreTest, RightsOfTheHandleAreEnforced) {
    RegCloseKey(Create("Software\\R"));
    HKEY key = nullptr;
    ASSERT_EQ(Open("Software\\R", KEY_READ, key), ERROR_SUCCESS);
    const BYTE one[4] = {1, 0, 0, 0};
    // KEY_READ allows neither setting a value nor creating a subkey; KEY_SET_VALUE, below, does
    // not allow a query.
    EXPECT_EQ(RegSetValueExA(key, "V", 0, REG_DWORD, one, 4), ERROR_ACCESS_DENIED);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyExA(key, "Sub", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);
    RegCloseKey(key);
    ASSERT_EQ(Open("Software\\R", KEY_SET_VALUE, key), ERROR_SUCCESS);
    DWORD size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
}

TEST_F(StoreTest, KeyRemovedFromTheFileByHandAnswersDeleted) {
    HKEY key = Create("Software\\Gone");
    // The file is cut down to its header while the handle is open.
    WriteStore("REGEDIT4\n\n");
    const BYTE one[4] = {1, 0, 0, 0};
    // The set is checked against the file as it now is: the missing key answers ERROR_KEY_DELETED
    // and no section is recreated.
    EXPECT_EQ(RegSetValueExA(key, "V", 0, REG_DWORD, one, 4), ERROR_KEY_DELETED);
    EXPECT_EQ(ReadStore(), "REGEDIT4\n\n");
    RegCloseKey(key);
}

TEST_F(StoreTest, NamesTheFileCannotHoldAreRefused) {
    HKEY key = Create("Software\\N");
    const BYTE one[4] = {1, 0, 0, 0};
    // A newline in a value name, a 256-character subkey name and a volatile key are each refused.
    EXPECT_EQ(RegSetValueExA(key, "two\nlines", 0, REG_DWORD, one, 4), ERROR_INVALID_PARAMETER);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyExA(key, std::string(256, 'k').c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExA(key, "Volatile", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &sub, nullptr),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

TEST_F(StoreTest, StoreFollowsXdgConfigHomeAndIgnoresARelativeOne) {
    // Before the change the store lies under base/config. With XDG_CONFIG_HOME relative, the path
    // falls back to HOME/.config.
    EXPECT_EQ(StoreFile(), base / "config" / "kestivar" / "HKEY_CURRENT_USER.reg");
    ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
    ::setenv("HOME", base.c_str(), 1);
    EXPECT_EQ(StoreFile(), base / ".config" / "kestivar" / "HKEY_CURRENT_USER.reg");
}

// Whatever a damaged file holds, parsing never crashes, and any text that
// parses is written back exactly as it was read.
TEST(RegeditDocument, AnyTextThatParsesSerialisesToItself) {
    // The seed covers CRLF line ends, an escaped backslash in the default value, a hex list
    // continued on the next line, a comment, a short dword and a hex(7) value, and must parse
    // itself.
    const std::string seed =
        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\A]\r\n@=\"x\\\\y\"\r\n"
        "\"B\"=hex:01,02,\\\r\n  03\r\n; c\r\n\"D\"=dword:ff\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\A\\B]\r\n\"E\"=hex(7):61,00,00\r\n\r\n";
    ASSERT_TRUE(kestivar::registry::RegeditDocument::Parse(seed));
    // A fixed seed makes the 5000 rounds the same on every run.
    std::mt19937 rng(12345);
    // The literal ends with an explicit NUL before its terminator. sizeof alphabet - 1 drops only
    // the terminator, so a NUL can still be written into the text.
    const char alphabet[] = "\"\\[]@=:,;(\r\n\t xABhexdword0f\0";
    int parsed = 0;
    for (int round = 0; round < 5000; ++round) {
        std::string text = seed;
        // Each round makes 1 to 3 edits: replace one char, erase 1 to 4 (erase stops at the end of
        // the text), or insert one.
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            std::size_t at = rng() % text.size();
            switch (rng() % 3) {
                case 0:
                    text[at] = alphabet[rng() % (sizeof alphabet - 1)];
                    break;
                case 1:
                    text.erase(at, 1 + rng() % 4);
                    break;
                default:
                    text.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
                    break;
            }
            // An empty text would make rng() % text.size() divide by zero, so it becomes "x".
            if (text.empty()) text = "x";
        }
        auto doc = kestivar::registry::RegeditDocument::Parse(text);
        // Texts that fail to parse are not checked; each one that parses must serialise to exactly
        // its own bytes.
        if (doc) {
            ++parsed;
            EXPECT_EQ(doc->Serialize(), text);
        }
    }
    EXPECT_GT(parsed, 100);  // the mutations did reach text that parses
}

}  // namespace
