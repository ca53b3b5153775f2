// A run's CSV log: the B0 record and its row, the file name, the queue and its writer, the resume record,
// the row reader, and the resume and log view on the real page against the simulated MCU.
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "OperationFixture.h"
#include "app/MicomPort.h"
#include "app/OperationLog.h"
#include "app/OperationWnd.h"
#include "app/StatusRecord.h"
#include "sim/McuSim.h"
#include "ui/controls/Graph.h"
#include "ui/controls/ListBox.h"

using namespace controller_harness;

namespace {

// Only the date and time fields are set; the value-initialisation leaves the weekday and
// milliseconds at zero.
SYSTEMTIME Time(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
    SYSTEMTIME t{};
    t.wYear = y;
    t.wMonth = mo;
    t.wDay = d;
    t.wHour = h;
    t.wMinute = mi;
    t.wSecond = s;
    return t;
}

// The values of one log row that the tests vary; the defaults describe a charge row outside a
// program.
struct RowValues {
    DWORD seconds = 0;
    int mode = 1;
    int step = 0;
    double volts = 12.5;
    double amps = 5.0;
    DWORD setSeconds = 3600;
    int discharge = 0;
    int pulse = 0;
    int temperature = 25;
    int kind = 2;  // of a program row
};

// Builds a row the way the logger does, by formatting a B0 record and then turning it into a CSV
// row. The date (24/03/05 14:15:02), the set values 14.4 V and 10 A, and the frequency 60 are
// fixed, so only the RowValues differ between rows. A zero-length row fails the test.
std::string Row(const RowValues& r) {
    StatusValues v{};
    v.time = Time(2024, 3, 5, 14, 15, 2);
    v.step = r.step;
    // A row with step 0 always carries kind 0, so RowValues::kind only matters for program rows.
    v.kind = r.step ? r.kind : 0;
    v.setVolts = 14.4;
    v.setAmps = 10;
    v.setSeconds = r.setSeconds;
    v.volts = r.volts;
    v.amps = r.amps;
    v.elapsed = r.seconds;
    v.temperature = r.temperature;
    v.mode = r.mode;
    v.frequency = 60;
    v.discharge = r.discharge;
    v.pulse = r.pulse;
    char record[STATUS_RECORD_MAX], row[LOG_ROW_MAX];
    const size_t n = FormatStatusRecord(v, record, sizeof record);
    const size_t m = StatusRecordToRow(record, n, row, sizeof row);
    EXPECT_GT(m, 0u);
    return std::string(row, m);
}

// count rows of seconds 0.., with the given values otherwise.
std::string Rows(size_t count, RowValues values = {}) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        // The seconds are overwritten on every pass, so the rows count 0, 1, 2 … whatever seconds
        // the caller passed in.
        values.seconds = static_cast<DWORD>(i);
        text += Row(values);
    }
    return text;
}

TEST(StatusRecord, FieldsAndTheRowTheyMake) {
    StatusValues v{};
    v.time = Time(2024, 3, 5, 14, 15, 2);
    v.step = 3;
    v.kind = 4;
    v.setVolts = 14.4;
    v.setAmps = 5;
    v.setSeconds = 100 * 3600;
    v.volts = 12.34;
    v.amps = 0;
    v.elapsed = 61;
    v.temperature = -5;
    v.mode = 3;
    v.frequency = 60;
    v.discharge = 1;
    v.pulse = 2;
    v.stepSeconds = 5400;
    char record[STATUS_RECORD_MAX];
    const size_t n = FormatStatusRecord(v, record, sizeof record);
    // The record starts with "B0," and ends with a comma. 100 h shows as 100:00, 12.34 V as 012.3,
    // the 61 s elapsed as six digits, and the 5400 step seconds as 01:30.
    EXPECT_EQ(std::string(record, n), "B0,24/03/05,14:15:02,3,4,014.4,005.0,100:00,012.3,000.0,000061,-005,3,60,1,2,01:30,");
    char row[LOG_ROW_MAX];
    // The row is the record without its "B0," prefix and trailing comma, ended by CR LF.
    const size_t m = StatusRecordToRow(record, n, row, sizeof row);
    EXPECT_EQ(std::string(row, m), "24/03/05,14:15:02,3,4,014.4,005.0,100:00,012.3,000.0,000061,-005,3,60,1,2,01:30\r\n");
    EXPECT_EQ(m, 81u) << "a set time of 100 h widens the row by one";

    v.setSeconds = 3600;
    v.temperature = 25;
    // With a set time of 01:00 the row is back to its usual 80 bytes. The reader tests below rely
    // on that width.
    EXPECT_EQ(StatusRecordToRow(record, FormatStatusRecord(v, record, sizeof record), row, sizeof row), 80u);
    // A positive temperature is written with an explicit plus sign, so the field keeps four
    // characters, as -005 does.
    EXPECT_NE(std::string(record).find(",+025,"), std::string::npos);

    // Values that would outgrow their fields make no record at all.
    for (double bad : {1e300, -1e6, std::nan("")}) {
        StatusValues w = v;
        w.volts = bad;
        EXPECT_EQ(FormatStatusRecord(w, record, sizeof record), 0u) << bad;
    }
    StatusValues w = v;
    // One million seconds needs seven digits, one more than the six-digit elapsed field holds.
    w.elapsed = 1000000;
    EXPECT_EQ(FormatStatusRecord(w, record, sizeof record), 0u);
    // A 40-byte buffer is shorter than any record, so nothing is written and 0 comes back.
    EXPECT_EQ(FormatStatusRecord(v, record, 40), 0u) << "a buffer too small";
}

