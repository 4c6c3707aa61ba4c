#pragma once
// The serial ports the system knows, as a user picks one: what to open and a line that
// tells the ports apart. On Linux Qt's port list gives them (device path, the adapter's
// description, maker and serial number); on Windows the ports the drivers registered
// (HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM: "COM3" …), without descriptions.
//
// Contract: reads the system's list, opens no port.

#include <QList>
#include <QString>

namespace kvox::link {

struct SerialPortEntry {
    QString path;        ///< what to open: "/dev/ttyUSB0" on Linux, "COM3" on Windows
    QString description; ///< "USB-Serial Controller, Prolific, S/N 1234"; may be empty
    bool operator==(const SerialPortEntry&) const = default;
};

/// The ports of this machine in the system's order.
QList<SerialPortEntry> availableSerialPorts();

} // namespace kvox::link
