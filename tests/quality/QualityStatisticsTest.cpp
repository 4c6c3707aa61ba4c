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
        EXPECT_NEAR(k->A2, r.A2, 0.001) << r.n; // the table's A2 to its last decimal
        EXPECT_DOUBLE_EQ(k->D3, r.D3) << r.n;
        EXPECT_DOUBLE_EQ(k->D4, r.D4) << r.n;
    }
    // A2 is 3 / (d2 sqrt(n)) unrounded (1.880603 for n = 2), so that the drawn X-bar limits
    // and the zone of rule 1 are one line.
    for (int n = kMinSubgroup; n <= kMaxSubgroup; ++n) {
        const auto k = subgroupConstants(n);
        ASSERT_TRUE(k) << n;
        EXPECT_DOUBLE_EQ(k->A2, 3.0 / (k->d2 * std::sqrt(double(n)))) << n;
    }
    EXPECT_NEAR(subgroupConstants(2)->A2, 1.8806031, 1e-7);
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
         1014.8724094263755,
         1008.5275905736246,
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
         9.237571378847043,
         3.595761954486291,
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
         5.233987547534602,
         1.4326791191320656,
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

// A violation leaves with its point: a single value when it leaves the window, a subgroup
// when its first sample does (the violation carries the subgroup's last index).
TEST(QualityStatistics, ViolationsLeaveWithTheirSamples)
{
    for (const int n : {1, 2, 5}) {
        SCOPED_TRACE(n);
        const std::size_t window = 20 * static_cast<std::size_t>(n);
        QualityStatistics q(n, window);
        int64_t i = 0;
        auto alternate = [&] {
            q.add(i % 2 ? 1.0 : -1.0, i);
            ++i;
        };
        while (i < static_cast<int64_t>(window))
            alternate();
        q.freezeLimits(); // centre 0 (+-0.2 for n = 5), no point beyond 1 sigma
        for (int k = 0; k < n; ++k, ++i)
            q.add(50, i); // rule 1
        EXPECT_EQ(q.ruleCounts()[0], 1u);
        while (i < 2 * static_cast<int64_t>(window))
            alternate();
        EXPECT_EQ(q.ruleCounts()[0], 1u) << "the first 50 is the oldest sample in the window";
        alternate(); // the first 50 leaves the window
        EXPECT_EQ(q.ruleCounts()[0], 0u);
        EXPECT_TRUE(q.violations().empty());
    }
}

