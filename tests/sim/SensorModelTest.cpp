// The simulated sensor's replies, order by order, without any line.

#include "SensorModel.h"
#include "SimTestUtil.h"
#include "link/Orders.h"
#include "link/SensorData.h"
#include "util/ByteOrder.h"

#include <gtest/gtest.h>

#include <QString>
#include <cmath>

using namespace kvox;
using namespace kvox::sim;
using namespace kvox::link;
using kvox::simtest::Bytes;
using kvox::simtest::frameIsSound;
using kvox::simtest::headerOf;

namespace {

// Orders are bytes from 0 to 255, so -1 cannot be mistaken for an expected order.
constexpr int kError = -1; // expected order 0 (error reply)

// The bytes are kept in the order given; read requests below use {4, 0} for a count of 4 words,
// low byte first.
Bytes words(std::initializer_list<uint8_t> b)
{
    return Bytes(b);
}

// Start values with power 777 and setpoint -12345 packed into kSize bytes; the model's own sets
// differ from it, which RamAndEepromAreSeparateSets relies on.
Bytes record56()
{
    Bytes b(measure::ParameterRecord::kSize);
    measure::ParameterRecord r = measure::ParameterRecord::startValues();
    r[measure::kPower] = 777;
    r.umSetpoint = -12345;
    r.pack(b.data());
    return b;
}

struct OrderCase {
    const char* name;
    uint8_t order;
    uint16_t param;
    Bytes data;
    int replyOrder;     ///< kError for an error reply
    int replyParam;     ///< -1: not checked
    std::size_t length; ///< data length of the reply
};

class OrderTable : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OrderTable, ReplyHasOrderParamAndLength)
{
    const OrderCase& c = GetParam();
    SensorModel model;
    // request takes order, param and data and returns a whole reply frame, header included.
    const Bytes reply = model.request(c.order, c.param, c.data);
    ASSERT_TRUE(frameIsSound(reply)) << c.name;
    const FrameHeader h = headerOf(reply);
    // An error reply carries order 0 and the error code as its param.
    EXPECT_EQ(h.order, c.replyOrder == kError ? 0 : c.replyOrder) << c.name;
    if (c.replyParam >= 0) {
        EXPECT_EQ(h.param, c.replyParam) << c.name;
    }
    EXPECT_EQ(h.length, c.length) << c.name;
}

// The default identity's serial number, which the echo and firmware-info replies carry as param.
const uint16_t kSerial = SensorIdentity{}.serialNumber;

