// Tests of the per-frame evaluation for display. Expected values are typed in from the product
// documentation (worked by hand where a number is derived).

#include "measure/MeasurementView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace kvox::measure;
using kvox::calibration::CalibrationRecord;
using kvox::hardware::ModelValues;

namespace {

// Equals the LastPixel of fittedModel, so line-length limits and model limits coincide in most
// cases below.
constexpr int kPixels = 6144;

/// A record with tolerances from the record ("Hardware-Mode" 0) and set-point from SetpointPixel.
ParameterRecord baseRecord()
{
    // EvalBegin 10 and EvalEnd 5000 reappear as the x of cursors 2 and 3. Upper tolerance 100 and
    // lower 50 give the 950..1100 window around a set-point of 1000.
    ParameterRecord r = ParameterRecord::startValues();
    r[kHardwareMode] = 0;
    r[kMeasureMode] = 0;
    r[kEvalMode] = 0;
    r[kUpperTolerance] = 100;
    r[kLowerTolerance] = 50;
    r[kEvalBegin] = 10;
    r[kEvalEnd] = 5000;
    return r;
}

ModelValues fittedModel()
{
    ModelValues m;
    m.FirstPixel = 1;
    m.LastPixel = 6144;
    m.MmDecimals = 2;
    return m;
}

CalibrationRecord slope130048()
{
    CalibrationRecord c;
    // 130048 / 16384 = 7.9375.
    c.UmSlopeX16384 = 130048; // 7.9375 um per pixel
    return c;
}

MeasurementInputs inputs(int16_t setpointPixel = 1000, bool mm = false)
{
    MeasurementInputs in;
    in.pixelCount = kPixels;
    in.setpointPixel = setpointPixel;
    // Typed to match the calibration slope, so pixel-to-mm results can be worked by hand: 1 pixel
    // = 0.0079375 mm.
    in.umPerPixel = 7.9375;
    in.millimetreMode = mm;
    return in;
}

MeasurementView show(const MeasurementValues& f, const ParameterRecord& r, const MeasurementInputs& in)
{
    // Holds model and calibration fixed so that each test varies only the values, the record and
    // the inputs.
    return ShowMeasurement(f, r, fittedModel(), slope130048(), in);
}

std::vector<PlotRect> rects(const MeasurementView& v)
{
    // Only the first rectCount entries of the fixed-size array are drawn, so the rest are cut off
    // before comparing.
    return {v.rects.begin(), v.rects.begin() + v.rectCount};
}

PlotRect shadow(double x1, double x2)
{
    // Red shadows fill the upper half of the graph (y 0.5..1.0); green bands fill the lower half
    // (y 0..0.5).
    return {x1, 0.5, x2, 1.0, 0xFF0000, 0xFF0000};
}
PlotRect band(double x1, double x2)
{
    return {x1, 0.0, x2, 0.5, 0x00FF00, 0x00FF00};
}

} // namespace

// ---- Set-point S ------------------------------------------------------------------------------

struct SetpointCase {
    uint16_t measureMode;
    int16_t setpointPixel;
    uint16_t teachValue;
    int S;
};

class SetpointS : public testing::TestWithParam<SetpointCase> {};

TEST_P(SetpointS, FromModeAndLimited)
{
    const SetpointCase& c = GetParam();
    ParameterRecord r = baseRecord();
    r[kMeasureMode] = c.measureMode;
    MeasurementValues f;
    f.TeachValue = c.teachValue;
    // Measure-Mode 0 takes SetpointPixel and Measure-Mode 1 takes TeachValue. Below 1 the result
    // becomes 1, equal to PixelCount it stays, and above PixelCount it becomes PixelCount - 1. A
    // teach value of 40000 is read without 16-bit wrap, giving 6143.
    EXPECT_EQ(setpointOf(f, r, c.setpointPixel, kPixels), c.S);
}