// The band is the one the main panel shows (measure::evaluate), in every "Hardware-Mode":
// set-point S from SetpointPixel ("Measure-Mode" 0) or the frame's teach value (1), the
// record's tolerances or ("Hardware-Mode" 1 and 3) the frame's sensor tolerance.
TEST(ToleranceBand, TheMainPanelsBandInEveryHardwareMode)
{
    using namespace kvox::measure;
    ParameterRecord p = ParameterRecord::startValues();
    p[kTeachValue] = 3072;
    p[kLowerTolerance] = 100;
    p[kUpperTolerance] = 120;
    MeasurementValues frame;
    frame.TeachValue = 3440;
    frame.SensorTolerance = 300;
    kvox::calibration::CalibrationRecord c;
    c.UmSlopeX16384 = 130048; // 7.9375 um per pixel
    c.UmOffset = 1000;
    struct Case {
        int hardwareMode, measureMode;
        SpecLimits pixel, micrometre;
    };
    // S 2000 (SetpointPixel) or 3440 (teach value of the frame); tolerances 100/120 or 300.
    const Case cases[] = {
        {0, 0, {1900.0, 2120.0}, {1900 * 7.9375 + 1000, 2120 * 7.9375 + 1000}},
        {1, 0, {1700.0, 2300.0}, {1700 * 7.9375 + 1000, 2300 * 7.9375 + 1000}},
        {2, 1, {3340.0, 3560.0}, {-100 * 7.9375, 120 * 7.9375}},
        {3, 1, {3140.0, 3740.0}, {-300 * 7.9375, 300 * 7.9375}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.hardwareMode);
        p[kHardwareMode] = uint16_t(k.hardwareMode);
        p[kMeasureMode] = uint16_t(k.measureMode);
        const BandSource source{frame, p, c, 2000, 6144};
        EXPECT_EQ(toleranceBand(source, ValueKind::Pixel), k.pixel);
        EXPECT_EQ(toleranceBand(source, ValueKind::Micrometre), k.micrometre);
        const Evaluation e = evaluate(frame, p, 2000, 6144);
        EXPECT_EQ(toleranceBand(source, ValueKind::Pixel), (SpecLimits{double(e.lower), double(e.upper)}));
    }
    // Limited to the line as the main panel limits it.
    p[kHardwareMode] = 1;
    p[kMeasureMode] = 0;
    EXPECT_EQ(toleranceBand({frame, p, c, 6000, 6144}, ValueKind::Pixel), (SpecLimits{5700.0, 6143.0}));
    // A negative slope keeps LSL below USL.
    c.UmSlopeX16384 = -16384;
    c.UmOffset = 0;
    EXPECT_EQ(toleranceBand({frame, p, c, 2000, 6144}, ValueKind::Micrometre), (SpecLimits{-2300.0, -1700.0}));

    EXPECT_EQ(kindOfColumn(QStringLiteral("M-VALUE")), ValueKind::Pixel);
    EXPECT_EQ(kindOfColumn(QStringLiteral("M-VAL[um]")), ValueKind::Micrometre);
    EXPECT_FALSE(kindOfColumn(QStringLiteral("E-LEFT")));
}

// Own limits keep their meaning when the value changes unit: the same positions through
// the slope (and offset, or relative to S in "Measure-Mode" 1), and back again.
TEST(ToleranceBand, LimitsConvertBetweenPixelAndMicrometre)
{
    using namespace kvox::measure;
    ParameterRecord p = ParameterRecord::startValues();
    MeasurementValues frame;
    frame.TeachValue = 3440;
    kvox::calibration::CalibrationRecord c;
    c.UmSlopeX16384 = 130048; // 7.9375
    c.UmOffset = 1000;
    const SpecLimits px{3000.0, 3600.0};
    p[kMeasureMode] = 0;
    const BandSource absolute{frame, p, c, 2000, 6144};
    const auto um = convertLimits(px, ValueKind::Pixel, ValueKind::Micrometre, absolute);
    ASSERT_TRUE(um);
    EXPECT_EQ(*um, (SpecLimits{3000 * 7.9375 + 1000, 3600 * 7.9375 + 1000}));
    EXPECT_EQ(convertLimits(*um, ValueKind::Micrometre, ValueKind::Pixel, absolute), px);
    p[kMeasureMode] = 1; // relative to the frame's teach value 3440
    const BandSource relative{frame, p, c, 2000, 6144};
    EXPECT_EQ(convertLimits(px, ValueKind::Pixel, ValueKind::Micrometre, relative),
              (SpecLimits{-440 * 7.9375, 160 * 7.9375}));
    EXPECT_EQ(convertLimits(px, ValueKind::Pixel, ValueKind::Pixel, relative), px);
    c.UmSlopeX16384 = 0;
    EXPECT_FALSE(convertLimits(px, ValueKind::Micrometre, ValueKind::Pixel, {frame, p, c, 2000, 6144}));
}

