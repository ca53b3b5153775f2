/*
 * Implements a scrolling list control that owns heap-allocated rows, keeps them in sort order as
 * they are inserted, and lays them out one per line or as a grid of m_nLineStep cells per line. An
 * embedded vertical scroll bar holds the scroll state: its total is the row count, its position is
 * the index of the top row and its page is the number of rows that fit, so every geometry method
 * reads the top index back from it. Pen messages go to the bar first when it holds the capture or
 * the pen is on its strip. The rest drive hit testing, check toggling, selection and a synthesised
 * double-click, each reported through ExecCommand. Painting runs through a back buffer: the panel
 * background, then each visible cell's selection backdrop, check box, pictures and text (with an
 * ellipsis or a marquee timer), and the bar last. Factory functions build the control and apply
 * layout-script keys, and Create then picks a row height from the font when none was set.
 */
#include "ui/controls/ListBox.h"

#include <algorithm>
#include <new>
#include <string>

#include "ui/FileUtil.h"
#include "ui/LayoutScript.h"
#include "ui/ShellManager.h"
#include "ui/ShellPanel.h"
#include "ui/controls/ControlUtil.h"

namespace {

// Icons are drawn at most this size, and smaller when the row or cell is shorter.
constexpr int kSmallIcon = 16;
constexpr int kMarqueeGap = 15;
// Marquee timer period in milliseconds; each tick moves the selected row's text 7 pixels (see
// OnTimer).
constexpr UINT kMarqueePeriod = 500;
// Largest gap, in GetTickCount milliseconds, between two pen-downs on one row that HandlePen turns
// into a double-click.
constexpr DWORD kDoubleClickTime = 500;
constexpr int kGridInset = 3;
// Cap for row height, and also the clamp range for cell spacing and the list rectangle read from
// the layout.
constexpr int kMaxRowHeight = 8192;
// Cap for cells per grid line.
constexpr int kMaxLineStep = 1024;

// Treats a null bitmap and one with zero width or height alike, so callers can skip drawing and
// size arithmetic with one test.
BOOL HasSize(const CUiBitmap* bitmap) { return bitmap && bitmap->GetWidth() > 0 && bitmap->GetHeight() > 0; }

// Half-open test: a point on the right or bottom edge is outside, so two abutting cells never both
// claim it.
BOOL InRect(const RECT& rc, int x, int y) { return x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom; }

// A brush is created and deleted on each call; if creation fails, nothing is drawn.
void FillColor(HDC dc, const RECT& rc, COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    if (!brush) return;
    FillRect(dc, &rc, brush);
    DeleteObject(brush);
}

// Draws bitmap at x, y cut to the clip rectangle.
void DrawClipped(HDC dc, CUiBitmap* bitmap, int x, int y, const RECT& clip) {
    if (HasSize(bitmap)) bitmap->DrawClipped(dc, x, y, clip);
}

// An empty run returns 0 without asking GDI.
int TextWidth(HDC dc, const WCHAR* text, int length) {
    SIZE size{0, 0};
    if (length > 0) GetTextExtentPoint32W(dc, text, length, &size);
    return size.cx;
}

// The name with "_SEL" before its extension, or appended without one.
void SelectedName(const WCHAR* name, WCHAR* out) {
    std::u16string text(name);
    size_t slash = text.find_last_of(u"\\/");
    size_t dot = text.find_last_of(u'.');
    // A dot before the last separator belongs to a folder name and is ignored: a.b\pic becomes
    // a.b\pic_SEL, while pic.png becomes pic_SEL.png.
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) dot = text.size();
    text.insert(dot, u"_SEL");
    QrxStrCopy(out, MAX_PATH, text.c_str());
}

// The list's bar: a plain scroll bar control without a layout record of its own.
class CEmbeddedBar : public CScrollBarCtrl {
public:
    // Keeps the high 16 bits of the id the base constructor assigned and replaces the low 16 bits.
    explicit CEmbeddedBar(CShellPanel* panel) : CScrollBarCtrl(panel) { m_dwId = (m_dwId & 0xFFFF0000u) | 4; }
};

}  // namespace

// Rows

ListItem* CListBoxCtrl::NewItem() {
    // Returns null instead of throwing when memory runs out; the assignment after it resets every
    // field, so text buffers start empty and the icon handle is null.
    ListItem* item = new (std::nothrow) ListItem;
    if (!item) return nullptr;
    *item = ListItem{};
    return item;
}

// The row owns its icon handle, which is destroyed with it. A null row is ignored.
void CListBoxCtrl::DeleteItem(ListItem* item) {
    if (!item) return;
    if (item->icon) DestroyIcon(item->icon);
    delete item;
}

// Starts with no selection, keep-selection on, a single column, and the row height unset at -1 so
// Create can pick one from the font. m_nFullHeight takes m_h as the base constructor left it,
// before any trimming to whole rows.
CListBoxCtrl::CListBoxCtrl(const LayoutControlRecord* record, CShellPanel* panel)
    : CUiCtrl(record, panel),
      m_nSel(-1),
      m_bKeepSel(1),
      m_bPressed(0),
      m_nItemHeight(-1),
      m_nFullHeight(m_h),
      m_nLineStep(1),
      m_nImageColumn(0),
      m_nCheckColumn(0),
      m_nDisplayMode(0),
      m_nSortMode(0),
      m_pCompare(&CListBoxCtrl::DefaultCompare),
      m_rcList{0, 0, 0, 0},
      m_nGapX(0),
      m_nGapY(0),
      m_nLastTop(-1),
      m_pBar(std::make_unique<CEmbeddedBar>(panel)),
      m_nLastDownItem(-1),
      m_dwLastDown(0) {
    // Attached at once, so that the layout setters and a list that is never created find it in place.
    // The bar stays visible: the list only paints it and hands it the pen while the list itself shows.
    m_pBar->Attach(this, this, &CListBoxCtrl::OnBarScroll);
    // The bar uses the list's own sound settings.
    m_pBar->SetSound(m_nSndKind, m_szSndName);
    // The rows end with the last page: positions past it would show empty lines.
    m_pBar->SetStopAtLastPage(SCROLL_BAR_VERT, 1);
}

// Releases rows, cached pictures and the bar through Destroy.
CListBoxCtrl::~CListBoxCtrl() { CListBoxCtrl::Destroy(); }

// Frees every row and cached picture and clears the selection before the bar and the base control
// are torn down. A second call finds the row vector already empty.
void CListBoxCtrl::Destroy() {
    for (ListItem* item : m_items) DeleteItem(item);
    m_items.clear();
    m_nSel = -1;
    m_rowPictures.clear();
    m_pBar->Destroy();
    CUiCtrl::Destroy();
}

