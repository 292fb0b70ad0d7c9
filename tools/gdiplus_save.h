// Saving a GDI bitmap as a JPEG or PNG file through the system's GDI+, for
// the build tools that draw pictures (factory pictures, the demo's screen).
#ifndef KESTRIN_GDIPLUS_SAVE_H
#define KESTRIN_GDIPLUS_SAVE_H

#include <windows.h>

extern const CLSID GdiplusJpegEncoder;
extern const CLSID GdiplusPngEncoder;

// 0 when the file was written, else the GDI+ status (or -1 when GDI+ does
// not start).
int SaveBitmapThroughGdiplus(HBITMAP bitmap, const WCHAR* path, const CLSID* encoder);

#endif
