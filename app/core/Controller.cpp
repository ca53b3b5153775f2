// The controller: routes the main window's messages to the pages, runs the timers, reacts to
// removable storage and hands the screen or the MCU port to the companion programs.
#include <cstring>

#include "app/AdminWnd.h"
#include "app/Language.h"
#include "app/MainFrame.h"
#include "app/MicomPort.h"
#include "app/Pages.h"
#include "app/Settings.h"
#include "app/TopBar.h"
#include "ui/FileUtil.h"
#include "ui/ShellManager.h"
#include "ui/ShellPanel.h"

namespace {

// Screen lock period in milliseconds, ten minutes.
const UINT kLockPeriod = 600000;
// Each correct hidden press must follow the last within this many milliseconds.
const UINT kHiddenPressWindow = 1000;
const int kLogoPresses = 11;
const int kBtModePresses = 10;
// Longest wait, in milliseconds, for the "QRXCOMM" window to go away.
const DWORD kToolWindowWaitMs = 10000;
// Most characters of one Bluetooth debug text passed to the debug output.
const size_t kBtDebugChars = 256;

// The process of the started program, or null.
HANDLE StartProgram(const WCHAR* image, const WCHAR* commandLine) {
    WCHAR args[MAX_PATH];
    // CreateProcessW may write into its command line argument, so a writable copy is passed; a
    // null command line becomes an empty one.
    QrxStrCopy(args, MAX_PATH, commandLine ? commandLine : u"");
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(image, args, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi)) return nullptr;
    // Only the thread handle is closed; the caller gets the process handle.
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

DWORD WINAPI ToolWatchThread(LPVOID param) {
    auto* frame = static_cast<CMainFrame*>(param);
    HANDLE waits[2] = {frame->m_hToolProcess, frame->m_hToolWatchStop};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 && g_hMainWnd)
        PostMessageW(g_hMainWnd, WM_SERVICE_TOOL_ENDED, frame->m_nToolRun, 0);
    return 0;
}

}  // namespace

void CMainFrame::ResetPages() {
    // Hides the admin and setting pages, puts the top bar on the operation page and takes the
    // operation page back.
    AdminShow(*this, 0);
    SettingShow(*this, 0);
    if (m_pTopBarWnd) m_pTopBarWnd->SetPage(SHELL_OPERATION, 5, 1);
    OperationBack(*this);
}

BOOL CMainFrame::StartMcuTool(const WCHAR* image, const WCHAR* fallback, const WCHAR* commandLine) {
    return StartServiceTool(image, fallback, commandLine, TRUE);
}

BOOL CMainFrame::StartServiceTool(const WCHAR* image, const WCHAR* fallback, const WCHAR* commandLine,
                                  BOOL takesPort) {
    // One tool at a time: a second would find the port taken and hand it back under the first.
    if (m_hToolProcess) {
        OutputDebugStringW(u"[FRAME]A service tool is running\r\n");
        return FALSE;
    }
    // The port is closed before the start so the tool can open it.
    if (takesPort && m_pMicomPort) m_pMicomPort->Close();
    HANDLE process = StartProgram(image, commandLine);
    // The fallback image is tried with the same command line when the first start fails.
    if (!process && fallback) process = StartProgram(fallback, commandLine);
    if (!process) {
        // Nobody took the port over: the program keeps it.
        if (takesPort && m_pMicomPort)
            m_pMicomPort->Open(static_cast<int>(m_nMcuComNumber), MCU_BAUD_RATE, 8, ONESTOPBIT, NOPARITY);
        return FALSE;
    }
    m_hToolProcess = process;
    m_bToolTakesPort = takesPort;
    m_bToolGavePort = 0;
    // Each start raises the run number, so an end message from an earlier tool is ignored.
    ++m_nToolRun;
    m_hToolWatchStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hToolWatch = m_hToolWatchStop ? CreateThread(nullptr, 0, ToolWatchThread, this, 0, nullptr) : nullptr;
    if (!m_hToolWatch && m_hToolWatchStop) {
        CloseHandle(m_hToolWatchStop);
        m_hToolWatchStop = nullptr;
    }
    // The tool's window does not cover every page: the pages wait until it has ended.
    HoldPages(TRUE);
    return TRUE;
}

