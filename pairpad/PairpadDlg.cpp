/*
 * Edits a stored 12-digit hexadecimal address on a keypad dialog. OnInitDialog sizes two bold
 * fonts to the controls, reads the stored address into the upper field and starts a timer that
 * keeps the window topmost. Key and backspace commands fill m_typed, counted by m_count, and SAVE
 * writes it only when all 12 digits are there. The file is replaced through a temporary copy and a
 * rename, and the next read finishes a replacement that was cut short.
 */
#include "PairpadDlg.h"

#include <algorithm>

namespace {

const WCHAR kAddressFile[] = u"\\NAND Flash\\PeerAddr.dat";
// It lives in the same folder as the address file, so MoveFileW only renames it.
const WCHAR kPendingFile[] = u"\\NAND Flash\\PeerAddr.dat.tmp";

constexpr short kKeyW = 59, kKeyH = 50;
// The columns are about 65 apart and each key is 59 wide, which leaves a gap of about 6.
constexpr short kColumns[6] = {5, 70, 135, 201, 265, 331};

bool Exists(const WCHAR* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// column indexes kColumns and must be 0 to 5.
KitItem Key(const WCHAR* text, WORD id, int column, short y) {
    return {WC_BUTTONW, text, id, BS_PUSHBUTTON | WS_TABSTOP, kColumns[column], y, kKeyW, kKeyH};
}

}  // namespace

const KitTemplate& PairpadTemplate() {
    // Built once on first call. The ids 1001 to 1015 follow the arithmetic in OnKey, while "0" has
    // its own id IDC_KEY_0.
    static const KitTemplate t{
        u"",
        399,
        226,
        u"Tahoma",
        9,
        {{WC_EDITW, u"", IDC_STORED, WS_BORDER, 7, 15, 137, 30},
         {WC_EDITW, u"", IDC_TYPED, WS_BORDER, 147, 15, 138, 30},
         {WC_BUTTONW, u"EXIT", IDC_EXIT, BS_PUSHBUTTON | WS_TABSTOP, 290, 5, 100, 50},
         Key(u"1", 1001, 0, 60), Key(u"2", 1002, 1, 60), Key(u"3", 1003, 2, 60), Key(u"4", 1004, 3, 60),
         Key(u"5", 1005, 4, 60), Key(u"6", 1006, 5, 60),
         Key(u"7", 1007, 0, 115), Key(u"8", 1008, 1, 115), Key(u"9", 1009, 2, 115), Key(u"0", IDC_KEY_0, 3, 115),
         Key(u"A", 1010, 4, 115), Key(u"B", 1011, 5, 115),
         Key(u"C", 1012, 0, 170), Key(u"D", 1013, 1, 170), Key(u"E", 1014, 2, 170), Key(u"F", 1015, 3, 170),
         Key(u"BS", IDC_BACKSPACE, 4, 170), Key(u"SAVE", IDC_SAVE, 5, 170)},
        WS_POPUP | DS_MODALFRAME | DS_CENTER};
    return t;
}

void ReadStoredAddress(char (&out)[CBtAddressDlg::kDigits + 1]) {
    std::memset(out, 0, sizeof out);
    // A missing address file next to a pending one means a save stopped after the delete, so the
    // rename is done now.
    if (!Exists(kAddressFile) && Exists(kPendingFile)) MoveFileW(kPendingFile, kAddressFile);
    HANDLE f = CreateFileW(kAddressFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD got = 0;
    // A failed read counts as zero bytes and gives "". A shorter file gives a shorter string.
    if (!ReadFile(f, out, CBtAddressDlg::kDigits, &got, nullptr)) got = 0;
    out[std::min<DWORD>(got, CBtAddressDlg::kDigits)] = 0;
    CloseHandle(f);
}

bool WriteStoredAddress(const char (&digits)[CBtAddressDlg::kDigits]) {
    // CREATE_ALWAYS truncates any leftover pending file. Sharing 0 keeps others out while it is
    // written.
    HANDLE f = CreateFileW(kPendingFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // The flush comes before the old file is deleted, so a complete copy exists before the old one
    // goes.
    bool ok = WriteFile(f, digits, CBtAddressDlg::kDigits, &written, nullptr) && written == CBtAddressDlg::kDigits &&
              FlushFileBuffers(f);
    ok = CloseHandle(f) && ok;
    // The delete runs only after a good write, because MoveFileW will not replace an existing
    // file.
    if (ok && Exists(kAddressFile)) ok = DeleteFileW(kAddressFile) != FALSE;
    if (!ok) {
        DeleteFileW(kPendingFile);  // the old file is still there
        return false;
    }
    // Should the rename fail, the next start finishes it.
    return MoveFileW(kPendingFile, kAddressFile) != FALSE;
}

CBtAddressDlg::CBtAddressDlg() : CKitDialog(PairpadTemplate()) {}

CBtAddressDlg::~CBtAddressDlg() {
    if (m_font) DeleteObject(m_font);
    if (m_keyFont) DeleteObject(m_keyFont);
}

// The largest bold Tahoma from height down (to half of it) whose widest of texts fits room pixels.
HFONT CBtAddressDlg::FitFont(int height, const char16_t* const* texts, LONG room) {
    // Tries heights from height downward. For example, 35 tries 35, 34, and so on, and stops at 17
    // (35 / 2) even when the text is still too wide. texts must end with nullptr, and the caller
    // owns the returned font.
    HDC dc = CreateCompatibleDC(nullptr);
    for (int h = height;; --h) {
        HFONT font = CreateFontW(h, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, 32, u"Tahoma");
        HGDIOBJ old = SelectObject(dc, font);
        LONG widest = 0;
        for (const char16_t* const* t = texts; *t; ++t) {
            SIZE size{0, 0};
            GetTextExtentPoint32W(dc, *t, static_cast<int>(wcslen(*t)), &size);
            widest = std::max(widest, size.cx);
        }
        SelectObject(dc, old);
        // old is restored first, so the font can be returned or deleted without still being
        // selected in dc.
        if (h <= height / 2 || widest <= room) {
            DeleteDC(dc);
            return font;
        }
        DeleteObject(font);
    }
}

// The address font: Tahoma 35 bold, smaller only where the face drawn in its place would not fit 12
// digits into the field, so that an address is always read whole.
HFONT CBtAddressDlg::MakeAddressFont() {
    RECT field{0, 0, 0, 0};
    ::GetClientRect(GetDlgItem(IDC_TYPED), &field);
    static const char16_t* const digits[] = {u"0", u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9",
                                             u"A", u"B", u"C", u"D", u"E", u"F", nullptr};
    // Twelve of the widest digit and the edit's margins.
    return FitFont(kFontHeight, digits, (field.right - kFieldMargin) / kDigits);
}

// The keys' font: large on the large keys, as wide as the widest caption lets it be.
HFONT CBtAddressDlg::MakeKeyFont() {
    RECT key{0, 0, 0, 0};
    ::GetClientRect(GetDlgItem(IDC_SAVE), &key);
    static const char16_t* const captions[] = {u"SAVE", u"EXIT", u"BS", u"0", nullptr};
    // For example, a key 50 pixels high tries min(40, 30) = 30 first.
    return FitFont(std::min<int>(kKeyFontHeight, key.bottom * 3 / 5), captions, key.right - kKeyMargin);
}

BOOL CBtAddressDlg::OnInitDialog() {
    m_font = MakeAddressFont();
    SendDlgItemMessage(IDC_STORED, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    SendDlgItemMessage(IDC_TYPED, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    m_keyFont = MakeKeyFont();
    // Every child except the two edits gets the key font, EXIT included.
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        if (::GetDlgCtrlID(child) != IDC_STORED && ::GetDlgCtrlID(child) != IDC_TYPED)
            ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(m_keyFont), FALSE);
    m_count = 0;
    ReadStoredAddress(m_stored);
    WCHAR shown[kDigits + 1] = {};
    // Going through unsigned char keeps bytes of 0x80 and above from sign-extending into WCHAR.
    for (int i = 0; i < kDigits && m_stored[i]; ++i) shown[i] = static_cast<unsigned char>(m_stored[i]);
    SetDlgItemText(IDC_STORED, shown);
    // Fires every 500 ms; OnTimer re-raises the window only when it has lost WS_EX_TOPMOST.
    SetTimer(kTopmostTimer, 500);
    return TRUE;
}

void CBtAddressDlg::ShowTyped() {
    WCHAR text[kDigits + 1] = {};
    for (int i = 0; i < m_count; ++i) text[i] = static_cast<unsigned char>(m_typed[i]);
    SetDlgItemText(IDC_TYPED, text);
}

LRESULT CBtAddressDlg::OnKey(WORD, WORD id, HWND, BOOL&) {
    // Presses beyond 12 digits are ignored.
    if (m_count >= kDigits) return 0;
    // For example, 1003 maps to '3', 1012 maps to 'C', and IDC_KEY_0 maps to '0'.
    char c = id == IDC_KEY_0 ? '0' : id >= IDC_KEY_A ? static_cast<char>('A' + (id - IDC_KEY_A))
                                                     : static_cast<char>('1' + (id - IDC_KEY_1));
    m_typed[m_count++] = c;
    ShowTyped();
    return 0;
}

LRESULT CBtAddressDlg::OnBackspace(WORD, WORD, HWND, BOOL&) {
    if (m_count > 0) {
        --m_count;
        ShowTyped();
    }
    return 0;
}

LRESULT CBtAddressDlg::OnSave(WORD, WORD, HWND, BOOL&) {
    // Saving needs exactly 12 digits; fewer only shows the error box.
    if (m_count != kDigits)
        ShowBox(u"Please fill 12 numbers", u"Error");
    else if (WriteStoredAddress(m_typed))
        ShowBox(u"Success", u"Notice");
    else
        ShowBox(u"Can't write file", u"Error");
    return 0;
}

LRESULT CBtAddressDlg::OnExit(WORD, WORD, HWND, BOOL&) {
    EndDialog(IDOK);
    return 0;
}

LRESULT CBtAddressDlg::OnTimer(UINT, WPARAM id, LPARAM, BOOL& handled) {
    // Other timers are left to further handlers with handled set to FALSE.
    if (id != kTopmostTimer) {
        handled = FALSE;
        return 0;
    }
    // SWP_NOMOVE | SWP_NOSIZE changes only the z-order.
    if (!(GetWindowLongW(m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST))
        SetWindowPos(HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return 0;
}
