#pragma once
// The catalogue of sensor families and models, and the evaluation of a hardware-information
// reply into the model values and the model-dependent control states.
//
// Everything here is pure: no I/O, no widgets, no globals that change. The tables are
// constant data (one row per family, model, variant, preset); the functions read them.
//
// Contract of the fitting (`fitModel`):
// - Input: the 36-byte `HardwareInfo` of a good reply with order 0x0A, the model values in
//   force before the reply (`ModelValues`, some of which survive an unknown model), and the
//   current position of the main panel's mm/pixel switch.
// - Output: a `ModelFit` holding the new model values and, for every control that the model
//   decides, its new item list, value or enabled state. A `std::nullopt` means "leave the
//   control as it is". Enabled = true means not dimmed.
// - The caller stores the values with `applyModelFit` and puts the rest into the widgets.
// - Nothing fails: an unknown pixel count becomes 1024, an unlisted family is fitted with the
//   values of the unlisted-family row, a model code its family does not list keeps the model
//   text, `OutputVariant`, the hardware-mode ring and (for per-model families) `RangeMm`.
//
// Texts are UTF-8; "µ" is the micro sign U+00B5. Catalogue labels are static strings, so a
// `std::string_view` taken from the tables stays valid for the whole run.

#include "hardware/HardwareInfo.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvox::hardware {

/// Number of samples in a video frame, and entries of the video x tables.
inline constexpr int kVideoSamples = 256;
/// Firmware version (x 100) from which the dirt/particle items are offered.
inline constexpr int16_t kDirtParticleFirmware = 401;
/// Smallest pixel count accepted from a reply; smaller values are raised to it.
inline constexpr int16_t kMinPixelCount = 256;
/// Pixel count (and sample step) used for a pixel count the spacing table does not list.
inline constexpr int16_t kFallbackPixelCount = 1024;
inline constexpr uint16_t kFallbackSampleStep = 4;

using VideoXTable = std::array<double, kVideoSamples>;

// ---------------------------------------------------------------------------------------------
// Ring items

/// One item of a drop-down ring: its label and its value.
struct RingItem {
    std::string_view label;
    int32_t value = 0;
    bool operator==(const RingItem&) const = default;
};

/// The CCD-mode lists: gain (2 items), speed 2 and speed 3; item values 0, 1, 2.
enum class CcdModeList : uint8_t { Gain, Speed2, Speed3 };

/// How `VideoFullScale` follows the reply's `VideoScale`.
enum class VideoScaleRule : uint8_t {
    Is1024Else256, ///< 1024 if `VideoScale` is 1024, otherwise 256
    Is256Else1024, ///< 256 if `VideoScale` is 256, otherwise 1024
    Always1024,    ///< 1024 whatever the reply says
};

/// Items of the CCD-mode ring (`CC_DROPopMode`).
std::vector<RingItem> ccdModeItems(CcdModeList list);
/// Items of the external-trigger ring (`CC_DROP_TrigMode`): six items, values 0 to 5; item 3 and
/// item 5 are the variable ones.
std::vector<RingItem> externalTriggerItems(std::string_view item3, std::string_view item5);
/// Items of the averaging ring (`CC_DROPaverage`) from "  1" (value 1) up to and including the
/// item whose value is `upTo` (512, 1024 or 8192). An `upTo` that is no power of two between 1
/// and 8192 gives the items below it.
std::vector<RingItem> averageItems(uint16_t upTo);
/// Items of the internal-trigger ring (`CC_DROPintrgMode`): three items, four from firmware 401.
std::vector<RingItem> internalTriggerItems(int16_t firmwareVersion);
/// Items of the digital-output ring (`CC_DROPoutmode`): the two-output list for `OutputVariant`
/// 1, the three-output list for any other value (0 is treated like 2); the dirt/particle item
/// is added from firmware 401.
std::vector<RingItem> digitalOutputItems(int16_t outputVariant, int16_t firmwareVersion);

// ---------------------------------------------------------------------------------------------
// Catalogue tables

