#include "hardware/ModelCatalogue.h"

#include <algorithm>
#include <cmath>

namespace kvox::hardware {

namespace {

// ---- Ring item lists ------------------------------------------------------------------------

// clang-format off
constexpr RingItem kCcdGain[] = {{"LOW CCD-GAIN", 0}, {"HIGH CCD-GAIN", 1}};
constexpr RingItem kCcdSpeed[] = {{"NORMAL-SPEED", 0}, {"DOUBLE-SPEED", 1}, {"QUAD-SPEED", 2}};

constexpr std::string_view kExtItem3Ram = "SAVE VTHD->RAM";
constexpr std::string_view kExtItem3Eeprom = "SAVE VTHD->EE";
constexpr std::string_view kExtItem5Laser = "LASER-ON-IN0 HIGH";
constexpr std::string_view kExtItem5Teach = "TEACH IN0 L/H";

constexpr RingItem kAverage[] = {{"  1", 1},     {"  2", 2},     {"  4", 4},     {"  8", 8},    {" 16", 16},
                                 {" 32", 32},    {" 64", 64},    {"128", 128},   {"256", 256},  {"512", 512},
                                 {"1024", 1024}, {"2048", 2048}, {"4096", 4096}, {"8192", 8192}};

// The last item of each list is offered from firmware 401 on.
constexpr RingItem kInternalTrigger[] = {{"DISABLE OBJECT-TRIGG", 0},
                                         {"ENABLE DRAK-PIX-TRIGG", 1},
                                         {"ENABLE LIGHT-PIX-TRIGG", 2},
                                         {"ENABLE DIRT-PART-TRIGG", 3}};
constexpr RingItem kTwoOutputs[] = {{"[-]OUT0, [+]OUT1", 0},
                                    {"[-]OUT0, [OK]OUT1", 1},
                                    {"[OK]OUT0, [+]OUT1", 2},
                                    {"[TRG]OUT0, [+]OUT1", 3},
                                    {"[DIRT]OUT0, [PART]OUT1", 4}};
constexpr RingItem kThreeOutputs[] = {{"[ - ]OUT0, [+]OUT1, [OK]OUT2", 0},
                                      {"[TRG]OUT0, [+]OUT1, [OK]OUT2", 1},
                                      {"[TRG]OUT0, [-]OUT1, [OK]OUT2", 2},
                                      {"[DRT]OUT0, [PRT]OUT1, [OK]OUT2", 3}};

// clang-format on

std::vector<RingItem> firstItems(std::span<const RingItem> items, std::size_t count)
{
    count = std::min(count, items.size());
    return {items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count)};
}

std::size_t firmwareItemCount(std::span<const RingItem> items, int16_t firmwareVersion)
{
    return firmwareVersion >= kDirtParticleFirmware ? items.size() : items.size() - 1;
}

// ---- Families ---------------------------------------------------------------------------------

// clang-format off
constexpr FamilyEntry kFamilies[] = {
    {.familyCode = 402057, .ccdModes = CcdModeList::Gain, .thresholdTarget = 1, .thresholdTargetEnabled = true,
     .extTriggerItem3 = kExtItem3Ram, .averageUpTo = 1024, .decimals = 3, .valueDisplayDecimals = 3,
     .toleranceDisplayDecimals = 3, .videoScale = VideoScaleRule::Is1024Else256},
    {.familyCode = 402058, .ccdModes = CcdModeList::Gain, .thresholdTarget = 2, .thresholdTargetEnabled = false,
     .extTriggerItem3 = kExtItem3Ram, .averageUpTo = 512, .decimals = 3, .valueDisplayDecimals = 3,
     .toleranceDisplayDecimals = 3, .videoScale = VideoScaleRule::Is1024Else256, .digitalOutputRingDimmed = true,
     .switchesCalibSteps = true, .evalReadoutDecimals = 3},
    {.familyCode = 402059, .ccdModes = CcdModeList::Speed3, .thresholdTarget = 1, .thresholdTargetEnabled = true,
     .extTriggerItem3 = kExtItem3Ram, .averageUpTo = 1024, .decimals = 3, .valueDisplayDecimals = 3,
     .toleranceDisplayDecimals = 3, .videoScale = VideoScaleRule::Is256Else1024},
    {.familyCode = 102130, .ccdModes = CcdModeList::Gain, .thresholdTarget = 1, .thresholdTargetEnabled = true,
     .extTriggerItem3 = kExtItem3Ram, .averageUpTo = 1024, .decimals = 3, .valueDisplayDecimals = 3,
     .toleranceDisplayDecimals = 3, .videoScale = VideoScaleRule::Is1024Else256, .fixedRangeMm = 12.8},
    {.familyCode = 102132, .ccdModes = CcdModeList::Speed2, .thresholdTarget = 2, .thresholdTargetEnabled = false,
     .extTriggerItem3 = kExtItem3Eeprom, .averageUpTo = 1024, .decimals = 2, .valueDisplayDecimals = 2,
     .toleranceDisplayDecimals = 2, .videoScale = VideoScaleRule::Is256Else1024, .fixedRangeMm = 16.256},
    {.familyCode = 402078, .ccdModes = CcdModeList::Speed2, .thresholdTarget = 2, .thresholdTargetEnabled = false,
     .extTriggerItem3 = kExtItem3Eeprom, .averageUpTo = 512, .decimals = 2, .valueDisplayDecimals = 2,
     .toleranceDisplayDecimals = 2, .videoScale = VideoScaleRule::Is256Else1024, .fixedRangeMm = 48.768},
    {.familyCode = 402072, .ccdModes = CcdModeList::Speed2, .thresholdTarget = 2, .thresholdTargetEnabled = false,
     .extTriggerItem3 = kExtItem3Eeprom, .averageUpTo = 512, .decimals = 2, .valueDisplayDecimals = 2,
     .toleranceDisplayDecimals = 2, .videoScale = VideoScaleRule::Is256Else1024, .fixedRangeMm = 74.9},
    {.familyCode = 402067, .ccdModes = CcdModeList::Speed2, .thresholdTarget = 2, .thresholdTargetEnabled = false,
     .extTriggerItem3 = kExtItem3Eeprom, .averageUpTo = 0, .decimals = 2, .valueDisplayDecimals = 2,
     .toleranceDisplayDecimals = 2, .videoScale = VideoScaleRule::Is256Else1024, .fixedRangeMm = 97.536},
    {.familyCode = 402111, .ccdModes = CcdModeList::Speed3, .thresholdTarget = 2, .thresholdTargetEnabled = false,
     .extTriggerItem3 = kExtItem3Ram, .averageUpTo = 512, .decimals = 3, .valueDisplayDecimals = 3,
     .toleranceDisplayDecimals = 3, .videoScale = VideoScaleRule::Is256Else1024, .fixedRangeMm = 28.672,
     .presetsForListedModelsOnly = true, .hwModeRingDimmed = true},
};

constexpr FamilyEntry kUnlistedFamily = {
    .familyCode = 0, .ccdModes = CcdModeList::Speed2, .thresholdTarget = 2, .thresholdTargetEnabled = false,
    .extTriggerItem3 = kExtItem3Eeprom, .averageUpTo = 1024, .decimals = 2, .valueDisplayDecimals = 3,
    .toleranceDisplayDecimals = 2, .videoScale = VideoScaleRule::Always1024, .fixedRangeMm = 8.0,
    .hwModeRingDimmed = true, .enablesTriggerControls = false};

// ---- Models -----------------------------------------------------------------------------------

constexpr ModelEntry kModels[] = {
    {.modelCode = 250, .familyCode = 402057,
         .lines = {"-------- K-VOX-DX-25 --------", "4096 subpixel - pixel-pitch = 6.25µm", "working range = 25 mm", "resolution    = +/- 7 µm"},
         .rangeMm = 25.6, .outputVariant = 2, .hwModeRingEnabled = true},
    {.modelCode = 350, .familyCode = 402057,
         .lines = {"-------- K-VOX-DX-35 --------", "4096 subpixel ", "working range = 35 mm", "resolution    = +/- 9 µm"},
         .rangeMm = 35.0, .outputVariant = 2, .hwModeRingEnabled = true},
    {.modelCode = 800859, .familyCode = 402058,
         .lines = {"-------- K-VOX-DX-8 --------", "8192 subpixel - pixel-pitch = 0.975µm", "working range = 7.9 mm", "resolution    = +/- 1 µm"},
         .rangeMm = 7.987, .outputVariant = 2, .hwModeRingEnabled = true},
    {.modelCode = 800868, .familyCode = 402058,
         .lines = {"-------- K-VOX-DX-8 --------", "8192 subpixel - pixel-pitch = 0.975µm", "working range = 7.9 mm", "resolution    = +/- 1 µm"},
         .rangeMm = 7.987, .outputVariant = 2, .hwModeRingEnabled = true},
    {.modelCode = 802014, .familyCode = 402058,
         .lines = {"-------- K-VOX-DX-F-150/60-MO --------", "8192 subpixel ", {}, {}},
         .outputVariant = 2, .hwModeRingEnabled = false, .byVariant = true, .averageUpToOverride = 8192,
         .calibStepsDimmed = true},
    {.modelCode = 800853, .familyCode = 402059,
         .lines = {"-------- K-VOX-DX-6-CON1 --------", "4096-subpixel;  1.563µm pixel-pitch", "working range = 6.4 mm", "resolution    = +/- 2 µm"},
         .rangeMm = 6.4, .outputVariant = 2, .hwModeRingEnabled = true},
    {.modelCode = 800873, .familyCode = 402059,
         .lines = {"-------- K-VOX-DX-(F)-6-CL --------", "4096-subpixel;  1.563µm pixel-pitch", "working range = 6.4 mm", "resolution    = +/- 2 µm"},
         .rangeMm = 6.4, .outputVariant = 1, .hwModeRingEnabled = false},
    {.modelCode = 800891, .familyCode = 402059,
         .lines = {"-------- K-VOX-DX-(F)-6-CL --------", "4096-subpixel;  1.563µm pixel-pitch", "working range = 6.4 mm", "resolution    = +/- 2 µm"},
         .rangeMm = 6.4, .outputVariant = 1, .hwModeRingEnabled = false},
    {.modelCode = 801961, .familyCode = 402059,
         .lines = {"-------- K-VOX-DX-F-6-SL-CL --------", "3584-subpixel;  1.563µm pixel-pitch", "working range = 5.6 mm", "resolution    = +/- 2 µm"},
         .rangeMm = 5.6, .outputVariant = 1, .hwModeRingEnabled = false, .teachInExtTriggerItem5 = true,
         .in1LampDimmed = true},
    {.modelCode = 120, .familyCode = 102130,
         .lines = {"-------- K-VOX-DX-12 --------", "2048 subpixel - pixel-pitch = 6.25µm", "working range = 12.8 mm", "resolution    = +/- 7 µm"},
         .outputVariant = 2, .hwModeRingEnabled = true},
    {.modelCode = 800875, .familyCode = 102132,
         .lines = {"-------- K-VOX-DX-(F)-16-CL --------", "2048 subpixel - pixel-pitch =  7.938 µm", "working range = 16.2 mm", "resolution    = +/- 8 µm"},
         .outputVariant = 1, .hwModeRingEnabled = false},
    {.modelCode = 800896, .familyCode = 102132,
         .lines = {"-------- K-VOX-DX-(F)-16-CL --------", "2048 subpixel - pixel-pitch =  7.938 µm", "working range = 16.2 mm", "resolution    = +/- 8 µm"},
         .outputVariant = 1, .hwModeRingEnabled = false},
    {.modelCode = 800893, .familyCode = 102132,
         .lines = {"-------- K-VOX-DX-(F)-16 --------", "2048 subpixel - pixel-pitch = 7.938µm", "working range = 16.2 mm", "resolution    = +/- 8 µm"},
         .outputVariant = 2, .hwModeRingEnabled = true},
    {.modelCode = 800845, .familyCode = 402078,
         .lines = {"-------- K-VOX-DX-50 --------", "6144 subpixel - pixel-pitch = 7.938µm", "working range = 48.8 mm", "resolution    = +/- 8 µm"},
         .outputVariant = 2, .hwModeRingEnabled = true},
    {.modelCode = 800884, .familyCode = 402078,
         .lines = {"-------- K-VOX-DX-50-CL --------", "6144 subpixel - pixel-pitch =  7.938µm", "working range = 48.8 mm", "resolution    = +/- 8 µm"},
         .outputVariant = 1, .hwModeRingEnabled = false},
    {.modelCode = 800050, .familyCode = 402078,
         .lines = {"-------- K-VOX-DX-PREA-50 --------", "6144 subpixel - pixel-pitch =  7.938µm", "working range = 48.8 mm", "resolution    = +/- 8 µm"},
         .outputVariant = 1, .hwModeRingEnabled = false, .internalTriggerRingDimmed = true,
         .ccdModesOverride = CcdModeList::Speed3},
    {.modelCode = 800848, .familyCode = 402072,
         .lines = {"-------- K-VOX-DX-75 --------", "9216 subpixel - pixel-pitch = 7.938µm", "working range = 73.2 mm", "resolution    = +/- 8 µm"},
         .outputVariant = 2, .hwModeRingEnabled = true},
    {.modelCode = 800887, .familyCode = 402072,
         .lines = {"-------- K-VOX-DX-75-CL --------", "9216 subpixel - pixel-pitch = 7.938µm", "working range = 73.2 mm", "resolution    = +/- 8 µm"},
         .outputVariant = 1, .hwModeRingEnabled = false},
    {.modelCode = 800851, .familyCode = 402067,
         .lines = {"-------- K-VOX-DX-100 --------", "12288 subpixel - pixel-pitch = 7.938µm", "working range = 97.5 mm", "resolution    = +/- 8 µm"},
         .outputVariant = 2, .hwModeRingEnabled = true},
    {.modelCode = 800889, .familyCode = 402067,
         .lines = {"-------- K-VOX-DX-100-CL --------", "12288 subpixel - pixel-pitch = 7.938µm", "working range = 97.5 mm", "resolution    = +/- 8 µm"},
         .outputVariant = 1, .hwModeRingEnabled = false},
    {.modelCode = 800881, .familyCode = 402111,
         .lines = {"-------- K-VOX-DX-28-CL --------", "16k-subpixel;  1.75µm pixel-pitch", "working range = 28.6 mm", "resolution    = +/- 2 µm"},
         .outputVariant = 1, .hwModeRingEnabled = false},
    {.modelCode = 801595, .familyCode = 402111,
         .lines = {"-------- QFT1220-28 --------", "16k-subpixel;  1.75µm pixel-pitch", "working range = 28.6 mm", "resolution    = +/- 2 µm"},
         .outputVariant = 1, .hwModeRingEnabled = false},
};

constexpr std::string_view k25Blanks = "                         ";
static_assert(k25Blanks.size() == 25);

constexpr ModelEntry kUnlistedModel = {.modelCode = 0,
                                       .familyCode = 0,
                                       .lines = {"No information avialable!", k25Blanks, k25Blanks, k25Blanks},
                                       .outputVariant = 2,
                                       .hwModeRingEnabled = false};

constexpr VariantEntry kVariants802014[] = {
    {800870, "working range = 2.0 mm", "resolution    = +/- 0.25 µm", 2.0},
    {800871, "working range = 4.0 mm", "resolution    = +/- 0.5 µm", 4.0},
    {801748, "working range = 1.0 mm", "resolution    = +/- 0.125 µm", 1.0},
};
constexpr VariantEntry kOtherVariant802014 = {0, "working range = 8.0 mm", "resolution    = +/- 1 µm", 8.0};

// ---- Video sample spacing ---------------------------------------------------------------------

constexpr SpacingEntry kSpacings[] = {
    {256, 1},    {512, 2},    {768, 3},    {1024, 4},   {1180, 5},   {1280, 5},   {1536, 6},   {1792, 8},
    {1920, 8},   {2048, 8},   {2360, 10},  {2560, 10},  {3072, 12},  {3584, 16},  {4096, 16},  {4608, 18},
    {4720, 18},  {5120, 18},  {6144, 24},  {8192, 32},  {9216, 40},  {9360, 40},  {9400, 40},  {9440, 40},
    {10240, 40}, {12288, 48}, {16384, 64},
};

// ---- Presets of selectHARDWARE (slope in µm per pixel, range in µm, pixels for E-END) -----------

constexpr PresetEntry kPresets[] = {
    {800848, std::nullopt, 7.938, 73152, 9216},     {800887, std::nullopt, 7.938, 73152, 9216},
    {801371, std::nullopt, 7.938, 73152, 9216},     {800851, std::nullopt, 7.938, 97537, 12288},
    {800889, std::nullopt, 7.938, 97537, 12288},    {801373, std::nullopt, 7.938, 97537, 12288},
    {800853, std::nullopt, 1.563, 6400, 4096},      {800873, std::nullopt, 1.563, 6400, 4096},
    {800891, std::nullopt, 1.563, 6400, 4096},      {800050, std::nullopt, 7.938, 48768, 6144},
    {800884, std::nullopt, 7.938, 48768, 6144},     {800881, std::nullopt, 1.75, 28672, 16384},
    {801595, std::nullopt, 1.75, 28672, 16384},     {800875, std::nullopt, 7.938, 16256, 2048},
    {800893, std::nullopt, 7.938, 16256, 2048},     {800896, std::nullopt, 7.938, 16256, 2048},
    {801961, std::nullopt, 3.125, 5600, 3584},      {802014, 800870, 0.2437744, 1997, 8192},
    {802014, 800871, 0.4875488, 3994, 8192},        {802014, 801748, 0.121887, 999, 8192},
    {802014, std::nullopt, 0.975, 7987, 8192},
    // Any other code.
    {0, std::nullopt, 7.938, 48768, 6144},
};

// ---- Resolution lines by CCD mode -------------------------------------------------------------

struct ResolutionGroup {
    std::array<int32_t, 4> familyCodes; // 0: unused slot
    std::string_view mode1;
    std::string_view mode2;
    std::string_view otherModes;
};

constexpr ResolutionGroup kResolutionGroups[] = {
    {{102132, 402078, 402072, 1412},
     "resolution    = +/- 16 µm",
     "resolution    = +/- 32 µm",
     "resolution    = +/- 8 µm"},
    {{402059, 402111, 0, 0}, "resolution    = +/- 4 µm", "resolution    = +/- 8 µm", "resolution    = +/- 2 µm"},
};

// clang-format on

std::string_view modelName(std::string_view line0)
{
    const auto first = line0.find_first_not_of("- ");
    const auto last = line0.find_last_not_of("- ");
    if (first == std::string_view::npos)
        return {};
    return line0.substr(first, last - first + 1);
}

} // namespace

