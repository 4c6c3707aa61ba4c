/*
 * Turns serial-port settings into values and texts: a baud-rate index into a rate, a port number
 * into the platform's device name, naming patterns and examples for display, and typed text into
 * its leading number.
 */
#include "link/LinkState.h"

namespace kvox::link {

// Indices 0 to 3 give 9600 to 57600; any other index, such as 7, gives 115200.
int32_t baudRateForIndex(uint16_t index)
{
    switch (index) {
    case 0: return 9600;
    case 1: return 19200;
    case 2: return 38400;
    case 3: return 57600;
    default: return 115200;
    }
}

QString serialDeviceForPort(uint16_t port)
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(port);
#else
    // Port 1 becomes /dev/ttyS0; port 0 is held at ttyS0 as well.
    return QStringLiteral("/dev/ttyS%1").arg(port > 0 ? port - 1 : 0);
#endif
}

QString serialDeviceNaming(const QString& n)
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM<%1>").arg(n);
#else
    return QStringLiteral("/dev/ttyS<%1-1>").arg(n);
#endif
}

QString serialDeviceExample()
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM3");
#else
    return QStringLiteral("/dev/ttyUSB0");
#endif
}

// Reads digits from the trimmed text up to the first non-digit: "42 s" gives 42, while "-5" or
// "abc" give 0.
int32_t leadingDecimal(const QString& text)
{
    int64_t value = 0;
    for (QChar c : text.trimmed()) {
        if (c < u'0' || c > u'9')
            break;
        value = value * 10 + (c.unicode() - u'0');
        // Summing in 64 bits lets a long digit string stop at INT32_MAX instead of wrapping.
        if (value > INT32_MAX)
            return INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

} // namespace kvox::link
