/*
 * Turns a GDI bitmap into an image file within a single call: GDI+ is started, the bitmap is
 * wrapped in a GDI+ image, the chosen encoder writes it, and everything is torn down again. No
 * GDI+ state outlives the call, and the caller keeps ownership of the bitmap.
 */
#include "gdiplus_save.h"

// The flat GDI+ functions, declared here because mingw's GDI+ headers are
// made for its C++ wrapper classes.
struct GdiplusStartupInputFlat {
    UINT32 GdiplusVersion;
    void*  DebugEventCallback;
    BOOL   SuppressBackgroundThread;
    BOOL   SuppressExternalCodecs;
};

extern "C" {
int WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInputFlat* input, void* output);
void WINAPI GdiplusShutdown(ULONG_PTR token);
int WINAPI GdipCreateBitmapFromHBITMAP(HBITMAP bitmap, HPALETTE palette, void** image);
int WINAPI GdipSaveImageToFile(void* image, const WCHAR* file, const CLSID* encoder, const void* parameters);
int WINAPI GdipDisposeImage(void* image);
}

const CLSID GdiplusJpegEncoder = { 0x557CF401, 0x1A04, 0x11D3, { 0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E } };
const CLSID GdiplusPngEncoder  = { 0x557CF406, 0x1A04, 0x11D3, { 0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E } };

int SaveBitmapThroughGdiplus(HBITMAP bitmap, const WCHAR* path, const CLSID* encoder)
{
    ULONG_PTR token = 0;
    // Interface version 1 with the background thread left on, which is why GdiplusStartup may be
    // given no output structure.
    GdiplusStartupInputFlat input = { 1, NULL, FALSE, FALSE };
    if (GdiplusStartup(&token, &input, NULL) != 0)
        return -1;
    void* image = NULL;
    int status = GdipCreateBitmapFromHBITMAP(bitmap, NULL, &image);
    if (status == 0)
        status = GdipSaveImageToFile(image, path, encoder, NULL);
    // The image must go before GdiplusShutdown; it is still NULL when it could not be created.
    if (image)
        GdipDisposeImage(image);
    GdiplusShutdown(token);
    return status;
}
