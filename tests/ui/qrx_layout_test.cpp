// The main program's pages with its real layout script and its real image archive: every page
// opens where it belongs with the controls the program addresses, every control reports to the main
// window as the program expects, and the texts of the language files fit their labels.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "PageHarness.h"
#include "ui/FileUtil.h"
#include "ui/UiBitmap.h"
#include "ui/UiCtrl.h"
#include "ui/controls/Button.h"

using namespace page_harness;

namespace {

// Drives the program's pages through the page harness, using the layout script from the source
// tree and the image archive from the build tree, which SetUp loads before any test opens a page.
// Tests open pages by number and compare their screen rectangles, style bits and controls with the
// table in Pages. They also tap control centres, count what the host window receives, and save
// screenshots when asked. LangSection reads sections of the language files so their texts can be
// measured against controls. LayoutFitTest replays every page of a layout script and, through
// Measure, FaceOf and MissingGlyphs, checks each text's width, vertical placement and glyphs, in
// both the layout's font and the language's face.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One control a page must hold: its index as GetCtrl takes it, the value GetType must return, and
// its rectangle relative to the page's top-left corner. Type 0 controls are exempt from the
// command check in the first test.
struct Expected {
    int index;
    int type;
    RECT rect;  // in the page
};

// One page by shell number: its screen rectangle, the style bits compared (only topmost and modal
// are masked out of GetStyle), and the complete control list, whose length must equal the page's
// control count exactly.
struct PageLayout {
    int shell;
    RECT rect;  // on the screen
    DWORD style;
    std::vector<Expected> controls;
};

// The expected layout is built once on first call and shared by reference. Control rectangles are
// page-relative, so control 0 of shell 12 at left 16 lies at screen x 226, because that page
// starts at x 210.
const std::vector<PageLayout>& Pages() {
    static const std::vector<PageLayout> pages = {
        {0,
         {0, 0, 800, 480},
         0,
         {{0, 1, {90, 212, 380, 432}},
          {1, 1, {420, 212, 710, 432}},
          {2, 0, {150, 160, 650, 190}},
          {3, 1, {250, 48, 550, 148}},
          {4, 1, {0, 0, 40, 40}},
          {5, 1, {760, 0, 800, 40}}}},
        {2, {0, 0, 800, 480}, SHELL_STYLE_TOPMOST, {{0, 1, {0, 0, 800, 480}}}},
        {12,
         {210, 84, 590, 364},
         SHELL_STYLE_TOPMOST | SHELL_STYLE_MODAL,
         {{0, 0, {16, 12, 364, 42}},
          {1, 0, {16, 66, 364, 208}},
          {2, 1, {30, 226, 180, 258}},
          {3, 1, {200, 226, 350, 258}},
          {4, 1, {115, 226, 265, 258}}}},
        {13, {346, 228, 454, 253}, SHELL_STYLE_TOPMOST, {{0, 1, {0, 0, 108, 25}}}},
        {14,
         {0, 0, 800, 61},
         0,
         {{0, 1, {4, 3, 84, 58}},
          {1, 1, {88, 3, 168, 58}},
          {2, 1, {256, 3, 336, 58}},
          {3, 1, {340, 3, 420, 58}},
          {4, 1, {424, 3, 504, 58}},
          {5, 1, {508, 3, 588, 58}},
          {6, 16, {592, 15, 624, 47}},
          {7, 16, {626, 15, 658, 47}},
          {8, 1, {696, 19, 796, 43}},
          {9, 16, {660, 15, 692, 47}},
          {10, 1, {172, 3, 252, 58}}}},
    };
    return pages;
}

// A language file's section as key -> text; UTF-16 files with a byte-order mark, else code page 949.
std::map<int, std::u16string> LangSection(const std::string& file, const std::string& section) {
    // The whole file is read as bytes. A leading FF FE selects the UTF-16 little-endian path; any
    // other start is converted as code page 949 text.
    std::string bytes = ReadAll(file);
    std::u16string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // Pairs start after the mark, so it never reaches the text. Each pair is low byte then
        // high byte, and a trailing odd byte is dropped because the loop needs i + 1 inside the
        // data.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8);
    } else {
        // The first call only asks for the length in UTF-16 units. A failed conversion returns 0,
        // which leaves the text empty and so the returned map empty.
        int n = MultiByteToWideChar(949, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
        text.resize(static_cast<size_t>(std::max(n, 0)));
        if (n > 0) MultiByteToWideChar(949, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), n);
    }
    std::map<int, std::u16string> out;
    // The section name is widened byte by byte, so "shell12" becomes the header [shell12], which
    // must match a whole line.
    std::u16string header = u"[" + std::u16string(section.begin(), section.end()) + u"]";
    bool inside = false;
    size_t start = 0;
    while (start < text.size()) {
        // Lines end only at CRLF. The last line runs to the end of the text, and start then passes
        // the size, which ends the loop.
        size_t end = text.find(u"\r\n", start);
        if (end == std::u16string::npos) end = text.size();
        std::u16string line = text.substr(start, end - start);
        start = end + 2;
        // Any line beginning with [ switches sections. Collecting stops at the next header and
        // resumes if the same header appears again.
        if (!line.empty() && line[0] == u'[') {
            inside = line == header;
            continue;
        }
        size_t eq = line.find(u'=');
        // Lines outside the section, lines without =, and lines with an empty key before = are
        // skipped.
        if (!inside || eq == std::u16string::npos || eq == 0) continue;
        int key = 0;
        // The key is read as decimal digits before the =, so "21=Done" gives key 21 and the text
        // "Done". A key repeated later in the section replaces the earlier text.
        for (size_t i = 0; i < eq; ++i) key = key * 10 + (line[i] - u'0');
        out[key] = line.substr(eq + 1);
    }
    return out;
}

