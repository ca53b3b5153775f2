// Message queues: sending within and across threads, posting, retrieval order, timers and waits.
#include <sys/syscall.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceRoot.h"
#include "qrx/host.h"
#include "qrx/screen.h"

namespace {

// One logged message: the window, the message and both parameters as RecProc received them, before
// any hook sees them.
struct Rec {
    HWND hwnd;
    UINT msg;
    WPARAM w;
    LPARAM l;
};
// Guards g_log, because RecProc runs on the test thread, on UiThread threads and on the worker
// threads the tests start.
std::mutex g_lock;
std::vector<Rec> g_log;
// Per-test handler offered every message after it is logged; it sets the bool to true to have its
// return value used instead of DefWindowProcW. It is read from every thread, so tests assign it
// before starting their threads.
std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool&)> g_hook;

// Logs first and then consults g_hook, so the log also holds messages the hook answers. The lock's
// scope closes before the hook runs, so a hook that sends messages, which re-enters RecProc on the
// same thread, can take the non-recursive mutex again.
LRESULT CALLBACK RecProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_log.push_back({h, m, w, l});
    }
    if (g_hook) {
        bool handled = false;
        LRESULT r = g_hook(h, m, w, l, handled);
        if (handled) return r;
    }
    return DefWindowProcW(h, m, w, l);
}

// All windows in this file, on any thread, share this class and therefore RecProc and g_hook;
// hooks tell windows apart by handle.
const WCHAR kClass[] = u"MsgTestRec";

// The new window belongs to the calling thread, which is why UiThread::Run and the workers call
// this themselves to get a window served by their own thread.
HWND MakeWindow(DWORD style = WS_POPUP) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = RecProc;
    wc.lpszClassName = kClass;
    RegisterClassW(&wc);  // once per process; later calls fail harmlessly
    return CreateWindowExW(0, kClass, u"", style, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
}