INSTANTIATE_TEST_SUITE_P(Table, SetpointS,
                         testing::Values(SetpointCase{0, 0, 500, 1},         // SetpointPixel 0 gives 1
                                         SetpointCase{0, -5, 500, 1},        // negative gives 1
                                         SetpointCase{0, 1000, 9999, 1000},  // teach value ignored
                                         SetpointCase{0, 7000, 0, 6143},     // above PixelCount
                                         SetpointCase{1, 1000, 6145, 6143},  // teach above PixelCount
                                         SetpointCase{1, 1000, 6144, 6144},  // equal stays
                                         SetpointCase{1, 1000, 40000, 6143}, // no 16-bit wrap
                                         SetpointCase{1, 1000, 0, 1}, SetpointCase{1, 1000, 1, 1}));

// ---- Position P -------------------------------------------------------------------------------

struct PositionCase {
    uint16_t evalMode;
    uint16_t left;
    uint16_t right;
    int P;
};

class PositionP : public testing::TestWithParam<PositionCase> {};

TEST_P(PositionP, ByEvaluationMode)
{
    const PositionCase& c = GetParam();
    ParameterRecord r = baseRecord();
    r[kEvalMode] = c.evalMode;
    MeasurementValues f;
    f.ELeft = c.left;
    f.ERight = c.right;
    // Evaluation mode 0 takes ELeft and mode 1 takes ERight. Mode 2 takes the integer midpoint, so
    // (100 + 301) / 2 = 200, and 65535 twice stays 65535 without overflow. In modes 2 and 3 a zero
    // edge gives P = 1, while mode 0 keeps a zero ELeft as 0.
    EXPECT_EQ(evaluate(f, r, 1000, kPixels).P, c.P);
}

INSTANTIATE_TEST_SUITE_P(Table, PositionP,
                         testing::Values(PositionCase{0, 100, 300, 100}, PositionCase{1, 100, 300, 300},
                                         PositionCase{2, 100, 301, 200}, PositionCase{3, 100, 300, 200},
                                         PositionCase{4, 100, 300, 200}, PositionCase{2, 0, 300, 1},
                                         PositionCase{3, 0, 300, 1}, PositionCase{3, 100, 0, 1},
                                         PositionCase{0, 0, 300, 0}, PositionCase{2, 65535, 65535, 65535}));

// ---- Tolerances and the in-tolerance colour ---------------------------------------------------

TEST(Tolerances, SensorToleranceInHardwareModes1And3)
{
    for (uint16_t hw = 0; hw < 4; ++hw) {
        ParameterRecord r = baseRecord(); // record: up 100, low 50
        r[kHardwareMode] = hw;
        MeasurementValues f;
        f.SensorTolerance = 25;
        const MeasurementView v = show(f, r, inputs(1000));
        // Hardware-Modes 1 and 3 use the frame's SensorTolerance for both directions; the others
        // use the record. The mm values are tolerance x 0.0079375: 25 gives 0.1984375, 100 gives
        // 0.79375, 50 gives 0.396875, and S = 1000 gives 7.9375.
        const bool sensor = hw == 1 || hw == 3;
        EXPECT_EQ(v.evaluation.tolUp, sensor ? 25 : 100) << "Hardware-Mode " << hw;
        EXPECT_EQ(v.evaluation.tolLo, sensor ? 25 : 50) << "Hardware-Mode " << hw;
        // 0.0079375 mm per pixel.
        EXPECT_DOUBLE_EQ(v.upperToleranceMm, sensor ? 0.1984375 : 0.79375);
        EXPECT_DOUBLE_EQ(v.lowerToleranceMm, sensor ? 0.1984375 : 0.396875);
        EXPECT_DOUBLE_EQ(v.setpointMm, 7.9375);
    }
}

// S is the set-point fed through SetpointPixel. upper and lower are the expected limits, and
// inTolerance is the expected verdict for mValue.
struct ToleranceCase {
    int16_t S;
    uint16_t mValue;
    int upper;
    int lower;
    bool inTolerance;
};

class InTolerance : public testing::TestWithParam<ToleranceCase> {};