// ---- Ring items -------------------------------------------------------------------------------

std::vector<RingItem> ccdModeItems(CcdModeList list)
{
    switch (list) {
    case CcdModeList::Gain:
        return firstItems(kCcdGain, 2);
    case CcdModeList::Speed2:
        return firstItems(kCcdSpeed, 2);
    case CcdModeList::Speed3:
        return firstItems(kCcdSpeed, 3);
    }
    return {};
}

std::vector<RingItem> externalTriggerItems(std::string_view item3, std::string_view item5)
{
    return {{"NOT USED", 0}, {"TRIGG-IN0 L/H", 1}, {"TRIGG-IN0 HIGH", 2}, {item3, 3}, {"OUTPUT WIDTH", 4}, {item5, 5}};
}

std::vector<RingItem> averageItems(uint16_t upTo)
{
    std::vector<RingItem> items;
    for (const RingItem& item : kAverage) {
        if (item.value > upTo)
            break;
        items.push_back(item);
    }
    return items;
}

std::vector<RingItem> internalTriggerItems(int16_t firmwareVersion)
{
    return firstItems(kInternalTrigger, firmwareItemCount(kInternalTrigger, firmwareVersion));
}

std::vector<RingItem> digitalOutputItems(int16_t outputVariant, int16_t firmwareVersion)
{
    const std::span<const RingItem> list =
        outputVariant == 1 ? std::span<const RingItem>(kTwoOutputs) : std::span<const RingItem>(kThreeOutputs);
    return firstItems(list, firmwareItemCount(list, firmwareVersion));
}

