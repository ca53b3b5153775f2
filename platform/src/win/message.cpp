// Thread message queues: posting, sending between threads, retrieval with WM_PAINT and WM_TIMER
// made when nothing is queued, timers on the device clock, and waits that wake on messages.
#include <algorithm>
#include <atomic>

#include "qrx/handleapi.h"
#include "qrx/synchapi.h"
#include "win/remote.h"
#include "win/win.h"

namespace qrx::win {
namespace {

// Allocated once and never deleted, so the map stays usable from QueueHolder's destructor while a
// thread, or the process, is ending.
std::unordered_map<DWORD, std::shared_ptr<Queue>>& Queues() {  // guarded by KernelLock()
    static auto* map = new std::unordered_map<DWORD, std::shared_ptr<Queue>>;
    return *map;
}

// Process-wide counter that gives each new posted entry its own sequence number, starting at 1.
// Retrieve uses it to find a peeked entry again after the lock was dropped and the list may have
// changed.
std::atomic<unsigned long long> g_postSeq{0};

// Maps a message to the wake-mask bit it counts under. For example, WM_LBUTTONDOWN lies above
// WM_MOUSEMOVE inside the mouse range, so it gives QS_MOUSEBUTTON. Anything outside the key and
// mouse ranges counts as QS_POSTMESSAGE.
DWORD InputClass(UINT msg) {
    if (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) return QS_KEY;
    if (msg == WM_MOUSEMOVE) return QS_MOUSEMOVE;
    if (msg > WM_MOUSEMOVE && msg <= WM_MOUSELAST) return QS_MOUSEBUTTON;
    return QS_POSTMESSAGE;
}

// Due times are device-clock milliseconds. A timer whose due time equals now counts as due.
bool TimerDue(const Queue& q, unsigned long long now) {
    for (const Timer& t : q.timers)
        if (t.due <= now) return true;
    return false;
}

// The thread's queue as a waitable object: signalled while input of the wake mask is there.
class QueueSignal : public KernelObject {
public:
    // Holds the queue only weakly, so the queue can be freed when its thread ends; once it is
    // gone, IsSignaled answers false.
    explicit QueueSignal(std::weak_ptr<Queue> q) : m_queue(std::move(q)) {}
    bool Waitable() const override { return true; }
    // Checks in order sent, posted, quit, paint and timers, each only when its QS_ bit is in
    // wakeMask. MsgWaitForMultipleObjectsEx sets that mask around its wait.
    bool IsSignaled(DWORD) const override {
        auto q = m_queue.lock();
        if (!q) return false;
        DWORD mask = q->wakeMask;
        if ((mask & QS_SENDMESSAGE) && !q->sent.empty()) return true;
        for (const Posted& p : q->posted)
            if (mask & InputClass(p.msg.message)) return true;
        if ((mask & QS_POSTMESSAGE) && q->quit) return true;
        if ((mask & QS_PAINT) && q->paintCount > 0) return true;
        // A due timer has no event of its own, so the device clock is read on every check.
        return (mask & QS_TIMER) && TimerDue(*q, DeviceMonotonicMs());
    }

private:
    std::weak_ptr<Queue> m_queue;
};

// A thread's end releases its queue and its windows, and answers whoever still waits on it.
struct QueueHolder {
    std::shared_ptr<Queue> queue;
    // Windows are forgotten before the kernel lock is taken. Then, under the lock, the queue is
    // marked dead and removed from the map, every pending sender is woken with done set (its
    // result left as it was), and everything queued is dropped.
    ~QueueHolder() {
        if (!queue) return;
        ForgetThreadWindows(queue->thread);
        HANDLE h = nullptr;
        {
            KernelGuard g;
            // QueueOfLocked refuses a dead queue, so anyone still holding a shared_ptr to it can
            // no longer post or send to it.
            queue->dead = true;
            for (auto& item : queue->sent) {
                item->done = true;
                g.Wake(item->waiter);
            }
            queue->sent.clear();
            queue->posted.clear();
            queue->timers.clear();
            Queues().erase(queue->thread);
            h = queue->waitHandle;
            WakeIdleWatchers(g);
        }
        // The wait handle is released only after the guard's scope has ended.
        if (h) ReleaseHandle(h);
    }
};

// Thread-local, so its destructor runs as each thread that touched its queue ends.
thread_local QueueHolder t_queue;
// The cross-thread message this thread is handling, for InSendMessage and ReplyMessage.
thread_local SentItem* t_current = nullptr;
// Time and pen point of the last message Retrieve returned, read by GetMessageTime and
// GetMessagePos.
thread_local DWORD t_lastTime = 0;
thread_local POINT t_lastPos{0, 0};

// lo and hi both 0 mean no range filter; otherwise the range is inclusive, and lo greater than hi
// matches nothing.
bool InRange(UINT msg, UINT lo, UINT hi) { return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi); }

// A null filter matches any message. The value -1 matches only thread messages, which have a null
// window. Any other value must equal the message's window.
bool MatchesWindow(HWND msgWnd, HWND filter) {
    if (!filter) return true;
    if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return msgWnd == nullptr;
    return msgWnd == filter;
}

// The first call wins: a later one, such as the Answer destructor after ReplyMessage, finds done
// set and leaves the earlier result in place.
void Finish(SentItem& item, LRESULT result) {
    KernelGuard g;
    if (item.done) return;
    item.result = result;
    item.done = true;
    g.Wake(item.waiter);
}

// Handles one message sent from another thread (or a task); no lock held. The sender is answered
// however the handler leaves, ExitThread included (0 then).
void HandleSent(const std::shared_ptr<SentItem>& item) {
    // Runs on every way out of HandleSent, exceptions included. It restores the outer t_current
    // for nested sends and answers the sender with result, which stays 0 for tasks and for windows
    // this thread no longer owns.
    struct Answer {
        SentItem& item;
        SentItem* outer = t_current;
        LRESULT result = 0;
        ~Answer() {
            t_current = outer;
            Finish(item, result);
        }
    } answer{*item};
    // Tasks from RunOnThread run without t_current being set, so InSendMessage answers as it did
    // in the outer context.
    if (item->task) {
        item->task();
        return;
    }
    // If the window is gone (owner 0) or now belongs to another thread, no procedure runs and the
    // sender gets 0.
    DWORD owner = ThreadOf(item->hwnd);
    if (owner && owner == GetCurrentThreadId()) {
        t_current = item.get();
        answer.result = CallProc(item->hwnd, item->msg, item->wParam, item->lParam);
    }
}

// Idle watchers are woken only when the thread starts waiting; clearing the flag wakes nobody.
void MarkWaiting(KernelGuard& g, Queue& q, bool waiting) {
    q.waiting = waiting;
    if (waiting) WakeIdleWatchers(g);  // WaitIdle watches for this
}

// ~0 stands for no timer at all, and WaitForChange then sleeps without a deadline.
unsigned long long NextDue(const Queue& q) {
    unsigned long long next = ~0ull;
    for (const Timer& t : q.timers) next = std::min(next, t.due);
    return next;
}

// Waits for a change of the queue or the next timer; kernel lock held through g.
void WaitForChange(KernelGuard& g, Queue& q, unsigned long long seen) {
    // The sleeper is published on the queue before the check, so QueueChanged from a posting
    // thread knows whom to wake.
    Sleeper& sleeper = ThisSleeper();
    q.sleeper = &sleeper;
    sleeper.woken = false;
    // Sleeps only if nothing changed since the caller's snapshot and no sent message waits;
    // otherwise it returns at once so the caller scans again.
    if (q.change == seen && q.sent.empty()) {
        unsigned long long next = NextDue(q);
        MarkWaiting(g, q, true);
        if (next == ~0ull) {
            g.Sleep(sleeper);
        } else {
            unsigned long long now = DeviceMonotonicMs();
            // A timer already due means no sleep: the caller's next scan produces its WM_TIMER.
            // For example, next=5000 and now=4200 sleeps 800 ms.
            if (next > now) {
                // Capped so the span fits a DWORD deadline.
                unsigned long long span = std::min<unsigned long long>(next - now, 0x7FFFFFFFull);
                g.Sleep(sleeper, DeadlineAfter(static_cast<DWORD>(span)));
            }
        }
        MarkWaiting(g, q, false);
    }
    q.sleeper = nullptr;
}

// front is used for TranslateMessage's WM_CHAR. coalesceMove merges a move only with the last
// entry, so a move queued behind a click is never folded into an earlier one.
bool PostEntry(DWORD thread, Posted p, bool front, bool coalesceMove) {
    KernelGuard g;
    auto q = QueueOfLocked(thread);
    if (!q) {
        SetError(ERROR_INVALID_THREAD_ID);
        return false;
    }
    // The merged entry keeps its place and sequence number and takes the newer message;
    // QueueChanged is not called for it.
    if (coalesceMove && !q->posted.empty()) {
        Posted& last = q->posted.back();
        if (last.msg.message == WM_MOUSEMOVE && last.msg.hwnd == p.msg.hwnd) {
            last.msg = p.msg;
            ++q->change;
            return true;
        }
    }
    // The quota check comes after coalescing, so a full queue still absorbs repeated moves.
    if (q->posted.size() >= kMaxPosted) {
        SetError(ERROR_NOT_ENOUGH_QUOTA);
        return false;
    }
    // The sequence number is assigned under the kernel lock.
    p.seq = ++g_postSeq;
    if (front)
        q->posted.push_front(p);
    else
        q->posted.push_back(p);
    ++q->change;
    QueueChanged(g, *q);
    return true;
}

// The time and pen position are taken when the message is made, not from where the input happened.
MSG MakeMsg(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    MSG m{};
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = GetTickCount();
    m.pt = CurrentScreen().PenPosition();
    return m;
}

// The pen was routed when it was queued; the platform routes pen messages when they are read. A
// capture the thread took since then gets it; pen routed to a capture released since then goes to
// the window under it (the next key's tap must not land on the key before). False: not delivered here.
// captured: delivered to this thread's capture.
bool ToCapture(Posted& p, bool& captured) {
    // Changes to hwnd and lParam go into the caller's copy p, which Retrieve then returns.
    MSG& m = p.msg;
    const DWORD self = GetCurrentThreadId();
    Window* to = nullptr;
    DWORD elsewhere = 0;
    captured = false;
    {
        TreeLock g(T().lock);
        // The capture is looked up under the tree lock; a window that is being destroyed counts as
        // no capture.
        Window* c = Find(T().capture);
        if (c && !c->destroying) {
            // A capture held by another thread leaves the message for its own target, unless it
            // was meant only for a capture; then it is dropped.
            if (c->thread != self) return !p.captureOnly;
            to = c;
            captured = true;
        } else if (p.byCapture) {
            Window* w = HitTest(m.pt);
            if (!w || !EnabledChain(w)) return false;
            if (w->thread == self) {
                to = w;
            } else {
                // The message is retargeted to the other thread's window in its client coordinates
                // and posted to that thread below, once the tree lock is free.
                elsewhere = w->thread;
                m.hwnd = w->hwnd;
                POINT o = ScreenOrigin(w);
                // Client coordinates are the screen point minus the window's screen origin, each
                // packed into 16 bits. For example, pt (300,200) with origin (100,50) gives
                // (200,150).
                m.lParam = MAKELPARAM(m.pt.x - o.x, m.pt.y - o.y);
            }
        } else {
            return !p.captureOnly;
        }
        // Retargeted to the capture, or to this thread's own window under the pen, in that
        // window's client coordinates.
        if (to) {
            POINT o = ScreenOrigin(to);
            m.hwnd = to->hwnd;
            m.lParam = MAKELPARAM(m.pt.x - o.x, m.pt.y - o.y);
        }
    }
    if (elsewhere) {
        // Another thread's window is under the pen now: it is that thread's input.
        PostInput(m.hwnd, elsewhere, m.message, m.wParam, m.lParam, m.pt, p.clickActivate);
        return false;
    }
    return true;
}

// The pen over the frame of a captioned window gives it the non-client message of what its
// WM_NCHITTEST answers, at the screen point; the capture always gets client messages.
void ToNonClient(MSG& m) {
    // Only left-button and move messages have a non-client form here; any other message is
    // returned unchanged.
    UINT nc = 0;
    switch (m.message) {
        case WM_MOUSEMOVE:
            nc = WM_NCMOUSEMOVE;
            break;
        case WM_LBUTTONDOWN:
            nc = WM_NCLBUTTONDOWN;
            break;
        case WM_LBUTTONUP:
            nc = WM_NCLBUTTONUP;
            break;
        case WM_LBUTTONDBLCLK:
            nc = WM_NCLBUTTONDBLCLK;
            break;
        default:
            return;
    }
    {
        TreeLock g(T().lock);
        Window* w = Find(m.hwnd);
        // Windows without a frame, and points inside the client rectangle, keep the client
        // message.
        if (!w || !Framed(w->style)) return;
        POINT o = ScreenOrigin(w);
        RECT client{0, 0, w->ClientWidth(), w->ClientHeight()};
        if (PtInRect(&client, POINT{m.pt.x - o.x, m.pt.y - o.y})) return;
    }
    // Sent after the tree lock is released, because the window procedure runs inside this call.
    LRESULT hit = SendMessageW(m.hwnd, WM_NCHITTEST, 0, MAKELPARAM(m.pt.x, m.pt.y));
    // The non-client form carries the hit code in wParam and screen coordinates in lParam.
    if (hit == HTCLIENT) return;
    m.message = nc;
    m.wParam = static_cast<WPARAM>(hit);
    m.lParam = MAKELPARAM(m.pt.x, m.pt.y);
}

// The retrieval of GetMessageW and PeekMessageW.
bool Retrieve(MSG* out, HWND filter, UINT lo, UINT hi, bool remove, bool wait) {
    // Order of service: all sent messages first, then the first posted entry that matches the
    // filters, then WM_QUIT, WM_PAINT and due timers. If wait is set it then sleeps and starts
    // over; otherwise it returns false.
    auto q = CurrentQueue();
    KernelGuard kg;
    for (;;) {
        // Snapshot taken each round; WaitForChange sleeps only if no change happened after it.
        unsigned long long seen = q->change;
        if (!q->sent.empty()) {
            auto item = q->sent.front();
            q->sent.pop_front();
            // Emptying the sent list may leave the thread idle.
            WakeIdleWatchers(kg);
            // Unlocked while the handler runs window code, which may post or send to this or other
            // threads.
            kg.Unlock();
            HandleSent(item);
            kg.Lock();
            continue;
        }
        bool again = false;
        for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
            if (!MatchesWindow(it->msg.hwnd, filter) || !InRange(it->msg.message, lo, hi)) continue;
            // Copied before erasing. When peeking, the entry stays queued and is identified later
            // by its seq.
            Posted p = *it;
            if (remove) {
                q->posted.erase(it);
                WakeIdleWatchers(kg);
            }
            // Unlocked because ToCapture and ToNonClient take the tree lock, may post to other
            // threads and send WM_NCHITTEST.
            kg.Unlock();
            bool captured = false;
            bool deliver = !p.pen || ToCapture(p, captured);
            if (deliver && p.pen && !captured) ToNonClient(p.msg);
            if (!deliver || (p.msg.hwnd && !IsWindow(p.msg.hwnd))) {
                // The window is gone: its messages are dropped.
                kg.Lock();
                // When peeking, the undeliverable entry is still queued and is removed by seq,
                // since the list may have changed while unlocked.
                if (!remove) {
                    auto& list = q->posted;
                    list.erase(std::remove_if(list.begin(), list.end(), [&](const Posted& x) { return x.seq == p.seq; }),
                               list.end());
                }
                // Scans again from the start after dropping an entry.
                again = true;
                break;
            }
            // Activation on click happens only when the message is removed, so peeking does not
            // activate.
            if (remove && p.clickActivate) ClickActivate(p.msg.hwnd);
            *out = p.msg;
            t_lastTime = p.msg.time;
            t_lastPos = p.msg.pt;
            return true;
        }
        if (again) continue;
        // WM_QUIT is produced from a flag regardless of the window and range filters, after any
        // matching posted entries. When peeking, the flag stays set.
        if (q->quit) {
            *out = MakeMsg(nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0);
            if (remove) {
                q->quit = false;
                WakeIdleWatchers(kg);
            }
            return true;
        }
        // Not for the thread-messages-only filter. paintCount is not changed here, so WM_PAINT
        // keeps coming for as long as it stays above zero.
        if (q->paintCount > 0 && InRange(WM_PAINT, lo, hi) && filter != reinterpret_cast<HWND>(intptr_t(-1))) {
            kg.Unlock();
            HWND h = nullptr;
            {
                TreeLock g(T().lock);
                Window* w = FindPaintWindow(q->thread, filter);
                if (w) h = w->hwnd;
            }
            if (h) {
                *out = MakeMsg(h, WM_PAINT, 0, 0);
                t_lastTime = out->time;
                t_lastPos = out->pt;
                return true;
            }
            // No window needs painting: scan again only if the queue changed meanwhile; otherwise
            // go on to timers.
            kg.Lock();
            if (q->change != seen) continue;
        }
        // Of the overdue timers that match the window filter, the one due earliest is chosen.
        if (!q->timers.empty() && InRange(WM_TIMER, lo, hi)) {
            unsigned long long now = DeviceMonotonicMs();
            Timer* best = nullptr;
            for (Timer& t : q->timers) {
                if (t.due > now || !MatchesWindow(t.hwnd, filter)) continue;
                if (!best || t.due < best->due) best = &t;
            }
            if (best) {
                // At most one WM_TIMER per timer: the next one counts from now.
                if (remove) {
                    // Missed periods collapse into one message. For example, elapse 100, due 1000
                    // and now 1350 give one WM_TIMER and a next due time of 1450. When peeking,
                    // due stays as it was, so the same timer comes again.
                    best->due = now + best->elapse;
                    WakeIdleWatchers(kg);
                }
                Timer t = *best;
                kg.Unlock();
                *out = MakeMsg(t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc));
                t_lastTime = out->time;
                t_lastPos = out->pt;
                return true;
            }
        }
        if (!wait) return false;
        WaitForChange(kg, *q, seen);
    }
}

