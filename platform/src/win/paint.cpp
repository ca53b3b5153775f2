// Update regions, WM_PAINT and the window DCs. Every top-level window draws on its own retained
// surface; a child draws into its top-level window's surface, clipped to what of it is visible.
#include <cstring>

#include "win/win.h"

namespace qrx::win {
namespace {

// Each window keeps a pending update region in client coordinates, and this code turns that region
// into painting. Invalidation and validation walk the child tree, carrying each piece into a
// child's coordinates through the child's rect. AddUpdate and RemoveUpdate move the owning
// thread's paint count only when a window's region goes from empty to non-empty or back.
// VisibleRegion works in surface coordinates: it intersects the window with each ancestor's client
// area and subtracts siblings in front and, when asked, its children. BeginPaint takes and clears
// the update region, builds a clipped surface DC, and sends the frame and erase messages once the
// tree lock is released. PaintNow likewise sends WM_PAINT outside the lock.
Region And(const Region& a, const Region& b) { return Region::Combine(a, b, RGN_AND); }
Region Diff(const Region& a, const Region& b) { return Region::Combine(a, b, RGN_DIFF); }

// The pixels a window covers in its top-level surface, given its parent's client origin there.
Region Area(const Window* w, POINT parentOrigin) {
    RECT r = w->rect;
    OffsetRect(&r, parentOrigin.x, parentOrigin.y);
    Region area(r);
    // The shape is stored relative to the window's own top-left corner, so it is moved by the
    // offset rect's corner before the intersection; e.g. a rect at 10,20 under parent origin 5,5
    // shifts the shape by 15,25.
    if (w->hasRegion) {
        Region shape = w->region;
        shape.Offset(r.left, r.top);
        area = And(area, shape);
    }
    return area;
}

// Reads the region behind a GDI handle while holding that object's lock; returns false and leaves
// out untouched when the handle does not resolve to a region object.
bool CopyRegionOf(HRGN h, Region& out) {
    auto object = gdi::LookupAs<gdi::RegionObject>(h, gdi::Kind::Region);
    if (!object) return false;
    std::lock_guard<std::mutex> g(object->lock);
    out = object->region;
    return true;
}

// The client area of what a window covers, given its parent's client origin in the surface.
Region ClientArea(const Window* w, POINT parentOrigin) {
    Region area = Area(w, parentOrigin);
    // When Framed is false the whole area counts as client; otherwise ClientPlace, moved by the
    // same parent origin, cuts it down.
    if (!Framed(w->style)) return area;
    RECT c = ClientPlace(w);
    OffsetRect(&c, parentOrigin.x, parentOrigin.y);
    return And(area, Region(c));
}

// Where a window's parent has its client origin in the top-level surface.
POINT ParentOrigin(const Window* w) {
    POINT o = SurfaceOrigin(w);
    RECT i = w->Insets();
    // The parent's client origin is this window's own client origin, less its insets and its
    // position in the parent; e.g. origin 40,60, insets 2,20 and rect corner 30,30 give 8,10.
    return POINT{o.x - i.left - w->rect.left, o.y - i.top - w->rect.top};
}

// A DC on a window's surface limited to clip (surface coordinates), at the client origin or, for
// the whole window, at its corner; tree lock held.
HDC SurfaceDc(Window* w, const Region& clip, bool wholeWindow = false) {
    // Returns nullptr when the window has no root or the root has no surface yet, and callers pass
    // that on as failure.
    Window* top = Root(w);
    if (!top || !top->surface) return nullptr;
    POINT o = SurfaceOrigin(w);
    // For the whole window, the origin moves back from the client corner to the window corner by
    // the insets; e.g. client origin 12,40 with insets 2,30 gives 10,10.
    if (wholeWindow) {
        RECT i = w->Insets();
        o = POINT{o.x - i.left, o.y - i.top};
    }
    return gdi::CreateSurfaceDc(top->surface, o, &clip);
}

// Serves as the GDI window-DC hook. The desktop gets an unclipped DC on the screen surface; any
// other window gets one at its client origin, clipped to its visible client area less its children
// when it has WS_CLIPCHILDREN.
HDC WindowDc(HWND hwnd) {
    TreeLock g(T().lock);
    Window* w = FindOrFail(hwnd);
    if (!w) return nullptr;
    if (hwnd == kDesktop) return gdi::CreateSurfaceDc(gdi::ScreenSurface(), POINT{0, 0}, nullptr);
    return SurfaceDc(w, VisibleRegion(w, true));
}

// This global object's constructor registers WindowDc as the GDI window-DC hook during static
// initialization.
struct HookInstaller {
    HookInstaller() { gdi::SetWindowDcHook(&WindowDc); }
} g_hookInstaller;

// Removes client, given in w's client coordinates, from w's update region, and with RDW_NOERASE
// also drops the pending erase. With RDW_ALLCHILDREN it recurses into every child, hidden ones
// included, without skipping empty pieces.
void ValidateTree(Window* w, const Region& client, UINT flags) {
    RemoveUpdate(w, &client);
    if (flags & RDW_NOERASE) w->erase = false;
    if (!(flags & RDW_ALLCHILDREN)) return;
    for (HWND h : w->children) {
        Window* c = Find(h);
        if (!c) continue;
        // The piece over the child is moved into the child's coordinates; e.g. client 0,0-100,100
        // and a 40x40 child at 20,30 give 20,30-60,70, which becomes 0,0-40,40.
        Region cr = And(client, Region(c->rect));
        cr.Offset(-c->rect.left, -c->rect.top);
        ValidateTree(c, cr, flags);
    }
}

// Sends WM_PAINT to each window of the subtree with something to paint, parents first.
void PaintNow(HWND hwnd, bool children) {
    std::vector<HWND> pending;
    {
        TreeLock g(T().lock);
        Window* w = Find(hwnd);
        if (!w) return;
        std::vector<Window*> tree;
        if (children)
            CollectTree(w, tree);
        else
            tree.push_back(w);
        // Only handles are gathered under the lock. WM_PAINT is sent after the lock is released,
        // because the window procedure calls BeginPaint, which takes the tree lock again.
        for (Window* x : tree)
            if (!x->update.Empty()) pending.push_back(x->hwnd);
    }
    // Each window is looked up again before the send, because painting a parent may have destroyed
    // or validated it; such windows are skipped.
    for (HWND h : pending) {
        bool still = false;
        {
            TreeLock g(T().lock);
            Window* w = Find(h);
            still = w && !w->update.Empty();
        }
        if (still) SendMessageW(h, WM_PAINT, 0, 0);
    }
}

}  // namespace

// The result is in the surface coordinates of w's top-level window. The desktop gets its own rect,
// and a window whose chain is not visible gets an empty region. With wholeWindow the starting
// region is the full area, frame included; otherwise it is the client area.
Region VisibleRegion(const Window* w, bool clipChildren, bool wholeWindow) {
    if (w->hwnd == kDesktop) return Region(w->rect);
    if (!VisibleChain(w)) return Region();
    POINT o = SurfaceOrigin(w);
    // A top-level window's parent origin puts it at 0,0 of its surface.
    Region visible = wholeWindow ? Area(w, ParentOrigin(w)) : ClientArea(w, ParentOrigin(w));
    const Window* node = w;
    // Walks up to the top level. At each step it clips to the parent's client area and subtracts
    // the visible, non-destroying siblings listed before the current node, the list being ordered
    // front to back.
    while (node->parent) {
        const Window* p = ParentOf(node);
        if (!p) break;
        // p's client origin is the parent origin of its children, so Area places each sibling in
        // surface coordinates.
        POINT po = SurfaceOrigin(p);
        // Children show only in their parent's client area.
        visible = And(visible, ClientArea(p, ParentOrigin(p)));
        // Siblings in front cover it.
        for (HWND s : p->children) {
            if (s == node->hwnd) break;
            const Window* sw = Find(s);
            if (!sw || !(sw->style & WS_VISIBLE) || sw->destroying) continue;
            visible = Diff(visible, Area(sw, po));
        }
        node = p;
    }
    // Only direct children are cut out, and only when the caller asks and w has WS_CLIPCHILDREN; o
    // serves as their parent origin.
    if (clipChildren && (w->style & WS_CLIPCHILDREN)) {
        for (HWND h : w->children) {
            const Window* c = Find(h);
            if (!c || !(c->style & WS_VISIBLE) || c->destroying) continue;
            visible = Diff(visible, Area(c, o));
        }
    }
    return visible;
}

// Cuts client to the client rectangle before adding it; e.g. 90,90-200,200 on a 100x100 client
// adds 90,90-100,100. Nothing is recorded for the desktop or a window whose chain is not visible.
void AddUpdate(Window* w, const Region& client, bool erase) {
    if (w->hwnd == kDesktop || !VisibleChain(w)) return;
    Region r = And(client, Region(RECT{0, 0, w->ClientWidth(), w->ClientHeight()}));
    if (r.Empty()) return;
    bool had = !w->update.Empty();
    w->update = Region::Combine(w->update, r, RGN_OR);
    if (erase) w->erase = true;
    // The thread's paint count rises only on the change from empty to non-empty, matching the
    // single decrement in RemoveUpdate.
    if (!had) AdjustPaintCount(w->thread, +1);
}

// A null client clears everything. Returning early on an empty region means the paint count is
// never decremented twice for one window.
void RemoveUpdate(Window* w, const Region* client) {
    if (w->update.Empty()) return;
    if (client)
        w->update = Diff(w->update, *client);
    else
        w->update.Clear();
    if (w->update.Empty()) {
        w->erase = false;
        AdjustPaintCount(w->thread, -1);
    }
}

void InvalidateTree(Window* w, const Region& client, bool erase, UINT flags) {
    AddUpdate(w, client, erase);
    // RDW_ALLCHILDREN always reaches the children. Without it, children follow only when
    // RDW_NOCHILDREN is absent and the window lacks WS_CLIPCHILDREN.
    bool children = (flags & RDW_ALLCHILDREN) || (!(flags & RDW_NOCHILDREN) && !(w->style & WS_CLIPCHILDREN));
    if (!children) return;
    for (HWND h : w->children) {
        Window* c = Find(h);
        // Unlike ValidateTree, this skips hidden children and children the region does not touch.
        if (!c || !(c->style & WS_VISIBLE)) continue;
        Region cr = And(client, Region(c->rect));
        if (cr.Empty()) continue;
        cr.Offset(-c->rect.left, -c->rect.top);
        InvalidateTree(c, cr, erase, flags);
    }
}

// Marks the frame for WM_NCPAINT when the window is framed and visible, then invalidates the whole
// client area and every visible descendant it overlaps, whatever the clip-children style.
void InvalidateAll(Window* w, bool erase) {
    if (Framed(w->style) && VisibleChain(w)) w->frameDirty = true;
    InvalidateTree(w, Region(RECT{0, 0, w->ClientWidth(), w->ClientHeight()}), erase, RDW_ALLCHILDREN);
}

// Drops the pending updates of the whole subtree. Going through RemoveUpdate keeps each thread's
// paint count correct.
void ClearUpdates(Window* w) {
    std::vector<Window*> tree;
    CollectTree(w, tree);
    for (Window* x : tree) RemoveUpdate(x, nullptr);
}

// Scans the top-level windows in list order, and each subtree in CollectTree order, for the first
// window of thread that has a pending update. A non-null filter restricts the match to that one
// window.
Window* FindPaintWindow(DWORD thread, HWND filter) {
    std::vector<Window*> tree;
    for (HWND h : T().top) {
        Window* w = Find(h);
        if (!w) continue;
        tree.clear();
        CollectTree(w, tree);
        for (Window* x : tree)
            if (x->thread == thread && !x->update.Empty() && (!filter || filter == x->hwnd)) return x;
    }
    return nullptr;
}

}  // namespace qrx::win

