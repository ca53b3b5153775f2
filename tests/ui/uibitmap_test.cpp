/*
 * Builds BMP, PNG and ZIP data in memory, places it in a temporary device root, and checks how
 * CUiBitmap loads pictures from the loaded archive or from disk paths, and how it draws them.
 * MakeBmp writes the header kinds, depths, palette sizes and row orders the cases need. MakePng
 * writes RGBA pictures, WriteZip packs members, and Canvas gives a top-down 32-bit surface whose
 * pixels read back as COLORREF. Tests cover name rules, one log line per failure, refusal of
 * headers that do not match the data, colour keying that leaves the image unchanged, top-left
 * source rectangles, concurrent load and draw, FitToBox and a golden picture.
 */
#include "ui/UiBitmap.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zip.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DeviceRoot.h"
#include "ui/DibImage.h"
#include "ui/ZipArchive.h"

namespace {

// The colour key used throughout is magenta; the 16-bit cases write it in 5-5-5 form as 0x7C1F.
constexpr COLORREF kKey = RGB(255, 0, 255);
using Pixel = std::function<DWORD(int x, int y)>;

// Writes the low bytes of v in little-endian order: Put(s, 2, 0x1234, 2) stores 0x34 then 0x12.
// The string must already be long enough.
void Put(std::string& s, size_t at, DWORD v, int bytes) {
    for (int i = 0; i < bytes; ++i) s[at + i] = char(v >> (8 * i));
}

// The defaults describe a 4x3 bottom-up 24-bit BMP with an info header and no palette. clrUsed is
// written as given; with 0, the tests expect the full palette for the depth.
struct BmpLayout {
    int width = 4, height = 3, bpp = 24;
    bool core = false, topDown = false, bitfields = false;
    std::vector<COLORREF> palette = {};
    DWORD clrUsed = 0;
};

// pixel(x, y), y from the top: a palette index, a raw 16- or 32-bit value, or a COLORREF at 24 bits.
std::string MakeBmp(const BmpLayout& s, const Pixel& pixel) {
    // Core headers are 12 bytes with 3-byte palette entries, and info headers are 40 bytes with
    // 4-byte entries. Bit fields add three 4-byte masks in place of a palette.
    DWORD header = s.core ? 12 : 40, entry = s.core ? 3 : 4;
    DWORD table = s.bitfields ? 12 : DWORD(s.palette.size()) * entry;
    // Rows are padded to 4 bytes. 4 pixels at 24 bits give (96 + 31) / 32 * 4 = 12 bytes per row,
    // so the default image has 36 bytes of bits; at 8 bits a row is 4 bytes, 12 bytes in all.
    DWORD stride = (DWORD(s.width) * s.bpp + 31) / 32 * 4, off = 14 + header + table;
    std::string f(off + stride * s.height, '\0');
    f[0] = 'B';
    f[1] = 'M';
    Put(f, 2, DWORD(f.size()), 4);
    Put(f, 10, off, 4);
    Put(f, 14, header, 4);
    if (s.core) {
        // Core headers store width, height, planes and depth as 2-byte fields.
        for (auto [at, v] : {std::pair{18, s.width}, {20, s.height}, {22, 1}, {24, s.bpp}}) Put(f, at, v, 2);
    } else {
        Put(f, 18, s.width, 4);
        // A negative height marks a top-down image.
        Put(f, 22, DWORD(s.topDown ? -s.height : s.height), 4);
        Put(f, 26, 1, 2);
        Put(f, 28, s.bpp, 2);
        Put(f, 30, s.bitfields ? BI_BITFIELDS : BI_RGB, 4);
        Put(f, 46, s.clrUsed, 4);
    }
    static const DWORD masks565[3] = {0xF800, 0x07E0, 0x001F};
    for (size_t i = 0; i < (s.bitfields ? 3 : s.palette.size()); ++i) {
        if (s.bitfields) {
            Put(f, 14 + header + 4 * i, masks565[i], 4);
        } else {
            COLORREF c = s.palette[i];
            // Palette entries are written as blue, green, red; the fourth byte of an info-header
            // entry stays 0.
            Put(f, 14 + header + entry * i, (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c), 3);
        }
    }
    for (int y = 0; y < s.height; ++y) {
        // Bottom-up files store the top row last, so row y of pixel() goes to file row height - 1
        // - y.
        size_t row = off + size_t(s.topDown ? y : s.height - 1 - y) * stride;
        for (int x = 0; x < s.width; ++x) {
            DWORD v = pixel(x, y);
            // Depths under 8 pack pixels from the high bits: at 1 bit, x = 0 shifts by 7; at 4
            // bits, x = 1 shifts by 0. Each value is ORed into the zero-filled byte.
            if (s.bpp < 8)
                f[row + x * s.bpp / 8] = char(BYTE(f[row + x * s.bpp / 8]) | v << (8 - s.bpp - x * s.bpp % 8));
            else if (s.bpp == 24)
                Put(f, row + 3 * x, (GetRValue(v) << 16) | (GetGValue(v) << 8) | GetBValue(v), 3);
            else
                Put(f, row + x * s.bpp / 8, v, s.bpp / 8);
        }
    }
    return f;
}

// libpng write callback; the io pointer is the output string handed to png_set_write_fn.
void Append(png_structp png, png_bytep data, size_t n) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

// An 8-bit RGBA PNG; rgba(x, y) gives 0xAARRGGBB.
std::string MakePng(int w, int h, const Pixel& rgba) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by longjmp back to this point, where the structures are freed and an
    // empty string is returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // Output goes into out through Append; the flush callback does nothing.
    png_set_write_fn(png, &out, Append, [](png_structp) {});
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, 0, 0, 0);
    png_write_info(png, info);
    std::vector<BYTE> row(4 * w);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            DWORD v = rgba(x, y);
            // 0xAARRGGBB becomes the R, G, B, A byte order of PNG rows.
            row[4 * x] = BYTE(v >> 16);
            row[4 * x + 1] = BYTE(v >> 8);
            row[4 * x + 2] = BYTE(v);
            row[4 * x + 3] = BYTE(v >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

void WriteZip(const std::string& hostPath, const std::vector<std::pair<std::string, std::string>>& members) {
    // Creates a new zip at a host path and adds each member deflated at level 6. A failed ASSERT
    // returns from this helper only, so the caller then sees a partial or missing archive.
    zipFile zf = zipOpen64(hostPath.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr);
    for (const auto& [name, data] : members) {
        zip_fileinfo zi{};
        ASSERT_EQ(zipOpenNewFileInZip(zf, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6), ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zf, data.data(), unsigned(data.size())), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

// A 32-bit top-down surface; At gives a COLORREF.
struct Canvas {
    // The DIB stays selected into its own DC for the canvas's lifetime. The negative height makes
    // row 0 of bits the top line.
    Canvas(int w, int h, COLORREF fill) : w(w), h(h) {
        BITMAPINFO bmi{};
        bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* p = nullptr;
        dc = CreateCompatibleDC(nullptr);
        bmp = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint32_t*>(p);
        old = SelectObject(dc, bmp);
        Fill(fill);
    }
    ~Canvas() {
        SelectObject(dc, old);
        DeleteObject(bmp);
        DeleteDC(dc);
    }
    // Pixels are stored as 0x00RRGGBB, so Fill and Set reorder a COLORREF and At reorders it back.
    void Fill(COLORREF c) { std::fill(bits, bits + w * h, (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c)); }
    void Set(int x, int y, COLORREF c) { bits[y * w + x] = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }
    COLORREF At(int x, int y) const { return RGB(bits[y * w + x] >> 16, bits[y * w + x] >> 8, bits[y * w + x]); }
    int w, h;
    HDC dc;
    HBITMAP bmp;
    HGDIOBJ old;
    uint32_t* bits;
};

// Loads raw BMP bytes under the name t.bmp and returns the loader's result, which the tests expect
// to be 1 on success and -1 on refusal.
int LoadBytes(CUiBitmap& b, const std::string& bytes) {
    return b.LoadBmpData(reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size()), u"t.bmp");
}

class UiBitmapArchive : public DeviceRootTest {
protected:
    // The archive a test loaded is released, so the next test starts without one.
    void TearDown() override { FreeArchiveFile(); }
};

}  // namespace

TEST_F(UiBitmapArchive, LoadsMembersAndFilesByTheNameRules) {
    // A 4x3 24-bit BMP and a 5x2 PNG go into the archive under differently cased names, together
    // with a PNG that stops after its signature. The same BMP, and a copy one byte short, go on
    // disk.
    std::string bmp = MakeBmp({}, [](int x, int y) { return RGB(10 * x, 20 * y, 7); });
    std::string png = MakePng(5, 2, [](int x, int) { return 0xFF000000u | DWORD(x * 40); });
    WriteZip(root.Host("Windows/QRX.zip"), {{"LOGO.PNG", png}, {"main_bg.bmp", bmp}, {"broken.png", "\x89PNG no"}});
    root.WriteFile("Windows/disk.bmp", bmp);
    root.WriteFile("Windows/cut.bmp", bmp.substr(0, bmp.size() - 1));

    CUiBitmap b;
    // Before any archive is loaded, a member name cannot be resolved.
    EXPECT_EQ(b.Load(u"logo.png"), -1) << "no archive yet";
    ASSERT_TRUE(LoadArchiveFile(u"\\Windows\\QRX.zip"));
    // Member names match regardless of case, and GetName returns the name as it was asked for.
    EXPECT_GE(b.Load(u"logo.png"), 0);
    EXPECT_TRUE(b.IsAlpha());
    EXPECT_EQ(b.GetWidth(), 5);
    EXPECT_EQ(b.GetHeight(), 2);
    EXPECT_EQ(std::u16string(b.GetName()), u"logo.png");
    EXPECT_GE(b.Load(u"MAIN_BG.BMP"), 0);
    EXPECT_FALSE(b.IsAlpha());
    EXPECT_EQ(b.GetAlphaImage(), nullptr);
    // 36 bytes are 3 rows of 12 padded bytes.
    EXPECT_EQ(b.GetBitsSize(), 36u);
    // Names with an unknown extension, no stem or no characters at all are refused, and the
    // 4-pixel-wide BMP stays loaded.
    for (const char16_t* bad : {u"pic.gif", u"a.b", u".png", u""}) EXPECT_EQ(b.Load(bad), -1);
    EXPECT_EQ(b.GetWidth(), 4) << "name checks leave the image";

    // A PNG load starts by dropping the old image, and one that does not decode is a failure that
    // leaves nothing, not even the old name.
    CUiBitmap same;
    ASSERT_GE(same.Load(u"main_bg.bmp"), 0);
    // same holds the picture b had, so a differing name after the failed load shows that b's old
    // name was cleared as well.
    EXPECT_EQ(b.Load(u"broken.png"), -1);
    EXPECT_EQ(b.GetWidth(), 0);
    EXPECT_EQ(b.GetAlphaImage(), nullptr);
    EXPECT_EQ(std::u16string(b.GetName()), u"");
    EXPECT_NE(b.CompareName(&same), 0);

    // Names starting with a backslash are read from the device root's files instead of the
    // archive.
    EXPECT_GE(b.Load(u"\\Windows\\disk.bmp"), 0);
    EXPECT_EQ(b.Load(u"\\Windows\\cut.bmp"), -1);
    EXPECT_EQ(std::u16string(b.GetName()), u"\\Windows\\disk.bmp") << "a failed bitmap load keeps the old one";
    FreeArchiveFile();
    // Once the archive is freed, a bare member name fails again.
    EXPECT_EQ(b.Load(u"main_bg.bmp"), -1);

    CUiBitmap c;
    // LoadBmpIfBmp accepts the disk BMP given in other letter case and refuses the zip. Afterwards
    // c's name still compares equal to b's, and comparing with null gives 1.
    EXPECT_TRUE(c.LoadBmpIfBmp(u"\\Windows\\DISK.BMP"));
    EXPECT_FALSE(c.LoadBmpIfBmp(u"\\Windows\\QRX.zip"));
    EXPECT_EQ(c.CompareName(&b), 0);
    EXPECT_EQ(c.CompareName(nullptr), 1);
}

TEST_F(UiBitmapArchive, FailuresNameArchiveMemberAndReasonOnce) {
    std::string bmp = MakeBmp({}, [](int x, int y) { return RGB(10 * x, 20 * y, 7); });
    std::string zip;
    // good.bmp must load, while missing.bmp, the truncated PNG and crc.bmp must each fail.
    WriteZip(root.Host("Windows/QRX.zip"), {{"good.bmp", bmp}, {"broken.png", "\x89PNG no"}, {"crc.bmp", bmp}});
    zip = root.ReadFile("Windows/QRX.zip");
    // The checksum of crc.bmp, in both of its headers, no longer matches its data.
    const size_t local = zip.find("crc.bmp") - 30, central = zip.rfind("crc.bmp") - 46;
    ASSERT_EQ(zip.compare(local, 4, "PK\x03\x04"), 0);
    ASSERT_EQ(zip.compare(central, 4, "PK\x01\x02"), 0);
    zip[local + 14] ^= 0x5A;
    zip[central + 16] ^= 0x5A;
    root.WriteFile("Windows/QRX.zip", zip);
    ASSERT_TRUE(LoadArchiveFile(u"\\Windows\\QRX.zip"));
    auto count = [&](const std::string& text) {
        // Counts the occurrences of text in the platform debug log inside the device root.
        const std::string log = root.ReadFile(".platform/debug.log");
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    CUiBitmap b;
    // Two passes repeat every failure, yet each must appear in the log only once; successful loads
    // write nothing.
    for (int pass = 0; pass < 2; ++pass) {  // every paint of a page loads its images again
        EXPECT_GE(b.Load(u"good.bmp"), 0);
        for (const char16_t* name : {u"missing.bmp", u"broken.png", u"crc.bmp"}) EXPECT_EQ(b.Load(name), -1);
    }
    EXPECT_EQ(count("[IMG]\\Windows\\QRX.zip: missing.bmp: member not found"), 1);
    EXPECT_EQ(count("[IMG]\\Windows\\QRX.zip: broken.png: PNG decode error"), 1);
    EXPECT_EQ(count("[IMG]\\Windows\\QRX.zip: crc.bmp: CRC or inflate error"), 1);
    EXPECT_EQ(count("good.bmp"), 0);

    // An archive that is no archive at all: one line, naming the first member asked for.
    root.WriteFile("Windows/QRX.zip", std::string(300, 'x'));
    ASSERT_TRUE(LoadArchiveFile(u"\\Windows\\QRX.zip"));
    EXPECT_EQ(b.Load(u"main_bg.bmp"), -1);
    EXPECT_EQ(b.Load(u"logo.png"), -1);
    EXPECT_EQ(count("[IMG]\\Windows\\QRX.zip: main_bg.bmp: bad archive"), 1);
    // The second failing name adds nothing, so the log holds a single bad archive line in all.
    EXPECT_EQ(count("bad archive"), 1);
}

TEST(UiBitmapArchiveData, DamagedArchivesFailCleanly) {
    // The zip is built in a scoped device root and kept only as bytes, then probed through the
    // archive functions without any files.
    std::string zip;
    {
        TempDeviceRoot root;
        WriteZip(root.Host("a.zip"), {{"x.bmp", MakeBmp({}, [](int, int) { return 0u; })}});
        zip = root.ReadFile("a.zip");
    }
    auto tryArchive = [](const std::string& bytes) {
        const BYTE* data = reinterpret_cast<const BYTE*>(bytes.data());
        ZipItemInfo item{};
        int index = -1;
        // The lookup uses upper-case X.BMP for the member stored as x.bmp.
        if (!FindArchiveItem(data, DWORD(bytes.size()), u"X.BMP", &item, &index)) return false;
        // The output buffer is at least 1 byte. Sizes of 0, or of 4096 and more, count as failure
        // before unzipping.
        std::vector<BYTE> out(std::max<LONG>(item.unc_size, 1));
        return item.unc_size > 0 && item.unc_size < 4096 && UnzipArchiveItem(data, DWORD(bytes.size()), out.data(), &item, index);
    };
    ASSERT_TRUE(tryArchive(zip));
    // Every prefix of the archive, the empty one included, must fail.
    for (size_t n = 0; n < zip.size(); ++n) ASSERT_FALSE(tryArchive(zip.substr(0, n))) << n;
    for (size_t i = 0; i < zip.size(); ++i) {
        std::string bad = zip;
        bad[i] ^= 0x5A;
        // Each single-byte flip is tried with its result ignored; the call only has to return.
        tryArchive(bad);
    }
}

TEST(UiBitmapBmp, ReadsEveryLayoutItCanDraw) {
    // The 9x4 canvas is big enough for every case, the widest being 9 pixels.
    Canvas canvas(9, 4, RGB(1, 1, 1));
    CUiBitmap b;
    // Each case gives a layout, a pixel function, one canvas point and its expected colour. In the
    // 1-bit case at (8,1), (8 + 1) & 1 = 1 selects the second palette entry; in the 8-bit case at
    // x 2, index 2 gives RGB(7,8,9).
    struct Case {
        const char* what;
        BmpLayout layout;
        Pixel pixel;
        int x, y;
        COLORREF expect;
    } cases[] = {
        {"24-bit", {}, [](int x, int y) { return RGB(10 * x, 20 * y, 7); }, 1, 2, RGB(10, 40, 7)},
        {"top-down", {.topDown = true}, [](int x, int y) { return RGB(10 * x, 20 * y, 9); }, 3, 0, RGB(30, 0, 9)},
        {"core 1-bit", {.width = 9, .height = 2, .bpp = 1, .core = true, .palette = {RGB(200, 0, 0), RGB(0, 0, 200)}},
         [](int x, int y) { return DWORD((x + y) & 1); }, 8, 1, RGB(0, 0, 200)},
        {"4-bit", {.bpp = 4, .palette = std::vector<COLORREF>(16, RGB(50, 60, 70))}, [](int, int) { return 5u; }, 3, 2,
         RGB(50, 60, 70)},
        {"8-bit, 3 colours", {.bpp = 8, .palette = {RGB(1, 2, 3), RGB(4, 5, 6), RGB(7, 8, 9)}, .clrUsed = 3},
         [](int x, int) { return DWORD(x % 3); }, 2, 1, RGB(7, 8, 9)},
        {"16-bit 555", {.bpp = 16}, [](int, int) { return 0x7C00u; }, 0, 0, RGB(255, 0, 0)},
        {"16-bit 565 fields", {.bpp = 16, .bitfields = true}, [](int, int) { return 0x07E0u; }, 1, 1, RGB(0, 255, 0)},
        {"32-bit", {.bpp = 32}, [](int, int) { return 0x123456u; }, 2, 2, RGB(0x12, 0x34, 0x56)},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(LoadBytes(b, MakeBmp(c.layout, c.pixel)), 1) << c.what;
        // The colour count is 0 above 8 bits, else clrUsed when set, else 2 to the depth: 16 for
        // the 4-bit case and 3 for the 8-bit one.
        EXPECT_EQ(b.GetNumColors(), c.layout.bpp > 8 ? 0 : c.layout.clrUsed ? int(c.layout.clrUsed) : 1 << c.layout.bpp);
        canvas.Fill(RGB(1, 1, 1));
        EXPECT_TRUE(b.Draw(canvas.dc, 0, 0)) << c.what;
        COLORREF got = canvas.At(c.x, c.y);
        // Each channel may differ by up to 8, which allows for 5- and 6-bit channels being
        // widened, as when 0x7C00 is expected to give full red.
        for (int ch = 0; ch < 24; ch += 8) EXPECT_NEAR(int(got >> ch & 255), int(c.expect >> ch & 255), 8) << c.what;
    }
}

TEST(UiBitmapBmp, RefusesDataThatDoesNotHoldTheImage) {
    CUiBitmap b;
    // An 8-bit 4x3 image with 4 palette entries has 4-byte rows and 12 bytes of bits.
    BmpLayout s{.bpp = 8, .palette = std::vector<COLORREF>(4, RGB(9, 9, 9)), .clrUsed = 4};
    std::string good = MakeBmp(s, [](int x, int) { return DWORD(x); });
    ASSERT_EQ(LoadBytes(b, good), 1);
    // Each damage rewrites one header field at its file offset. Offset 2 is the file size, 10 the
    // bits offset, 14 the header size, 18 and 22 the width and height, 28 the depth, 30 the
    // compression and 46 the colours used.
    struct Damage {
        size_t at;
        DWORD value;
        int bytes;
        const char* why;
    } damages[] = {{2, DWORD(good.size() - 1), 4, "bits shorter than stride x height"},
                   {2, 20, 4, "file size below the offset"},
                   {2, DWORD(good.size() + 100), 4, "file size beyond the data"},
                   {46, 300, 4, "colours used above 256"},
                   {10, 4, 4, "bits inside the headers"},
                   {14, 108, 4, "unknown header size"},
                   {30, BI_RLE8, 4, "compressed bits"},
                   {28, 7, 2, "odd depth"},
                   {18, 0x7FFFFFFF, 4, "huge width"},
                   {22, 0x80000000u, 4, "huge top-down height"},
                   {0, 'X', 1, "no signature"}};
    for (const Damage& d : damages) {
        std::string bad = good;
        Put(bad, d.at, d.value, d.bytes);
        EXPECT_EQ(LoadBytes(b, bad), -1) << d.why;
        // After every refusal the previous 12-byte image is still loaded.
        EXPECT_EQ(b.GetBitsSize(), 12u) << d.why << ": the old image stays";
    }
    // Every truncation of the good file must fail.
    for (size_t n = 0; n < good.size(); ++n) ASSERT_EQ(LoadBytes(b, good.substr(0, n)), -1) << n;

    Canvas canvas(8, 8, RGB(0, 0, 0));
    // Each single-byte inversion is loaded and, when accepted, drawn keyed and stretched; the loop
    // only requires that this returns.
    b.SetTransparent(TRUE, RGB(9, 9, 9));
    for (size_t i = 0; i < good.size(); ++i) {
        std::string d = good;
        d[i] ^= 0xFF;
        if (LoadBytes(b, d) >= 0) b.DrawStretch(canvas.dc, 0, 0, 8, 8, 0, 0, b.GetWidth(), b.GetHeight());
    }
}

TEST(UiBitmapDraw, ColourKeyLeavesTheDestinationAndNeverTouchesTheImage) {
    const COLORREF ground = RGB(0, 128, 0), ink = RGB(30, 40, 50);
    Canvas canvas(6, 3, ground);
    CUiBitmap b;
    // Takes copies of the header, the palette (4 bytes per colour after the 40-byte header) and
    // the bits before a keyed draw. It then checks the draw left them unchanged and returns the
    // canvas colour at column x.
    auto keyedAt = [&](const std::string& bytes, int x) {
        EXPECT_EQ(LoadBytes(b, bytes), 1);
        std::vector<BYTE> info(reinterpret_cast<const BYTE*>(b.GetBitmapInfo()),
                               reinterpret_cast<const BYTE*>(b.GetBitmapInfo()) + 40 + 4 * b.GetNumColors());
        std::vector<BYTE> bits(b.GetBits(), b.GetBits() + b.GetBitsSize());
        canvas.Fill(ground);
        b.SetTransparent(TRUE, kKey);
        EXPECT_TRUE(b.Draw(canvas.dc, 0, 0));
        COLORREF seen = canvas.At(x, 0);
        EXPECT_EQ(memcmp(info.data(), b.GetBitmapInfo(), info.size()), 0) << "palette restored";
        EXPECT_EQ(memcmp(bits.data(), b.GetBits(), bits.size()), 0) << "bits restored";
        return seen;
    };
    // A 2x1 24-bit image: ink, then the key.
    std::string rgb = MakeBmp({.width = 2, .height = 1}, [&](int x, int) { return x ? kKey : ink; });
    EXPECT_EQ(keyedAt(rgb, 0), ink);
    EXPECT_EQ(keyedAt(rgb, 1), ground);
    // Without keying, the magenta column is drawn as it is.
    b.SetTransparent(FALSE, kKey);
    EXPECT_TRUE(b.Draw(canvas.dc, 0, 0));
    EXPECT_EQ(canvas.At(1, 0), kKey);

    BmpLayout pal{.width = 2, .height = 1, .bpp = 8, .palette = {ink, kKey}, .clrUsed = 2};
    std::string p8 = MakeBmp(pal, [](int x, int) { return DWORD(x); });
    EXPECT_EQ(keyedAt(p8, 0), ink);
    EXPECT_EQ(keyedAt(p8, 1), ground);
    // At 16 bits, 0x7C1F is magenta in 5-5-5 and 0x001F full blue, which widens to at least 248.
    std::string s16 = MakeBmp({.width = 2, .height = 1, .bpp = 16}, [](int x, int) { return x ? 0x7C1Fu : 0x001Fu; });
    EXPECT_GE(GetBValue(keyedAt(s16, 0)), 248);
    EXPECT_EQ(keyedAt(s16, 1), ground);

    // An attached device bitmap goes through the platform's keyed copy.
    HBITMAP dev = CreateCompatibleBitmap(canvas.dc, 2, 1);
    HDC mem = CreateCompatibleDC(canvas.dc);
    HGDIOBJ old = SelectObject(mem, dev);
    SetPixel(mem, 0, 0, ink);
    SetPixel(mem, 1, 0, kKey);
    SelectObject(mem, old);
    DeleteDC(mem);
    // The device bitmap replaces the DIB data; keying is still on from the last keyedAt call,
    // which the ground at (1,0) confirms.
    b.AttachBitmap(dev);
    canvas.Fill(ground);
    EXPECT_TRUE(b.Draw(canvas.dc, 0, 0));
    EXPECT_EQ(canvas.At(0, 0), ink);
    EXPECT_EQ(canvas.At(1, 0), ground);
    b.SetTransparent(FALSE, kKey);
    // Stretching 2 columns to 4 puts source column 1, the key colour, at x 3. It is drawn because
    // keying is now off.
    EXPECT_TRUE(b.DrawStretch(canvas.dc, 0, 1, 4, 1, 0, 0, 2, 1));
    EXPECT_EQ(canvas.At(3, 1), kKey);
    b.Free();
    // After Free there is nothing to draw.
    EXPECT_FALSE(b.Draw(canvas.dc, 0, 0));
}

TEST(UiBitmapDraw, SourceRectanglesCountFromTheTop) {
    Canvas canvas(8, 8, 0);
    CUiBitmap b;
    // A 4x4 image where pixel (x,y) is RGB(50x, 50y, 1), so any colour read back names its source
    // pixel.
    ASSERT_EQ(LoadBytes(b, MakeBmp({.width = 4, .height = 4}, [](int x, int y) { return RGB(x * 50, y * 50, 1); })), 1);
    // Source (2,1), 2x2, drawn at (0,0): canvas (1,1) shows source (3,2) = RGB(150,100,1), while
    // (2,0) stays black.
    EXPECT_TRUE(b.DrawPart(canvas.dc, 0, 0, 2, 1, 2, 2));
    EXPECT_EQ(canvas.At(0, 0), RGB(100, 50, 1));
    EXPECT_EQ(canvas.At(1, 1), RGB(150, 100, 1));
    EXPECT_EQ(canvas.At(2, 0), 0u);
    // Source rows count from the top although the file is bottom-up: rows 2 and 3 are doubled into
    // (4,4) to (7,7).
    EXPECT_TRUE(b.DrawStretch(canvas.dc, 4, 4, 4, 4, 0, 2, 2, 2));
    EXPECT_EQ(canvas.At(4, 4), RGB(0, 100, 1));
    EXPECT_EQ(canvas.At(7, 7), RGB(50, 150, 1));
    canvas.Fill(0);
    // DrawSameRect reads the source at the destination's coordinates, so (2,2) shows source (2,2).
    EXPECT_TRUE(b.DrawSameRect(canvas.dc, 1, 2, 2, 1));
    EXPECT_EQ(canvas.At(2, 2), RGB(100, 100, 1));
    EXPECT_EQ(canvas.At(1, 1), 0u);
    // DrawCropped at (2,3) with 3 draws only 3 columns: (4,6) shows source (2,3), and (5,6) stays
    // black.
    EXPECT_TRUE(b.DrawCropped(canvas.dc, 2, 3, 3));
    EXPECT_EQ(canvas.At(4, 6), RGB(100, 150, 1));
    EXPECT_EQ(canvas.At(5, 6), 0u);
    CUiBitmap empty;
    // An empty bitmap fails every kind of draw.
    EXPECT_FALSE(empty.Draw(canvas.dc, 0, 0) || empty.DrawCropped(canvas.dc, 0, 0, 2) ||
                 empty.DrawStretch(canvas.dc, 0, 0, 2, 2, 0, 0, 2, 2));
}

TEST_F(UiBitmapArchive, PngImagesDrawWholeIntoTheDestination) {
    // A 2x2 PNG whose left column is fully transparent and whose right column is opaque blue.
    WriteZip(root.Host("Windows/QRX.zip"), {{"dot.png", MakePng(2, 2, [](int x, int) { return x ? 0xFF0000FFu : 0u; })}});
    ASSERT_TRUE(LoadArchiveFile(u"\\Windows\\QRX.zip"));
    CUiBitmap b;
    ASSERT_GE(b.Load(u"dot.png"), 0);
    Canvas canvas(8, 4, RGB(200, 0, 0));
    EXPECT_TRUE(b.DrawStretch(canvas.dc, 0, 0, 4, 2, 1, 1, 1, 1));  // the source rectangle does not apply
    // The transparent half leaves the red ground. The picture fills the 4x2 destination, so x 2 is
    // blue and x 4 lies outside it.
    EXPECT_EQ(canvas.At(1, 1), RGB(200, 0, 0));
    EXPECT_EQ(canvas.At(2, 0), RGB(0, 0, 255));
    EXPECT_EQ(canvas.At(4, 0), RGB(200, 0, 0));
    EXPECT_TRUE(b.DrawCropped(canvas.dc, 4, 0, 4));
    EXPECT_EQ(canvas.At(7, 1), RGB(0, 0, 255));
    EXPECT_EQ(canvas.At(7, 2), RGB(200, 0, 0));
    // A size of 0 draws nothing and fails.
    EXPECT_FALSE(b.DrawCropped(canvas.dc, 4, 0, 0));
}

TEST(UiBitmapDraw, LoadAndDrawOnTwoThreadsStayConsistent) {
    // Both images show RGB(10,20,30) in even columns and the key in odd ones, one as an 8-bit
    // palette image and one as 24-bit. Every keyed frame must therefore look the same whichever
    // image is loaded.
    BmpLayout p{.width = 16, .height = 16, .bpp = 8, .palette = {RGB(10, 20, 30), kKey}, .clrUsed = 2};
    std::string a = MakeBmp(p, [](int x, int) { return DWORD(x & 1); });
    std::string c = MakeBmp({.width = 8, .height = 8}, [](int x, int) { return x & 1 ? kKey : RGB(10, 20, 30); });
    CUiBitmap b;
    ASSERT_EQ(LoadBytes(b, a), 1);
    b.SetTransparent(TRUE, kKey);
    std::atomic<bool> stop{false};
    std::thread loader([&] {
        // 300 reloads alternate between the two images, while the main thread keeps drawing until
        // stop is set.
        for (int i = 0; i < 300; ++i) LoadBytes(b, i % 2 ? a : c);
        stop = true;
    });
    Canvas canvas(16, 16, 0);
    int wrong = 0;
    while (!stop) {
        canvas.Fill(RGB(0, 99, 0));
        b.Draw(canvas.dc, 0, 0);
        // Whichever image was loaded, keyed columns show the ground and the others the image.
        wrong += canvas.At(0, 0) != RGB(10, 20, 30) || canvas.At(1, 0) != RGB(0, 99, 0);
    }
    loader.join();
    // Any frame with a wrong colour at (0,0) or (1,0) counts as wrong.
    EXPECT_EQ(wrong, 0);
}

TEST(UiBitmapFit, ShrinksKeepingTheAspectAndRefusesImpossibleBoxes) {
    // Source size, box and expected size. 200x100 into 100x100 gives 100x50, and 100x300 into
    // 50x50 gives 16x48, still 1:3. 2x1000 into 100x5 keeps at least 1x1, and the largest LONG
    // sizes reach 10x10.
    struct Case {
        LONG w, h, maxW, maxH, fw, fh;
    } cases[] = {{200, 100, 100, 100, 100, 50}, {100, 300, 50, 50, 16, 48}, {30, 40, 30, 40, 30, 40},
                 {2, 1000, 100, 5, 1, 1},       {0x7FFFFFFF, 0x7FFFFFFF, 10, 10, 10, 10}};
    for (const Case& c : cases) {
        LONG w = c.w, h = c.h;
        EXPECT_TRUE(CUiBitmap::FitToBox(&w, &h, c.maxW, c.maxH));
        EXPECT_EQ(w, c.fw) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.fh) << c.w << "x" << c.h;
    }
    LONG w = 200, h = 100, zero = 0;
    // A box with a zero or negative side, or a source with a zero side, is refused, and the sizes
    // stay as they were.
    EXPECT_FALSE(CUiBitmap::FitToBox(&w, &h, 0, 100));
    EXPECT_FALSE(CUiBitmap::FitToBox(&w, &h, 100, -1));
    EXPECT_FALSE(CUiBitmap::FitToBox(&zero, &h, 100, 100));
    EXPECT_EQ(w, 200);
}

TEST_F(UiBitmapArchive, DrawingMatchesTheGoldenPicture) {
    // A soft disc with alpha, a keyed 24-bit ring and a keyed 4-bit cross over a checked ground.
    auto ring = [](int x, int y, double c, double r0, double r1) {
        // True for points strictly between radii r0 and r1 from (c,c).
        double d = std::hypot(x - c, y - c);
        return d > r0 && d < r1;
    };
    std::string disc = MakePng(24, 24, [](int x, int y) {
        double d = std::hypot(x - 11.5, y - 11.5);
        // Alpha is 255 within radius 6 and falls linearly to 0 at radius 12. At distance 9 it is
        // 127, since 255 * 3 / 6 is truncated.
        return (d >= 12 ? 0u : d <= 6 ? 255u : DWORD(255 * (12 - d) / 6)) << 24 | 0x2060E0u;
    });
    std::string ringBmp = MakeBmp({.width = 20, .height = 20},
                                  [&](int x, int y) { return ring(x, y, 9.5, 6, 9.5) ? RGB(240, 200, 0) : kKey; });
    BmpLayout cross{.width = 16, .height = 16, .bpp = 4, .palette = {kKey, RGB(255, 255, 255), RGB(0, 0, 0)}, .clrUsed = 3};
    std::string crossBmp = MakeBmp(cross, [](int x, int y) {
        // Index 0 is the key, 1 white and 2 black. The bars are the columns and rows 6 to 9, with
        // their outer lines black.
        bool bar = (x >= 6 && x <= 9) || (y >= 6 && y <= 9), edge = x == 6 || x == 9 || y == 6 || y == 9;
        return DWORD(bar ? (edge ? 2 : 1) : 0);
    });
    WriteZip(root.Host("Windows/QRX.zip"), {{"disc.png", disc}, {"ring.bmp", ringBmp}, {"cross.bmp", crossBmp}});
    ASSERT_TRUE(LoadArchiveFile(u"\\Windows\\QRX.zip"));

    Canvas canvas(64, 40, 0);
    // A checkerboard of 4-pixel squares in two greys shows where keyed and transparent pixels let
    // the ground through.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x) canvas.Set(x, y, (x / 4 + y / 4) % 2 ? RGB(90, 90, 90) : RGB(160, 160, 160));
    CUiBitmap a, r, c;
    ASSERT_TRUE(a.Load(u"disc.png") >= 0 && r.Load(u"ring.bmp") >= 0 && c.Load(u"cross.bmp") >= 0);
    r.SetTransparent(TRUE, kKey);
    c.SetTransparent(TRUE, kKey);
    EXPECT_TRUE(a.Draw(canvas.dc, 4, 8));
    EXPECT_TRUE(r.Draw(canvas.dc, 20, 4));
    EXPECT_TRUE(c.DrawStretch(canvas.dc, 40, 6, 24, 24, 0, 0, 16, 16));
    // The disc is drawn again, shrunk to 12x12; for a PNG the zero source rectangle has no effect.
    EXPECT_TRUE(a.DrawStretch(canvas.dc, 44, 26, 12, 12, 0, 0, 0, 0));

    // From the source folder the build names: a compiler cache hands the compiler relative paths.
    const std::string golden = std::string(QRX_SOURCE_DIR) + "/tests/ui/data/uibitmap_golden.png";
    // With QRX_UPDATE_GOLDEN set, the file is rewritten from this canvas before the comparison,
    // which then reads the new file.
    if (getenv("QRX_UPDATE_GOLDEN")) {
        ASSERT_TRUE(qrx::SaveDcPng(canvas.dc, golden.c_str()));
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, golden.c_str())) << golden;
    // The golden file is decoded as 8-bit RGB triples, the same order as At's channels taken at
    // shifts 0, 8 and 16.
    image.format = PNG_FORMAT_RGB;
    std::vector<BYTE> px(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr));
    ASSERT_EQ(int(image.width), canvas.w);
    ASSERT_EQ(int(image.height), canvas.h);
    int off = 0;
    for (int i = 0; i < canvas.w * canvas.h; ++i) {
        COLORREF got = canvas.At(i % canvas.w, i / canvas.w);
        // A pixel counts as different when any channel is off by more than 2, and off must end at
        // 0.
        for (int ch = 0; ch < 3; ++ch) off += std::abs(int(got >> (8 * ch) & 255) - px[3 * i + ch]) > 2;
    }
    EXPECT_EQ(off, 0) << "pixels differ from " << golden;
}