// Maps a virtual key to the character TranslateMessage posts, with no shift state considered:
// letters always come out lower case, so 'Q' (0x51) gives 'q'. Keys without an entry give 0, and
// no WM_CHAR follows.
char16_t CharOfKey(WPARAM vk) {
    if ((vk >= '0' && vk <= '9')) return static_cast<char16_t>(vk);
    if (vk >= 'A' && vk <= 'Z') return static_cast<char16_t>(vk - 'A' + 'a');
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return static_cast<char16_t>('0' + (vk - VK_NUMPAD0));
    switch (vk) {
        case VK_SPACE: return u' ';
        case VK_RETURN: return u'\r';
        case VK_BACK: return 8;
        case VK_TAB: return u'\t';
        case VK_ESCAPE: return 0x1B;
        case VK_MULTIPLY: return u'*';
        case VK_ADD: return u'+';
        case VK_SUBTRACT: return u'-';
        case VK_DECIMAL: return u'.';
        case VK_DIVIDE: return u'/';
        case 0xBA: return u';';
        case 0xBB: return u'=';
        case 0xBC: return u',';
        case 0xBD: return u'-';
        case 0xBE: return u'.';
        case 0xBF: return u'/';
        case 0xC0: return u'`';
        case 0xDB: return u'[';
        case 0xDC: return u'\\';
        case 0xDD: return u']';
        case 0xDE: return u'\'';
        default: return 0;
    }
}

}  // namespace

