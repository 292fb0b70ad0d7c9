// Builds the factory data of an installation from readable sources:
//
//   make_factory <record sources folder> <installation folder>
//
// Every "*.txt" below the sources folder becomes a settings file at the same
// relative place below <installation>\Settings, with the extension ".kset",
// stamped as the applet's factory command stamps (so the factory merge takes
// it); and <installation>\Backgrounds receives the layout-page picture of each
// device type.  The record sources are described in records/README.txt.
//
// A build tool, run under Wine by the build; it ships nothing of its own.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <math.h>
#include <string>
#include <vector>

#include "install.h"
#include "kestrin_types.h"
#include "prefs.h"
#include "gdiplus_save.h"
#include "settings.h"
#include "textutil.h"

// ---- record sources -------------------------------------------------------

namespace {

struct Source {
    std::wstring path;
    int line;
};

// Ends the process, so callers clean up nothing and need no code after the call; ParseKeyName and
// ParseControl rely on this to finish without a return value. Files already written stay on disk.
[[noreturn]] void Fail(const Source& source, const char* message, const std::string& detail = "")
{
    fprintf(stderr, "%ls:%d: %s%s%s\n", source.path.c_str(), source.line, message,
            detail.empty() ? "" : ": ", detail.c_str());
    exit(1);
}

std::wstring Widen(const std::string& text)
{
    // The length -1 makes the count include the terminator: "abc" gives n = 4 and a string of 3.
    // Empty text gives n = 1 and skips the second call.
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, NULL, 0);
    std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], n);
    return wide;
}

// The quoted flag outlives the removal of the quotes, because ParseRecordSource needs it to tell a
// closing label from an ordinary word.
struct Token {
    std::string text;
    bool quoted;
};

// Words separated by blanks; "quoted texts" may hold blanks; '#' starts a
// comment outside quotes.
std::vector<Token> SplitLine(const Source& source, const std::string& line)
{
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            // There is no escape character, so a quoted text cannot hold a quote. An empty pair
            // still yields a token, which is how an empty label or name can be written.
            size_t end = line.find('"', i + 1);
            if (end == std::string::npos)
                Fail(source, "unterminated quoted text");
            tokens.push_back(Token{ line.substr(i + 1, end - i - 1), true });
            i = end + 1;
        } else {
            // An unquoted word also ends at '#' or a quote, even without a blank: key#note gives
            // the word key and a comment. The character at i is none of these, so end is past i
            // and the loop advances.
            size_t end = line.find_first_of(" \t\r#\"", i);
            if (end == std::string::npos)
                end = line.size();
            tokens.push_back(Token{ line.substr(i, end - i), false });
            i = end;
        }
    }
    return tokens;
}

bool SameWord(const std::string& a, const char* b)
{
    return lstrcmpiA(a.c_str(), b) == 0;
}

int ParseNumber(const Source& source, const std::string& text, int low, int high)
{
    char* end = NULL;
    long value = strtol(text.c_str(), &end, 10);
    // The empty test is needed because strtol leaves end at the terminator for "" and would pass
    // it as 0. Trailing characters fail through *end, and an overflowing number saturates at a
    // limit of long, outside the ranges used here.
    if (text.empty() || *end || value < low || value > high)
        Fail(source, "number out of range", text);
    return (int)value;
}

// Each name contributes its own bit, so the order in a combination does not matter and a repeated
// modifier changes nothing.
const struct { const char* name; uint16_t bit; } ModifierNames[] = {
    { "Shift", MODIFIER_SHIFT }, { "Ctrl", MODIFIER_CTRL }, { "Alt", MODIFIER_ALT },
    { "Win", MODIFIER_WINDOWS }, { "Apps", MODIFIER_APPLICATION },
};

// Keys that ParseKeyName cannot derive from the name itself. "Plus" must stay in the table:
// SplitCombination returns that word for a literal '+', which otherwise separates the parts.
const struct { const char* name; uint8_t vk; } KeyNames[] = {
    { "Left", VK_LEFT }, { "Right", VK_RIGHT }, { "Up", VK_UP }, { "Down", VK_DOWN },
    { "Home", VK_HOME }, { "End", VK_END }, { "PageUp", VK_PRIOR }, { "PageDown", VK_NEXT },
    { "Insert", VK_INSERT }, { "Delete", VK_DELETE }, { "Backspace", VK_BACK },
    { "Tab", VK_TAB }, { "Enter", VK_RETURN }, { "Escape", VK_ESCAPE }, { "Space", VK_SPACE },
    { "Pause", VK_PAUSE }, { "Plus", VK_OEM_PLUS }, { "Minus", VK_OEM_MINUS },
    { "Comma", VK_OEM_COMMA }, { "Period", VK_OEM_PERIOD },
};