// Page rules in XFLASH word addresses from 0x1000 to 0x1FFF: an erase needs a page start on a
// 0x100 boundary (0x1180 is refused); a write or read must end by 0x1FFF, so at 0x1FFF one word
// fits and two do not; a write takes at most 512 bytes; a read count of 0 means 256 words. Page
// 1's own orders accept only 0x1100. Unknown orders and a wrong hardware-block guard give
// kErrorUnknownOrder.
INSTANTIATE_TEST_SUITE_P(
    SensorModel, OrderTable,
    ::testing::Values(
        OrderCase{"write RAM", 0x01, 0, record56(), 0x01, 0, 0},
        OrderCase{"write RAM short", 0x01, 0, Bytes(55), kError, kErrorBadArgument, 0},
        OrderCase{"read RAM", 0x02, 0, {}, 0x02, 0, 56}, OrderCase{"write EEPROM", 0x03, 0, record56(), 0x03, 0, 0},
        OrderCase{"read EEPROM", 0x04, 0, {}, 0x04, 0, 56}, OrderCase{"echo", 0x05, 0, {}, 0x05, kSerial, 0},
        OrderCase{"teach", 0x06, 0, {}, 0x06, -1, 0}, OrderCase{"firmware info", 0x07, 0, {}, 0x07, kSerial, 72},
        OrderCase{"measurement", 0x08, 0, {}, 0x08, 0, 40}, OrderCase{"video", 0x09, 0, {}, 0x09, 0, 512},
        OrderCase{"threshold curve", 0x09, 1, {}, 0x09, 0, 512}, OrderCase{"hardware info", 0x0A, 0, {}, 0x0A, 0, 36},
        OrderCase{"reset outputs", 0x0B, 0, {}, 0x0B, 0, 0}, OrderCase{"calibration stop", 0x0C, 0, {}, 0x0C, 0, 0},
        OrderCase{"calibration start", 0x0C, 1, {}, 0x0C, 0, 0},
        OrderCase{"calibration save", 0x0C, 2, Bytes(8), 0x0C, 0, 0},
        OrderCase{"calibration save short", 0x0C, 2, Bytes(4), kError, kErrorBadArgument, 0},
        OrderCase{"calibration mode 3", 0x0C, 3, {}, kError, kErrorBadArgument, 0},
        OrderCase{"threshold RAM", 0x0D, 70, {}, 0x0D, 0, 0}, OrderCase{"threshold EEPROM", 0x0E, 70, {}, 0x0E, 0, 0},
        OrderCase{"write page 1", 0x17, 0x1100, Bytes(28), 0x17, 0, 0},
        OrderCase{"write page 1 at wrong address", 0x17, 0x1200, Bytes(28), kError, kErrorBadArgument, 0},
        OrderCase{"write page 1 too long", 0x17, 0x1100, Bytes(513), kError, kErrorBadArgument, 0},
        OrderCase{"read page 1", 0x18, 0x1100, {}, 0x18, 0, 512},
        OrderCase{"read page 1 at wrong address", 0x18, 0x1000, {}, kError, kErrorBadArgument, 0},
        OrderCase{"erase last page", 0xB4, 0x1F00, {}, 0xB4, 0, 0},
        OrderCase{"erase first page", 0xB4, 0x1000, {}, 0xB4, 0, 0},
        OrderCase{"erase mid page", 0xB4, 0x1180, {}, kError, kErrorBadArgument, 0},
        OrderCase{"erase below XFLASH", 0xB4, 0x0F00, {}, kError, kErrorBadArgument, 0},
        OrderCase{"write page", 0xB6, 0x1200, Bytes(512), 0xB6, 0, 0},
        OrderCase{"write below XFLASH", 0xB6, 0x0FFF, Bytes(2), kError, kErrorBadArgument, 0},
        OrderCase{"write last word", 0xB6, 0x1FFF, Bytes(2), 0xB6, 0, 0},
        OrderCase{"write beyond the end", 0xB6, 0x1FFF, Bytes(4), kError, kErrorBadArgument, 0},
        OrderCase{"write too long", 0xB6, 0x1000, Bytes(514), kError, kErrorBadArgument, 0},
        OrderCase{"read 256 words", 0xB8, 0x1200, words({0, 0}), 0xB8, 0, 512},
        OrderCase{"read 4 words", 0xB8, 0x1200, words({4, 0}), 0xB8, 0, 8},
        OrderCase{"read last word", 0xB8, 0x1FFF, words({1, 0}), 0xB8, 0, 2},
        OrderCase{"read beyond the end", 0xB8, 0x1FFF, words({2, 0}), kError, kErrorBadArgument, 0},
        OrderCase{"read without count", 0xB8, 0x1200, {}, kError, kErrorBadArgument, 0},
        OrderCase{"baud rate", 0xBE, 2, {}, 0xBE, 0, 0},
        OrderCase{"baud rate out of range", 0xBE, 5, {}, kError, kErrorBadArgument, 0},
        OrderCase{"hardware block", 0xC2, kHardwareBlockGuard, {}, 0xC2, 0, 512},
        OrderCase{"hardware block wrong guard", 0xC2, 0x1234, {}, kError, kErrorUnknownOrder, 0},
        OrderCase{"order 0", 0x00, 0, {}, kError, kErrorUnknownOrder, 0},
        OrderCase{"trigger order sent to the sensor", 0x12, 0, {}, kError, kErrorUnknownOrder, 0},
        OrderCase{"order 0x10", 0x10, 0, {}, kError, kErrorUnknownOrder, 0},
        OrderCase{"order 0xFF", 0xFF, 0, {}, kError, kErrorUnknownOrder, 0}));

