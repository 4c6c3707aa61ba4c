/*
 * Fills the CRC-8 table at compile time, checks three known entries, and folds byte ranges through
 * it starting from 0xAA.
 */
#include "link/Crc8.h"

namespace kvox::link {

namespace {
constexpr Crc8Table makeTable()
{
    Crc8Table t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1U) ? (crc >> 1) ^ 0x8CU : (crc >> 1);
        t[i] = static_cast<uint8_t>(crc);
    }
    return t;
}
} // namespace

const Crc8Table kCrc8Table = makeTable();

static_assert(makeTable()[1] == 0x5E && makeTable()[2] == 0xBC && makeTable()[255] == 0x35);

uint8_t Crc8(const uint8_t* buffer, std::size_t start, std::size_t count, const Crc8Table& table)
{
    uint8_t crc = kCrc8Start;
    for (std::size_t i = 0; i < count; ++i)
        crc = table[static_cast<uint8_t>(crc ^ buffer[start + i])];
    return crc;
}

} // namespace kvox::link
