// Statistical process control figures against values worked out independently: the
// means, deviations, sigma within, capability indices and control limits below were
// computed by hand and checked with Python's statistics module, not by this code; the
// subgroup constants are those of the published table (ASTM STP 15D).
#include "quality/QualityStatistics.h"
#include "quality/ToleranceBand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace kvox::quality;

namespace {

constexpr double kTol = 1e-9;

QualityStatistics fed(const std::vector<double>& values, int subgroup = 1, std::size_t window = 0,
                      SpecLimits limits = {})
{
    QualityStatistics q(subgroup, window);
    q.setSpecLimits(limits);
    int64_t t = 1'700'000'000'000;
    for (const double v : values)
        q.add(v, t += 100);
    return q;
}

void expectNear(const std::optional<double>& actual, double expected, const char* what)
{
    ASSERT_TRUE(actual.has_value()) << what;
    EXPECT_NEAR(*actual, expected, kTol) << what;
}

} // namespace

TEST(QualityStatistics, SubgroupConstantsAreThePublishedOnes)
{
    struct Row {
        int n;
        double d2, A2, D3, D4;
    };
    for (const Row& r :
         {Row{2, 1.128, 1.880, 0.0, 3.267}, Row{5, 2.326, 0.577, 0.0, 2.114}, Row{10, 3.078, 0.308, 0.223, 1.777}}) {
        const auto k = subgroupConstants(r.n);
        ASSERT_TRUE(k) << r.n;
        EXPECT_DOUBLE_EQ(k->d2, r.d2) << r.n;
        EXPECT_DOUBLE_EQ(k->A2, r.A2) << r.n;
        EXPECT_DOUBLE_EQ(k->D3, r.D3) << r.n;
        EXPECT_DOUBLE_EQ(k->D4, r.D4) << r.n;
    }
    // A2 = 3 / (d2 sqrt(n)) holds for every row of the table (to its three decimals).
    for (int n = kMinSubgroup; n <= kMaxSubgroup; ++n) {
        const auto k = subgroupConstants(n);
        ASSERT_TRUE(k) << n;
        EXPECT_NEAR(k->A2, 3.0 / (k->d2 * std::sqrt(double(n))), 0.0015) << n;
    }
    EXPECT_FALSE(subgroupConstants(1));
    EXPECT_FALSE(subgroupConstants(11));
}

