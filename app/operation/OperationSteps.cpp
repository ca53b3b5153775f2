// Program steps: the end of a Restoration or Discharge, each step kind's phases, stages and end, the
// change to the next step, and the hand-over of the output to the attached unit.
#include <cstring>

#include "app/MainFrame.h"
#include "app/OperationWnd.h"
#include "app/Settings.h"

#include "OperationInternal.h"

namespace {

// Once a discharge step has passed its start checks, later ones are no longer refused for a battery
// at or below the step voltage, until a charge step is refused.
BYTE s_byDischargeCheck = 0;

const int kRestTicks = 60;
const int kPulseDischargeTicks = 300;
const int kKind5ChargeTicks = 600;
const int kKind5RestTicks = 301;
const DWORD kDvArmSeconds = 11;
const WORD kDvArmAmps = 51;
const double kDvDrop = 0.2;
const int kDvLowTicks = 4;
const DWORD kKind9EndSeconds = 101;
const DWORD kStage2Seconds = 3600;

BOOL IsDischarge(const ProgramStep& step) { return step.dwDirection == 1; }

// Volts or amperes x 100 into *out; 0 when it cannot go on the wire.
BOOL Wire(double value, WORD* out) { return McuHundredths(value, out) != 0; }

}  // namespace

int GetStepFlag1A(DWORD direction, int kind) {
    if (direction != 1) return 1;
    return kind == 1 || kind == 2 ? 0 : 1;
}

int GetStepFlag19(DWORD direction, int kind) {
    if (kind == 1) return 0;
    if (direction == 1) return 1;
    return kind == 3 || kind == 4 || kind == 6 ? 0 : 1;
}

void ResetDischargeCheck() { s_byDischargeCheck = 0; }

BOOL COperationWnd::IsUnitConnected() const { return m_pUnit && m_pUnit->IsUnitConnected(); }

// Returns 1 only when the unit took its settings and, if asked, its switch-on. The MCU's output is
// switched off first, and any failed command stops the chain there.
int COperationWnd::StartOutput(BYTE mode, WORD value1, WORD value2, DWORD time, BOOL switchOn) {
    if (!IsUnitConnected()) return 0;
    // OperationThread skips its SendD3 while this flag is set. The mode, values and time are kept
    // so that the temperature resume in OperationTemp can send the same output again.
    m_bUnitStarting = 1;
    m_byUnitMode = mode;
    m_wUnitValue1 = value1;
    m_wUnitValue2 = value2;
    m_dwUnitTime = time;
    // The MCU lets go first: the two outputs never drive the battery together.
    int ok = CmdSet15(m_pMicomPort, 0) && m_pUnit->SendD1(mode, value1, value2, time);
    // Without switchOn the unit gets only its settings. The output flag is still set once those
    // went through.
    if (ok && switchOn) ok = m_pUnit->SendD2(1);
    if (ok) {
        m_bUnitOutput = 1;
        // ProcessStatus adds one to this count on each round the unit delivers, and CheckStops
        // ends the run once it reaches 5, so a new output starts its count from zero.
        g_byUnitWatchdog = 0;
    }
    m_bUnitStarting = 0;
    return ok;
}

int COperationWnd::StopOutput() {
    if (!m_pUnit || !m_pUnit->SendD2(0)) return 0;
    // Only an acknowledged switch-off ends the unit's output; else the caller tries again.
    m_bUnitOutput = 0;
    return 1;
}

// Each output gets one retry. The `||` stops at the first acknowledged MCU switch-off. The result
// is 0 when the MCU refused twice or the unit could not be switched off.
int COperationWnd::OutputOff() {
    int ok = CmdSet15(m_pMicomPort, 0) || CmdSet15(m_pMicomPort, 0);
    if (m_bUnitOutput) {
        if (!StopOutput() && !StopOutput()) {
            // The unit no longer answers: nothing more to tell it; the user learns it from 10003.
            OutputDebugStringW(u"[OPWND]attached unit did not switch off\r\n");
            // With the flag cleared, ProcessStatus takes the MCU's readings again and CheckStops
            // no longer counts this unit.
            m_bUnitOutput = 0;
            PostEvent(OPW_EVENT_UNIT);
            ok = 0;
        }
    }
    return ok;
}

