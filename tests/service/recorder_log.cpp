// The recorders' log, written by EngineCallRecorder.exe and RecorderLogWriter.exe.
#include <windows.h>
#include <string.h>

#include "engine_recorder.h"

// Every recorder process of the prefix (the service and the commands run
// beside it) appends to the one log.  Wine's append looks up the file's size,
// then writes at that offset: two processes appending at once both write at
// the same end, and the longer line wipes out the other.  So each append is
// made whole under a mutex the recorders share.  A recorder that died holding
// it leaves it abandoned, which the next one still gets.
static HANDLE LogLock;

void OpenRecorderLog()
{
    LogLock = CreateMutexA(nullptr, FALSE, RECORDER_LOG_LOCK_NAME);
}

void AppendRecorderLine(const char* line)
{
    DWORD keep = GetLastError();
    DWORD locked = LogLock ? WaitForSingleObject(LogLock, RECORDER_LOG_LOCK_MS) : WAIT_FAILED;
    HANDLE log = CreateFileA(RECORDER_LOG_PATH, FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log != INVALID_HANDLE_VALUE) {
        DWORD written;
        WriteFile(log, line, (DWORD)strlen(line), &written, nullptr);
        CloseHandle(log);
    }
    if (locked == WAIT_OBJECT_0 || locked == WAIT_ABANDONED)
        ReleaseMutex(LogLock);
    SetLastError(keep);
}
