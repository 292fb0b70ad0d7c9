/* One small program per case of the binary check: each imports, or only looks
   up, what its case names, so that the check's verdict on it is known. */
#include <windows.h>
#include <string.h>
#if defined(FIXTURE_DWM_IMPORT)
#include <dwmapi.h>
#endif

int main(void)
{
#if defined(FIXTURE_SRW_IMPORT)
    static SRWLOCK lock = SRWLOCK_INIT;
    AcquireSRWLockExclusive(&lock);
    ReleaseSRWLockExclusive(&lock);
    return 0;
#elif defined(FIXTURE_SRW_LOOKUP)
    /* Looked up at run time: loads on XP, which simply finds no such function. */
    return GetProcAddress(GetModuleHandleA("kernel32.dll"), "AcquireSRWLockExclusive") != NULL;
#elif defined(FIXTURE_MSVCRT_S_IMPORT)
    char text[8];
    strcpy_s(text, sizeof(text), "x");
    return text[0];
#elif defined(FIXTURE_DWM_IMPORT)
    BOOL composed = FALSE;
    return DwmIsCompositionEnabled(&composed) == S_OK;
#else
    return (int)GetTickCount() & 1;
#endif
}