/// One sensor family (electronics). Zero/empty optional fields mean "not touched".
struct FamilyEntry {
    int32_t familyCode = 0;
    CcdModeList ccdModes = CcdModeList::Speed2;
    uint16_t thresholdTarget = 2; ///< threshold-target switch: 1 RAM, 2 EEPROM
    bool thresholdTargetEnabled = false;
    std::string_view extTriggerItem3;
    uint16_t averageUpTo = 0;             ///< highest averaging item; 0: ring not refilled
    int16_t decimals = 2;                 ///< `MmDecimals`
    int16_t valueDisplayDecimals = 2;     ///< precision of the main panel's mm value display
    int16_t toleranceDisplayDecimals = 2; ///< precision of its two mm tolerance displays
    VideoScaleRule videoScale = VideoScaleRule::Is256Else1024;
    std::optional<double> fixedRangeMm = std::nullopt; ///< empty: `RangeMm` comes from the model row
    /// Target switch and display precisions are set only for the family's listed models.
    bool presetsForListedModelsOnly = false;
    bool hwModeRingDimmed = false;                             ///< dims the hardware-mode ring for every model
    bool digitalOutputRingDimmed = false;                      ///< the digital-output ring is dimmed, not enabled
    bool switchesCalibSteps = false;                           ///< sets the two-point calibration controls
    std::optional<int16_t> evalReadoutDecimals = std::nullopt; ///< decimals of the evaluation page's mm readouts
    bool enablesTriggerControls = true;                        ///< enables the internal-trigger controls
};

/// One model (a model code within its family).
struct ModelEntry {
    int32_t modelCode = 0;
    int32_t familyCode = 0;
    /// Lines 0 to 3 of the model text box; lines 2 and 3 are empty for `byVariant` models.
    std::array<std::string_view, 4> lines;
    std::optional<double> rangeMm = std::nullopt; ///< set for models of per-model families
    int16_t outputVariant = 2;
    bool hwModeRingEnabled = true;
    // Model-specific extras.
    bool byVariant = false; ///< lines 2, 3 and `RangeMm` from the variant table
    bool internalTriggerRingDimmed = false;
    std::optional<CcdModeList> ccdModesOverride = std::nullopt;
    uint16_t averageUpToOverride = 0;    ///< 0: the family's value
    bool teachInExtTriggerItem5 = false; ///< "TEACH IN0 L/H" instead of "LASER-ON-IN0 HIGH"
    bool in1LampDimmed = false;
    bool calibStepsDimmed = false; ///< in a family that switches the calibration steps
};

/// A variant of model 802014.
struct VariantEntry {
    int32_t variant = 0;
    std::string_view line2;
    std::string_view line3;
    double rangeMm = 0.0;
};

/// One pixel count of the video sample-spacing table.
struct SpacingEntry {
    int16_t pixelCount = 0;
    uint16_t step = 0;
};

/// One preset row of `selectHARDWARE`.
struct PresetEntry {
    int32_t modelCode = 0;
    std::optional<int32_t> variant = std::nullopt; ///< empty: any variant
    double slopeUmPerPixel = 0.0;
    int32_t umRange = 0;
    uint16_t evalEndPixels = 0;
};

std::span<const FamilyEntry> families();
/// The row used for a family code that `families()` does not list.
const FamilyEntry& unlistedFamily();
std::span<const ModelEntry> models();
/// The pseudo model used with an unlisted family: "No information avialable!", 25 blanks x 3.
const ModelEntry& unlistedModel();
std::span<const VariantEntry> variants802014();
/// The 802014 row for a variant the variant table does not list.
const VariantEntry& otherVariant802014();
std::span<const SpacingEntry> sampleSpacings();
/// Preset rows; the last one is taken for any code not listed.
std::span<const PresetEntry> presets();

/// The family row, or nullptr when the code is not listed.
const FamilyEntry* findFamily(int32_t familyCode);
/// The model row of `modelCode` within `familyCode`, or nullptr when that family does not list it.
const ModelEntry* findModel(int32_t familyCode, int32_t modelCode);
/// The model row of `modelCode` in whatever family lists it, or nullptr.
const ModelEntry* findModelByCode(int32_t modelCode);
/// The model codes a family lists, in table order.
std::vector<int32_t> familyModels(int32_t familyCode);
/// The 802014 row of a variant (the "any other" row when not listed).
const VariantEntry& findVariant802014(int32_t variant);

