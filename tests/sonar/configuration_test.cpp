// The saved configuration: its file's place, loading and saving, the models'
// defaults byte for byte, the start-up path and SetModel.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <string.h>
#include <string>
#include <vector>

#include "config.h"
#include "host_substitute.h"

using ksonar::ReadConfigurationFile;
using ksonar::WriteConfigurationFile;

namespace {

// The 176 header bytes and 95 records of 120 bytes each: 176 + 95 * 120 = 11576, so record indexes
// run from 0 to 94.
const size_t ImageSize = 11576;

std::string AppDataFolder()
{
    char folder[MAX_PATH] = "";
    SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
    return folder;
}

std::string MakerFolder()  { return AppDataFolder() + "\\Velmora Design"; }
std::string PluginFolder() { return MakerFolder() + "\\Kestrin Sonar Plugin"; }
// These functions only put names together and create nothing, so a test can look at or delete a
// path before GetConfigurationPath has made its folders.
std::string FilePath()     { return PluginFolder() + "\\Saved Configuration.conf"; }

// The configuration held in memory, taken as raw bytes, so that reserved fields and unused
// parameter bytes are compared along with the named ones.
std::vector<uint8_t> ImageBytes()
{
    SavedConfiguration image;
    CopyConfiguration(&image);
    return std::vector<uint8_t>((const uint8_t*)&image, (const uint8_t*)&image + sizeof image);
}

// The defaults as readable tables, turned into the image's bytes here.
struct Row { int record; int action; bool hold; int parameter; int mask; int key; };
// Mask and key count only in rows with action 1; in the other rows ExpectedImage writes the
// parameter instead. The rows with action 0 leave their record all zero, like a record that is not
// listed.
const Row Type3[] = {
    {60, 12, false, 0, 0, 0}, {61, 12, false, 2, 0, 0}, {62, 12, false, 7, 0, 0}, {63, 12, false, 4, 0, 0},
    {64, 11, true, 0, 0, 0},
    {65, 1, false, 0, 0, 0xBF}, {66, 1, false, 0, 0, 0x7A}, {67, 1, false, 0, 0, 0x47}, {68, 1, false, 0, 0, 0x53},
    {69, 17, true, 0, 0, 0}, {70, 20, true, 0, 0, 0}, {71, 1, false, 0, 0x04, 0x5A}, {72, 21, true, 0, 0, 0},
    {73, 13, true, 1, 0, 0}, {74, 13, true, 2, 0, 0},
    {84, 9, false, 0, 0, 0}, {89, 0, false, 0, 0, 0}, {90, 1, false, 0, 0, 0x0D}, {92, 0, false, 0, 0, 0},
};
const Row Type1[] = {
    {64, 21, true, 0, 0, 0}, {65, 17, true, 0, 0, 0}, {66, 11, true, 0, 0, 0}, {67, 12, false, 7, 0, 0},
    {68, 20, true, 0, 0, 0},
    {84, 12, false, 0, 0, 0}, {85, 12, false, 2, 0, 0}, {86, 9, false, 0, 0, 0}, {88, 12, false, 4, 0, 0},
};

// Starts from an all-zero image and sets only the bytes the rows name, so a stray byte in an
// unlisted record shows up as a difference. Type and unit go in as one byte each, which suits
// values up to 255; a larger type needs its second byte set by the caller.
std::vector<uint8_t> ExpectedImage(int type, int unit, const Row* rows, size_t count, int skipFrom = -1,
                                   int skipTo = -1)
{
    std::vector<uint8_t> bytes(ImageSize, 0);
    bytes[0] = 1;
    bytes[4] = (uint8_t)type;
    bytes[6] = (uint8_t)unit;
    for (size_t i = 0; i < count; ++i) {
        const Row& row = rows[i];
        // Leaves out the records from skipFrom to skipTo, both included. With the defaults of -1
        // no row matches, as record numbers start at 0.
        if (row.record >= skipFrom && row.record <= skipTo)
            continue;
        // Record 71, for example, starts at 176 + 120 * 71 = 8696, which puts its mask at byte
        // 8808 and its key at byte 8810.
        size_t at = 176 + 120 * row.record;
        bytes[at] = (uint8_t)row.action;
        bytes[at + 98] = row.hold ? 1 : 0;
        if (row.action == 1) {
            bytes[at + 112] = (uint8_t)row.mask;
            bytes[at + 114] = (uint8_t)row.key;
        } else {
            bytes[at + 112] = (uint8_t)row.parameter;
        }
    }
    return bytes;
}

// The first record index where two images differ, -1 for the header, -2
// when none: tells a failure where to look.
int FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // Only the length both images share is walked. A difference at byte 8810 gives (8810 - 176) /
    // 120 = 71, the record to look at.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            return i < 176 ? -1 : (int)((i - 176) / 120);
    // A result of -3 means that the shared part is equal but the lengths differ, as when a file
    // came back short or empty.
    return a.size() == b.size() ? -2 : -3;
}

