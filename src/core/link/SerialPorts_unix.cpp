/*
 * Lists the ports from Qt's port info, each with a description joined from the adapter's
 * description, its maker when that differs, and "S/N" plus its serial number, leaving out empty
 * parts.
 */
#include "link/SerialPorts.h"

#include <QSerialPortInfo>
#include <QStringList>

namespace kvox::link {

QList<SerialPortEntry> availableSerialPorts()
{
    QList<SerialPortEntry> out;
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
        QStringList parts;
        if (!port.description().isEmpty())
            parts << port.description();
        if (!port.manufacturer().isEmpty() && port.manufacturer() != port.description())
            parts << port.manufacturer();
        if (!port.serialNumber().isEmpty())
            parts << QStringLiteral("S/N ") + port.serialNumber();
        out.append({port.systemLocation(), parts.join(QStringLiteral(", "))});
    }
    return out;
}

} // namespace kvox::link