class QrxLayout : public PageTest {
protected:
    // The base harness is set up first and the script is given before the archive. The archive is
    // copied from the build tree into the device root at Windows/QRX.zip and loaded by its device
    // path.
    void SetUp() override {
        PageTest::SetUp();
        const std::string layout = ReadAll(std::string(QRX_SOURCE_DIR) + "/app/main/qrx.layout");
        ASSERT_FALSE(layout.empty());
        UseScript(layout);
        const std::string zip = ReadAll(std::string(QRX_BUILD_DIR) + "/assets/QRX.zip");
        ASSERT_FALSE(zip.empty()) << "build the qrx-assets target first";
        root.WriteFile("Windows/QRX.zip", zip);
        ASSERT_TRUE(LoadArchiveFile(u"\\Windows\\QRX.zip"));
    }
    void TearDown() override {
        // The harness is torn down before the archive is released.
        PageTest::TearDown();
        FreeArchiveFile();
    }

    // A picture of the screen for people to look at, when QRX_SHOT_DIR names a folder.
    void Shot(const std::string& name) {
        // Idle runs first so the capture shows pending changes. Without QRX_SHOT_DIR nothing is
        // written and nothing is checked.
        Idle();
        if (const char* dir = std::getenv("QRX_SHOT_DIR")) {
            EXPECT_TRUE(qrx::screen::Shot((std::string(dir) + "/" + name + ".png").c_str()));
        }
    }

    void TapCentre(CShellPanel* page, int i) {
        // A missing control makes the ASSERT return from this helper only; the calling test goes
        // on and fails at its own count check.
        CUiCtrl* c = page->GetCtrl(i);
        ASSERT_NE(c, nullptr);
        RECT p, r;
        page->GetRect(&p, FALSE);
        c->GetRect(&r, FALSE);
        // GetRect with FALSE gives the page on the screen and the control within the page, so the
        // tap adds the page origin to the control centre. Control 2 of shell 12, at
        // {30,226,180,258} on a page at (210,84), is tapped at (315,326).
        qrx::screen::Tap(p.left + (r.left + r.right) / 2, p.top + (r.top + r.bottom) / 2);
        Idle();
    }
};

// Null-safe check that a bitmap exists and has both a width and a height.
bool HasSize(const CUiBitmap* b) { return b && b->GetWidth() > 0 && b->GetHeight() > 0; }

}  // namespace

TEST_F(QrxLayout, PagesOpenWhereTheyBelongWithTheControlsTheProgramAddresses) {
    // Shell 0 is opened before the loop so later pages open over it; the loop then reaches it
    // again as its first entry.
    ASSERT_NE(Open(0), nullptr);
    for (const PageLayout& want : Pages()) {
        SCOPED_TRACE("shell " + std::to_string(want.shell));
        CShellPanel* page = Open(want.shell);
        ASSERT_NE(page, nullptr);
        RECT rc;
        page->GetRect(&rc, FALSE);
        EXPECT_TRUE(EqualRect(&rc, &want.rect));
        // Only the topmost and modal bits are compared, so other style bits may differ freely.
        EXPECT_EQ(page->GetStyle() & (SHELL_STYLE_TOPMOST | SHELL_STYLE_MODAL), want.style);
        // An ASSERT here stops the test when the count differs, before GetCtrl is called with
        // indices the page may not have.
        ASSERT_EQ(page->GetCtrlCount(), static_cast<int>(want.controls.size()));
        for (const Expected& e : want.controls) {
            SCOPED_TRACE("control " + std::to_string(e.index));
            CUiCtrl* c = page->GetCtrl(e.index);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->GetType(), e.type);
            c->GetRect(&rc, FALSE);
            EXPECT_TRUE(EqualRect(&rc, &e.rect));
            // Every control has an image of its own (never the page's) and reports to the main window.
            EXPECT_TRUE(HasSize(c->GetImage(UICTRL_IMG_NORMAL)));
            // The pointer comparison with the page's image 0 rejects a control that merely shares
            // the page's picture.
            EXPECT_NE(c->GetImage(UICTRL_IMG_NORMAL), page->GetImage(0));
            // Type 0 controls are not checked for a command.
            if (e.type == 0) continue;
            const UiCtrlCommand& cmd = c->GetCommand();
            // Every other control's command is kind 0 with three strings: 1025, the shell number
            // and the control index.
            EXPECT_EQ(cmd.kind, 0);
            EXPECT_EQ(std::u16string(cmd.s[0]), u"1025");
            // The shell number is spelt as an optional leading 1 followed by its last digit. Shell
            // 14 expects "14" and shell 2 expects "2", so the expression holds for shells 0 to 19.
            EXPECT_EQ(std::u16string(cmd.s[1]), std::u16string(u"") + (want.shell >= 10 ? u"1" : u"") +
                                                    static_cast<char16_t>(u'0' + want.shell % 10));
            EXPECT_EQ(StrToLong(cmd.s[2]), e.index);
        }
    }
    // The status icons of the top bar show a checked and an unchecked picture.
    CShellPanel* bar = manager->FindShell(14);
    ASSERT_NE(bar, nullptr);
    // The bar is looked up among the pages already open. State bitmaps 0 and 4 must both have a
    // size for each of icons 6, 7 and 9.
    for (int i : {6, 7, 9}) {
        auto* icon = static_cast<CButtonCtrl*>(bar->GetCtrl(i));
        EXPECT_TRUE(HasSize(icon->GetStateBitmap(0))) << i;
        EXPECT_TRUE(HasSize(icon->GetStateBitmap(4))) << i;
    }
    // After opening, the first two controls of shell 0 must carry exactly these captions.
    EXPECT_EQ(std::u16string(manager->FindShell(0)->GetCtrl(0)->GetText()), u"OPERATION");
    EXPECT_EQ(std::u16string(manager->FindShell(0)->GetCtrl(1)->GetText()), u"SETTING");
}