TEST(LogFiles, NamesAndResumeRecords) {
    WCHAR path[MAX_PATH];
    // The date part follows the quoted-literal pattern (yyyy'-'MM'-'dd gives 2024-03-05). The time
    // is always six padded digits, and the mode letter and .CSV close the name.
    ASSERT_TRUE(BuildLogFileName(u"\\SD Card", Time(2024, 3, 5, 14, 15, 2), u'P', u"yyyy'-'MM'-'dd", path, MAX_PATH));
    EXPECT_EQ(std::u16string(path), u"\\SD Card\\Log\\2024-03-05_141502_P.CSV");
    // A pattern without leading zeros gives 3-5-2024, while the time keeps its zeros: 040506.
    ASSERT_TRUE(BuildLogFileName(u"\\Hard Disk", Time(2024, 3, 5, 4, 5, 6), u'R', u"M'-'d'-'yyyy", path, MAX_PATH));
    EXPECT_EQ(std::u16string(path), u"\\Hard Disk\\Log\\3-5-2024_040506_R.CSV");
    // Twenty characters cannot hold even the folder part plus a name, so the build fails rather
    // than truncating.
    EXPECT_FALSE(BuildLogFileName(u"\\SD Card", Time(2024, 3, 5, 4, 5, 6), u'R', u"yyyy", path, 20));

    OperatingRecord record{};
    record.dStartVoltage = 12.5;
    std::u16string csv = u"\\SD Card\\Log\\2024-03-05_141502_P.CSV";
    std::copy(csv.begin(), csv.end(), record.szCsvPath);
    record.dwModeLetter = 'P';
    double volts = 0;
    // A well-formed record gives back its CSV path unchanged and the start voltage it stored.
    ASSERT_TRUE(ParseOperatingRecord(&record, sizeof record, u"\\SD Card", path, &volts));
    EXPECT_EQ(std::u16string(path), csv);
    EXPECT_EQ(volts, 12.5);
    // The buffer holds one byte more than the record, so the 537-byte case reads only owned
    // memory. Both sizes next to the record's own size are refused.
    std::vector<BYTE> bytes(sizeof record + 1);
    std::memcpy(bytes.data(), &record, sizeof record);
    EXPECT_FALSE(ParseOperatingRecord(bytes.data(), 535, u"\\SD Card", path, &volts));
    EXPECT_FALSE(ParseOperatingRecord(bytes.data(), 537, u"\\SD Card", path, &volts));
    // The path must lie on the storage that is passed in; the same record checked against another
    // root is refused.
    EXPECT_FALSE(ParseOperatingRecord(&record, sizeof record, u"\\Hard Disk", path, &volts)) << "another storage";

    // Paths a user could put there to have rows appended elsewhere.
    for (const char16_t* bad : {u"\\SD Card\\Log\\..\\Setting.bin", u"\\SD Card\\Log\\..\\x.CSV",
                                u"\\SD Card\\Log\\sub\\x.CSV", u"\\NAND Flash\\Log\\x.CSV", u"\\SD Card\\Log\\x.txt",
                                u"\\SD Card\\Log\\.CSV", u""}) {
        // These cover a parent-folder step, a subfolder, another storage, a non-CSV extension, a
        // name that is only the extension, and an empty path.
        OperatingRecord r = record;
        // The whole array is zeroed first, so the shorter bad path is terminated and no tail of
        // the good path survives behind it.
        std::memset(r.szCsvPath, 0, sizeof r.szCsvPath);
        std::u16string s(bad);
        std::copy(s.begin(), s.end(), r.szCsvPath);
        EXPECT_FALSE(ParseOperatingRecord(&r, sizeof r, u"\\SD Card", path, &volts)) << std::string(s.begin(), s.end());
    }
    OperatingRecord full = record;
    for (WCHAR& c : full.szCsvPath) c = u'A';  // no terminator at all
    EXPECT_FALSE(ParseOperatingRecord(&full, sizeof full, u"\\SD Card", path, &volts));
}

TEST(LogRows, ParsedByTheirCommasAndChecked) {
    LogRow r;
    // Fields that are not named keep the RowValues defaults, so this is a step-2 program row at 61
    // s and −5 °C.
    const std::string good = Row({.seconds = 61, .mode = 3, .step = 2, .volts = 13.7, .amps = 4.2, .temperature = -5});
    ASSERT_TRUE(ParseLogRow(good.data(), good.size(), &r)) << good;
    EXPECT_EQ(r.elapsed, 61u);
    EXPECT_EQ(r.step, 2);
    EXPECT_DOUBLE_EQ(r.volts, 13.7);
    EXPECT_DOUBLE_EQ(r.amps, 4.2);
    EXPECT_EQ(r.temperature, -5);
    EXPECT_EQ(r.setSeconds, 3600u);
    EXPECT_STREQ(r.startText, "14:15:02");
    // A 120 h set time widens the set-time field to 120:00, which moves every later column by one
    // character.
    const std::string wide = Row({.mode = 3, .step = 1, .setSeconds = 120 * 3600});
    ASSERT_TRUE(ParseLogRow(wide.data(), wide.size(), &r));
    EXPECT_EQ(r.setSeconds, 120u * 3600u);
    EXPECT_EQ(r.frequency, 60) << "the columns after a wide field are found all the same";

    // Offsets into the good row: 12 is the minutes, 18 the step, 22 the first digit of the set
    // voltage, 30 lies inside the set current, and 64 is the mode column.
    const std::string bad[] = {
        good.substr(0, good.size() - 1),                     // no LF
        good.substr(0, 40) + "\r\n",                         // cut short
        std::string(good).replace(22, 1, "x"),               // not a number
        std::string(good).replace(18, 1, "7"),               // step 7
        std::string(good).replace(64, 1, "4"),               // mode 4
        Row({.mode = 1, .step = 2}),                         // a step outside a program
        std::string(good).insert(30, ","),                   // a field too many
        std::string(good).replace(12, 2, "75"),              // minute 75
    };
    // Every variant must be refused as a whole, not read partly.
    for (const std::string& b : bad) EXPECT_FALSE(ParseLogRow(b.data(), b.size(), &r)) << b;
}