// The reply without its 8-byte header.
Bytes dataOf(const Bytes& reply)
{
    return Bytes(reply.begin() + 8, reply.end());
}

// Sends one measurement request and unpacks the data behind the header.
measure::MeasurementValues measurementOf(SensorModel& m)
{
    const Bytes r = m.request(kOrderMeasurement);
    return measure::MeasurementValues::unpack(r.data() + 8);
}

// Noise off and the object pinned at the given pixel edges, so measured values are exact; tests
// change the returned model's RAM afterwards.
SensorModel pinnedModel(double left, double right)
{
    SensorModel m;
    m.setNoise(false);
    m.pinObject(left, right);
    return m;
}

} // namespace

TEST(SensorModelIdentity, DefaultsIdentifyAsAcceptedK_VOX_DX50)
{
    SensorModel model;
    const Bytes fw = model.request(kOrderFirmwareInfo);
    ASSERT_EQ(headerOf(fw).length, 72);
    // The firmware data is read as a NUL-terminated Latin-1 string, then composed into the ID text
    // the program accepts.
    const QString raw = QString::fromLatin1(reinterpret_cast<const char*>(fw.data() + 8));
    EXPECT_TRUE(composeFirmwareIdText(raw).startsWith(QStringLiteral("K-VOX-DX")));

    const Bytes hw = model.request(kOrderHardwareInfo);
    const auto info = hardware::HardwareInfo::unpack(hw.data() + 8);
    EXPECT_EQ(info.ModelCode, 800845);
    EXPECT_EQ(info.FamilyCode, 402078);
    EXPECT_EQ(info.PixelCount, 6144);
    EXPECT_EQ(info.EvalPixelMax, 6144);
    EXPECT_EQ(info.EvalPixelMin, 1);
    EXPECT_EQ(info.VideoScale, 256);
    EXPECT_GE(info.FirmwareVersion, 410);
    EXPECT_LE(info.FirmwareVersion, 419);
    // The echo param is the serial number cut to 16 bits, the same serial hardware info reports.
    EXPECT_EQ(static_cast<uint16_t>(info.SerialNumber), headerOf(model.request(kOrderEcho)).param);
}

// firmwareInfoLength sets the reply length: 71 here instead of the default 72, with the text still
// at the start of the data.
TEST(SensorModelIdentity, FirmwareInfoLengthFollowsIdentity)
{
    SensorIdentity id;
    id.firmwareInfoLength = 71;
    id.firmwareText = "K-VOX-DX.V410.R02 TEST 2026";
    SensorModel model(id);
    const Bytes fw = model.request(kOrderFirmwareInfo);
    ASSERT_TRUE(frameIsSound(fw));
    ASSERT_EQ(headerOf(fw).length, 71);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fw.data() + 8)), id.firmwareText);
}

struct CalibrationCase {
    int32_t model;
    int32_t variant;
    double umPerPixel; // from the factory preset
    int32_t umRange;
    int32_t family;
    int16_t pixels;
};

class CalibrationPage : public ::testing::TestWithParam<CalibrationCase> {};

