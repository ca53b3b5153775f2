/*
 * Maps archive entry names to flash steps through a fixed table, then extracts the flash part of a
 * package in two passes. The first pass walks the archive directory, keeps only the entries meant
 * for this board, and rejects duplicates and oversize images before anything is written. The
 * second pass inflates each kept entry into the staging folder and checks the head of each image.
 * ExtractFlashPart wraps this work so that the plan it returns is empty unless every entry passed.
 * The plan records which step bits have a staged file, and the path of each file by the bit's
 * position.
 */
#include "upgrader/FlashPart.h"

#include <cstring>
#include <vector>

#include "qrx/flashapi.h"
#include "upgrader/PartArchive.h"

namespace {


// One known entry: its archive name, its staged file name, the flash step it feeds, and for a PMC
// image the board variant it fits.
struct TableEntry {
    const char* name;  // upper case, as compared
    const char16_t* file;
    DWORD step;
    int variant;  // PMC: 0 below 2.0, 1 R1, 2 R2, 3 R2.3, 4 Z-330; -1 not a PMC image
};

// Several entries share FLASH_STEP_PMC; only the one whose variant matches the board is taken, so
// a package may carry all of them.
const TableEntry kTable[] = {
    {"FLASH DATA/XLDRNAND.NB0", u"XLDRNAND.NB0", FLASH_STEP_XLDR, -1},
    {"FLASH DATA/EBOOTND.NB0", u"EBOOTND.NB0", FLASH_STEP_EBOOT, -1},
    {"FLASH DATA/NK.NB0", u"NK.NB0", FLASH_STEP_OS, -1},
    {"FLASH DATA/BOOTLOGO.BIN", u"BOOTLOGO.BIN", FLASH_STEP_LOGO, -1},
    {"FLASH DATA/EMERGENCY.BIN", u"EMERGENCY.NB0", FLASH_STEP_EMERGENCY, -1},
    {"FLASH DATA/QRX_PMC_APP.BIN", u"QRX_PMC_APP.BIN", FLASH_STEP_PMC, 0},
    {"FLASH DATA/QRX_PMC_APP_R1.BIN", u"QRX_PMC_APP_R1.BIN", FLASH_STEP_PMC, 1},
    {"FLASH DATA/QRX_PMC_APP_R2.BIN", u"QRX_PMC_APP_R2.BIN", FLASH_STEP_PMC, 2},
    {"FLASH DATA/QRX_PMC_APP_R2_3.BIN", u"QRX_PMC_APP_R2_3.BIN", FLASH_STEP_PMC, 3},
    {"FLASH DATA/[Z330]FW.BIN", u"[Z330]FW.BIN", FLASH_STEP_PMC, 4},
};

// The PMC variant the board takes; -1 for none (between 2.2 and 2.3).
int PmcVariant(const BoardModel& b) {
    if (b.z330) return 4;
    if (b.revision < 2.0) return 0;
    // The 1e-9 margins let a revision stored as 2.1 or 2.2 compare equal despite binary rounding;
    // for example 1.0 gives 0, 2.2 gives 2, and 2.25 falls through every test to -1, so every PMC
    // entry is skipped for it.
    if (b.revision <= 2.1 + 1e-9) return 1;
    if (b.revision <= 2.2 + 1e-9) return 2;
    if (b.revision >= 2.3 - 1e-9) return 3;
    return -1;
}

// Gives the position of the single set bit of a step: 0x01 gives 0 and 0x20 gives 5, the PMC slot
// of FlashPlan::files; a zero step also gives 0.
int StepIndex(DWORD step) {
    int i = 0;
    while (step > 1) step >>= 1, ++i;
    return i;
}

// Matches a wide entry name against the table regardless of case by upper-casing ASCII letters;
// any character above 0x7F makes the name unknown, and a name longer than the buffer is cut before
// the comparison.
const TableEntry* Lookup(const WCHAR* name) {
    char upper[MAX_PATH];
    size_t i = 0;
    for (; name[i] && i + 1 < sizeof upper; ++i) {
        WCHAR c = name[i];
        if (c >= u'a' && c <= u'z') c = static_cast<WCHAR>(c - 32);
        if (c > 0x7F) return nullptr;
        upper[i] = static_cast<char>(c);
    }
    upper[i] = 0;
    for (const TableEntry& e : kTable)
        if (std::strcmp(e.name, upper) == 0) return &e;
    return nullptr;
}

// Puts a backslash between folder and name unless the folder is empty or already ends with one.
std::u16string Join(const WCHAR* folder, const char16_t* name) {
    std::u16string p(folder);
    if (!p.empty() && p.back() != u'\\') p += u'\\';
    return p + name;
}

// Reads four bytes as a little-endian 32-bit value; the top byte is widened to DWORD first, so the
// shift by 24 stays unsigned.
DWORD Word(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24; }

}  // namespace

// Emergency, OS and any other step fall to the OS maximum; the PMC limit depends only on whether
// the board is a Z-330.
DWORD FlashImageLimit(DWORD step, const BoardModel& board) {
    switch (step) {
        case FLASH_STEP_XLDR:
            return FWD_XLDR_COPY_SIZE - 8;
        case FLASH_STEP_EBOOT:
            return FWD_LOGO_BASE - FWD_EBOOT_BASE;
        case FLASH_STEP_LOGO:
            return FWD_LOGO_END - FWD_LOGO_BASE;
        case FLASH_STEP_PMC:
            return board.z330 ? 0x20000 : 0x4000;
        default:
            return FWD_OS_MAX;
    }
}