// The output goes off before the event is posted and the page goes idle. An event of 0 posts
// nothing, which is how quiet callers stay silent.
void COperationWnd::FailToIdle(int event) {
    OutputOff();
    if (event) PostEvent(event);
    SetIdleState();
}

// Only kind 8 shows its stage, counted from 1. For example, step index 2, a charge step of kind 8
// in m_nStage 1 gives "[Program]  [Mode3]  [Restoration]  [Pulse8-2]".
void COperationWnd::SetModeTitle(int index, const ProgramStep& step) {
    WCHAR text[96];
    const WCHAR* direction = IsDischarge(step) ? u"Discharge" : u"Restoration";
    if (step.byKind == 8)
        swprintf(text, 96, u"[%s]  [Mode%01d]  [%s]  [Pulse%01d-%01d]", u"Program", index + 1, direction,
                 static_cast<int>(step.byKind), m_nStage + 1);
    else
        swprintf(text, 96, u"[%s]  [Mode%01d]  [%s]  [Pulse%01d]", u"Program", index + 1, direction,
                 static_cast<int>(step.byKind));
    SetLabel(OPW_MODE_TITLE, text);
}

// Rebuilds the live state of a step from its logged rows, one row per call in order, with t as the
// step's seconds. Only charge steps of kinds 8 and 6 keep stage and dV state. Unlike
// EvaluateChargeStep, it needs no commands and ends nothing.
void ReplayStepRow(const ProgramStep& step, const LogRow& row, DWORD t, StepReplay* s) {
    if (t <= 1) *s = StepReplay{};
    else if (row.pulse != s->pulse) s->phaseRows = 0;
    s->pulse = row.pulse;
    ++s->phaseRows;
    if (step.dwDirection != 0) return;
    if (step.byKind == 8) {
        if (s->stage == 0 && row.volts >= step.dVoltage) {
            s->stage = 1;
        } else if (s->stage == 1 && row.amps <= step.dCurrent * 0.09) {
            s->stage = 2;
            s->stageMark = t;
        }
    } else if (step.byKind == 6) {
        if (!s->dvArmed) {
            // Rounding the current to hundredths gives the same test as the raw reading. 0.51 A
            // gives 51.5 and arms; 0.50 A gives 50.5 and does not.
            if (t >= kDvArmSeconds && row.amps * 100 + 0.5 >= kDvArmAmps) {
                s->dvArmed = 1;
                s->lowTicks = 0;
                s->peakVolts = row.volts;
            }
        } else {
            if (row.volts > s->peakVolts) s->peakVolts = row.volts;
            if (row.volts < s->peakVolts - kDvDrop) ++s->lowTicks;
            else s->lowTicks = 0;
        }
    }
}

