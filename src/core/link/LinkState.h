#pragma once
// State of the sensor link, owned by the one `Link` object of a running program.

#include "link/Frame.h"
#include "link/StatusText.h"

#include <QString>
#include <cstdint>

namespace kvox::link {

enum CommTypeValue : uint16_t { kCommRs232 = 0, kCommTcp = 1 };

struct LinkState {
    uint16_t CommType = kCommRs232; ///< 0 = RS-232, 1 = TCP/IP
    uint16_t ComPort = 1;           ///< serial port number, 1 to 256
    QString ComDevice;              ///< device path chosen by path; empty = derived from ComPort
    uint16_t BaudRate = 4;          ///< baud-rate index 0..4 (9600 .. 115200)
    int32_t ComPortOpen = 0;        ///< 1 open, 0 closed, negative = error of the last open
    QString IpAddress = QStringLiteral("127.0.0.1");
    QString TcpPortText = QStringLiteral("5000");
    int32_t TcpPort = 5000;
    uint32_t TcpHandle = 0;   ///< conversation handle; 0 after the server closed it
    int32_t TcpConnected = 0; ///< 1 connected
    uint32_t RxCount = 0;     ///< bytes available for the current reply
    int32_t StopRequest = 0;  ///< 1 = every wait gives up in its next pass
    int32_t SensorRejected = 0;
    BoundedStatusText StatusText;
};

/// Baud rate in bit/s for a baud-rate index; any index outside 0..4 means 115200.
int32_t baudRateForIndex(uint16_t index);

/// Device name for a serial port number: /dev/ttyS<n-1> on Unix, COMn on Windows.
QString serialDeviceForPort(uint16_t port);
/// For help texts: how the port number `n` names a device ("/dev/ttyS<n-1>" on Unix,
/// "COM<n>" on Windows), and a typical serial device ("/dev/ttyUSB0", "COM3").
QString serialDeviceNaming(const QString& n);
QString serialDeviceExample();

/// Leading decimal digits of a text as a number, 0 if there are none (TCP port field).
int32_t leadingDecimal(const QString& text);

} // namespace kvox::link