class SonarConfiguration : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The saved file goes first and the folders follow from the inside out, because
        // RemoveDirectoryA removes only empty folders. The second call takes away a folder bearing
        // the file's name, which SaveFailsWhereAFolderTakesTheFilesPlace can leave behind if it
        // stops early. Results are ignored, since on a fresh system none of these exist.
        DeleteFileA(FilePath().c_str());
        RemoveDirectoryA(FilePath().c_str());
        RemoveDirectoryA(PluginFolder().c_str());
        RemoveDirectoryA(MakerFolder().c_str());
    }
};

}  // namespace

TEST_F(SonarConfiguration, ThePathLiesInTheUsersFolderWithBothLevelsCreated)
{
    // The maker's folder must be absent at this point, or the checks below would not show that
    // GetConfigurationPath created both levels.
    ASSERT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(MakerFolder().c_str()));
    char path[MAX_PATH];
    ASSERT_EQ(1, GetConfigurationPath(path, sizeof path));
    EXPECT_STREQ(FilePath().c_str(), path);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(PluginFolder().c_str()));
    EXPECT_NE(0u, GetFileAttributesA(PluginFolder().c_str()) & FILE_ATTRIBUTE_DIRECTORY);

    // A path that does not fit is not given out cut.
    for (size_t capacity : {FilePath().size(), FilePath().size() - 5, (size_t)10}) {
        char small[MAX_PATH];
        // The filling makes the check of small[0] meaningful: a zero there can only have been
        // written by the call. The first capacity equals the path's length and so lacks just the
        // room for the terminator.
        memset(small, 'x', sizeof small);
        EXPECT_EQ(0, GetConfigurationPath(small, capacity)) << capacity;
        EXPECT_EQ(0, small[0]);
    }
    char exact[MAX_PATH];
    // Length plus one is the smallest capacity that holds the path and its terminator.
    EXPECT_EQ(1, GetConfigurationPath(exact, FilePath().size() + 1));
    EXPECT_EQ(0, GetConfigurationPath(nullptr, 100));
}

