// The stored choices: what a load yields from what the file holds, what a
// save writes, and that neither fails loudly or damages the file.
#include "StoreFixture.h"
#include "app/SettingsStore.h"
#include "platform/vcl/Registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>

using namespace std::string_literals;

namespace {

// The three numbers a load fills and a save writes, in this order.
struct Choices {
    std::int32_t in, out, chn;
    bool operator==(const Choices&) const = default;
};

// Lets gtest print Choices in failure messages.
std::ostream& operator<<(std::ostream& os, const Choices& c) {
    return os << "{" << c.in << ", " << c.out << ", " << c.chn << "}";
}

Choices Load() {
    // Starts at 99, which no expected value holds, so a field the load leaves untouched shows up.
    Choices c{99, 99, 99};
    LoadStoredChoices(c.in, c.out, c.chn);
    return c;
}

// DeviceIn 1, DeviceOut 2, ChannelOut 3.
const char* const kAllThree =
    "\"DeviceIn\"=dword:00000001\n\"DeviceOut\"=dword:00000002\n\"ChannelOut\"=dword:00000003\n";

// An empty file means no store is written at all.
struct LoadCase {
    const char* label;
    std::string file;
    Choices expected;
};

// Shown by name where a case fails, not as bytes.
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.label;
}

class LoadOutcome : public StoreTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadOutcome, FieldsGetTheirValueOnlyUpToTheFirstFailedRead) {
    const LoadCase& c = GetParam();
    // A load must not change the disk: no store appears, and an existing one stays byte for byte.
    if (!c.file.empty()) WriteStore(c.file);
    EXPECT_EQ(Load(), c.expected);
    if (c.file.empty())
        EXPECT_FALSE(fs::exists(StoreFile())) << "loading created the store";
    else
        EXPECT_EQ(ReadStore(), c.file) << "loading changed the store";
}

// A null argument leaves that value's line out; the lines are then passed to KestivarFile.
std::string Kestivar(const char* in, const char* out, const char* chn) {
    std::string lines;
    if (in) lines += std::string("\"DeviceIn\"=") + in + "\n";
    if (out) lines += std::string("\"DeviceOut\"=") + out + "\n";
    if (chn) lines += std::string("\"ChannelOut\"=") + chn + "\n";
    return KestivarFile(lines);
}

// Reading goes DeviceIn, DeviceOut, ChannelOut and stops at the first failure, leaving that field
// and the later ones 0: OutAbsent gives {5, 0, 0} though ChannelOut is present. Only a REG_DWORD
// of four or fewer bytes counts; strings, REG_BINARY, big-endian, qword, unknown types and five
// bytes fail. Bits are taken as signed: 80000000 gives INT_MIN and 3e8 gives 1000.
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
        LoadCase{
            "OutOfATypeTheStoreDoesNotKnow", Kestivar("dword:5", "qword:2", "dword:3"), {5, 0, 0}},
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
    // Each ancestor key must open by itself, not only the last one.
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
    // The file is open to its owner alone, and so is its folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(StoreFile().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(Load(), (Choices{1, 2, 3}));

    // Saving the same choices again leaves the file as it is.
    ASSERT_EQ(::stat(StoreFile().c_str(), &st), 0);
    const ino_t inode = st.st_ino;
    SaveStoredChoices(1, 2, 3);
    ASSERT_EQ(::stat(StoreFile().c_str(), &st), 0);
    // The unchanged inode shows the file was not replaced by a new one when nothing changed.
    EXPECT_EQ(st.st_ino, inode);
}

TEST_F(StoreTest, NumbersRoundTripUnchecked) {
    // Any int32 is stored as its 32 bits with no range check. The last save, {0, 11, 15}, writes
    // 11 as 0000000b.
    for (Choices c : {Choices{-1, -1, -1}, Choices{1000, INT_MAX, INT_MIN}, Choices{0, 11, 15}}) {
        SaveStoredChoices(c.in, c.out, c.chn);
        EXPECT_EQ(Load(), c);
    }
    EXPECT_NE(ReadStore().find("\"DeviceIn\"=dword:00000000\n\"DeviceOut\"=dword:0000000b\n"),
              std::string::npos);
    SaveStoredChoices(-1, 0, 0);
    // -1 is written as ffffffff.
    EXPECT_NE(ReadStore().find("\"DeviceIn\"=dword:ffffffff\n"), std::string::npos);
}