class LogRoot : public ::testing::Test {
protected:
    // Writes the bytes under the temporary root's SD Card/Log folder and returns the device-style
    // path the code under test uses.
    std::u16string Put(const std::string& name, const std::string& bytes) {
        root.WriteFile("SD Card/Log/" + name, bytes);
        return u"\\SD Card\\Log\\" + U16(name);
    }
    std::vector<LogRow> Read(const std::u16string& path, int* result, DWORD* whole = nullptr) {
        std::vector<LogRow> rows;
        size_t n = 0;
        *result = ReadLogRows(path.c_str(), [&](const LogRow& r) { rows.push_back(r); return true; }, &n, whole);
        EXPECT_EQ(n, rows.size());
        return rows;
    }
    TempDeviceRoot root;
};

TEST_F(LogRoot, ReaderTakesWholeRowsAndRefusesWhatIsNotALog) {
    int result;
    const std::string ten = Rows(10);
    DWORD whole = 0;
    // Ten whole rows followed by the first 37 bytes of an eleventh that has no line end.
    auto rows = Read(Put("a.CSV", ten + ten.substr(0, 37)), &result, &whole);
    EXPECT_EQ(result, LOG_READ_OK);
    ASSERT_EQ(rows.size(), 10u) << "the row cut by the power loss is left out";
    EXPECT_EQ(rows.back().elapsed, 9u);
    // The whole-row size stops at the tenth row's LF, so a writer can cut the file back to it.
    EXPECT_EQ(whole, ten.size());

    // Four 80-byte rows, 320 bytes in all, are too short to be taken as a log.
    Read(Put("short.CSV", Rows(4)), &result);
    EXPECT_EQ(result, LOG_READ_SHORT);
    // A first line of 400 characters before any LF is refused before any row is parsed.
    Read(Put("long.CSV", std::string(400, 'x') + "\n"), &result);
    EXPECT_EQ(result, LOG_READ_FIRST_LINE);
    // A NUL line ahead of good rows fails as a bad row, so the rows after it are not used.
    Read(Put("bin.CSV", std::string(50, '\0') + "\n" + Rows(5)), &result);
    EXPECT_EQ(result, LOG_READ_BAD_ROW);
    Read(u"\\SD Card\\Log\\none.CSV", &result);
    EXPECT_EQ(result, LOG_READ_OPEN);
}

TEST_F(LogRoot, FourMebibytesWholeAndOneByteMoreInChunks) {
    // 4194304 / 80 is 52428 rows with 64 bytes left over.
    const size_t rowsIn4M = 4194304 / 80;  // 52428 rows and 64 bytes
    // 52429 rows make 4194320 bytes. The three sizes are therefore 52428 whole rows plus 64 bytes,
    // the same plus one byte, and 52429 whole rows.
    const std::string rows = Rows(rowsIn4M + 1);
    for (size_t size : {size_t{4194304}, size_t{4194305}, rows.size()}) {
        int result;
        auto got = Read(Put("big.CSV", rows.substr(0, size)), &result);
        EXPECT_EQ(result, LOG_READ_OK) << size;
        const size_t expected = size / 80;
        ASSERT_EQ(got.size(), expected) << size;
        // Each row's seconds must equal its index, which catches a row lost or read twice wherever
        // two reads meet.
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i].elapsed != i) FAIL() << "row " << i << " of " << size << " reads " << got[i].elapsed;
    }
}

