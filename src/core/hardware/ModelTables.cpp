// The model catalogue's tables: families, models, the variants of 802014, the video sample
// spacing by pixel count and the presets of selectHARDWARE. Data only; the look-ups and the
// values derived from them are in ModelCatalogue.cpp.

#include "hardware/ModelCatalogue.h"

namespace kvox::hardware {

namespace {

// The RAM text for the third external-trigger item. In kFamilies, 402057, 402058, 402059, 102130
// and 402111 use it.
constexpr std::string_view kExtItem3Ram = "SAVE VTHD->RAM";
// The EEPROM counterpart, used by 102132, 402078, 402072, 402067 and kUnlistedFamily. The two
// strings differ in length (14 and 13 characters), so their display width is not fixed.
constexpr std::string_view kExtItem3Eeprom = "SAVE VTHD->EE";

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

// The family returned by unlistedFamily(), with familyCode 0, which no kFamilies row uses. Every
// listed family has valueDisplayDecimals equal to decimals; this one shows values with 3 decimals
// while decimals is 2. It is also the only entry with VideoScaleRule::Always1024 and the only one
// that sets enablesTriggerControls, here to false. Fields left out of a designated initializer
// take FamilyEntry's member defaults.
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

// Filler for the last three lines of kUnlistedModel. It is 25 spaces, the same width as its first
// line "No information avialable!" (25 characters), so all four lines are equally wide.
constexpr std::string_view k25Blanks = "                         ";
// Fails the build if an edit changes the number of blanks, which keeps the filler the same width
// as the first line.
static_assert(k25Blanks.size() == 25);

// The model returned by unlistedModel(); its familyCode 0 matches kUnlistedFamily's. It leaves
// rangeMm unset, as do all kModels rows whose family sets fixedRangeMm (102130, 102132, 402078,
// 402072, 402067, 402111; the unlisted family has 8.0). Only models of 402057, 402058 and 402059,
// which set no fixedRangeMm, give rangeMm themselves, and 802014 is the one exception among them.
constexpr ModelEntry kUnlistedModel = {.modelCode = 0,
                                       .familyCode = 0,
                                       .lines = {"No information avialable!", k25Blanks, k25Blanks, k25Blanks},
                                       .outputVariant = 2,
                                       .hwModeRingEnabled = false};

// The variants of model 802014. Its kModels row sets byVariant, has no rangeMm and leaves its
// third and fourth lines empty. Each row here holds a code, a working-range line, a resolution
// line and the range in mm, which supplies exactly those missing pieces. The same three codes are
// the second field of 802014's kPresets rows, where the range is in µm: 800870 is 2.0 mm here and
// 1997 there.
constexpr VariantEntry kVariants802014[] = {
    {800870, "working range = 2.0 mm", "resolution    = +/- 0.25 µm", 2.0},
    {800871, "working range = 4.0 mm", "resolution    = +/- 0.5 µm", 4.0},
    {801748, "working range = 1.0 mm", "resolution    = +/- 0.125 µm", 1.0},
};
// The variant entry with code 0, returned by otherVariant802014(). Its 8.0 mm is not the 7.987 mm
// listed by the other 402058 models, nor the 7987 µm of the 802014 preset row that has no variant.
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

// clang-format on

} // namespace

// ---- Tables -----------------------------------------------------------------------------------

std::span<const FamilyEntry> families()
{
    // An array converts to a span over all of its elements. These tables have static storage, so
    // the spans and references handed out by the accessors stay valid for the whole run.
    return kFamilies;
}
// Callers get a reference to the code-0 family object itself.
const FamilyEntry& unlistedFamily()
{
    return kUnlistedFamily;
}
// Rows are in table order. Some codes share identical lines and ranges but stay separate rows,
// e.g. 800859 and 800868, or 800873 and 800891.
std::span<const ModelEntry> models()
{
    return kModels;
}
// Returns a reference to the code-0 model, whose lines are the notice plus three 25-blank fillers.
const ModelEntry& unlistedModel()
{
    return kUnlistedModel;
}
// Three rows sorted by code (800870, 800871, 801748) but not by range (2.0, 4.0, 1.0 mm).
std::span<const VariantEntry> variants802014()
{
    return kVariants802014;
}
const VariantEntry& otherVariant802014()
{
    return kOtherVariant802014;
}
// kSpacings rises by pixel count from 256 to 16384. The spacing is not a fixed fraction of the
// count: 1024 gives 4 and 4096 gives 16 (a 256th), but 1792 gives 8 and 9216 gives 40.
std::span<const SpacingEntry> sampleSpacings()
{
    return kSpacings;
}
// kPresets rows hold the code, an optional variant, the slope, the range and the pixels. Codes
// 801371 and 801373 have presets but no kModels row. 802014 has four rows: three with
// kVariants802014 codes and one without. The code-0 row carries the same values as 800050 and
// 800884.
std::span<const PresetEntry> presets()
{
    return kPresets;
}

} // namespace kvox::hardware
