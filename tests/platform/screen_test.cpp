// The in-process screen: pen and key routing, double clicks, the caption drag, the window list,
// waiting for windows and for idle, screenshots and the backlight.
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <vector>

#include "DeviceRoot.h"
#include "qrx/screen.h"

namespace {

// Only pen and key messages are logged, so paint, activation and creation traffic never shifts the
// indexes the tests check.
struct Rec {
    HWND hwnd;
    UINT msg;
    WPARAM w;
    LPARAM l;
};
std::vector<Rec> g_log;
std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool&)> g_hook;

LRESULT CALLBACK RecProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if ((m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || (m >= WM_KEYFIRST && m <= WM_KEYLAST)) g_log.push_back({h, m, w, l});
    if (g_hook) {
        bool handled = false;
        LRESULT r = g_hook(h, m, w, l, handled);
        if (handled) return r;
    }
    return DefWindowProcW(h, m, w, l);
}

// Both classes share RecProc and the window background; only kDouble gets CS_DBLCLKS, set between
// the two registrations.
const WCHAR kPlain[] = u"ScreenTestPlain";
const WCHAR kDouble[] = u"ScreenTestDouble";

class ScreenTest : public DeviceRootTest {
protected:
    // Registers both classes before each test without checking the results. A registration that
    // already exists leaves the class as it was.
    void SetUp() override {
        WNDCLASSW wc{};
        wc.lpfnWndProc = RecProc;
        wc.lpszClassName = kPlain;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
        RegisterClassW(&wc);
        wc.style = CS_DBLCLKS;
        wc.lpszClassName = kDouble;
        RegisterClassW(&wc);
        g_log.clear();
        g_hook = nullptr;
    }
    // The hook is cleared before destruction, so destruction messages reach only the default
    // procedure; WaitIdle then lets the screen settle.
    void TearDown() override {
        g_hook = nullptr;
        for (HWND h : made)
            if (IsWindow(h)) DestroyWindow(h);
        qrx::screen::WaitIdle(5000);
    }
    // Only successful creations are recorded for TearDown.
    HWND Make(const WCHAR* cls, DWORD style, int x, int y, int w, int h, HWND parent = nullptr, DWORD ex = 0) {
        HWND hwnd = CreateWindowExW(ex, cls, u"", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
        if (hwnd) made.push_back(hwnd);
        return hwnd;
    }
    // Pen messages in arrival order; key messages in the log are skipped.
    std::vector<Rec> Pen() {
        std::vector<Rec> out;
        for (auto& r : g_log)
            if (r.msg >= WM_MOUSEFIRST && r.msg <= WM_MOUSELAST) out.push_back(r);
        return out;
    }
    std::vector<HWND> made;
};

// The tap at (110,70) lands in child at (100,50), so its client position is (10,20). Down carries
// MK_LBUTTON and up carries no buttons.
TEST_F(ScreenTest, PenGoesToTheWindowUnderItOrTheCapture) {
    HWND back = Make(kPlain, WS_POPUP | WS_VISIBLE, 0, 0, 400, 300);
    HWND child = Make(kPlain, WS_CHILD | WS_VISIBLE, 100, 50, 100, 100, back);
    HWND top = Make(kPlain, WS_POPUP | WS_VISIBLE, 300, 0, 200, 200, nullptr, WS_EX_TOPMOST);
    ASSERT_TRUE(qrx::screen::WaitIdle(5000));
    g_log.clear();
    qrx::screen::Tap(110, 70);
    ASSERT_TRUE(qrx::screen::WaitIdle(5000));
    auto pen = Pen();
    ASSERT_EQ(pen.size(), 2u);
    EXPECT_EQ(pen[0].hwnd, child);
    EXPECT_EQ(pen[0].msg, static_cast<UINT>(WM_LBUTTONDOWN));
    EXPECT_EQ(pen[0].w, static_cast<WPARAM>(MK_LBUTTON));
    EXPECT_EQ(pen[0].l, MAKELPARAM(10, 20));
    EXPECT_EQ(pen[1].msg, static_cast<UINT>(WM_LBUTTONUP));
    EXPECT_EQ(pen[1].w, 0u);
    // The pen-down activated the window under it.
    EXPECT_EQ(GetForegroundWindow(), back);

    // The topmost window is in front where they overlap, even after the other is raised.
    g_log.clear();
    // back is raised, but at (350,100) the topmost window starting at x=300 must still get the
    // pen.
    SetWindowPos(back, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    qrx::screen::Tap(350, 100);
    ASSERT_TRUE(qrx::screen::WaitIdle(5000));
    ASSERT_FALSE(Pen().empty());
    EXPECT_EQ(Pen()[0].hwnd, top);

    // With the capture, moves and the lift outside still reach it, with client coordinates.
    g_hook = [&](HWND h, UINT m, WPARAM, LPARAM, bool&) -> LRESULT {
        if (h == child && m == WM_LBUTTONDOWN) SetCapture(h);
        if (h == child && m == WM_LBUTTONUP) ReleaseCapture();
        return 0;
    };
    g_log.clear();
    // The press starts in child, which takes the capture. The move to (500,400) arrives as client
    // (400,350), that is 500-100 and 400-50, and the release outside still reaches child, which
    // releases the capture.
    qrx::screen::Press(120, 60);
    qrx::screen::Move(500, 400);
    qrx::screen::Release(600, 450);
    ASSERT_TRUE(qrx::screen::WaitIdle(5000));
    pen = Pen();
    ASSERT_EQ(pen.size(), 3u);
    for (auto& r : pen) EXPECT_EQ(r.hwnd, child);
    EXPECT_EQ(pen[1].msg, static_cast<UINT>(WM_MOUSEMOVE));
    EXPECT_EQ(pen[1].w, static_cast<WPARAM>(MK_LBUTTON));
    EXPECT_EQ(GET_X_LPARAM(pen[1].l), 400);
    EXPECT_EQ(GET_Y_LPARAM(pen[1].l), 350);
    EXPECT_EQ(GetCapture(), nullptr);

    // A tap queued while another key holds the capture goes to the window under it once that
    // capture is let go: taps in quick succession each reach their own key.
    HWND next = Make(kPlain, WS_CHILD | WS_VISIBLE, 250, 50, 100, 100, back);
    // Ensures only one nested tap is queued. The hook captures on every down, so the second tap
    // waits until child's up releases the capture. It then reaches next at client (10,10), since
    // next starts at (250,50), giving four pen messages in all.
    bool queued = false;
    g_hook = [&](HWND h, UINT m, WPARAM, LPARAM, bool&) -> LRESULT {
        if (m == WM_LBUTTONDOWN) SetCapture(h);
        if (m == WM_LBUTTONUP) ReleaseCapture();
        if (h == child && m == WM_LBUTTONDOWN && !queued) {
            queued = true;
            qrx::screen::Tap(260, 60);
        }
        return 0;
    };
    g_log.clear();
    qrx::screen::Tap(110, 70);
    ASSERT_TRUE(qrx::screen::WaitIdle(5000));
    pen = Pen();
    ASSERT_EQ(pen.size(), 4u);
    EXPECT_EQ(pen[0].hwnd, child);
    EXPECT_EQ(pen[1].hwnd, child);
    EXPECT_EQ(pen[2].hwnd, next);
    EXPECT_EQ(pen[2].l, MAKELPARAM(10, 10));
    EXPECT_EQ(pen[3].hwnd, next);
    EXPECT_EQ(pen[3].msg, static_cast<UINT>(WM_LBUTTONUP));

    // A disabled window gets nothing, nor do the children of a disabled window.
    g_hook = nullptr;
    g_log.clear();
    // Child is disabled for the first tap. Then back is disabled, covering both a tap on its child
    // and one on back itself at (10,10); all three must log nothing.
    EnableWindow(child, FALSE);
    qrx::screen::Tap(110, 70);
    EnableWindow(child, TRUE);
    EnableWindow(back, FALSE);
    qrx::screen::Tap(110, 70);
    qrx::screen::Tap(10, 10);
    EnableWindow(back, TRUE);
    ASSERT_TRUE(qrx::screen::WaitIdle(5000));
    EXPECT_TRUE(Pen().empty());
    // Outside every window nothing happens.
    qrx::screen::Tap(700, 400);
    ASSERT_TRUE(qrx::screen::WaitIdle(5000));
    EXPECT_TRUE(Pen().empty());
}

TEST_F(ScreenTest, DoubleClicksOnlyForClassesThatAskForThem) {
    HWND plain = Make(kPlain, WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
    HWND dbl = Make(kDouble, WS_POPUP | WS_VISIBLE, 200, 0, 100, 100);
    ASSERT_TRUE(qrx::screen::WaitIdle(5000));
    // Keeps the pen-down kinds for one window: ups and moves are dropped.
    auto downs = [&](HWND h) {
        std::vector<UINT> out;
        for (auto& r : Pen())
            if (r.hwnd == h && r.msg != WM_LBUTTONUP && r.msg != WM_MOUSEMOVE) out.push_back(r.msg);
        return out;
    };
    g_log.clear();
    // Two close taps on plain give two plain downs. On dbl the second close tap becomes
    // WM_LBUTTONDBLCLK, and the third, at the same point, is a plain down again.
    qrx::screen::Tap(50, 50);
    qrx::screen::Tap(51, 51);
    qrx::screen::Tap(250, 50);
    qrx::screen::Tap(251, 52);
    qrx::screen::Tap(251, 52);  // a third tap starts over
    ASSERT_TRUE(qrx::screen::WaitIdle(5000));
    EXPECT_EQ(downs(plain), (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONDOWN}));
    EXPECT_EQ(downs(dbl), (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN}));
    // Too far apart is two single taps.
    g_log.clear();
    // The pause keeps the previous tap from pairing with the next one, so only the distance
    // between the two taps decides.
    Sleep(600);
    qrx::screen::Tap(210, 10);
    qrx::screen::Tap(290, 90);
    ASSERT_TRUE(qrx::screen::WaitIdle(5000));
    EXPECT_EQ(downs(dbl), (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONDOWN}));
}

