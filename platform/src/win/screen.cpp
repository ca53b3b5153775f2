// The in-process screen: composes the process's top-level windows, routes the pen and the keys to
// the windows' threads, and offers the host controls of qrx/screen.h.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>

#include "win/remote.h"
#include "win/win.h"

namespace qrx::win {
namespace {

// Keeps the pen state under m_lock and turns each pen call into one message posted to the thread
// that owns the target window. Compose and ListWindows read the window tree under its lock.
// WaitForWindow sleeps on a generation counter that WindowsChanged bumps.
class InProcessScreen : public Screen {
public:
    void Press(int x, int y) override {
        // Clamping first makes a pen that leaves the panel act at the nearest edge point, so both
        // stored coordinates stay non-negative.
        POINT pt = ClampToScreen(x, y);
        std::lock_guard<std::mutex> g(m_lock);
        m_pressed = true;
        StorePen(pt);
        Target t;
        if (!Route(pt, t)) {
            // With nothing under the pen, the last pen-down window is forgotten, so the next press
            // cannot count as a double click, and the stroke is emptied, so later moves outside
            // every window are dropped.
            m_lastDown = nullptr;
            m_stroke = Target{};
            return;
        }
        m_stroke = t;
        UINT msg = WM_LBUTTONDOWN;
        unsigned long long now = DeviceMonotonicMs();
        // Near means within kDoubleClickSize / 2 = 4 pixels on each axis. For example, (100,100)
        // then (103,96) is near, but (100,100) then (105,100) is not.
        bool near = std::abs(pt.x - m_lastDownPt.x) <= kDoubleClickSize / 2 &&
                    std::abs(pt.y - m_lastDownPt.y) <= kDoubleClickSize / 2;
        // A class without CS_DBLCLKS always gets plain downs. Example: on a CS_DBLCLKS window,
        // presses at 0 ms and 300 ms on nearly the same spot give a double click. A third press at
        // 600 ms, still within 500 ms of the second, is a plain down, because m_lastWasDouble
        // blocks a second double click in a row.
        if (t.dblclks && !m_lastWasDouble && m_lastDown == t.hwnd && now - m_lastDownMs <= kDoubleClickMs && near) {
            msg = WM_LBUTTONDBLCLK;
            m_lastWasDouble = true;
        } else {
            m_lastWasDouble = false;
        }
        m_lastDown = t.hwnd;
        m_lastDownMs = now;
        m_lastDownPt = pt;
        // Only the pen-down is posted with clickActivate set, so its window activates when its
        // thread retrieves it.
        PostInput(t.hwnd, t.thread, msg, MK_LBUTTON, MAKELPARAM(t.client.x, t.client.y), pt, true, false, t.byCapture);
    }

    void Move(int x, int y) override {
        POINT pt = ClampToScreen(x, y);
        std::lock_guard<std::mutex> g(m_lock);
        StorePen(pt);
        Target t;
        if (!RouteStroke(pt, t)) return;
        // MK_LBUTTON is set only between Press and Release. A hover with no window under the pen
        // and no stroke is not posted.
        PostInput(t.hwnd, t.thread, WM_MOUSEMOVE, m_pressed ? MK_LBUTTON : 0, MAKELPARAM(t.client.x, t.client.y), pt,
                  false, t.captureOnly, t.byCapture);
    }

    void Release(int x, int y) override {
        POINT pt = ClampToScreen(x, y);
        std::lock_guard<std::mutex> g(m_lock);
        // The flag is cleared before routing, but m_stroke is cleared only after RouteStroke. A
        // release outside every window therefore still reaches the pen-down's thread as
        // captureOnly, and only then ends the stroke.
        m_pressed = false;
        StorePen(pt);
        Target t;
        bool routed = RouteStroke(pt, t);
        m_stroke = Target{};
        if (!routed) return;
        PostInput(t.hwnd, t.thread, WM_LBUTTONUP, 0, MAKELPARAM(t.client.x, t.client.y), pt, false, t.captureOnly,
                  t.byCapture);
    }

    void Key(UINT vk) override {
        HWND target = nullptr;
        DWORD thread = 0;
        {
            TreeLock g(T().lock);
            auto& tree = T();
            // Keys go to the focus window of the foreground window's thread, falling back to the
            // foreground window itself. Without a foreground window, or with a disabled one in the
            // chain, the key is dropped.
            Window* fg = Find(tree.foreground);
            if (!fg) return;
            auto ts = tree.threads.find(fg->thread);
            Window* w = ts != tree.threads.end() ? Find(ts->second.focus) : nullptr;
            if (!w) w = fg;
            if (!EnabledChain(w)) return;
            target = w->hwnd;
            thread = w->thread;
        }
        POINT pt = PenPosition();
        // Only the low byte of vk is posted. Key-down carries repeat count 1. Key-up's 0xC0000001
        // adds the previous-state and transition bits to the same repeat count.
        PostInput(target, thread, WM_KEYDOWN, vk & 0xFF, 1, pt, false);
        PostInput(target, thread, WM_KEYUP, vk & 0xFF, static_cast<LPARAM>(0xC0000001u), pt, false);
    }

