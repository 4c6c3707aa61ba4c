/*
 * Describes the 56-byte parameter record and converts it to and from bytes. `kParameterFields`
 * gives each field's key and offset. `unpack` and `pack` move between bytes and the word array
 * plus the signed set-point. `fieldValue` and `setFieldValue` reach any field by its position in
 * that table.
 */
#include "measure/ParameterRecord.h"

#include "util/ByteOrder.h"

namespace kvox::measure {

using namespace kvox::util;

// Offsets run 0, 2 … 50 for the 26 words (2 x index, matching `ParamWord`), then 52 for the 4-byte
// um-Setpoint, which ends at byte 56.
const std::array<ParameterField, 27> kParameterFields = {{
    {"Power", 0, false},
    {"Power-Mode", 2, false},
    {"Polarity", 4, false},
    {"Eval-Mode", 6, false},
    {"Eval-Begin", 8, false},
    {"Eval-End", 10, false},
    {"Teach-Value", 12, false},
    {"Upper-Tolerance", 14, false},
    {"Lower-Tolerance", 16, false},
    {"Average", 18, false},
    {"Ext.Trigger-Mode", 20, false},
    {"Analog-Out-Mode", 22, false},
    {"CCD-Operation-Mode", 24, false},
    {"Hardware-Mode", 26, false},
    {"Video-Thd-Mode", 28, false},
    {"Video-Thd-Fix", 30, false},
    {"Video-Thd-Auto", 32, false},
    {"RS-232-Mode", 34, false},
    {"RS-232-Baudrate", 36, false},
    {"Filter-Type", 38, false},
    {"Analog-Zoom-Mode", 40, false},
    {"Int.Trigger-Mode", 42, false},
    {"Trigger-Pixel", 44, false},
    {"Digital-Out-Mode", 46, false},
    {"Measure-Mode", 48, false},
    {"Para25", 50, false},
    {"um-Setpoint", 52, true},
}};

ParameterRecord ParameterRecord::startValues()
{
    // Fields not set below, such as the threshold mode, the trigger modes and um-Setpoint, keep
    // the zero of the value-initialised record.
    ParameterRecord r;
    r[kPower] = 500;
    r[kPowerMode] = 1;
    r[kPolarity] = 1;
    r[kEvalMode] = 1;
    r[kEvalBegin] = 1;
    r[kEvalEnd] = 1024;
    r[kTeachValue] = 512;
    r[kUpperTolerance] = 100;
    r[kLowerTolerance] = 100;
    r[kAverage] = 1;
    r[kHardwareMode] = 1;
    r[kVideoThdFix] = 40;
    r[kVideoThdAuto] = 70;
    r[kRs232Baudrate] = 4;
    return r;
}

// `b` must hold at least `kSize` (56) bytes: the words are read from bytes 0 … 51 and the
// set-point from 52 … 55.
ParameterRecord ParameterRecord::unpack(const uint8_t* b)
{
    ParameterRecord r;
    for (std::size_t i = 0; i < r.words.size(); ++i)
        r.words[i] = getU16(b + 2 * i);
    r.umSetpoint = getI32(b + 52);
    return r;
}

void ParameterRecord::pack(uint8_t* b) const
{
    for (std::size_t i = 0; i < words.size(); ++i)
        putU16(b + 2 * i, words[i]);
    putI32(b + 52, umSetpoint);
}

int64_t ParameterRecord::fieldValue(std::size_t i) const
{
    // Any index from 26 upward, not only 26 itself, yields um-Setpoint.
    return i < words.size() ? static_cast<int64_t>(words[i]) : static_cast<int64_t>(umSetpoint);
}

void ParameterRecord::setFieldValue(std::size_t i, int64_t value)
{
    // Narrowing to 16 bits keeps the low bits, so 70000 stores 4464 and -1 stores 65535.
    if (i < words.size())
        words[i] = static_cast<uint16_t>(value);
    else
        umSetpoint = static_cast<int32_t>(value);
}

} // namespace kvox::measure