// Out-of-range indices, including -1 for no selection, give null, and callers use that as their
// range check.
const ListItem* CListBoxCtrl::GetItem(int i) const {
    return (i >= 0 && i < GetCount()) ? m_items[static_cast<size_t>(i)] : nullptr;
}

ListItem* CListBoxCtrl::GetItem(int i) { return (i >= 0 && i < GetCount()) ? m_items[static_cast<size_t>(i)] : nullptr; }

// Sort mode 0 reports every new row as belonging after the existing one, so InsertItem appends. A
// positive mode orders text1 ascending without regard to case, and a negative mode orders it
// descending. A null list counts as mode 0.
int CListBoxCtrl::DefaultCompare(CListBoxCtrl* list, const ListItem* newItem, const ListItem* item) {
    int mode = list ? list->m_nSortMode : 0;
    if (mode == 0) return 1;
    int r = _wcsicmp(newItem->text1, item->text1);
    return mode > 0 ? r : -r;
}

// Without a comparer every comparison is 0, so InsertItem places the row at the clamped start
// index, or after it when that is the last row.
int CListBoxCtrl::Compare(const ListItem* newItem, const ListItem* item) {
    return m_pCompare ? m_pCompare(this, newItem, item) : 0;
}

// Walks from the clamped start index toward the right slot: left while the new row sorts before,
// right while it sorts after, stopping where the direction turns, at either end, or on an equal
// row. Example with a, c, e and a new d starting at index 2: d before e moves to 1; d after c,
// having come from 2, inserts at 2. The list takes ownership, so on allocation failure the row is
// deleted and -1 is returned.
int CListBoxCtrl::InsertItem(ListItem* item, int start) {
    if (!item) return -1;
    int count = GetCount();
    int at = count;
    if (count > 0) {
        int last = count - 1;
        int i = std::clamp(start, 0, last);
        int previous = i;
        // Every step moves one way until the direction turns, so the walk ends within count steps.
        for (int guard = 0; guard <= count + 1; ++guard) {
            int r = Compare(item, m_items[static_cast<size_t>(i)]);
            if (r == 0) {
                // An equal row takes the new one before it, except at the last row, where the new
                // one is appended.
                at = i == last ? count : i;
                break;
            }
            if (r < 0) {
                if (i == 0) {
                    at = 0;
                    break;
                }
                // It arrived here moving right and now sorts before this row, so the slot is here.
                if (previous < i) {
                    at = i;
                    break;
                }
                previous = i;
                --i;
            } else {
                if (i == last) {
                    at = count;
                    break;
                }
                // It arrived here moving left and now sorts after this row, so the slot is the one
                // just visited, on the right.
                if (previous > i) {
                    at = previous;
                    break;
                }
                previous = i;
                ++i;
            }
        }
    }
    try {
        m_items.insert(m_items.begin() + at, item);
    } catch (const std::bad_alloc&) {
        DeleteItem(item);
        return -1;
    }
    // The selection follows its row when a row lands at or before it.
    if (m_nSel >= at) ++m_nSel;
    // Makes the next paint and the next bar callback treat the top as changed.
    m_nLastTop = -1;
    // The bar's total is the row count; ClampTop inside SetBarTotal keeps the top in range.
    SetBarTotal(GetCount());
    return at;
}

// Without sorted, the row goes to index 0, not the end. With sorted, InsertItem searches from the
// last row, so sort mode 0 appends. Returns the row's index, or -1.
int CListBoxCtrl::AddItem(const WCHAR* text1, const WCHAR* text2, const WCHAR* text3, BOOL redraw, LONG color,
                          BOOL sorted) {
    ListItem* item = NewItem();
    if (!item) return -1;
    // Row texts are cut to what a row holds.
    QrxStrCopy(item->text1, MAX_PATH, text1 ? text1 : u"");
    QrxStrCopy(item->text2, MAX_PATH, text2 ? text2 : u"");
    QrxStrCopy(item->text3, MAX_PATH, text3 ? text3 : u"");
    item->color = color;
    int at;
    if (sorted) {
        at = InsertItem(item, GetCount() - 1);
    } else {
        try {
            m_items.insert(m_items.begin(), item);
        } catch (const std::bad_alloc&) {
            DeleteItem(item);
            return -1;
        }
        if (m_nSel >= 0) ++m_nSel;
        m_nLastTop = -1;
        SetBarTotal(GetCount());
        at = 0;
    }
    if (at < 0 || !redraw) return at;
    int top = GetTopIndex();
    // Redraws only when the new row lands inside the visible window, or when keep-selection is on
    // and nothing is selected.
    bool shown = at < top + VisibleCount();
    if (shown || (m_bKeepSel && m_nSel < 0)) Redraw();
    return at;
}

// Empties the buffer first, so a bad index leaves it empty and returns -1. Otherwise returns the
// full length of text1, even when the copy was cut to fit the buffer.
int CListBoxCtrl::GetItemText(int i, WCHAR* buffer, int size) const {
    if (buffer && size > 0) buffer[0] = 0;
    const ListItem* item = GetItem(i);
    if (!item) return -1;
    if (buffer && size > 0) QrxStrCopy(buffer, static_cast<size_t>(size), item->text1);
    return static_cast<int>(wcslen(item->text1));
}

// An unchecked row and a bad index both give 0.
int CListBoxCtrl::GetItemCheck(int i) const {
    const ListItem* item = GetItem(i);
    return item ? static_cast<int>(item->check) : 0;
}

namespace {

// Returns the first row whose image name matches, ignoring case, or -1 when none does.
int FindByName(const std::vector<ListItem*>& items, const WCHAR* name) {
    for (size_t k = 0; k < items.size(); ++k)
        if (_wcsicmp(items[k]->image, name) == 0) return static_cast<int>(k);
    return -1;
}

}  // namespace

int CListBoxCtrl::SetItemCheck(int i, int state, BOOL redraw, const WCHAR* name) {
    // A non-empty name overrides the index; a name with no match makes the call fail with -1.
    if (name && name[0]) i = FindByName(m_items, name);
    ListItem* item = GetItem(i);
    if (!item) return -1;
    item->check = static_cast<DWORD>(state);
    if (redraw && IsItemVisible(i)) RepaintItem(i);
    return i;
}

// Scrolls only as far as needed: a row below the window becomes the last visible row, and a row
// above becomes the top. Example with a page of 5 and row 12: the top becomes 8, showing rows 8 to
// 12.
int CListBoxCtrl::SetCurSel(int i, BOOL redraw, BOOL notify, const WCHAR* name) {
    if (name && name[0]) i = FindByName(m_items, name);
    if (!GetItem(i)) return -1;
    int old = m_nSel;
    m_nSel = i;
    int top = GetTopIndex();
    if (i >= top + VisibleCount()) {
        int next = i - GetPageSize() + 1;
        if (next >= 0 && next < GetCount()) m_pBar->SetPos(SCROLL_BAR_VERT, next, FALSE);
    } else if (i < top) {
        m_pBar->SetPos(SCROLL_BAR_VERT, i, FALSE);
    }
    // Any running marquee belonged to the previous selection.
    StopScrollText();
    // Redraws fully when the selection or the top moved; otherwise RepaintItem redraws only if the
    // row is visible.
    if (redraw && (old != i || top != GetTopIndex())) Redraw();
    else if (redraw) RepaintItem(i);
    // Passes -2 as the event's second argument, where pen-driven selection passes 0.
    if (notify) ExecCommand(LIST_EVENT_SELECT, -2);
    return i;
}

