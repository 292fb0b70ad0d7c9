// The applet's two image operations: a tint through a greyscale mask with
// compositing over a background, and the copy of a device context's area
// into a new 32-bit DIB section.  Built for SSE2 double precision with no
// fused operations, so that every pixel comes out as the double-precision
// formula gives it (the x87 default rounds differently now and then).
#include <windows.h>

#include "applet.h"

int DescribeDib(HBITMAP bitmap, DibDescription* out)
{
    DIBSECTION section;
    if (!bitmap || !out || GetObjectW(bitmap, sizeof section, &section) != sizeof section)
        return 0;
    out->width = section.dsBm.bmWidth;
    out->height = section.dsBm.bmHeight;
    out->bitsPerPixel = section.dsBm.bmBitsPixel;
    out->bits = section.dsBm.bmBits;
    return out->bits != nullptr;
}

int BlendColorThroughMask(const DibDescription* image, const DibDescription* mask,
                          const uint8_t colour[3], const DibDescription* background,
                          int intensity)
{
    if (!image || !mask || !colour || !image->bits || !mask->bits
        || image->bitsPerPixel != 32 || mask->bitsPerPixel != 8
        || image->width != mask->width || image->height != mask->height)
        return 0;
    if (intensity == 0)
        return 1;
    const int width = image->width;
    const int maskStride = (width + 3) & ~3;
    const double I = intensity;
    uint8_t* pixels = (uint8_t*)image->bits;
    const uint8_t* weights = (const uint8_t*)mask->bits;
    const uint8_t* behind = background ? (const uint8_t*)background->bits : nullptr;
    const int behindStride = background ? background->bitsPerPixel / 8 * width : 0;

    // The weight of each mask byte and the fraction of each alpha come from
    // tables made with the very operations of the formula, so every pixel
    // gets the bytes it would get computed in place, without three
    // divisions a pixel (the pulse's budget).
    double weight[256], fraction[256];
    for (int v = 0; v < 256; v++) {
        weight[v] = (v * I) / 65025.0;
        fraction[v] = v / 255.0;
    }
    for (int r = 0; r < image->height; r++) {
        uint8_t* row = pixels + (size_t)r * 4 * width;
        const uint8_t* maskRow = weights + (size_t)r * maskStride;
        const uint8_t* behindRow = behind ? behind + (size_t)r * behindStride : nullptr;
        for (int j = 0; j < width; j++) {
            uint8_t* p = row + 4 * j;
            double d = weight[maskRow[j]];
            double e = 1.0 - d;
            double B = (double)(uint8_t)(p[0] * e + colour[0] * d);
            double G = (double)(uint8_t)(p[1] * e + colour[1] * d);
            double R = (double)(uint8_t)(p[2] * e + colour[2] * d);
            uint8_t alpha = (uint8_t)((d + e * fraction[p[3]]) * 255.0);
            double A = alpha;
            if (behindRow) {
                const uint8_t* b = behindRow + 4 * j;
                double m = fraction[alpha];
                B = (double)(uint8_t)(b[0] * (1.0 - m) + B * m);
                G = (double)(uint8_t)(b[1] * (1.0 - m) + G * m);
                R = (double)(uint8_t)(b[2] * (1.0 - m) + R * m);
                A = 255;
            }
            p[0] = (uint8_t)B;
            p[1] = (uint8_t)G;
            p[2] = (uint8_t)R;
            p[3] = (uint8_t)A;
        }
    }
    return 1;
}

HBITMAP CaptureDcToDib(HDC dc, int x, int y, int width, int height)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC memory = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (section) {
        HGDIOBJ old = SelectObject(memory, section);
        BitBlt(memory, 0, 0, width, height, dc, x, y, SRCCOPY);
        SelectObject(memory, old);
    }
    DeleteDC(memory);
    return section;
}
