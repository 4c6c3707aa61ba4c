// Tests of the parameter record's checks on receipt, the derived values and the display state of
// a shown record. Expected values are typed in from the product documentation.

#include "measure/ParameterChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>

using namespace kvox::measure;
using kvox::calibration::CalibrationRecord;
using kvox::hardware::HardwareInfo;
using kvox::hardware::ModelValues;

// ---- Checks on receipt ------------------------------------------------------------------------

namespace {

// One row of the receipt table: the field index, the value written into a start-value record, and
// the value expected after ParameterChecks. The name becomes the test's name.
struct CheckCase {
    const char* name;
    ParamWord field;
    uint16_t received;
    uint16_t shown;
};

// Lets gtest print a failing row by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const CheckCase& c)
{
    return os << c.name;
}

// The pixel count given to every table case. Rows such as EvalEnd 7000 → 6144 and TriggerPixel
// 6145 → 6144 are written against this value.
constexpr int kPixels = 6144;

} // namespace

class ReceiptCheck : public testing::TestWithParam<CheckCase> {};

// Each check changes only its own field: the rest of a valid record comes back as it was.
TEST_P(ReceiptCheck, CorrectsOnlyItsField)
{
    // The received and expected records start from the same start values and differ only in the
    // one field, so comparing whole records shows that no other field was touched. This only works
    // if the start values themselves pass the checks unchanged.
    const CheckCase& c = GetParam();
    ParameterRecord received = ParameterRecord::startValues();
    received[c.field] = c.received;
    ParameterRecord expected = ParameterRecord::startValues();
    expected[c.field] = c.shown;
    EXPECT_EQ(ParameterChecks(received, kPixels), expected);
}

// The lambda turns each row's name into the gtest name, so names must stay unique and use only
// letters, digits and underscores. Not every field is simply clamped: EvalBegin above the pixel
// count becomes 1, Power 1001 becomes 500 and EvalEnd 0 becomes 256. The "Kept" rows pin the
// boundary values that must pass through.
INSTANTIATE_TEST_SUITE_P(
    Fields, ReceiptCheck,
    testing::Values(
        CheckCase{"EvalEnd0Becomes256", kEvalEnd, 0, 256}, CheckCase{"EvalEndAbovePixelCount", kEvalEnd, 7000, 6144},
        CheckCase{"EvalEndAtPixelCountKept", kEvalEnd, 6144, 6144},
        CheckCase{"EvalBeginAbovePixelCountBecomes1", kEvalBegin, 6145, 1},
        CheckCase{"EvalBeginAtPixelCountKept", kEvalBegin, 6144, 6144}, CheckCase{"EvalBegin0Kept", kEvalBegin, 0, 0},
        CheckCase{"UpperTolerance0Becomes1", kUpperTolerance, 0, 1},
        CheckCase{"UpperToleranceAbovePixelCount", kUpperTolerance, 9000, 6144},
        CheckCase{"LowerTolerance0Becomes1", kLowerTolerance, 0, 1},
        CheckCase{"LowerToleranceHasNoUpperBound", kLowerTolerance, 60000, 60000},
        CheckCase{"Power1001Becomes500", kPower, 1001, 500}, CheckCase{"Power1000Kept", kPower, 1000, 1000},
        CheckCase{"FilterType65Becomes2", kFilterType, 65, 2}, CheckCase{"FilterType64Kept", kFilterType, 64, 64},
        CheckCase{"VideoThdFix5Becomes10", kVideoThdFix, 5, 10},
        CheckCase{"VideoThdFix951Becomes950", kVideoThdFix, 951, 950},
        CheckCase{"VideoThdAuto9Becomes10", kVideoThdAuto, 9, 10},
        CheckCase{"VideoThdAuto1000Becomes950", kVideoThdAuto, 1000, 950},
        CheckCase{"AnalogOutMode8Becomes0", kAnalogOutMode, 8, 0},
        CheckCase{"AnalogOutMode7Kept", kAnalogOutMode, 7, 7}, CheckCase{"Polarity2Becomes1", kPolarity, 2, 1},
        CheckCase{"EvalMode4Becomes3", kEvalMode, 4, 3}, CheckCase{"VideoThdMode2Becomes0", kVideoThdMode, 2, 0},
        CheckCase{"VideoThdMode1Kept", kVideoThdMode, 1, 1},
        CheckCase{"ExtTriggerMode6Becomes0", kExtTriggerMode, 6, 0},
        CheckCase{"ExtTriggerMode5Kept", kExtTriggerMode, 5, 5},
        CheckCase{"HardwareMode4Becomes3", kHardwareMode, 4, 3},
        CheckCase{"Average8193Becomes8192", kAverage, 8193, 8192}, CheckCase{"PowerMode0Kept", kPowerMode, 0, 0},
        CheckCase{"PowerMode1Kept", kPowerMode, 1, 1}, CheckCase{"PowerMode2Becomes1", kPowerMode, 2, 1},
        CheckCase{"Rs232Mode5Becomes0", kRs232Mode, 5, 0}, CheckCase{"Rs232Mode4Kept", kRs232Mode, 4, 4},
        CheckCase{"Rs232Baudrate5Becomes4", kRs232Baudrate, 5, 4},
        CheckCase{"IntTriggerMode4Becomes0", kIntTriggerMode, 4, 0},
        CheckCase{"IntTriggerMode3Kept", kIntTriggerMode, 3, 3},
        CheckCase{"TriggerPixelAbovePixelCount", kTriggerPixel, 6145, 6144},
        CheckCase{"DigitalOutMode5Becomes0", kDigitalOutMode, 5, 0},
        CheckCase{"DigitalOutMode4Kept", kDigitalOutMode, 4, 4}, CheckCase{"MeasureMode2Becomes1", kMeasureMode, 2, 1},
        CheckCase{"TeachValueUnchecked", kTeachValue, 65535, 65535},
        CheckCase{"CcdOperationModeUnchecked", kCcdOperationMode, 9, 9},
        CheckCase{"AnalogZoomModeUnchecked", kAnalogZoomMode, 77, 77},
        CheckCase{"Para25Unchanged", kPara25, 0xBEEF, 0xBEEF}),
    [](const testing::TestParamInfo<CheckCase>& p) { return std::string(p.param.name); });