TEST_P(InTolerance, LimitsInclusiveAndColour)
{
    const ToleranceCase& c = GetParam();
    MeasurementValues f;
    f.MValue = c.mValue;
    // The limits are upper = S + 100 and lower = S - 50, both inclusive. upper is limited to
    // PixelCount - 1, so 6100 + 100 becomes 6143 and an M-value of 6144 is out. lower is limited
    // to 1, so 20 - 50 becomes 1 and 0 is out. The colour is 0x008000 when in tolerance and
    // 0xFF0000 otherwise.
    const MeasurementView v = show(f, baseRecord(), inputs(c.S)); // up 100, low 50
    EXPECT_EQ(v.evaluation.upper, c.upper);
    EXPECT_EQ(v.evaluation.lower, c.lower);
    EXPECT_EQ(v.inTolerance, c.inTolerance);
    EXPECT_EQ(v.toleranceColour, c.inTolerance ? 0x008000u : 0xFF0000u);
}

INSTANTIATE_TEST_SUITE_P(Table, InTolerance,
                         testing::Values(ToleranceCase{1000, 1100, 1100, 950, true}, // equal to upper
                                         ToleranceCase{1000, 950, 1100, 950, true},  // equal to lower
                                         ToleranceCase{1000, 1000, 1100, 950, true},
                                         ToleranceCase{1000, 1101, 1100, 950, false},
                                         ToleranceCase{1000, 949, 1100, 950, false},
                                         ToleranceCase{6100, 6143, 6143, 6050, true}, // upper limited
                                         ToleranceCase{6100, 6144, 6143, 6050, false},
                                         ToleranceCase{20, 1, 120, 1, true}, // lower limited
                                         ToleranceCase{20, 0, 120, 1, false}));

TEST(Tolerances, LargeToleranceDoesNotWrap)
{
    ParameterRecord r = baseRecord();
    // The record values are not range-checked on receipt. S is 30000 limited to 6143, upper 6143 +
    // 6144 is limited to 6143, and lower 6143 - 60000 goes negative and becomes 1, so M = 3000
    // lies inside.
    r[kLowerTolerance] = 60000; // no upper bound on receipt
    r[kUpperTolerance] = 6144;
    MeasurementValues f;
    f.MValue = 3000;
    const MeasurementView v = show(f, r, inputs(30000));
    EXPECT_EQ(v.evaluation.S, 6143);
    EXPECT_EQ(v.evaluation.upper, 6143);
    EXPECT_EQ(v.evaluation.lower, 1);
    EXPECT_TRUE(v.inTolerance);
}

// ---- Rate display -----------------------------------------------------------------------------

struct RateCase {
    int32_t period;
    bool shown;
    int16_t decimals;
    const char* text;
};

class Rate : public testing::TestWithParam<RateCase> {};

TEST_P(Rate, DecimalsByRange)
{
    const RateCase& c = GetParam();
    // The rate is 1000000 / period, so 100000 gives 10. Magnitudes above 10 get 0 decimals, 1 to
    // 10 inclusive get 1, and below 1 get 2; a negative rate is classed by magnitude. Period 0 is
    // not shown and prints "-".
    const RateDisplay r = rateDisplay(c.period);
    EXPECT_EQ(r.shown, c.shown) << c.period;
    if (c.shown) {
        EXPECT_EQ(r.decimals, c.decimals) << c.period;
    }
    EXPECT_EQ(formatRate(r).view(), c.text) << c.period;
}

INSTANTIATE_TEST_SUITE_P(Table, Rate,
                         testing::Values(RateCase{100000, true, 1, "10.0"},  // exactly 10: 1 decimal
                                         RateCase{39526, true, 0, "25"},     // 25.2998…
                                         RateCase{2000000, true, 2, "0.50"}, // 0.5: 2 decimals
                                         RateCase{1000000, true, 1, "1.0"},  // exactly 1
                                         RateCase{400000, true, 1, "2.5"}, RateCase{1, true, 0, "1000000"},
                                         RateCase{80000, true, 0, "13"}, // 12.5: half away from zero
                                         RateCase{0, false, 0, "-"},     // no rate, no division
                                         RateCase{-2000000, true, 2, "-0.50"}));

// ---- Lamps, trigger, texts ------------------------------------------------------------------

struct InputCase {
    uint16_t state;
    uint16_t hardwareMode;
    std::optional<InputLamps> lamps;
};

class InputLampsCase : public testing::TestWithParam<InputCase> {};