TEST_F(LogRoot, QueueKeepsTwentyRowsEachForItsOwnRun) {
    CCsvLog log;
    ASSERT_TRUE(log.Start());
    // Holding the writer keeps rows in the queue, so Pending shows what was kept.
    log.HoldWriter(TRUE);
    EXPECT_FALSE(log.Queue("x\r\n", 3)) << "no path: nothing queued";
    std::filesystem::create_directories(root.Host("SD Card/Log"));
    log.SetPath(u"\\SD Card\\Log\\one.CSV");
    for (int i = 1; i <= 21; ++i) {
        const std::string row = "row " + std::to_string(i) + "\r\n";
        // 21 rows go in while only 20 are kept: the first is dropped, as the file check below
        // shows.
        ASSERT_TRUE(log.Queue(row.data(), row.size()));
    }
    EXPECT_EQ(log.Pending(), 20);
    log.HoldWriter(FALSE);
    ASSERT_TRUE(PumpUntil([&] { return log.Pending() == 0; }));
    std::string expected;
    for (int i = 2; i <= 21; ++i) expected += "row " + std::to_string(i) + "\r\n";
    EXPECT_EQ(root.ReadFile("SD Card/Log/one.CSV"), expected) << "the oldest dropped, the rest in order";
    log.HoldWriter(TRUE);
    // This row is queued before the path changes and still lands in one.CSV. Each queued row keeps
    // the path that was current when it was queued.
    log.Queue("last\r\n", 6);
    log.SetPath(u"\\SD Card\\Log\\two.CSV");
    log.Queue("next run\r\n", 10);
    log.HoldWriter(FALSE);
    ASSERT_TRUE(PumpUntil([&] { return log.Pending() == 0; }));
    expected += "last\r\n";
    EXPECT_EQ(root.ReadFile("SD Card/Log/one.CSV"), expected);
    EXPECT_EQ(root.ReadFile("SD Card/Log/two.CSV"), "next run\r\n") << "a row goes to its own run's file";

    // The card goes: rows wait (the newest kept) and follow when it comes back.
    std::filesystem::rename(root.Host("SD Card"), root.Host("card-out"));
    for (int i = 0; i < 25; ++i) {
        const std::string row = "late " + std::to_string(i) + "\r\n";
        log.Queue(row.data(), row.size());
    }
    // Gives the writer time to try the missing card and fail, so the rows are still waiting.
    Sleep(600);
    EXPECT_GT(log.Pending(), 0);
    std::filesystem::rename(root.Host("card-out"), root.Host("SD Card"));
    ASSERT_TRUE(PumpUntil([&] { return log.Pending() == 0; }));
    const std::string two = root.ReadFile("SD Card/Log/two.CSV");
    // Of the 25 late rows, 0 to 4 were dropped and 5 to 24 were kept, twenty in order.
    EXPECT_EQ(two.find("late 4\r\n"), std::string::npos);
    EXPECT_NE(two.find("late 5\r\nlate 6\r\n"), std::string::npos);
    EXPECT_EQ(two.substr(two.size() - 9), "late 24\r\n");
    log.Stop();
}

// The page on the real main window with the simulated MCU on a port of its own.
class LogPage : public operation_fixture::OperationPage {
protected:
    void SetUp() override {
        OperationPage::SetUp();
        if (HasFatalFailure()) return;
        // The start-up timer would otherwise run its own resume alongside the tests' calls.
        KillTimer(hWnd, TIMER_FACTORY_CHECK);  // the tests call the resume themselves
        ConnectMcu();
        // These manual set values reach the MCU in hundredths: 14.4 V as 1440 and 10 A as 1000.
        g_OpMode.dVoltage = 14.4;
        g_OpMode.dCurrent = 10;
        g_OpMode.dwTime = 3600;
    }
    void TearDown() override {
        // Waits for any reader thread still running before the fixture tears the page down.
        if (page) page->JoinReader(TRUE);
        OperationPage::TearDown();
    }
    void PutResume(const std::string& csvBytes, size_t recordSize = sizeof(OperatingRecord)) {
        root.WriteFile("SD Card/Log/run.CSV", csvBytes);
        OperatingRecord r{};
        r.dStartVoltage = 12.0;
        const std::u16string path = u"\\SD Card\\Log\\run.CSV";
        std::copy(path.begin(), path.end(), r.szCsvPath);
        r.dwModeLetter = 'R';
        std::string bytes(reinterpret_cast<const char*>(&r), sizeof r);
        // Truncating or zero-padding the record gives the wrong-size records the refusal test
        // needs.
        bytes.resize(recordSize, '\0');
        root.WriteFile("SD Card/Operating.dat", bytes);
    }
    bool RecordExists() const { return std::filesystem::exists(root.Host("SD Card/Operating.dat")); }
    // The running log's file, relative to the root.
    std::string RunLogFile() const {
        WCHAR path[MAX_PATH];
        page->CsvLog().GetPath(path, MAX_PATH);
        // Drops the 13 characters of "\SD Card\Log\". The narrowing to char assumes an ASCII file
        // name.
        const std::u16string name = std::u16string(path).substr(13);
        return "SD Card/Log/" + std::string(name.begin(), name.end());
    }
    // Runs the resume to its end.
    void Resume() {
        // ResumeFromFile only starts the reader; JoinReader waits for it, and Pump handles
        // whatever it posted to the window.
        page->ResumeFromFile();
        page->JoinReader(TRUE);
        Pump();
    }
};

TEST_F(LogPage, ResumeRebuildsTheRunHeldAndLogsOnAfterTheLastWholeRow) {
    // A Discharge cut in the middle of writing its 11th row.
    const std::string rows = Rows(10, {.mode = 2, .volts = 12.0, .amps = 3.6, .discharge = 1});
    // Ten discharge rows at 3.6 A, then 30 bytes of an eleventh.
    PutResume(rows + rows.substr(0, 30));
    Resume();
    EXPECT_EQ(page->m_nRunFlag.load(), RUN_PAUSED);
    EXPECT_EQ(page->m_bHeldResume, 1);
    EXPECT_EQ(page->m_nRunState, RUN_STATE_DISCHARGE);
    EXPECT_EQ(page->m_dwTotalSeconds, 10u) << "the next row carries the last row's seconds + 1";
    // 10 rows × 3.6 A / 3600 = 0.01 Ah, counted negative because the rows are discharge.
    EXPECT_NEAR(page->m_dAmpHours, -0.01, 1e-9);
    EXPECT_EQ(page->Graph()->GetSampleCount(), 10);
    const sim::McuSnapshot s = sim->Snapshot();
    EXPECT_EQ(s.set.volts, 1440);
    EXPECT_EQ(s.set.amps, 1000);
    EXPECT_EQ(s.set.direction, 1);
    EXPECT_EQ(s.set.flag19, 1) << "CmdSet19 0 as the Discharge start sends it (the wire carries 1 for 0)";
    EXPECT_EQ(s.set.output, 0) << "held until the user continues";
    EXPECT_TRUE(RecordExists());
    // The file is cut back to its whole rows, so the next row follows the tenth directly.
    EXPECT_EQ(root.ReadFile("SD Card/Log/run.CSV"), rows) << "the cut row is gone before logging goes on";
    WCHAR path[MAX_PATH];
    page->CsvLog().GetPath(path, MAX_PATH);
    EXPECT_EQ(std::u16string(path), u"\\SD Card\\Log\\run.CSV");
}

