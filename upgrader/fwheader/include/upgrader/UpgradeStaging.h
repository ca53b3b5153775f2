// Where Reflash stages what it takes from a package before its first write, and the sweep of what a
// power cut left there. The folder's name holds characters that no application entry may use, so no
// installed file or folder can ever be taken for it.
#pragma once
#include <windows.h>

#define UPGRADE_MARKER u"\\NAND Flash\\app_upgrade.dat"
#define UPGRADE_STAGING u"\\NAND Flash\\<Upgrade>"
#define UPGRADE_FLASH_STAGING UPGRADE_STAGING u"\\Flash"
#define UPGRADE_APP_STAGING UPGRADE_STAGING u"\\Application"

// Removes a folder with everything below it.
void RemoveFolderTree(const WCHAR* folder);

// Makes one of the staging folders (and the staging root); true when it is there.
bool MakeStagingFolder(const WCHAR* folder);

// Removes the staging left by a cut: only while no upgrade is under way (no marker, no Reflash
// running). True when there was something to remove.
bool SweepUpgradeStaging();
