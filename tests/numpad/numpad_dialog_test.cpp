// The keypad popup run modally on the in-process screen, driven by the pen from another thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DeviceRoot.h"
#include "numpad/Numpad.h"
#include "qrx/screen.h"

namespace {

// Every wParam, lParam pair the owner receives with message 1025, in arrival order. SetUp empties
// it for each test.
std::vector<std::pair<WPARAM, LPARAM>> g_answers;

// Records the pair, then hands every message, including 1025, on to DefWindowProcW.
LRESULT CALLBACK NotifyProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == 1025) g_answers.emplace_back(w, l);
    return DefWindowProcW(h, m, w, l);
}

// Screen points of the keys: the keypad stands at 268,58.
POINT KeyPoint(char k) {
    // The i-th label names the key whose rectangle, relative to the keypad's corner, is kKeys[i].
    // Only characters found in kLabels may be passed.
    static const char kLabels[] = "0123456789ICE/*-+.O<";
    static const RECT kKeys[] = {{8, 300, 70, 358},    {8, 239, 70, 297},    {71, 239, 133, 297},
                                 {134, 239, 196, 297}, {8, 179, 70, 237},    {71, 179, 133, 237},
                                 {134, 179, 196, 237}, {8, 119, 70, 177},    {71, 119, 133, 177},
                                 {134, 119, 196, 177}, {8, 59, 70, 117},     {197, 239, 259, 297},
                                 {197, 300, 259, 358}, {197, 59, 259, 117},  {134, 59, 196, 117},
                                 {197, 119, 259, 177}, {197, 179, 259, 237}, {71, 300, 133, 358},
                                 {71, 59, 133, 117},   {134, 300, 196, 358}};
    const RECT& r = kKeys[std::string(kLabels).find(k)];
    // A key is tapped at its centre plus the keypad origin. For example, '0' spans 8 to 70 and 300
    // to 358, so it lands at 268 + 39, 58 + 329, that is 307, 387.
    return {268 + (r.left + r.right) / 2, 58 + (r.top + r.bottom) / 2};
}

class NumpadDialogTest : public DeviceRootTest {
protected:
    void SetUp() override {
        WNDCLASSW wc{};
        wc.lpfnWndProc = NotifyProc;
        wc.lpszClassName = u"NumpadTestNotify";
        RegisterClassW(&wc);
        // An 800 by 480 visible window serves as both the parent and the notify target of the
        // keypad. The first test checks that it is enabled again after the keypad closes.
        owner = CreateWindowExW(0, u"NumpadTestNotify", u"", WS_POPUP | WS_VISIBLE, 0, 0, 800, 480, nullptr, nullptr,
                                nullptr, nullptr);
        g_answers.clear();
    }
    void TearDown() override { DestroyWindow(owner); }

    // Runs the keypad while another thread waits for it and then does what it is given.
    int Run(const std::function<void(HWND)>& pen) {
        // Polls the screen's window list every 5 ms, for up to 3000 rounds, looking for a visible
        // POPUP_DIALOG, and keeps its rectangle. If none shows, the pen script is skipped.
        std::thread driver([&] {
            HWND dialog = nullptr;
            for (int i = 0; i < 3000 && !dialog; ++i) {
                for (const auto& w : qrx::screen::ListWindows())
                    if (w.title == u"POPUP_DIALOG" && w.visible) {
                        dialog = w.hwnd;
                        rect = w.rect;
                    }
                if (!dialog) Sleep(5);
            }
            if (dialog) pen(dialog);
        });
        // Blocks this thread while the driver taps. The lambda captures by reference, so join must
        // come before rect or the result is read.
        int result = QRXNumpad_Create(owner, owner, 4);
        driver.join();
        return result;
    }
    static void Tap(const char* keys) {
        for (const char* k = keys; *k; ++k) {
            POINT p = KeyPoint(*k);
            qrx::screen::Tap(p.x, p.y);
        }
    }
    HWND owner = nullptr;
    RECT rect{};
};

TEST_F(NumpadDialogTest, InsertSendsTheTenthsAndReturnsOne) {
    EXPECT_EQ(Run([](HWND) { Tap("12.5I"); }), 1);
    EXPECT_EQ(rect.left, 268);
    EXPECT_EQ(rect.top, 58);
    EXPECT_EQ(rect.right - rect.left, 265);
    EXPECT_EQ(rect.bottom - rect.top, 364);
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].first, 4u);
    // The high word carries the answer in tenths and the low word 100: 12.5 gives (125 << 16) |
    // 100.
    EXPECT_EQ(g_answers[0].second, (125 << 16) | 100);
    EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(NumpadDialogTest, SlidingOffAKeyOffAndCloseSendNothing) {
    EXPECT_EQ(Run([](HWND) {
                  POINT one = KeyPoint('1'), two = KeyPoint('2');
                  qrx::screen::Press(one.x, one.y);
                  qrx::screen::Move(two.x, two.y);
                  qrx::screen::Release(two.x, two.y);
                  // Pressing on '1', moving to '2' and releasing types nothing, so Ins. sends 0
                  // tenths and the lParam is just the low word 100.
                  Tap("I");  // 0 is sent: the slide typed nothing
              }),
              1);
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].second, 100);
    g_answers.clear();
    // Off ends the keypad with 1 and sends nothing; WM_CLOSE ends it with 0 and also sends
    // nothing.
    EXPECT_EQ(Run([](HWND) { Tap("7O"); }), 1);
    EXPECT_EQ(Run([](HWND dialog) {
                  Tap("7");
                  PostMessageW(dialog, WM_CLOSE, 0, 0);
              }),
              0);
    EXPECT_TRUE(g_answers.empty());
}

TEST_F(NumpadDialogTest, ALongEntryIsShownWhole) {
    // The display line's white text must not reach its left edge: no leading digit is cut off.
    int leftmost = 9999;
    Run([&](HWND) {
        Tap("123456789012345");
        // Waits for the taps to be drawn before the frame is composed.
        qrx::screen::WaitIdle(5000);
        std::vector<uint32_t> px;
        // Scans rows 71 to 104 and columns 285 to 516 of the composed frame for the leftmost pixel
        // whose low byte is above 0xC0, taken as the white text.
        if (qrx::screen::Compose(px))
            for (int y = 58 + 13; y < 58 + 47; ++y)
                for (int x = 268 + 17; x < 268 + 249; ++x)
                    if ((px[y * qrx::screen::kWidth + x] & 0xFF) > 0xC0 && x < leftmost) leftmost = x;
        if (const char* shot = getenv("QRX_NUMPAD_SHOT")) qrx::screen::Shot(shot);
        Tap("O");
    });
    // If no such pixel is found, 9999 remains and fails the second check. The first check requires
    // the two columns at the band's left edge to stay clear.
    EXPECT_GT(leftmost, 268 + 17 + 1);
    EXPECT_LT(leftmost, 268 + 249);
}

}  // namespace