TEST_P(InputLampsCase, FromInputState)
{
    const InputCase& c = GetParam();
    ParameterRecord r = baseRecord();
    r[kHardwareMode] = c.hardwareMode;
    MeasurementValues f;
    f.InputState = c.state;
    // State 1 lights the first lamp, 2 the second and 3 both, with an empty label. State 4 leaves
    // everything unchanged in Hardware-Mode 0, but in modes 1 and 3 it lights the second lamp
    // labelled "BTN". States 0 and 5 give both lamps off with "IN1".
    EXPECT_EQ(show(f, r, inputs()).inputLamps, c.lamps) << "state " << c.state;
}

INSTANTIATE_TEST_SUITE_P(Table, InputLampsCase,
                         testing::Values(InputCase{1, 0, InputLamps{true, false, ""}},
                                         InputCase{2, 0, InputLamps{false, true, ""}},
                                         InputCase{3, 1, InputLamps{true, true, ""}},
                                         InputCase{4, 0, std::nullopt}, // lamps and label unchanged
                                         InputCase{4, 1, InputLamps{false, true, "BTN"}},
                                         InputCase{4, 3, InputLamps{false, true, "BTN"}},
                                         InputCase{0, 0, InputLamps{false, false, "IN1"}},
                                         InputCase{5, 1, InputLamps{false, false, "IN1"}}));

TEST(Lamps, DirtParticleFromState)
{
    // For states 0..3, bit 0 drives the dirt lamp and bit 1 the particle lamp. State 4 lights
    // neither.
    const bool first[] = {false, true, false, true, false};
    const bool second[] = {false, false, true, true, false};
    for (uint16_t state = 0; state < 5; ++state) {
        MeasurementValues f;
        f.DirtState = state;
        const MeasurementView v = show(f, baseRecord(), inputs());
        EXPECT_EQ(v.dirtLamp, first[state]) << state;
        EXPECT_EQ(v.particleLamp, second[state]) << state;
    }
}

TEST(Lamps, TriggerIndicatorOnlyWithInternalTrigger)
{
    ParameterRecord r = baseRecord();
    r[kTriggerPixel] = 10;
    MeasurementValues f;
    f.TriggerPixelCount = 11;
    r[kIntTriggerMode] = 0;
    // With internal trigger mode 0 no indicator is produced, whatever the counts.
    EXPECT_EQ(show(f, r, inputs()).trigger, std::nullopt);
    r[kIntTriggerMode] = 1;
    // A count of 11 above the trigger pixel 10 gives the darker grey and true; a count equal to it
    // gives the lighter grey and false. The raw count is reported in either case.
    EXPECT_EQ(show(f, r, inputs()).trigger, (TriggerIndicator{0xC0C0C0, true}));
    f.TriggerPixelCount = 10; // not greater
    EXPECT_EQ(show(f, r, inputs()).trigger, (TriggerIndicator{0xE0E0E0, false}));
    EXPECT_EQ(show(f, r, inputs()).triggerPixelCount, 10);
}

TEST(Displays, PixelAndMillimetreValues)
{
    MeasurementValues f;
    f.ELeft = 1100;
    f.ERight = 1368;
    f.MValue = 1234;
    f.Aux1 = 100;
    f.Aux2 = 8;
    f.TeachValue = 777;
    f.MValUm = 12345;
    f.SecondUm = -2500;
    ParameterRecord r = baseRecord();

    MeasurementView v = show(f, r, inputs(1000, false));
    EXPECT_EQ(v.eLeft, 1100);
    EXPECT_EQ(v.eRight, 1368);
    EXPECT_EQ(v.mValuePixel, 1234);
    EXPECT_EQ(v.teachValue, 777);
    // In pixel mode every display number is the raw value with 0 decimals.
    EXPECT_EQ(v.value, (DisplayNumber{1234.0, 0}));
    EXPECT_EQ(v.aux1, (DisplayNumber{100.0, 0}));
    EXPECT_EQ(v.aux2, (DisplayNumber{8.0, 0}));
    // valueMm comes from SecondUm / 1000 in Measure-Mode 0 and from MValUm / 1000 in Measure-Mode
    // 1.
    EXPECT_DOUBLE_EQ(v.valueMm, -2.5); // "Measure-Mode" 0: second value

    r[kMeasureMode] = 1;
    v = show(f, r, inputs(1000, true));        // 7.9375 um per pixel, 2 decimals
    // In mm mode each pixel value is multiplied by 7.9375 / 1000, with decimals taken from the
    // model's MmDecimals. Aux1 100 gives 0.79375 and Aux2 8 gives 0.0635.
    EXPECT_DOUBLE_EQ(v.value.value, 9.794875); // 1234 x 7.9375 / 1000
    EXPECT_EQ(v.value.decimals, 2);
    EXPECT_DOUBLE_EQ(v.aux1.value, 0.79375);
    EXPECT_DOUBLE_EQ(v.aux2.value, 0.0635);
    EXPECT_DOUBLE_EQ(v.valueMm, 12.345); // "Measure-Mode" 1: M-VAL[um]
    EXPECT_EQ(formatNumber(v.value).view(), "9.79");
}

