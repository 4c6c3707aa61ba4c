#pragma once
// Execution of `kvoxdx-cli`: opens the line, runs one command through the link's
// command wrappers and prints its result.
//
// Output (stdout) through a RecordWriter in the chosen format (OutputFormat.h); the text
// form, one item per line:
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
//   scan        see CliScan.h
// Texts received from the sensor are printed with control characters escaped (\xNN),
// so that a sensor cannot drive the user's terminal.
//
// Results are the exit statuses of CliOptions.h. On failure the link's StatusText
// goes to `err`. Needs a running QCoreApplication (the link's waits process events);
// everything runs on the calling thread.

#include "CliOptions.h"
#include "CliTerminal.h"
#include "OutputFormat.h"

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
/// The nine HardwareInfo fields, named as the struct names them.
QList<Field> hardwareInfoFields(const hardware::HardwareInfo& info);
/// The 27 parameter fields, keys as in the parameter file.
QList<Field> parameterFields(const measure::ParameterRecord& record);
/// Column names of the measurement table (the frame's fields in frame order) and one row.
QStringList measurementColumns();
QList<Cell> measurementRow(const measure::MeasurementValues& values);
/// Reply header and data of a raw exchange: order, param, length, data-crc (0xNN), data (hex).
QList<Field> rawReplyFields(const link::FrameHeader& reply, const uint8_t* data);

} // namespace kvox::cli
