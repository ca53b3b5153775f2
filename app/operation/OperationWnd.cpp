// The operation page: construction, showing, command routing, labels, the value/graph views and the
// channel filter popup.
#include "app/OperationWnd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/Language.h"
#include "app/MainFrame.h"
#include "app/AutoWnd.h"
#include "app/ManualWnd.h"
#include "app/PgmWnd.h"
#include "app/Settings.h"
#include "app/TopBar.h"
#include "ui/ShellManager.h"
#include "ui/ShellPanel.h"
#include "ui/UiCtrl.h"
#include "ui/controls/Button.h"
#include "ui/controls/Graph.h"
#include "ui/controls/ScrollBar.h"

#include "OperationInternal.h"

namespace {

// Runs the operation page, the hub between the UI thread and the page's worker threads. The
// constructor opens the panel and sub-pages, caches the controls, sets up the graph and starts the
// operation and graph threads. Workers never touch controls directly: SetLabel, SetBar and
// SetButtonMask queue their change and post to a hidden message window, whose procedure replays it
// on the UI thread. The panel's window procedure is replaced so that the page's WM_DESTROY stops
// the threads before the controls are destroyed. OnCommand routes clicks from this panel, its
// popups and the manual, program and auto pages.
const WCHAR kMsgClass[] = u"QRX_OPERATION_MSG";
// The page whose window the panel procedure stands in front of; the program has one.
COperationWnd* s_pPanelPage = nullptr;
// Ten seconds per thread; after that the join logs the thread's name and waits with no limit.
const DWORD kJoinMs = 10000;

// Captions, buttons and bars whose text comes from the language file.
const int kTextControls[] = {OPW_PAUSE, OPW_STOP, OPW_ZOOM, 13, 14, 15, 16, 17, 18, OPW_FAHRENHEIT, 20, 21,
                             30, 33, 34, 35, 36, 37, 38, OPW_VIEW};
// The value labels and the labels the page writes.
const int kValueControls[] = {0, 1, 2, 3, 4, 5, 6, 7, 22, 23, 24, 25, 26, 27, 31, 32, 39};
// Shown with the graph only: the graph, its scroll bar, and the labels that stand where the value
// view shows its set values, amp-hours and total time.
const int kGraphViewControls[] = {OPW_GRAPH, OPW_SCROLL, OPW_G_SET_VOLTAGE, OPW_G_SET_CURRENT, OPW_G_AMPHOURS,
                                  OPW_G_TOTAL_TIME, 21};
// Controls kValueViewFirst through kValueViewLast show only in the value view; ApplyView hides
// them while the graph is shown.
const int kValueViewFirst = 22;
const int kValueViewLast = 38;

const COLORREF kGraphColours[OPW_GRAPH_CHANNELS + 1] = {0x74DCFF, 0xBD719D, 0x00FF00, 0x0000FF, 0xFF0000, 0xFF00FF};
// Channel words used when the page has no settings record.
const DWORD kDefaultChannels[OPW_GRAPH_CHANNELS] = {0, 0, 1, 1, 1};

// The class is registered once, on the first call, and later calls return that first atom whatever
// proc they pass. A failed registration keeps returning 0.
ATOM RegisterMsgClass(WNDPROC proc) {
    static const ATOM atom = [proc] {
        WNDCLASSW wc;
        std::memset(&wc, 0, sizeof wc);
        wc.lpfnWndProc = proc;
        wc.lpszClassName = kMsgClass;
        return RegisterClassW(&wc);
    }();
    return atom;
}

// Waits for the thread, closes its handle and clears it, so a second call with the same handle
// does nothing.
void JoinThread(HANDLE& thread, const WCHAR* name) {
    if (!thread) return;
    // Every wait of the threads is bounded or woken by the destructor: this never runs out in practice.
    if (WaitForSingleObject(thread, kJoinMs) != WAIT_OBJECT_0) {
        WCHAR line[96];
        swprintf(line, 96, u"[OPWND]%s thread still running\r\n", name);
        OutputDebugStringW(line);
        WaitForSingleObject(thread, INFINITE);
    }
    CloseHandle(thread);
    thread = nullptr;
}

}  // namespace

// Returns one process-wide section, initialised on its first call. The constructor calls it so it
// exists before any thread starts.
CRITICAL_SECTION& OperationSection() {
    static CRITICAL_SECTION section = [] {
        CRITICAL_SECTION cs;
        InitializeCriticalSection(&cs);
        return cs;
    }();
    return section;
}

int CeilDiv(double value, int divisions) {
    if (divisions <= 0) return 1;
    const double whole = std::trunc(value);
    if (whole <= divisions) return 1;
    return static_cast<int>(std::ceil(value / divisions));
}