TEST_F(ScreenTest, CaptionDragMovesTheWindowWithThePen) {
    HWND w = Make(kPlain, WS_POPUP | WS_VISIBLE, 100, 100, 200, 100);
    // Each pen-down is turned into a caption hit, so the default procedure drags the window with
    // the pen.
    g_hook = [&](HWND h, UINT m, WPARAM, LPARAM l, bool& handled) -> LRESULT {
        if (m == WM_LBUTTONDOWN) {
            handled = true;
            SendMessageW(h, WM_NCLBUTTONDOWN, HTCAPTION, 0);
        }
        return 0;
    };
    ASSERT_TRUE(qrx::screen::WaitIdle(5000));
    qrx::screen::Press(150, 120);
    qrx::screen::Move(170, 150);
    qrx::screen::Move(200, 180);
    qrx::screen::Release(200, 180);
    ASSERT_TRUE(qrx::screen::WaitIdle(5000));
    RECT r;
    GetWindowRect(w, &r);
    // The pen moved from (150,120) to (200,180), a change of (50,60), so the window at (100,100)
    // ends at (150,160) with its 200-pixel width unchanged.
    EXPECT_EQ(r.left, 150);
    EXPECT_EQ(r.top, 160);
    EXPECT_EQ(r.right - r.left, 200);
    EXPECT_EQ(GetCapture(), nullptr);
    // The picture moved along with it.
    std::vector<uint32_t> px;
    qrx::screen::Compose(px);
    // (155,170) lies inside the moved window's white background; (105,110) was inside the old
    // place and is now bare screen, 0.
    EXPECT_EQ(px[170 * qrx::screen::kWidth + 155], 0xFFFFFFu);
    EXPECT_EQ(px[110 * qrx::screen::kWidth + 105], 0u);
}