// umSetpoint is a member rather than an indexed word, and it passes through the checks as it is,
// even when negative. PowerMode 0 is included because the table keeps it as a valid value.
TEST(ParameterChecks, UmSetpointAndPara25TravelUnchanged)
{
    ParameterRecord received = ParameterRecord::startValues();
    received.umSetpoint = -123456;
    received[kPara25] = 4711;
    received[kPowerMode] = 0;
    const ParameterRecord shown = ParameterChecks(received, kPixels);
    EXPECT_EQ(shown.umSetpoint, -123456);
    EXPECT_EQ(shown[kPara25], 4711);
    EXPECT_EQ(shown[kPowerMode], 0);
}

// With a pixel count of 2048, the value 2049 is out of range. EvalEnd, UpperTolerance and
// TriggerPixel drop to 2048 while EvalBegin becomes 1, so the bound comes from the argument and
// not from a fixed 6144.
TEST(ParameterChecks, PixelBoundsFollowThePixelCount)
{
    ParameterRecord received = ParameterRecord::startValues();
    received[kEvalEnd] = 2049;
    received[kEvalBegin] = 2049;
    received[kUpperTolerance] = 2049;
    received[kTriggerPixel] = 2049;
    const ParameterRecord shown = ParameterChecks(received, 2048);
    EXPECT_EQ(shown[kEvalEnd], 2048);
    EXPECT_EQ(shown[kEvalBegin], 1);
    EXPECT_EQ(shown[kUpperTolerance], 2048);
    EXPECT_EQ(shown[kTriggerPixel], 2048);
}

// ---- Derived values ---------------------------------------------------------------------------

struct SetpointPixelConversion {
    // A set-point in µm, a scale in µm per pixel, and the expected 16-bit pixel.
    int32_t um;
    double umPerPixel;
    int16_t pixel;
};

class SetpointPixelCase : public testing::TestWithParam<SetpointPixelConversion> {};

TEST_P(SetpointPixelCase, TruncatesAndStaysIn16Bits)
{
    const SetpointPixelConversion& c = GetParam();
    // The failure message streams both inputs, so a failing row can be told apart without the
    // parameter index.
    EXPECT_EQ(SetpointPixel(c.um, c.umPerPixel), c.pixel) << c.um << " um at " << c.umPerPixel << " um/pixel";
}

