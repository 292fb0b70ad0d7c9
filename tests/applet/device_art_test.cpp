// The device art that the build draws: every picture, mask and icon with its
// size and depth, masks that lie on their picture's controls and nowhere
// else, the MAX and the 15-button pictures alike under the shared masks, and
// the same bytes from every run of the generator.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "applet_test_support.h"
#include "device_picture.h"
#include "ktestsupport.h"

using applet_test::LoadArtBitmap;
using applet_test::Pixels;

namespace {

// Ties one device picture to the masks laid over it. Size fields apply to the picture and to each
// of its masks alike, since a mask is read at the same x and row as the picture.
struct PictureCase {
    int picture, width, height;
    uint16_t nType;
    std::vector<int> buttonMasks;
    int jogMask, ringMask;
};

// Both ends are included, so Range(361, 373) gives 13 ids. A last below first gives an empty list.
std::vector<int> Range(int first, int last)
{
    std::vector<int> ids;
    for (int id = first; id <= last; ++id)
        ids.push_back(id);
    return ids;
}

std::vector<PictureCase> Cases()
{
    // Picture 410 has the 13 button masks of picture 104 plus 411 and 412, and both pictures use
    // 374 and 375. A change to a shared mask therefore has to fit both pictures. Picture 351 is
    // one row taller and has a set of its own, 376 to 382.
    std::vector<int> max2 = Range(361, 373);
    max2.push_back(411);
    max2.push_back(412);
    return {
        {104, 230, 260, 2, Range(361, 373), 374, 375},
        {410, 230, 260, 3, max2, 374, 375},
        {351, 230, 261, 1, Range(376, 380), 381, 382},
    };
}

// A mask holds one byte per pixel, and any value but zero counts as covered, soft edges included.
uint8_t MaskAt(const Pixels& mask, int x, int row) { return mask.Row(row)[x]; }
// Takes the fourth byte of a four-byte pixel, so the picture must be 32 bits deep before this is
// called.
uint8_t AlphaAt(const Pixels& picture, int x, int row) { return picture.Row(row)[x * 4 + 3]; }

}  // namespace

TEST(DeviceArt, PicturesAndMasksHaveTheirSizesAndDepths)
{
    for (const PictureCase& c : Cases()) {
        SCOPED_TRACE(c.picture);
        Pixels picture = LoadArtBitmap(c.picture);
        EXPECT_EQ(32, picture.bits);
        EXPECT_EQ(c.width, picture.width);
        EXPECT_EQ(c.height, picture.height);
        std::vector<int> masks = c.buttonMasks;
        masks.push_back(c.jogMask);
        masks.push_back(c.ringMask);
        for (int id : masks) {
            SCOPED_TRACE(id);
            Pixels mask = LoadArtBitmap(id);
            EXPECT_EQ(8, mask.bits);
            EXPECT_EQ(c.width, mask.width);
            EXPECT_EQ(c.height, mask.height);
            // Rows are padded to a multiple of four bytes: for a width of 230, (230 + 3) & ~3 =
            // 232.
            EXPECT_EQ((c.width + 3) & ~3, mask.stride);
        }
    }
}