// Returns 0 when the step's output was set up again, nonzero when not. The state of kinds 8 and 6
// comes from the replay; every other kind starts that state at zero.
int COperationWnd::ResumeStepState(const ProgramStep& step, const StepReplay& replay) {
    if (step.byKind == 9) {
        // The limits follow from the capacity. For example, 100 gives 130 Ah and an end current of
        // 2 A.
        m_dAhLimit = 1.3 * step.wCapacity;
        m_dEndCurrent = 0.02 * step.wCapacity;
    }
    m_nStage = step.byKind == 8 ? replay.stage : 0;
    m_dwStageMark = step.byKind == 8 ? replay.stageMark : 0;
    m_bDvArmed = step.byKind == 6 ? replay.dvArmed : 0;
    m_dPeakVolts = step.byKind == 6 ? replay.peakVolts : 0;
    m_nLowTicks = step.byKind == 6 ? replay.lowTicks : 0;
    m_nPulsePhase = 0;
    m_nPhaseTicks = 0;
    m_bDischarge = IsDischarge(step) ? 1 : 0;
    // Only charge steps of kinds 3 to 5 have pulse phases to resume.
    const BOOL pulses = !IsDischarge(step) && step.byKind >= 3 && step.byKind <= 5;
    if (pulses) {
        // The time off was a rest: a resting pulse goes on with the phase after its rest. The discharge
        // phase goes on as it was on the MCU; with the attached unit the cycle starts again.
        const int p = replay.pulse;
        const BOOL discharge = step.byKind != 5 && !IsUnitConnected() && (p == 1 || p == 2);
        m_nPulsePhase = discharge ? 2 : 0;
        // The phase count carries over only for a phase that goes on. For example, p = 0 after 45
        // rows resumes phase 0 at tick 45, while a rest starts its next phase at 0.
        m_nPhaseTicks = p == 0 || (discharge && p == 2) ? replay.phaseRows : 0;
        if (discharge) {
            m_bDischarge = 1;
            // This is the discharge at a third of the current, sent with the output left off. The
            // ternary turns SendOutputSetup's success into this method's 0.
            return SendOutputSetup(0, step.dCurrent / 3, 1, GetStepFlag1A(1, step.byKind), step.byKind == 3 ? 0 : 1,
                                   FALSE)
                       ? 0
                       : 1;
        }
    }
    // A kind 8 step in stage 2 gets 9% of its current again.
    return SetUpStepOutput(step, step.byKind == 8 && m_nStage == 2, FALSE);
}

// Run-state evaluation

void COperationWnd::EvaluateRunState(const McuStatusRecord& status) {
    if (!m_pOpMode) return;
    // Readings come in hundredths. For example, Volt 1234 is 12.34 V.
    const double volts = status.Volt / 100.0;
    const double amps = status.Current / 100.0;
    const int state = m_nRunState;
    if (state == RUN_STATE_RESTORATION) {
        if (m_dwTotalSeconds >= m_pOpMode->dwTime) {
            StopRun(0);
            PostEvent(1000);
            ReportError(210);
        }
        return;
    }
    if (state == RUN_STATE_DISCHARGE) {
        // On models other than Z330, a discharge stands still while OnBatteryHighTemp returns 0,
        // so the temperature gate also holds back its end checks.
        if (!g_bModelZ330 && !OnBatteryHighTemp()) return;
        if (m_dwTotalSeconds >= m_pOpMode->dwTime || volts <= m_pOpMode->dVoltage) {
            StopRun(0);
            PostEvent(1001);
            ReportError(210);
        }
        return;
    }
    if (state < RUN_STATE_STEP1 || state > RUN_STATE_STEP6) return;
    const ProgramStep& step = m_pOpMode->steps[state - RUN_STATE_STEP1];
    // NextProgramStep searches onward from the step after this one.
    if (!step.dwEnable) {
        NextProgramStep(state, 0, 0);
        return;
    }
    if (step.dwDirection == 0) {
        EvaluateChargeStep(state, step, volts, amps, status.Current);
        return;
    }
    if (step.dwDirection != 1) return;
    if (!g_bModelZ330 && !OnBatteryHighTemp()) return;
    const DWORD t = m_dwStepSeconds;
    // Only discharge steps treat a time of 0 as no limit. A charge step's timeUp is true from its
    // first second when its time is 0.
    const BOOL timeUp = step.dwTime > 0 && t >= step.dwTime;
    // Kind 1 ends on time or on falling to its set voltage, when one is set. Kind 2 ends on time,
    // or at once when its voltage is 0. Other discharge kinds are not ended here.
    if ((step.byKind == 1 && (timeUp || (step.dVoltage > 0 && volts <= step.dVoltage))) ||
        (step.byKind == 2 && (timeUp || step.dVoltage == 0)))
        NextProgramStep(state, 0, 0);
}