    bool Compose(std::vector<uint32_t>& pixels) override {
        const int sw = gdi::kScreenWidth, sh = gdi::kScreenHeight;
        pixels.assign(static_cast<size_t>(sw) * sh, 0);
        {
            TreeLock g(T().lock);
            auto& list = T().top;
            // T().top lists windows front first, so walking it in reverse paints back to front and
            // nearer windows overwrite the ones behind.
            for (auto it = list.rbegin(); it != list.rend(); ++it) {
                Window* w = Find(*it);
                if (!w || !(w->style & WS_VISIBLE) || w->destroying || !w->surface) continue;
                // The surface lock is taken inside the tree lock, which is the order the module
                // requires.
                std::lock_guard<std::mutex> sg(w->surface->lock);
                const WindowSurface& s = *w->surface;
                // The painted area uses the surface's size, not the window rect's, so a window
                // larger than its surface shows nothing beyond the surface. The area is then
                // clipped to the panel.
                RECT area = gdi::Intersect(RECT{0, 0, sw, sh},
                                           RECT{w->rect.left, w->rect.top, w->rect.left + s.width, w->rect.top + s.height});
                if (gdi::RectEmpty(area)) continue;
                auto copy = [&](const RECT& r) {
                    int n = r.right - r.left;
                    for (int y = r.top; y < r.bottom; ++y)
                        std::memcpy(&pixels[static_cast<size_t>(y) * sw + r.left],
                                    &s.pixels[static_cast<size_t>(y - w->rect.top) * s.width + (r.left - w->rect.left)],
                                    static_cast<size_t>(n) * 4);
                };
                if (w->hasRegion) {
                    // The region is copied and moved from window to screen coordinates, and only
                    // its parts inside area are copied row by row.
                    Region shape = w->region;
                    shape.Offset(w->rect.left, w->rect.top);
                    shape.ForEachIn(area, copy);
                } else {
                    copy(area);
                }
            }
        }
        // Brightness scales each channel as value * level / 100. For example, 0xFF at 50 becomes
        // 127. The top byte of every pixel ends as zero.
        int level = m_brightness.load();
        if (level < 100) {
            for (auto& p : pixels) {
                uint32_t r = ((p >> 16) & 0xFF) * level / 100, gr = ((p >> 8) & 0xFF) * level / 100,
                         b = (p & 0xFF) * level / 100;
                p = (r << 16) | (gr << 8) | b;
            }
        }
        return true;
    }

    bool Shot(const char* pngPath) override {
        if (!pngPath) return false;
        std::vector<uint32_t> pixels;
        if (!Compose(pixels)) return false;
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = gdi::kScreenWidth;
        // A negative height makes the bitmap top-down, so the composed rows copy in screen order
        // with no flip.
        bi.bmiHeader.biHeight = -gdi::kScreenHeight;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!bitmap || !bits) return false;
        std::memcpy(bits, pixels.data(), pixels.size() * 4);
        bool ok = SaveBitmapPng(bitmap, pngPath);
        // The bitmap is deleted whether or not saving succeeded.
        DeleteObject(bitmap);
        return ok;
    }

    std::vector<screen::WindowInfo> ListWindows() override {
        std::vector<screen::WindowInfo> out;
        TreeLock g(T().lock);
        // Windows come out front first. Windows being destroyed are skipped, and every entry
        // carries this process's id.
        for (HWND h : T().top) {
            Window* w = Find(h);
            if (!w || w->destroying) continue;
            screen::WindowInfo info;
            info.hwnd = h;
            info.className = w->cls ? w->cls->name : u"";
            info.title = w->text;
            info.pid = static_cast<DWORD>(getpid());
            info.rect = w->rect;
            info.visible = (w->style & WS_VISIBLE) != 0;
            out.push_back(std::move(info));
        }
        return out;
    }