TEST(DeviceArt, EveryControlCodeOfAPageHasTheMaskOfItsSet)
{
    // codes 60 + b, jog 0 and 1, ring 5 to 56 as the pages list them
    struct Row { uint16_t nType; int firstButton, buttons, firstMask; };
    // Type 1 numbers its buttons from 64, not 60. Its code 64 maps to mask 376 and 68 to 380,
    // while on the other types 60 maps to 361 and 72 to 373.
    const Row rows[] = {{2, 60, 13, 361}, {3, 60, 13, 361}, {4, 60, 13, 361}, {1, 64, 5, 376}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.nType);
        for (int b = 0; b < r.buttons; ++b)
            EXPECT_EQ(r.firstMask + b, PictureMaskId(r.nType, (uint16_t)(r.firstButton + b)));
        int jog = r.nType == 1 ? 381 : 374, ring = r.nType == 1 ? 382 : 375;
        EXPECT_EQ(jog, PictureMaskId(r.nType, 0));
        EXPECT_EQ(jog, PictureMaskId(r.nType, 1));
        for (int code = 5; code <= 56; ++code) {
            // Codes 20 to 24 and 39 to 42 are passed over without a check. The rest are 15 + 14 +
            // 14 = 43 ring codes, which all share one mask.
            if (code <= 19 || (code >= 25 && code <= 38) || code >= 43) {
                EXPECT_EQ(ring, PictureMaskId(r.nType, (uint16_t)code)) << code;
            }
        }
    }
    EXPECT_EQ(411, PictureMaskId(3, 73));
    EXPECT_EQ(412, PictureMaskId(4, 74));
    // Zero means that the type has no such control. Code 73 exists on type 3 but not on type 2,
    // and 63 and 69 lie just outside type 1's range of 64 to 68.
    EXPECT_EQ(0, PictureMaskId(2, 73));
    EXPECT_EQ(0, PictureMaskId(1, 63));
    EXPECT_EQ(0, PictureMaskId(1, 69));
}

TEST(DeviceArt, EachMaskLiesOnThePictureAndButtonMasksNeverMeet)
{
    for (const PictureCase& c : Cases()) {
        SCOPED_TRACE(c.picture);
        Pixels picture = LoadArtBitmap(c.picture);
        // Stops the test here because AlphaAt steps four bytes per pixel and would read past the
        // rows of a shallower bitmap.
        ASSERT_EQ(32, picture.bits);
        std::vector<int> ids = c.buttonMasks;
        ids.push_back(c.jogMask);
        ids.push_back(c.ringMask);
        std::vector<Pixels> masks;
        for (int id : ids) {
            masks.push_back(LoadArtBitmap(id));
            ASSERT_EQ(8, masks.back().bits) << id;
        }
        for (size_t m = 0; m < masks.size(); ++m) {
            int covered = 0, outside = 0;
            for (int row = 0; row < c.height; ++row)
                for (int x = 0; x < c.width; ++x)
                    if (MaskAt(masks[m], x, row)) {
                        ++covered;
                        // Only a fully transparent pixel is off the picture; a half-transparent
                        // edge still belongs to it.
                        if (AlphaAt(picture, x, row) == 0)
                            ++outside;
                    }
            // An empty mask would pass the next check without proving anything, so a minimum area
            // is asked for as well.
            EXPECT_GT(covered, 100) << "mask " << ids[m] << " marks almost nothing";
            EXPECT_EQ(0, outside) << "mask " << ids[m] << " off the picture";
        }
        // No pixel belongs to two controls.
        for (int row = 0; row < c.height; ++row)
            for (int x = 0; x < c.width; ++x) {
                int owners = 0;
                for (const Pixels& mask : masks)
                    owners += MaskAt(mask, x, row) ? 1 : 0;
                // ASSERT ends the test at the first shared pixel; an overlap of two masks would
                // otherwise report each of its pixels.
                ASSERT_LE(owners, 1) << "pixel " << x << "," << row;
            }
    }
}

