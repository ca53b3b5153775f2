// The CSV log of a run: file naming, the row queue and its writer, the resume record's checks, and the
// row parser and chunked reader shared by the resume and the log view.
#include "app/OperationLog.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace {

// Joined to the storage root by GetLogFolder, so every log folder path ends in a separator and
// file names are appended to it directly.
const WCHAR kLogFolder[] = u"\\Log\\";

// Copies only when the whole text and its terminator fit: "ab" needs a cap of 3. A text too long
// leaves the output empty (when cap is not 0) and returns FALSE, so a caller never gets a cut
// path.
BOOL CopyText(WCHAR* out, size_t cap, const WCHAR* text) {
    const size_t n = wcslen(text);
    if (n + 1 > cap) {
        if (cap) out[0] = 0;
        return FALSE;
    }
    std::memcpy(out, text, (n + 1) * sizeof(WCHAR));
    return TRUE;
}

// Test hook: QRX_LOG_SPLIT_MS writes each row in two halves that many device milliseconds apart, so
// that a power cut can land inside a row.
DWORD SplitWriteMs() {
    // Read once, on the first call, for the life of the process; a missing or non-numeric value
    // gives 0 (no split), and anything above 10000 is held to 10000.
    static const DWORD ms = [] {
        const char* text = std::getenv("QRX_LOG_SPLIT_MS");
        const unsigned long value = text ? std::strtoul(text, nullptr, 10) : 0;
        return static_cast<DWORD>(value > 10000 ? 10000 : value);
    }();
    return ms;
}

// With a split delay, a 60-byte row goes as 30 bytes, a sleep, then the other 30; a one-byte row
// is written whole. Any short write returns FALSE so AppendLogRow can cut the file back to where
// the row began.
BOOL WriteRow(HANDLE file, const char* row, DWORD length) {
    DWORD written = 0, done = 0;
    if (const DWORD split = SplitWriteMs(); split && length > 1) {
        done = length / 2;
        if (!WriteFile(file, row, done, &written, nullptr) || written != done) return FALSE;
        Sleep(split);
    }
    // Without a split, done stays 0 and the whole row goes in this one write.
    return WriteFile(file, row + done, length - done, &written, nullptr) && written == length - done;
}

// Fixed-format pieces of a row.
bool Digits(const char* s, size_t n, size_t width, int* value) {
    // Both the field's length and the wanted width are passed, so a field of the wrong length and
    // a non-digit fail alike. No sign is taken, and the widest use (six digits) stays well inside
    // an int.
    if (n != width) return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    *value = v;
    return true;
}

// "%05.1f": an optional minus, 1 to 4 whole digits, a point, one digit.
bool Tenths(const char* s, size_t n, double* value) {
    bool minus = false;
    if (n > 0 && s[0] == '-') {
        minus = true;
        ++s;
        --n;
    }
    // After any minus, 3 to 6 characters with the point second from the end: "012.5" has n 5,
    // whole "012" = 12 and tenth 5, giving 12.5.
    if (n < 3 || n > 6 || s[n - 2] != '.') return false;
    int whole = 0, tenth = 0;
    // The whole part is checked with its own length as the width, so 1 to 4 whole digits all pass.
    if (!Digits(s, n - 2, n - 2, &whole) || !Digits(s + n - 1, 1, 1, &tenth)) return false;
    const double v = whole + tenth / 10.0;
    *value = minus ? -v : v;
    return true;
}

// "hh:mm" with two or three hour digits.
bool HoursMinutes(const char* s, size_t n, DWORD* seconds) {
    // "123:45" has n 6 and the colon at s[3]: h 123 and m 45 give 123 x 3600 + 45 x 60 = 445500
    // seconds.
    if (n < 5 || n > 6 || s[n - 3] != ':') return false;
    int h = 0, m = 0;
    if (!Digits(s, n - 3, n - 3, &h) || !Digits(s + n - 2, 2, 2, &m) || m > 59) return false;
    *seconds = static_cast<DWORD>(h) * 3600u + static_cast<DWORD>(m) * 60u;
    return true;
}

