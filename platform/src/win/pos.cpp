// Position, size, z-order and visibility of windows, window regions, coordinate mapping and
// hit testing.
#include <algorithm>

#include "win/remote.h"
#include "win/win.h"

namespace qrx::win {
namespace {

// Applies placement changes in two phases. First, under the tree lock, SetPosition works out the
// new rect, restacks the sibling list, invalidates the old area in the parent and the window
// itself, and resizes the retained surface. Then, without the lock, it tells the screen, sends
// WM_WINDOWPOSCHANGED and activates. Sibling lists run front to back, and among top-level windows
// the topmost band comes first; top-level windows owned by another are kept just in front of their
// owner. The public calls forward windows of other programs through remote::Call and otherwise map
// onto SetPosition. The remaining calls map coordinates and find the window under a point.
bool Topmost(HWND h) {
    Window* w = Find(h);
    return w && (w->exStyle & WS_EX_TOPMOST);
}

// Index of the first window below the topmost band.
size_t BandEnd(const std::vector<HWND>& list) {
    // Treats the topmost windows as one block at the front; e.g. topmost, topmost, plain, topmost
    // gives 2.
    size_t i = 0;
    while (i < list.size() && Topmost(list[i])) ++i;
    return i;
}

// Puts w into its sibling list after `after` (or at one of the special places), keeping the
// topmost band in front of the others.
void PlaceAfter(Window* w, HWND after) {
    // w is removed first, so the indices below count only the other siblings, and inserting after
    // `after` works even when w stood in front of it.
    auto& list = SiblingList(w);
    list.erase(std::remove(list.begin(), list.end(), w->hwnd), list.end());
    size_t index = 0;
    // Child windows have no band. HWND_BOTTOM goes to the end; HWND_TOP, both topmost specials and
    // an `after` that is not found all go to the front.
    if (!w->TopLevel()) {
        if (after == HWND_BOTTOM) {
            index = list.size();
        } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
            index = 0;
        } else {
            auto it = std::find(list.begin(), list.end(), after);
            index = it == list.end() ? 0 : static_cast<size_t>(it - list.begin()) + 1;
        }
        list.insert(list.begin() + static_cast<ptrdiff_t>(index), w->hwnd);
        return;
    }
    // A top-level window's topmost bit is set or cleared before the band is measured, so the
    // window lands on the matching side of it.
    if (after == HWND_TOPMOST) {
        w->exStyle |= WS_EX_TOPMOST;
    } else if (after == HWND_NOTOPMOST || after == HWND_BOTTOM) {
        w->exStyle &= ~static_cast<DWORD>(WS_EX_TOPMOST);
    }
    size_t band = BandEnd(list);
    bool topmost = (w->exStyle & WS_EX_TOPMOST) != 0;
    if (after == HWND_BOTTOM) {
        index = list.size();
    } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
        index = topmost ? 0 : band;
    } else {
        auto it = std::find(list.begin(), list.end(), after);
        index = it == list.end() ? (topmost ? 0 : band) : static_cast<size_t>(it - list.begin()) + 1;
        // A position after a named window is clamped into w's own band. E.g. with band 2, a plain
        // w placed after the first window (index 1) moves to 2, and a topmost w placed after index
        // 4 moves to 2.
        index = topmost ? std::min(index, band) : std::max(index, band);
    }
    list.insert(list.begin() + static_cast<ptrdiff_t>(index), w->hwnd);
}

}  // namespace

// Owned windows stay just above their owner (keeping their order); with bandToo they also take the
// owner's topmost band, as a window made topmost or not takes the windows it owns along.
static void RaiseOwned(Window* w, bool bandToo) {
    auto& list = T().top;
    const DWORD band = w->exStyle & WS_EX_TOPMOST;
    std::vector<HWND> owned;
    for (HWND h : list) {
        Window* o = Find(h);
        if (!o || o->owner != w->hwnd) continue;
        // With bandToo, each owned window takes the owner's topmost bit. Without it, owned windows
        // in the other band stay where they are.
        if (bandToo) o->exStyle = (o->exStyle & ~static_cast<DWORD>(WS_EX_TOPMOST)) | band;
        if ((o->exStyle & WS_EX_TOPMOST) == band) owned.push_back(h);
    }
    if (owned.empty()) return;
    // The owned windows are reinserted just before the owner's entry, that is in front of it, in
    // the order they had.
    for (HWND h : owned) list.erase(std::remove(list.begin(), list.end(), h), list.end());
    auto at = std::find(list.begin(), list.end(), w->hwnd);
    list.insert(at, owned.begin(), owned.end());
}