// Values that are no measurements are refused at the entry and counted; the figures stay
// those of the values taken.
TEST(QualityStatistics, NonFiniteAndHugeValuesAreRefusedAndCounted)
{
    QualityStatistics q(1, 0);
    q.setSpecLimits({0.0, 10.0});
    for (const double v : {1.0, std::nan(""), 2.0, HUGE_VAL, -HUGE_VAL, 1e200, -1e200, 3.0, 4.0})
        q.add(v, 0);
    EXPECT_EQ(q.refused(), 5u);
    EXPECT_TRUE(q.pointCompleted());
    q.add(std::nan(""), 0);
    EXPECT_FALSE(q.pointCompleted());
    q.add(2.5, 0);
    EXPECT_TRUE(q.pointCompleted());
    const Summary s = q.summary();
    EXPECT_EQ(s.n, 5u);
    expectNear(s.mean, 2.5, "mean");
    expectNear(s.max, 4.0, "max");
    expectNear(s.stddev, std::sqrt(5.0 / 4), "stddev");
    const Capability c = q.capability();
    ASSERT_TRUE(c.pp);
    EXPECT_TRUE(std::isfinite(*c.pp));
    EXPECT_FALSE(q.add(std::nan(""), 0));
    EXPECT_EQ(q.refused(), 7u);
    q.reset();
    EXPECT_EQ(q.refused(), 0u);
}

// The drawn X-bar (or X) limits and the zone of rule 1 are one line: a point just beyond
// the drawn UCL or LCL is marked, one just inside is not.
TEST(QualityStatistics, DrawnLimitsAndRuleOneAreOneLine)
{
    for (const int n : {1, 2, 5}) {
        SCOPED_TRACE(n);
        QualityStatistics q(n, 0);
        for (int i = 0; i < 40; ++i)
            q.add(i % 2 ? 10.5 : 9.5, 0);
        q.freezeLimits();
        const ControlLimits l = *q.limits();
        EXPECT_NEAR(l.upper - l.centre, kControlSigmas * l.sigma, 1e-12);
        const double eps = 1e-6 * l.sigma;
        // A subgroup whose mean is x: n equal values; the count of rule 1 after it.
        auto point = [&](double x) {
            for (int i = 0; i < n; ++i)
                q.add(x, 0);
            return q.ruleCounts()[0];
        };
        const std::size_t before = q.ruleCounts()[0];
        EXPECT_EQ(point(l.upper - eps), before) << "inside the drawn UCL";
        EXPECT_EQ(point(l.centre), before);
        EXPECT_EQ(point(l.upper + eps), before + 1) << "just past the drawn UCL";
        EXPECT_EQ(point(l.lower - eps), before + 2) << "just past the drawn LCL";
    }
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
    // Not in statistical control: never green, whatever the figure.
    EXPECT_EQ(gradeCpk(28.98, false), CpkGrade::NotInControl);
    EXPECT_EQ(gradeCpk(std::nullopt, false), CpkGrade::None);
}

#include "quality/QualityFigures.h"

// A rule violation in the window: the process is not in statistical control and the
// capability figures are said to be not meaningful; the page's table leads with the limits.
TEST(QualityFigures, OutOfControlIsSaidAndLimitsLeadThePageTable)
{
    QualityStatistics q = fed({10.2, 9.8, 10.1, 10.4, 9.9, 10.0, 10.3, 9.7, 10.1, 10.0}, 1, 0, {0.0, 100.0});
    EXPECT_TRUE(q.inStatisticalControl());
    EXPECT_EQ(capabilityText(q), QStringLiteral("Cpk 11.34"));
    q.freezeLimits();
    q.add(11.0, 0); // rule 1
    EXPECT_FALSE(q.inStatisticalControl());
    EXPECT_TRUE(capabilityText(q).startsWith(QStringLiteral("Not in statistical control (1 violations)")))
        << capabilityText(q).toStdString();
    EXPECT_TRUE(controlStateText(q).contains(QStringLiteral("not meaningful")));
    const auto rows = pageFigures(q);
    std::vector<std::string_view> keys;
    for (const Figure& f : rows)
        keys.push_back(f.key);
    ASSERT_GE(keys.size(), 6u);
    EXPECT_EQ(std::vector<std::string_view>(keys.begin(), keys.begin() + 6),
              (std::vector<std::string_view>{"lsl", "usl", "ucl", "cl", "lcl", "n"}));
    EXPECT_EQ(keys.back(), "refused");
    EXPECT_EQ(rows[0].value, 0.0);
    EXPECT_EQ(rows[1].value, 100.0);
    EXPECT_EQ(rows[2].value, q.limits()->upper);
    EXPECT_EQ(rows[3].value, q.limits()->centre);
    EXPECT_EQ(rows[4].value, q.limits()->lower);
}

