// The main program's entry, its window and the start-up sequence.
#include "app/MainFrame.h"

#include <cmath>
#include <cstring>

#include "app/Language.h"
#include "app/LineWait.h"
#include "app/MicomPort.h"
#include "app/Pages.h"
#include "app/Settings.h"
#include "app/TopBar.h"
#include "ui/BoardIo.h"
#include "ui/FileUtil.h"
#include "ui/ShellManager.h"
#include "ui/ShellPanel.h"
#include "ui/UiCtrl.h"
#include "ui/ZipArchive.h"
#include "upgrader/UpgradeStaging.h"

// The one frame instance, reached through this global by MainWndProc and by the popup and settings
// code; its destructor runs at static destruction.
CMainFrame g_MainFrame;
HWND g_hMainWnd = nullptr;
HINSTANCE g_hInst = nullptr;
double g_dHardwareVersion = 0.0;
// InitFrame parses this from the display board revision text. At 1.2 and above, InitFrame opens
// the BtOpen module and the settings page shows a Bt connection state.
double g_dDisplayBoardRev = 0.0;

namespace {

const WCHAR kArchivePath[] = u"\\Windows\\QRX.zip";
const int kLayoutResource = 102;
const UINT kTitleString = 1;
const int kMainModelLabel = 2;
const int kMainLogo = 3;
// TRUE only between OnCreate hiding the taskbar and RestoreTaskBar showing it again, so a restore
// never shows a taskbar this code did not hide.
BOOL g_bTaskBarHidden = FALSE;
const WCHAR kSplashClass[] = u"SPLASH_APP";
// These are the WaitLine limits ShowLoading uses, in milliseconds: first for finding the loading
// window, then for its process to exit.
const DWORD kSplashWindowLineMs = 3000;
const DWORD kSplashEndLineMs = 2000;

// The language's face in the size and weight the layout gave the control.
void SetLangFace(CUiCtrl* ctrl) {
    LOGFONTW lf{};
    // With a font, its LOGFONT is read back so the rebuilt font keeps the control's height and the
    // old weight (bold at FW_BOLD or above), italic and underline. Without one, only the face name
    // changes.
    if (ctrl->GetFont() && GetObjectW(ctrl->GetFont(), sizeof lf, &lf) > 0)
        ctrl->CreateFont(GetLangFontFace(), ctrl->GetFontHeight(), lf.lfWeight >= FW_BOLD ? 1 : 0, lf.lfItalic,
                         lf.lfUnderline);
    else
        ctrl->SetFontFace(GetLangFontFace());
}

void ShowModelLabel(const WCHAR* name) {
    CUiCtrl* label = CShellManager::Instance().GetShellCtrl(SHELL_MAIN, kMainModelLabel);
    if (!label) return;
    SetLangFace(label);
    label->SetText(name, FALSE);
    label->Invalidate(nullptr, TRUE);
}

void ShowCompanyLogo(DWORD index) {
    CUiCtrl* logo = CShellManager::Instance().GetShellCtrl(SHELL_MAIN, kMainLogo);
    if (!logo) return;
    WCHAR name[40];
    swprintf(name, 40, u"company_logo_%02d.png", static_cast<int>(index));
    logo->LoadImages(name, nullptr, nullptr, nullptr);
    logo->Invalidate(nullptr, TRUE);
}

void ShowMainTexts() {
    CShellManager& shells = CShellManager::Instance();
    // Controls 0 and 1 of the main shell double as language keys; an empty language text keeps
    // whatever text the layout gave the button.
    for (int control = 0; control < 2; ++control) {
        CUiCtrl* button = shells.GetShellCtrl(SHELL_MAIN, control);
        if (!button) continue;
        SetLangFace(button);
        const WCHAR* text = GetLangText(SHELL_MAIN, control, FALSE);
        if (text[0]) button->SetText(text, FALSE);
        button->Invalidate(nullptr, TRUE);
    }
}

void RestoreTaskBar() {
    if (!g_bTaskBarHidden) return;
    ShowTaskBar(TRUE);
    g_bTaskBarHidden = FALSE;
}

LRESULT OnCreate(HWND hWnd) {
    // Returning -1 from WM_CREATE makes CreateWindowExW fail, so InitInstance gets a null window
    // and uninitialises COM.
    if (!LoadArchiveFile(kArchivePath)) {
        OutputDebugStringW(u"[FRAME]QRX.zip not loaded\r\n");
        return -1;
    }
    ShowTaskBar(FALSE);
    g_bTaskBarHidden = TRUE;
    // Each failure after the taskbar was hidden restores it and releases the archive before
    // refusing creation.
    if (!LoadLayoutResource(g_hInst, kLayoutResource) || !CShellManager::Instance().OpenShell(hWnd, SHELL_MAIN, nullptr, TRUE)) {
        OutputDebugStringW(u"[FRAME]main page not opened\r\n");
        RestoreTaskBar();
        FreeArchiveFile();
        return -1;
    }
    SetModelLabelHandler(ShowModelLabel);
    SetCompanyLogoHandler(ShowCompanyLogo);
    // Creation only arms TIMER_STARTUP at 50 ms; whatever handles it runs after WM_CREATE has
    // returned and the window is fully created.
    SetTimer(hWnd, TIMER_STARTUP, 50, nullptr);
    return 0;
}

// Screen board revision 1.0 and older wants firmware 240, up to 2.2 241, 2.3 exactly 242.
int ExpectedFirmware(double revision) {
    // The 1e-6 margins absorb float error in a parsed revision. A revision such as 2.25 or 3.0
    // matches no rule and gives -1, which CheckHardwareVersion treats as nothing to compare.
    if (revision <= 1.0 + 1e-6) return 240;
    if (revision <= 2.2 + 1e-6) return 241;
    if (std::fabs(revision - 2.3) < 1e-6) return 242;
    return -1;
}

}  // namespace

