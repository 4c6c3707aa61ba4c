// The simulator in-process on real loopback TCP: faults, stream handling, pacing, and
// the program's own link and command wrappers against it.

#include "Simulator.h"
#include "SimTestUtil.h"
#include "link/Commands.h"
#include "link/Link.h"
#include "link/Orders.h"
#include "link/SerialLine.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using namespace kvox;
using namespace kvox::sim;
using namespace kvox::link;
using namespace kvox::simtest;

namespace {

// Each test gets a fresh simulator listening on a loopback port the system picks (port 0) and a
// client already connected to it; both run on the test's thread, so the client's waits drive the
// simulator.
class InProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        // A failed ASSERT in SetUp ends the test before its body runs; init comes before
        // listening.
        ASSERT_TRUE(sim.init(&error)) << error.toStdString();
        ASSERT_TRUE(sim.listenTcp(QHostAddress(QHostAddress::LocalHost), 0, &error)) << error.toStdString();
        ASSERT_TRUE(client.connectTo(sim.tcpPort()));
    }

    Simulator sim;
    TcpClient client;
};

} // namespace

TEST_F(InProcess, AnswersOverTcp)
{
    const Bytes echo = client.exchange(frame(kOrderEcho));
    ASSERT_TRUE(frameIsSound(echo));
    // The echo reply carries the model's serial number in its param; both requests are counted on
    // one connection.
    EXPECT_EQ(headerOf(echo).param, sim.model().identity().serialNumber);
    const Bytes m = client.exchange(frame(kOrderMeasurement));
    ASSERT_TRUE(frameIsSound(m));
    EXPECT_EQ(headerOf(m).length, 40);
    EXPECT_EQ(sim.requestCount(), 2u);
    EXPECT_EQ(sim.connectionCount(), 1);
}

TEST_F(InProcess, RequestInPiecesWithPauses)
{
    // The 64-byte xflash write arrives in three pieces (3 bytes, 27 bytes, the rest) with 20 ms of
    // event processing between them, so the simulator must assemble one request across several
    // reads.
    const Bytes request = frame(kOrderWriteXflash, 0x1300, Bytes(64, 0x5A));
    client.send(Bytes(request.begin(), request.begin() + 3));
    spin(20);
    client.send(Bytes(request.begin() + 3, request.begin() + 30));
    spin(20);
    client.send(Bytes(request.begin() + 30, request.end()));
    const auto reply = client.readFrame();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(headerOf(*reply).order, kOrderWriteXflash);
    // Checks that the data was stored, not only that a reply came.
    EXPECT_EQ(sim.model().xflash()[3 * 512 + 63], 0x5A);
}

TEST_F(InProcess, GarbledRequestsGetCommunicationError)
{
    // Stray bytes before a request: one error reply, then the request's reply.
    Bytes stream{0x00, 0x99, 0x12};
    const Bytes echo = frame(kOrderEcho);
    stream.insert(stream.end(), echo.begin(), echo.end());
    client.send(stream);
    auto r = client.readFrame();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(headerOf(*r).order, kOrderError);
    EXPECT_EQ(headerOf(*r).param, kErrorCommunication);
    r = client.readFrame();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(headerOf(*r).order, kOrderEcho);

    // A request whose data CRC is wrong.
    Bytes bad = frame(kOrderWriteParamsRam, 0, Bytes(56, 1));
    // The tests' 16-byte echo exchange makes each empty frame 8 bytes, so byte 20 lies in the
    // data; flipping one bit there leaves the header valid and breaks only the data CRC.
    bad[20] ^= 0x40;
    r = std::optional<Bytes>(client.exchange(bad));
    EXPECT_EQ(headerOf(*r).order, kOrderError);
    EXPECT_EQ(headerOf(*r).param, kErrorCommunication);
}

TEST_F(InProcess, StalePartialFrameIsDropped)
{
    const Bytes request = frame(kOrderWriteXflash, 0x1300, Bytes(10, 1));
    client.send(Bytes(request.begin(), request.begin() + 11));
    // Only 11 bytes of a frame announcing 10 data bytes arrive; the simulator must answer with a
    // communication error within the wait and not hold on to them.
    const auto r = client.readFrame(3000);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(headerOf(*r).order, kOrderError);
    EXPECT_EQ(headerOf(*r).param, kErrorCommunication);
    // A normal echo afterwards shows the stale bytes were discarded and not prefixed to the next
    // request.
    EXPECT_EQ(headerOf(client.exchange(frame(kOrderEcho))).order, kOrderEcho);
}

// text is a fault in the simulator's text form, parsed with parseFault; expect says what the reply
// to the second request must look like.
struct TcpFaultCase {
    const char* text;
    enum Expect { NoReply, BadHeader, BadData, ErrorReply, Whole, Truncated, Closed } expect;
    int arg; ///< error code, truncated length, or minimum milliseconds
};

class TcpFault : public ::testing::TestWithParam<TcpFaultCase> {};

