// The dialog manager: dialogs from in-memory templates (modal and modeless), their controls of any
// registered class, dialog units from the template's font, the default dialog procedure, keyboard
// navigation and the dialog item helpers. A dialog is a popup of the manager's class; its procedure
// gets the messages from its font on, and what it leaves unhandled goes to DefDlgProcW.
#include "qrx/dialog.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "qrx/wstr.h"
#include "win/controls.h"
#include "win/win.h"

namespace qrx::win {
namespace {

// Class name under which every dialog window is registered and created; controls are created under
// their own class names taken from the template.
const WCHAR kDialogClass[] = u"QrxDialog";
// Upper bound on characters kept from any template string: ReadString fails once 256 characters
// are stored and a further non-zero character follows.
constexpr size_t kMaxTemplateText = 256;
// Together with the pixel count below, this turns a template point size into pixels: 9 points
// gives (9*96+36)/72 = 12 pixels.
constexpr int kPointsPerInch = 72;
constexpr int kPixelsPerInch = 96;

// State of one dialog, shared through shared_ptr by the window table, the creating thread and the
// modal loop, so it outlives the window while DialogBoxIndirectParamW still reads its result.
struct Dialog {
    // Set by the first EndDialog call only; stays 0 when the window is destroyed without one.
    INT_PTR result = 0;
    // Volatile because the modal loop polls it while EndDialog or the destroy messages set it from
    // the procedure.
    volatile bool ended = false;
    bool started = false;  // the procedure sees the messages from then on
    HFONT font = nullptr;  // the template's, owned; null: the system font
    SIZE base{8, 16};      // base units in pixels
    HWND focus = nullptr;  // the control that had the focus last
    WORD defId = 0;        // the default push button, 0 for none
    bool failed = false;   // a control could not be made
    ~Dialog() {
        if (font) DeleteObject(font);
    }
};

// Maps each live dialog window to its state; every access holds the mutex.
struct DialogTable {
    std::mutex lock;
    std::unordered_map<HWND, std::shared_ptr<Dialog>> byWindow;
};

DialogTable& Dialogs() {
    // Allocated once and never freed, so the table outlives any static destructor that may still
    // look up a dialog.
    static auto* table = new DialogTable;
    return *table;
}

// The dialog being made on this thread, bound to its window at the window's first message.
thread_local std::shared_ptr<Dialog> t_creating;

// Looks the window up and, when it is unknown, binds it to the dialog this thread is creating.
// This is how messages sent during CreateWindowExW, before it returns a handle, reach their
// Dialog. The pending pointer is cleared, so a second unknown window on this thread is not bound
// to the same dialog.
std::shared_ptr<Dialog> DialogOf(HWND hwnd) {
    DialogTable& t = Dialogs();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.byWindow.find(hwnd);
    if (it != t.byWindow.end()) return it->second;
    if (!t_creating) return nullptr;
    auto d = std::move(t_creating);
    t_creating = nullptr;
    t.byWindow[hwnd] = d;
    return d;
}

// Plain lookup that never binds; null for windows that are not dialogs or are already forgotten.
std::shared_ptr<Dialog> FindDialog(HWND hwnd) {
    DialogTable& t = Dialogs();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.byWindow.find(hwnd);
    return it == t.byWindow.end() ? nullptr : it->second;
}

void Forget(HWND hwnd) {
    DialogTable& t = Dialogs();
    std::lock_guard<std::mutex> g(t.lock);
    t.byWindow.erase(hwnd);
}

// The extra bytes of a dialog, read and written without touching the caller's last error.
LONG_PTR ExtraOf(HWND hwnd, int index) {
    // Reads are bounds-checked against the window's extra bytes: an index whose 8 bytes would run
    // past the end reads as 0, and an unknown handle also gives 0.
    TreeLock g(T().lock);
    Window* w = Find(hwnd);
    LONG_PTR v = 0;
    if (w && static_cast<size_t>(index) + sizeof v <= w->extra.size()) std::memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
}

// Out-of-range indexes and unknown handles are ignored, like the read above.
void SetExtra(HWND hwnd, int index, LONG_PTR v) {
    TreeLock g(T().lock);
    Window* w = Find(hwnd);
    if (w && static_cast<size_t>(index) + sizeof v <= w->extra.size()) std::memcpy(w->extra.data() + index, &v, sizeof v);
}

// Answers the procedure gives directly rather than through DWLP_MSGRESULT.
bool DirectAnswer(UINT msg) {
    // For these messages the procedure's return value is itself the result, so DWLP_MSGRESULT is
    // not consulted.
    return (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) || msg == WM_INITDIALOG;
}

// Shown and enabled by its own style: the dialog itself may still be hidden, as while it starts.
bool Usable(HWND h) {
    // Only the control's own WS_VISIBLE and WS_DISABLED bits are tested, not those of its parents.
    DWORD style = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
    return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// A child the focus can go to.
bool Focusable(HWND dlg, HWND ctl) { return ctl && IsChild(dlg, ctl) && Usable(ctl); }

// Gives the focus back to the control that had it, else to the first tab stop; false when there
// is none.
bool RestoreFocus(HWND dlg, Dialog* d) {
    // The remembered control is used only while it is still a shown, enabled child; otherwise the
    // first tab stop is tried, and that must pass the same test.
    HWND target = d && Focusable(dlg, d->focus) ? d->focus : GetNextDlgTabItem(dlg, nullptr, FALSE);
    if (!target || !Focusable(dlg, target)) return false;
    SetFocus(target);
    return true;
}

// Every message of a dialog window passes here. The dialog procedure is called only once
// CreateFromTemplate has marked the dialog started, so messages sent while CreateWindowExW runs go
// straight to DefDlgProcW.
LRESULT CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto d = DialogOf(hwnd);
    // The procedure pointer lives in the window's DWLP_DLGPROC extra bytes, written just before
    // started is set.
    DLGPROC proc = d && d->started ? reinterpret_cast<DLGPROC>(ExtraOf(hwnd, DWLP_DLGPROC)) : nullptr;
    if (d) {
        // Remembered here, so that activation brings the focus back to where it was.
        HWND focus = GetFocus();
        // The dialog window itself is not recorded, only a child holding the focus.
        if (focus && focus != hwnd && IsChild(hwnd, focus)) d->focus = focus;
    }
    if (proc) {
        if (msg == WM_ERASEBKGND) {
            // The background brush comes from the procedure's answer to WM_CTLCOLORDLG; a zero
            // answer falls back to the button-face color.
            auto brush = reinterpret_cast<HBRUSH>(proc(hwnd, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(hwnd)));
            if (!brush) brush = GetSysColorBrush(COLOR_BTNFACE);
            RECT r;
            GetClientRect(hwnd, &r);
            FillRect(reinterpret_cast<HDC>(wParam), &r, brush);
            return 1;
        }
        // Nested messages keep the answer of the outer one.
        LONG_PTR saved = ExtraOf(hwnd, DWLP_MSGRESULT);
        SetExtra(hwnd, DWLP_MSGRESULT, 0);
        INT_PTR handled = proc(hwnd, msg, wParam, lParam);
        LONG_PTR answer = ExtraOf(hwnd, DWLP_MSGRESULT);
        SetExtra(hwnd, DWLP_MSGRESULT, saved);
        if (DirectAnswer(msg)) return handled;
        // A handled message returns the procedure's DWLP_MSGRESULT answer, except WM_DESTROY and
        // WM_NCDESTROY, which always continue below so that the dialog is marked ended and
        // unbound.
        if (handled && msg != WM_DESTROY && msg != WM_NCDESTROY) return answer;
    }
    if (d && msg == WM_DESTROY) d->ended = true;  // destroyed without EndDialog: the modal loop ends all the same
    if (d && msg == WM_NCDESTROY) {
        d->ended = true;
        // Dropping the table entry releases the table's share of the state; the modal loop may
        // still hold its own.
        Forget(hwnd);
    }
    return DefDlgProcW(hwnd, msg, wParam, lParam);
}

// Registers the dialog class and the control classes once per process; a failure is remembered,
// and every later call returns false without retrying.
bool RegisterDialogClass() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        WNDCLASSW wc{};
        wc.style = CS_GLOBALCLASS;
        wc.lpfnWndProc = DialogProc;
        // DLGWINDOWEXTRA reserves the extra bytes that hold DWLP_DLGPROC and DWLP_MSGRESULT.
        wc.cbWndExtra = DLGWINDOWEXTRA;
        wc.lpszClassName = kDialogClass;
        ok = RegisterClassW(&wc) != 0 && RegisterDialogControls();
    });
    return ok;
}

