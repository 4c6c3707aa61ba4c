// The transaction against the simulator over real lines: TCP on loopback and a serial
// line on a pseudo-terminal, for good replies, replies in pieces, a silent sensor,
// bad headers and data, error replies, the stop request and a server that closes.
#include "FaultPlan.h"
#include "FreePort.h"
#include "QtPrinters.h"
#include "Sanitizers.h"
#include "Simulator.h"
#include "WindowsSkip.h"
#include "link/Commands.h"
#include "link/Link.h"
#include "link/Orders.h"
#include "util/ProcessStats.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>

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
            KVOX_SKIP_ON_WINDOWS(test::kNoPseudoTerminalOnWindows);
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

TEST_P(Transaction, TriggerFramesBeforeTheReplyAreSetAsideNotTakenAsTheAnswer)
{
    // A sensor left in the triggered mode sends trigger frames (param 7, data 0xEE...)
    // between a request and its reply: the reply is what the request asked for.
    simulator->model().pinObject(2000, 3000);
    simulator->model().setNoise(false);
    simulator->addFault(FaultSpec::forOrder(FaultKind::TriggerFirst, 0x08, 2));
    simulator->addFault(FaultSpec::forOrder(FaultKind::TriggerFirst, 0x05, 1));
    simulator->addFault(FaultSpec::forOrder(FaultKind::TriggerFirst, 0x02, 3));
    simulator->addFault(FaultSpec::forOrder(FaultKind::TriggerFirst, 0x07, 1));
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(commands->ReadMeasurement(), 1) << link.failureReason().toStdString();
        EXPECT_EQ(data.MeasurementValues.ELeft, 2000) << i;
        EXPECT_EQ(data.MeasurementValues.ERight, 3000) << i;
        EXPECT_EQ(link.LastRequest().order, 0x08);
    }
    EXPECT_EQ(commands->EchoCheck(), 1);
    EXPECT_EQ(data.SerialNumber, 1234) << "not the trigger frame's param";
    ASSERT_EQ(commands->readParameterFrame(false), 1);
    EXPECT_EQ(data.ParameterRecord[measure::kRs232Mode], simulator->model().ram()[measure::kRs232Mode]);
    EXPECT_EQ(commands->ReadFirmwareInfo(), 72);
    EXPECT_TRUE(data.FirmwareIdText.startsWith("K-VOX-DX")) << data.FirmwareIdText.toStdString();

    // Every trigger frame is kept whole for the recorder: 5 x 2 + 1 + 3 + 1 frames of 28 bytes.
    const QByteArray aside = link.setAside();
    ASSERT_EQ(aside.size(), 15 * 28);
    for (qsizetype at = 0; at < aside.size(); at += 28) {
        const auto* p = reinterpret_cast<const uint8_t*>(aside.constData()) + at;
        EXPECT_EQ(link::checkHeaderBytes(p), link::HeaderCheck::Good);
        EXPECT_EQ(p[1], link::kOrderTriggerFrame);
        EXPECT_EQ(p[8], sim::kTriggerFirstByte);
    }
}

TEST_P(Transaction, AFrameOfAnotherOrderIsNotTheAnswerButAnErrorReplyIs)
{
    // A reply to 0x0A may carry another order (its reader then fits nothing): kept.
    simulator->addFault(FaultSpec::forOrder(FaultKind::TriggerFirst, 0x0A, 1));
    EXPECT_EQ(commands->ReadHardwareInfo(), 1);
    EXPECT_EQ(link.LastRequest().order, 0x0A) << "the trigger frame was passed over";
    // Trigger frames only, no reply: the wait runs out within its one limit.
    simulator->clearFaults();
    simulator->addFault(FaultSpec::forOrder(FaultKind::TriggerFirst, 0x08, 3));
    simulator->addFault(FaultSpec::forOrder(FaultKind::Truncate, 0x08, 0)); // the reply itself never comes
    link.BuildRequest(0x08, 0, nullptr, 0);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(link.Transact(8), -1);
    EXPECT_LT(t.elapsed(), silentMs() + 1000);
    EXPECT_EQ(link.state().StatusText.text(), "TIMEOUT!");
    EXPECT_EQ(link.lastEnd(), link::TransactEnd::TimedOut);
    EXPECT_TRUE(link.failureReason().contains("3 frames of other orders passed over"))
        << link.failureReason().toStdString();
    // An error reply behind a trigger frame is still the sensor's answer.
    simulator->clearFaults();
    simulator->addFault(FaultSpec::forOrder(FaultKind::Error, 0x08, 1));
    simulator->addFault(FaultSpec::forOrder(FaultKind::TriggerFirst, 0x08, 1));
    link.BuildRequest(0x08, 0, nullptr, 0);
    EXPECT_EQ(link.Transact(8), -1);
    EXPECT_EQ(link.state().StatusText.text(), "INVALIDE ORDER NUMBER!");
}