TEST_P(CalibrationPage, MatchesModelPreset)
{
    const CalibrationCase& c = GetParam();
    // forModel picks the factory preset for the model and variant; the serial is set afterwards
    // and must reach the calibration record.
    SensorIdentity id = SensorIdentity::forModel(c.model, c.variant);
    id.serialNumber = 4321;
    SensorModel model(id);
    const Bytes page = model.request(kOrderReadCalibrationPage, 0x1100);
    ASSERT_EQ(headerOf(page).length, 512);
    const auto cal = calibration::CalibrationRecord::unpack(page.data() + 8);
    EXPECT_EQ(cal.HwType, c.model);
    EXPECT_EQ(cal.HwSubtype, c.variant);
    EXPECT_EQ(cal.SerNo, 4321);
    EXPECT_EQ(cal.XfDivisor, 1);
    EXPECT_EQ(cal.XfSize, 2048);
    // The slope is stored as um per pixel times 16384, truncated: 7.938 × 16384 = 130056.192 gives
    // 130056.
    EXPECT_EQ(cal.UmSlopeX16384, static_cast<int32_t>(std::trunc(c.umPerPixel * 16384.0)));
    EXPECT_EQ(cal.UmOffset, 0);
    EXPECT_EQ(cal.UmRange, c.umRange);

    const auto info = hardware::HardwareInfo::unpack(model.request(kOrderHardwareInfo).data() + 8);
    EXPECT_EQ(info.ModelCode, c.model);
    EXPECT_EQ(info.FamilyCode, c.family);
    EXPECT_EQ(info.PixelCount, c.pixels);
}

// Model 802014 appears twice, and its variant chooses the slope and range. An unknown model falls
// back to the K-VOX-DX-50's preset.
INSTANTIATE_TEST_SUITE_P(SensorModel, CalibrationPage,
                         ::testing::Values(CalibrationCase{800845, 0, 7.938, 48768, 402078, 6144},
                                           CalibrationCase{800848, 0, 7.938, 73152, 402072, 9216},
                                           CalibrationCase{800851, 0, 7.938, 97537, 402067, 12288},
                                           CalibrationCase{800853, 0, 1.563, 6400, 402059, 4096},
                                           CalibrationCase{801961, 0, 3.125, 5600, 402059, 3584},
                                           CalibrationCase{800881, 0, 1.75, 28672, 402111, 16384},
                                           CalibrationCase{800893, 0, 7.938, 16256, 102132, 2048},
                                           CalibrationCase{802014, 801748, 0.121887, 999, 402058, 8192},
                                           CalibrationCase{802014, 1, 0.975, 7987, 402058, 8192},
                                           // unknown model: the K-VOX-DX-50's values
                                           CalibrationCase{123456, 0, 7.938, 48768, 402078, 6144}));

TEST(SensorModelParameters, RamAndEepromAreSeparateSets)
{
    SensorModel model;
    const Bytes rec = record56();
    ASSERT_EQ(headerOf(model.request(kOrderWriteParamsRam, 0, rec)).order, kOrderWriteParamsRam);
    EXPECT_EQ(dataOf(model.request(kOrderReadParamsRam)), rec);
    // A RAM write leaves EEPROM alone, so its set still differs from rec; a later EEPROM write in
    // turn leaves RAM as it was.
    EXPECT_NE(dataOf(model.request(kOrderReadParamsEeprom)), rec);

    Bytes other = rec;
    other[0] = 0x42;
    ASSERT_EQ(headerOf(model.request(kOrderWriteParamsEeprom, 0, other)).order, kOrderWriteParamsEeprom);
    EXPECT_EQ(dataOf(model.request(kOrderReadParamsEeprom)), other);
    EXPECT_EQ(dataOf(model.request(kOrderReadParamsRam)), rec);
}

// An EEPROM writer that returns false refuses the store: it is asked once, the reply is an error
// with kErrorStorage, and EEPROM reads back unchanged.
TEST(SensorModelParameters, RefusedEepromStoreIsReportedAndKeepsOldSet)
{
    SensorModel model;
    const Bytes before = dataOf(model.request(kOrderReadParamsEeprom));
    int calls = 0;
    model.setEepromWriter([&](const measure::ParameterRecord&) {
        ++calls;
        return false;
    });
    const Bytes reply = model.request(kOrderWriteParamsEeprom, 0, record56());
    EXPECT_EQ(headerOf(reply).order, kOrderError);
    EXPECT_EQ(headerOf(reply).param, kErrorStorage);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(dataOf(model.request(kOrderReadParamsEeprom)), before);
}