TEST_F(StoreTest, ValueOfAnotherTypeIsReplacedAtTheNextSave) {
    // Only DeviceIn is a dword, so the load stops at DeviceOut. The save then writes dwords in
    // place of the qword and the raw bytes, on the same lines.
    WriteStore(Kestivar("dword:1", "qword:0000000000000002", "hex:03,00,00,00"));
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
    // Puts the parameter's line end in place of each \n, so one text serves both cases.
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
    // The program's key is spelled SOFTWARE\oskerund here and its deviceIN holds 0A, that is 10.
    // DeviceOut is text, so the load gives {10, 0, 0}.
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
    // deviceIN keeps its spelling and uppercase hex because its value is unchanged. The text
    // DeviceOut becomes a dword on its own line. The absent ChannelOut is added after Tail, the
    // section's last value, ahead of the blank line and the comment, and the Sub key's ChannelOut
    // is untouched.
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

// "\r\n"[1] is '\n', which is non-zero, so it is named CrLf; "\n"[1] is the terminator, so it is
// named Lf.
INSTANTIATE_TEST_SUITE_P(LineEnds, SaveKeepsOtherText, ::testing::Values("\n", "\r\n"),
                         [](const auto& p) { return std::string(p.param[1] ? "CrLf" : "Lf"); });

// A store the user may read but not change. Root passes every permission
// check, so as root the check runs in a child that has given up root.
TEST_F(StoreTest, StoreThatCannotBeWrittenIsLeftAloneQuietly) {
    // The file is made read-only, and its folder and config are made unwritable, so no new file
    // can be made beside it either.
    const std::string before = KestivarFile(kAllThree);
    WriteStore(before);
    ::chmod(StoreFile().c_str(), 0444);
    ::chmod(StoreFile().parent_path().c_str(), 0555);
    ::chmod((base / "config").c_str(), 0555);
    ::chmod(base.c_str(), 0755);
    // As root the child sets the group before the user, since once the user is dropped it could no
    // longer change groups; 100 marks a failed drop. Each failed check sets its own bit, so the
    // result shows which ones failed.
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
        // Reading still works: a read-only open succeeds and DeviceOut is 4 bytes.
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
        // The failed load and save leave no handle open.
        if (kestivar::registry::OpenKeyCount() != 0) bad |= 64;
        return bad;
    });
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(ReadStore(), before);
    EXPECT_TRUE(LeftOvers().empty());
}

TEST_F(StoreTest, StoreWhoseFolderCannotBeMadeLoadsDefaultsAndSavesNothing) {
    // A file where the config folder should be means the store's folder cannot be made.
    std::ofstream(base / "config") << "a file where the folder should be";
    // The save fails quietly and nothing is stored, so the load gives zeros and creating a key is
    // refused.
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
        // The same steps a save takes, with the second value's name holding a newline.
        TRegistry Registry;
        ASSERT_TRUE(Registry.OpenKey("\\Software\\Oskerund\\Kestivar", true));
        try {
            Registry.WriteInteger("DeviceIn", 7);
            // This throws, so ChannelOut is never written.
            Registry.WriteInteger("Device\nOut", 8);  // a name the store cannot hold
            Registry.WriteInteger("ChannelOut", 9);
            ADD_FAILURE() << "the refused write did not raise";
        } catch (const ERegistryException&) {
        }
    }
    // DeviceIn 7 reached the file when Registry was destroyed at the brace; the other two keep 2
    // and 3.
    EXPECT_EQ(Load(), (Choices{7, 2, 3}));
    EXPECT_TRUE(LeftOvers().empty());
}

// The stderr output of body.
std::string Said(const std::function<void()>& body) {
    ::testing::internal::CaptureStderr();
    body();
    return ::testing::internal::GetCapturedStderr();
}