COperationWnd::COperationWnd(HWND owner, SettingsRecord* settings, OpModeRecord* opMode, const BYTE* firmware)
    : m_hOwner(owner), m_pSettings(settings), m_pOpMode(opMode), m_pFirmware(firmware), m_pMicomPort(nullptr),
      m_pLinkPort(nullptr), m_pRemoteControl(nullptr), m_bHardwareBlock(0), m_pTopBar(nullptr),
      m_pfnReportError(nullptr), m_nView(0), m_nShow(0), m_nZoom(GRAPH_ZOOM_PAGE), m_nGraphRequest(0),
      m_bGraphBusy(0), m_nScrollPage(0), m_dwProgramTime(0), m_stStart{}, m_bEditing(0), m_timer(FALSE),
      m_llTickRef(0), m_dwTickSeconds(0), m_nRunFlag(RUN_IDLE), m_nRunState(0), m_dwTotalSeconds(0),
      m_dwStepSeconds(0), m_dVoltage(0), m_dCurrent(0), m_nBatteryTemp(0), m_wFrequency(0), m_dAmpHours(0),
      m_dStepHigh(0), m_dStepLow(0), m_dCurrentMax(0), m_dVoltageMax(0), m_dVoltageMin(0), m_bBatCon0(1),
      m_bBatCon1(1), m_bStatusSeen(0), m_bTransOverheat(0), m_bHeatsink(0), m_bTempPaused(0), m_nPauseCount(0),
      m_nPulsePhase(0),
      m_bDischarge(0), m_bUnitOutput(0), m_bHeldResume(0), m_bStartRefused(0), m_pUnit(nullptr),
      m_nPhaseTicks(0), m_bDvArmed(0), m_dPeakVolts(0), m_nLowTicks(0), m_nStage(0), m_dwStageMark(0), m_dAhLimit(0),
      m_dEndCurrent(0), m_dStepStartVolts(0), m_bUnitStarting(0), m_bUnitPaused(0), m_byUnitMode(0),
      m_wUnitValue1(0), m_wUnitValue2(0), m_dwUnitTime(0), m_bResendOnResume(0), m_bLoop(1), m_bAlive(0), m_bGraphAlive(0),
      m_nPollFailures(0), m_nTransTicks(0), m_nSinkTicks(0), m_bNoticeShown(0), m_bOutagePosted(0), m_bBlinkOn(0),
      m_nLastTransTemp(0), m_pPanel(nullptr), m_pCtrl{}, m_pGraph(nullptr), m_pScroll(nullptr), m_hOpEvent(nullptr),
      m_hStopEvent(nullptr), m_hGraphEvent(nullptr), m_hOpThread(nullptr), m_hGraphThread(nullptr), m_hMsgWnd(nullptr),
      m_hPanelWnd(nullptr), m_pfnPanelProc(nullptr), m_dwUiThread(GetCurrentThreadId()) {
    // The critical sections are initialised before the early return below, so the destructor can
    // delete them even when the panel failed to open.
    OperationSection();
    m_pfnSendRecord = nullptr;
    m_dStartVoltage = 0;
    m_szLogViewPath[0] = 0;
    m_nParkRequests = 0;
    m_hReaderThread = nullptr;
    InitializeCriticalSection(&m_csRound);
    InitializeCriticalSection(&m_csLabels);
    // Without the panel there is no message window and no threads; every later handle stays null,
    // so Shutdown and the destructor skip them.
    m_pPanel = CShellManager::Instance().OpenShell(owner, SHELL_OPERATION, nullptr, FALSE);
    if (!m_pPanel) {
        OutputDebugStringW(u"[OPWND]shell 3 not opened\r\n");
        return;
    }
    // Posts from workers reach this window; it was created on the constructing thread, so its
    // procedure runs on the UI thread that OnUiThread compares against.
    if (RegisterMsgClass(MsgWndProc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
        m_hMsgWnd = CreateWindowExW(0, kMsgClass, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        if (m_hMsgWnd) SetWindowLongPtrW(m_hMsgWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    // The main window takes its owned pages down before itself: the threads must end before the
    // page's controls go with its window.
    m_hPanelWnd = m_pPanel->GetOwnWnd();
    // Only one page can stand in front of the panel procedure at a time, since the static pointer
    // holds a single page.
    if (m_hPanelWnd) {
        s_pPanelPage = this;
        m_pfnPanelProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(m_hPanelWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PanelProc)));
    }

    // The operation event is manual-reset, so a wake from SetPorts or Shutdown stays set until the
    // thread resets it. The graph event resets itself after each wake.
    m_hOpEvent = CreateEventW(nullptr, TRUE, FALSE, u"OPERATION_THREAD");
    m_hStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hGraphEvent = CreateEventW(nullptr, FALSE, FALSE, u"GRAPTH_THREAD");
    m_pManual = new CManualWnd(owner, settings, opMode);
    // A captureless lambda converts to a plain function pointer; the page itself travels as the
    // context argument.
    const auto unitConnected = [](void* page) { return static_cast<COperationWnd*>(page)->IsUnitConnected(); };
    m_pManual->SetUnitConnected(unitConnected, this);
    m_pAuto = new CAutoWnd(owner, opMode);
    m_pAuto->SetUnitConnected(unitConnected, this);
    m_pPgm = new CPgmWnd(owner, settings, opMode);
    if (CPgmSetWnd* editor = m_pPgm->Editor()) editor->SetUnitConnected(unitConnected, this);

    // Controls must be cached before InitGraph and SetTexts, which reach them through the cached
    // pointers.
    CacheControls();
    InitGraph();
    if (g_nModelIndex == MODEL_Z330) {
        if (CUiCtrl* c = Ctrl(OPW_TEMPERATURE)) c->Enable(FALSE);
        if (CUiCtrl* c = Ctrl(OPW_FREQUENCY)) c->Enable(FALSE);
    }
    SetTexts();
    ShowIdleLabels();

    // The threads start last, after the controls, graph and labels exist.
    m_hOpThread = CreateThread(nullptr, 0, OperationThread, this, 0, nullptr);
    m_hGraphThread = CreateThread(nullptr, 0, GraphThread, this, 0, nullptr);
    m_csvLog.Start();
}

// Shutdown runs first, so the threads have ended before the events they wait on are closed and
// before the message window they post to is destroyed.
COperationWnd::~COperationWnd() {
    Shutdown();
    if (m_hOpEvent) CloseHandle(m_hOpEvent);
    if (m_hStopEvent) CloseHandle(m_hStopEvent);
    if (m_hGraphEvent) CloseHandle(m_hGraphEvent);
    if (m_hMsgWnd) DestroyWindow(m_hMsgWnd);
    if (s_pPanelPage == this) s_pPanelPage = nullptr;
    // Restores the panel's own procedure if the window outlived the page; after WM_DESTROY,
    // PanelProc has already done this and cleared the handle.
    if (m_hPanelWnd && IsWindow(m_hPanelWnd) && m_pfnPanelProc)
        SetWindowLongPtrW(m_hPanelWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnPanelProc));
    CloseShellIfOpen(SHELL_FILTER);
    CloseShellIfOpen(SHELL_FILES);
    delete m_pManual;
    m_pManual = nullptr;
    delete m_pPgm;
    m_pPgm = nullptr;
    delete m_pAuto;
    m_pAuto = nullptr;
    // The shell is closed only if the manager still holds this panel. PanelProc clears m_pPanel
    // once the window is destroyed, which skips this step.
    if (m_pPanel && CShellManager::Instance().FindShell(SHELL_OPERATION) == m_pPanel)
        CShellManager::Instance().CloseShell(SHELL_OPERATION);
    DeleteCriticalSection(&m_csRound);
    DeleteCriticalSection(&m_csLabels);
}

// Can run twice, from WM_DESTROY and then from the destructor. JoinThread ignores handles that
// were already cleared.
void COperationWnd::Shutdown() {
    m_bLoop = 0;
    // A reader sees the loop flag and ends before it touches the graph again.
    JoinReader(TRUE);
    m_csvLog.Stop();
    // Both events are set so that the operation thread wakes whichever of them it is waiting on,
    // and then sees m_bLoop cleared.
    if (m_hStopEvent) SetEvent(m_hStopEvent);
    if (m_hOpEvent) SetEvent(m_hOpEvent);
    JoinThread(m_hOpThread, u"operation");
    // The graph thread is woken with an ordinary request, and it ends because m_bLoop is clear.
    m_nGraphRequest = GRAPH_REQ_REAPPLY;
    if (m_hGraphEvent) SetEvent(m_hGraphEvent);
    JoinThread(m_hGraphThread, u"graph");
    // The cached pointers are cleared because the panel's controls go with its window.
    for (CUiCtrl*& c : m_pCtrl) c = nullptr;
    m_pGraph = nullptr;
    m_pScroll = nullptr;
}

// Acts only for the page's own panel window; any other window falls back to the default procedure.
LRESULT CALLBACK COperationWnd::PanelProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    COperationWnd* page = s_pPanelPage;
    if (!page || page->m_hPanelWnd != hWnd) return DefWindowProcW(hWnd, msg, wParam, lParam);
    const WNDPROC original = page->m_pfnPanelProc;
    // Threads are stopped while the controls still exist. The original procedure is put back
    // before being called, so the window's own teardown runs unhooked.
    if (msg == WM_DESTROY) {
        page->Shutdown();
        page->m_pPanel = nullptr;
        SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
        page->m_hPanelWnd = nullptr;
    }
    return CallWindowProcW(original, hWnd, msg, wParam, lParam);
}

