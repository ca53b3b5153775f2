/*
 * Implements a skinned control that a page (CShellPanel) hosts either as its own child window or
 * as a windowless area drawn into the page's window. A control is built from a layout record or
 * from defaults, and holds up to four state images plus an optional back image, a text with its
 * font and colours, and command strings that it posts, launches or calls when it is created,
 * clicked, focused or animated. OnPaint draws through a back buffer: BeginBackPaint copies what
 * lies under the control, DrawAligned and DrawText draw into that copy, and EndBackPaint copies it
 * back. Two timers on the drawing window drive the scrolling marquee and the frame animation,
 * whose frames are sibling files named by a two-digit prefix (MakeFrameName); chosen loops of an
 * animation fire the command. ProcessWindowMessage maps the messages of a windowed control onto
 * OnPaint, OnMouse, OnKey and OnTimer.
 */
#include "ui/UiCtrl.h"

#include <algorithm>
#include <string>

#include "ui/FileUtil.h"
#include "ui/ShellManager.h"
#include "ui/ShellPanel.h"

#if __has_include(<qrx/processapi.h>)
#include <qrx/processapi.h>
#define QRX_HAVE_LIBRARIES 1
#endif

namespace {

// Coordinates are kept within ±32767 so that the sums in rectangles such as m_x + m_w stay small.
constexpr int kMaxCoord = 32767;
constexpr int kMaxSize = 8192;  // no control is larger than a few screens; keeps buffers bounded
// Used for no text here: every text buffer in this file is MAX_PATH characters wide.
constexpr int kTextMax = MAX_PATH - 1;
// Pixels of blank space between the end of the marquee text and its repeated copy.
constexpr int kMarqueeGap = 15;
// The marquee moves this many pixels on each tick, and a tick comes every kMarqueePeriod
// milliseconds.
constexpr int kMarqueeStep = 7;
constexpr UINT kMarqueePeriod = 500;
constexpr int kMaxFrames = 100;  // two digits of the frame prefix

// The DWORD is read as a signed LONG first, so 0xFFFFFFFF gives -1, not a huge value; 40000 clamps
// to 32767.
int ClampCoord(DWORD v) { return std::clamp(static_cast<int>(static_cast<LONG>(v)), -kMaxCoord, kMaxCoord); }
// Negative sizes become 0 and very large ones become kMaxSize, so a buffer allocated from them
// stays bounded.
int ClampSize(DWORD v) { return std::clamp(static_cast<int>(static_cast<LONG>(v)), 0, kMaxSize); }

// A null source is copied as an empty string, so every field loaded from a record ends up
// terminated.
void CopyText(WCHAR* dst, size_t capacity, const WCHAR* src) {
    if (!src) src = u"";
    QrxStrCopy(dst, capacity, src);
}

// A bitmap counts as usable only when it exists and has a positive width and height; the image
// code checks this before drawing or keeping an image.
BOOL HasSize(const CUiBitmap* bitmap) { return bitmap && bitmap->GetWidth() > 0 && bitmap->GetHeight() > 0; }

// Packs two 16-bit fields into the message lParam: low=3 and high=7 give 0x00070003. Any bits of
// low above 16 are dropped before the OR.
LPARAM MakeCmdLParam(DWORD low, DWORD high) { return static_cast<LPARAM>((low & 0xFFFF) | (high << 16)); }

}  // namespace

// Builds the file name of animation frame `frame` by overwriting the first three characters of the
// file part with two decimal digits and '_': "C:\img\00_btn.bmp" with frame 7 gives
// "C:\img\07_btn.bmp". Because the prefix lands in the same place, a frame's name can be derived
// from any other frame's name.
BOOL MakeFrameName(WCHAR* out, const WCHAR* name, int frame) {
    if (!out) return FALSE;
    out[0] = 0;
    // On every failure the output is left as an empty string.
    if (!name || frame < 0 || frame >= kMaxFrames) return FALSE;
    const WCHAR* slash = wcsrchr(name, u'\\');
    // The file part starts after the last backslash, or at index 0 when there is no backslash.
    size_t start = slash ? static_cast<size_t>(slash - name) + 1 : 0;
    size_t length = wcslen(name);
    // The prefix replaces three characters and something of the name must remain.
    if (length < start + 4 || length >= MAX_PATH) return FALSE;
    QrxStrCopy(out, MAX_PATH, name);
    out[start] = static_cast<WCHAR>(u'0' + frame / 10);
    out[start + 1] = static_cast<WCHAR>(u'0' + frame % 10);
    out[start + 2] = u'_';
    return TRUE;
}

// Fills the control from a layout record, after InitFields has set every field to its default
// value.
CUiCtrl::CUiCtrl(const LayoutControlRecord* record, CShellPanel* panel) {
    InitFields(panel);
    // A null record is read as a record that is all zeros.
    LayoutControlRecord empty{};
    if (!record) record = &empty;
    // The low word of the id takes the control type from the record; the high word keeps the page
    // index that InitFields put there.
    m_dwId = (record->type & 0xFFFF) | (m_dwId & 0xFFFF0000u);
    m_bTransparent = record->typeValue2 ? 1 : 0;
    m_crKey = static_cast<COLORREF>(record->typeValue3);
    m_dwStyle = record->style;
    // Keeps a copy of the style as it was at creation, because image loading later clears
    // UICTRL_STYLE_CLICKANIM in m_dwStyle.
    m_dwCreateStyle = record->style;
    m_nTakesFocus = static_cast<LONG>(record->focus);
    m_x = ClampCoord(record->x);
    m_y = ClampCoord(record->y);
    m_w = ClampSize(record->width);
    m_h = ClampSize(record->height);
    m_nImageAlign = static_cast<int>(static_cast<LONG>(record->posValue5));
    m_cmd.kind = record->cmdKind;
    m_init.kind = record->initKind;
    for (int i = 0; i < 3; ++i) {
        CopyText(m_cmd.s[i], MAX_PATH, record->cmd[i]);
        CopyText(m_init.s[i], MAX_PATH, record->init[i]);
    }
    m_nSndKind = record->sndKind;
    CopyText(m_szSndName, MAX_PATH, record->sndName);
    SetTextStyle(record->textMode, record->textAlign, record->textColor, record->backColor);
    CopyText(m_szText, MAX_PATH, record->text);
    m_nTextLeft = record->textLeftOffset;
    m_nTextRight = record->textRightOffset;
    WCHAR face[LAYOUT_FACE_MAX];
    CopyText(face, LAYOUT_FACE_MAX, record->fontFace);
    CreateFont(face, record->fontSize, record->fontWeight, record->fontItalic, record->fontUnderline);
}

// Builds a control without a record: no sound, text aligned by the negative-alignment rule, black
// text on a white back colour, and a bold Tahoma font at the default height.
CUiCtrl::CUiCtrl(CShellPanel* panel) {
    InitFields(panel);
    m_nSndKind = -1;
    SetTextStyle(0, -1, 0, 0xFFFFFF);
    CreateFont(u"Tahoma", 0, 1, 0, 0);
}