// Counts matches that do not overlap, because the search resumes after each one: "aa" is found
// twice in "aaaa".
std::size_t Count(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size()))
        ++n;
    return n;
}

struct BadFile {
    const char* label;
    std::string text;
    int line;  // the line the refusal names
};

// Shown by name where a case fails, not as bytes.
void PrintTo(const BadFile& c, std::ostream* os) {
    *os << c.label;
}

class MalformedStore : public StoreTest, public ::testing::WithParamInterface<BadFile> {};

// Each file would give stored values if its flaw were overlooked. The
// refusal is said once, with the file and the line, however often it is read.
TEST_P(MalformedStore, LoadsDefaultsIsNeverWrittenOverAndIsNamedOnce) {
    const std::string& text = GetParam().text;
    WriteStore(text);
    const std::string said = Said([] {
        EXPECT_EQ(Load(), (Choices{0, 0, 0}));
        EXPECT_NO_THROW(SaveStoredChoices(7, 8, 9));
    });
    // The refused store is never rewritten, not even by the save.
    EXPECT_EQ(ReadStore(), text);
    EXPECT_TRUE(LeftOvers().empty());
    HKEY key = nullptr;
    // While the file is refused, opening or creating any key answers ERROR_BADDB.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key), ERROR_BADDB);
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\New", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_BADDB);
    // The load and the save together name the file once, as "path: line N:" for the flawed line.
    EXPECT_EQ(Count(said, StoreFile().string()), 1u) << said;
    EXPECT_NE(said.find(StoreFile().string() + ": line " + std::to_string(GetParam().line) + ":"),
              std::string::npos)
        << said;
}

// Appends the flaw after the three good values, so a parser that skipped the flaw would load {1,
// 2, 3}.
std::string WithFlaw(std::string_view flaw) {
    return KestivarFile(std::string(kAllThree) + std::string(flaw));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedStore,
    ::testing::Values(
        BadFile{"NotTheFormat", "hello\nworld\n", 1}, BadFile{"Empty", "", 1},
        BadFile{"NoHeader", Section("Software\\Oskerund\\Kestivar", kAllThree), 1},
        BadFile{"OtherHeader",
                "Windows Registry Editor Version 5.00\n\n" +
                    Section("Software\\Oskerund\\Kestivar", kAllThree),
                1},
        BadFile{"CutMidList", WithFlaw("\"Blob\"=hex:01,02,\\\n"), 7},
        BadFile{"CutMidValueOfAnUnknownType", WithFlaw("\"Q\"=str(7):61,\\"), 7},
        BadFile{"UnterminatedString", WithFlaw("\"Name\"=\"abc\n"), 7},
        BadFile{"Nul", WithFlaw("\"Name\"=\"a\0b\"\n"s), 7},
        BadFile{"MegabyteLineInTheProgramsKey",
                WithFlaw("\"Big\"=\"" + std::string(1 << 20, 'x') + "\"\n"), 7},
        BadFile{"TypeWithoutColon", WithFlaw("\"Q\"=qword 01\n"), 7},
        BadFile{"BrokenEscape", WithFlaw("\"Path\"=\"C:\\temp\"\n"), 7},
        BadFile{"EscapeAtEnd", WithFlaw("\"Path\"=\"C:\\\n"), 7},
        BadFile{"BadDword", WithFlaw("\"D\"=dword:123456789\n"), 7},
        BadFile{"BadHexByte", WithFlaw("\"B\"=hex:123\n"), 7},
        BadFile{"TrailingComma", WithFlaw("\"B\"=hex:12,\n"), 7},
        BadFile{"JunkAfterString", WithFlaw("\"S\"=\"a\" b\n"), 7},
        BadFile{"DeletionMark", WithFlaw("\"Gone\"=-\n"), 7},
        BadFile{"StrayCarriageReturn", WithFlaw("\"S\"=\"a\rb\"\n"), 7},
        BadFile{"LineFeedInACrFile",
                "REGEDIT4\r\r[HKEY_CURRENT_USER\\Software\\Oskerund\\Kestivar]\r"
                "\"DeviceIn\"=dword:00000001\r\"DeviceOut\"=dword:00000002\r\n"
                "\"ChannelOut\"=dword:00000003\r",
                6},
        BadFile{"ValueOutsideAKey",
                "REGEDIT4\n\"DeviceIn\"=dword:1\n\n" +
                    Section("Software\\Oskerund\\Kestivar", kAllThree),
                2},
        BadFile{"OtherRoot", KestivarFile(kAllThree) + "[HKEY_LOCAL_MACHINE\\Software]\n", 8},
        BadFile{"EmptyKeyName", KestivarFile(kAllThree) + "[HKEY_CURRENT_USER\\\\Software]\n", 8},
        BadFile{"DuplicateKey",
                KestivarFile(kAllThree) + Section("SOFTWARE\\Oskerund\\Kestivar", ""), 8}),
    [](const auto& p) { return std::string(p.param.label); });