// Created on first use by the calling thread.
std::shared_ptr<Queue> CurrentQueue() {
    if (t_queue.queue) return t_queue.queue;
    auto q = std::make_shared<Queue>();
    q->thread = GetCurrentThreadId();
    // The signal points back only weakly, so the queue and its signal do not keep each other
    // alive; waitHandle lets MsgWaitForMultipleObjectsEx wait on the queue.
    q->signal = std::make_shared<QueueSignal>(q);
    q->waitHandle = NewHandle(q->signal);
    {
        // Registered under the kernel lock so other threads can find it to post or send.
        std::lock_guard<std::mutex> g(KernelLock());
        Queues()[q->thread] = q;
    }
    t_queue.queue = q;
    return q;
}

// The caller must hold the kernel lock. Dead queues count as missing.
std::shared_ptr<Queue> QueueOfLocked(DWORD thread) {
    auto& map = Queues();
    auto it = map.find(thread);
    if (it == map.end() || it->second->dead) return nullptr;
    return it->second;
}

// A snapshot of the live queues; the caller holds the kernel lock.
std::vector<std::shared_ptr<Queue>> AllQueuesLocked() {
    std::vector<std::shared_ptr<Queue>> out;
    for (auto& [id, q] : Queues())
        if (!q->dead) out.push_back(q);
    return out;
}

