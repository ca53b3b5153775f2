/*
 * Runs the hidden admin page: it opens the admin shell panel, keeps its controls, and fills their
 * labels with captions, the model name, the voltage and current limits, the frequency and the
 * sensor readings. The sensor and frequency setters may be called off the window's thread; they
 * store the reading, set a bit in m_nFeedPending and post WM_ADMIN_FEED, and ApplyFeed later
 * writes every pending label on the UI thread. Panel commands reach OnCommand, which deletes logs,
 * clears or imports the settings, starts the Trimset or Pairpad tools, or toggles the stored
 * frequency. Board revision checks go through BoardFrom, and those made when a label is written
 * decide which captions and formats appear.
 */
#include "app/AdminWnd.h"

#include <cmath>

#include "app/MainFrame.h"
#include "app/Pages.h"
#include "app/SettingTools.h"
#include "app/Settings.h"
#include "app/TopBar.h"
#include "ui/ShellManager.h"
#include "ui/ShellPanel.h"
#include "ui/UiCtrl.h"

namespace {

// ImportSettings checks that this file exists before anything else; if it is absent the import
// returns with no message and any run keeps going.
const WCHAR kImportSource[] = u"\\SD Card\\System\\Setting.bin";
// Clamp bound for the limit labels, so no shown whole number has more than five digits.
const int kWholeLimit = 99999;
// A heatsink reading equal to this value is shown as "Stop", whatever its flag says.
const int kSensorStopped = 32767;

// A null record counts as not a Z330.
BOOL IsZ330(const SettingsRecord* settings) { return settings && IsModelZ330(settings->szModelName); }

// The 1e-9 margin lets a revision that comes out as 2.1999999999 still count as from 2.2, while
// 2.1 stays below it.
BOOL BoardFrom(double revision, double from) { return revision >= from - 1e-9; }

// Shows a one-button notice with "Success" or "Failed".
void ShowResult(HWND hWnd, BOOL ok) {
    ShowMessageBoxText(hWnd, POPUP_TITLE_NOTICE, ok ? u"Success" : u"Failed", POPUP_ONE_BUTTON);
}

}  // namespace

// NaN gives 0, values beyond ±99999 are clamped, and the cast truncates toward zero: 12.7 gives
// 12, -3.9 gives -3, 123456.0 gives 99999.
int AdminWhole(double value) {
    if (std::isnan(value)) return 0;
    if (value > kWholeLimit) return kWholeLimit;
    if (value < -kWholeLimit) return -kWholeLimit;
    return static_cast<int>(value);
}

// The voltage format has no space before the third value: 10.5, 14.2, 9.0 with voltage TRUE gives
// "10 / 14 /9", while with FALSE it gives "10 / 14 / 9".
void FormatAdminLimits(double a, double b, double c, BOOL voltage, WCHAR* out, size_t capacity) {
    swprintf(out, capacity, voltage ? u"%d / %d /%d" : u"%d / %d / %d", AdminWhole(a), AdminWhole(b), AdminWhole(c));
}

// Example: value 55, limit 80, flag 3 on a 2.2 board gives "55 / 80 [Act]"; the same reading on a
// 1.5 board that is not a Z330 gives "55".
void FormatTransTemp(int value, int limit, int flag, double revision, BOOL z330, WCHAR* out, size_t capacity) {
    // Boards from 2.0 to 2.1 report the value without a state, as the older ones.
    if (z330 || BoardFrom(revision, 2.2))
        swprintf(out, capacity, u"%d / %d [%s]", value, limit, flag ? u"Act" : u"Nor");
    else
        swprintf(out, capacity, u"%d", value);
}

// Boards below 2.2 show the bare value; from 2.2, a value equal to kSensorStopped shows "Stop",
// otherwise a nonzero flag shows "Act" and zero shows "Nor".
void FormatHeatsink(int value, int limit, int flag, double revision, WCHAR* out, size_t capacity) {
    if (!BoardFrom(revision, 2.2)) {
        swprintf(out, capacity, u"%d", value);
        return;
    }
    const WCHAR* state = value == kSensorStopped ? u"Stop" : flag ? u"Act" : u"Nor";
    swprintf(out, capacity, u"%d / %d [%s]", value, limit, state);
}

// Only 60 turns into 50; 50 and any other stored value become 60.
WORD NextFrequency(WORD frequency) { return frequency == 60 ? 50 : 60; }

