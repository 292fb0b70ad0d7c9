// The about page, whose picture carries the installed package version, and
// the banner: a picture with transparency blended once over the dialog's own
// background, then painted by the subclassed banner control.
#include <windows.h>

#include "applet.h"
#include "install.h"
#include "resource_ids.h"
#include "textutil.h"

WNDPROC SavedBannerProc;

namespace {

HWND AboutPage;            // the first about page of the dialog
HBITMAP ComposedBanner;
HBITMAP BannerBackground;  // the pixels behind the banner control, captured once

const uint8_t BannerTint[3] = { 0x86, 0xF7, 0x8B };

INT_PTR OnInitAboutPage(HWND page)
{
    if (!AboutPage)
        AboutPage = page;
    HBITMAP picture = (HBITMAP)LoadImageW(ResourceLibrary, MAKEINTRESOURCEW(IDB_ABOUT_PICTURE),
                                          IMAGE_BITMAP, 0, 0, 0);
    if (picture) {
        HDC dc = CreateCompatibleDC(nullptr);
        HFONT font = CreateGuiFont(0);
        HGDIOBJ oldBitmap = SelectObject(dc, picture);
        HGDIOBJ oldFont = SelectObject(dc, font);
        WCHAR version[256];
        if (GetComponentVersionText(4, version, 256)) {
            WCHAR text[260] = L"v. ";
            AppendWideBounded(text, version, 260);
            RECT none = {};
            ExtTextOutW(dc, 425, 14, 0, &none, text, (UINT)WideLength(text), nullptr);
        }
        SelectObject(dc, oldFont);
        DeleteObject(font);
        SelectObject(dc, oldBitmap);
        DeleteDC(dc);
        HBITMAP previous = (HBITMAP)SendDlgItemMessageW(page, IDC_ABOUT_PICTURE, STM_SETIMAGE,
                                                        IMAGE_BITMAP, (LPARAM)picture);
        if (previous && previous != picture)
            DeleteObject(previous);
    }
    if (EnableThemeDialogTextureAddress)
        EnableThemeDialogTextureAddress(AboutPage, 6);
    return TRUE;
}

INT_PTR CALLBACK AboutPageProc(HWND page, UINT message, WPARAM, LPARAM)
{
    if (message == WM_INITDIALOG)
        return OnInitAboutPage(page);
    return FALSE;
}

}  // namespace

int GetComponentVersionText(int kind, WCHAR* out, size_t capacity)
{
    if (kind != 4 || !out || !capacity)
        return 0;
    WCHAR* text = nullptr;
    if (!ReadRegistryString(VALUE_PACKAGE_VERSION, &text))
        return 0;
    CopyWideBounded(out, text, capacity);
    FreeRegistryString(text);
    return 1;
}

HWND CreateAboutPage(HWND parent)
{
    HWND page = CreateDialogParamW(ResourceLibrary, MAKEINTRESOURCEW(IDD_ABOUT_PAGE), parent, AboutPageProc, 0);
    PlacePage(page);
    return page;
}

void ComposeBanner(int emphasis)
{
    if (!FirstPaintDone || !DialogWindow)
        return;
    if (ComposedBanner) {
        DeleteObject(ComposedBanner);
        ComposedBanner = nullptr;
    }
    HBITMAP image = (HBITMAP)LoadImageW(AppletModule, MAKEINTRESOURCEW(401), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    HBITMAP mask = (HBITMAP)LoadImageW(AppletModule, MAKEINTRESOURCEW(400), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    DibDescription imageDib = {}, maskDib = {}, backgroundDib = {};
    if (!image || !DescribeDib(image, &imageDib)) {
        if (image)
            DeleteObject(image);
        if (mask)
            DeleteObject(mask);
        return;
    }
    int intensity = emphasis ? 128 : 1;
    if (!BannerBackground) {
        HWND banner = GetDlgItem(DialogWindow, IDC_BANNER);
        HDC dc = GetDC(banner);
        BannerBackground = CaptureDcToDib(dc, 0, 0, imageDib.width, imageDib.height);
        ReleaseDC(banner, dc);
    }
    DescribeDib(BannerBackground, &backgroundDib);
    if (mask && DescribeDib(mask, &maskDib))
        BlendColorThroughMask(&imageDib, &maskDib, BannerTint, BannerBackground ? &backgroundDib : nullptr, intensity);
    if (mask)
        DeleteObject(mask);
    ComposedBanner = image;
}

LRESULT CALLBACK BannerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT && ComposedBanner) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        HDC memory = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(memory, ComposedBanner);
        BITMAP info;
        GetObjectW(ComposedBanner, sizeof info, &info);
        BitBlt(dc, 0, 0, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
        SelectObject(memory, old);
        DeleteDC(memory);
        EndPaint(window, &paint);
    }
    if (!SavedBannerProc)
        return DefWindowProcW(window, message, wParam, lParam);
    return CallWindowProcW(SavedBannerProc, window, message, wParam, lParam);
}

void ResetAboutPage()
{
    AboutPage = nullptr;
    if (ComposedBanner)
        DeleteObject(ComposedBanner);
    ComposedBanner = nullptr;
    if (BannerBackground)
        DeleteObject(BannerBackground);
    BannerBackground = nullptr;
}
