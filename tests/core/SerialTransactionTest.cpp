// The transaction on the serial line, driven through an in-memory line: replies in
// pieces, time-outs, line errors, error replies, stop requests and refused nesting.
#include "LinkFixture.h"
#include "link/Crc8.h"
#include "link/SerialLine.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kvox;
using kvox::test::frame;

class SerialTransaction : public test::SerialLinkFixture {};

TEST_F(SerialTransaction, OpenComPortReportsAndLogs)
{
    EXPECT_EQ(line->openedBaud, 115200);
    EXPECT_EQ(link->state().ComPortOpen, 1);
    EXPECT_EQ(link->state().StatusText.text(), "RS232 open-com-port: successful!\n");

    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {{-6, "No serial port found"}, {-7, "Cannot open port"}, {-99, "Timeout"},
                          {-13, "Invalid parameter"},   {-5, "RS-232 error!"}};
    for (const Case& c : cases) {
        shown.clear();
        log.clear();
        line->openResult = c.code;
        EXPECT_EQ(link->OpenComPort(3, 7), c.code);
        EXPECT_EQ(line->openedBaud, 115200) << "index 7 opens at 115200";
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_EQ(shown.first(), QString::fromLatin1(c.text));
        ASSERT_FALSE(log.isEmpty());
        EXPECT_EQ(log.first(), QString::fromLatin1(c.text) + "\n") << "the log line ends with a line break";
    }
    line->openResult = 0;
    link->state().ComDevice.clear();
    link->OpenComPort(3, 1);
    EXPECT_EQ(line->openedBaud, 19200);
#ifndef Q_OS_WIN
    EXPECT_EQ(line->openedDevice, "/dev/ttyS2") << "COM3 is the third serial port";
#endif
}

TEST_F(SerialTransaction, ReplyInPiecesIsAssembled)
{
    const QByteArray reply = frame(0x08, 0, QByteArray(40, '\x11'));
    line->setResponder([&](test::FakeSerialLine& l, const QByteArray&) {
        l.feedLater(reply.left(3), 5);
        l.feedLater(reply.mid(3, 20), 30);
        l.feedLater(reply.mid(23), 60);
    });
    link->BuildRequest(0x08, 0, nullptr, 0);
    EXPECT_EQ(link->Transact(8), 1);
    EXPECT_EQ(link->replyData()[39], 0x11);
    EXPECT_EQ(written().size(), 8u);
}

TEST_F(SerialTransaction, GoodReplyWithoutDataNeedsNoDataWait)
{
    // Length 0 with a data CRC other than 0xAA (the CRC of no data): the empty data part
    // is not checked, so a data wait and check would turn this good reply into a failure.
    QByteArray reply = QByteArray::fromHex("550b000000001200");
    reply[7] = static_cast<char>(link::Crc8(reinterpret_cast<const uint8_t*>(reply.constData()), 0, 7));
    answerWith(reply);
    link->BuildRequest(0x0B, 0, nullptr, 0);
    link->state().StatusText.set("RESET analog/digital output ...");
    EXPECT_EQ(link->Transact(8), 1);
    EXPECT_EQ(link->LastRequest().dataCrc, 0x12);
    EXPECT_EQ(link->state().StatusText.text(), "RESET analog/digital output ...");
}

TEST_F(SerialTransaction, SilentSensorTimesOutAfterPollAndPortRead)
{
    link->BuildRequest(0x05, 0, nullptr, 0);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(link->Transact(8), -1);
    const qint64 ms = t.elapsed();
    EXPECT_EQ(link->state().StatusText.text(), "TIMEOUT!");
    // 1.5 s of polling, then the port read waits its own 1.5 s for the missing bytes.
    EXPECT_GE(ms, 2900);
    EXPECT_LT(ms, 4500);
}