void CListBoxCtrl::DeleteAllItems(BOOL redraw) {
    StopScrollText();
    for (ListItem* item : m_items) DeleteItem(item);
    m_items.clear();
    m_nSel = -1;
    // A tap on a new row is no second tap of the old one.
    m_nLastDownItem = -1;
    SetBarTotal(0);
    if (redraw) Redraw();
}

// Layout

int CListBoxCtrl::SetItemHeight(int h) {
    // A row must be at least one pixel high: every page and grid computation divides by it.
    if (h < 1) return -1;
    // Very tall rows are capped rather than rejected.
    m_nItemHeight = std::min(h, kMaxRowHeight);
    CutHeight();
    return m_nItemHeight;
}

// Trims the control's height to a whole number of rows, starting from the untrimmed m_nFullHeight:
// 100 with rows of 17 becomes 85. A full height below one row is kept as it is. The window is
// resized to match when it exists, and then the page size follows.
void CListBoxCtrl::CutHeight() {
    int h = m_nFullHeight;
    if (m_nItemHeight > 0 && h >= m_nItemHeight) h = h / m_nItemHeight * m_nItemHeight;
    m_h = h;
    if (m_hWnd && ::IsWindow(m_hWnd))
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, m_w, m_h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    UpdatePage();
}

void CListBoxCtrl::UpdatePage() {
    // The page counts rows, not lines: 85 pixels of 17-pixel rows with 3 cells per line give 5
    // lines and a page of 15.
    int lines = m_nItemHeight > 0 ? m_h / m_nItemHeight : 0;
    m_pBar->SetPageSize(SCROLL_BAR_VERT, std::max(lines * m_nLineStep, 0));
    // One bar line step scrolls a whole grid line.
    m_pBar->SetLineStep(SCROLL_BAR_VERT, m_nLineStep);
    ClampTop();
}

// Keeps the top between 0 and the total minus the page, so the last page is full: 20 rows with a
// page of 15 allow tops 0 to 5. An empty list leaves the position alone.
void CListBoxCtrl::ClampTop() {
    int total = m_pBar->GetTotal(SCROLL_BAR_VERT);
    if (total <= 0) return;
    int last = std::max(total - GetPageSize(), 0);
    int pos = std::clamp(m_pBar->GetPos(SCROLL_BAR_VERT), 0, last);
    // GetPos hides a cleared position: store always so that a list that got rows has a real one.
    m_pBar->SetPos(SCROLL_BAR_VERT, pos, FALSE);
}

void CListBoxCtrl::SetLineStep(int n, BOOL redraw) {
    // A layout value of 0 becomes one cell per line.
    m_nLineStep = std::clamp(n, 1, kMaxLineStep);
    UpdatePage();
    if (redraw) Redraw();
}

// A value of 0 draws no row picture. A positive width gives a square picture column before the
// text in one-column mode. A negative value stretches the picture across the cell and also tries
// the image's _SEL variant for the selected row (see PaintRowPicture).
void CListBoxCtrl::SetImageColumn(int w, BOOL redraw) {
    m_nImageColumn = w;
    if (redraw) Redraw();
}

// Mode 0 leaves out icons and pictures before the text. Below -1, the shared item image is kept
// for folders only (see PaintLeading).
void CListBoxCtrl::SetCheckColumn(int mode, BOOL redraw) {
    m_nCheckColumn = mode;
    if (redraw) Redraw();
}

void CListBoxCtrl::SetAlwaysShowBar(int mode) { m_pBar->SetShowMode(SCROLL_BAR_VERT, mode); }

void CListBoxCtrl::SetListRect(const RECT* rc) {
    // A non-empty rectangle replaces the rows area that RowsRect computes from the control and the
    // bar; null or an empty rectangle restores that default.
    if (rc) m_rcList = *rc;
    else SetRectEmpty(&m_rcList);
}

void CListBoxCtrl::SetCellSpacing(int horizontal, int vertical) {
    m_nGapX = std::clamp(horizontal, 0, kMaxRowHeight);
    m_nGapY = std::clamp(vertical, 0, kMaxRowHeight);
}

BOOL CListBoxCtrl::SetScrollImages(const WCHAR* const names[7]) {
    // The bar's images share the list's transparency key.
    m_pBar->SetImagesTransparent(m_bTransparent, m_crKey);
    return m_pBar->SetBarImages(names, SCROLL_BAR_VERT);
}

// Each of the two images is loaded on its own, and a missing or empty one leaves its slot empty.
// TRUE needs both. Painting and hit tests show the check box only when the checked image in slot 1
// is present.
BOOL CListBoxCtrl::SetCheckImages(const WCHAR* unchecked, const WCHAR* checked) {
    const WCHAR* names[2] = {unchecked, checked};
    for (int k = 0; k < 2; ++k) {
        m_checkImages[k].reset();
        if (!names[k] || !names[k][0]) continue;
        auto bitmap = std::make_unique<CUiBitmap>();
        if (bitmap->Load(names[k]) < 0 || !HasSize(bitmap.get())) continue;
        bitmap->SetTransparent(m_bTransparent, m_crKey);
        m_checkImages[k] = std::move(bitmap);
    }
    return m_checkImages[0] && m_checkImages[1];
}

BOOL CListBoxCtrl::SetItemImage(const WCHAR* name, BOOL transparent, COLORREF key) {
    // The previous image is cleared first, so an empty name or a failed load leaves none.
    m_itemImage.reset();
    if (!name || !name[0]) return 0;
    auto bitmap = std::make_unique<CUiBitmap>();
    bitmap->SetTransparent(transparent, key);
    if (bitmap->Load(name) < 0 || !HasSize(bitmap.get())) return 0;
    bitmap->SetTransparent(transparent, key);
    m_itemImage = std::move(bitmap);
    return 1;
}

// Geometry

int CListBoxCtrl::GetTopIndex() const { return m_pBar->GetPos(SCROLL_BAR_VERT); }

// Like the top index, the page size in rows is read from the bar; the list keeps no copy of
// either.
int CListBoxCtrl::GetPageSize() const { return m_pBar->GetPageSize(SCROLL_BAR_VERT); }

BOOL CListBoxCtrl::IsBarShown() const { return m_pBar->IsBarShown(SCROLL_BAR_VERT); }

