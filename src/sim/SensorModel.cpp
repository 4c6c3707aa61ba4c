/*
 * Simulates one sensor's state and its answers to request frames. The constructor builds, from a
 * SensorIdentity, the parameter records, an erased XFLASH image with a calibration record in page
 * 1, and a threshold table. handleRequest then dispatches each order against the RAM and EEPROM
 * records and the XFLASH image, and writes a complete reply or error frame into the caller's
 * vector. Measurements and video come from a rod whose edges drift with elapsed time unless
 * pinned, plus optional Gaussian noise. Set-point and micrometre values read the calibration
 * record in page 1, so writes to that page change later measurements.
 */
#include "SensorModel.h"

#include "ModelCatalogue.h"
#include "link/Crc8.h"
#include "link/Orders.h"
#include "util/ByteOrder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace kvox::sim {

using namespace kvox::link;
using namespace kvox::measure;
using kvox::calibration::CalibrationRecord;
using kvox::calibration::kCalibrationPageAddress;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Page 1 starts one page into the byte image; the calibration record lives there.
constexpr std::size_t kPage1Offset = kXflashPageBytes; // page 1 in the byte image
constexpr double kEdgeNoisePixels = 0.6;               // one scan, before averaging
constexpr double kVideoNoiseFraction = 0.008;          // of full scale
constexpr double kDriftPeriodSeconds = 30.0;

/// Byte offset of word address `address` in the XFLASH image, or -1 outside it.
long xflashOffset(uint16_t address)
{
    if (address < kXflashFirst || address > kXflashLast)
        return -1;
    // Each word address maps to two bytes; e.g. kXflashFirst + 3 maps to byte offset 6.
    return static_cast<long>(address - kXflashFirst) * 2;
}

int clampInt(long v, long lo, long hi)
{
    return static_cast<int>(std::clamp(v, lo, hi));
}

} // namespace

SensorIdentity SensorIdentity::forModel(int32_t code, int32_t variant)
{
    const ModelEntry m = modelOrFallback(code, variant);
    SensorIdentity id;
    id.modelCode = code;
    id.modelVariant = variant;
    id.familyCode = m.family;
    id.pixelCount = m.pixels;
    id.videoScale = m.videoScale;
    id.umPerPixel = m.umPerPixel;
    id.umRange = m.umRange;
    return id;
}

SensorModel::SensorModel(const SensorIdentity& identity, uint32_t seed)
    : m_identity(identity)
    , m_rng(seed)
{
    // The pixel count is clamped to 16..16384 before anything else is derived from it.
    m_identity.pixelCount = std::clamp<int16_t>(m_identity.pixelCount, 16, 16384);
    const auto start = std::chrono::steady_clock::now();
    // The clock returns seconds since construction, which drive the drift in objectEdges.
    m_clock = [start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };

    m_eeprom = defaultParameters();
    // RAM starts as a copy of the EEPROM defaults.
    m_ram = m_eeprom;

    // XFLASH leaves the factory erased, with the calibration record in page 1.
    m_xflash.fill(0xFF);
    CalibrationRecord cal;
    cal.HwType = m_identity.modelCode;
    cal.HwSubtype = m_identity.modelVariant;
    cal.SerNo = m_identity.serialNumber;
    cal.XfDivisor = 1;
    cal.XfSize = 2048;
    cal.UmSlopeX16384 = CalibrationRecord::slopeFromUmPerPixel(m_identity.umPerPixel);
    cal.UmOffset = 0;
    cal.UmRange = m_identity.umRange;
    cal.pack(m_xflash.data() + kPage1Offset);

    // The threshold table is built from the auto-threshold percent in RAM. Only the threshold
    // orders rebuild it; writing a whole parameter record does not.
    m_threshold = thresholdFromPercent(m_ram[kVideoThdAuto]);
}

ParameterRecord SensorModel::defaultParameters() const
{
    ParameterRecord r = ParameterRecord::startValues();
    const auto pixels = static_cast<uint16_t>(m_identity.pixelCount);
    r[kEvalBegin] = 1;
    r[kEvalEnd] = pixels;
    r[kTeachValue] = static_cast<uint16_t>(pixels / 2);
    // The set-point sits where the right edge rests, so that the drifting object moves in
    // and out of tolerance and a first look shows both colours.
    r.umSetpoint = static_cast<int32_t>(0.56 * pixels * m_identity.umPerPixel);
    // The default record takes the current baud index; setBaudIndex later updates only RAM, not
    // EEPROM.
    r[kRs232Baudrate] = static_cast<uint16_t>(m_baudIndex);
    return r;
}

