// Which application record the engine uses for each connected controller, or
// which SDK client receives its events.  Building the menu is the selection:
// each connected device gets one group of entries, one of them is chosen by a
// fixed precedence and posted to the engine.
#include "helper.h"

#include "device_count.h"
#include "macroplay.h"
#include "devicetable.h"
#include "messages.h"
#include "prefs.h"
#include "procutil.h"
#include "resource_ids.h"
#include "textutil.h"
#include "tray.h"

namespace {

// The position of an entry in Entries plus MENU_ENTRY_FIRST_ID is its menu command id, so a
// command leads straight back to what it selects.
struct MenuEntry {
    uint32_t index;    // record index, PREF_NONE or PREF_SDK
    uint32_t device;   // DeviceKey
    HWND     client;   // the SDK client of a PREF_SDK entry
};

// The block is reused from build to build: BuildTrayMenu only sets EntryCount back to 0. A
// position therefore means something only until the next build.
MenuEntry* Entries;
int        EntryCount;
int        EntryCapacity;

const int kEntryGrowth = 16;

bool IsRecordIndex(uint32_t index)
{
    // PREF_NONE and PREF_SDK are markers, not subscripts; the last test turns away an index beyond
    // the loaded records.
    return index != PREF_NONE && index != PREF_SDK && index < (uint32_t)ProcessAppRecords.count;
}

// Appends an entry and its menu item; -1 when no memory is left for it.
int AppendEntry(uint32_t index, uint32_t device, HWND client, const WCHAR* text)
{
    // Room grows by 16: the 17th entry finds 16 of 16 used and asks for 32. Pointer and capacity
    // change only after success, because a failed HeapReAlloc leaves the old block valid.
    if (EntryCount >= EntryCapacity) {
        int capacity = EntryCapacity + kEntryGrowth;
        void* grown = Entries == nullptr
            ? HeapAlloc(GetProcessHeap(), 0, capacity * sizeof(MenuEntry))
            : HeapReAlloc(GetProcessHeap(), 0, Entries, capacity * sizeof(MenuEntry));
        if (grown == nullptr)
            return -1;
        Entries = (MenuEntry*)grown;
        EntryCapacity = capacity;
    }
    int position = EntryCount++;
    Entries[position].index = index;
    Entries[position].device = device;
    Entries[position].client = client;
    AppendTrayMenuEntry(MENU_ENTRY_FIRST_ID + position, text);
    return position;
}

void DropLastEntries(int count)
{
    // Array and menu shrink together, from the end, so the next AppendEntry hands out the same
    // positions and command ids again.
    for (int i = 0; i < count && EntryCount > 0; i++) {
        EntryCount--;
        RemoveTrayMenuEntry(MENU_ENTRY_FIRST_ID + EntryCount);
    }
}

bool IsDefaultProgram(const WCHAR* program)
{
    // An empty program field counts as a default record, just like "*".
    return program[0] == 0 || CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, program, -1,
                                             L"*", -1) == CSTR_EQUAL;
}

void AppendDeviceHeader(const DeviceSlot& slot)
{
    WCHAR header[96] = L"";
    WCHAR unit[32] = L"";
    // Another type gives 0; the header then has no type name and starts with the blank.
    UINT typeString = slot.nType == 1 ? IDS_DEVICE_TYPE_SPRINT
                    : slot.nType == 2 ? IDS_DEVICE_TYPE_MAX
                    : slot.nType == 3 ? IDS_DEVICE_TYPE_MAX2 : 0;
    if (typeString != 0)
        LoadHelperString(typeString, header, ARRAYSIZE(header));
    // A unit number other than 1 is shown as the second unit.
    LoadHelperString(slot.nDeviceNumber == 1 ? IDS_UNIT_FIRST : IDS_UNIT_SECOND, unit, ARRAYSIZE(unit));
    AppendWideBounded(header, L" ", ARRAYSIZE(header));
    AppendWideBounded(header, unit, ARRAYSIZE(header));
    AppendTrayMenuHeader(header);
}

