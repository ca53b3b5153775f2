// The keypad popup: a dialog without controls that draws its keypad bitmap, follows the pen over
// the keys and runs the calculator. The dialog draws into a back buffer and copies the changed part
// to the window.
#include "numpad/Numpad.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "numpad/CeBitmap.h"
#include "numpad/NumpadCalc.h"
#include "numpad/PenPopup.h"
#include "qrx/dialogkit.h"
#include "ui/BoardIo.h"

namespace {

constexpr int kWidth = 265;
constexpr int kHeight = 364;
// One past the last key index, which is also the display line's index in kKeys. m_nKey holds this
// value while no key is held, and it is checked before any lookup as a key.
constexpr int kNoKey = NPK_KEYS;
// Timer id used to end a tone after kToneMs.
constexpr UINT kToneTimer = 4096;
constexpr UINT kToneMs = 80;
constexpr DWORD kToneHz = 1046;
// Message sent to the notify window when the calculator hands over its answer.
constexpr UINT kLayoutCommand = 1025;

// Key rectangles (left, top, right, bottom) by key number; the last is the display line.
const RECT kKeys[NPK_KEYS + 1] = {
    {8, 300, 70, 358},    {8, 239, 70, 297},    {71, 239, 133, 297},  {134, 239, 196, 297}, {8, 179, 70, 237},
    {71, 179, 133, 237},  {134, 179, 196, 237}, {8, 119, 70, 177},    {71, 119, 133, 177},  {134, 119, 196, 177},
    {8, 59, 70, 117},     {197, 239, 259, 297}, {197, 300, 259, 358}, {197, 59, 259, 117},  {134, 59, 196, 117},
    {197, 119, 259, 177}, {197, 179, 259, 237}, {71, 300, 133, 358},  {71, 59, 133, 117},   {134, 300, 196, 358},
    {17, 13, 249, 47}};
const RECT& kDisplay = kKeys[NPK_KEYS];

constexpr int kFontHeight = 32;
constexpr int kMinFontHeight = 12;
constexpr int kDisplayMargin = 4;

LOGFONTW FontSpec(int height) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = ANTIALIASED_QUALITY;
    // Copies the face name with its terminator, seven UTF-16 units.
    std::memcpy(lf.lfFaceName, u"tahoma", sizeof u"tahoma");
    return lf;
}

// Formats at most 96 characters. value is used only where the format asks for it.
void Debug(const WCHAR* format, unsigned value = 0) {
    WCHAR line[96];
    swprintf(line, 96, format, value);
    OutputDebugStringW(line);
}

class CCePopupDlg {
public:
    CCePopupDlg(HWND parent, HWND notify, int id) : m_hParent(parent), m_hNotify(notify), m_nId(id) {}
    ~CCePopupDlg() { FreeBuffer(); }

private:
    friend class CPenPopup<CCePopupDlg>;
    void Init(HWND hDlg);
    void FreeBuffer();
    void Paint();
    // Copies a part of the back buffer to the window.
    void Show(const RECT& r);
    void DrawKey(int key, bool pressed);
    void DrawDisplay();
    // The display font at a smaller height, kept for the next drawing.
    HFONT SmallFont(int height);
    void OnPenDown(int x, int y);
    void OnPenMove(int x, int y);
    void OnPenUp(int x, int y);
    void OnClose();
    void OnDestroy();
    // The tone's time is up.
    INT_PTR OnTimer() {
        ToneOff();
        return 0;
    }
    void Act(int key);
    void ToneOn();
    void ToneOff();

    HWND m_hDlg = nullptr;
    HWND m_hParent;
    HWND m_hNotify;
    int m_nId;
    CCeBitmap m_normal;
    CCeBitmap m_pressed;
    HDC m_hBuffer = nullptr;
    HBITMAP m_hBufferBitmap = nullptr;
    HGDIOBJ m_hBufferOld = nullptr;
    HFONT m_hFont = nullptr;
    HGDIOBJ m_hFontOld = nullptr;
    HFONT m_hSmallFont = nullptr;
    int m_nSmallHeight = 0;
    // The key under the pen, or kNoKey. Paint and the pen handlers read it.
    int m_nKey = kNoKey;
    // Set while the tone sounds, so ToneOn does not start it again.
    int m_bTone = 0;
    CNumpadCalc m_calc;
};