TEST_F(LogPage, ProgramResumesAtItsLastStepAndA120HourProgramToo) {
    for (int i = 0; i < 3; ++i) {
        g_OpMode.steps[i] = ProgramStep{};
        g_OpMode.steps[i].dwEnable = 1;
        g_OpMode.steps[i].byKind = 2;
        g_OpMode.steps[i].dVoltage = 14.0 + i;
        g_OpMode.steps[i].dCurrent = 5;
        g_OpMode.steps[i].dwTime = 40 * 3600;
    }
    std::string log;
    DWORD second = 0;
    // Three steps of seven rows each; seconds run 0 to 20, and only step 2's rows carry pulse
    // phase 2.
    for (int step = 1; step <= 3; ++step)
        for (int i = 0; i < 7; ++i)
            log += Row({.seconds = second++, .mode = 3, .step = step, .setSeconds = 120 * 3600,
                        .pulse = step == 2 ? 2 : 0});
    PutResume(log);
    Resume();
    EXPECT_EQ(page->m_nRunFlag.load(), RUN_PAUSED);
    EXPECT_EQ(page->m_nRunState, RUN_STATE_STEP1 + 2);
    EXPECT_EQ(page->m_dwTotalSeconds, 21u);
    EXPECT_EQ(page->m_dwStepSeconds, 7u) << "only the rows of step 3";
    EXPECT_EQ(page->m_dwProgramTime, 120u * 3600u);
    // At 5 A each, steps 1 and 3 add 14 rows and step 2 takes 7 away: (14 − 7) × 5 / 3600.
    EXPECT_NEAR(page->m_dAmpHours, 5.0 * 7 / 3600, 1e-9) << "the discharge phase of step 2 counted down";
    // Step 3's voltage, 14.0 + 2 = 16.0 V, in hundredths.
    EXPECT_EQ(sim->Snapshot().set.volts, 1600);
    // g_OpMode is global, so the steps are cleared for the tests that follow.
    for (auto& step : g_OpMode.steps) step = ProgramStep{};
}

// Each step kind resumed from its rows goes on where it was once continued.
TEST_F(LogPage, ResumedStepsGoOnAsTheyWere) {
    // Each Tick then counts as one second of run time.
    page->m_dwTickSeconds = 1;
    // Puts the given step alone into the program. It logs count rows of row, then lastCount rows
    // of last with the seconds continuing, resumes, feeds one status, and continues. The MCU log
    // is cleared so each check sees only later commands.
    auto resume = [&](const ProgramStep& step, size_t count, RowValues row, size_t lastCount = 0, RowValues last = {}) {
        for (ProgramStep& s : g_OpMode.steps) s = ProgramStep{};
        g_OpMode.steps[0] = step;
        row.mode = last.mode = 3;
        row.step = last.step = 1;
        row.kind = last.kind = step.byKind;
        std::string log = Rows(count, row);
        for (size_t i = 0; i < lastCount; ++i) {
            last.seconds = static_cast<DWORD>(count + i);
            log += Row(last);
        }
        PutResume(log);
        Resume();
        ASSERT_EQ(page->m_nRunFlag.load(), RUN_PAUSED);
        Tick(operation_fixture::Record(row.volts, 0));
        ASSERT_EQ(page->PauseResume(), 0);
        sim->ClearLog();
    };
    using operation_fixture::Record;
    using operation_fixture::Step;
    // 20 rows at 10 A are about 0.056 Ah, far below the 130 Ah limit (1.3 × the capacity of 100).
    resume(Step(0, 9, 14.4, 10, 20000, 100), 20, {.volts = 14.0, .amps = 10});
    Tick(Record(14.0, 10), 3);
    EXPECT_FALSE(page->IsIdle()) << "kind 9 goes on with its amp-hour limit";
    page->m_dAmpHours = 130;
    Tick(Record(14.0, 10));
    EXPECT_TRUE(page->IsIdle());

    // Rows at 0.5 A lie under 9 % of 10 A, so the resume puts the step straight into stage 2 at
    // 0.9 A.
    resume(Step(0, 8, 14.4, 10, 20000), 10, {.volts = 14.5, .amps = 0.5});
    EXPECT_EQ(page->m_nStage, 2);
    EXPECT_EQ(sim->Snapshot().set.amps, 90) << "stage 2 at 9 % of the current";
    // 15.13 V is at least 1.05 × 14.4 = 15.12 V.
    Tick(Record(15.13, 0.9));
    EXPECT_TRUE(page->IsIdle()) << "stage 2 ends at 1.05 x the voltage";

    // 20 rows at 14.5 V set the peak. The 5 rows at 14.2 V lie below 14.5 − 0.2, so the resume
    // starts with five low ticks counted.
    resume(Step(0, 6, 14.4, 6, 3600), 20, {.volts = 14.5, .amps = 0.6}, 5, {.volts = 14.2, .amps = 0.6});
    Tick(Record(14.2, 0.6));
    EXPECT_TRUE(page->IsIdle()) << "the sixth low tick after arming";

    // The resumed rows are 100 s into the discharge phase.
    resume(Step(0, 3, 14.4, 6, 2000), 100, {.volts = 13.0, .amps = 2, .discharge = 1, .pulse = 2});
    EXPECT_EQ(sim->Snapshot().set.amps, 200) << "the discharge at a third of the current";
    // 100 resumed seconds plus 200 ticks reach 300 s of discharge, so one more tick moves on to
    // phase 3.
    Tick(Record(13.0, 2), 200);
    EXPECT_EQ(page->m_nPulsePhase, 2);
    Tick(Record(13.0, 2));
    EXPECT_EQ(page->m_nPulsePhase, 3) << "300 seconds of discharge in all";
    for (auto& step : g_OpMode.steps) step = ProgramStep{};
}