// Walks a template. Items start on DWORD boundaries counted from the template's start.
class TemplateReader {
public:
    // Reads go through memcpy, so template fields need not be aligned in memory; only AlignDword
    // pads, and only relative to the template's start.
    explicit TemplateReader(const void* start) : m_start(static_cast<const BYTE*>(start)), m_p(m_start) {}
    template <class T>
    T Read() {
        T v;
        std::memcpy(&v, m_p, sizeof v);
        m_p += sizeof v;
        return v;
    }
    void AlignDword() {
        size_t off = static_cast<size_t>(m_p - m_start);
        // Rounds the offset up to a multiple of 4: an offset of 18 moves to 20, while 20 stays put
        // because (4-0)%4 is 0.
        m_p += (4 - off % 4) % 4;
    }
    void Skip(size_t n) { m_p += n; }
    const BYTE* Here() const { return m_p; }
    // A zero-ended string whose first character is already read; false when it runs too long.
    bool ReadString(WORD first, std::u16string& out) {
        // The first character was read by the caller to tell a string from none or an ordinal, so
        // it is stored before the loop.
        out.assign(1, static_cast<char16_t>(first));
        for (;;) {
            WORD c = Read<WORD>();
            if (c == 0) return true;
            if (out.size() >= kMaxTemplateText) return false;
            out.push_back(static_cast<char16_t>(c));
        }
    }
    // A name field: none, an ordinal, or a string.
    bool ReadName(bool& present, WORD& ordinal, std::u16string& text) {
        // First word 0 means no name; 0xFFFF means an ordinal word follows and the text stays
        // empty; anything else starts a zero-ended string.
        WORD first = Read<WORD>();
        present = first != 0;
        ordinal = 0;
        text.clear();
        if (first == 0) return true;
        if (first == 0xFFFF) {
            ordinal = Read<WORD>();
            return true;
        }
        return ReadString(first, text);
    }

private:
    const BYTE* m_start;
    const BYTE* m_p;
};