// The dynamic_cast leaves the graph or scroll pointer null when the control at that index is of
// another type; the methods using them check for null first.
void COperationWnd::CacheControls() {
    for (int i = 0; i < OPW_CONTROLS; ++i) m_pCtrl[i] = m_pPanel->GetCtrl(i);
    m_pGraph = dynamic_cast<CGraphCtrl*>(m_pCtrl[OPW_GRAPH]);
    m_pScroll = dynamic_cast<CScrollBarCtrl*>(m_pCtrl[OPW_SCROLL]);
}

void COperationWnd::InitGraph() {
    if (!m_pGraph) return;
    m_pGraph->SetChannels(OPW_GRAPH_CHANNELS, OPW_GRAPH_LENGTH, kGraphColours);
    SetGraphChannels();
    SetTemperatureAxis();
    // With no settings the limits are 0, so each axis gets CeilDiv(10, GRAPH_DIVISIONS). Adding 10
    // leaves headroom above the top value.
    const double maxCurrent = m_pSettings ? m_pSettings->dMaxCurrent : 0.0;
    const double maxVoltage = m_pSettings ? m_pSettings->dMaxVoltage : 0.0;
    m_pGraph->SetAxis1(0, CeilDiv(maxCurrent + 10, GRAPH_DIVISIONS), u"A", 0x0000FF, FALSE);
    m_pGraph->SetAxis2(0, CeilDiv(maxVoltage + 10, GRAPH_DIVISIONS), u"V", 0x00FF00, FALSE);
    m_pGraph->ComputeScales();
    SetGraphScale(FALSE, TRUE);
}