// A program edit while a resumed run waits for its continue goes out with the continue.
TEST_F(LogPage, AnEditWhileHeldGoesOutWithTheContinue) {
    for (ProgramStep& s : g_OpMode.steps) s = ProgramStep{};
    g_OpMode.steps[0] = operation_fixture::Step(0, 2, 14.4, 10, 20000);
    PutResume(Rows(20, {.mode = 3, .step = 1, .volts = 14.0, .amps = 10}));
    Resume();
    ASSERT_EQ(page->m_nRunFlag.load(), RUN_PAUSED);
    // One status arrives before the edit, at 0 A as a held output reads.
    Tick(operation_fixture::Record(14.0, 0));
    g_OpMode.steps[0].dCurrent = 8;
    // The edit is accepted but not sent: the output stays off until the continue.
    EXPECT_EQ(page->ApplyProgramEdit(1), 1);
    EXPECT_EQ(sim->Snapshot().set.output, 0);
    EXPECT_EQ(page->PauseResume(), 0);
    // The continue sends the edited 8 A as 800.
    EXPECT_EQ(sim->Snapshot().set.amps, 800);
    EXPECT_EQ(sim->Snapshot().set.output, 1);
    for (auto& step : g_OpMode.steps) step = ProgramStep{};
}

TEST_F(LogPage, RefusedResumesDeleteTheRecordAndLeaveThePageIdle) {
    struct Case {
        const char* what;
        std::string csv;
        size_t recordSize;
    };
    const Case cases[] = {
        {"record of 535 bytes", Rows(10), 535},
        {"record of 537 bytes", Rows(10), 537},
        {"log under 400 bytes", Rows(4), sizeof(OperatingRecord)},
        {"last row idle", Rows(9) + Row({.seconds = 9, .mode = 0}), sizeof(OperatingRecord)},
        {"hand-edited row", Rows(6) + "garbage,,,\r\n" + Rows(3), sizeof(OperatingRecord)},
    };
    for (const Case& c : cases) {
        PutResume(c.csv, c.recordSize);
        Resume();
        EXPECT_FALSE(RecordExists()) << c.what;
        EXPECT_TRUE(page->IsIdle()) << c.what;
        EXPECT_FALSE(page->CsvLog().HasPath()) << c.what;
    }
    // A reader stopped by the program's close leaves the record for the next start.
    PutResume(Rows(10));
    // A cleared loop flag stops the reader as the program's close does. The record must then
    // survive for the next start.
    page->m_bLoop = 0;
    Resume();
    page->m_bLoop = 1;
    EXPECT_TRUE(RecordExists());
}

TEST_F(LogPage, RunRowsGoToTheNamedFileOncePerTick) {
    Begin(RUN_STATE_RESTORATION);
    g_OpMode.dCurrent = 10;
    ASSERT_TRUE(RecordExists());
    WCHAR path[MAX_PATH];
    page->CsvLog().GetPath(path, MAX_PATH);
    const std::u16string started(path);
    const std::string record = root.ReadFile("SD Card/Operating.dat");
    // The path starts at byte 8 and takes two bytes per character. Every byte from its terminator
    // up to offset 528 must be zero.
    EXPECT_EQ(record.find_first_not_of('\0', 8 + 2 * started.size()), 528u) << "nothing after the path's terminator";
    EXPECT_EQ(started.substr(0, 13), u"\\SD Card\\Log\\");
    EXPECT_EQ(started.substr(started.size() - 6), u"_R.CSV");
    // The resume finds a run already going and must neither stop it nor change its path.
    Resume();
    EXPECT_EQ(page->m_nRunFlag.load(), RUN_RUNNING) << "a late start-up check leaves a started run alone";
    page->CsvLog().GetPath(path, MAX_PATH);
    EXPECT_EQ(std::u16string(path), started);

    const SYSTEMTIME start = Time(2024, 3, 5, 14, 15, 2);
    page->CreateLogFiles(start, u'R');
    EXPECT_TRUE(std::filesystem::exists(root.Host("SD Card/Log/3-5-2024_141502_R.CSV")));
    // A second file in the same second gets the _2 suffix instead of appending to the first.
    page->CreateLogFiles(start, u'R');
    page->CsvLog().GetPath(path, MAX_PATH);
    EXPECT_EQ(std::u16string(path), u"\\SD Card\\Log\\3-5-2024_141502_R_2.CSV") << "a second run of the same second";
    McuStatusRecord r = operation_fixture::Record(12.5, 5);
    // The battery temperature is in hundredths of a degree: −500 is −5, written −005.
    r.BatteryTemp = -500;
    page->m_dwTickSeconds = 1;
    Tick(r, 3);
    ASSERT_TRUE(PumpUntil([&] { return page->CsvLog().Pending() == 0; }));
    const std::string rows = root.ReadFile("SD Card/Log/3-5-2024_141502_R_2.CSV");
    // Three ticks, three 80-byte rows.
    ASSERT_EQ(rows.size(), 240u);
    // Bytes 22 to 77 are everything from the set voltage to the step time, so the date and time
    // are left out.
    EXPECT_EQ(rows.substr(22, 56), "014.4,010.0,01:00,012.5,005.0,000000,-005,1,60,0,0,00:00");
    EXPECT_EQ(rows.substr(80 + 52, 6), "000001");
    page->StopRun(0);
    EXPECT_FALSE(RecordExists()) << "the run's end deletes the record";
    // Once the run has stopped, a tick queues no row and the file keeps its 240 bytes.
    Tick(r);
    EXPECT_EQ(page->CsvLog().Pending(), 0) << "nothing logged once the run is over";
    EXPECT_EQ(root.ReadFile("SD Card/Log/3-5-2024_141502_R_2.CSV").size(), 240u);
}