// ---- Tables -----------------------------------------------------------------------------------

std::span<const FamilyEntry> families()
{
    return kFamilies;
}
const FamilyEntry& unlistedFamily()
{
    return kUnlistedFamily;
}
std::span<const ModelEntry> models()
{
    return kModels;
}
const ModelEntry& unlistedModel()
{
    return kUnlistedModel;
}
std::span<const VariantEntry> variants802014()
{
    return kVariants802014;
}
const VariantEntry& otherVariant802014()
{
    return kOtherVariant802014;
}
std::span<const SpacingEntry> sampleSpacings()
{
    return kSpacings;
}
std::span<const PresetEntry> presets()
{
    return kPresets;
}

const FamilyEntry* findFamily(int32_t familyCode)
{
    const auto it = std::ranges::find(kFamilies, familyCode, &FamilyEntry::familyCode);
    return it == std::end(kFamilies) ? nullptr : &*it;
}

const ModelEntry* findModel(int32_t familyCode, int32_t modelCode)
{
    const auto it = std::ranges::find_if(
        kModels, [&](const ModelEntry& m) { return m.familyCode == familyCode && m.modelCode == modelCode; });
    return it == std::end(kModels) ? nullptr : &*it;
}

const ModelEntry* findModelByCode(int32_t modelCode)
{
    const auto it = std::ranges::find(kModels, modelCode, &ModelEntry::modelCode);
    return it == std::end(kModels) ? nullptr : &*it;
}

