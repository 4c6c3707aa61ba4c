/*
 * Builds the ring item lists and derives model values and control states from a
 * hardware-information reply, using the catalogue tables (families, models, variants, spacings,
 * presets) supplied by their accessor functions. `fitModel` is the centre: it sets the pixel count
 * and sample step, finds the family and model rows, and layers the model part, then the family
 * part, then the firmware-dependent rings, then the derived values. Later steps can override
 * earlier ones. The caller then stores the values with `applyModelFit`. `resolutionLine`,
 * `selectHARDWARE` and `hardwareTypeItems` are separate look-ups on the same tables.
 */
#include "hardware/ModelCatalogue.h"

// The look-ups and the values derived from a sensor's identity; the catalogue's tables
// (families, models, variants, sample spacings, presets) are data of their own in
// ModelTables.cpp.

#include <algorithm>
#include <cmath>

namespace kvox::hardware {

namespace {

// ---- Ring item lists ------------------------------------------------------------------------

// clang-format off
constexpr RingItem kCcdGain[] = {{"LOW CCD-GAIN", 0}, {"HIGH CCD-GAIN", 1}};
// `ccdModeItems` takes the first two items for `Speed2` and all three for `Speed3`.
constexpr RingItem kCcdSpeed[] = {{"NORMAL-SPEED", 0}, {"DOUBLE-SPEED", 1}, {"QUAD-SPEED", 2}};

// Item 5 of the external-trigger list: `fitModel` takes the teach label when the model row sets
// `teachInExtTriggerItem5`, otherwise the laser label.
constexpr std::string_view kExtItem5Laser = "LASER-ON-IN0 HIGH";
constexpr std::string_view kExtItem5Teach = "TEACH IN0 L/H";

// The values must ascend: `averageItems` stops at the first value above its limit, so `upTo` 512
// yields the ten items "  1" to "512".
constexpr RingItem kAverage[] = {{"  1", 1},     {"  2", 2},     {"  4", 4},     {"  8", 8},    {" 16", 16},
                                 {" 32", 32},    {" 64", 64},    {"128", 128},   {"256", 256},  {"512", 512},
                                 {"1024", 1024}, {"2048", 2048}, {"4096", 4096}, {"8192", 8192}};

// The last item of each list is offered from firmware 401 on.
constexpr RingItem kInternalTrigger[] = {{"DISABLE OBJECT-TRIGG", 0},
                                         {"ENABLE DRAK-PIX-TRIGG", 1},
                                         {"ENABLE LIGHT-PIX-TRIGG", 2},
                                         {"ENABLE DIRT-PART-TRIGG", 3}};
// Taken for `OutputVariant` 1; as with the other firmware-dependent lists, the last item is
// dropped below firmware 401.
constexpr RingItem kTwoOutputs[] = {{"[-]OUT0, [+]OUT1", 0},
                                    {"[-]OUT0, [OK]OUT1", 1},
                                    {"[OK]OUT0, [+]OUT1", 2},
                                    {"[TRG]OUT0, [+]OUT1", 3},
                                    {"[DIRT]OUT0, [PART]OUT1", 4}};
// Taken for every `OutputVariant` other than 1, including 0 before the first reply.
constexpr RingItem kThreeOutputs[] = {{"[ - ]OUT0, [+]OUT1, [OK]OUT2", 0},
                                      {"[TRG]OUT0, [+]OUT1, [OK]OUT2", 1},
                                      {"[TRG]OUT0, [-]OUT1, [OK]OUT2", 2},
                                      {"[DRT]OUT0, [PRT]OUT1, [OK]OUT2", 3}};

// clang-format on

std::vector<RingItem> firstItems(std::span<const RingItem> items, std::size_t count)
{
    // A request longer than the list is clamped, so the whole list is returned.
    count = std::min(count, items.size());
    return {items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count)};
}

std::size_t firmwareItemCount(std::span<const RingItem> items, int16_t firmwareVersion)
{
    // For example, firmware 400 gives 3 of the 4 internal-trigger items and firmware 401 gives all
    // 4. Every list passed here is non-empty.
    return firmwareVersion >= kDirtParticleFirmware ? items.size() : items.size() - 1;
}

// ---- Resolution lines by CCD mode -------------------------------------------------------------

// clang-format off
struct ResolutionGroup {
    // A 0 slot never matches, because `resolutionLine` skips family code 0.
    std::array<int32_t, 4> familyCodes; // 0: unused slot
    std::string_view mode1;
    std::string_view mode2;
    std::string_view otherModes;
};

// `resolutionLine` uses the first group that lists the family code.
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
    // Only the ends are trimmed of dashes and blanks, so inner hyphens stay: "-- ABC-1 --" gives
    // "ABC-1". A line made only of dashes and blanks gives an empty name.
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
    // Reached only by a value outside the enum, which gets an empty list.
    return {};
}

