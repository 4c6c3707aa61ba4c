#include "CliStats.h"

#include "CalibrationCommands.h"
#include "link/Commands.h"
#include "measure/ParameterChecks.h"
#include "quality/QualityFigures.h"
#include "quality/ToleranceBand.h"
#include "recorder/RecordingReader.h"

#include <QDateTime>

namespace kvox::cli {

namespace {

void printFigures(const quality::QualityStatistics& q, Format format, QTextStream& out)
{
    QList<Field> fields;
    for (const quality::Figure& f : quality::figures(q)) {
        const QString key = QString::fromLatin1(f.key.data(), static_cast<qsizetype>(f.key.size()));
        if (!f.value)
            fields.append({key, std::monostate{}});
        else if (f.count)
            fields.append({key, static_cast<int64_t>(*f.value)});
        else
            fields.append({key, *f.value});
    }
    RecordWriter(format, out).writeRecord(fields);
    out.flush();
}

/// The column's index among the measurement frame's fields, or -1.
int frameField(const QString& column)
{
    const auto& names = measure::MeasurementValues::kFieldNames;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (column == QLatin1String(names[i].data(), static_cast<qsizetype>(names[i].size())))
            return static_cast<int>(i);
    return -1;
}

} // namespace

bool parseStatsOption(const QString& name, const QString& inlineValue, bool hasValue, const QStringList& args,
                      qsizetype& i, StatsOptions& options, QString& error)
{
    if (name != QStringLiteral("--column") && name != QStringLiteral("--lsl") && name != QStringLiteral("--usl") &&
        name != QStringLiteral("--subgroup"))
        return false;
    QString text = inlineValue;
    if (!hasValue) {
        if (i + 1 >= args.size()) {
            error = QStringLiteral("%1 needs a value").arg(name);
            return true;
        }
        text = args[++i];
    }
    if (name == QStringLiteral("--column")) {
        if (text.isEmpty())
            error = QStringLiteral("--column needs a column name");
        options.column = text;
    } else if (name == QStringLiteral("--subgroup")) {
        int64_t n = 0;
        if (!parseNumber(text, 1, quality::kMaxSubgroup, false, n))
            error = QStringLiteral("--subgroup must be 1 (individuals) or 2 to %1, not \"%2\"")
                        .arg(quality::kMaxSubgroup)
                        .arg(text);
        options.subgroup = static_cast<int>(n);
    } else {
        double v = 0;
        if (!parseReal(text, v))
            error = QStringLiteral("%1 must be a number with a decimal point, not \"%2\"").arg(name, text);
        (name == QStringLiteral("--lsl") ? options.lsl : options.usl) = v;
    }
    if (error.isEmpty() && options.lsl && options.usl && !(*options.lsl < *options.usl))
        error = QStringLiteral("--lsl must lie below --usl");
    return true;
}

int runStats(const Options& options, QTextStream& out, QTextStream& err)
{
    const StatsOptions& s = options.stats;
    const recorder::RecordingResult read = recorder::readRecording(s.file, s.column);
    if (!read.recording) {
        err << "kvoxdx-cli: " << s.file << ": " << printable(read.error) << '\n';
        err.flush();
        return kExitUsage;
    }
    quality::QualityStatistics q(s.subgroup);
    q.setSpecLimits({s.lsl, s.usl});
    quality::analyseSeries(q, read.recording->values, read.recording->timesMs);
    printFigures(q, options.format, out);
    return kExitOk;
}

int measureStats(link::Commands& commands, const Options& options, QTextStream& out, QTextStream& err)
{
    const StatsOptions& s = options.stats;
    const int field = frameField(s.column);
    quality::SpecLimits limits{s.lsl, s.usl};
    // The sensor's own tolerance band, in the unit of the column: the band the program's
    // main panel shows, known with the first frame (its teach value and sensor tolerance).
    const auto kind = !s.lsl && !s.usl ? quality::kindOfColumn(s.column) : std::nullopt;
    calibration::CalibrationRecord calib;
    if (kind) {
        if (commands.readParameterFrame(false) != 1 || commands.ReadHardwareInfo() != 1) {
            err << "kvoxdx-cli: cannot read the parameter set for the tolerance band: "
                << printable(commands.link().state().StatusText.text().trimmed()) << '\n';
            return kExitFailed;
        }
        if (!readCalibrationRecord(commands, calib, err))
            return kExitFailed;
    }
    quality::QualityStatistics q(s.subgroup);
    std::vector<double> values;
    std::vector<int64_t> times;
    for (int i = 0; i < options.count; ++i) {
        if (commands.ReadMeasurement() != 1) {
            err << printable(commands.link().state().StatusText.text().trimmed());
            if (!commands.link().failureReason().isEmpty())
                err << " - " << printable(commands.link().failureReason());
            err << '\n';
            err.flush();
            return kExitFailed;
        }
        const auto& data = commands.data();
        if (kind && i == 0) {
            const auto setpoint = measure::SetpointPixel(data.ParameterRecord.umSetpoint, calib.umPerPixel());
            limits = quality::toleranceBand(
                {data.MeasurementValues, data.ParameterRecord, calib, setpoint, data.HardwareInfo.PixelCount}, *kind);
        }
        values.push_back(static_cast<double>(data.MeasurementValues.fieldValues()[field]));
        times.push_back(QDateTime::currentMSecsSinceEpoch());
    }
    q.setSpecLimits(limits);
    quality::analyseSeries(q, values, times);
    printFigures(q, options.format, out);
    return kExitOk;
}

} // namespace kvox::cli
