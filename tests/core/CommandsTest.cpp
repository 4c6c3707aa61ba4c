// The command wrappers on the serial line: results, texts, data placement and the
// XFLASH address rules.
#include "LinkFixture.h"
#include "link/Orders.h"

#include <gtest/gtest.h>

using namespace kvox;
using kvox::test::errorReply;
using kvox::test::frame;

// Tests run on the serial-link fixture, whose commands, data, line, shown, log and written() the
// cases below drive and inspect.
class Commands : public test::SerialLinkFixture {
protected:
    /// Replies to every request with an empty good reply of the same order.
    void answerOk()
    {
        // Byte 1 of a request is its order, so the reply echoes that order with parameter 0 and no
        // data.
        answerBy([](const QByteArray& req) { return frame(static_cast<uint8_t>(req[1]), 0); });
    }
};

TEST_F(Commands, SimpleOrdersReportSuccessAndFailureByTransport)
{
    // Each case gives the call, the order byte it must send, its return value on success and on
    // failure, and the last text shown for each.
    struct Case {
        const char* name;
        std::function<int(link::Commands&)> call;
        uint8_t order;
        int ok, fail;
        const char* okText;
        const char* failRs232;
    };
    // Writing the calibration page returns 1 on success, where the other orders return 0.
    const Case cases[] = {
        {"reset", [](link::Commands& c) { return c.ResetOutputs(); }, 0x0B, 0, -1,
         "RESET analog/digital output ... -> Ok!", "Reset-Error:Timeout RS232-Line!"},
        {"threshold RAM", [](link::Commands& c) { return c.SaveThresholdRam(123); }, 0x0D, 0, -1,
         "SAVE video-threshold to RAM ... -> Ok!", "VTHD-Write-Error:Timeout RS232-Line!"},
        {"threshold EEPROM", [](link::Commands& c) { return c.SaveThresholdEeprom(7); }, 0x0E, 0, -1,
         "SAVE video-threshold to EEPROM ... -> Ok!", "VTHD-Write-Error:Timeout RS232-Line!"},
        {"teach", [](link::Commands& c) { return c.TeachSetpoint(); }, 0x06, 0, -1,
         "TEACH new setpoint value ... -> Ok!", "Teach-Error:Timeout RS232-Line!"},
        {"write calibration", [](link::Commands& c) {
             uint8_t d[28] = {};
             return c.WriteCalibrationPage(d, 28);
         }, 0x17, 1, -1, "WRITE calibration-data to XFLASH ... -> Ok!", "CALIB-Write-Error:Timeout RS232-Line!"},
    };
    for (const Case& c : cases) {
        answerOk();
        shown.clear();
        EXPECT_EQ(c.call(*commands), c.ok) << c.name;
        EXPECT_EQ(static_cast<uint8_t>(line->written()[1]), c.order) << c.name;
        ASSERT_FALSE(shown.isEmpty()) << c.name;
        EXPECT_EQ(shown.last(), QString::fromLatin1(c.okText)) << c.name;

        // errorReply(2) must produce each order's RS-232 timeout text.
        answerWith(errorReply(2));
        shown.clear();
        EXPECT_EQ(c.call(*commands), c.fail) << c.name;
        ASSERT_FALSE(shown.isEmpty()) << c.name;
        EXPECT_EQ(shown.last(), QString::fromLatin1(c.failRs232)) << c.name;
        // written() accumulates across calls. Clearing it makes the next case's byte 1 come from
        // its own request instead of the first case's.
        line->clearWritten();
    }
}

TEST_F(Commands, TeachStoresTheNewSetpointAndAFailureLeavesIt)
{
    uint16_t taught = 0;
    QObject::connect(commands.get(), &link::Commands::setpointTaught, [&](uint16_t p) { taught = p; });
    // The teach reply carries the new set-point in its parameter; it is stored in the parameter
    // record and signalled.
    answerWith(frame(0x06, 2345));
    EXPECT_EQ(commands->TeachSetpoint(), 0);
    EXPECT_EQ(data.ParameterRecord[measure::kTeachValue], 2345);
    EXPECT_EQ(taught, 2345);

    // A failed teach returns -1 and keeps the previously taught 2345.
    answerWith(errorReply(1));
    EXPECT_EQ(commands->TeachSetpoint(), -1);
    EXPECT_EQ(data.ParameterRecord[measure::kTeachValue], 2345);
}