const int kHiddenSequence[6] = {4, 5, 4, 4, 5, 5};

CMainFrame::CMainFrame()
    : m_hWnd(nullptr), m_pOperationWnd(nullptr), m_pSettingWnd(nullptr), m_pAdminWnd(nullptr),
      m_pTopBarWnd(nullptr), m_nSpare(-1), m_pMicomPort(nullptr), m_pLinkPort(nullptr), m_McuVersion{0, 0, 0, 0},
      m_nBoardProbe(0), m_bHardwareMatches(0), m_bRemoteControl(0), m_bBuzzerStop(0), m_hBeepEvent(nullptr),
      m_bHiddenLock(1), m_nPressCount(0), m_nPressTimer(0), m_bScreenLockEnabled(0), m_nBackLightMode(0),
      m_bScreenLocked(0), m_bScreenOff(0), m_nBeepPattern(0), m_dwBeepWait(INFINITE), m_nMcuComNumber(2),
      m_TempCal{TEMP_CAL_DEFAULT_0, TEMP_CAL_DEFAULT_1}, m_nHiddenCount(0), m_nLogoCount(0), m_hBeepThread(nullptr),
      m_hSplashProcess(nullptr) {
    // The event is auto-reset, starts unsignalled and is named, so it can also be opened by name;
    // a failed creation leaves the handle null, which the destructor checks.
    m_hBeepEvent = CreateEventW(nullptr, FALSE, FALSE, u"BEEP_THREAD");
}

CMainFrame::~CMainFrame() {
    // After OnDestroy, ClosePages has already nulled the top bar pointer, so this delete then does
    // nothing.
    delete m_pTopBarWnd;
    m_pTopBarWnd = nullptr;
    DeletePages(*this);
    delete m_pMicomPort;
    m_pMicomPort = nullptr;
    if (m_hSplashProcess) CloseHandle(m_hSplashProcess);
    m_hSplashProcess = nullptr;
    if (m_hBeepEvent) CloseHandle(m_hBeepEvent);
    m_hBeepEvent = nullptr;
}

