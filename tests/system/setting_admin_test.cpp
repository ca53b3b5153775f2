// The setting and admin pages of the real main program with the simulated MCU, driven by taps.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "DeviceRoot.h"
#include "SystemHarness.h"
#include "app/Settings.h"

using namespace system_harness;

namespace {

// Screen points: the pages stand at 0,61, the popup at 210,84, the language list at 200,72.
constexpr POINT kSetting{565, 322}, kHour{256, 283}, kUp{80, 333}, kDown{202, 333}, kApply{338, 333}, kLock{690, 205};
constexpr POINT kTempLimit{690, 367}, kLanguage{690, 313}, kCalibrate{690, 97}, kUpgrade{690, 421};
constexpr POINT kKorean{493, 118}, kListOk{315, 424}, kPopupOk{400, 326}, kQuestionOk{315, 326};
constexpr POINT kHiddenLeft{20, 20}, kHiddenRight{780, 20}, kTopHome{44, 30};
constexpr POINT kDelLogs{690, 97}, kClear{690, 157}, kTrimset{690, 217}, kPairpad{690, 277}, kGetSetting{690, 337};
constexpr POINT kFrequency{114, 421};
constexpr POINT kTargets[5] = {{400, 240}, {100, 60}, {100, 420}, {700, 420}, {700, 60}};
constexpr RECT kPage{0, 61, 800, 480}, kPopup{210, 84, 590, 364}, kClock{696, 19, 796, 43};
// The admin page's lines that the operation thread refreshes each second.
constexpr RECT kMeasured{230, 240, 570, 390};

// Base fixture for the page tests: starts the real program against the simulated MCU and gives
// helpers that read the MCU log, look for shown panels, confirm popups and check files in the
// device root.
class QrxPagesTest : public ::testing::Test {
protected:
    // `prepare`, when given, is handed to `device.Start`; the tests use it to lay files into the
    // root or remove installed programs. The wait on CmdSetTempLimit keeps each test from tapping
    // before start-up has finished.
    void Start(const std::function<void()>& prepare = nullptr) {
        std::string why;
        ASSERT_TRUE(device.Start(why, prepare)) << why;
        // Start-up is over once the limit went to the MCU.
        ASSERT_TRUE(WaitUntil([&] { return Log().find("CmdSetTempLimit") != std::string::npos; }));
    }
    std::string Log() const { return Slurp(device.McuLogPath()); }
    // Counts every "GetCurrentStatus" in the MCU log by searching again from one past each hit.
    // Example: a log holding the command three times gives 3. The tests take a count, then wait
    // for at least two more polls.
    size_t Polls() const {
        size_t n = 0;
        const std::string log = Log();
        for (size_t at = log.find("GetCurrentStatus"); at != std::string::npos; at = log.find("GetCurrentStatus", at + 1))
            ++n;
        return n;
    }
    bool PageShown() const { return device.Shown("WDSHELL_PANEL", kPage); }
    bool PopupShown() const { return device.Shown("WDSHELL_PANEL", kPopup); }
    // Waits for the popup both before and after the OK tap, so the next tap lands on the page and
    // not on a popup that is still closing.
    void TapAndConfirm(POINT at) {
        ASSERT_TRUE(device.Tap(at.x, at.y));
        ASSERT_TRUE(WaitUntil([&] { return PopupShown(); })) << device.WindowText();
        ASSERT_TRUE(device.Tap(kPopupOk.x, kPopupOk.y));
        ASSERT_TRUE(WaitUntil([&] { return !PopupShown(); }));
    }
    bool Exists(const std::string& relative) const { return std::filesystem::exists(root.Host(relative)); }
    bool InDebugLog(const std::string& text) const { return root.DebugMessages().find(text) != std::string::npos; }