    bool WaitForWindow(const WCHAR* className, DWORD deviceMs) override {
        if (!className) return false;
        // BoundedLength reads at most kMaxClassName + 1 characters, so a result above the limit
        // means the name is too long and the wait fails at once.
        size_t n = BoundedLength(className, kMaxClassName);
        if (n > kMaxClassName) return false;
        std::u16string wanted = FoldCase(std::u16string_view(className, n));
        auto deadline = DeadlineAfter(deviceMs);
        for (;;) {
            unsigned long long seen;
            {
                std::lock_guard<std::mutex> g(m_changeLock);
                // The generation is read before the check. A change that lands between Shown and
                // the wait then makes the predicate true immediately instead of being missed.
                seen = m_generation;
            }
            if (Shown(wanted)) return true;
            std::unique_lock<std::mutex> lk(m_changeLock);
            if (deviceMs == INFINITE) {
                m_changed.wait(lk, [&] { return m_generation != seen; });
            } else if (!m_changed.wait_until(lk, deadline, [&] { return m_generation != seen; })) {
                lk.unlock();
                // On timeout, one last look decides the result, so a window shown just at the
                // deadline still counts.
                return Shown(wanted);
            }
        }
    }

    // Passing the calling thread as served makes WaitThreadsIdle pump this thread's own windows
    // while it waits.
    bool WaitIdle(DWORD deviceMs) override { return WaitThreadsIdle(deviceMs, GetCurrentThreadId()) == Idle::Yes; }

    // Clamped to 0..100. For example, 150 stores 100 and -5 stores 0.
    void SetBrightness(int percent) override { m_brightness.store(std::max(0, std::min(100, percent))); }
    int Brightness() override { return m_brightness.load(); }

    POINT PenPosition() override {
        uint64_t v = m_pen.load();
        // The packing matches StorePen, with x in the high 32 bits and y in the low. It is atomic,
        // so it is read without m_lock.
        return POINT{static_cast<LONG>(static_cast<uint32_t>(v >> 32)), static_cast<LONG>(static_cast<uint32_t>(v))};
    }

    void WindowsChanged() override {
        {
            std::lock_guard<std::mutex> g(m_changeLock);
            ++m_generation;
        }
        // Notifying after releasing m_changeLock is enough because waiters check the generation
        // under that lock.
        m_changed.notify_all();
    }

private:
    struct Target {
        HWND hwnd = nullptr;
        DWORD thread = 0;
        POINT client{0, 0};
        bool dblclks = false;
        bool captureOnly = false;
        bool byCapture = false;
    };

    // During a stroke, the pen off every window still goes to the thread that got the pen-down:
    // that thread may take the capture before it reads the message.
    bool RouteStroke(POINT pt, Target& t) {
        if (Route(pt, t)) return true;
        if (!m_stroke.hwnd) return false;
        t = m_stroke;
        // captureOnly makes the retrieving thread drop the message unless it holds the capture by
        // then.
        t.captureOnly = true;
        return true;
    }

    bool Shown(const std::u16string& foldedClass) {
        // ListWindows takes the tree lock itself. Only visible windows whose case-folded class
        // name matches count.
        for (const auto& info : ListWindows())
            if (info.visible && FoldCase(info.className) == foldedClass) return true;
        return false;
    }

    void StorePen(POINT p) {
        m_pen.store((static_cast<uint64_t>(static_cast<uint32_t>(p.x)) << 32) | static_cast<uint32_t>(p.y));
    }

    // The capture, else the window under the pen; nothing for a disabled window or one inside a
    // disabled window (as an owner is while its modal box runs).
    static bool Route(POINT pt, Target& t) {
        TreeLock g(T().lock);
        auto& tree = T();
        // A live capture gets every pen message. A capture being destroyed falls back to hit
        // testing. A disabled capture is not replaced by the window under the pen; the message
        // goes nowhere.
        Window* w = Find(tree.capture);
        t.byCapture = w && !w->destroying;
        if (!t.byCapture) w = HitTest(pt);
        if (!w || !EnabledChain(w)) return false;
        POINT o = ScreenOrigin(w);
        t.hwnd = w->hwnd;
        t.thread = w->thread;
        // Client coordinates are relative to the window's client origin on the screen, so they are
        // negative when the pen lies left of or above it.
        t.client = POINT{pt.x - o.x, pt.y - o.y};
        t.dblclks = w->cls && (w->cls->style & CS_DBLCLKS);
        return true;
    }

    std::mutex m_lock;  // pen state; taken before the tree lock
    bool m_pressed = false;
    HWND m_lastDown = nullptr;
    unsigned long long m_lastDownMs = 0;
    POINT m_lastDownPt{0, 0};
    bool m_lastWasDouble = false;
    Target m_stroke;  // the pen-down's window while the pen is down
    // m_pen is written under m_lock but read without it.
    std::atomic<uint64_t> m_pen{0};
    std::atomic<int> m_brightness{100};
    std::mutex m_changeLock;
    std::condition_variable m_changed;
    // m_generation is guarded by m_changeLock.
    unsigned long long m_generation = 0;
};

}  // namespace