// Rows fill the control, less the bar's width when the bar has a rectangle. A set list rectangle
// overrides that entirely, whether or not a bar is shown.
void CListBoxCtrl::RowsRect(RECT* rc) const {
    SetRect(rc, 0, 0, m_w, m_h);
    RECT bar;
    if (m_pBar->GetBarRect(SCROLL_BAR_VERT, &bar)) rc->right = std::max<LONG>(0, rc->right - (bar.right - bar.left));
    if (!IsRectEmpty(&m_rcList)) *rc = m_rcList;
}

// Splits the width among the cells of a line after the gaps between them: 300 pixels, 3 cells and
// a gap of 6 give (300 - 12) / 3 = 96.
int CListBoxCtrl::CellWidth(const RECT& rows) const {
    int n = m_nLineStep;
    return std::max(0, static_cast<int>((rows.right - rows.left) - m_nGapX * (n - 1)) / n);
}

BOOL CListBoxCtrl::CellRect(int i, const RECT& rows, RECT* rc) const {
    int d = i - GetTopIndex();
    if (d < 0 || i >= GetCount() || m_nItemHeight < 1) return FALSE;
    int n = m_nLineStep;
    int col = d % n;
    int line = d / n;
    int cw = CellWidth(rows);
    LONG left = rows.left + col * (cw + m_nGapX);
    LONG top = rows.top + static_cast<LONG>(line) * (m_nItemHeight + m_nGapY);
    LONG right = col == n - 1 ? std::max<LONG>(left + cw, rows.right) : left + cw;
    SetRect(rc, left, top, right, top + m_nItemHeight);
    return rc->bottom <= rows.bottom;
}

// Counts lines that fit whole, the first without a gap above it: 85 pixels, rows of 17 and a gap
// of 4 give 68 / 21 + 1 = 4 lines. The result, in rows, is cut to the rows from the top to the
// end.
int CListBoxCtrl::VisibleCount() const {
    if (m_nItemHeight < 1) return 0;
    RECT rows;
    RowsRect(&rows);
    int height = rows.bottom - rows.top;
    if (height < m_nItemHeight) return 0;
    int lines = (height - m_nItemHeight) / (m_nItemHeight + m_nGapY) + 1;
    return std::min(lines * m_nLineStep, std::max(0, GetCount() - GetTopIndex()));
}

BOOL CListBoxCtrl::IsItemVisible(int i) const {
    int top = GetTopIndex();
    return i >= top && i < top + VisibleCount();
}

// Returns the cell in the same frame GetRect uses for the control; HitTest undoes the same offset.
BOOL CListBoxCtrl::GetItemRect(int i, RECT* rc) const {
    if (!rc || !IsItemVisible(i)) return FALSE;
    RECT rows;
    RowsRect(&rows);
    if (!CellRect(i, rows, rc)) return FALSE;
    RECT own;
    GetRect(&own, FALSE);
    OffsetRect(rc, own.left, own.top);
    return TRUE;
}

// Takes a point in the control's GetRect frame and returns the visible row under it, or -1. The
// check zone is the check image's width plus one pixel from the cell's left edge, and in grid mode
// only the bottom strip, matching where PaintLeading draws the box. Folder rows have no check
// zone.
int CListBoxCtrl::HitTest(int x, int y, BOOL* onCheck) const {
    if (onCheck) *onCheck = 0;
    RECT own;
    GetRect(&own, FALSE);
    x -= own.left;
    y -= own.top;
    RECT rows;
    RowsRect(&rows);
    CUiBitmap* box = m_checkImages[1].get();
    int end = GetTopIndex() + VisibleCount();
    for (int i = GetTopIndex(); i < end; ++i) {
        RECT cell;
        // The first cell that overhangs the bottom ends the search, because CellRect refuses it.
        if (!CellRect(i, rows, &cell)) break;
        if (!InRect(cell, x, y)) continue;
        const ListItem* item = m_items[static_cast<size_t>(i)];
        if (onCheck && HasSize(box) && !(item->flags & LIST_ITEM_FOLDER)) {
            RECT check = cell;
            check.right = std::min<LONG>(cell.right, cell.left + box->GetWidth() + 1);
            if (m_nLineStep > 1) check.top = std::max<LONG>(cell.top, cell.bottom - (box->GetHeight() + 1));
            *onCheck = InRect(check, x, y);
        }
        return i;
    }
    return -1;
}

// Creation, placement, visibility

BOOL CListBoxCtrl::Create(DWORD style, DWORD exStyle) {
    // A layout row height of 0 leaves m_nItemHeight at -1, so rows default to the height of a line
    // in the control's font, or to the system scroll bar height if that measures nothing.
    if (!CUiCtrl::Create(style, exStyle)) return 0;
    int height = FontTextExtent(m_hFont, u"A").cy;
    if (height < 1) height = GetSystemMetrics(SM_CYHSCROLL);
    if (m_nItemHeight < 1) m_nItemHeight = height;
    if (SetItemHeight(m_nItemHeight) < 0) SetItemHeight(1);
    return 1;
}

void CListBoxCtrl::Move(int x, int y, int w, int h, BOOL relativeToPanel) {
    CUiCtrl::Move(x, y, w, h, relativeToPanel);
    // The new height becomes the untrimmed height before CutHeight rounds it down to whole rows.
    m_nFullHeight = m_h;
    CutHeight();
}

BOOL CListBoxCtrl::Show(BOOL show) {
    // A hidden list stops its marquee timer.
    if (!show) StopScrollText();
    return CUiCtrl::Show(show);
}

BOOL CListBoxCtrl::IsCapturingPen() const { return m_pBar->IsCapturingPen(); }

BOOL CListBoxCtrl::CancelPress() {
    // Returns what the bar reports; the list's own press flag is dropped either way.
    BOOL was = m_pBar->CancelPress();
    m_bPressed = 0;
    return was;
}

// Invalidates the whole control; RepaintItem does the same, but only when the row is visible.
void CListBoxCtrl::Redraw() { Invalidate(nullptr, FALSE); }

void CListBoxCtrl::RepaintItem(int i) {
    if (IsItemVisible(i)) Redraw();
}

void CListBoxCtrl::SetBarTotal(int total) {
    m_pBar->SetTotal(SCROLL_BAR_VERT, total, FALSE);
    ClampTop();
}

// Clamps like ClampTop. It does nothing, not even sending the scroll event, when the list is empty
// or the top does not change.
void CListBoxCtrl::SetTopIndex(int i, BOOL redraw) {
    int total = m_pBar->GetTotal(SCROLL_BAR_VERT);
    if (total <= 0) return;
    int next = std::clamp(i, 0, std::max(total - GetPageSize(), 0));
    if (next == GetTopIndex()) return;
    m_pBar->SetPos(SCROLL_BAR_VERT, next, FALSE);
    if (redraw) Redraw();
    ExecCommand(LIST_EVENT_SCROLL, 0);
}

