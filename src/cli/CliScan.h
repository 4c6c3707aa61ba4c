#pragma once
// `kvoxdx-cli scan`: find serial devices and sensors.
//
//   scan                   lists the serial devices (link/SerialDevices.h): DEVICE, TARGET
//                          (text form "DEVICE<tab>TARGET" lines, no header). Exit 0, also
//                          when there is none.
//   --device/--com … scan  tries the echo at baud-rate index 4, 3, 2, 1, 0 (the line opened
//                          anew at each speed) and reports the first that answers: DEVICE,
//                          BAUD-INDEX, BAUD-RATE, SerialNumber. Exit 1 when none answers or
//                          the device cannot be opened (the reason, with the link's hint on
//                          access rights, on stderr).
//   --tcp HOST scan        connects and sends the echo: HOST, PORT, SerialNumber. Exit 1
//                          when the connection or the echo fails.
// With --verbose every attempt is reported on stderr.

#include "CliOptions.h"
#include "OutputFormat.h"

#include "link/Commands.h"

namespace kvox::cli {

int listDevices(RecordWriter& writer);
int scanLine(link::Commands& commands, const Options& options, RecordWriter& writer, QTextStream& err);

} // namespace kvox::cli
