// The screen as the demo leaves it, for people who could not watch the
// display: a BMP written by hand and a PNG through the system's GDI+.
#include "demo.h"
#include "gdiplus_save.h"

namespace {

// The caller supplies rows already padded to four bytes and in the order the header declares,
// since the pixels go out untouched. An existing file is replaced.
bool WriteBmp(const std::wstring& path, const BITMAPINFOHEADER& header, const void* bits, DWORD bytes)
{
    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;   // "BM"
    // With no colour table at 24 bits, the pixels start right after the two headers, at 14 + 40 =
    // 54.
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = file.bfOffBits + bytes;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    // A short write counts as failure, and the first failure skips the remaining writes.
    bool ok = WriteFile(f, &file, sizeof file, &put, nullptr) && put == sizeof file &&
              WriteFile(f, &header, sizeof header, &put, nullptr) && put == sizeof header &&
              WriteFile(f, bits, bytes, &put, nullptr) && put == bytes;
    CloseHandle(f);
    return ok;
}

bool WritePng(const std::wstring& path, HBITMAP bitmap)
{
    return SaveBitmapThroughGdiplus(bitmap, path.c_str(), &GdiplusPngEncoder) == 0;
}

// The result covers the copy and the BMP; a failed PNG shows only in pngWritten. An empty path
// skips that format.
bool WriteAreaPicture(const RECT& area, const std::wstring& bmpPath, const std::wstring& pngPath, bool* pngWritten)
{
    *pngWritten = false;
    int width = area.right - area.left, height = area.bottom - area.top;
    if (width <= 0 || height <= 0)
        return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;   // bottom-up, as BMP files keep rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        ok = BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY) != 0;
        // The bitmap has to leave the DC before GDI+ reads it and before DeleteObject can free it.
        SelectObject(memory, old);
        // GDI may batch drawing calls, so the copy must be finished before bits is read directly.
        GdiFlush();
        // Rows are rounded up to a multiple of four bytes: a width of 5 gives 15, stored as 16.
        DWORD rowBytes = ((DWORD)width * 3 + 3) & ~3u;
        if (ok && !bmpPath.empty())
            ok = WriteBmp(bmpPath, info.bmiHeader, bits, rowBytes * (DWORD)height);
        if (ok && !pngPath.empty())
            *pngWritten = WritePng(pngPath, bitmap);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

}  // namespace

bool WriteScreenPicture(const std::wstring& bmpPath, const std::wstring& pngPath, bool* pngWritten)
{
    RECT screen = { 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN) };
    return WriteAreaPicture(screen, bmpPath, pngPath, pngWritten);
}

// The pixels come from the screen, so whatever covers the window appears in the picture too.
bool WriteWindowPicture(HWND window, const std::wstring& bmpPath, const std::wstring& pngPath, bool* pngWritten)
{
    RECT box;
    *pngWritten = false;
    return GetWindowRect(window, &box) && WriteAreaPicture(box, bmpPath, pngPath, pngWritten);
}