// The program's close is no end of the run: the next start resumes it from the record and its rows.
TEST_F(LogPage, ACloseDuringARunKeepsItsRecordAndRows) {
    Begin(RUN_STATE_RESTORATION);
    const std::string file = RunLogFile();
    const std::string record = root.ReadFile("SD Card/Operating.dat");
    page->m_dwTickSeconds = 1;
    Tick(operation_fixture::Record(12.5, 5), 2);
    ASSERT_TRUE(PumpUntil([&] { return page->CsvLog().Pending() == 0; }));
    const std::string rows = root.ReadFile(file);
    ASSERT_EQ(rows.size(), 160u);
    page = nullptr;  // the close deletes it
    SendMessageW(hWnd, WM_CLOSE, CLOSE_WITHOUT_SHELL, 0);
    ASSERT_FALSE(IsWindow(hWnd));
    // Both files must be byte for byte what they were before the close.
    EXPECT_EQ(root.ReadFile("SD Card/Operating.dat"), record);
    EXPECT_EQ(root.ReadFile(file), rows);
}

// A run stopped by the card's removal: its record cannot be deleted then, and must never resume.
TEST_F(LogPage, ARunEndedWithTheCardOutNeverComesBack) {
    ScopedTimeScale fast("10");
    // The removal moves the card's contents here; renaming them back stands in for a card that
    // returns while the program is not running.
    const std::string kept = ".platform/volumes/SD Card";
    for (const bool arrival : {false, true}) {
        Begin(RUN_STATE_RESTORATION);
        page->m_dwTickSeconds = 1;
        Tick(operation_fixture::Record(12.5, 5), 6);
        ASSERT_TRUE(PumpUntil([&] { return page->CsvLog().Pending() == 0; }));
        ASSERT_TRUE(RecordExists());
        // Six rows have been logged and the record exists when the card goes.
        ASSERT_TRUE(qrx::RemoveVolume("SD Card"));
        Pump();
        ASSERT_TRUE(page->IsIdle()) << "the removal stops the run";
        ClosePopup(FALSE);
        if (arrival) {
            ASSERT_TRUE(qrx::ArriveVolume("SD Card"));
            Pump();
            EXPECT_FALSE(RecordExists()) << "deleted as soon as the card is back";
        } else {
            // The power goes while the card is out; it is back at the next start.
            std::filesystem::rename(root.Host(kept), root.Host("SD Card"));
            ASSERT_TRUE(RecordExists());
        }
        // In both cases the resume must refuse the run and leave no record and no log path.
        Resume();
        EXPECT_TRUE(page->IsIdle()) << arrival;
        EXPECT_FALSE(page->CsvLog().HasPath()) << arrival;
        EXPECT_FALSE(RecordExists()) << arrival;
    }
    // What was kept to remember the stop is gone with the record: a run cut by a power loss resumes.
    PutResume(Rows(10));
    Resume();
    EXPECT_EQ(page->m_nRunFlag.load(), RUN_PAUSED);
}

TEST_F(LogPage, ARunStartedWhileItsLogCannotBeMadeLogsOnceTheCardTakesRows) {
    root.WriteFile("SD Card/Log", "x");  // a file where the folder goes: nothing can be made in it
    Begin(RUN_STATE_RESTORATION);
    ASSERT_TRUE(page->CsvLog().HasPath()) << "the path is named anyway";
    const std::string file = RunLogFile();
    page->m_dwTickSeconds = 1;
    Tick(operation_fixture::Record(12.5, 5), 3);
    // Each tick's row waits in the queue while the folder cannot be made.
    EXPECT_EQ(page->CsvLog().Pending(), 3);
    std::filesystem::remove(root.Host("SD Card/Log"));
    ASSERT_TRUE(PumpUntil([&] { return page->CsvLog().Pending() == 0; })) << "rows go once the card takes them";
    const std::string rows = root.ReadFile(file);
    ASSERT_EQ(rows.size(), 240u);
    // The third row carries second 2, so no waiting row was lost or reordered.
    EXPECT_EQ(rows.substr(80 * 2 + 52, 6), "000002");
}

