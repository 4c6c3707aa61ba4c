#include "link/Crc8.h"
#include "link/Frame.h"

#include <gtest/gtest.h>

using namespace kvox::link;

TEST(Crc8, PublishedTableAndStartValue)
{
    EXPECT_EQ(kCrc8Table[0], 0x00);
    EXPECT_EQ(kCrc8Table[1], 0x5E);
    EXPECT_EQ(kCrc8Table[2], 0xBC);
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(Crc8(abc, 0, 0), 0xAA);
    EXPECT_EQ(Crc8(abc, 0, 3), 0xDE);
}
