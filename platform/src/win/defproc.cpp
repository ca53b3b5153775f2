// The default window procedure, the caption drag, the modal loop helper, system metrics,
// system colours and the work area.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "qrx/dialog.h"
#include "win/win.h"

namespace qrx::win {
namespace {

// Colour indices run from 0 to this count minus one; EraseBackground also reads any class brush
// value from 1 up to this count as such an index plus one.
constexpr int kColorCount = 27;

// Indexed directly by the COLOR_ constant, so the order of the entries must follow those constants
// exactly.
const COLORREF kSysColors[kColorCount] = {
    RGB(200, 200, 200),  // COLOR_SCROLLBAR
    RGB(0, 0, 0),        // COLOR_BACKGROUND
    RGB(0, 0, 128),      // COLOR_ACTIVECAPTION
    RGB(128, 128, 128),  // COLOR_INACTIVECAPTION
    RGB(192, 192, 192),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(192, 192, 192),  // COLOR_ACTIVEBORDER
    RGB(192, 192, 192),  // COLOR_INACTIVEBORDER
    RGB(128, 128, 128),  // COLOR_APPWORKSPACE
    RGB(0, 0, 128),      // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(192, 192, 192),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(192, 192, 192),  // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(0, 0, 0),        // COLOR_3DDKSHADOW
    RGB(224, 224, 224),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
    RGB(192, 192, 192),  // COLOR_STATIC
    RGB(0, 0, 0),        // COLOR_STATICTEXT
};

// Builds one brush per table colour on first call; the static initialiser runs once even when
// threads race, and the array is never freed, so the handles stay valid for the whole process.
HBRUSH* SysBrushes() {
    static HBRUSH* brushes = [] {
        auto* list = new HBRUSH[kColorCount];
        for (int i = 0; i < kColorCount; ++i) {
            list[i] = CreateSolidBrush(kSysColors[i]);
            // Like stock objects, they outlive any DeleteObject.
            if (auto o = gdi::Lookup(list[i])) o->stock = true;
        }
        return list;
    }();
    return brushes;
}

// Erases with the class brush; a brush value up to the colour count is a colour index + 1.
LRESULT EraseBackground(HWND hwnd, HDC dc) {
    HBRUSH brush = nullptr;
    RECT client{0, 0, 0, 0};
    {
        TreeLock g(T().lock);
        Window* w = Find(hwnd);
        if (!w || !w->cls) return 0;
        brush = w->cls->background;
        client = RECT{0, 0, w->ClientWidth(), w->ClientHeight()};
    }
    if (!brush) return 0;
    uintptr_t value = reinterpret_cast<uintptr_t>(brush);
    if (value <= static_cast<uintptr_t>(kColorCount)) {
        if (value == 0) return 0;
        brush = GetSysColorBrush(static_cast<int>(value - 1));
    }
    return FillRect(dc, &client, brush) ? 1 : 0;
}

// Edit and list box controls get the window colours; button, dialog, message box and scroll bar
// messages get the button-face colours; static and any other message get the static colours. The
// returned brush is the shared system brush for the background.
LRESULT ControlColor(UINT msg, HDC dc) {
    bool window = msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX;
    int back = window ? COLOR_WINDOW : COLOR_STATIC;
    int text = window ? COLOR_WINDOWTEXT : COLOR_STATICTEXT;
    if (msg == WM_CTLCOLORBTN || msg == WM_CTLCOLORDLG || msg == WM_CTLCOLORMSGBOX || msg == WM_CTLCOLORSCROLLBAR) {
        back = COLOR_BTNFACE;
        text = COLOR_BTNTEXT;
    }
    SetTextColor(dc, GetSysColor(text));
    SetBkColor(dc, GetSysColor(back));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(back));
}

// The border and caption bar of a captioned window, in the message box's colours; the window's
// text in the system font.
void DrawFrame(HWND hwnd) {
    std::u16string text;
    LONG width = 0, height = 0;
    {
        TreeLock g(T().lock);
        Window* w = Find(hwnd);
        if (!w || !Framed(w->style)) return;
        text = w->text;
        width = w->Width();
        height = w->Height();
    }
    HDC dc = GetWindowDC(hwnd);
    if (!dc) return;
    RECT caption{kBorder, kBorder, std::max<LONG>(kBorder, width - kBorder), kBorder + kCaptionBar};
    FillRect(dc, &caption, GetSysColorBrush(COLOR_ACTIVECAPTION));
    // With the null brush, Rectangle draws only the black outline and leaves the caption fill
    // intact.
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    SelectObject(dc, GetStockObject(BLACK_PEN));
    Rectangle(dc, 0, 0, width, height);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
    // The title is inset 8 pixels on the left and 4 on the right inside the caption bar.
    RECT title{caption.left + 8, caption.top, caption.right - 4, caption.bottom};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &title,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    ReleaseDC(hwnd, dc);
}

// Moves the window with the pen until it is lifted, from the pen-down being handled.
void CaptionDrag(HWND hwnd) {
    HWND top = nullptr;
    POINT origin{0, 0};
    {
        TreeLock g(T().lock);
        Window* w = Root(Find(hwnd));
        if (!w || w->thread != GetCurrentThreadId()) return;
        top = w->hwnd;
        origin = POINT{w->rect.left, w->rect.top};
    }
    DWORD pos = GetMessagePos();
    // Casting to SHORT sign-extends each half, so a negative coordinate stays negative.
    POINT start{static_cast<SHORT>(LOWORD(pos)), static_cast<SHORT>(HIWORD(pos))};
    SetCapture(top);
    MSG m;
    for (;;) {
        // Losing capture to anyone else, for instance through WM_CANCELMODE, ends the drag.
        if (GetCapture() != top) break;
        BOOL r = GetMessageW(&m, nullptr, 0, 0);
        if (r == 0) {
            // WM_QUIT is posted again so the enclosing message loop also sees it and ends.
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        if (r < 0) break;
        if (m.message == WM_MOUSEMOVE || m.message == WM_LBUTTONUP) {
            SetWindowPos(top, nullptr, origin.x + (m.pt.x - start.x), origin.y + (m.pt.y - start.y), 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            if (m.message == WM_LBUTTONUP) break;
            continue;
        }
        // Messages other than pen moves are dispatched as usual, so other windows keep painting
        // during the drag.
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    if (GetCapture() == top) ReleaseCapture();
}

}  // namespace
}  // namespace qrx::win

using namespace qrx::win;
using qrx::SetError;

namespace qrx {

// Disables the owner's top-level window while the loop runs and re-enables it afterwards, but only
// if this call disabled it and the window still exists. With no ended flag it runs until WM_QUIT
// or an error. Returns false only when WM_QUIT arrived, after posting it again for the outer loop.
bool RunModalLoop(HWND owner, const volatile bool* ended, HWND dialog) {
    HWND top = nullptr;
    if (owner) {
        TreeLock g(T().lock);
        if (Window* w = Root(Find(owner))) top = w->hwnd;
    }
    // EnableWindow returns FALSE when the window was enabled before the call, so only that case
    // counts as disabled here.
    bool disabled = top && IsWindowEnabled(top) && EnableWindow(top, FALSE) == FALSE;
    bool quit = false;
    MSG m;
    while (!ended || !*ended) {
        BOOL r = GetMessageW(&m, nullptr, 0, 0);
        if (r == 0) {
            quit = true;
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        if (r < 0) break;
        // The dialog gets the first look at each message, which gives it keyboard navigation
        // between its controls.
        if (dialog && IsDialogMessageW(dialog, &m)) continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    if (disabled && IsWindow(top)) EnableWindow(top, TRUE);
    return !quit;
}

}  // namespace qrx

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    switch (Msg) {
        case WM_CLOSE:
            DestroyWindow(hWnd);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // BeginPaint and EndPaint validate the update region; without them WM_PAINT would keep
            // coming.
            if (BeginPaint(hWnd, &ps)) EndPaint(hWnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            return EraseBackground(hWnd, reinterpret_cast<HDC>(wParam));
        case WM_SETTEXT: {
            const WCHAR* text = reinterpret_cast<const WCHAR*>(lParam);
            // The stored text is limited to kMaxText characters, and a null text is stored as
            // empty.
            size_t n = std::min(BoundedLength(text, kMaxText), kMaxText);
            bool framed = false;
            {
                TreeLock g(T().lock);
                Window* w = FindOrFail(hWnd);
                if (!w) return FALSE;
                w->text.assign(text ? text : u"", n);
                framed = Framed(w->style);
            }
            // The caption shows the new text at once.
            if (framed) SendMessageW(hWnd, WM_NCPAINT, 1, 0);
            return TRUE;
        }
        case WM_GETTEXT: {
            WCHAR* buffer = reinterpret_cast<WCHAR*>(lParam);
            if (!buffer || wParam == 0) return 0;
            TreeLock g(T().lock);
            Window* w = Find(hWnd);
            if (!w) {
                buffer[0] = 0;
                return 0;
            }
            // One slot is kept for the terminator. Example: text "Hello" with wParam 4 copies
            // "Hel" and returns 3; wParam 1 yields an empty string.
            size_t n = std::min(w->text.size(), static_cast<size_t>(wParam) - 1);
            std::copy_n(w->text.data(), n, buffer);
            buffer[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH: {
            TreeLock g(T().lock);
            Window* w = Find(hWnd);
            return w ? static_cast<LRESULT>(w->text.size()) : 0;
        }
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            return ControlColor(Msg, reinterpret_cast<HDC>(wParam));
        case WM_ACTIVATE:
            // Activation by any means other than deactivation moves the keyboard focus to the
            // window itself.
            if (LOWORD(wParam) != WA_INACTIVE) SetFocus(hWnd);
            return 0;
        case WM_WINDOWPOSCHANGED: {
            auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
            if (!wp) return 0;
            // Both tell of the client area, which the frame of a captioned window surrounds.
            RECT c{wp->x, wp->y, wp->x + wp->cx, wp->y + wp->cy};
            {
                TreeLock g(T().lock);
                if (Window* w = Find(hWnd)) {
                    // Each edge is moved inward by the frame insets, and max keeps the size from
                    // going negative: width 100 with insets of 2 on each side gives a client width
                    // of 96, while a width of 3 gives 0.
                    RECT i = w->Insets();
                    c = RECT{c.left + i.left, c.top + i.top, std::max(c.left + i.left, c.right - i.right),
                             std::max(c.top + i.top, c.bottom - i.bottom)};
                }
            }
            if (!(wp->flags & SWP_NOMOVE)) SendMessageW(hWnd, WM_MOVE, 0, MAKELPARAM(c.left, c.top));
            if (!(wp->flags & SWP_NOSIZE))
                SendMessageW(hWnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.right - c.left, c.bottom - c.top));
            return 0;
        }
        case WM_NCHITTEST: {
            // The point is in signed screen coordinates; an unknown window reports HTNOWHERE.
            TreeLock g(T().lock);
            Window* w = Find(hWnd);
            return w ? NonClientHit(w, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}) : HTNOWHERE;
        }
        case WM_NCPAINT:
            DrawFrame(hWnd);
            return 0;
        case WM_NCLBUTTONDOWN:
            // Only a press on the caption starts a drag; presses on other frame parts are ignored.
            if (wParam == HTCAPTION) CaptionDrag(hWnd);
            return 0;
        case WM_CANCELMODE:
            if (GetCapture() == hWnd) ReleaseCapture();
            return 0;
        default:
            return 0;
    }
}

// Any metric not listed here reports 0.
int GetSystemMetrics(int nIndex) {
    switch (nIndex) {
        case SM_CXSCREEN:
        case SM_CXFULLSCREEN:
            return qrx::gdi::kScreenWidth;
        case SM_CYSCREEN:
        case SM_CYFULLSCREEN:
            return qrx::gdi::kScreenHeight;
        case SM_CXVSCROLL:
        case SM_CYHSCROLL:
            return 13;
        case SM_CYCAPTION:
            return kCaptionBar;
        case SM_CXBORDER:
        case SM_CYBORDER:
            return 1;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME:
        case SM_CXEDGE:
        case SM_CYEDGE:
            return 2;
        case SM_CXICON:
        case SM_CYICON:
            return 32;
        case SM_CXSMICON:
        case SM_CYSMICON:
            return 16;
        case SM_CXDOUBLECLK:
        case SM_CYDOUBLECLK:
            return kDoubleClickSize;
        default:
            return 0;
    }
}

BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni) {
    switch (uiAction) {
        // A null buffer falls through to the invalid-parameter failure.
        case SPI_GETWORKAREA: {
            if (!pvParam) break;
            TreeLock g(T().lock);
            *static_cast<RECT*>(pvParam) = T().workArea;
            return TRUE;
        }
        case SPI_SETWORKAREA: {
            // A null rectangle resets the work area to the whole screen.
            RECT r{0, 0, qrx::gdi::kScreenWidth, qrx::gdi::kScreenHeight};
            if (pvParam) {
                const RECT* given = static_cast<const RECT*>(pvParam);
                RECT screen{0, 0, qrx::gdi::kScreenWidth, qrx::gdi::kScreenHeight};
                r = qrx::gdi::Intersect(*given, screen);
                // The given rectangle must be non-empty and lie wholly inside the screen: one that
                // crosses an edge intersects to a smaller rectangle, fails EqualRect, and the call
                // fails with ERROR_INVALID_PARAMETER.
                if (qrx::gdi::RectEmpty(r) || !EqualRect(&r, given)) break;
            }
            {
                TreeLock g(T().lock);
                T().workArea = r;
            }
            // The broadcast goes out after the tree lock is released, without waiting for the
            // receivers.
            if (fWinIni & SPIF_SENDCHANGE) SendNotifyMessageW(HWND_BROADCAST, WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
            return TRUE;
        }
        default:
            break;
    }
    (void)uiParam;
    SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// An index outside the table yields 0, which is black.
DWORD GetSysColor(int nIndex) { return nIndex >= 0 && nIndex < kColorCount ? kSysColors[nIndex] : 0; }

HBRUSH GetSysColorBrush(int nIndex) {
    // An index outside the table yields no brush rather than reading past the array.
    if (nIndex < 0 || nIndex >= kColorCount) return nullptr;
    return SysBrushes()[nIndex];
}
