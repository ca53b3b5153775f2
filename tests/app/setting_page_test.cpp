// The setting page in the real main window: the routes, the clock, the lock, the limit, the unit and the
// upgrade check.
#include "ControllerHarness.h"
#include "app/SettingWnd.h"
#include "ui/controls/Button.h"

using namespace controller_harness;

namespace {

class SettingPage : public ControllerTest {
protected:
    // Every test starts here: command 1 to the main shell, then a pump, must leave the setting
    // shell created and shown. An ASSERT inside a void helper only leaves the helper, so callers
    // wrap Open in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void Open() {
        Command(hWnd, SHELL_MAIN, 1);
        Pump();
        ASSERT_NE(Shell(SHELL_SETTING), nullptr);
        ASSERT_TRUE(Shell(SHELL_SETTING)->IsShown());
    }
    // With no popup shell the text is empty, so a test expecting a popup fails on the comparison.
    // Control 1 is read as the popup's text and control 0 as its title.
    std::u16string PopupText() { return Shell(SHELL_POPUP) ? CtrlText(SHELL_POPUP, 1) : u""; }
    std::u16string PopupTitle() { return Shell(SHELL_POPUP) ? CtrlText(SHELL_POPUP, 0) : u""; }
    // The numbered entries of section shell12 of the English language file; the popups are
    // compared against them.
    std::map<int, std::u16string> texts = LangSection(EnglishLangPath(), "shell12");
    // u"\\r" is a backslash followed by r, not a carriage return. For a text without that pair,
    // find returns npos and the whole text comes back.
    static std::u16string Head(const std::u16string& text) { return text.substr(0, text.find(u"\\r")); }
};

}  // namespace

TEST_F(SettingPage, ClockFieldsStepAndApplyToTheDevice) {
    ASSERT_NO_FATAL_FAILURE(Open());
    SYSTEMTIME now;
    GetSystemTime(&now);
    EXPECT_EQ(CtrlText(SHELL_SETTING, SETTING_YEAR).size(), 4u);
    Command(hWnd, SHELL_SETTING, SETTING_YEAR);
    // Selecting the year stops the page's clock timer; applying starts it again, as checked below.
    EXPECT_FALSE(TimerWasRunning(hWnd, TIMER_SETTING_CLOCK)) << "a selected field stands still";
    Command(hWnd, SHELL_SETTING, SETTING_DOWN);
    Command(hWnd, SHELL_SETTING, SETTING_APPLY_TIME);
    Pump();
    SYSTEMTIME set;
    GetSystemTime(&set);
    // DOWN took one off the selected year and APPLY wrote the fields to the system clock.
    // Afterwards the clock timer runs again and exactly one command 11 has gone to the top bar.
    EXPECT_EQ(set.wYear, now.wYear - 1);
    EXPECT_TRUE(TimerWasRunning(hWnd, TIMER_SETTING_CLOCK));
    EXPECT_EQ(Count(WM_SHELL_COMMAND, SHELL_TOPBAR, 11), 1);
    // The host clock gets its year back before the test goes on.
    set.wYear = now.wYear;
    SetSystemTime(&set);

    // Shown again, the page has no field marked, and a new field is the only one marked.
    Command(hWnd, SHELL_SETTING, SETTING_YEAR + 1);
    Command(hWnd, SHELL_SETTING, SETTING_LEAVE);
    Pump();
    ASSERT_NO_FATAL_FAILURE(Open());
    // Bit c is set for each checked button from SETTING_YEAR to SETTING_SECOND; controls that are
    // not CButtonCtrl are skipped.
    auto checked = [] {
        int marked = 0;
        for (int c = SETTING_YEAR; c <= SETTING_SECOND; ++c)
            if (auto* b = dynamic_cast<CButtonCtrl*>(Ctrl(SHELL_SETTING, c)); b && b->GetCheck()) marked |= 1 << c;
        return marked;
    };
    EXPECT_EQ(checked(), 0);
    Command(hWnd, SHELL_SETTING, SETTING_YEAR + 2);
    EXPECT_EQ(checked(), 1 << (SETTING_YEAR + 2));
}

