// The transaction against the simulator over real lines: TCP on loopback and a serial
// line on a pseudo-terminal, for good replies, replies in pieces, a silent sensor,
// bad headers and data, error replies, the stop request and a server that closes.
#include "FaultPlan.h"
#include "FreePort.h"
#include "QtPrinters.h"
#include "Simulator.h"
#include "link/Commands.h"
#include "link/Link.h"
#include "link/Orders.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kvox;
using sim::FaultKind;
using sim::FaultSpec;

namespace {

enum class Transport { Tcp, Pty };

std::string transportName(const ::testing::TestParamInfo<Transport>& info)
{
    return info.param == Transport::Tcp ? "Tcp" : "Pty";
}

} // namespace

class Transaction : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override
    {
        simulator = std::make_unique<sim::Simulator>();
        QString error;
        ASSERT_TRUE(simulator->init(&error)) << error.toStdString();
        commands = std::make_unique<link::Commands>(link, data);
        auto& st = link.state();
        if (GetParam() == Transport::Tcp) {
            ASSERT_TRUE(simulator->listenTcp(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
            st.CommType = link::kCommTcp;
            st.IpAddress = QStringLiteral("127.0.0.1");
            st.TcpPort = simulator->tcpPort();
            ASSERT_EQ(link.ConnectTcp(), 1) << st.StatusText.text().toStdString();
        } else {
            ASSERT_TRUE(simulator->openPty(&error)) << error.toStdString();
            st.CommType = link::kCommRs232;
            st.ComDevice = simulator->ptyPath();
            st.ComPortOpen = link.OpenComPort(1, 4);
            ASSERT_EQ(st.ComPortOpen, 1) << st.StatusText.text().toStdString();
        }
    }

    bool tcp() const { return GetParam() == Transport::Tcp; }
    /// The silent-sensor limit: 2.0 s over TCP; 1.5 s polling plus the port read's 1.5 s.
    int silentMs() const { return tcp() ? 2000 : 3000; }

    std::unique_ptr<sim::Simulator> simulator;
    link::Link link;
    link::SensorData data;
    std::unique_ptr<link::Commands> commands;
};

TEST_P(Transaction, GoodRepliesFillTheirAreas)
{
    EXPECT_EQ(commands->EchoCheck(), 1);
    EXPECT_EQ(data.SerialNumber, 1234);
    EXPECT_EQ(commands->ReadFirmwareInfo(), 72);
    EXPECT_TRUE(data.FirmwareIdText.startsWith("K-VOX-DX")) << data.FirmwareIdText.toStdString();
    EXPECT_EQ(commands->ReadHardwareInfo(), 1);
    EXPECT_EQ(link.LastRequest().order, 0x0A);
    EXPECT_EQ(data.HardwareInfo.ModelCode, 800845);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(commands->ReadMeasurement(), 1) << link.state().StatusText.text().toStdString();
        EXPECT_GT(data.MeasurementValues.ERight, data.MeasurementValues.ELeft);
    }
    ASSERT_EQ(commands->ReadVideo(0), 1);
    EXPECT_GT(*std::max_element(data.VideoSignal.begin(), data.VideoSignal.end()), 100);
    EXPECT_EQ(commands->ReadCalibrationPage(data.XflashBuffer.data(), 28), 1);
    EXPECT_EQ(calibration::CalibrationRecord::unpack(data.XflashBuffer.data()).HwType, 800845);
}

TEST_P(Transaction, ReplyInPiecesIsComplete)
{
    simulator->addFault(FaultSpec::forOrder(FaultKind::Split, 0x09, 7, 40));
    EXPECT_EQ(commands->ReadVideo(0), 1) << link.state().StatusText.text().toStdString();
    EXPECT_EQ(commands->ReadMeasurement(), 1);
}

TEST_P(Transaction, SilentSensorTimesOut)
{
    simulator->addFault(FaultSpec::forOrder(FaultKind::Drop, 0x08));
    link.BuildRequest(0x08, 0, nullptr, 0);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(link.Transact(8), -1);
    const qint64 ms = t.elapsed();
    EXPECT_EQ(link.state().StatusText.text(), "TIMEOUT!");
    EXPECT_GE(ms, silentMs() - 50);
    EXPECT_LT(ms, silentMs() + 1000);

    EXPECT_EQ(commands->ReadMeasurement(), -1);
    EXPECT_EQ(link.state().StatusText.text(), tcp() ? "TCP-Server-error!" : "Timeout RS232-Line!");
    simulator->clearFaults();
    EXPECT_EQ(commands->ReadMeasurement(), 1) << "a late reply does not spoil the next exchange";
}

TEST_P(Transaction, TruncatedReplyTimesOutInTheDataWait)
{
    simulator->addFault(FaultSpec::forOrder(FaultKind::Truncate, 0x08, 20));
    link.BuildRequest(0x08, 0, nullptr, 0);
    EXPECT_EQ(link.Transact(8), -1);
    EXPECT_EQ(link.state().StatusText.text(), "TIMEOUT!");
}

