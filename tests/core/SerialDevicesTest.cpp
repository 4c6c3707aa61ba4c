// The order in which scan lists serial devices.
#include "link/SerialDevices.h"

#include <gtest/gtest.h>

using kvox::link::SerialDevice;

// Digit runs compare by value, so ttyS2 sorts before ttyS10 although '1' is below '2' as a
// character. A prefix comes before its longer name, and no name is less than itself.
TEST(SerialDevices, NaturalOrder)
{
    using kvox::link::naturalLess;
    EXPECT_TRUE(naturalLess(QStringLiteral("/dev/ttyS2"), QStringLiteral("/dev/ttyS10")));
    EXPECT_FALSE(naturalLess(QStringLiteral("/dev/ttyS10"), QStringLiteral("/dev/ttyS2")));
    EXPECT_TRUE(naturalLess(QStringLiteral("/dev/ttyACM0"), QStringLiteral("/dev/ttyS0")));
    EXPECT_TRUE(naturalLess(QStringLiteral("/dev/ttyUSB"), QStringLiteral("/dev/ttyUSB0")));
    EXPECT_FALSE(naturalLess(QStringLiteral("/dev/ttyS1"), QStringLiteral("/dev/ttyS1")));
}

// By-id links come first, the one on ttyUSB0 ahead of the one on ttyUSB1. The ports they name are
// not listed again and the second ttyS2 is dropped. The remaining ports follow in natural order,
// each paired with itself.
TEST(SerialDevices, ByIdNamesFirstAndNoDeviceTwice)
{
    const QList<SerialDevice> byId = {
        {QStringLiteral("/dev/serial/by-id/usb-Prolific-if00"), QStringLiteral("/dev/ttyUSB1")},
        {QStringLiteral("/dev/serial/by-id/usb-FTDI_A50285BI-if00"), QStringLiteral("/dev/ttyUSB0")},
    };
    const QStringList ports = {QStringLiteral("/dev/ttyS10"),  QStringLiteral("/dev/ttyUSB0"),
                               QStringLiteral("/dev/ttyACM0"), QStringLiteral("/dev/ttyS2"),
                               QStringLiteral("/dev/ttyUSB1"), QStringLiteral("/dev/ttyS2")};
    const QList<SerialDevice> expected = {
        byId[1],
        byId[0],
        {QStringLiteral("/dev/ttyACM0"), QStringLiteral("/dev/ttyACM0")},
        {QStringLiteral("/dev/ttyS2"), QStringLiteral("/dev/ttyS2")},
        {QStringLiteral("/dev/ttyS10"), QStringLiteral("/dev/ttyS10")},
    };
    EXPECT_EQ(kvox::link::orderSerialDevices(byId, ports), expected);
    EXPECT_TRUE(kvox::link::orderSerialDevices({}, {}).isEmpty());
}