// Every case sends an echo, then a measurement that the "@2" faults select, then an echo that must
// be answered normally as the third counted request.
TEST_P(TcpFault, AppliesToItsRequestOnly)
{
    const TcpFaultCase& c = GetParam();
    // Its own simulator, set up without init, unlike the InProcess fixture.
    Simulator sim;
    QString error;
    ASSERT_TRUE(sim.listenTcp(QHostAddress(QHostAddress::LocalHost), 0, &error));
    const auto fault = parseFault(QString::fromLatin1(c.text), &error);
    ASSERT_TRUE(fault.has_value()) << error.toStdString();
    sim.addFault(*fault);
    TcpClient client;
    ASSERT_TRUE(client.connectTo(sim.tcpPort()));

    ASSERT_EQ(headerOf(client.exchange(frame(kOrderEcho))).order, kOrderEcho); // request 1
    QElapsedTimer t;
    t.start();
    client.send(frame(kOrderMeasurement)); // request 2 carries the fault
    switch (c.expect) {
    case TcpFaultCase::NoReply:
        // 300 ms without a single byte stands for the dropped reply.
        spin(300);
        EXPECT_EQ(client.buffered(), 0u);
        break;
    case TcpFaultCase::BadHeader: {
        // Reads the 48-byte measurement reply raw, because readFrame would rely on the length in
        // the corrupted header.
        const Bytes r = client.read(48);
        ASSERT_EQ(r.size(), 48u);
        EXPECT_EQ(checkHeaderBytes(r.data()), HeaderCheck::BadCrcOrSync);
        break;
    }
    case TcpFaultCase::BadData: {
        const auto r = client.readFrame();
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(checkHeaderBytes(r->data()), HeaderCheck::Good);
        // The header stays valid so all 48 bytes arrive; only the data CRC check in frameIsSound
        // fails.
        EXPECT_EQ(r->size(), 48u);
        EXPECT_FALSE(frameIsSound(*r));
        break;
    }
    case TcpFaultCase::ErrorReply: {
        const auto r = client.readFrame();
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(frameIsSound(*r));
        // Order 0 is the error reply; its param must carry the code from the fault text, 9 in its
        // case.
        EXPECT_EQ(headerOf(*r).order, 0);
        EXPECT_EQ(headerOf(*r).param, c.arg);
        break;
    }
    case TcpFaultCase::Whole: {
        const auto r = client.readFrame();
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(frameIsSound(*r));
        EXPECT_EQ(headerOf(*r).order, kOrderMeasurement);
        // arg is the least time the faulted reply may take, e.g. 200 ms for delay=200.
        EXPECT_GE(t.elapsed(), c.arg); // never earlier than the fault says
        break;
    }
    case TcpFaultCase::Truncated: {
        // Asks for a whole 48-byte reply but waits only 300 ms; truncate=5 must deliver exactly 5
        // bytes and no more.
        const Bytes r = client.read(48, 300);
        EXPECT_EQ(r.size(), static_cast<std::size_t>(c.arg));
        break;
    }
    case TcpFaultCase::Closed:
        // After close the socket must drop with no reply bytes; no third request can be sent,
        // hence the return.
        EXPECT_TRUE(client.waitDisconnected(3000));
        EXPECT_EQ(client.buffered(), 0u);
        return;
    }
    // Request 3 is answered normally.
    const Bytes next = client.exchange(frame(kOrderEcho));
    ASSERT_TRUE(frameIsSound(next));
    EXPECT_EQ(headerOf(next).order, kOrderEcho);
    EXPECT_EQ(sim.requestCount(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Simulator, TcpFault,
                         ::testing::Values(TcpFaultCase{"drop@2", TcpFaultCase::NoReply, 0},
                                           TcpFaultCase{"header-crc@2", TcpFaultCase::BadHeader, 0},
                                           TcpFaultCase{"data-crc@2", TcpFaultCase::BadData, 0},
                                           TcpFaultCase{"error=9@2", TcpFaultCase::ErrorReply, 9},
                                           TcpFaultCase{"split=3:30@2", TcpFaultCase::Whole, 60},
                                           TcpFaultCase{"delay=200@2", TcpFaultCase::Whole, 200},
                                           TcpFaultCase{"truncate=5@2", TcpFaultCase::Truncated, 5},
                                           TcpFaultCase{"close@2", TcpFaultCase::Closed, 0}));

TEST_F(InProcess, FaultByOrderHitsEveryRequestOfIt)
{
    // A fault bound to an order, not a request number, hits each measurement while the echoes in
    // between stay untouched, until clearFaults removes it.
    sim.addFault(FaultSpec::forOrder(FaultKind::Error, kOrderMeasurement, 5));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(headerOf(client.exchange(frame(kOrderMeasurement))).param, 5);
        EXPECT_EQ(headerOf(client.exchange(frame(kOrderEcho))).order, kOrderEcho);
    }
    sim.clearFaults();
    EXPECT_EQ(headerOf(client.exchange(frame(kOrderMeasurement))).order, kOrderMeasurement);
}

TEST_F(InProcess, SplitReplyArrivesInPieces)
{
    // The test expects the 520-byte video reply to begin with a 130-byte piece, a quarter of it,
    // and the rest not all present 10 ms later.
    sim.addFault(FaultSpec::forOrder(FaultKind::Split, kOrderVideo, 4, 200));
    client.send(frame(kOrderVideo));
    // The first piece alone is there before the rest.
    const Bytes first = client.read(130, 1000);
    EXPECT_EQ(first.size(), 130u);
    spin(10);
    EXPECT_LT(client.buffered(), 520u - 130u);
    Bytes rest = client.read(520 - 130, 3000);
    Bytes whole = first;
    whole.insert(whole.end(), rest.begin(), rest.end());
    EXPECT_TRUE(frameIsSound(whole));
}

TEST_F(InProcess, TriggerFramesWhileRs232Mode1)
{
    // With the fresh model no trigger frame is sent; setting the RAM's RS-232 mode byte to 1
    // enables it.
    EXPECT_FALSE(sim.sendTriggerFrame());
    sim.model().ram()[measure::kRs232Mode] = 1;
    ASSERT_TRUE(sim.sendTriggerFrame());
    const auto r = client.readFrame();
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(frameIsSound(*r));
    EXPECT_EQ(headerOf(*r).order, kOrderTriggerFrame);
    EXPECT_EQ(headerOf(*r).length, 20);
}

TEST_F(InProcess, ThrottledLineTakesByteTimes)
{
    // 38400 bit/s: an echo exchange is 16 bytes of 10 bits each.
    sim.setThrottle(2);
    const int exchanges = 10;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < exchanges; ++i)
        ASSERT_EQ(headerOf(client.exchange(frame(kOrderEcho))).order, kOrderEcho);
    // 10 exchanges × 160 bits / 38400 bit/s ≈ 41.7 ms; the 1% slack allows for timer rounding.
    const double minimumMs = exchanges * 16 * 10 * 1000.0 / 38400;
    EXPECT_GE(static_cast<double>(t.nsecsElapsed()) / 1e6, minimumMs * 0.99);

    // Order 0xBE switches to 9600 bit/s after its reply.
    ASSERT_EQ(headerOf(client.exchange(frame(kOrderChangeBaudRate, 0))).order, kOrderChangeBaudRate);
    t.restart();
    ASSERT_EQ(headerOf(client.exchange(frame(kOrderEcho))).order, kOrderEcho);
    // One echo at 9600 bit/s: 160 bits take about 16.7 ms.
    EXPECT_GE(static_cast<double>(t.nsecsElapsed()) / 1e6, 16 * 10 * 1000.0 / 9600 * 0.99);
    EXPECT_EQ(sim.throttle(), 0);
}