    // Declared before `device`, so the root exists when the device is built from it and outlives
    // it when the fixture is destroyed.
    TempDeviceRoot root;
    QrxDevice device{root};
};

class QrxSettingTest : public QrxPagesTest {
protected:
    void Open() {
        ASSERT_TRUE(device.Tap(kSetting.x, kSetting.y));
        ASSERT_TRUE(WaitUntil([&] { return PageShown(); })) << device.WindowText();
    }
};

class QrxAdminTest : public QrxPagesTest {
protected:
    // The seven taps alternate between the two hidden corners of the top bar in this fixed order;
    // any other sequence does not open the admin page.
    void Open() {
        ASSERT_TRUE(device.Taps({kHiddenLeft, kHiddenRight, kHiddenLeft, kHiddenLeft, kHiddenRight, kHiddenRight,
                                 kHiddenRight}));
        ASSERT_TRUE(WaitUntil([&] { return PageShown(); })) << device.WindowText();
    }
};

// Builds a settings file as the tests expect it: the default record with the given model and
// frequency, then its 16-bit sum, low byte first. The model name is zeroed first so no default
// text is left behind. The name must fit the field: u"QRX-3307M" is 9 UTF-16 units, so 18 bytes
// are copied.
std::string GoodSettings(const char16_t* model, WORD frequency) {
    SettingsRecord record{};
    SetDefaultSettings(&record);
    std::memset(record.szModelName, 0, sizeof record.szModelName);
    std::memcpy(record.szModelName, model, std::char_traits<char16_t>::length(model) * 2);
    record.wFrequency = frequency;
    std::string bytes(reinterpret_cast<const char*>(&record), sizeof record);
    const WORD sum = SettingsSum(&record, sizeof record);
    return bytes + static_cast<char>(sum & 0xFF) + static_cast<char>(sum >> 8);
}

}  // namespace

TEST_F(QrxSettingTest, ClockLockLimitLanguageAndCalibrationByTaps) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Open());
    RgbPicture before, after;
    // The clock is left out of the settled shot because it keeps changing while the shot waits to
    // settle.
    ASSERT_TRUE(device.SettledShot(before, "setting.png", {kClock}));
    SYSTEMTIME was;
    GetSystemTime(&was);
    // The device clock one hour on (back at 23, where the field stops).
    ASSERT_TRUE(device.Taps({kHour, was.wHour == 23 ? kDown : kUp, kApply}));
    ASSERT_TRUE(WaitUntil([&] {
        SYSTEMTIME now;
        GetSystemTime(&now);
        return now.wHour != was.wHour;
    }));
    // The top bar's clock shows the new hour.
    ASSERT_TRUE(WaitUntil([&] {
        // The two rectangles together cover the page and the top bar left of the clock, leaving
        // the clock's corner as the change the wait looks for.
        return device.Shot(after) && DifferentPixels(before, after, 0, {{0, 61, 800, 480}, {0, 0, 696, 61}}) > 0;
    }));

    // No stored pattern: the lock stays off with its message.
    ASSERT_NO_FATAL_FAILURE(TapAndConfirm(kLock));
    // 50 -> 55 ... 70 -> 30: the MCU gets each limit.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(device.Tap(kTempLimit.x, kTempLimit.y));
    // The five taps step 50, 55, 60, 65, 70 and then wrap to 30; the MCU log shows the limit times
    // 100.
    EXPECT_TRUE(WaitUntil([&] { return Log().find("CmdSetTempLimit 3000") != std::string::npos; })) << Log();

    ASSERT_TRUE(device.Tap(kLanguage.x, kLanguage.y));
    ASSERT_TRUE(WaitUntil([&] { return device.Shown("WDSHELL_PANEL", {200, 72, 600, 464}); })) << device.WindowText();
    // The open list takes the pen: the limit beside it stays until the list has closed.
    ASSERT_TRUE(device.Taps({kTempLimit, kKorean, kListOk}));
    // Choosing the Korean entry writes language.dat as a single byte of value 1.
    EXPECT_TRUE(WaitUntil([&] { return root.ReadFile("NAND Flash/language.dat") == std::string(1, '\1'); }));
    ASSERT_TRUE(WaitUntil([&] { return !device.Shown("WDSHELL_PANEL", {200, 72, 600, 464}); }));
    ASSERT_TRUE(device.Tap(kTempLimit.x, kTempLimit.y));

    ASSERT_TRUE(device.Tap(kCalibrate.x, kCalibrate.y));
    ASSERT_TRUE(device.WaitForWindow("QrxTouchCalibrate")) << device.WindowText();
    // The limit goes to the MCU from another thread: it may follow the calibration's window.
    EXPECT_TRUE(WaitUntil([&] { return Log().find("CmdSetTempLimit 3500") != std::string::npos; })) << Log();
    RgbPicture target;
    ASSERT_TRUE(device.Shot(target, "calibration.png"));
    // The five targets are tapped in order: the centre, then the four corners.
    for (const POINT& p : kTargets) ASSERT_TRUE(device.Tap(p.x, p.y));
    EXPECT_TRUE(WaitUntil([&] { return Exists("NAND Flash/calibration.dat"); }));
    // The sum of the text's UTF-16 units, then the text without a terminator.
    EXPECT_TRUE(WaitUntil([&] {
        const std::string cal = root.ReadFile("NAND Flash/calibration.dat");
        // At least 4 bytes of sum plus one UTF-16 unit, and an even length so every unit is
        // complete.
        if (cal.size() < 6 || cal.size() % 2) return false;
        uint32_t sum = 0, stored = 0;
        std::memcpy(&stored, cal.data(), 4);
        // Adds the units from offset 4 as little-endian 16-bit values. The stored sum is read as a
        // host-order 32-bit value.
        for (size_t i = 4; i < cal.size(); i += 2)
            sum += static_cast<uint8_t>(cal[i]) | static_cast<uint8_t>(cal[i + 1]) << 8;
        // The last unit must be non-zero with a zero high byte. A trailing terminator would fail
        // this check.
        return sum == stored && cal[cal.size() - 1] == 0 && cal[cal.size() - 2] != 0;
    })) << root.ReadFile("NAND Flash/calibration.dat").size();
    EXPECT_TRUE(WaitUntil([&] { return !device.Shown("QrxTouchCalibrate", {0, 0, 800, 480}); }));
    EXPECT_EQ(Log().find("CmdSetTempLimit 4000"), std::string::npos) << "the open list let a tap through\n" << Log();
}

