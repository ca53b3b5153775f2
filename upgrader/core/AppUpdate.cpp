/*
 * Unpacks the application part of a firmware package into a staging folder, then moves each staged
 * file onto the flash below kBase. StageAppPart checks every archive name through AppEntryTarget
 * before writing anything, builds the staged file list, then inflates the members in archive
 * order. InstallAppPart renames each staged file over its target and removes the staging folder on
 * every exit. AppUpdate runs the two in that order and maps their progress onto one scale: staging
 * fills the first half, installing the second.
 */
#include "upgrader/AppUpdate.h"

#include <map>

#include "upgrader/PartArchive.h"
#include "upgrader/UpgradeStaging.h"

namespace {

const char16_t kBase[] = u"\\NAND Flash\\";

// Makes the folders of a relative path below base.
bool MakeFolders(const std::u16string& base, const std::u16string& relative) {
    // Creates base plus each prefix that ends before a backslash, so the file name itself is never
    // made a folder: "a\b\c.txt" makes base+"a", then base+"a\b"; a folder that already exists
    // counts as made.
    for (size_t at = relative.find(u'\\'); at != std::u16string::npos; at = relative.find(u'\\', at + 1)) {
        std::u16string folder = base + relative.substr(0, at);
        if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return true;
}

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool ContainsFont(const std::u16string& s) { return s.find(u"Font") != std::u16string::npos; }

std::u16string Upper(std::u16string s) {
    for (char16_t& c : s) c = towupper16(c);
    return s;
}

}  // namespace

bool AppEntryTarget(const WCHAR* entry, std::u16string& relative) {
    relative.clear();
    const char* prefix = APP_DATA_PREFIX;
    size_t i = 0;
    // An entry that ends or differs before the whole prefix is matched returns true with an empty
    // relative path, which the caller skips.
    for (; prefix[i]; ++i)
        if (entry[i] != static_cast<WCHAR>(prefix[i])) return true;  // not for the flash: ignored
    std::u16string component;
    for (const WCHAR* p = entry + i;; ++p) {
        WCHAR c = *p;
        if (c == 0 || c == u'/' || c == u'\\') {
            // A directory entry ends with its separator; an empty component anywhere else is not a name.
            if (component.empty() && !(c == 0 && !relative.empty() && relative.back() == u'\\')) return false;
            // Refusing "." and ".." keeps every accepted path inside the folder it is joined to.
            if (component == u"." || component == u"..") return false;
            relative += component;
            component.clear();
            if (c == 0) break;
            relative += u'\\';
            continue;
        }
        // Control characters and the characters Windows forbids in names make the whole entry
        // unacceptable.
        if (c < 0x20 || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|')
            return false;
        component += c;
    }
    return true;
}

AppUpdateError StageAppPart(const WCHAR* package, const FwPackageInfo& info, AppStage& stage, std::string& why,
                            const ByteProgress& progress) {
    stage = AppStage{};
    std::vector<BYTE> part;
    int count = 0;
    // A package without the FWSTEP_APP step gets the same error as a part that cannot be opened.
    HZIP zip = info.steps & FWSTEP_APP ? OpenPackagePart(package, info.appOffset, info.appSize, part, count) : nullptr;
    if (!zip) {
        why = "Invalid Data file Size";
        return AppUpdateError::Package;
    }
    struct Member {
        int index;
        DWORD size;
        std::u16string relative;
    };
    std::vector<Member> members;              // inflated in archive order
    std::map<std::u16string, size_t> byName;  // the file list's index of each name, as the store compares
    ULONGLONG inflated = 0;
    ZipItemInfo item{};
    // This pass only checks and lists, so one bad entry anywhere refuses the package before the
    // staging folder is touched.
    for (int i = 0; i < count; ++i) {
        std::u16string relative;
        // A name the reader had to clean was written to climb out of its folder: refused, never dropped.
        if (GetZipItem(zip, i, &item) != ZR_OK || item.nameCleaned || !AppEntryTarget(item.name, relative) ||
            item.unc_size < 0) {
            CloseZip(zip);
            why = "an entry's name or size is not acceptable";
            return AppUpdateError::Package;
        }
        // Entries outside the prefix (empty path) and directory entries (trailing backslash) add
        // no file.
        if (relative.empty() || relative.back() == u'\\') continue;
        const DWORD size = static_cast<DWORD>(item.unc_size);
        members.push_back({i, size, relative});
        inflated += size;
        // The upper-cased key makes "App\x.dll" and "APP\X.DLL" one staged file; its size in total
        // is swapped for the later entry's, while members keeps both, so inflated still counts
        // both.
        auto [at, fresh] = byName.try_emplace(Upper(relative), stage.files.size());
        if (fresh) {
            stage.files.push_back({relative, size});
        } else {
            // Inflated later over the same staged file: the later entry is what gets installed.
            stage.total -= stage.files[at->second].size;
            stage.files[at->second] = {relative, size};
        }
        stage.total += size;
    }
    const std::u16string staging = std::u16string(UPGRADE_APP_STAGING) + u"\\";
    // Leftovers of an earlier run are cleared so only this package's files can be installed.
    RemoveFolderTree(UPGRADE_APP_STAGING);
    if (!MakeStagingFolder(UPGRADE_APP_STAGING)) {
        CloseZip(zip);
        why = "the staging folder cannot be made";
        return AppUpdateError::Extract;
    }
    ULONGLONG done = 0;
    std::vector<BYTE> head;
    for (const Member& m : members) {
        EntryResult r = MakeFolders(staging, m.relative)
                            ? EntryToFile(zip, m.index, m.size, staging + m.relative, head,
                                          [&](DWORD n) {
                                              done += n;
                                              if (progress) progress(done, inflated);
                                          })
                            : EntryResult::Write;
        if (r != EntryResult::Ok) {
            CloseZip(zip);
            // A failed entry leaves no partial staging; Corrupt maps to Package, a folder or write
            // failure to Extract.
            RemoveFolderTree(UPGRADE_APP_STAGING);
            why = r == EntryResult::Corrupt ? "an entry does not inflate whole" : "Fail to Upgrade";
            return r == EntryResult::Corrupt ? AppUpdateError::Package : AppUpdateError::Extract;
        }
    }
    CloseZip(zip);
    return AppUpdateError::None;
}

AppUpdateError InstallAppPart(const AppStage& stage, std::string& why, const ByteProgress& progress) {
    const std::u16string staging = std::u16string(UPGRADE_APP_STAGING) + u"\\";
    // The staging is made again from the package by every run: it goes whatever the result.
    struct Unstage {
        ~Unstage() {
            RemoveFolderTree(UPGRADE_APP_STAGING);
            RemoveDirectoryW(UPGRADE_STAGING);  // only when nothing else is staged
        }
    } unstage;
    ULONGLONG done = 0;
    for (const AppStage::File& f : stage.files) {
        std::u16string target = kBase + f.relative, staged = staging + f.relative;
        // A font file already on the flash is kept; its staged copy goes with the staging folder,
        // but its size still advances the progress.
        bool keep = ContainsFont(target) && Exists(target);
        if (!keep) {
            // One rename replaces the old file: a power cut leaves the old file or the new, never none.
            if (Exists(target)) SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (!MakeFolders(kBase, f.relative) ||
                !MoveFileExW(staged.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
                why = "Fail to Upgrade";
                // Files renamed before the failing one stay installed.
                return AppUpdateError::Replace;
            }
        }
        done += f.size;
        if (progress) progress(done, stage.total);
    }
    return AppUpdateError::None;
}

AppUpdateError AppUpdate(const WCHAR* package, const FwPackageInfo& info, std::string& why,
                         const ByteProgress& progress) {
    AppStage stage;
    // Staging reports done over twice its total: 50 of 100 bytes shows as 50/200.
    AppUpdateError e = StageAppPart(package, info, stage, why, [&](ULONGLONG done, ULONGLONG total) {
        if (progress) progress(done, total * 2);
    });
    if (e != AppUpdateError::None) return e;
    // Installing is shifted into the second half: 50 of 100 bytes shows as 150/200.
    return InstallAppPart(stage, why, [&](ULONGLONG done, ULONGLONG total) {
        if (progress) progress(total + done, total * 2);
    });
}
