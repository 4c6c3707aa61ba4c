// Tests of the video display's tables: threshold lines and curves, the two-level image, and the
// choice of threshold and x tables. Expected values are typed in from the product documentation.

#include "measure/VideoDisplay.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace kvox::measure;
using kvox::hardware::ModelValues;

namespace {

// Each entry of the returned table holds `value`. It is used both as the expected image of a fixed
// threshold line and as a constant signal or threshold fed into the functions under test.
VideoTable flat(uint16_t value)
{
    VideoTable t;
    t.fill(value);
    return t;
}

// Entry i holds i, so a point-by-point comparison against a flat table changes its result at a
// known index.
VideoTable ramp() // 0, 1, 2 … 255
{
    VideoTable t;
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = static_cast<uint16_t>(i);
    return t;
}

} // namespace

// ---- Fixed line and preview curves ------------------------------------------------------------

struct LineCase {
    // One row of the table: the full scale and the percent passed to both threshold builders, and
    // the truncated value expected back.
    uint16_t fullScale;
    uint16_t percent;
    uint16_t value;
};

class FixedLine : public testing::TestWithParam<LineCase> {};

// Checks the single value and the whole line built from it against one another. Example: 1024 × 70
// / 100 = 716.8 is truncated to 716, and 1024 × 950 / 100 = 9728 is exact. The last row would
// exceed 65535 and must come back held at 65535.
TEST_P(FixedLine, FullScaleTimesPercentTruncated)
{
    const LineCase& c = GetParam();
    EXPECT_EQ(fixedThresholdValue(c.fullScale, c.percent), c.value);
    EXPECT_EQ(FixedThresholdLine(c.fullScale, c.percent), flat(c.value));
}

INSTANTIATE_TEST_SUITE_P(Table, FixedLine,
                         testing::Values(LineCase{255, 40, 102}, LineCase{1024, 70, 716}, // 716.8
                                         LineCase{256, 10, 25},                           // 25.6
                                         LineCase{1024, 950, 9728}, LineCase{255, 0, 0},
                                         LineCase{65535, 950, 65535})); // held, not wrapped

// Each entry becomes signal × percent / 100, truncated: 255 × 70 / 100 = 178.5 gives 178. Entries
// left at zero stay 0. With 200 percent, 65535 would become 131070, so it is held at 65535.
TEST(PreviewCurve, SignalTimesPercentTruncated)
{
    VideoTable signal{};
    signal[0] = 100;
    signal[1] = 255;
    signal[2] = 1000;
    signal[3] = 65535;
    const VideoTable p = previewFromSignal(signal, 70);
    EXPECT_EQ(p[0], 70);
    EXPECT_EQ(p[1], 178); // 178.5
    EXPECT_EQ(p[2], 700);
    EXPECT_EQ(p[3], 45874); // 45874.5
    EXPECT_EQ(p[4], 0);
    EXPECT_EQ(previewFromSignal(signal, 200)[3], 65535); // held at the top
}

// ---- Two-level image --------------------------------------------------------------------------

TEST(Binarise, AboveThresholdBecomesFullScaleMinusOne)
{
    VideoTable signal = flat(0);
    signal[0] = 101;
    signal[1] = 102; // equal to the threshold: 0
    signal[2] = 103;
    signal[3] = 65535;
    // Only an entry strictly above its threshold becomes full scale minus one (103 > 102 gives 254
    // for 255). An equal or lower entry becomes 0, and a full scale of 0 also gives 0 where it is
    // above.
    const VideoTable out = binariseVideo(signal, flat(102), 255);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 254);
    EXPECT_EQ(out[3], 254);
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(binariseVideo(signal, flat(102), 1024)[2], 1023);
    EXPECT_EQ(binariseVideo(signal, flat(102), 0)[2], 0); // no wrap to 65535
}