// Worked data sets: individuals and subgroups of 2, 5 and 10.
TEST(QualityStatistics, WorkedDataSetsGiveTheReferenceFigures)
{
    struct Case {
        const char* name;
        std::vector<double> values;
        int subgroup;
        SpecLimits limits;
        double mean, stddev, meanRange, sigmaWithin, cp, cpk, pp, ppk, ucl, lcl, rUcl, rLcl;
    };
    const std::vector<double> d10 = {0.0, 1.5, 3.0, 3.0, 4.5, 6.0, 6.0, 0.5, 2.0, 2.0, 3.5, 5.0, 5.0, 6.5, 1.0,
                                     1.0, 2.5, 4.0, 4.0, 5.5, 7.0, 0.0, 1.5, 3.0, 3.0, 4.5, 6.0, 6.0, 0.5, 2.0};
    const Case cases[] = {
        {"individuals",
         {10.2, 9.8, 10.1, 10.4, 9.9, 10.0, 10.3, 9.7, 10.1, 10.0},
         1,
         {9.0, 11.0},
         10.05,
         0.21730674684008838,
         1.0 / 3.0,
         0.2955082742316785,
         1.128,
         1.0716,
         1.5339299776947404,
         1.4572334788100023,
         10.936524822695036,
         9.163475177304965,
         1.089,
         0.0},
        {"subgroups of 5",
         {1012, 1015, 1009, 1011, 1013, 1010, 1008, 1014, 1012, 1011,
          1016, 1013, 1011, 1010, 1014, 1009, 1012, 1010, 1013, 1011},
         5,
         {1000, 1025},
         1011.7,
         2.1051315748352692,
         5.5,
         2.3645743766122096,
         1.7621212121212122,
         1.6493454545454609,
         1.9792903761812213,
         1.8526157921056303,
         1014.8735,
         1008.5265,
         11.627,
         0.0},
        {"subgroups of 2",
         {5, 7, 6, 6, 8, 5, 7, 7, 6, 9, 5, 6},
         2,
         {2, 10},
         6.416666666666667,
         1.2401124093721456,
         1.5,
         1.3297872340425534,
         1.0026666666666666,
         0.898222222222222,
         1.0751713499975253,
         0.9631743343727829,
         9.236666666666666,
         3.596666666666667,
         4.9005,
         0.0},
        {"subgroups of 10",
         d10,
         10,
         {-2, 10},
         3.3333333333333335,
         2.102270256148114,
         6.166666666666667,
         2.0034654537578516,
         0.9982702702702702,
         0.8873513513513513,
         0.9513524696222936,
         0.845646639664261,
         5.232666666666667,
         1.434,
         10.958166666666667,
         1.3751666666666666},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QualityStatistics q = fed(c.values, c.subgroup, 0, c.limits);
        const Summary s = q.summary();
        EXPECT_EQ(s.n, c.values.size());
        expectNear(s.mean, c.mean, "mean");
        expectNear(s.stddev, c.stddev, "stddev");
        expectNear(s.meanRange, c.meanRange, "mean range");
        expectNear(s.sigmaWithin, c.sigmaWithin, "sigma within");
        const Capability cap = q.capability();
        expectNear(cap.cp, c.cp, "Cp");
        expectNear(cap.cpk, c.cpk, "Cpk");
        expectNear(cap.pp, c.pp, "Pp");
        expectNear(cap.ppk, c.ppk, "Ppk");
        const auto l = q.limits();
        ASSERT_TRUE(l);
        EXPECT_NEAR(l->upper, c.ucl, kTol);
        EXPECT_NEAR(l->lower, c.lcl, kTol);
        EXPECT_NEAR(l->rangeUpper, c.rUcl, kTol);
        EXPECT_NEAR(l->rangeLower, c.rLcl, kTol);
    }
}

TEST(QualityStatistics, MinimumMaximumAndOutOfToleranceCounts)
{
    const QualityStatistics q = fed({10.2, 9.8, 10.1, 10.4, 9.9, 10.0, 10.3, 9.7, 10.1, 10.0}, 1, 0, {9.8, 10.3});
    const Summary s = q.summary();
    expectNear(s.min, 9.7, "min");
    expectNear(s.max, 10.4, "max");
    // On a limit is inside the tolerance: only 9.7 is below and 10.4 above.
    EXPECT_EQ(q.capability().belowLsl, 1u);
    EXPECT_EQ(q.capability().aboveUsl, 1u);
}

// A window of the last 3 of 1, 2, 3, 10: 2, 3, 10 (mean 5, stddev sqrt(19), MR-bar 4).
TEST(QualityStatistics, WindowKeepsTheLastSamplesOnly)
{
    QualityStatistics q = fed({1, 2, 3, 10}, 1, 3, {std::nullopt, 2.5});
    const Summary s = q.summary();
    EXPECT_EQ(s.n, 3u);
    expectNear(s.mean, 5.0, "mean");
    expectNear(s.min, 2.0, "min");
    expectNear(s.max, 10.0, "max");
    expectNear(s.stddev, std::sqrt(19.0), "stddev");
    expectNear(s.meanRange, 4.0, "MR-bar");
    EXPECT_EQ(q.capability().aboveUsl, 2u); // 3 and 10; the 1 and 2 are inside anyway
    EXPECT_EQ(q.firstIndex(), 1u);

    // A long run through a small window: minimum and maximum follow the window, and the
    // running sums agree with the window's exact figures.
    QualityStatistics r(1, 50);
    for (int i = 0; i < 10000; ++i)
        r.add(1e6 + std::sin(i * 0.37) * 3.0 + (i % 17) * 0.01, i);
    const Summary w = r.summary();
    double sum = 0, mn = 1e300, mx = -1e300;
    for (const double v : r.values()) {
        sum += v;
        mn = std::min(mn, v);
        mx = std::max(mx, v);
    }
    const double mean = sum / 50;
    double m2 = 0;
    for (const double v : r.values())
        m2 += (v - mean) * (v - mean);
    EXPECT_NEAR(*w.mean, mean, 1e-7);
    EXPECT_NEAR(*w.stddev, std::sqrt(m2 / 49), 1e-6);
    EXPECT_EQ(*w.min, mn);
    EXPECT_EQ(*w.max, mx);
}