TEST(Displays, CalibrationCaptureWhileTheCheckBoxesAreOn)
{
    MeasurementValues f;
    f.MValue = 2222;
    MeasurementInputs in = inputs();
    MeasurementView v = show(f, baseRecord(), in);
    // Each calibration object captures the frame's MValue only while its own check box is set,
    // independently of the other.
    EXPECT_EQ(v.calibObject1, std::nullopt);
    EXPECT_EQ(v.calibObject2, std::nullopt);
    in.calibStep2 = true;
    v = show(f, baseRecord(), in);
    EXPECT_EQ(v.calibObject1, std::nullopt);
    EXPECT_EQ(v.calibObject2, 2222);
    in.calibStep1 = true;
    EXPECT_EQ(show(f, baseRecord(), in).calibObject1, 2222);
}

// ---- Line-position graph ----------------------------------------------------------------------

TEST(LineGraph, AxisAndCursors)
{
    MeasurementValues f;
    f.ELeft = 100;
    const MeasurementView v = show(f, baseRecord(), inputs());
    // The x axis spans 1..PixelCount. Cursor 1 sits at ELeft and cursors 2 and 3 at EvalBegin and
    // EvalEnd, all at mid-height.
    EXPECT_EQ(v.lineXAxis, (AxisRange{1.0, 6144.0}));
    EXPECT_EQ(v.cursor1, (GraphCursor{100.0, 0.5}));
    EXPECT_EQ(v.cursor2, (GraphCursor{10.0, 0.5}));
    EXPECT_EQ(v.cursor3, (GraphCursor{5000.0, 0.5}));
}

TEST(LineGraph, CursorOneLimitedToModelRangeThenLine)
{
    MeasurementValues f;
    f.ELeft = 7000;
    // ELeft is limited first to the model's FirstPixel..LastPixel and then to 1..PixelCount. The
    // start model's 0..0 range pulls 500 to 0, and the line limit then makes it 1. The narrow
    // model maps 500 to 400 and 5 to 200.
    EXPECT_EQ(show(f, baseRecord(), inputs()).cursor1.x, 6144.0); // LastPixel
    ModelValues startModel;                                       // FirstPixel = LastPixel = 0
    startModel.MmDecimals = 2;
    f.ELeft = 500;
    EXPECT_EQ(ShowMeasurement(f, baseRecord(), startModel, slope130048(), inputs()).cursor1.x, 1.0);
    ModelValues narrow = fittedModel();
    narrow.FirstPixel = 200;
    narrow.LastPixel = 400;
    EXPECT_EQ(ShowMeasurement(f, baseRecord(), narrow, slope130048(), inputs()).cursor1.x, 400.0);
    f.ELeft = 5;
    EXPECT_EQ(ShowMeasurement(f, baseRecord(), narrow, slope130048(), inputs()).cursor1.x, 200.0);
}

// edges is the frame's edge count. sideA and sideB are compared (greater, equal or less) to choose
// which side of the edges is shaded.
struct ShadowCase {
    const char* name;
    uint16_t edges;
    uint16_t evalMode;
    uint16_t sideA;
    uint16_t sideB;
    std::vector<PlotRect> shadows;
};

// Google Test prints parameters with operator<<, so a failure is labelled by its case name.
std::ostream& operator<<(std::ostream& os, const ShadowCase& c)
{
    return os << c.name;
}

class Shadows : public testing::TestWithParam<ShadowCase> {};