// The entries of one connected device, first match wins: a registration of
// the process in front, the records of the program in front (the first, or
// the one marked current), the global registration, the default records
// (the first, or the current one), else none.
void BuildDeviceGroup(const DeviceSlot& slot, DWORD processId, const WCHAR* appName)
{
    const uint32_t device = MakeDeviceKey(slot.nType, slot.nDeviceNumber);
    WCHAR sdkText[64];
    WCHAR noneText[64];
    LoadHelperString(IDS_MENU_SDK_CLIENT, sdkText, ARRAYSIZE(sdkText));
    LoadHelperString(IDS_MENU_NONE, noneText, ARRAYSIZE(noneText));

    AppendDeviceHeader(slot);
    // sel is the position to select, -1 while there is none. defaults counts the entries at the
    // end of the list that must give way when a record of the program in front turns up.
    int sel = -1;
    int defaults = 0;
    bool programMatched = false;

    // processId may be NO_PROCESS, for which FindSdkClient finds nothing; the choice then starts
    // with the global registration.
    SdkClientNode* own = FindLiveSdkClient(processId, slot.nType, slot.nDeviceNumber);
    if (own != nullptr) {
        sel = AppendEntry(PREF_SDK, device, own->window, sdkText);
    } else {
        // Global registrations are kept under process id 0.
        SdkClientNode* global = FindLiveSdkClient(0, slot.nType, slot.nDeviceNumber);
        if (global != nullptr) {
            sel = AppendEntry(PREF_SDK, device, global->window, sdkText);
            // Counted like a default entry, so that the first record matching the program in front
            // removes it too.
            defaults = 1;
        }
        for (int j = 0; j < ProcessAppRecords.count; j++) {
            AppRecord& record = ProcessAppRecords.records[j];
            if (record.nType != slot.nType)
                continue;
            // UNIT_SELECT_ALL fits either unit; another value must equal the number of this one.
            if (record.UnitSelector != UNIT_SELECT_ALL && record.UnitSelector != slot.nDeviceNumber)
                continue;
            WCHAR name[RECORD_TEXT_CHARS];
            WCHAR program[RECORD_TEXT_CHARS];
            CopyWideBounded(name, record.name, RECORD_TEXT_CHARS);
            CopyWideBounded(program, record.program, RECORD_TEXT_CHARS);

            if (global == nullptr && !programMatched && IsDefaultProgram(program)) {
                int position = AppendEntry((uint32_t)j, device, nullptr, name[0] ? name : noneText);
                // The first default is taken until the one equal to the stored selection replaces
                // it: with defaults 0 and 3 and slot.selection 3, the entry of record 3 ends up
                // selected.
                if (position >= 0 && (sel == -1 || (uint32_t)j == slot.selection))
                    sel = position;
                defaults++;
            } else if (!OemMode && SameProgramName(appName, program)) {
                // Records come in file order, so defaults may already be listed when the first
                // match appears. For the first device, with defaults 0 and 1 and a match at record
                // 2, positions 0 and 1 are dropped and record 2 gets position 0. sel must be
                // reset, as it pointed at a dropped entry.
                if (!programMatched) {
                    programMatched = true;
                    DropLastEntries(defaults);
                    defaults = 0;
                    sel = -1;
                }
                int position = AppendEntry((uint32_t)j, device, nullptr, name);
                // The first match is selected unless a later one carries runtimeMark, which
                // OnDeviceState sets for the record the engine reported.
                if (position >= 0 && (sel == -1 || record.runtimeMark))
                    sel = position;
            }
        }
        // A device without any match still gets an entry, so that PREF_NONE is posted to the
        // engine for it.
        if (sel == -1)
            sel = AppendEntry(PREF_NONE, device, nullptr, noneText);
    }
    // sel is negative here only when no memory was left for the entry. Nothing is checked in the
    // menu yet; that happens when OnDeviceState handles a report from the engine.
    if (sel >= 0)
        SelectMenuEntry(MENU_ENTRY_FIRST_ID + sel);
    AppendTrayMenuSeparator();
}

