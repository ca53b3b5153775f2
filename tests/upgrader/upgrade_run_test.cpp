// Reflash's worker without its screen: what a whole run writes, and what a failure leaves behind.
#include <filesystem>
#include <string>
#include <vector>

#include "PackageOnCard.h"
#include "UpgradeRun.h"
#include "qrx/flashapi.h"
#include "upgrader/UpgradeStaging.h"

namespace {

namespace fs = std::filesystem;

class UpgradeRunTest : public DeviceRootTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(qrx::SeedFactoryFlash(true));
        root.WriteFile("new/QRX.exe", "new program");
        root.WriteFile("NAND Flash/QRX.exe", "old program");
        root.WriteFile("SD Card/sos2.dat", "");
        root.WriteFile("Hard Disk/sos2.dat", "");
    }
    int Run(std::vector<std::string> faults = {}, bool flash = true, bool pmcWorks = true, bool known = true) {
        mkpackage::Options o;
        o.tag = "v2";
        o.flash = o.pmc = flash;
        o.appDir = withApp ? root.Host("new") : "";
        o.faults = std::move(faults);
        FwPackageInfo info = PackageOnCard(root, o);
        if (damageApp) {
            // The first byte of QRX.exe's data in the application part: its name is read, its bytes are not.
            std::string p = root.ReadFile("SD Card/QRX3FWDATA.FWD");
            const std::string name = "Application Data/QRX.exe";
            const size_t at = p.find(name, info.appOffset);
            EXPECT_LT(at, info.appOffset + info.appSize);
            if (at == std::string::npos) return -1;
            p[at + name.size() + static_cast<unsigned char>(p[at - 2])] ^= 0x5A;
            root.WriteFile("SD Card/QRX3FWDATA.FWD", p);
        }
        UpgradeTarget target;
        target.revisionKnown = known;
        UpgradeHooks hooks;
        percents.clear();
        hooks.progress = [this](int p) { percents.push_back(p); };
        hooks.pmc = [&](const std::u16string& file, StepProgress& p) {
            pmcFile = file;
            p.Step(0, 1);
            return pmcWorks;
        };
        return RunUpgrade(u"\\SD Card\\QRX3FWDATA.FWD", info, target, hooks);
    }
    std::string OsTag() {
        std::vector<BYTE> os;
        return qrx::ReadFlashRegion("os", os) ? qrx::FlashImageTag("os", os) : "";
    }
    bool Exists(const std::string& p) { return fs::exists(root.Host(p)); }

    std::vector<int> percents;
    std::u16string pmcFile;
    bool damageApp = false, withApp = true;
};

TEST_F(UpgradeRunTest, AWholeRunWritesEverythingThenClearsTheMarkers) {
    ASSERT_EQ(0, Run());
    EXPECT_EQ("v2", OsTag());
    EXPECT_EQ(u"\\NAND Flash\\<Upgrade>\\Flash\\QRX_PMC_APP_R2_3.BIN", pmcFile);
    EXPECT_EQ("new program", root.ReadFile("NAND Flash/QRX.exe"));
    EXPECT_FALSE(Exists("NAND Flash/app_upgrade.dat"));
    EXPECT_FALSE(Exists("SD Card/sos2.dat"));
    EXPECT_FALSE(Exists("Hard Disk/sos2.dat"));
    EXPECT_FALSE(Exists("NAND Flash/<Upgrade>"));
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(100, percents.back());
    for (size_t i = 1; i < percents.size(); ++i) EXPECT_LT(percents[i - 1], percents[i]);
}

TEST_F(UpgradeRunTest, AFailedPartIsAFailureAndKeepsTheMarker) {
    // A failed PMC step: the application part still runs, and the whole run is still a failure.
    EXPECT_EQ(TEXT_FAILED, Run({}, true, false));
    EXPECT_EQ("new program", root.ReadFile("NAND Flash/QRX.exe"));
    EXPECT_TRUE(Exists("NAND Flash/app_upgrade.dat"));
    EXPECT_TRUE(Exists("SD Card/sos2.dat"));
    // The XLDR step fails too (it used to end the run silently).
    ASSERT_TRUE(qrx::SetFlashFault("fail BC012004 1"));
    EXPECT_EQ(TEXT_FAILED, Run());
    ASSERT_TRUE(qrx::SetFlashFault(""));
    EXPECT_TRUE(Exists("NAND Flash/app_upgrade.dat"));
    // The application part failing while it is installed, after a good flash part or alone: a file
    // that cannot be replaced.
    auto failsAndKeeps = [&](bool flash, const char* what) {
        root.WriteFile("SD Card/sos2.dat", "");
        root.WriteFile("Hard Disk/sos2.dat", "");
        EXPECT_EQ(TEXT_FAILED, Run({}, flash)) << what;
        for (const char* kept : {"NAND Flash/app_upgrade.dat", "SD Card/sos2.dat", "Hard Disk/sos2.dat"})
            EXPECT_TRUE(Exists(kept)) << what << " " << kept;
    };
    root.WriteFile("new/Data.bin", "data");
    root.WriteFile("NAND Flash/Data.bin/inside", "a folder in the way");
    failsAndKeeps(true, "not replaceable");
    failsAndKeeps(false, "not replaceable alone");
}

