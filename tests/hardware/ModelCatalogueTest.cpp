// Tests of the model catalogue and the fitting of a hardware-information reply. Every expected
// value below is typed in from the product documentation, never read back from the catalogue.

#include "hardware/ModelCatalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

using namespace kvox::hardware;

namespace {

// Builds a reply that starts from the default hardware information and overwrites only the fields
// a case varies. The defaults of 6144 pixels and firmware 410 put an ordinary reply on the
// later-firmware lists. The evaluation limits are never set, so they keep the start values 1 and
// 6144.
HardwareInfo reply(int32_t family, int32_t model, int16_t pixels = 6144, int16_t firmware = 410,
                   int16_t videoScale = 1024, int32_t variant = 0)
{
    // Default construction supplies every field the helper does not set, so the fit sees start
    // values in those fields.
    HardwareInfo info;
    info.FamilyCode = family;
    info.ModelCode = model;
    info.PixelCount = pixels;
    info.FirmwareVersion = firmware;
    info.VideoScale = videoScale;
    info.ModelVariant = variant;
    // The serial number is fixed so that every fit can be checked for carrying 4711 into
    // xflashSerialNumber.
    info.SerialNumber = 4711;
    return info;
}

// Collects the labels in item order, so a whole ring can be compared with one EXPECT_EQ and a
// mismatch prints both lists.
std::vector<std::string> labels(const std::vector<RingItem>& items)
{
    std::vector<std::string> out;
    for (const RingItem& item : items)
        out.emplace_back(item.label);
    return out;
}

// Collects the numeric item values in order, the counterpart of labels for checking what each
// entry sends.
std::vector<int32_t> values(const std::vector<RingItem>& items)
{
    std::vector<int32_t> out;
    for (const RingItem& item : items)
        out.push_back(item.value);
    return out;
}

// Expected CCD-mode ring labels. Order matters because each entry's value must equal its index, so
// the gain families get two entries and the speed families two or three.
const std::vector<std::string> kGain = {"LOW CCD-GAIN", "HIGH CCD-GAIN"};
const std::vector<std::string> kSpeed2 = {"NORMAL-SPEED", "DOUBLE-SPEED"};
const std::vector<std::string> kSpeed3 = {"NORMAL-SPEED", "DOUBLE-SPEED", "QUAD-SPEED"};
// Twenty-five spaces, the blank filler an unlisted family gets in lines two to four of its model
// text.
const std::string kBlanks25(25, ' ');

} // namespace

// ---- Start values -----------------------------------------------------------------------------

TEST(ModelValues, StartValues)
{
    // A default ModelValues gives the values in force before any reply has been fitted.
    const ModelValues v;
    EXPECT_EQ(v.FirstPixel, 0);
    EXPECT_EQ(v.LastPixel, 0);
    EXPECT_DOUBLE_EQ(v.RangeMm, 50.0);
    // The start spacing is the 50 mm start range over the 6144 start pixels, about 0.00814 mm per
    // pixel.
    EXPECT_DOUBLE_EQ(v.MmPerPixel, 50.0 / 6144);
    EXPECT_EQ(v.MmDecimals, 0);
    // The start full scale of 255 differs from the 256 and 1024 that any fitted family produces in
    // these tests.
    EXPECT_EQ(v.VideoFullScale, 255);
    EXPECT_EQ(v.OutputVariant, 0);
    for (int i : {0, 1, 100, 255})
        EXPECT_DOUBLE_EQ(v.VideoXPixel[static_cast<std::size_t>(i)], 4.0 * i);
    // Start hardware information: model 800050, family 402078, 6144 pixels, limits 1 and 6144.
    const HardwareInfo info;
    // These start codes are themselves listed (family 402078, model 800050), so a fit of an
    // untouched reply lands on a real catalogue row.
    EXPECT_EQ(info.ModelCode, 800050);
    EXPECT_EQ(info.FamilyCode, 402078);
    EXPECT_EQ(info.PixelCount, 6144);
    EXPECT_EQ(info.EvalPixelMin, 1);
    EXPECT_EQ(info.EvalPixelMax, 6144);
}

// ---- Sample spacing ---------------------------------------------------------------------------

struct SpacingCase {
    // replyPixels is the count the reply carries, pixelCount is what the fit keeps after flooring
    // and the table, and step is the distance in pixels between neighbouring video samples.
    int16_t replyPixels;
    int16_t pixelCount;
    double step;
};

// Names each case by its reply count in test output instead of gtest's raw byte dump.
void PrintTo(const SpacingCase& c, std::ostream* os)
{
    *os << "reply " << c.replyPixels;
}

// Each SpacingCase runs the same check, so one table covers every pixel count the fit recognises.
class SampleSpacingTest : public ::testing::TestWithParam<SpacingCase> {};

// Uses 402078/800845, a listed model with range 48.768, so MmPerPixel isolates the corrected
// count. For 1024 pixels the step is 4, sample 128 sits at 512 and MmPerPixel is 48.768/1024,
// about 0.0476.
TEST_P(SampleSpacingTest, PixelTableAndCountFollowTheSpacingTable)
{
    const SpacingCase c = GetParam();
    // The third argument false keeps the fit in pixel mode. The spacing results do not depend on
    // it.
    const ModelFit fit = fitModel(reply(402078, 800845, c.replyPixels), ModelValues{}, false);
    EXPECT_EQ(fit.PixelCount, c.pixelCount);
    // LastPixel follows the corrected count and FirstPixel is always 1, whatever the reply said.
    EXPECT_EQ(fit.LastPixel, static_cast<uint16_t>(c.pixelCount));
    EXPECT_EQ(fit.FirstPixel, 1);
    for (int i : {0, 1, 2, 128, 255})
        EXPECT_DOUBLE_EQ(fit.VideoXPixel[static_cast<std::size_t>(i)], c.step * i) << "sample " << i;
    // The spacing in millimetres divides by the corrected count, not the reply's, so 5000 is
    // scaled as 1024.
    EXPECT_DOUBLE_EQ(fit.MmPerPixel, 48.768 / c.pixelCount);
}

// Counts below 256, including 0 and negatives, floor to 256 with step 1. Listed counts keep
// themselves, but the step is not simply count/256: 1180 takes 5, 1792 takes 8 rather than 7, 5120
// takes 18 rather than 20, and 9216 takes 40 rather than 36. Unlisted counts such as 5000, 257 and
// 32767 become 1024 with step 4.
INSTANTIATE_TEST_SUITE_P(
    AllCounts, SampleSpacingTest,
    ::testing::Values(SpacingCase{100, 256, 1}, SpacingCase{0, 256, 1}, SpacingCase{-7, 256, 1},
                      SpacingCase{256, 256, 1}, SpacingCase{512, 512, 2}, SpacingCase{768, 768, 3},
                      SpacingCase{1024, 1024, 4}, SpacingCase{1180, 1180, 5}, SpacingCase{1280, 1280, 5},
                      SpacingCase{1536, 1536, 6}, SpacingCase{1792, 1792, 8}, SpacingCase{1920, 1920, 8},
                      SpacingCase{2048, 2048, 8}, SpacingCase{2360, 2360, 10}, SpacingCase{2560, 2560, 10},
                      SpacingCase{3072, 3072, 12}, SpacingCase{3584, 3584, 16}, SpacingCase{4096, 4096, 16},
                      SpacingCase{4608, 4608, 18}, SpacingCase{4720, 4720, 18}, SpacingCase{5120, 5120, 18},
                      SpacingCase{6144, 6144, 24}, SpacingCase{8192, 8192, 32}, SpacingCase{9216, 9216, 40},
                      SpacingCase{9360, 9360, 40}, SpacingCase{9400, 9400, 40}, SpacingCase{9440, 9440, 40},
                      SpacingCase{10240, 10240, 40}, SpacingCase{12288, 12288, 48}, SpacingCase{16384, 16384, 64},
                      // Not listed: step 4 and the pixel count becomes 1024.
                      SpacingCase{5000, 1024, 4}, SpacingCase{257, 1024, 4}, SpacingCase{32767, 1024, 4}));