// Callback handed to the bar in the constructor, with the list as owner; a null owner is ignored.
// A negative bar argument always redraws; otherwise only a top that differs from the last painted
// one does. It returns 1 in every case.
int CListBoxCtrl::OnBarScroll(CUiCtrl* owner, int, int, int bar) {
    auto* list = static_cast<CListBoxCtrl*>(owner);
    if (!list) return 1;
    // The bar redraws only its own parts: the rows it moved are the list's to show.
    if (bar < 0 || list->GetTopIndex() != list->m_nLastTop) list->Redraw();
    list->ExecCommand(LIST_EVENT_SCROLL, 0);
    return 1;
}

// Pen

int CListBoxCtrl::OnMouse(int msg, WPARAM, int x, int y) { return HandlePen(msg, x, y, nullptr); }

// Flips between 0 and 1, so any other stored state becomes 0. The event id carries the row:
// LIST_EVENT_CHECK plus its index.
void CListBoxCtrl::ToggleCheck(int i) {
    ListItem* item = GetItem(i);
    if (!item) return;
    item->check = item->check ? 0 : 1;
    RepaintItem(i);
    ExecCommand(i + LIST_EVENT_CHECK, 0);
}

// When out is given, the event is handed back instead of executed, and a double-click reports only
// LIST_EVENT_DBLCLICK. Otherwise the select event runs, followed by the double-click event for
// 515. An index of -1 clears the selection and sends nothing.
void CListBoxCtrl::Select(int i, int msg, int* out) {
    if (i != m_nSel) {
        m_nSel = i;
        StopScrollText();
        Redraw();
    }
    if (m_nSel < 0) return;
    if (out) {
        *out = msg == 515 ? LIST_EVENT_DBLCLICK : LIST_EVENT_SELECT;
        return;
    }
    ExecCommand(LIST_EVENT_SELECT, 0);
    if (msg == 515) ExecCommand(LIST_EVENT_DBLCLICK, 0);
}

// Returns nonzero when the list or its bar consumes the message. From the handling below, 513 and
// 515 press, 514 releases, 512 moves, and negative values mean the pen is outside the list.
int CListBoxCtrl::HandlePen(int msg, int x, int y, int* out) {
    bool blocked = m_pPanel && m_pPanel->GetManager() && m_pPanel->GetManager()->IsBlockedByModal(m_pPanel);
    // A nonzero display mode also makes the list ignore the pen.
    if (!IsVisible() || !IsEnabled() || blocked || !m_bAcceptPen || m_nDisplayMode != 0) {
        // A press in progress still ends, so that the capture never stays behind.
        if (m_pBar->IsCapturingPen() && (msg == 514 || msg < 0)) m_pBar->CancelPress();
        m_bPressed = 0;
        return 0;
    }
    // The bar sees the message first only when it holds the capture or the point is on its strip;
    // a 0 from the bar lets the rows handle the message.
    if (BarTakesPen(x, y)) {
        if (int r = m_pBar->OnMouse(msg, 0, x, y)) {
            if (msg == 514) m_bPressed = 0;
            return r;
        }
    }
    if (msg == 513 || msg == 515) {
        m_bPressed = 1;
        BOOL onCheck = 0;
        int hit = HitTest(x, y, &onCheck);
        // A tap on a row's check box toggles it without selecting the row, and clears the
        // double-click memory.
        if (hit >= 0 && onCheck) {
            m_nLastDownItem = -1;
            ToggleCheck(hit);
            return 1;
        }
        // The page hands double taps over as plain pen-downs: a second one on the same row soon after
        // the first is the double-click.
        DWORD now = GetTickCount();
        // Unsigned subtraction keeps the interval correct across a GetTickCount wrap. Example:
        // taps at 1000 and 1400 on row 4 give 400, which is within 500, so the second tap becomes
        // 515.
        if (msg == 513 && hit >= 0 && hit == m_nLastDownItem && now - m_dwLastDown <= kDoubleClickTime) msg = 515;
        // After a synthesised double-click the memory is cleared, so a third quick tap starts a
        // new pair.
        m_nLastDownItem = msg == 513 ? hit : -1;
        m_dwLastDown = now;
        // With keep-selection on, a tap between rows leaves the selection as it is.
        if (hit < 0 && m_bKeepSel) return 1;
        Select(hit, msg, out);
        return 1;
    }
    if (msg == 514) {
        // Claims the release only if the list saw the press.
        BOOL was = m_bPressed;
        m_bPressed = 0;
        return was;
    }
    // Moves are claimed only while a press is in progress.
    if (msg == 512) return m_bPressed;
    if (msg < 0) {
        // The pen is elsewhere: a press that left the list ends here.
        m_bPressed = 0;
        // When the pen leaves, the selection is cleared only if keep-selection is off and the
        // selected row is visible.
        if (m_bKeepSel || !IsItemVisible(m_nSel)) return 0;
        m_nSel = -1;
        StopScrollText();
        Redraw();
        ExecCommand(LIST_EVENT_SELECT, 0);
        // Other controls still get the pen.
        return 0;
    }
    return 0;
}

int CListBoxCtrl::OnTimer(UINT_PTR id, LPARAM lParam) {
    // Id 0 is never handled. The marquee timer moves the selected text 7 pixels per tick; other
    // ids go to the bar, then to the base control.
    if (!id) return 0;
    if (m_marqueeTimer && id == m_marqueeTimer) {
        m_nMarqueeOffset += 7;
        RepaintItem(m_nSel);
        return 1;
    }
    if (m_pBar->OnTimer(id, lParam)) return 1;
    return CUiCtrl::OnTimer(id, lParam);
}

BOOL CListBoxCtrl::BarTakesPen(int x, int y) const {
    // A press on the bar keeps the pen wherever it goes. Otherwise only the bar's own strip is its:
    // a stand-alone bar swallows taps on its client area, which here are the rows.
    if (m_pBar->IsCapturingPen()) return 1;
    RECT bar;
    POINT pt{x, y};
    return m_pBar->GetBarRect(SCROLL_BAR_VERT, &bar) && PtInRect(&bar, pt);
}

// Painting

