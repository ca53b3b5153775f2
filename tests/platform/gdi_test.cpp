// Drawing: objects and selection, blits and raster operations, DIBs of every depth, the colour-key
// copy, regions and clipping, pens, and hostile sizes.
#include <gtest/gtest.h>
#include <windows.h>

#include <climits>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

// A memory DC with a 32-bit bitmap of its own.
struct Canvas {
    // Selecting the new bitmap returns the DC's previous one as old. The destructor puts it back
    // so the bitmap is no longer selected when it is deleted.
    Canvas(int w, int h, COLORREF fill = RGB(255, 255, 255)) : width(w), height(h) {
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateCompatibleBitmap(dc, w, h);
        old = SelectObject(dc, bitmap);
        Fill(fill);
    }
    ~Canvas() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // A brush is made and deleted for each fill, and the fill obeys the DC's clip.
    void Fill(COLORREF c) {
        HBRUSH b = CreateSolidBrush(c);
        RECT r{0, 0, width, height};
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
    COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }
    // Reads each pixel with GetPixel. Pixels outside the clip read CLR_INVALID and match no
    // colour.
    int Count(COLORREF c) const {
        int n = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) n += At(x, y) == c;
        return n;
    }
    int width, height;
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

void Put(HDC dc, int x, int y, COLORREF c) { SetPixel(dc, x, y, c); }

// Packs one pixel value into a DIB row of any depth (high bits first for palette depths).
void PackPixel(std::vector<uint8_t>& row, int bpp, int x, uint32_t v) {
    // Sub-byte depths OR into the row, so the row must start zeroed. At 2 bpp, x 3 shifts by 6 - 6
    // = 0 into the low bits of byte 0; at 1 bpp, x 0 lands in bit 7. Wider depths store the low
    // byte first.
    switch (bpp) {
        case 1:
            row[x / 8] |= uint8_t(v << (7 - x % 8));
            break;
        case 2:
            row[x / 4] |= uint8_t(v << (6 - 2 * (x % 4)));
            break;
        case 4:
            row[x / 2] |= uint8_t(v << (x % 2 ? 0 : 4));
            break;
        case 8:
            row[x] = uint8_t(v);
            break;
        case 16:
            row[2 * x] = uint8_t(v);
            row[2 * x + 1] = uint8_t(v >> 8);
            break;
        case 24:
            row[3 * x] = uint8_t(v);
            row[3 * x + 1] = uint8_t(v >> 8);
            row[3 * x + 2] = uint8_t(v >> 16);
            break;
        case 32:
            memcpy(&row[4 * x], &v, 4);
            break;
    }
}

// A DIB in caller memory: header, colour table or masks, then rows.
struct Dib {
    // The header, followed by 4 bytes per palette entry or by three DWORD masks.
    std::vector<uint8_t> info;
    std::vector<uint8_t> bits;
    const BITMAPINFO* bmi() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
};

// pixels[y][x] with y counted from the top of the picture; stored bottom-up unless topDown.
Dib MakeDib(int w, int h, int bpp, bool topDown, const std::vector<std::vector<uint32_t>>& pixels,
            const std::vector<COLORREF>& palette = {}, const uint32_t* masks = nullptr) {
    Dib d;
    // Leaves at least three 4-byte slots after the header, so the 12 mask bytes fit even with no
    // palette.
    d.info.resize(sizeof(BITMAPINFOHEADER) + 4 * std::max<size_t>(palette.size(), 3));
    auto* h0 = reinterpret_cast<BITMAPINFOHEADER*>(d.info.data());
    h0->biSize = sizeof(BITMAPINFOHEADER);
    h0->biWidth = w;
    // A negative height makes the DIB top-down.
    h0->biHeight = topDown ? -h : h;
    h0->biPlanes = 1;
    h0->biBitCount = static_cast<WORD>(bpp);
    h0->biCompression = masks ? BI_BITFIELDS : BI_RGB;
    h0->biClrUsed = static_cast<DWORD>(palette.size());
    uint8_t* table = d.info.data() + sizeof(BITMAPINFOHEADER);
    if (masks) memcpy(table, masks, 12);
    for (size_t i = 0; i < palette.size(); ++i) {
        RGBQUAD q{GetBValue(palette[i]), GetGValue(palette[i]), GetRValue(palette[i]), 0};
        memcpy(table + 4 * i, &q, 4);
    }
    // Rows are padded to whole DWORDs. For example, 4 pixels at 24 bpp are 96 bits, or 12 bytes,
    // while 5 pixels at 1 bpp need 5 bits, padded to 4 bytes.
    size_t stride = ((w * bpp + 31) / 32) * 4;
    d.bits.assign(stride * h, 0);
    for (int y = 0; y < h; ++y) {
        std::vector<uint8_t> row(stride, 0);
        for (int x = 0; x < w; ++x) PackPixel(row, bpp, x, pixels[y][x]);
        // When bottom-up, picture row y goes to stored row h - 1 - y, so row 0 ends up last.
        int stored = topDown ? y : h - 1 - y;
        memcpy(&d.bits[stored * stride], row.data(), stride);
    }
    return d;
}

const COLORREF kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255), kWhite = RGB(255, 255, 255),
               kBlack = RGB(0, 0, 0), kYellow = RGB(255, 255, 0);

// Red goes in bits 16 to 23 and blue in bits 0 to 7, the order of a 24- or 32-bit DIB pixel. A
// COLORREF instead holds red in its low byte.
uint32_t Bgr(COLORREF c) { return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c); }

}  // namespace

TEST(Gdi, StockObjectsSelectionAndDeletion) {
    Canvas a(8, 8), b(8, 8);
    HBRUSH red = CreateSolidBrush(kRed);
    HGDIOBJ prev = SelectObject(a.dc, red);
    // A new memory DC starts with the white stock brush and the black stock pen.
    EXPECT_EQ(prev, GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(GetCurrentObject(a.dc, OBJ_BRUSH), red);
    EXPECT_EQ(GetCurrentObject(a.dc, OBJ_BITMAP), a.bitmap);
    EXPECT_EQ(GetCurrentObject(a.dc, OBJ_PEN), GetStockObject(BLACK_PEN));
    // Selected objects stay; once deselected they go, and their handles die with them.
    EXPECT_FALSE(DeleteObject(red));
    EXPECT_EQ(SelectObject(a.dc, prev), red);
    EXPECT_TRUE(DeleteObject(red));
    // Once deleted, the handle is dead: selecting it gives null and a second delete fails.
    EXPECT_EQ(SelectObject(a.dc, red), nullptr);
    EXPECT_FALSE(DeleteObject(red));
    // One DC at a time for a bitmap.
    EXPECT_EQ(SelectObject(b.dc, a.bitmap), nullptr);
    EXPECT_FALSE(DeleteObject(a.bitmap));
    // Stock objects survive deletion.
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN)));
    EXPECT_EQ(GetCurrentObject(a.dc, OBJ_PEN), GetStockObject(BLACK_PEN));
    // Handles of the wrong kind are refused.
    EXPECT_EQ(SelectObject(a.dc, a.dc), nullptr);
    RECT r{0, 0, 2, 2};
    EXPECT_EQ(FillRect(a.dc, &r, reinterpret_cast<HBRUSH>(GetStockObject(BLACK_PEN))), 0);
    EXPECT_EQ(GetPixel(reinterpret_cast<HDC>(a.bitmap), 0, 0), CLR_INVALID);
    EXPECT_FALSE(DeleteObject(a.dc));
    EXPECT_FALSE(DeleteDC(reinterpret_cast<HDC>(a.bitmap)));
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(SelectObject(screen, b.bitmap), nullptr);  // only memory DCs take bitmaps
    EXPECT_EQ(GetDeviceCaps(screen, HORZRES), 800);
    EXPECT_EQ(GetDeviceCaps(screen, VERTRES), 480);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 96);
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
    EXPECT_EQ(ReleaseDC(nullptr, a.dc), 0);  // memory DCs are deleted, not released
}

