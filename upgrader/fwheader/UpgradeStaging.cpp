/*
 * Removes a folder tree depth-first, makes a staging subfolder after its root, and at startup
 * removes any staging left by an interrupted upgrade. That removal is skipped while the marker
 * file or a running Reflash window shows an upgrade still under way.
 */
#include "upgrader/UpgradeStaging.h"

#include <string>

void RemoveFolderTree(const WCHAR* folder) {
    const std::u16string base(folder);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((base + u"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::u16string child = base + u"\\" + data.cFileName;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveFolderTree(child.c_str());
            } else {
                // Attributes are reset so that read-only files can be deleted; the folder itself
                // goes last, once it is empty.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(folder);
}

bool MakeStagingFolder(const WCHAR* folder) {
    // The root comes first because CreateDirectoryW makes one level only; a folder that already
    // exists counts as success.
    for (const WCHAR* f : {static_cast<const WCHAR*>(UPGRADE_STAGING), folder})
        if (!CreateDirectoryW(f, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    return true;
}

bool SweepUpgradeStaging() {
    // The marker's upgrade starts again from its package; a running Reflash is using the folder.
    if (GetFileAttributesW(UPGRADE_MARKER) != INVALID_FILE_ATTRIBUTES || FindWindowW(u"REFLASH", nullptr)) return false;
    if (GetFileAttributesW(UPGRADE_STAGING) == INVALID_FILE_ATTRIBUTES) return false;
    OutputDebugStringW(u"Removing the staging of an unfinished upgrade");
    RemoveFolderTree(UPGRADE_STAGING);
    return true;
}