std::vector<RingItem> externalTriggerItems(std::string_view item3, std::string_view item5)
{
    // The values follow the item positions 0 to 5. `item3` comes from the family row and `item5`
    // from the model choice in `fitModel`.
    return {{"NOT USED", 0}, {"TRIGG-IN0 L/H", 1}, {"TRIGG-IN0 HIGH", 2}, {item3, 3}, {"OUTPUT WIDTH", 4}, {item5, 5}};
}

std::vector<RingItem> averageItems(uint16_t upTo)
{
    std::vector<RingItem> items;
    for (const RingItem& item : kAverage) {
        // Because `kAverage` ascends, `break` ends the list: `upTo` 1000 stops after "512".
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
    // `OutputVariant` 0 (no reply yet) and 2 both select the three-output list.
    const std::span<const RingItem> list =
        outputVariant == 1 ? std::span<const RingItem>(kTwoOutputs) : std::span<const RingItem>(kThreeOutputs);
    return firstItems(list, firmwareItemCount(list, firmwareVersion));
}

// ---- Look-ups in the tables (ModelTables.cpp) ----------------------------------------------

const FamilyEntry* findFamily(int32_t familyCode)
{
    const std::span<const FamilyEntry> rows = families();
    const auto it = std::ranges::find(rows, familyCode, &FamilyEntry::familyCode);
    // The pointer refers into the constant table, which stays valid for the whole run. The first
    // row with the code wins.
    return it == rows.end() ? nullptr : &*it;
}

const ModelEntry* findModel(int32_t familyCode, int32_t modelCode)
{
    const std::span<const ModelEntry> rows = models();
    // Both codes must match. A model code listed only under another family gives nullptr here,
    // unlike `findModelByCode`.
    const auto it = std::ranges::find_if(
        rows, [&](const ModelEntry& m) { return m.familyCode == familyCode && m.modelCode == modelCode; });
    return it == rows.end() ? nullptr : &*it;
}

const ModelEntry* findModelByCode(int32_t modelCode)
{
    const std::span<const ModelEntry> rows = models();
    // Ignores the family and takes the first row in table order that carries the code.
    const auto it = std::ranges::find(rows, modelCode, &ModelEntry::modelCode);
    return it == rows.end() ? nullptr : &*it;
}

std::vector<int32_t> familyModels(int32_t familyCode)
{
    std::vector<int32_t> codes;
    for (const ModelEntry& m : models())
        if (m.familyCode == familyCode)
            codes.push_back(m.modelCode);
    return codes;
}

const VariantEntry& findVariant802014(int32_t variant)
{
    const std::span<const VariantEntry> rows = variants802014();
    const auto it = std::ranges::find(rows, variant, &VariantEntry::variant);
    // Never fails: an unlisted variant gets the "any other" row, so the result can be a reference.
    return it == rows.end() ? otherVariant802014() : *it;
}

// ---- Model values -----------------------------------------------------------------------------

VideoXTable ModelValues::startVideoXPixel()
{
    // Step 4 gives 0, 4, 8, … up to 1020 for the 256 samples.
    return videoXPixelTable(4);
}

VideoXTable ModelValues::startVideoXMm()
{
    // Entry i = 4i × 50.0 / 6144; for example, entry 1 ≈ 0.0326 mm.
    return videoXMmTable(startVideoXPixel(), 50.0, 6144);
}

int16_t flooredPixelCount(int16_t pixelCount)
{
    // Zero and negative counts also become 256.
    return std::max(pixelCount, kMinPixelCount);
}

SampleSpacing sampleSpacing(int16_t pixelCount)
{
    const std::span<const SpacingEntry> rows = sampleSpacings();
    const auto it = std::ranges::find(rows, pixelCount, &SpacingEntry::pixelCount);
    // Only an exact pixel count in the table matches. Any other count, for example 5000, is
    // replaced by 1024 with step 4.
    if (it == rows.end())
        return {kFallbackPixelCount, kFallbackSampleStep};
    return {it->pixelCount, it->step};
}

VideoXTable videoXPixelTable(uint16_t step)
{
    VideoXTable table{};
    // With step 4, entry 255 is 1020.
    for (int i = 0; i < kVideoSamples; ++i)
        table[static_cast<std::size_t>(i)] = static_cast<double>(i) * step;
    return table;
}

VideoXTable videoXMmTable(const VideoXTable& xPixel, double rangeMm, int16_t pixelCount)
{
    VideoXTable table{};
    // A count of zero or less leaves all entries 0.0 and avoids a division by zero.
    if (pixelCount <= 0)
        return table;
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = xPixel[i] * rangeMm / pixelCount;
    return table;
}

uint16_t videoFullScale(VideoScaleRule rule, int16_t videoScale)
{
    // For example, a reply scale of 512 gives 256 under `Is1024Else256` and 1024 under
    // `Is256Else1024`.
    switch (rule) {
    case VideoScaleRule::Is1024Else256:
        return videoScale == 1024 ? 1024 : 256;
    case VideoScaleRule::Is256Else1024:
        return videoScale == 256 ? 256 : 1024;
    case VideoScaleRule::Always1024:
        return 1024;
    }
    // Reached only by a value outside the enum.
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
        // Rounded up, so a 12.5 mm range gives a roll y maximum of 13.
        s.rollYMax = std::ceil(values.RangeMm);
        s.videoAxisCaption = "Linear-image-sensor [mm]";
        s.measurementDisplayDecimals = values.MmDecimals;
    } else {
        s.videoXMin = 1.0;
        s.videoXMax = pixelCount;
        s.videoXLabelDecimals = 0;
        // In pixel mode the roll y axis spans the video amplitude range instead.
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
    // An unlisted family is fitted with the unlisted-family row and the unlisted pseudo model. So
    // `model` is null only when a listed family does not list the model code.
    const FamilyEntry& family = listedFamily ? *listedFamily : unlistedFamily();
    const ModelEntry* model = listedFamily ? findModel(info.FamilyCode, info.ModelCode) : &unlistedModel();
    fit.familyListed = listedFamily != nullptr;
    // False for an unlisted family even though the pseudo model is applied below.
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
        // With a null model this stays `nullopt`, so the ring is left as it is unless the family
        // dims it below.
        fit.hwModeRingEnabled = model->hwModeRingEnabled;
    }

    // Family part.
    if (family.hwModeRingDimmed)
        fit.hwModeRingEnabled = false;
    // With `presetsForListedModelsOnly` and an unlisted model, the three controls stay `nullopt`
    // and keep their current state.
    const bool presets = !family.presetsForListedModelsOnly || model != nullptr;
    if (presets) {
        fit.valueDisplayDecimals = family.valueDisplayDecimals;
        fit.toleranceDisplayDecimals = family.toleranceDisplayDecimals;
        fit.thresholdTarget = ThresholdTargetState{family.thresholdTarget, family.thresholdTargetEnabled};
    }
    // A model's CCD-list override takes precedence over the family's list.
    fit.ccdModeItems = ccdModeItems(model && model->ccdModesOverride ? *model->ccdModesOverride : family.ccdModes);
    // Families that do not enable the trigger controls leave them `nullopt`. Otherwise only the
    // two rings can be dimmed, and the other four states stay enabled.
    if (family.enablesTriggerControls) {
        TriggerControlsState t;
        t.internalTriggerRing = !(model && model->internalTriggerRingDimmed);
        t.digitalOutputRing = !family.digitalOutputRingDimmed;
        fit.triggerControls = t;
    }
    fit.extTriggerItems = externalTriggerItems(
        family.extTriggerItem3, model && model->teachInExtTriggerItem5 ? kExtItem5Teach : kExtItem5Laser);
    // A model override of 0 falls back to the family. If both are 0, `averageItems` stays
    // `nullopt` and the ring is not refilled.
    const uint16_t averageUpTo =
        model && model->averageUpToOverride != 0 ? model->averageUpToOverride : family.averageUpTo;
    if (averageUpTo != 0)
        fit.averageItems = averageItems(averageUpTo);
    fit.evalReadoutDecimals = family.evalReadoutDecimals;
    // Set only by families that switch the calibration steps; otherwise left `nullopt`.
    if (family.switchesCalibSteps)
        fit.calibStepsEnabled = !(model && model->calibStepsDimmed);

    // Rings that follow the firmware and the output variant now in force.
    fit.internalTriggerItems = internalTriggerItems(info.FirmwareVersion);
    fit.digitalOutputItems = digitalOutputItems(fit.OutputVariant, info.FirmwareVersion);

    // Model values.
    fit.FirstPixel = 1;
    // The evaluation range spans every pixel: 1 to the fitted count.
    fit.LastPixel = static_cast<uint16_t>(fit.PixelCount);
    // A family's fixed range overrides any model or variant range. It is set before `MmPerPixel`
    // and the mm table, which both use the final range.
    if (family.fixedRangeMm)
        fit.RangeMm = *family.fixedRangeMm;
    fit.MmDecimals = family.decimals;
    // For example, 50 mm over 1024 pixels gives about 0.0488 mm per pixel.
    fit.MmPerPixel = fit.RangeMm / fit.PixelCount;
    fit.VideoFullScale = videoFullScale(family.videoScale, info.VideoScale);

    // XflashPage.
    fit.xflashSerialNumber = info.SerialNumber;
    // The raw model code of the reply, whether or not the catalogue knows it.
    fit.xflashHardwareType = info.ModelCode;

    // The IN1 lamp follows the model code whatever the family says.
    const ModelEntry* anyModel = findModelByCode(info.ModelCode);
    fit.in1LampEnabled = !(anyModel && anyModel->in1LampDimmed);

    fit.VideoXMm = videoXMmTable(fit.VideoXPixel, fit.RangeMm, fit.PixelCount);

    // `graphScaling` reads only `RangeMm`, `MmDecimals` and `VideoFullScale`, so only these three
    // are filled in.
    ModelValues fitted;
    fitted.RangeMm = fit.RangeMm;
    fitted.MmDecimals = fit.MmDecimals;
    fitted.VideoFullScale = fit.VideoFullScale;
    fit.scaling = graphScaling(millimetreMode, fitted, fit.PixelCount);
    return fit;
}