TEST_F(SettingPage, LockNeedsAPatternAndTheLimitWraps) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Command(hWnd, SHELL_SETTING, SETTING_LOCK);
    Pump();
    // Without NAND Flash/LockDat.dat the lock stays off, and the popup begins with the first line
    // of text 44.
    EXPECT_EQ(g_Settings.wLockEnable, 0);
    EXPECT_EQ(PopupText().substr(0, Head(texts[44]).size()), Head(texts[44]));
    ClosePopup(TRUE);
    root.WriteFile("NAND Flash/LockDat.dat", "123456");
    Command(hWnd, SHELL_SETTING, SETTING_LOCK);
    // Once a pattern file exists, the same command turns the lock on, here without a pump.
    EXPECT_EQ(g_Settings.wLockEnable, 1);

    g_Settings.nBatTempLimit = 70;
    g_Settings.wFahrenheit = 0;
    Command(hWnd, SHELL_SETTING, SETTING_TEMP_LIMIT);
    Pump();
    // From 70 the limit wraps to 30. Because wFahrenheit is 0, it is shown with the Celsius sign,
    // and one WM_SET_TEMP_LIMIT goes out.
    EXPECT_EQ(g_Settings.nBatTempLimit, 30);
    EXPECT_EQ(CtrlText(SHELL_SETTING, SETTING_TEMP_LIMIT), u"30 \u2103");
    EXPECT_EQ(Count(WM_SET_TEMP_LIMIT), 1);
}

TEST_F(SettingPage, UnitWithoutAcknowledgementStaysOff) {
    ASSERT_NO_FATAL_FAILURE(Open());
    g_Settings.wUnitEnable = 0;
    Command(hWnd, SHELL_SETTING, SETTING_UNIT);
    Pump();
    EXPECT_EQ(g_Settings.wUnitEnable, 0);
    EXPECT_EQ(CtrlText(SHELL_SETTING, SETTING_UNIT), u"OFF");
    EXPECT_EQ(PopupText().substr(0, Head(texts[63]).size()), Head(texts[63]));
}

TEST_F(SettingPage, UpgradeAsksOnlyForAGoodHeaderAndForgetsTheQuestion) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // A header naming a 30-byte part behind it.
    std::string header(108, '\0');
    header[42] = 78;
    header[50] = 30;
    // These 11 bytes differ from the accepted signature only in their last letter, so the file is
    // refused with text 54 and no upgrade is remembered.
    header.replace(0, 11, "QRX2 FWDATB");
    root.WriteFile("SD Card/QRX3FWDATA.FWD", header);
    Command(hWnd, SHELL_SETTING, SETTING_UPGRADE);
    Pump();
    EXPECT_EQ(PopupText(), Head(texts[54]));
    EXPECT_FALSE(g_MainFrame.m_pSettingWnd->IsUpgradeFound());

    header.replace(0, 11, "QRX2 FWDATA");
    const std::u16string version = u"6.1";
    // The version goes in as raw UTF-16 code units from offset 58, two bytes a character, so "6.1"
    // fills bytes 58 to 63.
    header.replace(58, version.size() * 2, reinterpret_cast<const char*>(version.data()), version.size() * 2);
    root.WriteFile("SD Card/QRX3FWDATA.FWD", header);
    Command(hWnd, SHELL_SETTING, SETTING_UPGRADE);
    Pump();
    EXPECT_NE(PopupText().find(u": 6.1"), std::u16string::npos);
    EXPECT_NE(PopupText().find(texts[26]), std::u16string::npos);
    EXPECT_TRUE(g_MainFrame.m_pSettingWnd->IsUpgradeFound());
    // Cancel (or any other popup's button) drops the question.
    Command(hWnd, SHELL_POPUP, 3);
    EXPECT_FALSE(g_MainFrame.m_pSettingWnd->IsUpgradeFound());
    // Ending the question this way sends no WM_MCU_PORT_RELEASE.
    EXPECT_EQ(Count(WM_MCU_PORT_RELEASE), 0);
}