// ---------------------------------------------------------------------------------------------
// Model values

/// The model values kept beside `HardwareInfo`, with their start-up values.
struct ModelValues {
    uint16_t FirstPixel = 0;
    uint16_t LastPixel = 0;
    double RangeMm = 50.0;
    double MmPerPixel = 50.0 / 6144.0;
    int16_t MmDecimals = 0;
    uint16_t VideoFullScale = 255;
    int16_t OutputVariant = 0; ///< 0 before the first reply (treated like 2)
    VideoXTable VideoXPixel = startVideoXPixel();
    VideoXTable VideoXMm = startVideoXMm();

    /// 4 x i for i = 0 to 255.
    static VideoXTable startVideoXPixel();
    /// The start pixel table scaled to the start range: 4 x i x 50.0 / 6144.
    static VideoXTable startVideoXMm();
};

/// `PixelCount` raised to at least 256 (applied to every reply, good or failed).
int16_t flooredPixelCount(int16_t pixelCount);

/// Sample step for a pixel count, and the pixel count that goes with it: a count the spacing
/// table does not list gives step 4 and pixel count 1024.
struct SampleSpacing {
    int16_t pixelCount = 0;
    uint16_t step = 0;
};
SampleSpacing sampleSpacing(int16_t pixelCount);

/// Entry i = i x step.
VideoXTable videoXPixelTable(uint16_t step);
/// Entry i = xPixel[i] x rangeMm / pixelCount; all zero for a pixel count below 1.
VideoXTable videoXMmTable(const VideoXTable& xPixel, double rangeMm, int16_t pixelCount);

/// `VideoFullScale` by a family's rule from the reply's `VideoScale`.
uint16_t videoFullScale(VideoScaleRule rule, int16_t videoScale);

// ---------------------------------------------------------------------------------------------
// Graph and display scaling by the mm/pixel switch

/// Scaling that the mm/pixel switch applies (on a change and at the end of every fit).
struct GraphScaling {
    bool millimetreMode = false; ///< new `MillimetreMode`; also: true = `VideoXMm` is the x table
    double videoXMin = 1.0;      ///< video graph x axis, manual scaling
    double videoXMax = 0.0;
    int videoXLabelDecimals = 0;
    double rollYMin = 1.0; ///< roll graph left y axis, manual scaling
    double rollYMax = 0.0;
    std::string_view videoAxisCaption;
    int measurementDisplayDecimals = 0; ///< main value display and the two auxiliary displays
};
/// mm: x 0.0 to `RangeMm`, roll y 1.0 to `RangeMm` rounded up, caption "Linear-image-sensor [mm]",
/// `MmDecimals` decimals. Pixel: x 1.0 to `pixelCount`, roll y 1.0 to `VideoFullScale`, caption
/// "linear-image-sensor [pixel]", 0 decimals.
GraphScaling graphScaling(bool millimetreMode, const ModelValues& values, int16_t pixelCount);

// ---------------------------------------------------------------------------------------------
// Fitting

struct ThresholdTargetState {
    uint16_t value = 2; ///< 1 RAM, 2 EEPROM
    bool enabled = false;
    bool operator==(const ThresholdTargetState&) const = default;
};

/// Enabled states of the internal-trigger controls (every known family sets them).
struct TriggerControlsState {
    bool internalTriggerRing = true; ///< `CC_DROPintrgMode`
    bool triggerPixelNumeric = true; ///< `CC_NUMtrgPix`
    bool digitalOutputRing = true;   ///< `CC_DROPoutmode`
    bool triggerPixelDisplay = true; ///< main panel
    bool triggerLamp = true;         ///< main panel
    bool triggerFrame = true;        ///< main panel
    bool operator==(const TriggerControlsState&) const = default;
};

struct ModelFit {
    bool familyListed = false;
    bool modelListed = false; ///< the family lists the model code (model part applied)