void CMainFrame::HoldPages(BOOL hold) {
    // Only windows enabled now are disabled and remembered, so a page disabled before the hold
    // stays disabled after it.
    if (hold) {
        CShellManager& shells = CShellManager::Instance();
        for (int i = 0; i < shells.GetShellCount(); ++i) {
            CShellPanel* page = shells.GetShellAt(i);
            HWND wnd = page ? page->GetOwnWnd() : nullptr;
            if (wnd && IsWindowEnabled(wnd)) {
                EnableWindow(wnd, FALSE);
                m_heldPages.push_back(wnd);
            }
        }
        if (m_hWnd) EnableWindow(m_hWnd, FALSE);
        return;
    }
    for (HWND wnd : m_heldPages)
        if (IsWindow(wnd)) EnableWindow(wnd, TRUE);
    m_heldPages.clear();
    if (m_hWnd) EnableWindow(m_hWnd, TRUE);
}

void CMainFrame::StopToolWatch() {
    if (m_hToolWatch) {
        SetEvent(m_hToolWatchStop);
        WaitForSingleObject(m_hToolWatch, INFINITE);
        CloseHandle(m_hToolWatch);
        CloseHandle(m_hToolWatchStop);
        m_hToolWatch = m_hToolWatchStop = nullptr;
    }
    // The process handle is closed and cleared even when no watch thread exists, which is what
    // lets the next tool start.
    if (m_hToolProcess) CloseHandle(m_hToolProcess);
    m_hToolProcess = nullptr;
}

void CMainFrame::OnServiceToolEnded(WPARAM run) {
    // Ignored when no tool is running or the message belongs to an earlier run.
    if (!m_hToolProcess || run != m_nToolRun) return;
    StopToolWatch();
    HoldPages(FALSE);
    if (!m_bToolTakesPort || !m_pMicomPort) return;
    // Set when WM_MCU_PORT_REOPEN arrived while the tool was still ending; the port is reopened
    // now that the process has gone.
    if (m_bToolGavePort) {
        OnMcuPortReopen();
        return;
    }
    // Killed or crashed before it handed the port back: take it, and set the MCU up again, since the
    // tool may have left it in a state of its own.
    OutputDebugStringW(u"[FRAME]Service tool ended without returning the MCU port\r\n");
    InitMcu(m_hWnd, static_cast<int>(m_nMcuComNumber), &m_pMicomPort, m_McuVersion);
}

void CMainFrame::OnHiddenButton(HWND hWnd, int control) {
    // m_bHiddenLock zero means the sequence was entered: the next press of control 4 closes the
    // program, control 5 opens the admin page, and either one locks the sequence again.
    if (!m_bHiddenLock) {
        m_bHiddenLock = 1;
        m_nHiddenCount = 0;
        KillTimer(hWnd, TIMER_HIDDEN_PRESS);
        m_nPressTimer = 0;
        if (control == 4) {
            // The buzzer thread silences and closes the tone device itself as the program ends.
            Beep(BEEP_STOP);
            PostMessageW(hWnd, WM_CLOSE, 0, 0);
        } else {
            AdminShow(*this, 5);
            if (m_pTopBarWnd) m_pTopBarWnd->SetPage(SHELL_ADMIN, 5, 1);
        }
        return;
    }
    // A press that does not match the next entry of kHiddenSequence starts the sequence over.
    if (control != kHiddenSequence[m_nHiddenCount]) {
        m_nHiddenCount = 0;
        KillTimer(hWnd, TIMER_HIDDEN_PRESS);
        m_nPressTimer = 0;
        return;
    }
    ++m_nHiddenCount;
    KillTimer(hWnd, TIMER_HIDDEN_PRESS);
    // Each correct press restarts the one-second window; its expiry in OnTimer resets the count
    // and locks again.
    m_nPressTimer = SetTimer(hWnd, TIMER_HIDDEN_PRESS, kHiddenPressWindow, nullptr);
    // After six correct presses the lock opens, but the window still runs, so the button that uses
    // it must also come within a second.
    if (m_nHiddenCount >= 6) {
        m_bHiddenLock = 0;
        m_nHiddenCount = 0;
    }
}