void CListBoxCtrl::EraseBack(HDC dc) {
    // Paints what lies behind the control: the fill colour (or, when it is 0xFFFFFFFF, the panel's
    // back colour), then the panel's back image placed so its pixels line up with the panel. A
    // control at m_x 40 draws the image from x = -40.
    if (!dc || !IsVisible()) return;
    RECT rc = {0, 0, m_w, m_h};
    COLORREF color = m_crFill;
    if (color == 0xFFFFFFFFu) color = m_pPanel ? m_pPanel->GetBackColor() : 0;
    CUiBitmap* back = m_pPanel ? m_pPanel->GetBackImage() : nullptr;
    if (!HasSize(back)) {
        FillColor(dc, rc, color);
        return;
    }
    LONG ox = 0, oy = 0;
    // Only the panel's Sh image adds the centre offset.
    if (back == m_pPanel->GetShImage()) m_pPanel->GetCentreOffset(&ox, &oy);
    // Parts the image does not cover keep the fill colour.
    int x = ox - m_x, y = oy - m_y;
    if (x > 0 || y > 0 || x + back->GetWidth() < m_w || y + back->GetHeight() < m_h || back->IsTransparent())
        FillColor(dc, rc, color);
    DrawClipped(dc, back, x, y, rc);
}

void CListBoxCtrl::StopScrollText() { KillMarquee(); }

// Copies text1 and, in display mode 2 or above, cuts it at the last dot, so song.mp3 shows as
// song. Returns TRUE only when a dot was cut.
BOOL CListBoxCtrl::ShortenedText(const ListItem* item, WCHAR* out) const {
    QrxStrCopy(out, MAX_PATH, item->text1);
    if (m_nDisplayMode < 2) return FALSE;
    WCHAR* dot = wcsrchr(out, u'.');
    if (!dot) return FALSE;
    *dot = 0;
    return TRUE;
}

// Caches pictures by name, ignoring case. PaintRows clears the cache on each paint when an image
// column is in use. A name that fails to load is cached as an empty bitmap, so it is not reloaded
// and returns null. Once the cache holds more than VisibleCount + 1 entries, new names are not
// loaded.
CUiBitmap* CListBoxCtrl::RowPicture(const WCHAR* name, int) {
    if (!name || !name[0]) return nullptr;
    for (auto& picture : m_rowPictures)
        if (_wcsicmp(picture->GetName(), name) == 0) return HasSize(picture.get()) ? picture.get() : nullptr;
    // Every visible row has at most one picture: the set never grows past the rows on screen.
    if (m_rowPictures.size() > static_cast<size_t>(VisibleCount()) + 1) return nullptr;
    auto bitmap = std::make_unique<CUiBitmap>();
    bitmap->SetTransparent(m_bTransparent, m_crKey);
    if (bitmap->Load(name) < 0) bitmap->Free();
    else bitmap->SetTransparent(m_bTransparent, m_crKey);
    CUiBitmap* result = HasSize(bitmap.get()) ? bitmap.get() : nullptr;
    m_rowPictures.push_back(std::move(bitmap));
    return result;
}

// Draws what comes before the text and returns the x where the text starts. For non-folder rows
// the check box comes first when the checked image exists, and it pushes the text right only in
// one-column mode. With check column mode 0 or an image column set, nothing more is drawn.
// Otherwise the first available of these is drawn: the row's icon, the shared item image, the
// row's own normal/selected pair, or a picture named by text2 (text3 when selected).
int CListBoxCtrl::PaintLeading(HDC dc, const ListItem* item, BOOL selected, const RECT& cell) {
    int x = cell.left;
    int h = cell.bottom - cell.top;
    bool folder = (item->flags & LIST_ITEM_FOLDER) != 0;
    CUiBitmap* box = m_checkImages[1].get();
    if (HasSize(box) && !folder) {
        CUiBitmap* image = item->check ? box : m_checkImages[0].get();
        if (HasSize(image)) {
            // In grid mode the box sits at the cell's bottom-left corner; in one-column mode it is
            // centred vertically.
            int y = m_nLineStep > 1 ? cell.bottom - static_cast<int>(image->GetHeight())
                                    : cell.top + (h - static_cast<int>(image->GetHeight())) / 2;
            DrawClipped(dc, image, x, y, cell);
        }
        if (m_nLineStep == 1) x += box->GetWidth() + 1;
    }
    if (m_nCheckColumn == 0 || m_nImageColumn != 0) return x;
    RECT rest = {x, cell.top, cell.right, cell.bottom};
    if (item->icon) {
        int size = std::min(kSmallIcon, h);
        DrawIconEx(dc, x, cell.top + (h - size) / 2, item->icon, size, size, 0, nullptr, DI_NORMAL);
        // The gap before the text is one pixel after icons and the item image, and five pixels
        // after row pictures.
        return x + kSmallIcon + 1;
    }
    CUiBitmap* picture = m_itemImage.get();
    if (HasSize(picture) && (m_nCheckColumn >= -1 || folder)) {
        DrawClipped(dc, picture, x, cell.top + (h - static_cast<int>(picture->GetHeight())) / 2, rest);
        return x + picture->GetWidth() + 1;
    }
    picture = nullptr;
    // The bitmap pair is used only when both bitmaps exist.
    if (HasSize(item->normal) && HasSize(item->selected)) picture = selected ? item->selected : item->normal;
    else if (item->text2[0]) picture = RowPicture(selected && item->text3[0] ? item->text3 : item->text2, 0);
    if (picture) {
        DrawClipped(dc, picture, x, cell.top + (h - static_cast<int>(picture->GetHeight())) / 2, rest);
        return x + picture->GetWidth() + 5;
    }
    return x;
}

void CListBoxCtrl::PaintItemText(HDC dc, const ListItem* item, BOOL selected, const RECT& rc) {
    WCHAR text[MAX_PATH];
    ShortenedText(item, text);
    int length = static_cast<int>(wcslen(text));
    if (length == 0 || rc.right <= rc.left) return;
    // An item colour other than -1 keeps only its low 24 bits. Selected rows without their own
    // colour use m_crBack, which contrasts with the m_crText fill that PaintItem uses as the
    // selection backdrop.
    COLORREF color = item->color != -1 ? static_cast<COLORREF>(item->color) & 0xFFFFFF
                                       : (selected ? m_crBack : m_crText);
    SetTextColor(dc, color);
    RECT box = rc;
    OffsetRect(&box, 0, GetTextYOffset());
    int width = TextWidth(dc, text, length);
    int room = box.right - box.left;
    bool fits = width <= room;
    if (selected) {
        // A selected row whose text does not fit scrolls when the marquee is on. The timer starts
        // on the first such paint, and the text is drawn twice, the second copy kMarqueeGap after
        // the end of the first, so the text wraps round. With text 200 pixels wide, the offset
        // resets once it passes 215.
        if (!fits && m_bMarquee) {
            if (!m_marqueeTimer) {
                HWND wnd = GetWnd();
                UINT_PTR id = MarqueeTimerId();
                if (wnd && id && ::SetTimer(wnd, id, kMarqueePeriod, nullptr)) {
                    m_marqueeTimer = id;
                    m_hMarqueeWnd = wnd;
                }
            }
            if (m_nMarqueeOffset > width + kMarqueeGap) m_nMarqueeOffset = 0;
            SIZE size{0, 0};
            GetTextExtentPoint32W(dc, text, length, &size);
            int y = box.top + ((box.bottom - box.top) - size.cy) / 2;
            RECT clip;
            IntersectRect(&clip, &box, &rc);
            ExtTextOutW(dc, box.left - m_nMarqueeOffset, y, ETO_CLIPPED, &clip, text, static_cast<UINT>(length),
                        nullptr);
            ExtTextOutW(dc, box.left + width + kMarqueeGap - m_nMarqueeOffset, y, ETO_CLIPPED, &clip, text,
                        static_cast<UINT>(length), nullptr);
            return;
        }
        // Selected text that fits needs no marquee, so a running one stops.
        if (m_marqueeTimer) StopScrollText();
    }
    UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
    // m_nTextAlign 0 centres, a positive value aligns right, and a negative value keeps DrawText's
    // default left alignment.
    if (m_nTextAlign == 0) format |= DT_CENTER;
    else if (m_nTextAlign > 0) format |= DT_RIGHT;
    std::u16string shown(text, static_cast<size_t>(length));
    // The ellipsis applies only outside display mode 0: with room 100 and "..." 12 pixels wide,
    // the longest prefix that fits in 88 pixels is kept. When the dots alone do not fit, only the
    // dots are drawn.
    if (!fits && m_nDisplayMode != 0) {
        // The longest prefix that fits with "..." after it.
        int dots = TextWidth(dc, u"...", 3);
        int fit = 0;
        if (room > dots) GetTextExtentExPointW(dc, text, length, room - dots, &fit, nullptr, nullptr);
        shown.assign(text, static_cast<size_t>(std::clamp(fit, 0, length)));
        shown += u"...";
    }
    ::DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &box, format);
}

