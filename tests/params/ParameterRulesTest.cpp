// Rules of the parameter controls: tolerance and teach corrections, the internal-trigger
// display with both output variants, the hardware-mode dimming, the threshold-mode ring, the
// fixed threshold line and the AUTO preview, the help table and the placement of the popup.
// Expected values are typed in from the product documentation's examples.

#include "params/ParameterRules.h"
#include "hardware/ModelCatalogue.h"
#include "measure/VideoDisplay.h"
#include "params/HelpTexts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace kvox;
using namespace kvox::params;
using measure::ThresholdTable;

namespace {

// The upper tolerance is checked against the line length. When teach plus entered exceeds
// pixelCount, it becomes pixelCount - teach - 1, held at 0. A sum exactly equal to pixelCount
// stays as entered.
TEST(ToleranceRules, UpperAndLowerAreCorrectedAgainstTheTeachValue)
{
    struct Case {
        int pixelCount;
        uint16_t teach;
        uint16_t entered;
        uint16_t upper; ///< expected upper tolerance
    };
    // Last row: 100 + 65535 exceeds 16384, so the result is 16384 - 100 - 1 = 16283. That expected
    // value shows the sum is taken without 16-bit wrap-around.
    const Case upper[] = {
        {1024, 1000, 200, 23},                                             // 1000 + 200 above 1024 -> 1024 - 1000 - 1
        {1024, 1000, 24, 24},                                              // 1000 + 24 = 1024 is not above 1024
        {1024, 1000, 25, 23},       {4096, 512, 0, 0}, {1024, 1023, 5, 0}, // nothing left above the teach value
        {1024, 1024, 1, 0},                                                // held at 0, no wrap-around to 65535
        {4096, 5000, 10, 0},                                               // teach value beyond the line: held at 0
        {16384, 100, 65535, 16283},
    };
    for (const Case& c : upper) {
        // All rows share one EXPECT, so the trace tags a failure with the row's inputs.
        SCOPED_TRACE(testing::Message() << c.pixelCount << " " << c.teach << " " << c.entered);
        EXPECT_EQ(correctUpperTolerance(c.entered, c.teach, c.pixelCount), c.upper);
    }

    struct LowerCase {
        uint16_t teach;
        uint16_t entered;
        uint16_t lower;
    };
    // A lower tolerance above the teach value becomes teach - 1 (600 against 512 gives 511), never
    // below 0, so teach 0 or 1 gives 0. A lower tolerance equal to the teach value is kept.
    const LowerCase lower[] = {
        {512, 600, 511}, {512, 512, 512}, {512, 0, 0}, {1, 2, 0}, {0, 5, 0}, {0, 0, 0}, {6000, 65535, 5999},
    };
    for (const LowerCase& c : lower) {
        SCOPED_TRACE(testing::Message() << c.teach << " " << c.entered);
        EXPECT_EQ(correctLowerTolerance(c.entered, c.teach), c.lower);
    }
}

TEST(TeachRule, ZeroBecomesOneAndBeyondTheLineTheLastPixel)
{
    struct Case {
        int pixelCount;
        uint16_t entered;
        uint16_t taught;
    };
    // 0 is raised to 1, and a value beyond pixelCount becomes pixelCount - 1 (5000 on 4096 gives
    // 4095). Exactly pixelCount is kept as 4096, so only values strictly above the line are cut.
    const Case cases[] = {
        {4096, 0, 1}, {4096, 5000, 4095},  {4096, 4096, 4096}, {4096, 4097, 4095},
        {1024, 1, 1}, {1024, 65535, 1023}, {6144, 3000, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixelCount << " " << c.entered);
        EXPECT_EQ(correctTeachValue(c.entered, c.pixelCount), c.taught);
    }
}

// Of hardware modes 0 to 4, only 0 and 2 leave the tolerance numerics enabled. Mode 4 shows that
// values beyond 3 are disabled too.
TEST(HardwareModeRule, ModesOneAndThreeDimTheTolerances)
{
    EXPECT_TRUE(toleranceNumericsEnabled(0));
    EXPECT_FALSE(toleranceNumericsEnabled(1));
    EXPECT_TRUE(toleranceNumericsEnabled(2));
    EXPECT_FALSE(toleranceNumericsEnabled(3));
    EXPECT_FALSE(toleranceNumericsEnabled(4));
}

TEST(InternalTriggerRules, BothOutputVariants)
{
    struct Case {
        uint16_t mode;
        int16_t variant;
        uint16_t ringBefore;
        uint16_t ring;
        bool ringEnabled;
        const char* label;
        bool numeric;
        bool display;
        bool triggerLamp;
        bool dirtLamps;
        bool frame;
    };
    // Mode 0 forces the ring to 0, leaves it enabled and hides every trigger element. In modes 1
    // to 3, variant 1 forces the ring (3, or 4 in mode 3) and disables it, while variant 2 keeps
    // ringBefore and enabled. Mode 3 labels the field DARK-PIX and shows the dirt lamps instead of
    // the trigger lamp.
    const Case cases[] = {
        {0, 1, 4, 0, true, "TRIGG-PIX", false, false, false, false, false},
        {0, 2, 2, 0, true, "TRIGG-PIX", false, false, false, false, false},
        {1, 1, 0, 3, false, "TRIGG-PIX", true, true, true, false, true},
        {2, 1, 0, 3, false, "TRIGG-PIX", true, true, true, false, true},
        {3, 1, 0, 4, false, "DARK-PIX", true, true, false, true, true},
        {1, 2, 2, 2, true, "TRIGG-PIX", true, true, true, false, true},
        {3, 2, 1, 1, true, "DARK-PIX", true, true, false, true, true},
        {3, 0, 3, 3, true, "DARK-PIX", true, true, false, true, true}, // before the first reply: like 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " variant " << c.variant);
        // ringBefore is the value the ring holds now; it comes back unchanged only where the rules
        // force no value.
        const TriggerDisplay d = internalTriggerRules(c.mode, c.variant, c.ringBefore);
        EXPECT_EQ(d.digitalOutputRing.value, c.ring);
        EXPECT_EQ(d.digitalOutputRing.enabled, c.ringEnabled);
        EXPECT_EQ(d.triggerPixelLabel, c.label);
        EXPECT_EQ(d.triggerPixelNumericEnabled, c.numeric);
        EXPECT_EQ(d.triggerPixelDisplayVisible, c.display);
        EXPECT_EQ(d.triggerLampVisible, c.triggerLamp);
        EXPECT_EQ(d.dirtParticleLampsVisible, c.dirtLamps);
        EXPECT_EQ(d.triggerFrameShown, c.frame);
    }
}

TEST(ThresholdModeRules, FixedAndAutoWithAndWithoutTheRawView)
{
    // Distinct fixed and auto thresholds (40, 70) let the slider column show which field each mode
    // reads.
    measure::ParameterRecord r = measure::ParameterRecord::startValues();
    r[measure::kVideoThdFix] = 40;
    r[measure::kVideoThdAuto] = 70;
    struct Case {
        uint16_t mode;
        bool raw;
        bool refresh;
        uint16_t slider;
        bool fixedLine;
        ThresholdTable drawn;
    };
    // Mode 0 shows the fixed value, recomputes the fixed line and disables threshold refresh
    // whatever the raw view. Mode 1 shows the auto value and enables refresh. It draws the preview
    // curve only while the raw view is on, the active curve otherwise.
    const Case cases[] = {
        {0, false, false, 40, true, ThresholdTable::FixedLine},
        {0, true, false, 40, true, ThresholdTable::FixedLine},
        {1, false, true, 70, false, ThresholdTable::ActiveCurve},
        {1, true, true, 70, false, ThresholdTable::PreviewCurve},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " raw " << c.raw);
        const ThresholdModeView v = thresholdModeRules(c.mode, r, c.raw);
        EXPECT_EQ(v.refreshThresholdEnabled, c.refresh);
        EXPECT_EQ(v.slider, c.slider);
        EXPECT_EQ(v.recomputeFixedLine, c.fixedLine);
        EXPECT_EQ(v.drawn, c.drawn);
    }
}

