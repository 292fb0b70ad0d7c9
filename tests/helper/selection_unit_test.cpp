// The selection and the device messages inside one process: the helper's own
// code over a window of this test that stands for the engine and keeps what
// the helper posts to it.
#include <gtest/gtest.h>

#include <vector>

#include "devicetable.h"
#include "helper.h"
#include "messages.h"
#include "prefs.h"
#include "procutil.h"

namespace {

struct Posted {
    UINT   message;
    WPARAM wParam;
    LPARAM lParam;
};

LRESULT CALLBACK QuietProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

class SelectionInProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitPrivateMessageNumbers();
        RegisterReportMessages();
        Kestrin_Register_Messages();
        WNDCLASSW wc = {};
        wc.lpfnWndProc = QuietProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KestrinTestEngineInProcess";
        RegisterClassW(&wc);
        EngineWindow = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 1, 1, nullptr, nullptr,
                                       wc.hInstance, nullptr);
        OwnWindow = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 1, 1, nullptr, nullptr,
                                       wc.hInstance, nullptr);
        ReloadDeviceTable();
        FreeAppRecordList();
        OemMode = 0;
    }
    void TearDown() override
    {
        DestroyWindow(EngineWindow);
        DestroyWindow(OwnWindow);
        EngineWindow = nullptr;
    }

    void AddRecord(uint16_t type, const wchar_t* name, const wchar_t* program, uint16_t units = 0)
    {
        int i = AppendAppRecord();
        AppRecord& r = ProcessAppRecords.records[i];
        r.nType = type;
        r.UnitSelector = units;
        lstrcpynW(r.name, name, RECORD_TEXT_CHARS);
        lstrcpynW(r.program, program, RECORD_TEXT_CHARS);
    }

    // Everything posted to the engine window since the last call.
    std::vector<Posted> Take()
    {
        std::vector<Posted> all;
        MSG msg;
        while (PeekMessageW(&msg, EngineWindow, 0, 0, PM_REMOVE))
            all.push_back({ msg.message, msg.wParam, msg.lParam });
        return all;
    }

    // The engine lists a device (as after a selection) and the helper takes
    // it in; the selections the helper then posts.
    std::vector<Posted> Connect(uint16_t type, uint16_t unit, uint16_t selection = PREF_NONE)
    {
        OnDeviceList(MakeDeviceListParam(1, selection), (LPARAM)MakeDeviceKey(type, unit));
        return Take();
    }

    // The selection the helper posted last for the device, twice: checks
    // that the last two posts agree and returns the value.
    static uint32_t LastSelection(const std::vector<Posted>& posts, uint32_t key, bool* sdk = nullptr)
    {
        std::vector<Posted> mine;
        for (const Posted& p : posts)
            if ((p.message == UM_SELECT_PREFERENCE || p.message == g_msgChangePreference) &&
                (uint32_t)p.lParam == key)
                mine.push_back(p);
        EXPECT_GE(mine.size(), 2u);
        if (mine.size() < 2)
            return 0xDEAD;
        const Posted& a = mine[mine.size() - 2];
        const Posted& b = mine.back();
        EXPECT_EQ(a.message, b.message);
        EXPECT_EQ(a.wParam, b.wParam);
        if (sdk)
            *sdk = b.message == g_msgChangePreference;
        return (uint32_t)b.wParam;
    }
};

}  // namespace

TEST_F(SelectionInProcess, the_device_count_never_goes_below_0)
{
    EXPECT_EQ(GetDeviceCount(), 0);
    // A removal of a device the helper never saw connected.
    OnDeviceRemoved(MakeDeviceListParam(0, PREF_NONE), (LPARAM)MakeDeviceKey(2, 1));
    EXPECT_EQ(GetDeviceCount(), 0);
    Connect(2, 1);
    EXPECT_EQ(GetDeviceCount(), 1);
    Connect(2, 1);   // listed again: still one
    EXPECT_EQ(GetDeviceCount(), 1);
    OnDeviceRemoved(MakeDeviceListParam(0, PREF_NONE), (LPARAM)MakeDeviceKey(2, 1));
    OnDeviceRemoved(MakeDeviceListParam(0, PREF_NONE), (LPARAM)MakeDeviceKey(2, 1));
    EXPECT_EQ(GetDeviceCount(), 0);
    EXPECT_EQ(DeviceTable[DeviceTableIndex(1, 2)].connected, 0u);
}