TEST_F(ScreenTest, CaptionedWindowFramesItsClientAreaAndTakesThePenOnItsCaption) {
    const int W = qrx::screen::kWidth;
    HWND plain = Make(kPlain, WS_POPUP | WS_VISIBLE, 450, 100, 300, 150);
    HWND tool = CreateWindowExW(0, kPlain, u"Tool", WS_POPUP | WS_CAPTION | WS_VISIBLE, 50, 100, 300, 150, nullptr,
                                nullptr, nullptr, nullptr);
    made.push_back(tool);
    HWND child = Make(kPlain, WS_CHILD | WS_VISIBLE, 0, 0, 40, 20, tool);
    std::vector<WPARAM> ncDowns;
    g_hook = [&](HWND h, UINT m, WPARAM w, LPARAM, bool&) -> LRESULT {
        if (h == tool && m == WM_NCLBUTTONDOWN) ncDowns.push_back(w);
        return 0;
    };
    ASSERT_TRUE(qrx::screen::WaitIdle(5000));

    // The window rect is the whole window; the client area lies inside the border, below the caption.
    const int caption = GetSystemMetrics(SM_CYCAPTION);
    RECT r, c;
    GetWindowRect(tool, &r);
    GetClientRect(tool, &c);
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.bottom, 250);
    EXPECT_EQ(c.right, 298);
    EXPECT_EQ(c.bottom, 150 - 2 - caption);
    RECT adjusted = c;
    AdjustWindowRectEx(&adjusted, WS_POPUP | WS_CAPTION, FALSE, 0);
    EXPECT_EQ(adjusted.right - adjusted.left, 300);
    EXPECT_EQ(adjusted.bottom - adjusted.top, 150);
    POINT origin{0, 0};
    ClientToScreen(tool, &origin);
    EXPECT_EQ(origin.x, 51);
    EXPECT_EQ(origin.y, 101 + caption);
    // A child at client (0,0) starts at the client origin on screen.
    GetWindowRect(child, &r);
    EXPECT_EQ(r.top, origin.y);
    GetClientRect(plain, &c);
    EXPECT_EQ(c.bottom, 150);  // no caption, no frame

    // The client DC starts at the client origin; the caption shows the window's text.
    HDC dc = GetDC(tool);
    // Client x 100 is screen x 51+100 = 151, on the first client row origin.y, where the red pixel
    // is expected.
    SetPixel(dc, 100, 0, RGB(255, 0, 0));
    ReleaseDC(tool, dc);
    std::vector<uint32_t> px;
    // Counts pixels in the caption strip that differ from the bar colour 0x000080. Text gives more
    // than 20 of them, and an empty title gives none.
    auto captionText = [&] {
        qrx::screen::Compose(px);
        int text = 0;
        for (int y = 102; y < 100 + caption; ++y)
            for (int x = 52; x < 348; ++x) text += px[y * W + x] != 0x000080u;
        return text;
    };
    EXPECT_GT(captionText(), 20);
    EXPECT_EQ(px[(origin.y) * W + 151], 0xFF0000u);
    EXPECT_EQ(px[(101 + caption / 2) * W + 340], 0x000080u);  // the bar
    EXPECT_EQ(px[(101 + caption / 2) * W + 740], 0xFFFFFFu);  // the plain window has none
    SetWindowTextW(tool, u"");
    EXPECT_EQ(captionText(), 0);

    // The pen on the caption is the window's non-client input, not a click in its client area.
    EXPECT_EQ(SendMessageW(tool, WM_NCHITTEST, 0, MAKELPARAM(200, 110)), HTCAPTION);
    EXPECT_EQ(SendMessageW(tool, WM_NCHITTEST, 0, MAKELPARAM(50, 200)), HTBORDER);
    EXPECT_EQ(SendMessageW(tool, WM_NCHITTEST, 0, MAKELPARAM(200, 200)), HTCLIENT);
    g_log.clear();
    qrx::screen::Tap(200, 110);
    ASSERT_TRUE(qrx::screen::WaitIdle(5000));
    EXPECT_TRUE(Pen().empty());
    EXPECT_EQ(ncDowns, std::vector<WPARAM>{HTCAPTION});
    // A tap 5 rows into the client area at screen x 200 arrives as client (149,5), that is 200-51.
    qrx::screen::Tap(200, origin.y + 5);
    ASSERT_TRUE(qrx::screen::WaitIdle(5000));
    auto pen = Pen();
    ASSERT_EQ(pen.size(), 2u);
    EXPECT_EQ(pen[0].hwnd, tool);
    EXPECT_EQ(pen[0].msg, static_cast<UINT>(WM_LBUTTONDOWN));
    EXPECT_EQ(pen[0].l, MAKELPARAM(149, 5));
}