TEST(Gdi, GetObjectDescribesEachKind) {
    Canvas c(10, 6);
    BITMAP bm{};
    EXPECT_EQ(GetObjectW(c.bitmap, sizeof(bm), &bm), static_cast<int>(sizeof(BITMAP)));
    EXPECT_EQ(bm.bmWidth, 10);
    EXPECT_EQ(bm.bmHeight, 6);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    // 10 pixels of 4 bytes make 40 bytes per row.
    EXPECT_EQ(bm.bmWidthBytes, 40);

    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 5, -3, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    DIBSECTION ds{};
    EXPECT_EQ(GetObjectW(dib, sizeof(ds), &ds), static_cast<int>(sizeof(DIBSECTION)));
    EXPECT_EQ(ds.dsBm.bmBits, bits);
    // 5 pixels of 3 bytes are 15 bytes, padded to 16, and 3 rows make the 48 of biSizeImage. The
    // negative height is kept as given.
    EXPECT_EQ(ds.dsBm.bmWidthBytes, 16);  // DWORD-aligned rows
    EXPECT_EQ(ds.dsBmih.biHeight, -3);
    EXPECT_EQ(ds.dsBmih.biSizeImage, 48u);
    DeleteObject(dib);

    HPEN pen = CreatePen(PS_DASH, 3, kBlue);
    LOGPEN lp{};
    EXPECT_EQ(GetObjectW(pen, sizeof(lp), &lp), static_cast<int>(sizeof(LOGPEN)));
    EXPECT_EQ(lp.lopnStyle, static_cast<UINT>(PS_DASH));
    EXPECT_EQ(lp.lopnWidth.x, 3);
    EXPECT_EQ(lp.lopnColor, kBlue);
    DeleteObject(pen);
    EXPECT_EQ(CreatePen(7, 1, kBlue), nullptr);  // styles the platform lacks

    LOGBRUSH lb{};
    EXPECT_EQ(GetObjectW(GetStockObject(NULL_BRUSH), sizeof(lb), &lb), static_cast<int>(sizeof(LOGBRUSH)));
    EXPECT_EQ(lb.lbStyle, static_cast<UINT>(BS_NULL));
    EXPECT_EQ(GetObjectW(GetStockObject(GRAY_BRUSH), sizeof(lb), &lb), static_cast<int>(sizeof(LOGBRUSH)));
    EXPECT_EQ(lb.lbColor, RGB(128, 128, 128));

    HFONT font = CreateFontW(-20, 0, 0, 0, FW_BOLD, 1, 0, 0, DEFAULT_CHARSET, 0, 0, ANTIALIASED_QUALITY, 0, u"Tahoma");
    LOGFONTW lf{};
    EXPECT_EQ(GetObjectW(font, sizeof(lf), &lf), static_cast<int>(sizeof(LOGFONTW)));
    EXPECT_EQ(lf.lfHeight, -20);
    EXPECT_EQ(lf.lfWeight, FW_BOLD);
    EXPECT_EQ(std::u16string(lf.lfFaceName), u"Tahoma");
    DeleteObject(font);

    HRGN rgn = CreateRectRgn(0, 0, 1, 1);
    // A region has no GetObject description, so the call returns 0.
    EXPECT_EQ(GetObjectW(rgn, sizeof(lf), &lf), 0);
    DeleteObject(rgn);
}

