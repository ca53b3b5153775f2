// The buzzer thread's patterns as the tone device records them.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "Bounded.h"
#include "DeviceRoot.h"
#include "app/MainFrame.h"
#include "qrx/boardapi.h"
#include "qrx/host.h"

namespace {

// One tone command as the device recorded it: its device tick, its frequency and whether it
// switched the tone on.
struct ToneStep {
    DWORD tick;
    DWORD frequency;
    bool on;
};

// Every tone command the PWM1 device logged, in order; records of another code, or too short for a
// tone record, are skipped.
std::vector<ToneStep> ToneSteps() {
    std::vector<ToneStep> steps;
    for (const qrx::DeviceRecord& r : qrx::ReadDeviceRecords("PWM1")) {
        if (r.code != IOCTL_PWM_SET_TONE || r.bytes.size() < sizeof(PWM_TONE_RECORD)) continue;
        PWM_TONE_RECORD tone;
        std::memcpy(&tone, r.bytes.data(), sizeof tone);
        steps.push_back({r.tick, tone.frequency, tone.on != 0});
    }
    return steps;
}

class BuzzerTest : public DeviceRootTest {
protected:
    // Runs the real buzzer thread on a frame of the test's own, with the stop flag cleared.
    void SetUp() override {
        frame.m_bBuzzerStop = 0;
        thread = CreateThread(nullptr, 0, CMainFrame::BeepThread, &frame, 0, nullptr);
        ASSERT_NE(thread, nullptr);
    }
    void TearDown() override {
        // The stop flag and the beep event wake the thread so it returns; five seconds bound the
        // wait.
        frame.m_bBuzzerStop = 1;
        SetEvent(frame.m_hBeepEvent);
        EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
    // Waits for the pattern to end in silence; the steps from the first tone on.
    std::vector<ToneStep> WaitForSilence(size_t atLeast) {
        std::vector<ToneStep> steps;
        bounded::WaitUntil([&] {
            steps = ToneSteps();
            return steps.size() >= atLeast && !steps.back().on;
        });
        return steps;
    }
    // One on-step per tone, then a final off. Each step lasts at least minGap ticks and less than
    // 400 more, which leaves room for a slow machine.
    static void ExpectTones(const std::vector<ToneStep>& steps, const std::vector<DWORD>& tones, DWORD minGap) {
        ASSERT_EQ(steps.size(), tones.size() + 1);
        for (size_t i = 0; i < tones.size(); ++i) {
            EXPECT_TRUE(steps[i].on) << i;
            EXPECT_EQ(steps[i].frequency, tones[i]) << i;
            DWORD gap = steps[i + 1].tick - steps[i].tick;
            EXPECT_GE(gap, minGap) << i;
            EXPECT_LT(gap, minGap + 400) << i;
        }
        EXPECT_FALSE(steps.back().on);
    }

    CMainFrame frame;
    HANDLE thread = nullptr;
};

TEST_F(BuzzerTest, PatternsPlayTheirTonesThenFallSilent) {
    frame.Beep(3);
    // Pattern 3 is two tones of at least 85 ticks each.
    std::vector<ToneStep> steps = WaitForSilence(3);
    ExpectTones(steps, {2637, 2093}, 85);

    frame.Beep(2);
    steps = WaitForSilence(3 + 7);
    // The earlier pattern's three steps are still in the record, so the wait counts them and they
    // are then cut away.
    steps.erase(steps.begin(), steps.begin() + 3);
    ExpectTones(steps, {2093, 2637, 3136, 2093, 2637, 3136}, 105);
}

TEST_F(BuzzerTest, ErrorAlarmIsThirtyOneAlternatingTones) {
    frame.Beep(1);
    std::vector<ToneStep> steps = WaitForSilence(32);
    std::vector<DWORD> tones;
    for (int i = 1; i <= 31; ++i) tones.push_back((i & 1) ? 2637 : 2093);
    ExpectTones(steps, tones, 85);
    // From the first tone to the final off there are 30 gaps of at least 90 ticks, 2700 ticks in
    // all.
    DWORD total = steps.back().tick - steps.front().tick;
    EXPECT_GE(total, 31u * 90u - 90u);
}

TEST_F(BuzzerTest, StopSilencesAPatternAtOnce) {
    frame.Beep(1);
    // The stop comes once three steps are recorded. The record must end in off, and nothing more
    // may follow in the next 400 ms.
    ASSERT_TRUE(bounded::WaitUntil([&] { return ToneSteps().size() >= 3; }));
    frame.Beep(BEEP_STOP);
    std::vector<ToneStep> steps = WaitForSilence(4);
    ASSERT_FALSE(steps.back().on);
    size_t count = steps.size();
    Sleep(400);
    EXPECT_EQ(ToneSteps().size(), count) << "tones went on after the stop";
}

TEST_F(BuzzerTest, KeyClicksCloseTogetherSoundAsOneThatEndsAfterTheLast) {
    // Two presses 50 ms apart; a busy machine that parts them by more than a click's length gets a retry.
    std::vector<ToneStep> steps;
    // At most 21 attempts; the last one is taken even if the presses came far apart.
    for (int attempt = 0;; ++attempt) {
        const size_t before = ToneSteps().size();
        const auto first = std::chrono::steady_clock::now();
        frame.Beep(BEEP_KEY_CLICK);
        Sleep(50);
        const bool close = std::chrono::steady_clock::now() - first < std::chrono::milliseconds(80);
        frame.Beep(BEEP_KEY_CLICK);
        if (close || attempt == 20) {
            steps = WaitForSilence(before + 2);
            // Keeps only the steps since this attempt began; min keeps the erase within the
            // record.
            steps.erase(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(std::min(before, steps.size())));
            break;
        }
        Sleep(300);  // both clicks handled, whatever they were
        WaitForSilence(before + 2);
    }
    ASSERT_GE(steps.size(), 2u);
    size_t offs = 0;
    // Two presses give one off in all, so the first click was not ended before the second.
    for (const ToneStep& s : steps) offs += s.on ? 0 : 1;
    EXPECT_EQ(offs, 1u) << "the click stopped between the two presses";
    // The off comes at least 95 ticks after the step before it.
    EXPECT_GE(steps.back().tick - steps[steps.size() - 2].tick, 95u);
}

}  // namespace

TEST(BuzzerClose, WaitsForTheThreadInLineTimeAtAnyScale) {
    TempDeviceRoot root;  // alone: the beep event is one for the process
    // The tone device's clock runs 600 times as fast as the host's; the reload makes it take
    // effect.
    setenv("QRX_TIME_SCALE", "600", 1);
    qrx::ReloadHostConfig();
    CMainFrame owner;
    owner.m_hBeepThread = CreateThread(nullptr, 0, CMainFrame::BeepThread, &owner, 0, nullptr);
    owner.Beep(BEEP_KEY_CLICK);
    std::vector<ToneStep> steps;
    ASSERT_TRUE(bounded::WaitUntil([&] { return (steps = ToneSteps()).size() == 2 && !steps.back().on; }));
    // Another program holds the tone device for a moment: the thread's last tone-off waits for it,
    // and the close must wait for the thread, however fast the device clock runs.
    const int held = open(qrx::PlatformStatePath("devices/PWM1.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    std::thread release([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        close(held);
    });
    // OnDestroy has to wait for the thread, whose last tone-off waits on the lock.
    owner.OnDestroy(nullptr);
    // The third step is that tone-off; had the close returned first, it would be missing.
    EXPECT_EQ(ToneSteps().size(), 3u) << "the thread outlived the close";
    release.join();
    // Puts the clock back for the tests after this one.
    unsetenv("QRX_TIME_SCALE");
    qrx::ReloadHostConfig();
}
