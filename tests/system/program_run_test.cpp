// Whole programs on the real device against the simulated MCU and battery, the device clock 600 times
// faster: each step ends on its own cause, the completion popup shows and the log holds every step's rows.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DeviceRoot.h"
#include "ProgramSteps.h"
#include "SystemHarness.h"
#include "app/Settings.h"
#include "sim/LinkSim.h"

using namespace system_harness;

namespace {

constexpr RECT kPopup = {210, 84, 590, 364};

struct Row {
    int step = 0, kind = 0;
    double setVolts = 0, setAmps = 0, volts = 0, amps = 0;
    long elapsed = 0;
};

// The rows of a step, in order.
using Steps = std::map<int, std::vector<Row>>;

Steps ReadRows(const std::string& csv) {
    Steps steps;
    for (size_t at = 0, end; (end = csv.find("\r\n", at)) != std::string::npos; at = end + 2) {
        std::vector<std::string> f;
        const std::string line = csv.substr(at, end - at);
        size_t p = 0;
        for (size_t comma; (comma = line.find(',', p)) != std::string::npos; p = comma + 1)
            f.push_back(line.substr(p, comma - p));
        f.push_back(line.substr(p));
        if (f.size() < 16) continue;
        Row r;
        r.step = std::atoi(f[2].c_str());
        r.kind = std::atoi(f[3].c_str());
        r.setVolts = std::atof(f[4].c_str());
        r.setAmps = std::atof(f[5].c_str());
        r.volts = std::atof(f[7].c_str());
        r.amps = std::atof(f[8].c_str());
        r.elapsed = std::atol(f[9].c_str());
        steps[r.step].push_back(r);
    }
    return steps;
}

// The device seconds a step ran, from its first row to the first row of the next.
long Span(const Steps& steps, int step) {
    const std::vector<Row>& rows = steps.at(step);
    auto next = steps.upper_bound(step);
    return (next == steps.end() ? rows.back().elapsed : next->second.front().elapsed) - rows.front().elapsed;
}

// A step that ended on its time: its last row reached the time (less the seconds of the tick that
// started the step, up to a minute on a loaded machine), the row before had not.
void EndedOnTime(const std::vector<Row>& rows, long seconds) {
    ASSERT_GE(rows.size(), 2u);
    const long first = rows.front().elapsed;
    EXPECT_GE(rows.back().elapsed - first, seconds - 60);
    EXPECT_LT(rows[rows.size() - 2].elapsed - first, seconds);
}

double Peak(const std::vector<Row>& rows) {
    double peak = 0;
    for (const Row& r : rows) peak = std::max(peak, r.volts);
    return peak;
}

std::string Utf16(const std::string& text) {
    std::string out;
    for (char c : text) out += std::string{c, '\0'};
    return out;
}

// A program started on the device, run to its completion popup; the rows of its log.
class ProgramRunSystem : public ::testing::Test {
protected:
    void StartDevice(const std::vector<std::string>& battery, const std::function<void()>& files) {
        QrxDevice::Options options;
        options.timeScale = 600;
        options.mcuArgs = battery;
        device = std::make_unique<QrxDevice>(root, options);
        std::string why;
        ASSERT_TRUE(device->Start(why, [&] {
            SetDefaultSettings(&g_Settings);
            ASSERT_TRUE(SaveSettingFile());
            g_OpMode = OpModeRecord{};
            files();
        })) << why;
        Install(root, QRX_POSTER_EXE, "Windows/Poster.exe");
        ASSERT_TRUE(
            WaitUntil([&] { return Slurp(device->McuLogPath()).find("CmdSetTempLimit") != std::string::npos; }));
    }
    void Post(const std::string& command) {
        pid_t poster = SpawnHost({root.Host("Windows/Poster.exe"), command}, device->Env(), QrxDevice::Unset());
        ASSERT_TRUE(poster > 0 && WaitExit(poster) == 0) << command;
    }
    // Waits for the completion popup, then reads the run's log.
    Steps WaitForTheEnd() {
        EXPECT_TRUE(WaitUntil(
            [&] { return root.ReadFile("SD Card/system.log").find(Utf16("] 40,NOTI,")) != std::string::npos; },
            Ms(150000)))
            << Slurp(device->McuLogPath()).substr(0, 4000);
        EXPECT_TRUE(device->Shown("WDSHELL_PANEL", kPopup)) << device->WindowText();
        std::string csv;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(root.Host("SD Card/Log"), ec))
            if (e.path().extension() == ".CSV") csv = root.ReadFile("SD Card/Log/" + e.path().filename().string());
        return ReadRows(csv);
    }

    TempDeviceRoot root;
    std::unique_ptr<QrxDevice> device;
};