using namespace qrx::win;
using qrx::SetError;

HDC GetWindowDC(HWND hWnd) {
    {
        TreeLock g(T().lock);
        Window* w = FindOrFail(hWnd);
        if (!w) return nullptr;
        // A framed window other than the desktop gets a DC at its window corner, clipped to its
        // whole visible area. Every other case falls back to GetDC after the lock scope ends.
        if (hWnd != kDesktop && Framed(w->style)) return SurfaceDc(w, VisibleRegion(w, true, true), true);
    }
    return GetDC(hWnd);
}

HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
    if (!lpPaint) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Zeroing first means every early return leaves a PAINTSTRUCT with a null hdc and an empty
    // rcPaint.
    std::memset(lpPaint, 0, sizeof *lpPaint);
    HDC dc = nullptr;
    bool erase = false;
    bool frame = false;
    {
        TreeLock g(T().lock);
        Window* w = FindOrFail(hWnd);
        if (!w || hWnd == kDesktop) return nullptr;
        frame = w->frameDirty;
        w->frameDirty = false;
        // The update region is taken now, so whatever is invalidated while painting is painted again.
        Region update = w->update;
        erase = w->erase;
        RemoveUpdate(w, nullptr);
        // The taken region is moved from client to surface coordinates and intersected with what
        // is visible, so drawing reaches only pixels that are both invalid and uncovered.
        POINT o = SurfaceOrigin(w);
        update.Offset(o.x, o.y);
        Region clip = Region::Combine(VisibleRegion(w, true), update, RGN_AND);
        dc = SurfaceDc(w, clip);
        if (!dc) return nullptr;
        // rcPaint goes back to client coordinates; e.g. clip bounds 50,70-90,100 with origin 40,60
        // give 10,10-50,40. An empty clip leaves rcPaint all zero.
        if (!clip.Empty()) {
            lpPaint->rcPaint = clip.Bounds();
            OffsetRect(&lpPaint->rcPaint, -o.x, -o.y);
        }
    }
    lpPaint->hdc = dc;
    // Both messages are sent after the lock is released. fErase is TRUE when the WM_ERASEBKGND
    // handler returned 0, so the caller still has to clear the background.
    if (frame) SendMessageW(hWnd, WM_NCPAINT, 1, 0);
    if (erase) lpPaint->fErase = SendMessageW(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
    return dc;
}

BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) {
    // Only the DC is released. BeginPaint already emptied the update region, so nothing is
    // validated here, and the result is TRUE even for a null PAINTSTRUCT.
    if (lpPaint && lpPaint->hdc) ReleaseDC(hWnd, lpPaint->hdc);
    return TRUE;
}

BOOL RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags) {
    std::vector<HWND> targets;
    {
        TreeLock g(T().lock);
        // A null or desktop target means every top-level window, and RDW_ALLCHILDREN is forced on.
        if (!hWnd || hWnd == kDesktop) {
            targets = T().top;
            flags |= RDW_ALLCHILDREN;
        } else {
            if (!FindOrFail(hWnd)) return FALSE;
            targets.push_back(hWnd);
        }
        Region given;
        bool haveGiven = false;
        // The region handle wins over the rectangle. With neither, each target uses its whole
        // client rectangle in the loop.
        if (hrgnUpdate) {
            if (!CopyRegionOf(hrgnUpdate, given)) {
                SetError(ERROR_INVALID_HANDLE);
                return FALSE;
            }
            haveGiven = true;
        } else if (lprcUpdate) {
            given = Region(qrx::gdi::Ordered(lprcUpdate->left, lprcUpdate->top, lprcUpdate->right, lprcUpdate->bottom));
            haveGiven = true;
        }
        for (HWND h : targets) {
            Window* w = Find(h);
            if (!w) continue;
            Region r = haveGiven ? given : Region(RECT{0, 0, w->ClientWidth(), w->ClientHeight()});
            // The frame is marked only when both RDW_INVALIDATE and RDW_FRAME are set and the
            // window is framed.
            if ((flags & (RDW_INVALIDATE | RDW_FRAME)) == (RDW_INVALIDATE | RDW_FRAME) && Framed(w->style))
                w->frameDirty = true;
            // Invalidation runs before validation, so when both flags are given the region ends up
            // valid.
            if (flags & RDW_INVALIDATE) InvalidateTree(w, r, (flags & RDW_ERASE) != 0, flags);
            if (flags & RDW_VALIDATE) ValidateTree(w, r, flags);
        }
    }
    // RDW_ERASENOW is handled like RDW_UPDATENOW: WM_PAINT goes out after the lock is released, to
    // the whole subtree only with RDW_ALLCHILDREN.
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) {
        for (HWND h : targets) PaintNow(h, (flags & RDW_ALLCHILDREN) != 0);
    }
    return TRUE;
}

BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
    return RedrawWindow(hWnd, lpRect, nullptr, RDW_INVALIDATE | (bErase ? RDW_ERASE : 0));
}

BOOL InvalidateRgn(HWND hWnd, HRGN hRgn, BOOL bErase) {
    return RedrawWindow(hWnd, nullptr, hRgn, RDW_INVALIDATE | (bErase ? RDW_ERASE : 0));
}

BOOL ValidateRect(HWND hWnd, const RECT* lpRect) {
    if (!hWnd) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // ValidateTree looks only at RDW_ALLCHILDREN, so without it this validates the window alone.
    return RedrawWindow(hWnd, lpRect, nullptr, RDW_VALIDATE | RDW_NOCHILDREN);
}

BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase) {
    bool empty = true;
    HDC dc = nullptr;
    {
        TreeLock g(T().lock);
        Window* w = FindOrFail(hWnd);
        if (!w) return FALSE;
        empty = w->update.Empty();
        // The bounds are in client coordinates, the same coordinates the update region uses.
        if (lpRect) *lpRect = empty ? RECT{0, 0, 0, 0} : w->update.Bounds();
        // With bErase and a pending erase, WM_ERASEBKGND is sent now through a DC clipped the way
        // BeginPaint clips, and the erase flag is cleared. The update region itself stays for
        // WM_PAINT.
        if (!empty && bErase && w->erase) {
            POINT o = SurfaceOrigin(w);
            Region update = w->update;
            update.Offset(o.x, o.y);
            dc = SurfaceDc(w, Region::Combine(VisibleRegion(w, true), update, RGN_AND));
            w->erase = false;
        }
    }
    if (dc) {
        SendMessageW(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        ReleaseDC(hWnd, dc);
    }
    return empty ? FALSE : TRUE;
}

BOOL UpdateWindow(HWND hWnd) {
    // Accepts only this program's windows, and paints the whole subtree at once, parents before
    // children.
    if (!LocalWindow(hWnd)) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    PaintNow(hWnd, true);
    return TRUE;
}