void COperationWnd::EvaluateChargeStep(int state, const ProgramStep& step, double volts, double amps, WORD rawAmps) {
    const DWORD t = m_dwStepSeconds;
    const BOOL timeUp = t >= step.dwTime;
    BOOL ends = FALSE;
    switch (step.byKind) {
        case 1:
            ends = timeUp || volts >= step.dVoltage;
            break;
        case 2:
            ends = timeUp;
            break;
        case 3:
        case 4:
        case 5:
            if (timeUp) {
                ends = TRUE;
                break;
            }
            // The count goes up before EvaluatePulse, so the first evaluation of a phase sees 1.
            ++m_nPhaseTicks;
            EvaluatePulse(step, volts);
            break;
        case 6:
            if (timeUp) {
                ends = TRUE;
            } else if (!m_bDvArmed) {
                // Detection arms after 11 seconds of the step at 0.51 A or more. The peak starts
                // at the voltage ProcessStatus took from this same record.
                if (t >= kDvArmSeconds && rawAmps >= kDvArmAmps) {
                    m_bDvArmed = 1;
                    m_nLowTicks = 0;
                    m_dPeakVolts = m_dVoltage;
                }
            } else {
                if (m_dVoltage > m_dPeakVolts) m_dPeakVolts = m_dVoltage;
                // The post-increment ends the step on the sixth low reading in a row: the counts 0
                // to 4 pass, 5 > 4 ends. Any reading within 0.2 V of the peak starts the count
                // over.
                if (volts < m_dPeakVolts - kDvDrop) ends = m_nLowTicks++ > kDvLowTicks;
                else m_nLowTicks = 0;
            }
            // Disarming leaves a later kind 6 step to arm afresh.
            if (ends) m_bDvArmed = 0;
            break;
        case 7:
            // Both conditions must hold. For example, a 10 A step at its voltage ends once the
            // current is at or below 5 A.
            ends = timeUp || (volts >= step.dVoltage && amps <= step.dCurrent / 2);
            break;
        case 8:
            if (timeUp) {
                ends = TRUE;
            } else if (m_nStage == 0) {
                if (volts >= step.dVoltage) {
                    m_nStage = 1;
                    SetModeTitle(state - RUN_STATE_STEP1, step);
                }
            } else if (m_nStage == 1) {
                WORD finish;
                // The switch to stage 2 happens only when the current limit of 9% (0.9 A for a 10
                // A step) and flag 19 of 0 both went through; otherwise it is tried again next
                // tick.
                if (amps <= step.dCurrent * 0.09 && Wire(step.dCurrent * 0.09, &finish) &&
                    CmdSet11(m_pMicomPort, finish) && CmdSet19(m_pMicomPort, 0)) {
                    m_nStage = 2;
                    m_dwStageMark = t;
                    SetModeTitle(state - RUN_STATE_STEP1, step);
                }
            } else {
                // Stage 2 ends at 105% of the set voltage (15.12 V for 14.4 V), or 3600 seconds
                // after it began.
                ends = volts >= 1.05 * step.dVoltage || t >= m_dwStageMark + kStage2Seconds;
            }
            break;
        case 9:
            // The current test waits 101 seconds into the step, which keeps the low current at the
            // start from ending it.
            ends = timeUp || m_dAmpHours >= m_dAhLimit || (t >= kKind9EndSeconds && amps <= m_dEndCurrent);
            break;
        default:
            break;
    }
    if (ends) NextProgramStep(state, 0, 0);
}

