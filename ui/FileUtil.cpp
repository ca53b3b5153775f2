/*
 * Provides path, parsing and shell helpers that all work on MAX_PATH wide-character buffers.
 * ResolvePath turns a path into a full one: a leading backslash is kept as given, a %sd%, %ud% or
 * %nd% prefix is replaced by a storage folder read from the registry, and anything else is placed
 * under the executable's directory. StrToUInt and StrToLong send "0x" text to HexToInt and other
 * text to ParseDecimal, then clamp the result to their own range. FileExists looks for bare names
 * inside the loaded zip archive and checks every other name on disk.
 */
#include "ui/FileUtil.h"

#include <cmath>
#include <cstring>

#include "ui/IniFile.h"
#include "ui/ZipArchive.h"

namespace {

const WCHAR kProfilesKey[] = u"System\\StorageManager\\Profiles\\";

// out must hold MAX_PATH characters; a folder that does not fit is treated as unknown.
BOOL GetProfileFolder(const WCHAR* profile, WCHAR* out) {
    if (!out) return FALSE;
    out[0] = 0;
    WCHAR key[MAX_PATH];
    QrxStrCopy(key, MAX_PATH, kProfilesKey);
    QrxStrAppend(key, MAX_PATH, profile);
    WCHAR folder[MAX_PATH];
    if (!RegReadString(HKEY_LOCAL_MACHINE, key, u"Folder", folder, MAX_PATH) || folder[0] == 0) return FALSE;
    // The leading backslash needs one more slot, so a folder such as "Storage Card" (12
    // characters) becomes "\Storage Card" (13).
    if (wcslen(folder) + 1 >= MAX_PATH) return FALSE;
    out[0] = u'\\';
    QrxStrCopy(out + 1, MAX_PATH - 1, folder);
    return TRUE;
}

// Joins head and tail into out (MAX_PATH); "" and FALSE when the result would be cut.
BOOL JoinPath(WCHAR* out, const WCHAR* head, const WCHAR* tail) {
    size_t headLen = wcslen(head);
    size_t tailLen = wcslen(tail);
    // The terminator needs a slot too, so with MAX_PATH at 260, a 200-character head and a
    // 60-character tail fail.
    if (headLen + tailLen >= MAX_PATH) {
        out[0] = 0;
        return FALSE;
    }
    // Built aside: callers may resolve a path in its own buffer.
    WCHAR joined[MAX_PATH];
    std::memcpy(joined, head, headLen * sizeof(WCHAR));
    std::memcpy(joined + headLen, tail, tailLen * sizeof(WCHAR));
    joined[headLen + tailLen] = 0;
    std::memcpy(out, joined, (headLen + tailLen + 1) * sizeof(WCHAR));
    return TRUE;
}

// value is written only when true is returned.
bool IsHexDigit(WCHAR c, DWORD& value) {
    if (c >= u'0' && c <= u'9') {
        value = static_cast<DWORD>(c - u'0');
        return true;
    }
    if (c >= u'a' && c <= u'f') {
        value = static_cast<DWORD>(c - u'a' + 10);
        return true;
    }
    if (c >= u'A' && c <= u'F') {
        value = static_cast<DWORD>(c - u'A' + 10);
        return true;
    }
    return false;
}

bool HasHexPrefix(const WCHAR* text) {
    // At least one character must follow "0x", so "0x" alone goes to ParseDecimal and yields 0.
    return text[0] == u'0' && (text[1] == u'x' || text[1] == u'X') && text[2] != 0;
}

// The decimal digits after optional white space and sign, saturated at 64 bits so the callers can
// clamp to their own 32-bit ranges as the C conversions do.
const WCHAR* ParseDecimal(const WCHAR* text, bool& negative, uint64_t& magnitude) {
    while (*text == u' ' || *text == u'\t' || *text == u'\r' || *text == u'\n') ++text;
    negative = false;
    if (*text == u'-' || *text == u'+') {
        negative = *text == u'-';
        ++text;
    }
    magnitude = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text) {
        // Once the value reaches 2^32, later digits are skipped; it then stays below 2^32*10+9 and
        // exceeds both callers' clamps.
        if (magnitude < 0x100000000ull) magnitude = magnitude * 10 + static_cast<uint64_t>(*text - u'0');
    }
    return text;
}