TEST(Gdi, SaveAndRestoreStates) {
    Canvas c(4, 4);
    HBRUSH red = CreateSolidBrush(kRed);
    SetTextColor(c.dc, kBlue);
    // SaveDC returns the new depth: 1 here, and 2 at the next save.
    int first = SaveDC(c.dc);
    EXPECT_EQ(first, 1);
    SelectObject(c.dc, red);
    SetTextColor(c.dc, kGreen);
    IntersectClipRect(c.dc, 0, 0, 1, 1);
    EXPECT_EQ(SaveDC(c.dc), 2);
    SetBkMode(c.dc, TRANSPARENT);
    // Popping the last save brings back the opaque mode. Green was set before that save, so it
    // stays.
    EXPECT_TRUE(RestoreDC(c.dc, -1));
    EXPECT_EQ(GetBkMode(c.dc), OPAQUE);
    EXPECT_EQ(GetTextColor(c.dc), kGreen);
    // A saved state holds the brush, so it may not go yet.
    EXPECT_EQ(SaveDC(c.dc), 2);
    SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
    EXPECT_FALSE(DeleteObject(red));
    // Restoring to level 1 drops both saves and brings back the blue text, the white brush and the
    // full clip.
    EXPECT_TRUE(RestoreDC(c.dc, first));
    EXPECT_EQ(GetTextColor(c.dc), kBlue);
    EXPECT_EQ(GetCurrentObject(c.dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
    RECT box;
    GetClipBox(c.dc, &box);
    EXPECT_EQ(box.right, 4);
    // Neither the DC nor any saved state holds red any more.
    EXPECT_TRUE(DeleteObject(red));
    // No saves remain, so level 1 fails, as do 0 and a relative -5.
    EXPECT_FALSE(RestoreDC(c.dc, 1));
    EXPECT_FALSE(RestoreDC(c.dc, 0));
    EXPECT_FALSE(RestoreDC(c.dc, -5));
}

TEST(Gdi, RasterOperationsOnKnownPixels) {
    // Expected results are bitwise operations on the COLORREF values, with negations masked to 24
    // bits. For SRCAND: F0&CC, 0F&3C and AA&0F give RGB(0xC0, 0x0C, 0x0A).
    const COLORREF d0 = RGB(0xF0, 0x0F, 0xAA), s0 = RGB(0xCC, 0x3C, 0x0F), p0 = RGB(0x12, 0x34, 0x56);
    struct Case {
        DWORD rop;
        COLORREF expect;
    } cases[] = {
        {SRCCOPY, s0},
        {SRCPAINT, s0 | d0},
        {SRCAND, s0 & d0},
        {SRCINVERT, s0 ^ d0},
        {SRCERASE, s0 & (~d0 & 0xFFFFFF)},
        {NOTSRCCOPY, ~s0 & 0xFFFFFF},
        {DSTINVERT, ~d0 & 0xFFFFFF},
        {BLACKNESS, 0},
        {WHITENESS, 0xFFFFFF},
        {PATCOPY, p0},
        {PATINVERT, p0 ^ d0},
        {MERGECOPY, p0 & s0},
        {0x00B8074A /* PSDPxax: D where S, else P */, ((s0 & d0) | (~s0 & p0)) & 0xFFFFFF},
    };
    Canvas src(3, 1, s0);
    for (const auto& c : cases) {
        Canvas dst(3, 1, d0);
        HBRUSH b = CreateSolidBrush(p0);
        HGDIOBJ old = SelectObject(dst.dc, b);
        // Only the middle pixel is blitted; its two neighbours show that nothing outside the 1 by
        // 1 rectangle changes.
        EXPECT_TRUE(BitBlt(dst.dc, 1, 0, 1, 1, src.dc, 0, 0, c.rop)) << std::hex << c.rop;
        EXPECT_EQ(dst.At(1, 0), c.expect) << std::hex << c.rop;
        EXPECT_EQ(dst.At(0, 0), d0) << std::hex << c.rop;
        EXPECT_EQ(dst.At(2, 0), d0) << std::hex << c.rop;
        SelectObject(dst.dc, old);
        DeleteObject(b);
    }
    // Operations without a source need no source DC; those with one fail without it.
    Canvas dst(2, 1, d0);
    EXPECT_TRUE(BitBlt(dst.dc, 0, 0, 2, 1, nullptr, 0, 0, DSTINVERT));
    EXPECT_EQ(dst.At(0, 0), ~d0 & 0xFFFFFF);
    // SRCCOPY reads a source, so it fails without one.
    EXPECT_FALSE(BitBlt(dst.dc, 0, 0, 2, 1, nullptr, 0, 0, SRCCOPY));
    SelectObject(dst.dc, GetStockObject(NULL_BRUSH));
    // With NULL_BRUSH selected, PATCOPY succeeds but leaves the pixel at the value inverted by the
    // DSTINVERT above.
    EXPECT_TRUE(BitBlt(dst.dc, 0, 0, 2, 1, nullptr, 0, 0, PATCOPY));
    EXPECT_EQ(dst.At(0, 0), ~d0 & 0xFFFFFF);  // a hollow brush paints nothing
}

TEST(Gdi, BlitsCopyOffsetsAndOverlaps) {
    Canvas src(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) Put(src.dc, x, y, RGB(x * 60, y * 60, 7));
    Canvas dst(6, 6, kBlack);
    // Source (1,1) lands on (2,1) as RGB(60, 60, 7), and (3,3) lands on (4,3) as RGB(180, 180, 7).
    // Pixels outside the 3 by 3 target stay black.
    EXPECT_TRUE(BitBlt(dst.dc, 2, 1, 3, 3, src.dc, 1, 1, SRCCOPY));
    EXPECT_EQ(dst.At(2, 1), RGB(60, 60, 7));
    EXPECT_EQ(dst.At(4, 3), RGB(180, 180, 7));
    EXPECT_EQ(dst.At(1, 1), kBlack);
    EXPECT_EQ(dst.At(5, 4), kBlack);
    // Parts of the source outside its bitmap leave the destination alone.
    dst.Fill(kBlack);
    // An offset of -2 makes destination (2,2) read source (0,0), so destination rows and columns 0
    // and 1 would read outside the source.
    EXPECT_TRUE(BitBlt(dst.dc, 0, 0, 6, 6, src.dc, -2, -2, SRCCOPY));
    EXPECT_EQ(dst.At(1, 1), kBlack);
    EXPECT_EQ(dst.At(2, 2), RGB(0, 0, 7));
    EXPECT_EQ(dst.At(5, 5), RGB(180, 180, 7));
    // Scrolling inside one bitmap, both directions.
    Canvas row(8, 1);
    for (int x = 0; x < 8; ++x) Put(row.dc, x, 0, RGB(x, 0, 0));
    // An overlapping copy to the right: each x from 2 must get the old x - 2, as if the row had
    // been copied out first.
    BitBlt(row.dc, 2, 0, 6, 1, row.dc, 0, 0, SRCCOPY);
    for (int x = 2; x < 8; ++x) EXPECT_EQ(row.At(x, 0), RGB(x - 2, 0, 0));
    // The reverse shift reads x + 2, which after the first shift still holds the original x, so 0
    // to 5 are restored.
    BitBlt(row.dc, 0, 0, 6, 1, row.dc, 2, 0, SRCCOPY);
    for (int x = 0; x < 6; ++x) EXPECT_EQ(row.At(x, 0), RGB(x, 0, 0));
}

// Whole rows on both sides go over as one block: rows keep their order, rows past either bitmap
// are left alone, and a copy inside one bitmap reads the rows as they were.
TEST(Gdi, WholeRowBlitsMoveRowsInOrder) {
    Canvas src(5, 6), dst(5, 6, kBlack);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 5; ++x) Put(src.dc, x, y, RGB(x * 40, y * 40, 9));
    // Of the destination span 2 to 7 only rows 2 to 5 exist, and they take source rows 1 to 4.
    EXPECT_TRUE(BitBlt(dst.dc, 0, 2, 5, 6, src.dc, 0, 1, SRCCOPY));
    // The source span is rows 5 to 10, but only row 5 exists. So destination row 0 gets it (green
    // 200), and rows 1 to 5 keep what they had: black in row 1 and the first copy below it.
    EXPECT_TRUE(BitBlt(dst.dc, 0, 0, 5, 6, src.dc, 0, 5, SRCCOPY));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(dst.At(x, y), y == 0 ? RGB(x * 40, 200, 9) : y == 1 ? kBlack : RGB(x * 40, (y - 1) * 40, 9))
                << x << "," << y;
    // Shifting down by one inside src: row y must read the old row y - 1, which a top-to-bottom
    // copy in place would already have overwritten.
    EXPECT_TRUE(BitBlt(src.dc, 0, 1, 5, 5, src.dc, 0, 0, SRCCOPY));
    for (int y = 1; y < 6; ++y) EXPECT_EQ(src.At(3, y), RGB(120, (y - 1) * 40, 9)) << y;
}

TEST(Gdi, StretchUpDownAndMirrored) {
    Canvas src(2, 2);
    Put(src.dc, 0, 0, kRed);
    Put(src.dc, 1, 0, kGreen);
    Put(src.dc, 0, 1, kBlue);
    Put(src.dc, 1, 1, kYellow);
    Canvas up(4, 4, kBlack);
    // Doubling turns each source pixel into a 2 by 2 block, so red covers 4 pixels.
    EXPECT_TRUE(StretchBlt(up.dc, 0, 0, 4, 4, src.dc, 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(up.At(0, 0), kRed);
    EXPECT_EQ(up.At(1, 1), kRed);
    EXPECT_EQ(up.At(2, 0), kGreen);
    EXPECT_EQ(up.At(3, 1), kGreen);
    EXPECT_EQ(up.At(0, 3), kBlue);
    EXPECT_EQ(up.At(3, 3), kYellow);
    EXPECT_EQ(up.Count(kRed), 4);

    Canvas down(1, 1, kBlack);
    // Shrinking 4 by 4 to a single pixel keeps the top-left red.
    EXPECT_TRUE(StretchBlt(down.dc, 0, 0, 1, 1, up.dc, 0, 0, 4, 4, SRCCOPY));
    EXPECT_EQ(down.At(0, 0), kRed);

    // A negative destination width mirrors left to right; a negative height top to bottom.
    Canvas mx(2, 2, kBlack);
    // Starting at x 2 with width -2, the destination spans columns 1 and 0, so green from source x
    // 1 lands in column 0.
    EXPECT_TRUE(StretchBlt(mx.dc, 2, 0, -2, 2, src.dc, 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(mx.At(0, 0), kGreen);
    EXPECT_EQ(mx.At(1, 0), kRed);
    EXPECT_EQ(mx.At(0, 1), kYellow);
    Canvas my(4, 4, kBlack);
    // Starting at y 4 with height -4, rows run upward, so the source's bottom row of blue and
    // yellow fills the top.
    EXPECT_TRUE(StretchBlt(my.dc, 0, 4, 4, -4, src.dc, 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(my.At(0, 0), kBlue);
    EXPECT_EQ(my.At(3, 3), kGreen);
    // Both signs negative: no mirror.
    Canvas both(2, 2, kBlack);
    // The source also runs backwards from 2,2, so the two reversals cancel.
    EXPECT_TRUE(StretchBlt(both.dc, 2, 2, -2, -2, src.dc, 2, 2, -2, -2, SRCCOPY));
    EXPECT_EQ(both.At(0, 0), kRed);
    EXPECT_EQ(both.At(1, 1), kYellow);
}

TEST(Gdi, DibsOfEveryDepthToDevice) {
    // Colours every depth can hold exactly, rows from the top.
    const std::vector<COLORREF> pal = {kBlack, kWhite, kRed, kGreen, kBlue, kYellow};
    // Palette indices per pixel. At 1 bpp mono is used, and at 2 bpp idx is taken modulo 4 so
    // every index exists in the shorter palette.
    const int idx[3][4] = {{2, 3, 4, 5}, {1, 0, 2, 3}, {5, 4, 1, 0}};
    const int mono[3][4] = {{1, 0, 0, 1}, {0, 1, 1, 0}, {1, 1, 0, 0}};
    auto indexAt = [&](int bpp, int x, int y) { return bpp == 1 ? mono[y][x] : bpp == 2 ? idx[y][x] % 4 : idx[y][x]; };
    auto colourAt = [&](int bpp, int x, int y) { return pal[indexAt(bpp, x, y)]; };
    const uint32_t m565[3] = {0xF800, 0x07E0, 0x001F};
    struct Depth {
        int bpp;
        const uint32_t* masks;
    } depths[] = {{1, nullptr},  {2, nullptr}, {4, nullptr},  {8, nullptr},
                  {16, nullptr}, {16, m565},   {24, nullptr}, {32, nullptr}};
    for (const auto& d : depths) {
        for (bool topDown : {false, true}) {
            std::vector<std::vector<uint32_t>> px(3, std::vector<uint32_t>(4));
            std::vector<COLORREF> palette;
            // Depths up to 8 get the first 2, 4 or 6 entries of pal, for 1, 2, and 4 or 8 bpp.
            if (d.bpp <= 8) palette.assign(pal.begin(), pal.begin() + (d.bpp == 1 ? 2 : d.bpp == 2 ? 4 : 6));
            for (int y = 0; y < 3; ++y) {
                for (int x = 0; x < 4; ++x) {
                    COLORREF c = colourAt(d.bpp, x, y);
                    uint32_t r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
                    // Bitfield 16-bit is 565 and plain 16-bit is 555. Every channel is 0 or 255,
                    // so truncating to 5 or 6 bits and expanding back gives the colour exactly.
                    // For example, yellow packs to 0xFFE0 in 565.
                    if (d.bpp <= 8)
                        px[y][x] = static_cast<uint32_t>(indexAt(d.bpp, x, y));
                    else if (d.bpp == 16 && d.masks)
                        px[y][x] = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
                    else if (d.bpp == 16)
                        px[y][x] = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
                    else
                        px[y][x] = Bgr(c);
                }
            }
            Dib dib = MakeDib(4, 3, d.bpp, topDown, px, palette, d.masks);
            std::string what = std::to_string(d.bpp) + (d.masks ? " 565" : "") + (topDown ? " top-down" : " bottom-up");

            Canvas c1(6, 5, kBlack);
            // The return value is the number of scan lines drawn, here all 3.
            EXPECT_EQ(SetDIBitsToDevice(c1.dc, 1, 1, 4, 3, 0, 0, 0, 3, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS), 3)
                << what;
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 4; ++x)
                    EXPECT_EQ(c1.At(1 + x, 1 + y), colourAt(d.bpp, x, y)) << what << " " << x << "," << y;
            EXPECT_EQ(c1.At(0, 0), kBlack) << what;

            Canvas c2(8, 6, kBlack);
            // Stretched to twice the size, destination (x, y) shows source (x/2, y/2).
            EXPECT_NE(StretchDIBits(c2.dc, 0, 0, 8, 6, 0, 0, 4, 3, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS, SRCCOPY),
                      0)
                << what;
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 8; ++x) EXPECT_EQ(c2.At(x, y), colourAt(d.bpp, x / 2, y / 2)) << what;
        }
    }
}

TEST(Gdi, DibSourceRowsCountFromTheBottom) {
    // Four rows, one colour each from the top: red, green, blue, yellow.
    const COLORREF rows[4] = {kRed, kGreen, kBlue, kYellow};
    std::vector<std::vector<uint32_t>> px(4, std::vector<uint32_t>(2));
    for (int y = 0; y < 4; ++y) px[y] = {Bgr(rows[y]), Bgr(rows[y])};
    Dib up = MakeDib(2, 4, 32, false, px);
    Dib down = MakeDib(2, 4, 32, true, px);

    // ySrc 0, two rows of a bottom-up DIB: the bottom two rows of the picture.
    Canvas c(2, 2, kBlack);
    // ySrc counts from the bottom of a bottom-up picture. Rows 0 and 1 from the bottom, yellow and
    // blue, fill the destination upward, so blue sits above yellow.
    SetDIBitsToDevice(c.dc, 0, 0, 2, 2, 0, 0, 0, 4, up.bits.data(), up.bmi(), DIB_RGB_COLORS);
    EXPECT_EQ(c.At(0, 0), kBlue);
    EXPECT_EQ(c.At(0, 1), kYellow);
    // The same request on a top-down DIB starts at the top.
    SetDIBitsToDevice(c.dc, 0, 0, 2, 2, 0, 0, 0, 4, down.bits.data(), down.bmi(), DIB_RGB_COLORS);
    EXPECT_EQ(c.At(0, 0), kRed);
    EXPECT_EQ(c.At(0, 1), kGreen);
    // StretchDIBits uses the same origin.
    StretchDIBits(c.dc, 0, 0, 2, 2, 0, 1, 2, 2, up.bits.data(), up.bmi(), DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(c.At(0, 0), kGreen);
    EXPECT_EQ(c.At(0, 1), kBlue);

    // A band of scan lines: the bits hold scans 2 and 3 (from the bottom) only.
    Canvas whole(2, 4, kBlack);
    // A row of 2 pixels at 32 bpp is 8 bytes, so skipping 2 rows starts at stored rows 2 and 3,
    // the picture's green and red.
    const uint8_t* band = up.bits.data() + 2 * 8;
    // Scans 2 and 3 are the top of a 4-high picture drawn at y 0, so the band covers rows 0 and 1.
    // Rows 2 and 3 get no data and stay black.
    EXPECT_EQ(SetDIBitsToDevice(whole.dc, 0, 0, 2, 4, 0, 0, 2, 2, band, up.bmi(), DIB_RGB_COLORS), 2);
    EXPECT_EQ(whole.At(0, 0), kRed);
    EXPECT_EQ(whole.At(0, 1), kGreen);
    EXPECT_EQ(whole.At(0, 2), kBlack);
    EXPECT_EQ(whole.At(0, 3), kBlack);
}

TEST(Gdi, SixteenBitLayoutsDiffer) {
    // The same stored word: 565 reads pure green, 555 reads a dark-red tinted green.
    std::vector<std::vector<uint32_t>> px = {{0x07E0}};
    const uint32_t m565[3] = {0xF800, 0x07E0, 0x001F};
    Dib d565 = MakeDib(1, 1, 16, false, px, {}, m565);
    Dib d555 = MakeDib(1, 1, 16, false, px);
    Canvas c(2, 1, kBlack);
    SetDIBitsToDevice(c.dc, 0, 0, 1, 1, 0, 0, 0, 1, d565.bits.data(), d565.bmi(), DIB_RGB_COLORS);
    SetDIBitsToDevice(c.dc, 1, 0, 1, 1, 0, 0, 0, 1, d555.bits.data(), d555.bmi(), DIB_RGB_COLORS);
    EXPECT_EQ(c.At(0, 0), RGB(0, 255, 0));
    EXPECT_EQ(c.At(1, 0), RGB(8, 255, 0));
    // Masks that are not one run of bits are refused.
    const uint32_t bad[3] = {0xF00F, 0x07E0, 0x001F};
    Dib broken = MakeDib(1, 1, 16, false, px, {}, bad);
    // Zero scan lines are drawn.
    EXPECT_EQ(SetDIBitsToDevice(c.dc, 0, 0, 1, 1, 0, 0, 0, 1, broken.bits.data(), broken.bmi(), DIB_RGB_COLORS), 0);
}

TEST(Gdi, DibSectionBitsStayCoherent) {
    // 8-bit DIB section with a palette, bottom-up.
    std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + 4 * 4);
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
    *h = {sizeof(BITMAPINFOHEADER), 4, 2, 1, 8, BI_RGB, 0, 0, 0, 4, 0};
    // RGBQUAD stores blue, green and red in that order, so entries 1 and 3 are red and entry 2 is
    // green.
    const RGBQUAD pal[4] = {{0, 0, 0, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}};  // red twice
    memcpy(info.data() + sizeof(BITMAPINFOHEADER), pal, sizeof(pal));
    void* vbits = nullptr;
    HBITMAP dib =
        CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(info.data()), DIB_RGB_COLORS, &vbits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    auto* bits = static_cast<uint8_t*>(vbits);
    // Rows are 4 bytes and bottom-up, so byte 0 is the bottom-left pixel and byte 4 starts the top
    // row.
    bits[0] = 3;  // bottom-left: the second red
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, dib);
    EXPECT_EQ(GetPixel(dc, 0, 1), kRed);
    // Drawing stores the nearest palette index and leaves untouched pixels' indexes alone.
    HBRUSH g = CreateSolidBrush(RGB(10, 240, 10));
    RECT r{1, 0, 3, 2};
    // Columns 1 and 2 of both rows take index 2, the entry nearest to RGB(10, 240, 10).
    FillRect(dc, &r, g);
    EXPECT_EQ(bits[1], 2);      // bottom row, x 1
    EXPECT_EQ(bits[4 + 2], 2);  // top row, x 2
    // A line whose drawing area covers the second red leaves its index alone, although index 1
    // has the same colour.
    HPEN gp = CreatePen(PS_SOLID, 1, kGreen);
    HGDIOBJ oldPen = SelectObject(dc, gp);
    MoveToEx(dc, 0, 0, nullptr);
    // The end point is left out, so only (0,0) and (1,1) are drawn: the top-left at byte 4, and
    // byte 1, which already holds 2.
    LineTo(dc, 2, 2);
    SelectObject(dc, oldPen);
    DeleteObject(gp);
    EXPECT_EQ(bits[4], 2);  // top-left drawn green
    EXPECT_EQ(bits[0], 3);
    EXPECT_EQ(GetPixel(dc, 1, 0), kGreen);  // what is stored, not what was asked
    // RGB(200, 0, 0) is stored as index 1, and SetPixel returns the palette colour it stored, pure
    // red.
    EXPECT_EQ(SetPixel(dc, 3, 0, RGB(200, 0, 0)), kRed);
    EXPECT_EQ(bits[4 + 3], 1);
    bits[4] = 2;  // written behind the DC's back
    EXPECT_EQ(GetPixel(dc, 0, 0), kGreen);
    Canvas copy(4, 2, kBlack);
    BitBlt(copy.dc, 0, 0, 4, 2, dc, 0, 0, SRCCOPY);
    // The copy reads the palette colours of the stored indexes: green at the top-left, and red at
    // the bottom-left from index 3.
    EXPECT_EQ(copy.At(0, 0), kGreen);
    EXPECT_EQ(copy.At(0, 1), kRed);
    SelectObject(dc, old);
    DeleteObject(g);
    DeleteObject(dib);

    // 32-bit bottom-up: the first stored row is the bottom of the picture.
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HBITMAP d32 = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &vbits, nullptr, 0);
    old = SelectObject(dc, d32);
    SetPixel(dc, 1, 1, kBlue);
    // SetPixel(1,1) in a bottom-up 2 by 2 DIB writes element 1 of the first stored row, with blue
    // in the low byte.
    EXPECT_EQ(static_cast<uint32_t*>(vbits)[1] & 0xFFFFFF, 0x0000FFu);
    // Element 2 begins the second stored row, which is the picture's top row.
    static_cast<uint32_t*>(vbits)[2] = 0x00FF0000;  // top-left, red
    EXPECT_EQ(GetPixel(dc, 0, 0), kRed);
    // GetDIBits and SetDIBits round-trip through a 24-bit layout.
    std::vector<uint8_t> out(2 * 8);
    BITMAPINFO q{};
    // The negative height asks for top-down rows of 2 × 3 = 6 bytes, padded to 8. Bytes 0 to 2 of
    // out are the blue, green and red of the top-left pixel.
    q.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, -2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    EXPECT_EQ(GetDIBits(dc, d32, 0, 2, out.data(), &q, DIB_RGB_COLORS), 2);
    EXPECT_EQ(out[2], 0xFF);  // top-left red
    // Adding blue to the red pixel gives magenta once SetDIBits writes it back.
    out[0] = 0xFF;            // top-left becomes magenta
    EXPECT_EQ(SetDIBits(dc, d32, 0, 2, out.data(), &q, DIB_RGB_COLORS), 2);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 255));
    SelectObject(dc, old);
    DeleteObject(d32);
    DeleteDC(dc);
}

TEST(Gdi, MonochromeBitmapsUseTextAndBackColours) {
    HDC mdc = CreateCompatibleDC(nullptr);
    HBITMAP mono = CreateBitmap(4, 1, 1, 1, nullptr);
    HGDIOBJ old = SelectObject(mdc, mono);
    // Colour to monochrome: the source's back colour becomes white, the rest black.
    Canvas src(4, 1, kRed);
    Put(src.dc, 1, 0, kBlue);
    SetBkColor(src.dc, kRed);
    // Pixels equal to the source DC's back colour, red, become white; all others become black.
    BitBlt(mdc, 0, 0, 4, 1, src.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(GetPixel(mdc, 0, 0), kWhite);
    EXPECT_EQ(GetPixel(mdc, 1, 0), kBlack);
    // Monochrome to colour: black takes the text colour, white the back colour.
    Canvas dst(4, 1, kBlack);
    SetTextColor(dst.dc, kGreen);
    SetBkColor(dst.dc, kYellow);
    // Mono pixel 0 is white and becomes yellow; pixel 1 is black and becomes green.
    BitBlt(dst.dc, 0, 0, 4, 1, mdc, 0, 0, SRCCOPY);
    EXPECT_EQ(dst.At(0, 0), kYellow);
    EXPECT_EQ(dst.At(1, 0), kGreen);
    SelectObject(mdc, old);
    DeleteObject(mono);
    DeleteDC(mdc);
}

TEST(Gdi, ColourKeyCopy) {
    const COLORREF key = RGB(9, 9, 9);
    Canvas src(2, 2, key);
    Put(src.dc, 1, 0, kRed);
    Put(src.dc, 0, 1, kBlue);
    Canvas dst(4, 4, kGreen);
    // Key-coloured source pixels are skipped, so (0,0) and (1,1) keep their green.
    EXPECT_TRUE(TransparentImage(dst.dc, 0, 0, 2, 2, src.dc, 0, 0, 2, 2, key));
    EXPECT_EQ(dst.At(0, 0), kGreen);
    EXPECT_EQ(dst.At(1, 0), kRed);
    EXPECT_EQ(dst.At(0, 1), kBlue);
    EXPECT_EQ(dst.At(1, 1), kGreen);
    // Stretched, and from a bitmap handle instead of a DC.
    dst.Fill(kGreen);
    HBITMAP bm = CreateCompatibleBitmap(src.dc, 2, 2);
    HDC tmp = CreateCompatibleDC(nullptr);
    HGDIOBJ o = SelectObject(tmp, bm);
    BitBlt(tmp, 0, 0, 2, 2, src.dc, 0, 0, SRCCOPY);
    SelectObject(tmp, o);
    DeleteDC(tmp);
    // Doubling makes each source pixel 2 by 2: red covers 4, blue covers 4, and the two key pixels
    // leave 8 green.
    EXPECT_TRUE(TransparentImage(dst.dc, 0, 0, 4, 4, bm, 0, 0, 2, 2, key));
    EXPECT_EQ(dst.Count(kRed), 4);
    EXPECT_EQ(dst.Count(kBlue), 4);
    EXPECT_EQ(dst.Count(kGreen), 8);
    EXPECT_EQ(dst.At(3, 1), kRed);
    DeleteObject(bm);
    HRGN notSource = CreateRectRgn(0, 0, 1, 1);
    // A region is neither a DC nor a bitmap, so it is not accepted as a source.
    EXPECT_FALSE(TransparentImage(dst.dc, 0, 0, 2, 2, notSource, 0, 0, 2, 2, key));
    DeleteObject(notSource);
}

TEST(Gdi, RegionAlgebra) {
    HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 15, 15), r = CreateRectRgn(0, 0, 0, 0);
    // 0..10 and 5..15 overlap in the square 5..10.
    EXPECT_EQ(CombineRgn(r, a, b, RGN_AND), SIMPLEREGION);
    RECT box;
    EXPECT_EQ(GetRgnBox(r, &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 5);
    EXPECT_EQ(box.bottom, 10);
    EXPECT_EQ(CombineRgn(r, a, b, RGN_OR), COMPLEXREGION);
    EXPECT_TRUE(PtInRegion(r, 14, 14));
    EXPECT_FALSE(PtInRegion(r, 14, 2));
    // Right and bottom are exclusive, so 15,15 lies outside b.
    EXPECT_FALSE(PtInRegion(r, 15, 15));
    EXPECT_EQ(CombineRgn(r, a, b, RGN_DIFF), COMPLEXREGION);
    EXPECT_TRUE(PtInRegion(r, 4, 9));
    EXPECT_FALSE(PtInRegion(r, 5, 5));
    EXPECT_EQ(CombineRgn(r, a, b, RGN_XOR), COMPLEXREGION);
    EXPECT_FALSE(PtInRegion(r, 7, 7));
    EXPECT_TRUE(PtInRegion(r, 12, 12));
    EXPECT_EQ(CombineRgn(r, a, a, RGN_DIFF), NULLREGION);
    EXPECT_EQ(CombineRgn(r, b, nullptr, RGN_COPY), SIMPLEREGION);
    EXPECT_TRUE(EqualRgn(r, b));
    // AND needs a second region, so a null one fails.
    EXPECT_EQ(CombineRgn(r, a, nullptr, RGN_AND), ERROR);
    // 9 names no combine mode.
    EXPECT_EQ(CombineRgn(r, a, b, 9), ERROR);
    // Equal sets built in different ways compare equal.
    HRGN left = CreateRectRgn(0, 0, 5, 10), right = CreateRectRgn(5, 0, 10, 10), joined = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(joined, left, right, RGN_OR), SIMPLEREGION);
    EXPECT_TRUE(EqualRgn(joined, a));
    EXPECT_EQ(OffsetRgn(joined, 5, 5), SIMPLEREGION);
    EXPECT_TRUE(EqualRgn(joined, b));
    // SetRectRgn sorts the corners, so 10,10,0,0 becomes 0,0,10,10.
    EXPECT_TRUE(SetRectRgn(joined, 10, 10, 0, 0));  // corners in any order
    EXPECT_TRUE(EqualRgn(joined, a));
    // Offsetting by INT_MAX pushes the region past the coordinate limits and leaves it empty.
    EXPECT_EQ(OffsetRgn(joined, INT_MAX, INT_MAX), NULLREGION);  // pushed past the limits
    EXPECT_EQ(PtInRegion(reinterpret_cast<HRGN>(GetStockObject(WHITE_BRUSH)), 0, 0), FALSE);
    for (HRGN h : {a, b, r, left, right, joined}) EXPECT_TRUE(DeleteObject(h));
}

TEST(Gdi, RegionsMatchTheirPointSets) {
    // A fixed seed makes every run check the same 150 region pairs.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> coord(0, 24);
    auto randomRegion = [&](std::vector<RECT>& rects) {
        HRGN acc = CreateRectRgn(0, 0, 0, 0);
        int n = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < n; ++i) {
            // The region is built from the raw corners, while the expected set uses the sorted
            // ones, so the region must accept corners in any order. Equal coordinates give an
            // empty rectangle.
            RECT r{coord(rng), coord(rng), coord(rng), coord(rng)};
            rects.push_back(RECT{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
                                 std::max(r.top, r.bottom)});
            HRGN one = CreateRectRgnIndirect(&r);
            CombineRgn(acc, acc, one, RGN_OR);
            DeleteObject(one);
        }
        return acc;
    };
    auto inRects = [](const std::vector<RECT>& rs, int x, int y) {
        for (const RECT& r : rs)
            if (PtInRect(&r, POINT{x, y})) return true;
        return false;
    };
    for (int iter = 0; iter < 150; ++iter) {
        std::vector<RECT> ra, rb;
        HRGN a = randomRegion(ra), b = randomRegion(rb), r = CreateRectRgn(0, 0, 0, 0);
        for (int op : {RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF}) {
            int kind = CombineRgn(r, a, b, op);
            // want starts inverted so the first covered pixel sets it; right and bottom end one
            // past the last covered pixel.
            RECT want{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
            bool any = false, mismatch = false;
            // Coordinates reach 24, so scanning -1 to 25 adds a border that must lie outside every
            // result.
            for (int y = -1; y < 26; ++y) {
                for (int x = -1; x < 26; ++x) {
                    bool ia = inRects(ra, x, y), ib = inRects(rb, x, y);
                    bool expect = op == RGN_AND   ? ia && ib
                                  : op == RGN_OR  ? ia || ib
                                  : op == RGN_XOR ? ia != ib
                                                  : ia && !ib;
                    mismatch |= (PtInRegion(r, x, y) != 0) != expect;
                    if (expect) {
                        any = true;
                        want = RECT{std::min<LONG>(want.left, x), std::min<LONG>(want.top, y),
                                    std::max<LONG>(want.right, x + 1), std::max<LONG>(want.bottom, y + 1)};
                    }
                }
            }
            EXPECT_FALSE(mismatch) << "iteration " << iter << " op " << op;
            // The kind must be NULLREGION exactly when no pixel is expected; the box is checked
            // only otherwise.
            EXPECT_EQ(kind == NULLREGION, !any);
            RECT box;
            GetRgnBox(r, &box);
            if (any) {
                EXPECT_TRUE(EqualRect(&box, &want)) << "iteration " << iter << " op " << op;
            }
        }
        // The same set reached another way compares equal: (A - B) | (A & B) == A.
        HRGN diff = CreateRectRgn(0, 0, 0, 0), both = CreateRectRgn(0, 0, 0, 0);
        CombineRgn(diff, a, b, RGN_DIFF);
        CombineRgn(both, a, b, RGN_AND);
        CombineRgn(r, both, diff, RGN_OR);
        EXPECT_TRUE(EqualRgn(r, a)) << "iteration " << iter;
        for (HRGN h : {a, b, r, diff, both}) DeleteObject(h);
    }
}

TEST(Gdi, ClippingLimitsEveryDrawing) {
    Canvas c(20, 20, kBlack);
    HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 15, 15), x = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(x, a, b, RGN_XOR);
    EXPECT_EQ(SelectClipRgn(c.dc, x), COMPLEXREGION);
    DeleteObject(x);  // the DC keeps its own copy
    RECT box;
    EXPECT_EQ(GetClipBox(c.dc, &box), COMPLEXREGION);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.right, 15);
    c.Fill(kRed);
    EXPECT_EQ(c.At(2, 2), kRed);
    EXPECT_EQ(c.At(12, 12), kRed);
    // The XOR of two 10 by 10 squares that overlap in 5 by 5 keeps 100 + 100 - 2 × 25 = 150
    // pixels.
    EXPECT_EQ(c.Count(kRed), 150);
    EXPECT_EQ(GetPixel(c.dc, 7, 7), CLR_INVALID);  // outside the clip
    // Blits and lines obey it too.
    Canvas src(20, 20, kBlue);
    BitBlt(c.dc, 0, 0, 20, 20, src.dc, 0, 0, SRCCOPY);
    // The blit paints the same 150 pixels blue.
    EXPECT_EQ(c.Count(kBlue), 150);
    EXPECT_EQ(SelectClipRgn(c.dc, nullptr), SIMPLEREGION);
    // With the clip gone, the overlap and the area outside both squares still show the untouched
    // black.
    EXPECT_EQ(c.At(7, 7), kBlack);
    EXPECT_EQ(c.At(17, 17), kBlack);
    EXPECT_EQ(IntersectClipRect(c.dc, 2, 2, 6, 6), SIMPLEREGION);
    // The 4 by 4 clip less a 2 by 2 hole leaves 12 pixels.
    EXPECT_EQ(ExcludeClipRect(c.dc, 3, 3, 5, 5), COMPLEXREGION);
    c.Fill(kWhite);
    EXPECT_EQ(c.Count(kWhite), 12);
    // Excluding everything leaves an empty clip.
    EXPECT_EQ(ExcludeClipRect(c.dc, 0, 0, 20, 20), NULLREGION);
    EXPECT_EQ(GetClipBox(c.dc, &box), NULLREGION);
    SelectClipRgn(c.dc, nullptr);
    EXPECT_EQ(ExcludeClipRect(c.dc, 0, 0, 10, 20), SIMPLEREGION);  // no clip yet: all but the rectangle
    GetClipBox(c.dc, &box);
    // The box is what remains of the 20-pixel-wide surface: columns 10 to 20.
    EXPECT_EQ(box.left, 10);
    EXPECT_EQ(box.right, 20);
    DeleteObject(a);
    DeleteObject(b);
}

