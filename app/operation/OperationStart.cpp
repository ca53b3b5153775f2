// Starting runs with their checks, pausing and continuing them, and the edits of the set values and
// program steps that reach a running run (the manual and program pages and the remote requests).
#include <algorithm>
#include <chrono>
#include <thread>

#include "app/Language.h"
#include "app/MainFrame.h"
#include "app/OperationWnd.h"
#include "app/Settings.h"
#include "ui/UiCtrl.h"
#include "ui/controls/Graph.h"
#include "ui/controls/ScrollBar.h"
#include "qrx/host.h"

#include "OperationInternal.h"

namespace {

// Language keys of the popup texts that head the range boxes: RefusedByRange passes them to
// RangeTextBox, which looks them up under SHELL_POPUP.
const int kVoltRangeText = 36;
const int kAmpRangeText = 37;
// The first poll comes a second after the MCU start-up; its reply window runs on line time.
const DWORD kFirstStatusLineMs = 3000;
// Start value of the lowest step voltage in StartProgram, so that any enabled step's voltage is
// below it; with no enabled step it stays at 1e9, and BeginRunDisplay then takes the measured
// voltage, since it uses the smaller of the two.
const double kNoVoltage = 1e9;

// True for the six program step states only; callers index m_pOpMode->steps by the state minus
// RUN_STATE_STEP1.
BOOL IsProgramState(int state) { return state >= RUN_STATE_STEP1 && state <= RUN_STATE_STEP6; }

// The text is the language text, a line break, then the bounds with one decimal: low 0, high 60
// and unit "V" give "[0.0~60.0V]" on the second line.
void RangeTextBox(HWND owner, int key, double low, double high, const WCHAR* unit) {
    WCHAR text[MAX_PATH];
    swprintf(text, MAX_PATH, u"%s\r\n[%.01f~%.01f%s]", GetLangText(SHELL_POPUP, key, FALSE), low, high, unit);
    ShowMessageBoxText(owner, POPUP_TITLE_SETTING, text, POPUP_ONE_BUTTON);
}

}  // namespace

// Checks

BOOL COperationWnd::CheckSetVoltage(double volts) const {
    // With no settings every value is refused. The value must also convert to MCU hundredths; the
    // converted word is thrown away and only the success counts.
    if (!m_pSettings) return FALSE;
    WORD wire;
    return volts >= m_pSettings->dMinVoltage && volts <= m_pSettings->dMaxVoltage && McuHundredths(volts, &wire);
}

BOOL COperationWnd::CheckSetCurrent(double amps) const {
    if (!m_pSettings) return FALSE;
    // With the unit connected the upper bound is UNIT_MAX_AMPS instead of the settings' maximum;
    // the lower bound always comes from the settings.
    const double max = IsUnitConnected() ? UNIT_MAX_AMPS : m_pSettings->dMaxCurrent;
    WORD wire;
    return amps >= m_pSettings->dMinCurrent && amps <= max && McuHundredths(amps, &wire);
}

// Strict bound: OPW_MAX_RUN_SECONDS itself is refused.
BOOL COperationWnd::CheckSetTime(DWORD seconds) const { return seconds < OPW_MAX_RUN_SECONDS; }

// Voltage and current go through the set-value checks; the kind must be at most 9 and the
// direction exactly 0 or 1.
BOOL COperationWnd::CheckProgramStep(const ProgramStep& step) const {
    return CheckSetVoltage(step.dVoltage) && CheckSetCurrent(step.dCurrent) && step.byKind <= 9 &&
           (step.dwDirection == 0 || step.dwDirection == 1);
}

// The range text box of the first value out of range; 1 when one was. Shown also for quiet requests.
BOOL COperationWnd::RefusedByRange(double volts, double amps, BOOL unitVolts) {
    // No settings counts as refused, and no box is shown.
    if (!m_pSettings) return TRUE;
    // With unitVolts the voltage is held to the unit's fixed bounds instead of the settings' range
    // and hundredths check; the box then shows those unit bounds.
    if (unitVolts ? (volts < UNIT_MIN_VOLTS || volts > UNIT_MAX_VOLTS) : !CheckSetVoltage(volts)) {
        RangeTextBox(m_hOwner, kVoltRangeText, unitVolts ? UNIT_MIN_VOLTS : m_pSettings->dMinVoltage,
                     unitVolts ? UNIT_MAX_VOLTS : m_pSettings->dMaxVoltage, u"V");
        return TRUE;
    }
    // Reached only when the voltage passed, so a call shows at most one box; the current is judged
    // against the same maximum that CheckSetCurrent uses.
    if (!CheckSetCurrent(amps)) {
        RangeTextBox(m_hOwner, kAmpRangeText, m_pSettings->dMinCurrent,
                     IsUnitConnected() ? UNIT_MAX_AMPS : m_pSettings->dMaxCurrent, u"A");
        return TRUE;
    }
    return FALSE;
}

