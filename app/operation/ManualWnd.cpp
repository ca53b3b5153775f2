/*
 * Shell 4, the manual page: voltage, current and time are edited in a working copy of the
 * operation record and written back only when Restoration or Discharge is pressed. A box is chosen
 * by touch, after which the keypad types into it and Enter checks the range. The arrows step the
 * working values directly. Cancel, and every showing of the page, copy the record back over the
 * working copy, so edits that were never committed are lost.
 */
#include "app/ManualWnd.h"

#include <cstring>

#include "app/Language.h"
#include "app/MainFrame.h"
#include "ui/ShellManager.h"
#include "ui/ShellPanel.h"
#include "ui/UiCtrl.h"

namespace {

const WCHAR kBoxSelected[] = u"manual_box_sel.bmp";
const WCHAR kBoxNormal[] = u"manual_box_nor.bmp";
const COLORREF kTextSelected = 0xFFFFFF;
const COLORREF kTextNormal = 0x7E7E7E;
// Indexed by focus number: 1 voltage, 2 current, 3 time. Slot 0 stands for no focus and is never
// looked up for a control.
const int kBoxTexts[4] = {0, MANUAL_VOLT_TEXT, MANUAL_AMP_TEXT, MANUAL_TIME_TEXT};
// Language texts of shell 4 by control.
const int kTextControls[] = {MANUAL_VOLT_BOX, MANUAL_AMP_BOX, MANUAL_TIME_BOX, MANUAL_DISCHARGE, MANUAL_RESTORATION};
const int kCancelKey = 5;            // [shell12]
const int kVoltRangeKey = 36;        // [shell12]
const int kAmpRangeKey = 37;         // [shell12]
// The upper bound Enter uses for current while the attached unit reports itself connected, in
// place of the stored maximum.
const double kUnitMaxAmps = 200.0;

// The clock Arrow reads through m_pfnNow, which the constructor sets to this function.
DWORD DefaultNow() { return GetTickCount(); }

}  // namespace

CManualWnd::CManualWnd(HWND owner, SettingsRecord* settings, OpModeRecord* opMode)
    : m_pfnNow(DefaultNow), m_hOwner(owner), m_pPanel(nullptr), m_pSettings(settings), m_pOpMode(opMode), m_work{},
      m_nFocus(0), m_bRunActive(0), m_bRunRestoration(0), m_bShown(0), m_pfnUnitConnected(nullptr),
      m_pUnitContext(nullptr) {
    if (m_pOpMode) m_work = *m_pOpMode;
    m_pPanel = CShellManager::Instance().OpenShell(owner, SHELL_MANUAL, nullptr, FALSE);
    if (m_pPanel) LoadTexts();
}

CManualWnd::~CManualWnd() {
    CShellManager& shells = CShellManager::Instance();
    // The shell is closed only while the shell manager still holds this panel under shell 4, so a
    // panel opened later for the same shell is left alone.
    if (m_pPanel && shells.FindShell(SHELL_MANUAL) == m_pPanel) shells.CloseShell(SHELL_MANUAL);
}

void CManualWnd::SetRunFlags(int active, int restoration) {
    m_bRunActive = active;
    m_bRunRestoration = restoration;
}

void CManualWnd::SetUnitConnected(BOOL (*isConnected)(void*), void* context) {
    m_pfnUnitConnected = isConnected;
    m_pUnitContext = context;
}

// With no callback set, the unit counts as not connected.
BOOL CManualWnd::UnitConnected() const { return m_pfnUnitConnected && m_pfnUnitConnected(m_pUnitContext); }

void CManualWnd::LoadTexts() {
    const WCHAR* face = GetLangFontFace();
    for (int control : kTextControls) {
        if (CUiCtrl* c = m_pPanel->GetCtrl(control)) {
            c->SetFontFace(face);
            c->SetText(GetLangText(SHELL_MANUAL, control, FALSE), FALSE);
        }
    }
    if (CUiCtrl* c = m_pPanel->GetCtrl(MANUAL_CANCEL)) {
        c->SetFontFace(face);
        c->SetText(GetLangText(SHELL_POPUP, kCancelKey, FALSE), FALSE);
    }
}