TEST_P(Transaction, AReplyShorterThanItsOrdersFixedCountFails)
{
    struct Case {
        uint8_t order;
        std::function<int()> call;
        int failure;
        int needed;
    };
    const Case cases[] = {
        {0x08, [&] { return commands->ReadMeasurement(); }, -1, 40},
        {0x09, [&] { return commands->ReadVideo(0); }, -1, 512},
        {0x02, [&] { return commands->readParameterFrame(false); }, -1, 56},
        {0x0A, [&] { return commands->ReadHardwareInfo(); }, 0, 36},
        {0x18, [&] { return commands->ReadCalibrationPage(data.XflashBuffer.data(), 28); }, -1, 28},
        {0xB8, [&] { return commands->ReadXflash(0x1200, 512); }, 0, 512},
    };
    for (const Case& c : cases) {
        simulator->clearFaults();
        simulator->addFault(FaultSpec::forOrder(FaultKind::Short, c.order, 12));
        data.MeasurementValues = {};
        EXPECT_EQ(c.call(), c.failure) << int(c.order);
        EXPECT_EQ(link.lastEnd(), link::TransactEnd::ShortReply) << int(c.order);
        EXPECT_EQ(link.failureReason(), QStringLiteral("reply carries 12 data bytes, %1 expected").arg(c.needed))
            << int(c.order);
    }
    EXPECT_EQ(data.MeasurementValues.ELeft, 0) << "a short reply is never copied";
    simulator->clearFaults();
    simulator->addFault(FaultSpec::forOrder(FaultKind::Short, 0x08, 39));
    link.BuildRequest(0x08, 0, nullptr, 0);
    EXPECT_EQ(link.Transact(8), -1);
    EXPECT_EQ(link.state().StatusText.text(), QString::fromLatin1(link::kShortReplyText));
    simulator->clearFaults();
    EXPECT_EQ(commands->ReadMeasurement(), 1);
}

// Each exchange starts on a clear receive buffer: behind the bytes of its own reply there
// is nothing of a longer reply before it (the buffer is cleared only as far as replies wrote).
TEST_P(Transaction, NoByteOfAnEarlierLongerReplyStaysBehindAReply)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<int()> call;
        int result;
        std::size_t replyEnd; ///< header and data bytes of this exchange's reply
    };
    const Case cases[] = {
        {"echo, no data", [] {}, [&] { return commands->EchoCheck(); }, 1, 8},
        {"measurement", [] {}, [&] { return commands->ReadMeasurement(); }, 1, 48},
        {"short measurement", [&] { simulator->addFault(FaultSpec::forOrder(FaultKind::Short, 0x08, 12)); },
         [&] { return commands->ReadMeasurement(); }, -1, 20},
        {"measurement behind a trigger frame",
         [&] { simulator->addFault(FaultSpec::forOrder(FaultKind::TriggerFirst, 0x08, 1)); },
         [&] { return commands->ReadMeasurement(); }, 1, 48},
    };
    const auto zeroFrom = [&](std::size_t from) {
        const auto& b = link.ReceiveBuffer();
        return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), [](uint8_t v) { return v == 0; });
    };
    for (const Case& c : cases) {
        simulator->clearFaults();
        ASSERT_EQ(commands->ReadVideo(0), 1) << c.name;
        ASSERT_FALSE(zeroFrom(c.replyEnd)) << c.name << ": the video reply wrote beyond this reply's end";
        c.prepare();
        EXPECT_EQ(c.call(), c.result) << c.name;
        EXPECT_TRUE(zeroFrom(c.replyEnd)) << c.name;
    }
}

