// The application part: its "Application Data/" entries replace the files of "\NAND Flash". Every
// name is checked and every entry inflated into the staging folder on the same store before the first
// file is replaced; each replace is a rename. Fonts already there are kept.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "upgrader/FwHeader.h"

#define APP_DATA_PREFIX "Application Data/"

enum class AppUpdateError {
    None,
    Package,  // the part is unreadable or no archive, a name is unsafe, or an entry does not inflate whole
    Extract,  // the staging folder cannot be written: nothing changed
    Replace,  // a staged file could not take its place
};

// The target below "\NAND Flash" of an entry name, "" when the entry is not for it; false for a name
// that would leave the folder ("..", a leading separator, a drive, an empty component).
bool AppEntryTarget(const WCHAR* entry, std::u16string& relative);

// The files of a staged application part, each once (of names that differ only in case, the later).
struct AppStage {
    struct File {
        std::u16string relative;
        DWORD size;
    };
    std::vector<File> files;
    ULONGLONG total = 0;
};

using ByteProgress = std::function<void(ULONGLONG, ULONGLONG)>;

// Checks the whole part and inflates it into the staging folder; nothing outside it is written.
AppUpdateError StageAppPart(const WCHAR* package, const FwPackageInfo& info, AppStage& stage, std::string& why,
                            const ByteProgress& progress = {});
// Moves the staged files into place, then removes the staging folder.
AppUpdateError InstallAppPart(const AppStage& stage, std::string& why, const ByteProgress& progress = {});

// Both in one.
AppUpdateError AppUpdate(const WCHAR* package, const FwPackageInfo& info, std::string& why,
                         const ByteProgress& progress = {});
