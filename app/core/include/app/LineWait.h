// Waits that guard other threads and programs run on line time (the host clock, never scaled): at a
// high time scale a bound in device time would be over before the other side had a chance.
#pragma once
#include <windows.h>

#include <chrono>
#include <thread>

#include "qrx/host.h"

// Polls until cond() holds or lineMs of line time pass; whether it held.
template <class Cond>
bool WaitLine(Cond cond, DWORD lineMs) {
    const DWORD start = qrx::LineTickCount();
    while (!cond()) {
        if (qrx::LineTickCount() - start >= lineMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Whether the object (a thread, a process) was signalled within lineMs of line time.
inline bool WaitObjectLine(HANDLE object, DWORD lineMs) {
    return WaitLine([object] { return WaitForSingleObject(object, 0) != WAIT_TIMEOUT; }, lineMs);
}