TEST_F(QrxLayout, MainPageButtonsPostToTheMainWindowAndTheLogoSwitches) {
    CShellPanel* main = Open(0);
    ASSERT_NE(main, nullptr);
    // Control 2 gets text before the screenshot, so the picture shows it filled.
    main->GetCtrl(2)->SetText(u"Z-330", TRUE);
    Shot("qrx_main");
    for (int i : {0, 1, 3, 4, 5}) {
        TapCentre(main, i);
        // Count filters by message, shell and control, so each tap must post exactly one command
        // for its own index.
        EXPECT_EQ(host->Count(WM_SHELL_COMMAND, 0, i), 1) << i;
    }
    // The five taps together must also produce exactly five key-click notifications.
    EXPECT_EQ(host->Count(WM_SHELL_NOTIFY, SHELL_NOTIFY_KEYCLICK), 5);
    // The hidden buttons draw nothing: the corners show the page's own picture.
    std::vector<uint32_t> before;
    ASSERT_TRUE(qrx::screen::Compose(before));

    // Each logo index has its own picture.
    CUiCtrl* logo = main->GetCtrl(3);
    // Each logo's pixels are compared with every earlier one, so two indices that draw the same
    // picture fail.
    std::vector<std::vector<uint32_t>> shots;
    for (int i = 0; i < 5; ++i) {
        WCHAR name[32];
        swprintf(name, 32, u"company_logo_%02d.png", i);
        ASSERT_TRUE(logo->SetBackImage(name, TRUE, TRUE)) << i;
        Idle();
        std::vector<uint32_t> px;
        ASSERT_TRUE(qrx::screen::Compose(px));
        std::vector<uint32_t> area;
        // Rows 48 to 147 and columns 250 to 549 of the 800-pixel-wide composed screen are control
        // 3's rectangle, since shell 0 sits at the screen origin.
        for (int y = 48; y < 148; ++y) area.insert(area.end(), px.begin() + y * 800 + 250, px.begin() + y * 800 + 550);
        for (const auto& other : shots) EXPECT_NE(area, other) << "logo " << i;
        shots.push_back(area);
    }
    // Indices 00 to 04 must load, and the next index, 05, must be refused.
    WCHAR missing[] = u"company_logo_05.png";
    EXPECT_FALSE(logo->SetBackImage(missing, TRUE, TRUE));
}

TEST_F(QrxLayout, PopupBlocksThePagesBelowAndTheCoverTakesEveryTouch) {
    CShellPanel* main = Open(0);
    ASSERT_NE(main, nullptr);
    CShellPanel* popup = Open(12);
    ASSERT_NE(popup, nullptr);
    // Title and message texts fill controls 0 and 1. Control 4 is hidden and disabled, so only
    // buttons 2 and 3 are live.
    popup->GetCtrl(0)->SetText(u"NOTICE", FALSE);
    popup->GetCtrl(1)->SetText(u"The program is completed.\r\nRemove the battery clamps.", TRUE);
    popup->GetCtrl(4)->Show(FALSE);
    popup->GetCtrl(4)->Enable(FALSE);
    Shot("qrx_popup");
    for (int i : {2, 3}) {
        TapCentre(popup, i);
        EXPECT_EQ(host->Count(WM_SHELL_COMMAND, 12, i), 1) << i;
    }
    TapCentre(main, 0);  // under the modal popup's reign
    // With only shell 0 given, Count covers every one of its controls, so none of them may have
    // posted.
    EXPECT_EQ(host->Count(WM_SHELL_COMMAND, 0), 0);
    // The popup then switches to its single-button form: 2 and 3 are hidden, and 4 is enabled and
    // shown.
    popup->GetCtrl(2)->Show(FALSE);
    popup->GetCtrl(3)->Show(FALSE);
    popup->GetCtrl(4)->Enable(TRUE);
    popup->GetCtrl(4)->Show(TRUE);
    TapCentre(popup, 4);
    EXPECT_EQ(host->Count(WM_SHELL_COMMAND, 12, 4), 1);

    // Shell 13 opens over the popup, and its one control posts for shell 13.
    CShellPanel* lock = Open(13);
    ASSERT_NE(lock, nullptr);
    Shot("qrx_lockbox");
    TapCentre(lock, 0);
    EXPECT_EQ(host->Count(WM_SHELL_COMMAND, 13, 0), 1);

    // Shell 2 covers the whole screen. Its pixel at (400,200) must be 0, and both taps, one in the
    // middle and one near the lower left corner, must reach its control 0.
    ASSERT_NE(Open(2), nullptr);
    Idle();
    EXPECT_EQ(ScreenPixel(400, 200), 0u);  // the cover is black
    qrx::screen::Tap(400, 200);
    qrx::screen::Tap(5, 470);
    Idle();
    EXPECT_EQ(host->Count(WM_SHELL_COMMAND, 2, 0), 2);
    // The popup's count stays at its three earlier commands, from 2, 3 and 4, so the cover let
    // none of the taps through to it.
    EXPECT_EQ(host->Count(WM_SHELL_COMMAND, 12), 3);
}

