// The lock's popup: a modal dialog without controls that draws its background, a title, a body and
// two kit buttons, and ends with the button released on.
#include <cstring>
#include <new>
#include <vector>

#include "app/Language.h"
#include "kit/CeButton.h"
#include "kit/KitLanguage.h"
#include "numpad/PenPopup.h"
#include "qrx/dialogkit.h"
#include "shutter/LockWnd.h"

namespace {

// Buffer sizes in WCHARs, terminator included; CopyLangText is given these limits.
constexpr int kTitleChars = 128;
constexpr int kBodyChars = 512;
// Rectangles in the popup's client coordinates; text and buttons are drawn at these places in the
// back buffer, whatever size the background turns out to have.
const RECT kTitleRect = {5, 4, 375, 56};
const RECT kBodyRect = {20, 70, 359, 190};
const RECT kOkRect = {47, 198, 157, 269};
const RECT kCancelRect = {197, 198, 307, 269};

// Set by SetLockArchive; while it is null, Init loads no images, so the popup keeps its default
// size and both buttons get empty image data.
CKitArchive* g_pArchive = nullptr;

// CPenPopup<CLockPopup> is a friend so that it can reach the private Init, Paint, pen and lifetime
// hooks below.
class CLockPopup {
public:
    CLockPopup(int title, int body);
private:
    friend class CPenPopup<CLockPopup>;
    void Init(HWND hDlg);
    void MakeButton(CCeButton& button, const RECT& rc, UINT id, int text, const WCHAR* caption,
                    const std::vector<BYTE>& normal, const std::vector<BYTE>& pressed);
    void Paint();
    void DrawText(const WCHAR* text, const RECT& rc, int height, UINT format);
    void OnPenDown(int x, int y);
    void OnPenMove(int x, int y);
    void OnPenUp(int x, int y);
    void OnClose() {}
    void OnDestroy() { m_buffer.Free(); }
    INT_PTR OnTimer() { return 1; }

    HWND m_hDlg = nullptr;
    CCeBitmap m_background;
    CCeButton m_ok;
    CCeButton m_cancel;
    // The button that took the pen-down and still holds the press; it is cleared by a pen move the
    // button gives up on, and by every pen-up.
    CCeButton* m_pPressed = nullptr;
    int m_nWidth = LOCK_POPUP_WIDTH;
    int m_nHeight = LOCK_POPUP_HEIGHT;
    // The back buffer: Paint composes every layer in it and then copies it to the window once;
    // OnDestroy frees it.
    CLockBuffer m_buffer;
    WCHAR m_szTitle[kTitleChars];
    WCHAR m_szBody[kBodyChars];
};

CLockPopup::CLockPopup(int title, int body) {
    // Cut to the buffers; a missing text stays empty.
    m_szTitle[0] = m_szBody[0] = 0;
    CopyLangText(LOCK_SHELL, title, m_szTitle, kTitleChars);
    CopyLangText(LOCK_SHELL, body, m_szBody, kBodyChars);
    // Only the body is expanded, because the title is drawn with DT_SINGLELINE.
    ExpandLangBreaks(m_szBody);
}

void CLockPopup::MakeButton(CCeButton& button, const RECT& rc, UINT id, int text, const WCHAR* caption,
                            const std::vector<BYTE>& normal, const std::vector<BYTE>& pressed) {
    // Both buttons are built from the same normal and pressed image bytes; only the rectangle, id
    // and texts differ.
    button.Create(m_hDlg, rc, id, TRUE, FALSE, 0, CEBUTTON_NO_TONE | CEBUTTON_WHITE_CAPTION);
    button.SetImage(normal.data(), static_cast<DWORD>(normal.size()), pressed.data(),
                    static_cast<DWORD>(pressed.size()), caption);
    button.SetFont(GetLangFontFace(), 20, RGB(255, 255, 255), RGB(255, 255, 255));
    WCHAR label[CEBUTTON_CAPTION_CHARS + 1];
    // SetCaption runs only when CopyLangText reports success; otherwise the button keeps what
    // SetImage set up.
    if (CopyLangText(LOCK_SHELL, text, label, CEBUTTON_CAPTION_CHARS + 1)) button.SetCaption(label);
}

void CLockPopup::Init(HWND hDlg) {
    // Must be set before MakeButton, which makes the buttons children of m_hDlg.
    m_hDlg = hDlg;
    std::vector<BYTE> normal, pressed;
    if (g_pArchive) {
        g_pArchive->LoadBitmap(u"popup_bg.bmp", m_background);
        g_pArchive->Read(u"popup_btn_nor.bmp", normal);
        g_pArchive->Read(u"popup_btn_pre.bmp", pressed);
    }
    MakeButton(m_ok, kOkRect, LOCK_POPUP_OK, LOCK_TEXT_OK, u"OK", normal, pressed);
    MakeButton(m_cancel, kCancelRect, LOCK_POPUP_CANCEL, LOCK_TEXT_CANCEL, u"CANCEL", normal, pressed);
    // Without its background the popup keeps its size: a window of nothing under a full-screen
    // topmost program could never be answered.
    if (!m_background.IsEmpty()) {
        m_nWidth = m_background.GetWidth();
        m_nHeight = m_background.GetHeight();
    }
    // Centres the popup on the point (400, 240): a 380 by 280 background gives x = 210 and y =
    // 100.
    SetWindowPos(hDlg, HWND_TOPMOST, 400 - m_nWidth / 2, 240 - m_nHeight / 2, m_nWidth, m_nHeight, SWP_SHOWWINDOW);
    // Made after the size is settled, so the buffer matches the window exactly.
    m_buffer.Make(hDlg, m_nWidth, m_nHeight);
}

void CLockPopup::DrawText(const WCHAR* text, const RECT& rc, int height, UINT format) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = ANTIALIASED_QUALITY;
    QrxStrCopy(lf.lfFaceName, LF_FACESIZE, GetLangFontFace());
    HFONT font = CreateFontIndirectW(&lf);
    HDC buffer = m_buffer.GetDC();
    // If font creation failed, the text is drawn in whatever font the buffer's DC already holds,
    // and nothing is selected back or deleted.
    HGDIOBJ old = font ? SelectObject(buffer, font) : nullptr;
    // DrawTextW takes a non-const RECT, so the constant rectangle is copied.
    RECT r = rc;
    ::DrawTextW(buffer, text, -1, &r, format);
    if (font) {
        SelectObject(buffer, old);
        DeleteObject(font);
    }
}