// Files a person may leave that still hold the choices. In a template, %I, %O
// and %C stand for the three stored numbers; the file after a save is the
// same template with the new numbers, unless given.
struct HarmlessFile {
    const char* label;
    std::string before;
    Choices loaded;
    // Empty means the expected file is before filled with 7, 8, 9.
    std::string after;
};

// Shown by name where a case fails, not as bytes.
void PrintTo(const HarmlessFile& c, std::ostream* os) {
    *os << c.label;
}

// Each mark becomes its number's 32 bits as eight lowercase hex digits, at every place it occurs:
// 7 gives 00000007, and -1 gives ffffffff.
std::string Fill(std::string text, Choices c) {
    const std::pair<const char*, std::int32_t> marks[] = {
        {"%I", c.in}, {"%O", c.out}, {"%C", c.chn}};
    for (auto [mark, n] : marks) {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(n));
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 2, hex);
    }
    return text;
}

class HarmlessDeviation : public StoreTest, public ::testing::WithParamInterface<HarmlessFile> {};

TEST_P(HarmlessDeviation, IsReadAndSavedIntoKeepingEveryOtherByte) {
    const HarmlessFile& f = GetParam();
    // The file starts with 1, 2, 3, and the save writes 7, 8, 9 over them.
    WriteStore(Fill(f.before, {1, 2, 3}));
    const std::string said = Said([&] {
        EXPECT_EQ(Load(), f.loaded);
        SaveStoredChoices(7, 8, 9);
    });
    EXPECT_EQ(ReadStore(), f.after.empty() ? Fill(f.before, {7, 8, 9}) : f.after);
    EXPECT_EQ(Load(), (Choices{7, 8, 9}));
    // None of these files may bring any message on stderr.
    EXPECT_EQ(said, "");
    EXPECT_TRUE(LeftOvers().empty());
}

const char* const kKey = "[HKEY_CURRENT_USER\\Software\\Oskerund\\Kestivar]\n";
const std::string kThree =
    "\"DeviceIn\"=dword:%I\n\"DeviceOut\"=dword:%O\n\"ChannelOut\"=dword:%C\n";
// What a save appends when the program's key is missing: Oskerund and its child, each in its own
// section. A Software section comes before them only when no line of the file already holds a key
// below Software.
const std::string kNewKeys =
    "[HKEY_CURRENT_USER\\Software\\Oskerund]\n\n"
    "[HKEY_CURRENT_USER\\Software\\Oskerund\\Kestivar]\n"
    "\"DeviceIn\"=dword:00000007\n\"DeviceOut\"=dword:00000008\n\"ChannelOut\"=dword:00000009\n\n";

// Turns every LF into a lone CR.
std::string Crs(std::string text) {
    for (char& c : text)
        if (c == '\n') c = '\r';
    return text;
}