TEST_F(SerialTransaction, LineErrorsAppendTheirSuffixes)
{
    struct Case {
        uint16_t bits;
        bool reply;
        const char* expected;
    };
    const Case cases[] = {
        {link::kLineParity, true, "TEACH new setpoint value ... COMM ERROR: PARITY!"},
        {link::kLineFraming, true, "TEACH new setpoint value ... COMM ERROR: FRAMING!"},
        {link::kLineInputLost, true, "TEACH new setpoint value ... COMM ERROR: INPUT LOST!"},
        {0x0002, true, "TEACH new setpoint value ..."}, // other bits: no text, failure all the same
        {link::kLineParity, false, "TIMEOUT! COMM ERROR: PARITY!"},
        // All three after the announcement: the first 71 characters are kept.
        {link::kLineInputLost | link::kLineParity | link::kLineFraming, true,
         "TEACH new setpoint value ... COMM ERROR: INPUT LOST! COMM ERROR: PARITY"},
    };
    for (const Case& c : cases) {
        line->setResponder([&](test::FakeSerialLine& l, const QByteArray&) {
            l.injectLineErrors(c.bits);
            if (c.reply)
                l.feed(frame(0x06, 77));
        });
        link->BuildRequest(0x06, 0, nullptr, 0);
        link->state().StatusText.set("TEACH new setpoint value ...");
        EXPECT_EQ(link->Transact(8), -1) << c.expected;
        EXPECT_EQ(link->state().StatusText.text(), QString::fromLatin1(c.expected));
        EXPECT_LE(link->state().StatusText.text().size(), 71);
    }
}

TEST_F(SerialTransaction, ErrorRepliesAreFailuresAndTheirDataAreNotRead)
{
    struct Case {
        uint16_t code;
        const char* expected;
    };
    const Case cases[] = {{1, "INVALIDE ORDER NUMBER!"}, {2, "COMM ERROR! YOU MAY REDUCE BAUDRATE!"}, {7, "before"}};
    for (const Case& c : cases) {
        // The error reply announces data; they stay in the queue.
        answerWith(frame(0, c.code, QByteArray(4, 'x')));
        link->BuildRequest(0x33, 0, nullptr, 0);
        link->state().StatusText.set("before");
        EXPECT_EQ(link->Transact(8), -1);
        EXPECT_EQ(link->state().StatusText.text(), QString::fromLatin1(c.expected));
        EXPECT_EQ(line->inputQueueLength(), 4) << "announced data of an error reply are not read";
    }
}

// Each wait is pinned by a reply just inside its limit (limit - 0.3 s) and one just outside
// (limit + 0.5 s). Bytes that miss the 1.5 s poll still arrive within the port read's own
// 1.5 s and are read, but the exchange has timed out all the same.
TEST_F(SerialTransaction, HeaderWaitLimitIsOnePointFiveSeconds)
{
    struct Case {
        int replyMs;
        int result;
    };
    for (const Case c : {Case{1200, 1}, Case{2000, -1}}) {
        SCOPED_TRACE(c.replyMs);
        line->setResponder([&](test::FakeSerialLine& l, const QByteArray&) { l.feedLater(frame(0x0B, 0), c.replyMs); });
        link->BuildRequest(0x0B, 0, nullptr, 0);
        link->state().StatusText.set("before");
        EXPECT_EQ(link->Transact(8), c.result);
        EXPECT_EQ(link->state().StatusText.text(), c.result == 1 ? "before" : "TIMEOUT!");
        EXPECT_EQ(line->inputQueueLength(), 0) << "the port read took the late header";
    }
}

TEST_F(SerialTransaction, PortReadWaitsItsOwnLimitForMissingBytes)
{
    // After the 1.5 s poll the port read waits up to 1.5 s more: a header at 2.7 s is
    // still taken by it; one at 3.5 s comes after the exchange has given up.
    struct Case {
        int replyMs;
        bool arrivedBeforeTheEnd;
    };
    for (const Case c : {Case{2700, true}, Case{3500, false}}) {
        SCOPED_TRACE(c.replyMs);
        bool arrived = false;
        line->setResponder([&](test::FakeSerialLine& l, const QByteArray&) {
            QTimer::singleShot(c.replyMs, Qt::PreciseTimer, &l, [&] {
                arrived = true;
                l.feed(frame(0x0B, 0));
            });
        });
        link->BuildRequest(0x0B, 0, nullptr, 0);
        EXPECT_EQ(link->Transact(8), -1);
        EXPECT_EQ(link->state().StatusText.text(), "TIMEOUT!");
        EXPECT_EQ(arrived, c.arrivedBeforeTheEnd);
        if (!arrived) { // let the late reply land before the next case's request flushes
            QDeadlineTimer deadline(5000);
            while (!arrived && !deadline.hasExpired())
                link->waitForEvents(deadline);
        }
    }
}