TEST_F(SelectionInProcess, device_messages_naming_no_slot_are_ignored)
{
    AddRecord(2, L"Default", L"*");
    const LPARAM bad[] = { (LPARAM)MakeDeviceKey(2, 3), (LPARAM)MakeDeviceKey(2, 0), (LPARAM)MakeDeviceKey(9, 1),
                           (LPARAM)0xFFFFFFFF };
    for (LPARAM key : bad) {
        OnDeviceList(MakeDeviceListParam(1, 0), key);
        OnDeviceRemoved(MakeDeviceListParam(0, 0), key);
    }
    EXPECT_EQ(GetDeviceCount(), 0);
    EXPECT_TRUE(Take().empty());
    for (int i = 0; i < DEVICE_TABLE_SLOTS; i++)
        EXPECT_EQ(DeviceTable[i].connected, 0u) << i;
}

TEST_F(SelectionInProcess, posts_go_nowhere_when_the_engine_window_is_missing)
{
    AddRecord(2, L"Default", L"*");
    DestroyWindow(EngineWindow);
    EngineWindow = nullptr;
    Connect(2, 1);
    MSG msg;
    // Nothing lands in this thread's own queue (a post to no window would).
    EXPECT_FALSE(PeekMessageW(&msg, (HWND)-1, 0, 0, PM_REMOVE));
}

TEST_F(SelectionInProcess, a_global_registration_and_a_star_record_for_the_application_star)
{
    AddRecord(2, L"Default", L"*");
    Connect(2, 1);
    HWND client = CreateWindowExW(0, L"KestrinTestEngineInProcess", L"", 0, 0, 0, 1, 1, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_EQ(AddSdkClient(client, 2, 1, 1), 0);
    Take();
    bool sdk = false;
    // For a named program without a record the global registration wins.
    BuildTrayMenu(1234, L"SOMEPROGRAM.EXE");
    EXPECT_EQ(LastSelection(Take(), MakeDeviceKey(2, 1), &sdk), (uint32_t)(ULONG_PTR)client);
    EXPECT_TRUE(sdk);
    // With the application unknown ("*") the "*" record is the program's own.
    BuildTrayMenu(NO_PROCESS, L"*");
    EXPECT_EQ(LastSelection(Take(), MakeDeviceKey(2, 1), &sdk), 0u);
    EXPECT_FALSE(sdk);
    EXPECT_EQ(RemoveSdkClient(client, 2, 1), 0);
    DestroyWindow(client);
}

TEST_F(SelectionInProcess, of_several_default_records_the_one_the_engine_has_selected_stays)
{
    AddRecord(1, L"First default", L"");
    AddRecord(1, L"Second default", L"*");
    EXPECT_EQ(LastSelection(Connect(1, 1), MakeDeviceKey(1, 1)), 0u);
    // The engine reports the second as its selection (after a step, say).
    OnDeviceList(MakeDeviceListParam(1, 1), (LPARAM)MakeDeviceKey(1, 1));
    Take();
    BuildTrayMenu(4321, L"OTHER.EXE");
    EXPECT_EQ(LastSelection(Take(), MakeDeviceKey(1, 1)), 1u);
}

TEST_F(SelectionInProcess, a_device_type_without_records_gets_none)
{
    AddRecord(2, L"Default", L"*");
    EXPECT_EQ(LastSelection(Connect(3, 2), MakeDeviceKey(3, 2)), PREF_NONE);
}

TEST_F(SelectionInProcess, a_record_with_an_unterminated_program_name_is_read_within_its_field)
{
    AddRecord(2, L"Default", L"*");
    AddRecord(2, L"Long", L"");
    AppRecord& r = ProcessAppRecords.records[1];
    for (int i = 0; i < RECORD_TEXT_CHARS; i++)
        r.program[i] = L'X';   // no terminator in the field
    for (int i = 0; i < RECORD_TEXT_CHARS; i++)
        r.name[i] = L'N';
    Connect(2, 1);
    BuildTrayMenu(99, L"XXXXXXXXXXXXXXXXXXXX.EXE");   // the first 15 characters match
    EXPECT_EQ(LastSelection(Take(), MakeDeviceKey(2, 1)), 1u);
}