// m_nShow starts at -1, which matches no state the code uses, so the first Show call always runs.
CAdminWnd::CAdminWnd(HWND hWnd, SettingsRecord* settings, OpModeRecord* opMode, const BYTE* mcuVersion)
    : m_hWnd(hWnd), m_pSettings(settings), m_pOpMode(opMode), m_pMcuVersion(mcuVersion), m_pMicomPort(nullptr),
      m_nShow(-1), m_nLastFrequency(0), m_pPanel(nullptr), m_pCtrls{} {
    // If OpenShell fails, m_pPanel stays null, every cached control stays null, SetCtrlText writes
    // nothing and IsCreated reports FALSE.
    m_pPanel = CShellManager::Instance().OpenShell(hWnd, SHELL_ADMIN, nullptr, FALSE);
    // Kept here: the operation thread sets the labels and must not walk the page stack meanwhile.
    if (m_pPanel)
        for (int i = 0; i < ADMIN_CONTROLS; ++i) m_pCtrls[i] = m_pPanel->GetCtrl(i);
    // Captions and current values are written at once so the panel is filled before it is first
    // shown.
    UpdateTexts();
}

CAdminWnd::~CAdminWnd() {
    // The shell is closed only if the panel registered under SHELL_ADMIN is still the one this
    // object opened.
    if (m_pPanel && CShellManager::Instance().FindShell(SHELL_ADMIN) == m_pPanel)
        CShellManager::Instance().CloseShell(SHELL_ADMIN);
}

BOOL CAdminWnd::IsCreated() const { return m_pPanel != nullptr; }

CUiCtrl* CAdminWnd::Ctrl(int control) const {
    // Indexes outside 0 to ADMIN_CONTROLS-1 give null, which SetCtrlText treats as nothing to
    // write.
    return control >= 0 && control < ADMIN_CONTROLS ? m_pCtrls[control] : nullptr;
}

void CAdminWnd::SetCtrlText(int control, const WCHAR* text) {
    if (CUiCtrl* ctrl = Ctrl(control)) ctrl->SetText(text, TRUE);
}

void CAdminWnd::UpdateTexts() {
    // The revision is read on each call, so the two board-dependent captions follow
    // g_dHardwareVersion as it stands now; ImportSettings calls this again after its reload.
    const BOOL from22 = BoardFrom(g_dHardwareVersion, 2.2);
    const struct {
        int control;
        const WCHAR* text;
    } captions[] = {{0, u"Del Logfiles"},
                    {1, u"Clr Settings"},
                    {2, u"Run Trimset"},
                    {3, u"Run Pairpad"},
                    {4, u"Frequency"},
                    {12, u"Model"},
                    {13, u"Min/Max/Cut Volt"},
                    {14, u"Min/Max/Cut Amp"},
                    {15, u"Bat temp."},
                    {16, from22 ? u"PCB temp." : u"Trans Temp."},
                    {17, from22 ? u"FAN Status" : u"HeatSink"},
                    {18, u"Get setting"}};
    // Controls that the panel did not supply are skipped by SetCtrlText.
    for (const auto& caption : captions) SetCtrlText(caption.control, caption.text);
    SetModelText();
    SetVoltLimitText();
    SetAmpLimitText();
    RefreshFrequencyText();
}

void CAdminWnd::Show(int state) {
    // Calling again with the current state does nothing, so the values are not rewritten on every
    // repeat.
    if (state == m_nShow) return;
    // State 5 shows the panel and any other state hides it; the stored values are refreshed before
    // the panel becomes visible.
    if (state == 5) {
        SetModelText();
        SetVoltLimitText();
        SetAmpLimitText();
        RefreshFrequencyText();
    }
    if (m_pPanel) m_pPanel->Show(state == 5);
    m_nShow = state;
}

void CAdminWnd::SetModelText() {
    if (!m_pSettings) return;
    // The stored name may fill its field without a terminator.
    WCHAR name[64];
    QrxStrCopy(name, 64, m_pSettings->szModelName);
    SetCtrlText(ADMIN_MODEL, name);
}

void CAdminWnd::SetVoltLimitText() {
    if (!m_pSettings) return;
    WCHAR text[64];
    // TRUE picks the voltage format.
    FormatAdminLimits(m_pSettings->dMinVoltage, m_pSettings->dMaxVoltage, m_pSettings->dCutVoltage, TRUE, text, 64);
    SetCtrlText(ADMIN_VOLT_LIMITS, text);
}

void CAdminWnd::SetAmpLimitText() {
    if (!m_pSettings) return;
    WCHAR text[64];
    FormatAdminLimits(m_pSettings->dMinCurrent, m_pSettings->dMaxCurrent, m_pSettings->dCutCurrent, FALSE, text, 64);
    SetCtrlText(ADMIN_AMP_LIMITS, text);
}