// With step 18 the last of the 256 samples, index 255, lands on 255*18 = 4590, well short of pixel
// 5120.
TEST(SampleSpacing, FiveThousandOneHundredTwentyEndsAt4590)
{
    // Same listed model as the spacing table, so only the reply count of 5120 drives the sample
    // positions.
    const ModelFit fit = fitModel(reply(402078, 800845, 5120), ModelValues{}, false);
    EXPECT_DOUBLE_EQ(fit.VideoXPixel[255], 4590.0);
}

// Raising to 256 happens before the table lookup. That is why 100 ends as 256 with step 1 instead
// of dropping into the unlisted case and becoming 1024.
TEST(SampleSpacing, FloorAppliesBeforeTheTable)
{
    // 100 and 255 are both below the floor and rise to 256. From 256 upward the count passes
    // through unchanged.
    EXPECT_EQ(flooredPixelCount(100), 256);
    EXPECT_EQ(flooredPixelCount(255), 256);
    EXPECT_EQ(flooredPixelCount(256), 256);
    EXPECT_EQ(flooredPixelCount(6144), 6144);
}

// ---- Models: the four text lines, RangeMm, OutputVariant, HW-mode ring -------------------------

struct ModelCase {
    // lines are the four model-text lines expected verbatim. rangeMm and outputVariant are what
    // the fit must impose, and hwModeRing is the documented state of the hardware-mode ring.
    int32_t family;
    int32_t model;
    std::array<const char*, 4> lines;
    double rangeMm;
    int16_t outputVariant;
    bool hwModeRing;
};

// Names each case by family and model so a failing row is identifiable in the output.
void PrintTo(const ModelCase& c, std::ostream* os)
{
    *os << "family " << c.family << " model " << c.model;
}

// One fixture runs every listed family/model pair through the same model-part checks.
class ModelTableTest : public ::testing::TestWithParam<ModelCase> {};