void CCePopupDlg::Init(HWND hDlg) {
    m_hDlg = hDlg;
    HINSTANCE module = GetModuleHandleW(u"Numpad.dll");
    HDC screen = GetDC(hDlg);
    m_normal.LoadResource(module, screen, 101);
    m_pressed.LoadResource(module, screen, 102);
    // Without its picture the keypad keeps its size: a window of nothing could not be closed.
    int width = m_normal.IsEmpty() ? kWidth : m_normal.GetWidth();
    int height = m_normal.IsEmpty() ? kHeight : m_normal.GetHeight();
    // Centres the window on (400, 240). A 265 by 364 keypad goes to (268, 58).
    MoveWindow(hDlg, 400 - width / 2, 240 - height / 2, width, height, FALSE);
    m_hBuffer = CreateCompatibleDC(screen);
    // The back buffer is always kWidth by kHeight, whatever the bitmap's size, and every drawing
    // goes there first.
    m_hBufferBitmap = m_hBuffer ? CreateCompatibleBitmap(m_hBuffer, kWidth, kHeight) : nullptr;
    // The buffer's old bitmap and font are kept so FreeBuffer can select them back before deleting
    // the DC.
    if (m_hBufferBitmap) m_hBufferOld = SelectObject(m_hBuffer, m_hBufferBitmap);
    ReleaseDC(hDlg, screen);

    LOGFONTW lf = FontSpec(kFontHeight);
    m_hFont = CreateFontIndirectW(&lf);
    if (m_hBuffer && m_hFont) m_hFontOld = SelectObject(m_hBuffer, m_hFont);
    if (m_hBuffer) {
        SetBkMode(m_hBuffer, TRANSPARENT);
        SetTextColor(m_hBuffer, RGB(255, 255, 255));
        RECT all{0, 0, kWidth, kHeight};
        m_normal.Draw(m_hBuffer, &all, 0);
    }
}

void CCePopupDlg::FreeBuffer() {
    // Puts the DC's original objects back before deleting it, then deletes the bitmap and fonts.
    // Every handle is cleared, so the destructor's call after OnDestroy does nothing.
    if (m_hBuffer) {
        if (m_hFontOld) SelectObject(m_hBuffer, m_hFontOld);
        if (m_hBufferOld) SelectObject(m_hBuffer, m_hBufferOld);
        DeleteDC(m_hBuffer);
    }
    if (m_hBufferBitmap) DeleteObject(m_hBufferBitmap);
    if (m_hFont) DeleteObject(m_hFont);
    if (m_hSmallFont) DeleteObject(m_hSmallFont);
    m_hSmallFont = nullptr;
    m_hBuffer = nullptr;
    m_hBufferBitmap = nullptr;
    m_hFont = nullptr;
    m_hBufferOld = m_hFontOld = nullptr;
}

void CCePopupDlg::Show(const RECT& r) {
    // Copies from the buffer to the same place in the window. Without a buffer, nothing is shown.
    if (!m_hBuffer) return;
    HDC dc = GetDC(m_hDlg);
    BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, m_hBuffer, r.left, r.top, SRCCOPY);
    ReleaseDC(m_hDlg, dc);
}

void CCePopupDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hDlg, &ps);
    if (m_hBuffer) {
        RECT all{0, 0, kWidth, kHeight};
        // Rebuilds the whole buffer: background, the held key in its pressed picture, and the
        // display text. It then copies everything to the window at once.
        m_normal.Draw(m_hBuffer, &all, 0);
        if (m_nKey != kNoKey) m_pressed.DrawPart(m_hBuffer, &kKeys[m_nKey], kKeys[m_nKey].left, kKeys[m_nKey].top);
        DrawDisplay();
        BitBlt(dc, 0, 0, kWidth, kHeight, m_hBuffer, 0, 0, SRCCOPY);
    }
    EndPaint(m_hDlg, &ps);
}