TEST(Gdi, RectangleHelpers) {
    RECT a, b, r;
    SetRect(&a, 0, 0, 10, 10);
    SetRect(&b, 5, 5, 20, 8);
    EXPECT_TRUE(IntersectRect(&r, &a, &b));
    // Across, 0..10 and 5..20 meet in 5..10; down, 0..10 and 5..8 meet in 5..8.
    EXPECT_TRUE(EqualRect(&r, &(const RECT&)RECT{5, 5, 10, 8}));
    SetRect(&b, 10, 0, 20, 10);
    // Rectangles that share only the edge x 10 do not intersect, and r is left empty.
    EXPECT_FALSE(IntersectRect(&r, &a, &b));
    EXPECT_TRUE(IsRectEmpty(&r));
    EXPECT_TRUE(UnionRect(&r, &a, &b));
    EXPECT_EQ(r.right, 20);
    SetRectEmpty(&b);
    // An empty rectangle adds nothing, so the union is a.
    EXPECT_TRUE(UnionRect(&r, &a, &b));
    EXPECT_TRUE(EqualRect(&r, &a));
    EXPECT_TRUE(PtInRect(&a, POINT{0, 9}));
    EXPECT_FALSE(PtInRect(&a, POINT{10, 5}));
    // r is 0,0,10,10 here. The offset gives 3,-2,13,8, and inflating by 1 and 2 then gives
    // 2,-4,14,10.
    OffsetRect(&r, 3, -2);
    EXPECT_EQ(r.left, 3);
    EXPECT_EQ(r.bottom, 8);
    InflateRect(&r, 1, 2);
    EXPECT_EQ(r.left, 2);
    EXPECT_EQ(r.top, -4);
    EXPECT_EQ(r.right, 14);
    CopyRect(&b, &r);
    EXPECT_TRUE(EqualRect(&b, &r));
    SetRect(&r, INT_MAX - 1, 0, INT_MAX, 1);
    EXPECT_TRUE(OffsetRect(&r, 5, 0));  // wraps like the platform, without faulting
    // A null input rectangle makes the call fail.
    EXPECT_FALSE(IntersectRect(&r, nullptr, &a));
    EXPECT_TRUE(IsRectEmpty(nullptr));
}