void SensorModel::setBaudIndex(int index)
{
    // The index is clamped to the five baud indices 0..4.
    m_baudIndex = std::clamp(index, 0, 4);
    m_ram[kRs232Baudrate] = static_cast<uint16_t>(m_baudIndex);
}

CalibrationRecord SensorModel::calibrationRecord() const
{
    return CalibrationRecord::unpack(m_xflash.data() + kPage1Offset);
}

void SensorModel::setCalibrationRecord(const CalibrationRecord& record)
{
    record.pack(m_xflash.data() + kPage1Offset);
}

double SensorModel::now() const
{
    // Without a clock, time stays at 0, so the rod rests at its centre position.
    return m_clock ? m_clock() : 0.0;
}

double SensorModel::gauss(double sigma)
{
    // With noise off every draw is 0, so results depend only on time and the parameters.
    return m_noise ? sigma * m_normal(m_rng) : 0.0;
}

std::array<double, 2> SensorModel::objectEdges() const
{
    if (m_pinned)
        return *m_pinned;
    // A rod of about an eighth of the range whose centre swings slowly around the middle.
    const double n = m_identity.pixelCount;
    const double t = now();
    // Example with 6144 pixels: the centre swings between 2150.4 and 3993.6 over 30 s, and the
    // width stays between 0.115 and 0.125 of the line. At t = 0 the edges are 2703.36 and 3440.64.
    const double centre = n * (0.5 + 0.15 * std::sin(2 * kPi * t / kDriftPeriodSeconds));
    const double width = n * (0.12 + 0.005 * std::sin(2 * kPi * t / (kDriftPeriodSeconds * 0.37)));
    return {centre - width / 2, centre + width / 2};
}