// An empty name matches nothing and fails. That is how "key" with no argument, or with modifiers
// alone such as "Ctrl+Shift", is refused.
uint8_t ParseKeyName(const Source& source, const std::string& name)
{
    // The virtual-key codes of letters and digits equal their upper-case ASCII codes, so "x"
    // becomes 0x58.
    if (name.size() == 1 && (isalpha((unsigned char)name[0]) || isdigit((unsigned char)name[0])))
        return (uint8_t)toupper((unsigned char)name[0]);
    // The digit test keeps other words beginning with F out of this branch. Function keys have
    // consecutive codes, so "F5" is VK_F1 + 4; "F25" fails here on its range and does not reach
    // the table.
    if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f') && isdigit((unsigned char)name[1]))
        return (uint8_t)(VK_F1 + ParseNumber(source, name.substr(1), 1, 24) - 1);
    for (const auto& key : KeyNames)
        if (SameWord(name, key.name))
            return key.vk;
    Fail(source, "unknown key", name);
}

// "Ctrl+Shift+X": the modifier bits, and the last part when it is no modifier.
std::string SplitCombination(const Source& source, const std::string& text, uint16_t* modifiers)
{
    *modifiers = 0;
    size_t start = 0;
    while (true) {
        size_t plus = text.find('+', start);
        std::string part = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        if (part.empty() && plus != std::string::npos) {        // "Ctrl++" is Ctrl with Plus
            part = "Plus";
            // Clearing plus makes this the last part and ends the scan. A lone "+" takes the same
            // way and returns "Plus" with no modifiers.
            plus = std::string::npos;
        }
        bool isModifier = false;
        for (const auto& m : ModifierNames)
            if (SameWord(part, m.name)) {
                *modifiers |= m.bit;
                isModifier = true;
            }
        // Only the last part may be something other than a modifier: "Ctrl+X" returns "X",
        // "Ctrl+Shift" returns an empty text, and "X+Ctrl" fails below. What the returned word
        // means is left to the caller.
        if (plus == std::string::npos)
            return isModifier ? "" : part;
        if (!isModifier)
            Fail(source, "unknown modifier", part);
        start = plus + 1;
    }
}

// The result is used directly as an index into the record's controls, so the ranges given to
// ParseNumber are what keep it within the ring and button slots.
int ParseControl(const Source& source, const std::string& name)
{
    if (SameWord(name, "jog-back"))
        return CONTROL_JOG_BACK;
    if (SameWord(name, "jog-forward"))
        return CONTROL_JOG_FORWARD;
    // CONTROL_RING_POSITION is the slot of the middle position, with seven slots on either side:
    // "ring-3" lies three below it and "ring+3" three above. Unlike the jog names, the ring and
    // button prefixes are matched in lower case only.
    if (name.compare(0, 4, "ring") == 0)
        return CONTROL_RING_POSITION + ParseNumber(source, name.substr(name[4] == '+' ? 5 : 4), -7, 7);
    if (name.compare(0, 6, "button") == 0)
        return CONTROL_BUTTON + ParseNumber(source, name.substr(6), 0, 14);
    Fail(source, "unknown control", name);
}

// The repeat words after a key, mouse button or wheel: tap (the default),
// hold, system, "every N" (10 ms units) or "taps N".
void ParseRepeat(const Source& source, const std::vector<std::string>& words, size_t at,
                 ControlRecord* control)
{
    // These defaults are the plain tap; each branch below changes only what differs. A branch also
    // moves at past the words it used, so whatever remains can be refused at the end.
    control->repeatCount = REPEAT_COUNT_NONE;
    control->repeatInterval = 0;
    if (at >= words.size() || SameWord(words[at], "tap")) {
        // Steps over the word "tap" when it is there and adds 0 when the line ended before it.
        at += at < words.size();
    } else if (SameWord(words[at], "hold")) {
        control->repeatInterval = REPEAT_INTERVAL_HOLD;
        ++at;
    } else if (SameWord(words[at], "system")) {
        control->repeatInterval = REPEAT_INTERVAL_SYSTEM;
        // Reads the action type, so ParseAction has to set it before calling here. A mouse button
        // or wheel keeps its type and receives only the interval.
        if (control->ActionType == ACTION_KEY)
            control->ActionType = ACTION_KEY_SYSTEM_REPEAT;
        ++at;
    } else if (SameWord(words[at], "every") && at + 1 < words.size()) {
        // In units of 10 ms the range runs from 10 ms to 3 seconds. An "every" or "taps" with no
        // number after it enters neither branch and is refused below as an unexpected word.
        control->repeatInterval = (uint16_t)ParseNumber(source, words[at + 1], 1, 300);
        at += 2;
    } else if (SameWord(words[at], "taps") && at + 1 < words.size()) {
        control->repeatCount = (uint8_t)ParseNumber(source, words[at + 1], 2, 7);
        control->repeatInterval = 3;
        at += 2;
    }
    if (at < words.size())
        Fail(source, "unexpected word", words[at]);
}

