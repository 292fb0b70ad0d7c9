// Draws the device pages' art from one table of shapes:
//
//   make_device_art <output folder> <folder name for the resource script>
//
// Writes the device pictures (32-bit bitmaps with alpha: 104 for the
// KestrinMAX, 410 for the 15-button models, 351 for the KestrinSprint), one
// 8-bit mask per control (361 to 382, 411, 412), the 16 x 16 control-list and
// unit-selector icons, and device_art.rc, which names every file by its
// resource id.  A mask is drawn from the same shape as the control on the
// picture, so it lies exactly on it; the MAX and the 15-button pictures share
// the masks of buttons 0 to 12, the jog and the ring because both place them
// at the same pixels.
//
// Everything is integer arithmetic on a 4 x 4 sub-pixel grid (the few angles
// of the ring icons come from a fixed table), so two runs write the same bytes.
// A build tool, run under Wine by the build; it ships nothing of its own.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

// ---- shapes ---------------------------------------------------------------

enum ShapeKind { ROUND_RECT, DISC, ANNULUS };

// Coordinates in pixels.  A rounded rectangle covers [x0, x1) x [y0, y1) with
// corners of radius r; a disc and an annulus are centred on (x0, y0) with
// outer radius r and (annulus) inner radius x1.
struct Shape {
    ShapeKind kind;
    int x0, y0, x1, y1, r;
};

// Sub-samples per pixel along each axis; coordinates below are in 1/8 pixel
// so that sample k of pixel x sits at 8x + 2k + 1.
const int SUB = 4;

bool InsideShape(const Shape& s, int64_t sx, int64_t sy)
{
    if (s.kind == ROUND_RECT) {
        int64_t x0 = 8 * s.x0, x1 = 8 * s.x1, y0 = 8 * s.y0, y1 = 8 * s.y1, r = 8 * s.r;
        if (sx < x0 || sx >= x1 || sy < y0 || sy >= y1)
            return false;
        int64_t cx = sx < x0 + r ? x0 + r : (sx >= x1 - r ? x1 - r : sx);
        int64_t cy = sy < y0 + r ? y0 + r : (sy >= y1 - r ? y1 - r : sy);
        int64_t dx = sx - cx, dy = sy - cy;
        return dx * dx + dy * dy < r * r;
    }
    int64_t dx = sx - 8 * (int64_t)s.x0, dy = sy - 8 * (int64_t)s.y0;
    int64_t d2 = dx * dx + dy * dy, r = 8 * (int64_t)s.r;
    if (d2 >= r * r)
        return false;
    if (s.kind == ANNULUS) {
        int64_t inner = 8 * (int64_t)s.x1;
        return d2 >= inner * inner;
    }
    return true;
}

// Covered sub-samples of pixel (x, y), 0 to 16.
int Coverage(const Shape& s, int x, int y)
{
    int n = 0;
    for (int j = 0; j < SUB; ++j)
        for (int i = 0; i < SUB; ++i)
            n += InsideShape(s, 8 * x + 2 * i + 1, 8 * y + 2 * j + 1) ? 1 : 0;
    return n;
}

// ---- the table ------------------------------------------------------------

// Pictures.
enum { SET_MAX = 1, SET_MAX2 = 2, SET_SPRINT = 4 };

struct Picture {
    int id, set, width, height;
    Shape body;
};

const Picture kPictures[] = {
    {104, SET_MAX,    230, 260, {ROUND_RECT, 12, 8, 218, 252, 28}},
    {410, SET_MAX2,   230, 260, {ROUND_RECT, 12, 8, 218, 252, 28}},
    {351, SET_SPRINT, 230, 261, {ROUND_RECT, 20, 8, 210, 253, 32}},
};

enum ControlKind { BUTTON, JOG, RING };

// Every control of every picture, with the mask that marks it.  The MAX and
// the 15-button models share rows: one shape, one mask, the same pixels.
struct Control {
    int mask, sets;
    ControlKind kind;
    Shape shape;
};