void applyModelFit(const ModelFit& fit, HardwareInfo& info, ModelValues& values)
{
    // Only the pixel count goes back into the reply structure. `sampleStep` and the control states
    // are not stored here; the caller puts them into the widgets.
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
        // A family code of 0 is never looked up, so the 0 padding slots cannot match.
        if (familyCode == 0 || std::ranges::find(group.familyCodes, familyCode) == group.familyCodes.end())
            continue;
        // CCD modes 1 and 2 have their own lines; 0 and any other mode take `otherModes`.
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
    const std::span<const PresetEntry> rows = presets();
    // The last row is the fallback and is left out of the search. A row without a variant matches
    // any variant, and the first matching row in table order wins.
    const auto it = std::ranges::find_if(rows.first(rows.size() - 1), [&](const PresetEntry& p) {
        return p.modelCode == modelCode && (!p.variant || *p.variant == variant);
    });
    const PresetEntry& row = it == rows.first(rows.size() - 1).end() ? rows.back() : *it;

    // `xfSize`, `xfDivisor` and `umOffset` keep the `HardwarePreset` defaults.
    HardwarePreset preset;
    preset.slopeUmPerPixel = row.slopeUmPerPixel;
    preset.umRange = row.umRange;
    preset.evalEndPixels = row.evalEndPixels;
    return preset;
}

std::vector<HardwareTypeItem> hardwareTypeItems()
{
    std::vector<HardwareTypeItem> items;
    // A linear search over the items collected so far.
    auto known = [&](int32_t code) {
        return std::ranges::find(items, code, &HardwareTypeItem::modelCode) != items.end();
    };
    // Model rows are added unchecked, in table order. Only preset codes are checked against what
    // is already listed.
    for (const ModelEntry& m : models())
        items.push_back({m.modelCode, std::to_string(m.modelCode) + " " + std::string(modelName(m.lines[0]))});
    const std::span<const PresetEntry> rows = presets();
    // The fallback last row is left out, as in `selectHARDWARE`.
    for (const PresetEntry& p : rows.first(rows.size() - 1))
        if (!known(p.modelCode))
            items.push_back({p.modelCode, std::to_string(p.modelCode)});
    return items;
}

} // namespace kvox::hardware