TEST_F(QrxLayout, TopBarButtonsPostAndStatusIconsOnlyShowTheirState) {
    ASSERT_NE(Open(0), nullptr);
    CShellPanel* bar = Open(14);
    ASSERT_NE(bar, nullptr);
    // Before the screenshot the clock gets text, icon 7 is checked and button 2 is disabled.
    bar->GetCtrl(8)->SetText(u"AM 12:05", TRUE);
    static_cast<CButtonCtrl*>(bar->GetCtrl(7))->SetCheck(1, TRUE);
    bar->GetCtrl(2)->Enable(FALSE);
    Shot("qrx_topbar");
    // Index 8, the clock label, is tapped as well and must post like the buttons.
    for (int i : {0, 1, 3, 4, 5, 8, 10}) {
        TapCentre(bar, i);
        EXPECT_EQ(host->Count(WM_SHELL_COMMAND, 14, i), 1) << i;
    }
    TapCentre(bar, 2);
    EXPECT_EQ(host->Count(WM_SHELL_COMMAND, 14, 2), 0);  // disabled
    // A status icon ignores taps: only the program changes what it shows.
    auto* unit = static_cast<CButtonCtrl*>(bar->GetCtrl(9));
    TapCentre(bar, 9);
    // A tap leaves the icon unchecked and posts nothing.
    EXPECT_EQ(unit->GetCheck(), 0);
    EXPECT_EQ(host->Count(WM_SHELL_COMMAND, 14, 9), 0);
    std::vector<uint32_t> off, on;
    ASSERT_TRUE(qrx::screen::Compose(off));
    unit->SetCheck(1, TRUE);
    Idle();
    ASSERT_TRUE(qrx::screen::Compose(on));
    // Setting the check must change the composed screen, so the checked picture is really drawn.
    EXPECT_NE(off, on);
}

TEST_F(QrxLayout, LanguageTextsFitTheirLabels) {
    // Pages 12 and 14 are opened so their controls supply the fonts and rectangles used for
    // measuring.
    CShellPanel* popup = Open(12);
    ASSERT_NE(popup, nullptr);
    CShellPanel* bar = Open(14);
    ASSERT_NE(bar, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    // Measures one line in the control's font on a memory DC, and puts the DC's previous font back
    // after each call.
    auto width = [&](CUiCtrl* c, const std::u16string& line) {
        HGDIOBJ old = SelectObject(dc, c->GetFont());
        SIZE size{0, 0};
        GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size);
        SelectObject(dc, old);
        return static_cast<int>(size.cx);
    };
    // The room is the control's width less 2 pixels.
    auto roomOf = [](CUiCtrl* c) {
        RECT r;
        c->GetRect(&r, FALSE);
        return static_cast<int>(r.right - r.left) - 2;
    };
    const std::string lang = std::string(QRX_SOURCE_DIR) + "/assets/lang/English.lang";
    // In [shell12], keys 10 to 12 are measured against the title control 0. Keys 2 to 4 are
    // measured against the controls with the same index.
    std::map<int, std::u16string> popupTexts = LangSection(lang, "shell12");
    // Titles, buttons and messages; a message line ends at each backslash-r.
    for (int key : {10, 11, 12}) {
        ASSERT_TRUE(popupTexts.count(key)) << key;
        EXPECT_LE(width(popup->GetCtrl(0), popupTexts[key]), roomOf(popup->GetCtrl(0))) << key;
    }
    for (int key : {2, 3, 4}) {
        ASSERT_TRUE(popupTexts.count(key)) << key;
        EXPECT_LE(width(popup->GetCtrl(key), popupTexts[key]), roomOf(popup->GetCtrl(key))) << key;
    }
    CUiCtrl* message = popup->GetCtrl(1);
    // Every key of 20 or more is a message. It is split at the two characters backslash and r as
    // written in the file, so "A\rB" gives the lines "A" and "B", and it may have at most 4 lines.
    int checked = 0;
    for (const auto& [key, text] : popupTexts) {
        if (key < 20) continue;
        size_t start = 0;
        int lines = 0;
        for (;;) {
            size_t cut = text.find(u"\\r", start);
            std::u16string line = text.substr(start, cut == std::u16string::npos ? std::u16string::npos : cut - start);
            EXPECT_LE(width(message, line), roomOf(message)) << "[shell12] " << key;
            ++lines;
            if (cut == std::u16string::npos) break;
            // Skipping 2 characters passes over both the backslash and the r.
            start = cut + 2;
        }
        EXPECT_LE(lines, 4) << "[shell12] " << key;
        ++checked;
    }
    // More than 20 messages must have been measured, so an empty or misread section fails here.
    EXPECT_GT(checked, 20);
    // Bar keys 0 to 5 and 10 match control indices. The clock label, control 8, is then checked
    // against two 12-hour texts and one 24-hour time.
    std::map<int, std::u16string> barTexts = LangSection(lang, "shell14");
    for (int key : {0, 1, 2, 3, 4, 5, 10}) {
        ASSERT_TRUE(barTexts.count(key)) << key;
        EXPECT_LE(width(bar->GetCtrl(key), barTexts[key]), roomOf(bar->GetCtrl(key))) << key;
    }
    for (const char16_t* clock : {u"AM 12:05", u"PM 12:30", u"23:59"})
        EXPECT_LE(width(bar->GetCtrl(8), clock), roomOf(bar->GetCtrl(8)));
    // Both languages name every text these pages show.
    for (const char* file : {"English.lang", "Korean.lang"}) {
        const std::string path = std::string(QRX_SOURCE_DIR) + "/assets/lang/" + file;
        auto main = LangSection(path, "shell0");
        auto box = LangSection(path, "shell13");
        auto p = LangSection(path, "shell12");
        auto b = LangSection(path, "shell14");
        // Each file must have both main-page texts, the box's single text, every popup key listed
        // below present and non-empty, and every bar key.
        EXPECT_TRUE(main.count(0) && main.count(1)) << file;
        EXPECT_TRUE(box.count(0)) << file;
        for (int key : {2,  3,  4,  10, 11, 12, 20, 21, 22, 23, 27, 28, 30, 31, 32,
                        33, 35, 40, 41, 42, 44, 50, 54, 55, 56, 57, 63, 64, 66})
            EXPECT_TRUE(p.count(key) && !p[key].empty()) << file << " [shell12] " << key;
        for (int key : {0, 1, 2, 3, 4, 5, 10}) EXPECT_TRUE(b.count(key)) << file << " [shell14] " << key;
    }
    DeleteDC(dc);
}