void COperationWnd::Popup(int message, int quiet) {
    // Callers report the error code themselves, so a quiet request still logs it; only the box is
    // left out.
    if (!quiet) ShowMessageBox(m_hOwner, POPUP_TITLE_ERROR, message, POPUP_ONE_BUTTON, TRUE);
}

// Polls the status flag every 2 ms until it is set or 3000 ms of line time have passed; DWORD
// subtraction keeps the elapsed time right across a wrap of the tick count.
BOOL COperationWnd::WaitFirstStatus() {
    const DWORD start = qrx::LineTickCount();
    while (!m_bStatusSeen.load()) {
        if (qrx::LineTickCount() - start >= kFirstStatusLineMs) return FALSE;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return TRUE;
}

// Refused only on flags a status reported: with no status at all the MCU is not answering.
BOOL COperationWnd::RefusedByConnection(int firstCode, int quiet) {
    // No status within the window means no answer: message 20, refused.
    if (!WaitFirstStatus()) {
        Popup(20, quiet);
        return TRUE;
    }
    if (!m_bBatCon0 && !m_bBatCon1) return FALSE;
    // Flag 0 reports firstCode, flag 1 reports firstCode + 3; with the callers' 1, 2 and 3 the
    // codes run from 1 to 6. StartDischarge with flag 1 set and flag 0 clear reports 5.
    ReportError(m_bBatCon0 ? firstCode : firstCode + 3);
    Popup(21, quiet);
    CmdOperation(m_pMicomPort, 1);
    return TRUE;
}

BOOL COperationWnd::RefusedByTemperature(int quiet) {
    // Checked only on the Z330 or boards from 22. A hot heatsink only warns (non-Z330 only) and
    // the start goes on; a transistor overheat refuses.
    if (g_bModelZ330 || BoardFrom22()) {
        if (!g_bModelZ330 && m_bHeatsink) {
            ReportError(102);
            Popup(27, quiet);
        }
        if (m_bTransOverheat) {
            ReportError(103);
            Popup(28, quiet);
            return TRUE;
        }
    }
    return FALSE;
}

int COperationWnd::CheckCutLimits() {
    // Returns 1 when all limits pass and 0 when refused; no settings refuses without a popup.
    if (!m_pSettings) return 0;
    int code = 0, message = 0;
    // The first failing check wins, in the order voltage, current, mains frequency; the frequency
    // is not checked on the Z330. The popup here always shows, even for quiet starts.
    if (m_dVoltage > m_pSettings->dCutVoltage) code = 7, message = 31;
    else if (m_dCurrent > m_pSettings->dCutCurrent) code = 8, message = 32;
    else if (!g_bModelZ330 && !CheckMainsFrequency(m_wFrequency, m_pSettings->wFrequency)) code = 209, message = 22;
    if (!code) return 1;
    ReportError(code);
    Popup(message, FALSE);
    return 0;
}

// Starts

int COperationWnd::FailedStart(int failed, int quiet) {
    // failed is 2 when the unit's start failed and 1 for any other failure of SetUpRunOutput; the
    // result is 1 in both branches.
    if (m_nRunFlag.load() == RUN_PAUSED) {
        // The paused run under it has lost its set-up on the MCU: it cannot go on, so it ends here.
        StopRun(0);
        PostEvent(failed == 2 ? OPW_EVENT_UNIT : OPW_EVENT_NO_ANSWER);
        return 1;
    }
    // With nothing paused underneath, the output is switched off and the user sees message 63 for
    // the unit or 20 otherwise.
    OutputOff();
    Popup(failed == 2 ? 63 : 20, quiet);
    return 1;
}

void COperationWnd::ShowSetValueLabels(double volts, double amps, DWORD seconds) {
    SetNumberLabel(OPW_SET_VOLTAGE, u"%.01f", volts);
    SetNumberLabel(OPW_G_SET_VOLTAGE, u"%.01f", volts);
    SetNumberLabel(OPW_SET_CURRENT, u"%.01f", amps);
    SetNumberLabel(OPW_G_SET_CURRENT, u"%.01f", amps);
    SetSetTimeLabel(seconds);
}

void COperationWnd::SetProgressRange(int control, int total) { SetBar({control, TRUE, total}); }

// Axes get a 10 V margin around the wider of the given range and the measured voltage: min 12, max
// 14.4, measured 11 give 1 to 24.4, with the top capped at the settings' maximum and the bottom at
// 0.
void COperationWnd::BeginRunDisplay(int runState, double voltageMin, double voltageMax, double currentMax) {
    m_dStepHigh = m_dStepLow = m_dStepStartVolts = m_dVoltage;
    m_dVoltageMin = std::max(0.0, std::min(voltageMin, m_dVoltage) - 10);
    m_dVoltageMax = std::max(voltageMax, m_dVoltage) + 10;
    if (m_pSettings) m_dVoltageMax = std::min(m_dVoltageMax, m_pSettings->dMaxVoltage);
    m_dCurrentMax = currentMax;
    SetGraphAxes(FALSE, m_dCurrentMax, m_dVoltageMax, m_dVoltageMin);
    if (m_pGraph) {
        // The zoom level the graph reports is kept in m_nZoom.
        m_nZoom = m_pGraph->SetZoom(FALSE, GRAPH_ZOOM_4PAGES);
        m_pGraph->ClearData();
    }
    SetGraphScale(TRUE, FALSE);
    // The start stamp feeds the log file names, the start label and the end time that SetIdleState
    // works out later.
    GetSystemTime(&m_stStart);
    // Log letter: 'P' for program states, 'D' for discharge, 'R' for any other run.
    CreateLogFiles(m_stStart, runState >= RUN_STATE_STEP1 ? u'P' : (runState == RUN_STATE_DISCHARGE ? u'D' : u'R'));
    WCHAR text[16];
    swprintf(text, 16, u"%02d:%02d:%02d", m_stStart.wHour, m_stStart.wMinute, m_stStart.wSecond);
    SetLabel(OPW_START_TIME, text);
    SetLabel(OPW_END_TIME, u"");
    SetTimeLabel(OPW_TOTAL_TIME, 0);
    SetTimeLabel(OPW_G_TOTAL_TIME, 0);
    SetNumberLabel(OPW_AMPHOURS, u"%.3f", 0.0);
    SetNumberLabel(OPW_G_AMPHOURS, u"%.3f", 0.0);
    // Only single-mode runs set labels and bars here; a program's bar range is set by StartProgram
    // afterwards. Both bars span time + 1, so 3600 s gives a range of 3601.
    if (runState < RUN_STATE_STEP1) {
        const DWORD time = m_pOpMode->dwTime;
        ShowSetValueLabels(m_pOpMode->dVoltage, m_pOpMode->dCurrent, time);
        for (int bar : {OPW_PROGRAM_BAR, OPW_STEP_BAR}) {
            SetProgressRange(bar, static_cast<int>(time) + 1);
            SetProgress(bar, 0);
        }
        SetLabel(OPW_MODE_TITLE, u"");
    }
    SetButtonMask(runState >= RUN_STATE_STEP1 ? OPW_MASK_PROGRAM : OPW_MASK_RUN);
}

// Clears the pause and resend flags, then sets the totals, the running flag and the tick restart
// inside one critical section so the tick sees them together. Program states keep m_dwStepSeconds,
// m_bDischarge and the pulse phase as they are.
void COperationWnd::BeginRunState(int runState, int note) {
    m_nRunState = runState;
    if (runState < RUN_STATE_STEP1) m_bDischarge = runState == RUN_STATE_DISCHARGE ? 1 : 0;
    m_dAmpHours = 0;
    m_bTempPaused = 0;
    m_nPauseCount = 0;
    m_bUnitPaused = 0;
    m_bResendOnResume = 0;
    m_bHeldResume = 0;
    EnterCriticalSection(&OperationSection());
    m_dwTotalSeconds = 0;
    if (runState < RUN_STATE_STEP1) m_dwStepSeconds = 0;
    m_nRunFlag = RUN_RUNNING;
    RestartTick();
    LeaveCriticalSection(&OperationSection());
    if (runState < RUN_STATE_STEP1) m_nPulsePhase = 0;
    WriteSystemLogNote(note);
}

// Returns 0 when the output is set up, 1 when values don't convert or the MCU set-up fails, 2 when
// the unit's start fails; FailedStart relies on this.
int COperationWnd::SetUpRunOutput(int runState, BOOL switchOn) {
    if (IsProgramState(runState)) return SetUpStepOutput(m_pOpMode->steps[runState - RUN_STATE_STEP1], FALSE, switchOn);
    WORD wireVolts, wireAmps;
    if (!McuHundredths(m_pOpMode->dVoltage, &wireVolts) || !McuHundredths(m_pOpMode->dCurrent, &wireAmps)) return 1;
    const BOOL discharge = runState == RUN_STATE_DISCHARGE;
    // A discharge with the unit attached runs the unit in constant current mode instead of the MCU
    // output.
    if (discharge && IsUnitConnected())
        return StartOutput(UNIT_MODE_CONSTANT_CURRENT, wireVolts, wireAmps, UnitTime(m_pOpMode->dwTime), switchOn) ? 0 : 2;
    // Discharge sends direction 1 with both flags 0; restoration sends direction 0 with both flags
    // 1.
    const int flags = discharge ? 0 : 1;
    return SendOutputSetup(m_pOpMode->dVoltage, m_pOpMode->dCurrent, discharge ? 1 : 0, flags, flags, switchOn) ? 0 : 1;
}

// Returns 0 once the run is under way and 1 when refused; checks run in a fixed order, so the
// first refusal's popup is the one shown.
int COperationWnd::StartRestoration(int quiet, int) {
    if (!m_pOpMode) return 1;
    if (m_bStartRefused) {
        Popup(23, FALSE);
        return 1;
    }
    if (RefusedByConnection(1, quiet) || RefusedByTemperature(quiet)) return 1;
    const double volts = m_pOpMode->dVoltage, amps = m_pOpMode->dCurrent;
    // The measured voltage must be above 0 and below the set voltage: set 14.4 with 12 measured
    // passes, 0 measured is refused with code 204.
    if (!(m_dVoltage > 0 && m_dVoltage < volts)) {
        ReportError(204);
        Popup(33, quiet);
        return 1;
    }
    if (RefusedByRange(volts, amps, FALSE) || !CheckCutLimits()) return 1;
    // A zero run time is refused with code 208.
    if (m_pOpMode->dwTime == 0) {
        ReportError(208);
        Popup(35, quiet);
        return 1;
    }
    if (const int failed = SetUpRunOutput(RUN_STATE_RESTORATION, TRUE)) return FailedStart(failed, quiet);
    // Both voltage ends start from the set voltage; the current axis gets 10 A above the set
    // current.
    BeginRunDisplay(RUN_STATE_RESTORATION, volts, volts, amps + 10);
    BeginRunState(RUN_STATE_RESTORATION, 1);
    return 0;
}

int COperationWnd::StartDischarge(int quiet, int) {
    if (!m_pOpMode) return 1;
    if (m_bStartRefused) {
        Popup(23, FALSE);
        return 1;
    }
    if (RefusedByConnection(2, quiet) || RefusedByTemperature(quiet)) return 1;
    const double volts = m_pOpMode->dVoltage, amps = m_pOpMode->dCurrent;
    // The measured voltage must lie above the set voltage and below kMaxDischargeStartVolts;
    // message 33 when not above the set voltage, 36 when too high.
    if (m_dVoltage <= volts || m_dVoltage >= kMaxDischargeStartVolts) {
        ReportError(205);
        Popup(m_dVoltage <= volts ? 33 : 36, quiet);
        return 1;
    }
    if (!CheckCutLimits()) return 1;
    const BOOL unit = IsUnitConnected();
    // With the unit connected the voltage is held to the unit's bounds.
    if (RefusedByRange(volts, amps, unit)) return 1;
    if (const int failed = SetUpRunOutput(RUN_STATE_DISCHARGE, TRUE)) return FailedStart(failed, quiet);
    BeginRunDisplay(RUN_STATE_DISCHARGE, volts, volts, amps + 10);
    BeginRunState(RUN_STATE_DISCHARGE, 2);
    return 0;
}

int COperationWnd::StartProgram(int quiet) {
    if (!m_pOpMode) return 1;
    if (m_bStartRefused) {
        Popup(23, FALSE);
        return 1;
    }
    m_dAmpHours = 0;
    m_dwProgramTime = 0;
    m_nStage = 0;
    int enabled = 0;
    // The axes take in the measured voltage once the start has it (BeginRunDisplay).
    double vMin = kNoVoltage, vMax = 0, aMax = 0;
    // Steps of kind 0 are switched off in the stored record itself, so they stay off after this
    // start; only the remaining enabled steps count toward the time, the axis ranges and the bar.
    for (ProgramStep& step : m_pOpMode->steps) {
        if (!step.dwEnable) continue;
        if (step.byKind == 0) {
            step.dwEnable = 0;
            continue;
        }
        ++enabled;
        m_dwProgramTime += step.dwTime;
        vMin = std::min(vMin, step.dVoltage);
        vMax = std::max(vMax, step.dVoltage);
        aMax = std::max(aMax, step.dCurrent);
    }
    if (RefusedByConnection(3, quiet) || !CheckCutLimits() || RefusedByTemperature(quiet)) return 1;
    for (const ProgramStep& step : m_pOpMode->steps)
        if (step.dwEnable && RefusedByRange(step.dVoltage, step.dCurrent, FALSE)) return 1;
    // The run flag stays as it was until the first step is under way: the tick must not see a
    // half-started run.
    const int flag = m_nRunFlag.load();
    // NextProgramStep sets up the first step; BeginRunDisplay and BeginRunState then take
    // m_nRunState as it was left. On failure the earlier run flag is put back.
    if (!NextProgramStep(0, quiet, 1)) {
        m_nRunFlag = flag;
        return 1;
    }
    BeginRunDisplay(m_nRunState, vMin, vMax, aMax + 10);
    // One bar unit per enabled step plus one: three enabled steps give a range of 4.
    SetProgressRange(OPW_PROGRAM_BAR, enabled + 1);
    SetProgress(OPW_PROGRAM_BAR, 0);
    BeginRunState(m_nRunState, 3);
    return 0;
}

// Pause and continue

int COperationWnd::PauseResume() {
    // The unit path is taken only when the unit is connected and its output is in use.
    const BOOL unit = IsUnitConnected() && m_bUnitOutput;
    // A held resume checks the start conditions again, with the error code base chosen by run
    // state; here a hot heatsink on boards from 22 refuses, unlike at a start.
    if (m_bHeldResume) {
        const int first = m_nRunState == RUN_STATE_RESTORATION ? 1 : (m_nRunState == RUN_STATE_DISCHARGE ? 2 : 3);
        if (RefusedByConnection(first, FALSE) || !CheckCutLimits()) return 1;
        if (BoardFrom22() && m_bHeatsink) {
            ReportError(102);
            Popup(27, FALSE);
            return 1;
        }
        // A discharge held with the attached unit is continued as a user pause is, through the unit.
        const BOOL stepDischarges = IsProgramState(m_nRunState) &&
                                    m_pOpMode->steps[m_nRunState - RUN_STATE_STEP1].dwDirection == 1;
        // Only the hold is cleared and 1 returned: the output is not switched on here.
        if ((m_nRunState == RUN_STATE_DISCHARGE || stepDischarges) && IsUnitConnected()) {
            m_bHeldResume = 0;
            return 1;
        }
        if (m_bResendOnResume) {
            // A program edit made while held: its set-up goes out with the output on.
            CRoundPause pause(*this, TRUE);
            m_bResendOnResume = 0;
            if (!ResendStep(m_nRunState)) return 1;
        } else if (!CmdSet15(m_pMicomPort, 1)) {
            Popup(20, FALSE);
            return 1;
        }
        m_bHeldResume = 0;
        m_bTempPaused = 0;
        m_nPauseCount = 0;
        m_nRunFlag = RUN_RUNNING;
        RestartTick();
        SetPauseButtonText(OPW_PAUSE);
        return 0;
    }
    if (m_nRunFlag.load() == RUN_RUNNING) {
        // The run flag and button text change only when the pause command succeeded; code 202 is
        // reported either way.
        const int ok = unit ? m_pUnit->SendD2(0) : CmdSet16(m_pMicomPort, 0);
        if (ok) {
            SetPauseButtonText(40);
            m_nRunFlag = RUN_PAUSED;
        }
        ReportError(202);
        return ok ? 0 : 1;
    }
    // Idle or any other flag: nothing to pause or continue.
    if (m_nRunFlag.load() != RUN_PAUSED) return 1;
    int ok = 1;
    if (m_bResendOnResume && !m_bTempPaused) {
        // The program edit made while paused goes out now, behind the MCU's pause; under a temperature
        // pause it waits for the gate's resume.
        CRoundPause pause(*this, TRUE);
        m_bResendOnResume = 0;
        ok = ResendStep(m_nRunState);
    }
    // During a temperature pause the output stays off: the temperature gate alone resumes it.
    if (ok && !m_bTempPaused) ok = unit ? m_pUnit->SendD2(1) : CmdSet16(m_pMicomPort, 1);
    // The run returns to running only when every command sent succeeded; code 203 is reported
    // either way.
    if (ok && m_nRunFlag.load() == RUN_PAUSED) {
        SetPauseButtonText(OPW_PAUSE);
        m_nRunFlag = RUN_RUNNING;
        RestartTick();
    }
    ReportError(203);
    return ok ? 0 : 1;
}

// Edits of a run

int COperationWnd::ApplyManualEdit(int quiet) {
    // Returns 1 when applied and 0 when refused or not sent.
    if (!m_pOpMode) return 0;
    const double volts = m_pOpMode->dVoltage, amps = m_pOpMode->dCurrent;
    const BOOL unit = m_bUnitOutput && IsUnitConnected();
    // Unit voltage bounds apply only to a discharge through the unit output.
    if (RefusedByRange(volts, amps, unit && m_nRunState == RUN_STATE_DISCHARGE)) return 0;
    WORD wireVolts, wireAmps;
    McuHundredths(volts, &wireVolts);
    McuHundredths(amps, &wireAmps);
    // The unit path restarts the unit in constant voltage mode. Otherwise voltage goes first and
    // current is sent only when the voltage command succeeded.
    const int ok = unit ? StartOutput(UNIT_MODE_CONSTANT_VOLTAGE, wireVolts, wireAmps, UnitTime(m_pOpMode->dwTime), FALSE)
                        : CmdSet10(m_pMicomPort, wireVolts) && CmdSet11(m_pMicomPort, wireAmps);
    if (!ok) {
        Popup(20, quiet);
        return 0;
    }
    ShowSetValueLabels(volts, amps, m_pOpMode->dwTime);
    for (int bar : {OPW_PROGRAM_BAR, OPW_STEP_BAR}) SetProgressRange(bar, static_cast<int>(m_pOpMode->dwTime) + 1);
    return 1;
}

// E0 and E1: refused while a program runs or out of the settings' range; else sent at once (also when
// idle) and, once the MCU took it, stored and shown.
int COperationWnd::SetRemoteValue(double value, BOOL volts) {
    // Refused while a program runs, so a single-mode run or idle accepts it.
    if (!m_pOpMode || (m_nRunFlag.load() != RUN_IDLE && IsProgramState(m_nRunState)) ||
        !(volts ? CheckSetVoltage(value) : CheckSetCurrent(value)))
        return 0;
    WORD wire;
    McuHundredths(value, &wire);
    // The MCU gets the value first; the record is changed only after the command succeeded.
    if (!(volts ? CmdSet10 : CmdSet11)(m_pMicomPort, wire)) return 0;
    {
        // The record is written between rounds, while the pause object lives.
        CRoundPause pause(*this, TRUE);
        (volts ? m_pOpMode->dVoltage : m_pOpMode->dCurrent) = value;
    }
    SetNumberLabel(volts ? OPW_SET_VOLTAGE : OPW_SET_CURRENT, u"%.01f", value);
    SetNumberLabel(volts ? OPW_G_SET_VOLTAGE : OPW_G_SET_CURRENT, u"%.01f", value);
    return 1;
}

int COperationWnd::SetRemoteVolt(double volts) { return SetRemoteValue(volts, TRUE); }

int COperationWnd::SetRemoteAmp(double amps) { return SetRemoteValue(amps, FALSE); }

// The time is not sent to the MCU: it is only stored and shown, with both bars spanning time + 1.
int COperationWnd::SetRemoteTime(DWORD seconds) {
    if (!m_pOpMode || (m_nRunFlag.load() != RUN_IDLE && IsProgramState(m_nRunState)) || !CheckSetTime(seconds))
        return 0;
    {
        CRoundPause pause(*this, TRUE);
        m_pOpMode->dwTime = seconds;
    }
    SetSetTimeLabel(seconds);
    for (int bar : {OPW_PROGRAM_BAR, OPW_STEP_BAR}) SetProgressRange(bar, static_cast<int>(seconds) + 1);
    return 1;
}

int COperationWnd::SetRemoteStep(int number, const ProgramStep* step) {
    // Step numbers 1 to 6 map to steps[number - 1].
    if (!m_pOpMode || !step || number < 1 || number > 6) return 0;
    const BOOL running = m_nRunFlag.load() != RUN_IDLE;
    if (running && !IsProgramState(m_nRunState)) return 0;
    // The running step keeps the set-up it was started with.
    if (running && number - 1 == m_nRunState - RUN_STATE_STEP1) return 0;
    // Kind 8 is refused here on top of CheckProgramStep.
    if (step->byKind == 8 || step->byKind > 9 || !CheckProgramStep(*step)) return 0;
    CRoundPause pause(*this, TRUE);
    m_pOpMode->steps[number - 1] = *step;
    return 1;
}

void COperationWnd::UndoRemoteEdit(const OpModeRecord& before) {
    if (!m_pOpMode) return;
    WORD wire;
    // Only a changed voltage or current is sent back to the MCU, and only when it converts; the
    // record is then restored whole.
    if (m_pOpMode->dVoltage != before.dVoltage && McuHundredths(before.dVoltage, &wire)) CmdSet10(m_pMicomPort, wire);
    if (m_pOpMode->dCurrent != before.dCurrent && McuHundredths(before.dCurrent, &wire)) CmdSet11(m_pMicomPort, wire);
    const BOOL time = m_pOpMode->dwTime != before.dwTime;
    {
        CRoundPause pause(*this, TRUE);
        *m_pOpMode = before;
    }
    SetNumberLabel(OPW_SET_VOLTAGE, u"%.01f", before.dVoltage);
    SetNumberLabel(OPW_G_SET_VOLTAGE, u"%.01f", before.dVoltage);
    SetNumberLabel(OPW_SET_CURRENT, u"%.01f", before.dCurrent);
    SetNumberLabel(OPW_G_SET_CURRENT, u"%.01f", before.dCurrent);
    // The time label and bars change only when the time differed.
    if (!time) return;
    SetSetTimeLabel(before.dwTime);
    for (int bar : {OPW_PROGRAM_BAR, OPW_STEP_BAR}) SetProgressRange(bar, static_cast<int>(before.dwTime) + 1);
}

int COperationWnd::ApplyProgramEdit(int quiet) {
    // Between rounds: a tick that ends the step in the middle would leave the MCU with a mix of two steps.
    CRoundPause pause(*this, TRUE);
    // Returns 0 unless a program is running or paused.
    if (!m_pOpMode || m_nRunFlag.load() == RUN_IDLE || !IsProgramState(m_nRunState)) return 0;
    DWORD total = 0;
    // The voltage axis range starts at the measured voltage, so it always takes in the present
    // reading.
    double vMin = m_dVoltage, vMax = m_dVoltage, aMax = 0;
    for (const ProgramStep& step : m_pOpMode->steps) {
        if (!step.dwEnable) continue;
        if (!CheckProgramStep(step)) {
            // The first failing enabled step refuses the whole edit; its range box shows only when
            // not quiet, and no value is stored.
            if (!quiet) RefusedByRange(step.dVoltage, step.dCurrent, FALSE);
            return 0;
        }
        total += step.dwTime;
        vMin = std::min(vMin, step.dVoltage);
        vMax = std::max(vMax, step.dVoltage);
        aMax = std::max(aMax, step.dCurrent);
    }
    m_dwProgramTime = total;
    // The current axis gets 5 A above the highest step current; the voltage ends get no margin
    // here.
    SetGraphAxes(FALSE, aMax + 5, vMax, vMin);
    // Under a user or temperature pause the set-up is deferred to the resume, and the labels show
    // the running step's values with the new program time.
    if (m_nRunFlag.load() == RUN_PAUSED || m_bTempPaused) {
        // The output stays off while any pause holds: the set-up goes out when the run resumes.
        m_bResendOnResume = 1;
        const ProgramStep& step = m_pOpMode->steps[m_nRunState - RUN_STATE_STEP1];
        ShowSetValueLabels(step.dVoltage, step.dCurrent, m_dwProgramTime);
    } else if (!ResendStep(m_nRunState)) {
        return 0;
    }
    RequestGraph(GRAPH_REQ_REDRAW);
    return 1;
}