void CMainFrame::OnLogoPress() {
    // The eleventh press in a row moves to the next logo, wrapping at LOGO_INDEX_COUNT; any other
    // main page button resets the count.
    if (++m_nLogoCount < kLogoPresses) return;
    m_nLogoCount = 0;
    SaveCompanyInfo((g_dwLogoIndex + 1) % LOGO_INDEX_COUNT);
    LoadCompanyInfo();
}

void CMainFrame::OnLockBoxCommand(int code) {
    // Codes 1 to 4 count as an answer, so OnLockProgramEnded ignores the program's later end.
    if (code >= 1 && code <= 4) LockProgramAnswered();
    switch (code) {
        // Code 0 hands the locked screen to the lock program in mode 1.
        case 0:
            KillTimer(m_hWnd, TIMER_SCREEN_LOCK);
            CloseLockBox();
            if (!StartLockProgram(1)) {
                // Without Shutter there is nobody to answer: the screen stays usable and the lock re-arms.
                m_bScreenLocked = 0;
                if (LockEnabled()) SetTimer(m_hWnd, TIMER_SCREEN_LOCK, kLockPeriod, nullptr);
            }
            break;
        case 1:
            // Code 1 unlocks and then re-arms the timer as code 2 does.
            m_bScreenLocked = 0;
            [[fallthrough]];
        case 2:
            if (LockEnabled()) SetTimer(m_hWnd, TIMER_SCREEN_LOCK, kLockPeriod, nullptr);
            break;
        case 3:
        case 4:
            // Codes 3 and 4 lock only if the lock is enabled and the box could be shown.
            m_bScreenLocked = LockEnabled() && ShowLockBox() ? 1 : 0;
            break;
        default:
            break;
    }
}

LRESULT CMainFrame::OnShellCommand(HWND hWnd, WPARAM wParam, LPARAM lParam) {
    const int shell = static_cast<int>(wParam);
    const int control = LOWORD(lParam);
    // Compared as unsigned, so any value above 16 is ignored before the cast is used.
    if (wParam > 16) return 0;
    LRESULT result = 0;
    switch (shell) {
        case SHELL_MAIN:
            if (control == 3) {
                OnLogoPress();
                break;
            }
            m_nLogoCount = 0;
            if (control == 0) OperationShow(*this, 5);
            else if (control == 1) SettingShow(*this, 5);
            else if (control == 4 || control == 5) OnHiddenButton(hWnd, control);
            break;
        case SHELL_SETTING:
        case SHELL_LANGUAGE:
            result = SettingOnCommand(*this, hWnd, shell, lParam);
            // Control 0 saves the language; the listed controls save the settings file after
            // SettingOnCommand has applied them.
            if (control == 0) {
                SaveLanguageSetting();
            } else if (control == 2 || control == 4 || control == 19 || control == 35) {
                SaveSettingFile();
            } else if (control == 36) {
                KillTimer(hWnd, TIMER_PRESS_COUNT);
                // Each press restarts a 500 ms window whose expiry resets the count, so ten
                // presses each within 500 ms of the last toggle the Bluetooth mode.
                m_nPressTimer = SetTimer(hWnd, TIMER_PRESS_COUNT, 500, nullptr);
                if (++m_nPressCount >= kBtModePresses) {
                    m_nPressCount = 0;
                    // Any value other than 1 becomes 1.
                    g_Settings.wBtMode = g_Settings.wBtMode == 1 ? 0 : 1;
                    BtChangeMode(g_Settings.wBtMode);
                    SettingRefreshBtLabel(*this);
                    SaveSettingFile();
                }
            }
            break;
        case SHELL_COVER:
            if (control == 0) {
                RunScreenOff(FALSE);
                m_bScreenOff = 0;
                SendMessageW(hWnd, WM_BACKLIGHT_TIMER_RESTART, 0, 0);
            }
            break;
        case SHELL_OPERATION:
        case SHELL_MANUAL:
        case SHELL_PROGRAM:
        case SHELL_PROGRAM_SET:
        case SHELL_FILTER:
        case SHELL_FILES:
        case SHELL_AUTO:
            result = OperationOnCommand(*this, hWnd, shell, lParam);
            // The stop button pressed while the operation is idle ends remote control and reports
            // 201 over Bluetooth or the link, whichever is in use.
            if (shell == SHELL_OPERATION && control == 9 && OperationIsIdle(*this)) {
                m_bRemoteControl = 0;
                if (g_Settings.wBtRemote) BtSendErrorCode(201);
                else LinkSendError(*this, 201);
            }
            if ((shell == SHELL_MANUAL && (control == 12 || control == 28)) || (shell == SHELL_PROGRAM && control == 42))
                SaveOpModeFile();
            if (shell == SHELL_AUTO && control == 0) {
                SaveOpModeFile();
                SaveAutoFile();
            }
            // The temperature value (control 6) switches the same stored unit as control 19.
            if (shell == SHELL_FILTER || control == 19 || (shell == SHELL_OPERATION && control == 6))
                SaveSettingFile();
            break;
        case SHELL_ADMIN:
            // 100 reloads the settings; 110 leaves the admin page for the main page and saves the
            // settings.
            if (control == 100) {
                ReloadSettings();
            } else if (control == 110) {
                AdminShow(*this, 0);
                if (m_pTopBarWnd) m_pTopBarWnd->SetPage(SHELL_MAIN, 0, 1);
                SaveSettingFile();
            } else {
                result = AdminOnCommand(*this, hWnd, shell, lParam);
                // Control 1 clears the settings, so both files are saved from the cleared records.
                if (control == 1) {
                    SaveSettingFile();
                    SaveOpModeFile();
                }
            }
            break;
        case SHELL_POPUP:
            // The popup is closed first, then the upgrader gets the control.
            ClosePopup(FALSE);
            SettingRunUpgrader(*this, control);
            break;
        case SHELL_LOCKBOX:
            OnLockBoxCommand(control);
            break;
        case SHELL_TOPBAR:
            if (control == TOPBAR_LOCK) {
                // The lock button locks only when the lock is enabled, and stops the period timer
                // while locked.
                if (LockEnabled()) {
                    m_bScreenLocked = ShowLockBox() ? 1 : 0;
                    KillTimer(hWnd, TIMER_SCREEN_LOCK);
                }
            } else if (m_pTopBarWnd) {
                result = m_pTopBarWnd->OnCommand(hWnd, shell, lParam);
                if (control == TOPBAR_CLOCK) SaveSettingFile();
            }
            break;
        default:
            break;
    }
    return result;
}

