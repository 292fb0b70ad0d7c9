// The applet's image operations and its export file names, called directly.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "applet.h"
#include "reference_blend.h"

namespace {

const uint8_t Tint[3] = { 134, 247, 139 };

// Pixels in memory as the DIB sections hold them.
struct Picture {
    int width, height;
    std::vector<uint8_t> bgra;
    DibDescription Describe() { return { width, height, 32, bgra.data() }; }
};
struct Mask {
    int width, height;
    std::vector<uint8_t> bytes;   // rows padded to 4 bytes
    DibDescription Describe() { return { width, height, 8, bytes.data() }; }
    int Stride() const { return (width + 3) & ~3; }
};

Picture OnePixel(ReferencePixel p) { return { 1, 1, { p.b, p.g, p.r, p.a } }; }
Mask OneMask(uint8_t m) { return { 1, 1, { m, 0, 0, 0 } }; }

struct BlendCase {
    const char* what;
    ReferencePixel pixel;
    uint8_t mask;
    int intensity;
    bool withBackground;
    ReferencePixel background;
    ReferencePixel expected;
};

TEST(BlendColorThroughMask, the_worked_example_and_edge_cases)
{
    const BlendCase cases[] = {
        { "worked example, tint only", { 40, 60, 80, 128 }, 200, 120, false, {}, { 74, 129, 101, 174 } },
        { "worked example, composited", { 40, 60, 80, 128 }, 200, 120, true, { 200, 180, 160, 0 }, { 114, 145, 119, 255 } },
        { "intensity 0 leaves all, alpha too", { 1, 2, 3, 4 }, 255, 0, true, { 200, 180, 160, 9 }, { 1, 2, 3, 4 } },
        { "transparent under mask 0 becomes the background", { 10, 20, 30, 0 }, 0, 180, true, { 200, 180, 160, 7 }, { 200, 180, 160, 255 } },
        { "opaque under mask 255 at 180", { 200, 100, 50, 255 }, 255, 180, true, { 0, 0, 0, 0 }, { 153, 203, 112, 255 } },
        { "opaque under mask 255 at 180, another background", { 200, 100, 50, 255 }, 255, 180, true, { 255, 255, 255, 255 }, { 153, 203, 112, 255 } },
        { "mask 0 keeps the colour", { 10, 20, 30, 255 }, 0, 255, false, {}, { 10, 20, 30, 255 } },
    };
    for (const BlendCase& c : cases) {
        SCOPED_TRACE(c.what);
        Picture image = OnePixel(c.pixel);
        Mask mask = OneMask(c.mask);
        Picture behind = OnePixel(c.background);
        DibDescription i = image.Describe(), m = mask.Describe(), b = behind.Describe();
        EXPECT_EQ(BlendColorThroughMask(&i, &m, Tint, c.withBackground ? &b : nullptr, c.intensity), 1);
        EXPECT_EQ(image.bgra, (std::vector<uint8_t>{ c.expected.b, c.expected.g, c.expected.r, c.expected.a }));
        EXPECT_EQ(behind.bgra, (std::vector<uint8_t>{ c.background.b, c.background.g, c.background.r, c.background.a }))
            << "the background is only read";
    }
}

TEST(BlendColorThroughMask, formats_and_sizes_that_do_not_match_are_refused_and_change_nothing)
{
    Picture image = { 2, 2, std::vector<uint8_t>(16, 77) };
    Mask mask = { 2, 2, std::vector<uint8_t>(8, 255) };
    struct { const char* what; DibDescription image, mask; } cases[] = {
        { "mask narrower", image.Describe(), { 1, 2, 8, mask.bytes.data() } },
        { "mask lower", image.Describe(), { 2, 1, 8, mask.bytes.data() } },
        { "image of 24 bits", { 2, 2, 24, image.bgra.data() }, mask.Describe() },
        { "mask of 32 bits", image.Describe(), { 2, 2, 32, mask.bytes.data() } },
    };
    for (auto& c : cases) {
        EXPECT_EQ(BlendColorThroughMask(&c.image, &c.mask, Tint, nullptr, 180), 0) << c.what;
        EXPECT_EQ(image.bgra, std::vector<uint8_t>(16, 77)) << c.what;
    }
}

// 100,000 random pixels in pictures whose mask rows are padded (widths not a
// multiple of 4), against the reference, byte for byte.
TEST(BlendColorThroughMask, random_pixels_equal_the_double_precision_reference)
{
    std::mt19937 random(20261230);
    const int widths[] = { 230, 233, 121, 7 };
    size_t pixels = 0, differing = 0;
    for (int round = 0; pixels < 100000; round++) {
        int w = widths[round % 4], h = 100000 / 4 / w + 1;
        Picture image = { w, h, std::vector<uint8_t>((size_t)w * h * 4) };
        Picture behind = { w, h, std::vector<uint8_t>((size_t)w * h * 4) };
        Mask mask = { w, h, {} };
        mask.bytes.assign((size_t)mask.Stride() * h, 0);
        for (auto& v : image.bgra) v = (uint8_t)random();
        for (auto& v : behind.bgra) v = (uint8_t)random();
        for (auto& v : mask.bytes) v = (uint8_t)random();
        int intensity = 1 + (int)(random() % 255);
        uint8_t colour[3] = { (uint8_t)random(), (uint8_t)random(), (uint8_t)random() };
        bool composite = round % 2 == 0;
        Picture before = image;
        DibDescription i = image.Describe(), m = mask.Describe(), b = behind.Describe();
        ASSERT_EQ(BlendColorThroughMask(&i, &m, colour, composite ? &b : nullptr, intensity), 1);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                size_t at = ((size_t)y * w + x) * 4;
                ReferencePixel p = { before.bgra[at], before.bgra[at + 1], before.bgra[at + 2], before.bgra[at + 3] };
                ReferencePixel bg = { behind.bgra[at], behind.bgra[at + 1], behind.bgra[at + 2], behind.bgra[at + 3] };
                ReferencePixel want = ReferenceBlend(p, mask.bytes[(size_t)y * mask.Stride() + x], colour,
                                                     composite ? &bg : nullptr, intensity);
                differing += memcmp(&want, &image.bgra[at], 4) != 0;
                pixels++;
            }
    }
    EXPECT_GE(pixels, 100000u);
    EXPECT_EQ(differing, 0u);
}