// cell is the text rectangle. In one-column mode with a positive image column, the picture takes a
// square as tall as the row and cell.left moves past it. Folders get no named picture.
void CListBoxCtrl::PaintRowPicture(HDC dc, const ListItem* item, BOOL selected, RECT& cell) {
    bool folder = (item->flags & LIST_ITEM_FOLDER) != 0;
    CUiBitmap* picture = nullptr;
    if (!folder && item->image[0]) {
        // For the selected row, pic.png tries pic_SEL.png first and falls back to the plain name.
        if (selected && m_nImageColumn < 0) {
            WCHAR name[MAX_PATH];
            SelectedName(item->image, name);
            picture = RowPicture(name, 0);
        }
        if (!picture) picture = RowPicture(item->image, 0);
    }
    int h = cell.bottom - cell.top;
    if (m_nLineStep == 1) {
        if (!picture) return;
        RECT area = cell;
        if (m_nImageColumn > 0) area.right = std::min<LONG>(cell.right, cell.left + h);
        // A negative image column stretches the picture across the whole cell, and the text is
        // drawn over it.
        picture->DrawStretch(dc, area.left, area.top, area.right - area.left, h, 0, 0, picture->GetWidth(),
                             picture->GetHeight());
        if (m_nImageColumn > 0) cell.left = area.right + 1;
        return;
    }
    RECT inner = cell;
    // Grid pictures keep a 3-pixel margin on each side; cells too small for that draw nothing.
    InflateRect(&inner, -kGridInset, -kGridInset);
    if (inner.right <= inner.left || inner.bottom <= inner.top) return;
    LONG maxW = inner.right - inner.left, maxH = inner.bottom - inner.top;
    if (!picture && item->icon) {
        // The type's icon at its own size in the cell's middle: stretched it would only blur.
        int size = std::min<LONG>({kSmallIcon, maxW, maxH});
        DrawIconEx(dc, inner.left + (maxW - size) / 2, inner.top + (maxH - size) / 2, item->icon, size, size, 0,
                   nullptr, DI_NORMAL);
        return;
    }
    // A folder without its own picture falls back to the shared item image.
    if (!picture) picture = folder ? m_itemImage.get() : nullptr;
    if (!HasSize(picture)) return;
    LONG w = picture->GetWidth(), ph = picture->GetHeight();
    // Scaled to the cell, keeping its shape.
    LONG sw = maxW, sh = ph * maxW / std::max<LONG>(w, 1);
    if (sh > maxH) {
        sh = maxH;
        sw = w * maxH / std::max<LONG>(ph, 1);
    }
    picture->DrawStretch(dc, inner.left + (maxW - sw) / 2, inner.top + (maxH - sh) / 2, sw, sh, 0, 0, w, ph);
}

// Each cell is painted under its own clip, which is restored afterwards. Only the selected row
// gets a backdrop, tried in this order: the pressed image at the cell, the normal image where it
// lies on the page, a tiled strip of it when a list rectangle is set, the normal image at the
// cell, or a plain m_crText fill.
void CListBoxCtrl::PaintItem(HDC dc, int i, const RECT& cell, const RECT& rows) {
    const ListItem* item = m_items[static_cast<size_t>(i)];
    BOOL selected = i == m_nSel;
    int saved = SaveDC(dc);
    IntersectClipRect(dc, cell.left, cell.top, cell.right, cell.bottom);
    if (selected) {
        CUiBitmap* pressed = m_images[UICTRL_IMG_PRESSED].get();
        CUiBitmap* normal = m_images[UICTRL_IMG_NORMAL].get();
        POINT page;
        if (HasSize(pressed)) {
            DrawClipped(dc, pressed, cell.left, cell.top, cell);
        } else if (HasSize(normal) && PageImageOrigin(normal, &page)) {
            // The page's own image: what lies under the row.
            normal->DrawClipped(dc, page.x, page.y, cell);
        } else if (HasSize(normal) && !IsRectEmpty(&m_rcList)) {
            // The strip of the normal image at the cell's place, from its top again past its end.
            int ih = normal->GetHeight();
            // Example: an image 100 high and a cell from y = 290 to 320 draw source rows 90 to 99,
            // then 0 to 19.
            int srcY = cell.top % ih;
            int y = cell.top;
            while (y < cell.bottom) {
                int part = std::min<int>(ih - srcY, cell.bottom - y);
                // The source x equals the cell's x, so the strip lines up horizontally; nothing is
                // drawn where the image is narrower than the cell's position.
                int width = std::min<int>(cell.right - cell.left, std::max<int>(0, normal->GetWidth() - cell.left));
                if (width > 0) normal->DrawPart(dc, cell.left, y, cell.left, srcY, width, part);
                y += part;
                srcY = 0;
            }
        } else if (HasSize(normal)) {
            DrawClipped(dc, normal, cell.left, cell.top, cell);
        } else {
            FillColor(dc, cell, m_crText);
        }
    }
    (void)rows;
    RECT text = cell;
    text.left = PaintLeading(dc, item, selected, cell);
    if (m_nImageColumn != 0) {
        PaintRowPicture(dc, item, selected, text);
        if (m_nLineStep > 1) {
            // Grid cells carry their text under the picture.
            text.top = std::max<LONG>(cell.top, cell.bottom - (m_nFontHeight > 0 ? m_nFontHeight : 17) - 4);
            text.left = cell.left;
        }
    }
    PaintItemText(dc, item, selected, text);
    RestoreDC(dc, saved);
}