// Kinds 3 and 4: charge, rest, discharge at a third of the current, rest. Kind 5: charge, rest. A
// change takes effect only when all its commands went through; else it is tried again next tick.
void COperationWnd::EvaluatePulse(const ProgramStep& step, double volts) {
    // Every value is converted first. A failed conversion holds back each change that switches the
    // output on, but not a switch-off.
    const int kind = step.byKind;
    const int ticks = m_nPhaseTicks;
    WORD setVolts = 0, setAmps = 0, thirdAmps = 0;
    const BOOL values = Wire(step.dVoltage, &setVolts) && Wire(step.dCurrent, &setAmps) &&
                        Wire(step.dCurrent / 3, &thirdAmps);
    CMicomPort* port = m_pMicomPort;
    BOOL next = FALSE;
    switch (m_nPulsePhase) {
        case 0:
            // Kind 3 charges up to its voltage, kind 4 for more than 300 ticks and kind 5 for more
            // than 600. A switch-off alone starts the rest.
            if (kind == 3 ? volts >= step.dVoltage : ticks > (kind == 4 ? kPulseDischargeTicks : kKind5ChargeTicks))
                next = CmdSet15(port, 0);
            break;
        case 1:
            if (kind == 5) {
                // Kind 5 goes from its rest straight back to a charge with flag 19 set to 1, so it
                // has no phases 2 and 3.
                if (ticks >= kKind5RestTicks)
                    next = values && CmdSet10(port, setVolts) && CmdSet11(port, setAmps) && CmdSet14(port, 0) &&
                           CmdSet19(port, 1) && CmdSet15(port, 1);
                if (next) {
                    m_nPulsePhase = 0;
                    m_nPhaseTicks = 0;
                }
                return;
            }
            if (ticks <= kRestTicks) break;
            // The attached unit takes kind 3's discharge in constant voltage and kind 4's in
            // constant current, for the time of 300 ticks. On the MCU the two kinds differ in the
            // value and order of flag 19.
            if (IsUnitConnected())
                next = values && StartOutput(kind == 3 ? UNIT_MODE_CONSTANT_VOLTAGE : UNIT_MODE_CONSTANT_CURRENT, 1,
                                             thirdAmps, UnitTime(kPulseDischargeTicks), TRUE);
            else if (kind == 3)
                next = values && CmdSet10(port, 0) && CmdSet11(port, thirdAmps) && CmdSet19(port, 0) &&
                       CmdSet14(port, 1) && CmdSet15(port, 1);
            else
                next = values && CmdSet10(port, 0) && CmdSet11(port, thirdAmps) && CmdSet14(port, 1) &&
                       CmdSet19(port, 1) && CmdSet15(port, 1);
            // m_bDischarge goes into the graph samples.
            if (next) m_bDischarge = 1;
            break;
        case 2:
            // Whichever output delivers the discharge is the one switched off.
            if (ticks > kPulseDischargeTicks) next = m_bUnitOutput ? StopOutput() : CmdSet15(port, 0);
            break;
        case 3:
            // The same length as phase 1's rest: more than 60 ticks.
            if (ticks >= kRestTicks + 1)
                next = values && CmdSet10(port, setVolts) && CmdSet11(port, setAmps) && CmdSet14(port, 0) &&
                       CmdSet19(port, 0) && CmdSet15(port, 1);
            if (next) {
                m_nPulsePhase = 0;
                m_nPhaseTicks = 0;
                m_bDischarge = 0;
            }
            return;
        default:
            return;
    }
    if (next) {
        ++m_nPulsePhase;
        m_nPhaseTicks = 0;
    }
}

// Step changes

