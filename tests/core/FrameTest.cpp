// Frame codec and CRC-8: published vectors and the header/data checks.
#include "link/Crc8.h"
#include "link/Frame.h"
#include "link/Link.h"
#include "LinkFixture.h"

#include <gtest/gtest.h>
#include <vector>

using namespace kvox::link;

namespace {
// Copies the first n bytes of the link's send buffer for comparison.
std::vector<uint8_t> sent(Link& link, std::size_t n)
{
    return {link.SendBuffer().begin(), link.SendBuffer().begin() + static_cast<std::ptrdiff_t>(n)};
}


} // namespace

TEST(Crc8, PublishedTableAndReferenceValues)
{
    EXPECT_EQ(kCrc8Table[0], 0x00);
    EXPECT_EQ(kCrc8Table[1], 0x5E);
    EXPECT_EQ(kCrc8Table[2], 0xBC);
    EXPECT_EQ(kCrc8Table[0x80], 0x8C); // the reflected polynomial itself
    const uint8_t abc[] = {'a', 'b', 'c'};
    // The third argument is a count, so (abc, 1, 2) covers "bc", the same bytes as (abc + 1, 0,
    // 2). An empty range returns the start value.
    EXPECT_EQ(Crc8(abc, 0, 0), 0xAA) << "empty range gives the start value";
    EXPECT_EQ(Crc8(abc, 0, 3), 0xDE);
    EXPECT_EQ(Crc8(abc, 1, 2), Crc8(abc + 1, 0, 2)) << "start offset is honoured";
}

TEST(BuildRequest, EchoRequestBytes)
{
    Link link(std::make_unique<kvox::test::FakeSerialLine>());
    link.BuildRequest(0x05, 0, nullptr, 0);
    // Layout: sync, order, parameter low and high, length low and high, data CRC, header CRC.
    EXPECT_EQ(sent(link, 8), (std::vector<uint8_t>{0x55, 0x05, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x3C}));
    EXPECT_EQ(link.LastRequest(), (FrameHeader{0x55, 0x05, 0, 0, 0xAA, 0x3C}));
}

TEST(BuildRequest, FieldsAreLittleEndianAndCrcsCoverHeaderAndData)
{
    Link link(std::make_unique<kvox::test::FakeSerialLine>());
    std::vector<uint8_t> data(512);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    link.BuildRequest(0x17, 0x1100, data.data(), 512);
    const auto& b = link.SendBuffer();
    EXPECT_EQ(b[2], 0x00);
    EXPECT_EQ(b[3], 0x11);
    EXPECT_EQ(b[4], 0x00);
    EXPECT_EQ(b[5], 0x02);
    EXPECT_EQ(b[6], Crc8(data.data(), 0, data.size()));
    // Byte 7 is the CRC of bytes 0 to 6, so running the CRC over all 8 header bytes gives 0.
    EXPECT_EQ(Crc8(b.data(), 0, 8), 0) << "CRC over a correct header including byte 7 is 0";
    EXPECT_TRUE(std::equal(data.begin(), data.end(), b.begin() + 8));
    EXPECT_EQ(link.LastRequest().length, 512);
}

// With no data the data CRC is that of an empty range, 0xAA, whatever the order and parameter.
TEST(BuildRequest, EveryRequestWithoutDataHasCrcAA)
{
    Link link(std::make_unique<kvox::test::FakeSerialLine>());
    for (int order : {0x02, 0x05, 0x08, 0x0A, 0x0B, 0xBE}) {
        link.BuildRequest(static_cast<uint8_t>(order), 0x1234, nullptr, 0);
        EXPECT_EQ(link.SendBuffer()[6], 0xAA) << "order " << order;
        EXPECT_EQ(Crc8(link.SendBuffer().data(), 0, 8), 0);
    }
}

TEST(BuildRequest, XflashReadCarriesLowByteAndZero)
{
    Link link(std::make_unique<kvox::test::FakeSerialLine>());
    const uint8_t callerData[2] = {0x37, 0x99};
    // The caller's second byte 0x99 goes out as 0, and the data CRC covers the bytes actually
    // sent.
    link.BuildRequest(0xB8, 0x1200, callerData, 2);
    EXPECT_EQ(link.SendBuffer()[8], 0x37);
    EXPECT_EQ(link.SendBuffer()[9], 0x00);
    const uint8_t expected[2] = {0x37, 0x00};
    EXPECT_EQ(link.SendBuffer()[6], Crc8(expected, 0, 2));
}