MeasurementValues SensorModel::measure()
{
    const ParameterRecord& p = m_ram;
    const int pixels = m_identity.pixelCount;
    const auto edges = objectEdges();
    // Edge noise shrinks with the square root of the averaging count; e.g. an average of 4 gives
    // 0.3 pixels. An average of 0 counts as 1.
    const double sigma = kEdgeNoisePixels / std::sqrt(std::max<double>(1, p[kAverage]));
    const int left = clampInt(std::lround(edges[0] + gauss(sigma)), 0, pixels);
    const int right = clampInt(std::lround(edges[1] + gauss(sigma)), 0, pixels);

    // The window is limited to 1..pixels. If begin exceeds end, neither edge can lie inside it.
    int begin = std::max<int>(1, p[kEvalBegin]);
    int end = std::min<int>(pixels, p[kEvalEnd]);
    const bool leftIn = left >= begin && left <= end;
    const bool rightIn = right >= begin && right <= end;

    MeasurementValues m;
    // Number of edges inside the window: 0, 1 or 2.
    m.Edges = static_cast<uint16_t>(leftIn + rightIn);
    if (leftIn && rightIn) {
        m.ELeft = static_cast<uint16_t>(left);
        m.ERight = static_cast<uint16_t>(right);
    } else if (leftIn || rightIn) {
        // A single edge is reported as the left one.
        m.ELeft = static_cast<uint16_t>(leftIn ? left : right);
    }

    const int mode = p[kEvalMode];
    const bool both = m.Edges >= 2;
    // Eval mode 0 gives the left edge, 1 the right edge, 2 the width and any other value the
    // centre. Width and centre need both edges and are 0 otherwise.
    switch (mode) {
    case 0:
        m.MValue = m.ELeft;
        break;
    case 1:
        m.MValue = m.ERight;
        break;
    case 2:
        m.MValue = both ? static_cast<uint16_t>(m.ERight - m.ELeft) : uint16_t{0};
        break;
    default:
        m.MValue = both ? static_cast<uint16_t>((m.ELeft + m.ERight) / 2) : uint16_t{0};
        break;
    }

    // Dark pixels on either side of the evaluated edge, inside the window.
    auto dark = [&](int a, int b) {
        // Overlap of [a, b] with the shadow [left, right]; e.g. window 1..6144 with edges 2703 and
        // 3441 gives 738.
        const int lo = std::max(a, left), hi = std::min(b, right);
        return hi > lo ? hi - lo : 0;
    };
    if (m.Edges > 0 && end >= begin) {
        // The shadow is split at the right edge in mode 1 with both edges present, and at the left
        // edge otherwise.
        const int e = (mode == 1 && both) ? m.ERight : m.ELeft;
        m.SideA = static_cast<uint16_t>(dark(begin, e));
        m.SideB = static_cast<uint16_t>(dark(e, end));
    }
    m.TriggerPixelCount = static_cast<uint16_t>(end >= begin ? dark(begin, end) : 0);
    if (both) {
        m.Aux1 = static_cast<uint16_t>((m.ELeft + m.ERight) / 2);
        m.Aux2 = static_cast<uint16_t>(m.ERight - m.ELeft);
    }

    // Set-point in pixels: from "um-Setpoint" through the slope, or the teach value.
    const CalibrationRecord cal = calibrationRecord();
    // Measure mode 0 converts um-Setpoint to pixels as um * 16384 / slope; any other mode uses the
    // teach value. A slope of 0 or less gives 0, and the result is then clamped to 1..pixels-1.
    long setpoint = p[kTeachValue];
    if (p[kMeasureMode] == 0)
        setpoint = cal.UmSlopeX16384 > 0 ? static_cast<long>(int64_t{p.umSetpoint} * 16384 / cal.UmSlopeX16384) : 0;
    setpoint = std::clamp<long>(setpoint, 1, std::max(1, pixels - 1));
    m.TeachValue = static_cast<uint16_t>(setpoint);

    const int hwMode = p[kHardwareMode];
    // Hardware modes 1 and 3 use m_sensorTolerance in both directions; other modes use the upper
    // and lower tolerance parameters.
    const long tolUp = (hwMode == 1 || hwMode == 3) ? m_sensorTolerance : p[kUpperTolerance];
    const long tolLo = (hwMode == 1 || hwMode == 3) ? m_sensorTolerance : p[kLowerTolerance];
    const long value = m.MValue;
    // Above the band sets 0x02 and below it sets 0x01, each clearing 0x04; inside the band sets
    // 0x04. Bits 0x01 and 0x02 stay set until the reset-outputs order. Example: set-point 3000 and
    // tolerance 10 make 3011 set 0x02.
    if (value > setpoint + tolUp)
        m_outputs = static_cast<uint8_t>((m_outputs | 0x02) & ~0x04);
    else if (value < setpoint - tolLo)
        m_outputs = static_cast<uint8_t>((m_outputs | 0x01) & ~0x04);
    else
        m_outputs = static_cast<uint8_t>(m_outputs | 0x04);

    auto toUm = [&](long pixelsValue) {
        // Pixels become micrometres through the slope; the product is taken in 64 bits and
        // truncated toward zero.
        return static_cast<int32_t>(int64_t{cal.UmSlopeX16384} * pixelsValue / 16384);
    };
    m.SecondUm = toUm(value) + cal.UmOffset;
    // Mode 0 reports the absolute size with offset; other modes report the signed deviation from
    // the set-point, without offset.
    m.MValUm = p[kMeasureMode] == 0 ? m.SecondUm : toUm(value - setpoint);

    m.InputState = m_inputState;
    // Scan period in microseconds: half a microsecond per pixel, faster CCD modes divide.
    const int ccd = std::min<int>(p[kCcdOperationMode], 2);
    // The CCD mode counts as at most 2; e.g. 6144 pixels in mode 1 give (6144 / 2) >> 1 = 1536 us.
    // The result is never below 1.
    m.Period = std::max(1, (pixels / 2) >> ccd);
    m.DirtState = 0;
    m.SensorTolerance = m_sensorTolerance;
    return m;
}

double SensorModel::brightAt(double pixel) const
{
    const double n = m_identity.pixelCount;
    // The power parameter divided by 500 is limited to 0.1..1.1. Brightness falls off
    // quadratically toward the ends, down to 88 % of the centre value at the outermost pixel.
    const double power = std::clamp(m_ram[kPower] / 500.0, 0.1, 1.1);
    const double x = (pixel - n / 2) / (n / 2);
    // Capped at full scale; e.g. power 1.0 gives 0.88 of full scale at the centre.
    return std::min<double>(videoFullScale(), 0.88 * videoFullScale() * power * (1.0 - 0.12 * x * x));
}