template <class Char>
bool IsTrailingJunk(Char c, BOOL blanks) {
    return c == '\n' || c == '\r' || c == '\t' || (blanks && c == ' ');
}

template <class Char>
int TrimRightT(Char* text, BOOL blanks) {
    if (!text) return 0;
    size_t length = 0;
    while (text[length]) ++length;
    size_t end = length;
    while (end > 0 && IsTrailingJunk(text[end - 1], blanks)) --end;
    text[end] = 0;
    // Returns the length before trimming: "ab \n" with blanks set becomes "ab" and returns 4.
    return static_cast<int>(length);
}

template <class Char>
Char* TrimLeftT(Char* text) {
    if (!text) return text;
    size_t skip = 0;
    while (text[skip] == ' ' || text[skip] == '\t') ++skip;
    if (skip) {
        size_t i = 0;
        // Shifts the string left in place, terminator included: "  ab" has skip 2 and becomes
        // "ab".
        do {
            text[i] = text[i + skip];
        } while (text[i++]);
    }
    return text;
}

}  // namespace

BOOL GetSdCardFolder(WCHAR* out) { return GetProfileFolder(u"SDMMC", out); }
BOOL GetUsbDiskFolder(WCHAR* out) { return GetProfileFolder(u"USBHDProfile", out); }
BOOL GetNandFlashFolder(WCHAR* out) { return GetProfileFolder(u"FlashDisk", out); }

BOOL GetModuleDir(WCHAR* out) {
    if (!out) return FALSE;
    out[0] = 0;
    WCHAR name[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameW(nullptr, name, MAX_PATH);
    // A length of MAX_PATH or more means the name may have been cut, so no directory is reported.
    if (length == 0 || length >= MAX_PATH) return FALSE;
    name[length] = 0;
    WCHAR* slash = wcsrchr(name, u'\\');
    if (!slash) return FALSE;
    // Keeps the trailing backslash so a relative path can be appended directly: "\Windows\app.exe"
    // gives "\Windows\".
    slash[1] = 0;
    QrxStrCopy(out, MAX_PATH, name);
    return TRUE;
}

BOOL ResolvePath(WCHAR* out, const WCHAR* path) {
    if (!out) return FALSE;
    // out is written only at the end: callers may resolve a path in its own buffer.
    if (!path || path[0] == 0) {
        out[0] = 0;
        return FALSE;
    }
    // Still goes through JoinPath so the length check and the copy through a separate buffer
    // apply.
    if (path[0] == u'\\') return JoinPath(out, u"", path);

    BOOL (*folderOf)(WCHAR*) = nullptr;
    // The prefix is matched case-insensitively and its four characters are dropped. "%SD%\x.txt"
    // with folder "\Storage Card" gives "\Storage Card\x.txt", because the folder has no trailing
    // backslash.
    if (_wcsnicmp(path, u"%sd%", 4) == 0)
        folderOf = GetSdCardFolder;
    else if (_wcsnicmp(path, u"%ud%", 4) == 0)
        folderOf = GetUsbDiskFolder;
    else if (_wcsnicmp(path, u"%nd%", 4) == 0)
        folderOf = GetNandFlashFolder;
    WCHAR folder[MAX_PATH];
    if (folderOf) {
        if (!folderOf(folder)) {
            out[0] = 0;
            return FALSE;
        }
        return JoinPath(out, folder, path + 4);
    }
    // With no module directory, the relative path is returned unchanged.
    if (!GetModuleDir(folder)) folder[0] = 0;
    return JoinPath(out, folder, path);
}

BOOL ForceDeleteFile(const WCHAR* path) {
    // Clears attributes such as read-only so DeleteFileW can remove the file; the result of this
    // call is ignored.
    SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE);
    return DeleteFileW(path);
}

