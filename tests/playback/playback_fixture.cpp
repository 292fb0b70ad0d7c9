#include "playback_fixture.h"

#include "kestrin_types.h"
#include "macros.h"
#include "messages.h"
#include "prefs.h"
#include "prefs_fixture.h"
#include "reader_fence.h"

namespace playback_test {

using inject_test::RecordedEvent;

namespace {

std::wstring MacroFolderPath()
{
    // The string is copied before it goes back to the process heap; a null result would become an
    // empty path.
    WCHAR* folder = nullptr;
    GetMacroFolder(&folder);
    std::wstring path(folder ? folder : L"");
    HeapFree(GetProcessHeap(), 0, folder);
    return path;
}

bool CreateFolderChain(const std::wstring& path)
{
    // The search starts at index 3 to step over a drive root such as C:\. For C:\a\b the first
    // round creates C:\a and the second, where no further backslash is found, the whole path.
    // Results of the single calls are ignored because folders that already exist make them fail;
    // the attribute check at the end decides.
    for (size_t at = path.find(L'\\', 3); ; at = path.find(L'\\', at + 1)) {
        std::wstring part = path.substr(0, at);
        CreateDirectoryW(part.c_str(), nullptr);
        if (at == std::wstring::npos)
            break;
    }
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring SystemFile(const wchar_t* name)
{
    WCHAR folder[MAX_PATH];
    GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder) + L"\\" + name;
}

// A top-level window of that class in that process.
HWND FindProcessWindow(const wchar_t* className, DWORD processId)
{
    // Passing the previous window as the starting point moves on to the next one of the class, so
    // a window of the same class in another process is passed over. Null means none exists yet,
    // which is why StartAll polls this.
    for (HWND window = FindWindowExW(nullptr, nullptr, className, nullptr); window != nullptr;
         window = FindWindowExW(nullptr, window, className, nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == processId)
            return window;
    }
    return nullptr;
}

void StopProcess(helper_test::Process& process, HWND window)
{
    if (!process.Running())
        return;
    // A posted WM_QUIT only ends the message loop.
    if (window != nullptr)
        PostMessageW(window, WM_QUIT, 0, 0);
    // With no window known nothing was posted, so the full ten seconds may pass before the process
    // is killed.
    if (!process.WaitExit(10000))
        process.Kill();
}

}  // namespace

std::wstring MacroPath(const wchar_t* name)
{
    return MacroFolderPath() + L"\\" + name;
}

bool WriteMacro(const wchar_t* name, const std::vector<macrofixture::StepRow>& steps, uint8_t status)
{
    if (!CreateFolderChain(MacroFolderPath()))
        return false;
    macrofixture::HeaderRow header = macrofixture::PlainHeader(name);
    header.status = status;
    header.severalGroups = 1;
    return macrofixture::WriteBytes(MacroPath(name), macrofixture::MacroFileBytes(header, steps));
}

std::string Tap(const std::string& key, const std::vector<std::string>& modifiers)
{
    // Tap("K", {"Shift", "Ctrl"}) gives "+Shift +Ctrl +K -K -Shift -Ctrl": the modifiers are
    // released in the order they were pressed, not in reverse.
    std::vector<std::string> parts;
    for (const std::string& m : modifiers)
        parts.push_back("+" + m);
    parts.push_back("+" + key);
    parts.push_back("-" + key);
    for (const std::string& m : modifiers)
        parts.push_back("-" + m);
    return Seq(parts);
}

size_t TokenCount(const std::string& described)
{
    size_t n = 0;
    // Counts the places where a non-blank follows a blank or the start, so "+A -A" gives 2 and an
    // empty text 0.
    for (size_t i = 0; i < described.size(); i++)
        if (described[i] != ' ' && (i == 0 || described[i - 1] == ' '))
            n++;
    return n;
}

std::string Seq(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& p : parts) {
        // Skipping empty parts keeps double blanks out, which would break the exact text
        // comparison. A part may itself be a joined sequence.
        if (p.empty())
            continue;
        if (!out.empty())
            out += ' ';
        out += p;
    }
    return out;
}