// Must run before any other member is used: the destructor and every helper rely on these nulls
// and zeros.
void CUiCtrl::InitFields(CShellPanel* panel) {
    m_hBackBmp = nullptr;
    m_hBackDC = nullptr;
    m_hOldBackBmp = nullptr;
    m_nBackW = m_nBackH = 0;
    m_pPanel = panel;
    // The page's control count at this moment becomes the high word of the id, so a control made
    // before it is added to its page gets the next free index.
    int index = panel ? panel->GetCtrlCount() : 0;
    m_dwId = static_cast<DWORD>(index & 0xFFFF) << 16;
    m_bVisible = 0;
    m_bEnabled = 1;
    m_nTakesFocus = 0;
    m_nFocusState = 0;
    m_nImageAlign = 0;
    m_bHasImages = 0;
    m_bMarquee = 0;
    m_marqueeTimer = 0;
    m_marqueeId = 0;
    m_hMarqueeWnd = nullptr;
    m_nMarqueeOffset = 0;
    m_aniTimer = 0;
    m_aniId = 0;
    m_hAniWnd = nullptr;
    m_nFrame = 0;
    m_nFrameCount = 0;
    m_nLoop = 0;
    // With a loop limit of 1 and fire-at set to 1, a finished run fires the command after its
    // single loop (see AnimationTick).
    m_nLoopLimit = 1;
    m_nFireAt = 1;
    m_bNoClickAnim = 0;
    m_bTransparent = 0;
    m_crKey = 0;
    m_dwStyle = 0;
    m_dwCreateStyle = 0;
    m_x = m_y = m_w = m_h = 0;
    // 0xFFFFFFFF is a marker, not a colour: EraseBack then uses the page's back colour.
    m_crFill = 0xFFFFFFFFu;
    SetRectEmpty(&m_rcZoom);
    m_dZoom = m_dLastZoom = 0.0;
    m_cmd = UiCtrlCommand{};
    m_init = UiCtrlCommand{};
    m_nTextMode = 0;
    m_nTextAlign = -1;
    m_crText = 0;
    m_crBack = 0;
    m_szText[0] = 0;
    m_hFont = nullptr;
    m_nTextLeft = m_nTextRight = 0;
    m_nSndKind = -1;
    m_szSndName[0] = 0;
    m_bKeepVisibility = 0;
    m_bAcceptPen = 1;
    m_nFontHeight = 0;
}

// The qualified call runs this class's cleanup without virtual dispatch, which releases the
// timers, images and font while the window still exists.
CUiCtrl::~CUiCtrl() {
    CUiCtrl::Destroy();
    if (m_hWnd && ::IsWindow(m_hWnd)) {
        // The window may outlive this object for a moment (its parent is being destroyed): from now on
        // its messages must not reach the object.
        ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&::DefWindowProcW));
        ::DestroyWindow(m_hWnd);
    }
    m_hWnd = nullptr;
    FreeBackBuffer();
}

// The original bitmap is selected back into the DC before the DC is deleted, so the back bitmap is
// no longer selected anywhere when it is freed.
void CUiCtrl::FreeBackBuffer() {
    if (m_hBackDC) {
        if (m_hOldBackBmp) SelectObject(m_hBackDC, m_hOldBackBmp);
        DeleteDC(m_hBackDC);
    }
    if (m_hBackBmp) DeleteObject(m_hBackBmp);
    m_hBackDC = nullptr;
    m_hBackBmp = nullptr;
    m_hOldBackBmp = nullptr;
    m_nBackW = m_nBackH = 0;
}

// Any message not listed returns FALSE and gets the default processing; a handler may also clear
// `handled` to pass on a message it has seen.
BOOL CUiCtrl::ProcessWindowMessage(HWND, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
    BOOL handled = TRUE;
    switch (uMsg) {
    case WM_CREATE: lResult = OnWmCreate(uMsg, wParam, lParam, handled); break;
    case WM_DESTROY: lResult = OnWmDestroy(uMsg, wParam, lParam, handled); break;
    case WM_ERASEBKGND: lResult = OnWmEraseBkgnd(uMsg, wParam, lParam, handled); break;
    case WM_PAINT: lResult = OnWmPaint(uMsg, wParam, lParam, handled); break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP: lResult = OnWmMouse(uMsg, wParam, lParam, handled); break;
    case WM_KEYDOWN:
    case WM_KEYUP: lResult = OnWmKey(uMsg, wParam, lParam, handled); break;
    case WM_TIMER: lResult = OnWmTimer(uMsg, wParam, lParam, handled); break;
    // Unlisted messages report not handled, whatever lResult holds.
    default: return FALSE;
    }
    return handled;
}

LRESULT CUiCtrl::OnWmCreate(UINT, WPARAM, LPARAM, BOOL&) {
    OnCreate();
    return 0;
}

LRESULT CUiCtrl::OnWmDestroy(UINT, WPARAM, LPARAM, BOOL&) {
    Destroy();
    return 0;
}

LRESULT CUiCtrl::OnWmEraseBkgnd(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    // The control paints its whole rectangle itself.
    handled = wParam != 0;
    // Reports the background as erased; the message counts as handled only when it came with a DC.
    return 1;
}

LRESULT CUiCtrl::OnWmPaint(UINT, WPARAM, LPARAM, BOOL&) {
    PAINTSTRUCT ps;
    // The paint may close the page, and this control with it.
    const HWND wnd = m_hWnd;
    HDC dc = BeginPaint(wnd, &ps);
    if (dc) OnPaint(dc);
    EndPaint(wnd, &ps);
    return 0;
}

LRESULT CUiCtrl::OnWmMouse(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    // Passes the message values on: 512 for a move, 514 for a button up, and 513 (WM_LBUTTONDOWN)
    // for both a button down and a double-click.
    int msg = 513;
    if (uMsg == WM_MOUSEMOVE) msg = 512;
    else if (uMsg == WM_LBUTTONUP) msg = 514;
    handled = OnMouse(msg, wParam, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)) >= 1;
    return 0;
}

LRESULT CUiCtrl::OnWmKey(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    // 256 and 257 are the WM_KEYDOWN and WM_KEYUP values; the key's lParam is split into its
    // repeat count (low word) and flags (high word).
    handled = OnKey(uMsg == WM_KEYDOWN ? 256 : 257, wParam, LOWORD(lParam), HIWORD(lParam)) >= 1;
    return 0;
}

LRESULT CUiCtrl::OnWmTimer(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    handled = OnTimer(wParam, lParam) != 0;
    return 0;
}

// Images

void CUiCtrl::ReleaseImages() {
    // Stops the animation and clears UICTRL_STYLE_CLICKANIM, so a control that reloads its images
    // needs StartAnimation again to animate.
    KillAnimationTimer();
    m_nFrame = 0;
    m_nLoop = 0;
    m_dwStyle &= ~static_cast<DWORD>(UICTRL_STYLE_CLICKANIM);
    for (auto& image : m_images) image.reset();
    m_bHasImages = 0;
}

// The raw pointers pass into shared ownership here: on every path they are deleted once the last
// shared owner lets go, even when the call fails.
BOOL CUiCtrl::SetImages(CUiBitmap* normal, CUiBitmap* pressed, CUiBitmap* focus, CUiBitmap* disabled) {
    std::shared_ptr<CUiBitmap> owned[4] = {std::shared_ptr<CUiBitmap>(normal), std::shared_ptr<CUiBitmap>(pressed),
                                          std::shared_ptr<CUiBitmap>(focus), std::shared_ptr<CUiBitmap>(disabled)};
    return SetSharedImages(owned[0], owned[1], owned[2], owned[3]);
}

// Fails, leaving every slot empty, unless the normal image has a size. The optional images are
// kept only if they have a size; the rest of their slots stay empty.
BOOL CUiCtrl::SetSharedImages(std::shared_ptr<CUiBitmap> normal, std::shared_ptr<CUiBitmap> pressed,
                              std::shared_ptr<CUiBitmap> focus, std::shared_ptr<CUiBitmap> disabled) {
    ReleaseImages();
    // The slots were already emptied by ReleaseImages above, so a failure here leaves the control
    // with no images at all.
    if (!HasSize(normal.get())) return 0;
    m_images[UICTRL_IMG_NORMAL] = std::move(normal);
    if (HasSize(pressed.get())) m_images[UICTRL_IMG_PRESSED] = std::move(pressed);
    if (HasSize(focus.get())) m_images[UICTRL_IMG_FOCUS] = std::move(focus);
    if (HasSize(disabled.get())) m_images[UICTRL_IMG_DISABLED] = std::move(disabled);
    return 1;
}