TEST_F(Commands, EchoAndFirmwareInfo)
{
    // Parameter 0xFFFE is read back as -2, so the serial number is taken as a signed 16-bit value.
    answerWith(frame(0x05, static_cast<uint16_t>(-2)));
    EXPECT_EQ(commands->EchoCheck(), 1);
    EXPECT_EQ(data.SerialNumber, -2);
    EXPECT_EQ(shown.last(), "Echo Check - Line Ok!");
    EXPECT_EQ(log.last(), "Echo Check - Line Ok!\n");

    answerWith(errorReply(2));
    EXPECT_EQ(commands->EchoCheck(), 0) << "a dead line gives 0, not -1";
    EXPECT_EQ(shown.last(), "read error - not sync byte 0x55!");

    // The raw firmware text is padded with NULs to 72 bytes. The return value is the data length
    // received.
    QByteArray text("aa.bb.cc dd ee");
    text.resize(72, '\0');
    answerWith(frame(0x07, 4711, text));
    EXPECT_EQ(commands->ReadFirmwareInfo(), 72);
    EXPECT_EQ(data.FirmwareIdText, "aa.bb   dd");
    EXPECT_EQ(link->state().StatusText.text(), "aa.bb   dd");
    EXPECT_EQ(data.SerialNumber, 4711);
    EXPECT_EQ(log.last(), "Waiting for firmware info ...\n");

    // A 71-byte reply is still accepted and reported as 71.
    answerWith(frame(0x07, 1, QByteArray(71, 'K')));
    EXPECT_EQ(commands->ReadFirmwareInfo(), 71) << "the length is the caller's to judge";

    answerWith(errorReply(1));
    EXPECT_EQ(commands->ReadFirmwareInfo(), -1);
    EXPECT_EQ(link->state().StatusText.text(), "Timeout - reading firmware info!");
}

