#include "UpgradeRun.h"

#include <cstdio>
#include <vector>

#include "upgrader/AppUpdate.h"
#include "upgrader/FlashPart.h"
#include "upgrader/FlashSteps.h"
#include "upgrader/UpgradeStaging.h"

namespace {

void Log(const std::string& text) {
    std::u16string w(text.begin(), text.end());
    OutputDebugStringW(w.c_str());
}

// The marker tells the launcher that an upgrade is under way: it starts Reflash again while the
// package is on a card, or else the main program of \Windows, never the half-replaced one.
bool WriteMarker() {
    DeleteFileW(UPGRADE_MARKER);
    HANDLE f = CreateFileW(UPGRADE_MARKER, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    SYSTEMTIME t{};
    GetSystemTime(&t);
    char line[64];
    int n = std::snprintf(line, sizeof line, "%d-%d-%d;%d-%d-%d\n", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                          t.wSecond);
    DWORD written = 0;
    bool ok = WriteFile(f, line, static_cast<DWORD>(n), &written, nullptr) && written == static_cast<DWORD>(n);
    ok = CloseHandle(f) && ok;
    if (!ok) DeleteFileW(UPGRADE_MARKER);
    return ok;
}

// done bytes of total as piece done - 1 of total, so the step's share ends with the last byte.
void BytesProgress(StepProgress& p, ULONGLONG done, ULONGLONG total) {
    if (done > 0) p.Step(done - 1, total);
}

}  // namespace

int ReflashLanguageIndex(const WCHAR* commandLine) {
    if (!commandLine) return 0;
    while (*commandLine == u' ') ++commandLine;
    if (commandLine[0] < u'0' || commandLine[0] > u'9') return 0;
    const WCHAR* end = commandLine + 1;
    while (*end == u' ') ++end;
    return *end == 0 ? commandLine[0] - u'0' : 0;
}

std::u16string ReflashPackagePath(const UpgradeTarget& target) {
    return std::u16string(target.storeRoot) + u"\\" + REFLASH_PACKAGE_NAME;
}

int RunUpgrade(const std::u16string& package, const FwPackageInfo& info, const UpgradeTarget& target,
               const UpgradeHooks& hooks) {
    const bool flash = info.steps & FWSTEP_FLASH, app = info.steps & FWSTEP_APP;
    if (!flash && !app) return TEXT_BAD_PACKAGE;
    // Without the board revision the PMC variant would be a guess.
    if (flash && !target.revisionKnown) {
        Log("the board revision is unknown");
        return TEXT_FAILED;
    }
    StepProgress progress(hooks.progress);
    progress.Span(0, flash ? (app ? 20 : 30) : 50);
    auto bytes = [&](ULONGLONG done, ULONGLONG total) { BytesProgress(progress, done, total); };
    // Whatever happens, nothing staged outlives the run.
    struct Staging {
        ~Staging() { RemoveFolderTree(UPGRADE_STAGING); }
    } staging;
    // Every part is checked whole and staged before the marker and the first write.
    FlashPlan plan;
    std::string why;
    bool flashSteps = false;
    if (flash) {
        FlashPartError e = MakeStagingFolder(UPGRADE_FLASH_STAGING)
                               ? ExtractFlashPart(package.c_str(), info, target.board, UPGRADE_FLASH_STAGING, plan,
                                                  why, bytes)
                               : FlashPartError::Write;
        if (e == FlashPartError::Empty && app) {
            // Nothing in it for this board: no step and no box; the application part still runs.
            Log("Flash part: " + why);
        } else if (e != FlashPartError::None) {
            Log("Flash part: " + why);
            return e == FlashPartError::Write ? TEXT_FAILED : TEXT_BAD_PACKAGE;
        } else {
            flashSteps = true;
        }
    }
    AppStage stage;
    if (app) {
        AppUpdateError e = StageAppPart(package.c_str(), info, stage, why, flash ? ByteProgress() : bytes);
        if (e != AppUpdateError::None) {
            Log("Application part: " + why);
            return e == AppUpdateError::Package ? TEXT_BAD_PACKAGE : TEXT_FAILED;
        }
    }
    if (!WriteMarker()) return TEXT_NO_MARKER;
    int failure = 0;
    if (flashSteps) {
        std::string failed;
        if (!OsUpdate(plan, app, progress, hooks.pmc, failed)) {
            Log("Flash step failed: " + failed);
            failure = TEXT_FAILED;
        } else {
            Log("OS Update done");
        }
        RemoveFolderTree(UPGRADE_FLASH_STAGING);
    }
    if (app) {
        progress.Span(progress.End(), 100);
        if (InstallAppPart(stage, why, bytes) != AppUpdateError::None) {
            Log("Application part: " + why);
            failure = TEXT_FAILED;
        }
    }
    if (failure) return failure;
    progress.Span(100, 100);
    progress.ToEnd();
    DeleteFileW(UPGRADE_MARKER);
    DeleteFileW(u"\\SD Card\\sos2.dat");
    DeleteFileW(u"\\Hard Disk\\sos2.dat");
    return 0;
}