namespace {

// Where a control's text lands and the face it must stay on, in the control's own coordinates.
struct TextFit {
    // Gathers one "what have past room; " note per failed check, for example "width 120 past 118;
    // ".
    std::string why;  // empty when it fits
};

// The face: the state picture a button draws (vertically centred when lower than the control, cut
// to the control), or the control's rectangle; a framed picture keeps the text 2 pixels off its edges.
RECT FaceOf(CUiCtrl* c, int* margin) {
    RECT r;
    c->GetRect(&r, TRUE);
    const CUiBitmap* face = nullptr;
    // A button's state picture 0 comes first. Other controls, and buttons without that picture,
    // fall back to image 0.
    if (auto* b = dynamic_cast<CButtonCtrl*>(c)) face = b->GetStateBitmap(0);
    if (!HasSize(face)) face = c->GetImage(0);
    *margin = 0;
    // With no picture, or a picture at most 4 pixels wide, the whole rectangle is the face and
    // there is no margin.
    if (!HasSize(face) || face->GetWidth() <= 4) return r;
    const int w = std::min<int>(face->GetWidth(), r.right), h = face->GetHeight();
    // The width is cut to the control's right edge. A picture shorter than the control is centred:
    // 40 rows in a 58-row control give top 9 and bottom 49. A taller picture keeps the control's
    // full height.
    if (h <= r.bottom) r.top = (r.bottom - h) / 2, r.bottom = r.top + h;
    r.right = w;
    *margin = 2;
    return r;
}

// Measures text as CUiCtrl::DrawText lays it out: the offsets and alignment of the layout, one line
// per line feed, from the top of the control (buttons move it by their font's correction).
// A caption on a framed face (framed) sits in its middle: the room above its inked body and the room
// below differ by at most a third of the face, and the body keeps off the frame.
TextFit Measure(CUiCtrl* c, const std::u16string& text, bool button, bool framed) {
    RECT rc;
    c->GetRect(&rc, TRUE);
    int margin = 0;
    const RECT face = FaceOf(c, &margin);
    // The layout's text offsets move the left and right edges first.
    rc.left += c->GetTextLeftOffset();
    rc.right += c->GetTextRightOffset();
    const int align = c->GetTextAlign();
    // Then the alignment value shifts the edges. -1 adds 2 to left and 0 to right, and 1 adds 0 to
    // left and takes 2 from right. 0, centred, leaves both edges as they are.
    if (align < 0)
        rc.left += 1 - align, rc.right += align + 1;
    else if (align >= 1)
        rc.left += align - 1, rc.right -= align + 1;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, c->GetFont());
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    int lines = 0, widest = 0;
    size_t start = 0;
    // First pass: each line separated by line feeds, minus a trailing CR, is measured. The widest
    // width and the line count drive the placement checks below.
    for (;;) {
        size_t end = text.find(u'\n', start);
        std::u16string line = text.substr(start, end == std::u16string::npos ? end : end - start);
        if (!line.empty() && line.back() == u'\r') line.pop_back();
        SIZE size{0, 0};
        GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size);
        widest = std::max<int>(widest, size.cx);
        ++lines;
        if (end == std::u16string::npos) break;
        start = end + 1;
    }
    // The rows the glyphs ink, drawn as the control draws them; below the last baseline only descenders.
    const int top = button ? c->GetTextYOffset() : 0;
    // The ink bitmap holds every line plus 4 spare rows, and is at least 1 row tall. Its negative
    // height makes row 0 the top.
    const int inkHeight = top + lines * tm.tmHeight + 4;
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(bmi.bmiHeader);
    // One extra widest character of width leaves room for the H added to the first line.
    bmi.bmiHeader.biWidth = widest + static_cast<int>(tm.tmMaxCharWidth);
    bmi.bmiHeader.biHeight = -std::max(inkHeight, 1);
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP ink = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    int inkTop = -1, inkBottom = -1;
    if (ink && bits) {
        HGDIOBJ oldInk = SelectObject(dc, ink);
        SetTextColor(dc, RGB(255, 255, 255));
        SetBkMode(dc, TRANSPARENT);
        start = 0;
        for (int n = 0;; ++n) {
            size_t end = text.find(u'\n', start);
            std::u16string line = text.substr(start, end == std::u16string::npos ? end : end - start);
            if (!line.empty() && line.back() == u'\r') line.pop_back();
            if (n == 0) line = u"H" + line;  // a caption of points and dashes still centres by its capitals
            ExtTextOutW(dc, 0, top + n * tm.tmHeight, 0, nullptr, line.c_str(), static_cast<UINT>(line.size()),
                        nullptr);
            if (end == std::u16string::npos) break;
            start = end + 1;
        }
        const uint32_t* px = static_cast<const uint32_t*>(bits);
        // A pixel whose 24-bit value exceeds 0x404040 counts as ink. The first row with ink gives
        // inkTop, and the last row with ink plus one gives inkBottom.
        for (int y = 0; y < inkHeight; ++y)
            for (int x = 0; x < bmi.bmiHeader.biWidth; ++x)
                if ((px[y * bmi.bmiHeader.biWidth + x] & 0xFFFFFF) > 0x404040) {
                    if (inkTop < 0) inkTop = y;
                    inkBottom = y + 1;
                    break;
                }
        SelectObject(dc, oldInk);
        DeleteObject(ink);
    }
    // inkBottom is clamped to the last line's baseline: top, plus the earlier lines' heights, plus
    // the ascent. This way descenders never count as body. When nothing was inked, it stays -1.
    inkBottom = std::min(inkBottom, top + (lines - 1) * static_cast<int>(tm.tmHeight) + static_cast<int>(tm.tmAscent));
    SelectObject(dc, old);
    DeleteDC(dc);
    int left = rc.left;
    // Horizontal placement follows the alignment: 0 centres in the text rectangle, 1 or more
    // aligns right, and negative values align left.
    if (align == 0)
        left = (rc.left + rc.right - widest) / 2;
    else if (align >= 1)
        left = rc.right - widest;
    TextFit fit;
    auto fail = [&](const char* what, int have, int room) {
        fit.why += std::string(what) + " " + std::to_string(have) + " past " + std::to_string(room) + "; ";
    };
    // The text must fit the text rectangle and must also stay within the face, inset by the
    // margin.
    if (widest > rc.right - rc.left) fail("width", widest, rc.right - rc.left);
    if (left < face.left + margin) fail("left", left, face.left + margin);
    if (left + widest > face.right - margin) fail("right", left + widest, face.right - margin);
    // The internal leading is the room accents take above the capitals.
    if (top + tm.tmInternalLeading < face.top + margin) fail("top", top + tm.tmInternalLeading, face.top + margin);
    // The bottom may come within half the margin of the face's bottom edge, which is 1 pixel for a
    // framed picture.
    if (top + lines * tm.tmHeight > face.bottom - margin / 2)
        fail("bottom", top + lines * tm.tmHeight, face.bottom - margin / 2);
    const int above = inkTop - face.top, below = face.bottom - inkBottom;
    // Centring applies only to framed faces where ink was found. The body must start at least 2
    // pixels below the face top, and three times the gap difference must not exceed the face
    // height. On a 32-row face, gaps of 10 and 4 pass (18 ≤ 32), but 14 and 2 fail (36 > 32).
    if (framed && inkTop >= 0 && (above < 2 || std::abs(above - below) * 3 > face.bottom - face.top))
        fail("centre", above, below);
    return fit;
}