void BringToTop(Window* w) {
    // Moves w to the front of its own band, keeping its topmost bit, and brings its owned windows
    // along in front of it.
    PlaceAfter(w, HWND_TOP);
    if (w->TopLevel()) RaiseOwned(w, false);
}

BOOL SetPosition(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    WINDOWPOS wp{};
    bool changed = false, hide = false, activate = false, topLevel = false;
    {
        TreeLock g(T().lock);
        Window* w = FindOrFail(hwnd);
        if (!w) return FALSE;
        // The desktop and windows being destroyed cannot be placed; the error is
        // ERROR_ACCESS_DENIED.
        if (hwnd == kDesktop || w->destroying) {
            SetError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        topLevel = w->TopLevel();
        const RECT old = w->rect;
        const bool wasVisible = VisibleChain(w);
        const bool ownVisible = (w->style & WS_VISIBLE) != 0;
        // The new rect keeps the old corner under SWP_NOMOVE and the old size under SWP_NOSIZE;
        // otherwise both go through the clamps. E.g. old 10,10-110,60 with SWP_NOMOVE and a
        // clamped size of 200x80 gives 10,10-210,90.
        RECT nr = old;
        if (!(flags & SWP_NOMOVE)) {
            nr.left = ClampCoord(x);
            nr.top = ClampCoord(y);
        }
        LONG width = (flags & SWP_NOSIZE) ? w->Width() : ClampSize(cx);
        LONG height = (flags & SWP_NOSIZE) ? w->Height() : ClampSize(cy);
        nr.right = nr.left + width;
        nr.bottom = nr.top + height;
        bool moved = nr.left != old.left || nr.top != old.top;
        bool sized = width != old.right - old.left || height != old.bottom - old.top;
        // Show and hide count only when they change the window's own WS_VISIBLE bit.
        bool show = (flags & SWP_SHOWWINDOW) && !ownVisible;
        hide = (flags & SWP_HIDEWINDOW) && ownVisible;
        bool zChanged = false;
        if (!(flags & SWP_NOZORDER)) {
            // The z-order counts as changed only if the sibling list or the topmost bit differs
            // afterwards, so placing a window where it already is changes nothing.
            std::vector<HWND> before = SiblingList(w);
            DWORD exBefore = w->exStyle;
            PlaceAfter(w, after);
            if (topLevel) RaiseOwned(w, after == HWND_TOPMOST || after == HWND_NOTOPMOST);
            zChanged = before != SiblingList(w) || exBefore != w->exStyle;
        }
        const bool redraw = !(flags & SWP_NOREDRAW);
        Window* parent = ParentOf(w);
        // The old rect is invalidated in the parent before it is replaced, so the uncovered pixels
        // get repainted; this happens only if the window was visible and redraw is on.
        if (parent && wasVisible && redraw && (moved || sized || hide || zChanged))
            InvalidateTree(parent, Region(old), true, RDW_ALLCHILDREN);
        w->rect = nr;
        if (show) w->style |= WS_VISIBLE;
        if (hide) w->style &= ~static_cast<DWORD>(WS_VISIBLE);
        // The retained surface follows the new size, capped at kMaxSurfaceSide per side, and is
        // resized under its own lock.
        if (sized && w->surface) {
            std::lock_guard<std::mutex> sg(w->surface->lock);
            w->surface->Resize(std::min<LONG>(width, kMaxSurfaceSide), std::min<LONG>(height, kMaxSurfaceSide));
        }
        const bool nowVisible = VisibleChain(w);
        // A window that is no longer visible loses its pending updates. A visible window is fully
        // invalidated when it is shown or resized, and a child window also when it is moved or
        // restacked.
        if (!nowVisible) ClearUpdates(w);
        if (nowVisible && redraw && (show || sized || (parent && (moved || zChanged)))) InvalidateAll(w, true);
        // Activation happens only for a visible top-level window on its own thread, when it is
        // being shown or restacked and SWP_NOACTIVATE is absent.
        activate = topLevel && nowVisible && !(flags & SWP_NOACTIVATE) && (show || !(flags & SWP_NOZORDER)) &&
                   w->thread == GetCurrentThreadId();
        changed = moved || sized || show || hide || zChanged;
        wp.hwnd = hwnd;
        wp.hwndInsertAfter = after;
        wp.x = nr.left;
        wp.y = nr.top;
        wp.cx = width;
        wp.cy = height;
        // The caller's flags are kept, and SWP_NOMOVE, SWP_NOSIZE and SWP_NOZORDER are added for
        // whatever did not actually change.
        wp.flags = flags | (moved ? 0 : SWP_NOMOVE) | (sized ? 0 : SWP_NOSIZE) | (zChanged ? 0 : SWP_NOZORDER);
    }
    // After the lock is released, the screen hears of top-level changes first. WM_WINDOWPOSCHANGED
    // then carries a pointer to the local wp, which stays valid through the synchronous send.
    if (topLevel && changed) CurrentScreen().WindowsChanged();
    if (changed) SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
    if (hide) AfterHidden(hwnd);
    if (activate) ActivateWindow(hwnd, false);
    return TRUE;
}

}  // namespace qrx::win