TEST_F(SerialTransaction, DataWaitLimitCountsFromTheDataWaitsStart)
{
    // The header comes at 1.0 s; data 1.2 s later (2.2 s after the request) are in time,
    // data 2.0 s later are not.
    const QByteArray reply = frame(0x09, 0, QByteArray(512, '\x22'));
    struct Case {
        int dataMs;
        int result;
    };
    for (const Case c : {Case{2200, 1}, Case{3000, -1}}) {
        SCOPED_TRACE(c.dataMs);
        line->setResponder([&](test::FakeSerialLine& l, const QByteArray&) {
            l.feedLater(reply.left(8), 1000);
            l.feedLater(reply.mid(8), c.dataMs);
        });
        link->BuildRequest(0x09, 0, nullptr, 0);
        EXPECT_EQ(link->Transact(8), c.result);
        if (c.result == 1) {
            EXPECT_EQ(link->replyData()[511], 0x22);
        } else {
            EXPECT_EQ(link->state().StatusText.text(), "TIMEOUT!");
        }
    }
}

TEST_F(SerialTransaction, StopRequestEndsTheWaitAndKeepsStatusText)
{
    link->BuildRequest(0x08, 0, nullptr, 0);
    link->state().StatusText.set("announcement");
    QTimer::singleShot(100, [&] { link->state().StopRequest = 1; });
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(link->Transact(8), -1);
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_EQ(link->state().StatusText.text(), "announcement");

    // While it stays 1, every further transaction ends the same way, even with a reply.
    answerWith(frame(0x08, 0, QByteArray(40, 0)));
    link->BuildRequest(0x08, 0, nullptr, 0);
    EXPECT_EQ(link->Transact(8), -1);
    link->state().StopRequest = 0;
    link->BuildRequest(0x08, 0, nullptr, 0);
    EXPECT_EQ(link->Transact(8), 1);
}

TEST_F(SerialTransaction, NestedTransactionIsRefusedWithoutTouchingTheLine)
{
    const QByteArray reply = frame(0x08, 0, QByteArray(40, '\x05'));
    line->setResponder([&](test::FakeSerialLine& l, const QByteArray&) { l.feedLater(reply, 100); });
    int nested = 0;
    QString nestedText;
    std::vector<uint8_t> sendBefore, sendAfter;
    QTimer::singleShot(30, [&] {
        sendBefore.assign(link->SendBuffer().begin(), link->SendBuffer().begin() + 8);
        // A callback inside the wait that tries a second exchange.
        nested = link->Transact(8);
        nestedText = link->state().StatusText.text();
        // Reopening or connecting from inside the wait is refused too.
        EXPECT_EQ(link->OpenComPort(1, 4), link::kSerialNotOpen);
        EXPECT_EQ(link->ConnectTcp(), 0);
        EXPECT_EQ(link->state().ComPortOpen, 1) << "the waiting exchange keeps its line";
        sendAfter.assign(link->SendBuffer().begin(), link->SendBuffer().begin() + 8);
    });
    link->BuildRequest(0x08, 0, nullptr, 0);
    EXPECT_EQ(link->Transact(8), 1);
    EXPECT_EQ(nested, -1);
    EXPECT_EQ(nestedText, QString::fromLatin1(link::kLineBusyText));
    EXPECT_EQ(sendBefore, sendAfter);
    EXPECT_EQ(written().size(), 8u) << "the nested call wrote nothing";
    EXPECT_EQ(link->replyData()[0], 0x05);
}

TEST_F(SerialTransaction, PortNotOpenRunsIntoTheTimeout)
{
    link->CloseCom();
    link->state().RxCount = 100; // stale count from an earlier reply
    link->BuildRequest(0x05, 0, nullptr, 0);
    EXPECT_EQ(link->Transact(8), -1);
    EXPECT_EQ(link->state().StatusText.text(), "TIMEOUT!");
    EXPECT_TRUE(written().empty());
}