void COperationWnd::SetTemperatureAxis() {
    if (!m_pGraph) return;
    // The axis label is the Fahrenheit or Celsius sign, chosen by the settings word; without
    // settings it is Celsius.
    const BOOL fahrenheit = m_pSettings && m_pSettings->wFahrenheit;
    m_pGraph->SetAxis3(0, 10, fahrenheit ? u"\u2109" : u"\u2103", 0xFF0000);
}

void COperationWnd::SetTexts() {
    const WCHAR* face = GetLangFontFace();
    for (int control : kTextControls) {
        CUiCtrl* c = Ctrl(control);
        if (!c) continue;
        c->SetFontFace(face);
        c->SetText(GetLangText(SHELL_OPERATION, control, FALSE), TRUE);
    }
    // Value labels get only the font, because their text is written by the page while a run goes
    // on.
    for (int control : kValueControls)
        if (CUiCtrl* c = Ctrl(control)) c->SetFontFace(face);
    // Key 40 is the button text shown while a run is paused; otherwise the button shows its own
    // caption.
    SetPauseButtonText(m_nRunFlag.load() == RUN_PAUSED ? 40 : OPW_PAUSE);
}

void COperationWnd::SetPauseButtonText(int key) {
    auto* pause = dynamic_cast<CButtonCtrl*>(Ctrl(OPW_PAUSE));
    if (!pause) return;
    // The images are set each time, then the text is set without a repaint, and a single
    // Invalidate redraws the button once.
    pause->SetUncheckImages(u"operation_btn_none_nor.png", u"operation_btn_none_pre.png", nullptr,
                            u"operation_btn_none_un.png");
    pause->SetText(GetLangText(SHELL_OPERATION, key, FALSE), FALSE);
    pause->Invalidate(nullptr, FALSE);
}

// True only on the thread that constructed the page.
BOOL COperationWnd::OnUiThread() const { return GetCurrentThreadId() == m_dwUiThread; }

// A post is dropped silently when there is no message window.
void COperationWnd::Post(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (m_hMsgWnd) PostMessageW(m_hMsgWnd, msg, wParam, lParam);
}

// Each case replays on the UI thread a change that a worker posted. SetButtonMask passes its
// OnUiThread check here because the window belongs to the constructing thread.
LRESULT CALLBACK COperationWnd::MsgWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* page = reinterpret_cast<COperationWnd*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    if (!page) return DefWindowProcW(hWnd, msg, wParam, lParam);
    switch (msg) {
        case WM_OPWND_SCALE:
            page->SetGraphScale(static_cast<BOOL>(wParam), static_cast<BOOL>(lParam));
            return 0;
        case WM_OPWND_IDLE:
            page->ShowIdleButtons();
            return 0;
        case WM_OPWND_MASK:
            page->SetButtonMask(static_cast<DWORD>(wParam));
            return 0;
        case WM_OPWND_NOTICE:
            page->CloseOverVoltageNotice();
            return 0;
        case WM_OPWND_LABELS:
            page->ApplyLabels();
            return 0;
        case WM_OPWND_HELD:
            page->ShowHeldButtons(static_cast<DWORD>(wParam));
            return 0;
        default:
            return DefWindowProcW(hWnd, msg, wParam, lParam);
    }
}

