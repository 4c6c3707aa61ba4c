/*
 * Holds the fixed model table and two lookups over it. findModel scans the table by model code and
 * returns the first match. modelOrFallback copies that match; for a code the table lacks, it
 * copies the default model's row and puts in the caller's code and the name "unknown model". For
 * code 802014 it then takes slope and range from a small variant table.
 */
#include "ModelCatalogue.h"

#include <array>

namespace kvox::sim {

namespace {

// Columns follow ModelEntry: code, name, family, pixels, video scale, micrometres per pixel, range
// in micrometres. findModel returns the first row with a matching code, so a repeated code would
// hide every later row.
constexpr std::array<ModelEntry, 16> kModels = {{
    {800845, "K-VOX-DX-50", 402078, 6144, 256, 7.938, 48768},
    {800884, "K-VOX-DX-50-CL", 402078, 6144, 256, 7.938, 48768},
    {800050, "K-VOX-DX-PREA-50", 402078, 6144, 256, 7.938, 48768},
    {800848, "K-VOX-DX-75", 402072, 9216, 256, 7.938, 73152},
    {800887, "K-VOX-DX-75-CL", 402072, 9216, 256, 7.938, 73152},
    {800851, "K-VOX-DX-100", 402067, 12288, 256, 7.938, 97537},
    {800889, "K-VOX-DX-100-CL", 402067, 12288, 256, 7.938, 97537},
    {800853, "K-VOX-DX-6-CON1", 402059, 4096, 1024, 1.563, 6400},
    {800873, "K-VOX-DX-6-CL", 402059, 4096, 1024, 1.563, 6400},
    {800891, "K-VOX-DX-F-6-CL", 402059, 4096, 1024, 1.563, 6400},
    {801961, "K-VOX-DX-F-6-SL-CL", 402059, 3584, 1024, 3.125, 5600},
    {800881, "K-VOX-DX-28-CL", 402111, 16384, 1024, 1.75, 28672},
    {800875, "K-VOX-DX-16-CL", 102132, 2048, 256, 7.938, 16256},
    {800896, "K-VOX-DX-F-16-CL", 102132, 2048, 256, 7.938, 16256},
    {800893, "K-VOX-DX-16", 102132, 2048, 256, 7.938, 16256},
    {802014, "K-VOX-DX-F-150/60-MO", 402058, 8192, 1024, 0.975, 7987},
}};

struct VariantPreset {
    int32_t variant;
    double umPerPixel;
    int32_t umRange;
};

constexpr std::array<VariantPreset, 3> k802014Variants = {{
    {800870, 0.2437744, 1997},
    {800871, 0.4875488, 3994},
    {801748, 0.121887, 999},
}};

} // namespace

std::span<const ModelEntry> modelTable()
{
    return kModels;
}

const ModelEntry* findModel(int32_t code)
{
    for (const ModelEntry& m : kModels)
        if (m.code == code)
            return &m;
    return nullptr;
}

ModelEntry modelOrFallback(int32_t code, int32_t variant)
{
    ModelEntry e;
    if (const ModelEntry* m = findModel(code)) {
        e = *m;
    } else {
        // This result is dereferenced without a check, so kDefaultModelCode must stay a row of
        // kModels.
        e = *findModel(kDefaultModelCode);
        e.code = code;
        e.name = "unknown model";
    }
    // Example: code 802014 with variant 800871 yields 0.4875488 um/pixel and 3994 um; with variant
    // 0 the row values stay.
    if (code == 802014)
        for (const VariantPreset& v : k802014Variants)
            if (v.variant == variant) {
                e.umPerPixel = v.umPerPixel;
                e.umRange = v.umRange;
            }
    return e;
}

} // namespace kvox::sim