// Worked rows: 12345 / 7.9375 truncates to 1555, and the negative value truncates toward zero. 999
// / 2 = 499.5 gives 499. A zero or NaN scale gives 0. Results beyond the int16 range saturate at
// 32767 or -32768, for example 40000 / 0.5 = 80000 → 32767.
INSTANTIATE_TEST_SUITE_P(Table, SetpointPixelCase,
                         testing::Values(SetpointPixelConversion{12345, 7.9375, 1555},   // 1555.27…
                                         SetpointPixelConversion{-12345, 7.9375, -1555}, // toward zero
                                         SetpointPixelConversion{1000, 1.0, 1000}, SetpointPixelConversion{999, 2.0, 499},
                                         SetpointPixelConversion{0, 7.9375, 0}, SetpointPixelConversion{100, 0.0, 0}, // no division by zero
                                         SetpointPixelConversion{100, std::numeric_limits<double>::quiet_NaN(), 0},
                                         SetpointPixelConversion{1000000, 1.0, 32767},   // held at the top
                                         SetpointPixelConversion{-1000000, 1.0, -32768}, // held at the bottom
                                         SetpointPixelConversion{32767, 1.0, 32767}, SetpointPixelConversion{40000, 0.5, 32767}));

struct MmCase {
    double mm;
    int32_t um;
};

class UmSetpointCase : public testing::TestWithParam<MmCase> {};

TEST_P(UmSetpointCase, FromMillimetres)
{
    EXPECT_EQ(umSetpointFromMm(GetParam().mm), GetParam().um) << GetParam().mm << " mm";
}

// Millimetres times 1000, truncated: 12.3456 → 12345, 2.0005 → 2000, 0.0014 → 1, 0.0009 → 0 and
// -0.5 → -500. Yet 1.001 must give 1001. Values outside the int32 range saturate at its limits,
// and NaN gives 0.
INSTANTIATE_TEST_SUITE_P(Table, UmSetpointCase,
                         testing::Values(MmCase{12.3456, 12345}, MmCase{-12.3456, -12345}, MmCase{2.0005, 2000},
                                         MmCase{1.001, 1001}, // 1000.9999999… in binary
                                         MmCase{0.0014, 1}, MmCase{0.0009, 0}, MmCase{-0.5, -500},
                                         MmCase{1e10, 2147483647}, MmCase{-1e10, -2147483647 - 1},
                                         MmCase{std::numeric_limits<double>::quiet_NaN(), 0}));

TEST(StoreThresholdSlider, GoesToTheFieldOfTheMode)
{
    // The slider value goes only to the field chosen by VideoThdMode: mode 0 writes the
    // fixed-threshold field and mode 1 the auto field. The second call leaves the earlier 55 in
    // place.
    ParameterRecord r = ParameterRecord::startValues(); // Fix 40, Auto 70
    r[kVideoThdMode] = 0;
    storeThresholdSlider(r, 55);
    EXPECT_EQ(r[kVideoThdFix], 55);
    EXPECT_EQ(r[kVideoThdAuto], 70);
    r[kVideoThdMode] = 1;
    storeThresholdSlider(r, 80);
    EXPECT_EQ(r[kVideoThdFix], 55);
    EXPECT_EQ(r[kVideoThdAuto], 80);
}

// ---- Display state of a shown record ----------------------------------------------------------

namespace {

// A hardware description with 6144 pixels. The default family code 402078 is also one of the codes
// in the resolution-line test.
HardwareInfo info6144(int32_t family = 402078)
{
    HardwareInfo info;
    info.PixelCount = 6144;
    info.FamilyCode = family;
    return info;
}

CalibrationRecord slope130048()
{
    // 130048 / 16384 = 7.9375, the same scale the tests pass as the last ShowParameters argument.
    CalibrationRecord c;
    c.UmSlopeX16384 = 130048; // 7.9375 um per pixel
    return c;
}

} // namespace

// Inputs are the IntTriggerMode value and the model's OutputVariant; the rest are the expected
// view fields. frameVisible is empty (nullopt) when trigger mode 0 is expected to leave the frame
// unset.
struct TriggerCase {
    uint16_t mode;
    int16_t outputVariant;
    RingState ring;
    bool numericEnabled;
    std::string_view label;
    bool displayVisible;
    bool lampVisible;
    bool dirtLampsVisible;
    std::optional<bool> frameVisible;
};

class TriggerDisplay : public testing::TestWithParam<TriggerCase> {};

