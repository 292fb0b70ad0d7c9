#!/usr/bin/env bash
# Checks every shipped binary (*.exe, *.dll, *.cpl) of the folder given.
# A binary is refused, with one line per reason, when
#   1. it is not a 32-bit PE for Intel 80386;
#   2. it imports a mingw runtime DLL (libstdc++, libgcc, libwinpthread):
#      link statically;
#   3. its PE subsystem version is above 5.1: Windows XP refuses to load it;
#   4. it imports from a DLL that Windows XP SP3 does not have at all
#      (XP_MISSING_DLLS below);
#   5. it imports a function that Windows XP SP3's system DLLs lack
#      (POST_XP_IMPORTS below).  A program that imports a function its system
#      lacks does not load at all, and Wine cannot show this, since it exports
#      every function whatever Windows version it reports.  Reach such a
#      function through GetProcAddress, with a fallback for XP, or do without;
#   6. it imports from msvcrt.dll a function that XP's msvcrt.dll lacks: the
#      secure "_s" forms, the locale "_l" forms and XP_MISSING_MSVCRT below;
#   7. it is MaxSetup.exe, which the installer runs, and carries no manifest
#      (resource type 24, id 1) asking for the execution level asInvoker, so
#      Windows would guess its rights from its name.
# Windows XP SP3 is the floor of every deliverable.
set -eu

# Functions introduced after Windows XP SP3, by the DLL that exports them.
# Each line is an extended regular expression matched against the whole name.
POST_XP_IMPORTS='
# kernel32: slim reader/writer locks, condition variables, one-time initialisation
AcquireSRWLock(Exclusive|Shared)
ReleaseSRWLock(Exclusive|Shared)
TryAcquireSRWLock(Exclusive|Shared)
InitializeSRWLock
InitializeConditionVariable
SleepConditionVariable(CS|SRW)
Wake(All)?ConditionVariable
InitOnce(BeginInitialize|Complete|ExecuteOnce|Initialize)
InitializeCriticalSectionEx
# kernel32: time, synchronisation objects, files, processes
GetTickCount64
GetSystemTimePreciseAsFileTime
Create(Event|Mutex|Semaphore)Ex[AW]
CreateWaitableTimerEx[AW]
CancelIoEx
CancelSynchronousIo
GetQueuedCompletionStatusEx
SetFileCompletionNotificationModes
GetFileInformationByHandleEx
SetFileInformationByHandle
GetFinalPathNameByHandle[AW]
ReOpenFile
CreateSymbolicLink[AW]
QueryFullProcessImageName[AW]
GetThreadId
GetProcessIdOfThread
GetCurrentProcessorNumber
GetNamedPipe(Client|Server)(ProcessId|SessionId)
GetErrorMode
SetThreadErrorMode
GetThreadErrorMode
Wow64(Disable|Revert)Wow64FsRedirection
SetDefaultDllDirectories
AddDllDirectory
RemoveDllDirectory
# kernel32: fiber-local storage
Fls(Alloc|Free|GetValue|SetValue)
# kernel32: thread pool and locale names
(Create|Close|Submit|Set|WaitFor)Threadpool[A-Za-z]*
TrySubmitThreadpoolCallback
(LCIDToLocaleName|LocaleNameToLCID|GetUserDefaultLocaleName|GetSystemDefaultLocaleName)
(CompareStringEx|LCMapStringEx|GetLocaleInfoEx|EnumSystemLocalesEx|ResolveLocaleName)
# kernel32: the psapi functions as kernel32 exports (PSAPI_VERSION 2)
K32[A-Za-z]+
# advapi32
RegGetValue[AW]
RegDeleteTree[AW]
RegSetKeyValue[AW]
RegDeleteKeyValue[AW]
RegCopyTree[AW]
RegDeleteKeyEx[AW]
RegLoadMUIString[AW]
ControlServiceEx[AW]
NotifyServiceStatusChange[AW]?
Event(Register|Unregister|Write|WriteEx|WriteString|Enabled)
# shell32
SHGetKnownFolder(Path|IDList|Item)
SHSetKnownFolderPath
SHGetFolderPathEx
SHCreateItemFromParsingName
SHCreateItemFromIDList
SHGetIDListFromObject
SHGetStockIconInfo
SHOpenWithDialog
Shell_NotifyIconGetRect
SHGetPropertyStoreForWindow
# comctl32
TaskDialog(Indirect)?
LoadIconMetric
LoadIconWithScaleDown
# user32
ChangeWindowMessageFilter(Ex)?
SetProcessDPIAware
IsProcessDPIAware
ShutdownBlockReason(Create|Destroy|Query)
(Register|Unregister)PowerSettingNotification
(Add|Remove)ClipboardFormatListener
UpdateLayeredWindowIndirect
(LogicalToPhysical|PhysicalToLogical)Point
# uxtheme
(BeginBufferedPaint|EndBufferedPaint|BufferedPaintInit|BufferedPaintUnInit)
DrawThemeTextEx
GetThemeBitmap
# version, setupapi, wtsapi32, ws2_32
GetFileVersionInfo(Size)?Ex[AW]
SetupDiGet(Device|DeviceInterface|Class)Property(Keys)?W
WTSRegisterSessionNotificationEx
(inet_pton|inet_ntop|InetPton[AW]|InetNtop[AW]|WSAPoll|GetAddrInfoEx[AW])
'

