// RecorderLogWriter.exe: see engine_recorder.h.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include "engine_recorder.h"

// Appends numbered lines to the shared log once the test gives the go, and tells by its exit code
// how far it got: 2 without the two objects, 3 without a go, 0 at the end.
int main(int argc, char** argv)
{
    int count = argc > 1 ? atoi(argv[1]) : 0;
    OpenRecorderLog();
    HANDLE ready = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, RECORDER_WRITER_READY_NAME);
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, RECORDER_WRITER_GO_NAME);
    if (!ready || !go)
        return 2;
    ReleaseSemaphore(ready, 1, nullptr);
    if (WaitForSingleObject(go, 20000) != WAIT_OBJECT_0)
        return 3;
    for (int i = 0; i < count; ++i) {
        char line[64];
        snprintf(line, sizeof line, "%lu writer index=%d\n", GetCurrentProcessId(), i);
        AppendRecorderLine(line);
    }
    return 0;
}