// One control: its fixed header, the class and title read from the template, and a pointer into
// the template's own memory for its creation data, which is not copied.
struct Item {
    DLGITEMTEMPLATE head{};
    std::u16string cls;
    std::u16string title;
    const void* data = nullptr;
};

struct ParsedTemplate {
    DLGTEMPLATE head{};
    std::u16string title;
    bool hasFont = false;
    WORD pointSize = 0;
    std::u16string face;
    std::vector<Item> items;
};

// Maps the ordinals that templates use for predefined control classes to the class names; any
// other ordinal yields null.
const char16_t* PredefinedClass(WORD atom) {
    switch (atom) {
        case 0x0080: return u"BUTTON";
        case 0x0081: return u"EDIT";
        case 0x0082: return u"STATIC";
        case 0x0083: return u"LISTBOX";
        case 0x0084: return u"SCROLLBAR";
        case 0x0085: return u"COMBOBOX";
        default: return nullptr;
    }
}

// ERROR_* code of a template that cannot be read, else 0.
DWORD Parse(LPCDLGTEMPLATEW tpl, ParsedTemplate& out) {
    TemplateReader r(tpl);
    // The extended form starts with a version 1 and 0xFFFF; only the plain form is read.
    WORD version = r.Read<WORD>(), signature = r.Read<WORD>();
    // The first two words are peeked and then the reader restarts, because the plain header begins
    // with the style DWORD rather than a version.
    if (version == 1 && signature == 0xFFFF) return ERROR_CALL_NOT_IMPLEMENTED;
    r = TemplateReader(tpl);
    out.head = r.Read<DLGTEMPLATE>();
    bool present = false;
    WORD ordinal = 0;
    std::u16string text;
    if (!r.ReadName(present, ordinal, text)) return ERROR_INVALID_PARAMETER;
    // A template naming a menu or a dialog class is refused rather than read partly.
    if (present) return ERROR_CALL_NOT_IMPLEMENTED;  // menus
    if (!r.ReadName(present, ordinal, text)) return ERROR_INVALID_PARAMETER;
    if (present) return ERROR_CALL_NOT_IMPLEMENTED;  // dialog classes of their own
    if (!r.ReadName(present, ordinal, out.title)) return ERROR_INVALID_PARAMETER;
    if (out.head.style & DS_SETFONT) {
        out.hasFont = true;
        out.pointSize = r.Read<WORD>();
        WORD first = r.Read<WORD>();
        if (first && !r.ReadString(first, out.face)) return ERROR_INVALID_PARAMETER;
    }
    // Exactly cdit items are read; each starts on a DWORD boundary.
    out.items.resize(out.head.cdit);
    for (Item& item : out.items) {
        r.AlignDword();
        item.head = r.Read<DLGITEMTEMPLATE>();
        if (!r.ReadName(present, ordinal, item.cls)) return ERROR_INVALID_PARAMETER;
        if (ordinal) {
            const char16_t* name = PredefinedClass(ordinal);
            // An ordinal class outside the predefined set cannot be created, so the whole template
            // fails.
            if (!name) return ERROR_CANNOT_FIND_WND_CLASS;
            item.cls = name;
        }
        // A control needs a class; an empty class field ends the parse.
        if (!present) return ERROR_CANNOT_FIND_WND_CLASS;
        if (!r.ReadName(present, ordinal, item.title)) return ERROR_INVALID_PARAMETER;
        // The creation data pointer keeps the size word itself; a size of 6 reads its 2-byte size
        // word and skips the remaining 4 bytes.
        const BYTE* data = r.Here();
        WORD size = r.Read<WORD>();
        if (size) {
            item.data = data;
            r.Skip(size > 2 ? size - 2u : 0u);
        }
    }
    return 0;
}