// Only mode 5 shows the page; any other value hides it and clears m_bShown.
void CManualWnd::Show(int mode) {
    if (!m_pPanel) return;
    if (mode != 5) {
        m_bShown = 0;
        m_pPanel->Show(FALSE);
        return;
    }
    m_keypad.Reset();
    m_nFocus = 0;
    // Fresh from the record: whatever was left uncommitted at the last showing is dropped.
    if (m_pOpMode) m_work = *m_pOpMode;
    for (int box = 1; box <= 3; ++box) {
        if (CUiCtrl* c = m_pPanel->GetCtrl(kBoxTexts[box])) {
            c->LoadImages(kBoxNormal, nullptr, nullptr, nullptr);
            c->SetTextColors(kTextNormal, 0);
        }
    }
    RefreshValues();
    // A running Restoration takes only Restoration edits, a running Discharge only Discharge edits.
    if (CUiCtrl* c = m_pPanel->GetCtrl(MANUAL_RESTORATION)) c->Enable(!m_bRunActive || m_bRunRestoration);
    if (CUiCtrl* c = m_pPanel->GetCtrl(MANUAL_DISCHARGE)) c->Enable(!m_bRunActive || !m_bRunRestoration);
    // Language texts are loaded again only when the page flag for shell 4 was set, and reading the
    // flag clears it.
    if (TestAndClearPageFlag(SHELL_MANUAL)) LoadTexts();
    m_bShown = 1;
    m_pPanel->Show(TRUE);
    m_pPanel->Invalidate(nullptr, TRUE);
}

void CManualWnd::SetValueText(int box, const WCHAR* text) {
    if (!m_pPanel) return;
    if (CUiCtrl* c = m_pPanel->GetCtrl(kBoxTexts[box])) c->SetText(text, TRUE);
}

void CManualWnd::RefreshValues() {
    WCHAR text[32];
    swprintf(text, 32, u"%.01f  ", m_work.dVoltage);
    SetValueText(1, text);
    swprintf(text, 32, u"%.01f  ", m_work.dCurrent);
    SetValueText(2, text);
    // dwTime holds seconds and is shown as hours and minutes, so 5400 becomes 01:30 (5400 / 3600 =
    // 1, and 5400 / 60 % 60 = 30).
    swprintf(text, 32, u"%02d:%02d  ", static_cast<int>(m_work.dwTime / 3600), static_cast<int>(m_work.dwTime / 60 % 60));
    SetValueText(3, text);
}

void CManualWnd::SetFocusBox(int box) {
    const int previous = m_nFocus;
    // Touching the focused box again turns focus off. With box 2 focused, pressing 2 gives 0 and
    // pressing 3 gives 3.
    m_nFocus = box == previous ? 0 : box;
    // Only the box that lost focus and the box that gained it are redrawn; 0 stands for no box and
    // is skipped.
    for (int b : {previous, m_nFocus}) {
        if (b == 0 || !m_pPanel) continue;
        if (CUiCtrl* c = m_pPanel->GetCtrl(kBoxTexts[b])) {
            const bool on = b == m_nFocus;
            c->LoadImages(on ? kBoxSelected : kBoxNormal, nullptr, nullptr, nullptr);
            c->SetTextColors(on ? kTextSelected : kTextNormal, 0);
            c->Invalidate(nullptr, TRUE);
        }
    }
    // Digits not entered are dropped: every box shows the value it holds again.
    RefreshValues();
    if (m_nFocus == 0) {
        m_keypad.Reset();
        return;
    }
    BeginEntry();
}

void CManualWnd::BeginEntry() {
    const double present = m_nFocus == 1 ? m_work.dVoltage : m_work.dCurrent;
    // The time box starts its entry from 0 and passes the seconds on their own; the other two
    // boxes start from their present value.
    m_keypad.Begin(m_nFocus == 3 ? ENTRY_TIME : ENTRY_DECIMAL, m_nFocus == 3 ? 0 : present, m_work.dwTime);
}

void CManualWnd::Arrow(int id, int event) {
    // Toggling the focused box turns focus off, so an arrow press first drops any keypad entry in
    // progress.
    if (m_nFocus) SetFocusBox(m_nFocus);
    const DWORD now = m_pfnNow();
    m_hold.Track(event, now);
    // Event 2 is the repeat of a held arrow. StepValue and StepMinutes receive the press start
    // kept by m_hold together with the present time.
    const BOOL repeating = event == 2;
    const BOOL raise = id == MANUAL_VOLT_UP || id == MANUAL_AMP_UP || id == MANUAL_TIME_UP;
    const SettingsRecord empty{};
    // Without a settings record, the step limits come from a default-constructed record.
    const SettingsRecord& s = m_pSettings ? *m_pSettings : empty;
    if (id == MANUAL_VOLT_DOWN || id == MANUAL_VOLT_UP)
        m_work.dVoltage = StepValue(m_work.dVoltage, m_hold.dwPressStart, now, repeating, raise, s.dMinVoltage,
                                    s.dMaxVoltage);
    else if (id == MANUAL_AMP_DOWN || id == MANUAL_AMP_UP)
        m_work.dCurrent = StepValue(m_work.dCurrent, m_hold.dwPressStart, now, repeating, raise, s.dMinCurrent,
                                    s.dMaxCurrent);
    else
        m_work.dwTime = StepMinutes(m_work.dwTime, m_hold.dwPressStart, now, repeating, raise, MANUAL_MIN_SECONDS,
                                    MANUAL_MAX_SECONDS);
    RefreshValues();
}