std::vector<int32_t> familyModels(int32_t familyCode)
{
    std::vector<int32_t> codes;
    for (const ModelEntry& m : kModels)
        if (m.familyCode == familyCode)
            codes.push_back(m.modelCode);
    return codes;
}

const VariantEntry& findVariant802014(int32_t variant)
{
    const auto it = std::ranges::find(kVariants802014, variant, &VariantEntry::variant);
    return it == std::end(kVariants802014) ? kOtherVariant802014 : *it;
}

// ---- Model values -----------------------------------------------------------------------------

VideoXTable ModelValues::startVideoXPixel()
{
    return videoXPixelTable(4);
}

VideoXTable ModelValues::startVideoXMm()
{
    return videoXMmTable(startVideoXPixel(), 50.0, 6144);
}

int16_t flooredPixelCount(int16_t pixelCount)
{
    return std::max(pixelCount, kMinPixelCount);
}

SampleSpacing sampleSpacing(int16_t pixelCount)
{
    const auto it = std::ranges::find(kSpacings, pixelCount, &SpacingEntry::pixelCount);
    if (it == std::end(kSpacings))
        return {kFallbackPixelCount, kFallbackSampleStep};
    return {it->pixelCount, it->step};
}

VideoXTable videoXPixelTable(uint16_t step)
{
    VideoXTable table{};
    for (int i = 0; i < kVideoSamples; ++i)
        table[static_cast<std::size_t>(i)] = static_cast<double>(i) * step;
    return table;
}