TEST_P(Transaction, BadHeaderBadDataAndErrorReplies)
{
    struct Case {
        FaultKind kind;
        int arg;
        const char* text;
    };
    const Case cases[] = {
        {FaultKind::HeaderCrc, 0, "ATTENTION! RECEIVED HEADER FRAME IS INCORRECT!"},
        {FaultKind::DataCrc, 0, "ATTENTION! RECEIVED DATA FRAME IS INCORRECT!"},
        {FaultKind::Error, 1, "INVALIDE ORDER NUMBER!"},
        {FaultKind::Error, 2, "COMM ERROR! YOU MAY REDUCE BAUDRATE!"},
    };
    for (const Case& c : cases) {
        simulator->clearFaults();
        simulator->addFault(FaultSpec::forOrder(c.kind, 0x08, c.arg));
        link.BuildRequest(0x08, 0, nullptr, 0);
        EXPECT_EQ(link.Transact(8), -1) << c.text;
        EXPECT_EQ(link.state().StatusText.text(), QString::fromLatin1(c.text));
    }
    simulator->clearFaults();
    link.BuildRequest(0x77, 0, nullptr, 0);
    EXPECT_EQ(link.Transact(8), -1);
    EXPECT_EQ(link.state().StatusText.text(), "INVALIDE ORDER NUMBER!") << "the sensor does not know order 0x77";
    EXPECT_EQ(commands->ReadMeasurement(), 1);
}

TEST_P(Transaction, StopRequestEndsAWaitAtOnce)
{
    simulator->addFault(FaultSpec::forOrder(FaultKind::Drop, 0x08));
    link.BuildRequest(0x08, 0, nullptr, 0);
    link.state().StatusText.set("waiting");
    QTimer::singleShot(150, [&] { link.state().StopRequest = 1; });
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(link.Transact(8), -1);
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_EQ(link.state().StatusText.text(), "waiting");
    link.state().StopRequest = 0;
}

TEST_P(Transaction, WrappersFailWithTheirTransportsText)
{
    simulator->addFault(FaultSpec::forOrder(FaultKind::Error, 0x06, 2));
    simulator->addFault(FaultSpec::forOrder(FaultKind::Error, 0xB4, 2));
    QStringList shown;
    QObject::connect(&link, &link::Link::statusShown, [&](const QString& s) { shown << s; });
    EXPECT_EQ(commands->TeachSetpoint(), -1);
    EXPECT_EQ(shown.last(), tcp() ? "Teach-Error:Timeout TCP-Server-error!" : "Teach-Error:Timeout RS232-Line!");
    EXPECT_EQ(commands->EraseXflashPage(0x1200), -1);
    EXPECT_EQ(shown.last(), tcp() ? "Erase-Error:Timeout TCP-Server-error!" : "Erase-Error:Timeout RS232-Line!");
    EXPECT_EQ(commands->ResetOutputs(), 0);
    EXPECT_EQ(shown.last(), "RESET analog/digital output ... -> Ok!");
}