// Handles what is queued; WM_PAINT stays until a window procedure validates, so it is dispatched.
void Drain() {
    // The cap of 100000 ends the loop even if handling keeps queueing new messages.
    MSG m;
    for (int i = 0; i < 100000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageW(&m);
}

// Each test starts with an empty log and no hook. After the test, windows made through Make that
// still exist are destroyed and the queue is drained, so their destruction messages go through
// RecProc before the hook is cleared.
class MessageTest : public DeviceRootTest {
protected:
    void SetUp() override {
        g_hook = nullptr;
        std::lock_guard<std::mutex> g(g_lock);
        g_log.clear();
    }
    void TearDown() override {
        for (HWND h : made)
            if (IsWindow(h)) DestroyWindow(h);
        Drain();
        g_hook = nullptr;
    }
    // Records the handle so TearDown can destroy the window if the test did not.
    HWND Make(DWORD style = WS_POPUP) {
        HWND h = MakeWindow(style);
        made.push_back(h);
        return h;
    }
    std::vector<HWND> made;
};

// A thread owning one window and pumping messages until WM_QUIT.
struct UiThread {
    HANDLE thread = nullptr;
    // Manual-reset event that Run sets once hwnd and id are stored; Start waits on it, so both can
    // be read as soon as Start returns, provided that happens within 10 s.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Written by the new thread and read by the test thread, hence atomic.
    std::atomic<HWND> hwnd{nullptr};
    std::atomic<DWORD> id{0};
    // If set, the thread runs this instead of its own loop and must pump with GetMessageW itself
    // for Stop's WM_QUIT to end it.
    std::function<void(HWND)> body;  // runs after the window exists; default pumps

    void Start() {
        thread = CreateThread(nullptr, 0, &UiThread::Run, this, 0, nullptr);
        WaitForSingleObject(ready, 10000);
    }
    // Creates the window on the new thread, publishes hwnd and id, and only then signals ready. It
    // then runs body, or pumps until GetMessageW returns 0 for WM_QUIT or -1, and destroys the
    // window if it still exists.
    static DWORD WINAPI Run(LPVOID p) {
        auto* self = static_cast<UiThread*>(p);
        HWND h = MakeWindow();
        self->hwnd = h;
        self->id = GetCurrentThreadId();
        SetEvent(self->ready);
        if (self->body) {
            self->body(h);
        } else {
            MSG m;
            while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
        }
        if (IsWindow(h)) DestroyWindow(h);
        return 0;
    }
    // Posts WM_QUIT to the thread's queue and waits up to 10 s for the thread to end. Clearing
    // thread makes a second call, such as the one from the destructor, do nothing.
    void Stop() {
        if (!thread) return;
        PostThreadMessageW(id, WM_QUIT, 0, 0);
        WaitForSingleObject(thread, 10000);
        CloseHandle(thread);
        thread = nullptr;
    }
    // Also stops the thread when a test leaves early through a failed ASSERT, before the event
    // handle is closed.
    ~UiThread() {
        Stop();
        CloseHandle(ready);
    }
};

// The hook sends to its own window from inside its own handler. InSendMessage is false because
// sender and owner are the same thread.
TEST_F(MessageTest, SameThreadSendIsDirectAndReentrant) {
    HWND h = Make();
    int depth = 0, deepest = 0;
    g_hook = [&](HWND hwnd, UINT m, WPARAM w, LPARAM, bool& handled) -> LRESULT {
        if (m != WM_USER) return 0;
        handled = true;
        EXPECT_FALSE(InSendMessage());
        ++depth;
        deepest = std::max(deepest, depth);
        // Worked case: w=4 sends w=3 and so on down to w=0, which answers 100. Each of the four
        // outer levels adds 1, giving 104, across five nested calls, so deepest is 5.
        LRESULT r = w == 0 ? 100 : SendMessageW(hwnd, WM_USER, w - 1, 0) + 1;
        --depth;
        return r;
    };
    EXPECT_EQ(SendMessageW(h, WM_USER, 4, 0), 104);
    EXPECT_EQ(deepest, 5);
    // A send never goes through the queue.
    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

// WM_USER is answered on the owner thread with w*2, so 21 gives 42. For WM_USER+1 the handler
// replies 7 through ReplyMessage and then blocks on proceed. The sender therefore gets 7 while the
// handler is still running, and the handler's later 99 goes nowhere.
TEST_F(MessageTest, CrossThreadSendRunsOnOwnerThreadAndReplyReleasesEarly) {
    std::atomic<DWORD> handledOn{0};
    std::atomic<bool> inSend{false};
    // Manual-reset, and set only after the second send has returned, so that send cannot have been
    // released by the handler finishing.
    HANDLE proceed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_hook = [&](HWND, UINT m, WPARAM w, LPARAM, bool& handled) -> LRESULT {
        if (m == WM_USER) {
            handled = true;
            handledOn = GetCurrentThreadId();
            inSend = InSendMessage() != FALSE;
            return static_cast<LRESULT>(w * 2);
        }
        if (m == WM_USER + 1) {
            handled = true;
            EXPECT_TRUE(ReplyMessage(7));
            WaitForSingleObject(proceed, 10000);  // the sender already has its answer
            return 99;
        }
        return 0;
    };
    UiThread ui;
    ui.Start();
    EXPECT_EQ(SendMessageW(ui.hwnd, WM_USER, 21, 0), 42);
    EXPECT_EQ(handledOn.load(), ui.id.load());
    EXPECT_TRUE(inSend.load());
    EXPECT_EQ(SendMessageW(ui.hwnd, WM_USER + 1, 0, 0), 7);
    SetEvent(proceed);
    ui.Stop();
    CloseHandle(proceed);
}

// The main thread sends WM_USER to the UI thread's window. That handler sends WM_USER+1 back to
// mine, whose owner is blocked in the first send, so the main thread must serve sends addressed to
// it while it waits. The result is 41+1 = 42.
TEST_F(MessageTest, TwoThreadsSendingToEachOtherDoNotLockUp) {
    HWND mine = Make();
    g_hook = [&](HWND hwnd, UINT m, WPARAM, LPARAM, bool& handled) -> LRESULT {
        // Both windows use RecProc and this hook, so the handle decides which side is running.
        if (m == WM_USER && hwnd != mine) {
            handled = true;
            // On the worker, while the main thread waits in its own send to us.
            return SendMessageW(mine, WM_USER + 1, 0, 0) + 1;
        }
        if (m == WM_USER + 1 && hwnd == mine) {
            handled = true;
            EXPECT_TRUE(InSendMessage());
            return 41;
        }
        return 0;
    };
    UiThread ui;
    ui.Start();
    EXPECT_EQ(SendMessageW(ui.hwnd, WM_USER, 0, 0), 42);
    ui.Stop();
}

// The message box's own modal loop on the UI thread must serve a cross-thread send. The hook
// counts a handled send only while a window of the box's class exists, so a count of 1 shows it
// arrived during the box.
TEST_F(MessageTest, CrossThreadSendIsHandledDuringMessageBox) {
    std::atomic<int> answer{0};
    std::atomic<int> handledDuringBox{0};
    g_hook = [&](HWND, UINT m, WPARAM, LPARAM, bool& handled) -> LRESULT {
        if (m != WM_USER + 5) return 0;
        handled = true;
        if (FindWindowW(u"QrxMessageBox", nullptr)) ++handledDuringBox;
        return 55;
    };
    UiThread ui;
    // After the box returns, the thread pumps so that Stop's WM_QUIT can end it.
    ui.body = [&](HWND h) {
        answer = MessageBoxW(h, u"Continue?", u"Question", MB_YESNO);
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    };
    ui.Start();
    // Waiting for the box before sending is what makes the send arrive while the box runs.
    ASSERT_TRUE(qrx::screen::WaitForWindow(u"QrxMessageBox", 10000));
    EXPECT_EQ(SendMessageW(ui.hwnd, WM_USER + 5, 0, 0), 55);
    EXPECT_EQ(handledDuringBox.load(), 1);
    // The owner is disabled while the box runs.
    EXPECT_FALSE(IsWindowEnabled(ui.hwnd));
    HWND box = FindWindowW(u"QrxMessageBox", u"Question");
    ASSERT_NE(box, nullptr);
    HWND no = GetDlgItem(box, IDNO);
    ASSERT_NE(no, nullptr);
    RECT r;
    ASSERT_TRUE(GetWindowRect(no, &r));
    // Taps the centre of the No button's screen rectangle, then waits for idle so the box has
    // closed before answer is read.
    qrx::screen::Tap((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    ASSERT_TRUE(qrx::screen::WaitIdle(10000));
    EXPECT_EQ(answer.load(), IDNO);
    EXPECT_TRUE(IsWindowEnabled(ui.hwnd));
    EXPECT_FALSE(IsWindow(box));
    ui.Stop();
}

// Sends and posts to a handle that was already destroyed. SetLastError(0) first, so the error
// checked afterwards is the one these calls set.
TEST_F(MessageTest, DeadTargetsAnswerAtOnce) {
    HWND h = Make();
    DestroyWindow(h);
    SetLastError(0);
    EXPECT_EQ(SendMessageW(h, WM_USER, 0, 0), 0);
    EXPECT_FALSE(PostMessageW(h, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));

    // A window whose thread ends goes with it; a send waiting on that thread returns 0.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    UiThread ui;
    // The body waits on go without pumping, so a send to this thread's window stays blocked until
    // the body returns and Run destroys the window.
    ui.body = [&](HWND) { WaitForSingleObject(go, 10000); };
    ui.Start();
    HWND target = ui.hwnd;
    // result starts at -1, so reading 0 shows the send returned that value rather than never
    // having finished.
    struct Sender {
        HWND target;
        std::atomic<LRESULT> result{-1};
        static DWORD WINAPI Run(LPVOID p) {
            auto* s = static_cast<Sender*>(p);
            s->result = SendMessageW(s->target, WM_USER, 0, 0);
            return 0;
        }
    } sender{target};
    HANDLE st = CreateThread(nullptr, 0, &Sender::Run, &sender, 0, nullptr);
    // After 50 ms the sender is expected to still be blocked.
    EXPECT_EQ(WaitForSingleObject(st, 50), static_cast<DWORD>(WAIT_TIMEOUT));  // blocked: nobody pumps
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(st, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(sender.result.load(), 0);
    ui.Stop();
    EXPECT_FALSE(IsWindow(target));
    CloseHandle(st);
    CloseHandle(go);

    // A thread that ends inside the handler of a sent message answers it with 0.
    UiThread quitter;
    // The handler ends its thread with ExitThread(4) in the middle of a sent message, so Run never
    // reaches DestroyWindow for quitter's window.
    g_hook = [&](HWND hwnd, UINT m, WPARAM, LPARAM, bool&) -> LRESULT {
        if (m == WM_USER && hwnd == quitter.hwnd) ExitThread(4);
        return 0;
    };
    quitter.Start();
    // Reuses sender with the new target and with result reset to -1 before its second thread
    // starts.
    sender.target = quitter.hwnd;
    sender.result = -1;
    st = CreateThread(nullptr, 0, &Sender::Run, &sender, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(st, 10000), WAIT_OBJECT_0) << "the sender waits for good";
    EXPECT_EQ(sender.result.load(), 0);
    CloseHandle(st);
}

// Exit code 3 shows the worker left through ExitThread in the notify handler, not through Run's
// return 1.
TEST_F(MessageTest, ASenderEndingInAHandlerWhileItWaitsLeavesTheAnswerHarmless) {
    // The worker sends to the UI thread; while it waits, the UI thread notifies the worker, whose
    // handler ends the thread. The UI thread answers the first send only after the worker is gone.
    struct Worker {
        HWND target;
        HWND own = nullptr;
        HANDLE thread = nullptr;
        // Linux thread id from gettid, used to build the /proc/self/task path; it is distinct from
        // the Win32 thread id.
        long tid = 0;
        static DWORD WINAPI Run(LPVOID p) {
            auto* w = static_cast<Worker*>(p);
            w->tid = syscall(SYS_gettid);
            // The worker needs a window of its own so the UI thread has a target whose handler
            // runs on the worker.
            w->own = MakeWindow();
            SendMessageW(w->target, WM_USER, 0, 0);
            return 1;
        }
    };
    UiThread ui;
    ui.Start();
    Worker worker{ui.hwnd};
    g_hook = [&](HWND hwnd, UINT m, WPARAM, LPARAM, bool& handled) -> LRESULT {
        if (m == WM_USER && hwnd == ui.hwnd) {
            handled = true;
            // SendNotifyMessageW does not wait for an answer. The UI thread can therefore go on to
            // poll for the worker's end while the worker handles the notify inside its pending
            // send.
            SendNotifyMessageW(worker.own, WM_USER + 2, 0, 0);
            // Gone for good, its thread-local state with it.
            const std::string task = "/proc/self/task/" + std::to_string(worker.tid);
            // Polls about once per millisecond, for at most 10000 tries, until the worker's task
            // entry disappears. Only then does the handler answer 5 to the sender that no longer
            // exists.
            for (int i = 0; i < 10000 && access(task.c_str(), F_OK) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_NE(access(task.c_str(), F_OK), 0);
            return 5;
        }
        if (m == WM_USER + 2 && hwnd == worker.own) ExitThread(3);
        return 0;
    };
    // Created suspended so that worker.thread is stored before Run starts.
    HANDLE started = CreateThread(nullptr, 0, &Worker::Run, &worker, CREATE_SUSPENDED, nullptr);
    worker.thread = started;
    ResumeThread(started);
    ASSERT_EQ(WaitForSingleObject(started, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(started, &code));
    EXPECT_EQ(code, 3u);
    // The UI thread still answers.
    EXPECT_EQ(SendMessageW(ui.hwnd, WM_NULL, 0, 0), 0);
    ui.Stop();
    CloseHandle(started);
}

// Both windows have a message queued. Destroying a must remove only a's entry, leaving b's as the
// single WM_USER in the queue.
TEST_F(MessageTest, PostedMessagesToADestroyedWindowAreDropped) {
    HWND a = Make(), b = Make();
    PostMessageW(a, WM_USER, 1, 0);
    PostMessageW(b, WM_USER, 2, 0);
    DestroyWindow(a);
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE));
    EXPECT_EQ(m.hwnd, b);
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER, WM_USER, PM_REMOVE));
    EXPECT_EQ(m.wParam, 2u);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_USER, WM_USER, PM_REMOVE));
}

// The timer is due before the peeks because 30 ms pass after a 10 ms timer is set.
TEST_F(MessageTest, RetrievalOrderFiltersAndQuit) {
    HWND h = Make(WS_POPUP | WS_VISIBLE);
    Drain();
    SetTimer(h, 1, 10, nullptr);
    Sleep(30);
    InvalidateRect(h, nullptr, FALSE);
    PostMessageW(h, WM_USER, 1, 0);
    PostMessageW(h, WM_USER + 2, 2, 0);
    PostThreadMessageW(GetCurrentThreadId(), WM_APP, 3, 0);
    MSG m;
    // A filter picks a later message first.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
    EXPECT_EQ(m.wParam, 2u);
    // A window filter of -1 selects only messages posted with no window, so the thread's WM_APP
    // comes out even though window messages were posted before it.
    ASSERT_TRUE(PeekMessageW(&m, reinterpret_cast<HWND>(intptr_t(-1)), 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_APP));
    EXPECT_EQ(m.hwnd, nullptr);
    // Posted first, then paint, then the timer.
    std::vector<UINT> order;
    // Takes the remaining three messages: WM_USER with wParam 1, then WM_PAINT, then WM_TIMER,
    // whatever order they were set up in.
    for (int i = 0; i < 3 && GetMessageW(&m, nullptr, 0, 0); ++i) {
        order.push_back(m.message);
        DispatchMessageW(&m);
    }
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER, WM_PAINT, WM_TIMER}));
    KillTimer(h, 1);
    // The WM_USER posted before PostQuitMessage is retrieved first. GetMessageW then returns 0
    // with WM_QUIT and the exit code 3 in wParam.
    PostMessageW(h, WM_USER, 0, 0);
    PostQuitMessage(3);
    ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER));
    EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(m.wParam, 3u);
    // A filter naming a window that does not exist makes GetMessageW return -1 rather than 0.
    EXPECT_EQ(GetMessageW(&m, reinterpret_cast<HWND>(0x7777), 0, 0), -1);
}

