// Draws the applet's pictures and writes them with the resource scripts that
// carry them:
//
//   make_applet_pictures <output folder as Windows path> <output folder as build path>
//
// about.bmp (the about page's picture, resource library bitmap 530),
// banner.bmp (32 bits with alpha, 120 x 36, applet bitmap 401), banner_mask.bmp
// (8-bit tint weights, 120 x 36, applet bitmap 400), applet.ico (applet
// icon 112) and the macro icons of the action panels (413, 414); about.rc
// for the resource library and applet_pictures.rc for the applet.  A build
// tool, run under Wine by the build; it ships nothing.
#include <windows.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

std::wstring OutWin;     // where this program writes
std::string OutBuild;    // the same folder as the resource compiler sees it

bool WriteFileBytes(const std::wstring& name, const void* data, size_t size)
{
    std::wstring path = OutWin + L"\\" + name;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    BOOL ok = WriteFile(f, data, (DWORD)size, &put, nullptr);
    CloseHandle(f);
    return ok && put == size;
}

// A bottom-up BMP file from rows given top first.
bool WriteBmp(const std::wstring& name, int width, int height, int bits,
              const std::vector<uint8_t>& topDownPixels, const std::vector<RGBQUAD>& palette)
{
    int stride = ((width * bits + 31) / 32) * 4;
    BITMAPFILEHEADER file = {};
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = (WORD)bits;
    info.biCompression = BI_RGB;
    info.biSizeImage = stride * height;
    info.biClrUsed = (DWORD)palette.size();
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info + (DWORD)(palette.size() * sizeof(RGBQUAD));
    file.bfSize = file.bfOffBits + info.biSizeImage;
    std::vector<uint8_t> bytes(file.bfSize);
    memcpy(bytes.data(), &file, sizeof file);
    memcpy(bytes.data() + sizeof file, &info, sizeof info);
    if (!palette.empty())
        memcpy(bytes.data() + sizeof file + sizeof info, palette.data(), palette.size() * sizeof(RGBQUAD));
    int rowBytes = width * bits / 8;
    for (int y = 0; y < height; y++)
        memcpy(bytes.data() + file.bfOffBits + (size_t)(height - 1 - y) * stride,
               topDownPixels.data() + (size_t)y * rowBytes, rowBytes);
    return WriteFileBytes(name, bytes.data(), bytes.size());
}

// Draws with GDI into a 32-bit top-down section and returns its pixels.
struct Canvas {
    int width, height;
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr, old = nullptr;
    uint8_t* bits = nullptr;
    Canvas(int w, int h) : width(w), height(h)
    {
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, (void**)&bits, nullptr, 0);
        old = (HBITMAP)SelectObject(dc, bitmap);
    }
    ~Canvas()
    {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    uint8_t* At(int x, int y) { return bits + ((size_t)y * width + x) * 4; }
};

void Text(HDC dc, int x, int y, int height, int weight, const wchar_t* face, COLORREF colour, const wchar_t* text)
{
    HFONT font = CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, face);
    HFONT old = (HFONT)SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colour);
    TextOutW(dc, x, y, text, (int)wcslen(text));
    SelectObject(dc, old);
    DeleteObject(font);
}