void PlaybackTest::StartAll(const std::vector<MacroButton>& buttons, Front front)
{
    InitPrivateMessageNumbers();
    ASSERT_TRUE(WriteMacro(L"Marker", { macrofixture::Keystroke(0, kMarkerKey, kGroupSingle) }));

    prefs_fixture::RecordSpec record;
    record.name = L"Playback";
    record.program = L"*";
    record.nType = kType;
    record.unitSelector = UNIT_SELECT_ALL;
    std::vector<MacroButton> all = buttons;
    all.push_back(MacroButton{ kMarkerButton, L"Marker", 0 });
    for (const MacroButton& b : all) {
        prefs_fixture::ControlSpec control = {};
        control.code = CONTROL_BUTTON + b.button;
        control.action = ACTION_MACRO;
        control.interval = b.restartMs;
        control.macroFile = b.macro;
        record.controls.push_back(control);
    }
    ASSERT_TRUE(prefs_fixture::WritePreferenceFile(std::vector<prefs_fixture::RecordSpec>{ record }))
        << "the preference file could not be written";

    ASSERT_TRUE(folder.Copy(helper_test::ShippedBinFolder() + L"\\KestrinHelper.exe", L"KestrinHelper.exe"));
    ASSERT_TRUE(folder.Copy(helper_test::TwinFolder() + L"\\KestrinEngine.exe", L"KestrinEngine.exe"));
    ASSERT_TRUE(folder.Copy(helper_test::TwinFolder() + L"\\VelmoraKestrinResources.dll",
                            L"VelmoraKestrinResources.dll"));

    // With notepad in front the recorder keeps to its hooks; otherwise its
    // own window is the program in front.
    ASSERT_TRUE(recorder.Start(20000, front == Front::Notepad)) << "KeyRecorder did not start";

    if (front == Front::Notepad) {
        ASSERT_TRUE(notepad.Start(L"\"" + SystemFile(L"notepad.exe") + L"\""));
        ASSERT_TRUE(helper_test::WaitUntil([&] {
            return (notepadWindow = FindProcessWindow(L"Notepad", notepad.Id())) != nullptr;
        }, 20000)) << "notepad made no window";
        ASSERT_TRUE(helper_test::WaitUntil([&] {
            return (notepadEdit = FindWindowExW(notepadWindow, nullptr, L"Edit", nullptr)) != nullptr;
        }, 5000)) << "notepad has no edit field";
        bool inFront = helper_test::WaitUntil([&] {
            if (GetForegroundWindow() == notepadWindow)
                return true;
            SetForegroundWindow(notepadWindow);
            return false;
        }, 10000);
        ASSERT_TRUE(inFront) << "notepad did not come to the front";
    } else {
        ASSERT_TRUE(helper_test::WaitUntil([&] { return GetForegroundWindow() == recorder.Window(); }, 10000))
            << "the recorder's window is not in front";
    }

    controller = CreateVirtualController(kType, "playback-unit-1");
    ASSERT_NE(nullptr, controller);
    ASSERT_EQ(1, PlugVirtualController(controller, 1));

    // The helper starts the engine from its folder at its second tick, as
    // on a user's machine.  An engine started before the helper learns the
    // helper's window only when it opens a controller or from a first
    // heartbeat, which it does not answer: unless the controller was opened
    // before that heartbeat came, the helper's next tick restarts the engine
    // under the test.
    ASSERT_TRUE(helper.Start(L"\"" + folder.File(L"KestrinHelper.exe") + L"\"", folder.Path()));
    helperWindow = helper_test::WaitForWindow(L"VLQ Kestrin Helper", L"VLQ Kestrin Helper", 20000);
    ASSERT_NE(nullptr, helperWindow) << "the helper made no window";
    engineWindow = helper_test::WaitForWindow(L"VLQ Kestrin Engine", L"VLQ Kestrin Engine", 20000);
    ASSERT_NE(nullptr, engineWindow) << "the helper started no engine";
    DWORD engineId = 0;
    GetWindowThreadProcessId(engineWindow, &engineId);
    ASSERT_TRUE(engine.Open(engineId)) << "the engine's process could not be opened";
    ASSERT_EQ(1, WaitVirtualControllerOpened(controller, 1, 10000)) << "the engine did not open the controller";
    // The first report after the open is the reader's baseline.
    ASSERT_EQ(1, SendVirtualState(controller, 0, 0, 0));

    // The helper selects the record once the engine lists the controller:
    // behind the fence the selection is in force.
    ASSERT_TRUE(HelperFence());

    // These cases are about playback, not engine supervision: on a loaded
    // machine one heartbeat answered a little late makes the helper restart
    // the engine, and the presses made meanwhile are lost.  The helper holds
    // its tick while the session is away from the console; the reply to the
    // sent message means the tick is held.  The helper's tick has done all
    // it does here: the engine is found, and the program in front was in
    // front before the helper started.
    DWORD_PTR ignored = 0;
    ASSERT_NE(0, SendMessageTimeoutW(helperWindow, WM_WTSSESSION_CHANGE, WTS_CONSOLE_DISCONNECT, 0,
                                     SMTO_ABORTIFHUNG, 10000, &ignored))
        << "the helper did not take the session change";
    ASSERT_EQ(Tap("0x87"), PressThenMarker(kMarkerButton)) << "the marker button played nothing";
}

