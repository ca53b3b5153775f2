// The controller, the popup, the lock and backlight hand-off and the top bar, driven through the real
// main window with the program's layout and images on the in-process screen.
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "ControllerHarness.h"
#include "app/MicomPort.h"
#include "app/OperationWnd.h"
#include "app/Pages.h"
#include "qrx/boardapi.h"
#include "qrx/commapi.h"
#include "qrx/dbt.h"
#include "ui/controls/Button.h"

using namespace controller_harness;
namespace fs = std::filesystem;

namespace {

// The popup's three button controls: one-button popups use 4 alone, two-button popups use 2 and 3.
const int kButtons[] = {2, 3, 4};

// The text as the popup shows it: each backslash-r of the language file is a line break.
std::u16string Shown(const std::u16string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has no r after it and is copied as it is.
        if (text[i] == u'\\' && i + 1 < text.size() && text[i + 1] == u'r') {
            out += u"\r\n";
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A broadcast record of a storage volume as the platform sends it.
struct PortRecord {
    // A header, then a name; the tests pass the whole record as the message's LPARAM.
    DEV_BROADCAST_HDR head;
    WCHAR name[16];
};
// The name is always "SD Card", copied with its terminator; only the device type varies.
PortRecord VolumeRecord(DWORD type) {
    PortRecord r{};
    r.head.dbch_size = sizeof r;
    r.head.dbch_devicetype = type;
    const char16_t name[] = u"SD Card";
    std::memcpy(r.name, name, sizeof name);
    return r;
}

// ---- Popups ---------------------------------------------------------------------------------------

class ControllerPopup : public ControllerTest {
protected:
    // Section shell12 of the English language file, keyed by message and button number.
    std::map<int, std::u16string> texts = LangSection(EnglishLangPath(), "shell12");

    // Each button is shown and enabled exactly when it is in the set, and a shown one carries the
    // language text keyed by its control number.
    void ExpectButtons(const std::set<int>& used) {
        for (int b : kButtons) {
            CUiCtrl* c = Ctrl(SHELL_POPUP, b);
            ASSERT_NE(c, nullptr);
            const bool on = used.count(b) != 0;
            EXPECT_EQ(c->IsVisible() != 0, on) << "button " << b;
            EXPECT_EQ(c->IsEnabled() != 0, on) << "button " << b;
            if (on) {
                EXPECT_EQ(std::u16string(c->GetText()), texts[b]) << "button " << b;
            }
        }
    }
};

TEST_F(ControllerPopup, TextsComeFromTheLanguageAndEachStyleShowsOnlyItsButtons) {
    // Message 20 holds a line break, so the conversion in Shown gets exercised.
    ASSERT_TRUE(texts.count(20) && texts[20].find(u"\\r") != std::u16string::npos);
    const struct {
        int style;
        std::set<int> used;
    } styles[] = {{POPUP_NO_BUTTON, {}}, {POPUP_ONE_BUTTON, {4}}, {POPUP_TWO_BUTTONS, {2, 3}}};
    for (const auto& s : styles) {
        SCOPED_TRACE("style " + std::to_string(s.style));
        ShowMessageBox(hWnd, POPUP_TITLE_ERROR, 20, s.style, FALSE);
        Pump();
        ASSERT_NE(Shell(SHELL_POPUP), nullptr);
        EXPECT_TRUE(Shell(SHELL_POPUP)->IsShown());
        EXPECT_EQ(CtrlText(SHELL_POPUP, 0), texts[10]);
        EXPECT_EQ(CtrlText(SHELL_POPUP, 1), Shown(texts[20]));
        ExpectButtons(s.used);
    }
    // Three calls in a row leave a single popup shell.
    EXPECT_EQ(ShellCopies(SHELL_POPUP), 1) << "a new popup replaces the open one";

    // Only the buttons in use answer a touch; the answer closes the popup.
    ShowMessageBox(hWnd, POPUP_TITLE_NOTICE, 41, POPUP_ONE_BUTTON, FALSE);
    Pump();
    RECT p;
    Shell(SHELL_POPUP)->GetRect(&p, FALSE);
    // The one-button style leaves these places empty, so both taps reach nothing and no command is
    // sent.
    TapAt(POINT{p.left + 50, p.top + 242});  // left button's place, clear of the centre one
    TapAt(POINT{p.left + 330, p.top + 242});  // right button's place
    EXPECT_NE(Shell(SHELL_POPUP), nullptr);
    EXPECT_EQ(Count(WM_SHELL_COMMAND, SHELL_POPUP), 0);
    // Only the centre button answers, and its answer closes the popup.
    TapAt(CentreOf(SHELL_POPUP, 4));
    EXPECT_EQ(Count(WM_SHELL_COMMAND, SHELL_POPUP, 4), 1);
    EXPECT_EQ(Shell(SHELL_POPUP), nullptr);

    ShowMessageBox(hWnd, POPUP_TITLE_SETTING, 36, POPUP_TWO_BUTTONS, FALSE);
    Pump();
    // In the two-button style, button 3 answers and closes the popup as well.
    TapAt(CentreOf(SHELL_POPUP, 3));
    EXPECT_EQ(Count(WM_SHELL_COMMAND, SHELL_POPUP, 3), 1);
    EXPECT_EQ(Shell(SHELL_POPUP), nullptr);
}

TEST_F(ControllerPopup, EachTitleSoundsItsPatternAndClosingCanSilenceIt) {
    const struct {
        int title;
        int pattern;
    } sounds[] = {{POPUP_TITLE_ERROR, 1}, {POPUP_TITLE_NOTICE, 2}, {POPUP_TITLE_SETTING, 3}};
    for (const auto& s : sounds) {
        // A marker value; showing a popup replaces it with its title's pattern.
        g_MainFrame.m_nBeepPattern = 77;
        ShowMessageBox(hWnd, s.title, 21, POPUP_ONE_BUTTON, FALSE);
        Pump();
        EXPECT_EQ(g_MainFrame.m_nBeepPattern.load(), s.pattern) << "title " << s.title;
    }
    // A title outside the three has no sound and no title text.
    RecordLog().clear();
    g_MainFrame.m_nBeepPattern = 77;
    // Title 13 is outside the three: empty title text, no WM_BEEP and the marker left as it was.
    ShowMessageBox(hWnd, 13, 21, POPUP_ONE_BUTTON, FALSE);
    Pump();
    ASSERT_NE(Shell(SHELL_POPUP), nullptr);
    EXPECT_EQ(CtrlText(SHELL_POPUP, 0), u"");
    EXPECT_EQ(Count(WM_BEEP), 0);
    EXPECT_EQ(g_MainFrame.m_nBeepPattern.load(), 77);

    // A caller's text is shown as it is, and its sound is under way when the call returns.
    g_MainFrame.m_nBeepPattern = 77;
    // ShowMessageBoxText keeps a backslash-r as two characters, and the pattern is set without a
    // pump.
    ShowMessageBoxText(hWnd, POPUP_TITLE_NOTICE, u"a\\rb\r\nc", POPUP_NO_BUTTON);
    EXPECT_EQ(g_MainFrame.m_nBeepPattern.load(), 2);
    EXPECT_EQ(CtrlText(SHELL_POPUP, 1), u"a\\rb\r\nc");
    // A null text shows as empty.
    ShowMessageBoxText(hWnd, POPUP_TITLE_ERROR, nullptr, POPUP_NO_BUTTON);
    EXPECT_EQ(CtrlText(SHELL_POPUP, 1), u"");

    RecordLog().clear();
    // FALSE closes without touching the sound, so no WM_BEEP_OFF is sent.
    ClosePopup(FALSE);
    EXPECT_EQ(Shell(SHELL_POPUP), nullptr);
    EXPECT_EQ(Count(WM_BEEP_OFF), 0);
    ShowMessageBox(hWnd, POPUP_TITLE_ERROR, 21, POPUP_ONE_BUTTON, FALSE);
    Pump();
    // TRUE also sends WM_BEEP_OFF and leaves the pattern at BEEP_STOP.
    ClosePopup(TRUE);
    EXPECT_EQ(Count(WM_BEEP_OFF), 1);
    EXPECT_EQ(g_MainFrame.m_nBeepPattern.load(), BEEP_STOP);
    EXPECT_EQ(Shell(SHELL_POPUP), nullptr);
    ClosePopup(TRUE);  // nothing open: only the sound is stopped
    EXPECT_EQ(Count(WM_BEEP_OFF), 2);
}

TEST_F(ControllerPopup, APopupClosesTheLoadingScreen) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    // A window of the class the loading screen uses.
    wc.lpszClassName = u"SPLASH_APP";
    RegisterClassW(&wc);
    HWND splash = CreateWindowExW(0, u"SPLASH_APP", u"", WS_VISIBLE, 0, 0, 800, 480, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(splash, nullptr);
    ShowMessageBox(hWnd, POPUP_TITLE_NOTICE, 40, POPUP_ONE_BUTTON, FALSE);
    // ShowMessageBox has ended it by the time it returns.
    EXPECT_FALSE(IsWindow(splash));
    // The test destroys the window itself only if the popup did not.
    if (IsWindow(splash)) DestroyWindow(splash);
}

// Each listed code shows its title and message, with one button for style 1 and none for style 0.
// Every code except 50 also appends a log line.
TEST_F(ControllerPopup, EventCodesShowTheirPopupAndLogAllButTheStorageOne) {
    const struct {
        int code, title, message, style;
        bool logged;
    } table[] = {
        {1, 10, 21, 1, true},      {2, 10, 21, 1, true},      {3, 10, 21, 1, true},      {7, 10, 31, 1, true},
        {8, 10, 32, 1, true},      {10, 10, 64, 1, true},     {50, 10, 50, 0, false},    {102, 10, 27, 1, true},
        {103, 10, 28, 1, true},    {204, 10, 33, 1, true},    {205, 10, 33, 1, true},    {208, 10, 66, 1, true},
        {209, 10, 22, 1, true},    {210, 10, 33, 0, true},    {1000, 11, 41, 1, true},   {1001, 11, 42, 1, true},
        {1002, 11, 40, 1, true},   {10000, 10, 20, 1, true},  {10001, 10, 30, 1, true},  {10002, 10, 55, 1, true},
        {10003, 10, 63, 1, true},
    };
    for (const auto& e : table) {
        SCOPED_TRACE("code " + std::to_string(e.code));
        // Every code starts with no popup open, so the popup seen belongs to this code.
        ClosePopup(FALSE);
        const std::u16string before = Log();
        EXPECT_TRUE(ShowEventPopup(hWnd, e.code));
        ASSERT_NE(Shell(SHELL_POPUP), nullptr);
        ASSERT_TRUE(texts.count(e.message));
        EXPECT_EQ(CtrlText(SHELL_POPUP, 0), texts[e.title]);
        EXPECT_EQ(CtrlText(SHELL_POPUP, 1), Shown(texts[e.message]));
        ExpectButtons(e.style == 1 ? std::set<int>{4} : std::set<int>{});
        const std::u16string after = Log();
        // The log only grows, so what this code added is the text after the old log.
        ASSERT_EQ(after.compare(0, before.size(), before), 0) << "the log is only appended to";
        const std::u16string added = after.substr(before.size());
        if (!e.logged) {
            EXPECT_TRUE(added.empty());
            continue;
        }
        EXPECT_EQ(Lines(added), 1);
        // The logged message has its line breaks turned into spaces.
        std::u16string flat = Shown(texts[e.message]);
        for (size_t at = flat.find(u"\r\n"); at != std::u16string::npos; at = flat.find(u"\r\n", at))
            flat.replace(at, 2, u" ");
        // The line holds "] ", the message number, ERR for title 10 or NOTI otherwise, and then
        // the flat message.
        const std::u16string body = U16("] " + std::to_string(e.message) + (e.title == 10 ? ",ERR," : ",NOTI,")) + flat;
        EXPECT_NE(added.find(body + u"\r\n"), std::u16string::npos);
    }
    // Codes between and beyond the table's, and -1, return false with no popup and nothing logged.
    for (int code : {0, 4, 9, 49, 51, 101, 211, 999, 1003, 9999, 10004, -1}) {
        ClosePopup(FALSE);
        const std::u16string before = Log();
        EXPECT_FALSE(ShowEventPopup(hWnd, code)) << code;
        EXPECT_EQ(Shell(SHELL_POPUP), nullptr) << code;
        EXPECT_EQ(Log(), before) << code;
    }
    // The operation page's threads post their codes to the main window.
    PostMessageW(hWnd, WM_OPERATION_EVENT, 1001, 1);
    ASSERT_TRUE(PumpUntil([] { return Shell(SHELL_POPUP) != nullptr; }));
    EXPECT_EQ(CtrlText(SHELL_POPUP, 1), Shown(texts[42]));
}

// ---- Screen lock ----------------------------------------------------------------------------------

class ControllerLock : public ControllerTest {
protected:
    // The pattern file and the setting, both needed to lock; backlight 0 keeps the backlight timer
    // stopped.
    void EnableLock() {
        root.WriteFile("NAND Flash/LockDat.dat", std::string(16, '\x01'));
        g_Settings.wLockEnable = 1;
        g_Settings.wBackLight = 0;
    }
    // Delivers a timer's expiry at once instead of waiting for it.
    void Expire(UINT_PTR id) { SendMessageW(hWnd, WM_TIMER, id, 0); }
    bool BoxShown() { return Shell(SHELL_LOCKBOX) != nullptr && Shell(SHELL_LOCKBOX)->IsShown(); }
};

TEST_F(ControllerLock, RestartArmsTheTimerOnlyWithTheSettingAndItsPattern) {
    g_Settings.wLockEnable = 0;
    // With the lock off, no timer is armed.
    SendMessageW(hWnd, WM_LOCK_TIMER_RESTART, 0, 0);
    EXPECT_FALSE(TimerWasRunning(hWnd, TIMER_SCREEN_LOCK));

    g_Settings.wLockEnable = 2;  // out of range even with the pattern
    root.WriteFile("NAND Flash/LockDat.dat", "x");
    SendMessageW(hWnd, WM_LOCK_TIMER_RESTART, 0, 0);
    EXPECT_FALSE(TimerWasRunning(hWnd, TIMER_SCREEN_LOCK));
    // The out-of-range value is written back as 0.
    EXPECT_EQ(g_Settings.wLockEnable, 0);
    fs::remove(root.Host("NAND Flash/LockDat.dat"));

    g_Settings.wLockEnable = 1;  // no pattern file: the lock could never be opened again
    SendMessageW(hWnd, WM_LOCK_TIMER_RESTART, 0, 0);
    EXPECT_FALSE(TimerWasRunning(hWnd, TIMER_SCREEN_LOCK));
    EXPECT_EQ(g_Settings.wLockEnable, 0);
    // With the setting off, an expiry shows no box.
    Expire(TIMER_SCREEN_LOCK);
    EXPECT_FALSE(BoxShown());

    EnableLock();
    SendMessageW(hWnd, WM_LOCK_TIMER_RESTART, 0, 0);
    // Setting and pattern together arm the timer.
    EXPECT_TRUE(TimerWasRunning(hWnd, TIMER_SCREEN_LOCK));
    // The expiry shows the box with the shell13 text, locks the screen and stops the timer.
    Expire(TIMER_SCREEN_LOCK);
    ASSERT_TRUE(BoxShown());
    EXPECT_EQ(g_MainFrame.m_bScreenLocked, 1);
    EXPECT_EQ(CtrlText(SHELL_LOCKBOX, 0), LangSection(EnglishLangPath(), "shell13")[0]);
    EXPECT_FALSE(TimerWasRunning(hWnd, TIMER_SCREEN_LOCK));
    // The top bar's lock button does the same at once.
    g_MainFrame.CloseLockBox();
    g_MainFrame.m_bScreenLocked = 0;
    SetTimer(hWnd, TIMER_SCREEN_LOCK, 600000, nullptr);
    Command(hWnd, SHELL_TOPBAR, TOPBAR_LOCK);
    EXPECT_TRUE(BoxShown());
    EXPECT_EQ(g_MainFrame.m_bScreenLocked, 1);
    EXPECT_FALSE(TimerWasRunning(hWnd, TIMER_SCREEN_LOCK));
}

// Without the lock program no pattern can be checked, so a tap unlocks and arms the timer again.
TEST_F(ControllerLock, TouchingTheBoxWithoutTheLockProgramLeavesTheScreenUsable) {
    EnableLock();
    Expire(TIMER_SCREEN_LOCK);
    ASSERT_TRUE(BoxShown());
    TapAt(CentreOf(SHELL_LOCKBOX, 0));
    EXPECT_EQ(Count(WM_SHELL_COMMAND, SHELL_LOCKBOX, 0), 1);
    EXPECT_EQ(Shell(SHELL_LOCKBOX), nullptr);
    EXPECT_EQ(g_MainFrame.m_bScreenLocked, 0);
    EXPECT_TRUE(TimerWasRunning(hWnd, TIMER_SCREEN_LOCK));
}

TEST_F(ControllerLock, TouchingTheBoxStartsTheLockProgramToCheckThePattern) {
    // A recorder at the lock program's path writes its arguments to shutter.args.
    WriteRecorderProgram("Windows/Shutter.exe", "shutter.args");
    EnableLock();
    Expire(TIMER_SCREEN_LOCK);
    ASSERT_TRUE(BoxShown());
    // The recorder ends at once without answering, so the box may already be back when the tap is read.
    TapAt(CentreOf(SHELL_LOCKBOX, 0));
    EXPECT_EQ(Count(WM_SHELL_COMMAND, SHELL_LOCKBOX, 0), 1);
    EXPECT_EQ(g_MainFrame.m_bScreenLocked, 1) << "locked until the lock program answers";
    EXPECT_FALSE(TimerWasRunning(hWnd, TIMER_SCREEN_LOCK));
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(root.Host("shutter.args")); }));
    // Waits for the content, not just the file, which may exist before anything is written to it.
    ASSERT_TRUE(PumpUntil([&] { return !root.ReadFile("shutter.args").empty(); }));
    // The arguments the controller gives the lock program.
    EXPECT_EQ(root.ReadFile("shutter.args"), "0,1");
    // Ended without an answer: the screen stays locked and the box is shown again.
    ASSERT_TRUE(PumpUntil([&] { return BoxShown(); }));
    EXPECT_EQ(g_MainFrame.m_bScreenLocked, 1);
}

TEST_F(ControllerLock, AnswersOfTheLockProgram) {
    EnableLock();
    Command(hWnd, SHELL_TOPBAR, TOPBAR_LOCK);
    ASSERT_EQ(g_MainFrame.m_bScreenLocked, 1);

    // Answer 1 unlocks and arms the timer.
    Command(hWnd, SHELL_LOCKBOX, 1);  // unlocked
    EXPECT_EQ(g_MainFrame.m_bScreenLocked, 0);
    EXPECT_TRUE(TimerWasRunning(hWnd, TIMER_SCREEN_LOCK));

    // Answer 2 keeps the screen unlocked and the timer armed.
    Command(hWnd, SHELL_LOCKBOX, 2);  // a new pattern was set or kept
    EXPECT_TRUE(TimerWasRunning(hWnd, TIMER_SCREEN_LOCK));
    EXPECT_EQ(g_MainFrame.m_bScreenLocked, 0);

    for (int answer : {3, 4}) {  // wrong pattern, cancelled
        // The box is closed and the flag cleared by hand, so each answer has to show the box and
        // lock again on its own.
        g_MainFrame.CloseLockBox();
        g_MainFrame.m_bScreenLocked = 0;
        Command(hWnd, SHELL_LOCKBOX, answer);
        EXPECT_TRUE(BoxShown()) << answer;
        EXPECT_EQ(g_MainFrame.m_bScreenLocked, 1) << answer;
    }

    // Switched off on the setting page meanwhile: the controller reads the setting again.
    g_MainFrame.CloseLockBox();
    // Answer 2 now arms nothing, 1 unlocks without arming, and 3 no longer shows the box.
    g_Settings.wLockEnable = 0;
    Command(hWnd, SHELL_LOCKBOX, 2);
    EXPECT_FALSE(TimerWasRunning(hWnd, TIMER_SCREEN_LOCK));
    Command(hWnd, SHELL_LOCKBOX, 1);
    EXPECT_EQ(g_MainFrame.m_bScreenLocked, 0);
    EXPECT_FALSE(TimerWasRunning(hWnd, TIMER_SCREEN_LOCK));
    Command(hWnd, SHELL_LOCKBOX, 3);
    EXPECT_FALSE(BoxShown());
    EXPECT_EQ(g_MainFrame.m_bScreenLocked, 0);
    Command(hWnd, SHELL_LOCKBOX, 9);  // unknown answer
    EXPECT_FALSE(BoxShown());
}

TEST_F(ControllerLock, APatternFileDeletedWhileArmedSwitchesTheLockOff) {
    EnableLock();
    SendMessageW(hWnd, WM_LOCK_TIMER_RESTART, 0, 0);
    // The pattern goes away after the timer was armed.
    fs::remove(root.Host("NAND Flash/LockDat.dat"));
    Expire(TIMER_SCREEN_LOCK);
    EXPECT_FALSE(BoxShown());
    EXPECT_EQ(g_MainFrame.m_bScreenLocked, 0);
    EXPECT_EQ(g_Settings.wLockEnable, 0);
    EXPECT_FALSE(TimerWasRunning(hWnd, TIMER_SCREEN_LOCK));

    // Already locked when the file goes: the box must not stay up with nothing to open it.
    EnableLock();
    Command(hWnd, SHELL_TOPBAR, TOPBAR_LOCK);
    ASSERT_TRUE(BoxShown());
    // Armed by hand, so the test can see the lock button stop it.
    SetTimer(hWnd, TIMER_SCREEN_LOCK, 600000, nullptr);
    fs::remove(root.Host("NAND Flash/LockDat.dat"));
    // The lock button finds no pattern file: the box closes, the screen unlocks, and both the
    // setting and the timer go off.
    Command(hWnd, SHELL_TOPBAR, TOPBAR_LOCK);
    EXPECT_FALSE(BoxShown());
    EXPECT_EQ(g_MainFrame.m_bScreenLocked, 0);
    EXPECT_EQ(g_Settings.wLockEnable, 0);
    EXPECT_FALSE(TimerWasRunning(hWnd, TIMER_SCREEN_LOCK));
}

// While the screen is locked, a restart leaves the lock timer off and the box up, but it runs the
// backlight timer.
TEST_F(ControllerLock, RestartWhileLockedRestartsOnlyTheBacklightTimer) {
    EnableLock();
    g_Settings.wBackLight = 1;
    Command(hWnd, SHELL_TOPBAR, TOPBAR_LOCK);
    ASSERT_EQ(g_MainFrame.m_bScreenLocked, 1);
    SendMessageW(hWnd, WM_LOCK_TIMER_RESTART, 0, 0);
    EXPECT_FALSE(TimerWasRunning(hWnd, TIMER_SCREEN_LOCK));
    EXPECT_TRUE(TimerWasRunning(hWnd, TIMER_BACKLIGHT));
    EXPECT_TRUE(BoxShown());

    // Once unlocked, the same restart arms both timers.
    g_MainFrame.m_bScreenLocked = 0;
    SendMessageW(hWnd, WM_LOCK_TIMER_RESTART, 0, 0);
    EXPECT_TRUE(TimerWasRunning(hWnd, TIMER_SCREEN_LOCK));
    EXPECT_TRUE(TimerWasRunning(hWnd, TIMER_BACKLIGHT));
}

// ---- Backlight ------------------------------------------------------------------------------------

class ControllerBacklight : public ControllerLock {};

TEST_F(ControllerBacklight, ModeZeroOnlyStopsTheTimer) {
    for (WORD mode : {0, 7}) {  // 7 is out of range and counts as "never"
        SCOPED_TRACE(mode);
        g_Settings.wBackLight = mode;
        // Both timers are running, so the test sees which one the restart stops.
        SetTimer(hWnd, TIMER_BACKLIGHT, 1800000, nullptr);
        SetTimer(hWnd, TIMER_SCREEN_LOCK, 600000, nullptr);
        SendMessageW(hWnd, WM_BACKLIGHT_TIMER_RESTART, 0, 0);
        EXPECT_FALSE(TimerWasRunning(hWnd, TIMER_BACKLIGHT));
        EXPECT_TRUE(TimerWasRunning(hWnd, TIMER_SCREEN_LOCK));
        // Mode 7 is written back as 0.
        EXPECT_EQ(g_Settings.wBackLight, 0);
        EXPECT_EQ(g_MainFrame.m_nBackLightMode, 0);
    }
    // An expiry in mode 0 neither darkens nor covers the screen.
    const int before = qrx::BacklightState();
    Expire(TIMER_BACKLIGHT);
    EXPECT_EQ(Shell(SHELL_COVER), nullptr);
    EXPECT_EQ(qrx::BacklightState(), before);
    EXPECT_EQ(g_MainFrame.m_bScreenOff, 0);
}

TEST_F(ControllerBacklight, ExpiryDarkensAndCoversTheScreenAndATouchLightsItAgain) {
    g_Settings.wBackLight = 2;
    SendMessageW(hWnd, WM_BACKLIGHT_TIMER_RESTART, 0, 0);
    EXPECT_TRUE(TimerWasRunning(hWnd, TIMER_BACKLIGHT));
    // The expiry turns the backlight off, shows the cover and stops the timer.
    Expire(TIMER_BACKLIGHT);
    EXPECT_EQ(qrx::BacklightState(), 0);
    ASSERT_NE(Shell(SHELL_COVER), nullptr);
    EXPECT_TRUE(Shell(SHELL_COVER)->IsShown());
    EXPECT_EQ(g_MainFrame.m_bScreenOff, 1);
    EXPECT_FALSE(TimerWasRunning(hWnd, TIMER_BACKLIGHT));
    SendMessageW(hWnd, WM_BACKLIGHT_TIMER_RESTART, 0, 0);  // a dark screen needs no timer
    EXPECT_FALSE(TimerWasRunning(hWnd, TIMER_BACKLIGHT));

    // The first touch, even on a button of the main page, only lights the screen.
    RecordLog().clear();
    // A tap where the main page's control 1 lies.
    TapAt(CentreOf(SHELL_MAIN, 1));
    EXPECT_EQ(Count(WM_SHELL_COMMAND, SHELL_COVER, 0), 1);
    EXPECT_EQ(Count(WM_SHELL_COMMAND, SHELL_MAIN), 0);
    EXPECT_EQ(qrx::BacklightState(), 1);
    EXPECT_EQ(Shell(SHELL_COVER), nullptr);
    EXPECT_EQ(g_MainFrame.m_bScreenOff, 0);
    // The cover's command restarts the backlight timer once.
    EXPECT_EQ(Count(WM_BACKLIGHT_TIMER_RESTART), 1);
    EXPECT_TRUE(TimerWasRunning(hWnd, TIMER_BACKLIGHT));
}

TEST_F(ControllerBacklight, APopupStaysBelowTheCoverAndBelowTheLockBox) {
    g_Settings.wBackLight = 1;
    SendMessageW(hWnd, WM_BACKLIGHT_TIMER_RESTART, 0, 0);
    // The screen is dark and covered before the popup comes.
    Expire(TIMER_BACKLIGHT);
    ASSERT_NE(Shell(SHELL_COVER), nullptr);
    ShowMessageBox(hWnd, POPUP_TITLE_ERROR, 21, POPUP_ONE_BUTTON, FALSE);
    Pump();
    ASSERT_NE(Shell(SHELL_POPUP), nullptr);
    // A higher StackIndex is nearer the top: the cover stays over the new popup, and only one
    // cover exists.
    EXPECT_GT(StackIndex(SHELL_COVER), StackIndex(SHELL_POPUP));
    EXPECT_EQ(ShellCopies(SHELL_COVER), 1);
    // The tap on the popup's button only lights the screen; the popup stays open.
    TapAt(CentreOf(SHELL_POPUP, 4));
    EXPECT_EQ(Count(WM_SHELL_COMMAND, SHELL_COVER, 0), 1) << "the touch lights the screen first";
    EXPECT_EQ(Count(WM_SHELL_COMMAND, SHELL_POPUP), 0);
    EXPECT_NE(Shell(SHELL_POPUP), nullptr);
    EXPECT_EQ(qrx::BacklightState(), 1);

    EnableLock();
    Command(hWnd, SHELL_TOPBAR, TOPBAR_LOCK);
    ASSERT_TRUE(BoxShown());
    ShowMessageBox(hWnd, POPUP_TITLE_NOTICE, 41, POPUP_ONE_BUTTON, FALSE);
    Pump();
    EXPECT_GT(StackIndex(SHELL_LOCKBOX), StackIndex(SHELL_POPUP));
    EXPECT_EQ(ShellCopies(SHELL_LOCKBOX), 1);
    // The lock box takes the tap, though the tap falls inside the popup's rectangle.
    TapAt(CentreOf(SHELL_LOCKBOX, 0));  // inside the popup's rectangle
    EXPECT_EQ(Count(WM_SHELL_COMMAND, SHELL_LOCKBOX, 0), 1);
    EXPECT_EQ(Shell(SHELL_LOCKBOX), nullptr);
    EXPECT_NE(Shell(SHELL_POPUP), nullptr);

    // Locked and dark: the cover stays on top of both.
    Command(hWnd, SHELL_TOPBAR, TOPBAR_LOCK);
    g_Settings.wBackLight = 1;
    SendMessageW(hWnd, WM_BACKLIGHT_TIMER_RESTART, 0, 0);
    Expire(TIMER_BACKLIGHT);
    ShowMessageBox(hWnd, POPUP_TITLE_ERROR, 64, POPUP_ONE_BUTTON, FALSE);
    Pump();
    EXPECT_GT(StackIndex(SHELL_LOCKBOX), StackIndex(SHELL_POPUP));
    EXPECT_GT(StackIndex(SHELL_COVER), StackIndex(SHELL_LOCKBOX));
}

TEST_F(ControllerBacklight, ARunningLockProgramStaysInFrontOfNewPopupsAndOfTheLitScreen) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"Shutter";
    RegisterClassW(&wc);
    // A hidden 10 by 10 window of the lock program's class.
    HWND shutter = CreateWindowExW(0, u"Shutter", u"Shutter", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(shutter, nullptr);
    // Taken as front-to-back order: a is in front of b when its index is lower.
    auto frontOf = [&](HWND a, HWND b) {
        int ia = -1, ib = -1, i = 0;
        for (const auto& w : qrx::screen::ListWindows()) {
            if (w.hwnd == a) ia = i;
            if (w.hwnd == b) ib = i;
            ++i;
        }
        return ia >= 0 && ib >= 0 && ia < ib;
    };
    // A popup shows the lock program's window, stretches it to 800 by 480 and puts it in front of
    // the main window.
    ShowMessageBox(hWnd, POPUP_TITLE_ERROR, 21, POPUP_ONE_BUTTON, FALSE);
    Pump();
    EXPECT_TRUE(IsWindowVisible(shutter));
    RECT rc;
    GetWindowRect(shutter, &rc);
    EXPECT_EQ(rc.right - rc.left, 800);
    EXPECT_EQ(rc.bottom - rc.top, 480);
    EXPECT_TRUE(frontOf(shutter, hWnd));

    // Lighting the screen again brings the lock program back to the front.
    ShowWindow(shutter, SW_HIDE);
    g_Settings.wBackLight = 1;
    SendMessageW(hWnd, WM_BACKLIGHT_TIMER_RESTART, 0, 0);
    Expire(TIMER_BACKLIGHT);
    // The cover's command lights the screen and shows the hidden window again.
    Command(hWnd, SHELL_COVER, 0);
    EXPECT_TRUE(IsWindowVisible(shutter));
    EXPECT_TRUE(frontOf(shutter, hWnd));
    DestroyWindow(shutter);
}

// ---- Other messages of the main window ------------------------------------------------------------

class ControllerMessages : public ControllerTest {};

TEST_F(ControllerMessages, BluetoothStateKeyClicksAndDebugText) {
    auto* bt = dynamic_cast<CButtonCtrl*>(Ctrl(SHELL_TOPBAR, TOPBAR_BT_ICON));
    ASSERT_NE(bt, nullptr);
    // The icon is set to 1 first; WM_BT_STATE 1 stores the connection, and the icon shows checked.
    g_MainFrame.m_pTopBarWnd->SetIcon(TOPBAR_BT_ICON, 1);
    SendMessageW(hWnd, WM_BT_STATE, 1, 0);
    EXPECT_EQ(g_Settings.wBtConnected, 1);
    EXPECT_EQ(bt->GetCheck(), 1);
    g_Settings.dwRemoteStreaming = 1;
    // A disconnect also clears remote streaming and unchecks the icon.
    SendMessageW(hWnd, WM_BT_STATE, 0, 0);
    EXPECT_EQ(g_Settings.wBtConnected, 0);
    EXPECT_EQ(g_Settings.dwRemoteStreaming, 0u);
    EXPECT_EQ(bt->GetCheck(), 0);

    // The library's text need not end: at most its length, and never more than a line, is read.
    std::vector<char> text(300, 'a');
    // 300 characters with no terminator.
    SendMessageW(hWnd, WM_BT_DEBUG_TEXT, reinterpret_cast<WPARAM>(text.data()), 300);
    SendMessageW(hWnd, WM_BT_DEBUG_TEXT, reinterpret_cast<WPARAM>(text.data()), 3);
    // A null text and a length of -1 are passed too; the test checks only that each call returns.
    SendMessageW(hWnd, WM_BT_DEBUG_TEXT, 0, 5);
    SendMessageW(hWnd, WM_BT_DEBUG_TEXT, reinterpret_cast<WPARAM>(text.data()), -1);

    // Every button of a page clicks.
    g_MainFrame.m_nBeepPattern = 77;
    // A tap on any page's button sets the key click pattern.
    TapAt(CentreOf(SHELL_MAIN, 0));
    EXPECT_EQ(Count(WM_SHELL_COMMAND, SHELL_MAIN, 0), 1);
    EXPECT_EQ(g_MainFrame.m_nBeepPattern.load(), BEEP_KEY_CLICK);

    // Shells the controller does not own are ignored.
    for (int shell : {7, 11, 17, 1000}) EXPECT_EQ(Command(hWnd, shell, 0), 0);
    // WM_SET_FLAG returns 0.
    EXPECT_EQ(SendMessageW(hWnd, WM_SET_FLAG, 1, 1), 0);
}

// ---- Hidden functions of the main page ------------------------------------------------------------

class ControllerHidden : public ControllerTest {
protected:
    // Delivers a main page command as a tap would.
    void Press(int control) { Command(hWnd, SHELL_MAIN, control); }
    void PressSequence(int count) {
        for (int i = 0; i < count; ++i) Press(kHiddenSequence[i]);
    }
    // The unlocked right corner shows the top bar in admin mode; while locked it does nothing visible.
    bool RightCornerOpensAdmin() {
        // A second argument of 0 leaves the bar hidden, so IsShown after press 5 tells whether the
        // corner opened admin mode.
        g_MainFrame.m_pTopBarWnd->SetPage(SHELL_MAIN, 0, 1);
        Press(5);
        return Shell(SHELL_TOPBAR)->IsShown() != 0;
    }
    // The logo index stored in COMPANY_INFO.dat as four bytes, or all ones when the file is
    // missing or has another size.
    DWORD StoredLogo() {
        const std::string bytes = root.ReadFile("NAND Flash/COMPANY_INFO.dat");
        if (bytes.size() != 4) return 0xFFFFFFFFu;
        DWORD v;
        std::memcpy(&v, bytes.data(), 4);
        return v;
    }
};

TEST_F(ControllerHidden, TheSixPressSequenceUnlocksOneAdminVisit) {
    // Control 4 is the left corner and 5 the right one, so the sequence is left, right, left,
    // left, right, right.
    ASSERT_EQ((std::vector<int>(kHiddenSequence, kHiddenSequence + 6)), (std::vector<int>{4, 5, 4, 4, 5, 5}));
    PressSequence(6);
    // Each press of the sequence arms a one-second timer.
    EXPECT_TRUE(TimerWasRunning(hWnd, TIMER_HIDDEN_PRESS));
    // Mask 0x7F before the visit; in admin mode the bar still shows home alone.
    g_MainFrame.m_pTopBarWnd->SetIconMask(0x7F);
    ASSERT_TRUE(RightCornerOpensAdmin());
    CTopBarWnd* bar = g_MainFrame.m_pTopBarWnd;
    // The bar takes the admin page as its own.
    EXPECT_EQ(bar->GetPage(), SHELL_ADMIN);
    EXPECT_TRUE(Ctrl(SHELL_TOPBAR, TOPBAR_HOME)->IsVisible());
    for (int c : {TOPBAR_MANUAL, TOPBAR_PROGRAM, TOPBAR_FILTER, TOPBAR_LOG, TOPBAR_LOCK, TOPBAR_AUTO})
        EXPECT_FALSE(Ctrl(SHELL_TOPBAR, c)->IsVisible()) << c;
    // One visit per sequence.
    EXPECT_FALSE(RightCornerOpensAdmin());
}

TEST_F(ControllerHidden, AWrongPressOrAPauseStartsTheSequenceAgain) {
    Press(4);
    EXPECT_TRUE(TimerWasRunning(hWnd, TIMER_HIDDEN_PRESS));
    Press(5);
    Press(4);
    Press(5);  // wrong: the fourth press is the left corner
    // A wrong press stops the timer and drops the sequence.
    EXPECT_FALSE(TimerWasRunning(hWnd, TIMER_HIDDEN_PRESS));
    Press(4);
    Press(5);
    Press(5);  // what was left of the sequence
    EXPECT_FALSE(RightCornerOpensAdmin());

    PressSequence(5);
    SendMessageW(hWnd, WM_TIMER, TIMER_HIDDEN_PRESS, 0);  // over a second since the last press
    // After the expiry the sixth press completes nothing.
    Press(5);
    EXPECT_FALSE(RightCornerOpensAdmin());

    // Unlocked, then the second passes without a press: locked again.
    PressSequence(6);
    // Unlocked, then the second passes: the unlock is gone.
    SendMessageW(hWnd, WM_TIMER, TIMER_HIDDEN_PRESS, 0);
    EXPECT_FALSE(RightCornerOpensAdmin());

    // A full sequence unlocks again.
    PressSequence(6);
    EXPECT_TRUE(RightCornerOpensAdmin());
}

TEST_F(ControllerHidden, ElevenLogoPressesStepTheLogoAndOtherPressesStartTheCountAgain) {
    // Starts on logo 0, with no COMPANY_INFO.dat.
    ASSERT_EQ(g_dwLogoIndex, 0u);
    std::vector<uint32_t> before;
    ASSERT_TRUE(qrx::screen::Compose(before));
    // Ten presses of control 3 write nothing.
    for (int i = 0; i < 10; ++i) Press(3);
    EXPECT_FALSE(fs::exists(root.Host("NAND Flash/COMPANY_INFO.dat")));
    // The eleventh press steps the logo to 1 and stores it.
    Press(3);
    EXPECT_EQ(StoredLogo(), 1u);
    EXPECT_EQ(g_dwLogoIndex, 1u);
    Pump();
    std::vector<uint32_t> after;
    ASSERT_TRUE(qrx::screen::Compose(after));
    bool changed = false;
    // Any pixel change in the 300 by 100 area from (250, 48) of the 800-pixel-wide screen counts.
    for (int y = 48; y < 148 && !changed; ++y)
        for (int x = 250; x < 550 && !changed; ++x) changed = before[y * 800 + x] != after[y * 800 + x];
    EXPECT_TRUE(changed) << "the main page shows the new logo";

    // Any other control restarts the count. After it come ten presses, then the other control
    // again, then one press, which counts as 1.
    for (int other : {0, 1, 4, 5}) {
        Press(other);
        for (int i = 0; i < 10; ++i) Press(3);
        Press(other);
        Press(3);
        EXPECT_EQ(StoredLogo(), 1u) << "after a press of " << other;
    }
    // The last loop ended with one press counted, so nine more make ten, and the next press is the
    // eleventh: logo 2.
    for (int i = 0; i < 9; ++i) Press(3);
    EXPECT_EQ(StoredLogo(), 1u);
    Press(3);
    EXPECT_EQ(StoredLogo(), 2u);

    // With 4 stored and loaded, eleven presses wrap to logo 0: five logos, 0 to 4.
    ASSERT_TRUE(SaveCompanyInfo(4));
    LoadCompanyInfo();
    for (int i = 0; i < 11; ++i) Press(3);
    EXPECT_EQ(StoredLogo(), 0u) << "after the fifth logo comes the first";
    EXPECT_EQ(g_dwLogoIndex, 0u);
}

// ---- Top bar --------------------------------------------------------------------------------------

class ControllerTopBar : public ControllerTest {
protected:
    CTopBarWnd* Bar() { return g_MainFrame.m_pTopBarWnd; }
    // Each of the seven controls is shown exactly when it is in the shown set; a shown one is
    // enabled exactly when it is in the enabled set.
    void ExpectControls(const std::set<int>& shown, const std::set<int>& enabled) {
        for (int c : {TOPBAR_HOME, TOPBAR_MANUAL, TOPBAR_PROGRAM, TOPBAR_FILTER, TOPBAR_LOG, TOPBAR_LOCK, TOPBAR_AUTO}) {
            EXPECT_EQ(Ctrl(SHELL_TOPBAR, c)->IsVisible() != 0, shown.count(c) != 0) << "shown " << c;
            if (shown.count(c)) {
                EXPECT_EQ(Ctrl(SHELL_TOPBAR, c)->IsEnabled() != 0, enabled.count(c) != 0) << "enabled " << c;
            }
        }
    }
    void SetTime(int hour, int minute) {
        // Any fixed date will do; only the hour and minute reach the clock label.
        SYSTEMTIME st{};
        st.wYear = 2024;
        st.wMonth = 3;
        st.wDay = 5;
        st.wHour = static_cast<WORD>(hour);
        st.wMinute = static_cast<WORD>(minute);
        ASSERT_TRUE(SetSystemTime(&st));
    }
};

TEST_F(ControllerTopBar, ShownHiddenAndTextsAtStart) {
    ASSERT_NE(Shell(SHELL_TOPBAR), nullptr);
    // The bar starts hidden, with its texts from section shell14 and the clock timer running.
    EXPECT_FALSE(Shell(SHELL_TOPBAR)->IsShown());
    auto texts = LangSection(EnglishLangPath(), "shell14");
    for (int c : {1, 2, 3, 4, 5, 10}) EXPECT_EQ(CtrlText(SHELL_TOPBAR, c), texts[c]) << c;
    EXPECT_TRUE(TimerWasRunning(hWnd, TIMER_TOPBAR_CLOCK));
}

TEST_F(ControllerTopBar, OperationPagesSwitchTheButtonsAndGetTheSavedEnableMaskBack) {
    const std::set<int> all = {0, 1, 2, 3, 4, 5, 10};
    g_Settings.wLockEnable = 1;
    Bar()->SetIconMask(0x5E);  // home off, manual to log and auto on
    Bar()->SetPage(SHELL_OPERATION, 5, 1);
    EXPECT_TRUE(Shell(SHELL_TOPBAR)->IsShown());
    // With the lock on, 0x5E enables every control but home.
    ExpectControls(all, {1, 2, 3, 4, 5, 10});
    Bar()->SetPage(SHELL_MANUAL, 5, 1);
    // A manual page shows only home, enabled.
    ExpectControls({0}, {0});
    Bar()->SetPage(SHELL_OPERATION, 5, 1);
    ExpectControls(all, {1, 2, 3, 4, 5, 10});
    // Back on the operation page, the saved mask returns.
    EXPECT_EQ(Bar()->GetIconMask(), 0x5Eu);

    g_Settings.wLockEnable = 0;
    // Mask 0x01 enables home alone.
    Bar()->SetIconMask(0x01);
    ExpectControls(all, {0});
    Bar()->SetPage(SHELL_AUTO, 5, 1);
    Bar()->SetPage(SHELL_SETTING, 5, 1);  // another page clears the restore
    Bar()->SetIconMask(0x41);
    Bar()->SetPage(SHELL_OPERATION, 5, 1);
    // Mask 0x41 enables home and control 10.
    ExpectControls(all, {0, 10});
    // A second argument of 0 hides the bar.
    Bar()->SetPage(SHELL_OPERATION, 0, 0);
    EXPECT_FALSE(Shell(SHELL_TOPBAR)->IsShown());
}

TEST_F(ControllerTopBar, GoingFromAManualPageToTheOperationPageWithoutForceRestoresTheMask) {
    Bar()->SetIconMask(0x5E);
    Bar()->SetPage(SHELL_MANUAL, 5, 0);
    ExpectControls({0}, {0});
    Bar()->SetPage(SHELL_OPERATION, 5, 0);
    // With a third argument of 0, control 5 comes back disabled; in the test above, where it came
    // back enabled, the third argument was 1 and the lock setting was on.
    ExpectControls({0, 1, 2, 3, 4, 5, 10}, {1, 2, 3, 4, 10});
}

TEST_F(ControllerTopBar, StatusIconAndClockCommands) {
    auto* unit = dynamic_cast<CButtonCtrl*>(Ctrl(SHELL_TOPBAR, TOPBAR_UNIT_ICON));
    ASSERT_NE(unit, nullptr);
    // The high word picks the action on the unit icon: 1 checks it, 2 clears it, and no high word
    // leaves it as it is.
    Command(hWnd, SHELL_TOPBAR, 0x10009);
    EXPECT_EQ(unit->GetCheck(), 1);
    Command(hWnd, SHELL_TOPBAR, 0x20009);
    EXPECT_EQ(unit->GetCheck(), 0);
    Command(hWnd, SHELL_TOPBAR, 0x10009);
    Command(hWnd, SHELL_TOPBAR, 9);
    EXPECT_EQ(unit->GetCheck(), 0);

    // 13:07 in 12-hour form is PM 01:07.
    ASSERT_NO_FATAL_FAILURE(SetTime(13, 7));
    g_Settings.wClock24 = 0;
    Command(hWnd, SHELL_TOPBAR, TOPBAR_CMD_CLOCK);
    EXPECT_EQ(CtrlText(SHELL_TOPBAR, TOPBAR_CLOCK), u"PM 01:07");
    // A tap on the clock flips 24-hour mode and saves it.
    Command(hWnd, SHELL_TOPBAR, TOPBAR_CLOCK);
    EXPECT_EQ(g_Settings.wClock24, 1);
    EXPECT_EQ(CtrlText(SHELL_TOPBAR, TOPBAR_CLOCK), u"13:07");
    std::string saved = root.ReadFile("NAND Flash/System/Setting.bin");
    ASSERT_EQ(saved.size(), static_cast<size_t>(SETTING_FILE_SIZE));
    // The flag is read back from the file at the field's offset.
    EXPECT_EQ(saved[offsetof(SettingsRecord, wClock24)], 1);
    Command(hWnd, SHELL_TOPBAR, TOPBAR_CLOCK);
    EXPECT_EQ(CtrlText(SHELL_TOPBAR, TOPBAR_CLOCK), u"PM 01:07");
    saved = root.ReadFile("NAND Flash/System/Setting.bin");
    EXPECT_EQ(saved[offsetof(SettingsRecord, wClock24)], 0);

    // The second timer rewrites the label only when the minute moved on.
    Ctrl(SHELL_TOPBAR, TOPBAR_CLOCK)->SetText(u"--", TRUE);
    // After UpdateClock the timer finds the minute unchanged and leaves the label alone.
    Bar()->UpdateClock(0);
    SendMessageW(hWnd, WM_TIMER, TIMER_TOPBAR_CLOCK, 0);
    EXPECT_EQ(CtrlText(SHELL_TOPBAR, TOPBAR_CLOCK), u"--");
    // At 00:05 the minute has moved on, and midnight shows as AM 12.
    ASSERT_NO_FATAL_FAILURE(SetTime(0, 5));
    SendMessageW(hWnd, WM_TIMER, TIMER_TOPBAR_CLOCK, 0);
    EXPECT_EQ(CtrlText(SHELL_TOPBAR, TOPBAR_CLOCK), u"AM 12:05");

    Ctrl(SHELL_TOPBAR, TOPBAR_CLOCK)->SetText(u"--", TRUE);
    // Neither the texts command nor an unknown control rewrites the clock.
    Command(hWnd, SHELL_TOPBAR, TOPBAR_CMD_TEXTS);
    Command(hWnd, SHELL_TOPBAR, 12);  // unknown control
    EXPECT_EQ(CtrlText(SHELL_TOPBAR, TOPBAR_CLOCK), u"--");
}

TEST_F(ControllerTopBar, NavigationButtonsReportToThePageInFront) {
    Bar()->SetIconMask(0x7F);
    Bar()->SetPage(SHELL_OPERATION, 5, 1);
    Pump();
    for (int c : {TOPBAR_HOME, TOPBAR_MANUAL, TOPBAR_PROGRAM, TOPBAR_FILTER, TOPBAR_LOG, TOPBAR_AUTO}) {
        SCOPED_TRACE(c);
        TapAt(CentreOf(SHELL_TOPBAR, c));
        EXPECT_EQ(Count(WM_SHELL_COMMAND, SHELL_TOPBAR, c), 1);
        // The page in front gets 110 plus the control number, or 117 for the auto button.
        EXPECT_EQ(Count(WM_SHELL_COMMAND, SHELL_OPERATION, c == TOPBAR_AUTO ? 117 : 110 + c), 1);
    }
    // The admin page's home hides the bar and keeps the settings.
    Bar()->SetPage(SHELL_ADMIN, 5, 1);
    Pump();
    TapAt(CentreOf(SHELL_TOPBAR, TOPBAR_HOME));
    // The admin page gets 110, the bar hides, and the setting file exists.
    EXPECT_EQ(Count(WM_SHELL_COMMAND, SHELL_ADMIN, 110), 1);
    EXPECT_FALSE(Shell(SHELL_TOPBAR)->IsShown());
    EXPECT_TRUE(fs::exists(root.Host("NAND Flash/System/Setting.bin")));
}

// ---- Setting page: the hidden Bluetooth mode switch ------------------------------------------------

class ControllerBtMode : public ControllerTest {
protected:
    void Press(int times) {
        // Control 36 of the setting page.
        for (int i = 0; i < times; ++i) Command(hWnd, SHELL_SETTING, 36);
    }
    // The mode, read back from byte 480 of the 986-byte file; -1 for a file of another size.
    int StoredMode() {
        const std::string bytes = root.ReadFile("NAND Flash/System/Setting.bin");
        return bytes.size() == 986 ? static_cast<unsigned char>(bytes[480]) : -1;
    }
};

TEST_F(ControllerBtMode, TenQuickPressesFlipTheModeAndAPauseStartsTheCountAgain) {
    // Device time runs ten times as fast, so the press timer ends soon in host time.
    ScopedTimeScale fast("10");
    g_Settings.wBtMode = 0;
    // Nine presses change nothing; the tenth flips the mode and saves it.
    Press(9);
    EXPECT_EQ(g_Settings.wBtMode, 0);
    Press(1);
    EXPECT_EQ(g_Settings.wBtMode, 1);
    EXPECT_EQ(StoredMode(), 1);
    Press(10);
    EXPECT_EQ(g_Settings.wBtMode, 0);
    EXPECT_EQ(StoredMode(), 0);

    // The press timer's own expiry, half a second after the last press, starts the count again.
    Press(9);
    // The count returns to 0 when the timer ends.
    ASSERT_TRUE(PumpUntil([] { return g_MainFrame.m_nPressCount == 0; }, 5000)) << "the press timer never ended";
    // Counting starts again from this press, so nine more make ten and flip the mode.
    Press(1);
    EXPECT_EQ(g_Settings.wBtMode, 0);
    Press(9);
    EXPECT_EQ(g_Settings.wBtMode, 1);
}

// ---- MCU port hand-over ---------------------------------------------------------------------------

class ControllerMcuPort : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        if (HasFatalFailure()) return;
        // A pseudo-terminal serves as the MCU's line. Its slave end is set raw and closed, and
        // port 2 is mapped to its name, so the test reads from the master whatever the program
        // sends.
        int slave = -1;
        char name[128] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        close(slave);
        // Port 2 is where the default settings put the MCU.
        ASSERT_EQ(g_MainFrame.m_nMcuComNumber, 2u);
        ASSERT_TRUE(qrx::SetPortMapping(2, name));
        ASSERT_NE(g_MainFrame.m_pMicomPort, nullptr) << "start-up keeps the port object even without an MCU";
    }
    void TearDown() override {
        // Closes the port before the frame goes; the master is closed last.
        if (g_MainFrame.m_pMicomPort) g_MainFrame.m_pMicomPort->Close();
        ControllerTest::TearDown();
        if (master >= 0) close(master);
    }
    bool PortOpen() { return g_MainFrame.m_pMicomPort->IsOpen(); }
    int master = -1;
};

TEST_F(ControllerMcuPort, TheToolsTakeThePortAndGiveItBack) {
    ScopedTimeScale fast("20");
    // Reopen opens the port and release closes it; a second release does no harm.
    SendMessageW(hWnd, WM_MCU_PORT_REOPEN, 0, 0);
    EXPECT_TRUE(PortOpen());
    SendMessageW(hWnd, WM_MCU_PORT_RELEASE, 0, 0);
    EXPECT_FALSE(PortOpen());
    SendMessageW(hWnd, WM_MCU_PORT_RELEASE, 0, 0);
    SendMessageW(hWnd, WM_MCU_PORT_REOPEN, 0, 0);
    SendMessageW(hWnd, WM_MCU_PORT_REOPEN, 0, 0);  // already open: opened again
    EXPECT_TRUE(PortOpen());

    // A tool that cannot start leaves the port with the program.
    EXPECT_FALSE(g_MainFrame.StartMcuTool(u"\\Windows\\Trimset.exe", nullptr, nullptr));
    EXPECT_TRUE(PortOpen());
    // With neither path holding a program, the start fails too; once a program is at the second
    // path, the tool starts and takes the port.
    EXPECT_FALSE(g_MainFrame.StartMcuTool(u"\\SD Card\\Reflash.exe", u"\\Windows\\Reflash.exe", u"0"));
    EXPECT_TRUE(PortOpen());
    WriteRecorderProgram("Windows/Reflash.exe", "reflash.args");
    EXPECT_TRUE(g_MainFrame.StartMcuTool(u"\\SD Card\\Reflash.exe", u"\\Windows\\Reflash.exe", u"0"));
    EXPECT_FALSE(PortOpen());
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(root.Host("reflash.args")); }));

    // Without a port object both messages do nothing.
    CMicomPort* port = g_MainFrame.m_pMicomPort;
    g_MainFrame.m_pMicomPort = nullptr;
    SendMessageW(hWnd, WM_MCU_PORT_RELEASE, 0, 0);
    SendMessageW(hWnd, WM_MCU_PORT_REOPEN, 0, 0);
    EXPECT_FALSE(g_MainFrame.StartMcuTool(u"\\Windows\\Trimset.exe", nullptr, nullptr));
    g_MainFrame.m_pMicomPort = port;
}

TEST_F(ControllerMcuPort, OneToolAtATimeAndThePortComesBackWhenItEnds) {
    ScopedTimeScale fast("20");
    SendMessageW(hWnd, WM_MCU_PORT_REOPEN, 0, 0);
    ASSERT_TRUE(PortOpen());
    // A tool that runs until it is told to end.
    const std::string go = root.Host("tool.go");
    // A shell script that checks for tool.go every 20 ms and ends once it exists.
    root.WriteFile("Windows/Trimset.exe", "#!/bin/sh\nwhile [ ! -e '" + go + "' ]; do sleep 0.02; done\n");
    fs::permissions(root.Host("Windows/Trimset.exe"), fs::perms::owner_all, fs::perm_options::add);
    ASSERT_TRUE(g_MainFrame.StartMcuTool(u"\\Windows\\Trimset.exe", nullptr, nullptr));
    EXPECT_FALSE(PortOpen());
    EXPECT_FALSE(IsWindowEnabled(hWnd)) << "the pages take no pen while the tool runs";
    // A second tool of either kind is refused while one runs.
    EXPECT_FALSE(g_MainFrame.StartMcuTool(u"\\Windows\\Trimset.exe", nullptr, nullptr));
    EXPECT_FALSE(g_MainFrame.StartServiceTool(u"\\Windows\\Trimset.exe", nullptr, u"", FALSE));
    // Handed back while the tool still runs: taken once it has ended.
    SendMessageW(hWnd, WM_MCU_PORT_REOPEN, 0, 0);
    // The reopen waits for the running tool.
    EXPECT_FALSE(PortOpen());
    root.WriteFile("tool.go", "");
    // Once the tool ends, the port reopens and the window takes the pen again.
    ASSERT_TRUE(PumpUntil([&] { return PortOpen() && IsWindowEnabled(hWnd); }));

    // Killed before it handed the port back: the port comes back with the MCU's start-up commands.
    fs::remove(go);
    // go was removed above, so the tool runs again until it is told to end.
    ASSERT_TRUE(g_MainFrame.StartMcuTool(u"\\Windows\\Trimset.exe", nullptr, nullptr));
    // Drops what the terminal already holds, so the bytes read below come from the reopen.
    tcflush(master, TCIFLUSH);
    root.WriteFile("tool.go", "");
    ASSERT_TRUE(PumpUntil([&] { return PortOpen() && IsWindowEnabled(hWnd); }));
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(PumpUntil([&] {
        unsigned char b[256];
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 0) > 0) {
            const ssize_t n = read(master, b, sizeof b);
            if (n <= 0) break;
            bytes.insert(bytes.end(), b, b + n);
        }
        // The first byte written after the reopen must be 0x81.
        return !bytes.empty() && bytes[0] == 0x81;
    })) << "the MCU is addressed again";
    // The debug log notes that the tool ended without giving the port back.
    EXPECT_NE(root.DebugMessages().find("without returning the MCU port"), std::string::npos);
}

TEST_F(ControllerMcuPort, AStrayToolWindowDelaysTheReopenOnlyForALimitedTime) {
    ScopedTimeScale fast("20");
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"QRXCOMM";
    RegisterClassW(&wc);
    // A hidden window of class QRXCOMM, which the reopen waits on.
    HWND stray = CreateWindowExW(0, u"QRXCOMM", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(stray, nullptr);
    const DWORD start = GetTickCount();
    SendMessageW(hWnd, WM_MCU_PORT_REOPEN, 0, 0);
    const DWORD took = GetTickCount() - start;
    DestroyWindow(stray);
    // The stray window holds the reopen back for at least ten seconds of device time.
    EXPECT_GE(took, 10000u);
    // Ten seconds of polls and the second before the reopen. Under the fast clock every poll's lateness
    // costs twenty times its length in device time, which a busy machine adds up to several times the
    // wait; polls on the host clock would take 200 s of device time.
    EXPECT_LT(took, 100000u) << "device ms";
    // The port opens anyway once the wait ends.
    EXPECT_TRUE(PortOpen());
}

// ---- Hardware check -------------------------------------------------------------------------------

class ControllerHardware : public ControllerTest {
protected:
    void TearDown() override {
        // Puts back the globals that Check and the reload change.
        ControllerTest::TearDown();
        g_bModelZ330 = FALSE;
        QrxStrCopy(g_szStorageRoot, 16, u"\\SD Card");
        g_MainFrame.m_nMcuComNumber = 2;
    }
    // The popup message the check leaves (-1 none); screen board 1.0, which wants firmware 240.
    int Check(std::u16string model, BYTE firmware) {
        ClosePopup(FALSE);
        // Zeroed first, so no tail of a longer earlier name stays behind the new one.
        std::memset(g_Settings.szModelName, 0, sizeof g_Settings.szModelName);
        QrxStrCopy(g_Settings.szModelName, 64, model.c_str());
        // Firmware 0, with the last byte left at 0 too, is the case the test calls no reply.
        const BYTE version[4] = {firmware, 0, 0, firmware ? BYTE(3) : BYTE(0)};
        std::memcpy(g_MainFrame.m_McuVersion, version, 4);
        g_MainFrame.CheckHardwareVersion();
        if (!Shell(SHELL_POPUP)) return -1;
        // 20 or 23 when the popup shows that message, 0 for any other popup.
        for (int message : {20, 23})
            if (CtrlText(SHELL_POPUP, 1) == Shown(texts[message])) return message;
        return 0;
    }
    std::map<int, std::u16string> texts = LangSection(EnglishLangPath(), "shell12");
};

TEST_F(ControllerHardware, NoVersionCheckOnAnyZ330AndASilentMcuIsToldOnEveryModel) {
    // 241 against the wanted 240 shows message 23 and clears the match flag.
    EXPECT_EQ(Check(u"QRX-3305L", 241), 23);
    EXPECT_EQ(g_MainFrame.m_bHardwareMatches, 0);
    EXPECT_EQ(Check(u"QRX-3305L", 240), -1);
    EXPECT_EQ(g_MainFrame.m_bHardwareMatches, 1);
    // Each variant name skips the version check.
    for (const char16_t* model : {u"Z-330", u"Z-330X"}) {
        EXPECT_EQ(Check(model, 241), -1) << "the Z-330 runs any power board";
        EXPECT_EQ(g_MainFrame.m_bHardwareMatches, 1);
    }
    for (const char16_t* model : {u"QRX-3305L", u"Z-330", u"Z-330X", u"Unknown"})
        EXPECT_EQ(Check(model, 0), 20) << "no reply from the MCU";

    // The port, the storage and the check all take a Z-330 variant for the model.
    SetDefaultSettings(&g_Settings);
    // A variant name, saved and reloaded, moves the MCU to port 6 and the storage root to \Hard
    // Disk.
    QrxStrCopy(g_Settings.szModelName, 64, u"Z-330X");
    ASSERT_TRUE(SaveSettingFile());
    g_MainFrame.ReloadSettings();
    EXPECT_EQ(g_MainFrame.m_nMcuComNumber, 6u);
    EXPECT_EQ(std::u16string(g_szStorageRoot), u"\\Hard Disk");
    ClosePopup(FALSE);
    g_MainFrame.m_McuVersion[0] = 241;
    g_MainFrame.CheckHardwareVersion();
    EXPECT_EQ(Shell(SHELL_POPUP), nullptr) << "the name as loaded";
}

// ---- Removable storage ----------------------------------------------------------------------------

class ControllerStorage : public ControllerTest {
protected:
    void TearDown() override {
        g_bModelZ330 = FALSE;
        QrxStrCopy(g_szStorageRoot, 16, u"\\SD Card");
        ControllerTest::TearDown();
    }
    // Sends the broadcast record for a device event; the record lives on the stack, which is
    // enough for the synchronous call.
    void Send(WPARAM event, DWORD type) {
        PortRecord r = VolumeRecord(type);
        SendMessageW(hWnd, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&r));
    }
    // Replaces a storage folder by a file of that name: it exists and nothing can be written into it.
    void MakeUnwritable(const std::string& folder) {
        fs::remove_all(root.Host(folder));
        root.WriteFile(folder, "x");
    }
    std::map<int, std::u16string> texts = LangSection(EnglishLangPath(), "shell12");
};

TEST_F(ControllerStorage, RemovalOfTheCardStopsThePagesAndArrivalBringsTheSettingsBack) {
    ScopedTimeScale fast("10");
    g_MainFrame.m_pTopBarWnd->SetPage(SHELL_OPERATION, 5, 1);
    Send(DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_PORT);  // another volume: the card is still there
    EXPECT_EQ(Shell(SHELL_POPUP), nullptr);
    EXPECT_TRUE(Shell(SHELL_TOPBAR)->IsShown());

    // Removing the card shows message 50 without buttons, hides the top bar and sounds pattern 1.
    ASSERT_TRUE(qrx::RemoveVolume("SD Card"));
    Pump();
    ASSERT_NE(Shell(SHELL_POPUP), nullptr);
    EXPECT_EQ(CtrlText(SHELL_POPUP, 0), texts[10]);
    EXPECT_EQ(CtrlText(SHELL_POPUP, 1), Shown(texts[50]));
    for (int b : kButtons) EXPECT_FALSE(Ctrl(SHELL_POPUP, b)->IsVisible()) << b;
    EXPECT_FALSE(Shell(SHELL_TOPBAR)->IsShown());
    EXPECT_EQ(g_MainFrame.m_nBeepPattern.load(), 1);

    // The file holds 1 and memory holds 0, so the value after arrival shows the file was read
    // again.
    g_Settings.wClock24 = 1;
    ASSERT_TRUE(SaveSettingFile());
    g_Settings.wClock24 = 0;
    RecordLog().clear();
    ASSERT_TRUE(qrx::ArriveVolume("SD Card"));
    Pump();
    EXPECT_EQ(Shell(SHELL_POPUP), nullptr);
    // Arrival closes the popup and stops its sound.
    EXPECT_EQ(Count(WM_BEEP_OFF), 1);
    EXPECT_EQ(g_Settings.wClock24, 1) << "the settings are read again";
    // The write check leaves no chk.tmp behind.
    EXPECT_FALSE(fs::exists(root.Host("SD Card/chk.tmp")));
}

TEST_F(ControllerStorage, ACardThatCannotBeWrittenIsNamedByTheStorageRoot) {
    ScopedTimeScale fast("10");
    MakeUnwritable("SD Card");
    g_MainFrame.m_nBeepPattern = 77;
    Send(DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT);
    ASSERT_NE(Shell(SHELL_POPUP), nullptr);
    EXPECT_EQ(CtrlText(SHELL_POPUP, 0), texts[10]);
    // The message names the storage root.
    EXPECT_EQ(CtrlText(SHELL_POPUP, 1),
              u"There is a problem writing to the SD Card.\r\nPlease check the SD Card or Write Protect switch");
    for (int b : kButtons) EXPECT_FALSE(Ctrl(SHELL_POPUP, b)->IsVisible()) << b;
    EXPECT_EQ(g_MainFrame.m_nBeepPattern.load(), 1);

    ClosePopup(FALSE);
    // With the other model flag and root, the message names a USB disk and drops the switch hint.
    g_bModelZ330 = TRUE;
    QrxStrCopy(g_szStorageRoot, 16, u"\\Hard Disk");
    MakeUnwritable("Hard Disk");
    Send(DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT);
    ASSERT_NE(Shell(SHELL_POPUP), nullptr);
    EXPECT_EQ(CtrlText(SHELL_POPUP, 1), u"There is a problem writing to the USB Disk.\r\nPlease check the USB Disk");
}

TEST_F(ControllerStorage, OtherDevicesAndEmptyRecordsAreIgnored) {
    // No card folder, so nothing could pass a write check.
    fs::remove_all(root.Host("SD Card"));
    for (WPARAM event : {static_cast<WPARAM>(DBT_DEVICEARRIVAL), static_cast<WPARAM>(DBT_DEVICEREMOVECOMPLETE)}) {
        // Device type 2 and an empty LPARAM are ignored and return 0.
        Send(event, 2);
        EXPECT_EQ(Shell(SHELL_POPUP), nullptr);
        EXPECT_EQ(SendMessageW(hWnd, WM_DEVICECHANGE, event, 0), 0);
        EXPECT_EQ(Shell(SHELL_POPUP), nullptr);
    }
    Send(0x8001, DBT_DEVTYP_PORT);  // neither arrival nor removal
    EXPECT_EQ(Shell(SHELL_POPUP), nullptr);
}