// The baud order with param 1 changes baudIndex and the RAM baud parameter only; EEPROM compares
// equal to its earlier copy.
TEST(SensorModelParameters, BaudChangeIsVolatile)
{
    SensorModel model;
    const auto eepromBefore = model.eeprom();
    model.request(kOrderChangeBaudRate, 1);
    EXPECT_EQ(model.baudIndex(), 1);
    EXPECT_EQ(model.ram()[measure::kRs232Baudrate], 1);
    EXPECT_EQ(model.eeprom(), eepromBefore);
}

struct EvalCase {
    const char* name;
    uint16_t evalMode;
    uint16_t begin, end;
    uint16_t edges, eLeft, eRight, mValue;
    bool aBelowB; ///< side value A < B (shadow right of the evaluated edge)
};

class Evaluation : public ::testing::TestWithParam<EvalCase> {};

// The object's edges are pinned at pixels 1000 and 2000; the evaluation window runs from begin to
// end pixels.
TEST_P(Evaluation, EdgesInsideWindowGiveValue)
{
    const EvalCase& c = GetParam();
    SensorModel model = pinnedModel(1000.0, 2000.0);
    model.ram()[measure::kEvalMode] = c.evalMode;
    model.ram()[measure::kEvalBegin] = c.begin;
    model.ram()[measure::kEvalEnd] = c.end;
    const auto m = measurementOf(model);
    EXPECT_EQ(m.Edges, c.edges) << c.name;
    EXPECT_EQ(m.ELeft, c.eLeft) << c.name;
    EXPECT_EQ(m.ERight, c.eRight) << c.name;
    EXPECT_EQ(m.MValue, c.mValue) << c.name;
    if (c.edges > 0) {
        EXPECT_EQ(m.SideA < m.SideB, c.aBelowB) << c.name;
    }
    EXPECT_GT(m.Period, 0) << c.name;
}

// Modes 0 to 3 report the left edge, the right edge, the width 2000 − 1000 = 1000 and the centre
// 1500. With a window of 1500 to 6144 only the right edge counts and sits in ELeft, with ERight 0;
// a window of 2500 on holds neither edge, so all are 0.
INSTANTIATE_TEST_SUITE_P(
    SensorModel, Evaluation,
    ::testing::Values(EvalCase{"left edge", 0, 1, 6144, 2, 1000, 2000, 1000, true},
                      EvalCase{"right edge", 1, 1, 6144, 2, 1000, 2000, 2000, false},
                      EvalCase{"width", 2, 1, 6144, 2, 1000, 2000, 1000, true},
                      EvalCase{"centre", 3, 1, 6144, 2, 1000, 2000, 1500, true},
                      EvalCase{"only the right edge in the window", 0, 1500, 6144, 1, 2000, 0, 2000, false},
                      EvalCase{"only the left edge in the window", 0, 1, 1500, 1, 1000, 0, 1000, true},
                      EvalCase{"no edge in the window", 3, 2500, 6144, 0, 0, 0, 0, false}));

// The calibration save order (param 2) takes 8 bytes: the slope times 16384 and the offset, each
// as a 32-bit value.
TEST(SensorModelMeasurement, MicrometresFollowCalibrationAndSetpoint)
{
    SensorModel model = pinnedModel(1000.0, 2000.0);
    // Slope 10 um/pixel, offset -12 um, stored with the calibration save order.
    Bytes cal(8);
    util::putI32(cal.data(), 10 * 16384);
    util::putI32(cal.data() + 4, -12);
    ASSERT_EQ(headerOf(model.request(kOrderCalibration, 2, cal)).order, kOrderCalibration);
    EXPECT_EQ(model.calibrationRecord().UmSlopeX16384, 163840);
    EXPECT_EQ(model.calibrationRecord().UmOffset, -12);

    auto& p = model.ram();
    // In measure mode 0, MValUm = 10 × 1000 − 12 = 9988, and the 9000 um setpoint at 10 um per
    // pixel comes back as a teach value of 900 pixels.
    p[measure::kEvalMode] = 2; // width: 1000 pixels
    p[measure::kMeasureMode] = 0;
    p.umSetpoint = 9000; // 900 pixels
    auto m = measurementOf(model);
    EXPECT_EQ(m.MValue, 1000);
    EXPECT_EQ(m.TeachValue, 900);
    EXPECT_EQ(m.MValUm, 10 * 1000 - 12);
    EXPECT_EQ(m.SecondUm, 10 * 1000 - 12);

    // In measure mode 1, MValUm is the distance from the teach value without the offset, 10 ×
    // (1000 − 950) = 500, while SecondUm keeps the absolute 9988.
    p[measure::kMeasureMode] = 1;
    p[measure::kTeachValue] = 950;
    m = measurementOf(model);
    EXPECT_EQ(m.TeachValue, 950);
    EXPECT_EQ(m.MValUm, 10 * (1000 - 950));
    EXPECT_EQ(m.SecondUm, 10 * 1000 - 12);
}