using namespace qrx::win;
using qrx::SetError;

BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
    // A window of another program goes through the remote Pos operation, and a nonzero answer
    // becomes TRUE.
    if (remote::Foreign(hWnd))
        return remote::Call(remote::Op::Pos, hWnd, reinterpret_cast<LONG_PTR>(hWndInsertAfter), X, Y, cx, cy,
                            static_cast<LONG_PTR>(uFlags))
                   ? TRUE
                   : FALSE;
    return SetPosition(hWnd, hWndInsertAfter, X, Y, cx, cy, uFlags);
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
    // Never restacks or activates. With bRepaint FALSE, SWP_NOREDRAW is added, so neither the old
    // nor the new area is invalidated.
    return SetPosition(hWnd, HWND_TOP, X, Y, nWidth, nHeight,
                       SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW));
}

// Only the z-order changes; SetPosition may still activate the window.
BOOL BringWindowToTop(HWND hWnd) { return SetPosition(hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
    if (remote::Foreign(hWnd)) return remote::Call(remote::Op::Show, hWnd, nCmdShow) ? TRUE : FALSE;
    bool wasVisible = false;
    {
        TreeLock g(T().lock);
        Window* w = FindOrFail(hWnd);
        if (!w || hWnd == kDesktop) return FALSE;
        wasVisible = (w->style & WS_VISIBLE) != 0;
    }
    // Every command except SW_HIDE shows the window. SW_SHOWNA, SW_SHOWNOACTIVATE and command 7
    // show it without activating.
    bool show = nCmdShow != SW_HIDE;
    bool activating = show && nCmdShow != SW_SHOWNA && nCmdShow != SW_SHOWNOACTIVATE && nCmdShow != 7;
    // If visibility would not change, the only effect is that an activating show of a visible
    // top-level window on its own thread activates it. The return value is always the previous
    // visibility.
    if (show == wasVisible) {
        if (show && activating && !GetParent(hWnd) && ThreadOf(hWnd) == GetCurrentThreadId() &&
            IsWindowVisible(hWnd))
            ActivateWindow(hWnd, false);
        return wasVisible ? TRUE : FALSE;
    }
    // WM_SHOWWINDOW goes out before the style changes, with the lock not held.
    SendMessageW(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
    if (!activating) flags |= SWP_NOACTIVATE;
    SetPosition(hWnd, HWND_TOP, 0, 0, 0, 0, flags);
    return wasVisible ? TRUE : FALSE;
}

BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
    if (!lpPoint) return FALSE;
    TreeLock g(T().lock);
    Window* w = FindOrFail(hWnd);
    if (!w) return FALSE;
    POINT o = ScreenOrigin(w);
    // The sum is widened to long long, so ClampCoord clamps it instead of letting it wrap in LONG.
    lpPoint->x = ClampCoord(static_cast<long long>(lpPoint->x) + o.x);
    lpPoint->y = ClampCoord(static_cast<long long>(lpPoint->y) + o.y);
    return TRUE;
}

BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
    if (!lpPoint) return FALSE;
    TreeLock g(T().lock);
    Window* w = FindOrFail(hWnd);
    if (!w) return FALSE;
    POINT o = ScreenOrigin(w);
    lpPoint->x = ClampCoord(static_cast<long long>(lpPoint->x) - o.x);
    lpPoint->y = ClampCoord(static_cast<long long>(lpPoint->y) - o.y);
    return TRUE;
}