// Eight characters with the separator at positions 2 and 5, three two-digit numbers, the first at
// most limit0; the caller checks the ranges of the second and third.
bool Triple(const char* s, size_t n, char sep, int limit0, int* a, int* b, int* c) {
    return n == 8 && s[2] == sep && s[5] == sep && Digits(s, 2, 2, a) && Digits(s + 3, 2, 2, b) &&
           Digits(s + 6, 2, 2, c) && *a <= limit0;
}

}  // namespace

// Storage root followed by the log folder; callers pass MAX_PATH-sized buffers.
void GetLogFolder(const WCHAR* storageRoot, WCHAR* out, size_t cap) {
    swprintf(out, cap, u"%s%s", storageRoot, kLogFolder);
}

// The name is the folder, the start date in the language's picture, "_hhmmss_", the mode letter
// and ".CSV": a start at 09:05:07 with letter R ends in "_090507_R.CSV". The output is emptied
// first, so a failure never leaves part of a name behind.
BOOL BuildLogFileName(const WCHAR* storageRoot, const SYSTEMTIME& start, WCHAR letter, const WCHAR* datePicture,
                      WCHAR* out, size_t cap) {
    if (cap) out[0] = 0;
    WCHAR date[100];
    // 0 means the picture was refused or the date did not fit in 100 characters.
    if (GetDateFormatW(LOCALE_SYSTEM_DEFAULT, 0, &start, datePicture, date, 100) == 0) return FALSE;
    WCHAR folder[MAX_PATH];
    GetLogFolder(storageRoot, folder, MAX_PATH);
    const int n = swprintf(out, cap, u"%s%s_%02d%02d%02d_%c.CSV", folder, date, start.wHour, start.wMinute,
                           start.wSecond, letter);
    // swprintf gives a negative count when the name does not fit; the check against cap covers an
    // exact fill too.
    if (n <= 0 || static_cast<size_t>(n) >= cap) {
        if (cap) out[0] = 0;
        return FALSE;
    }
    return TRUE;
}

// The path must start with this root's log folder (case ignored), end in ".CSV" with at least one
// character before it, and name a file straight in that folder: no separator, drive colon, control
// character or "..".
BOOL IsLogPathOfRoot(const WCHAR* path, const WCHAR* storageRoot) {
    WCHAR folder[MAX_PATH];
    GetLogFolder(storageRoot, folder, MAX_PATH);
    const size_t f = wcslen(folder), n = wcslen(path);
    // n must exceed f + 4: a path that is the folder plus ".CSV" alone is refused.
    if (n <= f + 4 || _wcsnicmp(path, folder, f) != 0) return FALSE;
    const WCHAR* name = path + f;
    if (_wcsicmp(path + n - 4, u".CSV") != 0) return FALSE;
    for (const WCHAR* p = name; *p; ++p)
        if (*p == u'\\' || *p == u'/' || *p == u':' || *p < 0x20) return FALSE;
    // A name of dots only would climb out of the folder on some file systems.
    return std::u16string_view(name).find(u"..") == std::u16string_view::npos ? TRUE : FALSE;
}

// Works on a local copy, so the caller's bytes stay untouched and need no alignment. The path is
// emptied first and filled only when it passes IsLogPathOfRoot; the start voltage is taken as
// stored.
BOOL ParseOperatingRecord(const void* data, size_t size, const WCHAR* storageRoot, WCHAR* path,
                          double* startVoltage) {
    path[0] = 0;
    if (size != sizeof(OperatingRecord)) return FALSE;
    OperatingRecord record;
    std::memcpy(&record, data, sizeof record);
    // The storage is the user's: the path may come without its terminator.
    record.szCsvPath[MAX_PATH - 1] = 0;
    if (record.szCsvPath[0] == 0 || !IsLogPathOfRoot(record.szCsvPath, storageRoot)) return FALSE;
    // Cannot fail: the terminator set at MAX_PATH - 1 keeps the text within MAX_PATH.
    CopyText(path, MAX_PATH, record.szCsvPath);
    *startVoltage = record.dStartVoltage;
    return TRUE;
}

