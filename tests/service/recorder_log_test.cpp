// The recorders' log, from which the service tests read what the engine
// asked of the system: a line lost there would fail a test of the engine.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "engine_recorder.h"
#include "service_fixture.h"

// Starts several writer processes, holds them until each has reported ready, then releases them
// together so that their appends collide. The log is read back and split by process id, and each
// process must show its indices 0 to 2999, in order and with none missing.
TEST(RecorderLog, keeps_every_line_of_processes_appending_at_once)
{
    const int kWriters = 4;
    const int kLines = 3000;
    // Both objects must exist before a writer starts, since the writer only opens them by name and
    // exits with 2 if one is absent.
    HANDLE ready = CreateSemaphoreA(nullptr, 0, kWriters, RECORDER_WRITER_READY_NAME);
    // Manual reset, so that one SetEvent frees all four writers.
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, RECORDER_WRITER_GO_NAME);
    ASSERT_NE(ready, nullptr);
    ASSERT_NE(go, nullptr);
    ChildProcess writers[kWriters];
    for (ChildProcess& writer : writers)
        ASSERT_TRUE(writer.Start(RecorderLogWriterPath(), std::to_string(kLines)));
    for (int i = 0; i < kWriters; ++i)
        ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
    SetEvent(go);
    for (ChildProcess& writer : writers) {
        ASSERT_TRUE(writer.Wait(60000));
        EXPECT_EQ(writer.ExitCode(), 0u);
    }
    CloseHandle(go);
    CloseHandle(ready);

    std::vector<RecordedCall> calls = ReadRecordedCalls();
    for (ChildProcess& writer : writers) {
        std::vector<std::string> indices;
        for (const RecordedCall& call : calls)
            if (call.processId == writer.Id() && call.call == "writer")
                indices.push_back(call.Get("index"));
        ASSERT_EQ(indices.size(), (size_t)kLines) << "process " << writer.Id();
        for (int i = 0; i < kLines; ++i)
            ASSERT_EQ(indices[i], std::to_string(i)) << "process " << writer.Id();
    }
}