// Returns FALSE when the list was destroyed during the notification, so the caller must not touch
// it afterwards. When an image column is shown and the top moved since the last paint, the command
// window gets WM_SHELL_NOTIFY with lParam 1 before the rows are drawn and 0 after.
BOOL CListBoxCtrl::PaintRows(HDC dc) {
    RECT rows;
    RowsRect(&rows);
    int top = GetTopIndex();
    HWND cmd = GetCmdWnd();
    bool moved = m_nImageColumn != 0 && top != m_nLastTop;
    if (m_nImageColumn != 0) m_rowPictures.clear();
    // Sent: the handler may close the page, and this list with it.
    const std::weak_ptr<const int> life = GetLifeToken();
    if (moved && cmd) ::SendMessageW(cmd, WM_SHELL_NOTIFY, 1, 1);
    if (life.expired()) return FALSE;
    int saved = SaveDC(dc);
    if (m_hFont) SelectObject(dc, m_hFont);
    SetBkMode(dc, TRANSPARENT);
    IntersectClipRect(dc, rows.left, rows.top, rows.right, rows.bottom);
    bool selectedShown = false;
    int end = top + VisibleCount();
    for (int i = top; i < end; ++i) {
        RECT cell;
        if (!CellRect(i, rows, &cell)) break;
        // A selected row that is not on screen has no marquee to drive, so the timer is stopped
        // below.
        if (i == m_nSel) selectedShown = true;
        PaintItem(dc, i, cell, rows);
    }
    RestoreDC(dc, saved);
    if (!selectedShown && m_marqueeTimer) StopScrollText();
    // OnBarScroll and the next paint compare against this value.
    m_nLastTop = top;
    if (moved && cmd) ::SendMessageW(cmd, WM_SHELL_NOTIFY, 1, 0);
    return !life.expired();
}

void CListBoxCtrl::OnPaint(HDC dc) {
    HDC target = nullptr;
    BOOL release = 0;
    // BeginBackPaint yields the back buffer, the target it is copied to, and whether that target
    // must be released.
    HDC back = BeginBackPaint(dc, &target, &release);
    if (!back) return;
    // The back buffer holds the list's own last frame: the page behind it comes first.
    EraseBack(back);
    // The window handle is read before PaintRows because the list may no longer exist after it; on
    // that path only the device context is released.
    const HWND wnd = GetWnd();
    if (!PaintRows(back)) {
        if (release) ::ReleaseDC(wnd, target);
        return;
    }
    EndBackPaint(target, FALSE);
    // The bar draws itself over the rows it was placed on, into the same target.
    RECT bar;
    if (m_pBar->GetBarRect(SCROLL_BAR_VERT, &bar)) m_pBar->OnPaint(target);
    if (release) ::ReleaseDC(GetWnd(), target);
}

// Factory

void ReadListKeys(CListBoxCtrl* list, CLayoutScript* script, int page, int control) {
    // Reads the layout keys in a fixed order: bar images, check images, the seven "list" numbers
    // (row height, cells per line, image column, check column, display mode, bar show mode, sort
    // mode), the item image, the list rectangle and the cell spacing. A row height of 0 is
    // rejected, which leaves the font default, and 0 cells per line becomes 1.
    auto names = std::make_unique<WCHAR[][MAX_PATH]>(7);
    if (script->ReadImageList(page, control, u"vsbimgs", 7, names.get(), -1) >= 0) {
        const WCHAR* bar[7];
        for (int k = 0; k < 7; ++k) bar[k] = names[k];
        list->SetScrollImages(bar);
    }
    if (script->ReadImageList(page, control, u"check", 2, names.get(), -1) >= 0)
        list->SetCheckImages(names[0], names[1]);
    // "list", "listpos" and "previewmargin" apply with zeros when missing.
    DWORD values[7] = {};
    script->ReadNumbers(page, control, u"list", 7, values);
    list->SetItemHeight(static_cast<LONG>(values[0]));
    list->SetLineStep(static_cast<LONG>(values[1]), FALSE);
    list->SetImageColumn(static_cast<LONG>(values[2]), FALSE);
    list->SetCheckColumn(static_cast<LONG>(values[3]), FALSE);
    list->SetDisplayMode(static_cast<LONG>(values[4]));
    list->SetAlwaysShowBar(static_cast<LONG>(values[5]));
    list->SetSortMode(static_cast<LONG>(values[6]));
    // "useimg" holds the image name, a transparency flag and the key colour, the last two parsed
    // as numbers.
    if (script->ReadImageList(page, control, u"useimg", 3, names.get(), 1) >= 0)
        list->SetItemImage(names[0], StrToLong(names[1]) != 0, static_cast<COLORREF>(StrToLong(names[2])));
    DWORD pos[4] = {};
    script->ReadNumbers(page, control, u"listpos", 4, pos);
    LONG x = static_cast<LONG>(pos[0]), y = static_cast<LONG>(pos[1]);
    // Position and size are clamped to plus or minus 8192. A missing "listpos" gives an empty
    // rectangle, which keeps the default rows area.
    LONG w = std::clamp<LONG>(static_cast<LONG>(pos[2]), -kMaxRowHeight, kMaxRowHeight);
    LONG h = std::clamp<LONG>(static_cast<LONG>(pos[3]), -kMaxRowHeight, kMaxRowHeight);
    x = std::clamp<LONG>(x, -kMaxRowHeight, kMaxRowHeight);
    y = std::clamp<LONG>(y, -kMaxRowHeight, kMaxRowHeight);
    RECT rc = {x, y, x + w, y + h};
    list->SetListRect(&rc);
    DWORD gaps[2] = {};
    script->ReadNumbers(page, control, u"previewmargin", 2, gaps);
    list->SetCellSpacing(static_cast<LONG>(gaps[0]), static_cast<LONG>(gaps[1]));
}

// Without a script, the list keeps its constructor defaults. The third "exstyle" number turns the
// marquee on or off, and it is applied only when ReadNumbers returns 0.
CUiCtrl* NewListBox(const LayoutControlRecord* record, CShellPanel* panel, CLayoutScript* script, int page,
                    int control) {
    // Ownership passes to the caller through release.
    auto list = std::make_unique<CListBoxCtrl>(record, panel);
    if (!script) return list.release();
    ReadListKeys(list.get(), script, page, control);
    DWORD style[3] = {};
    if (script->ReadNumbers(page, control, u"exstyle", 3, style) == 0) list->SetMarquee(style[2] != 0);
    return list.release();
}
