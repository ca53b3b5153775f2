// Device contexts: memory DCs, the screen DC, surface DCs for windows, selection, saved states,
// colours and clipping.
#include "gdi/gdi.h"
#include "internal.h"

#include <utility>

namespace qrx::gdi {
namespace {

// The area a DC without its own clip may draw on, large enough for any surface.
constexpr LONG kEverything = 1 << 28;

// Surface for the whole screen: a zeroed buffer of kScreenWidth by kScreenHeight pixels, with rows
// packed at four bytes per pixel.
class ScreenPixels : public Surface {
public:
    ScreenPixels() : m_pixels(static_cast<size_t>(kScreenWidth) * kScreenHeight, 0) {}
    PixelView View() override {
        return PixelView{reinterpret_cast<uint8_t*>(m_pixels.data()), kScreenWidth, kScreenHeight,
                         static_cast<ptrdiff_t>(kScreenWidth) * 4};
    }

private:
    std::vector<uint32_t> m_pixels;
};

// Atomic, so SetWindowDcHook and GetDC may run on different threads without a lock.
std::atomic<WindowDcHook> g_windowDcHook{nullptr};

template <class T>
Sel<T> SelectStock(std::shared_ptr<T> p, Dc* dc) {
    AcquireSelection(p.get(), dc);  // stock objects are never refused
    return Sel<T>::Adopt(std::move(p));
}

// Memory DCs also start with the stock bitmap selected, while surface DCs draw on their fixed
// surface and get none. Every DC starts with the white brush, the black pen and the system font.
void InitState(DcState& st, Dc* dc, bool memory) {
    if (memory) st.bitmap = SelectStock(StockBitmap(), dc);
    st.brush = SelectStock(StockBrush(WHITE_BRUSH), dc);
    st.pen = SelectStock(StockPen(BLACK_PEN), dc);
    st.font = SelectStock(StockFont(SYSTEM_FONT), dc);
}

// Drops every selection of a DC that is going away.
void Clear(Dc& dc) {
    // The saved states and the current one are all replaced by empty states under the DC's lock,
    // so the DC keeps no selected object.
    std::lock_guard<std::mutex> g(dc.lock);
    dc.saved.clear();
    dc.st = DcState{};
}

// Gives the result of the clip calls: the complexity of the DC's effective clip at the target's
// current size, or ERROR when the DC has no target. The surface lock is taken here, so a caller
// must not already hold it.
int ClipComplexity(Dc& dc) {
    Surface* s = dc.Target();
    if (!s) return ERROR;
    std::lock_guard<std::mutex> g(s->lock);
    PixelView v = s->View();
    return dc.Clip(v.width, v.height).Complexity();
}

}  // namespace

std::shared_ptr<Surface> ScreenSurface() {
    // The pointer is never freed, so the screen surface stays valid even for code that runs during
    // program exit. Every caller shares this one surface.
    static std::shared_ptr<Surface>* screen = new std::shared_ptr<Surface>(std::make_shared<ScreenPixels>());
    return *screen;
}

// Sets ERROR_INVALID_HANDLE for a handle that is not a live DC, so callers only need to return
// their failure value.
std::shared_ptr<Dc> GetDcObject(HDC h) {
    auto dc = LookupAs<Dc>(h, Kind::Dc);
    if (!dc) SetError(ERROR_INVALID_HANDLE);
    return dc;
}

// Builds the effective clip in surface coordinates. It starts from the whole surface, cuts it to
// the visible region if there is one, then cuts it to the DC's own clip moved by the origin, since
// that clip is kept in DC coordinates. The result is cached until InvalidateClip or a different
// surface size.
const Region& Dc::Clip(int surfaceWidth, int surfaceHeight) {
    if (m_clipValid && m_clipW == surfaceWidth && m_clipH == surfaceHeight) return m_clip;
    m_clip.SetRect(RECT{0, 0, surfaceWidth, surfaceHeight});
    if (hasVisible) m_clip = Region::Combine(m_clip, visible, RGN_AND);
    if (st.hasClip) {
        Region c = st.clip;
        c.Offset(origin.x, origin.y);
        m_clip = Region::Combine(m_clip, c, RGN_AND);
    }
    m_clipValid = true;
    m_clipW = surfaceWidth;
    m_clipH = surfaceHeight;
    return m_clip;
}

// Prepares a Target on the DC's current surface and clip. The clip is a pointer into the DC's
// cache, so it stays valid only until that cache is invalidated or rebuilt.
void MakeTarget(Dc& dc, Target& t) {
    t.surface = dc.Target();
    t.view = t.surface->View();
    t.clip = &dc.Clip(t.view.width, t.view.height);
    t.origin = dc.origin;
}

// Records the area about to be drawn, the requested rectangle limited to the clip's bounds, and
// pulls it from the surface; Finish pushes the same area back.
RECT Target::Begin(const RECT& surfaceRect) {
    touched = Intersect(surfaceRect, clip->Bounds());
    if (!RectEmpty(touched)) surface->Pull(touched);
    return touched;
}

void Target::Finish() {
    if (!RectEmpty(touched)) surface->Push(touched);
    // Resetting touched makes a second Finish push nothing.
    touched = RECT{0, 0, 0, 0};
}

// Creates a DC that draws on the given surface at origin, optionally limited to a copy of visible.
// GetDC uses it for the screen.
HDC CreateSurfaceDc(std::shared_ptr<Surface> surface, POINT origin, const Region* visible) {
    if (!surface) return nullptr;
    auto dc = std::make_shared<Dc>();
    dc->fixed = std::move(surface);
    dc->origin = origin;
    if (visible) {
        dc->hasVisible = true;
        dc->visible = *visible;
    }
    InitState(dc->st, dc.get(), false);
    return static_cast<HDC>(Register(dc));
}

// Moves a surface DC to a new origin and visible region, with no visible limit when visible is
// null. Memory DCs have no such area and are refused.
bool SetSurfaceDcArea(HDC hdc, POINT origin, const Region* visible) {
    auto dc = GetDcObject(hdc);
    if (!dc || dc->memory) return false;
    std::lock_guard<std::mutex> g(dc->lock);
    dc->origin = origin;
    dc->hasVisible = visible != nullptr;
    dc->visible = visible ? *visible : Region();
    dc->InvalidateClip();
    return true;
}

void SetWindowDcHook(WindowDcHook hook) { g_windowDcHook.store(hook); }

}  // namespace qrx::gdi

