#pragma once
// The sensor's parameter set: 26 unsigned 16-bit words followed by one signed 32-bit
// word ("um-Setpoint"), 56 bytes little-endian. Each field is named by its key in the
// parameter file; `kParameterFields` lists them in record order.

#include <array>
#include <cstdint>
#include <string_view>

namespace kvox::measure {

/// Index of each 16-bit word in the record (byte offset = 2 x index).
enum ParamWord : int {
    kPower = 0,
    kPowerMode,
    kPolarity,
    kEvalMode,
    kEvalBegin,
    kEvalEnd,
    kTeachValue,
    kUpperTolerance,
    kLowerTolerance,
    kAverage,
    kExtTriggerMode,
    kAnalogOutMode,
    kCcdOperationMode,
    kHardwareMode,
    kVideoThdMode,
    kVideoThdFix,
    kVideoThdAuto,
    kRs232Mode,
    kRs232Baudrate,
    kFilterType,
    kAnalogZoomMode,
    kIntTriggerMode,
    kTriggerPixel,
    kDigitalOutMode,
    kMeasureMode,
    kPara25,
    kWordCount // 26
};

struct ParameterField {
    std::string_view key; ///< parameter-file key
    int offset;           ///< byte offset in the record
    bool isSigned32;      ///< only "um-Setpoint"
};

/// The 27 fields in record order.
extern const std::array<ParameterField, 27> kParameterFields;

struct ParameterRecord {
    static constexpr std::size_t kSize = 56;

    std::array<uint16_t, kWordCount> words{};
    int32_t umSetpoint = 0; ///< "um-Setpoint", micrometres

    /// The values held from start-up until the first frame or file is read.
    static ParameterRecord startValues();
    static ParameterRecord unpack(const uint8_t* bytes);
    void pack(uint8_t* bytes) const;

    uint16_t& operator[](ParamWord w) { return words[static_cast<std::size_t>(w)]; }
    uint16_t operator[](ParamWord w) const { return words[static_cast<std::size_t>(w)]; }

    /// Value of field `i` of `kParameterFields` (the 16-bit words widen to 32 bits).
    int64_t fieldValue(std::size_t i) const;
    void setFieldValue(std::size_t i, int64_t value);

    bool operator==(const ParameterRecord&) const = default;
};

} // namespace kvox::measure