// Loads the images from files. The zoom rectangle is cleared so that the next zoomed draw measures
// it again from the new image.
BOOL CUiCtrl::LoadImages(const WCHAR* normal, const WCHAR* pressed, const WCHAR* focus, const WCHAR* disabled) {
    ReleaseImages();
    SetRectEmpty(&m_rcZoom);
    // Without a normal image name, nothing is loaded and the slots stay empty.
    if (!normal || !normal[0]) return 0;
    auto first = std::make_shared<CUiBitmap>();
    if (first->Load(normal) < 0) return 0;
    // A normal image that loaded but has no size is still stored; only the transparency step is
    // skipped for it.
    if (HasSize(first.get())) first->SetTransparent(m_bTransparent, m_crKey);
    m_images[UICTRL_IMG_NORMAL] = std::move(first);
    m_bHasImages = 1;
    // The three optional names fill m_images[1] to m_images[3] in argument order; a missing name
    // or a failed load leaves that slot empty.
    const WCHAR* others[3] = {pressed, focus, disabled};
    for (int i = 0; i < 3; ++i) {
        if (!others[i] || !others[i][0]) continue;
        auto bitmap = std::make_shared<CUiBitmap>();
        if (bitmap->Load(others[i]) < 0) continue;
        if (HasSize(bitmap.get())) bitmap->SetTransparent(m_bTransparent, m_crKey);
        m_images[i + 1] = std::move(bitmap);
    }
    return 1;
}

// Always drops the old back image. A new one is loaded only when a name is given and load is set;
// the result is 0 only when that load fails.
BOOL CUiCtrl::SetBackImage(const WCHAR* name, BOOL load, BOOL redraw) {
    m_pBackImage.reset();
    BOOL result = 1;
    if (name && name[0] && load) {
        auto bitmap = std::make_unique<CUiBitmap>();
        if (bitmap->Load(name) >= 0) m_pBackImage = std::move(bitmap);
        else result = 0;
    }
    if (redraw) Invalidate(nullptr, FALSE);
    return result;
}

// The stored values also apply to every image loaded later (LoadImages, LoadFrame,
// StartAnimation).
void CUiCtrl::SetImagesTransparent(BOOL on, COLORREF key) {
    m_bTransparent = on;
    m_crKey = key;
    // A bitmap the page also draws keeps the page's own setting.
    for (auto& image : m_images)
        if (image && image.use_count() == 1 && HasSize(image.get())) image->SetTransparent(on, key);
}

// Only stores the factor; DrawImageInRect sees that it differs from m_dLastZoom and measures the
// zoom rectangle again at the next paint.
void CUiCtrl::SetImageScale(double factor, BOOL redraw) {
    m_dZoom = factor;
    if (redraw && m_pPanel) m_pPanel->Invalidate(nullptr, FALSE);
}

// Creation and geometry

BOOL CUiCtrl::Create(DWORD style, DWORD exStyle) {
    // Only a control whose style has UICTRL_STYLE_WINDOW gets its own window; for that control,
    // OnCreate runs from WM_CREATE rather than here.
    if (!(m_dwStyle & UICTRL_STYLE_WINDOW)) {
        // A windowless control shows with its page; on a hidden page it stays hidden until the page shows.
        m_bVisible = (style & WS_VISIBLE) && m_pPanel && m_pPanel->IsShown();
        OnCreate();
        return 1;
    }
    // A windowed control needs its page's window as its parent; without one, creation fails with
    // an error code set.
    HWND parent = m_pPanel ? m_pPanel->GetHwnd() : nullptr;
    if (!parent) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    RECT rc = {m_x, m_y, m_x + m_w, m_y + m_h};
    // WS_CHILD is always added, and the stored text becomes the window title.
    HWND hwnd = CWindowImpl<CUiCtrl>::Create(parent, &rc, m_szText, style | WS_CHILD, exStyle);
    return hwnd != nullptr;
}

// Runs once the control exists.
void CUiCtrl::OnCreate() {
    // With sel -1, ExecCommand runs the init command when its kind is 0 or more, otherwise the
    // main command, and skips the enabled check.
    ExecCommand(0, -1);
    // Loading the images before creation clears the running-animation bit; the record's own bit counts.
    if ((m_dwStyle | m_dwCreateStyle) & UICTRL_STYLE_CLICKANIM) StartAnimation(nullptr, 100);
}

// A windowless control draws into its page's window, so that window stands in for its own.
HWND CUiCtrl::GetWnd() const {
    if (m_hWnd && ::IsWindow(m_hWnd)) return m_hWnd;
    return m_pPanel ? m_pPanel->GetHwnd() : nullptr;
}

// Without a page, the token comes from a static object that lives to the end of the program, so it
// never expires.
std::weak_ptr<const int> CUiCtrl::GetLifeToken() const {
    // Created once and shared by every control that has no page.
    static const std::shared_ptr<const int> always = std::make_shared<const int>(0);
    return m_pPanel ? m_pPanel->GetLifeToken() : always;
}

HWND CUiCtrl::GetCmdWnd() const { return m_pPanel ? m_pPanel->GetCmdWnd() : nullptr; }

int CUiCtrl::GetShellNumber() const { return m_pPanel ? m_pPanel->GetShell() : 0; }

// A windowed control reports its client rectangle, which already starts at 0,0. A windowless one
// reports its stored placement: x=10, y=20, w=50, h=30 gives {10,20,60,50}, and with relative set,
// {0,0,50,30}.
void CUiCtrl::GetRect(RECT* rc, BOOL relative) const {
    if (!rc) return;
    if (m_hWnd && ::IsWindow(m_hWnd)) {
        ::GetClientRect(m_hWnd, rc);
    } else {
        SetRect(rc, m_x, m_y, m_x + m_w, m_y + m_h);
    }
    // Moves the rectangle so that its top-left corner is at 0,0, keeping its size.
    if (relative) OffsetRect(rc, -rc->left, -rc->top);
}

// Reports the normal image's size at the origin, or the stored placement moved by the page's
// centre offset.
void CUiCtrl::GetPlacement(RECT* rc, BOOL imageSize) const {
    if (!rc) return;
    // Without a normal image, the rectangle is empty.
    if (imageSize) {
        const CUiBitmap* image = m_images[UICTRL_IMG_NORMAL].get();
        SetRect(rc, 0, 0, image ? image->GetWidth() : 0, image ? image->GetHeight() : 0);
        return;
    }
    SetRect(rc, m_x, m_y, m_x + m_w, m_y + m_h);
    if (m_pPanel) {
        LONG dx = 0, dy = 0;
        m_pPanel->GetCentreOffset(&dx, &dy);
        OffsetRect(rc, dx, dy);
    }
}