TEST(QualityStatistics, SubgroupsLeaveTheWindowWhole)
{
    // Subgroups of 2 in a window of 4: after 1..6 the window holds 3, 4, 5, 6 and the
    // subgroups (3, 4) and (5, 6): X-double-bar 4.5, R-bar 1.
    QualityStatistics q = fed({1, 2, 3, 4, 5, 6}, 2, 4);
    Summary s = q.summary();
    EXPECT_EQ(s.subgroups, 2u);
    expectNear(s.grandMean, 4.5, "X-double-bar");
    expectNear(s.meanRange, 1.0, "R-bar");
    // One more sample pushes 3 out, and with it the subgroup (3, 4).
    q.add(20, 0);
    s = q.summary();
    EXPECT_EQ(s.subgroups, 1u);
    expectNear(s.grandMean, 5.5, "X-double-bar");
}

// Undefined figures are absent, never inf or nan.
TEST(QualityStatistics, OneSampleAndConstantDataGiveAbsentFigures)
{
    const QualityStatistics empty = fed({}, 1, 0, {0, 10});
    EXPECT_FALSE(empty.summary().mean);
    EXPECT_FALSE(empty.capability().cpk);
    EXPECT_FALSE(empty.limits());

    const QualityStatistics one = fed({5.0}, 1, 0, {0, 10});
    Summary s = one.summary();
    expectNear(s.mean, 5.0, "mean");
    EXPECT_FALSE(s.stddev);
    EXPECT_FALSE(s.sigmaWithin);
    Capability c = one.capability();
    EXPECT_FALSE(c.cp || c.cpk || c.pp || c.ppk);

    const QualityStatistics constant = fed({5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, 1, 0, {0, 10});
    s = constant.summary();
    expectNear(s.stddev, 0.0, "stddev");
    expectNear(s.sigmaWithin, 0.0, "sigma within");
    c = constant.capability();
    EXPECT_FALSE(c.cp || c.cpk || c.pp || c.ppk);
    EXPECT_TRUE(constant.violations().empty());

    // A missing limit: Cp and Pp need both, Cpk and Ppk take the one present.
    const QualityStatistics upperOnly =
        fed({10.2, 9.8, 10.1, 10.4, 9.9, 10.0, 10.3, 9.7, 10.1, 10.0}, 1, 0, {std::nullopt, 11.0});
    c = upperOnly.capability();
    EXPECT_FALSE(c.cp);
    EXPECT_FALSE(c.pp);
    expectNear(c.cpk, (11.0 - 10.05) / (3 * 0.2955082742316785), "Cpu");
    expectNear(c.ppk, (11.0 - 10.05) / (3 * 0.21730674684008838), "Ppu");
    const QualityStatistics none = fed({1, 2, 3}, 1, 0, {});
    c = none.capability();
    EXPECT_FALSE(c.cp || c.cpk || c.pp || c.ppk);
}

// Each rule on a chart with centre 0 and sigma 1, marked on the point that completes it.
TEST(QualityStatistics, WesternElectricRulesMarkThePointThatCompletesThePattern)
{
    struct Case {
        const char* name;
        std::vector<double> points;
        std::vector<std::pair<int, std::size_t>> hits; ///< (rule, point)
    };
    const Case cases[] = {
        {"rule 1 above", {0.5, 3.5}, {{1, 1}}},
        {"rule 1 below", {-3.01}, {{1, 0}}},
        {"3 sigma exactly is not beyond", {3.0}, {}},
        {"rule 2", {2.5, 0.0, 2.5}, {{2, 2}}},
        {"rule 2 needs one side", {2.5, -2.5, 0.0}, {}},
        {"rule 2 and rule 1", {2.5, 3.5}, {{1, 1}, {2, 1}}},
        {"rule 3", {1.5, 1.5, 0.0, 1.5, 1.5}, {{3, 4}}},
        {"rule 3 needs four of five", {1.5, 0.0, 1.5, 0.0, 1.5}, {}},
        {"rule 4 at eight", std::vector<double>(8, 0.5), {{4, 7}}},
        {"rule 4 run of ten", std::vector<double>(10, -0.5), {{4, 7}, {4, 8}, {4, 9}}},
        {"centre line breaks a run", {0.5, 0.5, 0.5, 0.5, 0, 0.5, 0.5, 0.5, 0.5}, {}},
    };
    const ControlLimits limits{0.0, -3.0, 3.0, 1.0, 1.0, 0.0, 3.267};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RuleChecker rules;
        std::vector<std::pair<int, std::size_t>> hits;
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            const unsigned r = rules.check(c.points[i], limits);
            for (int k = 1; k <= 4; ++k)
                if (r & (1u << (k - 1)))
                    hits.emplace_back(k, i);
        }
        EXPECT_EQ(hits, c.hits);
    }
}