VideoXTable videoXMmTable(const VideoXTable& xPixel, double rangeMm, int16_t pixelCount)
{
    VideoXTable table{};
    if (pixelCount <= 0)
        return table;
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = xPixel[i] * rangeMm / pixelCount;
    return table;
}

uint16_t videoFullScale(VideoScaleRule rule, int16_t videoScale)
{
    switch (rule) {
    case VideoScaleRule::Is1024Else256:
        return videoScale == 1024 ? 1024 : 256;
    case VideoScaleRule::Is256Else1024:
        return videoScale == 256 ? 256 : 1024;
    case VideoScaleRule::Always1024:
        return 1024;
    }
    return 1024;
}

GraphScaling graphScaling(bool millimetreMode, const ModelValues& values, int16_t pixelCount)
{
    GraphScaling s;
    s.millimetreMode = millimetreMode;
    s.rollYMin = 1.0;
    if (millimetreMode) {
        s.videoXMin = 0.0;
        s.videoXMax = values.RangeMm;
        s.videoXLabelDecimals = 1;
        s.rollYMax = std::ceil(values.RangeMm);
        s.videoAxisCaption = "Linear-image-sensor [mm]";
        s.measurementDisplayDecimals = values.MmDecimals;
    } else {
        s.videoXMin = 1.0;
        s.videoXMax = pixelCount;
        s.videoXLabelDecimals = 0;
        s.rollYMax = values.VideoFullScale;
        s.videoAxisCaption = "linear-image-sensor [pixel]";
        s.measurementDisplayDecimals = 0;
    }
    return s;
}