// A row is exactly 16 comma-separated fields ending in CR LF and shorter than LOG_ROW_MAX: date,
// time, step, kind, set volts, set amps, set time, volts, amps, six-digit seconds, signed
// three-digit temperature, mode, two-digit frequency, discharge flag, pulse phase, step time. Any
// field off its format refuses the whole row and leaves out untouched.
BOOL ParseLogRow(const char* row, size_t length, LogRow* out) {
    if (length < 4 || length >= LOG_ROW_MAX || row[length - 1] != '\n' || row[length - 2] != '\r') return FALSE;
    const size_t end = length - 2;
    const char* field[16];
    size_t size[16];
    size_t count = 0, begin = 0;
    // The loop runs to end itself so the last field, which has no comma after it, is closed too; a
    // seventeenth field stops it before the arrays overflow.
    for (size_t i = 0; i <= end; ++i) {
        if (i < end && row[i] != ',') continue;
        if (count == 16) return FALSE;
        field[count] = row + begin;
        size[count] = i - begin;
        ++count;
        begin = i + 1;
    }
    if (count != 16) return FALSE;
    // Filled aside and copied to out only when every check has passed.
    LogRow r{};
    int y, mo, d;
    // The date is only checked, never kept: a two-digit year, month 1 to 12, day 1 to 31 with no
    // per-month limit.
    if (!Triple(field[0], size[0], '/', 99, &y, &mo, &d) || mo < 1 || mo > 12 || d < 1 || d > 31) return FALSE;
    if (!Triple(field[1], size[1], ':', 23, &r.hour, &r.minute, &r.second) || r.minute > 59 || r.second > 59)
        return FALSE;
    // The time field kept as text; RebuildFromLog shows the first row's as the run's start time.
    std::memcpy(r.startText, field[1], 8);
    r.startText[8] = 0;
    int temp = 0;
    if (!Digits(field[2], size[2], 1, &r.step) || r.step > 6 || !Digits(field[3], size[3], 1, &r.kind) ||
        !Tenths(field[4], size[4], &r.setVolts) || !Tenths(field[5], size[5], &r.setAmps) ||
        !HoursMinutes(field[6], size[6], &r.setSeconds) || !Tenths(field[7], size[7], &r.volts) ||
        !Tenths(field[8], size[8], &r.amps))
        return FALSE;
    // Six digits: at most 999999 seconds.
    int elapsed = 0;
    if (!Digits(field[9], size[9], 6, &elapsed)) return FALSE;
    r.elapsed = static_cast<DWORD>(elapsed);
    // "-005" gives -5 and "+025" gives 25; a missing sign is refused.
    if (size[10] != 4 || (field[10][0] != '+' && field[10][0] != '-') || !Digits(field[10] + 1, 3, 3, &temp))
        return FALSE;
    r.temperature = field[10][0] == '-' ? -temp : temp;
    if (!Digits(field[11], size[11], 1, &r.mode) || r.mode > 3 || !Digits(field[12], size[12], 2, &r.frequency) ||
        !Digits(field[13], size[13], 1, &r.discharge) || r.discharge > 1 ||
        !Digits(field[14], size[14], 1, &r.pulse) || r.pulse > 3 || !HoursMinutes(field[15], size[15], &r.stepSeconds))
        return FALSE;
    // A program row names its step; other rows have none.
    if ((r.mode == 3) != (r.step >= 1)) return FALSE;
    *out = r;
    return TRUE;
}