void COperationWnd::SetPorts(CMicomPort* mcu, CLinkPort* link) {
    m_pMicomPort = mcu;
    m_pLinkPort = link;
    // Wakes the operation thread so that it picks up the new ports.
    if (m_hOpEvent) SetEvent(m_hOpEvent);
}

void COperationWnd::ReportError(int code) {
    if (m_pfnReportError) m_pfnReportError(code);
}

// Labels

void COperationWnd::SetLabel(int control, const WCHAR* text) {
    // Without a message window there is nowhere to post, so the text is written directly even off
    // the UI thread.
    const BOOL ui = OnUiThread() || !m_hMsgWnd;
    BOOL first = FALSE;
    EnterCriticalSection(&m_csLabels);
    auto pending = std::find_if(m_pendingLabels.begin(), m_pendingLabels.end(),
                                [control](const auto& label) { return label.first == control; });
    // On the UI thread the queued entry for this control is discarded and the text is written at
    // once. It repaints unless the user is editing.
    if (ui) {
        // A text set here is newer than one still on its way.
        if (pending != m_pendingLabels.end()) m_pendingLabels.erase(pending);
    } else if (pending != m_pendingLabels.end()) {
        // A worker overwrites its queued text, so each control keeps at most one entry, holding
        // the latest text.
        pending->second = text ? text : u"";
    } else {
        // Only the entry that fills an empty label queue posts a message; one ApplyLabels then
        // drains everything queued since.
        first = m_pendingLabels.empty();
        m_pendingLabels.emplace_back(control, text ? text : u"");
    }
    LeaveCriticalSection(&m_csLabels);
    if (!ui) {
        // The UI thread paints the labels: a text written meanwhile could be drawn half old, half new.
        if (first) Post(WM_OPWND_LABELS, 0, 0);
        return;
    }
    if (CUiCtrl* c = Ctrl(control)) c->SetText(text, !m_bEditing);
}

// Queues are swapped out under the lock and applied outside it, so workers are not held while
// controls paint. Labels are applied before bars.
void COperationWnd::ApplyLabels() {
    std::vector<std::pair<int, std::u16string>> labels;
    std::vector<PendingBar> bars;
    EnterCriticalSection(&m_csLabels);
    labels.swap(m_pendingLabels);
    bars.swap(m_pendingBars);
    LeaveCriticalSection(&m_csLabels);
    for (const auto& label : labels)
        if (CUiCtrl* c = Ctrl(label.first)) c->SetText(label.second.c_str(), !m_bEditing);
    ApplyBars(bars);
}

void COperationWnd::SetBar(const PendingBar& change) {
    std::vector<PendingBar> bars;
    EnterCriticalSection(&m_csLabels);
    // On the UI thread, queued bar changes are applied first and this one last, keeping their
    // order.
    if (OnUiThread() || !m_hMsgWnd) {
        // Changes still on their way are older than this one.
        bars.swap(m_pendingBars);
        bars.push_back(change);
        LeaveCriticalSection(&m_csLabels);
        ApplyBars(bars);
        return;
    }
    // The post is needed only when neither queue held anything, since otherwise a WM_OPWND_LABELS
    // message is already on its way.
    const BOOL first = m_pendingLabels.empty() && m_pendingBars.empty();
    // A tick's position replaces the last one waiting, unless a range came after it.
    auto last = std::find_if(m_pendingBars.rbegin(), m_pendingBars.rend(),
                             [&change](const PendingBar& b) { return b.control == change.control; });
    // Example: with a queue of a total of 100 then position 5, a new position 6 overwrites the 5.
    // With a queue of position 5 then a total of 100, the new position is appended, so it still
    // follows the range.
    if (last != m_pendingBars.rend() && last->total == change.total)
        last->value = change.value;
    else
        m_pendingBars.push_back(change);
    LeaveCriticalSection(&m_csLabels);
    if (first) Post(WM_OPWND_LABELS, 0, 0);
}

void COperationWnd::ApplyBars(const std::vector<PendingBar>& bars) {
    for (const PendingBar& b : bars) {
        auto* bar = dynamic_cast<CProgressBar*>(Ctrl(b.control));
        if (!bar) continue;
        // The total flag picks between setting the bar's range and setting its position in that
        // range.
        if (b.total)
            bar->SetTotal(SCROLL_BAR_HORZ, b.value, !m_bEditing);
        else
            bar->SetPos(SCROLL_BAR_HORZ, b.value, !m_bEditing);
    }
}