TEST(ThresholdSlider, FixedLineHeightsAndAutoPreview)
{
    struct Case {
        uint16_t fullScale;
        uint16_t percent;
        uint16_t height;
    };
    // Height is fullScale x percent / 100 with the fraction dropped: 255 x 40 / 100 gives 102, and
    // 1024 x 33 / 100 = 337.92 gives 337.
    const Case fixed[] = {{1024, 50, 512}, {256, 50, 128}, {255, 40, 102}, {1024, 33, 337}, {256, 100, 256}};
    for (const Case& c : fixed) {
        SCOPED_TRACE(testing::Message() << c.fullScale << " x " << c.percent);
        // Every entry of the line must equal that height; ASSERT ends the test at the first
        // differing entry.
        for (uint16_t v : measure::FixedThresholdLine(c.fullScale, c.percent))
            ASSERT_EQ(v, c.height);
    }
    measure::VideoTable signal{};
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] = static_cast<uint16_t>(4 * i); // 0, 4 … 1020
    // Preview entries are signal x 30 / 100 truncated, the same rounding as the fixed line.
    const measure::VideoTable preview = measure::previewFromSignal(signal, 30);
    EXPECT_EQ(preview[0], 0);
    EXPECT_EQ(preview[1], 1); // 4 x 30 / 100 = 1.2
    EXPECT_EQ(preview[100], 120);
    EXPECT_EQ(preview[255], 306); // 1020 x 30 / 100
    // The slider runs from 10 to 100 percent.
    EXPECT_EQ(kThresholdSliderMin, 10);
    EXPECT_EQ(kThresholdSliderMax, 100);
}