// Clamped at zero: a count of 0 with delta -1 stays 0.
void AdjustPaintCount(DWORD thread, int delta) {
    KernelGuard g;
    auto q = QueueOfLocked(thread);
    if (!q) return;
    q->paintCount = std::max(0, q->paintCount + delta);
    ++q->change;
    // Only another thread can be waiting for the paint; the calling one finds it on its next look.
    if (delta > 0 && thread != GetCurrentThreadId())
        QueueChanged(g, *q);
    else
        WakeIdleWatchers(g);
}

// Clamped at zero like paintCount; the change counter is not bumped.
void AdjustWindowCount(DWORD thread, int delta) {
    KernelGuard g;
    auto q = QueueOfLocked(thread);
    if (!q) return;
    q->windowCount = std::max(0, q->windowCount + delta);
    WakeIdleWatchers(g);  // a thread without windows no longer needs to wait to count as idle
}

// Every message in the mouse range is marked as pen input and goes through ToCapture when read;
// only WM_MOUSEMOVE is coalesced.
bool PostInput(HWND hwnd, DWORD thread, UINT msg, WPARAM wParam, LPARAM lParam, POINT pt, bool clickActivate,
               bool captureOnly, bool byCapture) {
    Posted p;
    p.msg.hwnd = hwnd;
    p.msg.message = msg;
    p.msg.wParam = wParam;
    p.msg.lParam = lParam;
    p.msg.time = GetTickCount();
    p.msg.pt = pt;
    p.clickActivate = clickActivate;
    p.pen = msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST;
    p.captureOnly = captureOnly;
    p.byCapture = byCapture;
    return PostEntry(thread, p, false, msg == WM_MOUSEMOVE);
}