// With eval mode 1 (right edge), teach takes the measured 2600, returns it as the reply param and
// stores it in RAM as the teach value.
TEST(SensorModelMeasurement, TeachTakesMeasuredValue)
{
    SensorModel model = pinnedModel(1200.0, 2600.0);
    model.ram()[measure::kEvalMode] = 1;
    const Bytes reply = model.request(kOrderTeach);
    EXPECT_EQ(headerOf(reply).param, 2600);
    EXPECT_EQ(model.ram()[measure::kTeachValue], 2600);
    model.ram()[measure::kMeasureMode] = 1;
    EXPECT_EQ(measurementOf(model).TeachValue, 2600);
}

// The right edge 2000 equals the teach value, so the outputs read 0x04. Moving it to 2050 puts it
// 50 above the teach value, past the tolerance of 10, and sets 0x02. With hardware mode 1 the
// sensor tolerance of 100 covers the 50, so 0x04 is set. The reset order clears every bit.
TEST(SensorModelMeasurement, OutputsFollowTolerancesAndReset)
{
    SensorModel model = pinnedModel(1000.0, 2000.0);
    auto& p = model.ram();
    p[measure::kEvalMode] = 1;
    p[measure::kMeasureMode] = 1;
    p[measure::kTeachValue] = 2000;
    p[measure::kHardwareMode] = 0;
    p[measure::kUpperTolerance] = 10;
    p[measure::kLowerTolerance] = 10;
    measurementOf(model);
    EXPECT_EQ(model.outputs(), 0x04);

    model.pinObject(1000.0, 2050.0); // above the upper tolerance: OUT1 latched
    measurementOf(model);
    EXPECT_EQ(model.outputs() & 0x02, 0x02);

    p[measure::kHardwareMode] = 1; // sensor tolerance takes over
    model.setSensorTolerance(100);
    const auto m = measurementOf(model);
    EXPECT_EQ(m.SensorTolerance, 100);
    EXPECT_EQ(model.outputs() & 0x04, 0x04);

    model.request(kOrderResetOutputs);
    EXPECT_EQ(model.outputs(), 0);
}

TEST(SensorModelMeasurement, EdgesMoveAndNoiseIsSeeded)
{
    double t = 0;
    // Models a and b share seed 7, c has 8; all three read the same injected clock t.
    SensorModel a({}, 7), b({}, 7), c({}, 8);
    for (SensorModel* m : {&a, &b, &c})
        m->setClock([&t] { return t; });
    const auto first = measurementOf(a);
    EXPECT_EQ(first, measurementOf(b));
    measurementOf(c);
    bool differs = false;
    for (int i = 0; i < 20 && !differs; ++i)
        differs = measurementOf(b) != measurementOf(c);
    EXPECT_TRUE(differs);
    const auto edges0 = a.objectEdges();
    // Advancing the clock to 5 s moves the object, so its left edge changes.
    t = 5.0;
    EXPECT_NE(a.objectEdges()[0], edges0[0]);
    // With noise the reported edges stay within a few pixels of the object.
    const auto m = measurementOf(a);
    const auto e = a.objectEdges();
    EXPECT_NEAR(m.ELeft, e[0], 4.0);
    EXPECT_NEAR(m.ERight, e[1], 4.0);
}

