#pragma once
// Command line of kvoxdx-sim. `parseOptions` never exits: it returns the options or
// nothing with a one-line reason, and the caller prints it and exits with status 2.

#include "Simulator.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <optional>

namespace kvox::sim {

struct SimOptions {
    SimConfig config;
    bool tcp = true;
    QHostAddress host = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 5000;
    bool pty = false;
    /// Sensors served by the one process: sensor i (from 0) listens on port + i (each on a
    /// free port when the port is 0), has its own pseudo-terminal with --pty, the serial
    /// number serial + i and the noise seed seed + i.
    int count = 1;
    bool help = false;
    bool version = false;
};

/// Parses the arguments after the program name. Options take their value as the next
/// argument or after "=" (--baud=4).
std::optional<SimOptions> parseOptions(const QStringList& args, QString* error);

/// The text that --help prints.
QString helpText();

} // namespace kvox::sim