TEST_F(UpgradeRunTest, NothingIsWrittenBeforeTheWholePackageIsChecked) {
    root.WriteFile("new/QRX.exe", "newer program");
    // A bad flash image, unsafe application names (one the zip reader cleans), damaged members of
    // either part, a flash part with nothing for this board and no application part.
    auto refused = [&](const std::vector<std::string>& faults, bool flash, const std::string& what) {
        EXPECT_EQ(TEXT_BAD_PACKAGE, Run(faults, flash)) << what;
        EXPECT_EQ("factory", OsTag()) << what;
        EXPECT_EQ("old program", root.ReadFile("NAND Flash/QRX.exe")) << what;
        EXPECT_FALSE(Exists("NAND Flash/app_upgrade.dat")) << what;
        EXPECT_FALSE(Exists("Windows/evil.txt")) << what;
        EXPECT_FALSE(Exists("NAND Flash/<Upgrade>")) << what;
    };
    for (const char* fault : {"nk-signature", "name-root", "name-dotdot", "crc"}) refused({fault}, true, fault);
    damageApp = true;
    refused({}, true, "damaged application member");
    refused({}, false, "damaged application member alone");
    damageApp = false;
    withApp = false;
    refused({"z330-only"}, false, "nothing for this board");
    withApp = true;
    EXPECT_EQ(TEXT_FAILED, Run({}, true, true, false));
    EXPECT_EQ("factory", OsTag());
    // A marker that cannot be written stops the run before the first write.
    fs::create_directories(root.Host("NAND Flash/app_upgrade.dat/x"));
    EXPECT_EQ(TEXT_NO_MARKER, Run());
    EXPECT_EQ("factory", OsTag());
    EXPECT_EQ("old program", root.ReadFile("NAND Flash/QRX.exe"));
}

TEST_F(UpgradeRunTest, EveryApplicationNameIsInstalledWhereItPoints) {
    // Names that differ only in case (archive order: "README.TXT", then "Readme.txt"), folders named
    // like a staging folder, a flash part with nothing for this board: all installed, no box.
    root.WriteFile("new/README.TXT", "earlier");
    root.WriteFile("new/Readme.txt", "later");
    root.WriteFile("new/~Upgrade/a.txt", "a");
    root.WriteFile("new/~Flash/NK.NB0", "b");
    ASSERT_EQ(0, Run({"z330-only"}, false));
    EXPECT_EQ("later", root.ReadFile("NAND Flash/Readme.txt"));
    EXPECT_FALSE(Exists("NAND Flash/README.TXT"));
    EXPECT_EQ("a", root.ReadFile("NAND Flash/~Upgrade/a.txt"));
    EXPECT_EQ("b", root.ReadFile("NAND Flash/~Flash/NK.NB0"));
    EXPECT_EQ("new program", root.ReadFile("NAND Flash/QRX.exe"));
    EXPECT_EQ("factory", OsTag());
    EXPECT_TRUE(pmcFile.empty());
    EXPECT_FALSE(Exists("NAND Flash/app_upgrade.dat"));
    EXPECT_FALSE(Exists("SD Card/sos2.dat"));

    // What a cut left in the staging goes at the next start; installed folders stay, and so does the
    // staging while a marker says an upgrade is under way.
    root.WriteFile("NAND Flash/<Upgrade>/Flash/NK.NB0", "staged");
    root.WriteFile("NAND Flash/app_upgrade.dat", "2026-1-1;0-0-0\n");
    EXPECT_FALSE(SweepUpgradeStaging());
    EXPECT_TRUE(Exists("NAND Flash/<Upgrade>/Flash/NK.NB0"));
    fs::remove(root.Host("NAND Flash/app_upgrade.dat"));
    EXPECT_TRUE(SweepUpgradeStaging());
    EXPECT_FALSE(Exists("NAND Flash/<Upgrade>"));
    EXPECT_EQ("a", root.ReadFile("NAND Flash/~Upgrade/a.txt"));
    EXPECT_EQ("b", root.ReadFile("NAND Flash/~Flash/NK.NB0"));
}

TEST_F(UpgradeRunTest, LanguageIndexAndApplicationOnlyProgress) {
    EXPECT_EQ(3, ReflashLanguageIndex(u"3"));
    for (const char16_t* bad : {u"", u"12", u"-1", u"x", u"1x"}) EXPECT_EQ(0, ReflashLanguageIndex(bad));
    ASSERT_EQ(0, Run({}, false));
    EXPECT_EQ("factory", OsTag());
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(100, percents.back());
}

}  // namespace
