// KestrinNotepadDemo.exe: the product at work, for people to watch.  It
// installs the session helper, the engine (its twin, which finds virtual
// controllers where the shipped one finds USB devices), the resource library
// and the factory settings into "C:\Program Files\Velmora Design\Kestrin",
// writes a preference file, starts the helper - which starts the engine - and
// Wine's notepad, then plugs a virtual KestrinMAX and works its buttons, jog
// wheel and ring.  The helper selects the record for the program in front,
// the engine injects its keys, and notepad's text and caret are read back
// after every control.  At the end every process is stopped as the setup
// utility stops them: a WM_QUIT sent to the helper, which passes it to the
// engine.  Before that, the user's journey: the configuration dialog, opened
// through Control Panel, gives a button of notepad's record a new keystroke
// typed into its capture field, OK saves it, and the next press of the button
// types the new keystroke into notepad.
//
//   KestrinNotepadDemo.exe [picture [page picture]]
//
// picture: a path without extension; the screen after the typing is written
// to picture.bmp and picture.png, the dialog with the new keystroke to page
// picture.bmp and .png.  Exit code 0 when notepad holds what the controls
// were meant to produce, the new keystroke included, and every process ended.
#include <windows.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "demo.h"
#include "install.h"
#include "kestrin_types.h"
#include "prefs.h"
#include "vcontroller.h"

namespace {

const uint16_t kType = 2;                   // KestrinMAX: 13 buttons, jog, ring
const char kIdentity[] = "demo-max-0001";   // the controller of the demo's first step
const DWORD kStartMs = 20000;
const DWORD kStepMs = 5000;
const DWORD kQuietMs = 400;

// ---- notepad, seen from outside ----

struct NotepadState {
    std::wstring text;
    DWORD caret = 0;     // character position
    DWORD line = 0;      // 0-based
    DWORD column = 0;
    bool answered = false;

    bool operator==(const NotepadState& o) const
    {
        return answered == o.answered && text == o.text && caret == o.caret;
    }
};

NotepadState ReadNotepad(HWND edit)
{
    NotepadState s;
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(edit, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 3000, &length))
        return s;
    std::vector<WCHAR> text(length + 1);
    DWORD_PTR got = 0;
    DWORD_PTR selection = 0, line = 0, lineStart = 0;
    if (!SendMessageTimeoutW(edit, WM_GETTEXT, text.size(), (LPARAM)text.data(), SMTO_ABORTIFHUNG, 3000, &got) ||
        !SendMessageTimeoutW(edit, EM_GETSEL, 0, 0, SMTO_ABORTIFHUNG, 3000, &selection))
        return s;
    s.text.assign(text.data(), got);
    s.caret = HIWORD(selection);
    SendMessageTimeoutW(edit, EM_LINEFROMCHAR, s.caret, 0, SMTO_ABORTIFHUNG, 3000, &line);
    SendMessageTimeoutW(edit, EM_LINEINDEX, line, 0, SMTO_ABORTIFHUNG, 3000, &lineStart);
    s.line = (DWORD)line;
    s.column = s.caret - (DWORD)lineStart;
    s.answered = true;
    return s;
}

// Waits until notepad's state has not changed for a while (the engine works
// on a thread of its own, a little behind the reports).
NotepadState SettledNotepad(HWND edit)
{
    NotepadState last = ReadNotepad(edit);
    DWORD lastChange = GetTickCount();
    WaitUntil([&] {
        NotepadState now = ReadNotepad(edit);
        if (!(now == last)) {
            last = now;
            lastChange = GetTickCount();
        }
        return GetTickCount() - lastChange >= kQuietMs;
    }, kStepMs);
    return last;
}

std::string Shown(const std::wstring& text)
{
    std::string out;
    for (WCHAR c : text) {
        if (c == L'\r')
            continue;
        if (c == L'\n')
            out += "\\n";
        else
            out += c < 0x80 ? (char)c : '?';
    }
    return "\"" + out + "\"";
}

