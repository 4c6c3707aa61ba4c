// The simulator on Windows has no pseudo-terminal (Windows has none to offer a serial
// program): it serves TCP only, as its --help says.
#include "Simulator.h"

namespace kvox::sim {

bool Simulator::openPty(QString* error)
{
    if (error)
        *error = QStringLiteral("pseudo-terminal: not available on Windows; use --tcp");
    return false;
}

} // namespace kvox::sim
