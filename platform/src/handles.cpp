/*
 * Keeps the process-wide table from handle values to kernel objects, the thread's last-error code,
 * and the sleep and wake steps used under the kernel lock. NewHandle, LookupHandle and
 * ReleaseHandle share one table under its mutex, and each object counts its handles. When that
 * count reaches zero, LastHandleClosed runs under KernelLock after the table lock is released.
 * KernelGuard gathers sleepers woken under the kernel lock and notifies them when it unlocks,
 * sleeps or is destroyed.
 */
#include <atomic>
#include <unordered_map>

#include "internal.h"
#include "qrx/handleapi.h"
#include "qrx/wstr.h"

namespace qrx {
namespace {

struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> map;
    // Handle values are never reused, so a stale handle fails instead of reaching a new object.
    uintptr_t next = 0x1000;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // lives until exit: threads may close handles late
    return *table;
}

thread_local DWORD t_lastError = 0;

}  // namespace

std::mutex& KernelLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

Sleeper& ThisSleeper() {
    // Shared: a guard that woke the thread may notify it after the thread has ended.
    thread_local std::shared_ptr<Sleeper> sleeper = std::make_shared<Sleeper>();
    return *sleeper;
}

KernelGuard::~KernelGuard() {
    if (m_lock.owns_lock()) m_lock.unlock();
    NotifyWoken();
}

void KernelGuard::Wake(Sleeper* s) {
    if (!s || s->woken) return;
    s->woken = true;
    // The woken flag keeps a sleeper from being queued twice, and the shared pointer keeps it
    // alive until NotifyWoken runs.
    m_woken.push_back(s->shared_from_this());
}

void KernelGuard::Unlock() {
    m_lock.unlock();
    NotifyWoken();
}

void KernelGuard::NotifyWoken() {
    for (auto& s : m_woken) s->cond.notify_one();
    m_woken.clear();
}

// Sets the flag and notifies at once, with no guard to queue on.
void WakeLocked(Sleeper* s) {
    if (!s) return;
    s->woken = true;
    s->cond.notify_one();
}

bool KernelGuard::Sleep(Sleeper& s, std::chrono::steady_clock::time_point deadline) {
    NotifyWoken();  // still under the lock: nothing may wait on this thread's going to sleep
    // The loop absorbs spurious wakeups, and a time_point::max deadline waits with no timeout. The
    // method returns whether the thread was woken (false on timeout) and clears the flag for the
    // next wait.
    while (!s.woken) {
        if (deadline == std::chrono::steady_clock::time_point::max())
            s.cond.wait(m_lock);
        else if (s.cond.wait_until(m_lock, deadline) == std::cv_status::timeout)
            break;
    }
    bool woken = s.woken;
    s.woken = false;
    return woken;
}

HANDLE NewHandle(std::shared_ptr<KernelObject> object) {
    auto& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    uintptr_t value = t.next;
    // Values step by 4 from 0x1000, so the first two handles are 0x1000 and 0x1004.
    t.next += 4;
    ++object->handleCount;
    t.map.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
    auto& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.map.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.map.end()) return nullptr;
    return it->second;
}

bool ReleaseHandle(HANDLE h) {
    std::shared_ptr<KernelObject> object;
    bool last = false;
    {
        auto& t = Table();
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.map.find(reinterpret_cast<uintptr_t>(h));
        if (it == t.map.end()) {
            SetError(ERROR_INVALID_HANDLE);
            return false;
        }
        object = std::move(it->second);
        t.map.erase(it);
        // The entry is removed under the table lock, but LastHandleClosed runs afterwards under
        // KernelLock alone, so the two locks are not held together here.
        last = --object->handleCount == 0;
    }
    if (last) {
        std::lock_guard<std::mutex> g(KernelLock());
        object->LastHandleClosed();
    }
    return true;
}

void SetError(DWORD code) { t_lastError = code; }

std::string ToUtf8(const WCHAR* s) {
    if (!s) return {};
    return QrxToUtf8(std::u16string_view(s));
}

}  // namespace qrx

DWORD GetLastError() { return qrx::t_lastError; }

void SetLastError(DWORD code) { qrx::t_lastError = code; }

namespace {
const HANDLE kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
const HANDLE kCurrentProcessPseudoHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-3));
}

BOOL CloseHandle(HANDLE h) {
    // Closing a pseudo-handle is a no-op.
    if (h == kCurrentThreadPseudoHandle || h == kCurrentProcessPseudoHandle) return TRUE;
    return qrx::ReleaseHandle(h) ? TRUE : FALSE;
}

BOOL DuplicateHandle(HANDLE, HANDLE hSource, HANDLE, LPHANDLE lpTarget, DWORD, BOOL, DWORD dwOptions) {
    // The current-thread pseudo-handle duplicates into a real handle of that thread.
    auto object = hSource == kCurrentThreadPseudoHandle ? qrx::LookupWaitableHandle(hSource) : qrx::LookupHandle(hSource);
    // A failed lookup and a null lpTarget both report ERROR_INVALID_HANDLE.
    if (!object || !lpTarget) {
        qrx::SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *lpTarget = qrx::NewHandle(object);
    // The source is closed only after the new handle exists, and the thread pseudo-handle is never
    // released.
    if ((dwOptions & DUPLICATE_CLOSE_SOURCE) && hSource != kCurrentThreadPseudoHandle) qrx::ReleaseHandle(hSource);
    return TRUE;
}