// Frozen limits (phase II) stay while new samples arrive; a violation carries its sample
// index and time.
TEST(QualityStatistics, FrozenLimitsAndViolationsWithIndexAndTime)
{
    QualityStatistics q = fed({10.2, 9.8, 10.1, 10.4, 9.9, 10.0, 10.3, 9.7, 10.1, 10.0});
    EXPECT_TRUE(q.violations().empty());
    q.freezeLimits();
    ASSERT_TRUE(q.limitsFrozen());
    const ControlLimits frozen = *q.limits();
    EXPECT_NEAR(frozen.upper, 10.936524822695036, kTol);
    // (11.0 - 10.05) / 0.29551 = 3.21 sigma: rule 1.
    q.add(11.0, 1'700'000'123'456);
    EXPECT_EQ(*q.limits(), frozen);
    ASSERT_EQ(q.violations().size(), 1u);
    EXPECT_EQ(q.violations().front(), (Violation{1, 10, 1'700'000'123'456, 11.0}));
    EXPECT_EQ(q.ruleCounts()[0], 1u);
    // Phase I again: the limits now include the new sample.
    q.unfreezeLimits();
    EXPECT_NE(*q.limits(), frozen);
    q.reset();
    EXPECT_EQ(q.summary().n, 0u);
    EXPECT_TRUE(q.violations().empty());
    EXPECT_FALSE(q.limitsFrozen());
}

TEST(QualityStatistics, ViolationsLeaveWithTheirSamples)
{
    QualityStatistics q(1, 20);
    for (int i = 0; i < 20; ++i)
        q.add(i % 2 ? 1.0 : -1.0, i);
    q.freezeLimits(); // centre 0, sigma 2 / 1.128
    q.add(50, 20);    // rule 1
    EXPECT_EQ(q.ruleCounts()[0], 1u);
    for (int i = 0; i < 19; ++i)
        q.add(i % 2 ? 1.0 : -1.0, 21 + i);
    EXPECT_EQ(q.ruleCounts()[0], 1u);
    q.add(1.0, 40); // the 50 leaves the window
    EXPECT_EQ(q.ruleCounts()[0], 0u);
    EXPECT_TRUE(q.violations().empty());
}

