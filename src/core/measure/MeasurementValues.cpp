/*
 * Converts the 40-byte measurement frame to and from named fields at fixed byte offsets, through
 * the util byte-order helpers. `unpack` and `pack` use the same offsets in the same order.
 * `fieldValues` lists the fields in the order of `kFieldNames`, so the two arrays can be walked
 * together.
 */
#include "measure/MeasurementValues.h"

#include "util/ByteOrder.h"

namespace kvox::measure {

using namespace kvox::util;

// Name i labels value i of fieldValues; the unused field at offset 28 appears as "RESERVED".
const std::array<std::string_view, 17> MeasurementValues::kFieldNames = {
    "E-LEFT",     "E-RIGHT",    "M-VALUE", "TEACH-VALUE", "M-VAL[um]",        "UM-VALUE-2",
    "EDGES",      "SIDE-A",     "SIDE-B",  "AUX-1",       "AUX-2",            "INPUT-STATE",
    "RESERVED",   "TRIGGER-PIX", "PERIOD", "DIRT-STATE",  "SENSOR-TOLERANCE",
};

MeasurementValues MeasurementValues::unpack(const uint8_t* b)
{
    // b must point at kSize (40) readable bytes, since nothing here checks the length. The 32-bit
    // fields sit at offsets 8, 12 and 32, and all the others are 16-bit.
    MeasurementValues m;
    m.ELeft = getU16(b + 0);
    m.ERight = getU16(b + 2);
    m.MValue = getU16(b + 4);
    m.TeachValue = getU16(b + 6);
    m.MValUm = getI32(b + 8);
    m.SecondUm = getI32(b + 12);
    m.Edges = getU16(b + 16);
    m.SideA = getU16(b + 18);
    m.SideB = getU16(b + 20);
    m.Aux1 = getU16(b + 22);
    m.Aux2 = getU16(b + 24);
    m.InputState = getU16(b + 26);
    m.Unused28 = getU16(b + 28);
    m.TriggerPixelCount = getU16(b + 30);
    m.Period = getI32(b + 32);
    m.DirtState = getU16(b + 36);
    m.SensorTolerance = getU16(b + 38);
    return m;
}

void MeasurementValues::pack(uint8_t* b) const
{
    putU16(b + 0, ELeft);
    putU16(b + 2, ERight);
    putU16(b + 4, MValue);
    putU16(b + 6, TeachValue);
    putI32(b + 8, MValUm);
    putI32(b + 12, SecondUm);
    putU16(b + 16, Edges);
    putU16(b + 18, SideA);
    putU16(b + 20, SideB);
    putU16(b + 22, Aux1);
    putU16(b + 24, Aux2);
    putU16(b + 26, InputState);
    putU16(b + 28, Unused28);
    putU16(b + 30, TriggerPixelCount);
    putI32(b + 32, Period);
    putU16(b + 36, DirtState);
    putU16(b + 38, SensorTolerance);
}

std::array<int64_t, 17> MeasurementValues::fieldValues() const
{
    // int64_t holds every uint16_t and int32_t exactly, so negative micrometre or period values
    // keep their sign.
    return {ELeft, ERight, MValue, TeachValue, MValUm,    SecondUm,          Edges,     SideA,          SideB,
            Aux1,  Aux2,   InputState, Unused28, TriggerPixelCount, Period, DirtState, SensorTolerance};
}

} // namespace kvox::measure