void CLockPopup::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hDlg, &ps);
    // Without a buffer DC nothing is drawn, but EndPaint still runs so the paint request is ended.
    if (HDC buffer = m_buffer.GetDC()) {
        RECT all{0, 0, m_nWidth, m_nHeight};
        // Black first, so any area that the background does not cover shows black.
        FillRect(buffer, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        m_background.Draw(buffer, &all, 0);
        SetBkMode(buffer, TRANSPARENT);
        SetTextColor(buffer, RGB(255, 255, 255));
        DrawText(m_szTitle, kTitleRect, 24, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        DrawText(m_szBody, kBodyRect, 20, DT_CENTER | DT_WORDBREAK);
        m_ok.Draw(buffer);
        m_cancel.Draw(buffer);
        BitBlt(dc, 0, 0, m_nWidth, m_nHeight, buffer, 0, 0, SRCCOPY);
    }
    EndPaint(m_hDlg, &ps);
}

void CLockPopup::OnPenDown(int x, int y) {
    // OK is tested first, so a point inside both rectangles counts as OK.
    CCeButton* hit = m_ok.HitTest(x, y) ? &m_ok : m_cancel.HitTest(x, y) ? &m_cancel : nullptr;
    if (!hit) return;
    (hit == &m_ok ? m_cancel : m_ok).Reset(TRUE);
    hit->OnLButtonDown(x, y);
    m_pPressed = hit;
    // Capture sends the pen-up to this dialog even when it is lifted outside it.
    SetCapture(m_hDlg);
    LockClickTone();
}

void CLockPopup::OnPenMove(int x, int y) {
    // When OnMouseMove returns true, the press is dropped, and the pen-up that follows ends
    // nothing.
    if (m_pPressed && m_pPressed->OnMouseMove(x, y)) m_pPressed = nullptr;
}

void CLockPopup::OnPenUp(int x, int y) {
    CCeButton* pressed = m_pPressed;
    m_pPressed = nullptr;
    ReleaseCapture();
    if (!pressed) return;
    if (pressed->OnLButtonUp(x, y)) {
        // 1 means OK and 2 means Cancel; ShowPopupDialog passes only these two values on.
        EndDialog(m_hDlg, pressed == &m_ok ? 1 : 2);
        return;
    }
    pressed->Reset(TRUE);
}

}  // namespace

void SetLockArchive(CKitArchive* archive) { g_pArchive = archive; }

// Returns 1 or 2 for the button released on, and 0 when allocation fails or the dialog ends any
// other way.
int ShowPopupDialog(HWND parent, int title, int body) {
    auto* popup = new (std::nothrow) CLockPopup(title, body);
    if (!popup) return 0;
    const INT_PTR result = CPenPopup<CLockPopup>::Run(popup, GetModuleHandleW(nullptr), parent);
    delete popup;
    return result == 1 || result == 2 ? static_cast<int>(result) : 0;
}