// Expects the control name in words[0] and the action in words[1], with the label already taken
// out. It writes only the fields its action uses and relies on the record having been zeroed for
// the rest.
void ParseAction(const Source& source, const std::vector<std::string>& words, ControlRecord* control)
{
    const std::string& action = words[1];
    std::string argument = words.size() > 2 ? words[2] : "";
    uint16_t modifiers = 0;
    std::string rest;
    if (SameWord(action, "none") || SameWord(action, "inner")) {
        control->ActionType = SameWord(action, "none") ? ACTION_NONE : ACTION_USE_INNER_POSITION;
        if (words.size() > 2)
            Fail(source, "unexpected word", words[2]);
    } else if (SameWord(action, "key")) {
        rest = SplitCombination(source, argument, &modifiers);
        control->ActionType = ACTION_KEY;
        control->modifiers = modifiers;
        control->key = ParseKeyName(source, rest);
        ParseRepeat(source, words, 3, control);
    } else if (SameWord(action, "modifiers")) {
        // SplitCombination runs first and fills modifiers before the second test reads it.
        // "Ctrl+X" fails because a key is left over, a missing argument because no bit was set.
        if (!SplitCombination(source, argument, &modifiers).empty() || !modifiers)
            Fail(source, "modifiers only", argument);
        control->ActionType = ACTION_MODIFIERS;
        control->modifiers = modifiers;
    } else if (SameWord(action, "mouse") || SameWord(action, "wheel")) {
        bool wheel = SameWord(action, "wheel");
        rest = SplitCombination(source, argument, &modifiers);
        // The position in these arrays is the value stored in key, so their order is part of the
        // record format: "mouse right" stores 2, and "wheel Shift+down" stores 1 with the Shift
        // bit.
        static const char* const buttons[] = { "left", "middle", "right" };
        static const char* const directions[] = { "up", "down" };
        int parameter = -1;
        for (int i = 0; i < (wheel ? 2 : 3); ++i)
            if (SameWord(rest, wheel ? directions[i] : buttons[i]))
                parameter = i;
        if (parameter < 0)
            Fail(source, wheel ? "wheel up or down" : "mouse left, middle or right", rest);
        control->ActionType = wheel ? ACTION_WHEEL : ACTION_MOUSE_BUTTON;
        control->modifiers = modifiers;
        control->key = (uint8_t)parameter;
        ParseRepeat(source, words, 3, control);
    } else if (SameWord(action, "cycle")) {
        if (SameWord(argument, "next"))
            control->key = 1;
        else if (SameWord(argument, "previous"))
            control->key = 0xFF;
        else
            Fail(source, "cycle next or previous", argument);
        control->ActionType = ACTION_CYCLE_PREFERENCE;
    } else {
        Fail(source, "unknown action", action);
    }
}

void CopyField(const Source& source, WCHAR* field, const std::string& text)
{
    // The limit applies after widening, so a letter that takes two bytes in UTF-8 counts once.
    // Text that is too long stops the build and is not shortened.
    if (CopyWideBounded(field, Widen(text).c_str(), RECORD_TEXT_CHARS) != TEXT_FITTED)
        Fail(source, "longer than 31 characters", text);
}

