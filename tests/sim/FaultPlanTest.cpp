// Faults: their text form and what they do to a reply.

#include "FaultPlan.h"
#include "SimTestUtil.h"
#include "link/Crc8.h"
#include "link/Orders.h"

#include <gtest/gtest.h>

using namespace kvox::sim;
using kvox::simtest::Bytes;
using kvox::simtest::frame;
using kvox::simtest::frameIsSound;
using kvox::simtest::headerOf;

// One row of the parse table: the text handed to parseFault, then the kind, both arguments,
// request number and order it must yield. In each row exactly one of number and order is set,
// because a fault is aimed either at the nth request ("@3") or at every reply of an order
// ("@order=8").
struct ParseCase {
    const char* text;
    FaultKind kind;
    int arg;
    int arg2;
    std::optional<uint64_t> number;
    std::optional<uint8_t> order;
};

class FaultParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FaultParse, ReadsKindArgumentAndTarget)
{
    const ParseCase& c = GetParam();
    QString error;
    // parseFault returns an empty optional and fills error when it refuses; the assert prints that
    // reason, so a failing row shows why its text was refused.
    const auto f = parseFault(QString::fromLatin1(c.text), &error);
    ASSERT_TRUE(f.has_value()) << c.text << ": " << error.toStdString();
    EXPECT_EQ(f->kind, c.kind) << c.text;
    EXPECT_EQ(f->arg, c.arg) << c.text;
    EXPECT_EQ(f->arg2, c.arg2) << c.text;
    EXPECT_EQ(f->requestNumber, c.number) << c.text;
    EXPECT_EQ(f->order, c.order) << c.text;
}

// The rows show the grammar: a kind, an optional "=arg" or "=arg:arg2", then "@" and either a
// request number or "order=" with a decimal or 0x-hex byte. "split=3@1" expects arg2 20, so a
// split given one number gets 20 as its second; in DeliveryFaultsCombine below, the split's second
// argument comes back as pauseMs.
INSTANTIATE_TEST_SUITE_P(
    FaultPlan, FaultParse,
    ::testing::Values(ParseCase{"drop@3", FaultKind::Drop, 0, 0, 3, std::nullopt},
                      ParseCase{"header-crc@10", FaultKind::HeaderCrc, 0, 0, 10, std::nullopt},
                      ParseCase{"data-crc@order=8", FaultKind::DataCrc, 0, 0, std::nullopt, 8},
                      ParseCase{"error=7@order=0x08", FaultKind::Error, 7, 0, std::nullopt, 8},
                      ParseCase{"split=4:5@2", FaultKind::Split, 4, 5, 2, std::nullopt},
                      ParseCase{"split=3@1", FaultKind::Split, 3, 20, 1, std::nullopt},
                      ParseCase{"truncate=5@order=0xB8", FaultKind::Truncate, 5, 0, std::nullopt, 0xB8},
                      ParseCase{"delay=250@1", FaultKind::Delay, 250, 0, 1, std::nullopt},
                      ParseCase{"close@order=5", FaultKind::Close, 0, 0, std::nullopt, 5},
                      ParseCase{"short=12@order=8", FaultKind::Short, 12, 0, std::nullopt, 8},
                      ParseCase{"trigger-first=2@4", FaultKind::TriggerFirst, 2, 0, 4, std::nullopt}));

class FaultParseError : public ::testing::TestWithParam<const char*> {};

TEST_P(FaultParseError, IsRefusedWithReason)
{
    QString error;
    EXPECT_FALSE(parseFault(QString::fromLatin1(GetParam()), &error).has_value()) << GetParam();
    EXPECT_FALSE(error.isEmpty()) << GetParam();
}

// Each text here must be refused with a non-empty reason: a missing, empty, zero or negative
// target; an unknown kind; a kind that needs an argument given none ("error@1", "short@1") or one
// that takes none given one ("drop=3@1"); a split into one piece; non-numeric, negative or too
// large values such as order 0x100, short=4089 and trigger-first=0.
INSTANTIATE_TEST_SUITE_P(FaultPlan, FaultParseError,
                         ::testing::Values("drop", "drop@0", "drop@", "bogus@1", "error@1", "drop=3@1", "split=1@1",
                                           "split=2:x@1", "delay=-5@1", "error=70000@1", "drop@order=0x100",
                                           "truncate=x@1", "drop@order=", "close@-1", "short@1", "short=4089@1",
                                           "trigger-first=0@1", "trigger-first@1"));

