/*
 * Checks that an application update from a package on the card replaces files under the flash,
 * keeps existing fonts and other files, and leaves no upgrade folder behind. Unsafe entry names
 * must leave everything unchanged, and a file that cannot be replaced must fail the update. The
 * fixture builds each package from the host "new" folder, with optional faults, and runs AppUpdate
 * with a progress callback.
 */
#include <filesystem>
#include <string>
#include <vector>

#include "PackageOnCard.h"
#include "upgrader/AppUpdate.h"

namespace {

class UpgradePackageApp : public DeviceRootTest {
protected:
    // The callback checks that done never exceeds total and counts each report in steps.
    AppUpdateError Update(std::vector<std::string> faults = {}) {
        mkpackage::Options o;
        o.appDir = root.Host("new");
        o.faults = std::move(faults);
        FwPackageInfo info = PackageOnCard(root, o);
        std::string why;
        return AppUpdate(u"\\SD Card\\QRX3FWDATA.FWD", info, why, [&](ULONGLONG d, ULONGLONG t) {
            EXPECT_LE(d, t);
            ++steps;
        });
    }
    // This is never reset, so it counts reports from every Update call in a test.
    int steps = 0;
};

TEST_F(UpgradePackageApp, ReplacesFilesKeepsFontsAndRefusesNamesThatLeaveTheFlash) {
    root.WriteFile("new/QRX.exe", "new program");
    root.WriteFile("new/Font/NanumGothicBold.ttf", "new font");
    root.WriteFile("new/System/Help.txt", "help");
    root.WriteFile("NAND Flash/QRX.exe", "old program");
    root.WriteFile("NAND Flash/Font/NanumGothicBold.ttf", "old font");
    root.WriteFile("NAND Flash/Setting.bin", "settings");

    // Unsafe names: nothing at all changes.
    for (const char* fault : {"name-root", "name-slash", "name-drive", "name-dotdot"}) {
        EXPECT_EQ(AppUpdateError::Package, Update({fault})) << fault;
        EXPECT_EQ("old program", root.ReadFile("NAND Flash/QRX.exe")) << fault;
        EXPECT_FALSE(std::filesystem::exists(root.Host("Windows/evil.txt"))) << fault;
    }
    ASSERT_EQ(AppUpdateError::None, Update());
    EXPECT_GT(steps, 0);
    EXPECT_EQ("new program", root.ReadFile("NAND Flash/QRX.exe"));
    // The font stays old even though the package carries a new one.
    EXPECT_EQ("old font", root.ReadFile("NAND Flash/Font/NanumGothicBold.ttf"));
    EXPECT_EQ("help", root.ReadFile("NAND Flash/System/Help.txt"));
    EXPECT_EQ("settings", root.ReadFile("NAND Flash/Setting.bin"));
    EXPECT_FALSE(std::filesystem::exists(root.Host("NAND Flash/<Upgrade>")));

    // A file that cannot be replaced fails the update.
    root.WriteFile("new/Data.bin", "data");
    // A folder named Data.bin sits where the file must go, so it cannot be replaced.
    root.WriteFile("NAND Flash/Data.bin/inside", "a folder in the way");
    EXPECT_EQ(AppUpdateError::Replace, Update());
    EXPECT_FALSE(std::filesystem::exists(root.Host("NAND Flash/<Upgrade>")));

    std::u16string rel;
    EXPECT_TRUE(AppEntryTarget(u"application data/x", rel));  // the prefix is compared as written
    // The entry is accepted but maps to an empty relative path.
    EXPECT_EQ(u"", rel);
    EXPECT_TRUE(AppEntryTarget(u"Application Data/a/b.txt", rel));
    // Forward slashes become backslashes in the relative path.
    EXPECT_EQ(u"a\\b.txt", rel);
    for (const char16_t* bad : {u"Application Data/a/../../b", u"Application Data/", u"Application Data/a//b",
                                u"Application Data/D:\\x", u"Application Data/./x"})
        EXPECT_FALSE(AppEntryTarget(bad, rel)) << std::string(bad, bad + 20).c_str();
}

}  // namespace
