#pragma once
// CRC-8 of the sensor protocol: the Dallas/Maxim 1-Wire CRC (reflected polynomial
// 0x8C) computed through its 256-entry table, but started at 0xAA instead of 0.
// No final XOR, no reflection of the result. The CRC of an empty range is 0xAA,
// and the CRC over a complete 8-byte header including its CRC byte is 0.

#include <array>
#include <cstddef>
#include <cstdint>

namespace kvox::link {

using Crc8Table = std::array<uint8_t, 256>;

/// The published 1-Wire CRC table (T[0] = 0x00, T[1] = 0x5E, T[2] = 0xBC, ...).
extern const Crc8Table kCrc8Table;

inline constexpr uint8_t kCrc8Start = 0xAA;

/// CRC-8 over `count` bytes of `buffer` starting at offset `start`.
/// `count` 0 returns 0xAA. The caller guarantees the range lies inside the buffer.
uint8_t Crc8(const uint8_t* buffer, std::size_t start, std::size_t count, const Crc8Table& table = kCrc8Table);

} // namespace kvox::link