const Control kControls[] = {
    // buttons 0 to 4: the top row
    {361, SET_MAX | SET_MAX2, BUTTON, {ROUND_RECT,  18, 24,  52,  46, 6}},
    {362, SET_MAX | SET_MAX2, BUTTON, {ROUND_RECT,  58, 24,  92,  46, 6}},
    {363, SET_MAX | SET_MAX2, BUTTON, {ROUND_RECT,  98, 24, 132,  46, 6}},
    {364, SET_MAX | SET_MAX2, BUTTON, {ROUND_RECT, 138, 24, 172,  46, 6}},
    {365, SET_MAX | SET_MAX2, BUTTON, {ROUND_RECT, 178, 24, 212,  46, 6}},
    // buttons 5 to 8, then 9 to 12
    {366, SET_MAX | SET_MAX2, BUTTON, {ROUND_RECT,  23, 54,  63,  76, 6}},
    {367, SET_MAX | SET_MAX2, BUTTON, {ROUND_RECT,  71, 54, 111,  76, 6}},
    {368, SET_MAX | SET_MAX2, BUTTON, {ROUND_RECT, 119, 54, 159,  76, 6}},
    {369, SET_MAX | SET_MAX2, BUTTON, {ROUND_RECT, 167, 54, 207,  76, 6}},
    {370, SET_MAX | SET_MAX2, BUTTON, {ROUND_RECT,  23, 84,  63, 106, 6}},
    {371, SET_MAX | SET_MAX2, BUTTON, {ROUND_RECT,  71, 84, 111, 106, 6}},
    {372, SET_MAX | SET_MAX2, BUTTON, {ROUND_RECT, 119, 84, 159, 106, 6}},
    {373, SET_MAX | SET_MAX2, BUTTON, {ROUND_RECT, 167, 84, 207, 106, 6}},
    {374, SET_MAX | SET_MAX2, JOG,    {DISC,    115, 176,  0,   0, 36}},
    {375, SET_MAX | SET_MAX2, RING,   {ANNULUS, 115, 176, 40,   0, 58}},
    // buttons 13 and 14 of the 15-button models, beside the ring
    {411, SET_MAX2,           BUTTON, {ROUND_RECT,  26, 222,  52, 244, 6}},
    {412, SET_MAX2,           BUTTON, {ROUND_RECT, 178, 222, 204, 244, 6}},
    // the KestrinSprint: buttons 0 to 2, then 3 and 4
    {376, SET_SPRINT,         BUTTON, {ROUND_RECT,  36, 24,  82,  52, 7}},
    {377, SET_SPRINT,         BUTTON, {ROUND_RECT,  92, 24, 138,  52, 7}},
    {378, SET_SPRINT,         BUTTON, {ROUND_RECT, 148, 24, 194,  52, 7}},
    {379, SET_SPRINT,         BUTTON, {ROUND_RECT,  64, 62, 110,  90, 7}},
    {380, SET_SPRINT,         BUTTON, {ROUND_RECT, 120, 62, 166,  90, 7}},
    {381, SET_SPRINT,         JOG,    {DISC,    115, 168,  0,   0, 39}},
    {382, SET_SPRINT,         RING,   {ANNULUS, 115, 168, 43,   0, 62}},
};

// ---- images ---------------------------------------------------------------

struct Rgba { int b, g, r, a; };

struct Image {
    int width = 0, height = 0;
    std::vector<Rgba> pixels;    // top row first
    Rgba& At(int x, int y) { return pixels[(size_t)y * width + x]; }
};

Image NewImage(int width, int height)
{
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.assign((size_t)width * height, Rgba{0, 0, 0, 0});
    return image;
}

// Colour over a pixel, weighted by c sub-samples of 16; the alpha grows
// towards opaque by the same weight.
void Cover(Rgba& p, Rgba colour, int c)
{
    p.b = (colour.b * c + p.b * (16 - c)) / 16;
    p.g = (colour.g * c + p.g * (16 - c)) / 16;
    p.r = (colour.r * c + p.r * (16 - c)) / 16;
    p.a = (255 * c + p.a * (16 - c)) / 16;
}