TEST_F(ScreenTest, KeysGoToTheFocusWindow) {
    HWND w = Make(kPlain, WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
    HWND edit = Make(kPlain, WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, w);
    // Key messages go to the focus window, the child, not to its parent; WM_CHAR falls in the
    // logged key range too.
    SetFocus(edit);
    std::vector<WPARAM> chars;
    g_hook = [&](HWND h, UINT m, WPARAM wp, LPARAM, bool&) -> LRESULT {
        if (m == WM_CHAR && h == edit) chars.push_back(wp);
        return 0;
    };
    g_log.clear();
    qrx::screen::Key('7');
    qrx::screen::Key(VK_RETURN);
    ASSERT_TRUE(qrx::screen::WaitIdle(5000));
    std::vector<UINT> keys;
    for (auto& r : g_log) {
        EXPECT_EQ(r.hwnd, edit);
        if (r.msg == WM_KEYDOWN || r.msg == WM_KEYUP) keys.push_back(r.msg);
    }
    // Each Key call gives one down and one up; translation adds WM_CHAR '7' and '\r' for
    // VK_RETURN.
    EXPECT_EQ(keys, (std::vector<UINT>{WM_KEYDOWN, WM_KEYUP, WM_KEYDOWN, WM_KEYUP}));
    EXPECT_EQ(chars, (std::vector<WPARAM>{u'7', u'\r'}));
}

TEST_F(ScreenTest, WindowsOfOtherThreadsAreListedAwaitedAndServed) {
    struct Worker {
        std::atomic<HWND> hwnd{nullptr};
        std::atomic<int> taps{0};
        // The Worker pointer is stored in GWLP_USERDATA only after creation, so messages arriving
        // before that find none and are skipped.
        static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
            auto* self = reinterpret_cast<Worker*>(GetWindowLongPtrW(h, GWLP_USERDATA));
            if (m == WM_LBUTTONUP && self) {
                // Each tap's up is served on the worker thread and takes at least 20 ms. Three
                // taps only count as 3 if WaitIdle waits for that thread's handling as well.
                Sleep(20);  // slow work: WaitIdle has to wait for it
                ++self->taps;
            }
            return DefWindowProcW(h, m, w, l);
        }
        static DWORD WINAPI Run(LPVOID p) {
            auto* self = static_cast<Worker*>(p);
            // The delay makes WaitForWindow wait for a window that does not exist yet when it is
            // called.
            Sleep(30);
            WNDCLASSW wc{};
            wc.lpfnWndProc = Proc;
            wc.lpszClassName = u"ScreenTestWorker";
            RegisterClassW(&wc);
            HWND h = CreateWindowExW(0, u"ScreenTestWorker", u"Worker page", WS_POPUP, 500, 300, 100, 80, nullptr,
                                     nullptr, nullptr, nullptr);
            SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
            self->hwnd = h;
            ShowWindow(h, SW_SHOW);
            MSG m;
            while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
            DestroyWindow(h);
            return 0;
        }
    } worker;
    HANDLE t = CreateThread(nullptr, 0, &Worker::Run, &worker, 0, nullptr);
    // The lower-case name still finds the class ScreenTestWorker, so the lookup is expected to
    // ignore case.
    ASSERT_TRUE(qrx::screen::WaitForWindow(u"screentestworker", 10000));
    // A class that never appears gives false after the 20 ms timeout.
    EXPECT_FALSE(qrx::screen::WaitForWindow(u"NoSuchWindowClass", 20));
    bool found = false;
    for (const auto& info : qrx::screen::ListWindows()) {
        if (info.className != u"ScreenTestWorker") continue;
        found = true;
        EXPECT_EQ(info.title, u"Worker page");
        EXPECT_TRUE(info.visible);
        EXPECT_EQ(info.rect.left, 500);
        // The window at y=300 with height 80 ends at 380.
        EXPECT_EQ(info.rect.bottom, 380);
        EXPECT_EQ(info.pid, GetCurrentProcessId());
    }
    EXPECT_TRUE(found);
    for (int i = 0; i < 3; ++i) qrx::screen::Tap(550, 350);
    ASSERT_TRUE(qrx::screen::WaitIdle(10000));
    EXPECT_EQ(worker.taps.load(), 3);
    // Quits the worker through its thread id, after which Run destroys the window.
    DWORD thread = GetWindowThreadProcessId(worker.hwnd, nullptr);
    PostThreadMessageW(thread, WM_QUIT, 0, 0);
    WaitForSingleObject(t, 10000);
    CloseHandle(t);
    EXPECT_FALSE(IsWindow(worker.hwnd));
}