    // Model values (store with `applyModelFit`).
    int16_t PixelCount = 0; ///< after the floor of 256 and the spacing table (may become 1024)
    uint16_t sampleStep = 0;
    VideoXTable VideoXPixel{};
    VideoXTable VideoXMm{};
    uint16_t FirstPixel = 0;
    uint16_t LastPixel = 0;
    double RangeMm = 0.0;
    double MmPerPixel = 0.0;
    int16_t MmDecimals = 0;
    uint16_t VideoFullScale = 0;
    int16_t OutputVariant = 0;

    // CalibrationPage: the four lines of the model text box.
    std::optional<std::array<std::string, 4>> modelText = std::nullopt;

    // VideoPage.
    std::vector<RingItem> ccdModeItems;
    std::vector<RingItem> extTriggerItems;
    std::optional<ThresholdTargetState> thresholdTarget = std::nullopt; ///< `CC_BINSWTarget`
    std::optional<bool> hwModeRingEnabled = std::nullopt;               ///< `CC_DROPhardware`

    // EvaluationPage.
    std::optional<std::vector<RingItem>> averageItems = std::nullopt;
    std::vector<RingItem> internalTriggerItems;
    std::vector<RingItem> digitalOutputItems;
    std::optional<int16_t> evalReadoutDecimals = std::nullopt; ///< lower tolerance, set-point, upper tolerance

    // Internal-trigger controls on EvaluationPage and the main panel.
    std::optional<TriggerControlsState> triggerControls = std::nullopt;

    // Main panel.
    bool in1LampEnabled = true;
    std::optional<int16_t> valueDisplayDecimals = std::nullopt;     ///< mm value display
    std::optional<int16_t> toleranceDisplayDecimals = std::nullopt; ///< the two mm tolerance displays
    GraphScaling scaling;

    // CalibStepsPage: every two-point calibration control.
    std::optional<bool> calibStepsEnabled = std::nullopt;

    // XflashPage.
    int16_t xflashSerialNumber = 0;
    int32_t xflashHardwareType = 0;
};

/// Evaluates a good reply (order 0x0A). `previous` supplies the values that an unknown model
/// keeps; `millimetreMode` is the current position of the mm/pixel switch.
ModelFit fitModel(const HardwareInfo& info, const ModelValues& previous, bool millimetreMode);

/// Stores the fitted model values: `info.PixelCount` and every field of `values`.
void applyModelFit(const ModelFit& fit, HardwareInfo& info, ModelValues& values);

// ---------------------------------------------------------------------------------------------
// Resolution line, presets, hardware types

/// Line 3 of the model text box for a CCD operation mode, for the two family groups whose
/// resolution follows the CCD mode; std::nullopt for other families (the line stays).
std::optional<std::string_view> resolutionLine(int32_t familyCode, uint16_t ccdMode);

/// Values that `selectHARDWARE` puts into XflashPage, CalibStepsPage and the E-END input.
struct HardwarePreset {
    uint16_t xfSize = 2048;
    uint16_t xfDivisor = 1;
    int32_t umOffset = 0;
    double slopeUmPerPixel = 0.0; ///< XflashPage slope field and CalibStepsPage slope numeric
    int32_t umRange = 0;          ///< XflashPage UM-RANGE field
    uint16_t evalEndPixels = 0;   ///< main panel E-END input
    bool operator==(const HardwarePreset&) const = default;
};
/// Preset for a hardware type chosen by hand; the variant matters for 802014 only. Any code not
/// listed takes the last preset row.
HardwarePreset selectHARDWARE(int32_t modelCode, int32_t variant);

/// One item of the hardware-type ring of XflashPage (value = model code).
struct HardwareTypeItem {
    int32_t modelCode = 0;
    std::string label;
};
/// Every model code the program knows (model table, then preset-only codes), labelled with the
/// code and the model name taken from line 0 of its text ("800848 K-VOX-DX-75"); preset-only
/// codes carry the code alone.
std::vector<HardwareTypeItem> hardwareTypeItems();

} // namespace kvox::hardware