#include "quality/QualityAlarm.h"

namespace {

/// Feeds `q` and `alarm` as the page does; returns the event, if one came.
struct AlarmFeed {
    QualityStatistics& q;
    QualityAlarm& alarm;
    int64_t t = 1'700'000'000'000;
    std::optional<AlarmEvent> operator()(double v)
    {
        q.add(v, t += 1000);
        return alarm.update(q, v, t);
    }
};

} // namespace

// The states of ISA-18.2: an alarm after the delay, flashing (Unacknowledged) until ACK,
// then steady (Acknowledged) while the cause lasts; cleared after as many good points; a
// fault that comes back is a new alarm with a new event. Cleared before ACK it waits for
// ACK (ReturnedUnacknowledged).
TEST(QualityAlarm, StatesAcknowledgeClearAndComeBack)
{
    // Limits frozen wide around 8 (sigma 14.2), so that no control rule fires: the
    // tolerance limits alone make samples alarm.
    QualityStatistics q;
    for (int i = 0; i < 10; ++i)
        q.add(i % 2 ? 16.0 : 0.0, 0);
    q.freezeLimits();
    q.setSpecLimits({0.0, 10.0});
    QualityAlarm alarm;
    alarm.setDelay(3);
    AlarmFeed feed{q, alarm};
    EXPECT_FALSE(feed(5));
    EXPECT_FALSE(feed(11));
    EXPECT_FALSE(feed(12));
    EXPECT_FALSE(feed(5)); // the run is broken
    EXPECT_FALSE(feed(11));
    EXPECT_FALSE(feed(11));
    const auto on = feed(-1); // third in a row: below LSL
    ASSERT_TRUE(on);
    EXPECT_EQ(on->rule, 0);
    EXPECT_EQ(on->index, 16u);
    EXPECT_EQ(on->value, -1.0);
    EXPECT_EQ(alarm.state(), AlarmState::Unacknowledged);
    EXPECT_FALSE(feed(11)); // already on: no second event
    alarm.acknowledge();
    EXPECT_EQ(alarm.state(), AlarmState::Acknowledged);
    EXPECT_TRUE(alarm.active());
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(feed(11)); // the same fault: steady, no chatter
    EXPECT_EQ(alarm.state(), AlarmState::Acknowledged);
    EXPECT_FALSE(feed(5));
    EXPECT_FALSE(feed(5));
    EXPECT_EQ(alarm.state(), AlarmState::Acknowledged); // two good points of three
    EXPECT_FALSE(feed(11));                             // breaks the good run
    EXPECT_FALSE(feed(5));
    EXPECT_FALSE(feed(5));
    EXPECT_FALSE(feed(5));
    EXPECT_EQ(alarm.state(), AlarmState::Normal); // cleared
    EXPECT_FALSE(feed(11));
    EXPECT_FALSE(feed(11));
    EXPECT_TRUE(feed(11)); // the fault is back: a new alarm
    EXPECT_EQ(alarm.state(), AlarmState::Unacknowledged);
    EXPECT_FALSE(feed(5));
    EXPECT_FALSE(feed(5));
    EXPECT_FALSE(feed(5));
    EXPECT_EQ(alarm.state(), AlarmState::ReturnedUnacknowledged);
    EXPECT_TRUE(alarm.awaitsAcknowledge());
    EXPECT_FALSE(alarm.active());
    alarm.acknowledge();
    EXPECT_EQ(alarm.state(), AlarmState::Normal);
    EXPECT_FALSE(alarm.awaitsAcknowledge());
    EXPECT_TRUE(q.violations().empty()); // the tolerance limits alone
}