// Base units of a font: its average character width and its height.
SIZE BaseUnitsOf(HFONT font) {
    // Falls back to 8 by 16 pixels when no DC can be made or the metrics are empty or not
    // positive.
    SIZE base{8, 16};
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return base;
    // A null font measures the stock system font, which is also what GetDialogBaseUnits uses.
    HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
    TEXTMETRICW tm{};
    if (GetTextMetricsW(dc, &tm) && tm.tmHeight > 0 && tm.tmAveCharWidth > 0) {
        base.cx = tm.tmAveCharWidth;
        base.cy = tm.tmHeight;
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    return base;
}

// Converts dialog units to pixels in 64-bit arithmetic before clamping: 10 horizontal units with
// an 8-pixel base width give 10*8/4 = 20 pixels, and 10 vertical units with a 16-pixel base height
// give 10*16/8 = 20 pixels.
LONG ScaleUnits(long long v, LONG base, int per) { return ClampCoord(v * base / per); }

RECT ToPixels(const SIZE& base, short x, short y, short cx, short cy) {
    LONG left = ScaleUnits(x, base.cx, 4), top = ScaleUnits(y, base.cy, 8);
    // Negative template sizes count as 0, so right and bottom never lie left of or above the
    // origin.
    return RECT{left, top, left + ScaleUnits(std::max<short>(cx, 0), base.cx, 4),
                top + ScaleUnits(std::max<short>(cy, 0), base.cy, 8)};
}

bool IsPushButton(const Item& item, DWORD type) {
    // Class names compare without case, so "Button" and "BUTTON" both count.
    return FoldCase(item.cls) == u"button" && (item.head.style & BS_TYPEMASK) == type;
}

// Makes the dialog, its controls and sends WM_INITDIALOG; null when it could not be made.
HWND CreateFromTemplate(HINSTANCE instance, LPCDLGTEMPLATEW tpl, HWND parent, DLGPROC proc, LPARAM param,
                        const std::shared_ptr<Dialog>& dialog) {
    // Each failure path sets the thread's error and returns null; the dialog state may by then
    // hold a font and base units, which its destructor releases.
    if (!tpl) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ParsedTemplate t;
    if (DWORD error = Parse(tpl, t)) {
        SetError(error);
        return nullptr;
    }
    if (!RegisterDialogClass()) return nullptr;
    if (t.hasFont) {
        LOGFONTW lf{};
        // The negative height asks for that character height in pixels; 8 points become
        // (768+36)/72 = 11 pixels.
        lf.lfHeight = -static_cast<LONG>((t.pointSize * kPixelsPerInch + kPointsPerInch / 2) / kPointsPerInch);
        lf.lfWeight = FW_NORMAL;
        // The face name is cut to LF_FACESIZE-1 characters; lf was zeroed, so it stays terminated.
        size_t n = std::min<size_t>(t.face.size(), LF_FACESIZE - 1);
        std::copy_n(t.face.data(), n, lf.lfFaceName);
        dialog->font = CreateFontIndirectW(&lf);
    }
    dialog->base = BaseUnitsOf(dialog->font);

    // Screen-sized defaults stand in when the work area cannot be read.
    RECT area{0, 0, qrx::gdi::kScreenWidth, qrx::gdi::kScreenHeight};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    // WS_VISIBLE is dropped so the dialog stays hidden while its controls and WM_INITDIALOG are
    // processed; the modeless and modal entry points show it afterwards.
    DWORD style = (t.head.style & ~static_cast<DWORD>(WS_VISIBLE | WS_CHILD)) | WS_POPUP;
    // The template sizes the client area; a caption and border go around it.
    RECT r = ToPixels(dialog->base, t.head.x, t.head.y, t.head.cx, t.head.cy);
    // The position is taken before AdjustWindowRectEx grows the rectangle for the caption and
    // border, so the template's x and y place the outer corner.
    LONG x = r.left, y = r.top;
    AdjustWindowRectEx(&r, style, FALSE, t.head.dwExtendedStyle);
    LONG width = r.right - r.left, height = r.bottom - r.top;
    RECT ownerRect{0, 0, 0, 0};
    // Without DS_ABSALIGN the template position is relative to the parent's window rectangle.
    if (!(t.head.style & DS_ABSALIGN) && parent && GetWindowRect(parent, &ownerRect)) {
        x += ownerRect.left;
        y += ownerRect.top;
    }
    // DS_CENTER overrides both the template position and the parent offset.
    if (t.head.style & DS_CENTER) {
        x = area.left + (area.right - area.left - width) / 2;
        y = area.top + (area.bottom - area.top - height) / 2;
    }
    // Kept on the screen: a dialog larger than the work area starts at its corner.
    x = std::max(area.left, std::min(x, area.right - width));
    y = std::max(area.top, std::min(y, area.bottom - height));

    // The pending pointer is set only around the call and cleared after, so windows created later
    // on this thread are not taken for this dialog.
    t_creating = dialog;
    HWND dlg = CreateWindowExW(t.head.dwExtendedStyle, kDialogClass, t.title.c_str(), style, x, y, width, height,
                               parent, nullptr, instance, nullptr);
    t_creating = nullptr;
    if (!dlg) return nullptr;
    {
        // Bound here when creation sent the window no message of its own.
        DialogTable& table = Dialogs();
        std::lock_guard<std::mutex> g(table.lock);
        // emplace leaves an entry already made by DialogOf untouched.
        table.byWindow.emplace(dlg, dialog);
    }
    SetExtra(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    // From here on the procedure sees the dialog's messages, beginning with WM_SETFONT.
    dialog->started = true;
    if (dialog->font) SendMessageW(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(dialog->font), FALSE);

    for (const Item& item : t.items) {
        RECT c = ToPixels(dialog->base, item.head.x, item.head.y, item.head.cx, item.head.cy);
        // Controls are always children, whatever popup style the template gives them.
        DWORD cstyle = (item.head.style & ~static_cast<DWORD>(WS_POPUP)) | WS_CHILD;
        HWND ctl = CreateWindowExW(item.head.dwExtendedStyle, item.cls.c_str(), item.title.c_str(), cstyle, c.left,
                                   c.top, c.right - c.left, c.bottom - c.top, dlg,
                                   reinterpret_cast<HMENU>(static_cast<uintptr_t>(item.head.id)), instance,
                                   const_cast<void*>(item.data));
        if (!ctl) {
            // With DS_NOFAILCREATE a control that cannot be made is skipped and the rest are still
            // created.
            if (t.head.style & DS_NOFAILCREATE) continue;
            DWORD error = GetLastError();
            // Marked failed so that DialogBoxIndirectParamW reports -1 instead of a result.
            dialog->failed = true;
            // The procedure may already have destroyed the dialog while earlier controls were
            // being made.
            if (IsWindow(dlg)) DestroyWindow(dlg);
            SetError(error ? error : static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
            return nullptr;
        }
        if (dialog->font) SendMessageW(ctl, WM_SETFONT, reinterpret_cast<WPARAM>(dialog->font), FALSE);
        // The first control that is a default push button becomes the dialog's default id, unless
        // one is already set.
        if (!dialog->defId && IsPushButton(item, BS_DEFPUSHBUTTON)) dialog->defId = item.head.id;
    }
    // Checked again because the procedure may have destroyed the dialog while handling a control's
    // messages.
    if (!IsWindow(dlg)) return nullptr;

    HWND first = GetNextDlgTabItem(dlg, nullptr, FALSE);
    // A non-zero answer to WM_INITDIALOG moves the focus to the first tab stop, which is also
    // passed as wParam.
    if (SendMessageW(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && Focusable(dlg, first))
        SetFocus(first);
    return IsWindow(dlg) ? dlg : nullptr;
}

// The next or previous child after `from` in z-order, going round; the first one for null.
HWND Around(HWND dlg, HWND from, bool previous) {
    HWND first = GetWindow(dlg, GW_CHILD);
    if (!first) return nullptr;
    if (!from || GetParent(from) != dlg) return previous ? GetWindow(first, GW_HWNDLAST) : first;
    HWND next = GetWindow(from, previous ? GW_HWNDPREV : GW_HWNDNEXT);
    if (next) return next;
    return previous ? GetWindow(first, GW_HWNDLAST) : first;
}

LONG Style(HWND h) { return GetWindowLongW(h, GWL_STYLE); }

// Sends a click notice of control id as a push button would.
void Command(HWND dlg, int id) {
    // A disabled control swallows the click; a missing id still sends WM_COMMAND with a null
    // control handle.
    HWND ctl = GetDlgItem(dlg, id);
    if (ctl && !IsWindowEnabled(ctl)) return;
    SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(ctl));
}

}  // namespace
}  // namespace qrx::win

using namespace qrx::win;
using qrx::SetError;

LRESULT DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
    auto d = FindDialog(hDlg);
    switch (Msg) {
        // Posted rather than sent, so the command arrives after the current message returns.
        case WM_CLOSE:
            // Closing a dialog is its cancel command; it ends only through EndDialog.
            PostMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(hDlg, IDCANCEL)));
            return 0;
        case WM_ERASEBKGND: {
            RECT r;
            GetClientRect(hDlg, &r);
            FillRect(reinterpret_cast<HDC>(wParam), &r, GetSysColorBrush(COLOR_BTNFACE));
            return 1;
        }
        case WM_GETFONT:
            // Null both for windows that are not dialogs and for dialogs using the system font.
            return d ? reinterpret_cast<LRESULT>(d->font) : 0;
        case WM_ACTIVATE:
            // When no child can take the focus, the dialog window itself gets it so that keys
            // still reach it.
            if (LOWORD(wParam) != WA_INACTIVE && !RestoreFocus(hDlg, d.get())) SetFocus(hDlg);
            return 0;
        case WM_SETFOCUS:
            RestoreFocus(hDlg, d.get());
            return 0;
        case WM_NEXTDLGCTL: {
            // A non-zero low word of lParam means wParam is the control itself; otherwise wParam
            // non-zero steps back from the focused control.
            HWND target = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam)
                                         : GetNextDlgTabItem(hDlg, GetFocus(), wParam != 0);
            if (target && Focusable(hDlg, target)) {
                // Recorded so that later activation restores this control.
                if (d) d->focus = target;
                SetFocus(target);
            }
            return 0;
        }
        case DM_GETDEFID:
            // Zero when no default button is set, so callers test the high word for DC_HASDEFID.
            return d && d->defId ? MAKELONG(d->defId, DC_HASDEFID) : 0;
        case DM_SETDEFID:
            // Passing 0 clears the default button.
            if (d) d->defId = static_cast<WORD>(wParam);
            return TRUE;
        default:
            return DefWindowProcW(hDlg, Msg, wParam, lParam);
    }
}

BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
    auto d = FindDialog(hDlg);
    if (!d) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Only the first call decides the result; a later call, or one after destruction, keeps the
    // earlier value.
    if (!d->ended) d->result = nResult;
    d->ended = true;
    // Wakes the modal loop when another thread ends the dialog.
    PostMessageW(hDlg, WM_NULL, 0, 0);
    return TRUE;
}

HWND CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate, HWND hWndParent,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    // Only the window table keeps the state alive once this returns, until WM_NCDESTROY unbinds
    // it.
    auto dialog = std::make_shared<Dialog>();
    HWND dlg = CreateFromTemplate(hInstance, lpTemplate, hWndParent, lpDialogFunc, dwInitParam, dialog);
    // Shown only when the caller's template asks for WS_VISIBLE, because creation stripped that
    // bit.
    if (dlg && (lpTemplate->style & WS_VISIBLE)) ShowWindow(dlg, SW_SHOW);
    return dlg;
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW hDialogTemplate, HWND hWndParent,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    auto dialog = std::make_shared<Dialog>();
    HWND dlg = CreateFromTemplate(hInstance, hDialogTemplate, hWndParent, lpDialogFunc, dwInitParam, dialog);
    // Destroyed by its own procedure while starting: it ran and ended.
    if (!dlg) return dialog->started && !dialog->failed ? dialog->result : -1;
    // Read before the loop, since the dialog is destroyed afterwards and the owner is activated
    // again.
    HWND owner = GetWindow(dlg, GW_OWNER);
    // A modal dialog is shown whatever its template's style says.
    if (!dialog->ended && IsWindow(dlg)) {
        ShowWindow(dlg, SW_SHOW);
        UpdateWindow(dlg);
    }
    // The loop is given the ended flag, which EndDialog and the destroy messages set.
    qrx::RunModalLoop(owner, &dialog->ended, dlg);
    // The handle is destroyed only if it still maps to this dialog, so a handle reused by another
    // window after the procedure destroyed this one is left alone.
    if (IsWindow(dlg) && FindDialog(dlg) == dialog) DestroyWindow(dlg);
    if (owner && IsWindow(owner) && IsWindowVisible(owner)) SetActiveWindow(owner);
    // Returns 0 when the dialog ended by destruction without any EndDialog call.
    return dialog->result;
}

BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg) {
    // Returns FALSE only for messages outside the dialog; every other message is processed here
    // and reported as handled.
    if (!hDlg || !lpMsg || !lpMsg->hwnd) return FALSE;
    HWND h = lpMsg->hwnd;
    if (h != hDlg && !IsChild(hDlg, h)) return FALSE;
    if (lpMsg->message == WM_KEYDOWN &&
        (lpMsg->wParam == VK_TAB || lpMsg->wParam == VK_RETURN || lpMsg->wParam == VK_ESCAPE)) {
        // A control answers WM_GETDLGCODE to claim keys; keys aimed at the dialog window itself
        // get code 0 and are always treated as navigation.
        LRESULT code = h != hDlg ? SendMessageW(h, WM_GETDLGCODE, lpMsg->wParam, reinterpret_cast<LPARAM>(lpMsg)) : 0;
        if (!(code & DLGC_WANTALLKEYS)) {
            switch (lpMsg->wParam) {
                case VK_TAB:
                    // A control that wants Tab gets it through the normal translate and dispatch
                    // below.
                    if (code & DLGC_WANTTAB) break;
                    // Asks the default procedure for the next tab stop after the focused control.
                    SendMessageW(hDlg, WM_NEXTDLGCTL, 0, 0);
                    return TRUE;
                case VK_RETURN: {
                    int id = IDOK;
                    // Return on a push button clicks that button; otherwise the default button's
                    // id is used, and IDOK when there is none.
                    if (code & DLGC_DEFPUSHBUTTON || code & DLGC_UNDEFPUSHBUTTON) {
                        id = GetDlgCtrlID(h);
                    } else {
                        LRESULT def = SendMessageW(hDlg, DM_GETDEFID, 0, 0);
                        if (HIWORD(def) == DC_HASDEFID) id = LOWORD(def);
                    }
                    Command(hDlg, id);
                    return TRUE;
                }
                default:
                    // Only Escape reaches here, since Tab and Return have their own cases.
                    Command(hDlg, IDCANCEL);
                    return TRUE;
            }
        }
    }
    TranslateMessage(lpMsg);
    DispatchMessageW(lpMsg);
    return TRUE;
}

