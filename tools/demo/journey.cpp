// The configuration dialog as a user works it, for the demo's last step:
// opened through Control Panel with the installed applet, a control of a
// record chosen with the keyboard, a keystroke typed into its capture field,
// a new label, a picture of the page, and OK.  Every click and key is real
// input, sent to the dialog in front as a user's would be.
#include "demo.h"

#include <commctrl.h>

#include "action_panels.h"
#include "applet_driver.h"
#include "install.h"
#include "resource_ids.h"

using namespace applet_driver;

namespace {

const DWORD kDialogMs = 20000;
const DWORD kStepMs = 5000;

// The name the capture field gives a modifier key (0 for a key that is not one).
UINT ModifierNameId(WORD vk)
{
    switch (vk) {
    case VK_SHIFT:   return 343;
    case VK_CONTROL: return 344;
    case VK_MENU:    return 345;
    }
    return 0;
}

const UINT kKeyJoinerId = 154;

bool Failed(const char* what)
{
    Say("      NOT AS EXPECTED: %s\n", what);
    return false;
}

bool ChooseTab(HWND dialog, UINT labelId)
{
    HWND tabs = GetDlgItem(dialog, IDC_PAGE_TABS);
    std::wstring label = ResourceString(labelId);
    std::vector<std::wstring> labels = TabLabels(tabs);
    for (size_t i = 0; i < labels.size(); i++)
        if (labels[i] == label)
            return SelectedTab(tabs) == (int)i
                || (ClickTab(tabs, (int)i) && WaitUntil([&] { return SelectedTab(tabs) == (int)i; }, kStepMs));
    return false;
}

// Clicks the field, then Home, Shift+End and the new text: what was there
// is replaced.
bool ReplaceText(HWND field, const wchar_t* text)
{
    return ClickWindow(field) && PressKey(VK_HOME) && PressChord({ VK_SHIFT, VK_END }) && TypeText(text)
        && WaitUntil([&] { return WindowText(field) == text; }, kStepMs);
}

}  // namespace

bool AssignKeystrokeInDialog(const std::wstring& installFolder, const wchar_t* record,
                             const NewKeystroke& change, const std::wstring& picture)
{
    std::wstring applet = installFolder + L"\\" + APPLET_FILE_NAME;
    WCHAR system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    Say("  control.exe \"%ls\"\n", applet.c_str());
    DemoProcess control;
    if (!control.Start(std::wstring(system) + L"\\control.exe", L"", L"\"" + applet + L"\""))
        return Failed("Control Panel did not start");
    HWND dialog = WaitForDialog(control.Id(), kDialogMs);
    if (!dialog)
        return Failed("the configuration dialog did not open");
    Say("  the configuration dialog \"%s\" is open\n", DialogTitle);

    HWND page = nullptr;
    if (!ChooseTab(dialog, IDS_DEVICE_TYPE_MAX)
        || !WaitUntil([&] { return (page = VisiblePageWith(dialog, IDC_CONTROL_LIST)) != nullptr; }, kStepMs))
        return Failed("the KestrinMAX's page is not in front");
    HWND records = GetDlgItem(page, IDC_APP_COMBO);
    int position = ListPositionOf(records, record);
    if (position < 0 || !ChooseInList(records, position))
        return Failed("the record could not be chosen in the application list");
    Say("  application \"%ls\" chosen in the list\n", record);
    // Buttons come first in the control list, in their order.
    HWND controls = GetDlgItem(page, IDC_CONTROL_LIST);
    if (!ChooseInList(controls, change.button))
        return Failed("the button could not be chosen in the control list");
    WCHAR name[64] = L"";
    if (SendMessageW(controls, CB_GETLBTEXTLEN, change.button, 0) < 64)
        SendMessageW(controls, CB_GETLBTEXT, change.button, (LPARAM)name);
    Say("  control \"%ls\" chosen in the list (the demo's button %d: the dialog counts from 1)\n", name,
        change.button);
    HWND categories = GetDlgItem(page, IDC_CATEGORY_LIST);
    const int keystrokeCategory = 3;
    if (SendMessageW(categories, CB_GETCURSEL, 0, 0) != keystrokeCategory
        && !ChooseInList(categories, keystrokeCategory))
        return Failed("the keystroke action could not be chosen");
    HWND panel = nullptr;
    if (!WaitUntil([&] { return (panel = VisiblePageWith(page, IDC_CAPTURE_FIELD)) != nullptr; }, kStepMs))
        return Failed("no keystroke panel");
    HWND field = GetDlgItem(panel, IDC_CAPTURE_FIELD);
    Say("  its action is a keystroke; the capture field shows \"%ls\"\n", WindowText(field).c_str());

    std::wstring expected;
    if (change.modifier)
        expected = ResourceString(ModifierNameId(change.modifier)) + ResourceString(kKeyJoinerId);
    expected += (wchar_t)change.key;
    bool typed = ClickWindow(field)
        && (change.modifier ? PressChord({ change.modifier, change.key }) : PressKey(change.key))
        && WaitUntil([&] { return WindowText(field) == expected; }, kStepMs);
    Say("  typed into the capture field with the keyboard: it shows \"%ls\"\n", WindowText(field).c_str());
    if (!typed)
        return Failed(("the capture field shows \"" + Narrow(expected.c_str(), expected.size()) + "\"").c_str());
    if (!ReplaceText(GetDlgItem(page, IDC_LABEL_FIELD), change.label))
        return Failed("the label could not be typed");
    Say("  label \"%ls\" typed\n", change.label);

    if (!picture.empty()) {
        bool png = false;
        bool bmp = WriteWindowPicture(dialog, picture + L".bmp", picture + L".png", &png);
        Say("  page picture: %ls.bmp %s; %ls.png %s\n", picture.c_str(), bmp ? "written" : "NOT written",
            picture.c_str(), png ? "written" : "not written");
    }

    // OK saves the file and tells the helper, which has the engine load it
    // and loads it itself a second later; the dialog closes after that.
    if (!ClickDialogItem(dialog, IDC_OK))
        return Failed("OK could not be clicked");
    if (!WaitUntil([&] { return !IsWindow(dialog); }, kDialogMs) || !control.WaitExit(kDialogMs))
        return Failed("OK did not close the dialog");
    Say("  OK pressed: the dialog saved the preference file, told the helper, and closed\n");
    return true;
}