TEST(Binarise, ComparesPointByPointWithACurve)
{
    // A flat signal of 100 against a ramp threshold: the signal exceeds the threshold only where
    // the index is below 100. With full scale 256, index 99 gives 255 and index 100 gives 0.
    const VideoTable out = binariseVideo(flat(100), ramp(), 256);
    EXPECT_EQ(out[99], 255);
    EXPECT_EQ(out[100], 0);
    EXPECT_EQ(out[101], 0);
    EXPECT_EQ(out[0], 255);
}

// ---- Choice of threshold table ----------------------------------------------------------------

struct ChoiceCase {
    // Used as the gtest parameter name through the lambda at the end of the instantiation and
    // through `operator<<`. Any name therefore has to be a valid test-name fragment.
    const char* name;
    VideoOccasion occasion;
    uint16_t mode;
    bool raw;
    ThresholdTable table;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& os, const ChoiceCase& c)
{
    return os << c.name;
}

class ThresholdChoice : public testing::TestWithParam<ChoiceCase> {};

// In every row with mode 0 the answer is the fixed line, whatever the occasion or raw view. In
// auto mode the raw view picks the preview curve for drawing in the loop and for the mode ring,
// while binarising and showing parameters use the active curve.
TEST_P(ThresholdChoice, ByOccasionModeAndRawView)
{
    const ChoiceCase& c = GetParam();
    EXPECT_EQ(thresholdTableFor(c.occasion, c.mode, c.raw), c.table);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ThresholdChoice,
    testing::Values(
        ChoiceCase{"LoopBinariseFixed", VideoOccasion::LoopBinarise, 0, true, ThresholdTable::FixedLine},
        ChoiceCase{"LoopBinariseAuto", VideoOccasion::LoopBinarise, 1, true, ThresholdTable::ActiveCurve},
        ChoiceCase{"LoopDrawFixedRaw", VideoOccasion::LoopDraw, 0, true, ThresholdTable::FixedLine},
        ChoiceCase{"LoopDrawFixed", VideoOccasion::LoopDraw, 0, false, ThresholdTable::FixedLine},
        ChoiceCase{"LoopDrawAutoRaw", VideoOccasion::LoopDraw, 1, true, ThresholdTable::PreviewCurve},
        ChoiceCase{"LoopDrawAuto", VideoOccasion::LoopDraw, 1, false, ThresholdTable::SensorCurve},
        ChoiceCase{"LoopDrawAnyNonZeroIsAuto", VideoOccasion::LoopDraw, 7, false, ThresholdTable::SensorCurve},
        ChoiceCase{"ShowParametersFixed", VideoOccasion::ShowParameters, 0, false, ThresholdTable::FixedLine},
        ChoiceCase{"ShowParametersAuto", VideoOccasion::ShowParameters, 1, true, ThresholdTable::ActiveCurve},
        ChoiceCase{"MmSwitchFixed", VideoOccasion::MillimetreSwitch, 0, true, ThresholdTable::FixedLine},
        ChoiceCase{"MmSwitchAuto", VideoOccasion::MillimetreSwitch, 1, true, ThresholdTable::SensorCurve},
        ChoiceCase{"ModeRingFixed", VideoOccasion::ThresholdModeRing, 0, true, ThresholdTable::FixedLine},
        ChoiceCase{"ModeRingAutoRaw", VideoOccasion::ThresholdModeRing, 1, true, ThresholdTable::PreviewCurve},
        ChoiceCase{"ModeRingAuto", VideoOccasion::ThresholdModeRing, 1, false, ThresholdTable::ActiveCurve}),
    [](const testing::TestParamInfo<ChoiceCase>& p) { return std::string(p.param.name); });

// ---- Tables and their transitions -------------------------------------------------------------