// The about picture: 500 x 240, 24 bits, a dark gradient with the product's
// name and a drawing of a controller; the top right stays plain for the
// version text that the about page writes at (425, 14).
bool MakeAbout()
{
    const int w = 500, h = 240;
    Canvas c(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* p = c.At(x, y);
            double t = (double)y / h;
            p[0] = (uint8_t)(240 - 40 * t);
            p[1] = (uint8_t)(236 - 36 * t);
            p[2] = (uint8_t)(232 - 40 * t);
        }
    HBRUSH ring = CreateSolidBrush(RGB(70, 78, 92));
    HBRUSH wheel = CreateSolidBrush(RGB(139, 247, 134));
    HPEN edge = CreatePen(PS_SOLID, 3, RGB(40, 44, 52));
    HGDIOBJ oldBrush = SelectObject(c.dc, ring), oldPen = SelectObject(c.dc, edge);
    RoundRect(c.dc, 30, 40, 180, 210, 40, 40);
    Ellipse(c.dc, 55, 70, 155, 170);
    SelectObject(c.dc, wheel);
    Ellipse(c.dc, 80, 95, 130, 145);
    SelectObject(c.dc, oldBrush);
    SelectObject(c.dc, oldPen);
    DeleteObject(ring);
    DeleteObject(wheel);
    DeleteObject(edge);
    Text(c.dc, 205, 70, 30, FW_BOLD, L"Tahoma", RGB(40, 44, 52), L"Velmora Kestrin");
    Text(c.dc, 212, 115, 16, FW_NORMAL, L"Tahoma", RGB(70, 78, 92), L"Device configuration for the Kestrin");
    Text(c.dc, 212, 136, 16, FW_NORMAL, L"Tahoma", RGB(70, 78, 92), L"family of USB hand controllers");
    Text(c.dc, 212, 190, 12, FW_NORMAL, L"Tahoma", RGB(110, 116, 128), L"Velmora Design");
    GdiFlush();
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            memcpy(&rgb[((size_t)y * w + x) * 3], c.At(x, y), 3);
    return WriteBmp(L"about.bmp", w, h, 24, rgb, {});
}