TEST_P(Shadows, ByEdgesModeAndSide)
{
    const ShadowCase& c = GetParam();
    ParameterRecord r = baseRecord();
    r[kEvalMode] = c.evalMode;
    MeasurementValues f;
    f.Edges = c.edges;
    f.SideA = c.sideA;
    f.SideB = c.sideB;
    f.ELeft = 100;
    f.ERight = 300;
    // With ELeft 100 and ERight 300: one edge shades ELeft..6144 when A < B and 1..ELeft
    // otherwise. Two edges in mode 0 shade 1..ELeft only when A > B. Mode 1 uses ERight in the
    // same way. Three edges in mode 2 and two edges in mode 3 shade both outer sides.
    std::vector<PlotRect> drawn = rects(show(f, r, inputs(1000)));
    // Shadows come first; the green bands follow.
    std::vector<PlotRect> red;
    for (const PlotRect& rect : drawn)
        if (rect.fillColour == 0xFF0000)
            red.push_back(rect);
    EXPECT_EQ(red, c.shadows);
    ASSERT_GE(drawn.size(), red.size());
    // Checks that the red rectangles form a prefix of the drawn list, not merely that they appear
    // somewhere in it.
    EXPECT_TRUE(std::equal(red.begin(), red.end(), drawn.begin()));
}

INSTANTIATE_TEST_SUITE_P(Table, Shadows,
                         testing::Values(ShadowCase{"NoEdges", 0, 0, 1, 2, {}},
                                         ShadowCase{"OneEdgeALessB", 1, 0, 1, 2, {shadow(100, 6144)}},
                                         ShadowCase{"OneEdgeAEqualB", 1, 0, 2, 2, {shadow(1, 100)}},
                                         ShadowCase{"OneEdgeAGreaterB", 1, 1, 3, 2, {shadow(1, 100)}},
                                         ShadowCase{"TwoEdgesMode0AGreaterB", 2, 0, 3, 2, {shadow(1, 100)}},
                                         ShadowCase{"TwoEdgesMode0ANotGreater", 2, 0, 2, 2, {shadow(100, 6144)}},
                                         ShadowCase{"TwoEdgesMode1AGreaterB", 2, 1, 3, 2, {shadow(1, 300)}},
                                         ShadowCase{"TwoEdgesMode1ALessB", 2, 1, 1, 2, {shadow(300, 6144)}},
                                         ShadowCase{"ThreeEdgesMode2", 3, 2, 1, 2, {shadow(1, 100), shadow(300, 6144)}},
                                         ShadowCase{"TwoEdgesMode3", 2, 3, 3, 2, {shadow(1, 100), shadow(300, 6144)}}),
                         [](const testing::TestParamInfo<ShadowCase>& p) { return std::string(p.param.name); });

// S is fed through SetpointPixel. tolUp and tolLo override the record tolerances, and left and
// right become ELeft and ERight.
struct BandCase {
    const char* name;
    uint16_t evalMode;
    uint16_t edges;
    int16_t S;
    uint16_t tolUp;
    uint16_t tolLo;
    uint16_t left;
    uint16_t right;
    std::vector<PlotRect> bands;
};

std::ostream& operator<<(std::ostream& os, const BandCase& c)
{
    return os << c.name;
}

class Bands : public testing::TestWithParam<BandCase> {};

TEST_P(Bands, ByModeAndLimits)
{
    const BandCase& c = GetParam();
    ParameterRecord r = baseRecord();
    r[kEvalMode] = c.evalMode;
    r[kUpperTolerance] = c.tolUp;
    r[kLowerTolerance] = c.tolLo;
    MeasurementValues f;
    f.Edges = c.edges;
    f.ELeft = c.left;
    f.ERight = c.right;
    std::vector<PlotRect> green;
    for (const PlotRect& rect : rects(show(f, r, inputs(c.S))))
        if (rect.fillColour == 0x00FF00)
            green.push_back(rect);
    EXPECT_EQ(green, c.bands);
}