using namespace qrx::gdi;
using qrx::SetError;

// Creates a memory DC holding the stock bitmap. hdc may be null; otherwise it must be a valid DC,
// but it is not used further.
HDC CreateCompatibleDC(HDC hdc) {
    if (hdc && !GetDcObject(hdc)) return nullptr;
    auto dc = std::make_shared<Dc>();
    dc->memory = true;
    InitState(dc->st, dc.get(), true);
    return static_cast<HDC>(Register(dc));
}

BOOL DeleteDC(HDC hdc) {
    auto dc = GetDcObject(hdc);
    // Both the lookup and the removal must succeed; either failure reports an invalid handle.
    if (!dc || !Unregister(hdc)) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Clear(*dc);
    return TRUE;
}

HDC GetDC(HWND hWnd) {
    // A null window yields a new DC on the screen surface on each call. Window DCs come only from
    // the hook and fail without one.
    if (!hWnd) return CreateSurfaceDc(ScreenSurface(), POINT{0, 0}, nullptr);
    WindowDcHook hook = g_windowDcHook.load();
    if (!hook) {
        SetError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return hook(hWnd);
}

int ReleaseDC(HWND hWnd, HDC hDC) {
    auto dc = LookupAs<Dc>(hDC, Kind::Dc);
    // Memory DCs are refused here and are freed with DeleteDC. No error code is set on failure.
    if (!dc || dc->memory || !Unregister(hDC)) return 0;
    Clear(*dc);
    return 1;
}

int SaveDC(HDC hdc) {
    auto dc = GetDcObject(hdc);
    if (!dc) return 0;
    std::lock_guard<std::mutex> g(dc->lock);
    // Returns the new depth, which is the positive number RestoreDC takes for this state.
    dc->saved.push_back(dc->st);
    return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int nSavedDC) {
    auto dc = GetDcObject(hdc);
    if (!dc) return FALSE;
    std::lock_guard<std::mutex> g(dc->lock);
    long long n = static_cast<long long>(dc->saved.size());
    // Positive numbers count from 1 at the oldest saved state, and negative ones count back from
    // the newest. With three saved, 2 gives index 1 and -1 gives index 2. The chosen state becomes
    // current, and it and every later one are dropped, so restoring index 1 leaves one saved
    // state.
    long long index = nSavedDC < 0 ? n + nSavedDC : static_cast<long long>(nSavedDC) - 1;
    if (nSavedDC == 0 || index < 0 || index >= n) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    dc->st = dc->saved[static_cast<size_t>(index)];
    dc->saved.resize(static_cast<size_t>(index));
    dc->InvalidateClip();
    return TRUE;
}

namespace {

template <class T>
HGDIOBJ Swap(Dc& dc, Sel<T>& slot, const std::shared_ptr<Object>& o) {
    auto p = std::static_pointer_cast<T>(o);
    if (!AcquireSelection(p.get(), &dc)) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HGDIOBJ old = slot ? slot->handle : nullptr;
    slot = Sel<T>::Adopt(std::move(p));
    return old;
}

}  // namespace

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
    auto dc = GetDcObject(hdc);
    if (!dc) return nullptr;
    auto o = Lookup(h);
    if (!o) {
        SetError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Regions go to SelectClipRgn before the DC lock is taken, since that function locks the DC
    // itself. Its complexity value is returned in the handle.
    if (o->kind == Kind::Region)
        return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(SelectClipRgn(hdc, static_cast<HRGN>(h))));
    std::lock_guard<std::mutex> g(dc->lock);
    switch (o->kind) {
        case Kind::Bitmap: {
            // Bitmaps can be selected only into memory DCs. A new bitmap can change the surface
            // size, so the cached clip is dropped.
            if (!dc->memory) {
                SetError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
            HGDIOBJ old = Swap(*dc, dc->st.bitmap, o);
            dc->InvalidateClip();
            return old;
        }
        case Kind::Brush:
            return Swap(*dc, dc->st.brush, o);
        case Kind::Pen:
            return Swap(*dc, dc->st.pen, o);
        case Kind::Font:
            return Swap(*dc, dc->st.font, o);
        default:
            SetError(ERROR_INVALID_HANDLE);
            return nullptr;
    }
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
    auto dc = GetDcObject(hdc);
    if (!dc) return nullptr;
    std::lock_guard<std::mutex> g(dc->lock);
    Object* o = nullptr;
    switch (type) {
        case OBJ_BITMAP:
            o = dc->st.bitmap.get();
            break;
        case OBJ_BRUSH:
            o = dc->st.brush.get();
            break;
        case OBJ_PEN:
            o = dc->st.pen.get();
            break;
        case OBJ_FONT:
            o = dc->st.font.get();
            break;
        default:
            break;
    }
    // An unknown type and an empty slot both fail with ERROR_INVALID_PARAMETER.
    if (!o) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return o->handle;
}

int GetDeviceCaps(HDC hdc, int index) {
    if (!GetDcObject(hdc)) return 0;
    // Returns fixed values for every valid DC, whatever its surface.
    switch (index) {
        case HORZRES:
            return kScreenWidth;
        case VERTRES:
            return kScreenHeight;
        case BITSPIXEL:
            return 32;
        case PLANES:
            return 1;
        case LOGPIXELSX:
        case LOGPIXELSY:
            return 96;
        default:
            return 0;
    }
}

namespace {

// A field of a DC's state read, or swapped for a new value, under the DC's lock; `fail` for a bad handle.
template <class T>
T GetState(HDC hdc, T DcState::*field, T fail) {
    auto dc = GetDcObject(hdc);
    if (!dc) return fail;
    std::lock_guard<std::mutex> g(dc->lock);
    return dc->st.*field;
}

template <class T>
T SwapState(HDC hdc, T DcState::*field, T value, T fail) {
    auto dc = GetDcObject(hdc);
    if (!dc) return fail;
    std::lock_guard<std::mutex> g(dc->lock);
    return std::exchange(dc->st.*field, value);
}

}  // namespace

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    // Colours are stored with the top byte cleared. The previous colour is returned, or
    // CLR_INVALID for a bad handle.
    return SwapState<COLORREF>(hdc, &DcState::textColor, color & 0xFFFFFF, CLR_INVALID);
}