TEST_P(TriggerDisplay, FollowsIntTriggerModeAndOutputVariant)
{
    const TriggerCase& c = GetParam();
    ParameterRecord r = ParameterRecord::startValues();
    r[kIntTriggerMode] = c.mode;
    // DigitalOutMode is held at 3, and the expected ring state carries 3 whenever the trigger mode
    // is non-zero, but 0 in mode 0.
    r[kDigitalOutMode] = 3;
    ModelValues model;
    model.OutputVariant = c.outputVariant;
    const ParameterView v = ShowParameters(r, info6144(), model, slope130048(), 7.9375);
    EXPECT_EQ(v.digitalOutputRing, c.ring);
    EXPECT_EQ(v.triggerPixelNumericEnabled, c.numericEnabled);
    EXPECT_EQ(v.triggerPixelLabel, c.label);
    EXPECT_EQ(v.triggerPixelDisplayVisible, c.displayVisible);
    EXPECT_EQ(v.triggerLampVisible, c.lampVisible);
    EXPECT_EQ(v.dirtParticleLampsVisible, c.dirtLampsVisible);
    EXPECT_EQ(v.triggerFrameVisible, c.frameVisible);
}

// Mode 0 disables the numeric control, hides the display and both lamp groups, and leaves the
// frame unset. Modes 1 and 2 show the trigger lamp. Mode 3 switches the label to "DARK-PIX" and
// shows the dirt-particle lamps instead. The ring's flag is false only for OutputVariant 1 with a
// non-zero mode.
INSTANTIATE_TEST_SUITE_P(
    Table, TriggerDisplay,
    testing::Values(TriggerCase{0, 1, {0, true}, false, "TRIGG-PIX", false, false, false, std::nullopt},
                    TriggerCase{0, 2, {0, true}, false, "TRIGG-PIX", false, false, false, std::nullopt},
                    TriggerCase{1, 1, {3, false}, true, "TRIGG-PIX", true, true, false, true},
                    TriggerCase{2, 2, {3, true}, true, "TRIGG-PIX", true, true, false, true},
                    TriggerCase{2, 0, {3, true}, true, "TRIGG-PIX", true, true, false, true},
                    TriggerCase{3, 2, {3, true}, true, "DARK-PIX", true, false, true, true},
                    TriggerCase{3, 1, {3, false}, true, "DARK-PIX", true, false, true, true}));

TEST(ShowParameters, ToleranceNumericsAndRecorderIntervalFollowTheModes)
{
    // Tolerance numerics are enabled for Hardware-Mode 0 and 2 only, and the recorder interval for
    // RS-232-Mode 0 only. Both fields get the loop value, and each expectation reads only its own
    // flag.
    const bool expectedEnabled[4] = {true, false, true, false};
    for (uint16_t hw = 0; hw < 4; ++hw) {
        ParameterRecord r = ParameterRecord::startValues();
        r[kHardwareMode] = hw;
        r[kRs232Mode] = hw;
        const ParameterView v = ShowParameters(r, info6144(), ModelValues{}, slope130048(), 7.9375);
        EXPECT_EQ(v.toleranceNumericsEnabled, expectedEnabled[hw]) << "Hardware-Mode " << hw;
        EXPECT_EQ(v.recorderIntervalEnabled, hw == 0) << "RS-232-Mode " << hw;
    }
}

TEST(ShowParameters, ThresholdSliderButtonAndCurveByMode)
{
    ParameterRecord r = ParameterRecord::startValues(); // Fix 40, Auto 70, full scale 255
    ParameterView v = ShowParameters(r, info6144(), ModelValues{}, slope130048(), 7.9375);
    // The slider shows the field of the active threshold mode, 40 or 70.
    EXPECT_EQ(v.thresholdSlider, 40);
    EXPECT_FALSE(v.refreshThresholdEnabled);
    // The fixed threshold value comes from the fixed-threshold field, so it stays 102 after
    // switching to auto mode, where the slider shows 70.
    EXPECT_EQ(v.fixedThresholdValue, 102); // 255 x 40 / 100 = 102.0
    EXPECT_EQ(v.videoThreshold, ThresholdTable::FixedLine);

    r[kVideoThdMode] = 1;
    v = ShowParameters(r, info6144(), ModelValues{}, slope130048(), 7.9375);
    EXPECT_EQ(v.thresholdSlider, 70);
    EXPECT_TRUE(v.refreshThresholdEnabled);
    EXPECT_EQ(v.fixedThresholdValue, 102);
    EXPECT_EQ(v.videoThreshold, ThresholdTable::ActiveCurve);
}

