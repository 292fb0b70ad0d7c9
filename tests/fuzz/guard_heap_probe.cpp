// Touches a block of the guard-page heap as its argument says, so that a test
// in another process can see which touches end the program:
//   inside      every byte of a block, a resize keeping them: exits 0
//   past        reads the first byte past a block
//   write-past  writes it
//   freed       reads a block after its free
//   twice       frees a block twice
// A fault ends the program with its exception code, as an unhandled fault
// does on Windows (no debugger is started for it).
#include <windows.h>
#include <string.h>

#include "heap.h"

static LONG WINAPI EndWithCode(EXCEPTION_POINTERS* info)
{
    TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

int main(int argc, char** argv)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(EndWithCode);
    const char* what = argc > 1 ? argv[1] : "";
    const SIZE_T size = 37;
    volatile BYTE* block = (volatile BYTE*)AllocZeroed(size);
    if (!block)
        return 2;
    if (strcmp(what, "inside") == 0) {
        int sum = 0;
        for (SIZE_T i = 0; i < size; ++i) {
            sum += block[i];
            block[i] = (BYTE)i;
        }
        BYTE* grown = (BYTE*)ResizeZeroed((void*)block, 5000);
        for (SIZE_T i = 0; grown && i < 5000; ++i)
            sum += grown[i] != (i < size ? (BYTE)i : 0);
        volatile BYTE* empty = (volatile BYTE*)AllocZeroed(0);
        ReleaseBlock(grown);
        ReleaseBlock((void*)empty);
        return grown && empty && sum == 0 ? 0 : 1;
    }
    if (strcmp(what, "past") == 0)
        return block[size] + 10;
    if (strcmp(what, "write-past") == 0) {
        block[size] = 1;
        return 10;
    }
    if (strcmp(what, "freed") == 0) {
        ReleaseBlock((void*)block);
        return block[0] + 10;
    }
    if (strcmp(what, "twice") == 0) {
        ReleaseBlock((void*)block);
        ReleaseBlock((void*)block);
        return 10;
    }
    return 3;
}