// The group of one device: its first position and its length (0: none).
int FindDeviceGroup(uint32_t device, int* first)
{
    int length = 0;
    *first = -1;
    // BuildTrayMenu adds the devices one after the other, so a group is one unbroken run and the
    // first entry of another device behind it ends the search.
    for (int i = 0; i < EntryCount; i++) {
        if (Entries[i].device != device) {
            if (length > 0)
                break;
            continue;
        }
        if (length == 0)
            *first = i;
        length++;
    }
    return length;
}

// The slot a DeviceKey names, or -1.
int SlotOfDeviceKey(uint32_t key)
{
    return DeviceTableIndex(DeviceKeyUnit(key), DeviceKeyType(key));
}

}  // namespace

HWND GetForegroundFocusWindow()
{
    static HWND rememberedForeground;
    HWND foreground = GetForegroundWindow();
    // The focus is looked up only when the foreground window has changed; later calls return the
    // foreground window itself. This also covers a lookup that found no focus: the next call gives
    // the tracker a window to work with.
    if (foreground == rememberedForeground)
        return foreground;
    rememberedForeground = foreground;

    DWORD ownThread = GetCurrentThreadId();
    DWORD foregroundThread = foreground != nullptr ? GetWindowThreadProcessId(foreground, nullptr) : 0;
    bool attached = false;
    // GetFocus sees only the input queue of the calling thread, so the two queues are joined for
    // the lookup. They must be parted again below, which is why the loop is left with break and
    // not with return.
    if (foregroundThread != 0 && foregroundThread != ownThread)
        attached = AttachThreadInput(ownThread, foregroundThread, TRUE) != FALSE;

    HWND focus = GetFocus();
    HWND result = focus;
    HWND walk = focus;
    // The focus may lie in a child of the taskbar, so its parents are tested as well, 32 levels at
    // most.
    for (int depth = 0; walk != nullptr && depth < 32; depth++) {
        WCHAR className[32];
        if (GetClassNameW(walk, className, ARRAYSIZE(className)) > 0 &&
            lstrcmpW(className, L"Shell_TrayWnd") == 0) {
            // While the taskbar has the focus nothing is tracked.
            rememberedForeground = nullptr;
            // With the remembered window cleared, the next call does the full lookup again instead
            // of returning the taskbar.
            result = nullptr;
            break;
        }
        walk = GetParent(walk);
    }

    if (attached)
        AttachThreadInput(ownThread, foregroundThread, FALSE);
    return result;
}

void TrackForegroundApplication()
{
    if (ProcessAppRecords.records == nullptr)
        return;
    HWND focus = GetForegroundFocusWindow();
    // A null focus, as for the taskbar, changes nothing: the last selection stays in force.
    if (focus == nullptr || focus == LastFocusWindow)
        return;
    LastFocusWindow = focus;

    DWORD processId = 0;
    WCHAR name[HELPER_APP_NAME_CHARS];
    if (GetWindowProcessExeName(&processId, name, HELPER_APP_NAME_CHARS, focus) == 0) {
        CopyWideBounded(CurrentAppName, L"*", HELPER_APP_NAME_CHARS);
        BuildTrayMenu(NO_PROCESS, L"*");
        return;
    }
    // A window of the helper itself, or another window of the process already tracked, keeps the
    // present menu and selection.
    if (processId == GetCurrentProcessId() || processId == LastForegroundPid)
        return;

    CopyWideBounded(CurrentAppName, name, HELPER_APP_NAME_CHARS);
    LastForegroundPid = processId;
    // Posted before the build, so that the engine gets the process ahead of the selections the
    // build posts.
    PostToEngine(UM_ENGINE_CONFIG, processId, ENGINE_CONFIG_FOREGROUND_PROCESS);
    BuildTrayMenu(processId, name);
}

void BuildTrayMenu(DWORD processId, const WCHAR* appName)
{
    // When the build is put off, the old entries stay as they are and nothing is selected.
    if (DeferTrayMenuBuild(processId, appName))
        return;
    EntryCount = 0;
    BeginTrayMenu();
    for (int i = 0; i < DEVICE_TABLE_SLOTS; i++) {
        const DeviceSlot& slot = DeviceTable[i];
        if (slot.connected)
            BuildDeviceGroup(slot, processId, appName);
    }
    FinishTrayMenu();
}