TEST_F(MessageTest, PaintComesOnlyWhenTheQueueIsEmpty) {
    HWND h = Make(WS_POPUP | WS_VISIBLE);
    Drain();
    MSG m;
    // After Drain the window is valid, so no WM_PAINT is pending before InvalidateRect.
    EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    InvalidateRect(h, nullptr, TRUE);
    for (int i = 0; i < 3; ++i) PostMessageW(h, WM_USER, i, 0);
    std::vector<UINT> order;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        order.push_back(m.message);
        DispatchMessageW(&m);  // the default procedure validates
    }
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER, WM_USER, WM_USER, WM_PAINT}));
}

// TranslateMessage turns the key-down for 'A' into WM_CHAR 'a' and queues it ahead of the WM_USER
// already waiting. A key-down for VK_SHIFT yields no character, so it returns FALSE.
TEST_F(MessageTest, TranslateMakesCharactersAndPostingIsBounded) {
    HWND h = Make();
    PostMessageW(h, WM_KEYDOWN, 'A', 1);
    PostMessageW(h, WM_USER, 0, 0);
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_TRUE(TranslateMessage(&m));
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_CHAR));
    EXPECT_EQ(m.wParam, static_cast<WPARAM>(u'a'));
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER));
    m.message = WM_KEYDOWN;
    m.wParam = VK_SHIFT;
    EXPECT_FALSE(TranslateMessage(&m));

    int accepted = 0;
    while (PostMessageW(h, WM_USER, 0, 0) && accepted < 20000) ++accepted;
    EXPECT_LT(accepted, 20000);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    // After Drain empties the queue, posting succeeds again.
    Drain();
    EXPECT_TRUE(PostMessageW(h, WM_USER, 0, 0));
    EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0u, WM_USER, 0, 0));
}

