// The stored choices: what a load yields from what the file holds, what a
// save writes, and that neither fails loudly or damages the file.
#include "StoreFixture.h"
#include "app/SettingsStore.h"
#include "platform/vcl/Registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

using namespace std::string_literals;

namespace {

struct Choices {
    std::int32_t in, out, chn;
    bool operator==(const Choices&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Choices& c) {
    return os << "{" << c.in << ", " << c.out << ", " << c.chn << "}";
}

Choices Load() {
    Choices c{99, 99, 99};
    LoadStoredChoices(c.in, c.out, c.chn);
    return c;
}

const char* const kAllThree =
    "\"DeviceIn\"=dword:00000001\n\"DeviceOut\"=dword:00000002\n\"ChannelOut\"=dword:00000003\n";

struct LoadCase {
    const char* label;
    std::string file;
    Choices expected;
};

class LoadOutcome : public StoreTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadOutcome, FieldsGetTheirValueOnlyUpToTheFirstFailedRead) {
    const LoadCase& c = GetParam();
    if (!c.file.empty()) WriteStore(c.file);
    EXPECT_EQ(Load(), c.expected);
    if (c.file.empty())
        EXPECT_FALSE(fs::exists(StoreFile())) << "loading created the store";
    else
        EXPECT_EQ(ReadStore(), c.file) << "loading changed the store";
}

std::string Kestivar(const char* in, const char* out, const char* chn) {
    std::string lines;
    if (in) lines += std::string("\"DeviceIn\"=") + in + "\n";
    if (out) lines += std::string("\"DeviceOut\"=") + out + "\n";
    if (chn) lines += std::string("\"ChannelOut\"=") + chn + "\n";
    return KestivarFile(lines);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadOutcome,
    ::testing::Values(
        LoadCase{"NoStore", "", {0, 0, 0}},
        LoadCase{
            "NoKey", "REGEDIT4\n\n" + Section("Software\\Oskerund", "\"X\"=dword:1\n"), {0, 0, 0}},
        LoadCase{"AllThree", KestivarFile(kAllThree), {1, 2, 3}},
        LoadCase{"MinusOneAndPastTheEnd",
                 Kestivar("dword:ffffffff", "dword:000003e8", "dword:80000000"),
                 {-1, 1000, INT_MIN}},
        LoadCase{"InAbsent", Kestivar(nullptr, "dword:2", "dword:3"), {0, 0, 0}},
        LoadCase{"OutAbsent", Kestivar("dword:5", nullptr, "dword:3"), {5, 0, 0}},
        LoadCase{"ChannelAbsent", Kestivar("dword:5", "dword:6", nullptr), {5, 6, 0}},
        LoadCase{"InAString", Kestivar("\"1\"", "dword:2", "dword:3"), {0, 0, 0}},
        LoadCase{"InAFourByteString", Kestivar("\"abc\"", "dword:2", "dword:3"), {0, 0, 0}},
        LoadCase{
            "ChannelFourRawBytes", Kestivar("dword:5", "dword:6", "hex:03,00,00,00"), {5, 6, 0}},
        LoadCase{"OutBigEndian", Kestivar("dword:5", "hex(5):00,00,00,02", "dword:3"), {5, 0, 0}},
        LoadCase{"InFiveBytes", Kestivar("hex(4):01,00,00,00,00", "dword:2", "dword:3"), {0, 0, 0}},
        LoadCase{"OutAQword",
                 Kestivar("dword:5", "hex(b):02,00,00,00,00,00,00,00", "dword:3"),
                 {5, 0, 0}},
        // A REG_DWORD of fewer than four bytes: its bytes are the low bytes.
        LoadCase{"ChannelOneByte", Kestivar("dword:5", "dword:6", "hex(4):ff"), {5, 6, 255}},
        LoadCase{"ChannelTwoBytes", Kestivar("dword:5", "dword:6", "hex(4):34,12"), {5, 6, 0x1234}},
        LoadCase{"ChannelNoBytes", Kestivar("dword:5", "dword:6", "hex(4):"), {5, 6, 0}},
        LoadCase{"NamesInAnotherCase",
                 "REGEDIT4\n\n" + Section("SOFTWARE\\oskerund\\KESTIVAR",
                                          "\"devicein\"=dword:7\n\"DEVICEOUT\"=dword:8\n"
                                          "\"channelOUT\"=dword:9\n"),
                 {7, 8, 9}},
        LoadCase{"CrLfAndOtherOrder",
                 "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Oskerund\\Kestivar]\r\n"
                 "\"ChannelOut\"=dword:0000000c\r\n\"DeviceIn\"=dword:0000000a\r\n"
                 "\"DeviceOut\"=dword:0000000b\r\n\r\n",
                 {10, 11, 12}}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(StoreTest, SaveCreatesTheKeyAndTheKeysAboveIt) {
    SaveStoredChoices(1, 2, 3);
    for (const char* path : {"Software", "Software\\Oskerund", "Software\\Oskerund\\Kestivar"}) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key), ERROR_SUCCESS) << path;
        RegCloseKey(key);
    }
    EXPECT_EQ(ReadStore(),
              "REGEDIT4\n\n"
              "[HKEY_CURRENT_USER\\Software]\n\n"
              "[HKEY_CURRENT_USER\\Software\\Oskerund]\n\n"
              "[HKEY_CURRENT_USER\\Software\\Oskerund\\Kestivar]\n"
              "\"DeviceIn\"=dword:00000001\n"
              "\"DeviceOut\"=dword:00000002\n"
              "\"ChannelOut\"=dword:00000003\n\n");
    struct stat st;
    ASSERT_EQ(::stat(StoreFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(StoreFile().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(Load(), (Choices{1, 2, 3}));

    // Saving the same choices again leaves the file as it is.
    ASSERT_EQ(::stat(StoreFile().c_str(), &st), 0);
    const ino_t inode = st.st_ino;
    SaveStoredChoices(1, 2, 3);
    ASSERT_EQ(::stat(StoreFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode);
}

TEST_F(StoreTest, NumbersRoundTripUnchecked) {
    for (Choices c : {Choices{-1, -1, -1}, Choices{1000, INT_MAX, INT_MIN}, Choices{0, 11, 15}}) {
        SaveStoredChoices(c.in, c.out, c.chn);
        EXPECT_EQ(Load(), c);
    }
    EXPECT_NE(ReadStore().find("\"DeviceIn\"=dword:00000000\n\"DeviceOut\"=dword:0000000b\n"),
              std::string::npos);
    SaveStoredChoices(-1, 0, 0);
    EXPECT_NE(ReadStore().find("\"DeviceIn\"=dword:ffffffff\n"), std::string::npos);
}

TEST_F(StoreTest, ValueOfAnotherTypeIsReplacedAtTheNextSave) {
    WriteStore(Kestivar("dword:1", "\"two\"", "hex:03,00,00,00"));
    ASSERT_EQ(Load(), (Choices{1, 0, 0}));
    SaveStoredChoices(4, 5, 6);
    EXPECT_EQ(ReadStore(),
              KestivarFile("\"DeviceIn\"=dword:00000004\n\"DeviceOut\"=dword:00000005\n"
                           "\"ChannelOut\"=dword:00000006\n"));
    EXPECT_EQ(Load(), (Choices{4, 5, 6}));
}

// Everything but the three values keeps its text, byte for byte: other keys,
// other values of every type, comments, spacing, spelling and line ends.
class SaveKeepsOtherText : public StoreTest, public ::testing::WithParamInterface<const char*> {
  protected:
    std::string WithLineEnds(std::string text) {
        std::string out;
        for (char c : text) {
            if (c == '\n')
                out += GetParam();
            else
                out += c;
        }
        return out;
    }
};

TEST_P(SaveKeepsOtherText, SaveChangesOnlyTheThreeValues) {
    const std::string before =
        "REGEDIT4\n"
        "; written by hand\n"
        "\n"
        "[HKEY_CURRENT_USER\\Software\\Other]\n"
        "@=\"default \\\"quoted\\\" C:\\\\path\"\n"
        "\"Bin\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,\\\n"
        "  18,19\n"
        "\"Expand\"=hex(2):25,48,4f,4d,45,25,00\n"
        "\"Multi\"=hex(7):61,00,62,00,00\n"
        "\"Q\"=hex(b):01,02,03,04,05,06,07,08\n"
        "\"Big\"=hex(5):00,00,00,01\n"
        "\"Short\"=hex(4):01\n"
        "\"None\"=hex(0):\n"
        "\"Odd type\"=hex(12345678):ff\n"
        "\"Upper\"=DWORD:0000ABCD\n"
        "\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\oskerund\\Kestivar]\n"
        "\"deviceIN\"=dword:0000000A\n"
        "  \"Mine\" = \"kept\"\n"
        "; note\n"
        "\"DeviceOut\"=\"was text\"\n"
        "\"Tail\"=dword:00000001\n"
        "\n"
        "; closing comment\n"
        "[HKEY_CURRENT_USER\\Software\\Oskerund\\Kestivar\\Sub]\n"
        "\"ChannelOut\"=dword:00000005\n";
    const std::string after =
        "REGEDIT4\n"
        "; written by hand\n"
        "\n"
        "[HKEY_CURRENT_USER\\Software\\Other]\n"
        "@=\"default \\\"quoted\\\" C:\\\\path\"\n"
        "\"Bin\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,\\\n"
        "  18,19\n"
        "\"Expand\"=hex(2):25,48,4f,4d,45,25,00\n"
        "\"Multi\"=hex(7):61,00,62,00,00\n"
        "\"Q\"=hex(b):01,02,03,04,05,06,07,08\n"
        "\"Big\"=hex(5):00,00,00,01\n"
        "\"Short\"=hex(4):01\n"
        "\"None\"=hex(0):\n"
        "\"Odd type\"=hex(12345678):ff\n"
        "\"Upper\"=DWORD:0000ABCD\n"
        "\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\oskerund\\Kestivar]\n"
        "\"deviceIN\"=dword:0000000A\n"
        "  \"Mine\" = \"kept\"\n"
        "; note\n"
        "\"DeviceOut\"=dword:00000002\n"
        "\"Tail\"=dword:00000001\n"
        "\"ChannelOut\"=dword:00000003\n"
        "\n"
        "; closing comment\n"
        "[HKEY_CURRENT_USER\\Software\\Oskerund\\Kestivar\\Sub]\n"
        "\"ChannelOut\"=dword:00000005\n";
    WriteStore(WithLineEnds(before));
    ASSERT_EQ(Load(), (Choices{10, 0, 0}));
    SaveStoredChoices(10, 2, 3);
    EXPECT_EQ(ReadStore(), WithLineEnds(after));
    EXPECT_EQ(Load(), (Choices{10, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(LineEnds, SaveKeepsOtherText, ::testing::Values("\n", "\r\n"),
                         [](const auto& p) { return std::string(p.param[1] ? "CrLf" : "Lf"); });

// A store the user may read but not change. Root passes every permission
// check, so as root the check runs in a child that has given up root.
TEST_F(StoreTest, StoreThatCannotBeWrittenIsLeftAloneQuietly) {
    const std::string before = KestivarFile(kAllThree);
    WriteStore(before);
    ::chmod(StoreFile().c_str(), 0444);
    ::chmod(StoreFile().parent_path().c_str(), 0555);
    ::chmod((base / "config").c_str(), 0555);
    ::chmod(base.c_str(), 0755);
    const int failures = InChild([] {
        if (::geteuid() == 0 &&
            (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
            return 100;
        int bad = 0;
        try {
            Choices c{99, 99, 99};
            LoadStoredChoices(c.in, c.out, c.chn);
            if (!(c == Choices{0, 0, 0})) bad |= 1;  // KEY_ALL_ACCESS is refused
            SaveStoredChoices(7, 8, 9);
        } catch (...) {
            bad |= 2;
        }
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Oskerund\\Kestivar", 0, KEY_ALL_ACCESS,
                          &key) != ERROR_ACCESS_DENIED)
            bad |= 4;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Oskerund\\Kestivar", 0, KEY_READ, &key) !=
            ERROR_SUCCESS)
            bad |= 8;
        DWORD size = 0;
        if (RegQueryValueExA(key, "DeviceOut", nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS ||
            size != 4)
            bad |= 16;
        RegCloseKey(key);
        DWORD disposition = 0;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\New", 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, &disposition) != ERROR_ACCESS_DENIED)
            bad |= 32;
        if (kestivar::registry::OpenKeyCount() != 0) bad |= 64;
        return bad;
    });
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(ReadStore(), before);
    EXPECT_TRUE(LeftOvers().empty());
}

TEST_F(StoreTest, StoreWhoseFolderCannotBeMadeLoadsDefaultsAndSavesNothing) {
    std::ofstream(base / "config") << "a file where the folder should be";
    EXPECT_NO_THROW(SaveStoredChoices(1, 2, 3));
    EXPECT_EQ(Load(), (Choices{0, 0, 0}));
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
}

// The saving steps with the second write refused: the first value is stored
// when the key is closed, the one after the refused write is not written.
TEST_F(StoreTest, FailedWriteEndsTheSaveAndKeepsWhatWasWrittenBefore) {
    WriteStore(KestivarFile(kAllThree));
    {
        TRegistry Registry;
        ASSERT_TRUE(Registry.OpenKey("\\Software\\Oskerund\\Kestivar", true));
        try {
            Registry.WriteInteger("DeviceIn", 7);
            Registry.WriteInteger("Device\nOut", 8);  // a name the store cannot hold
            Registry.WriteInteger("ChannelOut", 9);
            ADD_FAILURE() << "the refused write did not raise";
        } catch (const ERegistryException&) {
        }
    }
    EXPECT_EQ(Load(), (Choices{7, 2, 3}));
    EXPECT_TRUE(LeftOvers().empty());
}

struct BadFile {
    const char* label;
    std::string text;
};

class MalformedStore : public StoreTest, public ::testing::WithParamInterface<BadFile> {};

// Each file would give stored values if its flaw were overlooked.
TEST_P(MalformedStore, LoadsDefaultsAndIsNeverWrittenOver) {
    const std::string& text = GetParam().text;
    WriteStore(text);
    EXPECT_EQ(Load(), (Choices{0, 0, 0}));
    EXPECT_NO_THROW(SaveStoredChoices(7, 8, 9));
    EXPECT_EQ(ReadStore(), text);
    EXPECT_TRUE(LeftOvers().empty());
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key), ERROR_BADDB);
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\New", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_BADDB);
}

std::string WithFlaw(std::string_view flaw) {
    return KestivarFile(std::string(kAllThree) + std::string(flaw));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedStore,
    ::testing::Values(
        BadFile{"NotTheFormat", "hello\nworld\n"}, BadFile{"Empty", ""},
        BadFile{"NoHeader", Section("Software\\Oskerund\\Kestivar", kAllThree)},
        BadFile{"OtherHeader", "Windows Registry Editor Version 5.00\n\n" +
                                   Section("Software\\Oskerund\\Kestivar", kAllThree)},
        BadFile{"CutMidList", WithFlaw("\"Blob\"=hex:01,02,\\\n")},
        BadFile{"CutMidLine", KestivarFile(kAllThree) + "\"Last\"=dword:0000000"},
        BadFile{"UnterminatedString", WithFlaw("\"Name\"=\"abc\n")},
        BadFile{"Nul", WithFlaw("\"Name\"=\"a\0b\"\n"s)},
        BadFile{"MegabyteLine", WithFlaw("\"Big\"=\"" + std::string(1 << 20, 'x') + "\"\n")},
        BadFile{"UnknownType", WithFlaw("\"Q\"=qword:01\n")},
        BadFile{"BrokenEscape", WithFlaw("\"Path\"=\"C:\\temp\"\n")},
        BadFile{"EscapeAtEnd", WithFlaw("\"Path\"=\"C:\\\n")},
        BadFile{"BadDword", WithFlaw("\"D\"=dword:123456789\n")},
        BadFile{"BadHexByte", WithFlaw("\"B\"=hex:123\n")},
        BadFile{"TrailingComma", WithFlaw("\"B\"=hex:12,\n")},
        BadFile{"JunkAfterString", WithFlaw("\"S\"=\"a\" b\n")},
        BadFile{"DeletionMark", WithFlaw("\"Gone\"=-\n")},
        BadFile{"StrayCarriageReturn", WithFlaw("\"S\"=\"a\rb\"\n")},
        BadFile{"ValueOutsideAKey", "REGEDIT4\n\"DeviceIn\"=dword:1\n\n" +
                                        Section("Software\\Oskerund\\Kestivar", kAllThree)},
        BadFile{"OtherRoot", KestivarFile(kAllThree) + "[HKEY_LOCAL_MACHINE\\Software]\n"},
        BadFile{"EmptyKeyName", KestivarFile(kAllThree) + "[HKEY_CURRENT_USER\\\\Software]\n"},
        BadFile{"DuplicateKey",
                KestivarFile(kAllThree) + Section("SOFTWARE\\Oskerund\\Kestivar", "")},
        BadFile{"DuplicateValue", WithFlaw("\"deviceout\"=dword:5\n")}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace
