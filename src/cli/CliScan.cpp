/*
 * Implements the scan command: either a two-column table of the serial devices, or a probe of one
 * line that sends the echo and reports where a sensor answered. For TCP the line is opened once,
 * the echo is sent and the line is closed. For a serial device or COM port the line is opened anew
 * at each baud-rate index from 4 down to 0 and closed after each echo, and the first index that
 * answers is written as one record. The serial number comes from the link's data, filled by the
 * successful echo and read after the line is closed.
 */
#include "CliScan.h"

#include "CliRunner.h"

#include "link/Link.h"
#include "link/LinkState.h"
#include "link/SerialDevices.h"

namespace kvox::cli {

int listDevices(RecordWriter& writer)
{
    // With textHeader false, text output has no header line; csv still writes the column names.
    writer.beginTable({QStringLiteral("DEVICE"), QStringLiteral("TARGET")}, false);
    for (const link::SerialDevice& d : link::listSerialDevices())
        writer.addRow({d.path, d.target});
    return kExitOk;
}

int scanLine(link::Commands& commands, const Options& options, RecordWriter& writer, QTextStream& err)
{
    link::Link& link = commands.link();
    if (options.transport == Transport::Tcp) {
        if (openLine(link, options, err) != 1)
            return kExitFailed;
        // The line is closed before the result is judged, so it is closed on both the answered and
        // the silent path.
        const bool answered = commands.EchoCheck() == 1;
        closeLine(link);
        if (!answered) {
            err << "no sensor answered the echo at " << options.host << ':' << options.tcpPort << '\n';
            err.flush();
            return kExitFailed;
        }
        writer.writeRecord({{QStringLiteral("HOST"), options.host},
                            {QStringLiteral("PORT"), int64_t{options.tcpPort}},
                            {QStringLiteral("SerialNumber"), int64_t{commands.data().SerialNumber}}});
        return kExitOk;
    }

    // The device name is used only in messages and in the record; openLine takes the transport
    // from the options itself.
    const QString device =
        options.transport == Transport::Device ? options.device : link::serialDeviceForPort(options.comPort);
    // Highest index first. The first answer ends the loop, so a sensor that answers at several
    // indices is reported at the highest one.
    for (int index = 4; index >= 0; --index) {
        // A copy for each attempt, so the caller's options keep their own baud index.
        Options attempt = options;
        attempt.baudIndex = static_cast<uint16_t>(index);
        if (options.verbose)
            err << "scan: " << device << " at baud-rate index " << index << " ("
                << link::baudRateForIndex(static_cast<uint16_t>(index)) << " bit/s) ...\n";
        // A line that does not open at all will not open at another speed either.
        if (openLine(link, attempt, err) != 1)
            return kExitFailed;
        const bool answered = commands.EchoCheck() == 1;
        closeLine(link);
        if (answered) {
            writer.writeRecord(
                {{QStringLiteral("DEVICE"), device},
                 {QStringLiteral("BAUD-INDEX"), int64_t{index}},
                 {QStringLiteral("BAUD-RATE"), int64_t{link::baudRateForIndex(static_cast<uint16_t>(index))}},
                 {QStringLiteral("SerialNumber"), int64_t{commands.data().SerialNumber}}});
            return kExitOk;
        }
    }
    err << "no sensor answered on " << device << " at any baud rate (index 4 down to 0)\n";
    err.flush();
    return kExitFailed;
}

} // namespace kvox::cli