TEST_P(Transaction, ASilentEchoSaysTheWaitRanOutInItsTransportsWords)
{
    simulator->addFault(FaultSpec::forOrder(FaultKind::Drop, 0x05));
    EXPECT_EQ(commands->EchoCheck(), 0);
    EXPECT_EQ(link.state().StatusText.text(),
              tcp() ? "Echo-Check-Error:Timeout TCP-Server-error!" : "Echo-Check-Error:Timeout RS232-Line!");
    simulator->clearFaults();
    simulator->addFault(FaultSpec::forOrder(FaultKind::HeaderCrc, 0x05));
    EXPECT_EQ(commands->EchoCheck(), 0);
    EXPECT_EQ(link.state().StatusText.text(), "read error - not sync byte 0x55!");
    simulator->clearFaults();
    simulator->addFault(FaultSpec::forOrder(FaultKind::Error, 0x0A, 1));
    EXPECT_EQ(commands->ReadHardwareInfo(), 0);
    EXPECT_EQ(link.state().StatusText.text(), tcp() ? "Timeout-TCP-Server..." : "Timeout-RS-232...");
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

/// Connects `link` to a plain server of the test's own on loopback; `peer` is the server's
/// end of the connection.
void connectToPeer(QTcpServer& server, link::Link& link, QTcpSocket*& peer)
{
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    auto& st = link.state();
    st.CommType = link::kCommTcp;
    st.IpAddress = QStringLiteral("127.0.0.1");
    st.TcpPort = server.serverPort();
    ASSERT_EQ(link.ConnectTcp(), 1);
    // The connect's own wait has usually seen the connection already.
    ASSERT_TRUE(server.hasPendingConnections() || server.waitForNewConnection(5000));
    peer = server.nextPendingConnection();
    ASSERT_NE(peer, nullptr);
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

TEST(TcpLink, ServerClosingWhileIdleIsNoticedAtOnce)
{
    // No exchange waits: the end of the connection still shows as soon as the event loop
    // runs, with the system's text and the connection's state cleared.
    QTcpServer server;
    link::Link link;
    QTcpSocket* peer = nullptr;
    ASSERT_NO_FATAL_FAILURE(connectToPeer(server, link, peer));
    auto& st = link.state();
    int closed = 0;
    QObject::connect(&link, &link::Link::serverClosed, [&] { ++closed; });

    // Some unasked bytes first, then the close: both are read, the close reported once.
    peer->write(QByteArray(100, 'x'));
    peer->flush();
    peer->disconnectFromHost();
    QElapsedTimer t;
    t.start();
    while (closed == 0 && t.elapsed() < 5000)
        link.delayWithEvents(10);
    link.delayWithEvents(50);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(st.StatusText.text(), "SERVER HAS CLOSED CONNECTION!");
    EXPECT_EQ(st.TcpConnected, 0);
    EXPECT_EQ(st.TcpHandle, 0u);
    EXPECT_EQ(link.discardedBytes(), 100u);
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
    // The error's name, then the address and the system's reason.
    const QString refused = QStringLiteral("FailedToConnect - 127.0.0.1:%1: connection refused\n").arg(st.TcpPort);
    EXPECT_EQ(st.StatusText.text(), refused);
    EXPECT_EQ(log.last(), refused);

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

TEST(TcpLink, UnaskedInputWhileIdleIsReadAndDiscarded)
{
    // A peer that streams while no exchange waits: a flood of sync bytes with trigger
    // frames among them. The program reads and discards it (memory stays flat), counts
    // what was no trigger frame in the connection log, and the next exchange works.
    QTcpServer server;
    link::Link link;
    QStringList log;
    QObject::connect(&link, &link::Link::logAppended, [&](const QString& s) { log << s; });
    QTcpSocket* peer = nullptr;
    ASSERT_NO_FATAL_FAILURE(connectToPeer(server, link, peer));

    // 64 KiB blocks: 64 trigger frames (28 bytes each) and the rest 0x55.
    QByteArray block(65536, char(link::kSync));
    constexpr int kFramesPerBlock = 64;
    std::vector<uint8_t> data(20, 0x11);
    for (int i = 0; i < kFramesPerBlock; ++i)
        link::encodeFrame(reinterpret_cast<uint8_t*>(block.data()) + i * 1000, link::kOrderTriggerFrame,
                          static_cast<uint16_t>(i), data.data(), 20);
    constexpr int kBlocks = 512; // 32 MiB
    const double before = util::residentMb();
    int sent = 0;
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&] {
        while (sent < kBlocks && peer->bytesToWrite() < 256 * 1024) {
            peer->write(block);
            ++sent;
        }
    });
    pump.start(1);
    const uint64_t total = uint64_t{kBlocks} * static_cast<uint64_t>(block.size());
    QElapsedTimer t;
    t.start();
    double peak = before;
    while (link.discardedBytes() < total && t.elapsed() < 60000) {
        link.delayWithEvents(20);
        peak = std::max(peak, util::residentMb());
    }
    pump.stop();
    EXPECT_EQ(link.discardedBytes(), total);
    // Trigger frames are known, everything else is counted; the last bytes may still be
    // held as the start of a header that has not come whole.
    const uint64_t unknown = total - uint64_t{kBlocks} * kFramesPerBlock * 28;
    EXPECT_LE(link.discardedUnknownBytes(), unknown);
    EXPECT_GE(link.discardedUnknownBytes() + link::kHeaderSize, unknown);
    std::cout << "[ figures  ] idle TCP flood of " << total / (1024 * 1024) << " MiB: resident size grew by "
              << peak - before << " MiB\n";
    if (kvox::test::kResidentSizeIsMeaningful) {
        EXPECT_LT(peak - before, 12.0) << "the flood piled up in memory";
    }
    link.delayWithEvents(1100);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().endsWith(QStringLiteral(" bytes received unasked (no trigger frames) and discarded\n")))
        << log.last().toStdString();

    // The line still works: the peer answers an echo.
    QObject::connect(peer, &QTcpSocket::readyRead, [&] {
        peer->readAll();
        uint8_t reply[8];
        link::encodeFrame(reply, 0x05, 99, nullptr, 0);
        peer->write(reinterpret_cast<const char*>(reply), 8);
    });
    link.BuildRequest(0x05, 0, nullptr, 0);
    EXPECT_EQ(link.Transact(8), 1) << link.failureReason().toStdString();
    EXPECT_EQ(link.LastRequest().param, 99);
}
