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
// appended by every recorder process of the prefix.
#ifndef KESTRIN_ENGINE_RECORDER_H
#define KESTRIN_ENGINE_RECORDER_H

#define RECORDER_SETTINGS_KEY "Software\\Kestrin Tests\\Engine Call Recorder"
#define RECORDER_FAIL_VALUE   "Fail"
#define RECORDER_LOG_PATH     "C:\\engine-calls.log"
#define RECORDER_IMAGE_NAME   "EngineCallRecorder.exe"

#endif