// Four faults aimed at different replies. Each apply call passes the request's running number and
// the reply's order, and only a fault whose target matches may change the bytes.
TEST(FaultPlan, ChangesOnlyMatchingReplies)
{
    const Bytes measurement = frame(0x08, 0, Bytes(40, 0x11));
    FaultPlan plan;
    plan.add(FaultSpec::forRequest(FaultKind::HeaderCrc, 2));
    plan.add(FaultSpec::forOrder(FaultKind::DataCrc, 0x09));
    plan.add(FaultSpec::forRequest(FaultKind::Error, 3, 9));
    plan.add(FaultSpec::forRequest(FaultKind::Truncate, 4, 5));

    Bytes r = measurement;
    // Request 1 with order 0x08 matches none of the four: the bytes stay as they were and the
    // delivery still sends.
    const ReplyDelivery plain = plan.apply(1, 0x08, r);
    EXPECT_EQ(r, measurement);
    EXPECT_TRUE(plain.send);

    r = measurement;
    // Request 2 hits the header-CRC fault, so checkHeaderBytes no longer accepts the first bytes.
    plan.apply(2, 0x08, r);
    EXPECT_EQ(kvox::link::checkHeaderBytes(r.data()), kvox::link::HeaderCheck::BadCrcOrSync);

    r = measurement;
    // Number 7 matches no request-aimed fault; the data-CRC fault is chosen by order 0x09 alone,
    // even though the bytes are a 0x08 measurement. The header still checks good and the data from
    // offset 8 on is unchanged, yet the frame as a whole fails.
    plan.apply(7, 0x09, r);
    EXPECT_EQ(kvox::link::checkHeaderBytes(r.data()), kvox::link::HeaderCheck::Good);
    EXPECT_FALSE(frameIsSound(r));
    EXPECT_EQ(Bytes(r.begin() + 8, r.end()), Bytes(measurement.begin() + 8, measurement.end()));

    r = measurement;
    // Error 9 on request 3 replaces the reply by a sound error frame: order 0, the code 9 as
    // param, and none of the 40 measurement bytes.
    plan.apply(3, 0x08, r);
    ASSERT_TRUE(frameIsSound(r));
    EXPECT_EQ(headerOf(r).order, 0);
    EXPECT_EQ(headerOf(r).param, 9);
    EXPECT_EQ(headerOf(r).length, 0);

    r = measurement;
    // Truncate 5 keeps only the first 5 bytes, which is less than the 8-byte header.
    plan.apply(4, 0x08, r);
    EXPECT_EQ(r, Bytes(measurement.begin(), measurement.begin() + 5));
}

TEST(FaultPlan, ShortRepliesAndTriggerFramesFirstStaySoundFrames)
{
    const Bytes measurement = frame(0x08, 3, Bytes(40, 0x11));
    FaultPlan plan;
    plan.add(FaultSpec::forRequest(FaultKind::Short, 1, 12));
    plan.add(FaultSpec::forRequest(FaultKind::TriggerFirst, 2, 2));
    Bytes r = measurement;
    // Short 12 cuts the 40 data bytes to 12 but keeps order and param 3, and the result still
    // passes frameIsSound, so the shortened frame carries CRCs that match it.
    plan.apply(1, 0x08, r);
    ASSERT_TRUE(frameIsSound(r));
    EXPECT_EQ(headerOf(r).order, 0x08);
    EXPECT_EQ(headerOf(r).param, 3);
    EXPECT_EQ(headerOf(r).length, 12);

    r = measurement;
    plan.apply(2, 0x08, r);
    // TriggerFirst 2 puts two 28-byte frames ahead of the reply: 2 × 28 + 48 (8 header + 40 data)
    // = 104 bytes.
    ASSERT_EQ(r.size(), 2 * 28 + measurement.size());
    for (std::size_t at = 0; at < 2 * 28; at += 28) {
        const Bytes trigger(r.begin() + static_cast<std::ptrdiff_t>(at),
                            r.begin() + static_cast<std::ptrdiff_t>(at + 28));
        ASSERT_TRUE(frameIsSound(trigger));
        EXPECT_EQ(headerOf(trigger).order, kvox::link::kOrderTriggerFrame);
        EXPECT_EQ(headerOf(trigger).param, kTriggerFirstParam);
        // Byte 8, the first data byte of each trigger frame, carries kTriggerFirstByte.
        EXPECT_EQ(trigger[8], kTriggerFirstByte);
    }
    EXPECT_EQ(Bytes(r.begin() + 56, r.end()), measurement) << "the reply follows unchanged";
}

// Delivery faults leave the bytes alone and change how the reply is sent; all faults matching one
// reply combine into one ReplyDelivery.
TEST(FaultPlan, DeliveryFaultsCombine)
{
    FaultPlan plan;
    plan.add(FaultSpec::forOrder(FaultKind::Delay, 0x08, 100));
    plan.add(FaultSpec::forRequest(FaultKind::Split, 2, 3, 40));
    plan.add(FaultSpec::forRequest(FaultKind::Drop, 5));
    plan.add(FaultSpec::forRequest(FaultKind::Close, 6));
    Bytes r = frame(0x08);

    // Request 2 with order 0x08 matches both the order-aimed delay and the request-aimed split, so
    // one delivery carries a 100 ms delay, 3 pieces and 40 ms between them.
    ReplyDelivery d = plan.apply(2, 0x08, r);
    EXPECT_TRUE(d.send);
    EXPECT_EQ(d.delayMs, 100);
    EXPECT_EQ(d.pieces, 3);
    EXPECT_EQ(d.pauseMs, 40);

    // Order 0x05 misses the delay aimed at 0x08. Drop on request 5 stops the send but keeps the
    // connection; Close on request 6 stops the send and also asks for the close.
    d = plan.apply(5, 0x05, r);
    EXPECT_FALSE(d.send);
    EXPECT_FALSE(d.close);
    d = plan.apply(6, 0x05, r);
    EXPECT_FALSE(d.send);
    EXPECT_TRUE(d.close);
}