TEST(ToleranceBand, DefaultsFromTheParameterRecord)
{
    kvox::measure::ParameterRecord p = kvox::measure::ParameterRecord::startValues();
    p[kvox::measure::kTeachValue] = 500;
    p[kvox::measure::kLowerTolerance] = 20;
    p[kvox::measure::kUpperTolerance] = 30;
    kvox::calibration::CalibrationRecord c;
    c.UmSlopeX16384 = 130048; // 7.9375 um per pixel
    c.UmOffset = 1000;

    SpecLimits px = toleranceBand(p, c, ValueKind::Pixel);
    EXPECT_EQ(px, (SpecLimits{480.0, 530.0}));
    // 480 x 7.9375 + 1000 = 4810, 530 x 7.9375 + 1000 = 5206.875.
    EXPECT_EQ(toleranceBand(p, c, ValueKind::Micrometre), (SpecLimits{4810.0, 5206.875}));
    // Relative measurement: around 0, without the offset.
    p[kvox::measure::kMeasureMode] = 1;
    EXPECT_EQ(toleranceBand(p, c, ValueKind::Micrometre), (SpecLimits{-158.75, 238.125}));
    // A negative slope keeps LSL below USL.
    p[kvox::measure::kMeasureMode] = 0;
    c.UmSlopeX16384 = -16384;
    c.UmOffset = 0;
    EXPECT_EQ(toleranceBand(p, c, ValueKind::Micrometre), (SpecLimits{-530.0, -480.0}));

    EXPECT_EQ(kindOfColumn(QStringLiteral("M-VALUE")), ValueKind::Pixel);
    EXPECT_EQ(kindOfColumn(QStringLiteral("M-VAL[um]")), ValueKind::Micrometre);
    EXPECT_FALSE(kindOfColumn(QStringLiteral("E-LEFT")));
}

#include "quality/Histogram.h"

// Bins over values and limits; the curve's peak is n x width / (sd sqrt(2 pi)).
TEST(QualityHistogram, BinsCurveAndCpkGrades)
{
    const QualityStatistics q = fed({1, 2, 2, 3, 3, 3, 4}, 1, 0, {0.0, 8.0});
    const Histogram h = histogram(q.values(), q.summary(), q.specLimits(), 8, 81);
    EXPECT_DOUBLE_EQ(h.lower, 0.0);
    EXPECT_DOUBLE_EQ(h.width, 1.0);
    EXPECT_EQ(h.counts, (std::vector<std::size_t>{0, 1, 2, 3, 1, 0, 0, 0}));
    ASSERT_EQ(h.curveY.size(), 81u);
    // Mean 18/7, sd sqrt(40/49 x 7/6) = 0.9759; the curve at x = 2.6 (point 26) is near its peak.
    const double sd = std::sqrt((1 + 4 + 4 + 9 + 9 + 9 + 16 - 18.0 * 18.0 / 7) / 6);
    const double peak = 7 * 1.0 / (sd * std::sqrt(2 * 3.141592653589793));
    EXPECT_NEAR(*std::max_element(h.curveY.begin(), h.curveY.end()), peak, peak * 0.001);

    EXPECT_EQ(gradeCpk(std::nullopt), CpkGrade::None);
    EXPECT_EQ(gradeCpk(1.33), CpkGrade::Green);
    EXPECT_EQ(gradeCpk(1.3299), CpkGrade::Amber);
    EXPECT_EQ(gradeCpk(1.0), CpkGrade::Amber);
    EXPECT_EQ(gradeCpk(0.999), CpkGrade::Red);
}

#include "quality/QualityAlarm.h"