// Outside mode 2 a single band spans S - tolLo..S + tolUp, drawn even without edges. A negative
// left end becomes 1 (zero stays), and a right end beyond the line becomes PixelCount. Mode 2 with
// edges draws P - S/2 - tolUp/2..P - S/2 + tolLo/2 and P + S/2 - tolLo/2..P + S/2 + tolUp/2, using
// integer halves (101 gives 50, 51 gives 25). Only band 1's left end and right end are limited;
// band 2 keeps its computed ends.
INSTANTIATE_TEST_SUITE_P(
    Table, Bands,
    testing::Values(
        BandCase{"OneBandAroundS", 0, 1, 1000, 100, 50, 100, 300, {band(950, 1100)}},
        BandCase{"OneBandWithoutEdges", 1, 0, 1000, 100, 50, 100, 300, {band(950, 1100)}},
        BandCase{"NegativeLeftBecomes1", 0, 1, 20, 100, 50, 100, 300, {band(1, 120)}},
        BandCase{"ZeroLeftStays", 3, 2, 30, 100, 30, 100, 300, {band(0, 130)}},
        BandCase{"RightAboveLineBecomesPixelCount", 0, 1, 6100, 100, 50, 100, 300, {band(6050, 6144)}},
        // P = (1000 + 2001) / 2 = 1500; S/2 = 500, tolUp/2 = 50, tolLo/2 = 25.
        BandCase{"Mode2TwoBands", 2, 2, 1000, 101, 51, 1000, 2001, {band(950, 1025), band(1975, 2050)}},
        BandCase{"Mode2NoEdgesNoBand", 2, 0, 1000, 101, 51, 1000, 2001, {}},
        // P = 100: band 1 from -120 (becomes 1) to -80; band 2 as computed.
        BandCase{"Mode2Band1Limited", 2, 2, 400, 40, 40, 50, 150, {band(1, -80), band(280, 320)}},
        // P = 200, S/2 = 150, tolUp/2 = tolLo/2 = 50: band 1 starts at 0, which is not negative.
        BandCase{"Mode2Band1ZeroLeftStays", 2, 2, 300, 100, 100, 100, 300, {band(0, 100), band(300, 400)}},
        // P = 6000: band 2 beyond the line is drawn as computed.
        BandCase{"Mode2Band2AsComputed", 2, 2, 1000, 200, 100, 5900, 6100, {band(5400, 5550), band(6450, 6600)}},
        // P = 6000, S = 200: band 1 right end 6000 - 100 + 5000 -> PixelCount.
        BandCase{"Mode2Band1RightLimited", 2, 2, 200, 10, 10000, 5900, 6100, {band(5895, 6144), band(1100, 6105)}}),
    [](const testing::TestParamInfo<BandCase>& p) { return std::string(p.param.name); });

TEST(LineGraph, Mode2WithTwoEdgesDrawsFourRectanglesInOrder)
{
    ParameterRecord r = baseRecord();
    r[kEvalMode] = 2;
    r[kUpperTolerance] = 101;
    r[kLowerTolerance] = 51;
    MeasurementValues f;
    f.Edges = 2;
    f.ELeft = 1000;
    f.ERight = 2001;
    // Mode 2 with two edges shades both sides, 1..1000 and 2001..6144. The two shadows precede the
    // two bands: P = 1500 gives 950..1025 and 1975..2050.
    const std::vector<PlotRect> expected = {shadow(1, 1000), shadow(2001, 6144), band(950, 1025), band(1975, 2050)};
    EXPECT_EQ(rects(show(f, r, inputs(1000))), expected);
}

TEST(FormatNumber, FixedDecimals)
{
    // Rounding is to the given decimals, so -1.26 gives -1.3. A value that rounds to zero prints
    // without a sign (-0.001 gives "0.00"), and NaN prints "-".
    EXPECT_EQ(formatNumber(9.79475, 2).view(), "9.79");
    EXPECT_EQ(formatNumber(0.5, 2).view(), "0.50");
    EXPECT_EQ(formatNumber(25.0, 0).view(), "25");
    EXPECT_EQ(formatNumber(-0.001, 2).view(), "0.00");
    EXPECT_EQ(formatNumber(-1.26, 1).view(), "-1.3");
    EXPECT_EQ(formatNumber(12.3456, 3).view(), "12.346");
    EXPECT_EQ(formatNumber(std::numeric_limits<double>::quiet_NaN(), 2).view(), "-");
}