int COperationWnd::NextProgramStep(int state, int quiet, int checkStart) {
    // Returns 1 once a step is running. A state of 0 starts from the first enabled step. quiet
    // holds back popups, and checkStart turns on the charge step's start check.
    if (!m_pOpMode) return 0;
    if (state != 0) {
        // The unit is told to stop only while it delivers. Either refusal ends the run, because no
        // step may start on a live output.
        const int off = CmdSet15(m_pMicomPort, 0) && (!m_bUnitOutput || StopOutput());
        if (!off) {
            FailToIdle(quiet ? 0 : OPW_EVENT_NO_ANSWER);
            return 0;
        }
    }
    // from is the index after the current step. For example, step 3 searches from index 3, and
    // STEP6 gives 6, which means no step is left.
    int from;
    if (state == 0) from = 0;
    else if (state >= RUN_STATE_STEP1 && state < RUN_STATE_STEP6) from = state - RUN_STATE_STEP1 + 1;
    else if (state == RUN_STATE_STEP6) from = 6;
    else {
        SetIdleState();
        return 0;
    }
    int index = from;
    while (index < 6 && !m_pOpMode->steps[index].dwEnable) ++index;
    // Reached with nothing enabled: from a start this is a missing program, after a step it is the
    // program's end.
    if (index >= 6) {
        if (state == 0) {
            if (!quiet) PostEvent(OPW_EVENT_NO_STEP);
        } else {
            SetProgress(OPW_PROGRAM_BAR, 100);
            if (state != RUN_STATE_STEP6) SetTimeLabel(OPW_TOTAL_TIME, m_dwTotalSeconds);
            if (!quiet) PostEvent(1002);
            ReportError(210);
        }
        SetIdleState();
        return 0;
    }
    const ProgramStep& step = m_pOpMode->steps[index];
    m_nRunState = index + RUN_STATE_STEP1;
    // These are the same limits ResumeStepState sets.
    if (step.byKind == 9) {
        m_dAhLimit = 1.3 * step.wCapacity;
        m_dEndCurrent = 0.02 * step.wCapacity;
    }
    if (step.byKind == 8) {
        m_nStage = 0;
        m_dwStageMark = 0;
    }
    SetModeTitle(index, step);

    if (!IsDischarge(step)) {
        // A charge step is refused when the battery is already at its voltage. This also clears
        // the discharge flag, so a later discharge step is checked again.
        if (checkStart && m_dVoltage >= step.dVoltage) {
            s_byDischargeCheck = 0;
            ReportError(204);
            FailToIdle(quiet ? 0 : 204);
            return 0;
        }
    } else {
        // For example, a first discharge step at 10.5 V with the battery at 12 V passes and sets
        // the flag. After that, a discharge step is refused only at or above
        // kMaxDischargeStartVolts.
        const BOOL low = m_dVoltage <= step.dVoltage && !s_byDischargeCheck;
        if (!low) s_byDischargeCheck = 1;
        if (low || m_dVoltage >= kMaxDischargeStartVolts) {
            ReportError(205);
            FailToIdle(quiet ? 0 : 205);
            return 0;
        }
    }

    // 1 means a value or the MCU failed, 2 means the unit refused.
    const int failed = SetUpStepOutput(step, FALSE);
    if (failed) {
        // The unit's refusal is told on the UI thread: the popup belongs there.
        FailToIdle(quiet ? 0 : (failed == 2 ? OPW_EVENT_UNIT : OPW_EVENT_NO_ANSWER));
        return 0;
    }
    ShowStep(index, step);
    // This comes after ShowStep, so the new step's seconds start at 0.
    ClearStepTime();
    return 1;
}

// Returns 0 when set up, 1 when a value or the MCU failed, and 2 when the unit refused. Only
// discharge steps go to the attached unit; a discharge of kind 1 runs it in constant voltage, any
// other kind in constant current.
int COperationWnd::SetUpStepOutput(const ProgramStep& step, BOOL stage2, BOOL switchOn) {
    WORD volts, amps;
    const double current = stage2 ? step.dCurrent * 0.09 : step.dCurrent;
    if (!Wire(step.dVoltage, &volts) || !Wire(current, &amps)) return 1;
    if (IsUnitConnected() && IsDischarge(step)) {
        const BYTE mode =
            GetStepFlag19(step.dwDirection, step.byKind) != 1 ? UNIT_MODE_CONSTANT_VOLTAGE : UNIT_MODE_CONSTANT_CURRENT;
        return StartOutput(mode, volts, amps, UnitTime(step.dwTime), switchOn) ? 0 : 2;
    }
    // Stage 2 sends flag 19 as 0, the same as the stage change in EvaluateChargeStep.
    return SendOutputSetup(step.dVoltage, current, static_cast<BYTE>(step.dwDirection),
                           GetStepFlag1A(step.dwDirection, step.byKind),
                           stage2 ? 0 : GetStepFlag19(step.dwDirection, step.byKind), switchOn)
               ? 0
               : 1;
}

