/*
 * Shows a row of columns, each holding a level from 0 to m_nLevels drawn as a knob over a bar
 * image, and lets the pen pick a column and drag its level. SetColumns sizes the level store and
 * must run before levels, pen input or painting do anything. Unit, Pitch, KnobLeft, KnobTop and
 * LevelAt share one geometry, so OnPaint draws knobs where OnMouse looks for them. A pen change
 * goes through ApplyLevel to the change hook. By default that hook is ExecCommand, which sends the
 * layout's message to the command window and may refuse the level. Life tokens stop work on a
 * control destroyed meanwhile.
 */
#include "ui/controls/BarGraph.h"

#include <algorithm>
#include <new>

#include "ui/FileUtil.h"
#include "ui/LayoutScript.h"
#include "ui/ShellManager.h"
#include "ui/ShellPanel.h"
#include "ui/controls/ControlUtil.h"

namespace {

// Pen coordinates at or past this are not on the screen.
constexpr int kNoPen = 32768;
// Columns and levels a layout may ask for: every column is at least a pixel of an 800-pixel screen.
constexpr int kMaxColumns = 4096;
constexpr int kMaxLevels = 1 << 20;

}  // namespace

// The hook starts as DefaultHook with this control as owner, so pen changes reach ExecCommand
// until SetChangeHook replaces it; m_nPicked -1 means no column is held.
CBarGraphCtrl::CBarGraphCtrl(const LayoutControlRecord* record, CShellPanel* panel)
    : CUiCtrl(record, panel),
      m_nColumns(0),
      m_nLevels(0),
      m_nAllowance(0),
      m_nPicked(-1),
      m_bKnob(0),
      m_bAbove(0),
      m_bBelow(0),
      m_pHookOwner(this),
      m_pHook(&CBarGraphCtrl::DefaultHook) {}

CBarGraphCtrl::~CBarGraphCtrl() { CBarGraphCtrl::Destroy(); }

void CBarGraphCtrl::Destroy() {
    m_levels.clear();
    m_nColumns = 0;
    m_knob.reset();
    m_knobPressed.reset();
    m_bar.reset();
    CUiCtrl::Destroy();
}

// Each load replaces the previous bitmap even when it fails, and the result is 1 either way;
// without a knob the pen is ignored.
BOOL CBarGraphCtrl::SetImages(const WCHAR* knob, const WCHAR* pressed, const WCHAR* bar) {
    m_knob = LoadControlBitmap(knob, m_bTransparent, m_crKey);
    m_knobPressed = LoadControlBitmap(pressed, m_bTransparent, m_crKey);
    m_bar = LoadControlBitmap(bar, m_bTransparent, m_crKey);
    return 1;
}