void CMainFrame::OnFactoryCheck(HWND hWnd) {
    WCHAR image[MAX_PATH];
    // The factory program is looked for on the storage root.
    swprintf(image, MAX_PATH, u"%s\\QRXFactory.exe", g_szStorageRoot);
    // When it starts, the program waits a second and closes without restoring the shell; otherwise
    // the operation resumes from its file.
    if (StartProgram(image, nullptr)) {
        Sleep(1000);
        SendMessageW(hWnd, WM_CLOSE, CLOSE_WITHOUT_SHELL, 0);
        return;
    }
    OperationResumeFromFile(*this);
}

void CMainFrame::OnTimer(HWND hWnd, UINT_PTR id) {
    switch (id) {
        case TIMER_SETTING_CLOCK:
            SettingClockTick(*this);
            break;
        case TIMER_HIDDEN_PRESS:
            // Expiry of the hidden press window locks the sequence again and resets the count.
            KillTimer(hWnd, TIMER_HIDDEN_PRESS);
            m_nPressTimer = 0;
            m_bHiddenLock = 1;
            m_nHiddenCount = 0;
            break;
        case TIMER_FACTORY_CHECK:
            KillTimer(hWnd, TIMER_FACTORY_CHECK);
            OnFactoryCheck(hWnd);
            break;
        case TIMER_SCREEN_LOCK:
            if (LockEnabled()) {
                m_bScreenLocked = ShowLockBox() ? 1 : 0;
                KillTimer(hWnd, TIMER_SCREEN_LOCK);
            }
            break;
        case TIMER_TOPBAR_CLOCK:
            if (m_pTopBarWnd) m_pTopBarWnd->UpdateClock(0);
            break;
        case TIMER_BACKLIGHT:
            // Backlight mode 0 never turns the screen off; the timer is one-shot and restarts
            // through WM_BACKLIGHT_TIMER_RESTART.
            if (m_nBackLightMode > 0) {
                RunScreenOff(TRUE);
                m_bScreenOff = 1;
                KillTimer(hWnd, TIMER_BACKLIGHT);
            }
            break;
        case TIMER_PRESS_COUNT:
            // Expiry of the press window resets the Bluetooth mode press count.
            m_nPressCount = 0;
            m_nPressTimer = 0;
            KillTimer(hWnd, TIMER_PRESS_COUNT);
            break;
        case TIMER_STARTUP:
            KillTimer(hWnd, TIMER_STARTUP);
            // A failed init hides the loading screen and closes the window.
            ShowLoading(TRUE, 8000);
            if (!InitFrame(hWnd)) {
                ShowLoading(FALSE, -1);
                SendMessageW(hWnd, WM_CLOSE, 0, 0);
            }
            break;
        default:
            break;
    }
}