// Every selection reaches the engine twice.
void SelectMenuEntry(UINT commandId)
{
    // The bound is EntryCount, not the capacity, so entries left over from a longer earlier build
    // cannot be reached.
    if (Entries == nullptr || commandId < MENU_ENTRY_FIRST_ID ||
        commandId - MENU_ENTRY_FIRST_ID >= (UINT)EntryCount)
        return;
    const MenuEntry& entry = Entries[commandId - MENU_ENTRY_FIRST_ID];
    // Stays 0 until the engine next answers with a device report or a heartbeat.
    EngineConfirmed = 0;
    for (int copy = 0; copy < 2; copy++) {
        // For an SDK client wParam carries its window, for the others the entry's index; lParam is
        // the device key in both cases.
        BOOL posted = entry.index == PREF_SDK
            ? PostToEngine(GetChangeCurrentPreferenceMsg(), (WPARAM)entry.client, (LPARAM)entry.device)
            : PostToEngine(UM_SELECT_PREFERENCE, entry.index, (LPARAM)entry.device);
        // With the window forgotten, PostToEngine refuses the second copy as well; the next
        // running tick looks the engine up again.
        if (!posted)
            EngineWindow = nullptr;
    }
}

int OnDeviceState(uint16_t selection, uint16_t nDeviceNumber, uint16_t nType)
{
    int slotIndex = DeviceTableIndex(nDeviceNumber, nType);
    if (slotIndex < 0)
        return 0;
    DeviceSlot& slot = DeviceTable[slotIndex];
    int result = 0;
    // Only the first report of a device counts it and returns 1, which makes OnDeviceList rebuild
    // the menu. A known device gives 0; otherwise each answer to a selection would cause a build,
    // and that build another selection.
    if (!slot.connected) {
        IncrementDeviceCount();
        slot.connected = 1;
        slot.selection = selection;
        slot.nType = nType;
        slot.nDeviceNumber = nDeviceNumber;
        result = 1;
    }

    const uint32_t device = MakeDeviceKey(nType, nDeviceNumber);
    for (int i = 0; i < EntryCount; i++) {
        const MenuEntry& entry = Entries[i];
        if (entry.device != device)
            continue;
        // Only records now in the menu lose their mark. The marked record of a program that is not
        // in front keeps it, and BuildDeviceGroup prefers that record when the program comes back.
        CheckTrayMenuEntry(MENU_ENTRY_FIRST_ID + i, 0);
        if (IsRecordIndex(entry.index))
            ProcessAppRecords.records[entry.index].runtimeMark = 0;
        if (entry.index == selection) {
            // For a known device, a reported selection that is not in the menu leaves the stored
            // one unchanged and no entry checked.
            slot.selection = selection;
            if (IsRecordIndex(entry.index))
                ProcessAppRecords.records[entry.index].runtimeMark = 1;
            CheckTrayMenuEntry(MENU_ENTRY_FIRST_ID + i, 1);
        }
    }
    return result;
}

void CycleSetting(HWND window, uint16_t nDeviceNumber, uint16_t nType, int forward)
{
    int slotIndex = DeviceTableIndex(nDeviceNumber, nType);
    int first;
    int length = FindDeviceGroup(MakeDeviceKey(nType, nDeviceNumber), &first);
    if (slotIndex < 0 || length == 0)
        return;
    const int last = first + length - 1;

    int current = -1;
    for (int i = first; i <= last; i++) {
        if (Entries[i].index == DeviceTable[slotIndex].selection) {
            current = i;
            break;
        }
    }
    int chosen;
    // The choice wraps within the group: with positions 3 to 5, forward from 5 gives 3 and back
    // from 3 gives 5. When the stored selection is not listed, forward starts at the first entry
    // and back at the last.
    if (forward)
        chosen = (current < 0 || current == last) ? first : current + 1;
    else
        chosen = (current < 0 || current == first) ? last : current - 1;

    // The balloon names the record; entries without one are named as in the
    // menu.
    WCHAR text[RECORD_TEXT_CHARS + 32] = L"";
    uint32_t index = Entries[chosen].index;
    if (IsRecordIndex(index))
        CopyWideBounded(text, ProcessAppRecords.records[index].name, RECORD_TEXT_CHARS);
    // A record without a name also arrives here with empty text and is shown as "none".
    if (text[0] == 0)
        LoadHelperString(index == PREF_SDK ? IDS_MENU_SDK_CLIENT : IDS_MENU_NONE, text, ARRAYSIZE(text));
    ShowBalloon(window, text);
    // The stored selection moves only when the answer of the engine reaches OnDeviceState; until
    // then another press starts from the same entry.
    SelectMenuEntry(MENU_ENTRY_FIRST_ID + chosen);
}

