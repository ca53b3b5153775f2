// The real main program driven over COM5 by qrx-remote: the simulated host's terminal relays the
// tool's frames to the device, which runs a program on the simulated MCU at 10 times the device clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DeviceRoot.h"
#include "SystemHarness.h"
#include "app/Settings.h"
#include "sim/LinkSim.h"

using namespace system_harness;

namespace {

// The comma-separated fields of a frame.
std::vector<std::string> Fields(const std::string& frame) {
    std::vector<std::string> f;
    for (size_t at = 0, comma; (comma = frame.find(',', at)) != std::string::npos; at = comma + 1)
        f.push_back(frame.substr(at, comma - at));
    return f;
}

// A start is refused until a status after start-up has told that a battery is there.
bool BatteryKnown(QrxDevice& device) {
    auto polls = [&] {
        const std::string log = Slurp(device.McuLogPath());
        const size_t set = log.find("CmdSetTempLimit");
        size_t n = 0;
        for (size_t at = set; at != std::string::npos && (at = log.find("GetCurrentStatus", at + 1)) != std::string::npos;) ++n;
        return set == std::string::npos ? 0 : n;
    };
    return WaitUntil([&] { return polls() >= 3; });
}

TEST(RemoteSystem, HostStartsStreamsAndStopsAProgram) {
    TempDeviceRoot root;
    QrxDevice::Options options;
    options.timeScale = 10;
    QrxDevice device(root, options);
    std::unique_ptr<sim::LinkSim> host;
    std::string why;
    ASSERT_TRUE(device.Start(why, [&] {
        SetDefaultSettings(&g_Settings);
        ASSERT_TRUE(SaveSettingFile());
        g_OpMode = OpModeRecord{};
        ProgramStep& s = g_OpMode.steps[0];
        s.dwEnable = 1;
        s.byKind = 2;
        s.dVoltage = 14.4;
        s.dCurrent = 5;
        s.dwTime = 3600;
        ASSERT_TRUE(SaveOpModeFile());
        host = std::make_unique<sim::LinkSim>(sim::LinkSimConfig{5, false, true});
        ASSERT_TRUE(host->Start()) << host->Error();
    })) << why;
    ASSERT_TRUE(BatteryKnown(device));

    auto remote = [&](const std::vector<std::string>& records, const std::string& name) {
        std::vector<std::string> args{QRX_REMOTE_EXE, "--tty", host->HostPath(), "--wait", "20000"};
        args.insert(args.end(), records.begin(), records.end());
        const pid_t pid = SpawnHost(args, device.Env(), QrxDevice::Unset(), root.Host(name + ".out"), root.Host(name + ".err"));
        EXPECT_GT(pid, 0);
        EXPECT_EQ(WaitExit(pid), 0) << Slurp(root.Host(name + ".err"));
        return Slurp(root.Host(name + ".out"));
    };
    const std::string started = remote({"C4", "C1", "B1"}, "start");
    EXPECT_NE(started.find("$QRX,C4,"), std::string::npos) << started;
    EXPECT_NE(started.find("$QRX,C1,"), std::string::npos) << started;

    // The status streams once a device second; 30 device seconds of the program.
    std::string last;
    ASSERT_TRUE(WaitUntil([&] {
        for (const std::string& f : host->Frames())
            if (f.compare(0, 8, "$QRX,B0,") == 0) last = f;
        const std::vector<std::string> f = Fields(last);
        return f.size() > 13 && std::stoi(f[11]) >= 30;
    })) << last;
    std::vector<std::string> f = Fields(last);
    EXPECT_EQ(f[4], "1");   // step 1
    EXPECT_EQ(f[13], "3");  // program
    EXPECT_GE(host->Count("B0,"), 25u);

    const std::string stopped = remote({"C0", "B2"}, "stop");
    EXPECT_NE(stopped.find("$QRX,C0,"), std::string::npos) << stopped;
    EXPECT_NE(stopped.find("$QRX,B2,"), std::string::npos) << stopped;
    const std::string status = remote({"B0"}, "status");
    const size_t at = status.rfind("$QRX,B0,");
    ASSERT_NE(at, std::string::npos) << status;
    f = Fields(status.substr(at, status.find('\n', at) - at));
    ASSERT_GT(f.size(), 13u);
    EXPECT_EQ(f[13], "0");  // idle
}

// The attached unit takes a Discharge that the host starts: its D records on the wire, and its
// readings standing in for the MCU's in the run's log.
TEST(RemoteSystem, AttachedUnitCarriesADischarge) {
    TempDeviceRoot root;
    QrxDevice::Options options;
    options.timeScale = 10;
    QrxDevice device(root, options);
    std::unique_ptr<sim::LinkSim> unit;
    std::string why;
    ASSERT_TRUE(device.Start(why, [&] {
        SetDefaultSettings(&g_Settings);
        g_Settings.wUnitEnable = 1;
        ASSERT_TRUE(SaveSettingFile());
        g_OpMode = OpModeRecord{};
        g_OpMode.dVoltage = 10.5;
        g_OpMode.dCurrent = 6;
        g_OpMode.dwTime = 5400;
        ASSERT_TRUE(SaveOpModeFile());
        unit = std::make_unique<sim::LinkSim>(sim::LinkSimConfig{5, true, false});
        ASSERT_TRUE(unit->Start()) << unit->Error();
        unit->SetD3Values(3, 1234, 567);
    })) << why;
    ASSERT_TRUE(BatteryKnown(device));
    ASSERT_TRUE(WaitUntil([&] { return unit->Count("D0,1,") > 0; }));
    // While the unit holds the line requests still run, though nothing answers them.
    unit->SendRecord("C4,");
    unit->SendRecord("C3,");
    auto seconds = [](const std::string& d3) { return std::stol(Fields(d3)[2]); };
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<std::string> frames = unit->Frames();
        return !frames.empty() && frames.back().compare(0, 8, "$QRX,D3,") == 0 && seconds(frames.back()) >= 3;
    }));
    std::vector<std::string> d;
    for (const std::string& f : unit->Frames())
        if (f.compare(0, 6, "$QRX,D") == 0) d.push_back(f);
    auto at = [&](const std::string& frame) { return std::find(d.begin(), d.end(), sim::LinkFrame(frame)) - d.begin(); };
    const long d1 = at("D1,3,01050,00600,0130,"), on = at("D2,1,");
    ASSERT_LT(d1, static_cast<long>(d.size())) << d.size();
    EXPECT_EQ(on, d1 + 1);
    long last = -1;
    for (const std::string& f : d) {
        if (f.compare(0, 8, "$QRX,D3,") != 0) continue;
        EXPECT_GE(seconds(f), last);
        last = seconds(f);
    }

    // The log's measured volts and amperes are the unit's.
    std::string csv;
    ASSERT_TRUE(WaitUntil([&] {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(root.Host("SD Card/Log"), ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".CSV") csv = Slurp(it->path().string());
        return csv.find(",012.3,005.7,") != std::string::npos;
    })) << csv;

    unit->SendRecord("C0,");
    ASSERT_TRUE(WaitUntil([&] { return unit->Count("D2,0,") > 0; }));
}

}  // namespace
