// The command line: the switch table, the scan of the first argument, the
// settings file of "-import", and the blank-trimming text helpers.
#include "setup.h"

#include <wchar.h>

#include "textutil.h"

namespace {

struct SwitchEntry {
    const WCHAR* text;
    int          endsProgram;
};

const SwitchEntry Switches[SWITCH_COUNT] = {
    { L"-import",               1 },
    { L"-oemsetup",             1 },
    { L"-oemsetupremove",       1 },
    { L"-opencp",               0 },
    { L"-hidetraybaricon",      1 },
    { L"-showtraybaricon",      1 },
    { L"-checkoldrunning",      1 },
    { L"-moveoldmacros",        0 },
    { L"-importnewprefs",       1 },
    { L"-importkmxtokmx2",      0 },
    { L"-importkmx2tokmxglide", 0 },
    { L"-convertkmx2",          0 },
    { L"-fixpermissions",       1 },
};

bool SameText(const WCHAR* a, const WCHAR* b)
{
    return CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, a, -1, b, -1) == CSTR_EQUAL;
}

// The command line after the program's name, split off as the system splits
// arguments: a name in double quotes ends at the next quote, another at the
// first blank or tab.
const WCHAR* AfterProgramName(const WCHAR* line)
{
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"')
            ++line;
        return *line ? line + 1 : line;
    }
    while (*line && *line != L' ' && *line != L'\t')
        ++line;
    return line;
}

}  // namespace

const WCHAR* SwitchText(int sw)
{
    return sw >= 0 && sw < SWITCH_COUNT ? Switches[sw].text : nullptr;
}

int SwitchEndsProgram(int sw)
{
    return sw >= 0 && sw < SWITCH_COUNT && Switches[sw].endsProgram;
}

int MatchSwitch(const WCHAR* rest)
{
    if (!rest)
        return -1;
    for (int sw = 0; sw < SWITCH_COUNT; ++sw)
        if (SameText(rest, Switches[sw].text))
            return sw;
    return -1;
}

int ScanSwitches(const WCHAR* argument, SwitchHandler handler, void* context)
{
    if (!argument || !handler)
        return SETUP_OK;
    for (const WCHAR* p = argument; *p; ++p) {
        if (*p <= L' ')
            continue;
        int sw = MatchSwitch(p);
        if (sw < 0)
            continue;
        int result = handler(sw, context);
        if (SwitchEndsProgram(sw))
            return result;
        if (result != SETUP_OK)
            return SETUP_FAILED;
    }
    return SETUP_OK;
}

const WCHAR* SkipBlanks(const WCHAR* text, int skip)
{
    if (!text)
        return nullptr;
    while (*text && ((*text == L' ') == (skip != 0)))
        ++text;
    return text;
}

const WCHAR* FindLastBlank(const WCHAR* text, int skip)
{
    if (!text || !*text)
        return text;
    const WCHAR* p = text + WideLength(text) - 1;
    while (p > text && ((*p == L' ') == (skip != 0)))
        --p;
    return p;
}

int TrimBlanks(WCHAR* text)
{
    if (!text)
        return 1;
    const WCHAR* first = SkipBlanks(text, 1);
    size_t length = 0;
    if (*first) {
        const WCHAR* last = FindLastBlank(first, 1);
        length = (size_t)(last - first) + 1;
    }
    MoveMemory(text, first, length * sizeof(WCHAR));
    text[length] = 0;
    return 1;
}

int ReplaceWideChar(WCHAR* text, WCHAR from, WCHAR to, int count)
{
    if (!text)
        return 0;
    int replaced = 0;
    for (int i = 0; i < count && text[i]; ++i) {
        if (text[i] == from) {
            text[i] = to;
            ++replaced;
        }
    }
    return replaced;
}

WCHAR* DuplicateWide(const WCHAR* text)
{
    if (!text)
        return nullptr;
    size_t bytes = (WideLength(text) + 1) * sizeof(WCHAR);
    WCHAR* copy = (WCHAR*)HeapAlloc(GetProcessHeap(), 0, bytes);
    if (copy)
        CopyMemory(copy, text, bytes);
    return copy;
}

// The program's name is left out first, so that a folder named like the
// switch cannot move where the path begins.  The switch found is the first
// that ends an argument: what follows it is a blank or the end.
WCHAR* ImportPathFromCommandLine(const WCHAR* commandLine)
{
    if (!commandLine)
        return nullptr;
    WCHAR* line = DuplicateWide(AfterProgramName(commandLine));
    if (!line)
        return nullptr;
    CharLowerW(line);
    ReplaceWideChar(line, L'"', L' ', (int)WideLength(line));
    ReplaceWideChar(line, L'\t', L' ', (int)WideLength(line));
    TrimBlanks(line);

    const WCHAR* name = SwitchText(SWITCH_IMPORT);
    const size_t nameLength = WideLength(name);
    const WCHAR* found = nullptr;
    for (size_t at = 0, left = WideLength(line); !found && left >= nameLength; ++at, --left) {
        const WCHAR* p = line + at;
        if (wcsncmp(p, name, nameLength) == 0 && (p[nameLength] == 0 || p[nameLength] == L' '))
            found = p;
    }
    WCHAR* path = nullptr;
    if (found && found[nameLength] != 0) {
        const WCHAR* rest = found + nameLength + 1;   // the separating character
        path = DuplicateWide(rest);
        if (path) {
            TrimBlanks(path);
            if (!path[0]) {
                HeapFree(GetProcessHeap(), 0, path);
                path = nullptr;
            }
        }
    }
    HeapFree(GetProcessHeap(), 0, line);
    return path;
}