void CMainFrame::ClosePages() {
    // The module's worker sends to this window and its requests reach the pages: it ends while the
    // window, its thread and the pages still serve.
    if (g_dDisplayBoardRev >= 1.2) BtClose();
    // Each page ends its threads and closes its own windows; the top bar, which they write to, last.
    DeletePages(*this);
    // The member is cleared before the delete, so nothing reaching the frame during the top bar's
    // teardown finds a half-destroyed object.
    CTopBarWnd* topBar = m_pTopBarWnd;
    m_pTopBarWnd = nullptr;
    delete topBar;
}

void CMainFrame::OnDestroy(HWND) {
    // Nothing left after a close; a window destroyed without one still ends the worker first.
    ClosePages();
    StopBuzzer();
    StopLockWatch();
    StopToolWatch();
    KillTimer(m_hWnd, TIMER_SCREEN_LOCK);
    KillTimer(m_hWnd, TIMER_BACKLIGHT);
}

void CMainFrame::ShowLoading(BOOL on, int ms) {
    // The operation page's reader threads show and close it too: one loading screen at a time, and
    // a close ends the one that runs, whoever showed it.
    std::lock_guard<std::mutex> hold(m_splashLock);
    if (on) {
        // A second Splash would only raise the running one and end; the running one stays.
        if (m_hSplashProcess && WaitForSingleObject(m_hSplashProcess, 0) == WAIT_TIMEOUT) return;
        if (m_hSplashProcess) CloseHandle(m_hSplashProcess);
        m_hSplashProcess = nullptr;
        WCHAR args[16];
        // The duration travels as the command line: 3000 becomes the text 3000. A failed
        // CreateProcessW stores no handle, so a later close can only search by window class.
        swprintf(args, 16, u"%d", ms);
        PROCESS_INFORMATION pi;
        if (CreateProcessW(u"\\Windows\\Splash.exe", args, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi)) {
            CloseHandle(pi.hThread);
            m_hSplashProcess = pi.hProcess;
        }
        return;
    }
    // The handle is taken out under the lock, so a show after this close starts fresh. With no
    // handle, only an existing window of the loading class is closed, even one this frame did not
    // start.
    HANDLE process = m_hSplashProcess;
    m_hSplashProcess = nullptr;
    HWND splash = FindWindowW(kSplashClass, nullptr);
    // A loading screen started a moment ago may not have its window yet: without this it would stay
    // up until its own time-out.
    if (!splash && process) {
        WaitLine(
            [&] {
                splash = FindWindowW(kSplashClass, nullptr);
                // Stops early once the window appears or the process has already exited, or after
                // kSplashWindowLineMs.
                return splash || WaitForSingleObject(process, 0) != WAIT_TIMEOUT;
            },
            kSplashWindowLineMs);
    }
    if (splash) SendMessageW(splash, WM_CLOSE, 0, 0);
    if (!process) return;
    // Gone before the next show, which would otherwise find it ending and end itself.
    WaitObjectLine(process, kSplashEndLineMs);
    CloseHandle(process);
}

BOOL CMainFrame::StorageWritable() {
    WCHAR path[MAX_PATH];
    swprintf(path, MAX_PATH, u"%s\\chk.tmp", g_szStorageRoot);
    // CREATE_ALWAYS without sharing replaces any leftover chk.tmp; the probe file is deleted again
    // after a successful open.
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    CloseHandle(file);
    DeleteFileW(path);
    return TRUE;
}

const WCHAR* StorageProblemText() {
    return g_bModelZ330 ? u"There is a problem writing to the USB Disk.\r\nPlease check the USB Disk"
                        : u"There is a problem writing to the SD Card.\r\nPlease check the SD Card or Write Protect switch";
}

void CMainFrame::CheckStorage() {
    // A missing storage root shows message 50 and skips the write probe, so only one popup
    // appears.
    if (GetFileAttributesW(g_szStorageRoot) == INVALID_FILE_ATTRIBUTES) {
        ShowMessageBox(m_hWnd, POPUP_TITLE_ERROR, 50, POPUP_NO_BUTTON, TRUE);
        return;
    }
    if (!StorageWritable()) ShowMessageBoxText(m_hWnd, POPUP_TITLE_ERROR, StorageProblemText(), POPUP_NO_BUTTON);
}