TEST_F(SonarConfiguration, LoadTakesOnlyAFileOfExactlyTheImagesSize)
{
    EXPECT_EQ(CONFIG_NO_FILE, LoadConfiguration());
    char path[MAX_PATH];
    ASSERT_EQ(1, GetConfigurationPath(path, sizeof path));

    ResetConfigurationHeader();
    ApplyModelDefaults();
    // Taken after the defaults are applied, so that a refused file which still changed memory
    // would differ from it.
    std::vector<uint8_t> before = ImageBytes();
    for (size_t size : {ImageSize - 1, ImageSize + 1, (size_t)0, (size_t)1}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(WriteConfigurationFile(std::vector<uint8_t>(size, 0x5A)));
        EXPECT_EQ(size == 0 || size == 1 || size != ImageSize ? CONFIG_WRONG_SIZE : CONFIG_OK,
                  LoadConfiguration());
        EXPECT_EQ(before, ImageBytes()) << "nothing read";
    }

    // Any file of the right size is taken whole: version, pair, reserved
    // bytes and records as they are.
    std::vector<uint8_t> file(ImageSize);
    // The pattern runs through all 256 byte values before it repeats, so bytes that were shifted,
    // swapped or left out would not match. It also gives the header a version of 3 and a type of
    // 0x261F, which no model uses.
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = (uint8_t)(i * 7 + 3);
    ASSERT_TRUE(WriteConfigurationFile(file));
    EXPECT_EQ(CONFIG_OK, LoadConfiguration());
    EXPECT_EQ(file, ImageBytes());

    // Saved back, the same bytes.
    DeleteFileA(path);
    // The file was deleted just before, so the bytes read back next can only come from this save.
    EXPECT_EQ(CONFIG_OK, SaveConfiguration());
    EXPECT_EQ(file, ReadConfigurationFile());
    EXPECT_NE(0u, GetFileAttributesA(path) & FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(SonarConfiguration, SaveFailsWhereAFolderTakesTheFilesPlace)
{
    char path[MAX_PATH];
    ASSERT_EQ(1, GetConfigurationPath(path, sizeof path));
    // A folder with the file's own name cannot be opened for writing. Loading then reports a
    // missing file and not one of the wrong size.
    ASSERT_TRUE(CreateDirectoryA(path, nullptr));
    EXPECT_EQ(CONFIG_WRITE_FAILED, SaveConfiguration());
    EXPECT_EQ(CONFIG_NO_FILE, LoadConfiguration());
    RemoveDirectoryA(path);
    // Once the folder is gone the same call succeeds, so the earlier failure leaves no lasting
    // state.
    EXPECT_EQ(CONFIG_OK, SaveConfiguration());
    EXPECT_EQ(ImageSize, ReadConfigurationFile().size());
}

TEST_F(SonarConfiguration, DefaultsOfEachModelByteForByte)
{
    ResetConfigurationHeader();
    ApplyModelDefaults();
    std::vector<uint8_t> type3 = ExpectedImage(3, 1, Type3, ARRAYSIZE(Type3));
    EXPECT_EQ(-2, FirstDifference(type3, ImageBytes()));

    struct Model { int type; std::vector<uint8_t> expected; };
    // The order matters, because each SetModel works on what the one before it left. Type 4
    // expects only zero records right after type 1 filled some. Type 2 is type 3 without records
    // 73 and 74. For 0x7FFF the type's bytes are set by hand, low byte first: FF, then 7F.
    const Model models[] = {
        {3, type3},
        {2, ExpectedImage(2, 1, Type3, ARRAYSIZE(Type3), 73, 74)},
        {1, ExpectedImage(1, 1, Type1, ARRAYSIZE(Type1))},
        {4, ExpectedImage(4, 1, nullptr, 0)},
        {0, ExpectedImage(0, 1, nullptr, 0)},
        {0x7FFF, [] { std::vector<uint8_t> b = ExpectedImage(0, 1, nullptr, 0); b[4] = 0xFF; b[5] = 0x7F; return b; }()},
    };
    for (const Model& model : models) {
        SCOPED_TRACE(model.type);
        ASSERT_EQ(1, SetModel((uint16_t)model.type, 1));
        EXPECT_EQ(-2, FirstDifference(model.expected, ImageBytes()));
        EXPECT_EQ(-2, FirstDifference(model.expected, ReadConfigurationFile())) << "the file SetModel wrote";
    }

    // Record 71 of type 3: Control+Z, mask 04 00 and key 5A at bytes 112 to 114.
    ASSERT_EQ(1, SetModel(3, 1));
    SavedConfiguration image;
    CopyConfiguration(&image);
    const uint8_t* record = (const uint8_t*)&image.records[71];
    EXPECT_EQ(ACT_KEY_CHORD, image.records[71].action);
    EXPECT_EQ(0x04, record[112]);
    EXPECT_EQ(0x00, record[113]);
    EXPECT_EQ(0x5A, record[114]);
    EXPECT_EQ(0x00, record[115]);
    EXPECT_EQ(ACT_TOGGLE_PLAY, image.records[84].action);
    EXPECT_EQ(CHORD_CONTROL, ChordMask(image.records[71].parameter));
    EXPECT_EQ(0x5A, ChordKey(image.records[71].parameter));
}

TEST_F(SonarConfiguration, SetModelKeepsTheReservedHeaderAndUnitsAndRebuildsEveryRecord)
{
    char path[MAX_PATH];
    ASSERT_EQ(1, GetConfigurationPath(path, sizeof path));
    std::vector<uint8_t> file = ExpectedImage(3, 1, Type3, ARRAYSIZE(Type3));
    file[40] = 0x77;                    // reserved header byte
    file[176 + 120 * 10] = 0x33;        // a record no model uses
    ASSERT_TRUE(WriteConfigurationFile(file));
    ASSERT_EQ(CONFIG_OK, LoadConfiguration());
    // Changes both type and unit. The byte at 40 must survive, while the 0x33 in record 10 must
    // go, which is why only the former is added to the expected image.
    ASSERT_EQ(1, SetModel(1, 2));
    std::vector<uint8_t> expected = ExpectedImage(1, 2, Type1, ARRAYSIZE(Type1));
    expected[40] = 0x77;
    EXPECT_EQ(-2, FirstDifference(expected, ReadConfigurationFile()));
}

TEST_F(SonarConfiguration, StartUpWritesTheType3DefaultsUnlessTheFileLoads)
{
    const std::vector<uint8_t> type3 = ExpectedImage(3, 1, Type3, ARRAYSIZE(Type3));
    // No file.
    ASSERT_EQ(1, SetModel(1, 1));
    DeleteFileA(FilePath().c_str());
    // The result tells how the load went, not the writing of defaults that followed: it stays
    // CONFIG_NO_FILE although a file now exists.
    EXPECT_EQ(CONFIG_NO_FILE, LoadOrCreateConfiguration());
    EXPECT_EQ(type3, ReadConfigurationFile());
    EXPECT_EQ(type3, ImageBytes());

    // A file of the wrong size.
    for (size_t size : {ImageSize - 1, ImageSize + 1}) {
        SCOPED_TRACE(size);
        // Puts another model in memory first, so that type 3 found afterwards cannot be a leftover
        // of an earlier step.
        ASSERT_EQ(1, SetModel(2, 1));
        ASSERT_TRUE(WriteConfigurationFile(std::vector<uint8_t>(size, 0x11)));
        EXPECT_EQ(CONFIG_WRONG_SIZE, LoadOrCreateConfiguration());
        EXPECT_EQ(type3, ReadConfigurationFile());
        EXPECT_EQ(type3, ImageBytes());
    }

    // A whole file is used as it is, even of another model and version.
    std::vector<uint8_t> type1 = ExpectedImage(1, 1, Type1, ARRAYSIZE(Type1));
    // The load checks the size alone, so a version of 9 is accepted and must not be turned back
    // into 1, in memory or in the file.
    type1[0] = 9;
    ASSERT_TRUE(WriteConfigurationFile(type1));
    EXPECT_EQ(CONFIG_OK, LoadOrCreateConfiguration());
    EXPECT_EQ(type1, ImageBytes());
    EXPECT_EQ(type1, ReadConfigurationFile());
}

TEST_F(SonarConfiguration, AHoldFlagIsClearedOnlyWithinTheImage)
{
    ResetConfigurationHeader();
    ApplyModelDefaults();
    std::vector<uint8_t> before = ImageBytes();
    // Index 95 is the first one past the last record; the others lie further out or below zero.
    for (int index : {-1, 95, 1000, -100000})
        ClearHoldFlag(index);
    EXPECT_EQ(before, ImageBytes());
    // Record 64 of the type 3 defaults has its hold flag set, so the clearing is visible; its
    // action has to stay as it was.
    ClearHoldFlag(64);
    SavedConfiguration image;
    CopyConfiguration(&image);
    EXPECT_EQ(0, image.records[64].hold);
    EXPECT_EQ(ACT_SCRUB, image.records[64].action);
}
