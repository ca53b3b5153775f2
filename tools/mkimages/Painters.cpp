// The drawing routines behind the kinds of an image set, in the one look of the device: a dark
// charcoal ground, one amber accent, white text.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ImageSet.h"

namespace mkimages {
namespace {

// The palette every drawer picks from; kScreen is both the darkest ground and the contrasting
// colour laid over accent fills (pressed labels, the bolt's rim, the switch tick), so changing it
// changes both roles.
const COLORREF kScreen = RGB(0x1B, 0x1D, 0x20);
const COLORREF kPanel = RGB(0x25, 0x28, 0x2C);
const COLORREF kPanelHigh = RGB(0x30, 0x34, 0x39);
const COLORREF kPaper = RGB(0xD8, 0xDE, 0xE6);
const COLORREF kEdge = RGB(0x44, 0x4A, 0x51);
const COLORREF kAccent = RGB(0xFF, 0xB0, 0x20);
const COLORREF kText = RGB(0xFF, 0xFF, 0xFF);
const COLORREF kTextDim = RGB(0x7D, 0x83, 0x8A);
const COLORREF kDisabled = RGB(0x20, 0x23, 0x26);

// Coordinates of every drawer start at 0,0 in the image's own top-left corner; this rectangle
// spans the entry's full width and height.
RectF Whole(const ImageEntry& s) { return {0, 0, double(s.width), double(s.height)}; }

// A page or popup ground: rounded panel with an edge line and an optional title band.
class PanelDrawer : public ImageDrawer {
public:
    // Holds a reference to the entry, not a copy, so the entry must outlive the drawer and its
    // Draw calls; every drawer below does the same.
    explicit PanelDrawer(const ImageEntry& s) : m_s(s) {}
    void Draw(Painter& p) const override {
        RectF r = Whole(m_s);
        // Parameters are read by name through Int, Text, Raw and Colour, so each name here must
        // match the one declared for the kind in Kinds().
        double radius = m_s.Int("radius"), border = m_s.Int("border");
        p.FillRound(r, radius, kPanel);
        std::u16string title = m_s.Text("title");
        if (!title.empty() || m_s.Int("band")) {
            // The band is clamped to the image height so a tall titlebar on a short panel cannot
            // reach below the panel.
            double band = std::min<double>(m_s.Int("titlebar"), r.Height());
            // The high fill runs radius pixels below the band so that only its top corners are
            // rounded; the next fill paints that overhang back to kPanel. With titlebar 40 and
            // radius 12: high 0 to 52, panel 40 to 52, accent rule 38 to 40.
            p.FillRound({r.left, r.top, r.right, r.top + band + radius}, radius, kPanelHigh);
            p.Fill({r.left, r.top + band, r.right, r.top + band + radius}, kPanel);
            p.Fill({r.left + border, r.top + band - 2, r.right - border, r.top + band}, kAccent);
            // The title sits above the 2-pixel rule, kept clear of the rounded corners, at 45% of
            // the band height: a 40-pixel band gives 18-pixel text.
            p.Text({r.left + radius, r.top, r.right - radius, r.top + band - 2}, title, band * 0.45, true, kText);
        }
        // A light margin on the right, for labels whose colour is too dark for the panel; it may stop
        // short of the bottom so the white labels along there stay on the dark ground.
        if (double paper = m_s.Int("paper"); paper > 0)
            p.FillRound({r.right - paper, r.top, r.right, r.bottom - m_s.Int("paperfoot")}, radius, kPaper);
        // The frame is drawn last so it lies over the band and the paper margin at the edges; a
        // border of 0 leaves no frame.
        if (border > 0) p.FrameRound(r, radius, border, kEdge);
    }

private:
    const ImageEntry& m_s;
};

// A push button in one of its three states.
class ButtonDrawer : public ImageDrawer {
public:
    explicit ButtonDrawer(const ImageEntry& s) : m_s(s) {}
    void Draw(Painter& p) const override {
        RectF r = Whole(m_s);
        double radius = m_s.Int("radius");
        // The edge is the shorter side over 30, rounded, but never under 2: a 90 x 60 button gets
        // 2, a 150 x 120 one gets 4.
        double edge = std::max(2.0, std::round(std::min(r.Width(), r.Height()) / 30));
        const std::string& state = m_s.Raw("state");
        // Any state other than "pressed" or "disabled" keeps these normal colours.
        COLORREF fill = kPanelHigh, frame = kAccent, text = kText;
        if (state == "pressed") {
            fill = kAccent;
            frame = kAccent;
            text = kScreen;
        } else if (state == "disabled") {
            fill = kDisabled;
            frame = kEdge;
            text = kTextDim;
        }
        // The frame goes over the fill, and the label is fitted inside the frame's inset so it
        // never overlaps the edge.
        p.FillRound(r, radius, fill);
        p.FrameRound(r, radius, edge, frame);
        double size = m_s.Int("size");
        // A size of 0 (the default) means 40% of the height, capped at 28: a 50-pixel button gets
        // 20, a 100-pixel one 28.
        if (size <= 0) size = std::min(r.Height() * 0.4, 28.0);
        p.Text(r.Inset(edge), m_s.Text("label"), size, true, text);
    }

private:
    const ImageEntry& m_s;
};

// One frame of the charging animation: a battery filling with the accent colour, frame 0 empty and
// the last one full, with a bolt across it.
class ChargeDrawer : public ImageDrawer {
public:
    explicit ChargeDrawer(const ImageEntry& s) : m_s(s) {}
    void Draw(Painter& p) const override {
        double w = m_s.width, h = m_s.height;
        std::u16string label = m_s.Text("label");
        // With a label the battery is fitted into the top 74% of the height and the label gets the
        // rest.
        double area = label.empty() ? h : h * 0.74;
        // The body width is the lesser of 62% of the width and 1.1 times the area, its height 52%
        // of that width, the cap 8%. A 200 x 100 frame without label: body 110 x 57.2, cap 8.8.
        double bw = std::min(w * 0.62, area * 1.1), bh = bw * 0.52, cap = bw * 0.08;
        // Body and cap together are centred across; with a label the body moves down by 4% of the
        // height.
        double left = (w - bw - cap) / 2, top = (area - bh) / 2 + (label.empty() ? 0 : h * 0.04);
        RectF body{left, top, left + bw, top + bh};
        // The stroke is 6% of the body width, never under 2 pixels.
        double t = std::max(2.0, bw * 0.06);
        p.FrameRound(body, bw * 0.09, t, kText);
        // The terminal starts half a stroke inside the body's right edge so it joins the frame
        // with no gap.
        p.FillRound({body.right - t * 0.5, top + bh * 0.3, body.right + cap, top + bh * 0.7}, cap * 0.4, kText);

        // "of" is held at 2 or more so that of - 1 below is never zero.
        int of = std::max(2, m_s.Int("of"));
        // The fill level is frame / (of - 1), clamped to 0..1: with of 8, frame 0 is empty, frame
        // 3 is 0.43, frame 7 and any later frame are full.
        double level = std::clamp(double(m_s.Int("frame")) / (of - 1), 0.0, 1.0);
        // The fill is inset 1.8 strokes so a dark gap shows between fill and frame.
        RectF inner = body.Inset(t * 1.8);
        // Frame 0 draws no fill at all rather than a zero-width one.
        if (level > 0)
            p.FillRound({inner.left, inner.top, inner.left + inner.Width() * level, inner.bottom}, t * 0.5, kAccent);

        // The bolt gets a ground-coloured rim so that it stays readable over the fill.
        double cx = (body.left + body.right) / 2, cy = (body.top + body.bottom) / 2, s = bh * 0.34;
        // The bolt outline in unit coordinates around its centre, y from -1 to 1, scaled by s.
        const PointF bolt[] = {{0.4, -1.0}, {-0.6, 0.22}, {0.02, 0.22}, {-0.4, 1.0}, {0.6, -0.22}, {-0.02, -0.22}};
        // The first pass draws the bolt 1.25 times larger in kScreen, the second draws it at full
        // size in kText over that, leaving a rim.
        for (int pass = 0; pass < 2; ++pass) {
            double k = pass == 0 ? s * 1.25 : s;
            std::vector<PointF> pts;
            for (const PointF& b : bolt) pts.push_back({cx + b.x * k, cy + b.y * k});
            p.FillPolygon(pts, pass == 0 ? kScreen : kText);
        }
        // The label fills the bottom 26% of the frame at 12% of its height.
        if (!label.empty()) p.Text({0, area, w, h}, label, h * 0.12, true, kText);
    }

private:
    const ImageEntry& m_s;
};

// A vertical colour ramp, for page grounds; an optional accent rule along the bottom edge.
class GradientDrawer : public ImageDrawer {
public:
    explicit GradientDrawer(const ImageEntry& s) : m_s(s) {}
    void Draw(Painter& p) const override {
        COLORREF a = m_s.Colour("top"), b = m_s.Colour("bottom");
        double w = m_s.width, h = m_s.height;
        for (int y = 0; y < m_s.height; ++y) {
            // t runs from 0 on the top row to 1 on the bottom row; a one-row image takes the top
            // colour, which also avoids dividing by zero.
            double t = m_s.height > 1 ? double(y) / (m_s.height - 1) : 0;
            // Each channel is mixed linearly and rounded: top 0x25, bottom 0x11 at t 0.5 gives 37
            // - 10 = 27, 0x1B.
            auto mix = [t](int x, int z) { return std::lround(x + (z - x) * t); };
            // One fill one pixel high per row.
            p.Fill({0, double(y), w, y + 1.0},
                   RGB(mix(GetRValue(a), GetRValue(b)), mix(GetGValue(a), GetGValue(b)), mix(GetBValue(a), GetBValue(b))));
        }
        int rule = m_s.Int("rule");
        // The rule covers the bottom "rule" pixels over the ramp; 0 draws none.
        if (rule > 0) p.Fill({0, h - rule, w, h}, m_s.Colour("rulecolour"));
    }

private:
    const ImageEntry& m_s;
};

// Nothing at all: controls that must show the page behind them get this instead of no image.
class ClearDrawer : public ImageDrawer {
public:
    // Takes the entry only so that Make<D> can build it like every other drawer.
    explicit ClearDrawer(const ImageEntry&) {}
    void Draw(Painter&) const override {}
};

// A bar of the given width between two points, as a polygon.
void Bar(Painter& p, PointF a, PointF b, double width, COLORREF colour) {
    // Two equal points make a zero-length bar, which returns without drawing rather than divide by
    // zero.
    double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    if (len <= 0) return;
    // The offset is perpendicular to the bar, half its width long: from (0,0) to (10,0) with width
    // 4 it is (0,2), so the bar spans y -2 to 2.
    double nx = -dy / len * width / 2, ny = dx / len * width / 2;
    p.FillPolygon({{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}}, colour);
}

// The same bolt outline as ChargeDrawer's, for drawers that want the bolt in one pass.
const PointF kBolt[] = {{0.4, -1.0}, {-0.6, 0.22}, {0.02, 0.22}, {-0.4, 1.0}, {0.6, -0.22}, {-0.02, -0.22}};

// Draws the bolt in one colour with no rim; callers wanting contrast pass kScreen over a filled
// emblem.
void BoltAt(Painter& p, double cx, double cy, double k, COLORREF colour) {
    std::vector<PointF> pts;
    for (const PointF& b : kBolt) pts.push_back({cx + b.x * k, cy + b.y * k});
    p.FillPolygon(pts, colour);
}

// The pictograms of buttons and status icons, drawn in a box of side s around (cx, cy). Holes are
// left open, so an icon over a transparent ground shows the page through them.
void Glyph(Painter& p, const std::string& name, double cx, double cy, double s, COLORREF c) {
    // P and R turn box units into pixels, with the box from -0.5 to 0.5 each way: with s 40 and cx
    // 50, P(0.5, 0) is x 70.
    auto P = [&](double x, double y) { return PointF{cx + x * s, cy + y * s}; };
    auto R = [&](double l, double t, double r, double b) { return RectF{cx + l * s, cy + t * s, cx + r * s, cy + b * s}; };
    if (name == "home") {
        // The roof triangle, then a body whose outline climbs up round the door, so the door stays
        // an open notch.
        p.FillPolygon({P(0, -0.48), P(0.5, -0.02), P(-0.5, -0.02)}, c);
        p.FillPolygon({P(-0.33, -0.06), P(0.33, -0.06), P(0.33, 0.45), P(0.1, 0.45), P(0.1, 0.16), P(-0.1, 0.16),
                       P(-0.1, 0.45), P(-0.33, 0.45)},
                      c);
    } else if (name == "manual") {
        // Three vertical sliders, each knob at its own height.
        const double knob[3] = {-0.18, 0.2, -0.02};
        for (int i = 0; i < 3; ++i) {
            double x = -0.3 + 0.3 * i;
            p.FillRound(R(x - 0.035, -0.45, x + 0.035, 0.45), 0.03 * s, c);
            p.FillRound(R(x - 0.12, knob[i] - 0.08, x + 0.12, knob[i] + 0.08), 0.04 * s, c);
        }
    } else if (name == "auto") {
        // A frame whose radius is half its side draws a ring.
        p.FrameRound(R(-0.46, -0.46, 0.46, 0.46), 0.46 * s, 0.09 * s, c);
        p.Text(R(-0.4, -0.4, 0.4, 0.4), u"A", 0.52 * s, true, c);
    } else if (name == "program") {
        for (int i = 0; i < 3; ++i) {
            double y = -0.3 + 0.3 * i;
            p.FillRound(R(-0.45, y - 0.08, -0.29, y + 0.08), 0.03 * s, c);
            p.FillRound(R(-0.17, y - 0.06, 0.45, y + 0.06), 0.03 * s, c);
        }
    } else if (name == "filter") {
        // A funnel in one polygon.
        p.FillPolygon({P(-0.46, -0.4), P(0.46, -0.4), P(0.1, 0.04), P(0.1, 0.44), P(-0.1, 0.32), P(-0.1, 0.04)}, c);
    } else if (name == "log") {
        p.FrameRound(R(-0.34, -0.46, 0.34, 0.46), 0.07 * s, 0.08 * s, c);
        // Three text lines on the page, the last one shorter.
        for (int i = 0; i < 3; ++i) {
            double y = -0.2 + 0.2 * i;
            p.Fill(R(-0.19, y - 0.035, i == 2 ? 0.06 : 0.19, y + 0.035), c);
        }
    } else if (name == "lock") {
        // The shackle is a rounded frame whose lower part is hidden under the body drawn next.
        p.FrameRound(R(-0.25, -0.5, 0.25, 0.2), 0.25 * s, 0.09 * s, c);
        p.FillRound(R(-0.36, -0.06, 0.36, 0.46), 0.07 * s, c);
    } else if (name == "bluetooth") {
        // The rune is five bars of width 9% of the box.
        double w = 0.09 * s;
        Bar(p, P(0, -0.47), P(0, 0.47), w, c);
        Bar(p, P(-0.03, -0.47), P(0.25, -0.23), w, c);
        Bar(p, P(0.25, -0.23), P(-0.27, 0.22), w, c);
        Bar(p, P(-0.03, 0.47), P(0.25, 0.23), w, c);
        Bar(p, P(0.25, 0.23), P(-0.27, -0.22), w, c);
    } else if (name == "pc") {
        p.FrameRound(R(-0.47, -0.4, 0.47, 0.2), 0.06 * s, 0.08 * s, c);
        p.Fill(R(-0.06, 0.2, 0.06, 0.34), c);
        p.FillRound(R(-0.26, 0.32, 0.26, 0.42), 0.04 * s, c);
    } else if (name == "unit") {
        p.FrameRound(R(-0.42, -0.2, 0.42, 0.44), 0.07 * s, 0.08 * s, c);
        p.Fill(R(-0.22, -0.44, -0.1, -0.2), c);
        p.Fill(R(0.1, -0.44, 0.22, -0.2), c);
        p.Fill(R(-0.2, 0.06, 0.2, 0.18), c);
    } else if (name == "operation") {
        p.FrameRound(R(-0.46, -0.27, 0.36, 0.27), 0.07 * s, 0.07 * s, c);
        p.FillRound(R(0.36, -0.1, 0.46, 0.1), 0.03 * s, c);
        // The bolt is moved left a little so it sits centred in the battery body and not across
        // the terminal.
        BoltAt(p, cx - 0.05 * s, cy, 0.2 * s, c);
    } else if (name == "left" || name == "right" || name == "up" || name == "down") {
        // A solid triangle pointing the named way.
        const double k = name == "left" || name == "up" ? -1 : 1;
        // k is -1 for left and up, flipping the tip: the tip lies 0.3 out along the named way, the
        // base 0.25 back, 0.76 wide.
        if (name == "left" || name == "right")
            p.FillPolygon({P(0.3 * k, 0), P(-0.25 * k, -0.38), P(-0.25 * k, 0.38)}, c);
        else
            p.FillPolygon({P(0, 0.3 * k), P(-0.38, -0.25 * k), P(0.38, -0.25 * k)}, c);
    } else if (name == "setting") {
        // Eight teeth at 45-degree steps, each a tapered block from radius 0.25 to 0.47 turned by
        // T, then a ring of thickness 0.2 that overlaps their inner ends and leaves a hole of
        // radius 0.16.
        const double kPi = 3.14159265358979;
        for (int k = 0; k < 8; ++k) {
            double a = k * kPi / 4, ca = std::cos(a), sa = std::sin(a);
            auto T = [&](double r, double t) { return P(r * ca - t * sa, r * sa + t * ca); };
            p.FillPolygon({T(0.25, -0.09), T(0.47, -0.075), T(0.47, 0.075), T(0.25, 0.09)}, c);
        }
        p.FrameRound(R(-0.36, -0.36, 0.36, 0.36), 0.36 * s, 0.2 * s, c);
    }
}

// The choice list for the glyph parameter of icons and tiles; it names the same sixteen pictograms
// that Glyph draws, and a name Glyph does not know would draw nothing.
const char kGlyphs[] =
    "home|manual|auto|program|filter|log|lock|bluetooth|pc|unit|operation|setting|left|right|up|down";

// A pictogram button or status icon. Push-button states: normal (pictogram only), pressed (on a
// plate with the accent edge), disabled (dimmed); status states: on (accent) and off (dim).
class IconDrawer : public ImageDrawer {
public:
    explicit IconDrawer(const ImageEntry& s) : m_s(s) {}
    void Draw(Painter& p) const override {
        RectF r = Whole(m_s);
        const std::string& state = m_s.Raw("state");
        // Normal glyphs are light grey; each other state replaces this colour, and only "pressed"
        // adds a plate.
        COLORREF glyph = RGB(0xE6, 0xE8, 0xEA);
        if (state == "pressed") {
            double radius = m_s.Int("radius");
            p.FillRound(r, radius, kPanelHigh);
            p.FrameRound(r, radius, 2, kAccent);
            glyph = kAccent;
        } else if (state == "disabled") {
            glyph = RGB(0x4A, 0x4F, 0x55);
        } else if (state == "on") {
            glyph = kAccent;
        } else if (state == "off") {
            glyph = RGB(0x5A, 0x60, 0x67);
        }
        double size = m_s.Int("glyphsize");
        // A glyph size of 0 (the default) means 60% of the shorter side.
        if (size <= 0) size = std::min(r.Width(), r.Height()) * 0.6;
        // A glyphy of -1 (the default) centres the glyph vertically; any value from 0 up fixes its
        // centre row.
        double cy = m_s.Int("glyphy") >= 0 ? m_s.Int("glyphy") : r.Height() / 2;
        Glyph(p, m_s.Raw("glyph"), r.Width() / 2, cy, size, glyph);
    }

private:
    const ImageEntry& m_s;
};

// A large menu tile: the top band is left clear for the label the program draws there, the card
// below carries the pictogram.
class TileDrawer : public ImageDrawer {
public:
    explicit TileDrawer(const ImageEntry& s) : m_s(s) {}
    void Draw(Painter& p) const override {
        // The card starts below the band, and nothing is drawn in the band itself.
        RectF card{0, double(m_s.Int("band")), double(m_s.width), double(m_s.height)};
        const std::string& state = m_s.Raw("state");
        double radius = m_s.Int("radius");
        // Disabled keeps kEdge for the frame and uses it for the top rule too, so no accent shows.
        COLORREF fill = kPanel, edge = kEdge, glyph = kText, rule = kAccent;
        if (state == "pressed") {
            fill = kAccent;
            edge = kAccent;
            glyph = kScreen;
            rule = kScreen;
        } else if (state == "disabled") {
            fill = kDisabled;
            rule = edge;
            glyph = kTextDim;
        }
        p.FillRound(card, radius, fill);
        p.FrameRound(card, radius, 2, edge);
        // A 3-pixel rule 2 pixels below the card's top, kept clear of the rounded corners by the
        // radius.
        p.Fill({card.left + radius, card.top + 2, card.right - radius, card.top + 5}, rule);
        double size = std::min(card.Width(), card.Height()) * 0.56;
        // The glyph is 56% of the card's shorter side, centred 2 pixels below the card's middle.
        Glyph(p, m_s.Raw("glyph"), card.left + card.Width() / 2, card.top + card.Height() / 2 + 2, size, glyph);
    }

private:
    const ImageEntry& m_s;
};

// A maker's mark for the main page: an emblem on the left and a word mark with a tag line.
class LogoDrawer : public ImageDrawer {
public:
    explicit LogoDrawer(const ImageEntry& s) : m_s(s) {}
    void Draw(Painter& p) const override {
        double w = m_s.width, h = m_s.height;
        COLORREF c = m_s.Colour("colour");
        // The emblem is 80% of the height, centred in an h x h square on the left: with h 60, e is
        // 48, k 24, the centre at 30,30.
        double e = h * 0.8, cx = h * 0.5, cy = h * 0.5, k = e / 2;
        const std::string& emblem = m_s.Raw("emblem");
        if (emblem == "ring") {
            p.FrameRound({cx - k, cy - k, cx + k, cy + k}, k, k * 0.18, c);
            BoltAt(p, cx, cy, k * 0.55, c);
        } else if (emblem == "hexagon") {
            std::vector<PointF> hex;
            for (int i = 0; i < 6; ++i) {
                // Vertices at 30 degrees plus multiples of 60, so two of them lie straight above
                // and below the centre.
                double a = (60.0 * i + 30) * 3.14159265358979 / 180;
                hex.push_back({cx + k * std::cos(a), cy + k * std::sin(a)});
            }
            p.FillPolygon(hex, c);
            // The bolt is cut into the filled hexagon in the ground colour.
            BoltAt(p, cx, cy, k * 0.55, kScreen);
        } else if (emblem == "diamond") {
            p.FillPolygon({{cx, cy - k}, {cx + k, cy}, {cx, cy + k}, {cx - k, cy}}, c);
            double i = k * 0.5;
            p.FillPolygon({{cx, cy - i}, {cx + i, cy}, {cx, cy + i}, {cx - i, cy}}, kScreen);
        } else if (emblem == "shield") {
            p.FillPolygon({{cx - k * 0.85, cy - k}, {cx + k * 0.85, cy - k}, {cx + k * 0.85, cy + k * 0.1},
                           {cx, cy + k}, {cx - k * 0.85, cy + k * 0.1}},
                          c);
            BoltAt(p, cx, cy - k * 0.05, k * 0.5, kScreen);
        } else {
            // "square" and any other emblem value: a rounded frame with a cross in it.
            p.FrameRound({cx - k, cy - k, cx + k, cy + k}, k * 0.3, k * 0.16, c);
            p.Fill({cx - k * 0.5, cy - k * 0.12, cx + k * 0.5, cy + k * 0.12}, c);
            p.Fill({cx - k * 0.12, cy - k * 0.5, cx + k * 0.12, cy + k * 0.5}, c);
        }
        // The word mark starts past the emblem's square with a 5% gap: 63 for h 60.
        double left = h + h * 0.05;
        std::u16string sub = m_s.Text("sub");
        // With a tag line the label takes the top 68%; the tag line starts 6% above that split, in
        // the emblem's colour and not bold.
        double split = sub.empty() ? h : h * 0.68;
        p.Text({left, 0, w, split}, m_s.Text("label"), h * 0.42, true, kText);
        if (!sub.empty()) p.Text({left, split - h * 0.06, w, h}, sub, h * 0.16, false, c);
    }

private:
    const ImageEntry& m_s;
};

// A page ground with cards where the page puts its values: a vertical colour ramp, then up to four
// groups of cards, each "x,y,w,h,dx,dy,nx,ny" (nx across and ny down, dx and dy apart).
class CardsDrawer : public ImageDrawer {
public:
    explicit CardsDrawer(const ImageEntry& s) : m_s(s) {}
    void Draw(Painter& p) const override {
        // The ground is drawn by a GradientDrawer over the same entry, which is why this kind
        // declares top and bottom too.
        GradientDrawer(m_s).Draw(p);
        const double radius = m_s.Int("radius");
        for (const char* key : {"group1", "group2", "group3", "group4"}) {
            int v[8] = {};
            // A group that does not parse as exactly eight numbers, the empty default included, is
            // skipped.
            if (std::sscanf(m_s.Raw(key).c_str(), "%d,%d,%d,%d,%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                            &v[6], &v[7]) != 8)
                continue;
            // ny rows of nx cards, card (i, j) at x + i*dx, y + j*dy: "10,20,100,50,110,60,3,2"
            // gives six cards, the first at 10,20 to 110,70, the last at 230,80 to 330,130; a
            // count of 0 or less draws none.
            for (int j = 0; j < v[7]; ++j)
                for (int i = 0; i < v[6]; ++i) {
                    RectF r{double(v[0] + i * v[4]), double(v[1] + j * v[5]), 0, 0};
                    r.right = r.left + v[2];
                    r.bottom = r.top + v[3];
                    p.FillRound(r, radius, kPanel);
                    p.FrameRound(r, radius, 1, kEdge);
                }
        }
    }

private:
    const ImageEntry& m_s;
};

// One row of a list of switches: a card with a check box on its left, ticked when on.
class SwitchDrawer : public ImageDrawer {
public:
    explicit SwitchDrawer(const ImageEntry& s) : m_s(s) {}
    void Draw(Painter& p) const override {
        RectF r = Whole(m_s);
        // Only "on" counts as on; any other state is drawn off.
        const bool on = m_s.Raw("state") == "on";
        p.FillRound(r, m_s.Int("radius"), kPanelHigh);
        p.FrameRound(r, m_s.Int("radius"), 1, on ? kAccent : kEdge);
        // The box side is 55% of the row height, 30% of the height from the left, centred down: a
        // 40-pixel row gives side 22 at 12,9.
        const double side = r.Height() * 0.55, x = r.Height() * 0.3, y = (r.Height() - side) / 2;
        RectF box{x, y, x + side, y + side};
        if (on) {
            p.FillRound(box, side * 0.18, kAccent);
            // The tick is two bars in the ground colour over the accent box.
            Bar(p, {x + side * 0.22, y + side * 0.52}, {x + side * 0.43, y + side * 0.74}, side * 0.14, kScreen);
            Bar(p, {x + side * 0.4, y + side * 0.74}, {x + side * 0.8, y + side * 0.28}, side * 0.14, kScreen);
        } else {
            p.FrameRound(box, side * 0.18, 2, kTextDim);
        }
    }

private:
    const ImageEntry& m_s;
};

// The keypad popup's face: twenty keys at their places and the display well; "pressed" draws
// every key pressed, so that one key can be copied out of it.
class KeypadDrawer : public ImageDrawer {
public:
    explicit KeypadDrawer(const ImageEntry& s) : m_s(s) {}
    void Draw(Painter& p) const override {
        struct Key {
            RectF r;
            const char16_t* label;
        };
        // Key places are fixed pixels of the popup face and do not scale with the entry's width
        // and height.
        static const Key kKeys[] = {
            {{8, 59, 70, 117}, u"Ins."},   {{71, 59, 133, 117}, u"Off"}, {{134, 59, 196, 117}, u"\u00D7"},
            {{197, 59, 259, 117}, u"\u00F7"}, {{8, 119, 70, 177}, u"7"},   {{71, 119, 133, 177}, u"8"},
            {{134, 119, 196, 177}, u"9"},  {{197, 119, 259, 177}, u"\u2212"}, {{8, 179, 70, 237}, u"4"},
            {{71, 179, 133, 237}, u"5"},   {{134, 179, 196, 237}, u"6"}, {{197, 179, 259, 237}, u"+"},
            {{8, 239, 70, 297}, u"1"},     {{71, 239, 133, 297}, u"2"},  {{134, 239, 196, 297}, u"3"},
            {{197, 239, 259, 297}, u"C"},  {{8, 300, 70, 358}, u"0"},    {{71, 300, 133, 358}, u"."},
            {{134, 300, 196, 358}, u"\u2190"}, {{197, 300, 259, 358}, u"="}};
        const bool pressed = m_s.Raw("face") == "pressed";
        RectF whole = Whole(m_s);
        p.Fill(whole, kScreen);
        p.FrameRound(whole, 6, 2, kEdge);
        // The display well, also at fixed pixels above the keys.
        p.FillRound({17, 13, 249, 47}, 4, RGB(0x10, 0x12, 0x14));
        p.FrameRound({17, 13, 249, 47}, 4, 1, kEdge);
        for (const Key& k : kKeys) {
            // Each key is inset one pixel so neighbouring keys keep a gap.
            RectF r = k.r.Inset(1);
            p.FillRound(r, 6, pressed ? kAccent : kPanelHigh);
            p.FrameRound(r, 6, 2, pressed ? kAccent : kEdge);
            p.Text(r, k.label, 22, true, pressed ? kScreen : kText);
        }
    }

private:
    const ImageEntry& m_s;
};

// The screen lock's six keys in a 3 x 2 grid over the whole image, with the grid lines between
// them; "pressed" draws every key pressed, so that one key can be copied out of it.
class LockGridDrawer : public ImageDrawer {
public:
    explicit LockGridDrawer(const ImageEntry& s) : m_s(s) {}
    void Draw(Painter& p) const override {
        const bool pressed = m_s.Raw("state") == "pressed";
        const double w = m_s.width, h = m_s.height;
        p.Fill(Whole(m_s), kScreen);
        for (int k = 0; k < 6; ++k) {
            // Columns split at rounded thirds so neighbouring keys share exact edges: a width of
            // 800 splits at 267 and 533.
            const double left = std::round(w * (k % 3) / 3), right = std::round(w * (k % 3 + 1) / 3);
            const double top = k < 3 ? 0 : std::round(h / 2), bottom = k < 3 ? std::round(h / 2) : h;
            // The 8-pixel inset on every side leaves 16 pixels of kScreen between keys, which are
            // the grid lines.
            RectF key = RectF{left, top, right, bottom}.Inset(8);
            p.FillRound(key, 14, pressed ? kAccent : kPanel);
            p.FrameRound(key, 14, 2, pressed ? kAccent : kEdge);
            const double cx = (left + right) / 2, cy = (top + bottom) / 2;
            // The ring is 22% of the key's shorter side, the dot 35% of the ring.
            const double ring = std::min(key.Width(), key.Height()) * 0.22, dot = ring * 0.35;
            p.FrameRound({cx - ring, cy - ring, cx + ring, cy + ring}, ring, 4, pressed ? kScreen : kTextDim);
            p.FillRound({cx - dot, cy - dot, cx + dot, cy + dot}, dot, pressed ? kScreen : kText);
        }
    }

private:
    const ImageEntry& m_s;
};

// The factory stored for each kind: it builds that kind's drawer bound to the given entry.
template <class D>
std::unique_ptr<ImageDrawer> Make(const ImageEntry& s) {
    return std::make_unique<D>(s);
}

}  // namespace

const std::vector<KindInfo>& Kinds() {
    // Built once on first call and returned by reference, so KindInfo pointers from FindKind stay
    // valid for the whole run; each parameter name here is the one its drawer reads, so a name
    // must change in both places.
    static const std::vector<KindInfo> kinds = {
        {"panel",
         {{"radius", ParamType::Int, 0, 200, nullptr, "12"},
          {"border", ParamType::Int, 0, 20, nullptr, "2"},
          {"title", ParamType::Text, 0, 0, nullptr, ""},
          {"titlebar", ParamType::Int, 8, 200, nullptr, "40"},
          {"band", ParamType::Int, 0, 1, nullptr, "0"},
          {"paper", ParamType::Int, 0, 400, nullptr, "0"},
          {"paperfoot", ParamType::Int, 0, 400, nullptr, "0"}},
         2,
         &Make<PanelDrawer>},
        {"button",
         {{"state", ParamType::Choice, 0, 0, "normal|pressed|disabled", "normal"},
          {"label", ParamType::Text, 0, 0, nullptr, ""},
          {"radius", ParamType::Int, 0, 200, nullptr, "10"},
          {"size", ParamType::Int, 0, 200, nullptr, "0"}},
         4,
         &Make<ButtonDrawer>},
        {"charge",
         {{"frame", ParamType::Int, 0, 99, nullptr, "0"},
          {"of", ParamType::Int, 2, 100, nullptr, "8"},
          {"label", ParamType::Text, 0, 0, nullptr, ""}},
         4,
         &Make<ChargeDrawer>},
        {"gradient",
         {{"top", ParamType::Colour, 0, 0, nullptr, "#25292E"},
          {"bottom", ParamType::Colour, 0, 0, nullptr, "#111315"},
          {"rule", ParamType::Int, 0, 100, nullptr, "0"},
          {"rulecolour", ParamType::Colour, 0, 0, nullptr, "#FFB020"}},
         1,
         &Make<GradientDrawer>},
        {"clear", {}, 1, &Make<ClearDrawer>},
        {"cards",
         {{"top", ParamType::Colour, 0, 0, nullptr, "#25292E"},
          {"bottom", ParamType::Colour, 0, 0, nullptr, "#111315"},
          {"radius", ParamType::Int, 0, 200, nullptr, "8"},
          {"group1", ParamType::Text, 0, 0, nullptr, ""},
          {"group2", ParamType::Text, 0, 0, nullptr, ""},
          {"group3", ParamType::Text, 0, 0, nullptr, ""},
          {"group4", ParamType::Text, 0, 0, nullptr, ""}},
         2,
         &Make<CardsDrawer>},
        {"switch",
         {{"state", ParamType::Choice, 0, 0, "on|off", "off"}, {"radius", ParamType::Int, 0, 200, nullptr, "8"}},
         4,
         &Make<SwitchDrawer>},
        {"icon",
         {{"glyph", ParamType::Choice, 0, 0, kGlyphs, "home"},
          {"state", ParamType::Choice, 0, 0, "normal|pressed|disabled|on|off", "normal"},
          {"glyphsize", ParamType::Int, 0, 2048, nullptr, "0"},
          {"glyphy", ParamType::Int, -1, 2048, nullptr, "-1"},
          {"radius", ParamType::Int, 0, 200, nullptr, "8"}},
         4,
         &Make<IconDrawer>},
        {"tile",
         {{"glyph", ParamType::Choice, 0, 0, kGlyphs, "operation"},
          {"state", ParamType::Choice, 0, 0, "normal|pressed|disabled", "normal"},
          {"band", ParamType::Int, 0, 2048, nullptr, "36"},
          {"radius", ParamType::Int, 0, 200, nullptr, "16"}},
         2,
         &Make<TileDrawer>},
        {"keypad", {{"face", ParamType::Choice, 0, 0, "normal|pressed", "normal"}}, 2, &Make<KeypadDrawer>},
        {"lockgrid", {{"state", ParamType::Choice, 0, 0, "normal|pressed", "normal"}}, 2, &Make<LockGridDrawer>},
        {"logo",
         {{"emblem", ParamType::Choice, 0, 0, "ring|hexagon|diamond|shield|square", "ring"},
          {"colour", ParamType::Colour, 0, 0, nullptr, "#FFB020"},
          {"label", ParamType::Text, 0, 0, nullptr, ""},
          {"sub", ParamType::Text, 0, 0, nullptr, ""}},
         4,
         &Make<LogoDrawer>},
    };
    return kinds;
}

// A linear search by exact, case-sensitive name; an unknown kind gives nullptr.
const KindInfo* FindKind(const std::string& name) {
    for (const KindInfo& k : Kinds())
        if (name == k.name) return &k;
    return nullptr;
}

}  // namespace mkimages