void CMainFrame::OnStorageChange(WPARAM event, LPARAM header) {
    const auto* h = reinterpret_cast<const DEV_BROADCAST_HDR*>(header);
    // Only port-type device headers are acted on; null and other types are ignored.
    if (!h || h->dbch_devicetype != DBT_DEVTYP_PORT) return;
    if (event == DBT_DEVICEARRIVAL) {
        // After a one-second wait, the storage is checked for writing before the operation page,
        // settings and popup are restored.
        Sleep(1000);
        if (StorageWritable()) {
            OperationStorageBack(*this);
            ReloadSettings();
            ClosePopup(TRUE);
        } else {
            ShowMessageBoxText(m_hWnd, POPUP_TITLE_ERROR, StorageProblemText(), POPUP_NO_BUTTON);
        }
    } else if (event == DBT_DEVICEREMOVECOMPLETE) {
        // Another volume going away leaves the logs and the run alone.
        if (GetFileAttributesW(g_szStorageRoot) != INVALID_FILE_ATTRIBUTES) return;
        // The storage root is gone, so the run is stopped and every page returns to the main page
        // behind an error popup with no button.
        if (OperationIsRunning(*this)) OperationStopRun(*this, 0);
        OperationResetDisplay(*this);
        AdminShow(*this, 0);
        SettingShow(*this, 0);
        OperationShow(*this, 0);
        if (m_pTopBarWnd) m_pTopBarWnd->SetPage(SHELL_MAIN, 0, 0);
        ShowMessageBox(m_hWnd, POPUP_TITLE_ERROR, 50, POPUP_NO_BUTTON, FALSE);
    }
}

void CMainFrame::OnMcuPortReopen() {
    // Trimset names an event "QRXCOMM", not a window: the wait is bounded so a stray window of that
    // class cannot hang the program. The bound is on the clock, since a loaded device oversleeps.
    const DWORD start = GetTickCount();
    while (FindWindowW(u"QRXCOMM", nullptr) && GetTickCount() - start < kToolWindowWaitMs) Sleep(50);
    if (!m_pMicomPort) return;
    // A further second passes before the port is opened again.
    Sleep(1000);
    m_pMicomPort->Open(static_cast<int>(m_nMcuComNumber), MCU_BAUD_RATE, 8, ONESTOPBIT, NOPARITY);
}

void CMainFrame::OnBtDebugText(WPARAM text, LPARAM length) {
    // Bytes are widened one by one, so a byte above 0x7F becomes the code point of the same value;
    // the text ends at a NUL or after at most 256 bytes.
    const char* bytes = reinterpret_cast<const char*>(text);
    if (!bytes || length <= 0) return;
    WCHAR line[kBtDebugChars + 3];
    size_t n = 0;
    const size_t limit = static_cast<size_t>(length) < kBtDebugChars ? static_cast<size_t>(length) : kBtDebugChars;
    while (n < limit && bytes[n] != 0) {
        line[n] = static_cast<WCHAR>(static_cast<unsigned char>(bytes[n]));
        ++n;
    }
    line[n] = 0;
    OutputDebugStringW(line);
}