TEST(VideoTables, StartValuesSensorCurveAndRawToggle)
{
    // Each step changes some tables and leaves others. Start values fill the fixed line and the
    // active curve with 255 × 40 / 100 = 102. Taking the sensor curve copies it into both the
    // active and the preview curves. Turning raw view on rebuilds the fixed line (1024 × 40 / 100
    // → 409) and the preview (1024 × 70 / 100 → 716), but keeps the active curve.
    VideoTables t;
    t.setStartValues(255, 40);
    EXPECT_EQ(t.FixedThresholdLine, flat(102));
    EXPECT_EQ(t.ActiveThresholdCurve, flat(102));

    t.SensorThresholdCurve = ramp();
    t.takeSensorCurve();
    EXPECT_EQ(t.ActiveThresholdCurve, ramp());
    EXPECT_EQ(t.PreviewThresholdCurve, ramp());

    t.rawToggleOn(1024, 40, 70);
    EXPECT_EQ(t.FixedThresholdLine, flat(409)); // 409.6
    EXPECT_EQ(t.PreviewThresholdCurve, flat(716));
    EXPECT_EQ(t.ActiveThresholdCurve, ramp());
    // `table` hands back references to the members themselves, so the test compares addresses, not
    // contents.
    EXPECT_EQ(&t.table(ThresholdTable::SensorCurve), &t.SensorThresholdCurve);
    EXPECT_EQ(&t.table(ThresholdTable::PreviewCurve), &t.PreviewThresholdCurve);
}

TEST(VideoTables, LoopFrameFixedRawBinarisesWithTheFixedLine)
{
    VideoTables t;
    t.FixedThresholdLine = flat(100);
    t.ActiveThresholdCurve = flat(10);
    t.VideoSignal = ramp();
    // Fixed mode with raw view binarises the signal in place against the fixed line (100) and
    // ignores the active curve (10). With full scale 255, ramp index 101 becomes 254.
    EXPECT_EQ(t.prepareLoopFrame(0, true, 255), ThresholdTable::FixedLine);
    EXPECT_EQ(t.VideoSignal[100], 0);
    EXPECT_EQ(t.VideoSignal[101], 254);
}

TEST(VideoTables, LoopFrameAutoRawBinarisesWithTheActiveCurveAndDrawsThePreview)
{
    VideoTables t;
    t.FixedThresholdLine = flat(100);
    t.ActiveThresholdCurve = flat(10);
    t.PreviewThresholdCurve = flat(200);
    t.SensorThresholdCurve = flat(50);
    t.VideoSignal = ramp();
    // Auto mode with raw view binarises against the active curve (10), not the preview (200) or
    // the sensor curve (50), yet reports the preview curve as the table to draw. Index 11 > 10
    // gives 1024 − 1 = 1023.
    EXPECT_EQ(t.prepareLoopFrame(1, true, 1024), ThresholdTable::PreviewCurve);
    EXPECT_EQ(t.VideoSignal[10], 0);
    EXPECT_EQ(t.VideoSignal[11], 1023);
}

TEST(VideoTables, LoopFrameWithoutRawViewLeavesTheSignal)
{
    VideoTables t;
    t.VideoSignal = ramp();
    t.PreviewThresholdCurve = flat(200); // the slider preview is not what is drawn
    // Without raw view only the choice of table is returned; the signal stays the untouched ramp
    // in both modes.
    EXPECT_EQ(t.prepareLoopFrame(1, false, 255), ThresholdTable::SensorCurve);
    EXPECT_EQ(t.VideoSignal, ramp());
    EXPECT_EQ(t.prepareLoopFrame(0, false, 255), ThresholdTable::FixedLine);
    EXPECT_EQ(t.VideoSignal, ramp());
}

TEST(VideoXTable, MillimetreOrPixelTable)
{
    const ModelValues m;
    // The x table is a reference to one of the model's own members, chosen by the millimetre flag,
    // so addresses are compared.
    EXPECT_EQ(&videoXTable(m, true), &m.VideoXMm);
    EXPECT_EQ(&videoXTable(m, false), &m.VideoXPixel);
    EXPECT_EQ(videoXTable(m, false)[255], 1020.0); // 4 x 255 at start-up
}