// Hands each row to onRow in file order. It stops with LOG_READ_BAD_ROW at the first row that does
// not parse and with LOG_READ_STOPPED when onRow returns false. rows counts the rows handed, and
// wholeBytes is the offset just past the last parsed row, so trailing bytes with no newline are
// neither counted nor an error. The file is shared for reading and writing so that the writer may
// keep appending.
int ReadLogRows(const WCHAR* path, const std::function<bool(const LogRow&)>& onRow, size_t* rows,
                DWORD* wholeBytes) {
    if (rows) *rows = 0;
    if (wholeBytes) *wholeBytes = 0;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return LOG_READ_OPEN;
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }
    } closer{file};
    const DWORD size = GetFileSize(file, nullptr);
    char head[LOG_READ_HEAD];
    DWORD got = 0;
    // A file shorter than the head is refused before any row is looked at.
    if (size == INVALID_FILE_SIZE || !ReadFile(file, head, LOG_READ_HEAD, &got, nullptr) || got < LOG_READ_HEAD)
        return LOG_READ_SHORT;
    // The first line must end within LOG_FIRST_LINE_MAX bytes; its length sets the chunk size
    // below.
    const void* lf = std::memchr(head, '\n', LOG_FIRST_LINE_MAX);
    if (!lf) return LOG_READ_FIRST_LINE;
    const DWORD rowLength = static_cast<DWORD>(static_cast<const char*>(lf) - head) + 1;
    // The whole file when it fits the limit, else the most whole first-row lengths that do: a
    // 1000-byte limit with 96-byte rows gives 960.
    const DWORD cap = size <= LOG_CHUNK_MAX ? size : LOG_CHUNK_MAX / rowLength * rowLength;
    // One spare byte for the zero written after the filled bytes.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[cap + 1]);
    if (!buffer) return LOG_READ_MEMORY;
    // The head read moved the pointer; the rows are read again from offset 0.
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) != 0) return LOG_READ_OPEN;

    size_t handed = 0;
    DWORD kept = 0;  // bytes of a row begun in the previous chunk
    DWORD base = 0;  // file offset of the buffer's first byte
    DWORD left = size;
    while (left > 0) {
        // Room left after the carried part of a row, but never more than the file still holds.
        DWORD want = cap - kept;
        if (want > left) want = left;
        if (want == 0) return LOG_READ_BAD_ROW;  // a "row" longer than a whole chunk
        // A read of 0 bytes ends the loop and returns LOG_READ_OK with the rows handed so far.
        if (!ReadFile(file, buffer.get() + kept, want, &got, nullptr) || got == 0) break;
        left -= got;
        const DWORD filled = kept + got;
        buffer[filled] = 0;
        DWORD at = 0;
        for (;;) {
            // Only rows ending in a newline inside the filled bytes are parsed; bytes after the
            // last newline are carried to the next chunk.
            const void* nl = std::memchr(buffer.get() + at, '\n', filled - at);
            if (!nl) break;
            const DWORD end = static_cast<DWORD>(static_cast<const char*>(nl) - buffer.get()) + 1;
            LogRow row;
            if (!ParseLogRow(buffer.get() + at, end - at, &row)) {
                if (rows) *rows = handed;
                return LOG_READ_BAD_ROW;
            }
            ++handed;
            // base is the file offset of the buffer's first byte: base 960 and end 96 give 1056.
            if (wholeBytes) *wholeBytes = base + end;
            if (!onRow(row)) {
                if (rows) *rows = handed;
                return LOG_READ_STOPPED;
            }
            at = end;
        }
        // The part-row moves to the front of the buffer and base advances by the bytes consumed,
        // so wholeBytes stays a file offset.
        kept = filled - at;
        base += at;
        std::memmove(buffer.get(), buffer.get() + at, kept);
    }
    if (rows) *rows = handed;
    return LOG_READ_OK;
}

// Opens the file unshared, making it when absent, appends the row and closes it again. A failed
// write cuts the file back to its size before the row, so that a retry starts clean.
BOOL AppendLogRow(const WCHAR* path, const char* row, DWORD length) {
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND) {
        // The run began while its folder could not be made; the card may take it now.
        WCHAR folder[MAX_PATH];
        // cut is the last separator; when the path cannot be copied it is 0 and nothing is made.
        // Only the last folder level is created.
        const size_t cut = CopyText(folder, MAX_PATH, path) ? std::u16string_view(folder).rfind(u'\\') : 0;
        if (cut != std::u16string_view::npos && cut > 0) {
            folder[cut] = 0;
            CreateDirectoryW(folder, nullptr);
        }
        file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    // The size before the write, used below to cut a failed row back off.
    const DWORD before = SetFilePointer(file, 0, nullptr, FILE_END);
    BOOL ok = before != INVALID_SET_FILE_POINTER && WriteRow(file, row, length);
    if (!ok && before != INVALID_SET_FILE_POINTER) {
        // A retry must find the file as it was, or the row's first bytes would be doubled.
        SetFilePointer(file, static_cast<LONG>(before), nullptr, FILE_BEGIN);
        SetEndOfFile(file);
    }
    CloseHandle(file);
    return ok;
}