BOOL MapDialogRect(HWND hDlg, LPRECT lpRect) {
    auto d = FindDialog(hDlg);
    if (!d || !lpRect) {
        SetError(d ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Each edge is scaled on its own: a rectangle from 0 to 40 horizontal units with an 8-pixel
    // base becomes 0 to 80 pixels.
    auto scale = [](LONG v, LONG base, int per) { return ScaleUnits(v, base, per); };
    *lpRect = RECT{scale(lpRect->left, d->base.cx, 4), scale(lpRect->top, d->base.cy, 8),
                   scale(lpRect->right, d->base.cx, 4), scale(lpRect->bottom, d->base.cy, 8)};
    return TRUE;
}

LONG GetDialogBaseUnits(void) {
    // Measured once per process from the system font and not from any dialog's own font.
    static const SIZE base = BaseUnitsOf(nullptr);
    return MAKELONG(base.cx, base.cy);
}

HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
    if (!IsWindow(hDlg)) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // The search starts from hCtl only when it is a direct child; otherwise it starts from the
    // first or last child.
    HWND start = hCtl && GetParent(hCtl) == hDlg ? hCtl : nullptr;
    HWND h = Around(hDlg, start, bPrevious != FALSE);
    // Walks around the children once, stopping back at the first one visited, so the loop ends
    // even when no child qualifies.
    for (HWND first = h; h;) {
        if (h != start && (Style(h) & WS_TABSTOP) && Usable(h)) return h;
        h = Around(hDlg, h, bPrevious != FALSE);
        if (h == first) break;
    }
    // With no other tab stop the starting control is returned, or null when there was none.
    return start;
}

HWND GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
    if (!IsWindow(hDlg) || !hCtl || GetParent(hCtl) != hDlg) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    std::vector<HWND> group = GroupOf(hCtl);
    auto at = std::find(group.begin(), group.end(), hCtl);
    // Steps through the group round from hCtl's position; with 3 members at index 2, a forward
    // search visits indexes 0 and then 1.
    size_t n = group.size(), i = static_cast<size_t>(at - group.begin());
    for (size_t step = 1; step < n; ++step) {
        HWND h = group[bPrevious ? (i + n - step) % n : (i + step) % n];
        if (Usable(h)) return h;
    }
    // hCtl itself comes back when no other member of its group is shown and enabled.
    return hCtl;
}

