#pragma once
// Pure frame codec of the sensor protocol (no I/O).
//
// A frame is an 8-byte header followed by exactly `length` data bytes:
//   0 sync 0x55 | 1 order | 2-3 param (LE) | 4-5 length (LE) | 6 data CRC | 7 header CRC
// The data CRC is Crc8 over the data (0xAA for none), the header CRC is Crc8 over bytes 0..6.
// Both the program (requests) and the simulator (replies) use these functions.

#include <array>
#include <cstddef>
#include <cstdint>

namespace kvox::link {

inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kFrameBufferSize = 4096;
inline constexpr std::size_t kMaxDataLength = kFrameBufferSize - kHeaderSize; // 4088
inline constexpr uint8_t kSync = 0x55;

using FrameBuffer = std::array<uint8_t, kFrameBufferSize>;

/// The fields of a frame header, in wire order. Also the layout of `LastRequest`.
struct FrameHeader {
    uint8_t sync = kSync;
    uint8_t order = 0;
    uint16_t param = 0;
    uint16_t length = 0;
    uint8_t dataCrc = 0;
    uint8_t headerCrc = 0;

    bool operator==(const FrameHeader&) const = default;
};

/// Writes a complete frame (header and `length` data bytes) to `out`, which must hold
/// 8 + length bytes. `data` is not read when `length` is 0. Returns the header written.
FrameHeader encodeFrame(uint8_t* out, uint8_t order, uint16_t param, const uint8_t* data, uint16_t length);

/// Reads the header fields from 8 bytes without checking them.
FrameHeader decodeHeader(const uint8_t* bytes);

enum class HeaderCheck { Good, BadCrcOrSync, TooLong };

/// Checks 8 header bytes: the CRC over all 8 must be 0 and byte 0 must be 0x55; a length
/// above 4088 cannot fit behind the header in a 4096-byte buffer and is refused too.
HeaderCheck checkHeaderBytes(const uint8_t* bytes);

} // namespace kvox::link