// On its own thread the task runs at once. Otherwise it is queued as a notify item with no waiter
// and runs when the target handles its sent messages. False means there is no live queue there,
// and the task never runs.
bool RunOnThread(DWORD thread, std::function<void()> task) {
    if (thread == GetCurrentThreadId()) {
        task();
        return true;
    }
    auto item = std::make_shared<SentItem>();
    item->notify = true;
    item->task = std::move(task);
    KernelGuard g;
    auto q = QueueOfLocked(thread);
    if (!q) return false;
    q->sent.push_back(item);
    ++q->change;
    QueueChanged(g, *q);
    return true;
}

// Drops only timers of the listed windows; thread timers (null window) stay.
void KillWindowTimers(DWORD thread, const std::vector<HWND>& windows) {
    KernelGuard g;
    auto q = QueueOfLocked(thread);
    if (!q) return;
    auto& list = q->timers;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Timer& t) {
                                  return t.hwnd && std::find(windows.begin(), windows.end(), t.hwnd) != windows.end();
                              }),
               list.end());
    WakeIdleWatchers(g);  // a due timer gone may leave the thread idle
}

// A set quit flag and timers not yet due leave a queue idle.
bool QueueIdle(const Queue& q, unsigned long long nowMs) {
    return q.posted.empty() && q.sent.empty() && q.paintCount == 0 && !TimerDue(q, nowMs);
}

// Accessed only under the kernel lock and never freed.
std::vector<Sleeper*>& IdleWatchersLocked() {
    static auto* list = new std::vector<Sleeper*>;
    return *list;
}

void WakeIdleWatchers(KernelGuard& g) {
    for (Sleeper* s : IdleWatchersLocked()) g.Wake(s);
}

// Wakes the owner sleeping in WaitForChange or WaitSentDone, signals waits on its handle, and
// wakes idle watchers.
void QueueChanged(KernelGuard& g, Queue& q) {
    g.Wake(q.sleeper);
    if (q.signal) ObjectChanged(g, *q.signal);
    WakeIdleWatchers(g);
}

}  // namespace qrx::win

using namespace qrx::win;
using qrx::SetError;