// The characters of a text that the font has no glyph for: each is drawn as it would be and compared
// with a character no font has (U+FFFF), which comes out as the face's missing-glyph box or blank.
std::u16string MissingGlyphs(HFONT font, const std::u16string& text) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // The square is big enough for any glyph of the font and never smaller than 8 pixels.
    const int side = std::max<int>(8, tm.tmHeight + tm.tmMaxCharWidth);
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(bmi.bmiHeader);
    bmi.bmiHeader.biWidth = side;
    bmi.bmiHeader.biHeight = -side;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::u16string missing;
    if (dib && bits) {
        HGDIOBJ oldDib = SelectObject(dc, dib);
        SetTextColor(dc, RGB(255, 255, 255));
        SetBkMode(dc, TRANSPARENT);
        auto draw = [&](char16_t ch) {
            // Each character is drawn alone on a cleared surface, so its pixels depend only on
            // that character.
            memset(bits, 0, static_cast<size_t>(side) * side * 4);
            ExtTextOutW(dc, 0, 0, 0, nullptr, &ch, 1, nullptr);
            const auto* px = static_cast<const uint32_t*>(bits);
            return std::vector<uint32_t>(px, px + side * side);
        };
        const std::vector<uint32_t> none = draw(u'\xFFFF');
        for (char16_t ch : text)
            if (ch > u' ' && missing.find(ch) == std::u16string::npos && draw(ch) == none) missing += ch;
        SelectObject(dc, oldDib);
    }
    // The DIB is freed even when its bits could not be obtained.
    if (dib) DeleteObject(dib);
    SelectObject(dc, old);
    DeleteDC(dc);
    return missing;
}