void ParseRecordSource(const std::wstring& path, AppRecord* record)
{
    Source source = { path, 0 };
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        Fail(source, "cannot be read");
    DWORD size = GetFileSize(file, NULL), got = 0;
    std::string text(size, '\0');
    BOOL read = ReadFile(file, &text[0], size, &got, NULL);
    CloseHandle(file);
    if (!read || got != size)
        Fail(source, "cannot be read");

    // Controls and fields the source does not mention stay zero. The check for a control given
    // twice also depends on this clean start.
    ZeroMemory(record, sizeof *record);
    bool typed = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // Counted before blank and comment lines are skipped, so messages give the line number an
        // editor shows.
        ++source.line;
        std::vector<Token> tokens = SplitLine(source, text.substr(start, end - start));
        // Steps past the newline. For a last line without one, start becomes size + 1, which ends
        // the loop as well.
        start = end + 1;
        if (tokens.empty())
            continue;

        std::vector<std::string> words;
        std::string label;
        bool labelled = false;
        for (const Token& t : tokens) {
            // A quoted text is a label only as the last token and after two words: in button3 key
            // Ctrl+C "Copy" the words are button3, key and Ctrl+C. For name and program a quoted
            // text is the value or a surplus word, never a label.
            if (t.quoted && words.size() >= 2 && &t == &tokens.back() && !SameWord(words[0], "name")
                && !SameWord(words[0], "program")) {
                label = t.text;
                labelled = true;
            } else {
                words.push_back(t.text);
            }
        }
        const std::string& key = words[0];
        // The word count is part of each test. A header line with too many words therefore falls
        // through to the control branch, where ParseControl refuses its first word as an unknown
        // control.
        if (SameWord(key, "type") && words.size() == 2) {
            record->nType = (uint16_t)ParseNumber(source, words[1], 1, 4);
            typed = true;
        } else if (SameWord(key, "name") && words.size() <= 2) {
            CopyField(source, record->name, words.size() == 2 ? words[1] : "");
        } else if (SameWord(key, "program") && words.size() == 2) {
            CopyField(source, record->program, words[1]);
        } else if (SameWord(key, "units") && words.size() == 2) {
            static const struct { const char* word; uint16_t value; } units[] = {
                { "all", UNIT_SELECT_ALL }, { "first", UNIT_SELECT_FIRST },
                { "second", UNIT_SELECT_SECOND }, { "disabled", UNIT_SELECT_DISABLED },
            };
            bool known = false;
            for (const auto& u : units)
                if (SameWord(words[1], u.word)) {
                    record->UnitSelector = u.value;
                    known = true;
                }
            if (!known)
                Fail(source, "units all, first, second or disabled", words[1]);
        } else if (words.size() >= 2) {
            ControlRecord* control = &record->controls[ParseControl(source, key)];
            // A control counts as given once it has an action other than none, or a label. This
            // has to be tested before ParseAction overwrites the slot.
            if (control->ActionType != ACTION_NONE || control->label[0])
                Fail(source, "control given twice", key);
            ParseAction(source, words, control);
            if (labelled)
                CopyField(source, control->label, label);
        } else {
            Fail(source, "a control needs an action", key);
        }
    }
    // Tested after the whole file, so the type line may stand anywhere in it. An empty file also
    // ends here.
    if (!typed)
        Fail(source, "no device type given");
}

// Writes one record source as a stamped settings file through the shared
// export writer, then reads it back as the factory merge will.
void WriteFactoryFile(const std::wstring& sourcePath, const std::wstring& outputPath)
{
    // ExportAppRecord takes an index into the shared record list, so the record borrows a slot
    // there for the length of this call.
    int index = AppendAppRecord();
    if (index < 0) {
        fprintf(stderr, "out of memory\n");
        exit(1);
    }
    AppRecord* record = &ProcessAppRecords.records[index];
    ParseRecordSource(sourcePath, record);
    // Must come after the parse, which begins by zeroing the record, and before the export, which
    // writes the record out.
    StampAppRecord(record);
    if (!ExportAppRecord(index, outputPath.c_str())) {
        fprintf(stderr, "%ls: cannot be written\n", outputPath.c_str());
        exit(1);
    }
    AppRecord check;
    // A file that reads back but does not carry the stamped state fails too, so the build stops
    // here and not later at the merge.
    if (!ReadSettingsFile(outputPath.c_str(), &check) || check.ChecksumState != CHECKSUM_STAMPED) {
        fprintf(stderr, "%ls: does not read back as a stamped record\n", outputPath.c_str());
        exit(1);
    }
    // Gives the slot back so the list does not grow with the number of sources. The failure paths
    // above skip this because they end the process.
    RemoveAppRecord(index);
}

