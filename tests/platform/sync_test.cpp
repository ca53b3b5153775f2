/*
 * Exercises a Win32-style synchronization layer on Linux: events, semaphores, mutexes, single and
 * multi-object waits, critical sections and interlocked arithmetic. Zero-timeout waits probe an
 * object's state without blocking. Eventually polls a predicate with a bound, and ThreadTid,
 * Sleeping and AllBlocked read /proc so a test signals only after its waiters are parked in the
 * kernel. VoluntarySwitches reads /proc as well, to count how often bystander threads were woken
 * while unrelated objects changed.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DeviceRoot.h"
#include "windows.h"

namespace {

using namespace std::chrono_literals;

// Polls up to 10000 times with a 1 ms sleep between tries, so it gives up after roughly ten
// seconds or more. It returns true at the first success.
template <class F>
bool Eventually(F done) {
    for (int i = 0; i < 10000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    // One more check after the loop, so a condition reached during the last sleep still counts.
    return done();
}

// This is the kernel thread id, which names the thread's directory under /proc/self/task. It is
// not the Win32 thread id.
pid_t ThreadTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The state letter follows ") " after the name in the stat line, and rfind tolerates a ')' inside
// the name. For "12 (a)b) S 1 …", close is the last ')' and close + 2 holds 'S'. An unreadable
// file gives an empty string and therefore false.
bool Sleeping(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// True once every thread sits blocked in its wait: two full passes where all of them sleep, as
// nothing else in the test wakes them.
bool AllBlocked(const std::vector<std::atomic<pid_t>>& tids) {
    // A single miss resets the count, so two consecutive polls must both see every thread asleep.
    int passes = 0;
    return Eventually([&] {
        for (const auto& t : tids) {
            // A tid of 0 means that thread has not yet stored its id.
            if (t == 0 || !Sleeping(t)) {
                passes = 0;
                return false;
            }
        }
        return ++passes >= 2;
    });
}

TEST(Events, ManualResetReleasesAllAndStaysSetAutoResetReleasesOne) {
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE single = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(manual && single);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(manual, 0));

    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&] {
            if (WaitForSingleObject(manual, INFINITE) == WAIT_OBJECT_0) ++woken;
        });
    }
    // Waiters may arrive after this set, but a manual-reset event stays set, so late arrivals
    // still pass.
    EXPECT_TRUE(SetEvent(manual));
    for (auto& t : threads) t.join();
    EXPECT_EQ(3, woken.load());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manual, 0));
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(manual, 0));

    threads.clear();
    std::atomic<int> singles{0};
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            if (WaitForSingleObject(single, INFINITE) == WAIT_OBJECT_0) ++singles;
        });
    }
    // Two waiters share one auto-reset event, so a single set releases exactly one of them,
    // whichever one it is.
    EXPECT_TRUE(SetEvent(single));
    EXPECT_TRUE(Eventually([&] { return singles == 1; }));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(single, 0));  // consumed by the one waiter
    EXPECT_EQ(1, singles.load());
    // A second set frees the remaining waiter, so the join below cannot hang.
    EXPECT_TRUE(SetEvent(single));
    for (auto& t : threads) t.join();
    EXPECT_EQ(2, singles.load());

    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    CloseHandle(manual);
    CloseHandle(single);
}

TEST(Events, PulseReleasesTheWaitersOfThatMomentAndLeavesItReset) {
    // The same check runs once for a manual-reset event and once for an auto-reset event.
    for (BOOL manualReset : {TRUE, FALSE}) {
        HANDLE event = CreateEventW(nullptr, manualReset, FALSE, nullptr);
        EXPECT_TRUE(PulseEvent(event));  // nobody waiting: nothing remains set
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));

        std::vector<std::atomic<pid_t>> tids(3);
        std::atomic<int> released{0};
        std::vector<std::thread> threads;
        for (auto& tid : tids) {
            threads.emplace_back([&] {
                tid = ThreadTid();
                if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) ++released;
            });
        }
        // A pulse reaches only the threads already waiting, so a thread that arrived late would
        // miss it and skew the count.
        ASSERT_TRUE(AllBlocked(tids));
        EXPECT_TRUE(PulseEvent(event));
        // The manual-reset event frees all three waiters, while the auto-reset event frees one.
        int expected = manualReset ? 3 : 1;
        EXPECT_TRUE(Eventually([&] { return released == expected; })) << "manual " << manualReset;
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
        EXPECT_EQ(expected, released.load());
        while (released < 3) {  // let the rest go, one set at a time for the auto-reset event
            int before = released;
            SetEvent(event);
            // Waiting for each release before the next set keeps sets from merging on an
            // already-set auto-reset event.
            ASSERT_TRUE(Eventually([&] { return released > before; }));
        }
        for (auto& t : threads) t.join();
        CloseHandle(event);
    }
}

TEST(Semaphores, CountsLimitsAndPreviousCount) {
    // Clearing the error first proves that the code checked below comes from this call.
    SetLastError(0);
    EXPECT_EQ(nullptr, CreateSemaphoreW(nullptr, -1, 3, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    // An initial count of 4 exceeds the maximum of 3, and a maximum of 0 is rejected.
    EXPECT_EQ(nullptr, CreateSemaphoreW(nullptr, 4, 3, nullptr));
    EXPECT_EQ(nullptr, CreateSemaphoreW(nullptr, 0, 0, nullptr));

    HANDLE sem = CreateSemaphoreW(nullptr, 1, 3, nullptr);
    ASSERT_NE(nullptr, sem);
    LONG previous = -1;
    // 1 + 2 reaches the maximum of exactly 3, and previous receives the old count of 1.
    EXPECT_TRUE(ReleaseSemaphore(sem, 2, &previous));
    EXPECT_EQ(1, previous);
    // 3 + 1 exceeds the maximum, so the post fails and the count stays at 3, as the three takes
    // below show.
    EXPECT_FALSE(ReleaseSemaphore(sem, 1, &previous));
    EXPECT_EQ(ERROR_TOO_MANY_POSTS, GetLastError());
    EXPECT_FALSE(ReleaseSemaphore(sem, 0, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(sem, 0)) << i;
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(sem, 0));

    // A waiter is released by a post from another thread.
    std::thread poster([&] { ReleaseSemaphore(sem, 1, nullptr); });
    // The count is 0 here, so this wait returns only after the poster's release, whichever thread
    // runs first.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(sem, INFINITE));
    poster.join();
    CloseHandle(sem);

    HANDLE wide = CreateSemaphoreW(nullptr, 1, INT32_MAX, nullptr);
    // 1 + INT32_MAX does not fit in a LONG. Releasing INT32_MAX - 1 reaches exactly INT32_MAX.
    EXPECT_FALSE(ReleaseSemaphore(wide, INT32_MAX, &previous));  // would overflow the count
    EXPECT_EQ(ERROR_TOO_MANY_POSTS, GetLastError());
    EXPECT_TRUE(ReleaseSemaphore(wide, INT32_MAX - 1, &previous));
    EXPECT_EQ(1, previous);
    CloseHandle(wide);
}

TEST(Mutexes, RecursiveOwnershipAndNotOwner) {
    // The creating thread owns the mutex once, and the wait below raises the recursion to 2.
    HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m, 0));  // owner may take it again
    std::thread other([&] {
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(m, 0));
        EXPECT_FALSE(ReleaseMutex(m));
        EXPECT_EQ(ERROR_NOT_OWNER, GetLastError());
    });
    other.join();
    // This release lowers the count from 2 to 1, so another thread still cannot take the mutex.
    EXPECT_TRUE(ReleaseMutex(m));
    std::thread stillHeld([&] { EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(m, 0)); });
    stillHeld.join();
    EXPECT_TRUE(ReleaseMutex(m));
    // The count is 0 and the mutex has no owner, so a further release fails.
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(ERROR_NOT_OWNER, GetLastError());
    std::thread takes([&] {
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m, 0));
        EXPECT_TRUE(ReleaseMutex(m));
    });
    takes.join();
    CloseHandle(m);
}

// The thread routine takes the mutex and ends without releasing it.
DWORD WINAPI TakeAndLeave(LPVOID param) {
    WaitForSingleObject(static_cast<HANDLE>(param), INFINITE);
    return 0;
}

TEST(Mutexes, OwnerEndingAbandonsTheMutex) {
    HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, TakeAndLeave, m, 0, nullptr);
    // Waiting on the thread handle makes sure the owner has ended before the mutex is probed.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, INFINITE));
    // The acquisition that reports abandonment still grants ownership to this thread.
    EXPECT_EQ(WAIT_ABANDONED, WaitForSingleObject(m, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m, 0));  // owned now, and the mark is gone
    std::thread other([&] { EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(m, 0)); });
    other.join();
    EXPECT_TRUE(ReleaseMutex(m));
    // Two releases match the two acquisitions above.
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(thread);

    // Also for threads the layer did not start, and reported at the mutex's index.
    std::thread foreign([&] { EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m, 0)); });
    foreign.join();
    HANDLE idle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE both[2] = {idle, m};
    // Index 0 is the unsignalled event, so the abandonment is reported as WAIT_ABANDONED + 1, and
    // this thread becomes the owner.
    EXPECT_EQ(WAIT_ABANDONED + 1, WaitForMultipleObjects(2, both, FALSE, 0));
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(idle);
    CloseHandle(m);
}

TEST(Waits, AnyTakesTheLowestSignalledIndex) {
    HANDLE e[3];
    // The events are auto-reset, so each satisfied wait-any consumes only the event it returns.
    for (auto& h : e) h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    SetEvent(e[1]);
    SetEvent(e[2]);
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(3, e, FALSE, 0));
    EXPECT_EQ(WAIT_OBJECT_0 + 2, WaitForMultipleObjects(3, e, FALSE, 0));  // only e[1] was consumed
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(3, e, FALSE, 0));
    std::thread setter([&] { SetEvent(e[0]); });
    // This blocks until the setter sets e[0], the lowest index.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(3, e, FALSE, INFINITE));
    setter.join();
    for (auto& h : e) CloseHandle(h);
}

TEST(Waits, AllTakesEverythingAtOnceOrNothing) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE sem = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    HANDLE pair[2] = {event, sem};

    // A vector of one lets AllBlocked be reused for a single waiter.
    std::vector<std::atomic<pid_t>> tid(1);
    std::atomic<DWORD> result{0xDEAD};
    std::thread waiter([&] {
        tid[0] = ThreadTid();
        result = WaitForMultipleObjects(2, pair, TRUE, INFINITE);
    });
    // The waiter must already be blocked, or the check below would not test partial acquisition.
    ASSERT_TRUE(AllBlocked(tid));
    SetEvent(event);
    // The waiter must not hold the event while the semaphore is still missing.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
    // This restores the event consumed just above, so both objects are available to the waiter.
    SetEvent(event);
    ReleaseSemaphore(sem, 1, nullptr);
    waiter.join();
    EXPECT_EQ(WAIT_OBJECT_0, result.load());
    // A satisfied wait-all consumed both objects.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(sem, 0));

    HANDLE twice[2] = {event, event};
    // The same handle appearing twice in a wait-all is rejected.
    EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(2, twice, TRUE, 0));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    CloseHandle(event);
    CloseHandle(sem);
}

// How often the thread blocked again after running: each wake of a blocked thread counts one.
long VoluntarySwitches(pid_t tid) {
    // Returns -1 if the file cannot be read or has no such line.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

// Returning wParam + 1 lets the sender check each round trip, since round i expects i + 1.
LRESULT CALLBACK Answer(HWND, UINT msg, WPARAM wParam, LPARAM) { return msg == WM_APP ? wParam + 1 : 0; }

TEST(Waits, AChangeWakesOnlyTheThreadsWaitingForIt) {
    constexpr int kRounds = 100;
    HANDLE never = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Bystanders: one waits on an event nobody sets, one for messages nobody sends it.
    std::vector<std::atomic<pid_t>> tids(2);
    std::atomic<DWORD> quiet{0};
    std::thread onEvent([&] {
        tids[0] = ThreadTid();
        WaitForSingleObject(never, INFINITE);
    });
    std::thread onQueue([&] {
        MSG m;
        // PM_NOREMOVE creates the thread's message queue before its id is published, so the later
        // PostThreadMessageW has a target.
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
        quiet = GetCurrentThreadId();
        tids[1] = ThreadTid();
        GetMessageW(&m, nullptr, 0, 0);
    });
    // The traffic: events set back and forth, and messages sent to another thread's window.
    std::thread echo([&] {
        for (int i = 0; i < kRounds; ++i) {
            WaitForSingleObject(ping, INFINITE);
            SetEvent(pong);
        }
    });
    std::atomic<HWND> window{nullptr};
    std::thread owner([&] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = Answer;
        wc.lpszClassName = u"WakeTarget";
        RegisterClassW(&wc);
        HWND h = CreateWindowExW(0, u"WakeTarget", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        window = h;
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
        DestroyWindow(h);
    });
    ASSERT_TRUE(Eventually([&] { return window.load() != nullptr; }));
    // The baseline is taken only once the bystanders are parked, so their startup switches are not
    // counted.
    ASSERT_TRUE(AllBlocked(tids));
    const long before[2] = {VoluntarySwitches(tids[0]), VoluntarySwitches(tids[1])};
    for (int i = 0; i < kRounds; ++i) {
        SetEvent(ping);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pong, 10000));
        ASSERT_EQ(i + 1, SendMessageW(window, WM_APP, i, 0));
    }
    // Each round wakes echo and owner. A bystander woken on every round would exceed the bound of
    // kRounds / 10 = 10.
    for (int i = 0; i < 2; ++i) EXPECT_LT(VoluntarySwitches(tids[i]) - before[i], kRounds / 10) << "bystander " << i;

    SetEvent(never);
    // WM_QUIT makes GetMessageW return 0, which ends onQueue and the owner's message loop.
    PostThreadMessageW(quiet, WM_QUIT, 0, 0);
    PostMessageW(window, WM_QUIT, 0, 0);
    for (auto* t : {&onEvent, &onQueue, &echo, &owner}) t->join();
    for (HANDLE h : {never, ping, pong}) CloseHandle(h);
}

class WaitErrors : public DeviceRootTest {};

TEST_F(WaitErrors, BadCountsAndHandlesFail) {
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // This builds MAXIMUM_WAIT_OBJECTS + 1 copies of one manual-reset event that is already set.
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, event);
    EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(0, many.data(), FALSE, 0));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, 0));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    // Exactly the limit is accepted, and a wait-any allows duplicate handles, unlike the wait-all
    // above.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0));

    HANDLE withBad[2] = {event, reinterpret_cast<HANDLE>(0x7777777)};
    // Index 0 is signalled, yet the whole call fails, so every handle is validated before any
    // object is checked.
    EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(2, withBad, FALSE, 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());

    HANDLE file = CreateFileW(u"\\NAND Flash\\w.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    // A file handle opened in the device root is not a waitable object here.
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(file, 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    CloseHandle(file);

    CloseHandle(event);
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(event, 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST(CriticalSections, RecursiveAndGuardedAgainstForeignLeave) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // The holder may enter again, which makes the recursion count 2.
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    // A foreign Leave must not lower the count. The lambda then reports whether another thread
    // could enter.
    auto tryOther = [&] {
        BOOL got = FALSE;
        std::thread t([&] {
            LeaveCriticalSection(&cs);  // not the holder: must change nothing
            got = TryEnterCriticalSection(&cs);
            if (got) LeaveCriticalSection(&cs);
        });
        t.join();
        return got;
    };
    EXPECT_FALSE(tryOther());
    LeaveCriticalSection(&cs);
    // One leave leaves the count at 1, so the section is still held.
    EXPECT_FALSE(tryOther());
    LeaveCriticalSection(&cs);
    EXPECT_TRUE(tryOther());
    DeleteCriticalSection(&cs);
}

TEST(Interlocked, WrapAndCompare) {
    LONG volatile value = INT32_MAX;
    // Increment and decrement return the new value and wrap across the LONG range. Exchange and
    // compare-exchange return the old value whether or not they stored anything.
    EXPECT_EQ(INT32_MIN, InterlockedIncrement(&value));
    EXPECT_EQ(INT32_MAX, InterlockedDecrement(&value));
    EXPECT_EQ(INT32_MAX, InterlockedExchange(&value, 5));
    EXPECT_EQ(5, InterlockedCompareExchange(&value, 9, 4));  // no match: unchanged
    EXPECT_EQ(5, value);
    EXPECT_EQ(5, InterlockedCompareExchange(&value, 9, 5));
    EXPECT_EQ(9, value);
}

}  // namespace