void CMainFrame::CheckHardwareVersion() {
    // Set first so the early returns (no MCU answer, Z330 model) leave it at 1; only a firmware
    // mismatch clears it.
    m_bHardwareMatches = 1;
    // Version bytes of 0 mean the MCU never answered: a mismatch would blame the wrong thing.
    if (m_McuVersion[0] == 0 && m_McuVersion[1] == 0 && m_McuVersion[2] == 0 && m_McuVersion[3] == 0) {
        ShowMessageBox(m_hWnd, POPUP_TITLE_ERROR, 20, POPUP_ONE_BUTTON, TRUE);
        return;
    }
    if (IsModelZ330(g_Settings.szModelName)) return;
    double revision = 0.0;
    BYTE kind = 0;
    ReadScreenRevision(&revision, &kind);
    g_dHardwareVersion = revision;
    // For example, revision 2.0 expects 241, so a first version byte of 240 clears the match and
    // shows message 23; -1 skips the comparison.
    const int expected = ExpectedFirmware(revision);
    if (expected >= 0 && m_McuVersion[0] != expected) {
        m_bHardwareMatches = 0;
        ShowMessageBox(m_hWnd, POPUP_TITLE_ERROR, 23, POPUP_ONE_BUTTON, TRUE);
    }
}

void CMainFrame::ReloadSettings() {
    LoadSettingFiles(&m_nMcuComNumber);
    LoadTempCalFile(m_TempCal);
    // Unlike InitFrame, which clamps wLockEnable itself, this refreshes the lock state through
    // LockEnabled.
    LockEnabled();
    if (g_Settings.wBackLight > 2) g_Settings.wBackLight = 0;
    m_nBackLightMode = g_Settings.wBackLight;
    LoadLanguageSetting();
    g_Settings.wBtRemote = 0;
    g_Settings.wBtConnected = 0;
}

BOOL CMainFrame::InitFrame(HWND hWnd) {
    m_hWnd = hWnd;

    BYTE kind = 0;
    ReadScreenRevision(&g_dHardwareVersion, &kind);
    m_nBoardProbe = kind;

    WCHAR board[32];
    ReadDisplayBoardRevision(board, 32);
    // A text starting with 'u' counts as revision 0.0. Otherwise at most the first three
    // characters are parsed, so 1.2b gives 1.2, and the conditional copies stop at the terminator
    // so a short text is never read past its end.
    if (board[0] == u'u') {
        g_dDisplayBoardRev = 0.0;
    } else {
        WCHAR head[4] = {board[0], board[0] ? board[1] : u'\0', board[0] && board[1] ? board[2] : u'\0', 0};
        g_dDisplayBoardRev = wcstod(head, nullptr);
    }

    LoadCompanyInfo();
    LoadSettingFiles(&m_nMcuComNumber);
    DetectModel();
    LoadAutoFile();
    LoadTempCalFile(m_TempCal);
    // Out-of-range stored values fall back to 0: lock enable allows 0..1, backlight 0..2.
    if (g_Settings.wLockEnable > 1) g_Settings.wLockEnable = 0;
    m_bScreenLockEnabled = g_Settings.wLockEnable;
    if (g_Settings.wBackLight > 2) g_Settings.wBackLight = 0;
    m_nBackLightMode = g_Settings.wBackLight;
    LoadLanguageSetting();
    ShowMainTexts();
    UpdateModelLabel();
    g_Settings.wBtRemote = 0;
    g_Settings.wBtConnected = 0;

    m_pTopBarWnd = new CTopBarWnd(hWnd, &g_Settings);
    if (!m_pTopBarWnd->IsCreated()) {
        OutputDebugStringW(u"[FRAME]top bar not created\r\n");
        return FALSE;
    }
    if (!CreatePages(*this)) return FALSE;
    LinkPages(*this);

    StartBuzzer();
    CheckStorage();

    // InitMcu fills m_pMicomPort and m_McuVersion. The operation page gets the port only when open
    // is non-zero, while the admin page always receives whatever pointer InitMcu left.
    const int open = InitMcu(hWnd, static_cast<int>(m_nMcuComNumber), &m_pMicomPort, m_McuVersion);
    CreateLinkPort(*this);
    if (open) OperationSetMcuPort(*this);
    CheckDisplayBoard(*this);
    AdminSetMcuPort(*this, m_pMicomPort);

    // Closing before opening makes BtOpen always start from a closed module.
    if (g_dDisplayBoardRev >= 1.2) {
        BtClose();
        BtOpen(*this);
    }
    ShowLoading(FALSE, -1);
    SetTimer(hWnd, TIMER_FACTORY_CHECK, 1000, nullptr);
    // Posted, not called, so the lock timer restarts from the message loop after InitFrame
    // returns.
    PostMessageW(hWnd, WM_LOCK_TIMER_RESTART, 0, 0);
    // Runs last, so when both checks fail, its popup replaces the storage popup from CheckStorage.
    CheckHardwareVersion();
    return TRUE;
}