TEST_F(ProgramRunSystem, SixStepsEndEachOnItsOwnCause) {
    StartDevice({"--capacity", "60", "--soc", "60"}, [] {
        const ProgramStep steps[6] = {Step(1, 1, 11.6, 10, 3 * 3600), Step(0, 1, 14.0, 15, 3 * 3600),
                                      Step(0, 2, 14.4, 10, 1200),     Step(0, 7, 14.4, 10, 4 * 3600),
                                      Step(0, 6, 16.0, 6, 6 * 3600),  Step(1, 2, 11.0, 5, 600)};
        std::copy(std::begin(steps), std::end(steps), g_OpMode.steps);
        ASSERT_TRUE(SaveOpModeFile());
    });
    Post("post 1025 5 42");  // the program page's OK
    const Steps rows = WaitForTheEnd();
    ASSERT_EQ(rows.size(), 6u);
    for (const auto& [step, r] : rows) {
        SCOPED_TRACE("step " + std::to_string(step));
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r.front().kind, std::vector<int>({1, 1, 2, 7, 6, 2})[step - 1]);
    }
    const Row& discharged = rows.at(1).back();
    EXPECT_LE(discharged.volts, 11.6) << "on its voltage";
    EXPECT_LT(Span(rows, 1), 3 * 3600 - 60);
    EXPECT_GE(rows.at(2).back().volts, 14.0) << "on its voltage";
    EXPECT_LT(Span(rows, 2), 3 * 3600 - 60);
    EndedOnTime(rows.at(3), 1200);
    const Row& tapered = rows.at(4).back();
    EXPECT_GE(tapered.volts, 14.4);
    EXPECT_LE(tapered.amps, 5.0) << "at half its current";
    EXPECT_LT(Span(rows, 4), 4 * 3600 - 60);
    EXPECT_LT(rows.at(5).back().volts, Peak(rows.at(5)) - 0.2) << "on -dV";
    EXPECT_LT(Span(rows, 5), 6 * 3600 - 60);
    EndedOnTime(rows.at(6), 600);
}

// The auto page's program for a 12 V 60 Ah lead-acid battery at C5, computed by the device at OK, on a
// 15 Ah battery; the host shortens its two eight-hour steps to half an hour while the first one runs.
TEST_F(ProgramRunSystem, TheAutoProgramRunsToItsEnd) {
    std::unique_ptr<sim::LinkSim> host;
    StartDevice({"--capacity", "15", "--soc", "90"}, [&] {
        g_AutoRecord = AutoRecord{12, 60, 0, 0, 0};
        ASSERT_TRUE(SaveAutoFile());
        ASSERT_TRUE(SaveOpModeFile());
        host = std::make_unique<sim::LinkSim>(sim::LinkSimConfig{5, false, true});
        ASSERT_TRUE(host->Start()) << host->Error();
    });
    Post("post 1025 16 0");  // the auto page's OK
    ASSERT_TRUE(WaitUntil([&] { return Slurp(device->McuLogPath()).find("CmdSet15 1") != std::string::npos; }));
    std::vector<std::string> args{QRX_REMOTE_EXE,
                                  "--tty",
                                  host->HostPath(),
                                  "--wait",
                                  "20000",
                                  "C4",
                                  "E3,3,0,015.9,003.3,00:30,2,1,0000",
                                  "E3,6,0,015.9,003.3,00:30,2,1,0000",
                                  "C1"};
    const pid_t pid = SpawnHost(args, device->Env(), QrxDevice::Unset(), root.Host("host.out"), root.Host("host.err"));
    ASSERT_GT(pid, 0);
    ASSERT_EQ(WaitExit(pid), 0) << Slurp(root.Host("host.err"));
    const std::string replies = Slurp(root.Host("host.out"));
    for (const char* reply : {"$QRX,C4,", "$QRX,E3,", "$QRX,C1,"})
        EXPECT_NE(replies.find(reply), std::string::npos) << replies;

    const Steps rows = WaitForTheEnd();
    ASSERT_EQ(rows.size(), 6u);
    const double setVolts[6] = {10.2, 14.4, 15.9, 10.2, 14.4, 15.9}, setAmps[6] = {12, 6.6, 3.3, 12, 6.6, 3.3};
    for (const auto& [step, r] : rows) {
        SCOPED_TRACE("step " + std::to_string(step));
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r.front().kind, step % 3 ? 1 : 2);
        EXPECT_NEAR(r.front().setVolts, setVolts[step - 1], 0.05);
        EXPECT_NEAR(r.front().setAmps, setAmps[step - 1], 0.05);
    }
    EXPECT_LE(rows.at(1).back().volts, 10.2) << "on its voltage";
    EXPECT_GE(rows.at(2).back().volts, 14.4) << "on its voltage";
    EndedOnTime(rows.at(3), 1800);
    EXPECT_LE(rows.at(4).back().volts, 10.2);
    EXPECT_GE(rows.at(5).back().volts, 14.4);
    EndedOnTime(rows.at(6), 1800);
}

}  // namespace