// A card that fills up in the middle of a row (a file-size limit gives the same short write and error).
TEST_F(LogPage, ACardThatFillsUpKeepsWholeRowsAndTakesRowsAgainWithSpace) {
    Begin(RUN_STATE_RESTORATION);
    const std::string file = RunLogFile();
    page->m_dwTickSeconds = 1;
    Tick(operation_fixture::Record(12.5, 5), 2);
    ASSERT_TRUE(PumpUntil([&] { return page->CsvLog().Pending() == 0; }));
    // Three more rows wait behind the held writer, so one write can be tried under the limit.
    page->CsvLog().HoldWriter(TRUE);
    Tick(operation_fixture::Record(12.5, 5), 3);
    ASSERT_EQ(page->CsvLog().Pending(), 3);

    // Ignoring SIGXFSZ makes a write past RLIMIT_FSIZE fail short instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // The 160 bytes already written plus 30 bytes of the next row.
    const rlimit full{160 + 30, old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    const BOOL written = page->CsvLog().WriteOne();
    const std::string afterFull = root.ReadFile(file);
    // The old limit comes back before any expectation can end the test early.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(written);
    EXPECT_EQ(afterFull.size(), 160u) << "the 30 bytes that went in are cut back";
    EXPECT_EQ(page->CsvLog().Pending(), 3) << "the row waits for space";

    page->CsvLog().HoldWriter(FALSE);
    ASSERT_TRUE(PumpUntil([&] { return page->CsvLog().Pending() == 0; }));
    const std::string rows = root.ReadFile(file);
    ASSERT_EQ(rows.size(), 400u);
    // All five rows are present, with seconds 0 to 4 in order.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rows.substr(80 * i + 52, 6), "00000" + std::to_string(i)) << i;
}

// A start that lands inside a round, after the round took its record as idle: second 0 is still logged.
COperationWnd* s_pStarting = nullptr;
TEST_F(LogPage, ARunStartedDuringARoundLogsItsSecondZero) {
    Tick(operation_fixture::Record(12.5, 0));
    // With streaming on, each round hands its record to m_pfnSendRecord, which is where the start
    // is injected.
    page->m_pSettings->dwRemoteStreaming = 1;
    s_pStarting = page;
    page->m_pfnSendRecord = [](const char*) {
        // Clearing the pointer first makes the start happen only once, in the first round.
        if (COperationWnd* p = s_pStarting) {
            s_pStarting = nullptr;
            EXPECT_EQ(p->StartRestoration(1), 0);
        }
    };
    page->m_dwTickSeconds = 1;
    Tick(operation_fixture::Record(12.5, 5), 3);
    page->m_pfnSendRecord = nullptr;
    ASSERT_FALSE(page->IsIdle());
    ASSERT_TRUE(PumpUntil([&] { return page->CsvLog().Pending() == 0; }));
    const std::string rows = root.ReadFile(RunLogFile());
    ASSERT_EQ(rows.size(), 160u);
    // The first row is second 0, although the round that started the run had already taken its
    // record as idle.
    EXPECT_EQ(rows.substr(52, 6), "000000");
    EXPECT_EQ(rows.substr(80 + 52, 6), "000001");
}

TEST_F(LogPage, LogListOpensAStoredLogInTheGraph) {
    // Thirty rows at 13.0 V and 1 °C; notes.txt is not a CSV and must not appear in the list.
    root.WriteFile("SD Card/Log/old.CSV", Rows(30, {.mode = 1, .volts = 13.0, .temperature = 1}));
    page->m_pSettings->wFahrenheit = 1;
    root.WriteFile("SD Card/Log/notes.txt", "x");
    page->Show(5);
    Command(hWnd, SHELL_TOPBAR, TOPBAR_LOG);
    Pump();
    auto* list = dynamic_cast<CListBoxCtrl*>(Ctrl(SHELL_FILES, FILES_LIST));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetCount(), 1);
    list->SetCurSel(0, FALSE, FALSE, nullptr);
    Command(hWnd, SHELL_FILES, FILES_OPEN);
    page->JoinReader(TRUE);
    Pump();
    EXPECT_EQ(Shell(SHELL_FILES), nullptr);
    EXPECT_EQ(page->Graph()->GetSampleCount(), 30);
    // Voltage samples are stored in tenths: 13.0 V is 130.
    EXPECT_EQ(page->Graph()->GetSample(2, 29), 130);
    EXPECT_EQ(page->Graph()->GetSample(4, 29), 330) << "1 C is drawn 33 F, as the live graph draws it";
    EXPECT_TRUE(page->IsIdle()) << "viewing starts nothing";
    // Viewing a log sends no set voltage to the MCU.
    EXPECT_EQ(sim->Snapshot().set.volts, 0);
}

// The start-up check runs the resume: without an MCU to re-arm, the record goes and nothing runs.
class LogStartUp : public operation_fixture::OperationPage {
protected:
    // Writes the log and the record before the page starts, so its start-up timer finds them.
    void BeforeStart() override {
        OperationPage::BeforeStart();
        root.WriteFile("SD Card/Log/run.CSV", Rows(10));
        OperatingRecord r{};
        const std::u16string path = u"\\SD Card\\Log\\run.CSV";
        std::copy(path.begin(), path.end(), r.szCsvPath);
        root.WriteFile("SD Card/Operating.dat", std::string(reinterpret_cast<const char*>(&r), sizeof r));
    }
};

TEST_F(LogStartUp, FactoryCheckTimerResumesFromTheRecord) {
    // The record goes once the start-up resume has run and been refused.
    ASSERT_TRUE(PumpUntil([&] { return !std::filesystem::exists(root.Host("SD Card/Operating.dat")); }));
    page->JoinReader(TRUE);
    EXPECT_TRUE(page->IsIdle());
    EXPECT_EQ(page->Graph()->GetSampleCount() >= 10, true) << "the log was read before the MCU refused";
}

TEST_F(LogPage, ReaderParksTheOperationThreadBetweenRounds) {
    // Parking must succeed, and the thread is released again afterwards.
    ASSERT_TRUE(page->ParkOperationThread());
    page->UnparkOperationThread();
}

}  // namespace