TEST(Gdi, PensAndLines) {
    Canvas c(40, 12, kWhite);
    // The end point is left out.
    MoveToEx(c.dc, 2, 1, nullptr);
    EXPECT_TRUE(LineTo(c.dc, 10, 1));
    EXPECT_EQ(c.At(2, 1), kBlack);
    EXPECT_EQ(c.At(9, 1), kBlack);
    EXPECT_EQ(c.At(10, 1), kWhite);
    POINT p;
    // MoveToEx hands back the previous position, which is the end of the last line at 10,1.
    MoveToEx(c.dc, 0, 0, &p);
    EXPECT_EQ(p.x, 10);
    LineTo(c.dc, 5, 5);  // a diagonal: one pixel a step
    EXPECT_EQ(c.At(0, 0), kBlack);
    EXPECT_EQ(c.At(4, 4), kBlack);
    EXPECT_EQ(c.At(5, 5), kWhite);
    EXPECT_EQ(c.At(1, 0), kWhite);

    // Dashes: 18 on, 6 off, the gaps in the back colour when opaque.
    c.Fill(kWhite);
    HPEN dash = CreatePen(PS_DASH, 1, kRed);
    HGDIOBJ old = SelectObject(c.dc, dash);
    SetBkColor(c.dc, kBlue);
    SetBkMode(c.dc, TRANSPARENT);
    MoveToEx(c.dc, 0, 2, nullptr);
    LineTo(c.dc, 40, 2);
    // Dashes start at x 0: on from 0 to 17, off from 18 to 23, then on from 24 until the excluded
    // end point 40, which adds 16 more.
    int on = 0;
    for (int x = 0; x < 40; ++x) on += c.At(x, 2) == kRed;
    EXPECT_EQ(on, 18 + 16);
    EXPECT_EQ(c.At(17, 2), kRed);
    EXPECT_EQ(c.At(18, 2), kWhite);
    EXPECT_EQ(c.At(24, 2), kRed);
    SetBkMode(c.dc, OPAQUE);
    MoveToEx(c.dc, 0, 3, nullptr);
    LineTo(c.dc, 40, 3);
    // x 20 falls in a gap, which OPAQUE fills with the blue back colour.
    EXPECT_EQ(c.At(20, 3), kBlue);

    // A wide pen covers its width across the line.
    HPEN wide = CreatePen(PS_SOLID, 3, kGreen);
    SelectObject(c.dc, wide);
    MoveToEx(c.dc, 10, 7, nullptr);
    LineTo(c.dc, 30, 7);
    EXPECT_EQ(c.At(20, 5), kWhite);
    // A width of 3 on y 7 covers rows 6 to 8.
    EXPECT_EQ(c.At(20, 6), kGreen);
    EXPECT_EQ(c.At(20, 8), kGreen);
    EXPECT_EQ(c.At(20, 9), kWhite);
    SelectObject(c.dc, GetStockObject(NULL_PEN));
    MoveToEx(c.dc, 0, 11, nullptr);
    LineTo(c.dc, 40, 11);
    // NULL_PEN draws nothing.
    EXPECT_EQ(c.At(5, 11), kWhite);
    SelectObject(c.dc, old);
    DeleteObject(dash);
    DeleteObject(wide);

    // Polyline leaves out only its last point.
    c.Fill(kWhite);
    POINT pts[3] = {{0, 0}, {5, 0}, {5, 5}};
    // From (0,0) to (5,0) to (5,5), the inner corner 5,0 is drawn.
    EXPECT_TRUE(Polyline(c.dc, pts, 3));
    EXPECT_EQ(c.At(5, 0), kBlack);
    EXPECT_EQ(c.At(5, 4), kBlack);
    EXPECT_EQ(c.At(5, 5), kWhite);
    // A single point makes no line, so the call fails.
    EXPECT_FALSE(Polyline(c.dc, pts, 1));
}