# DLLs that Windows XP SP3 does not have at all.
XP_MISSING_DLLS='
dwmapi[.]dll
api-ms-win-.*[.]dll
ext-ms-win-.*[.]dll
bcrypt[.]dll
ncrypt[.]dll
propsys[.]dll
wevtapi[.]dll
ktmw32[.]dll
tdh[.]dll
d2d1[.]dll
dwrite[.]dll
ucrtbase[.]dll
vcruntime[0-9]+[.]dll
msvcp[0-9]+[.]dll
'

# msvcrt.dll functions that XP's msvcrt.dll lacks beyond the _s and _l forms.
XP_MISSING_MSVCRT='
_create_locale
_free_locale
_get_current_locale
_configthreadlocale
_(set|get)_invalid_parameter_handler
_invalid_parameter_noinfo
_fseeki64
_ftelli64
'

patterns() { printf '%s\n' "$1" | grep -v '^#' | grep -v '^$'; }

# "DLL function" for every function the binary imports by name.
imports() {
    i686-w64-mingw32-objdump -p "$1" | awk '
        /DLL Name:/ { dll = $3; next }
        dll != "" && NF >= 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { print dll, $3 }'
}

# One line for every import of the binary that XP cannot satisfy.
import_refusals() {
    local list dlls names crt
    list=$(imports "$1")
    [ -n "$list" ] || return 0
    dlls=$(patterns "$XP_MISSING_DLLS" | paste -sd'|')
    names=$(patterns "$POST_XP_IMPORTS" | paste -sd'|')
    crt=".*_[sl]|$(patterns "$XP_MISSING_MSVCRT" | paste -sd'|')"
    printf '%s\n' "$list" | awk -v dlls="^($dlls)$" -v names="^($names)$" -v crt="^($crt)$" -v f="$1" '
        tolower($1) ~ dlls { print "imports " $2 " from " $1 ", a DLL that Windows XP lacks: " f; next }
        $2 ~ names { print "imports " $1 " " $2 ", which Windows XP lacks (use GetProcAddress with a fallback): " f; next }
        tolower($1) == "msvcrt.dll" && $2 ~ crt { print "imports msvcrt.dll " $2 ", which XP'"'"'s msvcrt.dll lacks: " f }'
}

# The text of the executable's manifest resource; nothing when it has none.
manifest_of() {
    local f=$1 leaf rva size image
    # The resource tree as objdump prints it: the indent after the offset
    # gives the level (3 type, 5 name, 7 language, 8 leaf).
    leaf=$(i686-w64-mingw32-objdump -p "$f" | awk '
        /Resource Directory section/ { inside = 1; next }
        !inside { next }
        /^ *$/ { inside = 0 }
        match($0, /^[0-9a-f]+ +/) {
            indent = RLENGTH - length($1)
            if (indent == 3 && /Entry: ID:/) { type = $4 }
            else if (indent == 3) { type = "" }
            if (indent == 5 && /Entry: ID:/) { name = $4 }
            if (indent == 8 && /Leaf:/ && type ~ /^0x0*18,?$/ && name ~ /^0x0*1,?$/ && !found) {
                sub(/,/, "", $4); sub(/,/, "", $6); print $4, $6; found = 1
            }
        }')
    [ -n "$leaf" ] || return 0
    rva=$(( ${leaf%% *} ))
    size=$(( ${leaf##* } ))
    image=$(( 0x$(i686-w64-mingw32-objdump -p "$f" | awk '$1 == "ImageBase" { print $2 }') ))
    # The section that holds the leaf gives its place in the file.
    local idx name len vma lma off rest
    while read -r idx name len vma lma off rest; do
        [[ $idx =~ ^[0-9]+$ && $off =~ ^[0-9a-f]+$ ]] || continue
        local start=$(( 0x$vma - image ))
        if (( rva >= start && rva < start + 0x$len )); then
            dd if="$f" bs=1 skip=$(( 0x$off + rva - start )) count="$size" 2>/dev/null
            return 0
        fi
    done < <(i686-w64-mingw32-objdump -h "$f")
}

dir=$1
status=0
shopt -s nullglob
files=("$dir"/*.exe "$dir"/*.dll "$dir"/*.cpl)
for f in "${files[@]}"; do
    desc=$(file -b "$f")
    case "$desc" in
        PE32\ executable*Intel\ 80386*) ;;
        *) echo "not a 32-bit PE for Intel 80386: $f ($desc)"; status=1; continue ;;
    esac
    headers=$(i686-w64-mingw32-objdump -p "$f")
    if printf '%s\n' "$headers" | grep -i 'DLL Name' | grep -qiE 'libstdc|libgcc|libwinpthread'; then
        echo "imports a mingw runtime DLL: $f"; status=1
    fi
    major=$(printf '%s\n' "$headers" | awk '/^MajorSubsystemVersion/ { print $2 }')
    minor=$(printf '%s\n' "$headers" | awk '/^MinorSubsystemVersion/ { print $2 }')
    if [ -z "$major" ] || [ -z "$minor" ] || [ $((major * 100 + minor)) -gt 501 ]; then
        echo "subsystem version ${major:-?}.${minor:-?} above 5.1, which Windows XP refuses to load: $f"; status=1
    fi
    refused=$(import_refusals "$f")
    if [ -n "$refused" ]; then
        printf '%s\n' "$refused"; status=1
    fi
done
# The Control Panel finds the applet's entry points by name.
if [ -f "$dir/VelmoraKestrin.cpl" ]; then
    exports=$(i686-w64-mingw32-objdump -p "$dir/VelmoraKestrin.cpl" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p')
    for name in CPlApplet DebugEntryPoint; do
        echo "$exports" | grep -qE "\] $name\$" || { echo "VelmoraKestrin.cpl does not export $name by name"; status=1; }
    done
fi
if [ -f "$dir/MaxSetup.exe" ]; then
    if ! manifest_of "$dir/MaxSetup.exe" | tr -d '\r\n' \
        | grep -qE '<requestedExecutionLevel[^>]*level="asInvoker"'; then
        echo "no manifest asking for asInvoker: $dir/MaxSetup.exe"; status=1
    fi
fi
[ ${#files[@]} -gt 0 ] || { echo "no binaries in $dir"; status=1; }
[ $status -eq 0 ] && echo "binaries: ${#files[@]} checked, all PE32 i386, no mingw runtime imports, loadable on Windows XP SP3"
exit $status