// The banner: a rounded plate with the name, straight (not premultiplied)
// alpha with soft edges; the mask weights the tint across the plate.
bool MakeBanner()
{
    const int w = 120, h = 36;
    Canvas c(w, h);
    memset(c.bits, 0, (size_t)w * h * 4);
    Text(c.dc, 10, 7, 20, FW_BOLD, L"Tahoma", RGB(255, 255, 255), L"KESTRIN");
    GdiFlush();
    std::vector<uint8_t> image((size_t)w * h * 4), mask((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Distance outside a rounded rectangle inset by 2 pixels, radius 10.
            double cx = x + 0.5, cy = y + 0.5, r = 10;
            double dx = fmax(fmax(2 + r - cx, cx - (w - 2 - r)), 0.0);
            double dy = fmax(fmax(2 + r - cy, cy - (h - 2 - r)), 0.0);
            double outside = sqrt(dx * dx + dy * dy) - r;
            double plate = outside <= -1 ? 1.0 : outside >= 1 ? 0.0 : (1 - outside) / 2;
            double letter = c.At(x, y)[1] / 255.0;   // the drawn text's coverage
            double t = (double)x / w;
            uint8_t* p = &image[((size_t)y * w + x) * 4];
            // Plate: a blue-grey gradient; letters white over it.
            double pb = 120 - 40 * t, pg = 96 - 30 * t, pr = 70 - 20 * t;
            p[0] = (uint8_t)(pb + (250 - pb) * letter);
            p[1] = (uint8_t)(pg + (250 - pg) * letter);
            p[2] = (uint8_t)(pr + (250 - pr) * letter);
            p[3] = (uint8_t)lround(255 * plate * (0.85 + 0.15 * letter));
            mask[(size_t)y * w + x] = (uint8_t)lround(255 * letter * plate);
        }
    std::vector<RGBQUAD> grey(256);
    for (int i = 0; i < 256; i++)
        grey[i] = {(BYTE)i, (BYTE)i, (BYTE)i, 0};
    return WriteBmp(L"banner.bmp", w, h, 32, image, {}) && WriteBmp(L"banner_mask.bmp", w, h, 8, mask, grey);
}

// An icon file of one 32-bit image with alpha; pixels bottom-up.
bool WriteIcon(const wchar_t* name, int s, const std::vector<uint8_t>& pixels)
{
    const DWORD andBytes = (DWORD)(s * ((s + 31) / 32) * 4);   // 1 bit per pixel, rows of 4 bytes
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof info;
    info.biWidth = s;
    info.biHeight = s * 2;
    info.biPlanes = 1;
    info.biBitCount = 32;
    DWORD imageSize = sizeof info + (DWORD)pixels.size() + andBytes;
#pragma pack(push, 1)
    struct { WORD reserved, type, count; BYTE w, h, colours, zero; WORD planes, bits; DWORD size, offset; } dir =
        {0, 1, 1, (BYTE)s, (BYTE)s, 0, 0, 1, 32, imageSize, 22};
#pragma pack(pop)
    std::vector<uint8_t> bytes(sizeof dir + imageSize, 0);
    memcpy(bytes.data(), &dir, sizeof dir);
    memcpy(bytes.data() + sizeof dir, &info, sizeof info);
    memcpy(bytes.data() + sizeof dir + sizeof info, pixels.data(), pixels.size());
    return WriteFileBytes(name, bytes.data(), bytes.size());
}

// The applet icon: 32 x 32, 32 bits with alpha: a ring around a green wheel.
bool MakeIcon()
{
    const int s = 32;
    std::vector<uint8_t> pixels((size_t)s * s * 4);
    for (int y = 0; y < s; y++)
        for (int x = 0; x < s; x++) {
            double d = hypot(x + 0.5 - s / 2.0, y + 0.5 - s / 2.0);
            uint8_t* p = &pixels[((size_t)(s - 1 - y) * s + x) * 4];   // bottom-up
            if (d < 7) { p[0] = 134; p[1] = 247; p[2] = 139; p[3] = 255; }
            else if (d < 14.5) { p[0] = 92; p[1] = 78; p[2] = 70; p[3] = 255; }
            else if (d < 15.5) { p[0] = 92; p[1] = 78; p[2] = 70; p[3] = (uint8_t)(255 * (15.5 - d)); }
        }
    return WriteIcon(L"applet.ico", s, pixels);
}

// The macro icons of the action panels' list, 16 x 16: one page of steps
// for a macro of one step group, three stacked pages for several.
bool MakeMacroIcon(const wchar_t* name, int pages)
{
    const int s = 16;
    std::vector<uint8_t> pixels((size_t)s * s * 4);
    for (int page = pages - 1; page >= 0; page--) {
        int left = 2 + 2 * page, top = 2 * (pages - 1 - page);
        int right = left + 9, bottom = top + 11;   // inside 16 x 16 for up to three pages
        for (int y = top; y <= bottom; y++)
            for (int x = left; x <= right; x++) {
                uint8_t* p = &pixels[((size_t)(s - 1 - y) * s + x) * 4];
                bool edge = x == left || x == right || y == top || y == bottom;
                bool line = !edge && x > left + 1 && x < right - 1 && (y - top) % 3 == 0;
                uint8_t v = edge ? 70 : line ? 150 : 250;
                p[0] = v; p[1] = edge ? 78 : v; p[2] = edge ? 92 : v; p[3] = 255;
            }
    }
    return WriteIcon(name, s, pixels);
}

bool WriteScript(const std::wstring& name, const std::string& text)
{
    return WriteFileBytes(name, text.data(), text.size());
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: make_applet_pictures <folder as Windows path> <folder as build path>\n");
        return 2;
    }
    OutWin = argv[1];
    char build[MAX_PATH * 2];
    WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, build, sizeof build, nullptr, nullptr);
    OutBuild = build;
    if (!MakeAbout() || !MakeBanner() || !MakeIcon() || !MakeMacroIcon(L"macro_groups.ico", 3) ||
        !MakeMacroIcon(L"macro_single.ico", 1)) {
        fprintf(stderr, "make_applet_pictures: a picture was not written\n");
        return 1;
    }
    std::string about = "// Made by make_applet_pictures.\n530 BITMAP \"" + OutBuild + "/about.bmp\"\n";
    std::string applet = "// Made by make_applet_pictures.\n"
                         "112 ICON \"" + OutBuild + "/applet.ico\"\n"
                         "400 BITMAP \"" + OutBuild + "/banner_mask.bmp\"\n"
                         "401 BITMAP \"" + OutBuild + "/banner.bmp\"\n"
                         "413 ICON \"" + OutBuild + "/macro_groups.ico\"\n"
                         "414 ICON \"" + OutBuild + "/macro_single.ico\"\n";
    if (!WriteScript(L"about.rc", about) || !WriteScript(L"applet_pictures.rc", applet))
        return 1;
    return 0;
}
