// The run's log seen from the page: naming it at a start, the status record of each second, the resume
// of a run cut short by a power loss, the log-list popup and the log view.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/Language.h"
#include "app/LineWait.h"
#include "app/MainFrame.h"
#include "app/OperationWnd.h"
#include "app/Settings.h"
#include "ui/ShellManager.h"
#include "ui/ShellPanel.h"
#include "ui/UiCtrl.h"
#include "ui/controls/Graph.h"
#include "ui/controls/ListBox.h"
#include "ui/controls/ScrollBar.h"

#include "OperationInternal.h"

namespace {

// Joined to g_szStorageRoot by RecordPath, so the record sits on the storage card beside the log
// folder.
const WCHAR kRecordName[] = u"\\Operating.dat";
// The log path of a run that ended while its record could not be deleted; empty: whatever record.
const WCHAR kEndedRunFile[] = u"\\NAND Flash\\RunEnded.dat";
// The time passed to the loading screen when a resume read begins.
const int kLoadingResumeMs = 20000;
// The pause button's text while a resumed run waits.
const int kResumeTextKey = 40;
// The popup buttons' texts, taken from the SHELL_POPUP section.
const int kFilesOpenTextKey = 4;
const int kFilesCloseTextKey = 5;
const int kFilesTitleTextKey = 3;  // of the popup's own section
// Posted when the MCU could not be given a resumed run's settings.
const int kMcuFailedEvent = 10000;
// Longer than a round can take: its MCU replies wait in line time, whatever the device clock's scale.
const DWORD kParkWaitLineMs = 10000;
// ClaimLogFile tries the plain name, then "_2" to "_99".
const int kMaxNameSuffix = 99;

// out must hold MAX_PATH characters.
void RecordPath(WCHAR* out) { swprintf(out, MAX_PATH, u"%s%s", g_szStorageRoot, kRecordName); }

// The record's bytes when it has exactly the record's size; 0 otherwise.
BOOL ReadRecordFile(BYTE* data, DWORD* size) {
    // FALSE, with size 0, only when the file cannot be opened; otherwise size is the file's
    // length, which ParseOperatingRecord refuses unless it equals the record's size.
    WCHAR path[MAX_PATH];
    RecordPath(path);
    *size = 0;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    const DWORD length = GetFileSize(file, nullptr);
    DWORD got = 0;
    const BOOL ok = length == sizeof(OperatingRecord) && ReadFile(file, data, length, &got, nullptr) && got == length;
    CloseHandle(file);
    *size = ok ? got : length;
    return TRUE;
}

// A directory of that name counts as absent.
BOOL FileExists(const WCHAR* path) {
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Tells a card that is away from a record that would not delete.
BOOL StoragePresent() {
    const DWORD attributes = GetFileAttributesW(g_szStorageRoot);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// 1 with the ended run's path (possibly empty) when one is remembered.
BOOL ReadEndedRun(WCHAR* path) {
    // path must hold MAX_PATH characters; at most MAX_PATH - 1 are read, so the terminator always
    // fits. An empty file still counts as a remembered run, with an empty path.
    path[0] = 0;
    HANDLE file = CreateFileW(kEndedRunFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    DWORD got = 0;
    // A failed read counts as an empty path, which ForgetEndedRun matches with any record.
    if (!ReadFile(file, path, (MAX_PATH - 1) * sizeof(WCHAR), &got, nullptr)) got = 0;
    CloseHandle(file);
    path[got / sizeof(WCHAR)] = 0;
    return TRUE;
}

// Stores the log path without its terminator, so ForgetEndedRun deletes only a record that names
// this run. With another path already stored, it stores an empty one instead, which matches any
// record.
void RememberEndedRun(const WCHAR* csv) {
    WCHAR known[MAX_PATH];
    // A second ended run whose record is out of reach too: the card may hold either's.
    if (ReadEndedRun(known) && _wcsicmp(known, csv) != 0) csv = u"";
    // Replaces whatever was stored before.
    HANDLE file = CreateFileW(kEndedRunFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        OutputDebugStringW(u"[OPLOG]ended run not remembered\r\n");
        return;
    }
    DWORD written = 0;
    WriteFile(file, csv, static_cast<DWORD>(wcslen(csv) * sizeof(WCHAR)), &written, nullptr);
    CloseHandle(file);
}

// The first free name of the run: the plain one, else "_2", "_3"... before ".CSV". The file is made
// here so that a second run of the same second cannot take it too.
BOOL ClaimLogFile(WCHAR* path) {
    // path is in and out: on success it names the file just made, empty. stem is the index of the
    // four-character ".CSV": "_090507_R.CSV" becomes "_090507_R_2.CSV" on the second try. A failed
    // create with the file present is a clash and the next suffix is tried; any other failure
    // returns FALSE at once.
    WCHAR base[MAX_PATH];
    swprintf(base, MAX_PATH, u"%s", path);
    const size_t stem = wcslen(base) - 4;
    for (int n = 1; n <= kMaxNameSuffix; ++n) {
        if (n > 1) {
            // Cuts base at the extension for the suffix, then puts the dot back so base is whole
            // for the next try.
            base[stem] = 0;
            if (swprintf(path, MAX_PATH, u"%s_%d.CSV", base, n) <= 0) return FALSE;
            base[stem] = u'.';
        }
        HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return TRUE;
        }
        if (!FileExists(path)) return FALSE;  // not a clash: the storage refuses
    }
    return FALSE;
}

// Cuts a partial last row (a write cut by the power loss) so rows appended from now on start a line.
void CutToWholeRows(const WCHAR* path, DWORD wholeBytes) {
    // Cuts only when the file is longer than wholeBytes: 1080 bytes with 1056 whole leaves 1056. A
    // file that will not open is left as it is.
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    if (GetFileSize(file, nullptr) > wholeBytes &&
        SetFilePointer(file, static_cast<LONG>(wholeBytes), nullptr, FILE_BEGIN) == wholeBytes)
        SetEndOfFile(file);
    CloseHandle(file);
}

}  // namespace

// What a read of a log leaves for the labels and the run.
struct COperationWnd::LogRebuild {
    // The first row: its volts become the start voltage and its time the start-time label.
    LogRow first{};
    // The last whole row, the state the run was in when it was cut.
    LogRow last{};
    size_t rows = 0;
    // Seconds of the first row since the step number last changed; any row without a step counts
    // as step 0.
    DWORD stepFirstSeconds = 0;
    // Offset just past the last whole row, where a resumed run appends.
    DWORD wholeBytes = 0;
    // Sum over rows, positive while charging and negative while discharging.
    double ampHours = 0;
    // Evaluation state of the program step, replayed only on a resume.
    StepReplay step;
};

// Status record

void COperationWnd::SendStatusRecord(int log, int send) {
    // One record from the page's live values: send passes it to m_pfnSendRecord, and log queues
    // its CSV row while a log path is set. The time is UTC.
    StatusValues v{};
    GetSystemTime(&v.time);
    const int state = m_nRunState;
    const BOOL active = m_nRunFlag.load() != RUN_IDLE;
    if (m_pOpMode) {
        v.setVolts = m_pOpMode->dVoltage;
        v.setAmps = m_pOpMode->dCurrent;
        v.setSeconds = m_pOpMode->dwTime;
    }
    // Restoration and discharge keep their own state value as the mode, other states give 0; a
    // program step then sets 3 below.
    v.mode = active && (state == RUN_STATE_RESTORATION || state == RUN_STATE_DISCHARGE) ? state : 0;
    if (active && state >= RUN_STATE_STEP1 && state <= RUN_STATE_STEP6 && m_pOpMode) {
        const ProgramStep& step = m_pOpMode->steps[state - RUN_STATE_STEP1];
        // The step number from 1, the inverse of RestoreRun's last.step + 2.
        v.step = state - 2;
        v.kind = step.byKind;
        v.setVolts = step.dVoltage;
        v.setAmps = step.dCurrent;
        // A program row's set time is the whole program's; the step's own time goes in
        // stepSeconds.
        v.setSeconds = m_dwProgramTime;
        v.stepSeconds = step.dwTime;
        v.mode = 3;
    }
    v.volts = m_dVoltage;
    v.amps = m_dCurrent;
    v.elapsed = m_dwTotalSeconds;
    v.temperature = m_nBatteryTemp;
    v.frequency = m_wFrequency;
    v.discharge = m_bDischarge;
    v.pulse = m_nPulsePhase;
    char record[STATUS_RECORD_MAX];
    // 0 when a value does not fit its field; nothing is then sent or logged.
    const size_t length = FormatStatusRecord(v, record, sizeof record);
    if (length == 0) {
        OutputDebugStringW(u"[OPLOG]status record out of its fields\r\n");
        return;
    }
    if (send && m_pfnSendRecord) m_pfnSendRecord(record);
    if (log && m_csvLog.HasPath()) {
        char row[LOG_ROW_MAX];
        const size_t n = StatusRecordToRow(record, length, row, sizeof row);
        // Queue still refuses the row if the path was cleared in between.
        if (n) m_csvLog.Queue(row, n);
    }
}

// Log files and the resume record

void COperationWnd::CreateLogFiles(const SYSTEMTIME& start, WCHAR modeLetter) {
    // Cleared first, so no row of this run goes into the previous run's file before the new path
    // is set. A failure to make the folder is ignored.
    m_csvLog.ClearPath();
    WCHAR folder[MAX_PATH];
    GetLogFolder(g_szStorageRoot, folder, MAX_PATH);
    CreateDirectoryW(folder, nullptr);
    WCHAR path[MAX_PATH];
    if (!BuildLogFileName(g_szStorageRoot, start, modeLetter, GetLangDateFormat(), path, MAX_PATH)) {
        OutputDebugStringW(u"[OPLOG]no log file for the run\r\n");
        return;
    }
    WCHAR plain[MAX_PATH];
    swprintf(plain, MAX_PATH, u"%s", path);
    // A card that refuses the file now (full, write-protected, away for a moment) gets the rows once
    // it takes them: the writer tries each row again.
    if (!ClaimLogFile(path)) {
        OutputDebugStringW(u"[OPLOG]log file not made yet\r\n");
        // ClaimLogFile may have left a suffixed name behind; the plain one is used instead.
        swprintf(path, MAX_PATH, u"%s", plain);
    }
    m_csvLog.SetPath(path);

    WCHAR recordPath[MAX_PATH];
    RecordPath(recordPath);
    // The old record is deleted before the new one is written.
    DeleteFileW(recordPath);
    OperatingRecord record;
    std::memset(&record, 0, sizeof record);
    record.dStartVoltage = m_dVoltage;
    // Only the path goes to the card: the rest of the field stays zero.
    std::memcpy(record.szCsvPath, path, (wcslen(path) + 1) * sizeof(WCHAR));
    record.dwModeLetter = modeLetter;
    HANDLE file = CreateFileW(recordPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Without a record, a power loss leaves nothing for ResumeFromFile to find.
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    // This run's record replaced whatever an ended run left.
    if (WriteFile(file, &record, sizeof record, &written, nullptr) && written == sizeof record)
        DeleteFileW(kEndedRunFile);
    CloseHandle(file);
    // The live start voltage the record was given.
    m_dStartVoltage = m_dVoltage;
}

// At the end of a run. A record that will not delete, either with the card away or with the file
// still there, gets its log path remembered, so ForgetEndedRun can delete it once the card is
// back; a card that is present without the file means nothing to delete.
void COperationWnd::DeleteOperatingFile() {
    WCHAR path[MAX_PATH], csv[MAX_PATH];
    RecordPath(path);
    m_csvLog.GetPath(csv, MAX_PATH);
    if (!DeleteFileW(path) && (!StoragePresent() || FileExists(path))) RememberEndedRun(csv);
    m_csvLog.ClearPath();
}

// Acts only with a remembered run and the card present. A readable record naming another log than
// the remembered one is kept, with the memo. A remembered empty path, or a record that does not
// parse, lets the record go. A record that will not delete keeps the memo for the next try. TRUE
// only when a record was deleted.
BOOL COperationWnd::ForgetEndedRun() {
    WCHAR ended[MAX_PATH];
    if (!ReadEndedRun(ended) || !StoragePresent()) return FALSE;
    WCHAR recordPath[MAX_PATH];
    RecordPath(recordPath);
    BYTE data[sizeof(OperatingRecord)];
    DWORD size = 0;
    WCHAR csv[MAX_PATH];
    double startVoltage = 0;
    BOOL deleted = FALSE;
    if (ReadRecordFile(data, &size) && ParseOperatingRecord(data, size, g_szStorageRoot, csv, &startVoltage) &&
        ended[0] && _wcsicmp(ended, csv) != 0)
        return FALSE;  // another run's record: the ended one's may be on another card
    if (FileExists(recordPath)) {
        if (!DeleteFileW(recordPath)) return FALSE;
        deleted = TRUE;
        OutputDebugStringW(u"[OPLOG]record of an ended run deleted\r\n");
    }
    DeleteFileW(kEndedRunFile);
    return deleted;
}

// Readers

BOOL COperationWnd::ParkOperationThread() {
    // The request is raised before the wait, so the next round sees it. The lambda enters and
    // leaves the round section at once and never blocks; it succeeds only while no round holds the
    // section. On TRUE the request stays raised until UnparkOperationThread; each holder adds one.
    ++m_nParkRequests;
    // The round under way ends on its own (its MCU waits are bounded); the next one sees the request.
    const bool parked = WaitLine(
        [this] {
            if (!TryEnterCriticalSection(&m_csRound)) return false;
            LeaveCriticalSection(&m_csRound);
            return true;
        },
        kParkWaitLineMs);
    if (parked) return TRUE;
    // No park: the request is withdrawn so the thread runs its rounds again.
    --m_nParkRequests;
    OutputDebugStringW(u"[OPLOG]operation thread did not stop for the reader\r\n");
    return FALSE;
}

void COperationWnd::UnparkOperationThread() {
    // The count never goes below zero.
    if (m_nParkRequests.load() > 0) --m_nParkRequests;
}

// With wait FALSE the handle is closed only when the reader has already ended; with TRUE this
// blocks until it ends.
void COperationWnd::JoinReader(BOOL wait) {
    if (!m_hReaderThread) return;
    if (!wait && WaitForSingleObject(m_hReaderThread, 0) != WAIT_OBJECT_0) return;
    WaitForSingleObject(m_hReaderThread, INFINITE);
    CloseHandle(m_hReaderThread);
    m_hReaderThread = nullptr;
}

// A timeout on a zero wait means the thread is still running.
BOOL COperationWnd::IsReaderRunning() const {
    return m_hReaderThread && WaitForSingleObject(m_hReaderThread, 0) == WAIT_TIMEOUT;
}

// Reaps a reader that has ended, refuses while one still runs, and gives the new thread the page.
BOOL COperationWnd::StartReader(LPTHREAD_START_ROUTINE routine) {
    JoinReader(FALSE);
    if (m_hReaderThread) return FALSE;  // one reader at a time
    m_hReaderThread = CreateThread(nullptr, 0, routine, this, 0, nullptr);
    return m_hReaderThread != nullptr;
}

void COperationWnd::ShowLoadingScreen(BOOL on, int ms) {
    // Only the program's own page has a loading screen to show.
    if (g_hMainWnd && m_hOwner == g_hMainWnd) g_MainFrame.ShowLoading(on, ms);
}

// The record is checked here so that a bad one is deleted without a reader; the reader reads it
// again. A record whose log file is missing goes too.
void COperationWnd::ResumeFromFile() {
    // A run started meanwhile owns the record and the log: nothing to resume.
    if (m_nRunFlag.load() != RUN_IDLE) return;
    m_csvLog.ClearPath();
    // A run the device ended never comes back, whatever the card went through meanwhile.
    ForgetEndedRun();
    WCHAR recordPath[MAX_PATH];
    RecordPath(recordPath);
    BYTE data[sizeof(OperatingRecord)];
    DWORD size = 0;
    // No record file: no run to resume.
    if (!ReadRecordFile(data, &size)) return;
    WCHAR csv[MAX_PATH];
    double startVoltage = 0;
    if (!ParseOperatingRecord(data, size, g_szStorageRoot, csv, &startVoltage) || !FileExists(csv)) {
        OutputDebugStringW(u"[OPLOG]resume record refused\r\n");
        DeleteFileW(recordPath);
        return;
    }
    Show(5);
    if (!StartReader(FileReadThread)) OutputDebugStringW(u"[OPLOG]resume reader not started\r\n");
}

// Replays each row of the log into the graph, the voltage and current extremes, the step's low and
// high and the amp-hours, then sets the labels from the last row. A resume seeds the extremes from
// the start voltage; the log view starts them empty (high 0, low at the maximum voltage) so the
// first row sets them. FALSE on any read result but OK, or with no row, after the graph was
// already partly filled.
BOOL COperationWnd::RebuildFromLog(const WCHAR* path, double startVoltage, BOOL resume, LogRebuild* out) {
    const double maxVoltage = m_pSettings ? m_pSettings->dMaxVoltage : 0.0;
    const double maxCurrent = m_pSettings ? m_pSettings->dMaxCurrent : 0.0;
    const BOOL fahrenheit = m_pSettings && m_pSettings->wFahrenheit;
    m_dStartVoltage = startVoltage;
    if (resume) {
        m_dVoltageMax = m_dVoltageMin = startVoltage;
        m_dStepHigh = m_dStepLow = startVoltage;
    } else {
        m_dVoltageMax = 0;
        m_dVoltageMin = maxVoltage;
        m_dStepHigh = 0;
        m_dStepLow = maxVoltage;
    }
    m_dCurrentMax = 0;
    if (m_pGraph) m_pGraph->ClearData();
    int lastStep = -1;
    int sign = 1;
    LogRebuild r;
    auto onRow = [&](const LogRow& row) {
        // A close clears the loop flag; the read then stops and this returns FALSE.
        if (!m_bLoop.load()) return false;
        if (r.rows == 0) {
            r.first = row;
            m_dStartVoltage = row.volts;
        }
        // Whole degrees Fahrenheit, as the live graph draws them.
        const int temp = (fahrenheit ? static_cast<int>(row.temperature * 1.8 + 32) : row.temperature) * 10;
        // In tenths: 13.5 V goes in as 135, and 25 °C shown in Fahrenheit as 77 goes in as 770.
        const int samples[OPW_GRAPH_CHANNELS + 1] = {
            static_cast<int>(row.setVolts * 10), static_cast<int>(row.setAmps * 10), static_cast<int>(row.volts * 10),
            static_cast<int>(row.amps * 10),     temp,                               1};
        if (m_pGraph) m_pGraph->PutData(samples, OPW_GRAPH_CHANNELS);
        m_dStepLow = std::min(m_dStepLow, row.volts);
        m_dStepHigh = std::max(m_dStepHigh, row.volts);
        // The axis keeps 10 above the highest voltage, up to the maximum: 120.3 V with a 150 V
        // maximum gives 130.3. The low end keeps 10 below, never under 0.
        if (row.volts > m_dVoltageMax) m_dVoltageMax = std::min(row.volts + 10, maxVoltage);
        if (row.volts < m_dVoltageMin) m_dVoltageMin = std::max(row.volts - 10, 0.0);
        if (row.amps > m_dCurrentMax)
            m_dCurrentMax = std::min(row.amps + 10, IsUnitConnected() ? UNIT_MAX_AMPS : maxCurrent);
        // The first row always differs from -1, so stepFirstSeconds starts at the first row's
        // seconds.
        if (row.step != lastStep) {
            lastStep = row.step;
            r.stepFirstSeconds = row.elapsed;
        }
        if (resume && row.mode == 3 && m_pOpMode && row.step >= 1)
            ReplayStepRow(m_pOpMode->steps[row.step - 1], row, row.elapsed - r.stepFirstSeconds + 1, &r.step);
        // Mode 1 adds, mode 2 subtracts. In a program, a discharge step subtracts, pulse phase 0
        // adds and 2 subtracts; phases 1 and 3 and mode 0 keep the previous sign.
        if (row.mode == 1) sign = 1;
        else if (row.mode == 2) sign = -1;
        else if (row.mode == 3) {
            if (row.discharge) sign = -1;
            else if (row.pulse == 0) sign = 1;
            else if (row.pulse == 2) sign = -1;
        }
        // Each row is one second, so a row at 36 A adds 0.01 amp-hours.
        r.ampHours += row.amps / 3600.0 * sign;
        r.last = row;
        ++r.rows;
        return true;
    };
    size_t rows = 0;
    DWORD wholeBytes = 0;
    const int result = ReadLogRows(path, onRow, &rows, &wholeBytes);
    r.wholeBytes = wholeBytes;
    if (result != LOG_READ_OK || r.rows == 0) {
        WCHAR line[96];
        swprintf(line, 96, u"[OPLOG]log not read: %d after %d rows\r\n", result, static_cast<int>(rows));
        OutputDebugStringW(line);
        return FALSE;
    }
    m_dAmpHours = r.ampHours;

    // Labels from the last row.
    SetNumberLabel(OPW_SET_VOLTAGE, u"%.01f", r.last.setVolts);
    SetNumberLabel(OPW_G_SET_VOLTAGE, u"%.01f", r.last.setVolts);
    SetNumberLabel(OPW_SET_CURRENT, u"%.01f", r.last.setAmps);
    SetNumberLabel(OPW_G_SET_CURRENT, u"%.01f", r.last.setAmps);
    SetSetTimeLabel(r.last.setSeconds);
    SetNumberLabel(OPW_AMPHOURS, u"%.3f", m_dAmpHours);
    SetNumberLabel(OPW_G_AMPHOURS, u"%.3f", m_dAmpHours);
    WCHAR text[48];
    swprintf(text, 48, u"%.01f/%.01f", m_dStepLow, m_dStepHigh);
    SetLabel(OPW_STEP_VOLTAGES, text);
    // The colons are dropped from the first row's "hh:mm:ss" and put back, so the label shows the
    // same time.
    swprintf(text, 48, u"%c%c:%c%c:%c%c", r.first.startText[0], r.first.startText[1], r.first.startText[3],
             r.first.startText[4], r.first.startText[6], r.first.startText[7]);
    SetLabel(OPW_START_TIME, text);
    // The last row's seconds plus one: a last row at 59 shows 60 seconds.
    SetTimeLabel(OPW_TOTAL_TIME, r.last.elapsed + 1);
    SetTimeLabel(OPW_G_TOTAL_TIME, r.last.elapsed + 1);
    SetGraphAxes(FALSE, m_dCurrentMax, m_dVoltageMax, m_dVoltageMin);
    *out = r;
    return TRUE;
}

// Picks the run to resume from the last row: modes 1 and 2 come back as restoration or discharge,
// and mode 3 only when that step is still enabled with a kind in the current program. The
// program's total time is summed again from its enabled steps. The output is set up with the
// output off; then the times and bars are set, and the run is left paused until the user
// continues.
BOOL COperationWnd::RestoreRun(const LogRebuild& r) {
    const LogRow& last = r.last;
    int runState;
    if (last.mode == 1 || last.mode == 2) {
        runState = last.mode;
        m_bDischarge = last.mode == 2 ? 1 : 0;
    } else if (last.mode == 3 && m_pOpMode && last.step >= 1 && last.step <= 6 &&
               m_pOpMode->steps[last.step - 1].dwEnable == 1 && m_pOpMode->steps[last.step - 1].byKind != 0) {
        // Inverse of SendStatusRecord's state - 2.
        runState = last.step + 2;
        m_bDischarge = m_pOpMode->steps[last.step - 1].dwDirection == 1 ? 1 : 0;
        m_dwProgramTime = 0;
        int enabled = 0;
        for (const ProgramStep& step : m_pOpMode->steps)
            if (step.dwEnable == 1 && step.byKind != 0) {
                m_dwProgramTime += step.dwTime;
                ++enabled;
            }
        // Only a kind-8 step takes its stage from the replay; any other starts at stage 0.
        m_nStage = m_pOpMode->steps[last.step - 1].byKind == 8 ? r.step.stage : 0;
        SetModeTitle(last.step - 1, m_pOpMode->steps[last.step - 1]);
        SetSetTimeLabel(m_dwProgramTime);
        if (auto* b = dynamic_cast<CScrollBarCtrl*>(Ctrl(OPW_PROGRAM_BAR))) b->SetTotal(SCROLL_BAR_HORZ, enabled + 1, FALSE);
    } else {
        OutputDebugStringW(u"[OPLOG]last row names no run to resume\r\n");
        return FALSE;
    }
    m_nRunState = runState;
    m_nPulsePhase = 0;
    // The start becomes now (UTC), not the log's first row.
    GetSystemTime(&m_stStart);
    // The MCU (or the attached unit) gets what the run's start, or the step where it was, sent it, with
    // the output left off.
    const int failed = runState >= RUN_STATE_STEP1 ? ResumeStepState(m_pOpMode->steps[runState - RUN_STATE_STEP1], r.step)
                                                   : SetUpRunOutput(runState, FALSE);
    // With the MCU refusing, the run is not restored and the record goes at the end of the read.
    if (failed) {
        PostEvent(kMcuFailedEvent);
        return FALSE;
    }
    // Last row at 3599 seconds with the step begun at 3000: total 3600 and step 600.
    const DWORD total = last.elapsed + 1;
    const DWORD step = last.elapsed - r.stepFirstSeconds + 1;
    WCHAR line[64];
    swprintf(line, 64, u"LAST : %d,%d\r\n", static_cast<int>(total), static_cast<int>(step));
    OutputDebugStringW(line);
    SetRunTimes(total, step);
    // One more than the step's time, or the run's when not a program; the program bar was sized
    // above from the step count, so only the step bar takes it then.
    const int range = static_cast<int>(runState >= RUN_STATE_STEP1 ? m_pOpMode->steps[runState - RUN_STATE_STEP1].dwTime
                                                                   : m_pOpMode->dwTime) + 1;
    for (int bar : {OPW_PROGRAM_BAR, OPW_STEP_BAR})
        if (bar == OPW_STEP_BAR || runState < RUN_STATE_STEP1)
            if (auto* b = dynamic_cast<CScrollBarCtrl*>(Ctrl(bar))) b->SetTotal(SCROLL_BAR_HORZ, range, FALSE);
    RequestGraph(GRAPH_REQ_REDRAW);
    // Set before the post, as ShowHeldButtons shows nothing without it. The buttons belong to the
    // UI thread, which this reader thread reaches through the message.
    m_bHeldResume = 1;
    m_nRunFlag = RUN_PAUSED;
    Post(WM_OPWND_HELD, runState >= RUN_STATE_STEP1 ? OPW_MASK_PROGRAM : OPW_MASK_RUN, 0);
    return TRUE;
}

// Handles WM_OPWND_HELD on the UI thread.
void COperationWnd::ShowHeldButtons(DWORD mask) {
    // A stop or a continue may have come first.
    if (!m_bHeldResume) return;
    SetButtonMask(mask);
    SetPauseButtonText(kResumeTextKey);
}

// The resume reader. The log path is cleared so that no row goes to the file while it is read and
// cut. With no park the thread returns at once and leaves the record. The record is read again, as
// it may have changed since ResumeFromFile, and the graph stays disabled during the read. Every
// path past the park restarts the tick, unparks and hides the loading screen.
DWORD WINAPI COperationWnd::FileReadThread(LPVOID param) {
    auto* page = static_cast<COperationWnd*>(param);
    page->m_csvLog.ClearPath();
    if (!page->ParkOperationThread()) return 0;  // the record stays for the next start
    page->ShowLoadingScreen(TRUE, kLoadingResumeMs);
    const DWORD began = GetTickCount();
    OutputDebugStringW(u"FileReadThread Start\r\n");
    BYTE data[sizeof(OperatingRecord)];
    DWORD size = 0;
    WCHAR csv[MAX_PATH];
    double startVoltage = 0;
    BOOL restored = FALSE;
    if (page->m_pGraph) page->m_pGraph->Enable(FALSE);
    page->SetGraphScale(TRUE, FALSE);
    LogRebuild r;
    if (ReadRecordFile(data, &size) && ParseOperatingRecord(data, size, g_szStorageRoot, csv, &startVoltage) &&
        page->RebuildFromLog(csv, startVoltage, TRUE, &r) && page->RestoreRun(r)) {
        // Logging goes on into the same file, after its last whole row.
        CutToWholeRows(csv, r.wholeBytes);
        // Set only after the cut, so no new row lands after the half-written bytes.
        page->m_csvLog.SetPath(csv);
        restored = TRUE;
    }
    if (page->m_pGraph) {
        page->m_pGraph->Enable(TRUE);
        page->m_pGraph->Invalidate(nullptr, FALSE);
    }
    page->SetGraphScale(FALSE, TRUE);
    WCHAR line[48];
    swprintf(line, 48, u"Thread Time : %d\r\n", static_cast<int>(GetTickCount() - began));
    OutputDebugStringW(line);
    // Restarted after the read, whether the run came back or not.
    page->RestartTick();
    // A read cut short by the program's close proves nothing about the log: the next start resumes it.
    if (!restored && page->m_bLoop.load()) page->DeleteOperatingFile();
    else if (!restored) OutputDebugStringW(u"[OPLOG]resume stopped by the close, record kept\r\n");
    page->UnparkOperationThread();
    page->ShowLoadingScreen(FALSE, -1);
    return 0;
}

// Reader for a log picked in the popup. The graph is set up for viewing before the rows are
// replayed without a resume; a failed read still shows the graph page with whatever got drawn. The
// loading screen OpenLogView showed is hidden on every path.
DWORD WINAPI COperationWnd::LogViewThread(LPVOID param) {
    auto* page = static_cast<COperationWnd*>(param);
    if (!page->ParkOperationThread()) {
        page->ShowLoadingScreen(FALSE, -1);
        return 0;
    }
    if (CGraphCtrl* graph = page->m_pGraph) {
        page->m_nZoom = graph->SetZoom(FALSE, page->m_nZoom.load());
        page->SetGraphAxes(TRUE, 0, 0, 0);
        graph->ClearData();
        const BOOL fahrenheit = page->m_pSettings && page->m_pSettings->wFahrenheit;
        graph->SetAxis3(fahrenheit ? 30 : 0, 10, fahrenheit ? u"\u2109" : u"\u2103", 0xFF0000);
    }
    WCHAR path[MAX_PATH];
    // Copied, as the UI thread may write m_szLogViewPath again for the next view.
    swprintf(path, MAX_PATH, u"%s", page->m_szLogViewPath);
    LogRebuild r;
    page->RebuildFromLog(path, 0, FALSE, &r);
    WCHAR line[48];
    swprintf(line, 48, u"[OPLOG]log view: %d rows\r\n", static_cast<int>(r.rows));
    OutputDebugStringW(line);
    if (page->m_pGraph) {
        page->m_pGraph->Enable(TRUE);
        page->ShowGraphPage(0, TRUE);
    }
    page->SetGraphScale(FALSE, TRUE);
    page->UnparkOperationThread();
    page->ShowLoadingScreen(FALSE, -1);
    return 0;
}

// Log-list popup

void COperationWnd::GetLogFiles() {
    // Toggles the popup: with it open, a call closes it. Otherwise it lists every non-folder
    // ".CSV" in the log folder in the order the search returns them, and sets the button texts and
    // the title in the language's font.
    CShellManager& shells = CShellManager::Instance();
    CloseShellIfOpen(SHELL_FILTER);
    if (shells.FindShell(SHELL_FILES)) {
        shells.CloseShell(SHELL_FILES);
        return;
    }
    CShellPanel* popup = shells.OpenShell(m_hOwner, SHELL_FILES, nullptr, FALSE);
    if (!popup) return;
    const WCHAR* face = GetLangFontFace();
    auto* list = dynamic_cast<CListBoxCtrl*>(popup->GetCtrl(FILES_LIST));
    WCHAR folder[MAX_PATH], pattern[MAX_PATH];
    GetLogFolder(g_szStorageRoot, folder, MAX_PATH);
    swprintf(pattern, MAX_PATH, u"%s*.CSV", folder);
    int count = 0;
    if (list) {
        list->SetFontFace(face);
        list->DeleteAllItems(FALSE);
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW(pattern, &found);
        WCHAR line[MAX_PATH + 48];
        swprintf(line, MAX_PATH + 48, u"[FILE]%s : %p\r\n", pattern, find);
        OutputDebugStringW(line);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
                swprintf(line, MAX_PATH + 48, u"Found log file [%d] : %s\r\n", count, found.cFileName);
                OutputDebugStringW(line);
                // Only the name is kept; OpenLogView joins it to the folder again.
                list->AddItem(found.cFileName, nullptr, nullptr, FALSE, -1, FALSE);
                ++count;
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
    }
    WCHAR line[32];
    swprintf(line, 32, u"Files : %d\r\n", count);
    OutputDebugStringW(line);
    const int keys[][2] = {{FILES_OPEN, kFilesOpenTextKey}, {FILES_CLOSE, kFilesCloseTextKey}};
    for (const auto& k : keys)
        if (CUiCtrl* c = popup->GetCtrl(k[0])) {
            c->SetFontFace(face);
            c->SetText(GetLangText(SHELL_POPUP, k[1], FALSE), FALSE);
        }
    // The title band keeps the layout's title when the language has none.
    const WCHAR* title = GetLangText(SHELL_FILES, kFilesTitleTextKey, FALSE);
    if (CUiCtrl* c = popup->GetCtrl(FILES_TITLE); c && title[0]) {
        c->SetFontFace(face);
        c->SetText(title, FALSE);
    }
    popup->Show(TRUE);
    popup->Invalidate(nullptr, TRUE);
}

// Needs a selection and no reader running. The path goes in m_szLogViewPath, where LogViewThread
// reads it. When the thread cannot start, the graph and the loading screen are put back.
void COperationWnd::OpenLogView() {
    CShellPanel* popup = CShellManager::Instance().FindShell(SHELL_FILES);
    auto* list = popup ? dynamic_cast<CListBoxCtrl*>(popup->GetCtrl(FILES_LIST)) : nullptr;
    if (!list || list->GetCurSel() < 0 || IsReaderRunning()) return;
    WCHAR name[MAX_PATH], folder[MAX_PATH];
    if (list->GetItemText(list->GetCurSel(), name, MAX_PATH) <= 0) return;
    GetLogFolder(g_szStorageRoot, folder, MAX_PATH);
    if (swprintf(m_szLogViewPath, MAX_PATH, u"%s%s", folder, name) <= 0) return;
    CloseShellIfOpen(SHELL_FILES);
    if (m_pGraph) m_pGraph->Enable(FALSE);
    ShowLoadingScreen(TRUE, -1);
    if (!StartReader(LogViewThread)) {
        if (m_pGraph) m_pGraph->Enable(TRUE);
        ShowLoadingScreen(FALSE, -1);
    }
}