void CCePopupDlg::DrawDisplay() {
    if (!m_hBuffer) return;
    // The display area is restored from the background first, so the old text is gone before the
    // new text is drawn.
    m_normal.DrawPart(m_hBuffer, &kDisplay, kDisplay.left, kDisplay.top);
    WCHAR text[NP_ENTRY_SIZE + 1];
    int n = 0;
    // Widens each char of the calculator's text, at most NP_ENTRY_SIZE of them.
    for (const char* p = m_calc.DisplayText(); *p && n < NP_ENTRY_SIZE; ++p) text[n++] = static_cast<WCHAR>(*p);
    text[n] = 0;
    RECT r = kDisplay;
    // A text wider than the line is drawn smaller, never cut: what is read is what is held.
    SIZE size{};
    const int room = kDisplay.right - kDisplay.left - kDisplayMargin;
    HGDIOBJ previous = nullptr;
    if (GetTextExtentPoint32W(m_hBuffer, text, n, &size) && size.cx > room) {
        // The height scales by room over width. A 300-pixel text with room 249 - 17 - 4 = 228 gets
        // 32 * 228 / 300 = 24, and the height never drops below 12.
        const int height = std::max(kFontHeight * room / static_cast<int>(size.cx), kMinFontHeight);
        if (HFONT small = SmallFont(height)) previous = SelectObject(m_hBuffer, small);
    }
    DrawTextW(m_hBuffer, text, n, &r, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    // The previous font goes back, so the main font stays selected and SmallFont can delete the
    // small one later.
    if (previous) SelectObject(m_hBuffer, previous);
}

HFONT CCePopupDlg::SmallFont(int height) {
    // Reuses the cached font for the same height, otherwise deletes and remakes it. If making the
    // font fails, this returns null and DrawDisplay keeps the main font.
    if (m_hSmallFont && m_nSmallHeight == height) return m_hSmallFont;
    if (m_hSmallFont) DeleteObject(m_hSmallFont);
    LOGFONTW lf = FontSpec(height);
    m_hSmallFont = CreateFontIndirectW(&lf);
    m_nSmallHeight = height;
    return m_hSmallFont;
}

void CCePopupDlg::DrawKey(int key, bool pressed) {
    // Key numbers outside 0 to NPK_KEYS - 1, kNoKey included, draw nothing.
    if (key < 0 || key >= NPK_KEYS || !m_hBuffer) return;
    const RECT& r = kKeys[key];
    (pressed ? m_pressed : m_normal).DrawPart(m_hBuffer, &r, r.left, r.top);
    Show(r);
}

void CCePopupDlg::ToneOn() {
    // A tone already sounding is left alone and its timer is not restarted. Otherwise the tone
    // runs for kToneMs, and OnTimer ends it.
    if (m_bTone) return;
    KillTimer(m_hDlg, kToneTimer);
    Tone(kToneHz, TRUE);
    m_bTone = 1;
    SetTimer(m_hDlg, kToneTimer, kToneMs, nullptr);
}

void CCePopupDlg::ToneOff() {
    KillTimer(m_hDlg, kToneTimer);
    Tone(kToneHz, FALSE);
    m_bTone = 0;
}

// Inside a key means strictly inside its edges.
int KeyAt(int x, int y) {
    // Adjacent keys leave a gap. x = 70 is outside key 0 (8 to 70) and x = 71 is outside key 2 (71
    // to 133), so both give kNoKey.
    for (int k = 0; k < NPK_KEYS; ++k)
        if (kKeys[k].left < x && x < kKeys[k].right && kKeys[k].top < y && y < kKeys[k].bottom) return k;
    return kNoKey;
}

void CCePopupDlg::OnPenDown(int x, int y) {
    int key = KeyAt(x, y);
    if (key == kNoKey) return;
    // Capture keeps pen moves and the lift coming to this dialog even outside the window.
    SetCapture(m_hDlg);
    ToneOn();
    m_nKey = key;
    DrawKey(key, true);
}

void CCePopupDlg::OnPenMove(int x, int y) {
    if (m_nKey == kNoKey) return;
    const RECT& r = kKeys[m_nKey];
    // Unlike KeyAt, this test counts the edges. Leaving the key releases it for good, and moving
    // back does not press it again.
    if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return;
    ReleaseCapture();
    int key = m_nKey;
    m_nKey = kNoKey;
    DrawKey(key, false);
}

void CCePopupDlg::OnPenUp(int x, int y) {
    // Capture is released on every lift, even when no key is held.
    ReleaseCapture();
    if (m_nKey == kNoKey) return;
    int key = m_nKey;
    m_nKey = kNoKey;
    DrawKey(key, false);
    // The key acts only if the pen lifts strictly inside the same key it went down on.
    if (KeyAt(x, y) == key) Act(key);
}

void CCePopupDlg::Act(int key) {
    switch (m_calc.Press(key)) {
        case CNumpadCalc::Redraw:
            DrawDisplay();
            Show(kDisplay);
            break;
        case CNumpadCalc::Insert:
            // SendMessageW waits for the notify window to handle the message before the dialog
            // ends. The window gets the id in wParam and, in lParam, the answer shifted up 16 bits
            // and ORed with NUMPAD_ANSWER_CONTROL.
            if (m_hNotify)
                SendMessageW(m_hNotify, kLayoutCommand, static_cast<WPARAM>(m_nId),
                             static_cast<LPARAM>((m_calc.GetAnswer() << 16) | NUMPAD_ANSWER_CONTROL));
            ToneOff();
            EndDialog(m_hDlg, 1);
            break;
        case CNumpadCalc::Off:
            ToneOff();
            // Off ends the dialog with the same result 1 as Insert.
            EndDialog(m_hDlg, 1);
            break;
        default:
            break;
    }
}

void CCePopupDlg::OnClose() {
    ToneOff();
    // The handle is cut to unsigned for the log line.
    Debug(u"[POP] OnClose (%X)\r\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_hDlg)));
}

void CCePopupDlg::OnDestroy() {
    Debug(u"[POP] OnDestroy++++\r\n");
    FreeBuffer();
    Debug(u"[POP] OnDestroy----\r\n");
}

}  // namespace

extern "C" int QRXNumpad_Create(HWND parent, HWND notify, int id) {
    // Returns 0 if the dialog object cannot be allocated.
    auto* dlg = new (std::nothrow) CCePopupDlg(parent, notify, id);
    if (!dlg) return 0;
    INT_PTR result = CPenPopup<CCePopupDlg>::Run(dlg, GetModuleHandleW(u"Numpad.dll"), parent);
    OutputDebugStringW(u"[POP] ##########DialogBox Closed\r\n");
    // The object is deleted once Run returns. The function returns 1 only for a dialog ended with
    // 1, as both Insert and Off do.
    delete dlg;
    return result == 1 ? 1 : 0;
}

// Does nothing and always reports 1.
extern "C" int QRXNumpad_Close() { return 1; }