// A missing final line end is kept when the last line stays last, and supplied when lines are
// added after it; added lines take the file's line end, CR in the CR cases. A byte order mark is
// kept. For a duplicate value the last one counts for the load and is the one the save rewrites,
// so "DeviceOut"=dword:00000005 stays as it was.
INSTANTIATE_TEST_SUITE_P(
    Table, HarmlessDeviation,
    ::testing::Values(
        HarmlessFile{"NoFinalLineEnd",
                     "REGEDIT4\n\n" + std::string(kKey) + kThree.substr(0, kThree.size() - 1),
                     {1, 2, 3},
                     ""},
        HarmlessFile{"NoFinalLineEndAfterAnotherValue",
                     "REGEDIT4\n\n" + std::string(kKey) + kThree + "\n\"Last\"=dword:0000000",
                     {1, 2, 3},
                     ""},
        HarmlessFile{"NoFinalLineEndAfterTheFirstOfThem",
                     "REGEDIT4\n\n" + std::string(kKey) + "\"DeviceIn\"=dword:%I",
                     {1, 0, 0},
                     "REGEDIT4\n\n" + std::string(kKey) +
                         "\"DeviceIn\"=dword:00000007\n\"DeviceOut\"=dword:00000008\n"
                         "\"ChannelOut\"=dword:00000009\n"},
        HarmlessFile{"NoFinalLineEndInAnotherKey",
                     "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Other]\n\"A\"=dword:00000001",
                     {0, 0, 0},
                     "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Other]\n\"A\"=dword:00000001\n\n" +
                         kNewKeys},
        HarmlessFile{"HeaderAloneWithoutLineEnd",
                     "REGEDIT4",
                     {0, 0, 0},
                     "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n\n" + kNewKeys},
        HarmlessFile{"ByteOrderMark",
                     "\xEF\xBB\xBFREGEDIT4\n\n" + std::string(kKey) + kThree,
                     {1, 2, 3},
                     ""},
        HarmlessFile{"CrLineEnds",
                     Crs("REGEDIT4\n; by hand\n\n" + std::string(kKey) + kThree + "\n"),
                     {1, 2, 3},
                     ""},
        HarmlessFile{"CrLineEndsAndAMissingValue",
                     Crs("REGEDIT4\n\n" + std::string(kKey) + "\"DeviceIn\"=dword:%I\n"),
                     {1, 0, 0},
                     Crs("REGEDIT4\n\n" + std::string(kKey) +
                         "\"DeviceIn\"=dword:00000007\n\"DeviceOut\"=dword:00000008\n"
                         "\"ChannelOut\"=dword:00000009\n")},
        HarmlessFile{"CrLfAndLfMixed",
                     "REGEDIT4\r\n\r\n" + std::string(kKey) + kThree + "\r\n",
                     {1, 2, 3},
                     ""},
        HarmlessFile{"LoneCrInAComment",
                     "REGEDIT4\n; moved\rhere\n\n" + std::string(kKey) + "; old\r\n" + kThree,
                     {1, 2, 3},
                     ""},
        HarmlessFile{
            "QwordInAnotherKey",
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Other]\n\"Q\"=qword:0102030405060708\n"
            "\n" +
                std::string(kKey) + kThree,
            {1, 2, 3},
            ""},
        HarmlessFile{"UnknownTypesInTheProgramsKey",
                     "REGEDIT4\n\n" + std::string(kKey) + "\"Q\"=QWORD:01\n" + kThree +
                         "\"S\"=str(7):\"a\",\\\n  \"b\"\n",
                     {1, 2, 3},
                     ""},
        HarmlessFile{"MegabyteLineInAnotherKey",
                     "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Other]\n\"Big\"=\"" +
                         std::string(1 << 20, 'x') + "\"\n; " + std::string(70000, 'c') + "\n\n" +
                         kKey + kThree,
                     {1, 2, 3},
                     ""},
        HarmlessFile{"DuplicateValueTheLastCounts",
                     "REGEDIT4\n\n" + std::string(kKey) +
                         "\"DeviceIn\"=dword:%I\n\"DeviceOut\"=dword:00000005\n"
                         "\"ChannelOut\"=dword:%C\n\"deviceout\"=dword:%O\n",
                     {1, 2, 3},
                     ""}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace
