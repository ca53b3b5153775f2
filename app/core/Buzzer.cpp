// The buzzer thread, the backlight cover and the hand-off to the screen-lock program.
#include "app/Language.h"
#include "app/LineWait.h"
#include "app/MainFrame.h"
#include "app/Settings.h"
#include "ui/BoardIo.h"
#include "ui/ShellManager.h"
#include "ui/ShellPanel.h"
#include "ui/UiCtrl.h"

namespace {

// Tone values for the patterns; pattern 2 plays the three values in rising order twice.
const DWORD kToneLow = 2093;
const DWORD kToneMid = 2637;
const DWORD kToneHigh = 3136;
const DWORD kPattern2Tones[6] = {kToneLow, kToneMid, kToneHigh, kToneLow, kToneMid, kToneHigh};
const WCHAR kLockFile[] = u"\\NAND Flash\\LockDat.dat";
// Upper bound, in milliseconds, on waiting for the buzzer thread to end.
const DWORD kBuzzerJoinLineMs = 2000;

// Owned by the buzzer thread.
int g_nBeepStep = 0;

// TRUE while g_LockProcess holds process and thread handles that must be closed before the next
// start.
BOOL g_bLockProgramStarted = FALSE;
PROCESS_INFORMATION g_LockProcess;
// The kept run: its mode, its number, whether it answered, and the thread watching its process.
int g_nLockMode = 0;
// Raised on each start and handed to the watch thread, which returns it in WM_LOCK_PROGRAM_ENDED,
// so an end message from an earlier run is ignored.
WPARAM g_nLockRun = 0;
BOOL g_bLockAnswered = FALSE;
HANDLE g_hLockWatch = nullptr;
HANDLE g_hLockWatchStop = nullptr;

DWORD WINAPI LockWatchThread(LPVOID param) {
    // The process handle is read as the thread starts; StartLockProgram stores it before creating
    // the thread.
    HANDLE waits[2] = {g_LockProcess.hProcess, g_hLockWatchStop};
    // Only the process ending (index 0) posts; the stop event makes the thread return silently.
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 && g_hMainWnd)
        PostMessageW(g_hMainWnd, WM_LOCK_PROGRAM_ENDED, reinterpret_cast<WPARAM>(param), 0);
    return 0;
}

// One expiry of the wait of a running pattern: the next tone, or silence at the end.
DWORD NextTone(int pattern) {
    // Patterns 1 and 3 alternate, mid on odd steps and low on even ones. Pattern 3: the first
    // expiry plays mid and waits 90, the second plays low and waits 90, the third finds index 2
    // and goes silent. Pattern 1 plays 31 tones this way.
    const int index = g_nBeepStep;
    switch (pattern) {
        case 1:
        case 3: {
            const int count = pattern == 1 ? 31 : 2;
            if (index >= count) break;
            ++g_nBeepStep;
            Tone((g_nBeepStep & 1) ? kToneMid : kToneLow, TRUE);
            return 90;
        }
        case 2:
            if (index >= 6) break;
            ++g_nBeepStep;
            // The step was just raised, so step minus one indexes entries 0 to 5 of the table.
            Tone(kPattern2Tones[g_nBeepStep - 1], TRUE);
            return 110;
        default:
            break;
    }
    // Reached when a pattern is finished or unknown; the step is reset for the next request.
    Tone(0, FALSE);
    g_nBeepStep = 0;
    return INFINITE;
}

}  // namespace

// A signalled event starts the current pattern over and each timeout advances it; the wait time in
// m_dwBeepWait is the only timer.
DWORD WINAPI CMainFrame::BeepThread(LPVOID param) {
    auto* frame = static_cast<CMainFrame*>(param);
    // No timeout until the first request, so the thread sleeps until Beep signals it.
    frame->m_dwBeepWait = INFINITE;
    OpenTonePwm();
    for (;;) {
        // The wait is read fresh on each pass, so a change Beep makes between wakes takes effect
        // on the next wait.
        const DWORD result = WaitForSingleObject(frame->m_hBeepEvent, frame->m_dwBeepWait.load());
        // The stop flag is checked after every wake, before any tone is played.
        if (frame->m_bBuzzerStop.load()) break;
        const int pattern = frame->m_nBeepPattern.load();
        if (result == WAIT_OBJECT_0) {
            // A new request always starts its pattern from the first step, even in the middle of
            // another pattern.
            g_nBeepStep = 0;
            switch (pattern) {
                // Pattern 0 is a single click: the tone starts here and the timeout after 100 ms
                // silences it.
                case 0:
                    Tone(kToneMid, TRUE);
                    frame->m_dwBeepWait = 100;
                    break;
                case 1:
                case 3:
                    // Patterns 1 to 3 play nothing yet; their first tone comes at the first
                    // timeout.
                    frame->m_dwBeepWait = 90;
                    break;
                case 2:
                    frame->m_dwBeepWait = 110;
                    break;
                default:
                    Tone(0, FALSE);
                    frame->m_dwBeepWait = INFINITE;
                    break;
            }
        } else if (pattern == 0) {
            Tone(0, FALSE);
            frame->m_dwBeepWait = INFINITE;
        } else {
            frame->m_dwBeepWait = NextTone(pattern);
        }
    }
    // The tone is silenced and the device closed on the thread that opened it.
    Tone(0, FALSE);
    CloseTonePwm();
    return 0;
}

void CMainFrame::Beep(int pattern) {
    // The pattern is stored before the event is set, so the woken thread reads the new one.
    m_nBeepPattern = pattern;
    if (pattern == BEEP_STOP) m_dwBeepWait = INFINITE;
    SetEvent(m_hBeepEvent);
}

void CMainFrame::StartBuzzer() {
    // A second call while the thread exists starts nothing.
    if (m_hBeepThread) return;
    // Cleared before the thread starts, or it would exit at its first wake.
    m_bBuzzerStop = 0;
    m_hBeepThread = CreateThread(nullptr, 0, BeepThread, this, 0, nullptr);
}

// The thread closes the tone device itself; waiting here keeps the device from outliving the program.
void CMainFrame::StopBuzzer() {
    // Set before the event, so the woken thread sees it and leaves its loop.
    m_bBuzzerStop = 1;
    SetEvent(m_hBeepEvent);
    if (!m_hBeepThread) return;
    // Waits at most kBuzzerJoinLineMs; the handle is closed and cleared afterwards.
    WaitObjectLine(m_hBeepThread, kBuzzerJoinLineMs);
    CloseHandle(m_hBeepThread);
    m_hBeepThread = nullptr;
}

BOOL CMainFrame::RunScreenOff(BOOL on) {
    CShellManager& shells = CShellManager::Instance();
    // TRUE lights the backlight and opens the cover shell over the pages; the cover's own button
    // later calls this with FALSE. Always returns TRUE.
    if (on) {
        SetBacklight(TRUE);
        shells.OpenShell(m_hWnd, SHELL_COVER, nullptr, TRUE);
    } else {
        if (shells.FindShell(SHELL_COVER)) shells.CloseShell(SHELL_COVER);
        // After the cover closes, an open "Shutter" window is raised topmost again at 800 by 480,
        // so it stays above the pages.
        if (HWND lock = FindWindowW(u"Shutter", u"Shutter")) SetWindowPos(lock, HWND_TOPMOST, 0, 0, 800, 480, SWP_SHOWWINDOW);
        SetBacklight(FALSE);
    }
    return TRUE;
}

BOOL CMainFrame::ShowLockBox() {
    CShellManager& shells = CShellManager::Instance();
    // Reopened so it lands above whatever page opened since.
    if (shells.FindShell(SHELL_LOCKBOX)) shells.CloseShell(SHELL_LOCKBOX);
    CShellPanel* box = shells.OpenShell(m_hWnd, SHELL_LOCKBOX, nullptr, FALSE);
    if (!box) return FALSE;
    // The label takes its font and text from the current language.
    if (CUiCtrl* label = box->GetCtrl(0)) {
        label->SetFontFace(GetLangFontFace());
        label->SetText(GetLangText(SHELL_LOCKBOX, 0, FALSE), FALSE);
    }
    box->Show(TRUE);
    // The cover stays on top: the first touch of a dark screen only lights it.
    if (shells.FindShell(SHELL_COVER)) {
        shells.CloseShell(SHELL_COVER);
        shells.OpenShell(m_hWnd, SHELL_COVER, nullptr, TRUE);
    }
    return TRUE;
}

void CMainFrame::CloseLockBox() {
    CShellManager& shells = CShellManager::Instance();
    if (shells.FindShell(SHELL_LOCKBOX)) shells.CloseShell(SHELL_LOCKBOX);
}

void CMainFrame::StopLockWatch() {
    // Only a running watch thread is stopped; the event makes it return without posting, and both
    // handles are closed after it has ended.
    if (!g_hLockWatch) return;
    SetEvent(g_hLockWatchStop);
    WaitForSingleObject(g_hLockWatch, INFINITE);
    CloseHandle(g_hLockWatch);
    CloseHandle(g_hLockWatchStop);
    g_hLockWatch = g_hLockWatchStop = nullptr;
}

void CMainFrame::LockProgramAnswered() { g_bLockAnswered = TRUE; }

void CMainFrame::OnLockProgramEnded(WPARAM run) {
    // Ignored when no program was started, when the message belongs to an earlier run, or when the
    // program already answered.
    if (!g_bLockProgramStarted || run != g_nLockRun || g_bLockAnswered) return;
    // Crashed, killed or refused as a second instance: the screen must not stay open for good.
    OutputDebugStringW(u"[LOCK]Shutter ended without an answer\r\n");
    // A program started with a nonzero mode leads to code 4, which shows the lock box again; mode
    // 0 leads to code 2, which only re-arms the lock timer.
    OnLockBoxCommand(g_nLockMode ? 4 : 2);
}

BOOL CMainFrame::StartLockProgram(int mode) {
    // The old watch must end before the old process handles are closed, since the thread waits on
    // that process handle.
    StopLockWatch();
    if (g_bLockProgramStarted) {
        CloseHandle(g_LockProcess.hThread);
        CloseHandle(g_LockProcess.hProcess);
        g_bLockProgramStarted = FALSE;
    }
    WCHAR args[32];
    // Language and mode as two numbers, for example "2,1" for language 2 in mode 1.
    swprintf(args, 32, u"%d,%d", GetCurrentLanguage(), mode);
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(u"\\Windows\\Shutter.exe", args, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi)) {
        OutputDebugStringW(u"[LOCK]Shutter start failed\r\n");
        return FALSE;
    }
    g_LockProcess = pi;
    g_bLockProgramStarted = TRUE;
    g_nLockMode = mode;
    g_bLockAnswered = FALSE;
    // Raised before the watch thread is created, so the thread carries this run's number.
    ++g_nLockRun;
    g_hLockWatchStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Without a stop event no watch thread is made, and no end message arrives for this run.
    g_hLockWatch = g_hLockWatchStop ? CreateThread(nullptr, 0, LockWatchThread, reinterpret_cast<LPVOID>(g_nLockRun), 0, nullptr)
                                    : nullptr;
    if (!g_hLockWatch && g_hLockWatchStop) {
        CloseHandle(g_hLockWatchStop);
        g_hLockWatchStop = nullptr;
    }
    return TRUE;
}

BOOL CMainFrame::LockEnabled() {
    // Any stored value above 1 is treated as off and reset to 0.
    if (g_Settings.wLockEnable > 1) g_Settings.wLockEnable = 0;
    m_bScreenLockEnabled = g_Settings.wLockEnable;
    // The lock stays enabled only if its pattern file exists.
    if (m_bScreenLockEnabled && GetFileAttributesW(kLockFile) == INVALID_FILE_ATTRIBUTES) {
        // Without its pattern the lock could never be opened again.
        g_Settings.wLockEnable = 0;
        m_bScreenLockEnabled = 0;
        KillTimer(m_hWnd, TIMER_SCREEN_LOCK);
        CloseLockBox();
        m_bScreenLocked = 0;
    }
    return m_bScreenLockEnabled ? TRUE : FALSE;
}
