// Raster operations and block transfers: BitBlt, StretchBlt, the DIB-to-device copies and the
// colour-key copy.
#include "gdi/gdi.h"
#include "internal.h"

namespace qrx::gdi {

// Applies one raster operation to n pixels in place. d is both an input (D) and the output, s is
// the source (S) and pattern is the single brush colour (P). Every result is masked to the low 24
// bits because ~ also sets the top byte. The common operations have direct loops, and any other
// code falls through to the truth-table evaluation below.
void RopSpan(uint32_t* d, const uint32_t* s, int n, uint32_t pattern, DWORD rop) {
    const uint32_t m = 0xFFFFFF;
    const uint32_t P = pattern;
    switch (rop) {
        case SRCCOPY:
            // memmove rather than memcpy, because d and s may lie in the same buffer and overlap.
            memmove(d, s, 4 * static_cast<size_t>(n));
            return;
        case SRCPAINT:
            for (int i = 0; i < n; ++i) d[i] = (d[i] | s[i]) & m;
            return;
        case SRCAND:
            for (int i = 0; i < n; ++i) d[i] = (d[i] & s[i]) & m;
            return;
        case SRCINVERT:
            for (int i = 0; i < n; ++i) d[i] = (d[i] ^ s[i]) & m;
            return;
        case SRCERASE:
            for (int i = 0; i < n; ++i) d[i] = (s[i] & ~d[i]) & m;
            return;
        case NOTSRCCOPY:
            for (int i = 0; i < n; ++i) d[i] = ~s[i] & m;
            return;
        case NOTSRCERASE:
            for (int i = 0; i < n; ++i) d[i] = ~(s[i] | d[i]) & m;
            return;
        case MERGECOPY:
            // The destination plays no part here: only the pattern ANDed with the source is kept.
            for (int i = 0; i < n; ++i) d[i] = (P & s[i]) & m;
            return;
        case MERGEPAINT:
            for (int i = 0; i < n; ++i) d[i] = (~s[i] | d[i]) & m;
            return;
        case PATCOPY:
            std::fill_n(d, n, P & m);
            return;
        case PATPAINT:
            for (int i = 0; i < n; ++i) d[i] = (P | ~s[i] | d[i]) & m;
            return;
        case PATINVERT:
            for (int i = 0; i < n; ++i) d[i] = (P ^ d[i]) & m;
            return;
        case DSTINVERT:
            for (int i = 0; i < n; ++i) d[i] = ~d[i] & m;
            return;
        case BLACKNESS:
            std::fill_n(d, n, 0u);
            return;
        case WHITENESS:
            std::fill_n(d, n, m);
            return;
        default:
            break;
    }
    // Any other ternary operation from its truth table: bit (P<<2 | S<<1 | D) of the code.
    unsigned code = (rop >> 16) & 0xFF;
    // Each set bit of code names one combination of P, S and D values, and the result ORs together
    // one minterm for each set bit. For example, bit 6 (binary 110) adds P & S & ~D, which gives
    // ones where pattern and source are set and the destination is clear. A null s reads as a
    // source of zero.
    for (int i = 0; i < n; ++i) {
        uint32_t S = s ? s[i] : 0, D = d[i], r = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (!((code >> bit) & 1)) continue;
            r |= ((bit & 4) ? P : ~P) & ((bit & 2) ? S : ~S) & ((bit & 1) ? D : ~D);
        }
        d[i] = r & m;
    }
}

namespace {

// One axis of a stretch: destination [d0, d0 + n) from source [s0, s0 + sn), maybe reversed.
struct Axis {
    // d0 and n are the destination start and length, and s0 and sn are the source start and
    // length; MakeAxis makes both lengths non-negative. mirror says the two sides run in opposite
    // directions.
    long long d0, n, s0, sn;
    bool mirror;
    // Maps a destination coordinate to a source one by scaling its offset by sn/n, rounding down.
    // With d0=10, n=4, s0=0, sn=8, d=12 gives offset 2 and source 4; mirrored, the offset becomes
    // 4-1-2=1 and the source 2.
    long long Map(long long d) const {
        unsigned long long i = static_cast<unsigned long long>(d - d0);
        if (mirror) i = static_cast<unsigned long long>(n) - 1 - i;
        return s0 +
               static_cast<long long>(i * static_cast<unsigned long long>(sn) / static_cast<unsigned long long>(n));
    }
};

// Turns a start and a signed length per side into a lower start and a length, where a negative
// length runs leftward from the given point. d=10, dl=-4 gives d0=6, n=4. With a positive source
// length the axis is then mirrored, while two negative lengths cancel out.
Axis MakeAxis(long long d, long long dl, long long s, long long sl) {
    Axis a;
    a.d0 = std::min(d, d + dl);
    a.n = dl < 0 ? -dl : dl;
    a.s0 = std::min(s, s + sl);
    a.sn = sl < 0 ? -sl : sl;
    a.mirror = (dl < 0) != (sl < 0);
    return a;
}

// Adapts a pixel between monochrome and colour surfaces. A black mono pixel becomes the foreground
// colour and any other becomes the background. A colour pixel equal to the background becomes
// white and every other one black. Only the low 24 bits are compared.
uint32_t Convert(const BlitSource& s, uint32_t px) {
    if (s.monoToColor) return (px & 0xFFFFFF) == 0 ? s.fg : s.bg;
    if (s.colorToMono) return (px & 0xFFFFFF) == (s.bg & 0xFFFFFF) ? 0xFFFFFFu : 0u;
    return px;
}

}  // namespace

