// Makes the property page's three pictures of the controller models, drawn
// here with GDI: 372 x 496 pixels, 24 bits, one BMP each.  Run by the build
// under Wine; the pictures end up in KestrinSonar.dll's resources.
//
//   make_pictures.exe <folder>
#include <windows.h>
#include <stdio.h>
#include <string>

namespace {

// Paints each controller model into an off-screen 24-bit bitmap and writes its pixels as a BMP
// file into the folder given as the one argument. main owns the device context and makes a new
// bitmap for each model, DrawModel paints into the bitmap that is selected, and WriteBitmap puts
// the headers in front of the raw rows. All three use Width and Height, so drawing, bitmap and
// file header agree in size. The exit code is 2 for a wrong argument count and 1 when a bitmap or
// a file fails.
const int Width = 372, Height = 496;

struct Model {
    const char* file;
    const char* name;
    int buttons;
    COLORREF body;
};

void DrawModel(HDC dc, const Model& model)
{
    RECT all = {0, 0, Width, Height};
    HBRUSH background = CreateSolidBrush(RGB(236, 236, 232));
    FillRect(dc, &all, background);
    DeleteObject(background);

    HBRUSH body = CreateSolidBrush(model.body);
    HPEN outline = CreatePen(PS_SOLID, 3, RGB(40, 40, 44));
    // The previous brush and pen are kept so that they can be selected back before the new ones
    // are deleted.
    HGDIOBJ oldBrush = SelectObject(dc, body);
    HGDIOBJ oldPen = SelectObject(dc, outline);
    RoundRect(dc, 36, 40, Width - 36, Height - 40, 60, 60);

    // The ring around the jog wheel, then the wheel.
    HBRUSH ring = CreateSolidBrush(RGB(90, 90, 96));
    SelectObject(dc, ring);
    Ellipse(dc, Width / 2 - 110, 70, Width / 2 + 110, 290);
    HBRUSH wheel = CreateSolidBrush(RGB(160, 160, 168));
    SelectObject(dc, wheel);
    Ellipse(dc, Width / 2 - 70, 110, Width / 2 + 70, 250);
    Ellipse(dc, Width / 2 + 30, 150, Width / 2 + 50, 170);   // the finger dimple

    // The buttons in rows of five.
    HBRUSH button = CreateSolidBrush(RGB(214, 120, 40));
    SelectObject(dc, button);
    for (int i = 0; i < model.buttons; ++i) {
        int row = i / 5, column = i % 5;
        // Button 14, the last of fifteen, has row 2 and column 4, so x = 274 and y = 406; its far
        // corner (310, 436) still lies inside the body.
        int x = 66 + column * 52, y = 318 + row * 44;
        RoundRect(dc, x, y, x + 36, y + 30, 10, 10);
    }
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(button);
    DeleteObject(wheel);
    DeleteObject(ring);
    DeleteObject(outline);
    DeleteObject(body);

    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(30, 30, 30));
    RECT label = {0, Height - 36, Width, Height - 4};
    DrawTextA(dc, model.name, -1, &label, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
}

bool WriteBitmap(const std::string& path, const void* bits, int stride)
{
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof info;
    info.biWidth = Width;
    // A positive height means rows from the bottom up, the order main's bitmap has too, so the
    // bits are written unflipped.
    info.biHeight = Height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    info.biSizeImage = (DWORD)(stride * Height);
    BITMAPFILEHEADER header = {};
    header.bfType = 0x4D42;
    header.bfOffBits = sizeof header + sizeof info;
    header.bfSize = header.bfOffBits + info.biSizeImage;
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = fwrite(&header, sizeof header, 1, file) == 1 && fwrite(&info, sizeof info, 1, file) == 1
           && fwrite(bits, info.biSizeImage, 1, file) == 1;
    // The file is closed even after a failed write, and a failing close counts as well, since
    // buffered data may reach the disk only then.
    return fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const Model models[] = {
        {"model_type3.bmp", "KestrinMAX v.2", 15, RGB(52, 58, 70)},
        {"model_type2.bmp", "KestrinMAX", 13, RGB(70, 58, 52)},
        {"model_type1.bmp", "KestrinSprint", 5, RGB(52, 70, 58)},
    };
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    for (const Model& model : models) {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = Width;
        info.bmiHeader.biHeight = Height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!bitmap)
            return 1;
        HGDIOBJ old = SelectObject(dc, bitmap);
        DrawModel(dc, model);
        // GDI may batch drawing calls; they must be finished before the pixels are read straight
        // from memory.
        GdiFlush();
        // Rows of a bitmap fill whole groups of four bytes: 372 * 3 = 1116 is already a multiple
        // of 4, so the stride is 1116.
        bool written = WriteBitmap(std::string(argv[1]) + "\\" + model.file, bits, ((Width * 3 + 3) / 4) * 4);
        SelectObject(dc, old);
        DeleteObject(bitmap);
        if (!written)
            return 1;
    }
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return 0;
}
