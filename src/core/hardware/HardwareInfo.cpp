/*
 * Converts between the 36-byte hardware-information reply and `HardwareInfo`, reading and writing
 * each field at a fixed offset with the ByteOrder helpers. `unpack` and `pack` use the same
 * offsets, and both reserved blocks are copied byte for byte, so they survive an unpack-then-pack
 * round trip.
 */
#include "hardware/HardwareInfo.h"

#include "util/ByteOrder.h"

#include <algorithm>

namespace kvox::hardware {

using namespace kvox::util;

// `b` must hold at least `kSize` (36) bytes: the fields cover offsets 0 to 35 with no gaps.
HardwareInfo HardwareInfo::unpack(const uint8_t* b)
{
    HardwareInfo h;
    h.ModelCode = getI32(b + 0);
    h.ModelVariant = getI32(b + 4);
    h.SerialNumber = getI16(b + 8);
    h.FirmwareVersion = getI16(b + 10);
    std::copy_n(b + 12, 2, h.reserved12.begin());
    h.PixelCount = getI16(b + 14);
    h.EvalPixelMin = getI16(b + 16);
    h.EvalPixelMax = getI16(b + 18);
    h.VideoScale = getI16(b + 20);
    std::copy_n(b + 22, 10, h.reserved22.begin());
    h.FamilyCode = getI32(b + 32);
    return h;
}

void HardwareInfo::pack(uint8_t* b) const
{
    putI32(b + 0, ModelCode);
    putI32(b + 4, ModelVariant);
    putI16(b + 8, SerialNumber);
    putI16(b + 10, FirmwareVersion);
    std::copy(reserved12.begin(), reserved12.end(), b + 12);
    putI16(b + 14, PixelCount);
    putI16(b + 16, EvalPixelMin);
    putI16(b + 18, EvalPixelMax);
    putI16(b + 20, VideoScale);
    std::copy(reserved22.begin(), reserved22.end(), b + 22);
    putI32(b + 32, FamilyCode);
}

} // namespace kvox::hardware