TEST(DeviceArt, TheMaxAndTheFifteenButtonPictureShowTheSharedControlsAlike)
{
    Pixels max = LoadArtBitmap(104), max2 = LoadArtBitmap(410);
    // The same byte count lets one row and x address both pictures in the comparison below.
    ASSERT_EQ(max.bytes.size(), max2.bytes.size());
    int compared = 0;
    for (int id = 361; id <= 375; ++id) {
        Pixels mask = LoadArtBitmap(id);
        ASSERT_EQ(8, mask.bits);
        for (int row = 0; row < mask.height; ++row)
            for (int x = 0; x < mask.width; ++x)
                if (MaskAt(mask, x, row)) {
                    // Compares all four bytes, so a difference in alpha alone also fails.
                    ASSERT_EQ(0, memcmp(max.Row(row) + 4 * x, max2.Row(row) + 4 * x, 4))
                        << "mask " << id << " at " << x << "," << row;
                    ++compared;
                }
    }
    EXPECT_GT(compared, 10000);
    // Buttons 13 and 14 are the 15-button model's own.
    for (int id : {411, 412}) {
        Pixels mask = LoadArtBitmap(id);
        bool differs = false;
        // One differing pixel is enough, so both loops end at the first. Only full mask values of
        // 255 are looked at, which keeps soft edges from deciding the result.
        for (int row = 0; row < mask.height && !differs; ++row)
            for (int x = 0; x < mask.width && !differs; ++x)
                differs = MaskAt(mask, x, row) == 255
                          && memcmp(max.Row(row) + 4 * x, max2.Row(row) + 4 * x, 4) != 0;
        EXPECT_TRUE(differs) << id;
    }
}

TEST(DeviceArt, IconsAreSixteenPixelsWithAlpha)
{
    // 65 ids from the range and 4 more make the 69 icons that the generator test counts.
    std::vector<int> ids = Range(121, 185);
    for (int id : {365, 367, 368, 408})
        ids.push_back(id);
    for (int id : ids) {
        SCOPED_TRACE(id);
        // Loaded without LR_SHARED, so this icon is the test's own and has to be destroyed below.
        HICON icon = (HICON)LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, 0);
        ASSERT_NE(nullptr, icon);
        ICONINFO info = {};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP colour = {};
        ASSERT_TRUE(GetObject(info.hbmColor, sizeof(colour), &colour));
        EXPECT_EQ(16, colour.bmWidth);
        EXPECT_EQ(16, colour.bmHeight);
        EXPECT_EQ(32, colour.bmBitsPixel);
        // GetIconInfo hands out new bitmaps that the caller owns; without these two calls each
        // pass of the loop would leak a pair.
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}

namespace {

std::vector<uint8_t> ReadAll(const std::string& path)
{
    // An empty result stands for a missing file, an unreadable one or one of length zero, so
    // callers that need content must check for it.
    std::vector<uint8_t> bytes;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    DWORD size = GetFileSize(file, nullptr), got = 0;
    bytes.resize(size);
    if (size && !ReadFile(file, bytes.data(), size, &got, nullptr))
        got = 0;
    bytes.resize(got);
    CloseHandle(file);
    return bytes;
}

std::vector<std::string> FileNames(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        // Skips subfolders, and with them the "." and ".." entries.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(found.cFileName);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return names;
}

}  // namespace

TEST(DeviceArt, TwoRunsOfTheGeneratorWriteTheSameBytes)
{
    std::string first = ktest::MakeScratchFolder("art one"), second = ktest::MakeScratchFolder("art two");
    for (const std::string& folder : {first, second}) {
        ktest::ChildProcess maker;
        // The folder is quoted so that a path with a space reaches the generator as one argument.
        ASSERT_TRUE(maker.Start(ktest::BuildToolPath("make_device_art.exe"), "\"" + folder + "\" art"));
        DWORD code = 99;
        ASSERT_TRUE(maker.WaitForExit(60000, &code));
        ASSERT_EQ(0u, code);
    }
    std::vector<std::string> names = FileNames(first);
    // The 24 masks are 361 to 375 (15), 376 to 382 (7) and 411 and 412 (2).
    EXPECT_EQ(3u + 24u + 69u + 1u, names.size());   // pictures, masks, icons, the script
    // Equal counts catch an extra file in the second folder. A name missing there is caught below,
    // where ReadAll returns nothing for it and the bytes differ.
    EXPECT_EQ(names.size(), FileNames(second).size());
    for (const std::string& name : names) {
        std::vector<uint8_t> a = ReadAll(first + "\\" + name), b = ReadAll(second + "\\" + name);
        EXPECT_FALSE(a.empty()) << name;
        EXPECT_TRUE(a == b) << name;
    }
}