// For broadcast, top-level windows are collected under the tree lock and posted to after it is
// released; individual failures are ignored and TRUE is returned.
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (hWnd == HWND_BROADCAST) {
        std::vector<std::pair<HWND, DWORD>> targets;
        {
            TreeLock g(T().lock);
            for (HWND h : T().top)
                if (Window* w = Find(h)) targets.emplace_back(h, w->thread);
        }
        for (auto& [h, thread] : targets) {
            Posted p;
            p.msg = MakeMsg(h, Msg, wParam, lParam);
            PostEntry(thread, p, false, false);
        }
        return TRUE;
    }
    // A null window means a thread message to the caller itself.
    if (!hWnd) return PostThreadMessageW(GetCurrentThreadId(), Msg, wParam, lParam);
    if (remote::Foreign(hWnd))
        return remote::Call(remote::Op::Post, hWnd, static_cast<LONG_PTR>(Msg), static_cast<LONG_PTR>(wParam), lParam)
                   ? TRUE
                   : FALSE;
    DWORD thread = ThreadOf(hWnd);
    if (!thread) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Posted p;
    p.msg = MakeMsg(hWnd, Msg, wParam, lParam);
    if (!PostEntry(thread, p, false, false)) {
        // A missing queue for the window's thread is reported as a bad window.
        if (GetLastError() == ERROR_INVALID_THREAD_ID) SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// Posting to itself creates the caller's queue first. Another thread must already have one, or
// ERROR_INVALID_THREAD_ID results.
BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (idThread == GetCurrentThreadId()) CurrentQueue();
    Posted p;
    p.msg = MakeMsg(nullptr, Msg, wParam, lParam);
    return PostEntry(idThread, p, false, false) ? TRUE : FALSE;
}

// For broadcast, each top-level window is sent to in turn; results are discarded and 0 is
// returned.
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (hWnd == HWND_BROADCAST) {
        std::vector<HWND> targets;
        {
            TreeLock g(T().lock);
            targets = T().top;
        }
        for (HWND h : targets) SendMessageW(h, Msg, wParam, lParam);
        return 0;
    }
    if (remote::Foreign(hWnd))
        return remote::Call(remote::Op::Send, hWnd, static_cast<LONG_PTR>(Msg), static_cast<LONG_PTR>(wParam), lParam);
    DWORD thread = ThreadOf(hWnd);
    if (!thread) {
        // The desktop has no owning thread and is answered by DefWindowProcW.
        if (hWnd == kDesktop) return DefWindowProcW(hWnd, Msg, wParam, lParam);
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Same thread: the procedure is called directly, with t_current cleared so InSendMessage
    // answers FALSE inside it.
    if (thread == GetCurrentThreadId()) {
        SentItem* outer = t_current;
        t_current = nullptr;
        LRESULT r = CallProc(hWnd, Msg, wParam, lParam);
        t_current = outer;
        return r;
    }
    CurrentQueue();  // before the target can answer with a send of its own, this thread needs its queue
    auto item = std::make_shared<SentItem>();
    item->hwnd = hWnd;
    item->msg = Msg;
    item->wParam = wParam;
    item->lParam = lParam;
    {
        qrx::KernelGuard g;
        auto target = QueueOfLocked(thread);
        // A target whose queue is gone yields 0 with no error set.
        if (!target) return 0;
        target->sent.push_back(item);
        ++target->change;
        QueueChanged(g, *target);
    }
    // Blocks, handling sends to this thread meanwhile, until the target answers or ends.
    return qrx::win::WaitSentDone(item);
}

namespace qrx::win {

// Messages sent to this thread meanwhile are handled, so two threads sending to each other do not
// lock up.
LRESULT WaitSentDone(const std::shared_ptr<SentItem>& item) {
    // Sets up the caller's queue and its per-thread sleeper before taking the lock.
    auto me = CurrentQueue();
    Sleeper& sleeper = ThisSleeper();
    KernelGuard g;
    for (;;) {
        // Again on every round: a message handled meanwhile may have waited for a reply of its own.
        item->waiter = &sleeper;
        // The done test comes after the sleeper is set, under the lock, so Finish either finds the
        // waiter or is seen here.
        me->sleeper = &sleeper;
        sleeper.woken = false;
        if (item->done) break;
        if (!me->sent.empty()) {
            auto mine = me->sent.front();
            me->sent.pop_front();
            WakeIdleWatchers(g);
            g.Unlock();
            try {
                HandleSent(mine);
            } catch (...) {  // ExitThread in the handler: nothing may keep pointing at this thread
                g.Lock();
                item->waiter = nullptr;
                me->sleeper = nullptr;
                throw;
            }
            g.Lock();
            continue;
        }
        // Counts as waiting, so idle watchers may treat the thread as idle while it is blocked
        // here.
        MarkWaiting(g, *me, true);
        g.Sleep(sleeper);
        MarkWaiting(g, *me, false);
    }
    // Cleared so later wakes for this item or queue no longer reach this sleeper.
    item->waiter = nullptr;
    me->sleeper = nullptr;
    return item->result;
}

}  // namespace qrx::win