// The alarm comes on after the delay, once; acknowledged it stays off while the fault
// lasts and comes on again after a good sample and a new fault.
TEST(QualityAlarm, DelayOnceAcknowledgeAndDetail)
{
    QualityStatistics q;
    q.setSpecLimits({0.0, 10.0});
    QualityAlarm alarm;
    alarm.setDelay(3);
    int64_t t = 1'700'000'000'000;
    auto feed = [&](double v) {
        q.add(v, t += 1000);
        return alarm.update(q, v, t);
    };
    EXPECT_FALSE(feed(5));
    EXPECT_FALSE(feed(11));
    EXPECT_FALSE(feed(12));
    EXPECT_FALSE(feed(5)); // the run is broken
    EXPECT_FALSE(feed(11));
    EXPECT_FALSE(feed(11));
    const auto on = feed(-1); // third in a row: below LSL
    ASSERT_TRUE(on);
    EXPECT_EQ(on->rule, 0);
    EXPECT_EQ(on->index, 6u);
    EXPECT_EQ(on->value, -1.0);
    EXPECT_TRUE(alarm.active());
    EXPECT_FALSE(feed(11)); // already on: no second event
    alarm.acknowledge();
    EXPECT_FALSE(alarm.active());
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(feed(11)); // the same fault: no chatter
    EXPECT_FALSE(feed(5));
    EXPECT_FALSE(feed(11));
    EXPECT_FALSE(feed(11));
    EXPECT_TRUE(feed(11));

    const AlarmEvent e{1, 11.5, {9.0, 11.0}, ControlLimits{10.05, 9.25, 10.85, 0.27, 0, 0, 0}, 10, 1'700'000'123'456};
    EXPECT_EQ(alarmDetail(e), QStringLiteral("rule=1 value=11.5 lsl=9 usl=11 lcl=9.25 ucl=10.85 sample=11 "
                                             "sample_time=2023-11-14T22:15:23.456Z"));
}

TEST(QualityAlarm, ARuleViolationAlarms)
{
    QualityStatistics q;
    for (const double v : {10.2, 9.8, 10.1, 10.4, 9.9, 10.0, 10.3, 9.7, 10.1, 10.0})
        q.add(v, 0);
    q.freezeLimits();
    QualityAlarm alarm;
    q.add(11.0, 5);
    const auto e = alarm.update(q, 11.0, 5);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->rule, 1);
    EXPECT_EQ(e->index, 10u);
}

#include "quality/QualityReportText.h"

TEST(QualityReport, ChartsFitOnTheirPage)
{
    // Page 1000 x 1400, gap 20. Worked by hand: at the page's width the charts are
    // 500, 500 and 250 high (2:1, 2:1, 4:1), 1250 + 40 = 1290 <= 1400: drawn as they are.
    // Twice as tall (1:1, 1:1, 2:1): 1000 + 1000 + 500 = 2500 for 1400 - 40 = 1360 of room,
    // factor 0.544: 544 wide, 544, 544 and 272 high, tops 0, 564, 1128; the last ends at 1400.
    struct Case {
        const char* name;
        std::vector<QSize> charts;
        std::vector<QRect> expected;
    };
    const Case cases[] = {
        {"fits", {{800, 400}, {800, 400}, {800, 200}}, {{0, 0, 1000, 500}, {0, 520, 1000, 500}, {0, 1040, 1000, 250}}},
        {"scaled down alike",
         {{400, 400}, {400, 400}, {400, 200}},
         {{0, 0, 544, 544}, {0, 564, 544, 544}, {0, 1128, 544, 272}}},
        {"an empty chart takes no room", {{800, 400}, {}, {800, 200}}, {{0, 0, 1000, 500}, {}, {0, 520, 1000, 250}}},
        {"nothing to draw", {{}, {}}, {{}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<QRect> got = kvox::quality::chartPageLayout(c.charts, QSize(1000, 1400), 20);
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i], c.expected[i]) << "chart " << i;
            EXPECT_LE(got[i].bottom(), 1399) << "chart " << i << " ends on the page";
        }
    }
}