TEST(SensorModelVideo, ProfileIsBrightOutsideDarkInsideWithSoftEdges)
{
    // A video scale of 256 caps the samples at 255, one of 1024 at 1023.
    for (int16_t scale : {int16_t{256}, int16_t{1024}}) {
        SensorIdentity id;
        id.videoScale = scale;
        SensorModel model(id);
        model.pinObject(1000.0, 2000.0);
        const Bytes r = model.request(kOrderVideo, 0);
        ASSERT_EQ(headerOf(r).length, 512);
        const uint16_t full = scale == 256 ? 255 : 1023;
        std::array<uint16_t, 256> v{};
        for (std::size_t i = 0; i < 256; ++i) {
            v[i] = util::getU16(r.data() + 8 + 2 * i);
            EXPECT_LE(v[i], full);
        }
        // 6144 pixels: sample i covers about pixel 24 i.
        const uint16_t inside = v[1500 / 24], outside = v[4000 / 24];
        EXPECT_LT(inside, full * 0.15) << scale;
        EXPECT_GT(outside, full * 0.5) << scale;
        bool soft = false;
        // Samples 39 to 43 lie around the left edge at pixel 1000; the edge counts as soft if one
        // of them lies within the middle three fifths between the inside and outside levels.
        for (std::size_t i = 1000 / 24 - 2; i <= 1000 / 24 + 2; ++i)
            soft = soft || (v[i] > inside + (outside - inside) / 5 && v[i] < outside - (outside - inside) / 5);
        EXPECT_TRUE(soft) << scale;
    }
}

TEST(SensorModelVideo, StoredThresholdIsPercentOfUncoveredProfile)
{
    SensorModel model;
    model.setNoise(false);
    model.pinObject(-200.0, -100.0); // nothing in the light band
    const Bytes profile = model.request(kOrderVideo, 0);
    // The threshold order's param is a percentage: 50 gives a curve at half the uncovered profile,
    // within 1. The EEPROM threshold order also sets the RAM value.
    ASSERT_EQ(headerOf(model.request(kOrderThresholdRam, 50)).order, kOrderThresholdRam);
    EXPECT_EQ(model.ram()[measure::kVideoThdAuto], 50);
    const Bytes curve = model.request(kOrderVideo, 1);
    for (std::size_t i = 0; i < 256; ++i)
        EXPECT_NEAR(util::getU16(curve.data() + 8 + 2 * i), util::getU16(profile.data() + 8 + 2 * i) * 0.5, 1.0) << i;

    ASSERT_EQ(headerOf(model.request(kOrderThresholdEeprom, 60)).order, kOrderThresholdEeprom);
    EXPECT_EQ(model.eeprom()[measure::kVideoThdAuto], 60);
    EXPECT_EQ(model.ram()[measure::kVideoThdAuto], 60);
}

TEST(SensorModelTrigger, FramesOnlyInRs232Mode1)
{
    SensorModel model = pinnedModel(1000.0, 2000.0);
    std::vector<uint8_t> out;
    // Outside RS232 mode 1, triggerFrame returns false and leaves the buffer empty.
    EXPECT_FALSE(model.triggerFrame(out));
    EXPECT_TRUE(out.empty());
    model.ram()[measure::kRs232Mode] = 1;
    ASSERT_TRUE(model.triggerFrame(out));
    ASSERT_TRUE(frameIsSound(out));
    EXPECT_EQ(headerOf(out).order, kOrderTriggerFrame);
    ASSERT_EQ(headerOf(out).length, kTriggerDataBytes);
    const Bytes m = model.request(kOrderMeasurement);
    // Noise is off and the object is pinned, so the trigger frame's data matches a measurement
    // reply's data byte for byte.
    EXPECT_TRUE(std::equal(out.begin() + 8, out.end(), m.begin() + 8));
}