namespace {

// One bit per label, so several updates from another thread before the UI thread catches up need
// only one posted message.
enum { kFeedTemp = 1, kFeedTrans = 2, kFeedHeat = 4, kFeedFrequency = 8 };

// The value goes into the low 32 bits as unsigned, so a negative value does not spill into the
// flag, and the flag becomes 0 or 1 in bit 32; value -5 with flag 7 packs to low word 0xFFFFFFFB
// with bit 32 set, and unpacks to -5 and 1.
long long Packed(int value, int flag) {
    return static_cast<long long>(static_cast<unsigned>(value)) | (static_cast<long long>(flag ? 1 : 0) << 32);
}
int PackedValue(long long packed) { return static_cast<int>(static_cast<unsigned>(packed & 0xFFFFFFFF)); }
int PackedFlag(long long packed) { return static_cast<int>(packed >> 32); }

}  // namespace

BOOL CAdminWnd::OnUiThread() const {
    // With no window there is nothing to post to, so the caller is treated as the UI thread and
    // writes directly.
    return !m_hWnd || GetWindowThreadProcessId(m_hWnd, nullptr) == GetCurrentThreadId();
}

void CAdminWnd::Defer(int bit) {
    // fetch_or returns the bits set before this call, so only the call that finds none set posts;
    // a temperature feed followed by a heatsink feed posts once, and the second only adds bit 4.
    if (m_nFeedPending.fetch_or(bit) == 0) PostMessageW(m_hWnd, WM_ADMIN_FEED, 0, 0);
}

void CAdminWnd::ApplyFeed() {
    // The bits are cleared before writing, so a feed that arrives during the writes finds zero,
    // posts again and is not lost.
    const int pending = m_nFeedPending.exchange(0);
    if (pending & kFeedTemp) WriteTempText();
    if (pending & kFeedFrequency) RefreshFrequencyText();
    if (pending & kFeedTrans) WriteTransTempText();
    if (pending & kFeedHeat) WriteHeatsinkText();
}

void CAdminWnd::SetFrequencyText(int hz) {
    // A zero reading keeps the last known frequency on the label.
    if (hz != 0) m_nLastFrequency = hz;
    if (OnUiThread()) RefreshFrequencyText();
    else Defer(kFeedFrequency);
}

void CAdminWnd::RefreshFrequencyText() {
    if (!m_pSettings) return;
    WCHAR text[32];
    // The left number is the stored setting and the right the last reported frequency, for example
    // "60 : 59 Hz".
    swprintf(text, 32, u"%d : %d Hz", static_cast<int>(m_pSettings->wFrequency), m_nLastFrequency.load());
    SetCtrlText(ADMIN_FREQ_TEXT, text);
}

void CAdminWnd::SetTempText(int value) {
    // The reading is stored before writing or deferring, so a deferred write shows the latest
    // value; several deferred temperature feeds end up showing only the last.
    m_nFeedTemp = value;
    if (OnUiThread()) WriteTempText();
    else Defer(kFeedTemp);
}

void CAdminWnd::SetTransTempText(int value, int flag) {
    m_nFeedTrans = Packed(value, flag);
    if (OnUiThread()) WriteTransTempText();
    else Defer(kFeedTrans);
}

void CAdminWnd::SetHeatsinkText(int value, int flag) {
    m_nFeedHeat = Packed(value, flag);
    if (OnUiThread()) WriteHeatsinkText();
    else Defer(kFeedHeat);
}

void CAdminWnd::WriteTempText() {
    if (!m_pSettings) return;
    WCHAR text[32];
    swprintf(text, 32, u"%d / %d", m_nFeedTemp.load(), static_cast<int>(m_pSettings->nBatTempLimit));
    SetCtrlText(ADMIN_BAT_TEMP, text);
}

void CAdminWnd::WriteTransTempText() {
    if (!m_pSettings) return;
    WCHAR text[48];
    const long long fed = m_nFeedTrans;
    FormatTransTemp(PackedValue(fed), m_pSettings->wTransTempLimit, PackedFlag(fed), g_dHardwareVersion,
                    IsZ330(m_pSettings), text, 48);
    SetCtrlText(ADMIN_TRANS_TEMP, text);
}

void CAdminWnd::WriteHeatsinkText() {
    if (!m_pSettings) return;
    WCHAR text[48];
    const long long fed = m_nFeedHeat;
    FormatHeatsink(PackedValue(fed), m_pSettings->nHeatsinkLimit, PackedFlag(fed), g_dHardwareVersion, text, 48);
    SetCtrlText(ADMIN_HEATSINK, text);
}

void CAdminWnd::DeleteLogs(HWND hWnd) {
    // The running run keeps its log, its resume record and its path.
    WCHAR active[MAX_PATH] = {};
    // The path of the running log is passed to GetFileList, which is given the storage root and
    // this path.
    OperationLogPath(g_MainFrame, active, MAX_PATH);
    // An empty storage root falls back to "\SD Card".
    const BOOL deleted = GetFileList(g_szStorageRoot[0] ? g_szStorageRoot : u"\\SD Card", active);
    // The stored pattern went with the logs: the lock cannot stay on without it.
    g_MainFrame.LockEnabled();
    // The notice text is chosen by whether the deletion succeeded.
    ShowMessageBox(hWnd, POPUP_TITLE_NOTICE, deleted ? 56 : 57, POPUP_ONE_BUTTON, TRUE);
}