int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints) {
    TreeLock g(T().lock);
    POINT from{0, 0}, to{0, 0};
    // A null or desktop handle stands for screen coordinates, with origin 0,0.
    if (hWndFrom && hWndFrom != kDesktop) {
        Window* w = FindOrFail(hWndFrom);
        if (!w) return 0;
        from = ScreenOrigin(w);
    }
    if (hWndTo && hWndTo != kDesktop) {
        Window* w = FindOrFail(hWndTo);
        if (!w) return 0;
        to = ScreenOrigin(w);
    }
    // E.g. a from origin of 100,50 and a to origin of 30,20 give offsets 70,30.
    LONG dx = from.x - to.x, dy = from.y - to.y;
    if (lpPoints) {
        for (UINT i = 0; i < cPoints; ++i) {
            lpPoints[i].x = ClampCoord(static_cast<long long>(lpPoints[i].x) + dx);
            lpPoints[i].y = ClampCoord(static_cast<long long>(lpPoints[i].y) + dy);
        }
    }
    // The error is cleared because 0 is also a valid result, when both offsets are 0. The offsets
    // are packed as 16-bit words, x low and y high.
    SetError(ERROR_SUCCESS);
    return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

HWND WindowFromPoint(POINT Point) {
    TreeLock g(T().lock);
    // Top-level windows are tried front to back. The first visible one whose rect and shape
    // contain the point wins.
    for (HWND h : T().top) {
        Window* w = Find(h);
        if (!w || !(w->style & WS_VISIBLE) || w->destroying) continue;
        // The point is made relative to the window's corner, which is where the shape region has
        // its origin.
        POINT p{Point.x - w->rect.left, Point.y - w->rect.top};
        if (p.x < 0 || p.y < 0 || p.x >= w->Width() || p.y >= w->Height()) continue;
        if (w->hasRegion && !w->region.Contains(p.x, p.y)) continue;
        // Hidden and disabled children are passed over for the window behind them.
        return DeepestAt(w, p, true)->hwnd;
    }
    return nullptr;
}

HWND ChildWindowFromPoint(HWND hWndParent, POINT Point) {
    TreeLock g(T().lock);
    Window* w = FindOrFail(hWndParent);
    if (!w) return nullptr;
    // Point is in the parent's client coordinates. A point outside the client area gives null, and
    // a point over no child gives the parent itself.
    if (Point.x < 0 || Point.y < 0 || Point.x >= w->ClientWidth() || Point.y >= w->ClientHeight()) return nullptr;
    Window* c = FindChildAt(w, Point, false, false);
    return c ? c->hwnd : hWndParent;
}

int SetWindowRgn(HWND hWnd, HRGN hRgn, BOOL bRedraw) {
    Region shape;
    // A null handle removes the shape. The handle is read before the tree lock is taken.
    if (hRgn) {
        auto object = qrx::gdi::LookupAs<qrx::gdi::RegionObject>(hRgn, qrx::gdi::Kind::Region);
        if (!object) {
            SetError(ERROR_INVALID_HANDLE);
            return 0;
        }
        std::lock_guard<std::mutex> g(object->lock);
        shape = object->region;
    }
    bool topLevel = false;
    {
        TreeLock g(T().lock);
        Window* w = FindOrFail(hWnd);
        if (!w) return 0;
        if (hWnd == kDesktop) {
            SetError(ERROR_ACCESS_DENIED);
            return 0;
        }
        topLevel = w->TopLevel();
        bool visible = VisibleChain(w);
        Window* parent = ParentOf(w);
        w->hasRegion = hRgn != nullptr;
        w->region = shape;
        // Redraw invalidates the window's rect in the parent, which reaches the window itself
        // through the child walk; a top-level window invalidates itself.
        if (visible && bRedraw) {
            if (parent)
                InvalidateTree(parent, Region(w->rect), true, RDW_ALLCHILDREN);
            else
                InvalidateAll(w, true);
        }
    }
    // The window keeps its own copy; the handle was handed over to it.
    if (hRgn) DeleteObject(hRgn);
    // Only top-level changes are reported to the screen; a remote screen republishes them, rgn
    // lines included.
    if (topLevel) CurrentScreen().WindowsChanged();
    return 1;
}
