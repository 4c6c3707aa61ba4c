// The two-point fit with its one-point cases and refusals, the calibration order's
// request bytes and texts, and the header the XFLASH service page writes.
#include "calibration/TwoPointCalibration.h"
#include "LinkFixture.h"
#include "calibration/XflashService.h"
#include "hardware/ModelCatalogue.h"
#include "link/CalibrationOrders.h"

#include <gtest/gtest.h>

using namespace kvox;
using calibration::CalibrationRecord;
using calibration::TwoPointState;
using kvox::test::errorReply;
using kvox::test::frame;

namespace {

// Builds a state with the taken flags and coordinates in the order x1, y1, x2, y2; the fit results
// keep their default values.
TwoPointState taken(bool t1, double x1, double y1, bool t2, double x2, double y2)
{
    TwoPointState s;
    s.PointTaken1 = t1;
    s.PointTaken2 = t2;
    s.points = {x1, y1, x2, y2};
    return s;
}

} // namespace

// Each case traces the fit. For "both points", (1000,10000) and (3000,30000) give slope 20000/2000
// = 10 and offset 10000 - 10*1000 = 0. A single taken point makes the line pass through the
// origin: 16000/2000 = 8. A lone point 1 ends up in slot 2 with slot 1 zeroed. For "negative
// half", (2,-1.5) and (4,-0.5) give slope 0.5 and offset -1.5 - 1 = -2.5, which rounds to -3.
TEST(TwoPointFit, FitCasesGiveSlopeOffsetAndLeaveThePointsAsTheRulesSay)
{
    struct Case {
        const char* name;
        TwoPointState before;
        double slope;
        int32_t offset;
        calibration::CalibPoints after;
    };
    const Case cases[] = {
        {"both points", taken(true, 1000, 10000, true, 3000, 30000), 10.0, 0, {1000, 10000, 3000, 30000}},
        {"only point 2", taken(false, 241, 7960, true, 2000, 16000), 8.0, 0, {0, 0, 2000, 16000}},
        {"only point 1 moves to point 2", taken(true, 1500, 12000, false, 662, 21960), 8.0, 0, {0, 0, 1500, 12000}},
        {"offset rounds half away from zero", taken(true, 2, 1.5, true, 4, 2.5), 0.5, 1, {2, 1.5, 4, 2.5}},
        {"negative offset", taken(true, 100, 700, true, 300, 2300), 8.0, -100, {100, 700, 300, 2300}},
        {"negative half away from zero", taken(true, 2, -1.5, true, 4, -0.5), 0.5, -3, {2, -1.5, 4, -0.5}},
    };
    // Each case works on its own copy, so the table stays as written for the expectations.
    for (const Case& c : cases) {
        TwoPointState s = c.before;
        const calibration::LineFit fit = calibration::DoFit(s);
        ASSERT_TRUE(fit.ok) << c.name << ": " << fit.error.toStdString();
        EXPECT_DOUBLE_EQ(fit.slope, c.slope) << c.name;
        EXPECT_DOUBLE_EQ(s.FitSlope, c.slope) << c.name;
        EXPECT_EQ(fit.offset, c.offset) << c.name;
        // After a successful fit, both taken flags are cleared whatever they were before.
        EXPECT_FALSE(s.PointTaken1) << c.name;
        EXPECT_FALSE(s.PointTaken2) << c.name;
        EXPECT_DOUBLE_EQ(s.points.x1, c.after.x1) << c.name;
        EXPECT_DOUBLE_EQ(s.points.y1, c.after.y1) << c.name;
        EXPECT_DOUBLE_EQ(s.points.x2, c.after.x2) << c.name;
        EXPECT_DOUBLE_EQ(s.points.y2, c.after.y2) << c.name;
    }
}