// A negative width or height means "as wide or as tall as the page", with that axis starting at 0.
void CUiCtrl::Move(int x, int y, int w, int h, BOOL relativeToPanel) {
    RECT panel = {0, 0, 0, 0};
    if (m_pPanel) m_pPanel->GetRect(&panel, FALSE);
    // For example, with a page 240 wide, w=-1 gives x=0 and w=240.
    if (w < 0) {
        w = panel.right - panel.left;
        x = 0;
    }
    if (h < 0) {
        h = panel.bottom - panel.top;
        y = 0;
    }
    x = std::clamp(x, -kMaxCoord, kMaxCoord);
    y = std::clamp(y, -kMaxCoord, kMaxCoord);
    w = std::clamp(w, 0, kMaxSize);
    h = std::clamp(h, 0, kMaxSize);
    // The back buffer is sized to the control, so it is dropped on a size change and built again
    // at the next paint.
    if (w != m_w || h != m_h) FreeBackBuffer();
    m_x = x;
    m_y = y;
    m_w = w;
    m_h = h;
    if (m_hWnd && ::IsWindow(m_hWnd)) {
        // The stored position stays relative to the page; the page's origin is added only to the
        // position given to the window.
        if (relativeToPanel) {
            x += panel.left;
            y += panel.top;
        }
        ::SetWindowPos(m_hWnd, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// Visibility and state

BOOL CUiCtrl::IsVisible() const {
    // A windowed control takes its visibility from the window's style; a windowless one takes it
    // from m_bVisible.
    if (m_hWnd && ::IsWindow(m_hWnd)) return (::GetWindowLongW(m_hWnd, GWL_STYLE) & WS_VISIBLE) ? 1 : 0;
    return m_bVisible;
}

// Returns the visibility before the call. Any pending press is cancelled, and the flag that keeps
// the visibility is cleared.
BOOL CUiCtrl::Show(BOOL show) {
    m_bKeepVisibility = 0;
    CancelPress();
    show = show ? 1 : 0;
    if (m_hWnd && ::IsWindow(m_hWnd)) {
        // For a window, ShowWindow does the repainting.
        BOOL was = IsVisible();
        ::ShowWindow(m_hWnd, show ? SW_SHOW : SW_HIDE);
        return was;
    }
    BOOL was = m_bVisible;
    if (was != show) {
        RECT rc;
        GetRect(&rc, FALSE);
        // The flag is set before Invalidate, which returns at once for an invisible control.
        // Hiding instead makes the page repaint and erase the area.
        m_bVisible = show;
        if (show) Invalidate(&rc, m_bTransparent);
        else if (HWND wnd = GetWnd()) ::InvalidateRect(wnd, &rc, TRUE);
    }
    return was;
}

void CUiCtrl::SetVisible(BOOL show) {
    CancelPress();
    m_bVisible = show ? 1 : 0;
}

// With a rectangle, that part of the drawing window is only marked for repainting. Without one, a
// windowless control has its page repaint its area, and a windowed control paints itself at once.
void CUiCtrl::Invalidate(const RECT* rc, BOOL erase) {
    if (!IsVisible()) return;
    HWND wnd = GetWnd();
    // A control that is not visible never paints, whatever the rectangle.
    if (rc) {
        if (wnd) ::InvalidateRect(wnd, rc, erase);
        return;
    }
    if (!m_hWnd && wnd) {
        // Painted straight onto the window, a control would take its own last picture for the page
        // behind it, and leave it showing through its transparent parts: its page repaints it instead.
        RECT own;
        GetRect(&own, FALSE);
        ::InvalidateRect(wnd, &own, FALSE);
        // Another thread (an operation's tick) leaves the paint to the window's own thread.
        if (::GetWindowThreadProcessId(wnd, nullptr) == ::GetCurrentThreadId()) ::UpdateWindow(wnd);
        return;
    }
    // OnPaint(nullptr) makes BeginBackPaint get its own DC from GetWnd.
    OnPaint(nullptr);
    if (wnd) ::UpdateWindow(wnd);
}

BOOL CUiCtrl::IsEnabled() const {
    if (m_hWnd && ::IsWindow(m_hWnd)) return ::IsWindowEnabled(m_hWnd) ? 1 : 0;
    return m_bEnabled;
}

// For a window, EnableWindow is always called; a windowless control repaints only when its state
// changes.
void CUiCtrl::Enable(BOOL on) {
    on = on ? 1 : 0;
    if (m_hWnd && ::IsWindow(m_hWnd)) {
        ::EnableWindow(m_hWnd, on);
        m_bEnabled = on;
        return;
    }
    // Repeating the current state leaves the control as it is, with no repaint.
    if (m_bEnabled == on) return;
    m_bEnabled = on;
    Invalidate(nullptr, FALSE);
}

// A negative state means focused. The previous state is returned; nothing is posted or repainted
// when the state does not change.
int CUiCtrl::SetFocusState(int state) {
    int old = m_nFocusState;
    m_nFocusState = state;
    if (old == state) return old;
    if (TakesFocus()) {
        // Gaining focus raises the control's window to the top and gives it keyboard focus.
        if (state < 0 && m_hWnd && ::IsWindow(m_hWnd)) {
            ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            ::SetFocus(m_hWnd);
        }
        HWND cmd = GetCmdWnd();
        // Event 6 is posted on gaining focus and 7 on losing it, in the high word of lParam.
        DWORD event = state < 0 ? 6 : 7;
        DWORD index = static_cast<DWORD>(GetIndex());
        if (cmd) {
            // Kind 0 takes the message, wParam and low word from the three strings; kind 4 puts
            // the control's index in the low word; kind 5 takes the message from the second
            // string. Other kinds post nothing.
            if (m_cmd.kind == 0) {
                PostCmd(cmd, m_cmd.s[0], static_cast<WPARAM>(StrToLong(m_cmd.s[1])),
                        MakeCmdLParam(static_cast<DWORD>(StrToLong(m_cmd.s[2])), event));
            } else if (m_cmd.kind == 4) {
                PostCmd(cmd, m_cmd.s[0], static_cast<WPARAM>(StrToLong(m_cmd.s[1])), MakeCmdLParam(index, event));
            } else if (m_cmd.kind == 5) {
                PostCmd(cmd, m_cmd.s[1], Kind5WParam(m_cmd), MakeCmdLParam(index, event));
            }
        }
    }
    Invalidate(nullptr, FALSE);
    return old;
}

// Text and font

void CUiCtrl::SetText(const WCHAR* text, BOOL redraw) {
    // The text is cut to MAX_PATH - 1 characters.
    WCHAR next[MAX_PATH];
    CopyText(next, MAX_PATH, text);
    // The same text changes nothing and causes no repaint.
    if (wcscmp(next, m_szText) == 0) return;
    QrxStrCopy(m_szText, MAX_PATH, next);
    // New text scrolls again from its beginning.
    if (m_bMarquee) m_nMarqueeOffset = 0;
    if (redraw) Invalidate(nullptr, FALSE);
}

void CUiCtrl::GetText(WCHAR* out) const {
    if (out) QrxStrCopy(out, MAX_PATH, m_szText);
}

void CUiCtrl::SetTextStyle(LONG mode, LONG alignment, COLORREF color, COLORREF backColor) {
    m_nTextMode = mode;
    m_nTextAlign = alignment;
    SetTextColors(color, backColor);
}

void CUiCtrl::SetTextColors(COLORREF color, COLORREF backColor) {
    // Only the RGB part is kept, so a value with flags in its top byte still gives a plain colour.
    m_crText = color & 0xFFFFFF;
    m_crBack = backColor & 0xFFFFFF;
}

// Height 0 lets GDI pick its default height, and only weight 1 means bold. A missing face name
// falls back to Tahoma.
BOOL CUiCtrl::CreateFont(const WCHAR* face, int height, int weight, int italic, int underline) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight == 1 ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = static_cast<BYTE>(italic ? 1 : 0);
    lf.lfUnderline = static_cast<BYTE>(underline ? 1 : 0);
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = ANTIALIASED_QUALITY;
    QrxStrCopy(lf.lfFaceName, LF_FACESIZE, (face && face[0]) ? face : u"Tahoma");
    HFONT font = CreateFontIndirectW(&lf);
    // When creation fails, the old font stays selected and the old height is kept.
    if (!font) return 0;
    if (m_hFont) DeleteObject(m_hFont);
    m_hFont = font;
    m_nFontHeight = height;
    return 1;
}

// Keeps the height but resets the weight, italic and underline to plain.
BOOL CUiCtrl::SetFontFace(const WCHAR* face) { return CreateFont(face, m_nFontHeight, 0, 0, 0); }

// Returns a fixed vertical text shift for a few font heights and 0 for all others.
int CUiCtrl::GetTextYOffset() const {
    switch (m_nFontHeight) {
    case 28:
    case 29: return -3;
    case 32:
    case 35:
    case 36: return -4;
    case 45: return -5;
    default: return 0;
    }
}

// An empty or missing name clears the sound and sets its kind to -1, whatever kind was given.
void CUiCtrl::SetSound(LONG kind, const WCHAR* name) {
    if (!name || !name[0]) {
        m_nSndKind = -1;
        m_szSndName[0] = 0;
        return;
    }
    m_nSndKind = kind;
    CopyText(m_szSndName, MAX_PATH, name);
}

LONG CUiCtrl::GetSound(WCHAR* name) const {
    if (name) QrxStrCopy(name, MAX_PATH, m_szSndName);
    return m_nSndKind;
}

void CUiCtrl::SetMarquee(BOOL on) {
    on = on ? 1 : 0;
    // Changing the mode restarts the scroll at offset 0.
    if (on != m_bMarquee) m_nMarqueeOffset = 0;
    m_bMarquee = on;
    if (!on) KillMarquee();
}

UINT_PTR CUiCtrl::MarqueeTimerId() {
    // Allocated on first use and then reused for every later marquee timer of this control.
    if (!m_marqueeId) m_marqueeId = CShellManager::AllocTimerId();
    return m_marqueeId;
}

UINT_PTR CUiCtrl::AnimationTimerId() {
    if (!m_aniId) m_aniId = CShellManager::AllocTimerId();
    return m_aniId;
}

void CUiCtrl::KillMarquee() {
    // The timer is killed only if its window still exists; the fields are reset either way.
    if (m_marqueeTimer && m_hMarqueeWnd && ::IsWindow(m_hMarqueeWnd)) ::KillTimer(m_hMarqueeWnd, m_marqueeTimer);
    m_marqueeTimer = 0;
    m_hMarqueeWnd = nullptr;
    m_nMarqueeOffset = 0;
}

// Painting

HDC CUiCtrl::BeginBackPaint(HDC dc, HDC* target, BOOL* release) {
    *target = nullptr;
    *release = 0;
    // Returns the memory DC to draw into, or null when the control is hidden, has no area or no DC
    // can be made. On success, target is the DC to copy back to and release says whether it came
    // from GetDC. Every non-null result needs a matching EndBackPaint.
    if (!IsVisible()) return nullptr;
    RECT rc;
    GetRect(&rc, FALSE);
    int w = rc.right - rc.left;
    int h = rc.bottom - rc.top;
    if (w <= 0 || h <= 0) return nullptr;
    HDC t = dc;
    if (!t) {
        HWND wnd = GetWnd();
        if (!wnd) return nullptr;
        t = ::GetDC(wnd);
        if (!t) return nullptr;
        *release = 1;
    }
    // The buffer is kept from one paint to the next and built again only when the control's size
    // has changed.
    if (m_hBackDC && (m_nBackW != w || m_nBackH != h)) FreeBackBuffer();
    if (!m_hBackDC) {
        m_hBackDC = CreateCompatibleDC(t);
        // No bitmap is made if the DC failed, so an error in either one frees both.
        m_hBackBmp = m_hBackDC ? CreateCompatibleBitmap(t, w, h) : nullptr;
        if (!m_hBackBmp) {
            FreeBackBuffer();
            if (*release) ::ReleaseDC(GetWnd(), t);
            *release = 0;
            return nullptr;
        }
        m_hOldBackBmp = SelectObject(m_hBackDC, m_hBackBmp);
        m_nBackW = w;
        m_nBackH = h;
    }
    // What the target shows under the control, so that transparent parts show the page behind.
    BitBlt(m_hBackDC, 0, 0, w, h, t, rc.left, rc.top, SRCCOPY);
    *target = t;
    // The buffer now holds the screen contents for a windowless control. A windowed control reads
    // its own client area, which holds its last picture.
    return m_hBackDC;
}

// Copies the finished buffer back to the position it was read from, then releases a DC that
// BeginBackPaint obtained.
void CUiCtrl::EndBackPaint(HDC target, BOOL release) {
    if (!target) return;
    RECT rc;
    GetRect(&rc, FALSE);
    BitBlt(target, rc.left, rc.top, m_nBackW, m_nBackH, m_hBackDC, 0, 0, SRCCOPY);
    if (release) ::ReleaseDC(GetWnd(), target);
}

// The back image takes priority over the focus image, which in turn takes priority over the normal
// image. A result without a size gives null, so nothing is drawn.
CUiBitmap* CUiCtrl::ChooseImage() const {
    CUiBitmap* image = m_images[UICTRL_IMG_NORMAL].get();
    if (!image) return nullptr;
    CUiBitmap* focus = m_images[UICTRL_IMG_FOCUS].get();
    // The focus image is used only when focused, not animating, and not loaded from the same file
    // as the normal image.
    if (TakesFocus() && m_nFocusState < 0 && !IsAnimating() && focus && image->CompareName(focus) != 0) image = focus;
    if (HasSize(m_pBackImage.get())) image = m_pBackImage.get();
    return HasSize(image) ? image : nullptr;
}

// An empty zoom rectangle means it has not been measured since the images last changed.
BOOL CUiCtrl::HasZoomRect() const { return m_rcZoom.right > m_rcZoom.left && m_rcZoom.bottom > m_rcZoom.top; }

// First centres a rectangle of the image's size in the control, then grows it by zoom times the
// image size. For a 100x50 control, a 60x40 image and zoom 0.5: {20,5,80,45}, then {5,-5,95,55},
// which is 90x60.
void CUiCtrl::ComputeZoomRect(CUiBitmap* bitmap) {
    RECT rc;
    GetRect(&rc, TRUE);
    LONG iw = bitmap->GetWidth();
    LONG ih = bitmap->GetHeight();
    InflateRect(&rc, (iw - (rc.right - rc.left)) / 2, (ih - (rc.bottom - rc.top)) / 2);
    // -1 shrinks the image to nothing, 0 keeps its natural size, and 64 is the largest factor
    // used.
    double zoom = std::clamp(m_dZoom, -1.0, 64.0);
    InflateRect(&rc, static_cast<int>(iw * zoom / 2), static_cast<int>(ih * zoom / 2));
    m_rcZoom = rc;
    m_dLastZoom = m_dZoom;
}

// Draws the image at x,y. A windowed control first fills the four strips around the image with the
// back colour, because its buffer holds its own last picture, not the page.
void CUiCtrl::FillImageMargins(HDC back, CUiBitmap* bitmap, int x, int y, const RECT& rc) {
    if (m_hWnd && ::IsWindow(m_hWnd)) {
        HBRUSH brush = CreateSolidBrush(m_crBack);
        if (brush) {
            RECT image = {x, y, x + bitmap->GetWidth(), y + bitmap->GetHeight()};
            // The strips lie above, below, left and right of the image; a strip that falls outside
            // the control is skipped by the intersection.
            RECT parts[4] = {{rc.left, rc.top, rc.right, image.top},
                             {rc.left, image.bottom, rc.right, rc.bottom},
                             {rc.left, image.top, image.left, image.bottom},
                             {image.right, image.top, rc.right, image.bottom}};
            for (RECT& part : parts) {
                RECT clipped;
                if (IntersectRect(&clipped, &part, &rc)) FillRect(back, &clipped, brush);
            }
            DeleteObject(brush);
        }
    }
    bitmap->Draw(back, x, y);
}

// Alignment 4 stretches the image into the zoom rectangle. Other alignments of 3 or more centre
// the image, or show its middle part when it is larger than the control.
void CUiCtrl::DrawImageInRect(HDC back, CUiBitmap* bitmap, const RECT& rc) {
    LONG iw = bitmap->GetWidth();
    LONG ih = bitmap->GetHeight();
    int w = rc.right - rc.left;
    int h = rc.bottom - rc.top;
    // The zoom rectangle is measured again only when it is empty or the factor has changed since
    // the last measurement.
    if (m_nImageAlign == 4) {
        if (!HasZoomRect() || m_dZoom != m_dLastZoom) ComputeZoomRect(bitmap);
        bitmap->DrawStretch(back, m_rcZoom.left, m_rcZoom.top, m_rcZoom.right - m_rcZoom.left,
                            m_rcZoom.bottom - m_rcZoom.top, 0, 0, iw, ih);
        return;
    }
    if (iw <= w && ih <= h) {
        bitmap->Draw(back, rc.left + (w - iw) / 2, rc.top + (h - ih) / 2);
        return;
    }
    // Larger than the control: its middle part.
    int sw = std::min<int>(iw, w);
    int sh = std::min<int>(ih, h);
    bitmap->DrawPart(back, rc.left + (w - sw) / 2, rc.top + (h - sh) / 2, (iw - sw) / 2, (ih - sh) / 2, sw, sh);
}

// Converts the page's origin for this bitmap into the control's own coordinates. Returns 0 when
// the page does not draw the bitmap.
BOOL CUiCtrl::PageImageOrigin(const CUiBitmap* bitmap, POINT* at) const {
    if (!m_pPanel || !bitmap || !m_pPanel->GetImageOrigin(bitmap, at)) return 0;
    // The page and its controls share the drawing window's coordinates.
    at->x -= m_x;
    at->y -= m_y;
    return 1;
}

// A bitmap that the page also draws is placed where the page has it, so the two line up. Otherwise
// m_nImageAlign chooses the place.
void CUiCtrl::DrawAligned(HDC back, CUiBitmap* bitmap) {
    if (!HasSize(bitmap)) return;
    RECT rc;
    GetRect(&rc, TRUE);
    POINT page;
    if (PageImageOrigin(bitmap, &page)) {
        // A windowed control reads back its own last picture, not the page: where the image does not
        // reach, the page's fill shows.
        RECT image = {page.x, page.y, page.x + bitmap->GetWidth(), page.y + bitmap->GetHeight()};
        RECT covered;
        if (m_hWnd && (!IntersectRect(&covered, &image, &rc) || !EqualRect(&covered, &rc))) EraseBack(back);
        bitmap->DrawClipped(back, page.x, page.y, rc);
        return;
    }
    // Alignments of 3 or more are handled by DrawImageInRect.
    if (m_nImageAlign >= 3) {
        DrawImageInRect(back, bitmap, rc);
        return;
    }
    int w = rc.right - rc.left;
    int h = rc.bottom - rc.top;
    int iw = bitmap->GetWidth();
    int ih = bitmap->GetHeight();
    // The default is centred: in a 100-wide control, a 60-wide image gets x=20, and it gets x=40
    // when aligned right.
    int x = (w - iw) / 2;
    int y = (h - ih) / 2;
    // -1 is top-left, -2 bottom-left, 1 top-right and 2 bottom-right; 0 and any other value stay
    // centred.
    switch (m_nImageAlign) {
    case -1: x = 0, y = 0; break;
    case -2: x = 0, y = h - ih; break;
    case 1: x = w - iw, y = 0; break;
    case 2: x = w - iw, y = h - ih; break;
    default: break;
    }
    FillImageMargins(back, bitmap, x, y, rc);
}

// A null dc makes BeginBackPaint fetch the drawing window's DC itself.
void CUiCtrl::OnPaint(HDC dc) {
    HDC target = nullptr;
    BOOL release = 0;
    HDC back = BeginBackPaint(dc, &target, &release);
    if (!back) return;
    if (CUiBitmap* image = ChooseImage()) DrawAligned(back, image);
    int type = GetType();
    // Types 4 and 18 draw no text here.
    if (type != 4 && type != 18) DrawText(back, 0, 0);
    EndBackPaint(target, release);
}

// Fills the whole control with m_crFill, or with the page's back colour while m_crFill holds its
// 0xFFFFFFFF marker (0 without a page).
void CUiCtrl::EraseBack(HDC dc) {
    if (!dc || !IsVisible()) return;
    RECT rc;
    GetRect(&rc, TRUE);
    COLORREF color = m_crFill;
    // The marker is checked before use, because 0xFFFFFFFF is not a valid COLORREF to paint with.
    if (color == 0xFFFFFFFFu) color = m_pPanel ? m_pPanel->GetBackColor() : 0;
    HBRUSH brush = CreateSolidBrush(color);
    if (!brush) return;
    FillRect(dc, &rc, brush);
    DeleteObject(brush);
}

namespace {

// The cut text, and the pixel width of its widest line.
struct FittedText {
    std::u16string text;
    int width = 0;
};

// Each line cut to its longest prefix that fits with "..." appended.
FittedText FitText(HDC dc, const WCHAR* text, int maxWidth) {
    // The lines are joined again with '\n'. A line that fits is kept whole.
    FittedText out;
    SIZE ellipsis{0, 0};
    GetTextExtentPoint32W(dc, u"...", 3, &ellipsis);
    const WCHAR* line = text;
    for (;;) {
        const WCHAR* end = wcschr(line, u'\n');
        int length = end ? static_cast<int>(end - line) : static_cast<int>(wcslen(line));
        SIZE size{0, 0};
        GetTextExtentPoint32W(dc, line, length, &size);
        if (size.cx <= maxWidth) {
            out.text.append(line, static_cast<size_t>(length));
            out.width = std::max<int>(out.width, size.cx);
        } else {
            int fit = 0;
            SIZE part{0, 0};
            // When even "..." does not fit, room is 0 or less, and the line becomes just "...".
            int room = maxWidth - ellipsis.cx;
            if (room > 0) GetTextExtentExPointW(dc, line, length, room, &fit, nullptr, &part);
            fit = std::clamp(fit, 0, length);
            out.text.append(line, static_cast<size_t>(fit));
            out.text.append(u"...");
            SIZE cut{0, 0};
            // Measures only the last fit + 3 characters, which are this line's cut part and its
            // "...".
            GetTextExtentPoint32W(dc, out.text.c_str() + (out.text.size() - static_cast<size_t>(fit) - 3), fit + 3,
                                  &cut);
            out.width = std::max<int>(out.width, cut.cx);
        }
        if (!end) break;
        out.text.push_back(u'\n');
        line = end + 1;
    }
    return out;
}

void DrawLine(HDC dc, int x0, int y0, int x1, int y1) {
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
}

}  // namespace

// Starts the scroll timer on the first paint, then draws m_szText twice on one line so that a
// second copy follows the first after the gap. The format and the cut text are not used; the whole
// text scrolls.
int CUiCtrl::PaintMarquee(HDC dc, const RECT& rc, UINT, const WCHAR*) {
    // If SetTimer fails, m_marqueeTimer stays 0 and the next paint tries again.
    if (!m_marqueeTimer) {
        HWND wnd = GetWnd();
        UINT_PTR id = MarqueeTimerId();
        if (wnd && id && ::SetTimer(wnd, id, kMarqueePeriod, nullptr)) {
            m_marqueeTimer = id;
            m_hMarqueeWnd = wnd;
        }
    }
    int length = static_cast<int>(wcslen(m_szText));
    SIZE size{0, 0};
    GetTextExtentPoint32W(dc, m_szText, length, &size);
    // For 200-pixel text with the 15-pixel gap, an offset above 215 goes back to 0. At that point
    // the second copy has reached the left edge, so the loop shows no jump.
    if (size.cx + kMarqueeGap < m_nMarqueeOffset) m_nMarqueeOffset = 0;
    int y = rc.top + ((rc.bottom - rc.top) - size.cy) / 2;
    SetTextColor(dc, m_crText);
    ExtTextOutW(dc, rc.left - m_nMarqueeOffset, y, ETO_CLIPPED, &rc, m_szText, static_cast<UINT>(length), nullptr);
    ExtTextOutW(dc, rc.left + size.cx + kMarqueeGap - m_nMarqueeOffset, y, ETO_CLIPPED, &rc, m_szText,
                static_cast<UINT>(length), nullptr);
    return 1;
}

// Draws the frame and the text into dc; dx and dy shift the drawing. The DC's selections and modes
// are restored on every exit.
void CUiCtrl::DrawText(HDC dc, int dx, int dy) {
    if (!dc) return;
    RECT rc;
    GetRect(&rc, TRUE);
    int saved = SaveDC(dc);
    // Mode bit 0x10 draws a one-pixel frame inside the control.
    if (m_nTextMode & 0x10) {
        RECT frame = rc;
        frame.right -= dx + 1;
        frame.bottom -= dy + 1;
        COLORREF color = m_crText;
        // A shift on both axes draws the frame in the back colour at the shifted place.
        if (dx != 0 && dy != 0) {
            color = m_crBack;
            OffsetRect(&frame, dx, dy);
        }
        HPEN pen = CreatePen(PS_SOLID, 1, color);
        if (pen) {
            HGDIOBJ old = SelectObject(dc, pen);
            DrawLine(dc, frame.left, frame.top, frame.right, frame.top);
            DrawLine(dc, frame.right, frame.top, frame.right, frame.bottom);
            DrawLine(dc, frame.right, frame.bottom, frame.left, frame.bottom);
            DrawLine(dc, frame.left, frame.bottom, frame.left, frame.top);
            SelectObject(dc, old);
            DeleteObject(pen);
        }
    }
    if (!m_szText[0]) {
        RestoreDC(dc, saved);
        return;
    }
    OffsetRect(&rc, dx, dy);
    // A focused control draws its text in the back colour.
    COLORREF color = (TakesFocus() && m_nFocusState < 0) ? m_crBack : m_crText;
    if (m_hFont) SelectObject(dc, m_hFont);
    SetBkMode(dc, TRANSPARENT);
    rc.left += m_nTextLeft;
    rc.right += m_nTextRight;
    UINT format = DT_NOPREFIX | DT_EXPANDTABS;
    int align = m_nTextAlign;
    // A negative alignment keeps the text left-aligned: align -2 moves the left edge in by 3 and
    // the right edge in by 1. Alignment 1 or more right-aligns the text: align 2 moves the left
    // edge in by 1 and the right edge in by 3. Alignment 0 centres it.
    if (align < 0) {
        rc.left += 1 - align;
        rc.right += align + 1;
    } else if (align >= 1) {
        format |= DT_RIGHT;
        rc.left += align - 1;
        rc.right -= align + 1;
    } else {
        format |= DT_CENTER;
    }
    FittedText fitted = FitText(dc, m_szText, rc.right - rc.left);
    // If even the cut lines are too wide, DrawTextW is also allowed to wrap them.
    if (fitted.width > rc.right - rc.left) format |= DT_WORDBREAK;
    // The text counts as cut when fitting changed any of its lines.
    bool cut = fitted.text != std::u16string_view(m_szText);
    if (m_bMarquee && cut) {
        PaintMarquee(dc, rc, format, fitted.text.c_str());
        RestoreDC(dc, saved);
        return;
    }
    // Text that now fits stops a running marquee.
    if (m_marqueeTimer) KillMarquee();
    int length = static_cast<int>(fitted.text.size());
    // Mode bit 0x02 outlines the text in the back colour by drawing it shifted one pixel left,
    // right, up and down before drawing the main copy.
    if (m_nTextMode & 0x02) {
        SetTextColor(dc, m_crBack);
        static const int kShift[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (const auto& shift : kShift) {
            RECT r = rc;
            OffsetRect(&r, shift[0], shift[1]);
            ::DrawTextW(dc, fitted.text.c_str(), length, &r, format);
        }
    }
    SetTextColor(dc, color);
    ::DrawTextW(dc, fitted.text.c_str(), length, &rc, format);
    RestoreDC(dc, saved);
}

// Pen, keys and timers

int CUiCtrl::OnMouse(int msg, WPARAM, int, int) {
    // Returns 1 when the pen event was taken, and 0 when the control is hidden, disabled, not
    // accepting the pen, or under a modal page.
    if (!IsVisible() || !IsEnabled() || !m_bAcceptPen) return 0;
    // A modal page that blocks this page takes the pen away from the control.
    if (m_pPanel && m_pPanel->GetManager() && m_pPanel->GetManager()->IsBlockedByModal(m_pPanel)) return 0;
    // A press gives focus to a control that takes focus.
    if (msg == 513) {
        if (TakesFocus() && m_pPanel) m_pPanel->SetFocusCtrl(GetIndex(), -1);
        return 1;
    }
    // 515 runs the main command with event 0.
    if (msg == 515) {
        ExecCommand(0, 0);
        return 1;
    }
    return 0;
}

// Matches the timer id against the animation timer first, then the marquee timer; an id of 0 or an
// unknown id is left unhandled.
int CUiCtrl::OnTimer(UINT_PTR id, LPARAM) {
    if (!id) return 0;
    if (m_aniTimer && id == m_aniTimer) {
        AnimationTick();
        return 1;
    }
    if (m_marqueeTimer && id == m_marqueeTimer) {
        m_nMarqueeOffset += kMarqueeStep;
        Invalidate(nullptr, FALSE);
        return 1;
    }
    return 0;
}

// Runs from WM_DESTROY and again from the destructor. Each step clears what it frees, so the
// second call finds nothing left to free.
void CUiCtrl::Destroy() {
    KillMarquee();
    ReleaseImages();
    m_pBackImage.reset();
    if (m_hFont) DeleteObject(m_hFont);
    m_hFont = nullptr;
}

// Frame animation

int CUiCtrl::CountFrames() const {
    // Counts frame files from 00 upward and stops at the first file missing: with 00_, 01_ and 03_
    // present, it counts 2.
    const CUiBitmap* image = m_images[UICTRL_IMG_NORMAL].get();
    if (!image) return 0;
    int count = 0;
    WCHAR name[MAX_PATH];
    while (count < kMaxFrames && MakeFrameName(name, image->GetName(), count) && FileExists(name)) ++count;
    return count;
}

// Frame names come from the current normal image's name, which after a frame load is itself a
// frame name. Since the prefix sits in the same place, the sequence holds.
BOOL CUiCtrl::LoadFrame(int frame) {
    const CUiBitmap* image = m_images[UICTRL_IMG_NORMAL].get();
    if (!image) return 0;
    WCHAR name[MAX_PATH];
    if (!MakeFrameName(name, image->GetName(), frame)) return 0;
    // A fresh bitmap: the current one may be the page's, which must not change.
    auto next = std::make_shared<CUiBitmap>();
    if (next->Load(name) < 0 || !HasSize(next.get())) return 0;
    next->SetTransparent(m_bTransparent, m_crKey);
    m_images[UICTRL_IMG_NORMAL] = std::move(next);
    return 1;
}

// The timer is killed only if its window still exists; the fields are reset either way.
void CUiCtrl::KillAnimationTimer() {
    if (m_aniTimer && m_hAniWnd && ::IsWindow(m_hAniWnd)) ::KillTimer(m_hAniWnd, m_aniTimer);
    m_aniTimer = 0;
    m_hAniWnd = nullptr;
}

// Only types 0, 1 and 16 that have a normal image animate. Fewer than two frames stops any
// animation and returns 0.
BOOL CUiCtrl::StartAnimation(const WCHAR* newImage, UINT period) {
    int type = GetType();
    // Without a normal image there are no frame names to derive.
    if ((type != 0 && type != 1 && type != 16) || !m_images[UICTRL_IMG_NORMAL]) return 0;
    if (newImage && newImage[0]) {
        auto image = std::make_shared<CUiBitmap>();
        if (image->Load(newImage) < 0 || !HasSize(image.get())) return 0;  // the old image stays
        image->SetTransparent(m_bTransparent, m_crKey);
        m_images[UICTRL_IMG_NORMAL] = std::move(image);
    }
    m_nFrameCount = CountFrames();
    if (m_nFrameCount > 1) {
        // A running timer keeps its old period; the new one applies only when a timer is started.
        if (!m_aniTimer) {
            HWND wnd = GetWnd();
            UINT_PTR id = AnimationTimerId();
            if (!wnd || !id || !::SetTimer(wnd, id, period, nullptr)) return 0;
            m_aniTimer = id;
            m_hAniWnd = wnd;
        }
        m_nFrame = 0;
        m_nLoop = 0;
        m_dwStyle |= UICTRL_STYLE_CLICKANIM;
        return 1;
    }
    // With a single frame or none, the control shows a still image and the animation bit is
    // cleared.
    KillAnimationTimer();
    m_nFrame = 0;
    m_nLoop = 0;
    m_dwStyle &= ~static_cast<DWORD>(UICTRL_STYLE_CLICKANIM);
    return 0;
}

// Returns to frame 0. For the animating types, its image is loaded and shown again.
void CUiCtrl::StopAnimation(BOOL redraw) {
    KillAnimationTimer();
    m_nFrame = 0;
    m_nLoop = 0;
    m_dwStyle &= ~static_cast<DWORD>(UICTRL_STYLE_CLICKANIM);
    int type = GetType();
    if ((type == 0 || type == 1 || type == 16) && m_images[UICTRL_IMG_NORMAL]) {
        LoadFrame(0);
        if (redraw) Invalidate(nullptr, FALSE);
    }
}

// Moves to the given frame, or stops the animation when that frame can no longer be loaded.
void CUiCtrl::RestartAt(int frame) {
    if (!LoadFrame(frame)) {
        // The frames went away meanwhile.
        StopAnimation(TRUE);
        return;
    }
    m_nFrame = frame;
    Invalidate(nullptr, FALSE);
}

// With 5 frames, a loop limit of 2 and fire-at 1: frames 0 to 4, then loop 1 restarts at frame 1
// and fires; at frame 4 again, loop 2 ends the run without firing. The run then starts again from
// frame 0, or stops for kind 5.
void CUiCtrl::AnimationTick() {
    // The frame past the last is known not to exist: asking for it would only report it missing.
    if (m_nFrame + 1 < m_nFrameCount && LoadFrame(m_nFrame + 1)) {
        ++m_nFrame;
        Invalidate(nullptr, FALSE);
        return;
    }
    // A limit of -1 loops forever from frame 1, never fires and never counts loops.
    if (m_nLoopLimit == -1) {
        RestartAt(1);
        return;
    }
    ++m_nLoop;
    // Loops after the first start at frame 1, so frame 0 appears only at the start of a run.
    if (m_nLoop < m_nLoopLimit) {
        RestartAt(1);
        if (m_nFireAt > 0 && m_nFireAt == m_nLoop) FireCommand();
        return;
    }
    // A fire-at loop the count never reaches fires with the last loop rather than never.
    if (m_nFireAt == 0 || m_nFireAt >= m_nLoopLimit) FireCommand();
    // Kind 5 ends on its first frame; other kinds start the whole run again.
    if (m_cmd.kind == 5) {
        StopAnimation(TRUE);
    } else {
        m_nLoop = 0;
        RestartAt(0);
    }
}

// Commands

void CUiCtrl::PostCmd(HWND cmdWnd, const WCHAR* msg, WPARAM wParam, LPARAM lParam) const {
    LONG number = StrToLong(msg);
    // Posted, not sent, so the receiver handles it after the current call returns.
    if (number && cmdWnd) ::PostMessageW(cmdWnd, static_cast<UINT>(number), wParam, lParam);
}

// Returns 0 without a path or a manager; otherwise it returns the manager's launch result.
int CUiCtrl::Launch(const WCHAR* path, const WCHAR* args) {
    if (!path || !path[0] || !m_pPanel || !m_pPanel->GetManager()) return 0;
    return m_pPanel->GetManager()->LaunchProgram(path, args);
}

// A nonzero first string sends the shell number as wParam; otherwise the third string's number is
// sent.
WPARAM CUiCtrl::Kind5WParam(const UiCtrlCommand& command) const {
    if (StrToLong(command.s[0])) return static_cast<WPARAM>(GetShellNumber());
    return static_cast<WPARAM>(StrToLong(command.s[2]));
}

// The default high word 0x10A equals the value a launch that returns 1 produces: (1 << 8) | 10.
int CUiCtrl::FireCommand() {
    int result = 1;
    DWORD high = 0x10A;
    if (StrToLong(m_cmd.s[0])) {
        result = Launch(m_cmd.s[2], nullptr);
        // Only the low byte of the launch result is kept, in bits 8 to 15 of the high word.
        high = (static_cast<DWORD>(result & 255) << 8) | 10;
    }
    PostCmd(GetCmdWnd(), m_cmd.s[1], Kind5WParam(m_cmd), MakeCmdLParam(static_cast<DWORD>(GetIndex()), high));
    return result;
}

// Loads the resolved library and calls the named export with arg. Returns 0 when the path cannot
// be resolved, the library does not load or the export is missing.
int CUiCtrl::CallLibrary(const WCHAR* path, const WCHAR* function, LONG arg) {
#ifdef QRX_HAVE_LIBRARIES
    WCHAR resolved[MAX_PATH];
    if (!ResolvePath(resolved, path)) return 0;
    // The library stays loaded: the function may leave a window or a thread behind.
    HMODULE module = LoadLibraryW(resolved);
    if (!module) return 0;
    // Through the generic function type: the exported function takes one integer.
    auto generic = reinterpret_cast<void (*)()>(GetProcAddressW(module, function));
    auto proc = reinterpret_cast<void (*)(LONG)>(generic);
    if (!proc) return 0;
    proc(arg);
    return 1;
#else
    (void)path;
    (void)function;
    (void)arg;
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
#endif
}

// arg becomes the event in the lParam high word. sel -1 runs the init command when its kind is 0
// or more; sel 0 or more requires the control to be enabled and first posts a key-click notice.
int CUiCtrl::ExecCommand(int arg, int sel) {
    // A disabled control ignores user commands, but the creation-time run (sel -1) still goes
    // ahead.
    if (sel >= 0 && !IsEnabled()) return 0;
    HWND cmd = GetCmdWnd();
    const UiCtrlCommand* selected = &m_cmd;
    // An init command with a negative kind leaves the main command to run at creation.
    if (sel == -1 && m_init.kind >= 0) selected = &m_init;
    LONG kind = selected->kind;
    const WCHAR* s1 = selected->s[0];
    const WCHAR* s2 = selected->s[1];
    const WCHAR* s3 = selected->s[2];
    if (sel >= 0 && cmd) ::PostMessageW(cmd, WM_SHELL_NOTIFY, SHELL_NOTIFY_KEYCLICK, 0);
    DWORD index = static_cast<DWORD>(GetIndex());
    DWORD event = static_cast<DWORD>(arg);
    int result = 0;
    // Kind 0 posts a message, 1 launches s1 with arguments s2, 2 calls export s2 of library s1, 4
    // launches s3 and posts, 5 animates or launches, and negative kinds switch pages.
    switch (kind) {
    case 0:
        if (StrToLong(s1) && cmd) {
            PostCmd(cmd, s1, static_cast<WPARAM>(StrToLong(s2)), MakeCmdLParam(static_cast<DWORD>(StrToLong(s3)), event));
            result = 1;
        }
        break;
    case 1: result = Launch(s1, s2); break;
    // Both the library path and the function name must be non-empty.
    case 2:
        if (s1[0] && s2[0]) result = CallLibrary(s1, s2, StrToLong(s3));
        break;
    case 4:
        result = Launch(s3, nullptr);
        // With an event, the event goes in the high word; otherwise the launch result, shifted
        // left by 8 bits, goes there.
        if (StrToLong(s1) && cmd) {
            DWORD high = arg ? event : static_cast<DWORD>(result) << 8;
            PostCmd(cmd, s1, static_cast<WPARAM>(StrToLong(s2)), MakeCmdLParam(index, high));
        }
        break;
    // Tries the click animation first. When it is turned off or does not start, the command either
    // launches s3 or only posts, and nothing animates.
    case 5:
        if (!m_bNoClickAnim && StartAnimation(nullptr, 100)) {
            if (m_nFireAt == -1) FireCommand();
            if (arg) PostCmd(cmd, s2, Kind5WParam(*selected), MakeCmdLParam(index, event));
            result = 1;
        } else {
            DWORD high = 0x10A;
            if (StrToLong(s1)) {
                result = Launch(s3, nullptr);
                high = (static_cast<DWORD>(result & 255) << 8) | 10;
            } else {
                result = 1;
            }
            PostCmd(cmd, s2, Kind5WParam(*selected), MakeCmdLParam(index, arg ? event : high));
        }
        break;
    default:
        // Negative kinds need the command window; each of them posts notices rather than acting
        // directly.
        if (kind < 0 && cmd) {
            int shell = GetShellNumber();
            // Kind -1 first asks to close this shell, when the page's parent state is 1.
            if (kind == -1 && m_pPanel && m_pPanel->GetParentState() == 1)
                ::PostMessageW(cmd, WM_SHELL_NOTIFY, SHELL_NOTIFY_CLOSE, MakeCmdLParam(static_cast<DWORD>(shell), 0xFFFF));
            // A page number that reads as negative after the cast opens nothing.
            LONG page = static_cast<LONG>(StrToUInt(s1));
            if (page >= 0)
                ::PostMessageW(cmd, WM_SHELL_NOTIFY, SHELL_NOTIFY_OPEN, MakeCmdLParam(static_cast<DWORD>(page), 0xFFFF));
            result = 1;
        }
        break;
    }
    return result;
}