LRESULT CMainFrame::OnMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Remote commands in the PC link range are handled before any other message.
    if (msg >= WM_PCCOMM_FIRST && msg <= WM_PCCOMM_LAST) return OnRemoteCommand(*this, hWnd, msg, wParam, lParam);
    switch (msg) {
        case WM_TIMER:
            OnTimer(hWnd, static_cast<UINT_PTR>(wParam));
            return 0;
        case WM_LOCK_PROGRAM_ENDED:
            OnLockProgramEnded(wParam);
            return 0;
        case WM_LOCK_TIMER_RESTART:
            // The lock timer restarts only while the lock is enabled and the screen is not locked;
            // the fallthrough restarts the backlight timer too.
            if (LockEnabled() && !m_bScreenLocked) {
                KillTimer(hWnd, TIMER_SCREEN_LOCK);
                SetTimer(hWnd, TIMER_SCREEN_LOCK, kLockPeriod, nullptr);
            }
            [[fallthrough]];
        case WM_BACKLIGHT_TIMER_RESTART:
            // Values above 2 reset to 0; mode 1 turns the screen off after 30 minutes, mode 2
            // after 60.
            if (g_Settings.wBackLight > 2) g_Settings.wBackLight = 0;
            m_nBackLightMode = g_Settings.wBackLight;
            KillTimer(hWnd, TIMER_BACKLIGHT);
            // No timer is set while the screen is off, since the cover's tap restarts it.
            if (m_nBackLightMode != 0 && !m_bScreenOff)
                SetTimer(hWnd, TIMER_BACKLIGHT, m_nBackLightMode == 1 ? 1800000 : 3600000, nullptr);
            break;
        case WM_MCU_PORT_REOPEN:
            // The tool is still ending and may hold the port: it comes back when the process has gone.
            if (m_hToolProcess && m_bToolTakesPort) {
                m_bToolGavePort = 1;
                break;
            }
            OnMcuPortReopen();
            break;
        case WM_ADMIN_FEED:
            if (m_pAdminWnd) m_pAdminWnd->ApplyFeed();
            break;
        case WM_SERVICE_TOOL_ENDED:
            OnServiceToolEnded(wParam);
            break;
        case WM_MCU_PORT_RELEASE:
            if (m_pMicomPort) m_pMicomPort->Close();
            break;
        case WM_BT_DEBUG_TEXT:
            OnBtDebugText(wParam, lParam);
            break;
        case WM_BT_STATE:
            // Any nonzero wParam counts as connected.
            g_Settings.wBtConnected = static_cast<WORD>(wParam ? 1 : 0);
            if (!wParam) {
                // On disconnect the streaming state and the top bar icon are cleared.
                g_Settings.dwRemoteStreaming = 0;
                if (m_pTopBarWnd) m_pTopBarWnd->SetIcon(TOPBAR_BT_ICON, 0);
            }
            SettingSetBtStatus(*this, wParam ? 1 : 0);
            break;
        case WM_BEEP:
            Beep(static_cast<int>(wParam));
            break;
        case WM_BEEP_OFF:
            Beep(BEEP_STOP);
            break;
        case WM_SET_TEMP_LIMIT: {
            WORD limit = 0;
            // The limit is sent to the MCU only when McuHundredths succeeds.
            if (McuHundredths(static_cast<double>(g_Settings.nBatTempLimit), &limit)) CmdSetTempLimit(m_pMicomPort, limit);
            break;
        }
        case WM_SET_FLAG:
            break;
        case WM_OPERATION_EVENT:
            ShowEventPopup(hWnd, static_cast<int>(wParam));
            break;
        case WM_SHELL_NOTIFY:
            if (wParam == SHELL_NOTIFY_KEYCLICK) {
                Beep(BEEP_KEY_CLICK);
                return 0;
            }
            break;
        case WM_DEVICECHANGE:
            OnStorageChange(wParam, lParam);
            break;
        case WM_CLOSE:
            // The pages' panels are owned windows, destroyed ahead of this window's WM_DESTROY: the pages
            // and their threads go first.
            ClosePages();
            // CLOSE_WITHOUT_SHELL skips starting the explorer shell and showing the task bar.
            if (wParam != CLOSE_WITHOUT_SHELL) {
                if (!FindWindowW(u"DesktopExplorerWindow", nullptr)) {
                    StartProgram(u"\\Windows\\explorer.exe", nullptr);
                    Sleep(100);
                }
                ShowTaskBar(TRUE);
            }
            break;
        default:
            break;
    }
    // Every message that did not return early reaches DefWindowProcW, so WM_CLOSE goes on to
    // destroy the window after the pages are closed.
    return DefWindowProcW(hWnd, msg, wParam, lParam);
}