// Cross-thread notifications are queued without a waiter and return at once; their result is
// discarded.
BOOL SendNotifyMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (hWnd == HWND_BROADCAST) {
        std::vector<HWND> targets;
        {
            TreeLock g(T().lock);
            targets = T().top;
        }
        for (HWND h : targets) SendNotifyMessageW(h, Msg, wParam, lParam);
        return TRUE;
    }
    DWORD thread = ThreadOf(hWnd);
    if (!thread) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The same thread is handled synchronously through SendMessageW.
    if (thread == GetCurrentThreadId()) {
        SendMessageW(hWnd, Msg, wParam, lParam);
        return TRUE;
    }
    auto item = std::make_shared<SentItem>();
    item->hwnd = hWnd;
    item->msg = Msg;
    item->wParam = wParam;
    item->lParam = lParam;
    item->notify = true;
    qrx::KernelGuard g;
    auto q = QueueOfLocked(thread);
    if (!q) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    q->sent.push_back(item);
    ++q->change;
    QueueChanged(g, *q);
    return TRUE;
}

// Bad arguments return -1; WM_QUIT returns FALSE; any other message returns TRUE.
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (!lpMsg) {
        SetError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (hWnd && hWnd != reinterpret_cast<HWND>(intptr_t(-1)) && !IsWindow(hWnd)) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    Retrieve(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, true);
    return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

// Only the PM_REMOVE bit of wRemoveMsg is examined.
BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    if (!lpMsg) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (hWnd && hWnd != reinterpret_cast<HWND>(intptr_t(-1)) && !IsWindow(hWnd)) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return Retrieve(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0, false) ? TRUE : FALSE;
}

// Handles sent messages itself, then returns as soon as anything is pending, including messages
// already seen on earlier calls.
BOOL WaitMessage() {
    auto q = CurrentQueue();
    qrx::KernelGuard kg;
    for (;;) {
        unsigned long long seen = q->change;
        if (!q->sent.empty()) {
            auto item = q->sent.front();
            q->sent.pop_front();
            WakeIdleWatchers(kg);
            kg.Unlock();
            HandleSent(item);
            kg.Lock();
            continue;
        }
        if (!q->posted.empty() || q->quit || q->paintCount > 0 || TimerDue(*q, qrx::DeviceMonotonicMs())) return TRUE;
        WaitForChange(kg, *q, seen);
    }
}

DWORD MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds, DWORD dwWakeMask,
                                  DWORD dwFlags) {
    // nCount must leave room for the queue's own handle, which is appended after the caller's
    // handles.
    if (nCount >= MAXIMUM_WAIT_OBJECTS || (nCount > 0 && !pHandles)) {
        SetError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    auto q = CurrentQueue();
    std::vector<HANDLE> handles(pHandles, pHandles + nCount);
    // The queue's handle is last, so its index is nCount (WAIT_OBJECT_0 + nCount).
    handles.push_back(q->waitHandle);
    const bool waitAll = (dwFlags & MWMO_WAITALL) != 0;
    const unsigned long long start = qrx::DeviceMonotonicMs();
    for (;;) {
        unsigned long long now = qrx::DeviceMonotonicMs();
        DWORD span = INFINITE;
        if (dwMilliseconds != INFINITE) {
            unsigned long long used = now - start;
            // The remaining time is recomputed each round: with dwMilliseconds 500 and 320 ms
            // used, the span is 180.
            span = used >= dwMilliseconds ? 0 : static_cast<DWORD>(dwMilliseconds - used);
        }
        unsigned long long next = ~0ull;
        {
            qrx::KernelGuard g;
            // Set under the lock so QueueSignal::IsSignaled tests this mask; it is put back to
            // QS_ALLINPUT afterwards.
            q->wakeMask = dwWakeMask;
            if (dwWakeMask & QS_TIMER) next = NextDue(*q);
            MarkWaiting(g, *q, true);
        }
        // A timer coming due does not notify anybody: wake for it.
        bool timerBound = false;
        if (next != ~0ull) {
            unsigned long long toTimer = next > now ? next - now : 0;
            if (span == INFINITE || toTimer < span) {
                // Capped below INFINITE, so a timer-bound wait always ends.
                span = static_cast<DWORD>(std::min<unsigned long long>(toTimer, 0x7FFFFFFEull));
                timerBound = true;
            }
        }
        DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), waitAll ? TRUE : FALSE,
                                         span);
        {
            qrx::KernelGuard g;
            q->wakeMask = QS_ALLINPUT;
            MarkWaiting(g, *q, false);
        }
        // A timeout loops only when the wait was cut short for a timer; the next round's wait then
        // sees the queue signalled.
        if (r != WAIT_TIMEOUT || !timerBound) return r;
    }
}

// fWaitAll maps onto MWMO_WAITALL.
DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask) {
    return MsgWaitForMultipleObjectsEx(nCount, pHandles, dwMilliseconds, dwWakeMask, fWaitAll ? MWMO_WAITALL : 0);
}

BOOL TranslateMessage(const MSG* lpMsg) {
    // Only WM_KEYDOWN produces a character.
    if (!lpMsg || lpMsg->message != WM_KEYDOWN) return FALSE;
    char16_t c = CharOfKey(lpMsg->wParam);
    if (!c) return FALSE;
    // The character comes next, ahead of anything queued meanwhile.
    Posted p;
    // WM_CHAR keeps the key message's window, lParam, time and point.
    p.msg = *lpMsg;
    p.msg.message = WM_CHAR;
    p.msg.wParam = c;
    PostEntry(GetCurrentThreadId(), p, true, false);
    return TRUE;
}