TEST(ResolutionLine, CcdModesOfBothGroups)
{
    struct Case {
        int32_t family;
        uint16_t mode;
        const char* line; ///< nullptr: the line stays
    };
    // In both groups each step down in mode halves the resolution (32, 16, 8 µm and 8, 4, 2 µm).
    // Families outside the groups give no value, so the shown line stays.
    const Case cases[] = {
        {402078, 2, "resolution    = +/- 32 µm"},
        {402078, 1, "resolution    = +/- 16 µm"},
        {402078, 0, "resolution    = +/- 8 µm"},
        {102132, 2, "resolution    = +/- 32 µm"},
        {402059, 1, "resolution    = +/- 4 µm"},
        {402111, 2, "resolution    = +/- 8 µm"},
        {402111, 0, "resolution    = +/- 2 µm"},
        {402058, 2, nullptr},
        {402057, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.family << " mode " << c.mode);
        const auto line = hardware::resolutionLine(c.family, c.mode);
        if (c.line)
            EXPECT_EQ(line, std::string_view(c.line));
        else
            EXPECT_FALSE(line.has_value());
    }
}

TEST(HelpTexts, EveryParameterControlHasItsText)
{
    const char* const callbacks[] = {
        "CC_DROPevalmode",     "CC_DROPintrgMode", "CC_NUMtrgPix",     "CC_DROPhardware", "CC_DROPpolarity",
        "CC_DROPoutmode",      "CC_DROPaverage",   "CC_DROPanaMode",   "CC_DROPzoomMode", "CC_NEDITToleranceUP",
        "CC_NEDITToleranceLO", "CC_NEDITTeach",    "CC_ButtonTeach",   "CC_SLIDEpower",   "CC_SLIDEVideoThreshold",
        "CC_DROP_FilterType",  "CC_DROP_TrigMode", "CC_DROP_MeasMode", "CC_DROPvthdmode", "CC_CBTNSaveThreshold",
        "CC_BINSWTarget",      "CC_DROPopMode",
    };
    // insert(...).second is false when a callback is already in the set, so each duplicate key in
    // the table fails once.
    std::set<std::string_view> keys;
    for (const HelpEntry& e : parameterHelpTexts())
        EXPECT_TRUE(keys.insert(e.callback).second) << "twice: " << e.callback;
    // Only presence is checked for the whole list; the exact wording is pinned for three entries
    // below.
    for (const char* cb : callbacks)
        EXPECT_TRUE(helpText(cb).has_value()) << cb;
    EXPECT_EQ(helpText("CC_DROPaverage"),
              std::string_view("AVERAGE:\nNumber N of line-scans which are stored\nin a ring-buffer. On each "
                               "main-loop-cycle\na mean-value is calculated out of the ring-buffer.\nThe switching "
                               "frequency is reduced by 1/N .\n"));
    EXPECT_EQ(helpText("CC_BINSWTarget"),
              std::string_view("TARGET SWITCH\nSelect storage location for video-threshold.\nRAM:    store in "
                               "volatile RAM memory.\nEEPROM: store in nonvolatile EEPROM."));
    EXPECT_EQ(
        helpText("CC_NEDITTeach"),
        std::string_view(
            "TEACH-VALUE [Pixel]:\nEdit-field to preset the pixel-position of the setpoint value == teach value."));
    EXPECT_TRUE(helpText(kSetpointHelpKey).has_value());
    // The raw-view toggle has no help entry, so the lookup must return no value.
    EXPECT_FALSE(helpText("CC_TOGGButtonRaw").has_value());
}

TEST(HelpPlacement, APopupThatWouldStickOutIsMovedInside)
{
    // The window's right edge is 100 + 780 = 880 and its bottom is 50 + 548 = 598.
    const HelpRect window{100, 50, 780, 548}; // left, top, width, height
    struct Case {
        int left, top, width, height;
        int wantLeft, wantTop;
    };
    // A popup past the right edge moves to 880 - 200 = 680, and one past the bottom to 598 - 80 =
    // 518. One left of or above the window moves to 100 or 50. One bigger than the window is
    // pinned to the window's left and top edges.
    const Case cases[] = {
        {300, 200, 200, 80, 300, 200}, // inside: unchanged
        {800, 200, 200, 80, 680, 200}, // past the right edge: right edges meet
        {300, 560, 200, 80, 300, 518}, // past the bottom (the bottom buttons' help)
        {850, 580, 200, 80, 680, 518}, // both
        {40, 20, 200, 80, 100, 50},    // above and left of the window
        {300, 200, 900, 600, 100, 50}, // larger than the window: its left and top edge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << "," << c.top);
        const HelpRect r = keepInside(c.left, c.top, c.width, c.height, window);
        EXPECT_EQ(r.left, c.wantLeft);
        EXPECT_EQ(r.top, c.wantTop);
        // Only the position changes; width and height come back as given, even when the popup
        // cannot fit.
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
    }
}

} // namespace