VideoTable SensorModel::videoProfile()
{
    VideoTable v{};
    const double n = m_identity.pixelCount;
    const auto edges = objectEdges();
    // Edge softness is 0.8 of one sample's pixel span, so each edge blurs over a few samples.
    const double soft = n / kVideoSamples * 0.8;
    const double full = videoFullScale();
    for (std::size_t i = 0; i < kVideoSamples; ++i) {
        // Each sample is taken at the middle of its pixel span.
        const double x = (static_cast<double>(i) + 0.5) * n / kVideoSamples;
        // Shadow depth: a product of two logistic steps gives soft edges.
        const double in =
            1.0 / (1.0 + std::exp(-(x - edges[0]) / soft)) * 1.0 / (1.0 + std::exp(-(edges[1] - x) / soft));
        const double bright = brightAt(x);
        // Inside the shadow 96 % of the light is blocked; the noise is 0.8 % of full scale per
        // sample.
        const double level = bright * (1.0 - 0.96 * in) + gauss(kVideoNoiseFraction * full);
        v[i] = static_cast<uint16_t>(std::clamp(std::lround(level), 0L, static_cast<long>(full)));
    }
    return v;
}

VideoTable SensorModel::thresholdFromPercent(uint16_t percent) const
{
    VideoTable t{};
    const double n = m_identity.pixelCount;
    for (std::size_t i = 0; i < kVideoSamples; ++i) {
        const double x = (static_cast<double>(i) + 0.5) * n / kVideoSamples;
        // The threshold is a percentage of the noise-free bright level at each sample; e.g. 50 %
        // of 880 gives 440.
        const double level = brightAt(x) * percent / 100.0;
        t[i] = static_cast<uint16_t>(std::clamp(std::lround(level), 0L, static_cast<long>(videoFullScale())));
    }
    return t;
}

void SensorModel::buildHardwareInfo(uint8_t* out36) const
{
    hardware::HardwareInfo h;
    h.ModelCode = m_identity.modelCode;
    h.ModelVariant = m_identity.modelVariant;
    // The serial number is narrowed to 16 bits for the hardware record.
    h.SerialNumber = static_cast<int16_t>(m_identity.serialNumber);
    h.FirmwareVersion = m_identity.firmwareVersion;
    h.PixelCount = m_identity.pixelCount;
    h.EvalPixelMin = 1;
    h.EvalPixelMax = m_identity.pixelCount;
    h.VideoScale = m_identity.videoScale;
    h.FamilyCode = m_identity.familyCode;
    h.pack(out36);
}

bool SensorModel::storeEeprom(const ParameterRecord& r)
{
    // The optional writer may refuse. EEPROM then keeps its old contents, and callers answer with
    // a storage error.
    if (m_eepromWriter && !m_eepromWriter(r))
        return false;
    m_eeprom = r;
    return true;
}

void SensorModel::reply(std::vector<uint8_t>& out, uint8_t order, uint16_t param, const uint8_t* data,
                        std::size_t length)
{
    out.resize(kHeaderSize + length);
    encodeFrame(out.data(), order, param, data, static_cast<uint16_t>(length));
}

void SensorModel::errorReply(uint16_t code, std::vector<uint8_t>& out)
{
    out.resize(kHeaderSize);
    encodeFrame(out.data(), kOrderError, code, nullptr, 0);
}

// Builds a frame from the given parts and passes it through handleRequest, so order, param and
// length come from an encoded header just as they do on the line.
std::vector<uint8_t> SensorModel::request(uint8_t order, uint16_t param, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> frame(kHeaderSize + data.size());
    const FrameHeader h = encodeFrame(frame.data(), order, param, data.data(), static_cast<uint16_t>(data.size()));
    std::vector<uint8_t> out;
    handleRequest(h, frame.data() + kHeaderSize, out);
    return out;
}