// Commands go in a fixed order and stop at the first failure, which leaves the earlier ones
// applied. The output is switched on last, and only when asked.
int COperationWnd::SendOutputSetup(double volts, double amps, BYTE direction, int flag1A, int flag19, BOOL switchOn) {
    WORD wireVolts, wireAmps;
    CMicomPort* port = m_pMicomPort;
    return Wire(volts, &wireVolts) && Wire(amps, &wireAmps) && CmdSet10(port, wireVolts) &&
           CmdSet11(port, wireAmps) && CmdSet14(port, direction) && CmdSet1A(port, flag1A) &&
           CmdSet19(port, flag19) && (!switchOn || CmdSet15(port, 1));
}

void COperationWnd::ShowStep(int index, const ProgramStep& step) {
    // The program bar counts enabled steps. For example, with steps 1 and 3 enabled, index 2 shows
    // 1.
    int ordinal = 0;
    for (int i = 0; i < index; ++i)
        if (m_pOpMode->steps[i].dwEnable) ++ordinal;
    SetProgress(OPW_PROGRAM_BAR, ordinal);
    SetProgressRange(OPW_STEP_BAR, static_cast<int>(step.dwTime) + 1);
    SetProgress(OPW_STEP_BAR, 0);
    // ProcessStatus widens this low and high from the voltage at the step's start.
    m_dStepStartVolts = m_dStepLow = m_dStepHigh = m_dVoltage;
    if (step.byKind == 6) {
        m_dPeakVolts = 0;
        m_bDvArmed = 0;
    }
    ShowSetValueLabels(step.dVoltage, step.dCurrent, m_dwProgramTime);
    m_nPulsePhase = 0;
    m_nPhaseTicks = 0;
    m_bDischarge = IsDischarge(step) ? 1 : 0;
}

// Sends the running step's set-up again without changing the step, its seconds or its stage, so a
// kind 8 step in stage 2 keeps its reduced current. Returns 1 when done. Only the MCU's switch-off
// must succeed here.
int COperationWnd::ResendStep(int state) {
    if (!m_pOpMode || state < RUN_STATE_STEP1 || state > RUN_STATE_STEP6) return 0;
    const int index = state - RUN_STATE_STEP1;
    const ProgramStep& step = m_pOpMode->steps[index];
    if (m_bUnitOutput) StopOutput();
    if (!CmdSet15(m_pMicomPort, 0)) {
        FailToIdle(OPW_EVENT_NO_ANSWER);
        return 0;
    }
    SetModeTitle(index, step);
    const int failed = SetUpStepOutput(step, step.byKind == 8 && m_nStage == 2);
    if (failed) {
        FailToIdle(failed == 2 ? OPW_EVENT_UNIT : OPW_EVENT_NO_ANSWER);
        return 0;
    }
    ShowSetValueLabels(step.dVoltage, step.dCurrent, m_dwProgramTime);
    SetProgressRange(OPW_STEP_BAR, static_cast<int>(step.dwTime) + 1);
    SetProgress(OPW_STEP_BAR, 0);
    m_nPulsePhase = 0;
    m_nPhaseTicks = 0;
    m_bDischarge = IsDischarge(step) ? 1 : 0;
    return 1;
}