// ---- Fitting ----------------------------------------------------------------------------------

ModelFit fitModel(const HardwareInfo& info, const ModelValues& previous, bool millimetreMode)
{
    ModelFit fit;

    // Pixel count and video x positions in pixels.
    const SampleSpacing spacing = sampleSpacing(flooredPixelCount(info.PixelCount));
    fit.PixelCount = spacing.pixelCount;
    fit.sampleStep = spacing.step;
    fit.VideoXPixel = videoXPixelTable(spacing.step);

    const FamilyEntry* listedFamily = findFamily(info.FamilyCode);
    const FamilyEntry& family = listedFamily ? *listedFamily : kUnlistedFamily;
    const ModelEntry* model = listedFamily ? findModel(info.FamilyCode, info.ModelCode) : &kUnlistedModel;
    fit.familyListed = listedFamily != nullptr;
    fit.modelListed = listedFamily != nullptr && model != nullptr;

    // Model part: values an unknown model keeps from before.
    fit.OutputVariant = previous.OutputVariant;
    fit.RangeMm = previous.RangeMm;
    if (model) {
        std::array<std::string, 4> text{std::string(model->lines[0]), std::string(model->lines[1]),
                                        std::string(model->lines[2]), std::string(model->lines[3])};
        if (model->byVariant) {
            const VariantEntry& v = findVariant802014(info.ModelVariant);
            text[2] = v.line2;
            text[3] = v.line3;
            fit.RangeMm = v.rangeMm;
        } else if (model->rangeMm) {
            fit.RangeMm = *model->rangeMm;
        }
        fit.modelText = std::move(text);
        fit.OutputVariant = model->outputVariant;
        fit.hwModeRingEnabled = model->hwModeRingEnabled;
    }

    // Family part.
    if (family.hwModeRingDimmed)
        fit.hwModeRingEnabled = false;
    const bool presets = !family.presetsForListedModelsOnly || model != nullptr;
    if (presets) {
        fit.valueDisplayDecimals = family.valueDisplayDecimals;
        fit.toleranceDisplayDecimals = family.toleranceDisplayDecimals;
        fit.thresholdTarget = ThresholdTargetState{family.thresholdTarget, family.thresholdTargetEnabled};
    }
    fit.ccdModeItems = ccdModeItems(model && model->ccdModesOverride ? *model->ccdModesOverride : family.ccdModes);
    if (family.enablesTriggerControls) {
        TriggerControlsState t;
        t.internalTriggerRing = !(model && model->internalTriggerRingDimmed);
        t.digitalOutputRing = !family.digitalOutputRingDimmed;
        fit.triggerControls = t;
    }
    fit.extTriggerItems = externalTriggerItems(
        family.extTriggerItem3, model && model->teachInExtTriggerItem5 ? kExtItem5Teach : kExtItem5Laser);
    const uint16_t averageUpTo =
        model && model->averageUpToOverride != 0 ? model->averageUpToOverride : family.averageUpTo;
    if (averageUpTo != 0)
        fit.averageItems = averageItems(averageUpTo);
    fit.evalReadoutDecimals = family.evalReadoutDecimals;
    if (family.switchesCalibSteps)
        fit.calibStepsEnabled = !(model && model->calibStepsDimmed);

    // Rings that follow the firmware and the output variant now in force.
    fit.internalTriggerItems = internalTriggerItems(info.FirmwareVersion);
    fit.digitalOutputItems = digitalOutputItems(fit.OutputVariant, info.FirmwareVersion);

    // Model values.
    fit.FirstPixel = 1;
    fit.LastPixel = static_cast<uint16_t>(fit.PixelCount);
    if (family.fixedRangeMm)
        fit.RangeMm = *family.fixedRangeMm;
    fit.MmDecimals = family.decimals;
    fit.MmPerPixel = fit.RangeMm / fit.PixelCount;
    fit.VideoFullScale = videoFullScale(family.videoScale, info.VideoScale);

    // XflashPage.
    fit.xflashSerialNumber = info.SerialNumber;
    fit.xflashHardwareType = info.ModelCode;

    // The IN1 lamp follows the model code whatever the family says.
    const ModelEntry* anyModel = findModelByCode(info.ModelCode);
    fit.in1LampEnabled = !(anyModel && anyModel->in1LampDimmed);

    fit.VideoXMm = videoXMmTable(fit.VideoXPixel, fit.RangeMm, fit.PixelCount);

    ModelValues fitted;
    fitted.RangeMm = fit.RangeMm;
    fitted.MmDecimals = fit.MmDecimals;
    fitted.VideoFullScale = fit.VideoFullScale;
    fit.scaling = graphScaling(millimetreMode, fitted, fit.PixelCount);
    return fit;
}