void CAdminWnd::ClearSettings(HWND hWnd) {
    // The run works from the records about to be cleared.
    if (OperationIsRunning(g_MainFrame)) OperationStopRun(g_MainFrame, 0);
    // The run is already stopped here, so the clear does not pull records out from under it.
    const BOOL cleared = ::ClearSettings(m_pSettings, m_pOpMode);
    // SendMessageW returns only after the program page has handled the command, before the lock,
    // backlight, clock and Bluetooth steps follow.
    SendMessageW(hWnd, WM_SHELL_COMMAND, SHELL_PROGRAM, 1000);
    // The controller's copies of the cleared options follow the record.
    g_MainFrame.LockEnabled();
    PostMessageW(hWnd, WM_BACKLIGHT_TIMER_RESTART, 0, 0);
    SendMessageW(hWnd, WM_SHELL_COMMAND, SHELL_TOPBAR, TOPBAR_CMD_CLOCK);
    // The Bluetooth mode is applied from the record as it stands after the clear.
    if (m_pSettings) BtChangeMode(m_pSettings->wBtMode);
    ShowResult(hWnd, cleared);
}

void CAdminWnd::ImportSettings(HWND hWnd) {
    if (GetFileAttributesW(kImportSource) == INVALID_FILE_ATTRIBUTES) return;
    // The run is stopped only once the file is known to exist, so a missing file leaves it going.
    if (OperationIsRunning(g_MainFrame)) OperationStopRun(g_MainFrame, 0);
    const BOOL imported = ImportSettingFile(kImportSource);
    if (imported) {
        SendMessageW(hWnd, WM_SHELL_COMMAND, SHELL_ADMIN, ADMIN_RELOAD);
        // The reload keeps the old model index otherwise; a new MCU port number waits for the next start.
        DetectModel();
        UpdateModelLabel();
        UpdateTexts();
    }
    ShowResult(hWnd, imported);
}

void CAdminWnd::StartTrimset() {
    // Trimset needs a board from 2.0 or a Z330 model; otherwise the press is ignored.
    if (!BoardFrom(g_dHardwareVersion, 2.0) && !IsZ330(m_pSettings)) return;
    // Checked before the run is stopped, so a refused start because of a running tool leaves the
    // run going.
    if (g_MainFrame.ServiceToolRunning()) return;
    // Trimset takes the MCU port: a run must not go on without it.
    if (OperationIsRunning(g_MainFrame)) OperationStopRun(g_MainFrame, 0);
    if (!g_MainFrame.StartMcuTool(u"\\Windows\\Trimset.exe", nullptr, u""))
        OutputDebugStringW(u"[ADMIN]Trimset not started\r\n");
}

void CAdminWnd::StartPairpad() {
    // Pairpad needs a display board from 1.2 and does not take the MCU port, so no run is stopped
    // for it.
    if (!BoardFrom(g_dDisplayBoardRev, 1.2)) return;
    if (!g_MainFrame.StartServiceTool(u"\\Windows\\Pairpad.exe", nullptr, u"", FALSE))
        OutputDebugStringW(u"[ADMIN]Pairpad not started\r\n");
}

LRESULT CAdminWnd::OnCommand(HWND hWnd, int shell, LPARAM lParam) {
    // Commands for other shells, or with no settings record, are ignored; the result is always 0.
    if (shell != SHELL_ADMIN || !m_pSettings) return 0;
    switch (LOWORD(lParam)) {
    case ADMIN_DEL_LOGS: DeleteLogs(hWnd); break;
    case ADMIN_CLEAR: ClearSettings(hWnd); break;
    case ADMIN_TRIMSET: StartTrimset(); break;
    case ADMIN_PAIRPAD: StartPairpad(); break;
    case ADMIN_FREQUENCY:
        // The new frequency goes into the record and its label at once.
        m_pSettings->wFrequency = NextFrequency(m_pSettings->wFrequency);
        RefreshFrequencyText();
        break;
    case ADMIN_FREQ_LABEL:
        // On boards below 2.2 this press changes nothing.
        if (BoardFrom(g_dHardwareVersion, 2.2)) m_pSettings->wFreqShowsTrans = m_pSettings->wFreqShowsTrans ? 0 : 1;
        break;
    case ADMIN_GET_SETTING: ImportSettings(hWnd); break;
    default: break;
    }
    return 0;
}