// Deletes the staged file of every table entry, whether or not it was staged; the attribute is
// reset first so that a read-only file can go, and each failure is ignored.
void RemoveStagedFlashFiles(const WCHAR* staging) {
    for (const TableEntry& e : kTable) {
        std::u16string path = Join(staging, e.file);
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_ARCHIVE);
        DeleteFileW(path.c_str());
    }
}

namespace {

// During the directory pass plan.steps holds the steps already seen, so it must arrive cleared. It
// is cleared again before extraction, so that afterwards it names only files that were actually
// written.
FlashPartError Extract(const WCHAR* package, const FwPackageInfo& info, const BoardModel& board, const WCHAR* staging,
                       FlashPlan& plan, std::string& why, const std::function<void(ULONGLONG, ULONGLONG)>& progress) {
    std::vector<BYTE> part;
    int count = 0;
    // Without the flash bit in the header's steps the part is not opened at all and counts as an
    // archive error.
    HZIP zip = info.steps & FWSTEP_FLASH ? OpenPackagePart(package, info.flashOffset, info.flashSize, part, count)
                                         : nullptr;
    if (!zip) {
        why = "the flash part is no readable archive with entries";
        return FlashPartError::Archive;
    }
    ZipItemInfo item{};
    // First the directory: what is taken, and whether every declared size fits its region.
    const int variant = PmcVariant(board);
    std::vector<std::pair<int, const TableEntry*>> taken;
    ULONGLONG total = 0;
    for (int i = 0; i < count; ++i) {
        if (GetZipItem(zip, i, &item) != ZR_OK) {
            CloseZip(zip);
            why = "an entry of the flash part is unreadable";
            return FlashPartError::Archive;
        }
        const TableEntry* e = Lookup(item.name);
        // Unknown names and PMC images for another board variant are skipped, not rejected.
        if (!e || (e->variant >= 0 && e->variant != variant)) continue;
        if (plan.steps & e->step) {
            CloseZip(zip);
            why = std::string("two entries for ") + e->name;
            return FlashPartError::Entry;
        }
        // Declared sizes are checked here, before the staging folder is made, so an oversize image
        // causes nothing to be written.
        if (item.unc_size < 0 || static_cast<DWORD>(item.unc_size) > FlashImageLimit(e->step, board)) {
            CloseZip(zip);
            why = std::string(e->name) + " is larger than its region";
            return FlashPartError::Image;
        }
        plan.steps |= e->step;
        // The sum of declared sizes becomes the total given to progress.
        total += static_cast<DWORD>(item.unc_size);
        taken.push_back({i, e});
    }
    plan.steps = 0;
    if (taken.empty()) {
        CloseZip(zip);
        why = "nothing in the flash part is for this board";
        return FlashPartError::Empty;
    }
    if (!CreateDirectoryW(staging, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        CloseZip(zip);
        why = "the staging folder cannot be made";
        return FlashPartError::Write;
    }
    ULONGLONG done = 0;
    // Receives the first bytes of each image; the signature word sits at offset 64, so an image
    // needs at least 68 bytes to carry one.
    std::vector<BYTE> head(72);
    for (auto [index, e] : taken) {
        // Reloads the entry's directory record, because item still holds the last entry of the
        // first pass.
        GetZipItem(zip, index, &item);
        const DWORD declared = static_cast<DWORD>(item.unc_size);
        std::u16string path = Join(staging, e->file);
        EntryResult r = EntryToFile(zip, index, declared, path, head, [&](DWORD n) {
            done += n;
            if (progress) progress(done, total);
        });
        FlashPartError error = FlashPartError::None;
        if (r == EntryResult::Write) {
            error = FlashPartError::Write;
            why = "cannot write the staged image";
        } else if (r == EntryResult::Corrupt) {
            error = FlashPartError::Entry;
            why = std::string(e->name) + ": inflate, length or CRC error";
        }
        const DWORD written = declared;
        // Boot chain images carry their signature; a PMC image at least its version.
        bool signedImage = e->step == FLASH_STEP_XLDR || e->step == FLASH_STEP_EBOOT || e->step == FLASH_STEP_OS;
        // For example, a 60-byte NK.NB0 fails on its length alone, and a longer one fails unless
        // bytes 64 to 67 form the signature.
        if (error == FlashPartError::None && signedImage && (written < 68 || Word(head.data() + 64) != FWD_IMAGE_SIGNATURE)) {
            error = FlashPartError::Image;
            why = std::string(e->name) + ": image signature not found";
        }
        if (error == FlashPartError::None && e->step == FLASH_STEP_PMC && written < 4) {
            error = FlashPartError::Image;
            why = std::string(e->name) + ": no firmware";
        }
        if (error != FlashPartError::None) {
            CloseZip(zip);
            return error;
        }
        // Only an entry that passed every check enters the plan; on an early return the files
        // staged so far stay on disk.
        plan.steps |= e->step;
        plan.files[StepIndex(e->step)] = path;
    }
    CloseZip(zip);
    return FlashPartError::None;
}

}  // namespace

FlashPartError ExtractFlashPart(const WCHAR* package, const FwPackageInfo& info, const BoardModel& board,
                                const WCHAR* staging, FlashPlan& plan, std::string& why,
                                const std::function<void(ULONGLONG, ULONGLONG)>& progress) {
    // Cleared first because Extract detects duplicates through plan.steps.
    plan = FlashPlan{};
    FlashPartError error = Extract(package, info, board, staging, plan, why, progress);
    // A part that failed anywhere plans nothing: no image of it reaches the flash.
    if (error != FlashPartError::None) plan = FlashPlan{};
    return error;
}