int GetMenuEntry(UINT commandId, uint32_t* index, uint32_t* device)
{
    // On 0 neither output is written. Either pointer may be null when the caller does not need
    // that value.
    if (Entries == nullptr || commandId < MENU_ENTRY_FIRST_ID ||
        commandId - MENU_ENTRY_FIRST_ID >= (UINT)EntryCount)
        return 0;
    const MenuEntry& entry = Entries[commandId - MENU_ENTRY_FIRST_ID];
    if (index != nullptr)
        *index = entry.index;
    if (device != nullptr)
        *device = entry.device;
    return 1;
}

void OnDeviceList(WPARAM wParam, LPARAM lParam)
{
    const uint16_t count = DeviceListCount(wParam);
    if (count != 0 && SlotOfDeviceKey((uint32_t)lParam) < 0)
        return;
    EngineConfirmed = 1;
    if (count == 0) {
        // The engine has no device: one the helper still takes for connected
        // (the engine was restarted without it) is not.  Otherwise the build
        // would select for it, the engine answer each selection with this
        // list again, and each answer select twice more.
        for (int i = 0; i < DEVICE_TABLE_SLOTS; i++) {
            if (DeviceTable[i].connected) {
                DecrementDeviceCount();
                DeviceTable[i].connected = 0;
            }
        }
        BuildTrayMenu(NO_PROCESS, CurrentAppName);
    } else if (OnDeviceState(DeviceListSelection(wParam), DeviceKeyUnit((uint32_t)lParam),
                           DeviceKeyType((uint32_t)lParam)))
        BuildTrayMenu(NO_PROCESS, CurrentAppName);
    RefreshTrayTooltip(OwnWindow);
}

// The count falls only for a device that was marked connected, so it never
// goes below 0.
void OnDeviceRemoved(WPARAM, LPARAM lParam)
{
    int slotIndex = SlotOfDeviceKey((uint32_t)lParam);
    if (slotIndex < 0)
        return;
    EngineConfirmed = 1;
    DeviceSlot& slot = DeviceTable[slotIndex];
    if (slot.connected) {
        DecrementDeviceCount();
        slot.connected = 0;
    }
    BuildTrayMenu(NO_PROCESS, CurrentAppName);
    RefreshTrayTooltip(OwnWindow);
}

void OnHelperAction(HWND window, WPARAM wParam, LPARAM lParam)
{
    const uint32_t device = (uint32_t)wParam;
    const uint16_t index = HelperActionRecord(lParam);
    const uint16_t code = HelperActionControl(lParam);
    // Index and control code come from the message and are used as subscripts below, so both are
    // checked against the loaded records first. Being unsigned, they need no test for negative
    // values.
    if (SlotOfDeviceKey(device) < 0 || index >= ProcessAppRecords.count || code >= CONTROL_COUNT)
        return;
    // A reference, not a copy: the macro player stores the position for the next press in this
    // record.
    ControlRecord& control = ProcessAppRecords.records[index].controls[code];
    switch (control.ActionType) {
    case ACTION_MACRO:
        OnMacroControlPressed(&control, GetTickCount());
        break;
    case ACTION_CYCLE_PREFERENCE:
        // 0xFF steps back and 1 steps forward; other values do nothing.
        if (control.key == 0xFF)
            CycleSetting(window, DeviceKeyUnit(device), DeviceKeyType(device), 0);
        else if (control.key == 1)
            CycleSetting(window, DeviceKeyUnit(device), DeviceKeyType(device), 1);
        break;
    default:
        break;
    }
}
