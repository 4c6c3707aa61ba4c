#pragma once
// The simulated K-VOX-DX sensor, without any I/O: it takes one request frame and
// writes the reply frame, and it owns everything a sensor keeps.
//
// State: the RAM and EEPROM parameter sets (56-byte records), the XFLASH (16 pages of
// 256 16-bit words; word address 0x1000 + k x 0x100 starts page k, so one 512-byte
// transfer fills one page; an erased byte reads 0xFF), the calibration record (the first
// 28 bytes of XFLASH page 1), the simulated object (a shadow whose two edges drift
// slowly with noise), the stored video threshold curve, the digital outputs and the
// baud-rate index.
//
// Replies (order, param, data length):
//   0x01/0x03 write RAM/EEPROM parameters (56 data bytes) -> param 0, no data
//   0x02/0x04 read RAM/EEPROM parameters                  -> 56 bytes
//   0x05 echo                                             -> param = serial number
//   0x06 teach: the current measured value becomes "Teach-Value" -> param = it
//   0x07 firmware info -> param = serial, data = the firmware text, zero padded to the
//        configured length (72 by default)
//   0x08 measurement frame (40 bytes), evaluated with the RAM parameter set
//   0x09 param 0: video profile, 256 16-bit samples; other param: threshold curve
//   0x0A hardware information (36 bytes)
//   0x0B reset outputs; 0x0C calibration 0 stop, 1 start, 2 save (8 data bytes: slope
//        x16384 then offset, both i32) into the calibration record
//   0x0D/0x0E store the video threshold (param = per cent of the light profile) in RAM,
//        or in RAM and EEPROM
//   0x17 write XFLASH page 1 (param 0x1100, up to 512 bytes); 0x18 read page 1 (512 bytes)
//   0xB4 erase the page whose start address is the param (fills 0xFF)
//   0xB6 write up to 512 bytes at word address param; 0xB8 read: request data = low
//        byte of the word count (0 means 256) and a zero byte; reply 2 x count bytes
//   0xBE baud-rate index 0..4 (the transport switches after sending the reply)
//   0xC2 param must be kHardwareBlockGuard -> 512-byte hardware block
// Errors are error replies (order 0, no data) with param:
//   1 unknown order (also 0xC2 with a wrong guard), 2 communication error (a request
//   the transport could not read), 3 bad argument (wrong data length, address out of
//   range, index out of range), 4 the EEPROM could not be stored.
//
// Not thread-safe; one thread drives it. Replies are written into a caller's vector,
// which keeps its capacity, so steady traffic does not allocate.

#include "calibration/CalibrationRecord.h"
#include "hardware/HardwareInfo.h"
#include "link/Frame.h"
#include "measure/MeasurementValues.h"
#include "measure/ParameterRecord.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kvox::sim {

inline constexpr uint16_t kErrorBadArgument = 3;
inline constexpr uint16_t kErrorStorage = 4;

inline constexpr std::size_t kVideoSamples = 256;
inline constexpr std::size_t kXflashPageBytes = 512;
inline constexpr std::size_t kXflashBytes = 16 * kXflashPageBytes;
inline constexpr std::size_t kHardwareBlockBytes = 512;
inline constexpr std::size_t kTriggerDataBytes = 20;

/// Who the simulated sensor says it is.
struct SensorIdentity {
    std::string firmwareText = "K-VOX-DX.V412.R01 SIMULATOR 2026";
    int16_t firmwareVersion = 412;
    uint16_t firmwareInfoLength = 72;
    uint16_t serialNumber = 1234;
    int32_t modelCode = 800845;
    int32_t modelVariant = 0;
    int32_t familyCode = 402078;
    int16_t pixelCount = 6144;
    int16_t videoScale = 256;
    double umPerPixel = 7.938; ///< factory calibration slope
    int32_t umRange = 48768;   ///< factory calibration range

    /// Identity of model `code` (family, pixels, video scale, calibration preset from the
    /// model table; unknown codes fall back to the K-VOX-DX-50's values).
    static SensorIdentity forModel(int32_t code, int32_t variant = 0);
};

using VideoTable = std::array<uint16_t, kVideoSamples>;

class SensorModel {
public:
    explicit SensorModel(const SensorIdentity& identity = {}, uint32_t seed = 1);

    /// Writes the reply to a request with a good header into `reply` (cleared first).
    void handleRequest(const link::FrameHeader& header, const uint8_t* data, std::vector<uint8_t>& reply);
    /// Convenience for tests: the reply to a request built from its parts.
    std::vector<uint8_t> request(uint8_t order, uint16_t param = 0, const std::vector<uint8_t>& data = {});
    /// Writes an error reply (order 0, param `code`, no data).
    static void errorReply(uint16_t code, std::vector<uint8_t>& reply);
    /// Writes a trigger frame (order 0x12, param = running count, 20 data bytes: the
    /// start of a measurement frame taken with input IN0 high) when RAM "RS-232-Mode"
    /// is 1; returns false and leaves `out` empty otherwise.
    bool triggerFrame(std::vector<uint8_t>& out);

