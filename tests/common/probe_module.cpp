// A library module of the wide build, loaded by the tests from a folder of its
// own, so that the resource library is looked for beside this module rather
// than beside the program.
#include <windows.h>

#include "install.h"
#include "resource_ids.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

// 1 with string 175 of the resource library this module finds, else 0.
extern "C" __declspec(dllexport) int ProbeResourceText(WCHAR* text, int capacity)
{
    text[0] = 0;
    HMODULE library = LoadResourceLibrary((HMODULE)&__ImageBase);
    if (!library)
        return 0;
    LoadStringW(library, IDS_SERVICE_NAME, text, capacity);
    FreeResourceLibrary(library);
    return 1;
}

// GetModuleFolder of this module.
extern "C" __declspec(dllexport) int ProbeModuleFolder(WCHAR* folder, int capacity)
{
    return GetModuleFolder((HMODULE)&__ImageBase, folder, (size_t)capacity);
}