// Paints colour over the image where the shape covers it.
void PaintShape(Image& image, const Shape& s, Rgba colour, int dx = 0, int dy = 0)
{
    Shape moved = s;
    if (s.kind == ROUND_RECT) {
        moved.x0 += dx; moved.x1 += dx; moved.y0 += dy; moved.y1 += dy;
    } else {
        moved.x0 += dx; moved.y0 += dy;
    }
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            int c = Coverage(moved, x, y);
            if (c == 0)
                continue;
            Cover(image.At(x, y), colour, c);
        }
}

Shape Inset(const Shape& s, int by)
{
    Shape t = s;
    if (s.kind == ROUND_RECT) {
        t.x0 += by; t.y0 += by; t.x1 -= by; t.y1 -= by;
        t.r = t.r > by ? t.r - by : 1;
    } else {
        t.r -= by;
        if (s.kind == ANNULUS)
            t.x1 += by;
    }
    return t;
}

// A vertical shade: the body is lighter at the top.
void PaintBody(Image& image, const Shape& body)
{
    PaintShape(image, body, Rgba{34, 34, 38, 255});
    Shape inner = Inset(body, 3);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            int c = Coverage(inner, x, y);
            if (c == 0)
                continue;
            int shade = 78 - 36 * y / image.height;
            Rgba& p = image.At(x, y);
            p.b = ((shade + 4) * c + p.b * (16 - c)) / 16;
            p.g = (shade * c + p.g * (16 - c)) / 16;
            p.r = (shade * c + p.r * (16 - c)) / 16;
        }
}

// Ring position p (-7 to +7) sits 22.5 degrees a step from the top,
// clockwise for positive p: its offset from the ring's centre at radius units.
void RingOffset(int p, int radius, int* dx, int* dy)
{
    static const int kSin[8] = {0, 383, 707, 924, 1000, 924, 707, 383};   // per mille, sin(22.5 k)
    static const int kCos[8] = {1000, 924, 707, 383, 0, -383, -707, -924};
    int k = p < 0 ? -p : p;
    *dx = (p < 0 ? -1 : 1) * kSin[k] * radius / 1000;
    *dy = -kCos[k] * radius / 1000;
}

void PaintControl(Image& image, const Control& control)
{
    const Shape& s = control.shape;
    switch (control.kind) {
    case BUTTON:
        PaintShape(image, s, Rgba{96, 96, 102, 255});
        PaintShape(image, Inset(s, 2), Rgba{176, 174, 170, 255});
        PaintShape(image, Inset(s, 4), Rgba{198, 196, 192, 255});
        break;
    case RING: {
        PaintShape(image, s, Rgba{112, 116, 122, 255});
        PaintShape(image, Inset(s, 3), Rgba{150, 154, 160, 255});
        // fifteen notches, one per ring position, -7 to +7 with 0 at the top
        int middle = (s.r + s.x1) / 2;
        for (int p = -7; p <= 7; ++p) {
            int dx, dy;
            RingOffset(p, middle, &dx, &dy);
            Shape dot = {DISC, s.x0 + dx, s.y0 + dy, 0, 0, 3};
            PaintShape(image, dot, p == 0 ? Rgba{40, 200, 230, 255} : Rgba{70, 72, 78, 255});
        }
        break;
    }
    case JOG: {
        PaintShape(image, s, Rgba{52, 52, 58, 255});
        PaintShape(image, Inset(s, 3), Rgba{72, 72, 78, 255});
        Shape dimple = {DISC, s.x0 + s.r / 2, s.y0 - s.r / 3, 0, 0, s.r / 5};
        PaintShape(image, dimple, Rgba{46, 46, 50, 255});
        break;
    }
    }
}

// ---- files ----------------------------------------------------------------

void Put16(std::vector<uint8_t>& out, unsigned v) { out.push_back(v & 0xFF); out.push_back((v >> 8) & 0xFF); }
void Put32(std::vector<uint8_t>& out, uint32_t v) { Put16(out, v & 0xFFFF); Put16(out, v >> 16); }

