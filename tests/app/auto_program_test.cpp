/*
 * Checks the automatic program builders, which turn a model, a battery type, a unit flag, a
 * capacity in Ah, a battery voltage and a rate into six steps, each with a voltage, a current,
 * hours, a kind and a discharge flag. The worked cases pin whole programs. The bound cases pin
 * single steps on each side of each capacity threshold, and then the voltage cuts. A sweep over
 * every input the page can give checks the limits a run relies on. The rate cycle for each logo
 * and ComputeAutoSteps, which turns a stored record into program steps, are checked last.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

#include "app/AutoProgram.h"

namespace {

// Compares each list with the leading entries of the matching array, so an empty list checks
// nothing. i is raised before it is printed, so a message names the step counted from 1.
void ExpectSteps(const AutoProgram& p, std::initializer_list<double> volts, std::initializer_list<double> amps,
                 std::initializer_list<int> hours, std::initializer_list<int> kinds) {
    int i = 0;
    for (double v : volts) EXPECT_NEAR(p.dVoltage[i++], v, 1e-9) << "voltage " << i;
    i = 0;
    for (double a : amps) EXPECT_NEAR(p.dCurrent[i++], a, 1e-9) << "current " << i;
    i = 0;
    for (int h : hours) EXPECT_EQ(p.nHours[i++], h) << "hours " << i;
    i = 0;
    for (int k : kinds) EXPECT_EQ(p.byKind[i++], k) << "kind " << i;
}

TEST(AutoProgramTest, WorkedCases) {
    // 100 Ah lead at 12 V, rate 0, standard rule: a 20 A, 5-hour discharge to 10.2 V, then charges
    // at 11 A and 5.5 A for 8 hours each, and steps 4 to 6 repeat steps 1 to 3.
    AutoProgram p = ComputeAutoProgramStd(MODEL_QRX3307M, AUTO_TYPE_LEAD, FALSE, 100, 12, 0);
    ExpectSteps(p, {10.2, 14.4, 15.9, 10.2, 14.4, 15.9}, {20, 11, 5.5, 20, 11, 5.5}, {5, 8, 8, 5, 8, 8},
                {1, 1, 2, 1, 1, 2});
    for (int i = 0; i < 6; ++i) EXPECT_EQ(p.byDischarge[i], i == 0 || i == 3) << i;

    // 501 Ah gives 501 × 1.1 / 10 = 55.11 A for 10 hours; the first model here holds it at 50 A.
    p = ComputeAutoProgramStd(MODEL_QRX3305L, AUTO_TYPE_LEAD, FALSE, 501, 12, 0);
    EXPECT_EQ(p.dCurrent[0], 50.0);
    EXPECT_EQ(p.nHours[0], 10);
    p = ComputeAutoProgramStd(MODEL_QRX3307M, AUTO_TYPE_LEAD, FALSE, 501, 12, 0);
    EXPECT_NEAR(p.dCurrent[0], 55.11, 1e-9);

    // At 96 V and 1000 Ah this model cuts every voltage and every current to 30.
    p = ComputeAutoProgramStd(MODEL_Z330, AUTO_TYPE_AGM, FALSE, 1000, 96, 2);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(p.dVoltage[i], 30.0) << i;
        EXPECT_EQ(p.dCurrent[i], 30.0) << i;
    }
    // With the unit the discharge current is not held to the model's limit.
    p = ComputeAutoProgramStd(MODEL_Z330, AUTO_TYPE_AGM, TRUE, 1000, 24, 0);
    EXPECT_EQ(p.dCurrent[0], 200.0);
    p = ComputeAutoProgramStd(MODEL_Z330, AUTO_TYPE_AGM, TRUE, 1000, 24, 1);
    EXPECT_NEAR(p.dCurrent[3], 1000.0 / 6, 1e-9);

    // The alternative rule on a 30 A model: every current is cut to 30, and both discharges take
    // 39 hours.
    p = ComputeAutoProgramAlt(MODEL_QRX3301K, AUTO_TYPE_LEAD, FALSE, 1000, 48, 0);
    EXPECT_EQ(p.dCurrent[0], 30.0);
    EXPECT_EQ(p.nHours[0], 39);
    EXPECT_EQ(p.nHours[4], 39);
    ExpectSteps(p, {40.8, 60, 62.4, 62.4, 40.8, 60}, {30, 30, 30, 30, 30, 30}, {39, 39, 4, 38, 39, 39},
                {1, 7, 4, 2, 1, 7});
    // Under this rule steps 1 and 5 discharge, not 1 and 4.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(p.byDischarge[i], i == 0 || i == 4) << i;
    // AGM at 12 V, rate 1: 10.5 V discharges, and a kind-3 third step where the lead program above
    // has kind 4.
    p = ComputeAutoProgramAlt(MODEL_QRX3307M, AUTO_TYPE_AGM, FALSE, 100, 12, 1);
    ExpectSteps(p, {10.5, 13.98, 13.95, 14.4, 10.5, 13.98}, {9, 13, 3.15, 4.5, 9, 13}, {11, 10, 4, 8, 11, 10},
                {1, 7, 3, 2, 1, 7});
}

// Each capacity bound from both sides (at the bound where the rule's figures can reach it), then the
// voltage limits: the model's maximum and the page's range.
TEST(AutoProgramTest, BothSidesOfEachBound) {
    const int K1 = MODEL_QRX3301K, M7 = MODEL_QRX3307M, LEAD = AUTO_TYPE_LEAD, AGM = AUTO_TYPE_AGM;
    // One expectation: the rule, its inputs (all run at 12 V without the unit), the step counted
    // from 0, and that step's current and hours.
    struct Edge {
        bool alt;
        int model, type, rate, capacity, step;
        double amps;
        int hours;
    } edges[] = {
        // Standard: the discharge steps at C/rate up to 500 Ah, then 1.1 C / 10 for 10 hours.
        {false, M7, LEAD, 0, 500, 0, 100, 5},       {false, M7, LEAD, 0, 501, 3, 55.11, 10},
        {false, M7, LEAD, 1, 500, 3, 500.0 / 6, 6}, {false, M7, LEAD, 1, 501, 0, 55.11, 10},
        {false, M7, LEAD, 2, 500, 0, 50, 10},       {false, M7, LEAD, 2, 501, 3, 55.11, 10},
        // The charge current's 100 A and the charge time's ninth hour.
        {false, M7, LEAD, 0, 905, 1, 99.55, 8},     {false, M7, LEAD, 0, 910, 4, 100, 8},
        {false, M7, LEAD, 0, 965, 1, 100, 8},       {false, M7, LEAD, 0, 970, 1, 100, 9},
        // Alternative, 30 A model: discharge at C6 and at the other rates.
        {true, K1, LEAD, 0, 180, 0, 30, 7},         {true, K1, LEAD, 0, 185, 4, 20.35, 11},
        {true, K1, LEAD, 0, 270, 0, 29.7, 11},      {true, K1, LEAD, 0, 275, 4, 30, 12},
        {true, K1, LEAD, 1, 330, 0, 29.7, 11},      {true, K1, LEAD, 1, 335, 4, 30, 12},
        // The first charge, by type and rate.
        {true, K1, LEAD, 0, 150, 1, 30, 10},        {true, K1, LEAD, 0, 155, 5, 30, 8},
        {true, K1, AGM, 0, 180, 1, 29.34, 10},      {true, K1, AGM, 0, 185, 5, 30, 9},
        {true, K1, LEAD, 1, 230, 1, 29.9, 10},      {true, K1, LEAD, 1, 235, 5, 30, 9},
        // The third and fourth steps.
        {true, K1, LEAD, 0, 855, 2, 29.925, 4},     {true, K1, LEAD, 0, 860, 2, 30, 4},
        {true, K1, AGM, 1, 950, 2, 29.925, 4},      {true, K1, AGM, 1, 955, 2, 30, 4},
        {true, K1, LEAD, 0, 600, 3, 30, 8},         {true, K1, LEAD, 0, 605, 3, 30, 23},
        {true, K1, LEAD, 1, 665, 3, 29.925, 8},     {true, K1, LEAD, 1, 670, 3, 30, 21},
    };
    for (const Edge& e : edges) {
        const AutoProgram p = e.alt ? ComputeAutoProgramAlt(e.model, e.type, FALSE, e.capacity, 12, e.rate)
                                    : ComputeAutoProgramStd(e.model, e.type, FALSE, e.capacity, 12, e.rate);
        EXPECT_NEAR(p.dCurrent[e.step], e.amps, 1e-9) << e.alt << " " << e.capacity << " step " << e.step + 1;
        EXPECT_EQ(p.nHours[e.step], e.hours) << e.alt << " " << e.capacity << " step " << e.step + 1;
    }
    // With the unit, C/5 up to 200 A.
    EXPECT_EQ(ComputeAutoProgramStd(M7, LEAD, TRUE, 1000, 12, 0).dCurrent[0], 200.0);

    // Voltages below the model's maximum stay, those above are cut to it.
    ExpectSteps(ComputeAutoProgramStd(MODEL_QRX3305L, LEAD, FALSE, 100, 96, 0), {81.6, 115.2, 120, 81.6, 115.2, 120},
                {}, {}, {});
    // At 30 V the 25.5 V discharges stay and every charge voltage is cut to 30.
    ExpectSteps(ComputeAutoProgramStd(MODEL_Z330, AGM, FALSE, 100, 30, 0), {25.5, 30, 30, 25.5, 30, 30}, {}, {}, {});
    // On the 30 A model each charge voltage at 96 V is cut to 110.
    ExpectSteps(ComputeAutoProgramAlt(K1, LEAD, FALSE, 100, 96, 0), {81.6, 110, 110, 110, 81.6, 110}, {}, {}, {});
    ExpectSteps(ComputeAutoProgramAlt(M7, AGM, FALSE, 100, 96, 1), {84, 111.84, 111.6, 115.2, 84, 111.84}, {}, {}, {});
    // Voltages outside the page's 2..96 V are taken as its nearest end.
    EXPECT_NEAR(ComputeAutoProgramStd(M7, LEAD, FALSE, 100, 0, 0).dVoltage[0], 1.7, 1e-9);
    EXPECT_NEAR(ComputeAutoProgramStd(M7, LEAD, FALSE, 100, 2, 0).dVoltage[0], 1.7, 1e-9);
    // 98 V is taken as 96, and the AGM discharge of 0.875 V per volt (10.5 at 12) gives 84.
    EXPECT_NEAR(ComputeAutoProgramAlt(M7, AGM, FALSE, 100, 98, 1).dVoltage[0], 84, 1e-9);
}

// Every input the page can give: the limits the run relies on hold.
TEST(AutoProgramTest, EveryInputStaysWithinTheModelsLimits) {
    // Models 1 to 4, both unit settings, both types, rates 0 to 2, every second voltage and every
    // fifth capacity.
    for (int model = 1; model <= 4; ++model) {
        const ModelLimits limits = GetModelLimits(model);
        for (int unit = 0; unit <= 1; ++unit)
            for (int type = 0; type <= 1; ++type)
                for (int rate = 0; rate <= 2; ++rate)
                    for (int volts = AUTO_VOLTAGE_MIN; volts <= AutoVoltageMax(model); volts += 2)
                        for (int cap = AUTO_CAPACITY_MIN; cap <= AUTO_CAPACITY_MAX; cap += 5)
                            for (int alt = 0; alt <= 1; ++alt) {
                                // The alternative rule is not run with rate 2.
                                if (alt && rate == 2) continue;
                                const AutoProgram p =
                                    alt ? ComputeAutoProgramAlt(model, type, unit, cap, volts, rate)
                                        : ComputeAutoProgramStd(model, type, unit, cap, volts, rate);
                                for (int i = 0; i < 6; ++i) {
                                    // A discharge step with the unit may reach the unit's current;
                                    // every other step may reach only the model's.
                                    const double imax =
                                        p.byDischarge[i] && unit ? AUTO_UNIT_CURRENT : limits.dMaxCurrent;
                                    ASSERT_TRUE(std::isfinite(p.dVoltage[i]) && std::isfinite(p.dCurrent[i]));
                                    ASSERT_LE(p.dVoltage[i], limits.dMaxVoltage);
                                    ASSERT_GT(p.dCurrent[i], 0.0);
                                    ASSERT_LE(p.dCurrent[i], imax)
                                        << model << " " << unit << " " << cap << " " << alt << " step " << i;
                                    ASSERT_GE(p.nHours[i], 1);
                                    ASSERT_TRUE(p.byKind[i] >= 1 && p.byKind[i] <= 9);
                                }
                            }
    }
}

TEST(AutoProgramTest, TheRateCycleFollowsTheLogo) {
    // Outside the alternative logo the rates cycle C5, C6, C10; C20 and unknown values start again
    // at C5.
    EXPECT_EQ(NextAutoRate(AUTO_RATE_C5, 0), AUTO_RATE_C6);
    EXPECT_EQ(NextAutoRate(AUTO_RATE_C6, 1), AUTO_RATE_C10);
    EXPECT_EQ(NextAutoRate(AUTO_RATE_C10, 3), AUTO_RATE_C5);
    EXPECT_EQ(NextAutoRate(AUTO_RATE_C20, 0), AUTO_RATE_C5);  // left over from the other rules
    EXPECT_EQ(NextAutoRate(99, 4), AUTO_RATE_C5);
    // The alternative logo switches between C6 and C20, and C10 goes to C6.
    EXPECT_EQ(NextAutoRate(AUTO_RATE_C6, AUTO_ALT_LOGO), AUTO_RATE_C20);
    EXPECT_EQ(NextAutoRate(AUTO_RATE_C20, AUTO_ALT_LOGO), AUTO_RATE_C6);
    EXPECT_EQ(NextAutoRate(AUTO_RATE_C10, AUTO_ALT_LOGO), AUTO_RATE_C6);
    // From C5, twelve steps on each of logos 0 to 4: C20 comes only on the alternative logo, on
    // every second step.
    for (DWORD logo = 0; logo < 5; ++logo) {
        DWORD rate = AUTO_RATE_C5;
        for (int i = 0; i < 12; ++i) {
            rate = NextAutoRate(rate, logo);
            EXPECT_EQ(rate == AUTO_RATE_C20, logo == AUTO_ALT_LOGO && i % 2 == 1) << logo << " " << i;
        }
    }
}

TEST(AutoProgramTest, StepsFollowTheLogosRulesAndRates) {
    AutoRecord record{12, 100, AUTO_TYPE_LEAD, AUTO_RATE_C20, 0};
    ProgramStep steps[6];
    ComputeAutoSteps(record, MODEL_QRX3307M, 0, FALSE, steps);
    EXPECT_EQ(steps[0].dCurrent, 10.0);  // C20 runs as C10
    EXPECT_EQ(steps[0].dwTime, 10u * 3600u);
    EXPECT_EQ(steps[3].dwDirection, 1u);
    for (const ProgramStep& step : steps) EXPECT_EQ(step.dwEnable, 1u);
    // At C6 with the alternative logo the steps take the alternative rule's layout: 100 / 6 A for
    // 7 hours, the discharge on step 5 rather than step 4, and kind 7 on step 2.
    record.dwRate = AUTO_RATE_C6;
    ComputeAutoSteps(record, MODEL_QRX3307M, AUTO_ALT_LOGO, FALSE, steps);
    EXPECT_NEAR(steps[0].dCurrent, 100.0 / 6, 1e-9);
    EXPECT_EQ(steps[0].dwTime, 7u * 3600u);
    EXPECT_EQ(steps[4].dwDirection, 1u);
    EXPECT_EQ(steps[3].dwDirection, 0u);
    EXPECT_EQ(steps[1].byKind, 7);
}

}  // namespace