// Checks the model-dependent part of a fit: the text, the range, the output variant and the
// hardware-mode ring.
TEST_P(ModelTableTest, ModelPartOfTheFit)
{
    const ModelCase c = GetParam();
    // The previous values deliberately differ from every expected row, so a pass proves a listed
    // model replaces range and output variant rather than keeping them.
    ModelValues previous;
    previous.OutputVariant = 7; // must be replaced
    previous.RangeMm = 1234.0;
    // The reply keeps the helper's 6144 pixels for every model, whatever the model's documented
    // count.
    const ModelFit fit = fitModel(reply(c.family, c.model), previous, false);
    ASSERT_TRUE(fit.familyListed);
    ASSERT_TRUE(fit.modelListed);
    ASSERT_TRUE(fit.modelText.has_value());
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ((*fit.modelText)[i], c.lines[i]) << "line " << i;
    EXPECT_DOUBLE_EQ(fit.RangeMm, c.rangeMm);
    // Because the reply carries 6144 pixels, 402072/800848 gives 74.9/6144 here, not the 74.9/9216
    // a 9216-pixel reply would give.
    EXPECT_DOUBLE_EQ(fit.MmPerPixel, c.rangeMm / 6144);
    EXPECT_EQ(fit.OutputVariant, c.outputVariant);
    // 402111 dims the hardware-mode ring for all of its models.
    EXPECT_EQ(fit.hwModeRingEnabled, c.hwModeRing && c.family != 402111);
    // The fit passes the reply's model code and the helper's serial 4711 through for the xflash
    // fields.
    EXPECT_EQ(fit.xflashHardwareType, c.model);
    EXPECT_EQ(fit.xflashSerialNumber, 4711);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(AllModels, ModelTableTest, ::testing::Values(
    ModelCase{402057, 250,
     {"-------- K-VOX-DX-25 --------", "4096 subpixel - pixel-pitch = 6.25µm", "working range = 25 mm", "resolution    = +/- 7 µm"},
     25.6, 2, true},
    ModelCase{402057, 350,
     {"-------- K-VOX-DX-35 --------", "4096 subpixel ", "working range = 35 mm", "resolution    = +/- 9 µm"},
     35.0, 2, true},
    ModelCase{402058, 800859,
     {"-------- K-VOX-DX-8 --------", "8192 subpixel - pixel-pitch = 0.975µm", "working range = 7.9 mm", "resolution    = +/- 1 µm"},
     7.987, 2, true},
    ModelCase{402058, 800868,
     {"-------- K-VOX-DX-8 --------", "8192 subpixel - pixel-pitch = 0.975µm", "working range = 7.9 mm", "resolution    = +/- 1 µm"},
     7.987, 2, true},
    ModelCase{402059, 800853,
     {"-------- K-VOX-DX-6-CON1 --------", "4096-subpixel;  1.563µm pixel-pitch", "working range = 6.4 mm", "resolution    = +/- 2 µm"},
     6.4, 2, true},
    ModelCase{402059, 800873,
     {"-------- K-VOX-DX-(F)-6-CL --------", "4096-subpixel;  1.563µm pixel-pitch", "working range = 6.4 mm", "resolution    = +/- 2 µm"},
     6.4, 1, false},
    ModelCase{402059, 800891,
     {"-------- K-VOX-DX-(F)-6-CL --------", "4096-subpixel;  1.563µm pixel-pitch", "working range = 6.4 mm", "resolution    = +/- 2 µm"},
     6.4, 1, false},
    ModelCase{402059, 801961,
     {"-------- K-VOX-DX-F-6-SL-CL --------", "3584-subpixel;  1.563µm pixel-pitch", "working range = 5.6 mm", "resolution    = +/- 2 µm"},
     5.6, 1, false},
    ModelCase{102130, 120,
     {"-------- K-VOX-DX-12 --------", "2048 subpixel - pixel-pitch = 6.25µm", "working range = 12.8 mm", "resolution    = +/- 7 µm"},
     12.8, 2, true},
    ModelCase{102132, 800875,
     {"-------- K-VOX-DX-(F)-16-CL --------", "2048 subpixel - pixel-pitch =  7.938 µm", "working range = 16.2 mm", "resolution    = +/- 8 µm"},
     16.256, 1, false},
    ModelCase{102132, 800896,
     {"-------- K-VOX-DX-(F)-16-CL --------", "2048 subpixel - pixel-pitch =  7.938 µm", "working range = 16.2 mm", "resolution    = +/- 8 µm"},
     16.256, 1, false},
    ModelCase{102132, 800893,
     {"-------- K-VOX-DX-(F)-16 --------", "2048 subpixel - pixel-pitch = 7.938µm", "working range = 16.2 mm", "resolution    = +/- 8 µm"},
     16.256, 2, true},
    ModelCase{402078, 800845,
     {"-------- K-VOX-DX-50 --------", "6144 subpixel - pixel-pitch = 7.938µm", "working range = 48.8 mm", "resolution    = +/- 8 µm"},
     48.768, 2, true},
    ModelCase{402078, 800884,
     {"-------- K-VOX-DX-50-CL --------", "6144 subpixel - pixel-pitch =  7.938µm", "working range = 48.8 mm", "resolution    = +/- 8 µm"},
     48.768, 1, false},
    ModelCase{402078, 800050,
     {"-------- K-VOX-DX-PREA-50 --------", "6144 subpixel - pixel-pitch =  7.938µm", "working range = 48.8 mm", "resolution    = +/- 8 µm"},
     48.768, 1, false},
    ModelCase{402072, 800848,
     {"-------- K-VOX-DX-75 --------", "9216 subpixel - pixel-pitch = 7.938µm", "working range = 73.2 mm", "resolution    = +/- 8 µm"},
     74.9, 2, true},
    ModelCase{402072, 800887,
     {"-------- K-VOX-DX-75-CL --------", "9216 subpixel - pixel-pitch = 7.938µm", "working range = 73.2 mm", "resolution    = +/- 8 µm"},
     74.9, 1, false},
    ModelCase{402067, 800851,
     {"-------- K-VOX-DX-100 --------", "12288 subpixel - pixel-pitch = 7.938µm", "working range = 97.5 mm", "resolution    = +/- 8 µm"},
     97.536, 2, true},
    ModelCase{402067, 800889,
     {"-------- K-VOX-DX-100-CL --------", "12288 subpixel - pixel-pitch = 7.938µm", "working range = 97.5 mm", "resolution    = +/- 8 µm"},
     97.536, 1, false},
    ModelCase{402111, 800881,
     {"-------- K-VOX-DX-28-CL --------", "16k-subpixel;  1.75µm pixel-pitch", "working range = 28.6 mm", "resolution    = +/- 2 µm"},
     28.672, 1, false},
    ModelCase{402111, 801595,
     {"-------- QFT1220-28 --------", "16k-subpixel;  1.75µm pixel-pitch", "working range = 28.6 mm", "resolution    = +/- 2 µm"},
     28.672, 1, false}));
// clang-format on

TEST(ModelText, MicroSignIsU00B5)
{
    // The escaped bytes C2 B5 are the UTF-8 form of U+00B5, so the text must use the micro sign
    // and not the similar-looking Greek letter mu.
    const ModelFit fit = fitModel(reply(402057, 250), ModelValues{}, false);
    ASSERT_TRUE(fit.modelText.has_value());
    EXPECT_EQ((*fit.modelText)[3], "resolution    = +/- 7 \xC2\xB5m");
}

// ---- Families -------------------------------------------------------------------------------

struct FamilyCase {
    // ccd is the expected CCD-mode ring and target/targetEnabled the threshold-target preset.
    // extItem3 is the label of the fourth external-trigger entry. The three fullScale fields give
    // VideoFullScale for reply VideoScale 256, 512 and 1024, and digitalOutputRing is the expected
    // state of that control.
    int32_t family;
    int32_t model;
    std::vector<std::string> ccd;
    uint16_t target;
    bool targetEnabled;
    const char* extItem3;
    int averageItems; // -1: ring not refilled
    int16_t decimals;
    uint16_t fullScaleAt256;
    uint16_t fullScaleAt512;
    uint16_t fullScaleAt1024;
    bool digitalOutputRing;
};

// Names each case by family and model in test output.
void PrintTo(const FamilyCase& c, std::ostream* os)
{
    *os << "family " << c.family << " model " << c.model;
}

// One fixture applies the same family-part checks to one representative model of each listed
// family.
class FamilyTableTest : public ::testing::TestWithParam<FamilyCase> {};

// Checks the family-dependent part of a fit: rings, presets, decimals, full scale and trigger
// controls.
TEST_P(FamilyTableTest, FamilyPartOfTheFit)
{
    const FamilyCase c = GetParam();
    // The reply carries VideoScale 256. The fits further down repeat the call with 512 and 1024 to
    // map the full scale across all three.
    const ModelFit fit = fitModel(reply(c.family, c.model, 6144, 410, 256), ModelValues{}, false);
    EXPECT_EQ(labels(fit.ccdModeItems), c.ccd);
    for (std::size_t i = 0; i < fit.ccdModeItems.size(); ++i)
        EXPECT_EQ(fit.ccdModeItems[i].value, static_cast<int32_t>(i));
    ASSERT_TRUE(fit.thresholdTarget.has_value());
    EXPECT_EQ(fit.thresholdTarget->value, c.target);
    EXPECT_EQ(fit.thresholdTarget->enabled, c.targetEnabled);
    // Only the fourth external-trigger entry varies between these families. It reads RAM or EE
    // depending on the family.
    EXPECT_EQ(labels(fit.extTriggerItems), (std::vector<std::string>{"NOT USED", "TRIGG-IN0 L/H", "TRIGG-IN0 HIGH",
                                                                     c.extItem3, "OUTPUT WIDTH", "LASER-ON-IN0 HIGH"}));
    EXPECT_EQ(values(fit.extTriggerItems), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    // A negative count marks a family that leaves the average ring unset, so whatever the ring
    // held before is kept.
    if (c.averageItems < 0) {
        EXPECT_FALSE(fit.averageItems.has_value());
    } else {
        ASSERT_TRUE(fit.averageItems.has_value());
        EXPECT_EQ(static_cast<int>(fit.averageItems->size()), c.averageItems);
    }
    // For a listed model, one family decimals value drives the millimetre, value-display and
    // tolerance-display decimals alike.
    EXPECT_EQ(fit.MmDecimals, c.decimals);
    EXPECT_EQ(fit.valueDisplayDecimals, c.decimals);
    EXPECT_EQ(fit.toleranceDisplayDecimals, c.decimals);
    // Full scale is not VideoScale itself. For example, 402057 gives 256, 256 and 1024 for the
    // three scales, while 402059 already reaches 1024 at scale 512.
    EXPECT_EQ(fit.VideoFullScale, c.fullScaleAt256);
    EXPECT_EQ(fitModel(reply(c.family, c.model, 6144, 410, 512), ModelValues{}, false).VideoFullScale,
              c.fullScaleAt512);
    EXPECT_EQ(fitModel(reply(c.family, c.model, 6144, 410, 1024), ModelValues{}, false).VideoFullScale,
              c.fullScaleAt1024);
    // For these rows every trigger control is enabled, except the digital-output ring of 402058.
    ASSERT_TRUE(fit.triggerControls.has_value());
    EXPECT_TRUE(fit.triggerControls->internalTriggerRing);
    EXPECT_TRUE(fit.triggerControls->triggerPixelNumeric);
    EXPECT_EQ(fit.triggerControls->digitalOutputRing, c.digitalOutputRing);
    EXPECT_TRUE(fit.triggerControls->triggerPixelDisplay);
    EXPECT_TRUE(fit.triggerControls->triggerLamp);
    EXPECT_TRUE(fit.triggerControls->triggerFrame);
    EXPECT_TRUE(fit.in1LampEnabled);
}

// 402058 stands out with a disabled digital-output ring and ten average entries. 402067 is the one
// family that leaves the average ring alone.
INSTANTIATE_TEST_SUITE_P(
    AllFamilies, FamilyTableTest,
    ::testing::Values(FamilyCase{402057, 250, kGain, 1, true, "SAVE VTHD->RAM", 11, 3, 256, 256, 1024, true},
                      FamilyCase{402058, 800859, kGain, 2, false, "SAVE VTHD->RAM", 10, 3, 256, 256, 1024, false},
                      FamilyCase{402059, 800853, kSpeed3, 1, true, "SAVE VTHD->RAM", 11, 3, 256, 1024, 1024, true},
                      FamilyCase{102130, 120, kGain, 1, true, "SAVE VTHD->RAM", 11, 3, 256, 256, 1024, true},
                      FamilyCase{102132, 800875, kSpeed2, 2, false, "SAVE VTHD->EE", 11, 2, 256, 1024, 1024, true},
                      FamilyCase{402078, 800845, kSpeed2, 2, false, "SAVE VTHD->EE", 10, 2, 256, 1024, 1024, true},
                      FamilyCase{402072, 800848, kSpeed2, 2, false, "SAVE VTHD->EE", 10, 2, 256, 1024, 1024, true},
                      FamilyCase{402067, 800851, kSpeed2, 2, false, "SAVE VTHD->EE", -1, 2, 256, 1024, 1024, true},
                      FamilyCase{402111, 800881, kSpeed3, 2, false, "SAVE VTHD->RAM", 10, 3, 256, 1024, 1024, true}));

// Order is compared too, so each family must list its codes exactly as catalogued. 402058 includes
// 802014, whose text depends on the variant and is tested separately. The unlisted family 1412
// yields an empty list.
TEST(FamilyRules, FamiliesListTheirModels)
{
    EXPECT_EQ(familyModels(402057), (std::vector<int32_t>{250, 350}));
    EXPECT_EQ(familyModels(402058), (std::vector<int32_t>{800859, 800868, 802014}));
    EXPECT_EQ(familyModels(402059), (std::vector<int32_t>{800853, 800873, 800891, 801961}));
    EXPECT_EQ(familyModels(102130), (std::vector<int32_t>{120}));
    EXPECT_EQ(familyModels(102132), (std::vector<int32_t>{800875, 800896, 800893}));
    EXPECT_EQ(familyModels(402078), (std::vector<int32_t>{800845, 800884, 800050}));
    EXPECT_EQ(familyModels(402072), (std::vector<int32_t>{800848, 800887}));
    EXPECT_EQ(familyModels(402067), (std::vector<int32_t>{800851, 800889}));
    EXPECT_EQ(familyModels(402111), (std::vector<int32_t>{800881, 801595}));
    EXPECT_TRUE(familyModels(1412).empty());
}

// Only 402058 sets readout decimals and calibration steps. Other families leave both optionals
// empty, meaning the current controls stay as they are.
TEST(FamilyRules, Family402058SetsReadoutDecimalsAndCalibrationSteps)
{
    const ModelFit fit = fitModel(reply(402058, 800868), ModelValues{}, false);
    EXPECT_EQ(fit.evalReadoutDecimals, 3);
    EXPECT_EQ(fit.calibStepsEnabled, true);
    EXPECT_EQ(fit.hwModeRingEnabled, true);
    // No other family touches the calibration steps or the readout decimals.
    const ModelFit other = fitModel(reply(402078, 800845), ModelValues{}, false);
    EXPECT_FALSE(other.calibStepsEnabled.has_value());
    EXPECT_FALSE(other.evalReadoutDecimals.has_value());
}

// Labels are right-aligned to width three up to 512, and 1024 runs to four characters unpadded.
// The values are the powers of two 1 to 1024, eleven entries, matching the count for 402057.
TEST(FamilyRules, AverageLabelsAndValues)
{
    const ModelFit fit = fitModel(reply(402057, 350), ModelValues{}, false);
    ASSERT_TRUE(fit.averageItems.has_value());
    EXPECT_EQ(labels(*fit.averageItems),
              (std::vector<std::string>{"  1", "  2", "  4", "  8", " 16", " 32", " 64", "128", "256", "512", "1024"}));
    EXPECT_EQ(values(*fit.averageItems), (std::vector<int32_t>{1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024}));
}

// 800050 departs from its family siblings: it gets three speed modes where they get two, and a
// dimmed internal-trigger ring. It still takes the family's 48.768 mm and output variant 1.
TEST(FamilyRules, Model800050DimsInternalTriggerAndHasQuadSpeed)
{
    const ModelFit fit = fitModel(reply(402078, 800050), ModelValues{}, false);
    EXPECT_EQ(labels(fit.ccdModeItems), kSpeed3);
    ASSERT_TRUE(fit.triggerControls.has_value());
    EXPECT_FALSE(fit.triggerControls->internalTriggerRing);
    EXPECT_TRUE(fit.triggerControls->triggerPixelNumeric);
    EXPECT_TRUE(fit.triggerControls->digitalOutputRing);
    EXPECT_EQ(fit.OutputVariant, 1);
    EXPECT_DOUBLE_EQ(fit.RangeMm, 48.768);
}

// The reply carries 3584 pixels, so MmPerPixel is 5.6/3584 = 0.0015625. The sixth external-trigger
// entry becomes the teach item, while the fourth keeps the family's RAM label.
TEST(FamilyRules, Model801961TeachItemAndIn1Lamp)
{
    // 3584 is a listed count in the spacing table, so the fit keeps it uncorrected.
    const ModelFit fit = fitModel(reply(402059, 801961, 3584), ModelValues{}, false);
    ASSERT_EQ(fit.extTriggerItems.size(), 6u);
    EXPECT_EQ(fit.extTriggerItems[5].label, "TEACH IN0 L/H");
    EXPECT_EQ(fit.extTriggerItems[3].label, "SAVE VTHD->RAM");
    EXPECT_FALSE(fit.in1LampEnabled);
    EXPECT_DOUBLE_EQ(fit.RangeMm, 5.6);
    EXPECT_DOUBLE_EQ(fit.MmPerPixel, 5.6 / 3584);
    // The IN1 lamp follows the model code alone, even in an unlisted family.
    EXPECT_FALSE(fitModel(reply(999999, 801961), ModelValues{}, false).in1LampEnabled);
    EXPECT_TRUE(fitModel(reply(402059, 800853), ModelValues{}, false).in1LampEnabled);
}

// Output variant 1 selects the two-output list. Firmware 410 yields its five entries, while
// firmware 400 drops the dirt-particle entry and leaves four.
TEST(FamilyRules, ExampleFromTheManual402072With800887)
{
    // The reply uses the model's own 9216 pixels, so MmPerPixel comes out at the model's real
    // spacing of 74.9/9216.
    const ModelFit fit = fitModel(reply(402072, 800887, 9216, 410), ModelValues{}, false);
    ASSERT_TRUE(fit.modelText.has_value());
    EXPECT_EQ((*fit.modelText)[0], "-------- K-VOX-DX-75-CL --------");
    EXPECT_EQ(fit.OutputVariant, 1);
    EXPECT_EQ(fit.digitalOutputItems.size(), 5u);
    EXPECT_DOUBLE_EQ(fit.RangeMm, 74.9);
    EXPECT_EQ(fit.MmDecimals, 2);
    EXPECT_DOUBLE_EQ(fit.MmPerPixel, 74.9 / 9216);
    EXPECT_EQ(fitModel(reply(402072, 800887, 9216, 400), ModelValues{}, false).digitalOutputItems.size(), 4u);
}

// ---- Unlisted family, unknown model -----------------------------------------------------------

TEST(UnlistedFamily, FittedWithTheLastRow)
{
    // The previous range 20.0 and output variant 1 are set so the checks prove an unlisted family
    // overwrites both, with 8.0 and 2.
    ModelValues previous;
    previous.OutputVariant = 1;
    previous.RangeMm = 20.0;
    // Firmware 401 is the first version given the dirt-particle entries, so both firmware lists
    // come out long. VideoScale 256 is sent to show the full scale is fixed at 1024 here.
    const ModelFit fit = fitModel(reply(123456, 800845, 2048, 401, 256), previous, false);
    EXPECT_FALSE(fit.familyListed);
    ASSERT_TRUE(fit.modelText.has_value());
    EXPECT_EQ((*fit.modelText)[0], "No information avialable!");
    EXPECT_EQ((*fit.modelText)[1], kBlanks25);
    EXPECT_EQ((*fit.modelText)[2], kBlanks25);
    EXPECT_EQ((*fit.modelText)[3], kBlanks25);
    EXPECT_EQ(fit.hwModeRingEnabled, false);
    ASSERT_TRUE(fit.thresholdTarget.has_value());
    EXPECT_EQ(fit.thresholdTarget->value, 2);
    EXPECT_FALSE(fit.thresholdTarget->enabled);
    // Unlike the listed families, value and tolerance decimals differ here, 3 against 2.
    EXPECT_EQ(fit.valueDisplayDecimals, 3);
    EXPECT_EQ(fit.toleranceDisplayDecimals, 2);
    EXPECT_EQ(labels(fit.ccdModeItems), kSpeed2);
    EXPECT_DOUBLE_EQ(fit.RangeMm, 8.0);
    EXPECT_EQ(fit.MmDecimals, 2);
    EXPECT_EQ(fit.VideoFullScale, 1024); // always, even with VideoScale 256
    EXPECT_EQ(fit.OutputVariant, 2);
    // The 2048-pixel reply gives 8.0/2048 = 0.00390625 mm per pixel.
    EXPECT_DOUBLE_EQ(fit.MmPerPixel, 8.0 / 2048);
    ASSERT_EQ(fit.extTriggerItems.size(), 6u);
    EXPECT_EQ(fit.extTriggerItems[3].label, "SAVE VTHD->EE");
    ASSERT_TRUE(fit.averageItems.has_value());
    EXPECT_EQ(fit.averageItems->size(), 11u);
    EXPECT_EQ(fit.averageItems->back().value, 1024);
    // The trigger controls, the calibration steps and the readouts are left as they are.
    EXPECT_FALSE(fit.triggerControls.has_value());
    EXPECT_FALSE(fit.calibStepsEnabled.has_value());
    EXPECT_FALSE(fit.evalReadoutDecimals.has_value());
    // The firmware and output variant lists are filled as for any family.
    EXPECT_EQ(fit.internalTriggerItems.size(), 4u);
    EXPECT_EQ(labels(fit.digitalOutputItems),
              (std::vector<std::string>{"[ - ]OUT0, [+]OUT1, [OK]OUT2", "[TRG]OUT0, [+]OUT1, [OK]OUT2",
                                        "[TRG]OUT0, [-]OUT1, [OK]OUT2", "[DRT]OUT0, [PRT]OUT1, [OK]OUT2"}));
    EXPECT_EQ(fit.xflashSerialNumber, 4711);
    EXPECT_EQ(fit.xflashHardwareType, 800845);
}

// Describes how a listed family treats a model code it does not know.
struct UnknownModelCase {
    int32_t family;
    double expectedRange; // a per-model family keeps the previous range
    // expectedDecimals is the MmDecimals the family imposes. hwModeTouched says whether the
    // hardware-mode ring optional gets a value at all.
    int16_t expectedDecimals;
    bool hwModeTouched;
    bool presetsTouched; // target switch and display precision
};

// Names each case by family, since the model is always the same unknown code.
void PrintTo(const UnknownModelCase& c, std::ostream* os)
{
    *os << "family " << c.family;
}

// One fixture checks the unknown-model behaviour across several known families.
class UnknownModelTest : public ::testing::TestWithParam<UnknownModelCase> {};

// 777777 belongs to no family, so the family part applies while the model part keeps the previous
// values. The previous values use 33.3 mm and output variant 1 to make that visible.
TEST_P(UnknownModelTest, KeepsModelValuesAppliesFamily)
{
    const UnknownModelCase c = GetParam();
    ModelValues previous;
    previous.OutputVariant = 1;
    previous.RangeMm = 33.3;
    // A 4096-pixel reply with firmware 401 gives the long firmware lists and a spacing of
    // range/4096.
    const ModelFit fit = fitModel(reply(c.family, 777777, 4096, 401), previous, false);
    EXPECT_TRUE(fit.familyListed);
    EXPECT_FALSE(fit.modelListed);
    EXPECT_FALSE(fit.modelText.has_value());
    EXPECT_EQ(fit.OutputVariant, 1);
    EXPECT_EQ(fit.hwModeRingEnabled.has_value(), c.hwModeTouched);
    // 402057 and 402059 keep the previous 33.3, while 402072, 102130 and 402111 impose their own
    // range even here. For 402072 that gives 74.9/4096, about 0.01829 mm per pixel.
    EXPECT_DOUBLE_EQ(fit.RangeMm, c.expectedRange);
    EXPECT_DOUBLE_EQ(fit.MmPerPixel, c.expectedRange / 4096);
    EXPECT_EQ(fit.MmDecimals, c.expectedDecimals);
    EXPECT_EQ(fit.thresholdTarget.has_value(), c.presetsTouched);
    EXPECT_EQ(fit.valueDisplayDecimals.has_value(), c.presetsTouched);
    // The kept output variant 1 selects the two-output list.
    EXPECT_EQ(fit.digitalOutputItems.size(), 5u);
    EXPECT_EQ(fit.digitalOutputItems[0].label, "[-]OUT0, [+]OUT1");
    // Known families still set the trigger controls when the model is unknown. Only the
    // unlisted-family fit leaves them unset.
    EXPECT_TRUE(fit.triggerControls.has_value());
    EXPECT_EQ(fit.xflashHardwareType, 777777);
}

// Each row pairs a known family with whether it keeps or imposes range, decimals and presets for
// an unknown model.
INSTANTIATE_TEST_SUITE_P(KnownFamilies, UnknownModelTest,
                         ::testing::Values(UnknownModelCase{402057, 33.3, 3, false, true},
                                           UnknownModelCase{402059, 33.3, 3, false, true},
                                           UnknownModelCase{402072, 74.9, 2, false, true},
                                           UnknownModelCase{102130, 12.8, 3, false, true},
                                           // 402111 dims the HW-mode ring for any model but presets
                                           // the target switch and display precision only for its own.
                                           UnknownModelCase{402111, 28.672, 3, true, false}));

// With start values the output variant stays 0, and the lists then match output variant 2's
// three-output form. Firmware 400 keeps it to three entries, without the dirt-particle item.
TEST(UnknownModel, OutputVariantZeroBeforeFirstReplyActsLikeThree)
{
    const ModelFit fit = fitModel(reply(402078, 777777, 6144, 400), ModelValues{}, false);
    EXPECT_EQ(fit.OutputVariant, 0);
    EXPECT_EQ(labels(fit.digitalOutputItems),
              (std::vector<std::string>{"[ - ]OUT0, [+]OUT1, [OK]OUT2", "[TRG]OUT0, [+]OUT1, [OK]OUT2",
                                        "[TRG]OUT0, [-]OUT1, [OK]OUT2"}));
}

// Even for an unknown model, family 402058 still enables calibration steps and fills its ten-entry
// average ring.
TEST(UnknownModel, Family402058UnknownModelEnablesCalibrationSteps)
{
    const ModelFit fit = fitModel(reply(402058, 777777), ModelValues{}, false);
    EXPECT_EQ(fit.calibStepsEnabled, true);
    ASSERT_TRUE(fit.averageItems.has_value());
    EXPECT_EQ(fit.averageItems->size(), 10u);
}

// ---- Model 802014 -----------------------------------------------------------------------------

struct VariantCase {
    // variant is the reply's ModelVariant, line2 and line3 the expected third and fourth text
    // lines, and rangeMm the expected range.
    int32_t variant;
    const char* line2;
    const char* line3;
    double rangeMm;
};

// Names each case by its variant code.
void PrintTo(const VariantCase& c, std::ostream* os)
{
    *os << "variant " << c.variant;
}

// One fixture covers every variant of model 802014, whose text and range depend on the variant.
class Variant802014Test : public ::testing::TestWithParam<VariantCase> {};

// Variants 800870, 800871 and 801748 give 2.0, 4.0 and 1.0 mm. Any other variant, shown with 0 and
// 800859, falls back to 8.0 mm.
TEST_P(Variant802014Test, LinesAndRangeByVariant)
{
    const VariantCase c = GetParam();
    // 8192 pixels is a listed count with step 32, the value the VideoXMm check builds on.
    const ModelFit fit = fitModel(reply(402058, 802014, 8192, 410, 1024, c.variant), ModelValues{}, false);
    ASSERT_TRUE(fit.modelText.has_value());
    EXPECT_EQ((*fit.modelText)[0], "-------- K-VOX-DX-F-150/60-MO --------");
    EXPECT_EQ((*fit.modelText)[1], "8192 subpixel ");
    EXPECT_EQ((*fit.modelText)[2], c.line2);
    EXPECT_EQ((*fit.modelText)[3], c.line3);
    EXPECT_DOUBLE_EQ(fit.RangeMm, c.rangeMm);
    EXPECT_DOUBLE_EQ(fit.MmPerPixel, c.rangeMm / 8192);
    // Sample 255 sits at pixel 255*32 = 8160. For variant 800870 that is 8160*2.0/8192, about
    // 1.992 mm.
    EXPECT_DOUBLE_EQ(fit.VideoXMm[255], 255.0 * 32 * c.rangeMm / 8192);
    EXPECT_EQ(fit.OutputVariant, 2);
    EXPECT_EQ(fit.hwModeRingEnabled, false);
    EXPECT_EQ(fit.calibStepsEnabled, false);
    ASSERT_TRUE(fit.averageItems.has_value());
    // This model's average ring has fourteen entries, three more than the eleven-entry lists, and
    // ends at 8192.
    ASSERT_EQ(fit.averageItems->size(), 14u);
    EXPECT_EQ(fit.averageItems->back().label, "8192");
    EXPECT_EQ(fit.averageItems->back().value, 8192);
    EXPECT_EQ(fit.VideoFullScale, 1024);
}

INSTANTIATE_TEST_SUITE_P(
    AllVariants, Variant802014Test,
    ::testing::Values(VariantCase{800870, "working range = 2.0 mm", "resolution    = +/- 0.25 µm", 2.0},
                      VariantCase{800871, "working range = 4.0 mm", "resolution    = +/- 0.5 µm", 4.0},
                      VariantCase{801748, "working range = 1.0 mm", "resolution    = +/- 0.125 µm", 1.0},
                      VariantCase{0, "working range = 8.0 mm", "resolution    = +/- 1 µm", 8.0},
                      VariantCase{800859, "working range = 8.0 mm", "resolution    = +/- 1 µm", 8.0}));

// ---- Firmware-dependent lists ----------------------------------------------------------------

struct FirmwareCase {
    // internalTrigger and digitalOutput are the full label lists expected for that firmware and
    // the model's output variant.
    int32_t family;
    int32_t model;
    int16_t firmware;
    std::vector<std::string> internalTrigger;
    std::vector<std::string> digitalOutput;
};

// Names each case by model and firmware version.
void PrintTo(const FirmwareCase& c, std::ostream* os)
{
    *os << "model " << c.model << " firmware " << c.firmware;
}

// One fixture checks the two firmware-dependent lists against their expected labels and values.
class FirmwareListTest : public ::testing::TestWithParam<FirmwareCase> {};

// Each list's item values must equal their positions, so inserting an entry mid-list would shift
// what is sent.
TEST_P(FirmwareListTest, DirtParticleItemsFromVersion401)
{
    const FirmwareCase c = GetParam();
    // The reply keeps 6144 pixels. Only the model and firmware vary between rows.
    const ModelFit fit = fitModel(reply(c.family, c.model, 6144, c.firmware), ModelValues{}, false);
    EXPECT_EQ(labels(fit.internalTriggerItems), c.internalTrigger);
    EXPECT_EQ(labels(fit.digitalOutputItems), c.digitalOutput);
    for (std::size_t i = 0; i < fit.internalTriggerItems.size(); ++i)
        EXPECT_EQ(fit.internalTriggerItems[i].value, static_cast<int32_t>(i));
    for (std::size_t i = 0; i < fit.digitalOutputItems.size(); ++i)
        EXPECT_EQ(fit.digitalOutputItems[i].value, static_cast<int32_t>(i));
}

// The firmware-dependent internal-trigger ring: three entries before firmware 401, with a
// dirt-particle entry appended from 401 on.
const std::vector<std::string> kTrig3 = {"DISABLE OBJECT-TRIGG", "ENABLE DRAK-PIX-TRIGG", "ENABLE LIGHT-PIX-TRIGG"};
const std::vector<std::string> kTrig4 = {"DISABLE OBJECT-TRIGG", "ENABLE DRAK-PIX-TRIGG", "ENABLE LIGHT-PIX-TRIGG",
                                         "ENABLE DIRT-PART-TRIGG"};
// Two-output lists for output variant 1. The five-entry form adds the dirt-particle pair at the
// end.
const std::vector<std::string> kTwo4 = {"[-]OUT0, [+]OUT1", "[-]OUT0, [OK]OUT1", "[OK]OUT0, [+]OUT1",
                                        "[TRG]OUT0, [+]OUT1"};
const std::vector<std::string> kTwo5 = {"[-]OUT0, [+]OUT1", "[-]OUT0, [OK]OUT1", "[OK]OUT0, [+]OUT1",
                                        "[TRG]OUT0, [+]OUT1", "[DIRT]OUT0, [PART]OUT1"};
// Three-output lists for output variant 2. The four-entry form adds the dirt-particle row at the
// end.
const std::vector<std::string> kThree3 = {"[ - ]OUT0, [+]OUT1, [OK]OUT2", "[TRG]OUT0, [+]OUT1, [OK]OUT2",
                                          "[TRG]OUT0, [-]OUT1, [OK]OUT2"};
const std::vector<std::string> kThree4 = {"[ - ]OUT0, [+]OUT1, [OK]OUT2", "[TRG]OUT0, [+]OUT1, [OK]OUT2",
                                          "[TRG]OUT0, [-]OUT1, [OK]OUT2", "[DRT]OUT0, [PRT]OUT1, [OK]OUT2"};

// Firmware 400 and 0 get the short lists, while 401 and 419 get the long ones, so any version from
// 401 up counts as newer.
INSTANTIATE_TEST_SUITE_P(ByVersionAndOutputs, FirmwareListTest,
                         ::testing::Values(FirmwareCase{402078, 800884, 400, kTrig3, kTwo4}, // OutputVariant 1
                                           FirmwareCase{402078, 800884, 401, kTrig4, kTwo5},
                                           FirmwareCase{402078, 800845, 400, kTrig3, kThree3}, // OutputVariant 2
                                           FirmwareCase{402078, 800845, 401, kTrig4, kThree4},
                                           FirmwareCase{402078, 800845, 419, kTrig4, kThree4},
                                           FirmwareCase{402078, 800845, 0, kTrig3, kThree3}));

// ---- mm x table and graph scaling -------------------------------------------------------------

TEST(VideoXMm, EntryIsPixelTimesRangeOverPixelCount)
{
    // 9216 pixels gives step 40 and range 74.9. Sample 100 lies at 4000*74.9/9216, about 32.51 mm.
    const ModelFit fit = fitModel(reply(402072, 800887, 9216), ModelValues{}, false);
    for (int i : {0, 1, 100, 255})
        EXPECT_DOUBLE_EQ(fit.VideoXMm[static_cast<std::size_t>(i)], 40.0 * i * 74.9 / 9216) << "sample " << i;
    // An unlisted pixel count scales with the corrected count 1024.
    const ModelFit odd = fitModel(reply(402078, 800845, 5000), ModelValues{}, false);
    // 5000 is corrected to 1024 with step 4, so sample 255 is 1020*48.768/1024, about 48.58 mm.
    EXPECT_DOUBLE_EQ(odd.VideoXMm[255], 4.0 * 255 * 48.768 / 1024);
}

// The last argument of fitModel is the millimetre switch. It selects between the two axis setups
// checked below.
TEST(GraphScaling, FollowsTheMillimetreSwitch)
{
    // In millimetre mode the video axis runs from 0 to the range, and the roll axis tops out at
    // the range rounded up: 74.9 becomes 75.0.
    const ModelFit mm = fitModel(reply(402072, 800887, 9216, 410, 1024), ModelValues{}, true);
    EXPECT_TRUE(mm.scaling.millimetreMode);
    EXPECT_DOUBLE_EQ(mm.scaling.videoXMin, 0.0);
    EXPECT_DOUBLE_EQ(mm.scaling.videoXMax, 74.9);
    EXPECT_DOUBLE_EQ(mm.scaling.rollYMin, 1.0);
    EXPECT_DOUBLE_EQ(mm.scaling.rollYMax, 75.0);
    EXPECT_EQ(mm.scaling.videoAxisCaption, "Linear-image-sensor [mm]");
    // Two measurement decimals match family 402072's MmDecimals, and the axis labels get one
    // decimal.
    EXPECT_EQ(mm.scaling.measurementDisplayDecimals, 2);
    EXPECT_EQ(mm.scaling.videoXLabelDecimals, 1);

    // In pixel mode the video axis runs from pixel 1 to the count 9216. The roll axis spans 1 to
    // 1024, and no decimals are shown.
    const ModelFit px = fitModel(reply(402072, 800887, 9216, 410, 1024), ModelValues{}, false);
    EXPECT_FALSE(px.scaling.millimetreMode);
    EXPECT_DOUBLE_EQ(px.scaling.videoXMin, 1.0);
    EXPECT_DOUBLE_EQ(px.scaling.videoXMax, 9216.0);
    EXPECT_DOUBLE_EQ(px.scaling.rollYMin, 1.0);
    EXPECT_DOUBLE_EQ(px.scaling.rollYMax, 1024.0);
    EXPECT_EQ(px.scaling.videoAxisCaption, "linear-image-sensor [pixel]");
    EXPECT_EQ(px.scaling.measurementDisplayDecimals, 0);
    EXPECT_EQ(px.scaling.videoXLabelDecimals, 0);

    // A whole-millimetre range is not rounded further up.
    ModelValues v;
    v.RangeMm = 8.0;
    // graphScaling can be called directly. An 8.0 mm range stays 8.0, whereas 74.9 became 75.0.
    EXPECT_DOUBLE_EQ(graphScaling(true, v, 1024).rollYMax, 8.0);
}

// applyModelFit writes into both the reply and the model values. The reply's PixelCount is
// replaced by the corrected count, so 5000 becomes 1024.
TEST(ApplyModelFit, StoresEveryModelValue)
{
    HardwareInfo info = reply(402078, 800845, 5000);
    ModelValues values;
    // The fit reads the still-uncorrected reply and start values. Only applyModelFit changes them
    // afterwards.
    const ModelFit fit = fitModel(info, values, false);
    applyModelFit(fit, info, values);
    EXPECT_EQ(info.PixelCount, 1024);
    EXPECT_EQ(values.FirstPixel, 1);
    EXPECT_EQ(values.LastPixel, 1024);
    EXPECT_DOUBLE_EQ(values.RangeMm, 48.768);
    EXPECT_DOUBLE_EQ(values.MmPerPixel, 48.768 / 1024);
    EXPECT_EQ(values.MmDecimals, 2);
    EXPECT_EQ(values.VideoFullScale, 1024);
    EXPECT_EQ(values.OutputVariant, 2);
    // Step 4 gives 255*4 = 1020, and in millimetres 1020*48.768/1024, about 48.58.
    EXPECT_DOUBLE_EQ(values.VideoXPixel[255], 1020.0);
    EXPECT_DOUBLE_EQ(values.VideoXMm[255], 1020.0 * 48.768 / 1024);
}

// ---- Resolution line --------------------------------------------------------------------------

struct ResolutionCase {
    // family and mode select a resolution line.
    int32_t family;
    uint16_t mode;
    const char* line; // nullptr: the line stays
};

void PrintTo(const ResolutionCase& c, std::ostream* os)
{
    *os << "family " << c.family << " mode " << c.mode;
}

class ResolutionLineTest : public ::testing::TestWithParam<ResolutionCase> {};

// resolutionLine returns an empty optional when the existing fourth text line is to stay.
TEST_P(ResolutionLineTest, ByGroupAndCcdMode)
{
    const ResolutionCase c = GetParam();
    const auto line = resolutionLine(c.family, c.mode);
    if (c.line == nullptr) {
        EXPECT_FALSE(line.has_value());
    } else {
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(*line, c.line);
    }
}

// 102132, 402078, 402072 and the unlisted 1412 give 8, 16 and 32 µm for modes 0, 1 and 2, and mode
// 5 also gives 8. 402059 and 402111 give 2, 4 and 8. 402058, 402057, 402067 and family 0 leave the
// line.
INSTANTIATE_TEST_SUITE_P(GroupsAB, ResolutionLineTest,
                         ::testing::Values(ResolutionCase{102132, 0, "resolution    = +/- 8 µm"},
                                           ResolutionCase{402078, 1, "resolution    = +/- 16 µm"},
                                           ResolutionCase{402078, 2, "resolution    = +/- 32 µm"},
                                           ResolutionCase{402072, 5, "resolution    = +/- 8 µm"},
                                           ResolutionCase{1412, 2, "resolution    = +/- 32 µm"},
                                           ResolutionCase{402059, 0, "resolution    = +/- 2 µm"},
                                           ResolutionCase{402059, 1, "resolution    = +/- 4 µm"},
                                           ResolutionCase{402111, 2, "resolution    = +/- 8 µm"},
                                           ResolutionCase{402058, 2, nullptr}, ResolutionCase{402057, 1, nullptr},
                                           ResolutionCase{402067, 1, nullptr}, ResolutionCase{0, 1, nullptr}));

// ---- selectHARDWARE ---------------------------------------------------------------------------

struct PresetCase {
    // slope, umRange and pixels are the expected slopeUmPerPixel, umRange and evalEndPixels of the
    // preset row.
    int32_t model;
    int32_t variant;
    double slope;
    int32_t umRange;
    uint16_t pixels;
};

// Names each case by model and variant.
void PrintTo(const PresetCase& c, std::ostream* os)
{
    *os << "model " << c.model << " variant " << c.variant;
}

// One fixture checks every preset row selectHARDWARE can return.
class SelectHardwareTest : public ::testing::TestWithParam<PresetCase> {};

// In every row the shown fields xfSize, xfDivisor and umOffset stay at 2048, 1 and 0. Only the
// slope, range and pixel count vary.
TEST_P(SelectHardwareTest, PresetRow)
{
    const PresetCase c = GetParam();
    const HardwarePreset p = selectHARDWARE(c.model, c.variant);
    EXPECT_DOUBLE_EQ(p.slopeUmPerPixel, c.slope);
    EXPECT_EQ(p.umRange, c.umRange);
    EXPECT_EQ(p.evalEndPixels, c.pixels);
    EXPECT_EQ(p.xfSize, 2048);
    EXPECT_EQ(p.xfDivisor, 1);
    EXPECT_EQ(p.umOffset, 0);
}

// 802014 alone picks its row by variant, and unknown variants such as 123 share the 0.975 µm row.
// Every other code, including 0 and -1, takes the 6144-pixel 48768 µm row regardless of variant.
// 801371 and 801373 have presets but belong to no family list.
INSTANTIATE_TEST_SUITE_P(
    AllRows, SelectHardwareTest,
    ::testing::Values(PresetCase{800848, 0, 7.938, 73152, 9216}, PresetCase{800887, 0, 7.938, 73152, 9216},
                      PresetCase{801371, 0, 7.938, 73152, 9216}, PresetCase{800851, 0, 7.938, 97537, 12288},
                      PresetCase{800889, 0, 7.938, 97537, 12288}, PresetCase{801373, 0, 7.938, 97537, 12288},
                      PresetCase{800853, 0, 1.563, 6400, 4096}, PresetCase{800873, 0, 1.563, 6400, 4096},
                      PresetCase{800891, 0, 1.563, 6400, 4096}, PresetCase{800050, 0, 7.938, 48768, 6144},
                      PresetCase{800884, 0, 7.938, 48768, 6144}, PresetCase{800881, 0, 1.75, 28672, 16384},
                      PresetCase{801595, 0, 1.75, 28672, 16384}, PresetCase{800875, 0, 7.938, 16256, 2048},
                      PresetCase{800893, 0, 7.938, 16256, 2048}, PresetCase{800896, 0, 7.938, 16256, 2048},
                      PresetCase{801961, 0, 3.125, 5600, 3584}, PresetCase{802014, 800870, 0.2437744, 1997, 8192},
                      PresetCase{802014, 800871, 0.4875488, 3994, 8192},
                      PresetCase{802014, 801748, 0.121887, 999, 8192}, PresetCase{802014, 0, 0.975, 7987, 8192},
                      PresetCase{802014, 123, 0.975, 7987, 8192},
                      // Any other code takes the last row, whatever the variant.
                      PresetCase{800859, 0, 7.938, 48768, 6144}, PresetCase{800845, 800870, 7.938, 48768, 6144},
                      PresetCase{0, 0, 7.938, 48768, 6144}, PresetCase{-1, -1, 7.938, 48768, 6144}));

// ---- Hardware-type ring ----------------------------------------------------------------------

TEST(HardwareTypes, EveryKnownCodeOnceWithItsName)
{
    // The ring must hold all 24 expected codes, each exactly once, with no extras, since the size
    // is compared first.
    const std::vector<HardwareTypeItem> items = hardwareTypeItems();
    const std::vector<int32_t> expected = {250,    350,    800859, 800868, 802014, 800853, 800873, 800891,
                                           801961, 120,    800875, 800896, 800893, 800845, 800884, 800050,
                                           800848, 800887, 800851, 800889, 800881, 801595, 801371, 801373};
    ASSERT_EQ(items.size(), expected.size());
    for (const int32_t code : expected) {
        const auto count = std::count_if(items.begin(), items.end(),
                                         [&](const HardwareTypeItem& item) { return item.modelCode == code; });
        EXPECT_EQ(count, 1) << code;
    }
    // The lookup dereferences the found item without checking for the end, so it is only used for
    // codes the loop above has proved present.
    const auto find = [&](int32_t code) {
        return std::find_if(items.begin(), items.end(), [&](const HardwareTypeItem& i) { return i.modelCode == code; })
            ->label;
    };
    // Labels join the code and the model name from the first text line, without the dashes. 801371
    // has no text, so its label is the bare code.
    EXPECT_EQ(find(800848), "800848 K-VOX-DX-75");
    EXPECT_EQ(find(801595), "801595 QFT1220-28");
    EXPECT_EQ(find(800873), "800873 K-VOX-DX-(F)-6-CL");
    EXPECT_EQ(find(801371), "801371");
}