BOOL FileExists(const WCHAR* name) {
    if (!name || name[0] == 0) return FALSE;
    // Only names without a backslash are looked up in the archive, and a missing buffer counts as
    // not found.
    if (IsArchiveLoaded() && !wcschr(name, u'\\')) {
        DWORD size = 0;
        const BYTE* buffer = GetArchiveBuffer(&size);
        if (!buffer) return FALSE;
        ZipItemInfo item;
        int index = -1;
        return FindArchiveItem(buffer, size, name, &item, &index) ? TRUE : FALSE;
    }
    return GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES;
}

DWORD HexToInt(const WCHAR* digits) {
    if (!digits) return 0;
    size_t length = wcslen(digits);
    // Only the last eight characters count, and a non-hex character counts as 0: "1G2" gives
    // 0x102.
    size_t first = length > 8 ? length - 8 : 0;
    DWORD value = 0;
    for (size_t i = first; i < length; ++i) {
        DWORD digit = 0;
        if (!IsHexDigit(digits[i], digit)) digit = 0;
        value = (value << 4) | digit;
    }
    return value;
}

DWORD StrToUInt(const WCHAR* text) {
    if (!text || text[0] == 0) return 0;
    if (HasHexPrefix(text)) return HexToInt(text + 2);
    bool negative = false;
    uint64_t magnitude = 0;
    ParseDecimal(text, negative, magnitude);
    if (magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    DWORD value = static_cast<DWORD>(magnitude);
    // A minus sign wraps the value as strtoul does: "-1" gives 0xFFFFFFFF.
    return negative ? 0u - value : value;
}

LONG StrToLong(const WCHAR* text) {
    if (!text || text[0] == 0) return 0;
    // Hex values above 0x7FFFFFFF become negative through the cast.
    if (HasHexPrefix(text)) return static_cast<LONG>(HexToInt(text + 2));
    bool negative = false;
    uint64_t magnitude = 0;
    ParseDecimal(text, negative, magnitude);
    // "-3000000000" clamps to INT32_MIN and "3000000000" clamps to INT32_MAX.
    if (negative) return magnitude >= 0x80000000ull ? INT32_MIN : -static_cast<LONG>(magnitude);
    return magnitude > 0x7FFFFFFFull ? INT32_MAX : static_cast<LONG>(magnitude);
}

// The unsigned subtraction stays correct when the tick count wraps past zero.
DWORD GetTicks(DWORD start) { return GetTickCount() - start; }

HICON GetFileIcon(const WCHAR* path) {
    if (!path || !path[0]) return nullptr;
    // By name: a list of hundreds of files asks the disk nothing more than its scan did.
    size_t length = wcslen(path);
    // A trailing backslash marks a folder; nothing is read from disk.
    DWORD attributes = (path[length - 1] == u'\\') ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    SHFILEINFOW info{};
    if (!SHGetFileInfoW(path, attributes, &info, sizeof(info), SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES))
        return nullptr;
    // The caller owns the icon and must release it with DestroyIcon.
    return info.hIcon;
}

BOOL ShowTaskBar(BOOL show) {
    HWND bar = FindWindowW(u"HHTaskBar", nullptr);
    if (!bar) return 0;
    const BOOL wasVisible = IsWindowVisible(bar);
    ShowWindow(bar, show ? SW_SHOWNA : SW_HIDE);

    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    RECT work{0, 0, width, height};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const bool workIsScreen = work.left == 0 && work.top == 0 && work.right == width && work.bottom == height;
    // Reports TRUE only if the bar was visible and the work area left room for it.
    const BOOL previous = wasVisible && !workIsScreen;

    RECT next{0, 0, width, height};
    if (show) {
        RECT barRect{};
        GetWindowRect(bar, &barRect);
        // The bar's height is taken off the bottom of the full-screen area.
        next.bottom -= barRect.bottom - barRect.top;
    }
    // The work area is set only when its bottom changes; SPIF_SENDCHANGE tells other windows about
    // the change.
    if (next.bottom != work.bottom) SystemParametersInfoW(SPI_SETWORKAREA, 0, &next, SPIF_SENDCHANGE);
    return previous;
}

UINT GetLocaleCodePage(LCID lcid) {
    WCHAR text[16] = {};
    // The code page comes back as text, such as "1252", and is converted to 1252; a failed lookup
    // gives 0.
    if (GetLocaleInfoW(lcid ? lcid : LOCALE_USER_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE, text, 16) <= 0) return 0;
    text[15] = 0;
    return StrToUInt(text);
}

int TrimRightA(char* text, BOOL blanks) { return TrimRightT(text, blanks); }
int TrimRightW(WCHAR* text, BOOL blanks) { return TrimRightT(text, blanks); }
char* TrimLeftA(char* text) { return TrimLeftT(text); }
WCHAR* TrimLeftW(WCHAR* text) { return TrimLeftT(text); }

// Splits text into at most count fields and returns the number of separators seen. With "a,b,c"
// and count 2, the fields are "a" and "b,c", and 2 is returned.
int SplitString(const WCHAR* text, int count, WCHAR (*fields)[MAX_PATH], WCHAR separator) {
    if (count < 1 || !fields) return 0;
    for (int i = 0; i < count; ++i) fields[i][0] = 0;
    if (!text) return 0;
    int field = 0;
    int separators = 0;
    size_t length = 0;
    for (const WCHAR* p = text; *p; ++p) {
        if (*p == separator) {
            ++separators;
            if (separators == count) {
                // The rest, from this separator on, belongs to the last field.
                QrxStrAppend(fields[field], MAX_PATH, p);
                return separators;
            }
            ++field;
            length = 0;
            continue;
        }
        // Characters beyond MAX_PATH-1 in a field are dropped without notice.
        if (length + 1 < MAX_PATH) {
            fields[field][length++] = *p;
            fields[field][length] = 0;
        }
    }
    return separators;
}

SYSTEMTIME* AddSeconds(SYSTEMTIME* out, SYSTEMTIME* time, double seconds) {
    if (!time) return out;
    FILETIME ft;
    // A file time counts in 100-nanosecond units, so 1.5 seconds adds 15,000,000.
    double units = seconds * 10000000.0;
    // Outside the file-time range (or not a number) the time stays as it was.
    if (std::isfinite(units) && std::fabs(units) < 9.2e18 && SystemTimeToFileTime(time, &ft)) {
        int64_t base = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
        int64_t delta = static_cast<int64_t>(units);
        int64_t sum = 0;
        // A sum below zero is left out, since a file time cannot be negative.
        if (!__builtin_add_overflow(base, delta, &sum) && sum >= 0) {
            FILETIME moved;
            moved.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(sum));
            moved.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(sum) >> 32);
            SYSTEMTIME result;
            if (FileTimeToSystemTime(&moved, &result)) *time = result;
        }
    }
    // time is updated in place, and out receives a copy only if it is a different buffer; out is
    // returned even when null.
    if (out && out != time) *out = *time;
    return out;
}

ATOM RegisterAppClass(HINSTANCE hInstance, const WCHAR* name, WNDPROC proc) {
    WNDCLASSW wc{};
    // The window is redrawn on any resize and receives double-click messages.
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.hInstance = hInstance;
    wc.lpszClassName = name;
    return RegisterClassW(&wc);
}

BOOL RaiseRunningInstance(const WCHAR* name, int nCmdShow) {
    HANDLE marker = CreateSemaphoreW(nullptr, 1, 1, name);
    // FALSE means this is the first instance, whose semaphore handle stays open, or that creation
    // failed.
    if (!marker || GetLastError() != ERROR_ALREADY_EXISTS) return FALSE;
    // The first instance's semaphore lives as long as it runs; this one's copy goes now.
    CloseHandle(marker);
    // Looks up a window whose class name is the same name as the semaphore.
    if (HWND running = FindWindowW(name, nullptr)) {
        SetForegroundWindow(running);
        ShowWindow(running, nCmdShow);
    }
    return TRUE;
}
