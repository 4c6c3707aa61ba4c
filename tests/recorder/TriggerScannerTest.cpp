// Trigger frames found among what a line may deliver: every good frame once, whatever
// lies between them, in one piece or byte by byte.
#include "recorder/TriggerScanner.h"
#include "QtPrinters.h"
#include "link/Crc8.h"
#include "link/Frame.h"
#include "link/Orders.h"

#include <gtest/gtest.h>

namespace {

using namespace kvox;
using recorder::TriggerScanner;

// Data byte i is param * 7 + i, truncated to a byte, and encodeFrame writes the header of
// kHeaderSize bytes before the data.
QByteArray frameBytes(uint8_t order, uint16_t param, int length)
{
    QByteArray data(length, '\0');
    for (int i = 0; i < length; ++i)
        data[i] = static_cast<char>(param * 7 + i);
    QByteArray out(static_cast<qsizetype>(link::kHeaderSize) + length, '\0');
    link::encodeFrame(reinterpret_cast<uint8_t*>(out.data()), order, param,
                      reinterpret_cast<const uint8_t*>(data.constData()), static_cast<uint16_t>(length));
    return out;
}

QByteArray trigger(uint16_t param)
{
    // Trigger frames carry 20 data bytes, which scan() checks for every frame it finds.
    return frameBytes(link::kOrderTriggerFrame, param, 20);
}

QByteArray badDataCrc(uint16_t param)
{
    QByteArray f = trigger(param);
    // Byte 6 is changed and byte 7 is rewritten from link::Crc8, so the scanner counts the frame
    // as bad data rather than as a bad header.
    f[6] = static_cast<char>(f[6] ^ 0x5A);
    f[7] = static_cast<char>(link::Crc8(reinterpret_cast<const uint8_t*>(f.constData()), 0, 7));
    return f;
}

QByteArray badHeaderCrc(uint16_t param)
{
    QByteArray f = trigger(param);
    // Flipping the low bit of byte 7 alone breaks the header check.
    f[7] = static_cast<char>(f[7] ^ 0x01);
    return f;
}

/// Feeds `stream` in pieces of `piece` bytes and collects the params of the frames found.
std::vector<uint16_t> scan(const QByteArray& stream, qsizetype piece, TriggerScanner& s, double now = 0.0)
{
    std::vector<uint16_t> found;
    for (qsizetype at = 0; at < stream.size(); at += piece) {
        s.append(stream.constData() + at, std::min(piece, stream.size() - at));
        // All frames found so far are drained after each piece, before the next piece is appended.
        while (s.next(now) == TriggerScanner::Result::Frame) {
            found.push_back(s.header().param);
            EXPECT_EQ(s.dataLength(), 20u);
            EXPECT_EQ(static_cast<uint8_t>(s.data()[0]), static_cast<uint8_t>(s.header().param * 7));
        }
    }
    return found;
}

TEST(TriggerScanner, EveryGoodFrameOnceWhateverLiesBetween)
{
    const QByteArray garbage = QByteArray::fromHex("55125500ff55aa551212345555");
    struct Case {
        const char* name;
        QByteArray stream;
        std::vector<uint16_t> expected;
    };
    const Case cases[] = {
        {"good frames", trigger(1) + trigger(2) + trigger(3), {1, 2, 3}},
        {"length-0 frame", trigger(1) + frameBytes(link::kOrderTriggerFrame, 2, 0) + trigger(3), {1, 3}},
        {"bad data checksum", trigger(1) + badDataCrc(2) + trigger(3), {1, 3}},
        {"bad header checksum", trigger(1) + badHeaderCrc(2) + trigger(3), {1, 3}},
        {"garbage block", trigger(1) + garbage + trigger(2) + garbage + garbage + trigger(3), {1, 2, 3}},
        {"another order", trigger(1) + frameBytes(link::kOrderMeasurement, 0, 40) + trigger(2), {1, 2}},
        {"frame cut short", trigger(1) + trigger(2).left(13) + trigger(3), {1, 3}},
        {"garbage first", garbage + trigger(4), {4}},
    };
    for (const Case& c : cases) {
        // Pieces of 1, 5 and 4096 bytes feed the stream byte by byte, split through headers, and
        // all at once.
        for (const qsizetype piece : {qsizetype(1), qsizetype(5), qsizetype(4096)}) {
            TriggerScanner s;
            EXPECT_EQ(scan(c.stream, piece, s), c.expected) << c.name << ", pieces of " << piece;
        }
    }
}

TEST(TriggerScanner, AFrameWhoseDataDoNotArriveIsGivenUpAfterTheDataWait)
{
    // The data wait is 1.5 s. Twelve bytes of a 28-byte frame arrive at time 10.0, so the deadline
    // becomes 11.5.
    TriggerScanner s(1.5);
    const QByteArray head = trigger(1).left(12);
    s.append(head.constData(), head.size());
    EXPECT_EQ(s.next(10.0), TriggerScanner::Result::NeedMore);
    EXPECT_DOUBLE_EQ(s.waitDeadline(), 11.5);
    EXPECT_EQ(s.next(11.4), TriggerScanner::Result::NeedMore);
    // At the deadline the partial frame is given up and counted as late data, and the deadline
    // goes negative.
    EXPECT_EQ(s.next(11.5), TriggerScanner::Result::NeedMore); // given up: nothing left to wait for
    EXPECT_LT(s.waitDeadline(), 0.0);
    EXPECT_EQ(s.skipped().lateData, 1u);
    const QByteArray next = trigger(2);
    s.append(next.constData(), next.size());
    // After giving up, the scanner still finds the next complete frame.
    ASSERT_EQ(s.next(11.6), TriggerScanner::Result::Frame);
    EXPECT_EQ(s.header().param, 2);
}

TEST(TriggerScanner, CountsWhatItSkipped)
{
    TriggerScanner s;
    const QByteArray stream = QByteArray("xyz") + frameBytes(link::kOrderTriggerFrame, 1, 0) + badDataCrc(2) +
                              frameBytes(link::kOrderEcho, 0, 2) + trigger(3);
    EXPECT_EQ(scan(stream, 4096, s), std::vector<uint16_t>{3});
    EXPECT_EQ(s.skipped().emptyFrames, 1u);
    EXPECT_EQ(s.skipped().badData, 1u);
    EXPECT_EQ(s.skipped().otherOrders, 1u);
    // "xyz", the bad frame after its sync byte (the scan moves on by one byte there), and the
    // echo reply's two data bytes after its skipped header.
    EXPECT_EQ(s.skipped().garbageBytes, 3u + (link::kHeaderSize - 1 + 20) + 2);
    // Nothing is left buffered once the last frame has been taken.
    EXPECT_EQ(s.pending(), 0);
}

} // namespace
