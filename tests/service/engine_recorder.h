// EngineCallRecorder.exe: the engine's own start-up (its WinMain and every
// engine object) with a few system calls watched.  Each watched call is
// written as one line to a log in the Wine prefix, and a call named in the
// fault list fails instead of reaching the system.  This shows what the
// service manager under Wine does not keep (the type in a status report,
// failure actions, event-log entries) and produces failures that Wine cannot
// be made to give on demand.
//
//   HKLM\Software\Kestrin Tests\Engine Call Recorder
//        "Fail"  REG_SZ  names of calls that fail, separated by blanks
//
// Log lines: "<process id> <call> key=value key=value ...", one per call,
// appended by every recorder process of the prefix (recorder_log.cpp).
#ifndef KESTRIN_ENGINE_RECORDER_H
#define KESTRIN_ENGINE_RECORDER_H

#define RECORDER_SETTINGS_KEY "Software\\Kestrin Tests\\Engine Call Recorder"
#define RECORDER_FAIL_VALUE   "Fail"
#define RECORDER_LOG_PATH     "C:\\engine-calls.log"
#define RECORDER_IMAGE_NAME   "EngineCallRecorder.exe"
#define RECORDER_LOG_LOCK_NAME "KestrinTestRecorderLog"
#define RECORDER_LOG_LOCK_MS   5000

// RecorderLogWriter.exe <count>: appends count lines to the log,
// "<process id> writer index=<i>".  It releases the ready semaphore, then
// waits for the go event (both made by the test, 20 s at most), so that
// several writers start appending at once.
#define RECORDER_WRITER_IMAGE_NAME "RecorderLogWriter.exe"
#define RECORDER_WRITER_READY_NAME "KestrinTestRecorderWriterReady"
#define RECORDER_WRITER_GO_NAME    "KestrinTestRecorderWriterGo"

// Opens the lock that the prefix's recorders share; once, before the first line.
void OpenRecorderLog();
// Appends line (ending in a newline) to the log whole, the last error kept.
void AppendRecorderLine(const char* line);

#endif