LRESULT DispatchMessageW(const MSG* lpMsg) {
    if (!lpMsg) return 0;
    // A timer message whose procedure matches no timer of this thread with the same window and id
    // goes to the window procedure instead.
    if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
        // Only a procedure this thread's timers hold is called: a posted WM_TIMER could carry any value.
        auto proc = reinterpret_cast<TIMERPROC>(lpMsg->lParam);
        bool known = false;
        {
            auto q = CurrentQueue();
            std::lock_guard<std::mutex> g(qrx::KernelLock());
            for (const Timer& t : q->timers)
                if (t.hwnd == lpMsg->hwnd && t.id == lpMsg->wParam && t.proc == proc) known = true;
        }
        if (known) {
            proc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
            return 0;
        }
    }
    // Thread messages have no procedure to call and return 0.
    if (!lpMsg->hwnd) return 0;
    DWORD thread = ThreadOf(lpMsg->hwnd);
    if (!thread) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (thread != GetCurrentThreadId()) {
        SetError(ERROR_WINDOW_OF_OTHER_THREAD);
        return 0;
    }
    SentItem* outer = t_current;
    t_current = nullptr;
    LRESULT r = CallProc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
    t_current = outer;
    return r;
}

// A flag, not a queued entry: repeated calls keep the last code and yield one WM_QUIT.
void PostQuitMessage(int nExitCode) {
    auto q = CurrentQueue();
    qrx::KernelGuard g;
    q->quit = true;
    q->quitCode = nExitCode;
    ++q->change;
    QueueChanged(g, *q);
}

LONG GetMessageTime() { return static_cast<LONG>(t_lastTime); }

// x goes in the low word and y in the high word, each cut to 16 bits.
DWORD GetMessagePos() {
    return static_cast<DWORD>(MAKELONG(static_cast<WORD>(t_lastPos.x), static_cast<WORD>(t_lastPos.y)));
}

BOOL InSendMessage() { return t_current != nullptr; }

// FALSE only when no cross-thread message is being handled. Notify items have no waiter, so
// nothing is answered for them, but TRUE is still returned.
BOOL ReplyMessage(LRESULT lResult) {
    if (!t_current) return FALSE;
    if (!t_current->notify) Finish(*t_current, lResult);
    return TRUE;
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
    const DWORD self = GetCurrentThreadId();
    if (hWnd) {
        DWORD thread = ThreadOf(hWnd);
        if (!thread) {
            SetError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (thread != self) {
            SetError(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    // Clamped to 10 ms through 0x7FFFFFFF; for example, 0 becomes 10.
    UINT elapse = std::max<UINT>(10, std::min<UINT>(uElapse, 0x7FFFFFFFu));
    auto q = CurrentQueue();
    UINT_PTR result = 0;
    {
        qrx::KernelGuard g;
        unsigned long long now = qrx::DeviceMonotonicMs();
        Timer* found = nullptr;
        // A timer with the same window and id is reused and restarted from now. A null window with
        // id 0 skips the search, and the loop below gives it a fresh id.
        if (hWnd || nIDEvent) {
            for (Timer& t : q->timers)
                if (t.hwnd == hWnd && t.id == nIDEvent) found = &t;
        }
        if (!found) {
            Timer t;
            t.hwnd = hWnd;
            if (hWnd) {
                t.id = nIDEvent;
            } else {
                // A fresh identifier, not one of the thread's other timers.
                for (;;) {
                    // Skips 0 and ids already held by this thread's timers; the counter may wrap.
                    UINT_PTR id = q->nextTimerId++;
                    if (id == 0) continue;
                    bool used = std::any_of(q->timers.begin(), q->timers.end(),
                                            [&](const Timer& x) { return !x.hwnd && x.id == id; });
                    if (!used) {
                        t.id = id;
                        break;
                    }
                }
            }
            q->timers.push_back(t);
            found = &q->timers.back();
        }
        // New or reused, the timer takes the new period and procedure and starts counting from
        // now.
        found->elapse = elapse;
        found->proc = lpTimerFunc;
        found->due = now + elapse;
        // With a window, the platform answers any non-zero value; the identifier serves best.
        result = hWnd ? (found->id ? found->id : 1) : found->id;
        ++q->change;
        QueueChanged(g, *q);
    }
    return result;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
    if (hWnd) {
        DWORD thread = ThreadOf(hWnd);
        if (!thread) {
            SetError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (thread != GetCurrentThreadId()) {
            SetError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    auto q = CurrentQueue();
    qrx::KernelGuard g;
    auto& list = q->timers;
    // Needs an exact window and id match; a miss sets ERROR_INVALID_PARAMETER.
    auto it = std::find_if(list.begin(), list.end(), [&](const Timer& t) { return t.hwnd == hWnd && t.id == uIDEvent; });
    if (it == list.end()) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    list.erase(it);
    // Removing a timer leaves the change counter as it was; only idle watchers are woken.
    WakeIdleWatchers(g);
    return TRUE;
}