    // --- state ----------------------------------------------------------------------
    const SensorIdentity& identity() const { return m_identity; }
    measure::ParameterRecord& ram() { return m_ram; }
    const measure::ParameterRecord& eeprom() const { return m_eeprom; }
    /// Replaces the EEPROM set (a loaded file); RAM is not touched.
    void setEeprom(const measure::ParameterRecord& r) { m_eeprom = r; }
    /// The parameter set a sensor of this identity leaves the factory with.
    measure::ParameterRecord defaultParameters() const;
    /// Called with the new EEPROM set on every EEPROM write; returning false refuses the
    /// write (error reply 4, the EEPROM keeps its previous content).
    void setEepromWriter(std::function<bool(const measure::ParameterRecord&)> writer)
    {
        m_eepromWriter = std::move(writer);
    }

    calibration::CalibrationRecord calibrationRecord() const;
    /// Replaces the calibration record in XFLASH page 1 (a sensor calibrated elsewhere).
    void setCalibrationRecord(const calibration::CalibrationRecord& record);
    const std::array<uint8_t, kXflashBytes>& xflash() const { return m_xflash; }
    const VideoTable& thresholdCurve() const { return m_threshold; }
    int baudIndex() const { return m_baudIndex; }
    void setBaudIndex(int index);
    bool calibrating() const { return m_calibrating; }
    /// Fault for tests of read-back checks: writes of the calibration record (order 0x17,
    /// and order 0x0C with param 2) are acknowledged but XFLASH page 1 keeps its content.
    void setCalibrationWritesIgnored(bool on) { m_calibrationWritesIgnored = on; }
    /// Output bits: 0x01 OUT0 (below tolerance, latched), 0x02 OUT1 (above, latched),
    /// 0x04 OUT2 (in tolerance, live). Order 0x0B clears them.
    uint8_t outputs() const { return m_outputs; }
    /// Tolerance set at the sensor's potentiometer, pixels (Hardware-Mode 1 and 3).
    void setSensorTolerance(uint16_t pixels) { m_sensorTolerance = pixels; }

    // --- simulated object -----------------------------------------------------------
    /// Clock in seconds that moves the object; the default is a steady clock from construction.
    void setClock(std::function<double()> clock) { m_clock = std::move(clock); }
    /// Pins the shadow to the pixel range left..right (both edges; fractional allowed);
    /// nothing pins it back to moving but `releaseObject`.
    void pinObject(double left, double right) { m_pinned = std::array<double, 2>{left, right}; }
    void releaseObject() { m_pinned.reset(); }
    /// Noise on edges and video samples on (default) or off.
    void setNoise(bool on) { m_noise = on; }
    /// Shadow edges (pixels) at the current time, without noise.
    std::array<double, 2> objectEdges() const;

    /// The measurement the sensor would report now (evaluated with RAM).
    measure::MeasurementValues measure();
    VideoTable videoProfile();
    /// Full-scale sample value: 255 for a video scale up to 256, else 1023.
    uint16_t videoFullScale() const { return m_identity.videoScale <= 256 ? 255 : 1023; }

private:
    void reply(std::vector<uint8_t>& out, uint8_t order, uint16_t param, const uint8_t* data, std::size_t length);
    double now() const;
    double gauss(double sigma);
    double brightAt(double pixel) const;
    VideoTable thresholdFromPercent(uint16_t percent) const;
    void buildHardwareInfo(uint8_t* out36) const;
    bool storeEeprom(const measure::ParameterRecord& r);

    SensorIdentity m_identity;
    measure::ParameterRecord m_ram;
    measure::ParameterRecord m_eeprom;
    std::array<uint8_t, kXflashBytes> m_xflash{};
    VideoTable m_threshold{};
    std::function<bool(const measure::ParameterRecord&)> m_eepromWriter;
    std::function<double()> m_clock;
    std::optional<std::array<double, 2>> m_pinned;
    std::mt19937 m_rng;
    std::normal_distribution<double> m_normal{0.0, 1.0};
    bool m_noise = true;
    bool m_calibrating = false;
    bool m_calibrationWritesIgnored = false;
    int m_baudIndex = 4;
    uint8_t m_outputs = 0;
    uint16_t m_sensorTolerance = 300;
    uint16_t m_inputState = 0;
    uint16_t m_triggerCount = 0;
    std::array<uint8_t, 512> m_scratch{};
};

} // namespace kvox::sim