TEST_F(Commands, FirmwareIdTextComposition)
{
    struct Case {
        const char* raw;
        const char* id;
    };
    // From "aa.bb.cc dd ee" the id keeps "aa" and "bb" joined by a dot, then three spaces and
    // "dd". With no dot or space, as in "noDots" and the empty text, the dot and three spaces
    // still follow.
    const Case cases[] = {
        {"aa.bb.cc dd ee", "aa.bb   dd"},
        {"K-VOX-DX.V412.R01 SIM 2026", "K-VOX-DX.V412   SIM"},
        {"..aa..bb.cc  dd", "aa.bb   dd"}, // leading delimiters of each token are skipped
        {"noDots", "noDots.   "},
        {"", ".   "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(link::composeFirmwareIdText(QString::fromLatin1(c.raw)), QString::fromLatin1(c.id)) << c.raw;
}

TEST_F(Commands, MeasurementAndVideoFillTheirAreasOnlyOnSuccess)
{
    // The 40-byte measurement block is little-endian, so bytes 0x34, 0x12 give ELeft 0x1234.
    QByteArray m(40, '\0');
    m[0] = 0x34;
    m[1] = 0x12;
    answerWith(frame(0x08, 0, m));
    EXPECT_EQ(commands->ReadMeasurement(), 1);
    EXPECT_EQ(data.MeasurementValues.ELeft, 0x1234);
    EXPECT_EQ(link->state().StatusText.text(), "Transmission successful - Line Ok!");

    // TransferState is cleared first so the failure's setting of 1 is visible.
    data.TransferState = 0;
    answerWith(errorReply(1));
    EXPECT_EQ(commands->ReadMeasurement(), -1);
    EXPECT_EQ(data.MeasurementValues.ELeft, 0x1234);
    EXPECT_EQ(link->state().StatusText.text(), "Timeout RS232-Line!");
    EXPECT_EQ(data.TransferState, 1) << "a failed read ends a running loop";

    // The 512 bytes hold 16-bit little-endian samples, so bytes 2 and 3 make up sample 1.
    QByteArray curve(512, '\0');
    curve[2] = 0x07; // sample 1 = 7
    answerWith(frame(0x09, 0, curve));
    data.VideoSignal.fill(99);
    EXPECT_EQ(commands->ReadVideo(1), 1);
    EXPECT_EQ(data.SensorThresholdCurve[1], 7);
    EXPECT_EQ(data.VideoSignal[1], 99) << "ReadVideo(1) leaves VideoSignal as it was";
    // The last 8 written bytes are the data-less request, and its byte 2 is the parameter's low
    // byte.
    EXPECT_EQ(static_cast<uint8_t>(line->written().right(8)[2]), 1) << "select travels as param";
    // The expected text has two spaces before the dash and is compared exactly.
    EXPECT_EQ(link->state().StatusText.text(), "Transmission successful  - Line Ok!");
}

TEST_F(Commands, HardwareInfoFloorsThePixelCount)
{
    hardware::HardwareInfo h;
    h.ModelCode = 120;
    h.PixelCount = 100;
    QByteArray bytes(36, '\0');
    h.pack(reinterpret_cast<uint8_t*>(bytes.data()));
    answerWith(frame(0x0A, 0, bytes));
    EXPECT_EQ(commands->ReadHardwareInfo(), 1);
    EXPECT_EQ(data.HardwareInfo.ModelCode, 120);
    // A reported pixel count of 100 is raised to 256.
    EXPECT_EQ(data.HardwareInfo.PixelCount, 256);

    answerWith(errorReply(1));
    // A failed hardware read returns 0, not -1.
    EXPECT_EQ(commands->ReadHardwareInfo(), 0);
    EXPECT_EQ(link->state().StatusText.text(), "Timeout-RS-232...");
    EXPECT_EQ(data.HardwareInfo.ModelCode, 120) << "a failed read keeps the previous values";
}

TEST_F(Commands, EraseXflashPageAcceptsPageStartsOnly)
{
    answerOk();
    // 0x1F00 is accepted as a page start and reported as page 15.
    EXPECT_EQ(commands->EraseXflashPage(0x1F00), 0);
    const auto w = written();
    // The erase request is a bare 8-byte header carrying the address little-endian.
    ASSERT_EQ(w.size(), 8u);
    EXPECT_EQ(w[1], 0xB4);
    EXPECT_EQ(w[2], 0x00);
    EXPECT_EQ(w[3], 0x1F);
    EXPECT_EQ(link->state().StatusText.text(), "Erase XFLASH-PAGE15 -> Ok!");

    line->clearWritten();
    // 0x1180 is not a page start, 0x0F00 lies below the range and 0x2000 above it. Each is refused
    // before sending.
    for (uint16_t bad : {uint16_t{0x1180}, uint16_t{0x0F00}, uint16_t{0x2000}}) {
        EXPECT_EQ(commands->EraseXflashPage(bad), -1);
        EXPECT_EQ(link->state().StatusText.text(), "Erase error: no valid XFLASH-Address");
    }
    EXPECT_TRUE(written().empty()) << "nothing is sent for an invalid address";

    answerWith(errorReply(1));
    shown.clear();
    EXPECT_EQ(commands->EraseXflashPage(0x1800), -1);
    EXPECT_EQ(shown.last(), "Erase-Error:Timeout RS232-Line!");
    // On a transport failure the status text keeps what the transaction set, and only the shown
    // text names the erase.
    EXPECT_EQ(link->state().StatusText.text(), "INVALIDE ORDER NUMBER!") << "the transaction's text stays";
}

TEST_F(Commands, WriteXflashAddressRangeAndLengthCut)
{
    answerOk();
    std::vector<uint8_t> d(600, 0x5A);
    // 0x0FFF and 0x2000 sit just outside the accepted range. Both return -2 and send nothing.
    EXPECT_EQ(commands->WriteXflash(0x0FFF, d.data(), 16), -2);
    EXPECT_EQ(shown.last(), "XFLASH write-error -2:address out of range!");
    EXPECT_EQ(commands->WriteXflash(0x2000, d.data(), 16), -2);
    EXPECT_TRUE(written().empty());

    // 0x1FFF is accepted. The count of 600 is cut to 512, sent little-endian as 0x00, 0x02.
    EXPECT_EQ(commands->WriteXflash(0x1FFF, d.data(), 600), 1);
    auto w = written();
    ASSERT_EQ(w.size(), 8u + 512u) << "count above 512 is cut to 512";
    EXPECT_EQ(w[4], 0x00);
    EXPECT_EQ(w[5], 0x02);
    EXPECT_EQ(shown.last(), "Write XFLASH OK Addr=0x1fff");

    answerWith(errorReply(2));
    EXPECT_EQ(commands->WriteXflash(0x1200, d.data(), 4), -1);
    EXPECT_EQ(shown.last(), "Write XFLASH Error Addr=0x1200");

    line->clearWritten();
    answerOk();
    // The calibration page goes to address 0x1100 (bytes 0x00, 0x11) and is also cut to 512 bytes.
    EXPECT_EQ(commands->WriteCalibrationPage(d.data(), 600), 1);
    w = written();
    ASSERT_EQ(w.size(), 8u + 512u);
    EXPECT_EQ(w[2], 0x00);
    EXPECT_EQ(w[3], 0x11);
}

TEST_F(Commands, ReadXflashAndCalibrationPage)
{
    QByteArray page(512, '\0');
    for (int i = 0; i < 512; ++i)
        page[i] = static_cast<char>(i & 0xFF);
    // The reply page holds i & 0xFF at byte i, so byte 300 reads 44.
    answerWith(frame(0xB8, 0x1200, page));
    EXPECT_EQ(commands->ReadXflash(0x1200, 512), 1);
    auto w = written();
    // The request is the 8-byte header plus two data bytes holding the count in words.
    ASSERT_EQ(w.size(), 10u);
    EXPECT_EQ(w[8], 0x00) << "256 words travel as their low byte";
    EXPECT_EQ(w[9], 0x00);
    EXPECT_EQ(data.XflashBuffer[300], 300 & 0xFF);
    EXPECT_EQ(shown.first(), "Read XFLASH-ADDR: 0x1200 ... Bytes OK: 0 ");
    EXPECT_EQ(shown.last(), "Read XFLASH-ADDR: 0x1200 ... Bytes OK: 512");

    line->clearWritten();
    EXPECT_EQ(commands->ReadXflash(0x1300, 20), 1);
    // 20 bytes are requested as 10 words.
    EXPECT_EQ(written()[8], 10);

    answerWith(errorReply(1));
    // A failed XFLASH read returns 0.
    EXPECT_EQ(commands->ReadXflash(0x1300, 20), 0);
    EXPECT_EQ(shown.last(), "XFlash-Read-Error:Timeout RS232-Line!");

    // The calibration read copies only the first 28 bytes of the page into dest and reports
    // address 0x1100.
    answerWith(frame(0x18, 0, page));
    uint8_t dest[28] = {};
    EXPECT_EQ(commands->ReadCalibrationPage(dest, 28), 1);
    EXPECT_EQ(dest[27], 27);
    EXPECT_EQ(shown.last(), "Read XFLASH-ADDR: 0x1100 ... Bytes OK: 28");
    answerWith(errorReply(1));
    EXPECT_EQ(commands->ReadCalibrationPage(dest, 28), -1);
    EXPECT_EQ(shown.last(), "XFLASH-Write-Error:Timeout RS232-Line!");
}