void COperationWnd::SetNumberLabel(int control, const WCHAR* format, double value) {
    // The caller's format must fit in 32 characters; the examples here are "%.01f" and "%.3f".
    WCHAR text[32];
    swprintf(text, 32, format, value);
    SetLabel(control, text);
}

void COperationWnd::SetTimeLabel(int control, DWORD seconds) {
    WCHAR text[32];
    // Hours do not wrap. For example, 3725 seconds reads 01:02:05 and 360000 seconds reads
    // 100:00:00.
    swprintf(text, 32, u"%02d:%02d:%02d", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
             static_cast<int>(seconds % 60));
    SetLabel(control, text);
}

void COperationWnd::SetSetTimeLabel(DWORD seconds) {
    WCHAR text[32];
    // The set time shows hours and minutes only, with seconds fixed at 00; for example, 5400
    // seconds reads 01:30:00.
    swprintf(text, 32, u"%02d:%02d:00", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60));
    SetLabel(OPW_SET_TIME, text);
}

void COperationWnd::SetProgress(int control, int pos) { SetBar({control, FALSE, pos}); }

void COperationWnd::ShowIdleLabels() {
    // Each value is written twice, to the value view's label and to its graph-view copy, so both
    // views agree whichever one is shown.
    const double volts = m_pOpMode ? m_pOpMode->dVoltage : 0.0;
    const double amps = m_pOpMode ? m_pOpMode->dCurrent : 0.0;
    SetNumberLabel(OPW_SET_VOLTAGE, u"%.01f", volts);
    SetNumberLabel(OPW_G_SET_VOLTAGE, u"%.01f", volts);
    SetNumberLabel(OPW_SET_CURRENT, u"%.01f", amps);
    SetNumberLabel(OPW_G_SET_CURRENT, u"%.01f", amps);
    SetSetTimeLabel(m_pOpMode ? m_pOpMode->dwTime : 0);
    SetLabel(OPW_START_TIME, u"00:00:00");
    SetLabel(OPW_END_TIME, u"");
    SetTimeLabel(OPW_TOTAL_TIME, 0);
    SetTimeLabel(OPW_G_TOTAL_TIME, 0);
    SetLabel(OPW_STEP_VOLTAGES, u"0.0/0.0");
    SetNumberLabel(OPW_AMPHOURS, u"%.3f", 0.0);
    SetNumberLabel(OPW_G_AMPHOURS, u"%.3f", 0.0);
    SetLabel(OPW_MODE_TITLE, u"");
    SetProgress(OPW_PROGRAM_BAR, 0);
    SetProgress(OPW_STEP_BAR, 0);
}

// Showing and views

void COperationWnd::Show(int show) {
    if (!m_pPanel) return;
    // Show value 5 brings the page to the front, and the top bar's commands check for it. Showing
    // it again while it is already in front does nothing.
    if (show == 5) {
        if (m_nShow == 5) return;
        m_nShow = 5;
        m_nView = 0;
        // Texts are reloaded only when the page flag says so, for instance after a language
        // change.
        if (TestAndClearPageFlag(SHELL_OPERATION)) SetTexts();
        m_pPanel->Show(TRUE);
        // A run keeps its display and buttons when the user comes back to it.
        if (m_nRunFlag.load() == RUN_IDLE) {
            ShowIdleLabels();
            SetButtonMask(OPW_MASK_IDLE);
            SetGraphScale(TRUE, FALSE);
            SetGraphChannels();
            SetGraphAxes(TRUE, 0, 0, 0);
        }
        if (m_pTopBar) m_pTopBar->SetPage(SHELL_OPERATION, 5, 1);
        ApplyView();
        m_pPanel->Invalidate(nullptr, TRUE);
        return;
    }
    // Any other value hides the page, after closing its popups and sub-pages.
    CloseShellIfOpen(SHELL_FILES);
    CloseShellIfOpen(SHELL_FILTER);
    HideSubPages();
    m_nShow = 0;
    m_pPanel->Show(FALSE);
}

void COperationWnd::Back() {
    // From behind, Back brings the page to the front. In front, it closes sub-pages and the filter
    // popup and returns to the value view.
    if (m_nShow != 5) {
        Show(5);
        return;
    }
    HideSubPages();
    CloseShellIfOpen(SHELL_FILTER);
    m_nView = 0;
    ApplyView();
}