void applyModelFit(const ModelFit& fit, HardwareInfo& info, ModelValues& values)
{
    info.PixelCount = fit.PixelCount;
    values.FirstPixel = fit.FirstPixel;
    values.LastPixel = fit.LastPixel;
    values.RangeMm = fit.RangeMm;
    values.MmPerPixel = fit.MmPerPixel;
    values.MmDecimals = fit.MmDecimals;
    values.VideoFullScale = fit.VideoFullScale;
    values.OutputVariant = fit.OutputVariant;
    values.VideoXPixel = fit.VideoXPixel;
    values.VideoXMm = fit.VideoXMm;
}

// ---- Resolution line, presets, hardware types -------------------------------------------------

std::optional<std::string_view> resolutionLine(int32_t familyCode, uint16_t ccdMode)
{
    for (const ResolutionGroup& group : kResolutionGroups) {
        if (familyCode == 0 || std::ranges::find(group.familyCodes, familyCode) == group.familyCodes.end())
            continue;
        switch (ccdMode) {
        case 1:
            return group.mode1;
        case 2:
            return group.mode2;
        default:
            return group.otherModes;
        }
    }
    return std::nullopt;
}

HardwarePreset selectHARDWARE(int32_t modelCode, int32_t variant)
{
    const std::span<const PresetEntry> rows(kPresets);
    const auto it = std::ranges::find_if(rows.first(rows.size() - 1), [&](const PresetEntry& p) {
        return p.modelCode == modelCode && (!p.variant || *p.variant == variant);
    });
    const PresetEntry& row = it == rows.first(rows.size() - 1).end() ? rows.back() : *it;

    HardwarePreset preset;
    preset.slopeUmPerPixel = row.slopeUmPerPixel;
    preset.umRange = row.umRange;
    preset.evalEndPixels = row.evalEndPixels;
    return preset;
}

std::vector<HardwareTypeItem> hardwareTypeItems()
{
    std::vector<HardwareTypeItem> items;
    auto known = [&](int32_t code) {
        return std::ranges::find(items, code, &HardwareTypeItem::modelCode) != items.end();
    };
    for (const ModelEntry& m : kModels)
        items.push_back({m.modelCode, std::to_string(m.modelCode) + " " + std::string(modelName(m.lines[0]))});
    const std::span<const PresetEntry> rows(kPresets);
    for (const PresetEntry& p : rows.first(rows.size() - 1))
        if (!known(p.modelCode))
            items.push_back({p.modelCode, std::to_string(p.modelCode)});
    return items;
}

} // namespace kvox::hardware