COLORREF GetTextColor(HDC hdc) { return GetState<COLORREF>(hdc, &DcState::textColor, CLR_INVALID); }

COLORREF SetBkColor(HDC hdc, COLORREF color) {
    return SwapState<COLORREF>(hdc, &DcState::bkColor, color & 0xFFFFFF, CLR_INVALID);
}

COLORREF GetBkColor(HDC hdc) { return GetState<COLORREF>(hdc, &DcState::bkColor, CLR_INVALID); }

int SetBkMode(HDC hdc, int mode) {
    if (mode != TRANSPARENT && mode != OPAQUE) {
        // An unknown mode on a valid DC sets ERROR_INVALID_PARAMETER. For an invalid handle,
        // GetDcObject has already set ERROR_INVALID_HANDLE.
        if (GetDcObject(hdc)) SetError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return SwapState(hdc, &DcState::bkMode, mode, 0);
}

int GetBkMode(HDC hdc) { return GetState(hdc, &DcState::bkMode, 0); }

UINT SetTextAlign(HDC hdc, UINT align) { return SwapState<UINT>(hdc, &DcState::textAlign, align, GDI_ERROR); }

UINT GetTextAlign(HDC hdc) { return GetState<UINT>(hdc, &DcState::textAlign, GDI_ERROR); }

int SelectClipRgn(HDC hdc, HRGN hrgn) {
    auto dc = GetDcObject(hdc);
    if (!dc) return ERROR;
    // The region is copied under its own lock, so later edits to the region object do not change
    // the DC's clip. A null hrgn removes the clip.
    Region copy;
    if (hrgn) {
        auto r = LookupAs<RegionObject>(hrgn, Kind::Region);
        if (!r) {
            SetError(ERROR_INVALID_HANDLE);
            return ERROR;
        }
        std::lock_guard<std::mutex> g(r->lock);
        copy = r->region;
    }
    std::lock_guard<std::mutex> g(dc->lock);
    dc->st.hasClip = hrgn != nullptr;
    dc->st.clip = std::move(copy);
    dc->InvalidateClip();
    // Runs with the DC lock still held; ClipComplexity takes only the surface lock.
    return ClipComplexity(*dc);
}

namespace {

int CombineClip(HDC hdc, int left, int top, int right, int bottom, int op) {
    auto dc = GetDcObject(hdc);
    if (!dc) return ERROR;
    std::lock_guard<std::mutex> g(dc->lock);
    // With no clip yet, the start is a rectangle larger than any surface. AND then leaves just the
    // new rectangle, and DIFF leaves everything outside it. Ordered accepts the corners in either
    // order.
    Region current = dc->st.hasClip ? dc->st.clip : Region(RECT{-kEverything, -kEverything, kEverything, kEverything});
    dc->st.clip = Region::Combine(current, Region(Ordered(left, top, right, bottom)), op);
    dc->st.hasClip = true;
    dc->InvalidateClip();
    return ClipComplexity(*dc);
}

}  // namespace

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
    return CombineClip(hdc, left, top, right, bottom, RGN_AND);
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
    return CombineClip(hdc, left, top, right, bottom, RGN_DIFF);
}

int GetClipBox(HDC hdc, LPRECT lprect) {
    auto dc = GetDcObject(hdc);
    if (!dc) return ERROR;
    if (!lprect) {
        SetError(ERROR_INVALID_PARAMETER);
        return ERROR;
    }
    std::lock_guard<std::mutex> g(dc->lock);
    Surface* s = dc->Target();
    std::lock_guard<std::mutex> sg(s->lock);
    PixelView v = s->View();
    // The bounds are in surface coordinates and are moved back by the origin into DC coordinates.
    // For example, bounds left 110 with origin x 100 gives 10.
    const Region& clip = dc->Clip(v.width, v.height);
    if (clip.Empty()) {
        *lprect = RECT{0, 0, 0, 0};
        return NULLREGION;
    }
    RECT b = clip.Bounds();
    *lprect = RECT{b.left - dc->origin.x, b.top - dc->origin.y, b.right - dc->origin.x, b.bottom - dc->origin.y};
    return clip.Complexity();
}