TEST(QualityAlarm, ARuleViolationAlarmsWithItsFields)
{
    QualityStatistics q;
    for (const double v : {10.2, 9.8, 10.1, 10.4, 9.9, 10.0, 10.3, 9.7, 10.1, 10.0})
        q.add(v, 0);
    q.freezeLimits();
    q.setSpecLimits({std::nullopt, 12.0});
    QualityAlarm alarm;
    q.add(11.0, 5);
    const auto e = alarm.update(q, 11.0, 5);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->rule, 1);
    EXPECT_EQ(e->index, 10u);
    const auto fields = alarmFields(*e);
    std::vector<std::string> keys;
    for (const auto& [key, value] : fields)
        keys.emplace_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"rule", "value", "lsl", "usl", "ucl", "lcl", "sample"}));
    EXPECT_EQ(fields[0].second, 1.0);
    EXPECT_EQ(fields[1].second, 11.0);
    EXPECT_FALSE(fields[2].second); // no LSL
    EXPECT_EQ(fields[3].second, 12.0);
    EXPECT_NEAR(*fields[4].second, 10.936524822695036, kTol);
    EXPECT_NEAR(*fields[5].second, 9.163475177304965, kTol);
    EXPECT_EQ(fields[6].second, 11.0);
}

// A point that completes several patterns at once alarms under the lowest of their rules.
TEST(QualityAlarm, TheLowestRuleOfAPointNamesTheAlarm)
{
    QualityStatistics q;
    for (const double v : {10.2, 9.8, 10.1, 10.4, 9.9, 10.0, 10.3, 9.7, 10.1, 10.0})
        q.add(v, 0);
    q.freezeLimits(); // centre 10.05, sigma 0.2955
    QualityAlarm alarm;
    AlarmFeed feed{q, alarm};
    EXPECT_FALSE(feed(10.8));  // 2.5 sigma: no rule yet
    const auto e = feed(11.2); // 3.9 sigma: rule 1, and the second of three beyond 2 sigma: rule 2
    ASSERT_TRUE(e);
    std::vector<int> marked;
    for (const Violation& v : q.violations())
        if (v.index == e->index)
            marked.push_back(v.rule);
    EXPECT_EQ(marked, (std::vector<int>{1, 2}));
    EXPECT_EQ(e->rule, 1);
    EXPECT_EQ(e->value, 11.2);
}

// With subgroups the delay counts subgroups, the points the rules judge: two subgroups of
// five beyond 3 sigma in a row raise the alarm with ALARM DELAY 2 (the samples in between
// are no good points), and a sample outside the limits makes its subgroup alarm.
TEST(QualityAlarm, DelayCountsSubgroups)
{
    QualityStatistics q(5);
    QualityAlarm alarm;
    alarm.setDelay(2);
    AlarmFeed feed{q, alarm};
    for (int i = 0; i < 50; ++i)
        EXPECT_FALSE(feed(10.0 + (i % 2 ? 0.5 : -0.5)));
    q.freezeLimits(); // centre 10, R-bar 1
    std::vector<std::size_t> events;
    for (int g = 0; g < 2; ++g)
        for (int i = 0; i < 5; ++i)
            if (feed(20.0 + i % 2))
                events.push_back(q.nextIndex() - 1);
    EXPECT_EQ(events, (std::vector<std::size_t>{59})); // the second subgroup's last sample
    EXPECT_EQ(alarm.state(), AlarmState::Unacknowledged);

    QualityStatistics t(5);
    t.setSpecLimits({0.0, 100.0});
    QualityAlarm tolerance;
    tolerance.setDelay(2);
    AlarmFeed feedT{t, tolerance};
    std::optional<AlarmEvent> last;
    for (const double v : {50.0, 50.0, 101.0, 50.0, 50.0, 50.0, 50.0, 50.0, 50.0, 102.5})
        if (auto e = feedT(v))
            last = e;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->rule, 0);
    EXPECT_EQ(last->value, 102.5);
    EXPECT_EQ(last->index, 9u);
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
