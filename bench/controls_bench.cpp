// The file browser's refresh of a full card folder against a plain folder listing, and the time-zone
// map's paint with its 75 alpha markers.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "BenchRoot.h"
#include "PngWriter.h"
#include "ZipWriter.h"
#include "qrx/host.h"
#include "ui/ZipArchive.h"
#include "ui/controls/FileBrowser.h"
#include "ui/controls/TimeZoneMap.h"

namespace {

namespace fs = std::filesystem;

// A device root with a card folder of 600 .csv files, 100 others and 40 folders, made once.
class ControlsRoot {
public:
    // Runs once per process through Root(), so every benchmark here shares the same 740 entries
    // (600 .csv files, 100 .txt files and 40 folders) and no iteration pays for making them.
    ControlsRoot() : m_root("qrx-bench-controls") {
        if (!m_root.Ok()) return;
        const std::string folder = m_root.Path() + "/SD Card/Bench";
        fs::create_directories(m_root.Path() + "/Windows");
        for (int i = 0; i < 40; ++i) fs::create_directories(folder + "/Run " + std::to_string(i));
        // 7919 and 600 share no factor, so i * 7919 % 600 visits each of 0 to 599 exactly once and
        // every name is made once; for example, i = 1 gives log119. The files are therefore
        // created in an order other than their names'.
        for (int i = 0; i < 600; ++i) std::ofstream(folder + "/log" + std::to_string(i * 7919 % 600) + ".csv") << "x";
        for (int i = 0; i < 100; ++i) std::ofstream(folder + "/note" + std::to_string(i) + ".txt") << "x";
    }
    bool Ok() const { return m_root.Ok(); }
    const std::string& Path() const { return m_root.Path(); }

private:
    BenchRoot m_root;
};

ControlsRoot& Root() {
    // The function-local static is built on the first call, and its BenchRoot removes the folder
    // at program exit.
    static ControlsRoot root;
    return root;
}

// An 800 x 480 memory target.
class Screen {
public:
    // The previous object is kept so the destructor can select it back before deleting the bitmap,
    // which would otherwise still be in use by the DC.
    Screen() {
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateCompatibleBitmap(dc, 800, 480);
        old = SelectObject(dc, bitmap);
    }
    ~Screen() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

void BM_FolderListReference(benchmark::State& state) {
    if (!Root().Ok()) {
        state.SkipWithError("no temporary device root");
        return;
    }
    for (auto _ : state) {
        WIN32_FIND_DATAW data;
        int n = 0;
        // This is the device path of the folder that ControlsRoot made under the temporary root.
        // It counts every entry, not only the .csv files, as the baseline for the browser's
        // refresh.
        HANDLE find = FindFirstFileW(u"\\SD Card\\Bench\\*.*", &data);
        if (find != INVALID_HANDLE_VALUE) {
            do ++n;
            while (FindNextFileW(find, &data));
            FindClose(find);
        }
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_FolderListReference)->Unit(benchmark::kMillisecond);

void BM_FileBrowserRefresh(benchmark::State& state) {
    if (!Root().Ok()) {
        state.SkipWithError("no temporary device root");
        return;
    }
    auto record = std::make_unique<LayoutControlRecord>();
    record->type = 10;
    record->width = 400;
    record->height = 450;
    record->fontSize = 20;
    CFileBrowser browser(record.get(), nullptr);
    browser.SetItemHeight(30);
    browser.SetSortMode(1);
    browser.SetFilter(u".csv|", u"\\SD Card", 0, 0);
    browser.SetVisible(TRUE);
    Screen screen;
    for (auto _ : state) {
        // Each iteration reopens the folder and paints it, so the measured time covers both the
        // listing and the drawing of the rows.
        browser.OpenFolder(u"\\SD Card\\Bench", 1, nullptr, FALSE);
        browser.OnPaint(screen.dc);
        benchmark::DoNotOptimize(browser.GetCount());
    }
    // This is the row count from the last refresh.
    state.counters["rows"] = browser.GetCount();
}
BENCHMARK(BM_FileBrowserRefresh)->Unit(benchmark::kMillisecond);

void BM_TimeZoneMapPaint(benchmark::State& state) {
    if (!Root().Ok()) {
        state.SkipWithError("no temporary device root");
        return;
    }
    // The markers are round alpha pictures: they come from an archive as PNG.
    std::vector<mkimages::ZipMember> members;
    // The two markers differ only in green (30 for sel.png, 200 for other.png); blue stays 0 from
    // the assign.
    for (const char* name : {"sel.png", "other.png"}) {
        mkimages::Rgba marker;
        marker.width = marker.height = 12;
        marker.pixels.assign(12 * 12 * 4, 0);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) {
                uint8_t* px = &marker.pixels[static_cast<size_t>(y * 12 + x) * 4];
                // These are doubled offsets from the centre at 5.5, odd from -11 to 11. A pixel is
                // opaque when dx²+dy² ≤ 121 (radius 5.5), half transparent up to 144 (radius 6),
                // and clear beyond. For example, corner (0,0) gives 242 and alpha 0, and (0,5)
                // gives 121+1 = 122 and alpha 128.
                int dx = 2 * x - 11, dy = 2 * y - 11;
                px[0] = 220;
                px[1] = name[0] == 's' ? 30 : 200;
                px[3] = static_cast<uint8_t>(dx * dx + dy * dy <= 121 ? 255 : dx * dx + dy * dy <= 144 ? 128 : 0);
            }
        mkimages::ZipMember member{name, {}};
        if (!mkimages::EncodePng(marker, member.bytes)) {
            state.SkipWithError("no PNG");
            return;
        }
        members.push_back(std::move(member));
    }
    mkimages::Rgba map;
    map.width = 640;
    map.height = 290;
    // The map is plain opaque white, so the cost measured is blitting the map and blending the
    // markers over it.
    map.pixels.assign(static_cast<size_t>(640 * 290 * 4), 255);
    mkimages::ZipMember mapMember{"map.png", {}};
    mkimages::EncodePng(map, mapMember.bytes);
    members.push_back(std::move(mapMember));
    std::string error;
    // The archive is written under the root's Windows folder, then loaded by its device path.
    if (!mkimages::WriteZip(Root().Path() + "/Windows/Bench.zip", members, error) ||
        !LoadArchiveFile(u"\\Windows\\Bench.zip")) {
        state.SkipWithError("no archive");
        return;
    }
    auto record = std::make_unique<LayoutControlRecord>();
    record->type = 17;
    record->width = 640;
    record->height = 290;
    CTimeZoneMapCtrl control(record.get(), nullptr);
    control.LoadImages(u"map.png", nullptr, nullptr, nullptr);
    control.SetImages(u"sel.png", u"other.png");
    control.OnCreate();
    control.SetVisible(TRUE);
    Screen screen;
    for (auto _ : state) {
        control.OnPaint(screen.dc);
        // ClobberMemory keeps the paint's writes into the bitmap from being treated as unused.
        benchmark::ClobberMemory();
    }
    control.Destroy();
    FreeArchiveFile();
}
BENCHMARK(BM_TimeZoneMapPaint)->Unit(benchmark::kMicrosecond);

}  // namespace