TEST(Gdi, RectangleOutlineAndFill) {
    Canvas c(12, 12, kWhite);
    HBRUSH red = CreateSolidBrush(kRed);
    HGDIOBJ old = SelectObject(c.dc, red);
    // The outline is the pen's one pixel on the edges of 2..7 by 2..5: a 6 by 4 ring of 16 pixels
    // around 4 by 2 = 8 pixels of brush.
    EXPECT_TRUE(Rectangle(c.dc, 2, 2, 8, 6));
    EXPECT_EQ(c.At(2, 2), kBlack);
    EXPECT_EQ(c.At(7, 5), kBlack);
    EXPECT_EQ(c.At(8, 5), kWhite);
    EXPECT_EQ(c.At(7, 6), kWhite);
    EXPECT_EQ(c.At(3, 3), kRed);
    EXPECT_EQ(c.Count(kBlack), 16);
    EXPECT_EQ(c.Count(kRed), 8);
    // Without a pen the fill is one pixel smaller each way.
    c.Fill(kWhite);
    SelectObject(c.dc, GetStockObject(NULL_PEN));
    Rectangle(c.dc, 8, 6, 2, 2);  // corners in any order
    // With no pen the fill ends one short of right and bottom: 5 by 3 = 15 pixels from 2,2 to 6,4.
    EXPECT_EQ(c.Count(kRed), 15);
    EXPECT_EQ(c.At(6, 4), kRed);
    EXPECT_EQ(c.At(7, 5), kWhite);
    SelectObject(c.dc, old);
    DeleteObject(red);
}