std::wstring LineOf(const std::wstring& text, size_t n)
{
    size_t start = 0;
    for (size_t i = 0; i < n; i++) {
        start = text.find(L"\r\n", start);
        if (start == std::wstring::npos)
            return L"";
        start += 2;
    }
    size_t end = text.find(L"\r\n", start);
    return text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

size_t LineCount(const std::wstring& text)
{
    size_t n = 1;
    for (size_t at = text.find(L"\r\n"); at != std::wstring::npos; at = text.find(L"\r\n", at + 2))
        n++;
    return n;
}

HWND FindProcessWindow(const wchar_t* className, DWORD processId)
{
    for (HWND w = FindWindowExW(nullptr, nullptr, className, nullptr); w; w = FindWindowExW(nullptr, w, className, nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == processId)
            return w;
    }
    return nullptr;
}

// Brings the window to the front, as a click on it would.
bool BringToFront(HWND window)
{
    return WaitUntil([&] {
        if (GetForegroundWindow() == window)
            return true;
        SetForegroundWindow(window);
        return false;
    }, 10000, 100);
}

// ---- the controller and what its controls do ----

const AppRecord* NotepadRecord;
const AppRecord* DefaultRecord;

struct Controller {
    VirtualController* device = nullptr;
    int ring = 0;
    uint8_t jog = 0;

    ~Controller()
    {
        if (device)
            DestroyVirtualController(device);
    }
    bool Send(uint16_t buttons) { return SendVirtualState(device, ring, jog, buttons) >= 1; }
};

enum class Kind { Button, Jog, Ring };

struct Step {
    Kind kind;
    int value;            // button number, jog steps (+1 / -1), ring position
    const char* expected; // what notepad should show afterwards, in words
    bool (*holds)(const NotepadState&);
};

std::string ControlName(const Step& step, int ringBefore)
{
    char name[64];
    switch (step.kind) {
    case Kind::Button:
        snprintf(name, sizeof name, "button %d", step.value);
        break;
    case Kind::Jog:
        snprintf(name, sizeof name, "jog one step %s", step.value < 0 ? "back" : "forward");
        break;
    case Kind::Ring:
        if (step.value == 0)
            snprintf(name, sizeof name, "ring back to rest");
        else
            snprintf(name, sizeof name, "ring turned %s to %+d", step.value < ringBefore ? "left" : "right",
                     step.value);
        break;
    }
    return name;
}

int ControlCode(const Step& step)
{
    switch (step.kind) {
    case Kind::Button: return CONTROL_BUTTON + step.value;
    case Kind::Jog:    return step.value < 0 ? CONTROL_JOG_BACK : CONTROL_JOG_FORWARD;
    case Kind::Ring:   return CONTROL_RING_POSITION + step.value;
    }
    return CONTROL_BUTTON;
}

std::string ActionText(const AppRecord* record, int code)
{
    if (!record)
        return "-";
    const ControlRecord& c = record->controls[code];
    std::string out = DescribeAction(c);
    std::string label = Narrow(c.label, RECORD_TEXT_CHARS);
    if (!label.empty())
        out += "  \"" + label + "\"";
    return out;
}

// One line per control: what it is, what the record says it does, and
// notepad's text and caret afterwards (line and column counted from 1, as
// notepad's status bar shows them).
void PrintStep(const std::string& control, const std::string& action, const NotepadState& state)
{
    Say("  %-24s %-37s -> %-36s line %lu, col %lu\n", control.c_str(), action.c_str(), Shown(state.text).c_str(),
        state.line + 1, state.column + 1);
}

bool Perform(Controller& controller, const Step& step)
{
    switch (step.kind) {
    case Kind::Button:
        return controller.Send((uint16_t)(1u << step.value)) && controller.Send(0);
    case Kind::Jog:
        controller.jog = (uint8_t)(controller.jog + step.value);
        return controller.Send(0);
    case Kind::Ring:
        controller.ring = step.value;
        return controller.Send(0);
    }
    return false;
}

const std::wstring kHello = L"Hello World!";

std::wstring ExpectedTyped;

bool TypedSoFar(const NotepadState& s) { return s.text == ExpectedTyped; }
bool NewLine(const NotepadState& s) { return s.text == kHello + L"\r\n" && s.line == 1; }
// "Hello World!" on line 1 and the time and date (digits at least) on line 2.
bool HelloAndDate(const std::wstring& text)
{
    return LineOf(text, 0) == kHello && LineCount(text) == 2 &&
           LineOf(text, 1).find_first_of(L"0123456789") != std::wstring::npos;
}
bool TimeAndDate(const NotepadState& s) { return HelloAndDate(s.text) && s.caret == s.text.size(); }
bool OnFirstLine(const NotepadState& s) { return HelloAndDate(s.text) && s.line == 0; }
bool OnSecondLine(const NotepadState& s) { return HelloAndDate(s.text) && s.line == 1; }
bool AtTop(const NotepadState& s) { return HelloAndDate(s.text) && s.caret == 0; }
bool AtEnd(const NotepadState& s) { return HelloAndDate(s.text) && s.caret == s.text.size(); }

// The letters of "Hello World!" on the record's buttons 0 to 8.
const int HelloButtons[] = { 0, 1, 2, 2, 3, 4, 5, 3, 6, 2, 7, 8 };

const Step LaterSteps[] = {
    { Kind::Button, 10, "a new line", NewLine },
    { Kind::Button, 9, "the time and date on line 2", TimeAndDate },
    { Kind::Jog, -1, "the caret on line 1", OnFirstLine },
    { Kind::Jog, +1, "the caret on line 2", OnSecondLine },
    { Kind::Ring, -7, "the caret at the top of the text", AtTop },
    { Kind::Ring, 0, "the caret still at the top", AtTop },
    { Kind::Ring, +7, "the caret at the end of the text", AtEnd },
    { Kind::Ring, 0, "the caret still at the end", AtEnd },
};

void PrintControlTable()
{
    Say("\nWhat the KestrinMAX's controls do in its two records:\n");
    Say("  %-24s %-37s %s\n", "control", "\"Notepad\" (notepad.exe)", "default record (\"*\")");
    std::vector<std::pair<std::string, int>> rows;
    for (int b = 0; b <= 11; b++)
        rows.push_back({ "button " + std::to_string(b), CONTROL_BUTTON + b });
    rows.push_back({ "jog back", CONTROL_JOG_BACK });
    rows.push_back({ "jog forward", CONTROL_JOG_FORWARD });
    rows.push_back({ "ring at -7", CONTROL_RING_POSITION - 7 });
    rows.push_back({ "ring at +7", CONTROL_RING_POSITION + 7 });
    for (const auto& row : rows)
        Say("  %-24s %-37s %s\n", row.first.c_str(), ActionText(NotepadRecord, row.second).c_str(),
            ActionText(DefaultRecord, row.second).c_str());
    Say("  (the ring walks through every position on the way; in \"Notepad\" those move by lines and pages)\n");
}

int RecordWithProgram(const wchar_t* program)
{
    for (int i = 0; i < ProcessAppRecords.count; i++) {
        const AppRecord& r = ProcessAppRecords.records[i];
        std::wstring own(r.program, wcsnlen(r.program, RECORD_TEXT_CHARS));
        if (r.nType == kType && lstrcmpiW(own.c_str(), program) == 0)
            return i;
    }
    return -1;
}

// Sends WM_QUIT to the helper as the setup utility does: it passes the
// quit on to the engine, and both end.
bool StopHelperAndEngine(HWND helperWindow, DemoProcess& helper, DemoProcess& engine)
{
    DWORD_PTR reply = 0;
    SendMessageTimeoutW(helperWindow, WM_QUIT, 0, 0, SMTO_ABORTIFHUNG, 5000, &reply);
    bool helperEnded = helper.WaitExit(10000);
    bool engineEnded = engine.WaitExit(10000);
    Say("  helper %s, engine %s\n", helperEnded ? "ended" : "did NOT end (killed)",
        engineEnded ? "ended" : "did NOT end (killed)");
    helper.Kill();
    engine.Kill();
    return helperEnded && engineEnded;
}

// The user's journey: button 11, which the typing leaves with its
// Backspace, gets Shift+K in the configuration dialog, and its next press
// types a K where notepad's caret is.
const NewKeystroke kNewKeystroke = { 11, VK_SHIFT, 'K', L"K" };

bool GiveButtonNewKeystroke(const std::wstring& installFolder, Controller& controller, HWND notepadWindow,
                            HWND edit, const std::wstring& picture)
{
    const int code = CONTROL_BUTTON + kNewKeystroke.button;
    Say("\n== 3 of 3: the user gives button %d a new keystroke in the configuration dialog ==\n",
        kNewKeystroke.button);
    Say("Button %d of the \"Notepad\" record: %s. Opening the configuration dialog through Control Panel:\n",
        kNewKeystroke.button, ActionText(NotepadRecord, code).c_str());
    if (!AssignKeystrokeInDialog(installFolder, L"Notepad", kNewKeystroke, picture))
        return false;

    // What the dialog saved, read back from the preference file.
    int notepadIndex = -1;
    FreeAppRecordList();
    if (LoadPrefsFile(PrefsPath) == PREFS_LOADED)
        notepadIndex = FindAppRecord(L"Notepad", kType);
    if (notepadIndex < 0) {
        Say("      NOT AS EXPECTED: the saved preference file holds no \"Notepad\" record\n");
        return false;
    }
    NotepadRecord = &ProcessAppRecords.records[notepadIndex];
    int defaultIndex = RecordWithProgram(L"*");
    DefaultRecord = defaultIndex >= 0 ? &ProcessAppRecords.records[defaultIndex] : nullptr;
    const ControlRecord& saved = NotepadRecord->controls[code];
    bool stored = saved.ActionType == ACTION_KEY && saved.key == kNewKeystroke.key
               && saved.modifiers == MODIFIER_SHIFT && saved.repeatCount == REPEAT_COUNT_NONE
               && saved.repeatInterval == 0;
    Say("  the preference file now says button %d: %s\n", kNewKeystroke.button, ActionText(NotepadRecord, code).c_str());
    if (!stored)
        Say("      NOT AS EXPECTED: Shift+K, once per press\n");

    // Notepad in front again; until the helper has selected the reloaded
    // record for it the engine has none, and a press does nothing.
    if (!BringToFront(notepadWindow)) {
        Say("      NOT AS EXPECTED: notepad did not come back to the front\n");
        return false;
    }
    Say("  notepad is in front again\n");
    NotepadState before = SettledNotepad(edit);
    ExpectedTyped = before.text;
    ExpectedTyped.insert(before.caret, 1, (wchar_t)kNewKeystroke.key);
    Step press = { Kind::Button, kNewKeystroke.button, nullptr, TypedSoFar };
    NotepadState state;
    int presses = 0;
    WaitUntil([&] {
        presses++;
        Perform(controller, press);
        return WaitUntil([&] { state = ReadNotepad(edit); return !(state == before); }, 1500);
    }, 30000, 0);
    state = SettledNotepad(edit);
    bool typed = TypedSoFar(state);
    PrintStep(ControlName(press, 0), ActionText(NotepadRecord, code), state);
    if (presses > 1)
        Say("      (pressed %d times: the earlier presses came before the helper's selection of the saved record\n"
            "       reached the engine)\n", presses);
    if (!typed)
        Say("      NOT AS EXPECTED: %s\n", ("\"" + Narrow(ExpectedTyped.c_str(), ExpectedTyped.size()) + "\"").c_str());
    else
        Say("The new keystroke typed a %c where the caret was: the dialog's change reached the engine.\n",
            (char)kNewKeystroke.key);
    return stored && typed;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    std::wstring picture = argc > 1 ? argv[1] : L"";
    std::wstring pagePicture = argc > 2 ? argv[2] : L"";

    const std::wstring folder = InstallFolder();
    Say("Installing into \"%ls\":\n", folder.c_str());
    if (folder.empty() || !InstallProduct(folder)) {
        Say("The installation failed.\n");
        return 1;
    }

    int notepadIndex = -1;
    if (!WriteDemoPreferences(folder, kType, &notepadIndex)) {
        Say("The preference file could not be written.\n");
        return 1;
    }
    Say("\nPreference file \"%ls\": the %d factory records, with the KestrinMAX's \"Notepad\"\n"
        "record changed so that buttons 0-8 type letters (its \"Time and date\" moved to button 9):\n",
        PrefsPath, ProcessAppRecords.count);
    for (int i = 0; i < ProcessAppRecords.count; i++) {
        const AppRecord& r = ProcessAppRecords.records[i];
        std::string name = Narrow(r.name, RECORD_TEXT_CHARS);
        Say("  record %d: type %u, %-10s program \"%s\"%s\n", i, r.nType,
            name.empty() ? "(default)" : ("\"" + name + "\"").c_str(), Narrow(r.program, RECORD_TEXT_CHARS).c_str(),
            i == notepadIndex ? "   <- changed" : "");
    }
    NotepadRecord = &ProcessAppRecords.records[notepadIndex];
    int defaultIndex = RecordWithProgram(L"*");
    DefaultRecord = defaultIndex >= 0 ? &ProcessAppRecords.records[defaultIndex] : nullptr;
    PrintControlTable();

    // ---- the processes ----
    Say("\nStarting the helper; it starts the engine itself.\n");
    if (FindWindowW(ENGINE_WINDOW_NAME, ENGINE_WINDOW_NAME)) {
        Say("An engine is already running: the demo needs a prefix of its own.\n");
        return 1;
    }
    // Declared so that the helper is ended first on an early return: it
    // would start the engine again.
    DemoProcess notepad, engine, helper;
    HWND helperWindow = nullptr, engineWindow = nullptr;
    if (!helper.Start(folder + L"\\" + HELPER_IMAGE_NAME, folder) ||
        !WaitUntil([&] { return (helperWindow = FindWindowW(HELPER_WINDOW_NAME, HELPER_WINDOW_NAME)) != nullptr; },
                   kStartMs)) {
        Say("The helper did not start.\n");
        return 1;
    }
    Say("  helper running (process %lu), window \"%ls\"\n", helper.Id(), HELPER_WINDOW_NAME);
    if (!WaitUntil([&] { return (engineWindow = FindWindowW(ENGINE_WINDOW_NAME, ENGINE_WINDOW_NAME)) != nullptr; },
                   kStartMs)) {
        Say("The helper started no engine within %lu s.\n", kStartMs / 1000);
        return 1;
    }
    DWORD enginePid = 0;
    GetWindowThreadProcessId(engineWindow, &enginePid);
    if (!engine.Attach(enginePid)) {
        Say("The engine's process cannot be opened.\n");
        return 1;
    }
    Say("  engine running (process %lu, started by the helper): %ls\n", engine.Id(), engine.ImagePath().c_str());

    WCHAR system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    HWND notepadWindow = nullptr, edit = nullptr;
    if (!notepad.Start(std::wstring(system) + L"\\notepad.exe") ||
        !WaitUntil([&] { return (notepadWindow = FindProcessWindow(L"Notepad", notepad.Id())) != nullptr; }, kStartMs) ||
        !WaitUntil([&] { return (edit = FindWindowExW(notepadWindow, nullptr, L"Edit", nullptr)) != nullptr; }, kStepMs)) {
        Say("Wine's notepad did not start.\n");
        return 1;
    }
    if (!BringToFront(notepadWindow)) {
        Say("Notepad did not come to the front.\n");
        return 1;
    }
    Say("  notepad running (process %lu) and in front\n", notepad.Id());

    Controller controller;
    controller.device = CreateVirtualController(kType, kIdentity);
    if (!controller.device || !PlugVirtualController(controller.device, 1) ||
        !WaitVirtualControllerOpened(controller.device, 1, kStepMs * 2)) {
        Say("The engine did not open the virtual controller.\n");
        return 1;
    }
    controller.Send(0);   // the first report is the reader's baseline
    Say("  a virtual KestrinMAX is plugged in (%s); the engine opened it\n", kIdentity);

    // ---- the controls ----
    Say("\nWorking the controls; after each one, notepad's text and caret as read back from it:\n");
    // Until the helper's selection has reached the engine, a press does
    // nothing (and the default record's Cut would do nothing in an empty
    // text), so the first button is pressed until its letter arrives.
    ExpectedTyped = L"H";
    Step first = { Kind::Button, HelloButtons[0], "\"H\"", TypedSoFar };
    NotepadState state;
    int presses = 0;
    bool typed = WaitUntil([&] {
        presses++;
        Perform(controller, first);
        return WaitUntil([&] { state = ReadNotepad(edit); return TypedSoFar(state); }, 1500);
    }, 30000, 0);
    state = SettledNotepad(edit);
    bool allHeld = typed && TypedSoFar(state);
    PrintStep(ControlName(first, 0), ActionText(NotepadRecord, ControlCode(first)), state);
    if (presses > 1)
        Say("      (pressed %d times: the earlier presses came before the helper's selection reached the engine)\n",
            presses);
    if (!allHeld) {
        Say("Notepad does not hold the first letter alone: the \"Notepad\" record was not in use.\n");
        return 1;
    }

    std::vector<Step> steps;
    for (size_t i = 1; i < sizeof HelloButtons / sizeof HelloButtons[0]; i++)
        steps.push_back(Step{ Kind::Button, HelloButtons[i], nullptr, TypedSoFar });
    steps.insert(steps.end(), std::begin(LaterSteps), std::end(LaterSteps));

    size_t typedLetters = 1;
    for (const Step& step : steps) {
        if (step.holds == TypedSoFar)
            ExpectedTyped = kHello.substr(0, ++typedLetters);
        int ringBefore = controller.ring;
        bool sent = Perform(controller, step);
        WaitUntil([&] { return step.holds(ReadNotepad(edit)); }, kStepMs);
        state = SettledNotepad(edit);
        bool holds = sent && step.holds(state);
        allHeld = allHeld && holds;
        std::string action = ActionText(NotepadRecord, ControlCode(step));
        if (step.kind == Kind::Ring && step.value == 0)
            action += ringBefore < 0 ? " (passes Page up, Line up)" : " (passes Page down, Line down)";
        PrintStep(ControlName(step, ringBefore), action, state);
        if (!holds)
            Say("      NOT AS EXPECTED: %s\n",
                step.expected ? step.expected : ("\"" + Narrow(ExpectedTyped.c_str(), ExpectedTyped.size()) + "\"").c_str());
    }

    Say("\nNotepad now holds:\n");
    for (size_t i = 0; i < LineCount(state.text); i++)
        Say("  | %s\n", Narrow(LineOf(state.text, i).c_str(), 4096).c_str());
    Say("%s\n", allHeld ? "Every control did what the \"Notepad\" record says: the helper selected it for the\n"
                          "program in front, and the engine typed its keys into notepad."
                        : "Some controls did not do what the \"Notepad\" record says (see above).");

    if (!picture.empty()) {
        bool png = false;
        bool bmp = WriteScreenPicture(picture + L".bmp", picture + L".png", &png);
        Say("\nScreen picture: %ls.bmp %s; %ls.png %s\n", picture.c_str(), bmp ? "written" : "NOT written",
            picture.c_str(), png ? "written" : "not written");
    }

    bool journeyHeld = GiveButtonNewKeystroke(folder, controller, notepadWindow, edit, pagePicture);

    Say("\nEnding: the controller is unplugged, WM_QUIT is sent to the helper (it stops the engine),\n"
        "notepad is closed without saving.\n");
    DestroyVirtualController(controller.device);
    controller.device = nullptr;
    bool ended = StopHelperAndEngine(helperWindow, helper, engine);
    notepad.Kill();
    Say("  notepad closed\n");
    return allHeld && journeyHeld && ended ? 0 : 1;
}