TEST(TwoPointFit, PointsWithoutALineAreRefusedAndTheStateStays)
{
    // In each case both x values end up equal (1200 and 1200, or 0 and 0 once the missing point is
    // the origin), so no slope exists.
    const TwoPointState cases[] = {
        taken(true, 1200, 9000, true, 1200, 12000), // both objects at the same pixel
        taken(false, 0, 0, true, 0, 5000),          // point 2 at pixel 0, point 1 zeroed
        taken(true, 0, 7000, false, 0, 0),          // point 1 at pixel 0 moves onto the origin
    };
    for (const TwoPointState& before : cases) {
        TwoPointState s = before;
        // Results that are not the defaults are planted first, so the test can tell whether a
        // refused fit wrote over them.
        s.FitSlope = 7.5;
        s.FitIntercept = 3.0;
        const calibration::LineFit fit = calibration::DoFit(s);
        EXPECT_FALSE(fit.ok);
        EXPECT_FALSE(fit.error.isEmpty());
        // The caller's text wraps the fit's own error behind a fixed prefix.
        EXPECT_TRUE(calibration::fitRefusedText(fit).startsWith(QStringLiteral("CALC refused: ")));
        EXPECT_EQ(s.PointTaken1, before.PointTaken1);
        EXPECT_EQ(s.PointTaken2, before.PointTaken2);
        EXPECT_EQ(s.points.x1, before.points.x1);
        EXPECT_EQ(s.points.x2, before.points.x2);
        EXPECT_EQ(s.FitSlope, 7.5);
        EXPECT_EQ(s.FitIntercept, 3.0);
    }
}

TEST(TwoPointFit, AcceptTakesPixelAndDiameterOfItsPoint)
{
    TwoPointState s;
    // Index 2 writes only slot 2 and its flag.
    calibration::acceptPoint(s, 2, 2000, 16000);
    EXPECT_TRUE(s.PointTaken2);
    EXPECT_FALSE(s.PointTaken1);
    EXPECT_EQ(s.points.x2, 2000.0);
    EXPECT_EQ(s.points.y2, 16000.0);
    // Slot 1 keeps the values a fresh state starts with.
    EXPECT_EQ(s.points.x1, 241.0); // start values stay
    EXPECT_EQ(s.points.y1, 7960.0);
}

// The test reads back what went out on line and the texts collected in shown.
class CalibrationOrder : public test::SerialLinkFixture {};

TEST_F(CalibrationOrder, RequestBytesAndTextsOfEachMode)
{
    CalibrationRecord rec;
    // 10.0 times 16384 is 163840.
    rec.UmSlopeX16384 = 163840; // 10.0 um per pixel
    rec.UmOffset = -12;
    struct Case {
        uint16_t mode;
        QByteArray request;
        const char* okText;
    };
    // The save payload is the slope then the offset, each 32-bit little-endian: 00 80 02 00 is
    // 0x00028000 = 163840, and F4 FF FF FF is -12.
    const QByteArray saveData("\x00\x80\x02\x00\xF4\xFF\xFF\xFF", 8);
    const Case cases[] = {
        {0, frame(0x0C, 0), "STOP calibration ... -> Ok!"},
        {1, frame(0x0C, 1), "START calibration ... -> Ok!"},
        {2, frame(0x0C, 2, saveData), "SAVE calibration ... -> Ok!"},
        {7, frame(0x0C, 0), "STOP calibration ... -> Ok!"}, // any other mode goes out as stop
    };
    for (const Case& c : cases) {
        // Written bytes and shown texts are cleared on every pass, so each case compares only its
        // own request and text.
        line->clearWritten();
        shown.clear();
        // A reply is queued before each send. A return of 1 means the order was answered.
        answerWith(frame(0x0C, 0));
        EXPECT_EQ(link::SendCalibrationOrder(*link, c.mode, rec), 1) << c.mode;
        EXPECT_EQ(line->written().toHex(' '), c.request.toHex(' ')) << c.mode;
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_EQ(shown.last(), QString::fromLatin1(c.okText));
    }
}

TEST_F(CalibrationOrder, NoValidReplyGivesTheTimeoutTextOfTheTransport)
{
    // After an error reply the order returns 0 and shows the serial line's timeout text.
    answerWith(errorReply(2));
    EXPECT_EQ(link::SendCalibrationOrder(*link, 2, CalibrationRecord{}), 0);
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.last(), QStringLiteral("Timeout RS232-Line!"));

    // The timeout text depends on CommType, so the same failure over TCP shows the server text
    // instead.
    link->state().CommType = link::kCommTcp; // no connection: the transaction fails at once
    shown.clear();
    EXPECT_EQ(link::SendCalibrationOrder(*link, 0, CalibrationRecord{}), 0);
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.last(), QStringLiteral("Timeout TCP-Server-error!"));
}