TEST_P(Transaction, XflashRoundTrip)
{
    std::vector<uint8_t> page(512);
    for (std::size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<uint8_t>(i * 3);
    EXPECT_EQ(commands->EraseXflashPage(0x1300), 0);
    EXPECT_EQ(commands->WriteXflash(0x1300, page.data(), 512), 1);
    EXPECT_EQ(commands->ReadXflash(0x1300, 512), 1);
    EXPECT_TRUE(std::equal(page.begin(), page.end(), data.XflashBuffer.begin()));
}

INSTANTIATE_TEST_SUITE_P(Lines, Transaction, ::testing::Values(Transport::Tcp, Transport::Pty), transportName);

namespace {

/// Starts `simulator` on a free loopback port and points `link` at it (not yet connected).
void serveOverTcp(sim::Simulator& simulator, link::Link& link)
{
    QString error;
    ASSERT_TRUE(simulator.init(&error)) << error.toStdString();
    ASSERT_TRUE(simulator.listenTcp(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
    auto& st = link.state();
    st.CommType = link::kCommTcp;
    st.IpAddress = "127.0.0.1";
    st.TcpPort = simulator.tcpPort();
}

} // namespace

TEST(TcpLink, ServerClosingTheConnection)
{
    sim::Simulator simulator;
    link::Link link;
    ASSERT_NO_FATAL_FAILURE(serveOverTcp(simulator, link));
    auto& st = link.state();
    ASSERT_EQ(link.ConnectTcp(), 1);
    EXPECT_EQ(st.StatusText.text(), "TCP-server-connect successful!\n");
    EXPECT_NE(st.TcpHandle, 0u);

    bool closedSignal = false;
    QString textAtClose;
    QObject::connect(&link, &link::Link::serverClosed, [&] {
        closedSignal = true;
        textAtClose = st.StatusText.text(); // the wait's own time-out replaces it later
    });
    simulator.addFault(FaultSpec::forOrder(FaultKind::Close, 0x05));
    link.BuildRequest(0x05, 0, nullptr, 0);
    EXPECT_EQ(link.Transact(8), -1);
    EXPECT_TRUE(closedSignal);
    EXPECT_EQ(textAtClose, "SERVER HAS CLOSED CONNECTION!");
    EXPECT_EQ(st.TcpConnected, 0);
    EXPECT_EQ(st.TcpHandle, 0u);

    // Until the user connects again, transactions time out.
    simulator.clearFaults();
    link.BuildRequest(0x05, 0, nullptr, 0);
    EXPECT_EQ(link.Transact(8), -1);
    EXPECT_EQ(st.StatusText.text(), "TIMEOUT!");
    ASSERT_EQ(link.ConnectTcp(), 1);
    link.BuildRequest(0x05, 0, nullptr, 0);
    EXPECT_EQ(link.Transact(8), 1);
}

// The two TCP waits, each pinned by a reply just inside its limit (limit - 0.3 s) and one
// just outside it (limit + 0.5 s). Each case has a connection of its own, so that the rest
// of a late reply cannot land in the next exchange.
TEST(TcpLink, HeaderAndDataWaitLimitsAreTwoSeconds)
{
    sim::Simulator simulator;
    link::Link link;
    ASSERT_NO_FATAL_FAILURE(serveOverTcp(simulator, link));
    auto& st = link.state();

    struct Case {
        const char* name;
        int delayMs; ///< before the first byte of the reply
        int pauseMs; ///< 0: the reply in one piece; else in two pieces, this far apart
        int result;
    };
    // A measurement reply in two pieces: the header and part of the data, then the rest.
    // Its data wait starts at 1.0 s, so data complete at 2.7 s are still in time.
    const Case cases[] = {
        {"header in time", 1700, 0, 1},
        {"data in time", 1000, 1700, 1},
        {"data late", 1000, 2500, -1},
        {"header late", 2500, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(link.ConnectTcp(), 1);
        simulator.clearFaults();
        simulator.addFault(FaultSpec::forOrder(FaultKind::Delay, 0x08, c.delayMs));
        if (c.pauseMs > 0)
            simulator.addFault(FaultSpec::forOrder(FaultKind::Split, 0x08, 2, c.pauseMs));
        link.BuildRequest(0x08, 0, nullptr, 0);
        EXPECT_EQ(link.Transact(8), c.result);
        if (c.result == -1) {
            EXPECT_EQ(st.StatusText.text(), "TIMEOUT!");
        }
    }
}

TEST(TcpLink, ConnectErrorsAndReconnect)
{
    link::Link link;
    auto& st = link.state();
    st.CommType = link::kCommTcp;
    QStringList log;
    QObject::connect(&link, &link::Link::logAppended, [&](const QString& s) { log << s; });

    // A port nobody listens on: the connection is refused.
    sim::Simulator simulator;
    QString error;
    ASSERT_TRUE(simulator.init(&error));
    ASSERT_TRUE(simulator.listenTcp(QHostAddress::LocalHost, 0, &error));
    const quint16 port = simulator.tcpPort();
    st.IpAddress = "127.0.0.1";
    st.TcpPort = test::releasedTcpPort();
    EXPECT_EQ(link.ConnectTcp(), 0);
    EXPECT_EQ(st.StatusText.text(), "FailedToConnect\n");
    EXPECT_EQ(log.last(), "FailedToConnect\n");

    st.IpAddress = "";
    EXPECT_EQ(link.ConnectTcp(), 0);
    EXPECT_EQ(st.StatusText.text(), "InvalidParameter\n");

    st.IpAddress = "127.0.0.1";
    st.TcpPort = port;
    ASSERT_EQ(link.ConnectTcp(), 1);
    const uint32_t first = st.TcpHandle;
    ASSERT_EQ(link.ConnectTcp(), 1) << "connecting while connected first disconnects";
    EXPECT_NE(st.TcpHandle, first);
    link.BuildRequest(0x05, 0, nullptr, 0);
    EXPECT_EQ(link.Transact(8), 1);
}

TEST(TcpLink, ReceivePathAppendsPiecesAndNeverOverflows)
{
    link::Link link;
    auto& st = link.state();
    QByteArray five(5, 'a'), eleven(11, 'b');
    QBuffer a(&five), b(&eleven);
    a.open(QIODevice::ReadOnly);
    b.open(QIODevice::ReadOnly);
    st.RxCount = 0;
    link.receiveInto(a);
    link.receiveInto(b);
    EXPECT_EQ(st.RxCount, 16u);
    EXPECT_EQ(link.ReceiveBuffer()[4], 'a');
    EXPECT_EQ(link.ReceiveBuffer()[5], 'b');

    QByteArray big(5000, 'c');
    QBuffer c(&big);
    c.open(QIODevice::ReadOnly);
    EXPECT_EQ(link.receiveInto(c), 4096 - 16);
    EXPECT_EQ(st.RxCount, 4096u);
    EXPECT_EQ(link.receiveInto(c), 0) << "a full buffer takes nothing more";
    EXPECT_EQ(c.bytesAvailable(), 5000 - (4096 - 16));
}
