/*
 * Implements the command-line calibration commands over a link::Commands session: reading and
 * printing the calibration record, writing slope and offset after a confirmation, an interactive
 * two-point calibration, and writing the hardware information file. All of them read XFLASH page 1
 * through readRecord, which also keeps commands.data().CalibrationRecord in step with the sensor;
 * the calibration orders send that shared record. Failures print the link's status text on err and
 * return kExitFailed. Only a missing terminal for confirmation returns kExitUsage.
 */
#include "CalibrationCommands.h"

#include "calibration/TwoPointCalibration.h"
#include "calibration/XflashService.h"
#include "files/HardwareInfoExport.h"
#include "link/CalibrationOrders.h"
#include "link/Commands.h"

#include <array>
#include <cstring>

namespace kvox::cli {

using calibration::CalibrationRecord;

namespace {

// Returns kExitFailed so that callers can end with `return failWith(...)`. The flush puts the
// message out before the command exits.
int failWith(QTextStream& err, const QString& text)
{
    err << text << '\n';
    err.flush();
    return kExitFailed;
}

// The link's current status text, used as the failure message after a link call does not return
// success.
QString linkText(link::Commands& commands)
{
    return commands.link().state().StatusText.text().trimmed();
}

/// Reads page 1 into `record`. False with the wrapper's text on `err`.
bool readRecord(link::Commands& commands, CalibrationRecord& record, QTextStream& err)
{
    auto& data = commands.data();
    if (commands.ReadCalibrationPage(data.XflashBuffer.data(), CalibrationRecord::kSize) != 1) {
        failWith(err, linkText(commands));
        return false;
    }
    record = CalibrationRecord::unpack(data.XflashBuffer.data());
    // The shared copy matters because SendCalibrationOrder and the hardware file content take the
    // record from data.
    data.CalibrationRecord = record;
    return true;
}

// Only "y" or "yes", in any case and with surrounding spaces, count as yes. An empty line or end
// of input (no value) counts as no, so the default is not to write.
bool isYes(const std::optional<QString>& answer)
{
    if (!answer)
        return false;
    const QString a = answer->trimmed().toLower();
    return a == QStringLiteral("y") || a == QStringLiteral("yes");
}

// Up to 10 significant digits, shortest form: 0.5 prints as "0.5" and 1e-7 as "1e-07".
QString realText(double v)
{
    return QString::number(v, 'g', 10);
}

} // namespace

bool readCalibrationRecord(link::Commands& commands, CalibrationRecord& record, QTextStream& err)
{
    return readRecord(commands, record, err);
}

QString cliProductName()
{
    return QStringLiteral("K-VOX-DX-Zudar");
}

QString cliBuildString()
{
    return QStringLiteral("V%1 (kvoxdx-cli)").arg(QStringLiteral(KVOX_VERSION));
}

namespace {

/// The record in the chosen format, its fields named as calibrationLines names them.
void printRecord(const CalibrationRecord& record, Format format, QTextStream& out)
{
    // Each line "NAME=value" is split at its first '='. A value that parses completely as an
    // integer becomes an integer cell and anything else stays text, e.g. "UM-OFFSET=-12" gives -12
    // and "SLOPE=0.25" gives the text "0.25".
    QList<Field> fields;
    for (const QString& line : calibration::calibrationLines(record)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString value = line.mid(eq + 1);
        bool whole = false;
        const qlonglong n = value.toLongLong(&whole);
        fields.append({line.left(eq), whole ? Cell{int64_t{n}} : Cell{value}});
    }
    RecordWriter(format, out).writeRecord(fields);
}

} // namespace

int calibRead(link::Commands& commands, QTextStream& out, QTextStream& err, Format format)
{
    CalibrationRecord record;
    if (!readRecord(commands, record, err))
        return kExitFailed;
    printRecord(record, format, out);
    return kExitOk;
}

int calibWrite(link::Commands& commands, const Options& options, CliTerminal& terminal, QTextStream& out,
               QTextStream& err)
{
    // Without --yes a confirmation is needed, and it can only be read from a terminal, so this
    // refuses before any link traffic.
    if (!options.yes && !terminal.canConfirm()) {
        err << "calib-write: standard input is no terminal to confirm on; give --yes to write\n";
        err.flush();
        return kExitUsage;
    }
    // The record is read first so that every field except slope and offset is written back exactly
    // as the sensor holds it.
    CalibrationRecord record;
    if (!readRecord(commands, record, err))
        return kExitFailed;
    // The slope is stored as a fixed-point value scaled by 16384, so 0.5 um/pixel becomes 8192.
    record.UmSlopeX16384 = CalibrationRecord::slopeFromUmPerPixel(options.calibSlope);
    record.UmOffset = options.calibOffset;

    if (!options.yes) {
        err << "Write UMSLOPE_x16384=" << record.UmSlopeX16384 << " (" << realText(record.umPerPixel())
            << " um/pixel) and UM-OFFSET=" << record.UmOffset << " into XFLASH page 1? [y/N] ";
        err.flush();
        if (!isYes(terminal.readLine()))
            return failWith(err, QStringLiteral("calib-write: not confirmed, nothing written"));
    }

    // Writes the header and reads it back; the outcome decides between a link failure, a mismatch
    // and success.
    const calibration::HeaderWriteResult w = link::writeHeaderVerified(commands, record);
    switch (w.outcome) {
    case calibration::HeaderWriteOutcome::WriteFailed:
    case calibration::HeaderWriteOutcome::ReadBackFailed:
        return failWith(err, linkText(commands));
    case calibration::HeaderWriteOutcome::Mismatch:
        // On a mismatch the shared record takes what the sensor actually holds rather than what
        // was meant to be written.
        commands.data().CalibrationRecord = w.readBack;
        err << "calib-write: read-back mismatch, the sensor did not store the record:\n";
        for (const calibration::FieldDifference& d : w.differences)
            err << "  written " << d.written << ", read " << d.read << '\n';
        // No named field differs, so the mismatch can only lie in bytes outside the compared
        // fields.
        if (w.differences.empty())
            err << "  (the reserved bytes differ)\n";
        err.flush();
        return kExitFailed;
    case calibration::HeaderWriteOutcome::Stored:
        break;
    }
    commands.data().CalibrationRecord = w.readBack;
    printRecord(w.readBack, options.format, out);
    return kExitOk;
}

int calibrateTwoPoint(link::Commands& commands, CliTerminal& terminal, QTextStream& out, QTextStream& err)
{
    auto& link = commands.link();
    auto& data = commands.data();
    bool calibrating = false;
    // Every way out after a start order puts the sensor out of its calibration mode.
    auto abort = [&](const QString& why) {
        if (calibrating)
            link::SendCalibrationOrder(link, calibration::kCalibStop, data.CalibrationRecord);
        err << why << (calibrating ? QStringLiteral(" - calibration stopped") : QString()) << '\n';
        err.flush();
        return kExitFailed;
    };

    calibration::TwoPointState state;
    out << "Two-point calibration. Ctrl+C stops it.\n";
    for (int k = 1; k <= 2; ++k) {
        uint32_t diameter = 0;
        for (;;) {
            out << "Diameter of object " << k << " [um]: ";
            out.flush();
            const std::optional<QString> line = terminal.readLine();
            if (!line)
                return abort(terminal.interrupted() ? QStringLiteral("interrupted") : QStringLiteral("end of input"));
            int64_t v = 0;
            // Accepts whole numbers from 1 to 2147483647 and asks again for anything else. End of
            // input or an interrupt aborts instead.
            if (parseNumber(line->trimmed(), 1, 0x7FFFFFFF, false, v)) {
                diameter = static_cast<uint32_t>(v);
                break;
            }
            out << "  a whole number of micrometres, 1..2147483647, please\n";
        }
        if (link::SendCalibrationOrder(link, calibration::kCalibStart, data.CalibrationRecord) != 1)
            return abort(linkText(commands));
        calibrating = true;
        out << "Place object " << k << " in the light band; Enter accepts the pixel value.\n";
        out.flush();
        // -1 makes the first reading print. After that only changes are printed, on the same line
        // through '\r', with trailing spaces that blank out longer earlier values.
        int shown = -1;
        for (;;) {
            if (terminal.interrupted())
                return abort(QStringLiteral("interrupted"));
            if (commands.ReadMeasurement() != 1)
                return abort(linkText(commands));
            if (data.MeasurementValues.MValue != shown) {
                shown = data.MeasurementValues.MValue;
                out << "\rPIXEL " << shown << "      ";
                out.flush();
            }
            // The loop polls measurements until a line is waiting. The line's content is not used,
            // since Enter only marks acceptance.
            if (terminal.lineWaiting()) {
                if (!terminal.readLine())
                    return abort(terminal.interrupted() ? QStringLiteral("interrupted")
                                                        : QStringLiteral("end of input"));
                break;
            }
        }
        // The accepted pixel is the last measured MValue, the one shown on screen.
        calibration::acceptPoint(state, k, data.MeasurementValues.MValue, diameter);
        out << "\nObject " << k << ": pixel " << data.MeasurementValues.MValue << ", diameter " << diameter << " um\n";
        if (link::SendCalibrationOrder(link, calibration::kCalibStop, data.CalibrationRecord) != 1)
            return abort(linkText(commands));
        calibrating = false;
    }

    // A refused fit ends the command before anything is read or written.
    const calibration::LineFit fit = calibration::DoFit(state);
    if (!fit.ok)
        return failWith(err, calibration::fitRefusedText(fit));
    CalibrationRecord record;
    // Read again after calibration so that the stored fields other than slope and offset are
    // current.
    if (!readRecord(commands, record, err))
        return kExitFailed;
    record.UmSlopeX16384 = CalibrationRecord::slopeFromUmPerPixel(fit.slope);
    record.UmOffset = fit.offset;
    out << "SLOPE=" << realText(fit.slope) << '\n'
        << "OFFSET=" << fit.offset << '\n'
        << "UMSLOPE_x16384=" << record.UmSlopeX16384 << '\n'
        << "Write slope and offset to the sensor? [y/N] ";
    out.flush();
    if (!isYes(terminal.readLine()))
        return failWith(err, QStringLiteral("calibrate-2pt: not confirmed, nothing written"));

    // Set before the save order because SendCalibrationOrder takes the record it sends.
    data.CalibrationRecord = record;
    if (link::SendCalibrationOrder(link, calibration::kCalibSave, record) != 1)
        return failWith(err, linkText(commands));
    CalibrationRecord back;
    if (!readRecord(commands, back, err))
        return kExitFailed;
    // Only slope and offset are compared; other fields may differ without failing.
    if (back.UmSlopeX16384 != record.UmSlopeX16384 || back.UmOffset != record.UmOffset)
        return failWith(err, QStringLiteral("calibrate-2pt: read-back mismatch, the sensor holds UMSLOPE_x16384=%1 "
                                            "and UM-OFFSET=%2")
                                 .arg(back.UmSlopeX16384)
                                 .arg(back.UmOffset));
    out << "\nSaved: UMSLOPE_x16384=" << back.UmSlopeX16384 << ", UM-OFFSET=" << back.UmOffset << '\n';
    out.flush();
    return kExitOk;
}

// Gathers firmware information, the parameter frame, page 1 and the hardware block, in that order,
// into data. It then builds the file content from them. Any failed step stops the command before
// the file is written.
int hwinfoFile(link::Commands& commands, const QString& path, QTextStream& out, QTextStream& err)
{
    auto& data = commands.data();
    // Only a negative result counts as failure here, unlike the other calls, which must return 1.
    if (commands.ReadFirmwareInfo() < 0)
        return failWith(err, linkText(commands));
    // A parameter frame that does not arrive is reported with the timeout text for the current
    // communication type.
    if (commands.readParameterFrame(false) != 1)
        return failWith(err, link::shortTimeoutText(commands.link().state().CommType));
    CalibrationRecord record;
    if (!readRecord(commands, record, err))
        return kExitFailed;
    std::array<uint8_t, files::kHardwareBlockSize> block{};
    if (files::fetchHardwareBlock(commands, block) != 1)
        return failWith(err, linkText(commands));
    const files::FileResult written =
        files::writeHardwareInfoFile(path, files::hardwareInfoContent(data, cliProductName(), cliBuildString(), block));
    if (!written.ok)
        return failWith(err, written.statusText + QLatin1Char(' ') + written.detail);
    out << linkText(commands) << '\n';
    out.flush();
    return kExitOk;
}

} // namespace kvox::cli