// Drives the program's own Link and Commands over TCP against the simulator; each return value
// compared is what that command yields with the simulated sensor, e.g. 72 for ReadFirmwareInfo and
// 0 for TeachSetpoint and EraseXflashPage.
TEST_F(InProcess, ProgramLinkIdentifiesTheSensor)
{
    Link link;
    SensorData data;
    Commands commands(link, data);
    link.state().CommType = kCommTcp;
    link.state().IpAddress = QStringLiteral("127.0.0.1");
    link.state().TcpPort = sim.tcpPort();
    ASSERT_EQ(link.ConnectTcp(), 1);
    EXPECT_EQ(commands.EchoCheck(), 1);
    EXPECT_EQ(commands.ReadFirmwareInfo(), 72);
    EXPECT_TRUE(data.FirmwareIdText.startsWith(QStringLiteral("K-VOX-DX")));
    EXPECT_EQ(commands.ReadHardwareInfo(), 1);
    EXPECT_EQ(data.HardwareInfo.ModelCode, 800845);
    EXPECT_EQ(commands.ReadCalibrationPage(data.XflashBuffer.data(), 28), 1);
    EXPECT_EQ(calibration::CalibrationRecord::unpack(data.XflashBuffer.data()).UmSlopeX16384, 130056);
    EXPECT_EQ(commands.readParameterFrame(false), 1);
    EXPECT_EQ(commands.ReadMeasurement(), 1);
    EXPECT_EQ(commands.ReadVideo(0), 1);
    EXPECT_EQ(commands.TeachSetpoint(), 0);
    EXPECT_EQ(commands.EraseXflashPage(0x1F00), 0);
    const Bytes page(512, 0x3C);
    // Writes a 512-byte page and reads it back into XflashBuffer, so the comparison shows the
    // round trip through the simulator's xflash.
    EXPECT_EQ(commands.WriteXflash(0x1F00, page.data(), 512), 1);
    EXPECT_EQ(commands.ReadXflash(0x1F00, 512), 1);
    EXPECT_EQ(Bytes(data.XflashBuffer.begin(), data.XflashBuffer.end()), page);
    uint8_t block[512];
    EXPECT_EQ(commands.readHardwareBlock(block), 1);
    link.DisconnectFromTcpServer();
}