void COperationWnd::ApplyView() {
    const BOOL graph = m_nView == 1;
    for (int i = kValueViewFirst; i <= kValueViewLast; ++i)
        if (CUiCtrl* c = Ctrl(i)) c->Show(!graph);
    // The graph loop shows the scroll bar, and the test below may hide it again; this order has to
    // stay as it is.
    for (int control : kGraphViewControls)
        if (CUiCtrl* c = Ctrl(control)) c->Show(graph);
    // Nothing to page through in the fit-all view, or before a second page exists.
    if (graph && m_pScroll && m_pScroll->GetTotal(SCROLL_BAR_HORZ) <= 1) m_pScroll->Show(FALSE);
    if (m_pPanel) m_pPanel->Invalidate(nullptr, TRUE);
}

void COperationWnd::ToggleView() {
    m_nView = m_nView ? 0 : 1;
    ApplyView();
    // Entering the graph view asks the graph thread to draw the current data again.
    if (m_nView == 1) RequestGraph(GRAPH_REQ_REAPPLY);
}

void COperationWnd::SetButtonMask(DWORD mask) {
    // Called off the UI thread, it posts the mask, and MsgWndProc calls back here on the UI
    // thread.
    if (!OnUiThread()) {
        Post(WM_OPWND_MASK, mask, 0);
        return;
    }
    // The top bar gets the whole mask. Bits 0x200, 0x400 and 0x800 enable pause, stop and zoom.
    if (m_pTopBar) m_pTopBar->SetIconMask(mask);
    if (CUiCtrl* c = Ctrl(OPW_PAUSE)) c->Enable((mask & 0x200) != 0);
    if (CUiCtrl* c = Ctrl(OPW_STOP)) c->Enable((mask & 0x400) != 0);
    if (CUiCtrl* c = Ctrl(OPW_ZOOM)) c->Enable((mask & 0x800) != 0);
}

void COperationWnd::CloseShellIfOpen(int shell) {
    CShellManager& shells = CShellManager::Instance();
    if (shells.FindShell(shell)) shells.CloseShell(shell);
}

// Filter popup

void COperationWnd::SetGraphChannels() {
    if (!m_pGraph) return;
    // Channel words come from the settings record, or from kDefaultChannels when the page has
    // none.
    DWORD words[OPW_GRAPH_CHANNELS];
    for (int i = 0; i < OPW_GRAPH_CHANNELS; ++i)
        words[i] = m_pSettings ? m_pSettings->dwGraphChannel[i] : kDefaultChannels[i];
    m_pGraph->SetChannelFlags(words);
}

void COperationWnd::ToggleFilterPopup() {
    CShellManager& shells = CShellManager::Instance();
    // A second press closes the popup. Opening it first closes the files popup, so only one of the
    // two is shown at a time.
    if (shells.FindShell(SHELL_FILTER)) {
        shells.CloseShell(SHELL_FILTER);
        return;
    }
    CloseShellIfOpen(SHELL_FILES);
    CShellPanel* popup = shells.OpenShell(m_hOwner, SHELL_FILTER, nullptr, FALSE);
    if (!popup) return;
    const WCHAR* face = GetLangFontFace();
    // Each popup control gets its language text by index. The first FILTER_SWITCHES controls that
    // are buttons are checked from the stored channel words, and without settings they all stay
    // unchecked.
    for (int i = 0; i < popup->GetCtrlCount(); ++i) {
        CUiCtrl* c = popup->GetCtrl(i);
        c->SetFontFace(face);
        c->SetText(GetLangText(SHELL_FILTER, i, FALSE), FALSE);
        if (i < FILTER_SWITCHES) {
            if (auto* sw = dynamic_cast<CButtonCtrl*>(c))
                sw->SetCheck(m_pSettings && m_pSettings->dwGraphChannel[i] ? 1 : 0, FALSE);
        }
    }
    popup->Show(TRUE);
    popup->Invalidate(nullptr, TRUE);
}

void COperationWnd::ApplyFilter() {
    CShellPanel* popup = CShellManager::Instance().FindShell(SHELL_FILTER);
    if (!popup) return;
    // Switches are read back before the popup closes, because closing destroys them. Without
    // settings nothing is stored, but the popup still closes and the graph is redrawn.
    for (int i = 0; i < FILTER_SWITCHES && m_pSettings; ++i) {
        auto* sw = dynamic_cast<CButtonCtrl*>(popup->GetCtrl(i));
        if (sw) m_pSettings->dwGraphChannel[i] = sw->GetCheck() ? 1 : 0;
    }
    CloseShellIfOpen(SHELL_FILTER);
    SetGraphChannels();
    // A new set of channels needs the page drawn again even when it stays the same page.
    RequestGraph(GRAPH_REQ_REDRAW);
}

// Commands