// The queue and its writer

CCsvLog::CCsvLog()
    : m_szPath{}, m_slots{}, m_nGet(0), m_nCount(0), m_dwSequence(0), m_hEvent(nullptr), m_hThread(nullptr),
      m_bLoop(0), m_bHold(0) {
    // The section guards the path, the ring and the sequence counter between the queuing threads
    // and the writer.
    InitializeCriticalSection(&m_cs);
}

// Stop ends the writer first, as the writer uses the section until it exits.
CCsvLog::~CCsvLog() {
    Stop();
    DeleteCriticalSection(&m_cs);
}

// Does nothing while a writer exists. The loop flag is set before the thread starts so its first
// check passes. The event resets itself on each wake, and CreateEventW with a name opens an
// existing event of that name if there is one.
BOOL CCsvLog::Start() {
    if (m_hThread) return TRUE;
    m_bLoop = 1;
    OutputDebugStringW(u"Create WriteFileThread\r\n");
    m_hEvent = CreateEventW(nullptr, FALSE, FALSE, u"FILEWRITE_THREAD");
    if (!m_hEvent) return FALSE;
    m_hThread = CreateThread(nullptr, 0, WriteFileThread, this, 0, nullptr);
    return m_hThread != nullptr;
}

// The flag is cleared before the event is set, so the woken writer sees it and exits without
// writing. Waiting is unbounded; a second call finds both handles null.
void CCsvLog::Stop() {
    InterlockedExchange(&m_bLoop, 0);
    if (m_hEvent) SetEvent(m_hEvent);
    if (m_hThread) {
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
    if (m_hEvent) CloseHandle(m_hEvent);
    m_hEvent = nullptr;
}

// The whole buffer is zeroed first: WriteOne compares the slot's path with this one over the full
// array, so the bytes after the terminator must match too.
void CCsvLog::SetPath(const WCHAR* path) {
    EnterCriticalSection(&m_cs);
    std::memset(m_szPath, 0, sizeof m_szPath);
    CopyText(m_szPath, MAX_PATH, path);
    LeaveCriticalSection(&m_cs);
}

// From now on Queue refuses rows, and rows already queued for the old path count as not current in
// WriteOne, so a failed write drops them.
void CCsvLog::ClearPath() {
    EnterCriticalSection(&m_cs);
    std::memset(m_szPath, 0, sizeof m_szPath);
    LeaveCriticalSection(&m_cs);
}

void CCsvLog::GetPath(WCHAR* out, size_t cap) const {
    EnterCriticalSection(&m_cs);
    CopyText(out, cap, m_szPath);
    LeaveCriticalSection(&m_cs);
}

BOOL CCsvLog::HasPath() const {
    EnterCriticalSection(&m_cs);
    const BOOL has = m_szPath[0] != 0;
    LeaveCriticalSection(&m_cs);
    return has;
}

// Takes rows of 1 to LOG_ROW_MAX - 1 bytes, only while a path is set. Each slot keeps its own copy
// of the path, so rows queued before a path change still go to their own run's file; the sequence
// number tells a slot apart after the ring moves.
BOOL CCsvLog::Queue(const char* row, size_t length) {
    if (length == 0 || length >= LOG_ROW_MAX) return FALSE;
    EnterCriticalSection(&m_cs);
    if (!m_szPath[0]) {
        LeaveCriticalSection(&m_cs);
        return FALSE;
    }
    // Twenty rows wait at most: a full ring gives up its oldest.
    if (m_nCount == LOG_QUEUE_SLOTS) {
        // With 20 queued, the oldest goes: m_nGet moves on, the count drops to 19, and the new row
        // takes index (m_nGet + 19) % 20.
        m_nGet = (m_nGet + 1) % LOG_QUEUE_SLOTS;
        --m_nCount;
    }
    Slot& slot = m_slots[(m_nGet + m_nCount) % LOG_QUEUE_SLOTS];
    ++m_nCount;
    std::memset(slot.row, 0, sizeof slot.row);
    std::memcpy(slot.row, row, length);
    slot.length = static_cast<DWORD>(length);
    std::memcpy(slot.path, m_szPath, sizeof slot.path);
    slot.sequence = ++m_dwSequence;
    LeaveCriticalSection(&m_cs);
    // Set outside the section; it wakes the writer for the new row.
    if (m_hEvent) SetEvent(m_hEvent);
    return TRUE;
}

int CCsvLog::Pending() const {
    EnterCriticalSection(&m_cs);
    const int n = m_nCount;
    LeaveCriticalSection(&m_cs);
    return n;
}

// Drops every queued row; the sequence keeps counting, so a row WriteOne is writing meanwhile no
// longer matches and is not taken off.
void CCsvLog::Clear() {
    EnterCriticalSection(&m_cs);
    m_nGet = m_nCount = 0;
    LeaveCriticalSection(&m_cs);
}

// While held, the writer wakes but writes nothing; the release sets the event so queued rows start
// at once rather than after the next wait.
void CCsvLog::HoldWriter(BOOL hold) {
    InterlockedExchange(&m_bHold, hold ? 1 : 0);
    if (!hold && m_hEvent) SetEvent(m_hEvent);
}

// Copies the oldest slot under the section and writes it with the section released, so Queue never
// waits on file access. Returns FALSE when nothing is queued or the write failed.
BOOL CCsvLog::WriteOne() {
    Slot slot;
    BOOL current;
    EnterCriticalSection(&m_cs);
    if (m_nCount == 0) {
        LeaveCriticalSection(&m_cs);
        return FALSE;
    }
    std::memcpy(&slot, &m_slots[m_nGet], sizeof slot);
    // Whether the row still belongs to the run being logged; compared over the whole arrays, as
    // SetPath zeroes their tails.
    current = std::memcmp(slot.path, m_szPath, sizeof slot.path) == 0;
    LeaveCriticalSection(&m_cs);

    // The file is opened and closed for every row: a removed card keeps every row written so far.
    const BOOL written = AppendLogRow(slot.path, slot.row, slot.length);
    if (!written) OutputDebugStringW(u"FileWrite Error\r\n");
    EnterCriticalSection(&m_cs);
    // Taken off only when still the oldest: the ring may have dropped it meanwhile. A row of an ended
    // run whose file cannot be reached goes, so it never holds back the next run's rows.
    if ((written || !current) && m_nCount > 0 && m_slots[m_nGet].sequence == slot.sequence) {
        // A failed row of the current run stays oldest and is tried again on a later wake; if the
        // card stays away, the ring drops it once 20 newer rows have come in.
        m_nGet = (m_nGet + 1) % LOG_QUEUE_SLOTS;
        --m_nCount;
    }
    LeaveCriticalSection(&m_cs);
    return written;
}

// Wakes on the event or after LOG_WAIT_MS. The flag is read again after the wait so that Stop ends
// the thread without another write; the compare-exchange with 0 and 0 only reads the flag.
DWORD WINAPI CCsvLog::WriteFileThread(LPVOID param) {
    auto* log = static_cast<CCsvLog*>(param);
    OutputDebugStringW(u"COperationWnd::WriteFileThread(COperationWnd * pParent)\r\n");
    while (InterlockedCompareExchange(&log->m_bLoop, 0, 0)) {
        WaitForSingleObject(log->m_hEvent, LOG_WAIT_MS);
        if (!InterlockedCompareExchange(&log->m_bLoop, 0, 0)) {
            OutputDebugStringW(u"End of WriteFileThread\r\n");
            break;
        }
        // Held: back to waiting while rows keep queuing, up to the ring's size.
        if (InterlockedCompareExchange(&log->m_bHold, 0, 0)) continue;
        // One row per wake, as the rhythm of the writer; a backlog drains at once.
        if (log->WriteOne() && log->Pending() > 0) SetEvent(log->m_hEvent);
    }
    return 0;
}