void PutInfoHeader(std::vector<uint8_t>& out, int width, int height, int bits, uint32_t colours)
{
    Put32(out, 40);
    Put32(out, (uint32_t)width);
    Put32(out, (uint32_t)height);
    Put16(out, 1);
    Put16(out, bits);
    Put32(out, 0);          // BI_RGB
    Put32(out, 0);
    Put32(out, 2835);       // 72 dpi
    Put32(out, 2835);
    Put32(out, colours);
    Put32(out, 0);
}

// A bottom-up 32-bit BMP; the fourth byte of each pixel is its alpha.
std::vector<uint8_t> PictureBmp(const Image& image)
{
    std::vector<uint8_t> out;
    uint32_t bits = (uint32_t)image.width * image.height * 4;
    out.push_back('B'); out.push_back('M');
    Put32(out, 14 + 40 + bits);
    Put32(out, 0);
    Put32(out, 14 + 40);
    PutInfoHeader(out, image.width, image.height, 32, 0);
    for (int y = image.height - 1; y >= 0; --y)
        for (int x = 0; x < image.width; ++x) {
            const Rgba& p = image.pixels[(size_t)y * image.width + x];
            out.push_back((uint8_t)p.b); out.push_back((uint8_t)p.g);
            out.push_back((uint8_t)p.r); out.push_back((uint8_t)p.a);
        }
    return out;
}

// A bottom-up 8-bit BMP with a grey palette: the byte is the tint's weight.
std::vector<uint8_t> MaskBmp(const std::vector<uint8_t>& weights, int width, int height)
{
    std::vector<uint8_t> out;
    int stride = (width + 3) & ~3;
    uint32_t offset = 14 + 40 + 256 * 4, bits = (uint32_t)stride * height;
    out.push_back('B'); out.push_back('M');
    Put32(out, offset + bits);
    Put32(out, 0);
    Put32(out, offset);
    PutInfoHeader(out, width, height, 8, 256);
    for (int i = 0; i < 256; ++i) {
        out.push_back((uint8_t)i); out.push_back((uint8_t)i); out.push_back((uint8_t)i); out.push_back(0);
    }
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x)
            out.push_back(weights[(size_t)y * width + x]);
        for (int x = width; x < stride; ++x)
            out.push_back(0);
    }
    return out;
}

// A one-image .ico of 16 x 16, 32 bits with alpha, and the AND mask set
// where the image is fully transparent.
std::vector<uint8_t> IconFile(const Image& image)
{
    std::vector<uint8_t> dib;
    PutInfoHeader(dib, 16, 32, 32, 0);
    for (int y = 15; y >= 0; --y)
        for (int x = 0; x < 16; ++x) {
            const Rgba& p = image.pixels[(size_t)y * 16 + x];
            dib.push_back((uint8_t)p.b); dib.push_back((uint8_t)p.g);
            dib.push_back((uint8_t)p.r); dib.push_back((uint8_t)p.a);
        }
    for (int y = 15; y >= 0; --y) {
        uint32_t row = 0;
        for (int x = 0; x < 16; ++x)
            if (image.pixels[(size_t)y * 16 + x].a == 0)
                row |= 0x80u >> (x % 8) << (8 * (x / 8));
        Put32(dib, row);
    }
    std::vector<uint8_t> out;
    Put16(out, 0); Put16(out, 1); Put16(out, 1);
    out.push_back(16); out.push_back(16); out.push_back(0); out.push_back(0);
    Put16(out, 1); Put16(out, 32);
    Put32(out, (uint32_t)dib.size());
    Put32(out, 6 + 16);
    out.insert(out.end(), dib.begin(), dib.end());
    return out;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

// ---- icons ----------------------------------------------------------------

// Digits 0 to 9 in 3 x 5 pixels, one row per entry, the top bit left.
const uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 3, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 2, 2, 2}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

void PutPixel(Image& image, int x, int y, Rgba colour)
{
    if (x >= 0 && y >= 0 && x < image.width && y < image.height)
        image.At(x, y) = colour;
}