TEST(CheckHeaderBytes, LengthLimitKeepsDataInsideTheBuffer)
{
    uint8_t h[8];
    // 4088 is the largest accepted length, while 4089 and 0xFFFF are TooLong. The header CRC is
    // recomputed for each length, so the length is the only fault.
    for (uint16_t length : {uint16_t{4088}, uint16_t{4089}, uint16_t{0xFFFF}}) {
        h[0] = 0x55;
        h[1] = 0x09;
        h[2] = h[3] = 0;
        h[4] = static_cast<uint8_t>(length & 0xFF);
        h[5] = static_cast<uint8_t>(length >> 8);
        h[6] = 0xAA;
        h[7] = Crc8(h, 0, 7);
        EXPECT_EQ(checkHeaderBytes(h), length <= 4088 ? HeaderCheck::Good : HeaderCheck::TooLong) << length;
    }
}

class CheckHeaderTest : public kvox::test::SerialLinkFixture {};

TEST_F(CheckHeaderTest, RefusesWrongSyncWrongCrcAndOversizedLength)
{
    // Each reply carries exactly one fault. For wrong sync and the oversized length (0x0FF9 =
    // 4089), the header CRC is recomputed so only the intended check fails.
    QByteArray wrongSync = kvox::test::frame(0x0A, 0x1234);
    wrongSync[0] = 0x56;
    wrongSync[7] = static_cast<char>(Crc8(reinterpret_cast<const uint8_t*>(wrongSync.constData()), 0, 7));
    QByteArray wrongCrc = kvox::test::frame(0x0A, 0x1234);
    wrongCrc[7] = static_cast<char>(wrongCrc[7] ^ 0x01);
    QByteArray tooLong = kvox::test::frame(0x0A, 0x1234);
    tooLong[4] = static_cast<char>(0xF9);
    tooLong[5] = 0x0F;
    tooLong[7] = static_cast<char>(Crc8(reinterpret_cast<const uint8_t*>(tooLong.constData()), 0, 7));

    for (const QByteArray& reply : {wrongSync, wrongCrc, tooLong}) {
        answerWith(reply);
        // The request's parameter 0x0077 lets the check show that a refused reply leaves it in
        // LastRequest.
        link->BuildRequest(0x0A, 0x0077, nullptr, 0);
        EXPECT_EQ(link->Transact(8), -1);
        EXPECT_EQ(link->state().StatusText.text(), "ATTENTION! RECEIVED HEADER FRAME IS INCORRECT!");
        EXPECT_EQ(link->LastRequest().param, 0x0077) << "a refused header leaves the outputs as they were";
    }
}

TEST_F(CheckHeaderTest, LastRequestTakesTheReplysFieldsAndDataAreChecked)
{
    // The hardware information is the order whose reply may carry another order.
    answerWith(kvox::test::frame(0x42, 0x4321, QByteArray("hello", 5)));
    link->BuildRequest(0x0A, 0, nullptr, 0);
    ASSERT_EQ(link->Transact(8), 1);
    EXPECT_EQ(link->LastRequest().order, 0x42) << "the reply's order, not the request's";
    EXPECT_EQ(link->LastRequest().param, 0x4321);
    EXPECT_EQ(link->LastRequest().length, 5);
    EXPECT_EQ(link->LastRequest().headerCrc, link->SendBuffer()[7]) << "header CRC keeps the request's value";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(link->replyData()), 5), "hello");

    // An order whose reply length the caller judges (the XFLASH page read).
    QByteArray bad = kvox::test::frame(0x18, 0, QByteArray("world", 5));
    // Data starts at byte 8, so byte 9 is the second data byte. Changing it breaks only the data
    // CRC.
    bad[9] = 'X';
    answerWith(bad);
    link->BuildRequest(0x18, 0x1100, nullptr, 0);
    EXPECT_EQ(link->Transact(8), -1);
    EXPECT_EQ(link->state().StatusText.text(), "ATTENTION! RECEIVED DATA FRAME IS INCORRECT!");
    EXPECT_EQ(link->LastRequest().order, 0x18) << "the header fields are kept after bad data";
    EXPECT_EQ(link->LastRequest().length, 5);
}