void PlaybackTest::TearDown()
{
    // Also runs after StartAll gave up halfway, so the controller may still be null and some
    // processes may not have been started.
    if (controller)
        DestroyVirtualController(controller);
    controller = nullptr;
    // The helper first: it would start the engine again.
    StopProcess(helper, helperWindow);
    StopProcess(engine, engineWindow);
    // Killed, not closed, since notepad with typed text would ask whether to save it.
    notepad.Kill();
    recorder.Stop();
}

void PlaybackTest::Press(int button)
{
    ASSERT_EQ(1, SendVirtualState(controller, 0, 0, (uint16_t)(buttons_ | (1u << button))))
        << "the report reached no reader" << (engine.Running() ? "" : "; the engine process has ended");
    ASSERT_EQ(1, SendVirtualState(controller, 0, 0, buttons_))
        << "the report reached no reader" << (engine.Running() ? "" : "; the engine process has ended");
}

std::vector<RecordedEvent> PlaybackTest::EventsSince(size_t mark, size_t count, DWORD timeoutMs)
{
    recorder.WaitForCount(mark + count, timeoutMs);
    EXPECT_TRUE(HelperFence()) << "the helper did not answer behind the presses";
    return recorder.HookEvents(mark);
}

bool PlaybackTest::HelperFence()
{
    std::string failure = ktest::FenceThroughHelper(helperWindow, engineWindow, controller, 0, 0, &buttons_,
                                                    MakeSdkDeviceKey(kType, 1));
    EXPECT_EQ("", failure) << (engine.Running() ? "" : "; the engine process has ended");
    return failure.empty();
}

std::string PlaybackTest::PlayedSince(size_t mark, size_t count, DWORD timeoutMs)
{
    return inject_test::DescribeAll(EventsSince(mark, count, timeoutMs));
}

std::string PlaybackTest::PressAndWait(int button, const std::string& expected)
{
    // Taken before the press, since keys may reach the hook before Press returns. The expected
    // text only supplies the number of events to wait for, 2 for Tap("A"); comparing is left to
    // the caller.
    size_t mark = Mark();
    Press(button);
    return PlayedSince(mark, TokenCount(expected));
}

std::string PlaybackTest::PressThenMarker(int button)
{
    size_t mark = Mark();
    Press(button);
    if (button != kMarkerButton)
        Press(kMarkerButton);
    size_t end = 0;
    bool came = recorder.WaitFor([&](const std::vector<RecordedEvent>& events) {
        for (size_t i = mark; i < events.size(); i++)
            if (events[i].vk == kMarkerKey && events[i].KeyUp()) {
                end = i + 1;
                return true;
            }
        return false;
    }, 15000);
    std::vector<RecordedEvent> events = recorder.HookEvents(mark);
    if (came)
        events.resize(end - mark);
    return inject_test::DescribeAll(events);
}

std::wstring PlaybackTest::FrontText()
{
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(notepadEdit, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
        return L"<no answer>";
    // One more than the length, for the terminator. Should the text grow between the two messages,
    // the copy is cut to this buffer; if the second message gets no answer, got stays 0 and the
    // result is empty.
    std::vector<WCHAR> text(length + 1);
    DWORD_PTR got = 0;
    SendMessageTimeoutW(notepadEdit, WM_GETTEXT, text.size(), (LPARAM)text.data(), SMTO_ABORTIFHUNG, 5000, &got);
    return std::wstring(text.data(), got);
}

bool PlaybackTest::WaitForFrontText(const std::wstring& expected, DWORD timeoutMs)
{
    // Polls because a low-level hook sees a key before the program in front has handled it, so the
    // text can lag behind the recorded events.
    return helper_test::WaitUntil([&] { return FrontText() == expected; }, timeoutMs);
}

}  // namespace playback_test