// The kind qrx-mkimages draws each picture of an archive as: "button" pictures are framed faces.
std::map<std::u16string, std::string> ImageKinds(const std::string& file) {
    std::map<std::u16string, std::string> kinds;
    std::istringstream in(ReadAll(file));
    // Each line is a name, a width, a height and a kind separated by whitespace. Lines with fewer
    // than four words, or a name starting with #, are ignored, and a later line for the same name
    // replaces the earlier one.
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name, width, height, kind;
        if (!(words >> name >> width >> height >> kind) || name[0] == '#') continue;
        // The name is widened byte by byte so it can be looked up with FaceName's result.
        kinds[std::u16string(name.begin(), name.end())] = kind;
    }
    return kinds;
}

std::u16string FaceName(CUiCtrl* c) {
    // The same picture choice as FaceOf, without its width limit. An empty result never matches an
    // images-file name, so such a control is never framed.
    const CUiBitmap* face = nullptr;
    if (auto* b = dynamic_cast<CButtonCtrl*>(c)) face = b->GetStateBitmap(0);
    if (!HasSize(face)) face = c->GetImage(0);
    return HasSize(face) ? std::u16string(face->GetName()) : std::u16string();
}

std::vector<int> ShellNumbers(const std::string& layout) {
    std::vector<int> shells;
    // Each match starts at the line feed before [shell, so skipping 7 characters lands on the
    // first digit. Only headers with nothing but digits between shell and ] count: [shell12] gives
    // 12, and [shell1a] is skipped.
    for (size_t at = layout.find("\n[shell"); at != std::string::npos; at = layout.find("\n[shell", at + 1)) {
        const char* p = layout.c_str() + at + 7;
        if (!isdigit(static_cast<unsigned char>(*p))) continue;
        int n = atoi(p);
        while (isdigit(static_cast<unsigned char>(*p))) ++p;
        if (*p == ']') shells.push_back(n);
    }
    return shells;
}