TEST_F(QrxSettingTest, AnUpgradeStartsReflashWithTheLanguageOrTheMcuIsPolledAgain) {
    ASSERT_NO_FATAL_FAILURE(Start([&] {
        // A 108-byte package that begins with the header text, with two bytes set, is placed on
        // the card before start-up.
        std::string package(108, '\0');
        package.replace(0, 11, "QRX2 FWDATA");
        package[42] = 78;
        package[50] = 30;
        root.WriteFile("SD Card/QRX3FWDATA.FWD", package);
        // The installed upgrader would take over the device: this test starts stand-ins.
        std::filesystem::remove(root.Host("Windows/Reflash.exe"));
    }));
    ASSERT_NO_FATAL_FAILURE(Open());
    // Without Reflash the port is taken back.
    ASSERT_TRUE(device.Tap(kUpgrade.x, kUpgrade.y));
    ASSERT_TRUE(WaitUntil([&] { return PopupShown(); })) << device.WindowText();
    ASSERT_TRUE(device.Tap(kQuestionOk.x, kQuestionOk.y));
    ASSERT_TRUE(WaitUntil([&] { return InDebugLog("Reflash not started"); })) << root.DebugMessages();
    // Two more polls after the failure show the program is talking to the MCU again.
    const size_t polls = Polls();
    EXPECT_TRUE(WaitUntil([&] { return Polls() > polls + 1; }));

    root.WriteFile("SD Card/Reflash.exe", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + root.Host("reflash.arg") + "\"\n");
    // Adds owner execute rights, without which the script could not be started.
    std::filesystem::permissions(root.Host("SD Card/Reflash.exe"), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    ASSERT_TRUE(device.Tap(kUpgrade.x, kUpgrade.y));
    ASSERT_TRUE(WaitUntil([&] { return PopupShown(); })) << device.WindowText();
    ASSERT_TRUE(device.Tap(kQuestionOk.x, kQuestionOk.y));
    EXPECT_TRUE(WaitUntil([&] { return root.ReadFile("reflash.arg") == "0"; }));
}

TEST_F(QrxAdminTest, LogsSettingsAndFrequencyByTaps) {
    ASSERT_NO_FATAL_FAILURE(Start([&] {
        root.WriteFile("SD Card/Log/20260101_120000.CSV", "row\r\n");
        // Both data files and their .tmp copies are created, so clearing has to remove all four.
        for (const char* name : {"pgmset.dat", "LockDat.dat"}) {
            root.WriteFile(std::string("NAND Flash/") + name, "x");
            root.WriteFile(std::string("NAND Flash/") + name + ".tmp", "x");
        }
    }));
    ASSERT_NO_FATAL_FAILURE(Open());
    RgbPicture page;
    // The measured lines are left out because the operation thread redraws them each second.
    ASSERT_TRUE(device.SettledShot(page, "admin.png", {kMeasured}));
    ASSERT_NO_FATAL_FAILURE(TapAndConfirm(kDelLogs));
    EXPECT_FALSE(Exists("SD Card/Log/20260101_120000.CSV"));
    // Nothing left to delete is no failure either.
    ASSERT_NO_FATAL_FAILURE(TapAndConfirm(kDelLogs));
    ASSERT_NO_FATAL_FAILURE(TapAndConfirm(kClear));
    for (const char* name : {"pgmset.dat", "pgmset.dat.tmp", "LockDat.dat", "LockDat.dat.tmp"})
        EXPECT_FALSE(Exists(std::string("NAND Flash/") + name)) << name;

    // The frequency line changes at once; leaving saves the setting.
    RgbPicture before, now;
    ASSERT_TRUE(device.SettledShot(before, "frequency.png", {kMeasured}));
    ASSERT_TRUE(device.Tap(kFrequency.x, kFrequency.y));
    ASSERT_TRUE(WaitUntil([&] { return device.Shot(now) && DifferentPixels(before, now, 0, {{0, 0, 800, 417}}) > 0; }));
    ASSERT_TRUE(device.Tap(kTopHome.x, kTopHome.y));
    EXPECT_TRUE(WaitUntil([&] { return !PageShown(); })) << device.WindowText();
    EXPECT_TRUE(WaitUntil([&] {
        const std::string saved = root.ReadFile("NAND Flash/System/Setting.bin");
        // Only after leaving the page is the file expected to hold 50 at byte 256, with the full
        // size of 986 bytes.
        return saved.size() == 986 && static_cast<unsigned char>(saved[256]) == 50;
    }));
}

TEST_F(QrxAdminTest, ImportAndServiceToolsWithoutTheirPrograms) {
    ASSERT_NO_FATAL_FAILURE(Start([&] {
        std::filesystem::remove(root.Host("Windows/Trimset.exe"));
        std::filesystem::remove(root.Host("Windows/Pairpad.exe"));
    }));
    ASSERT_NO_FATAL_FAILURE(Open());
    // Kept so the refused import can be shown to leave the flash copy unchanged byte for byte.
    const std::string stored = root.ReadFile("NAND Flash/System/Setting.bin");
    std::string bad = GoodSettings(u"QRX-3307M", 50);
    // Flipping one bit makes the bytes disagree with their trailing sum, so the import is refused
    // even though a popup still appears.
    bad[400] ^= 1;
    root.WriteFile("SD Card/System/Setting.bin", bad);
    ASSERT_NO_FATAL_FAILURE(TapAndConfirm(kGetSetting));
    EXPECT_EQ(root.ReadFile("NAND Flash/System/Setting.bin"), stored);
    const std::string good = GoodSettings(u"QRX-3307M", 50);
    root.WriteFile("SD Card/System/Setting.bin", good);
    ASSERT_NO_FATAL_FAILURE(TapAndConfirm(kGetSetting));
    // A good file is copied to the flash exactly as it stood on the card.
    EXPECT_EQ(root.ReadFile("NAND Flash/System/Setting.bin"), good);

    ASSERT_TRUE(device.Tap(kTrimset.x, kTrimset.y));
    ASSERT_TRUE(WaitUntil([&] { return InDebugLog("[ADMIN]Trimset not started"); })) << root.DebugMessages();
    const size_t polls = Polls();
    // As with the missing upgrader, a failed Trimset start must give the MCU port back, which the
    // renewed polling shows.
    EXPECT_TRUE(WaitUntil([&] { return Polls() > polls + 1; }));
    ASSERT_TRUE(device.Tap(kPairpad.x, kPairpad.y));
    EXPECT_TRUE(WaitUntil([&] { return InDebugLog("[ADMIN]Pairpad not started"); })) << root.DebugMessages();
    // A failed Pairpad start leaves the admin page open.
    EXPECT_TRUE(PageShown());
}
