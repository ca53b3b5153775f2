// An enabled program step, as the program page would store it.
#pragma once

#include "app/Settings.h"

inline ProgramStep Step(DWORD direction, int kind, double volts, double amps, DWORD seconds, WORD capacity = 0) {
    ProgramStep s{};
    s.dwEnable = 1;
    s.dwDirection = direction;
    s.byKind = static_cast<BYTE>(kind);
    s.dVoltage = volts;
    s.dCurrent = amps;
    s.dwTime = seconds;
    s.wCapacity = capacity;
    return s;
}