TEST(CaptureDcToDib, copies_the_area_into_a_bottom_up_32_bit_section)
{
    HDC screen = GetDC(nullptr);
    HDC source = CreateCompatibleDC(screen);
    HBITMAP canvas = CreateCompatibleBitmap(screen, 50, 40);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(source, canvas);
    RECT all = { 0, 0, 50, 40 }, spot = { 12, 7, 13, 8 };
    HBRUSH grey = CreateSolidBrush(RGB(90, 90, 90)), red = CreateSolidBrush(RGB(250, 10, 20));
    FillRect(source, &all, grey);
    FillRect(source, &spot, red);
    HBITMAP copy = CaptureDcToDib(source, 10, 5, 20, 10);
    ASSERT_NE(copy, nullptr);
    DibDescription d;
    ASSERT_EQ(DescribeDib(copy, &d), 1);
    EXPECT_EQ(d.width, 20);
    EXPECT_EQ(d.height, 10);
    EXPECT_EQ(d.bitsPerPixel, 32);
    DIBSECTION section;
    GetObjectW(copy, sizeof section, &section);
    EXPECT_GT(section.dsBmih.biHeight, 0) << "bottom-up";
    // (12, 7) of the source is (2, 2) of the copy: row 10 - 1 - 2 in memory.
    const uint8_t* red_pixel = (const uint8_t*)d.bits + ((10 - 1 - 2) * 20 + 2) * 4;
    EXPECT_EQ(red_pixel[2], 250);
    EXPECT_EQ(red_pixel[1], 10);
    EXPECT_EQ(red_pixel[0], 20);
    const uint8_t* grey_pixel = (const uint8_t*)d.bits;
    EXPECT_EQ(grey_pixel[0], 90);
    DeleteObject(copy);
    SelectObject(source, old);
    DeleteObject(canvas);
    DeleteObject(grey);
    DeleteObject(red);
    DeleteDC(source);
}

TEST(ExportFileNames, only_characters_a_file_name_cannot_hold_become_underscores_and_devices_get_one_in_front)
{
    const struct { const wchar_t* name; const wchar_t* file; } cases[] = {
        { L"Notepad", L"Notepad" },
        { L"..\\..\\evil", L".._.._evil" },
        { L"../../evil", L".._.._evil" },
        { L"a/b:c*d?e\"f<g>h|i", L"a_b_c_d_e_f_g_h_i" },
        { L"Caf\u00e9 v1.2", L"Caf\u00e9 v1.2" },
        { L"tab\there", L"tab_here" },
        { L"CON", L"_CON" },
        { L"con", L"_con" },
        { L"Nul.old", L"_Nul.old" },
        { L"COM1", L"_COM1" },
        { L"lpt9 ", L"_lpt9 " },
        { L"COM10", L"COM10" },
        { L"CONSOLE", L"CONSOLE" },
        { L"AUX-tools", L"AUX-tools" },
    };
    for (const auto& c : cases) {
        WCHAR out[64];
        MakeExportFileName((const WCHAR*)c.name, out, 64);
        EXPECT_EQ(std::wstring((const wchar_t*)out), c.file) << "name " << std::wstring(c.name).size();
    }
}

}  // namespace