// Draws the rectangle from p onto dst through its clip. The pixels come either from src (scaled,
// mirrored, converted or colour-keyed as p and src ask) or, with a null src, from the pattern
// alone. Begin pulls the touched destination area, and each exit after a non-empty Begin calls
// Finish to push it back.
void Blit(Target& dst, const BlitSource* src, const BlitParams& p) {
    // A zero destination size, or a zero source size when there is a source, draws nothing.
    if (p.dw == 0 || p.dh == 0) return;
    if (src && (p.sw == 0 || p.sh == 0)) return;
    // Without a source, each axis gets a source length equal to its destination length, so it maps
    // onto itself.
    Axis ax = MakeAxis(p.dx, p.dw, src ? p.sx : 0, src ? p.sw : p.dw);
    Axis ay = MakeAxis(p.dy, p.dh, src ? p.sy : 0, src ? p.sh : p.dh);
    // r is the destination rectangle limited to the clip's bounds, in surface coordinates; the
    // visible pieces inside it are walked later with ForEachIn.
    RECT r = dst.Begin(Ordered(ax.d0, ay.d0, ax.d0 + ax.n, ay.d0 + ay.n));
    if (RectEmpty(r)) return;

    BlitSource local;
    std::vector<uint32_t> copy;
    if (src) {
        local = *src;
        // Source pixels needed for the visible destination.
        long long sx0 = std::min(ax.Map(r.left), ax.Map(r.right - 1));
        long long sx1 = std::max(ax.Map(r.left), ax.Map(r.right - 1)) + 1;
        long long sy0 = std::min(ay.Map(r.top), ay.Map(r.bottom - 1));
        long long sy1 = std::max(ay.Map(r.top), ay.Map(r.bottom - 1)) + 1;
        // The mapped ends are ordered with min and max because a mirrored axis maps r.left to the
        // higher source coordinate, and the +1 makes the end exclusive. need is then cut to the
        // source's bounds; an empty result means no source pixel is visible.
        RECT need = Intersect(Ordered(sx0, sy0, sx1, sy1), local.view.Bounds());
        if (RectEmpty(need)) {
            dst.Finish();
            return;
        }
        // The source surface is pulled only over need, the area that is actually read.
        if (local.surface) local.surface->Pull(need);
        if (local.surface && local.surface == dst.surface) {
            // Same pixels on both sides: read from a copy so overlapping areas come out right.
            int w = need.right - need.left, h = need.bottom - need.top;
            // The buffer holds w*h pixels packed row after row with no padding.
            copy.resize(static_cast<size_t>(w) * h);
            for (int y = 0; y < h; ++y)
                memcpy(&copy[static_cast<size_t>(y) * w], local.view.Row(need.top + y) + need.left,
                       4 * static_cast<size_t>(w));
            // The copy starts at need's corner.
            local.view.bits = reinterpret_cast<uint8_t*>(copy.data());
            local.view.stride = static_cast<ptrdiff_t>(w) * 4;
            local.view.width = w;
            local.view.height = h;
            // Shifting the source starts by need's corner makes Map return coordinates inside the
            // copy. For example, a source x of 25 with need.left 20 becomes 5.
            ax.s0 -= need.left;
            ay.s0 -= need.top;
        }
    }

    // identityX means one destination column per source column in the same order, so a run of
    // source pixels can be read as one contiguous span.
    bool identityX = src && !ax.mirror && ax.n == ax.sn;
    bool convert = src && (local.monoToColor || local.colorToMono);
    std::vector<uint32_t> buf;
    // buf holds one row of gathered or converted source pixels. It is sized to the whole clipped
    // width, which covers the span of every clip piece.
    if (src && (!identityX || convert || p.transparent)) buf.resize(static_cast<size_t>(r.right - r.left));

    // The destination columns whose source lies inside the source (one run: the mapping is monotonic).
    long long vx0 = r.left, vx1 = r.right;
    if (src) {
        // Tests whether a destination column maps into the source view's width. Because the
        // mapping is monotonic, trimming from both ends leaves the single visible run.
        auto inside = [&](long long x) {
            long long sx = ax.Map(x);
            return sx >= 0 && sx < local.view.width;
        };
        while (vx0 < vx1 && !inside(vx0)) ++vx0;
        while (vx1 > vx0 && !inside(vx1 - 1)) --vx1;
    }
    // Even when no column maps into the source, Finish still pushes what Begin pulled.
    if (vx0 >= vx1) {
        dst.Finish();
        return;
    }
    // Rows kept in a stored format are converted as they are needed, over the columns needed.
    std::vector<uint32_t> rowBuf;
    // cachedRow remembers which source row rowBuf holds. Destination rows that map to the same
    // source row, as in a vertical stretch, decode it only once; -1 matches no row.
    long long cachedRow = -1;
    int needLeft = 0, needRight = 0;
    if (src && local.format) {
        rowBuf.resize(static_cast<size_t>(local.view.width));
        // needLeft..needRight is the source column range of the visible destination columns,
        // ordered again because of mirroring. Only these columns of a stored row are decoded.
        needLeft = static_cast<int>(std::min(ax.Map(vx0), ax.Map(vx1 - 1)));
        needRight = static_cast<int>(std::max(ax.Map(vx0), ax.Map(vx1 - 1))) + 1;
    }
    // Returns a pointer to the start of source row sy as 32-bit pixels, indexed by source x. For
    // stored rows, rowBuf is full width but only [needLeft, needRight) is filled, at the same
    // offsets. A null from rowAt means the row is not supplied, and the caller skips it.
    auto sourceRow = [&](int sy) -> const uint32_t* {
        if (!local.format) return local.view.Row(sy);
        if (sy != cachedRow) {
            const uint8_t* stored = local.rowAt(local.ctx, sy);
            if (!stored) return nullptr;
            local.format->ReadRow(stored, needLeft, needRight - needLeft, rowBuf.data() + needLeft);
            cachedRow = sy;
        }
        return rowBuf.data();
    };

    // A plain copy between whole rows of both sides: one block each, as fast as memcpy.
    const bool plainRows = src && !local.format && p.rop == SRCCOPY && identityX && !convert && !p.transparent &&
                           !ay.mirror && ay.n == ay.sn;
    // Each piece c of the clip inside r is drawn separately, limited to the visible columns
    // vx0..vx1.
    dst.clip->ForEachIn(r, [&](const RECT& c) {
        long long x0 = std::max<long long>(c.left, vx0), x1 = std::min<long long>(c.right, vx1);
        if (x0 >= x1) return;
        int n = static_cast<int>(x1 - x0);
        // When both strides equal the span width in bytes, the rows of both sides lie back to back
        // in memory. The whole piece is then one memmove of n times its height pixels. This needs
        // the mapped source rows to lie inside the source view; otherwise the row loop runs.
        if (plainRows && dst.view.stride == 4LL * n && local.view.stride == 4LL * n) {
            const long long sy0 = ay.Map(c.top), sy1 = ay.Map(c.bottom - 1);
            if (sy0 >= 0 && sy1 < local.view.height) {
                memmove(dst.view.Row(c.top) + x0, local.view.Row(static_cast<int>(sy0)) + ax.Map(x0),
                        4 * static_cast<size_t>(n) * static_cast<size_t>(c.bottom - c.top));
                return;
            }
        }
        for (int y = c.top; y < c.bottom; ++y) {
            uint32_t* d = dst.view.Row(y) + x0;
            // With no source, the pattern-only operation runs on each destination row.
            if (!src) {
                RopSpan(d, nullptr, n, p.pattern, p.rop);
                continue;
            }
            long long sy = ay.Map(y);
            // Destination rows that map outside the source are left untouched.
            if (sy < 0 || sy >= local.view.height) continue;
            const uint32_t* srow = sourceRow(static_cast<int>(sy));
            if (!srow) continue;
            const uint32_t* s;
            // For an unconverted identity copy, the source row is used in place with no buffer.
            if (identityX && !convert && !p.transparent) {
                s = srow + ax.Map(x0);
            } else {
                uint32_t* b = buf.data();
                if (identityX) {
                    const uint32_t* from = srow + ax.Map(x0);
                    for (int i = 0; i < n; ++i) b[i] = from[i];
                } else {
                    // When scaled or mirrored, each column maps through Map on its own; for
                    // example, a 2x horizontal stretch reads every source pixel twice.
                    for (int i = 0; i < n; ++i) b[i] = srow[ax.Map(x0 + i)];
                }
                if (convert)
                    for (int i = 0; i < n; ++i) b[i] = Convert(local, b[i]);
                s = b;
            }
            // Colour-keyed copy: source pixels whose low 24 bits equal the key leave the
            // destination as it is. All other pixels are copied unchanged, and the raster
            // operation is not applied.
            if (p.transparent) {
                for (int i = 0; i < n; ++i)
                    if ((s[i] & 0xFFFFFF) != p.key) d[i] = s[i];
                continue;
            }
            RopSpan(d, s, n, p.pattern, p.rop);
        }
    });
    dst.Finish();
}

}  // namespace qrx::gdi

