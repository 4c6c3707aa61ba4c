// Tests of the roll graph's history and per-frame computation. Expected values are typed in from
// the product documentation (worked by hand where a number is derived).

#include "measure/RollGraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <string>

using namespace kvox::measure;
using kvox::calibration::CalibrationRecord;
using kvox::hardware::ModelValues;

namespace {

// The pixel count in every RollGraphInputs. The top limit 6143 in the zoom table is one below it.
constexpr int kPixels = 6144;

ParameterRecord record(uint16_t tolUp, uint16_t tolLo, uint16_t hardwareMode = 0)
{
    // Hardware-Mode picks the tolerance source. MeasureMode 0 keeps the set-point from the inputs,
    // and AnalogOutMode 0 makes both auxiliary traces copy MValue, as the AuxTraces table shows.
    ParameterRecord r = ParameterRecord::startValues();
    r[kHardwareMode] = hardwareMode;
    r[kMeasureMode] = 0;
    r[kUpperTolerance] = tolUp;
    r[kLowerTolerance] = tolLo;
    r[kAnalogOutMode] = 0;
    return r;
}

/// 48.768 mm over 6144 pixels: 0.0079375 mm per pixel.
ModelValues model()
{
    ModelValues m;
    m.RangeMm = 48.768;
    m.MmPerPixel = 48.768 / 6144.0;
    // MmDecimals reappears as the y precision in millimetre mode.
    m.MmDecimals = 2;
    return m;
}

CalibrationRecord slope130048()
{
    CalibrationRecord c;
    // 130048 / 16384 = 7.9375 µm, which agrees with the model's MmPerPixel.
    c.UmSlopeX16384 = 130048; // 0.0079375 mm per pixel
    return c;
}

RollGraphInputs inputs(int16_t setpointPixel, bool mm = false, bool zoom = true)
{
    RollGraphInputs in;
    in.pixelCount = kPixels;
    // setpointPixel is S in the expected limits: upper S + UpperTolerance, lower S −
    // LowerTolerance.
    in.setpointPixel = setpointPixel;
    in.millimetreMode = mm;
    in.zoom = zoom;
    return in;
}

MeasurementValues frame(uint16_t mValue, uint16_t sensorTolerance = 0)
{
    MeasurementValues f;
    f.MValue = mValue;
    f.SensorTolerance = sensorTolerance;
    return f;
}

} // namespace

// ---- History ----------------------------------------------------------------------------------

TEST(RollBuffer, StartsAtZeroAndDropsTheOldestPoint)
{
    // The buffer starts full of zero points. Its values are flat, six traces per point, so point p
    // trace t sits at index p × 6 + t; for example, point 99 starts at 594.
    RollBuffer b;
    for (double v : b.values())
        EXPECT_EQ(v, 0.0);
    for (int k = 1; k <= 101; ++k) {
        const double x = k;
        b.push({x, x + 0.1, x + 0.2, x + 0.3, x + 0.4, x + 0.5});
    }
    // Point 1 dropped out: the oldest is point 2, the newest point 101 at 594 … 599.
    EXPECT_EQ(b.at(0, 0), 2.0);
    EXPECT_EQ(b.at(0, 5), 2.5);
    EXPECT_EQ(b.at(99, 0), 101.0);
    EXPECT_EQ(b.values()[594], 101.0);
    EXPECT_EQ(b.values()[599], 101.5);
    EXPECT_EQ(b.values()[0], 2.0);
}

TEST(RollBuffer, HistoryContinuesAcrossRunsAndUnits)
{
    RollBuffer b;
    const ParameterRecord r = record(100, 50);
    UpdateRollGraph(b, frame(1000), r, model(), slope130048(), inputs(1000, false)); // a first RUN
    UpdateRollGraph(b, frame(1000), r, model(), slope130048(), inputs(1000, true));  // switched to mm
    // The older point keeps its pixels, the new one is in millimetres.
    EXPECT_EQ(b.at(98, 3), 1000.0);
    EXPECT_DOUBLE_EQ(b.at(99, 3), 7.9375);
    EXPECT_EQ(b.at(97, 3), 0.0);
}