// The slope is multiplied by 16384 and truncated. HwSubtype and the reserved bytes come from
// lastRead, and the fields' value is ignored.
TEST(XflashHeader, PageFieldsGoOutWithSubtypeAndReservedAsLastRead)
{
    CalibrationRecord lastRead;
    lastRead.HwSubtype = 800871;
    lastRead.reserved = {0xA5, 0x5A};
    lastRead.UmSlopeX16384 = 16384;
    calibration::XflashFields f;
    f.hwType = 800845;
    f.hwSubtype = 1; // not taken
    f.serNo = 4321;
    f.xfDivisor = 3;
    f.xfSize = 1024;
    f.slopeUmPerPixel = 7.9375;
    f.umOffset = -12;
    f.umRange = 48768;
    const CalibrationRecord r = calibration::headerFromFields(f, lastRead);
    // 7.9375 * 16384 = 130048; lastRead's 16384 is not kept.
    EXPECT_EQ(r.UmSlopeX16384, 130048);
    EXPECT_EQ(r.UmOffset, -12);
    EXPECT_EQ(r.HwType, 800845);
    EXPECT_EQ(r.HwSubtype, 800871);
    EXPECT_EQ(r.reserved[0], 0xA5);
    EXPECT_EQ(r.reserved[1], 0x5A);
    EXPECT_EQ(r.SerNo, 4321);
    EXPECT_EQ(r.XfDivisor, 3);
    EXPECT_EQ(r.XfSize, 1024);
    EXPECT_EQ(r.UmRange, 48768);

    f.slopeUmPerPixel = -0.5;
    // -0.5 * 16384 = -8192, so negative slopes pass through unchanged in sign.
    EXPECT_EQ(calibration::headerFromFields(f, lastRead).UmSlopeX16384, -8192);
    f.slopeUmPerPixel = 7.938; // 130056.192 truncated
    EXPECT_EQ(calibration::headerFromFields(f, lastRead).UmSlopeX16384, 130056);
}

// The preset from the catalogue entry for 800848 replaces size, divisor, offset, slope and range.
// Serial number and type stay as entered.
TEST(XflashHeader, PresetSetsSizeDivisorOffsetSlopeAndRangeOnly)
{
    calibration::XflashFields f;
    f.hwType = 800848;
    f.serNo = 77;
    f.xfSize = 5;
    f.xfDivisor = 9;
    f.umOffset = 40;
    const calibration::XflashFields p = calibration::applyPreset(f, hardware::selectHARDWARE(800848, 0));
    EXPECT_EQ(p.xfSize, 2048);
    EXPECT_EQ(p.xfDivisor, 1);
    EXPECT_EQ(p.umOffset, 0);
    EXPECT_DOUBLE_EQ(p.slopeUmPerPixel, 7.938);
    EXPECT_EQ(p.umRange, 73152);
    EXPECT_EQ(p.serNo, 77);
    EXPECT_EQ(p.hwType, 800848);
}

TEST(XflashHeader, RecordLinesAreNamedAsTheParameterFileKeys)
{
    CalibrationRecord r;
    r.HwType = 800845;
    r.HwSubtype = 3;
    r.SerNo = 1234;
    r.XfDivisor = 1;
    r.XfSize = 2048;
    r.UmSlopeX16384 = 130048;
    r.UmOffset = -12;
    r.UmRange = 48768;
    // The lines follow this key order, with HW-SUBTYPE last even though it sits second in the
    // record's bytes.
    EXPECT_EQ(calibration::calibrationLines(r),
              (QStringList{"HW-TYPE=800845", "SER-NO=1234", "XF-DIVISOR=1", "XF-SIZE=2048", "UM-OFFSET=-12",
                           "UMSLOPE_x16384=130048", "UM-RANGE=48768", "HW-SUBTYPE=3"}));
}