// Walks the sources depth first and mirrors each folder. CreateDirectoryW makes one level only, so
// the output folder is created before anything below it; its result is ignored because the folder
// may already exist. A sources folder that cannot be listed adds nothing to the count, which wmain
// checks.
void WriteFactoryFolder(const std::wstring& sources, const std::wstring& output, int* written)
{
    CreateDirectoryW(output.c_str(), NULL);
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((sources + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = entry.cFileName;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // Without this test "." would send the recursion into the same folder again, and ".."
            // into its parent.
            if (name != L"." && name != L"..")
                WriteFactoryFolder(sources + L"\\" + name, output + L"\\" + name, written);
        } else if (EndsWithNoCase(name.c_str(), L".txt") && lstrcmpiW(name.c_str(), L"README.txt") != 0) {
            // The suffix test above guarantees the four characters removed here.
            std::wstring base = name.substr(0, name.size() - 4);
            WriteFactoryFile(sources + L"\\" + name, output + L"\\" + base + L".kset");
            ++*written;
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

} // namespace

// ---- pictures -------------------------------------------------------------

namespace {

// Where a device type's buttons sit on its picture (640 x 480), numbered as
// the layout page numbers them: top row first, then the bottom row.
struct PictureLayout {
    const wchar_t* fileName;       // the type name of the layout command
    const wchar_t* title;
    // Button counts of the two rows. The x values below are the centre of a row's first button and
    // the distance from one centre to the next.
    int topButtons, bottomButtons;
    int topFirstX, topStep, bottomFirstX, bottomStep;
};

// Each row is centred on x = 320, so its first and last centres add up to 640: the bottom row of
// KestrinMAX v.2 runs from 75 to 75 + 7 * 70 = 565. A changed count needs a new first x or step to
// stay centred.
const PictureLayout Pictures[] = {
    { L"KestrinSprint",  L"KestrinSprint",  2, 3, 200, 240, 200, 120 },
    { L"KestrinMAX",     L"KestrinMAX",     6, 7,  95,  90,  80,  80 },
    { L"KestrinMAX v.2", L"KestrinMAX v.2", 7, 8,  80,  80,  75,  70 },
};

const int PictureWidth = 640, PictureHeight = 480;
// These sizes depend on one another. The topmost ring mark is centred at y = 250 - 128 = 122,
// below the top buttons' edge at 90, and the ring ends at 360, above the bottom buttons' edge at
// 390.
const int WheelX = 320, WheelY = 250, RingRadius = 110, JogRadius = 62;
const int TopRowY = 70, BottomRowY = 410, ButtonRadius = 20;

void DrawCentredText(HDC dc, int x, int y, const wchar_t* text)
{
    SIZE size;
    int length = lstrlenW(text);
    // Measures with the font currently selected into the device context, so the caller must select
    // its font first.
    GetTextExtentPoint32W(dc, text, length, &size);
    TextOutW(dc, x - size.cx / 2, y - size.cy / 2, text, length);
}

void DrawCircle(HDC dc, int x, int y, int radius, COLORREF fill, COLORREF edge)
{
    HBRUSH brush = CreateSolidBrush(fill);
    HPEN pen = CreatePen(PS_SOLID, 2, edge);
    HGDIOBJ oldBrush = SelectObject(dc, brush), oldPen = SelectObject(dc, pen);
    Ellipse(dc, x - radius, y - radius, x + radius, y + radius);
    // GDI does not delete a pen or brush that is still selected, so the old ones go back before
    // the two deletions.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(brush);
    DeleteObject(pen);
}

// Later shapes cover earlier ones, so the order matters: paper, body, ring, jog wheel, then marks
// and buttons. The font, text colour and background mode set on the way hold for all text after
// them.
void DrawPicture(HDC dc, const PictureLayout& layout)
{
    RECT all = { 0, 0, PictureWidth, PictureHeight };
    HBRUSH paper = CreateSolidBrush(RGB(255, 255, 255));
    FillRect(dc, &all, paper);
    DeleteObject(paper);

    HBRUSH body = CreateSolidBrush(RGB(58, 63, 71));
    HPEN edge = CreatePen(PS_SOLID, 3, RGB(30, 32, 36));
    HGDIOBJ oldBrush = SelectObject(dc, body), oldPen = SelectObject(dc, edge);
    RoundRect(dc, 20, 20, PictureWidth - 20, PictureHeight - 20, 60, 60);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(body);
    DeleteObject(edge);

    HFONT font = CreateFontW(-15, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                             ANTIALIASED_QUALITY, 0, L"Tahoma");
    HGDIOBJ oldFont = SelectObject(dc, font);
    // Keeps each text from painting a background box over the body, ring or button beneath it.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(235, 235, 235));

    // The ring with its fifteen positions on the upper arc, -7 left to +7
    // right, and the jog wheel inside it.
    DrawCircle(dc, WheelX, WheelY, RingRadius, RGB(89, 97, 112), RGB(140, 150, 165));
    DrawCircle(dc, WheelX, WheelY, JogRadius, RGB(32, 36, 42), RGB(110, 118, 130));
    const double pi = 3.14159265358979;
    for (int p = -7; p <= 7; ++p) {
        // Spreads the positions over 240 degrees: -7 lies at 210 degrees, 0 at 90 (straight up)
        // and +7 at -30. For +7 the mark is centred at x = 320 + 111 = 431 and y = 250 + 64 = 314.
        double angle = (90.0 - p * 120.0 / 7.0) * pi / 180.0;
        int x = WheelX + (int)lround((RingRadius + 18) * cos(angle));
        // Subtracted because y grows downwards on the bitmap, while the sine grows upwards.
        int y = WheelY - (int)lround((RingRadius + 18) * sin(angle));
        wchar_t mark[4];
        wsprintfW(mark, p > 0 ? L"+%d" : L"%d", p);
        DrawCentredText(dc, x, y, mark);
    }
    DrawCentredText(dc, WheelX, WheelY, L"JOG");

    // Runs on across both rows and is not reset: KestrinSprint has 1 and 2 on top and 3 to 5
    // below.
    int number = 1;
    for (int row = 0; row < 2; ++row) {
        int count = row == 0 ? layout.topButtons : layout.bottomButtons;
        for (int i = 0; i < count; ++i, ++number) {
            int x = row == 0 ? layout.topFirstX + i * layout.topStep
                             : layout.bottomFirstX + i * layout.bottomStep;
            int y = row == 0 ? TopRowY : BottomRowY;
            DrawCircle(dc, x, y, ButtonRadius, RGB(200, 204, 210), RGB(240, 240, 240));
            SetTextColor(dc, RGB(30, 32, 36));
            wchar_t label[4];
            wsprintfW(label, L"%d", number);
            DrawCentredText(dc, x, y, label);
            // Back to the light colour, which the title drawn after the loop needs against the
            // dark body.
            SetTextColor(dc, RGB(235, 235, 235));
        }
    }
    DrawCentredText(dc, WheelX, PictureHeight - 34, layout.title);
    SelectObject(dc, oldFont);
    DeleteObject(font);
}

void WritePictures(const std::wstring& folder)
{
    CreateDirectoryW(folder.c_str(), NULL);
    for (const PictureLayout& layout : Pictures) {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = PictureWidth;
        // A negative height makes the bitmap top-down, with its first row in memory at the top of
        // the picture.
        info.bmiHeader.biHeight = -PictureHeight;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        void* bits = NULL;
        HDC dc = CreateCompatibleDC(NULL);
        HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
        // A new memory context holds only a one-pixel bitmap, so the real one has to be selected
        // before drawing.
        HGDIOBJ old = SelectObject(dc, bitmap);
        DrawPicture(dc, layout);
        // GDI+ must not be handed a bitmap that is still selected into a device context, so it is
        // released before the save.
        SelectObject(dc, old);
        DeleteDC(dc);

        std::wstring path = folder + L"\\" + layout.fileName + L".jpg";
        int status = SaveBitmapThroughGdiplus(bitmap, path.c_str(), &GdiplusJpegEncoder);
        // Freed before the status is looked at, so success and failure share the one release.
        DeleteObject(bitmap);
        if (status != 0) {
            fprintf(stderr, "%ls: cannot be written (GDI+ status %d)\n", path.c_str(), status);
            exit(1);
        }
    }
}

} // namespace

// Returns 2 for wrong arguments and 1 when no source was found; failures deeper down exit with 1
// themselves. Settings come first, so a faulty source stops the run before any picture is drawn.
int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: make_factory <record sources folder> <installation folder>\n");
        return 2;
    }
    std::wstring sources = argv[1], installation = argv[2];
    // The Settings and Backgrounds folders are created one level at a time and need this parent
    // first.
    CreateDirectoryW(installation.c_str(), NULL);
    int written = 0;
    WriteFactoryFolder(sources, installation + L"\\" + FACTORY_FOLDER, &written);
    if (written == 0) {
        fprintf(stderr, "%ls: no record sources\n", sources.c_str());
        return 1;
    }
    WritePictures(installation + L"\\" + PICTURES_FOLDER);
    printf("make_factory: %d settings files and %d pictures\n", written,
           (int)(sizeof Pictures / sizeof Pictures[0]));
    FreeAppRecordList();
    return 0;
}