TEST(ShowParameters, ResolutionLineForTheTwoGroupsOnly)
{
    ParameterRecord r = ParameterRecord::startValues();
    // Each family code is paired with a CCD operation mode, and each pair yields its own µm
    // figure. Family 402057 with mode 0 yields no line at all.
    r[kCcdOperationMode] = 1;
    EXPECT_EQ(ShowParameters(r, info6144(402078), ModelValues{}, slope130048(), 1.0).resolutionLine,
              "resolution    = +/- 16 \u00B5m");
    r[kCcdOperationMode] = 2;
    EXPECT_EQ(ShowParameters(r, info6144(402072), ModelValues{}, slope130048(), 1.0).resolutionLine,
              "resolution    = +/- 32 \u00B5m");
    r[kCcdOperationMode] = 0;
    EXPECT_EQ(ShowParameters(r, info6144(402059), ModelValues{}, slope130048(), 1.0).resolutionLine,
              "resolution    = +/- 2 \u00B5m");
    EXPECT_EQ(ShowParameters(r, info6144(402057), ModelValues{}, slope130048(), 1.0).resolutionLine, std::nullopt);
}

TEST(ShowParameters, MillimetreReadoutsSetpointAndLineGraph)
{
    ParameterRecord r = ParameterRecord::startValues();
    r[kUpperTolerance] = 100;
    r[kLowerTolerance] = 16;
    r[kTeachValue] = 512;
    r[kEvalBegin] = 10;
    r[kEvalEnd] = 5000;
    r[kEvalMode] = 2;
    r[kMeasureMode] = 1;
    r.umSetpoint = 12345;
    // 7.9375 um per pixel: 0.0079375 mm per pixel.
    const ParameterView v = ShowParameters(r, info6144(), ModelValues{}, slope130048(), 7.9375);
    // Pixel values times 0.0079375 mm: tolerance 100 → 0.79375, 16 → 0.127 and teach value 512 →
    // 4.064. The set-point 12345 µm shows as 12.345 mm and as 1555 pixels (12345 / 7.9375,
    // truncated).
    EXPECT_DOUBLE_EQ(v.upperToleranceMm, 0.79375);
    EXPECT_DOUBLE_EQ(v.lowerToleranceMm, 0.127);
    EXPECT_DOUBLE_EQ(v.teachValueMm, 4.064);
    EXPECT_DOUBLE_EQ(v.setpointMm, 12.345);
    EXPECT_EQ(v.setpointPixel, 1555);
    EXPECT_DOUBLE_EQ(v.slopeUmPerPixel, 7.9375);
    EXPECT_EQ(v.evaluationModeIndex, 2);
    EXPECT_EQ(v.measurementModeIndex, 1);
    // The x axis spans pixels 1 … 6144, and cursors 2 and 3 sit at EvalBegin 10 and EvalEnd 5000
    // at height 0.75.
    EXPECT_EQ(v.lineXAxis, (AxisRange{1.0, 6144.0}));
    EXPECT_EQ(v.cursor2, (GraphCursor{10.0, 0.75}));
    EXPECT_EQ(v.cursor3, (GraphCursor{5000.0, 0.75}));
    EXPECT_EQ(v.emptyLine, (PlotRect{0.0, 0.0, 6144.0, 1.0, 0xA0A0A0, 0xA0A0A0}));
}

TEST(ShowParameters, SetpointPixelUsesTheUmPerPixelInForce)
{
    // After a parameter-file load the record's slope may differ from UmPerPixel.
    ParameterRecord r = ParameterRecord::startValues();
    r.umSetpoint = 1000;
    // 1000 µm at 2.0 µm per pixel gives 500, not the 125 that the record's 7.9375 would give. A
    // zero scale gives 0, as SetpointPixel does.
    EXPECT_EQ(ShowParameters(r, info6144(), ModelValues{}, slope130048(), 2.0).setpointPixel, 500);
    EXPECT_EQ(ShowParameters(r, info6144(), ModelValues{}, slope130048(), 0.0).setpointPixel, 0);
}

TEST(ModeTexts, LabelsOfTheRingItems)
{
    const std::string_view evalLabels[] = {"LEFT EDGE", "RIGHT EDGE", "CENTRE", "CENTRE 2"};
    const std::string_view measureLabels[] = {"ABSOLUTE", "RELATIVE"};
    // An index outside the label array gives empty text. The measurement text always carries the "
    // / " prefix, even when the index is out of range.
    EXPECT_EQ(evaluationModeText(evalLabels, 2), "CENTRE");
    EXPECT_EQ(evaluationModeText(evalLabels, 7), "");
    EXPECT_EQ(measurementModeText(measureLabels, 1), " / RELATIVE");
    EXPECT_EQ(measurementModeText(measureLabels, 5), " / ");
}
