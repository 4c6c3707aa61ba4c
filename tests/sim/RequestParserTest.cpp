// Splitting the incoming byte stream into request frames.

#include "RequestParser.h"
#include "SimTestUtil.h"

#include <gtest/gtest.h>

#include <random>

using namespace kvox::sim;
using kvox::simtest::Bytes;
using kvox::simtest::frame;
using Event = RequestParser::Event;

namespace {

// A fixed cycle of the nine values 0x50 to 0x58, so calling it again rebuilds the expected data;
// for n = 56 the value 0x55 sits at i = 5, 14, 23, 32, 41 and 50.
Bytes sampleData(std::size_t n)
{
    Bytes d(n);
    for (std::size_t i = 0; i < n; ++i)
        d[i] = static_cast<uint8_t>(0x50 + i % 9); // includes 0x55 bytes
    return d;
}

/// Feeds `stream` in pieces of `piece` bytes; collects the events with their orders.
std::vector<std::pair<Event, uint8_t>> run(RequestParser& p, const Bytes& stream, std::size_t piece)
{
    // After each append, next is drained until NeedMore, so the result does not hang on how many
    // frames one piece completes. A BadHeader is recorded with order 0, since no accepted header
    // exists to read an order from.
    std::vector<std::pair<Event, uint8_t>> events;
    // When piece does not divide the size, the last piece is shorter: 64 bytes in pieces of 7 end
    // with a piece of 1.
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        p.append(stream.data() + at, std::min(piece, stream.size() - at));
        for (Event e; (e = p.next()) != Event::NeedMore;)
            events.emplace_back(e, e == Event::BadHeader ? 0 : p.header().order);
    }
    return events;
}

} // namespace

class RequestInPieces : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RequestInPieces, GivesTheSameFrame)
{
    // Order 0xB6, param 0x1200 and 56 data bytes make 64 bytes with the 8-byte header, so the
    // piece sizes 1, 3, 7, 8, 9, 63 and 64 cut it before, at and just after the header, and just
    // before the end.
    const Bytes request = frame(0xB6, 0x1200, sampleData(56));
    RequestParser p;
    Bytes seen;
    int frames = 0;
    const std::size_t piece = GetParam();
    for (std::size_t at = 0; at < request.size(); at += piece) {
        p.append(request.data() + at, std::min(piece, request.size() - at));
        const Event e = p.next();
        // Only the piece holding the last byte may complete the frame; every earlier call must
        // give NeedMore. With pieces of 9, at = 54 covers bytes 54 to 62 and byte 63 is still
        // missing.
        if (at + piece < request.size()) {
            EXPECT_EQ(e, Event::NeedMore) << "at " << at;
        } else {
            ASSERT_EQ(e, Event::Frame);
            ++frames;
            // frameBytes, header and data are read at once after the Frame event, before any
            // further append or next.
            seen.assign(p.frameBytes().begin(), p.frameBytes().end());
            EXPECT_EQ(p.header().param, 0x1200);
            EXPECT_EQ(Bytes(p.data(), p.data() + 56), sampleData(56));
        }
    }
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(seen, request);
    // Once the frame has been taken, another next finds nothing and no bytes stay buffered.
    EXPECT_EQ(p.next(), Event::NeedMore);
    EXPECT_EQ(p.pending(), 0u);
}

INSTANTIATE_TEST_SUITE_P(RequestParser, RequestInPieces, ::testing::Values(1, 3, 7, 8, 9, 63, 64));

// One stream and the (event, order) pairs it must give, in that order.
struct StreamCase {
    const char* name;
    Bytes stream;
    std::vector<std::pair<Event, uint8_t>> expected;
};

class StreamTable : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamTable, EventsInOrderForAnyPieceSize)
{
    const StreamCase& c = GetParam();
    // Each stream goes into a fresh parser three times, byte by byte, in pieces of 5 and whole,
    // and all three runs must give the same events.
    for (std::size_t piece : {std::size_t{1}, std::size_t{5}, c.stream.size()}) {
        RequestParser p;
        EXPECT_EQ(run(p, c.stream, piece), c.expected) << c.name << ", pieces of " << piece;
    }
}

namespace {

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& b : parts)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Flips the lowest bit of byte 7, the byte that tooLong refills from Crc8 after it changes the
// length.
Bytes badHeaderCrc(Bytes f)
{
    f[7] ^= 0x01;
    return f;
}

// Flips the lowest bit of byte 8, the first data byte, so the header still checks good and only
// the data check fails.
Bytes badDataCrc(Bytes f)
{
    f[8] ^= 0x01;
    return f;
}