void DrawNumber(Image& image, int number, int cy, Rgba colour)
{
    std::string text = std::to_string(number);
    int width = (int)text.size() * 4 - 1;
    int x = (16 - width) / 2;
    for (char ch : text) {
        const uint8_t* rows = kDigits[ch - '0'];
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (rows[row] & (4 >> col))
                    PutPixel(image, x + col, cy - 2 + row, colour);
        x += 4;
    }
}

const Shape kKeycap = {ROUND_RECT, 1, 2, 15, 14, 3};

Image ButtonIcon(int number, Rgba face)
{
    Image icon = NewImage(16, 16);
    PaintShape(icon, kKeycap, Rgba{70, 70, 76, 255});
    PaintShape(icon, Inset(kKeycap, 1), face);
    DrawNumber(icon, number, 8, Rgba{30, 30, 30, 255});
    return icon;
}

// The ring and jog of the icons: the picture's ring scaled to 16 pixels.
const Shape kIconRing = {ANNULUS, 8, 8, 5, 0, 8};
const Shape kIconJog = {DISC, 8, 8, 0, 0, 4};

// Centre of ring position p on the icon ring, in 1/8 pixel (radius 6.5 pixels).
void RingDot(int p, int* x8, int* y8)
{
    int dx, dy;
    RingOffset(p, 52, &dx, &dy);
    *x8 = 64 + dx;
    *y8 = 64 + dy;
}

void PaintDot8(Image& image, int x8, int y8, int radius8, Rgba colour)
{
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            int c = 0;
            for (int j = 0; j < SUB; ++j)
                for (int i = 0; i < SUB; ++i) {
                    int dx = 8 * x + 2 * i + 1 - x8, dy = 8 * y + 2 * j + 1 - y8;
                    c += dx * dx + dy * dy < radius8 * radius8 ? 1 : 0;
                }
            if (c == 0)
                continue;
            Cover(image.At(x, y), colour, c);
        }
}

const Rgba kMarkBright = {40, 200, 230, 255};
const Rgba kMarkDim = {60, 110, 130, 255};

// from -8 / to -8: no dot.  A position alone, or a step from one to another.
Image RingIcon(int from, int to)
{
    Image icon = NewImage(16, 16);
    PaintShape(icon, kIconRing, Rgba{112, 116, 122, 255});
    int x8, y8;
    if (from != -8) {
        RingDot(from, &x8, &y8);
        PaintDot8(icon, x8, y8, 14, to == -8 ? kMarkBright : kMarkDim);
    }
    if (to != -8) {
        RingDot(to, &x8, &y8);
        PaintDot8(icon, x8, y8, 14, kMarkBright);
    }
    return icon;
}

// An arrow of the jog, pointing left (back) or right (forward).
Image JogIcon(bool forward)
{
    Image icon = NewImage(16, 16);
    PaintShape(icon, kIconRing, Rgba{112, 116, 122, 80});
    PaintShape(icon, kIconJog, Rgba{52, 52, 58, 255});
    // a triangle with its tip at the side the jog turns to
    for (int i = 0; i < 4; ++i)
        for (int j = -(3 - i); j <= 3 - i; ++j)
            PutPixel(icon, forward ? 9 + i : 6 - i, 8 + j, kMarkBright);
    return icon;
}

// Unit selectors: both units, the first, the second, disabled.
Image UnitIcon(int which)
{
    Image icon = NewImage(16, 16);
    if (which == 0) {
        Shape left = {ROUND_RECT, 0, 3, 8, 13, 2}, right = {ROUND_RECT, 8, 3, 16, 13, 2};
        PaintShape(icon, left, Rgba{60, 150, 60, 255});
        PaintShape(icon, Inset(left, 1), Rgba{120, 220, 120, 255});
        PaintShape(icon, right, Rgba{60, 150, 60, 255});
        PaintShape(icon, Inset(right, 1), Rgba{120, 220, 120, 255});
    } else if (which == 3) {
        Shape circle = {ANNULUS, 8, 8, 5, 0, 8};
        PaintShape(icon, circle, Rgba{40, 40, 200, 255});
        for (int i = 3; i <= 12; ++i) {
            PutPixel(icon, i, i, Rgba{40, 40, 200, 255});
            PutPixel(icon, i + 1, i, Rgba{40, 40, 200, 255});
        }
    } else {
        PaintShape(icon, kKeycap, Rgba{60, 150, 60, 255});
        PaintShape(icon, Inset(kKeycap, 1), Rgba{120, 220, 120, 255});
        DrawNumber(icon, which, 8, Rgba{20, 60, 20, 255});
    }
    return icon;
}

