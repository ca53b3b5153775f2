// The operation page and its engine on the real main window: single rounds of the operation thread fed
// with measurement records, and the running threads against the simulated MCU.
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "OperationFixture.h"
#include "app/MicomPort.h"
#include "app/OperationWnd.h"
#include "app/PerfTimer.h"
#include "sim/McuSim.h"
#include "ui/controls/Button.h"
#include "ui/controls/Graph.h"
#include "ui/controls/ScrollBar.h"

using namespace controller_harness;
using namespace operation_fixture;

namespace {

// A failed poll is fed as a null record, and only consecutive failures count toward the stop. The
// event 10000 is raised once per outage rather than once per failed tick.
TEST_F(OperationPage, PollFailuresStopTheRunOnTheFourthWithOneNotice) {
    ConnectMcu();
    Begin(RUN_STATE_RESTORATION);
    // Three failures in a row is one short of the stop.
    for (int i = 0; i < 3; ++i) page->RunTick(nullptr);
    const McuStatusRecord good = Record(12.5, 5);
    // After this good poll, the next three failures leave the count at three again, so the run
    // must still be going.
    page->RunTick(&good);  // a good poll in between starts the count again
    for (int i = 0; i < 3; ++i) page->RunTick(nullptr);
    Pump();
    EXPECT_FALSE(page->IsIdle());
    EXPECT_TRUE(Events().empty());
    // The first of these four is the fourth consecutive failure and ends the run. The other three
    // fall into the same outage and add no second notice.
    for (int i = 0; i < 4; ++i) page->RunTick(nullptr);
    Pump();
    EXPECT_TRUE(page->IsIdle());
    EXPECT_EQ(Events(), std::vector<int>({10000})) << "one notice for the whole outage";
    // Stopping the run also sets the simulated MCU's output to zero.
    EXPECT_EQ(sim->Snapshot().set.output, 0);
    page->RunTick(&good);
    // Failures are counted while idle as well. A good poll ends the first outage, so four more
    // failures raise a second 10000.
    for (int i = 0; i < 4; ++i) page->RunTick(nullptr);
    Pump();
    EXPECT_EQ(Events(), std::vector<int>({10000, 10000})) << "a new outage gets its own";
}

// Each case gives connection-fault bits in a status record and the codes expected for the run
// state at that moment. With bit value 2, the remote codes are a state-dependent code (1, 2 or 3)
// followed by 5, and the events are that code followed by 1.
TEST_F(OperationPage, BatteryConnectionFaultsStopInTheirOrder) {
    struct Case {
        int state;
        BYTE bits;
        std::vector<int> remote, events;
    };
    const Case cases[] = {{RUN_STATE_RESTORATION, 1, {2}, {1}},
                          {RUN_STATE_RESTORATION, 2, {1, 5}, {1, 1}},
                          {RUN_STATE_DISCHARGE, 2, {2, 5}, {2, 1}},
                          {RUN_STATE_STEP1 + 2, 2, {3, 5}, {3, 1}}};
    // Each case starts its own run, so the recorded codes are compared per case.
    for (const Case& c : cases) {
        Begin(c.state);
        Tick(Record(12.5, 5, c.bits));
        EXPECT_TRUE(page->IsIdle());
        EXPECT_EQ(RemoteCodes(), c.remote) << "state " << c.state << " bits " << int(c.bits);
        EXPECT_EQ(Events(), c.events);
        // The faulty tick ends the run before any time is added to the total.
        EXPECT_EQ(page->m_dwTotalSeconds, 0u) << "a connection fault adds no time";
    }
}

// Every stop reason reports its own code to both the event list and the remote host. That is 209
// for frequency, 208 for the run-time limit, and 7 or 8 for the two cut-off bits.
TEST_F(OperationPage, StopConditionsReportTheirCodes) {
    ConnectMcu();
    Begin(RUN_STATE_RESTORATION);
    Tick(Record(12.5, 5, 0, 1));  // 50 Hz against the 60 Hz setting
    EXPECT_EQ(Events(), std::vector<int>({209}));
    EXPECT_EQ(RemoteCodes(), std::vector<int>({209}));

    Begin(RUN_STATE_DISCHARGE);
    // Setting the run time one second past the limit makes the next tick stop the run with 208.
    page->SetRunTimes(OPW_MAX_RUN_SECONDS + 1, 0);
    Tick(Record(12.5, 5));
    EXPECT_EQ(Events(), std::vector<int>({208}));

    // The cut-off value sits two bits up in the fault byte, so cut 1 is 4 and cut 2 is 8.
    for (BYTE cut : {1, 2}) {
        Begin(RUN_STATE_RESTORATION);
        Tick(Record(12.5, 5, static_cast<BYTE>(cut << 2)));
        EXPECT_TRUE(page->IsIdle());
        EXPECT_EQ(Events(), std::vector<int>({cut == 1 ? 7 : 8}));
        EXPECT_EQ(RemoteCodes(), std::vector<int>({cut == 1 ? 7 : 8}));
        // The simulated MCU's lastOperation ends up equal to the cut value.
        EXPECT_EQ(sim->Snapshot().set.lastOperation, cut) << "the cut-off is acknowledged";
    }
}

// Only readings strictly above 12000 count toward the transformer stop, and it takes seven in a
// row. Twenty ticks at exactly 12000 add nothing.
TEST_F(OperationPage, TheZ330TransformerStopsOnTheSeventhTickAbove12000) {
    g_bModelZ330 = TRUE;
    Begin(RUN_STATE_RESTORATION);
    McuStatusRecord r = Record(12.5, 5, 0, 0);
    r.TransTemp = 12000;
    Tick(r, 20);
    r.TransTemp = 12001;
    // Six readings over the limit leave the run going. The seventh one, below, stops it with 103.
    Tick(r, 6);
    EXPECT_FALSE(page->IsIdle());
    Tick(r);
    EXPECT_TRUE(page->IsIdle());
    EXPECT_EQ(Events(), std::vector<int>({103}));
    EXPECT_EQ(RemoteCodes(), std::vector<int>({103}));
}

// The over-voltage check also runs while idle. Here the 12.5 V reading against a 10 V limit pops
// up 210 once over three ticks, and raising the limit closes that popup.
TEST_F(OperationPage, TheIdleOverVoltageNoticeIsShownOnceAndClosedOnce) {
    g_Settings.dMaxVoltage = 10.0;
    Tick(Record(12.5, 0), 3);
    EXPECT_EQ(Events(), std::vector<int>({210}));
    ASSERT_NE(Shell(SHELL_POPUP), nullptr);
    g_Settings.dMaxVoltage = 150.0;
    Tick(Record(12.5, 0), 2);
    EXPECT_EQ(Shell(SHELL_POPUP), nullptr);

    // A popup that took the notice's place stays for the user, also one with the same text.
    g_Settings.dMaxVoltage = 10.0;
    // The notice is raised again here, which accounts for the second 210.
    Tick(Record(12.5, 0));
    // This box replaces the notice's popup. When the condition clears, the page closes only its
    // own notice, so this box must stay.
    ShowMessageBox(hWnd, POPUP_TITLE_ERROR, 33, POPUP_ONE_BUTTON, FALSE);
    g_Settings.dMaxVoltage = 150.0;
    Tick(Record(12.5, 0));
    EXPECT_NE(Shell(SHELL_POPUP), nullptr);
    EXPECT_EQ(Events(), std::vector<int>({210, 210}));
}

// A battery temperature of -9000 shows as not connected. The value 2599 is in hundredths and shows
// as 25, truncated rather than rounded.
TEST_F(OperationPage, LiveLabels) {
    McuStatusRecord r = Record(12.65, 3);
    r.BatteryTemp = -9000;
    Tick(r);
    EXPECT_EQ(Text(OPW_TEMPERATURE), u"N.C");
    EXPECT_EQ(Text(OPW_VOLTAGE), u"12.65");
    EXPECT_EQ(Text(OPW_CURRENT), u"0.00") << "no current while idle";
    EXPECT_EQ(Text(OPW_FREQUENCY), u"60 Hz");
    r.BatteryTemp = 2599;
    Tick(r);
    EXPECT_EQ(Text(OPW_TEMPERATURE), u"25 / 50 \u2103");
    // In Fahrenheit both figures are converted: 25 times 9/5 plus 32 gives 77, and 50 gives 122.
    g_Settings.wFahrenheit = 1;
    Tick(r);
    EXPECT_EQ(Text(OPW_TEMPERATURE), u"77 / 122 \u2109");

    // A round of the operation thread hands its texts to the UI thread, which paints them.
    const McuStatusRecord next = Record(13.25, 3);
    // RunTick on a second thread only queues its label texts. The voltage keeps the old 12.65
    // until the UI thread pumps its messages.
    std::thread round([&] { page->RunTick(&next); });
    round.join();
    EXPECT_EQ(Text(OPW_VOLTAGE), u"12.65");
    Pump();
    EXPECT_EQ(Text(OPW_VOLTAGE), u"13.25");

    // So are the progress bars' positions during a run.
    Begin(RUN_STATE_RESTORATION);
    // The step bar is moved to 5 first so that its later position proves the update came from the
    // queued round.
    auto* bar = dynamic_cast<CProgressBar*>(page->Ctrl(OPW_STEP_BAR));
    ASSERT_NE(bar, nullptr);
    const int shown = 5;
    bar->SetPos(SCROLL_BAR_HORZ, shown, FALSE);
    const McuStatusRecord charging = Record(13.3, 6);
    round = std::thread([&] { page->RunTick(&charging); });
    round.join();
    EXPECT_EQ(bar->GetPos(SCROLL_BAR_HORZ), shown);
    Pump();
    // After pumping, the bar shows the run's total seconds. The next check makes sure that total
    // is not 5 by chance.
    EXPECT_EQ(bar->GetPos(SCROLL_BAR_HORZ), static_cast<int>(page->m_dwTotalSeconds));
    EXPECT_NE(page->m_dwTotalSeconds, static_cast<DWORD>(shown));
}

// Reading 36 A for a one-second tick gives 36 / 3600 = 0.01 Ah. The sign depends on the state:
// Restoration adds, Discharge subtracts, and a step follows its direction and pulse phase, with
// phase 1 adding nothing.
TEST_F(OperationPage, AmpHoursPerTickByState) {
    const McuStatusRecord r = Record(12.5, 36);  // 0.01 Ah a tick
    struct Case {
        int state;
        DWORD direction;
        int phase;
        double perTick;
    };
    const Case cases[] = {{RUN_STATE_RESTORATION, 0, 0, 0.01}, {RUN_STATE_DISCHARGE, 0, 0, -0.01},
                          {RUN_STATE_STEP1, 1, 0, -0.01},      {RUN_STATE_STEP1, 0, 0, 0.01},
                          {RUN_STATE_STEP1, 0, 1, 0.0},        {RUN_STATE_STEP1, 0, 2, -0.01}};
    for (const Case& c : cases) {
        g_OpMode.steps[0].dwDirection = c.direction;
        Begin(c.state);
        // The phase is forced after Begin, so the run start does not reset it for these three
        // ticks.
        page->m_nPulsePhase = c.phase;
        Tick(r, 3);
        EXPECT_NEAR(page->m_dAmpHours, 3 * c.perTick, 1e-9) << "state " << c.state << " phase " << c.phase;
    }
    // The loop leaves the last case, phase 2, at 3 × -0.01 = -0.03. The label shows that figure
    // with three decimals.
    page->StopRun(0);
    const double kept = page->m_dAmpHours;
    Tick(r, 3);
    EXPECT_EQ(page->m_dAmpHours, kept) << "an ended run keeps its figure";
    EXPECT_EQ(Text(OPW_AMPHOURS), u"-0.030");
}

// Each run tick adds one graph sample. Here 12.5 V is stored at channel 2, sample 4, as 125.
TEST_F(OperationPage, OneSamplePerTickAndAFullStoreNeverOverflows) {
    CGraphCtrl* graph = page->Graph();
    ASSERT_NE(graph, nullptr);
    Begin(RUN_STATE_RESTORATION);
    Tick(Record(12.5, 5), 5);
    EXPECT_EQ(graph->GetSampleCount(), 5);
    EXPECT_EQ(graph->GetSample(2, 4), 125);

    const int samples[OPW_GRAPH_CHANNELS + 1] = {};
    while (graph->GetSampleCount() < graph->GetLength()) graph->PutData(samples, OPW_GRAPH_CHANNELS);
    Tick(Record(12.5, 5));
    // With the store full, a run tick neither grows it nor ends the run.
    EXPECT_EQ(graph->GetSampleCount(), OPW_GRAPH_LENGTH) << "a run keeps what it has";
    EXPECT_FALSE(page->IsIdle());
    page->StopRun(0);
    // The first idle tick after a stop clears the store and keeps only its own sample.
    Tick(Record(12.5, 0));
    EXPECT_EQ(graph->GetSampleCount(), 1) << "the idle view starts over";
}

TEST_F(OperationPage, TheFahrenheitToggleWaitsForIdleAndIsSaved) {
    // The stored unit is the 16-bit word at offset 478 in Setting.bin. The value 0xFFFF marks a
    // file too short to hold it.
    auto saved = [&] {
        WORD w = 0xFFFF;
        const std::string file = root.ReadFile("NAND Flash/System/Setting.bin");
        if (file.size() >= 480) std::memcpy(&w, file.data() + 478, sizeof w);
        return w;
    };
    // Tapping the temperature value switches the same stored unit as the Fahrenheit button.
    Command(hWnd, SHELL_OPERATION, OPW_TEMPERATURE);
    EXPECT_EQ(g_Settings.wFahrenheit, 1);
    EXPECT_EQ(saved(), 1);
    Command(hWnd, SHELL_OPERATION, OPW_FAHRENHEIT);
    EXPECT_EQ(saved(), 0);
    Command(hWnd, SHELL_OPERATION, OPW_TEMPERATURE);
    EXPECT_EQ(saved(), 1);
    // The temperature graph axis (axis 3) follows the unit.
    EXPECT_EQ(std::u16string(page->Graph()->GetAxis(3).unit), u"\u2109");
    // During a run both commands are ignored, and the unit stays at 1.
    Begin(RUN_STATE_RESTORATION);
    Command(hWnd, SHELL_OPERATION, OPW_TEMPERATURE);
    EXPECT_EQ(g_Settings.wFahrenheit, 1);
    Command(hWnd, SHELL_OPERATION, OPW_FAHRENHEIT);
    EXPECT_EQ(g_Settings.wFahrenheit, 1);
}

TEST_F(OperationPage, ViewToggleZoomAndPaging) {
    Command(hWnd, SHELL_MAIN, 0);
    ASSERT_TRUE(page->Panel()->IsShown());
    CGraphCtrl* graph = page->Graph();
    CScrollBarCtrl* bar = page->ScrollBar();
    const int samples[OPW_GRAPH_CHANNELS + 1] = {};
    // With 5401 samples, the 1800-sample span needs four pages: three pages hold 5400, and the
    // extra sample opens a fourth.
    for (int i = 0; i < 5401; ++i) graph->PutData(samples, OPW_GRAPH_CHANNELS);
    auto settled = [&] { return PumpUntil([&] { return !page->IsGraphBusy(); }); };

    // With the graph hidden, the zoom press is ignored and the zoom stays at page level.
    Command(hWnd, SHELL_OPERATION, OPW_ZOOM);
    settled();
    EXPECT_EQ(page->GetZoom(), GRAPH_ZOOM_PAGE) << "zoom needs the graph on screen";
    EXPECT_FALSE(graph->IsVisible());

    // The view toggle swaps the set-time field for the graph and scroll bar. The page count is
    // recomputed asynchronously, so the test pumps until it reads 4.
    Command(hWnd, SHELL_OPERATION, OPW_VIEW);
    EXPECT_TRUE(graph->IsVisible());
    EXPECT_FALSE(page->Ctrl(OPW_SET_TIME)->IsVisible());
    ASSERT_TRUE(PumpUntil([&] { return bar->GetTotal(SCROLL_BAR_HORZ) == 4; }, 3000))
        << bar->GetTotal(SCROLL_BAR_HORZ) << " zoom " << page->GetZoom() << " n " << graph->GetSampleCount();
    EXPECT_TRUE(bar->IsVisible());

    // Each press steps the zoom to (i+1) % 3. A 7200-sample span fits all 5401 samples on one
    // page, and 1800 brings back four pages.
    const int spans[] = {7200, 7200, 1800};
    const int totals[] = {1, 1, 4};
    for (int i = 0; i < 3; ++i) {
        Command(hWnd, SHELL_OPERATION, OPW_ZOOM);
        ASSERT_TRUE(PumpUntil(
            [&] { return page->GetZoom() == (i + 1) % 3 && bar->GetTotal(SCROLL_BAR_HORZ) == totals[i]; }))
            << "press " << i;
        EXPECT_EQ(graph->GetSpan(), spans[i]);
    }
    bar->SetPos(SCROLL_BAR_HORZ, 2, FALSE);
    // A thumb-up event with the bar at 2 makes the graph show page 2.
    Command(hWnd, SHELL_OPERATION, MAKELPARAM(OPW_SCROLL, SCROLL_EVENT_THUMB_UP));
    EXPECT_TRUE(PumpUntil([&] { return graph->GetPage() == 2; }));
    // Only a sample that begins a new page moves the scroll bar on.
    graph->PutData(samples, OPW_GRAPH_CHANNELS);
    page->SetGraphScale(FALSE, FALSE);
    EXPECT_EQ(bar->GetPos(SCROLL_BAR_HORZ), 2);

    // Toggling the view back hides the graph and shows the set-time field again.
    Command(hWnd, SHELL_OPERATION, OPW_VIEW);
    EXPECT_FALSE(graph->IsVisible());
    EXPECT_TRUE(page->Ctrl(OPW_SET_TIME)->IsVisible());
}

TEST_F(OperationPage, TheFilterPopupSavesItsSwitches) {
    Command(hWnd, SHELL_MAIN, 0);
    Command(hWnd, SHELL_OPERATION, OPW_CMD_FILTER);
    ASSERT_NE(Shell(SHELL_FILTER), nullptr);
    // The popup opens with the five switches at their saved values.
    const int expected[] = {0, 0, 1, 1, 1};
    for (int i = 0; i < FILTER_SWITCHES; ++i)
        EXPECT_EQ(dynamic_cast<CButtonCtrl*>(Ctrl(SHELL_FILTER, i))->GetCheck(), expected[i]) << i;
    // Tapping switches 0 and 4 flips them, so the expected saved words are 1, 0, 1, 1, 0.
    TapAt(CentreOf(SHELL_FILTER, 0));
    TapAt(CentreOf(SHELL_FILTER, 4));
    Command(hWnd, SHELL_FILTER, FILTER_APPLY);
    EXPECT_EQ(Shell(SHELL_FILTER), nullptr);
    // Applying closes the popup and rewrites the 986-byte Setting.bin with the five switches as
    // DWORDs from offset 320.
    const std::string file = root.ReadFile("NAND Flash/System/Setting.bin");
    ASSERT_EQ(file.size(), 986u);
    DWORD words[5];
    std::memcpy(words, file.data() + 320, sizeof words);
    EXPECT_EQ(std::vector<DWORD>(words, words + 5), std::vector<DWORD>({1, 0, 1, 1, 0}));
}

TEST_F(OperationPage, TheScrollBarPagesTheGraphByArrowsAndThumb) {
    Command(hWnd, SHELL_MAIN, 0);
    CGraphCtrl* graph = page->Graph();
    CScrollBarCtrl* bar = page->ScrollBar();
    const int samples[OPW_GRAPH_CHANNELS + 1] = {};
    // As above, 5401 samples at the default zoom make four pages.
    for (int i = 0; i < 5401; ++i) graph->PutData(samples, OPW_GRAPH_CHANNELS);
    Command(hWnd, SHELL_OPERATION, OPW_VIEW);
    ASSERT_TRUE(PumpUntil([&] { return bar->GetTotal(SCROLL_BAR_HORZ) == 4 && !page->IsGraphBusy(); }));
    // Bar parts are given relative to the panel, so the panel's origin is added to get screen
    // coordinates for a tap.
    auto centre = [&](int part) {
        RECT panel, r;
        page->Panel()->GetRect(&panel, FALSE);
        bar->GetPartRect(SCROLL_BAR_HORZ, part, &r);
        return POINT{panel.left + (r.left + r.right) / 2, panel.top + (r.top + r.bottom) / 2};
    };
    // The thumb stays where the pen put it and the graph shows its page.
    auto shows = [&](int pos) {
        return PumpUntil([&] { return !page->IsGraphBusy() && graph->GetPage() == pos; }) &&
               bar->GetPos(SCROLL_BAR_HORZ) == pos;
    };
    // The second arrow moves one page forward and the first moves one back: 0 goes to 1, 2, 3,
    // then back to 2.
    const int arrows[] = {SCROLL_PART_SECOND, SCROLL_PART_SECOND, SCROLL_PART_SECOND, SCROLL_PART_FIRST};
    const int pages[] = {1, 2, 3, 2};
    for (int i = 0; i < 4; ++i) {
        TapAt(centre(arrows[i]));
        EXPECT_TRUE(shows(pages[i])) << "tap " << i << ": thumb " << bar->GetPos(SCROLL_BAR_HORZ) << " page "
                                     << graph->GetPage();
    }
    // Dragging the thumb onto the first arrow goes through an intermediate point. A pump after
    // each pen event lets the UI handle it, and the drag lands on page 0.
    const POINT from = centre(SCROLL_PART_THUMB), to = centre(SCROLL_PART_FIRST);
    qrx::screen::Press(from.x, from.y);
    Pump();
    qrx::screen::Move((from.x + to.x) / 2, from.y);
    Pump();
    qrx::screen::Move(to.x, from.y);
    Pump();
    qrx::screen::Release(to.x, from.y);
    Pump();
    EXPECT_TRUE(shows(0)) << "thumb " << bar->GetPos(SCROLL_BAR_HORZ) << " page " << graph->GetPage();
}

// The attached unit, acknowledging everything, with a current reading the test sets.
class ReadingUnit : public CUnitLink {
public:
    BOOL IsUnitConnected() const override { return TRUE; }
    int SendD1(BYTE, WORD, WORD, DWORD) override { return 1; }
    int SendD2(int) override { return 1; }
    int SendD3(DWORD) override { return 1; }
    int SendError(int) override { return 1; }
    // The voltage is fixed at 1200, and the current comes from centiAmps, so 16500 reads as 165.00
    // A.
    void GetUnitValues(WORD* volts, WORD* amps) const override {
        *volts = 1200;
        *amps = centiAmps;
    }
    WORD centiAmps = 0;
};

class OperationWithUnit : public OperationPage {
protected:
    // Detaching first means the page holds no pointer to the member unit while the base teardown
    // runs.
    void TearDown() override {
        if (page) page->SetUnitLink(nullptr);
        OperationPage::TearDown();
    }
    ReadingUnit unit;
};

TEST_F(OperationWithUnit, TheCurrentAxisWidensToTheUnitsLimit) {
    page->SetUnitLink(&unit);
    ConnectMcu();
    Tick(Record(12.5, 0));
    g_OpMode.dVoltage = 10.5;
    // The axis top is the current plus 10, so 150 gives 160.
    g_OpMode.dCurrent = 150;  // above the 100 A setting: the unit takes it
    g_OpMode.dwTime = 3600;
    // StartDischarge returns 0 when the run is accepted.
    ASSERT_EQ(page->StartDischarge(1), 0);
    EXPECT_EQ(page->m_dCurrentMax, 160);
    unit.centiAmps = 16500;
    // The unit reading of 165 A raises the top to 175, and the axis divides 175 + 5 into
    // GRAPH_DIVISIONS steps, rounded up.
    Tick(Record(12.5, 0));
    EXPECT_EQ(page->m_dCurrentMax, 175);
    EXPECT_EQ(page->Graph()->GetAxis(1).perDivision, CeilDiv(175 + 5, GRAPH_DIVISIONS));
    unit.centiAmps = 19800;
    Tick(Record(12.5, 0));
    // A reading of 198 A would give 208, but the top is held at UNIT_MAX_AMPS.
    EXPECT_EQ(page->m_dCurrentMax, UNIT_MAX_AMPS);
}

TEST_F(OperationPage, TheEndTimeIsTheStartPlusTheTotalShown) {
    // The lambda parses an "HH:MM:SS" label into seconds, reading the digit pairs at 0, 3 and 6.
    // Any other length gives -1.
    auto seconds = [&](int control) {
        const std::u16string t = Text(control);
        if (t.size() != 8) return -1;
        auto two = [&](size_t at) { return (t[at] - u'0') * 10 + (t[at + 1] - u'0'); };
        return two(0) * 3600 + two(3) * 60 + two(6);
    };
    // The tick length is set to one second, so three ticks make a three-second total.
    page->m_dwTickSeconds = 1;
    Begin(RUN_STATE_RESTORATION);
    Tick(Record(12.5, 5), 3);
    Command(hWnd, SHELL_OPERATION, OPW_STOP);  // between two ticks
    Pump();
    EXPECT_EQ(seconds(OPW_TOTAL_TIME), 3);
    EXPECT_EQ(seconds(OPW_G_TOTAL_TIME), 3);
    // Adding 86400 before the modulo keeps the difference at 3 when the run crosses midnight.
    EXPECT_EQ((seconds(OPW_END_TIME) - seconds(OPW_START_TIME) + 86400) % 86400, 3)
        << "start " << seconds(OPW_START_TIME) << " end " << seconds(OPW_END_TIME);

    // A run that ends inside a tick (here the 100-hour limit) keeps the total it ended with.
    Begin(RUN_STATE_RESTORATION);
    // With the total already past the 100-hour limit, the next tick ends the run, and that total
    // is kept rather than recounted.
    page->m_dwTotalSeconds = OPW_MAX_RUN_SECONDS + 1;
    Tick(Record(12.5, 5), 1);
    Pump();
    ASSERT_EQ(page->m_nRunFlag.load(), RUN_IDLE);
    EXPECT_EQ(page->m_dwTotalSeconds, OPW_MAX_RUN_SECONDS + 1);
}

// A timer that never started reads 0. Start(FALSE) resumes and adds to the time already measured,
// while Start(TRUE) starts over. The 29 ms bounds leave a millisecond of slack below each 30 ms
// sleep.
TEST(PerfTimer, AddsRunningIntervalsAndDropsTheCalibratedCost) {
    CPerfTimer never;
    EXPECT_EQ(never.GetElapsedMs(), 0.0);
    EXPECT_LE(CPerfTimer::Calibration(), 0);
    CPerfTimer t(TRUE);
    Sleep(30);
    t.Stop();
    const double first = t.GetElapsedMs();
    EXPECT_GE(first, 29.0);
    Sleep(30);
    EXPECT_EQ(t.GetElapsedMs(), first) << "stopped";
    t.Start(FALSE);
    Sleep(30);
    EXPECT_GE(t.GetElapsedMs(), first + 29.0);
    t.Start(TRUE);
    EXPECT_LT(t.GetElapsedMs(), 29.0);
}

TEST_F(OperationPage, ALateTickCountsItsSecondsOnceWithoutWrapping) {
    page->RestartTick();
    EXPECT_FALSE(page->TickElapsed());
    // A reference 3500 ms back counts three whole seconds, and taking them moves the reference on,
    // so the next check finds no tick due.
    page->m_llTickRef = -3500;  // 3.5 s since the reference: a tick two and a half seconds late
    ASSERT_TRUE(page->TickElapsed());
    EXPECT_EQ(page->GetTickSeconds(), 3u);
    EXPECT_FALSE(page->TickElapsed()) << "those seconds are counted once";
    // 5,000,000,000 ms exceeds the 4,294,967,296 that 32 bits hold. The count must still come out
    // as 5,000,000 seconds.
    page->m_llTickRef = -5000000000LL;  // beyond what 32 bits of milliseconds hold
    ASSERT_TRUE(page->TickElapsed());
    EXPECT_EQ(page->GetTickSeconds(), 5000000u);
}

// The threads against the simulated MCU, the device clock running 5 times faster: a device second
// stays long enough for a poll on a busy machine.
class OperationLive : public OperationPage {
protected:
    // The simulated MCU is started before the page so that its port can connect. StartedUp waits
    // for the operation window's MCU port.
    void BeforeStart() override {
        OperationPage::BeforeStart();
        sim = std::make_unique<sim::McuSim>();
        ASSERT_TRUE(sim->Start()) << sim->Error();
    }
    bool StartedUp() const override {
        return g_MainFrame.m_pOperationWnd && g_MainFrame.m_pOperationWnd->m_pMicomPort;
    }
    // A Restoration to 14.4 V, started once the thread's first status has told that a battery is there.
    bool StartRestorationWhenReady() {
        g_OpMode.dVoltage = 14.4;
        g_OpMode.dCurrent = 6;
        g_OpMode.dwTime = 3600;
        // StartRestoration is retried on each pump until it returns 0, which happens once a status
        // has shown a battery.
        return PumpUntil([&] { return page->StartRestoration(1) == 0; });
    }
    ScopedTimeScale fast{"5"};
};

TEST_F(OperationLive, PollsOnceASecondAndStopsOnAnOutage) {
    // The test waits for a nonzero voltage label, which must be within 0.2 V of the simulated
    // output.
    ASSERT_TRUE(PumpUntil([&] { return !Text(OPW_VOLTAGE).empty() && Text(OPW_VOLTAGE) != u"0.00"; }));
    const std::u16string label = Text(OPW_VOLTAGE);
    const double shown = std::stod(std::string(label.begin(), label.end()));
    EXPECT_NEAR(shown, sim->Snapshot().outputVolts, 0.2);

    ASSERT_TRUE(StartRestorationWhenReady());
    CGraphCtrl* graph = page->Graph();
    ASSERT_TRUE(PumpUntil([&] { return graph->GetSampleCount() >= 2; }));
    const DWORD t0 = GetTickCount();
    const int n0 = graph->GetSampleCount();
    ASSERT_TRUE(PumpUntil([&] { return graph->GetSampleCount() >= n0 + 20; }));
    // One sample a second: never more; a busy machine may make a tick late and cost its sample, but
    // not a quarter of them.
    const int seconds = static_cast<int>((GetTickCount() - t0) / 1000);
    // The sample count may exceed the elapsed whole seconds by at most two, and must reach at
    // least three quarters of them.
    EXPECT_LE(graph->GetSampleCount() - n0, seconds + 2);
    EXPECT_GE((graph->GetSampleCount() - n0) * 4, seconds * 3);

    RecordLog().clear();
    // Once the simulated MCU goes silent, the run stops with the outage event.
    sim->InjectFault(sim::FaultSetup{sim::Fault::Silence, -1});
    ASSERT_TRUE(PumpUntil([&] { return page->IsIdle() && !Events().empty(); }));
    const size_t polls = sim->Log().size();
    // The test waits for two more logged polls during the outage. Those further failures must not
    // add a second 10000.
    ASSERT_TRUE(PumpUntil([&] { return sim->Log().size() >= polls + 2; }));
    sim->ClearFault();
    Pump();
    EXPECT_EQ(Events(), std::vector<int>({10000}));
}

// A host's edit of a running Restoration waits for the round under way: no round reads a half-written record.
TEST_F(OperationLive, AHostEditWaitsForTheRoundUnderWay) {
    ASSERT_TRUE(StartRestorationWhenReady());
    sim->ClearLog();
    // Only status polls are silenced, so the edit's own exchange still goes through.
    sim->InjectFault(sim::FaultSetup::StatusPolls(sim::Fault::Silence, -1));
    // The silenced poll is taken: its round now waits out the link's time-out, then counts a failure.
    ASSERT_TRUE(PumpUntil([&] {
        for (const sim::LogEntry& e : sim->Log())
            if (e.fault == sim::Fault::Silence) return true;
        return false;
    }));
    // SetRemoteTime returns only after the round under way has finished. By then that round has
    // counted its failure, and the new time is in the operation record.
    ASSERT_EQ(page->SetRemoteTime(1800), 1);
    EXPECT_GE(page->m_nPollFailures, 1) << "the edit went in while a round was under way";
    EXPECT_EQ(g_OpMode.dwTime, 1800u);
    sim->ClearFault();
}

TEST_F(OperationLive, DestroyingThePageEndsItsThreadsAtOnce) {
    // The test waits until the operation thread runs and has produced a sample, so the delete has
    // live threads to end.
    ASSERT_TRUE(PumpUntil([&] { return page->IsOperationThreadAlive() && page->Graph()->GetSampleCount() > 0; }));
    const auto start = std::chrono::steady_clock::now();
    delete page;
    // The main frame's pointer is cleared so that nothing reaches the freed page through it.
    g_MainFrame.m_pOperationWnd = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