// Bytes 4 and 5 hold the length with the low byte first: 0x0FF9 = 4089, one above the 4088 named
// in the table. The header CRC is made to match again, so the length alone makes the header bad.
Bytes tooLong()
{
    Bytes f = frame(0x01);
    f[4] = 0xF9; // length 4089
    f[5] = 0x0F;
    f[7] = kvox::link::Crc8(f.data(), 0, 7);
    return f;
}

const Bytes kEcho = frame(0x05);
const Bytes kWrite = frame(0x01, 0, sampleData(56));

} // namespace

// A stretch of noise before a frame gives a single BadHeader, not one per byte. A bad data CRC
// gives BadData with the order of its still-sound header, and the frame behind it is found. Two
// separate noise stretches give two BadHeader events.
INSTANTIATE_TEST_SUITE_P(
    RequestParser, StreamTable,
    ::testing::Values(
        StreamCase{"two frames back to back", concat({kEcho, kWrite}), {{Event::Frame, 0x05}, {Event::Frame, 0x01}}},
        StreamCase{"garbage before a frame",
                   concat({Bytes{0x00, 0x13, 0x55, 0x01}, kEcho}),
                   {{Event::BadHeader, 0}, {Event::Frame, 0x05}}},
        StreamCase{"bad header CRC, its data full of 0x55, then a good frame",
                   concat({badHeaderCrc(kWrite), kEcho}),
                   {{Event::BadHeader, 0}, {Event::Frame, 0x05}}},
        StreamCase{"bad data CRC keeps the stream in step",
                   concat({badDataCrc(kWrite), kEcho}),
                   {{Event::BadData, 0x01}, {Event::Frame, 0x05}}},
        StreamCase{"length above 4088 is a bad header",
                   concat({tooLong(), kEcho}),
                   {{Event::BadHeader, 0}, {Event::Frame, 0x05}}},
        StreamCase{"two garbled stretches give two events",
                   concat({Bytes{0x01}, kEcho, Bytes{0x02, 0x03}, kEcho}),
                   {{Event::BadHeader, 0}, {Event::Frame, 0x05}, {Event::BadHeader, 0}, {Event::Frame, 0x05}}}));

// 20 of kWrite's 64 bytes leave the parser inside a frame. discard empties its buffer and its
// partial state, and the echo frame appended afterwards is read as a frame of its own.
TEST(RequestParser, PartialFrameCanBeDiscarded)
{
    RequestParser p;
    p.append(kWrite.data(), 20);
    EXPECT_EQ(p.next(), Event::NeedMore);
    EXPECT_TRUE(p.inPartialFrame());
    EXPECT_EQ(p.pending(), 20u);
    p.discard();
    EXPECT_EQ(p.pending(), 0u);
    EXPECT_FALSE(p.inPartialFrame());
    p.append(kEcho.data(), kEcho.size());
    EXPECT_EQ(p.next(), Event::Frame);
    EXPECT_EQ(p.header().order, 0x05);
}

// 200 rounds, each with six good frames behind 0 to 39 noise bytes, fed in pieces of 1 to 50
// bytes. The fixed seed makes every run give the same streams.
TEST(RequestParser, RandomStreamsYieldOnlySoundFramesAndKeepGoodOnes)
{
    // Random noise with good frames mixed in, fed in random pieces: every reported frame
    // passes its checks, and every good frame that follows noise is still found.
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round) {
        Bytes stream;
        int goodFrames = 0;
        for (int part = 0; part < 6; ++part) {
            const std::size_t noise = rng() % 40;
            for (std::size_t i = 0; i < noise; ++i)
                stream.push_back(static_cast<uint8_t>(rng() % 4 == 0 ? 0x55 : rng()));
            const Bytes f =
                frame(static_cast<uint8_t>(1 + rng() % 0xC2), static_cast<uint16_t>(rng()), sampleData(rng() % 70));
            stream.insert(stream.end(), f.begin(), f.end());
            ++goodFrames;
        }
        RequestParser p;
        int frames = 0;
        for (std::size_t at = 0; at < stream.size();) {
            // min keeps the last piece inside the stream.
            const std::size_t piece = std::min<std::size_t>(1 + rng() % 50, stream.size() - at);
            p.append(stream.data() + at, piece);
            at += piece;
            for (Event e; (e = p.next()) != Event::NeedMore;) {
                if (e == Event::Frame) {
                    ++frames;
                    EXPECT_TRUE(kvox::simtest::frameIsSound(Bytes(p.frameBytes().begin(), p.frameBytes().end())));
                }
            }
        }
        // Noise may form a header that swallows a following frame as its data only by
        // passing an 8-bit CRC and a length check; this seed has no such case.
        EXPECT_EQ(frames, goodFrames) << "round " << round;
    }
}