void COperationWnd::OnManualStart(int control) {
    // During a run the manual page's values are applied to it as an edit, and no new run starts.
    const int flag = m_nRunFlag.load();
    if (flag == RUN_RUNNING) {
        ApplyManualEdit(FALSE);
        return;
    }
    // The pause caption goes back to its normal text before a paused run is replaced; a nonzero
    // return from the start call means no run started.
    if (flag == RUN_PAUSED) SetPauseButtonText(OPW_PAUSE);
    const int refused = control == OPW_MANUAL_RESTORATION ? StartRestoration(FALSE) : StartDischarge(FALSE);
    // A failed set-up ends the paused run; a refusal before it leaves that run paused.
    if (refused && m_nRunFlag.load() == RUN_PAUSED) SetPauseButtonText(40);
    // The new run must not stay held by the pause of the run it replaced.
    if (!refused && flag == RUN_PAUSED) CmdSet16(m_pMicomPort, 1);
}

// An edit is applied only while a run is in one of its program steps; when idle a program starts,
// and in any other state nothing happens.
void COperationWnd::OnProgramApply() {
    const int flag = m_nRunFlag.load();
    if (flag != RUN_IDLE && m_nRunState >= RUN_STATE_STEP1 && m_nRunState <= RUN_STATE_STEP6) ApplyProgramEdit(FALSE);
    else if (flag == RUN_IDLE) StartProgram(FALSE);
}

// The low word of lParam is the control and the high word is its event. Popups and sub-pages are
// routed first, and only this panel's own controls reach the switch.
LRESULT COperationWnd::OnCommand(HWND hWnd, int shell, LPARAM lParam) {
    const int control = LOWORD(lParam);
    const int event = HIWORD(lParam);
    if (shell == SHELL_FILES) {
        if (control == FILES_OPEN) OpenLogView();
        else if (control == FILES_CLOSE) CloseShellIfOpen(SHELL_FILES);
        return 0;
    }
    if (shell == SHELL_FILTER) {
        if (control == FILTER_APPLY) ApplyFilter();
        else if (control == FILTER_CLOSE) CloseShellIfOpen(SHELL_FILTER);
        return 0;
    }
    if (shell == SHELL_MANUAL) {
        OnManualCommand(control, event);
        return 0;
    }
    if (shell == SHELL_PROGRAM || shell == SHELL_PROGRAM_SET || shell == SHELL_AUTO) {
        OnProgramCommand(shell, control, event);
        return 0;
    }
    if (shell != SHELL_OPERATION) return 0;
    switch (control) {
        case OPW_PAUSE:
            PauseResume();
            break;
        case OPW_STOP:
            StopRun(0);
            break;
        case OPW_ZOOM:
            if (m_nView == 1) RequestGraph(GRAPH_REQ_ZOOM);
            break;
        case OPW_GRAPH:
        case OPW_VIEW:
            ToggleView();
            break;
        case OPW_SCROLL:
            // Dragging the thumb is ignored; the page is taken on release, and the graph thread
            // reads it from m_nScrollPage.
            if (event != SCROLL_EVENT_THUMB_DRAG && m_pScroll) {
                m_nScrollPage = m_pScroll->GetPos(SCROLL_BAR_HORZ);
                RequestGraph(GRAPH_REQ_SCROLL);
            }
            // The bar takes 0 as a refusal and puts its thumb back: every move is taken.
            return 1;
        case OPW_TEMPERATURE:
        case OPW_FAHRENHEIT:
            // The unit changes only while idle and with a settings record; the axis and the last
            // temperature label are redrawn in the new unit.
            if (m_nRunFlag.load() == RUN_IDLE && m_pSettings) {
                m_pSettings->wFahrenheit = m_pSettings->wFahrenheit ? 0 : 1;
                SetTemperatureAxis();
                SetTemperatureLabel(m_nLastTransTemp);
            }
            break;
        case OPW_CMD_HOME:
            // The top bar's buttons speak to the page in front only.
            if (m_nShow != 5) break;
            // Home hides the page and points the top bar at the main page.
            Show(0);
            if (m_pTopBar) m_pTopBar->SetPage(SHELL_MAIN, 0, 1);
            break;
        case OPW_CMD_FILTER:
            if (m_nShow == 5) ToggleFilterPopup();
            break;
        case OPW_CMD_MANUAL:
            if (m_nShow == 5) OpenManual();
            break;
        case OPW_CMD_FILES:
            if (m_nShow == 5) GetLogFiles();
            break;
        case OPW_CMD_PROGRAM:
            if (m_nShow == 5) OpenProgram();
            break;
        case OPW_CMD_AUTO:
            if (m_nShow == 5) OpenAuto();
            break;
        default:
            break;
    }
    return 0;
}