LRESULT SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
    HWND ctl = GetDlgItem(hDlg, nIDDlgItem);
    // A missing control answers 0, which callers cannot tell apart from a real zero answer.
    return ctl ? SendMessageW(ctl, Msg, wParam, lParam) : 0;
}

BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
    HWND ctl = GetDlgItem(hDlg, nIDDlgItem);
    return ctl ? SetWindowTextW(ctl, lpString) : FALSE;
}

UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
    // The buffer is emptied first, so a caller still sees an empty string when the id names no
    // control.
    if (lpString && cchMax > 0) lpString[0] = 0;
    HWND ctl = GetDlgItem(hDlg, nIDDlgItem);
    return ctl ? static_cast<UINT>(GetWindowTextW(ctl, lpString, cchMax)) : 0;
}

BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned) {
    // 16 characters hold the longest value, "-2147483648", and its terminator.
    WCHAR text[16];
    if (bSigned)
        swprintf(text, 16, u"%d", static_cast<int>(uValue));
    else
        swprintf(text, 16, u"%u", uValue);
    return SetDlgItemTextW(hDlg, nIDDlgItem, text);
}

UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned) {
    if (lpTranslated) *lpTranslated = FALSE;
    WCHAR text[32];
    // An empty or missing control gives 0 with the translated flag left FALSE.
    if (!GetDlgItemTextW(hDlg, nIDDlgItem, text, 32) && !text[0]) return 0;
    const WCHAR* p = text;
    while (*p == u' ') ++p;
    // A minus sign counts only for signed reads; in unsigned mode "-5" stops at the sign and is
    // not translated.
    bool negative = bSigned && *p == u'-';
    if (negative || *p == u'+') ++p;
    if (*p < u'0' || *p > u'9') return 0;
    unsigned long long v = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        v = v * 10 + static_cast<unsigned>(*p - u'0');
        // The signed limit allows 0x80000000 so that "-2147483648" fits; its positive form is
        // refused after the loop.
        if (v > (bSigned ? 0x80000000ull : 0xFFFFFFFFull)) return 0;  // out of range: not translated
    }
    while (*p == u' ') ++p;
    // Anything other than trailing spaces after the digits makes the whole text invalid.
    if (*p) return 0;
    if (bSigned && !negative && v > 0x7FFFFFFFull) return 0;
    if (lpTranslated) *lpTranslated = TRUE;
    // Negation runs in 64 bits before narrowing: "-5" becomes 0xFFFFFFFB.
    return negative ? static_cast<UINT>(-static_cast<long long>(v)) : static_cast<UINT>(v);
}

BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
    HWND ctl = GetDlgItem(hDlg, nIDButton);
    if (!ctl) return FALSE;
    // The check state is sent without checking whether the control is a button, and TRUE is
    // returned for any existing control.
    SendMessageW(ctl, BM_SETCHECK, uCheck, 0);
    return TRUE;
}

BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
    if (!IsWindow(hDlg) || nIDFirstButton > nIDLastButton) {
        SetError(IsWindow(hDlg) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Ids between the bounds that name no control are skipped; every existing one is set checked
    // or unchecked.
    for (int id = nIDFirstButton; id <= nIDLastButton; ++id) {
        HWND ctl = GetDlgItem(hDlg, id);
        if (ctl) SendMessageW(ctl, BM_SETCHECK, id == nIDCheckButton ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    return TRUE;
}

UINT IsDlgButtonChecked(HWND hDlg, int nIDButton) {
    HWND ctl = GetDlgItem(hDlg, nIDButton);
    // A missing control reads as unchecked.
    return ctl ? static_cast<UINT>(SendMessageW(ctl, BM_GETCHECK, 0, 0)) : 0;
}
