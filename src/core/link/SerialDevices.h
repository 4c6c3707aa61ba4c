#pragma once
// The serial devices of this machine, as a user picks one: the stable names under
// /dev/serial/by-id first (they survive re-plugging), then the other ports the system
// lists (link/SerialPorts.h: /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* …) that no by-id name
// already points to.
//
// On Windows the ports are COM1, COM2 … (no stable names: the by-id folder does not exist).
//
// Contract: `orderSerialDevices` is pure; `listSerialDevices` reads the file system and
// the system's port list, opens nothing. Natural order: "ttyS2" before "ttyS10".

#include <QList>
#include <QString>
#include <QStringList>

namespace kvox::link {

struct SerialDevice {
    QString path;   ///< what to pass as --device
    QString target; ///< the device a by-id name points to; the path itself otherwise
    bool operator==(const SerialDevice&) const = default;
};

/// True when `a` sorts before `b` with runs of digits compared as numbers.
bool naturalLess(const QString& a, const QString& b);

/// by-id entries (path = the link, target = where it points) sorted by name, then the
/// `ports` (device paths) that no by-id entry targets, in natural order.
QList<SerialDevice> orderSerialDevices(const QList<SerialDevice>& byId, const QStringList& ports);

/// The devices of this machine. `byIdDir` is the folder of the stable names.
QList<SerialDevice> listSerialDevices(const QString& byIdDir = QStringLiteral("/dev/serial/by-id"));

} // namespace kvox::link
