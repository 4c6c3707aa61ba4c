#pragma once
// Execution of `kvoxdx-cli`: opens the line, runs one command through the link's
// command wrappers and prints its result.
//
// Output formats (stdout, one item per line):
//   echo        the serial number, signed decimal
//   firmware    FirmwareIdText, then the raw firmware text
//   hwinfo      name=value for the nine fields of HardwareInfo
//   measure     a header of the 17 field names, then one row per frame (tab-separated)
//   video       256 lines "INDEX<tab>VALUE"
//   get-params  key=value for the 27 fields, keys as in the parameter file
//   teach       the new set-point in pixels
//   reset       the wrapper's status text
//   raw         order=, param=, length= (decimal), data-crc=0xNN, data= (hex)
//   calib-read, calib-write, calibrate-2pt, hwinfo-file: see CalibrationCommands.h
// Texts received from the sensor are printed with control characters escaped (\xNN),
// so that a sensor cannot drive the user's terminal.
//
// Results are the exit statuses of CliOptions.h. On failure the link's StatusText
// goes to `err`. Needs a running QCoreApplication (the link's waits process events);
// everything runs on the calling thread.

#include "CliOptions.h"
#include "CliTerminal.h"

#include "hardware/HardwareInfo.h"
#include "link/Commands.h"
#include "link/Link.h"
#include "link/SensorData.h"
#include "measure/MeasurementValues.h"
#include "measure/ParameterRecord.h"

#include <QTextStream>

namespace kvox::cli {

/// Sets the link's transport from `options` and opens it (ConnectTcp, or OpenComPort
/// with its result stored in ComPortOpen). 1 when open; otherwise writes the status
/// text (and any detail the link logged) to `err` and returns 0.
int openLine(link::Link& link, const Options& options, QTextStream& err);
/// Closes whatever `openLine` opened.
void closeLine(link::Link& link);

/// Runs the command of `options` over an open line. kExitOk or kExitFailed (kExitUsage
/// for calib-write without --yes and without a terminal). The interactive commands read
/// `terminal`, standard input when it is null.
int runCommand(link::Commands& commands, const Options& options, QTextStream& out, QTextStream& err,
               CliTerminal* terminal = nullptr);

/// The whole tool: parse, open, run, close. Returns the exit status.
int runCli(const QStringList& arguments, QTextStream& out, QTextStream& err);

// --- formatting (pure) ----------------------------------------------------------------
/// Control characters (below 0x20 and 0x7F..0x9F) escaped as \xNN.
QString printable(const QString& text);
/// The nine HardwareInfo fields as "name=value".
QStringList hardwareInfoLines(const hardware::HardwareInfo& info);
/// The 27 parameter fields as "key=value".
QStringList parameterLines(const measure::ParameterRecord& record);
/// Header and row of the measurement table (tab-separated, no line break).
QString measurementHeader();
QString measurementRow(const measure::MeasurementValues& values);
/// Reply header and data of a raw exchange as name=value lines.
QStringList rawReplyLines(const link::FrameHeader& reply, const uint8_t* data);

} // namespace kvox::cli