TEST_F(ScreenTest, ScreenshotAndBacklight) {
    HWND w = Make(kPlain, WS_POPUP | WS_VISIBLE, 100, 100, 300, 150);
    HWND box = Make(kPlain, WS_CHILD | WS_VISIBLE, 20, 20, 100, 50, w);
    g_hook = [&](HWND h, UINT m, WPARAM, LPARAM, bool& handled) -> LRESULT {
        if (m != WM_PAINT || h != box) return 0;
        handled = true;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT r{0, 0, 100, 50};
        HBRUSH b = CreateSolidBrush(RGB(0, 0, 160));
        FillRect(dc, &r, b);
        DeleteObject(b);
        SetTextColor(dc, RGB(255, 255, 255));
        SetBkMode(dc, TRANSPARENT);
        DrawTextW(dc, u"Charge", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        EndPaint(h, &ps);
        return 0;
    };
    ASSERT_TRUE(qrx::screen::WaitIdle(5000));
    std::string path = root.Host("shot.png");
    ASSERT_TRUE(qrx::screen::Shot(path.c_str()));
    EXPECT_GT(std::filesystem::file_size(path), 100u);
    // A path in a folder that does not exist makes Shot fail instead of creating the file.
    EXPECT_FALSE(qrx::screen::Shot("/nonexistent-folder/x.png"));
    std::vector<uint32_t> px;
    ASSERT_TRUE(qrx::screen::Compose(px));
    ASSERT_EQ(px.size(), static_cast<size_t>(qrx::screen::kWidth * qrx::screen::kHeight));
    // (350,200) is inside w but outside box, which spans screen 120..220 by 120..170, so it shows
    // the class background, white. (125,125) is inside box's dark blue fill, packed as 0x0000A0.
    EXPECT_EQ(px[200 * qrx::screen::kWidth + 350], 0xFFFFFFu);
    EXPECT_EQ(px[125 * qrx::screen::kWidth + 125], 0x0000A0u);
    qrx::screen::SetBrightness(50);
    qrx::screen::Compose(px);
    // At brightness 50 each channel 255 becomes 0x7F, that is 127; at 0 the screen is black.
    // Brightness is set back to 100 for later tests.
    EXPECT_EQ(px[200 * qrx::screen::kWidth + 350], 0x7F7F7Fu);
    qrx::screen::SetBrightness(0);
    qrx::screen::Compose(px);
    EXPECT_EQ(px[200 * qrx::screen::kWidth + 350], 0u);
    qrx::screen::SetBrightness(100);
    EXPECT_EQ(qrx::screen::Brightness(), 100);
}

}  // namespace