using namespace qrx::gdi;
using qrx::SetError;

namespace {

BOOL DcBlit(HDC hdc, long long dx, long long dy, long long dw, long long dh, HANDLE hSrc, bool bitmapSource,
            long long sx, long long sy, long long sw, long long sh, DWORD rop, bool transparent, COLORREF key) {
    auto dc = GetDcObject(hdc);
    if (!dc) return FALSE;
    std::shared_ptr<Dc> sdc;
    std::shared_ptr<Bitmap> sbm;
    if (transparent || RopUsesSource(rop)) {
        auto o = Lookup(hSrc);
        if (o && o->kind == Kind::Dc) {
            sdc = std::static_pointer_cast<Dc>(o);
        } else if (o && bitmapSource && o->kind == Kind::Bitmap) {
            sbm = std::static_pointer_cast<Bitmap>(o);
        } else {
            SetError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    LockSet dcs;
    dcs.Add(&dc->lock);
    if (sdc) dcs.Add(&sdc->lock);
    dcs.Lock();
    Surface* ds = dc->Target();
    Surface* ss = sdc ? sdc->Target() : sbm.get();
    LockSet surfaces;
    surfaces.Add(&ds->lock);
    if (ss) surfaces.Add(&ss->lock);
    surfaces.Lock();

    BlitParams p{};
    p.dx = dx + dc->origin.x;
    p.dy = dy + dc->origin.y;
    p.dw = dw;
    p.dh = dh;
    p.sx = sx + (sdc ? sdc->origin.x : 0);
    p.sy = sy + (sdc ? sdc->origin.y : 0);
    p.sw = sw;
    p.sh = sh;
    p.rop = rop;
    p.transparent = transparent;
    p.key = ColorToPixel(key);
    if (!transparent && RopUsesPattern(rop)) {
        const Brush* b = dc->st.brush.get();
        if (b->null) return TRUE;  // a hollow brush paints nothing
        p.pattern = ColorToPixel(b->color);
    }
    Target t;
    MakeTarget(*dc, t);
    BlitSource src;
    if (ss) {
        src.view = ss->View();
        src.surface = ss;
        if (ss->Monochrome() && !ds->Monochrome()) {
            src.monoToColor = true;
            src.fg = ColorToPixel(dc->st.textColor);
            src.bg = ColorToPixel(dc->st.bkColor);
        } else if (ds->Monochrome() && !ss->Monochrome()) {
            src.colorToMono = true;
            src.bg = ColorToPixel(sdc ? sdc->st.bkColor : 0xFFFFFF);
        }
    }
    Blit(t, ss ? &src : nullptr, p);
    return TRUE;
}

struct DibRows {
    const uint8_t* bits;
    long long stride;
    long long height;
    bool topDown;
    long long startScan;
    long long bandTop, bandBottom;  // rows supplied, counted from the top
};

const uint8_t* DibRowAt(const void* ctx, int y) {
    auto* d = static_cast<const DibRows*>(ctx);
    if (y < d->bandTop || y >= d->bandBottom) return nullptr;
    long long m = d->topDown ? y - d->startScan : d->height - 1 - y - d->startScan;
    return d->bits + m * d->stride;
}

// Copies caller DIB rows to a DC. Source rows of a bottom-up DIB count from the bottom, so the
// source rectangle is turned into rows from the top first.
bool DibToDevice(HDC hdc, long long dx, long long dy, long long dw, long long dh, long long sx, long long sy,
                 long long sw, long long sh, long long startScan, long long lines, const void* bits,
                 const BITMAPINFO* bmi, UINT usage, DWORD rop) {
    DibInfo info;
    if (!ParseBitmapInfo(bmi, usage, info)) return false;
    if (!bits) {
        SetError(ERROR_INVALID_PARAMETER);
        return false;
    }
    auto dc = GetDcObject(hdc);
    if (!dc) return false;
    std::lock_guard<std::mutex> g(dc->lock);
    Surface* ds = dc->Target();
    std::lock_guard<std::mutex> sg(ds->lock);

    long long H = info.height;
    DibRows rows{static_cast<const uint8_t*>(bits), info.stride, H, info.topDown, startScan, 0, 0};
    if (info.topDown) {
        rows.bandTop = startScan;
        rows.bandBottom = startScan + lines;
    } else {
        rows.bandTop = H - startScan - lines;
        rows.bandBottom = H - startScan;
    }
    rows.bandTop = std::clamp(rows.bandTop, 0LL, H);
    rows.bandBottom = std::clamp(rows.bandBottom, rows.bandTop, H);
    long long top = info.topDown ? sy : H - sy - sh;

    BlitParams p{};
    p.dx = dx + dc->origin.x;
    p.dy = dy + dc->origin.y;
    p.dw = dw;
    p.dh = dh;
    p.sx = sx;
    p.sy = top;
    p.sw = sw;
    p.sh = sh;
    p.rop = rop;
    if (RopUsesPattern(rop)) {
        const Brush* b = dc->st.brush.get();
        if (b->null) return true;
        p.pattern = ColorToPixel(b->color);
    }
    BlitSource src;
    src.view.width = info.width;
    if (info.format.Native() && reinterpret_cast<uintptr_t>(bits) % 4 == 0) {
        // 32-bit rows are read in place.
        src.view.height = static_cast<int>(rows.bandBottom - rows.bandTop);
        if (src.view.height > 0) src.view.bits = const_cast<uint8_t*>(DibRowAt(&rows, static_cast<int>(rows.bandTop)));
        src.view.stride = static_cast<ptrdiff_t>(info.topDown ? info.stride : -info.stride);
        p.sy -= rows.bandTop;
        if (src.view.height <= 0) return true;
    } else {
        src.view.height = info.height;
        src.format = &info.format;
        src.rowAt = DibRowAt;
        src.ctx = &rows;
    }
    Target t;
    MakeTarget(*dc, t);
    Blit(t, RopUsesSource(rop) ? &src : nullptr, p);
    return true;
}

}  // namespace

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
    return DcBlit(hdc, x, y, cx, cy, hdcSrc, false, x1, y1, cx, cy, rop, false, 0);
}

BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc, int wSrc,
                int hSrc, DWORD rop) {
    return DcBlit(hdcDest, xDest, yDest, wDest, hDest, hdcSrc, false, xSrc, ySrc, wSrc, hSrc, rop, false, 0);
}