TEST(Gdi, HostileSizesNeverFault) {
    Canvas c(16, 16, kWhite);
    Canvas src(8, 8, kRed);
    // Every pair of these values is used as a position and a size together, so overflow in any
    // coordinate sum is reached. The loop checks no results, only that each call returns.
    const int extremes[] = {INT_MIN, INT_MIN + 1, -100000, -1, 0, 1, 100000, INT_MAX - 1, INT_MAX};
    for (int v : extremes) {
        for (int w : extremes) {
            BitBlt(c.dc, v, v, w, w, src.dc, v, v / 2, SRCCOPY);
            BitBlt(c.dc, 0, 0, w, 3, src.dc, v, 0, SRCINVERT);
            StretchBlt(c.dc, v, 0, w, 8, src.dc, 0, 0, w, v, SRCCOPY);
            StretchBlt(c.dc, 0, 0, 16, 16, src.dc, v, v, w, w, SRCCOPY);
            TransparentImage(c.dc, v, 0, w, 16, src.dc, 0, 0, 8, 8, kWhite);
            RECT r{v, v, w, w};
            FillRect(c.dc, &r, reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            MoveToEx(c.dc, v, w, nullptr);
            LineTo(c.dc, w, v);
            Rectangle(c.dc, v, w, w, v);
            SetPixel(c.dc, v, w, kBlue);
            GetPixel(c.dc, w, v);
            IntersectClipRect(c.dc, v, v, w, w);
            SelectClipRgn(c.dc, nullptr);
        }
    }
    // An INT_MAX-wide pen from INT_MIN to INT_MAX covers the whole 16 by 16 canvas, 256 pixels.
    HPEN wide = CreatePen(PS_SOLID, INT_MAX, kBlue);
    HGDIOBJ old = SelectObject(c.dc, wide);
    MoveToEx(c.dc, INT_MIN, INT_MIN, nullptr);
    LineTo(c.dc, INT_MAX, INT_MAX);
    EXPECT_EQ(c.Count(kBlue), 256);
    SelectObject(c.dc, old);
    DeleteObject(wide);
    // Impossible bitmaps fail cleanly.
    EXPECT_EQ(CreateCompatibleBitmap(c.dc, 100000, 100000), nullptr);
    EXPECT_EQ(CreateCompatibleBitmap(c.dc, -1, 5), nullptr);
    // One plane at 8 bits is refused.
    EXPECT_EQ(CreateBitmap(4, 4, 1, 8, nullptr), nullptr);
    BITMAPINFO bi{};
    // Each header from here on is refused: an INT_MIN height, 7 bits per pixel, RLE8 for a
    // section, and no header at all.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, INT_MIN, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits;
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    bi.bmiHeader.biHeight = 4;
    bi.bmiHeader.biBitCount = 7;
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    bi.bmiHeader.biBitCount = 8;
    bi.bmiHeader.biCompression = BI_RLE8;
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    // DIB copies with far-away rectangles only read the rows they were given.
    std::vector<std::vector<uint32_t>> px(2, std::vector<uint32_t>(2, 0x00FF00));
    Dib d = MakeDib(2, 2, 32, false, px);
    for (int v : extremes) {
        // Rectangles, sizes and scan counts lie far outside the 2 by 2 data, and only its two rows
        // may be read.
        SetDIBitsToDevice(c.dc, v, 0, 2, 2, v, v / 2, 0, 2, d.bits.data(), d.bmi(), DIB_RGB_COLORS);
        SetDIBitsToDevice(c.dc, 0, 0, static_cast<DWORD>(v), 2, 0, 0, 0, 2, d.bits.data(), d.bmi(), DIB_RGB_COLORS);
        SetDIBitsToDevice(c.dc, 0, 0, 2, 2, 0, 0, static_cast<UINT>(v), 2, d.bits.data(), d.bmi(), DIB_RGB_COLORS);
        StretchDIBits(c.dc, 0, 0, v, v, 0, 0, 2, 2, d.bits.data(), d.bmi(), DIB_RGB_COLORS, SRCCOPY);
        StretchDIBits(c.dc, 0, 0, 16, 16, v, v, v, v / -2, d.bits.data(), d.bmi(), DIB_RGB_COLORS, SRCCOPY);
    }
}

TEST(Gdi, ScreenDcsShareOneSurface) {
    HDC a = GetDC(nullptr), b = GetDC(nullptr);
    ASSERT_NE(a, nullptr);
    // Two screen DCs share the pixels of the 800 by 480 surface.
    SetPixel(a, 799, 479, RGB(1, 2, 3));
    EXPECT_EQ(GetPixel(b, 799, 479), RGB(1, 2, 3));
    EXPECT_EQ(GetPixel(b, 800, 0), CLR_INVALID);
    RECT box;
    EXPECT_EQ(GetClipBox(b, &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 800);
    EXPECT_EQ(box.bottom, 480);
    // A screen DC is released once. After that it is dead, and GetPixel on it fails.
    EXPECT_EQ(ReleaseDC(nullptr, a), 1);
    EXPECT_EQ(ReleaseDC(nullptr, a), 0);
    EXPECT_EQ(GetPixel(a, 0, 0), CLR_INVALID);
    EXPECT_EQ(ReleaseDC(nullptr, b), 1);
    EXPECT_EQ(GetDC(reinterpret_cast<HWND>(0x1234)), nullptr);  // no windows yet
}

TEST(Gdi, DistinctDcsDrawFromManyThreads) {
    constexpr int kThreads = 6;
    std::vector<std::thread> threads;
    std::vector<int> wrong(kThreads, -1);
    // Every thread stretches from this canvas at the same time.
    Canvas shared(8, 8, kRed);  // read by everyone
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            Canvas c(32, 32, kBlack);
            HBRUSH b = CreateSolidBrush(RGB(i, 0, 0));
            int bad = 0;
            for (int n = 0; n < 200; ++n) {
                RECT r{0, 0, 16, 16};
                FillRect(c.dc, &r, b);
                StretchBlt(c.dc, 16, 16, 16, 16, shared.dc, 0, 0, 8, 8, SRCCOPY);
                // Each thread checks its own fill, RGB(i, 0, 0), and the red copied from shared,
                // counting mismatches over 200 rounds.
                bad += c.At(3, 3) != RGB(i, 0, 0) || c.At(20, 20) != kRed;
            }
            DeleteObject(b);
            wrong[i] = bad;
        });
    }
    for (auto& t : threads) t.join();
    // wrong starts at -1, so a thread that never stored its count also fails.
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(wrong[i], 0);
}