TEST(RollBuffer, ConversionPutsTheWholeHistoryIntoOneUnit)
{
    // Two points in pixels, then one in millimetres; the start's zero points before them.
    const ParameterRecord r = record(100, 50);
    const double k = model().MmPerPixel;
    struct Case {
        const char* name;
        bool toMm;
        double factor;
        bool converted;
        std::array<double, 3> mValues; // points 97 … 99, trace 4
        bool unit;                     // every point's unit afterwards (when converted)
    };
    // Converting to pixels divides by the factor, so 7.9375 / k gives 1000 back. A zero or NaN
    // factor makes convertTo return false and leaves every value bit for bit as it was, which the
    // copy taken before the call checks.
    const Case cases[] = {
        {"to millimetres", true, k, true, {1000.0 * k, 1200.0 * k, 7.9375}, true},
        {"to pixels", false, k, true, {1000.0, 1200.0, 1000.0}, false},
        {"no factor: unchanged", true, 0.0, false, {1000.0, 1200.0, 7.9375}, false},
        {"not a number: unchanged", false, std::nan(""), false, {1000.0, 1200.0, 7.9375}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RollBuffer b;
        UpdateRollGraph(b, frame(1000), r, model(), slope130048(), inputs(1000, false));
        UpdateRollGraph(b, frame(1200), r, model(), slope130048(), inputs(1000, false));
        UpdateRollGraph(b, frame(1000), r, model(), slope130048(), inputs(1000, true));
        const RollBuffer before = b;
        EXPECT_EQ(b.convertTo(c.toMm, c.factor), c.converted);
        for (int p = 0; p < 3; ++p)
            EXPECT_NEAR(b.at(97 + p, 3), c.mValues[static_cast<std::size_t>(p)], 1e-9) << "point " << 97 + p;
        if (!c.converted) {
            EXPECT_TRUE(std::equal(b.values().begin(), b.values().end(), before.values().begin()));
            continue;
        }
        // After a conversion every point, the zero start points included, carries the target unit
        // flag.
        for (int p = 0; p < RollBuffer::kPoints; ++p)
            EXPECT_EQ(b.inMillimetres(p), c.unit) << "point " << p;
        // Limits and set-point converted alike (upper S + 100, lower S - 50, S = 1000 pixels).
        const double unit = c.toMm ? k : 1.0;
        EXPECT_NEAR(b.at(98, 0), 1100.0 * unit, 1e-9);
        EXPECT_NEAR(b.at(98, 1), 950.0 * unit, 1e-9);
        EXPECT_NEAR(b.at(98, 2), 1000.0 * unit, 1e-9);
        // Zero converts to zero in either direction, and storedPoints counts only the three pushed
        // points, not the start points.
        EXPECT_EQ(b.at(0, 3), 0.0) << "a start point stays at zero";
        EXPECT_EQ(b.storedPoints(), 3);
    }
}

// ---- Auxiliary traces -------------------------------------------------------------------------

struct AuxCase {
    uint16_t mode;
    uint16_t aux1;
    uint16_t aux2;
    std::array<int, 2> traces;
};

class AuxTraces : public testing::TestWithParam<AuxCase> {};

TEST_P(AuxTraces, ByAnalogOutMode)
{
    const AuxCase& c = GetParam();
    MeasurementValues f = frame(1234);
    f.Aux1 = c.aux1;
    f.Aux2 = c.aux2;
    EXPECT_EQ(auxiliaryTraces(f, c.mode, kPixels), c.traces) << "mode " << c.mode;
}

// Mode 0 copies MValue into both traces. Mode 1 puts Aux1 second, mode 2 puts Aux2 first, and mode
// 3 does both. Modes 4 and 7 give 6143 and 1 whatever the auxiliary values are. Aux2 at 6143 shows
// as 1.
INSTANTIATE_TEST_SUITE_P(Table, AuxTraces,
                         testing::Values(AuxCase{0, 11, 22, {1234, 1234}}, AuxCase{1, 11, 22, {1234, 11}},
                                         AuxCase{2, 11, 22, {22, 1234}},
                                         AuxCase{2, 11, 6143, {1, 1234}}, // aux 2 at PixelCount - 1
                                         AuxCase{3, 11, 22, {22, 11}}, AuxCase{4, 11, 22, {6143, 1}},
                                         AuxCase{7, 11, 22, {6143, 1}}));

// ---- Zoom window ------------------------------------------------------------------------------

struct ZoomCase {
    const char* name;
    uint16_t hardwareMode;
    uint16_t tolUp;
    uint16_t tolLo;
    uint16_t sensorTolerance;
    int16_t S;
    uint16_t mValue;
    int ymin;
    int ymax;
    int upper;
    int lower;
};

std::ostream& operator<<(std::ostream& os, const ZoomCase& c)
{
    return os << c.name;
}

class ZoomWindow : public testing::TestWithParam<ZoomCase> {};

TEST_P(ZoomWindow, PixelLimits)
{
    const ZoomCase& c = GetParam();
    RollBuffer b;
    const RollGraphView v =
        UpdateRollGraph(b, frame(c.mValue, c.sensorTolerance), record(c.tolUp, c.tolLo, c.hardwareMode), model(),
                        slope130048(), inputs(c.S));
    EXPECT_EQ(v.zoomMinPixel, c.ymin);
    EXPECT_EQ(v.zoomMaxPixel, c.ymax);
    EXPECT_EQ(v.upper, c.upper);
    EXPECT_EQ(v.lower, c.lower);
    EXPECT_EQ(v.zoomWindow, (AxisRange{static_cast<double>(c.ymin), static_cast<double>(c.ymax)}));
    // The zoom defaults to on in inputs(), so the y axis is exactly the zoom window.
    EXPECT_EQ(v.yAxis, v.zoomWindow);
}

// Worked rows: tolerance 40 gives limits 1040/960 and a window of 920 … 1080, twice the tolerance
// on each side, while 39 keeps a window of 960 … 1040. The lower limit and ymin never go below 1,
// and TopLimited holds the upper limit and ymax at 6143. In Hardware-Mode 1 and 3 the sensor
// tolerance of 30 replaces the record's 500, giving 1030/970.
INSTANTIATE_TEST_SUITE_P(Table, ZoomWindow,
                         testing::Values(
                             // Record tolerances ("Hardware-Mode" 0 and 2).
                             ZoomCase{"LowerTol39", 0, 39, 39, 0, 1000, 1000, 960, 1040, 1039, 961},
                             ZoomCase{"LowerTol40", 0, 40, 40, 0, 1000, 1000, 920, 1080, 1040, 960},
                             ZoomCase{"MixedTolerances", 2, 100, 20, 0, 1000, 1000, 960, 1200, 1100, 980},
                             ZoomCase{"FarBelowSmallTol", 0, 20, 20, 0, 1000, 500, 440, 1040, 1020, 980},
                             ZoomCase{"FarBelowLargeTol", 0, 100, 100, 0, 1000, 500, 400, 1200, 1100, 900},
                             ZoomCase{"FarAboveSmallTol", 0, 20, 20, 0, 1000, 2000, 960, 2060, 1020, 980},
                             ZoomCase{"FarAboveLargeTol", 0, 100, 100, 0, 1000, 2000, 800, 2100, 1100, 900},
                             ZoomCase{"YminNeverBelow1", 0, 20, 20, 0, 30, 30, 1, 70, 50, 10},
                             ZoomCase{"YminFromLowMValue", 0, 20, 20, 0, 500, 10, 1, 540, 520, 480},
                             ZoomCase{"LowerAtLeast1", 0, 20, 50, 0, 30, 30, 1, 70, 50, 1},
                             ZoomCase{"TopLimited", 0, 100, 100, 0, 6100, 6100, 5900, 6143, 6143, 6000},
                             // Sensor tolerance ("Hardware-Mode" 1 and 3), record tolerances ignored.
                             ZoomCase{"SensorSmall", 1, 500, 500, 30, 1000, 1000, 960, 1040, 1030, 970},
                             ZoomCase{"SensorSmallAbove", 1, 500, 500, 30, 1000, 1100, 960, 1160, 1030, 970},
                             ZoomCase{"SensorSmallBelow", 3, 500, 500, 30, 1000, 900, 840, 1040, 1030, 970},
                             ZoomCase{"SensorLarge", 3, 5, 5, 50, 1000, 1000, 900, 1100, 1050, 950},
                             ZoomCase{"SensorLargeAbove", 1, 5, 5, 50, 1000, 1200, 900, 1300, 1050, 950},
                             ZoomCase{"SensorLargeBelow", 1, 5, 5, 50, 1000, 800, 700, 1100, 1050, 950}),
                         [](const testing::TestParamInfo<ZoomCase>& p) { return std::string(p.param.name); });

TEST(RollGraph, ToleranceDisplaysFollowTheSource)
{
    RollBuffer b;
    // Hardware-Mode 0 shows the record tolerances 100 and 16. Mode 1 shows the sensor tolerance 40
    // on both sides: 40 × 0.0079375 = 0.3175.
    RollGraphView v = UpdateRollGraph(b, frame(1000, 40), record(100, 16, 0), model(), slope130048(), inputs(1000));
    EXPECT_DOUBLE_EQ(v.upperToleranceMm, 0.79375);
    EXPECT_DOUBLE_EQ(v.lowerToleranceMm, 0.127);
    v = UpdateRollGraph(b, frame(1000, 40), record(100, 16, 1), model(), slope130048(), inputs(1000));
    EXPECT_DOUBLE_EQ(v.upperToleranceMm, 0.3175);
    EXPECT_DOUBLE_EQ(v.lowerToleranceMm, 0.3175);
}

// ---- Traces and units -------------------------------------------------------------------------

TEST(RollGraph, PixelPointAndAxis)
{
    RollBuffer b;
    ParameterRecord r = record(100, 50);
    r[kAnalogOutMode] = 1;
    MeasurementValues f = frame(1020);
    f.Aux1 = 777;
    const RollGraphView v = UpdateRollGraph(b, f, r, model(), slope130048(), inputs(1000, false, false));
    // With AnalogOutMode 1 the point is {S+100, S−50, S, M, M, Aux1}. It is returned in the view
    // and also stored as the newest buffer point.
    const RollBuffer::Point expected = {1100, 950, 1000, 1020, 1020, 777};
    EXPECT_EQ(v.point, expected);
    for (int t = 0; t < 6; ++t)
        EXPECT_EQ(b.at(99, t), expected[static_cast<std::size_t>(t)]);
    EXPECT_EQ(v.pointsPerScreen, 101);
    // Pixel mode uses precision 0 and the pixel count as full scale.
    EXPECT_EQ(v.yPrecision, 0);
    EXPECT_EQ(v.yAxisName, "Measurement-Value [pixel]");
    EXPECT_EQ(v.fullScale, 6144.0);
    EXPECT_EQ(v.yAxis, (AxisRange{0.0, 6144.0})); // zoom off
}

TEST(RollGraph, MillimetrePointAndAxis)
{
    RollBuffer b;
    ParameterRecord r = record(100, 50); // ymin S - 100 = 900, ymax S + 200 = 1200
    r[kAnalogOutMode] = 1;
    MeasurementValues f = frame(1020);
    f.Aux1 = 777;
    f.TeachValue = 1000;
    RollGraphView v = UpdateRollGraph(b, f, r, model(), slope130048(), inputs(1000, true, true));
    // Each pixel value times 0.0079375: 1100 → 8.73125, 950 → 7.540625, 1020 → 8.09625 and Aux1
    // 777 → 6.1674375.
    EXPECT_DOUBLE_EQ(v.point[0], 8.73125);
    EXPECT_DOUBLE_EQ(v.point[1], 7.540625);
    EXPECT_DOUBLE_EQ(v.point[2], 7.9375);
    EXPECT_DOUBLE_EQ(v.point[3], 8.09625);
    EXPECT_DOUBLE_EQ(v.point[4], 8.09625);
    EXPECT_DOUBLE_EQ(v.point[5], 6.1674375);
    EXPECT_EQ(v.yPrecision, 2);
    EXPECT_EQ(v.yAxisName, "Measurement-Value [mm]");
    EXPECT_EQ(v.fullScale, 49.0); // 48.768 rounded up
    // The window 900 … 1200 pixels becomes 7.14375 … 9.525 mm.
    EXPECT_DOUBLE_EQ(v.zoomWindow.min, 7.14375);
    EXPECT_DOUBLE_EQ(v.zoomWindow.max, 9.525);
    EXPECT_EQ(v.yAxis, v.zoomWindow);

    r[kMeasureMode] = 1; // set-point from the teach value; ymax rounded up
    // With MeasureMode 1 the set-point comes from TeachValue 1000 even though the input S is 0, so
    // the window matches the one above apart from ymax being rounded up to 10.
    v = UpdateRollGraph(b, f, r, model(), slope130048(), inputs(0, true, true));
    EXPECT_DOUBLE_EQ(v.zoomWindow.min, 7.14375);
    EXPECT_EQ(v.zoomWindow.max, 10.0);

    v = UpdateRollGraph(b, f, r, model(), slope130048(), inputs(0, true, false));
    // With zoom off, the millimetre axis runs from 0 to the rounded-up full scale of 49.
    EXPECT_EQ(v.yAxis, (AxisRange{0.0, 49.0}));
}