ATOM MyRegisterClass(HINSTANCE hInstance, LPCWSTR className) {
    return RegisterAppClass(hInstance, className, MainWndProc);
}

BOOL InitInstance(HINSTANCE hInstance, int nCmdShow) {
    WCHAR title[MAX_PATH];
    title[0] = 0;
    LoadStringW(hInstance, kTitleString, title, MAX_PATH);

    // A second instance raises the running one and exits before touching the upgrade staging area
    // or COM.
    if (RaiseRunningInstance(QRX_APP_NAME, nCmdShow)) return FALSE;
    // An upgrade cut before its marker leaves its staged images, up to a whole OS image, on the flash.
    SweepUpgradeStaging();

    CoInitializeEx(nullptr, 0);
    MyRegisterClass(hInstance, QRX_APP_NAME);
    HWND hWnd = CreateWindowExW(0, QRX_APP_NAME, title, WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, nullptr, nullptr, hInstance, nullptr);
    if (!hWnd) {
        CoUninitialize();
        return FALSE;
    }
    g_hMainWnd = hWnd;
    SetForegroundWindow(hWnd);
    ShowWindow(hWnd, nCmdShow);
    UpdateWindow(hWnd);
    return TRUE;
}

LRESULT CALLBACK MainWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // OnDestroy runs before PreTranslate sees the message, so the pages and workers end whatever
    // the shell manager does with WM_DESTROY.
    if (msg == WM_DESTROY) g_MainFrame.OnDestroy(hWnd);

    BOOL handled = FALSE;
    LRESULT result = CShellManager::Instance().PreTranslate(hWnd, msg, wParam, lParam, handled);
    if (handled) return result;

    switch (msg) {
        case WM_CREATE:
            return OnCreate(hWnd);
        case WM_DESTROY:
            FreeArchiveFile();
            g_hMainWnd = nullptr;
            PostQuitMessage(0);
            return 0;
        case WM_SHELL_COMMAND:
            return g_MainFrame.OnShellCommand(hWnd, wParam, lParam);
        default:
            return g_MainFrame.OnMessage(hWnd, msg, wParam, lParam);
    }
}

int QrxWinMain(HINSTANCE hInstance, LPWSTR, int nCmdShow) {
    g_hInst = hInstance;
    AddAppFont();
    if (!InitInstance(hInstance, nCmdShow)) {
        RemoveAppFont();
        return 0;
    }
    MSG msg;
    std::memset(&msg, 0, sizeof msg);
    // GetMessageW returns -1 on error and 0 on WM_QUIT, and both end the loop; wParam then holds
    // the 0 given to PostQuitMessage.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    RemoveAppFont();
    CoUninitialize();
    return static_cast<int>(msg.wParam);
}