int CBarGraphCtrl::SetColumns(int columns, int levels) {
    // Both counts divide the control: none of them may be 0.
    if (columns < 1 || levels < 1 || columns > kMaxColumns || levels > kMaxLevels) return -1;
    try {
        // Storage is sized before the counts are raised, so m_nColumns never runs ahead of the
        // vector it indexes; every level restarts at 0.
        m_levels.assign(static_cast<size_t>(columns), 0);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    m_nColumns = columns;
    m_nLevels = levels;
    m_nPicked = -1;
    Invalidate(nullptr, FALSE);
    return 0;
}

int CBarGraphCtrl::SetLevel(int column, int level) {
    if (column < 0 || column >= m_nColumns || level < 0 || level > m_nLevels) return -1;
    m_levels[static_cast<size_t>(column)] = level;
    // Only writing the last column repaints: filling columns 0 to 4 in order gives one invalidate,
    // on column 4.
    if (column == m_nColumns - 1) Invalidate(nullptr, FALSE);
    return 0;
}

int CBarGraphCtrl::GetLevel(int column) const {
    return (column >= 0 && column < m_nColumns) ? m_levels[static_cast<size_t>(column)] : -1;
}

void CBarGraphCtrl::SetChangeHook(void* owner, BarGraphHook hook) {
    // A null hook makes ApplyLevel accept every change.
    m_pHookOwner = owner;
    m_pHook = hook;
}

int CBarGraphCtrl::DefaultHook(void* owner, int column, int, int) {
    // The levels are ignored; a nonzero ExecCommand result lets the column keep its new level.
    return owner ? static_cast<CBarGraphCtrl*>(owner)->ExecCommand(column, 0) : 0;
}

int CBarGraphCtrl::ExecCommand(int arg, int sel) {
    if (sel >= 0 && !IsEnabled()) return 0;
    // The init command at creation is no column's change.
    if (sel == -1) return CUiCtrl::ExecCommand(arg, sel);
    HWND cmd = GetCmdWnd();
    LONG msg = StrToLong(m_cmd.s[0]);
    if (m_cmd.kind != 0 || msg == 0 || !m_pPanel || !cmd) return CUiCtrl::ExecCommand(arg, sel);
    // Sent: the answer decides whether the column keeps its new level.
    LPARAM lParam = static_cast<LPARAM>((static_cast<DWORD>(GetIndex()) & 0xFFFF) | (static_cast<DWORD>(arg) << 16));
    std::weak_ptr<const int> life = GetLifeToken();
    LRESULT result = ::SendMessageW(cmd, static_cast<UINT>(msg), static_cast<WPARAM>(GetShellNumber()), lParam);
    // The answer may have closed the page, and this control with it.
    if (life.expired()) return static_cast<int>(result);
    if (m_pPanel->GetManager())
        m_pPanel->GetManager()->Notify(m_nSndKind, m_szSndName, static_cast<LPARAM>(GetIndex()));
    return static_cast<int>(result);
}

void CBarGraphCtrl::OnCreate() {
    CUiCtrl::OnCreate();
    const int width = FontTextExtent(m_hFont, u"A").cx;
    // The band kept for a label above or below the travel: the width of "A" in the control's font
    // plus two border heights, e.g. 7 + 2 × 1 = 9.
    m_nAllowance = width + 2 * GetSystemMetrics(SM_CYBORDER);
}

// Geometry, in the coordinates of rc (the control's rectangle).

float CBarGraphCtrl::Unit(const RECT& rc) const {
    // Pixels per level: the height left after the knob and one allowance, over m_nLevels steps;
    // 100 pixels, a 20-pixel knob, allowance 10 and 8 levels give 70 / 8 = 8.75.
    int kh = m_knob ? m_knob->GetHeight() : 0;
    // A knob taller than the control leaves no room to move: the unit stays 0.
    float u = static_cast<float>((rc.bottom - rc.top) - kh - m_nAllowance) / static_cast<float>(m_nLevels);
    return std::max(u, 0.0f);
}

float CBarGraphCtrl::Pitch(const RECT& rc) const {
    return static_cast<float>(rc.right - rc.left) / static_cast<float>(m_nColumns);
}

int CBarGraphCtrl::KnobLeft(const RECT& rc, int column) const {
    float p = Pitch(rc);
    int kw = m_knob ? m_knob->GetWidth() : 0;
    // Centres the knob in its column's slot: pitch 50, knob 20 and column 2 give 15 + 100 = 115
    // past rc.left.
    return rc.left + static_cast<int>((p - static_cast<float>(kw)) / 2 + p * static_cast<float>(column));
}

int CBarGraphCtrl::KnobTop(const RECT& rc, int level) const {
    int kh = m_knob ? m_knob->GetHeight() : 0;
    // The top level pins the knob to the top edge, below the label band when labels sit above,
    // whatever Unit rounds to.
    if (level >= m_nLevels) return rc.top + ((m_nTextMode & BARGRAPH_LABEL_ABOVE) ? m_nAllowance : 0);
    int top = rc.bottom - kh - ((m_nTextMode & BARGRAPH_LABEL_BELOW) ? m_nAllowance : 0);
    // Other levels rise by whole pixels: bottom 100, knob 20, no labels, unit 8.75 and level 3
    // give 80 − 26 = 54.
    if (level > 0) top -= static_cast<int>(Unit(rc) * static_cast<float>(level));
    return top;
}

int CBarGraphCtrl::LevelAt(const RECT& rc, int y) const {
    // -1 for a pen off the screen, which ApplyLevel then ignores.
    if (m_nLevels < 1 || y >= kNoPen) return -1;
    int kh = m_knob ? m_knob->GetHeight() : 0;
    int upper = rc.top + ((m_nTextMode & BARGRAPH_LABEL_ABOVE) ? m_nAllowance : 0);
    int lower = rc.bottom - kh / 2 - ((m_nTextMode & BARGRAPH_LABEL_BELOW) ? m_nAllowance : 0);
    if (y <= upper) return m_nLevels;
    if (y >= lower) return 0;
    float u = Unit(rc);
    // Steps are tested upward and the first boundary at or above y wins: lower 90, unit 8.75 and y
    // 75 miss 82 for level 0 and meet 73 for level 1.
    for (int i = 0; i < m_nLevels; ++i)
        if (y >= lower - static_cast<int>(u * static_cast<float>(i + 1))) return i;
    return m_nLevels;
}

BOOL CBarGraphCtrl::GetKnobRect(int column, RECT* rc) const {
    if (!rc || !m_knob || column < 0 || column >= m_nColumns) return FALSE;
    RECT own;
    GetRect(&own, FALSE);
    int left = KnobLeft(own, column);
    int top = KnobTop(own, m_levels[static_cast<size_t>(column)]);
    SetRect(rc, left, top, left + m_knob->GetWidth(), top + m_knob->GetHeight());
    return TRUE;
}

// Pen

BOOL CBarGraphCtrl::ApplyLevel(int level) {
    // No picked column, or a level outside 0..m_nLevels such as LevelAt's -1, changes nothing.
    if (m_nPicked < 0 || m_nPicked >= m_nColumns || level < 0 || level > m_nLevels) return TRUE;
    int& slot = m_levels[static_cast<size_t>(m_nPicked)];
    int old = slot;
    if (level == old) return TRUE;
    slot = level;
    Invalidate(nullptr, FALSE);
    std::weak_ptr<const int> life = GetLifeToken();
    int column = m_nPicked;
    int accepted = m_pHook ? m_pHook(m_pHookOwner, column, level, old) : 1;
    // FALSE only when the hook destroyed the control; nothing of it may be touched then.
    if (life.expired()) return FALSE;
    // The hook may have set the columns anew meanwhile.
    if (!accepted && column < m_nColumns) {
        m_levels[static_cast<size_t>(column)] = old;
        Invalidate(nullptr, FALSE);
    }
    return TRUE;
}

BOOL CBarGraphCtrl::CancelPress() {
    BOOL was = m_bKnob || m_bAbove || m_bBelow;
    if (was) CtrlReleaseCapture(this);
    m_bKnob = m_bAbove = m_bBelow = 0;
    m_nPicked = -1;
    if (was) Invalidate(nullptr, FALSE);
    return was;
}

int CBarGraphCtrl::OnMouse(int msg, WPARAM, int x, int y) {
    bool pressed = m_bKnob || m_bAbove || m_bBelow;
    // Any state that stops pen input also ends a running press, so a capture is never kept by a
    // control that cannot use it.
    if (m_nColumns < 1 || m_nLevels < 1 || !m_knob || !IsVisible() || !IsEnabled() || !m_bAcceptPen ||
        IsCtrlBlocked(this)) {
        if (pressed) CancelPress();
        return 0;
    }
    RECT own;
    GetRect(&own, FALSE);
    if (msg == 513 || msg == 515) {
        if (pressed) CancelPress();
        int kw = m_knob->GetWidth(), kh = m_knob->GetHeight();
        int column = -1;
        // The last match is kept, so where knobs wider than the pitch overlap, the rightmost
        // column wins.
        for (int i = 0; i < m_nColumns; ++i) {
            int left = KnobLeft(own, i);
            if (x >= left && x < left + kw) column = i;
        }
        if (column < 0) return 0;
        int top = KnobTop(own, m_levels[static_cast<size_t>(column)]);
        int upper = own.top + ((m_nTextMode & BARGRAPH_LABEL_ABOVE) ? m_nAllowance : 0);
        int lower = own.bottom - ((m_nTextMode & BARGRAPH_LABEL_BELOW) ? m_nAllowance : 0);
        BOOL* flag = nullptr;
        // Pressing the knob only picks the column; pressing the bar above or below it, inside the
        // label bands, jumps the level to the pen at once.
        if (y >= top && y < top + kh)
            flag = &m_bKnob;
        else if (y >= upper && y < top)
            flag = &m_bAbove;
        else if (y >= top + kh && y < lower)
            flag = &m_bBelow;
        if (!flag) return 0;
        CtrlTakeCapture(this);
        m_nPicked = column;
        *flag = 1;
        if (flag == &m_bKnob)
            Invalidate(nullptr, FALSE);
        else
            ApplyLevel(LevelAt(own, y));
        return 1;
    }
    if (!pressed) return 0;
    // The pen held outside must not set a level the user never pointed at: the press ends there.
    const POINT pt{x, y};
    if (msg == 512 && PtInRect(&own, pt)) {
        ApplyLevel(LevelAt(own, y));
        return 1;
    }
    // Any message other than 512 ends the press as well, and is still consumed.
    CancelPress();
    return 1;
}

// Painting

void CBarGraphCtrl::OnPaint(HDC dc) {
    HDC target = nullptr;
    BOOL release = 0;
    // The back buffer's origin is the control's top left, so the geometry uses a rectangle of the
    // buffer's size rather than GetRect.
    HDC back = BeginBackPaint(dc, &target, &release);
    if (!back) return;
    if (CUiBitmap* image = ChooseImage()) DrawAligned(back, image);
    const RECT own = {0, 0, m_nBackW, m_nBackH};
    if (m_nColumns > 0 && m_nLevels > 0) {
        float p = Pitch(own);
        for (int i = 0; i < m_nColumns; ++i) {
            // The knobs lie where the pen finds them.
            int top = KnobTop(own, m_levels[static_cast<size_t>(i)]);
            if (m_bar) {
                int bw = m_bar->GetWidth();
                int x = static_cast<int>((p - static_cast<float>(bw)) / 2 + p * static_cast<float>(i));
                // The bar is revealed below the knob: its rows from the knob's height on, never past it.
                int from = std::max(top, 0);
                // Knob top 40 on a 100-row bar draws rows 40 to 99; a knob above the buffer starts
                // the bar at row 0.
                int rows = std::min<int>(m_bar->GetHeight() - from, own.bottom - from);
                if (rows > 0) m_bar->DrawPart(back, x, from, 0, from, bw, rows);
            }
            CUiBitmap* knob = (i == m_nPicked && m_knobPressed) ? m_knobPressed.get() : m_knob.get();
            if (knob) knob->DrawClipped(back, KnobLeft(own, i), top, own);
        }
    }
    DrawText(back, 0, 0);
    EndBackPaint(target, release);
}

CUiCtrl* NewBarGraph(const LayoutControlRecord* record, CShellPanel* panel, CLayoutScript* script, int page,
                     int control) {
    // Without a script the control has no images and ignores the pen until SetImages; "gbimgs"
    // names the knob, the pressed knob and the bar in that order.
    auto graph = std::make_unique<CBarGraphCtrl>(record, panel);
    if (!script) return graph.release();
    auto names = std::make_unique<WCHAR[][MAX_PATH]>(3);
    if (script->ReadImageList(page, control, u"gbimgs", 3, names.get(), -1) >= 0)
        graph->SetImages(names[0], names[1], names[2]);
    return graph.release();
}