// Counts CountingTimerProc calls; the timers calling it are dispatched on the test thread only.
int g_procCalls = 0;
VOID CALLBACK CountingTimerProc(HWND, UINT, UINT_PTR, DWORD) { ++g_procCalls; }

TEST_F(MessageTest, TimersReplaceByIdAndDoNotStack) {
    HWND h = Make();
    // Same window and id: the second setting replaces the first.
    EXPECT_EQ(SetTimer(h, 7, 100000, nullptr), 7u);
    EXPECT_EQ(SetTimer(h, 7, 10, nullptr), 7u);
    // About ten 10 ms periods pass, yet only one WM_TIMER is waiting.
    Sleep(100);  // many periods pass without pumping
    MSG m;
    int timers = 0;
    while (PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) ++timers;
    EXPECT_EQ(timers, 1);
    EXPECT_TRUE(KillTimer(h, 7));
    EXPECT_FALSE(KillTimer(h, 7));

    // Without a window each timer gets its own identifier; a TIMERPROC is called by dispatch.
    UINT_PTR a = SetTimer(nullptr, 0, 10, CountingTimerProc);
    UINT_PTR b = SetTimer(nullptr, 0, 10, CountingTimerProc);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    g_procCalls = 0;
    while (g_procCalls < 2 && GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
    EXPECT_EQ(g_procCalls, 2);
    KillTimer(nullptr, a);
    KillTimer(nullptr, b);
    // A posted WM_TIMER naming an unknown procedure is not called.
    PostMessageW(h, WM_TIMER, 1, reinterpret_cast<LPARAM>(&CountingTimerProc));
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    DispatchMessageW(&m);
    EXPECT_EQ(g_procCalls, 2);
    // Timers of a destroyed window die with it.
    SetTimer(h, 1, 10, nullptr);
    DestroyWindow(h);
    Sleep(30);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
}

// RunModalLoop returns once the flag it is given becomes true. The hook sets it on the third
// WM_TIMER, and the test expects exactly three ticks to have been handled.
TEST_F(MessageTest, TimersFireDuringAModalLoop) {
    HWND h = Make(WS_POPUP | WS_VISIBLE);
    volatile bool ended = false;
    int ticks = 0;
    g_hook = [&](HWND, UINT msg, WPARAM, LPARAM, bool& handled) -> LRESULT {
        if (msg == WM_TIMER) {
            handled = true;
            if (++ticks == 3) ended = true;
        }
        return 0;
    };
    SetTimer(h, 1, 10, nullptr);
    EXPECT_TRUE(qrx::RunModalLoop(nullptr, &ended));
    EXPECT_EQ(ticks, 3);
    KillTimer(h, 1);
}

// A time scale of 100 makes 20000 ms of device time short in real time. The elapsed time is at
// least 20000 by GetTickCount, so that count follows the device clock too. The variable is unset
// and the config reloaded at the end so later tests run at normal speed.
TEST_F(MessageTest, TimersFollowTheDeviceClock) {
    setenv("QRX_TIME_SCALE", "100", 1);
    qrx::ReloadHostConfig();
    HWND h = Make();
    DWORD start = GetTickCount();
    SetTimer(h, 1, 20000, nullptr);  // 20 s of device time: 0.2 s here
    MSG m;
    ASSERT_TRUE(GetMessageW(&m, h, WM_TIMER, WM_TIMER));
    DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 20000u);
    EXPECT_LT(elapsed, 20000u * 10);
    KillTimer(h, 1);
    unsetenv("QRX_TIME_SCALE");
    qrx::ReloadHostConfig();
}