TEST(SensorModelXflash, PageRules)
{
    SensorModel model;
    // x is a reference to the model's storage, so it shows every later write and erase; page n
    // starts at byte n × 512 and at word address 0x1000 + n × 0x100.
    const auto& x = model.xflash();
    // Erased pages read 0xFF; page 1 holds the calibration record.
    EXPECT_EQ(x[0], 0xFF);
    EXPECT_EQ(x[2 * 512], 0xFF);

    // One 512-byte write at a page start fills exactly that page.
    Bytes page(512);
    for (std::size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(headerOf(model.request(kOrderWriteXflash, 0x1200, page)).order, kOrderWriteXflash);
    EXPECT_TRUE(std::equal(page.begin(), page.end(), x.begin() + 2 * 512));
    EXPECT_EQ(x[3 * 512], 0xFF);
    EXPECT_EQ(x[2 * 512 - 1], 0xFF);
    EXPECT_EQ(dataOf(model.request(kOrderReadXflash, 0x1200, {0, 0})), page);
    // 0x1202 is word 2 of page 2, byte 4; a count of 2 words reads bytes 4 to 7.
    EXPECT_EQ(dataOf(model.request(kOrderReadXflash, 0x1202, {2, 0})), Bytes(page.begin() + 4, page.begin() + 8));

    // Word addresses: 0x1280 is the middle of page 2, byte 256 of it.
    ASSERT_EQ(headerOf(model.request(kOrderWriteXflash, 0x1280, {0xAB, 0xCD})).order, kOrderWriteXflash);
    // Word 0x80 of page 2 is byte 256, and the two data bytes land there in the order sent.
    EXPECT_EQ(x[2 * 512 + 256], 0xAB);
    EXPECT_EQ(x[2 * 512 + 257], 0xCD);

    ASSERT_EQ(headerOf(model.request(kOrderEraseXflashPage, 0x1200)).order, kOrderEraseXflashPage);
    // An erase sets the whole page back to 0xFF.
    EXPECT_TRUE(std::all_of(x.begin() + 2 * 512, x.begin() + 3 * 512, [](uint8_t b) { return b == 0xFF; }));

    // Page 1 through its own orders and through the general ones.
    calibration::CalibrationRecord rec = model.calibrationRecord();
    rec.UmOffset = -12;
    rec.UmSlopeX16384 = 130048;
    Bytes b(28);
    rec.pack(b.data());
    ASSERT_EQ(headerOf(model.request(kOrderWriteCalibrationPage, 0x1100, b)).order, kOrderWriteCalibrationPage);
    EXPECT_EQ(model.calibrationRecord(), rec);
    // The 28-byte record is read back through the general XFLASH read with a count of 14 words.
    const Bytes viaGeneral = dataOf(model.request(kOrderReadXflash, 0x1100, {14, 0}));
    EXPECT_EQ(viaGeneral, b);
    ASSERT_EQ(headerOf(model.request(kOrderEraseXflashPage, 0x1100)).order, kOrderEraseXflashPage);
    // Page 1 erased through the general order reads back as 512 bytes of 0xFF through its own read
    // order.
    EXPECT_EQ(dataOf(model.request(kOrderReadCalibrationPage, 0x1100)), Bytes(512, 0xFF));
}

TEST(SensorModelHardwareBlock, CarriesHardwareInfoAndCalibration)
{
    SensorModel model;
    const Bytes r = model.request(kOrderHardwareBlock, kHardwareBlockGuard);
    ASSERT_EQ(headerOf(r).length, 512);
    // The 512-byte block starts with the 36 bytes of hardware info, and the calibration record
    // follows them directly.
    EXPECT_EQ(Bytes(r.begin() + 8, r.begin() + 8 + 36), dataOf(model.request(kOrderHardwareInfo)));
    EXPECT_EQ(calibration::CalibrationRecord::unpack(r.data() + 8 + 36), model.calibrationRecord());
}
