/*
 * Builds the list of serial devices a user picks from. listSerialDevices collects the links in the
 * by-id folder with the device each resolves to, and the port paths the system lists.
 * orderSerialDevices then sorts the links by natural name and appends, also in natural order, each
 * listed port that no link targets, once.
 */
#include "link/SerialDevices.h"

#include "link/SerialPorts.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace kvox::link {

bool naturalLess(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i;
            qsizetype ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // Compare the digit runs as numbers: fewer significant digits is smaller.
            QString da = a.mid(i, ei - i);
            QString db = b.mid(j, ej - j);
            // Leading zeros are stripped so "007" and "7" compare equal; after that the longer run
            // is the larger number, e.g. "10" beats "2" on size alone.
            while (da.size() > 1 && da.startsWith(QLatin1Char('0')))
                da.remove(0, 1);
            while (db.size() > 1 && db.startsWith(QLatin1Char('0')))
                db.remove(0, 1);
            if (da.size() != db.size())
                return da.size() < db.size();
            if (da != db)
                return da < db;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // All compared characters matched: the string with fewer characters left sorts first.
    return a.size() - i < b.size() - j;
}

QList<SerialDevice> orderSerialDevices(const QList<SerialDevice>& byId, const QStringList& ports)
{
    QList<SerialDevice> links = byId;
    std::sort(links.begin(), links.end(),
              [](const SerialDevice& x, const SerialDevice& y) { return naturalLess(x.path, y.path); });
    QStringList rest;
    for (const QString& p : ports) {
        const bool covered =
            std::any_of(links.begin(), links.end(), [&](const SerialDevice& d) { return d.target == p; });
        // A port reached through a by-id link is left out, and a port listed twice appears once.
        if (!covered && !rest.contains(p))
            rest << p;
    }
    std::sort(rest.begin(), rest.end(), naturalLess);
    QList<SerialDevice> out = links;
    for (const QString& p : rest)
        out.append({p, p});
    return out;
}

QList<SerialDevice> listSerialDevices(const QString& byIdDir)
{
    QList<SerialDevice> byId;
    const QDir dir(byIdDir);
    for (const QFileInfo& fi : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        // A link whose target cannot be resolved gives an empty canonical path and is dropped.
        const QString target = fi.canonicalFilePath();
        if (!target.isEmpty())
            byId.append({fi.absoluteFilePath(), target});
    }
    QStringList ports;
    for (const SerialPortEntry& port : availableSerialPorts())
        ports << port.path;
    return orderSerialDevices(byId, ports);
}

} // namespace kvox::link