// ---- Closing the program --------------------------------------------------------------------------

class ControllerClose : public ControllerTest {
protected:
    void BeforeStart() override {
        // A visible window of the platform taskbar's class, and a recorder at the desktop shell's
        // path that notes its start.
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"HHTaskBar";
        RegisterClassW(&wc);
        taskbar = CreateWindowExW(0, u"HHTaskBar", u"", WS_VISIBLE, 0, 454, 800, 26, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(taskbar, nullptr);
        WriteRecorderProgram("Windows/explorer.exe", "explorer.ran");
    }
    void TearDown() override {
        ControllerTest::TearDown();
        if (IsWindow(taskbar)) DestroyWindow(taskbar);
    }
    // The main window, its globals, the buzzer thread and every shell are gone.
    void ExpectClosed() {
        EXPECT_FALSE(IsWindow(hWnd));
        EXPECT_EQ(g_hMainWnd, nullptr);
        EXPECT_EQ(g_MainFrame.m_pTopBarWnd, nullptr);
        EXPECT_EQ(g_MainFrame.m_hBeepThread, nullptr) << "the buzzer thread ended";
        EXPECT_EQ(Shells().GetShellCount(), 0);
    }
    // The recorder notes its start by creating explorer.ran.
    bool ExplorerStarted(int waitMs) {
        return PumpUntil([&] { return fs::exists(root.Host("explorer.ran")); }, waitMs);
    }
    HWND taskbar = nullptr;
};

TEST_F(ControllerClose, AnOrdinaryCloseBringsThePlatformShellBack) {
    // The program hid the taskbar when it started.
    EXPECT_FALSE(IsWindowVisible(taskbar)) << "the program hides the taskbar while it runs";
    SendMessageW(hWnd, WM_CLOSE, 0, 0);
    ExpectClosed();
    EXPECT_TRUE(IsWindowVisible(taskbar));
    EXPECT_TRUE(ExplorerStarted(10000));
}

TEST_F(ControllerClose, CloseWithoutShellLeavesTheShellAlone) {
    SendMessageW(hWnd, WM_CLOSE, CLOSE_WITHOUT_SHELL, 0);
    ExpectClosed();
    EXPECT_FALSE(IsWindowVisible(taskbar));
    // 500 ms to show that nothing was started.
    EXPECT_FALSE(ExplorerStarted(500));
}

TEST_F(ControllerClose, ARunningDesktopIsNotStartedAgain) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"DesktopExplorerWindow";
    RegisterClassW(&wc);
    // A window of the running desktop's class.
    HWND desktop = CreateWindowExW(0, u"DesktopExplorerWindow", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(desktop, nullptr);
    SendMessageW(hWnd, WM_CLOSE, 0, 0);
    ExpectClosed();
    EXPECT_TRUE(IsWindowVisible(taskbar));
    EXPECT_FALSE(ExplorerStarted(500));
    DestroyWindow(desktop);
}

// The operation tick writes into the admin page's controls: it has ended before the page windows,
// owned by the main one, go ahead of its WM_DESTROY.
TEST_F(ControllerClose, TheOperationThreadEndsBeforeThePageWindowsGo) {
    // Static, so the capture-less procedure below can use them and still convert to a WNDPROC.
    static WNDPROC adminProc = nullptr;
    static int tickAliveAtDestroy = -1;
    ASSERT_NE(g_MainFrame.m_pOperationWnd, nullptr);
    ASSERT_TRUE(g_MainFrame.m_pOperationWnd->IsOperationThreadAlive());
    const HWND admin = Shell(SHELL_ADMIN)->GetHwnd();
    adminProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(admin, GWLP_WNDPROC));
    // Replaces the admin page's window procedure to see the operation thread's state at the page's
    // WM_DESTROY.
    SetWindowLongPtrW(admin, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        // A page already deleted has joined its threads.
        const COperationWnd* op = g_MainFrame.m_pOperationWnd;
        if (m == WM_DESTROY) tickAliveAtDestroy = op ? op->IsOperationThreadAlive() : 0;
        return CallWindowProcW(adminProc, w, m, wp, lp);
    }));
    SendMessageW(hWnd, WM_CLOSE, CLOSE_WITHOUT_SHELL, 0);
    ExpectClosed();
    // 0 means the tick had ended, or the page was already deleted.
    EXPECT_EQ(tickAliveAtDestroy, 0);
}

// The Bluetooth worker's requests are served whenever the UI thread waits, and reach the pages: one
// served while a page's window goes finds that page gone, not a page whose controls were freed.
struct WatchedPage {
    // The page's own procedure, its shell, and whether the frame still held the page at WM_DESTROY
    // (-1 until then).
    WNDPROC proc;
    int shell;
    int heldAtDestroy;
};
// Watched windows by handle, for the shared replacement procedure.
std::map<HWND, WatchedPage> g_watchedPages;

// Whether the frame still holds the object behind a shell; any shell other than setting and admin
// is taken as the top bar.
bool PageHeld(int shell) {
    if (shell == SHELL_SETTING) return g_MainFrame.m_pSettingWnd != nullptr;
    if (shell == SHELL_ADMIN) return g_MainFrame.m_pAdminWnd != nullptr;
    return g_MainFrame.m_pTopBarWnd != nullptr;
}

LRESULT CALLBACK WatchedPageProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    WatchedPage& page = g_watchedPages.at(w);
    // The page's own procedure runs first, so WM_DESTROY is handled before the check.
    const LRESULT r = CallWindowProcW(page.proc, w, m, wp, lp);
    if (m == WM_DESTROY && g_hMainWnd) {
        // Records whether the page is still held, then sends two requests that reach the pages, as
        // the Bluetooth worker's would.
        page.heldAtDestroy = PageHeld(page.shell);
        // H0 with the stored frequency refreshes the shown admin page.
        const char* hz = g_Settings.wFrequency == 50 ? "50" : "60";
        SendMessageW(g_hMainWnd, 1155, reinterpret_cast<WPARAM>(hz), 0);
        SendMessageW(g_hMainWnd, WM_BT_STATE, 0, 0);
    }
    return r;
}

TEST_F(ControllerClose, EachPageIsGoneBeforeItsWindowGoes) {
    g_watchedPages.clear();
    // Shows the admin page, so that all three shells exist.
    AdminShow(g_MainFrame, 5);
    for (int shell : {SHELL_SETTING, SHELL_ADMIN, SHELL_TOPBAR}) {
        const HWND panel = Shell(shell)->GetHwnd();
        g_watchedPages[panel] = WatchedPage{reinterpret_cast<WNDPROC>(GetWindowLongPtrW(panel, GWLP_WNDPROC)), shell, -1};
        SetWindowLongPtrW(panel, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WatchedPageProc));
    }
    SendMessageW(hWnd, WM_CLOSE, CLOSE_WITHOUT_SHELL, 0);
    ExpectClosed();
    // Each page had been let go before its window's WM_DESTROY.
    for (const auto& [panel, page] : g_watchedPages) EXPECT_EQ(page.heldAtDestroy, 0) << "shell " << page.shell;
}

TEST_F(ControllerClose, TheUnlockedLeftCornerEndsTheProgram) {
    for (int i = 0; i < 6; ++i) Command(hWnd, SHELL_MAIN, kHiddenSequence[i]);
    // After the sequence, the left corner ends the program.
    Command(hWnd, SHELL_MAIN, 4);
    EXPECT_EQ(g_MainFrame.m_nBeepPattern.load(), BEEP_STOP) << "the tone stops first";
    EXPECT_TRUE(IsWindow(hWnd)) << "the close is posted";
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(hWnd); }));
    // A single WM_CLOSE with wParam 0, so the platform shell comes back.
    EXPECT_EQ(Count(WM_CLOSE, 0), 1);
    ExpectClosed();
    EXPECT_TRUE(IsWindowVisible(taskbar));
}

}  // namespace

TEST(LoadingScreen, OneAtATimeEndedByWhoeverEndsItAtAnyScale) {
    TempDeviceRoot root;
    // A loading screen that never shows a window: it notes its start and ends by itself.
    root.WriteFile("Windows/Splash.exe", "#!/bin/sh\necho $$ >> \"$QRX_DEVICE_ROOT/starts\"\nsleep 0.4\n");
    fs::permissions(root.Host("Windows/Splash.exe"), fs::perms::owner_all, fs::perm_options::add);
    ScopedTimeScale fast("600");
    // The process ids noted by each start, in order.
    auto starts = [&] {
        std::vector<long> pids;
        std::ifstream in(root.Host("starts"));
        for (long pid; in >> pid;) pids.push_back(pid);
        return pids;
    };
    CMainFrame frame;
    for (int round = 1; round <= 2; ++round) {
        // Start-up's show and a reader's at once; then the close.
        std::thread reader([&] { frame.ShowLoading(TRUE, 20000); });
        // Two shows at once from two threads, with different waits.
        frame.ShowLoading(TRUE, 8000);
        reader.join();
        // Waits until this round's start is noted.
        ASSERT_TRUE(bounded::WaitUntil([&] { return starts().size() >= static_cast<size_t>(round); }));
        // The close must end the screen before it returns.
        frame.ShowLoading(FALSE, -1);
        const std::vector<long> pids = starts();
        ASSERT_FALSE(pids.empty());
        // kill with signal 0 fails once the process is gone.
        EXPECT_NE(kill(static_cast<pid_t>(pids.back()), 0), 0) << "the close returned before the screen ended";
        // 300 ms for any stray second screen to note its start.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(starts().size(), static_cast<size_t>(round)) << "a second loading screen started";
    }
}