bool SensorModel::triggerFrame(std::vector<uint8_t>& out)
{
    out.clear();
    // Trigger frames are sent only while the RS232 mode parameter is 1; otherwise out stays empty.
    if (m_ram[kRs232Mode] != 1)
        return false;
    // The input state reads 1 only during this measurement.
    m_inputState = 1; // IN0 high: the edge that triggers the frame
    const MeasurementValues m = measure();
    m_inputState = 0;
    m.pack(m_scratch.data());
    // The param counts trigger frames and is incremented before use, so the first frame carries 1.
    reply(out, kOrderTriggerFrame, ++m_triggerCount, m_scratch.data(), kTriggerDataBytes);
    return true;
}

void SensorModel::handleRequest(const FrameHeader& h, const uint8_t* data, std::vector<uint8_t>& out)
{
    const uint16_t param = h.param;
    const std::size_t length = h.length;
    uint8_t* s = m_scratch.data();
    switch (h.order) {
    case kOrderWriteParamsRam:
    case kOrderWriteParamsEeprom: {
        // A parameter write needs exactly one full record. RAM takes it directly, while EEPROM
        // goes through storeEeprom and may refuse.
        if (length != ParameterRecord::kSize)
            return errorReply(kErrorBadArgument, out);
        const ParameterRecord r = ParameterRecord::unpack(data);
        if (h.order == kOrderWriteParamsRam)
            m_ram = r;
        else if (!storeEeprom(r))
            return errorReply(kErrorStorage, out);
        return reply(out, h.order, 0, nullptr, 0);
    }
    case kOrderReadParamsRam:
    case kOrderReadParamsEeprom:
        (h.order == kOrderReadParamsRam ? m_ram : m_eeprom).pack(s);
        return reply(out, h.order, 0, s, ParameterRecord::kSize);
    case kOrderEcho:
        return reply(out, h.order, m_identity.serialNumber, nullptr, 0);
    case kOrderTeach: {
        const MeasurementValues m = measure();
        // Teach stores the current measured value, at least 1, and returns it in param.
        const auto taught = static_cast<uint16_t>(std::max<int>(1, m.MValue));
        m_ram[kTeachValue] = taught;
        return reply(out, h.order, taught, nullptr, 0);
    }
    case kOrderFirmwareInfo: {
        // The firmware text is zero-padded to firmwareInfoLength, which is capped at
        // kMaxDataLength; longer text is cut.
        const std::size_t n = std::min<std::size_t>(m_identity.firmwareInfoLength, kMaxDataLength);
        out.assign(kHeaderSize + n, 0);
        std::memcpy(out.data() + kHeaderSize, m_identity.firmwareText.data(),
                    std::min(n, m_identity.firmwareText.size()));
        // The data are passed from their place inside out, after the copy, so the header describes
        // the final bytes.
        encodeFrame(out.data(), h.order, m_identity.serialNumber, out.data() + kHeaderSize, static_cast<uint16_t>(n));
        return;
    }
    case kOrderMeasurement:
        measure().pack(s);
        return reply(out, h.order, 0, s, MeasurementValues::kSize);
    case kOrderVideo: {
        // Param 0 asks for the live profile; any other value returns the stored threshold table.
        const VideoTable v = param == 0 ? videoProfile() : m_threshold;
        for (std::size_t i = 0; i < kVideoSamples; ++i)
            util::putU16(s + 2 * i, v[i]);
        return reply(out, h.order, 0, s, 2 * kVideoSamples);
    }
    case kOrderHardwareInfo:
        buildHardwareInfo(s);
        return reply(out, h.order, 0, s, hardware::HardwareInfo::kSize);
    case kOrderResetOutputs:
        m_outputs = 0;
        return reply(out, h.order, 0, nullptr, 0);
    case kOrderCalibration:
        // Params 0 and 1 stop or start calibration. Param 2 carries slope and then offset as
        // 32-bit values, stores them and ends calibration. Any other param is rejected.
        if (param == 0 || param == 1) {
            m_calibrating = param == 1;
        } else if (param == 2) {
            if (length < 8)
                return errorReply(kErrorBadArgument, out);
            CalibrationRecord cal = calibrationRecord();
            cal.UmSlopeX16384 = util::getI32(data);
            cal.UmOffset = util::getI32(data + 4);
            // With calibration writes ignored, the order still succeeds and the stored record
            // stays unchanged.
            if (!m_calibrationWritesIgnored)
                cal.pack(m_xflash.data() + kPage1Offset);
            m_calibrating = false;
        } else {
            return errorReply(kErrorBadArgument, out);
        }
        return reply(out, h.order, 0, nullptr, 0);
    case kOrderThresholdRam:
    case kOrderThresholdEeprom: {
        // The EEPROM variant stores a changed copy first, so a refused write also leaves RAM and
        // the threshold table untouched.
        if (h.order == kOrderThresholdEeprom) {
            ParameterRecord e = m_eeprom;
            e[kVideoThdAuto] = param;
            if (!storeEeprom(e))
                return errorReply(kErrorStorage, out);
        }
        m_ram[kVideoThdAuto] = param;
        m_threshold = thresholdFromPercent(param);
        return reply(out, h.order, 0, nullptr, 0);
    }
    case kOrderWriteCalibrationPage:
        // Only the calibration page address is accepted. A shorter write changes only the first
        // length bytes of the page.
        if (param != kCalibrationPageAddress || length > kXflashPageBytes)
            return errorReply(kErrorBadArgument, out);
        if (!m_calibrationWritesIgnored)
            std::memcpy(m_xflash.data() + kPage1Offset, data, length);
        return reply(out, h.order, 0, nullptr, 0);
    case kOrderReadCalibrationPage:
        if (param != kCalibrationPageAddress)
            return errorReply(kErrorBadArgument, out);
        return reply(out, h.order, 0, m_xflash.data() + kPage1Offset, kXflashPageBytes);
    case kOrderEraseXflashPage: {
        const int page = xflashPageOf(param);
        if (page < 0)
            return errorReply(kErrorBadArgument, out);
        // Erasing fills the whole page with 0xFF; a negative page from xflashPageOf rejects the
        // address.
        std::fill_n(m_xflash.begin() + static_cast<long>(page) * static_cast<long>(kXflashPageBytes), kXflashPageBytes,
                    uint8_t{0xFF});
        return reply(out, h.order, 0, nullptr, 0);
    }
    case kOrderWriteXflash: {
        const long offset = xflashOffset(param);
        // The write must start inside XFLASH, stay within kXflashTransferMax bytes and end inside
        // the image.
        if (offset < 0 || length > kXflashTransferMax ||
            offset + static_cast<long>(length) > static_cast<long>(kXflashBytes))
            return errorReply(kErrorBadArgument, out);
        std::memcpy(m_xflash.data() + offset, data, length);
        return reply(out, h.order, 0, nullptr, 0);
    }
    case kOrderReadXflash: {
        const long offset = xflashOffset(param);
        if (offset < 0 || length < 1)
            return errorReply(kErrorBadArgument, out);
        // A word count of 0 means 256; e.g. a count of 16 at offset 0 returns 32 bytes.
        const std::size_t words = data[0] == 0 ? 256 : data[0];
        if (offset + static_cast<long>(2 * words) > static_cast<long>(kXflashBytes))
            return errorReply(kErrorBadArgument, out);
        return reply(out, h.order, 0, m_xflash.data() + offset, 2 * words);
    }
    case kOrderChangeBaudRate:
        if (param > 4)
            return errorReply(kErrorBadArgument, out);
        setBaudIndex(param);
        return reply(out, h.order, 0, nullptr, 0);
    case kOrderHardwareBlock: {
        // Without the guard value in param, the order is answered as an unknown order.
        if (param != kHardwareBlockGuard)
            return errorReply(kErrorUnknownOrder, out);
        // Hardware information, calibration record and firmware text, zero filled.
        std::fill(m_scratch.begin(), m_scratch.end(), uint8_t{0});
        buildHardwareInfo(s);
        // Layout: hardware info at byte 0 (36 bytes), calibration record at byte 36, firmware text
        // at byte 64 (at most 72 bytes).
        std::memcpy(s + 36, m_xflash.data() + kPage1Offset, CalibrationRecord::kSize);
        std::memcpy(s + 64, m_identity.firmwareText.data(), std::min<std::size_t>(72, m_identity.firmwareText.size()));
        return reply(out, h.order, 0, s, kHardwareBlockBytes);
    }
    default:
        return errorReply(kErrorUnknownOrder, out);
    }
}

} // namespace kvox::sim