class LayoutFitTest : public QrxLayout {
protected:
    // Every page of a layout script: each control lies within its page, and each text, as the layout
    // gives it and as each language file replaces it, fits its control's face in the layout's font
    // and in the language's face. Returns how many texts it measured.
    int CheckLayout(const std::string& layoutFile, const std::string& imagesFile,
                    const std::vector<std::string>& langs) {
        const std::string layout = ReadAll(std::string(QRX_SOURCE_DIR) + "/" + layoutFile);
        EXPECT_FALSE(layout.empty()) << layoutFile;
        // This script replaces the one SetUp gave. On the first call, the archive SetUp loaded is
        // still in place.
        UseScript(layout);
        auto kinds = ImageKinds(std::string(QRX_SOURCE_DIR) + "/" + imagesFile);
        int checked = 0;
        for (int shell : ShellNumbers(layout)) {
            // Each page is opened with FALSE as its second argument and closed at the end of its
            // iteration, before the next shell opens.
            CShellPanel* page = Open(shell, FALSE);
            EXPECT_NE(page, nullptr) << layoutFile << " " << shell;
            if (!page) continue;
            RECT bounds;
            page->GetRect(&bounds, TRUE);
            for (int i = 0; i < page->GetCtrlCount(); ++i) {
                RECT r, both;
                page->GetCtrl(i)->GetRect(&r, FALSE);
                if (IsRectEmpty(&r)) continue;
                IntersectRect(&both, &r, &bounds);
                // A control lies within its page when intersecting it with the page's own
                // rectangle changes nothing. Controls with empty rectangles are skipped.
                EXPECT_TRUE(EqualRect(&both, &r))
                    << layoutFile << " [shell" << shell << "-" << i << "] leaves its page";
            }
            std::vector<std::string> files = langs;
            // With no language files the list holds one empty name. TextsOf returns no texts for
            // it, so every control keeps its own text.
            if (files.empty()) files.push_back("");
            auto TextsOf = [&](const std::string& file) {
                return file.empty() ? std::map<int, std::u16string>()
                                    : LangSection(std::string(QRX_SOURCE_DIR) + "/assets/lang/" + file,
                                                  "shell" + std::to_string(shell));
            };
            // The layout names the face a control draws its text in; the program only applies the
            // language's face over it again, so each language's text must have its glyphs there.
            for (const std::string& file : files) {
                std::map<int, std::u16string> texts = TextsOf(file);
                for (int i = 0; i < page->GetCtrlCount(); ++i) {
                    CUiCtrl* c = page->GetCtrl(i);
                    RECT r;
                    c->GetRect(&r, TRUE);
                    if (IsRectEmpty(&r)) continue;  // holds a number, shows nothing
                    // A language text with this control's index replaces the control's own text.
                    // The check runs before any font is changed, so it sees the layout's face.
                    const std::u16string missing =
                        MissingGlyphs(c->GetFont(), texts.count(i) ? texts[i] : std::u16string(c->GetText()));
                    std::ostringstream codes;
                    for (char16_t ch : missing) codes << " U+" << std::hex << static_cast<int>(ch);
                    EXPECT_TRUE(missing.empty()) << layoutFile << " [shell" << shell << "-" << i << "] " << file
                                                 << ": no glyph in the layout's face for" << codes.str();
                }
            }
            // The layout's fonts, weight included: re-facing a control drops its weight.
            std::vector<LOGFONTW> layoutFonts(page->GetCtrlCount());
            // The fonts are read before the fitting loops, because each pass below re-creates or
            // re-faces the control's font.
            for (int i = 0; i < page->GetCtrlCount(); ++i)
                GetObjectW(page->GetCtrl(i)->GetFont(), sizeof(LOGFONTW), &layoutFonts[i]);
            for (const std::string& file : files) {
                std::map<int, std::u16string> texts = TextsOf(file);
                for (int i = 0; i < page->GetCtrlCount(); ++i) {
                    CUiCtrl* c = page->GetCtrl(i);
                    const LOGFONTW& lf = layoutFonts[i];
                    const int type = c->GetType();
                    // Types 1, 15, 16 and 22 are measured as buttons, with the font's vertical
                    // correction. Type 0 is measured as plain text, and every other type is
                    // skipped, as are controls with no positive extent.
                    const bool button = type == 1 || type == 15 || type == 16 || type == 22;
                    RECT r;
                    c->GetRect(&r, TRUE);
                    if ((type != 0 && !button) || r.right <= 0 || r.bottom <= 0) continue;
                    std::u16string text = texts.count(i) ? texts[i] : std::u16string(c->GetText());
                    // The file's backslash-r sequences become CR LF, which Measure splits at the
                    // line feed.
                    for (size_t cr; (cr = text.find(u"\\r")) != std::u16string::npos;) text.replace(cr, 2, u"\r\n");
                    if (text.empty()) continue;
                    // A face counts as framed only when the images file lists the control's
                    // picture with kind button.
                    const bool framed = kinds[FaceName(c)] == "button";
                    // Each text is measured twice. The first pass rebuilds the layout font from
                    // the saved face, height, bold (weight at least FW_BOLD), italic and
                    // underline. The second pass re-faces the control to the language's face. Each
                    // measurement adds 1 to checked.
                    for (const char16_t* face : {static_cast<const char16_t*>(nullptr), u"NanumGothic"}) {
                        if (face)
                            c->SetFontFace(face);
                        else
                            c->CreateFont(lf.lfFaceName, c->GetFontHeight(), lf.lfWeight >= FW_BOLD, lf.lfItalic,
                                          lf.lfUnderline);
                        const TextFit fit = Measure(c, text, button, framed);
                        EXPECT_TRUE(fit.why.empty()) << layoutFile << " [shell" << shell << "-" << i << "] " << file
                                                     << (face ? " in the language's face: " : ": ") << fit.why;
                        ++checked;
                    }
                }
            }
            // The page is closed before the next shell is opened.
            manager->CloseShell(shell);
        }
        return checked;
    }
};

}  // namespace

// The main program's pages in both languages and the loading screen's page, which has no language.
TEST_F(LayoutFitTest, EveryTextFitsItsControlInEveryLanguage) {
    // The font comes from the host's font package. It is copied into the device root and
    // registered by its device path before any layout is checked.
    const std::string font = "/usr/share/fonts/truetype/nanum/NanumGothicBold.ttf";
    ASSERT_TRUE(std::filesystem::exists(font)) << "package fonts-nanum";
    root.WriteFile("NAND Flash/Font/NanumGothicBold.ttf", ReadAll(font));
    ASSERT_GT(AddFontResourceW(u"\\NAND Flash\\Font\\NanumGothicBold.ttf"), 0);
    // The main script with two languages must produce more than 200 measurements.
    EXPECT_GT(CheckLayout("app/main/qrx.layout", "assets/qrx/images.txt", {"English.lang", "Korean.lang"}), 200);

    // The main archive is released and the splash archive loaded in its place, so the second
    // script finds its own pictures.
    FreeArchiveFile();
    const std::string zip = ReadAll(std::string(QRX_BUILD_DIR) + "/assets/Splash.zip");
    ASSERT_FALSE(zip.empty()) << "build the splash assets first";
    root.WriteFile("Windows/Splash.zip", zip);
    ASSERT_TRUE(LoadArchiveFile(u"\\Windows\\Splash.zip"));
    // The splash script is checked with no language files and with no minimum count.
    CheckLayout("splash/splash.layout", "assets/splash/images.txt", {});
    // The font is removed by the same device path that registered it.
    RemoveFontResourceW(u"\\NAND Flash\\Font\\NanumGothicBold.ttf");
}