BOOL TransparentImage(HDC hdcDest, LONG DstX, LONG DstY, LONG DstCx, LONG DstCy, HANDLE hSrc, LONG SrcX, LONG SrcY,
                      LONG SrcCx, LONG SrcCy, COLORREF TransparentColor) {
    return DcBlit(hdcDest, DstX, DstY, DstCx, DstCy, hSrc, true, SrcX, SrcY, SrcCx, SrcCy, SRCCOPY, true,
                  TransparentColor & 0xFFFFFF);
}

int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc, UINT StartScan, UINT cLines,
                      const void* lpvBits, const BITMAPINFO* lpbmi, UINT ColorUse) {
    if (!DibToDevice(hdc, xDest, yDest, w, h, xSrc, ySrc, w, h, StartScan, cLines, lpvBits, lpbmi, ColorUse, SRCCOPY))
        return 0;
    long long height =
        lpbmi->bmiHeader.biHeight < 0 ? -static_cast<long long>(lpbmi->bmiHeader.biHeight) : lpbmi->bmiHeader.biHeight;
    return static_cast<int>(std::clamp<long long>(std::min<long long>(cLines, height - StartScan), 0, INT32_MAX));
}

int StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc, int ySrc, int SrcWidth,
                  int SrcHeight, const void* lpBits, const BITMAPINFO* lpbmi, UINT iUsage, DWORD rop) {
    long long height = lpbmi ? std::abs(static_cast<long long>(lpbmi->bmiHeader.biHeight)) : 0;
    if (!DibToDevice(hdc, xDest, yDest, DestWidth, DestHeight, xSrc, ySrc, SrcWidth, SrcHeight, 0, height, lpBits,
                     lpbmi, iUsage, rop))
        return 0;
    return static_cast<int>(std::min<long long>(std::abs(static_cast<long long>(SrcHeight)), INT32_MAX));
}