void CManualWnd::PageKey(int key) {
    if (!m_nFocus) return;
    WCHAR text[32];
    // A box is rewritten only when the keypad reports that the key changed its text.
    if (m_keypad.Key(key, text, 32)) SetValueText(m_nFocus, text);
}

BOOL CManualWnd::RangeRefused(int key, double minimum, double maximum, const WCHAR* unit) {
    WCHAR text[320];
    CPageKeypad::RangeText(text, 320, GetLangText(SHELL_POPUP, key, FALSE), minimum, maximum, unit);
    ShowMessageBoxText(m_hOwner, POPUP_TITLE_SETTING, text, POPUP_ONE_BUTTON);
    // Always FALSE, so a check can return this call directly.
    return FALSE;
}

BOOL CManualWnd::CheckVoltage(double volts) {
    const double lo = m_pSettings ? m_pSettings->dMinVoltage : 0, hi = m_pSettings ? m_pSettings->dMaxVoltage : 0;
    // The bounds are inclusive.
    if (volts >= lo && volts <= hi) return TRUE;
    return RangeRefused(kVoltRangeKey, lo, hi, u"V");
}

void CManualWnd::Enter() {
    if (m_nFocus == 1) {
        if (!CheckVoltage(m_keypad.GetTyped())) return;
        m_work.dVoltage = m_keypad.GetTyped();
    } else if (m_nFocus == 2) {
        const double lo = m_pSettings ? m_pSettings->dMinCurrent : 0;
        const double hi = UnitConnected() ? kUnitMaxAmps : (m_pSettings ? m_pSettings->dMaxCurrent : 0);
        const double amps = m_keypad.GetTyped();
        if (amps < lo || amps > hi) {
            RangeRefused(kAmpRangeKey, lo, hi, u"A");
            return;
        }
        m_work.dCurrent = amps;
    } else if (m_nFocus == 3) {
        // Time entries are taken without a range check here.
        m_work.dwTime = m_keypad.GetTypedSeconds();
    } else {
        return;
    }
    RefreshValues();
}

void CManualWnd::OnCommand(int id, int event) {
    switch (id) {
        case MANUAL_VOLT_BOX:
            SetFocusBox(1);
            break;
        case MANUAL_AMP_BOX:
            SetFocusBox(2);
            break;
        case MANUAL_TIME_BOX:
            SetFocusBox(3);
            break;
        case MANUAL_VOLT_DOWN:
        case MANUAL_VOLT_UP:
        case MANUAL_AMP_DOWN:
        case MANUAL_AMP_UP:
        case MANUAL_TIME_DOWN:
        case MANUAL_TIME_UP:
            Arrow(id, event);
            break;
        case MANUAL_RESTORATION:
        case MANUAL_DISCHARGE:
            // Ends any entry in progress so that only values already entered are committed.
            if (m_nFocus) SetFocusBox(m_nFocus);
            // Only the head: the program steps may have changed meanwhile (a remote edit).
            if (m_pOpMode) {
                m_pOpMode->dVoltage = m_work.dVoltage;
                m_pOpMode->dCurrent = m_work.dCurrent;
                m_pOpMode->dwTime = m_work.dwTime;
            }
            // Hiding the page is the last step of committing; the edited values remain in the
            // operation record.
            Show(0);
            break;
        case MANUAL_CANCEL:
            if (m_pOpMode) m_work = *m_pOpMode;
            RefreshValues();
            // The focused box starts a new entry from the restored value.
            if (m_nFocus) BeginEntry();
            break;
        case MANUAL_KEY_POINT:
            PageKey(PAGEKEY_POINT);
            break;
        case MANUAL_KEY_0:
            PageKey(0);
            break;
        case MANUAL_KEY_DELETE:
            PageKey(PAGEKEY_DELETE);
            break;
        case MANUAL_ENTER:
            Enter();
            break;
        case MANUAL_CALC_ANSWER: {
            OutputDebugStringW(m_nFocus ? u"Manual:QRX_CALC_INSERT :Focused\r\n" : u"Manual:QRX_CALC_INSERT :UnFocused\r\n");
            if (m_nFocus != 1) break;
            // The answer may come from another program: the same range as Enter.
            const double volts = static_cast<WORD>(event) / 10.0;
            if (!CheckVoltage(volts)) break;
            m_work.dVoltage = volts;
            RefreshValues();
            // The answer is the entry now, so that Enter keeps it.
            BeginEntry();
            break;
        }
        default:
            // The ids of digits 1 to 9 follow one another from MANUAL_KEY_1, so MANUAL_KEY_1 + 4
            // types 5.
            if (id >= MANUAL_KEY_1 && id < MANUAL_KEY_1 + 9) PageKey(id - MANUAL_KEY_1 + 1);
            break;
    }
}