TEST_F(MessageTest, MsgWaitWakesOnObjectsMessagesAndTimeouts) {
    // Auto-reset: the wait that succeeds consumes the signal.
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 20, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(ev);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
    // A message posted from another thread wakes the wait.
    struct Poster {
        DWORD target;
        static DWORD WINAPI Run(LPVOID p) {
            Sleep(20);
            PostThreadMessageW(static_cast<Poster*>(p)->target, WM_APP, 0, 0);
            return 0;
        }
    } poster{GetCurrentThreadId()};
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // makes sure the queue exists
    HANDLE t = CreateThread(nullptr, 0, &Poster::Run, &poster, 0, nullptr);
    // WAIT_OBJECT_0 + 1, one past the single handle, means queued input woke the wait rather than
    // ev.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 10000, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(PeekMessageW(&m, nullptr, WM_APP, WM_APP, PM_REMOVE));
    // Input outside the mask does not wake it; a timer in the mask does.
    PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0);
    // The WM_APP just posted is QS_POSTMESSAGE input, outside the QS_KEY mask, so the wait times
    // out after 30 ms. With no handles, the timer's wake-up is WAIT_OBJECT_0 + 0.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 30, QS_KEY), static_cast<DWORD>(WAIT_TIMEOUT));
    UINT_PTR id = SetTimer(nullptr, 0, 20, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000, QS_TIMER), WAIT_OBJECT_0);
    KillTimer(nullptr, id);
    WaitForSingleObject(t, 10000);
    CloseHandle(t);
    CloseHandle(ev);
}

}  // namespace