Idle WaitThreadsIdle(DWORD deviceMs, DWORD served) {
    auto deadline = DeadlineAfter(deviceMs);
    // This thread pumps only when the served thread is the caller itself.
    const bool pump = served == GetCurrentThreadId();
    for (;;) {
        bool mine = false;
        if (pump) {
            // The kernel lock is held only to look up the queue and is released before
            // dispatching, because window procedures run with neither lock held.
            std::lock_guard<std::mutex> g(KernelLock());
            mine = QueueOfLocked(served) != nullptr;
        }
        if (mine) {
            // The caller's own windows are served here, or nothing would ever get idle.
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                if (m.message == WM_QUIT) {
                    // WM_QUIT is posted again and pumping stops, so the caller's own loop still
                    // sees the quit.
                    PostQuitMessage(static_cast<int>(m.wParam));
                    break;
                }
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
        }
        KernelGuard g;
        unsigned long long now = DeviceMonotonicMs();
        bool idle = true;
        unsigned long long nextDue = ~0ull;
        for (const auto& q : AllQueuesLocked()) {
            if (q->thread == served) {
                bool ready = QueueIdle(*q, now);
                // A served thread blocked elsewhere cannot handle what came in: its caller must.
                if (!ready && !pump) return Idle::ServedBusy;
                idle = idle && ready;
                // Only the served thread's timers set an early wake, so a due timer is pumped on
                // time.
                for (const Timer& t : q->timers) nextDue = std::min(nextDue, t.due);
            } else if (q->windowCount > 0) {
                // Threads with windows must also be blocked waiting for messages. Threads without
                // windows need only an idle queue.
                idle = idle && q->waiting && QueueIdle(*q, now);
            } else {
                idle = idle && QueueIdle(*q, now);
            }
        }
        if (idle) return Idle::Yes;
        if (std::chrono::steady_clock::now() >= deadline) return Idle::TimedOut;
        auto wake = deadline;
        if (nextDue != ~0ull) {
            // Example: a timer due at 1200 with now at 1000 wakes after 200 device ms; an overdue
            // timer wakes at once. The cap keeps the span below INFINITE.
            unsigned long long span = nextDue > now ? nextDue - now : 0;
            wake = std::min(wake, DeadlineAfter(static_cast<DWORD>(std::min<unsigned long long>(span, 0x7FFFFFFEull))));
        }
        // Any queue's change wakes the watchers; registered under the same hold as the look above.
        Sleeper& sleeper = ThisSleeper();
        auto& watchers = IdleWatchersLocked();
        // Registering within the same kernel hold as the check means any queue change after the
        // check wakes this sleeper.
        watchers.push_back(&sleeper);
        sleeper.woken = false;
        g.Sleep(sleeper, wake);
        // The sleeper is removed after every wake, so each pass registers it anew.
        watchers.erase(std::find(watchers.begin(), watchers.end(), &sleeper));
    }
}

std::unique_ptr<Screen> MakeLocalScreen() { return std::make_unique<InProcessScreen>(); }

Screen& CurrentScreen() {
    // The device's screen server when one answers, else this process's own screen; either lives
    // until exit, like the windows.
    static Screen* screen = [] {
        // The local screen is handed to the connection to route input. If no server answers, a
        // separate InProcessScreen is made, and it lives until exit.
        Screen* shared = remote::Connect(MakeLocalScreen());
        return shared ? shared : static_cast<Screen*>(new InProcessScreen);
    }();
    return *screen;
}

}  // namespace qrx::win

namespace qrx::screen {

using win::CurrentScreen;

void Press(int x, int y) { CurrentScreen().Press(x, y); }
void Move(int x, int y) { CurrentScreen().Move(x, y); }
void Release(int x, int y) { CurrentScreen().Release(x, y); }
void Tap(int x, int y) {
    // A tap is a press and a release at one point with no move between them. Two taps within 500
    // ms on a CS_DBLCLKS window give a double click.
    CurrentScreen().Press(x, y);
    CurrentScreen().Release(x, y);
}
void Key(UINT vk) { CurrentScreen().Key(vk); }
bool Compose(std::vector<uint32_t>& pixels) { return CurrentScreen().Compose(pixels); }
bool Shot(const char* pngPath) { return CurrentScreen().Shot(pngPath); }
std::vector<WindowInfo> ListWindows() { return CurrentScreen().ListWindows(); }
bool WaitForWindow(const WCHAR* className, DWORD deviceMs) { return CurrentScreen().WaitForWindow(className, deviceMs); }
bool WaitIdle(DWORD deviceMs) { return CurrentScreen().WaitIdle(deviceMs); }
void SetBrightness(int percent) { CurrentScreen().SetBrightness(percent); }
int Brightness() { return CurrentScreen().Brightness(); }

}  // namespace qrx::screen