struct NamedFile {
    int id;
    const char* kind;     // BITMAP or ICON
    std::string file;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: make_device_art <output folder> <folder name for the script>\n");
        return 2;
    }
    std::string out = argv[1], scriptFolder = argv[2];
    std::vector<NamedFile> files;
    bool ok = true;

    auto write = [&](int id, const char* kind, const std::string& name, const std::vector<uint8_t>& bytes) {
        if (!WriteFileBytes(out + "\\" + name, bytes)) {
            fprintf(stderr, "make_device_art: cannot write %s\n", name.c_str());
            ok = false;
        }
        files.push_back({id, kind, name});
    };

    for (const Picture& picture : kPictures) {
        Image image = NewImage(picture.width, picture.height);
        PaintBody(image, picture.body);
        for (const Control& control : kControls)
            if (control.sets & picture.set)
                PaintControl(image, control);
        write(picture.id, "BITMAP", "picture_" + std::to_string(picture.id) + ".bmp", PictureBmp(image));
    }

    for (const Control& control : kControls) {
        // The mask has the size of the pictures of its set.
        const Picture* owner = nullptr;
        for (const Picture& picture : kPictures)
            if (control.sets & picture.set) {
                owner = &picture;
                break;
            }
        std::vector<uint8_t> weights((size_t)owner->width * owner->height, 0);
        for (int y = 0; y < owner->height; ++y)
            for (int x = 0; x < owner->width; ++x)
                weights[(size_t)y * owner->width + x] = (uint8_t)(Coverage(control.shape, x, y) * 255 / 16);
        write(control.mask, "BITMAP", "mask_" + std::to_string(control.mask) + ".bmp",
              MaskBmp(weights, owner->width, owner->height));
    }

    const Rgba kFace = {198, 196, 192, 255}, kSprintFace = {214, 186, 150, 255};
    auto icon = [&](int id, const Image& image) {
        write(id, "ICON", "icon_" + std::to_string(id) + ".ico", IconFile(image));
    };
    for (int b = 0; b < 15; ++b)
        icon(121 + b, ButtonIcon(b + 1, kFace));                // buttons 0 to 14
    icon(136, JogIcon(false));
    icon(137, JogIcon(true));
    for (int p = -7; p <= 7; ++p)
        icon(145 + p, RingIcon(p, -8));                         // 138 to 152: positions
    for (int p = -7; p <= 6; ++p)
        icon(160 + p, RingIcon(p, p + 1));                      // 153 to 166: steps up from p
    for (int p = 7; p >= -6; --p)
        icon(174 - p, RingIcon(p, p - 1));                      // 167 to 180: steps down from p
    for (int k = 0; k < 5; ++k)
        icon(181 + k, ButtonIcon(k + 1, kSprintFace));          // the KestrinSprint's buttons
    icon(368, UnitIcon(0));
    icon(365, UnitIcon(1));
    icon(367, UnitIcon(2));
    icon(408, UnitIcon(3));

    std::string script = "// Made by make_device_art: the device pages' pictures, masks and icons.\n";
    for (const NamedFile& f : files)
        script += std::to_string(f.id) + " " + f.kind + " \"" + scriptFolder + "/" + f.file + "\"\n";
    if (!WriteFileBytes(out + "\\device_art.rc", std::vector<uint8_t>(script.begin(), script.end())))
        ok = false;
    return ok ? 0 : 1;
}
