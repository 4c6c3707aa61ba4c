/*
 * Computes quality figures for one column of numbers and prints them as one record through
 * RecordWriter. The numbers come either from a recorded file or stream (runStats) or from live
 * measurements (measureStats). Both paths give every value to SeriesStatistics with add, and then,
 * once the limits of all values are known, give them again with checkRule. The file path keeps the
 * values in a temporary file between the two passes, and the live path keeps them in memory.
 * parseStatsOption handles one flag per call and moves the caller's shared index past a separate
 * value.
 */
#include "CliStats.h"

#include "CalibrationCommands.h"
#include "export/Csv.h"
#include "link/Commands.h"
#include "measure/ParameterChecks.h"
#include "quality/QualityFigures.h"
#include "quality/SeriesStatistics.h"
#include "quality/ToleranceBand.h"
#include "recorder/RecordingReader.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cstdio>
#include <vector>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kvox::cli {

namespace {

/// Where the limits came from: the `limits` field of the record.
enum class LimitsSource { None, Given, Sensor };

// None leaves the switch and reaches the shared return, so every enumerator gets a text.
QString limitsSourceText(LimitsSource source)
{
    switch (source) {
    case LimitsSource::Given:
        return QStringLiteral("given");
    case LimitsSource::Sensor:
        return QStringLiteral("sensor");
    case LimitsSource::None:
        break;
    }
    return QStringLiteral("none");
}

// The fields come in the order quality::figures gives them, followed by lsl, usl and limits. A
// figure without a value becomes an empty cell (null in jsonl). A counted figure is printed as an
// integer by truncating its double; the other figures are printed as reals.
void printFigures(const quality::SeriesStatistics& q, LimitsSource source, Format format, QTextStream& out)
{
    QList<Field> fields;
    for (const quality::Figure& f : quality::figures(q.summary(), q.capability(), q.ruleCounts())) {
        const QString key = QString::fromLatin1(f.key.data(), static_cast<qsizetype>(f.key.size()));
        if (!f.value)
            fields.append({key, std::monostate{}});
        else if (f.count)
            fields.append({key, static_cast<int64_t>(*f.value)});
        else
            fields.append({key, *f.value});
    }
    // A limit that is not set prints as empty, in the same way as an absent figure.
    const auto limit = [](const std::optional<double>& v) { return v ? Cell{*v} : Cell{std::monostate{}}; };
    fields.append({QStringLiteral("lsl"), limit(q.specLimits().lsl)});
    fields.append({QStringLiteral("usl"), limit(q.specLimits().usl)});
    fields.append({QStringLiteral("limits"), limitsSourceText(source)});
    // A temporary writer for this one record. The flush makes the record appear even when the
    // writer itself flushes only for a terminal.
    RecordWriter(format, out).writeRecord(fields);
    out.flush();
}

/// The column's index among the measurement frame's fields, or -1.
int frameField(const QString& column)
{
    // measureStats uses the result as an index into fieldValues, so this relies on kFieldNames
    // following the same order.
    const auto& names = measure::MeasurementValues::kFieldNames;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (column == QLatin1String(names[i].data(), static_cast<qsizetype>(names[i].size())))
            return static_cast<int>(i);
    return -1;
}

/// The values of the column, kept in a temporary file for the second pass (8 bytes per
/// value, written and read in blocks).
class ValueSpool {
public:
    // QTemporaryFile creates a file with a unique name, which by default is removed when the spool
    // is destroyed.
    bool open() { return m_file.open(); }
    // Values gather in memory and go to the file in blocks of kBlock values (65536, or 512 KiB),
    // so memory stays bounded whatever the number of rows.
    void append(double v)
    {
        m_block.push_back(v);
        if (m_block.size() == kBlock)
            writeBlock();
    }
    /// Hands every value to `each` in order; false when the file failed.
    template <typename Each> bool replay(Each each)
    {
        // Writes the last, partial block first. Any failed write before this point was recorded in
        // m_ok and makes replay return false; seek(0) rewinds the file for reading.
        writeBlock();
        if (!m_ok || !m_file.flush() || !m_file.seek(0))
            return false;
        std::vector<double> block(kBlock);
        for (;;) {
            // Reads up to one block. n counts bytes, so n / 8 values are handed on; for example, a
            // final read of 800 bytes gives 100 values.
            const qint64 n = m_file.read(reinterpret_cast<char*>(block.data()),
                                         static_cast<qint64>(block.size() * sizeof(double)));
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            for (qint64 i = 0; i < n / static_cast<qint64>(sizeof(double)); ++i)
                each(block[static_cast<std::size_t>(i)]);
        }
    }
    QString errorString() const { return m_file.errorString(); }

private:
    static constexpr std::size_t kBlock = 65536;
    // The block is cleared even after a failed write, so the buffer does not grow; the failure
    // stays recorded in m_ok.
    void writeBlock()
    {
        const auto bytes = static_cast<qint64>(m_block.size() * sizeof(double));
        if (bytes > 0 && m_file.write(reinterpret_cast<const char*>(m_block.data()), bytes) != bytes)
            m_ok = false;
        m_block.clear();
    }
    QTemporaryFile m_file;
    std::vector<double> m_block;
    bool m_ok = true;
};

bool stdinIsTerminal()
{
#ifdef Q_OS_WIN
    return _isatty(0) != 0;
#else
    return ::isatty(0) == 1;
#endif
}

} // namespace

// Returns true for any of its four names even when the value is bad, and the caller tells success
// from `error`. The value is either the inline one (hasValue) or the next argument, in which case
// `i` is moved onto that argument.
bool parseStatsOption(const QString& name, const QString& inlineValue, bool hasValue, const QStringList& args,
                      qsizetype& i, StatsOptions& options, QString& error)
{
    if (name != QStringLiteral("--column") && name != QStringLiteral("--lsl") && name != QStringLiteral("--usl") &&
        name != QStringLiteral("--subgroup"))
        return false;
    QString text = inlineValue;
    if (!hasValue) {
        // A flag given as the last argument has no value to take.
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
        // The accepted range is 1 to kMaxSubgroup.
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
    // Checked after each of the two flags, so their order does not matter. Equal limits are
    // refused too: --lsl 2.0 --usl 2.0 fails because 2.0 < 2.0 is false.
    if (error.isEmpty() && options.lsl && options.usl && !(*options.lsl < *options.usl))
        error = QStringLiteral("--lsl must lie below --usl");
    return true;
}

// Opens the file or standard input, streams it once into the statistics and the spool, replays the
// spool for the rules, reports rows with bad fields, and then prints. Every failure before
// printing returns kExitUsage, with the escaped name and reason on err.
int runStats(const Options& options, QTextStream& out, QTextStream& err)
{
    const StatsOptions& s = options.stats;
    const bool standardInput = s.file == QStringLiteral("-");
    const QString name = standardInput ? QStringLiteral("standard input") : s.file;
    auto refuse = [&](const QString& why) {
        err << "kvoxdx-cli: " << printable(name) << ": " << printable(why) << '\n';
        err.flush();
        return static_cast<int>(kExitUsage);
    };

    QFile file;
    if (standardInput) {
        // A terminal on standard input would wait for the user to type, so it is refused at once.
        if (stdinIsTerminal())
            return refuse(QStringLiteral("a terminal, not a recorded file: pipe the file in, or name it"));
        if (!file.open(stdin, QIODevice::ReadOnly | QIODevice::Unbuffered))
            return refuse(QStringLiteral("cannot read: %1").arg(file.errorString()));
    } else {
        // A folder is refused before any attempt to open it, with a message of its own.
        if (QFileInfo(s.file).isDir())
            return refuse(QStringLiteral("a folder, not a recorded file"));
        file.setFileName(s.file);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return refuse(QStringLiteral("cannot open %1: %2").arg(s.file, file.errorString()));
    }
    // One pass over the text; the rules need the limits of the whole file, so the values
    // wait in a temporary file (8 bytes each) for a second pass over them alone. Reading
    // the file again would cost a second parse of every row.
    ValueSpool spool;
    if (!spool.open())
        return refuse(QStringLiteral("no temporary file for the values: %1").arg(spool.errorString()));

    // The limits are those given in the options, possibly neither.
    quality::SeriesStatistics stats(s.subgroup, {s.lsl, s.usl});
    recorder::StreamOptions read;
    read.column = s.column;
    // The callback's first argument is not used here; only the value matters.
    const recorder::RecordingResult first = recorder::streamRecording(file, [&](int64_t, double v) {
        stats.add(v);
        spool.append(v);
    }, read);
    // A missing recording means the input could not be read as one, and first.error gives the
    // reason.
    if (!first.recording)
        return refuse(first.error);

    // Without limits, or with a sigma of 0, no rule applies: nothing to check.
    const auto limits = stats.limits();
    // The spool is read back only when the rules can apply. With no limits or a sigma of 0, the
    // temporary file is written and never read.
    if (limits && limits->sigma > 0 && !spool.replay([&](double v) { stats.checkRule(v); }))
        return refuse(QStringLiteral("the temporary file of the values failed: %1").arg(spool.errorString()));
    // Only a count and the first bad field are reported, and those rows still count for the
    // analysed column.
    if (first.rowsWithBadFields > 0) {
        err << "kvoxdx-cli: " << printable(name) << ": " << first.rowsWithBadFields
            << (first.rowsWithBadFields == 1 ? " row has" : " rows have")
            << " a non-number in a column not analysed, read all the same (the first: "
            << printable(first.firstBadField) << ")\n";
        err.flush();
    }
    // runStats never reads the sensor, so the limits were either given or there are none.
    printFigures(stats, s.lsl || s.usl ? LimitsSource::Given : LimitsSource::None, options.format, out);
    return kExitOk;
}

// Takes options.count readings over an open line, keeps them in memory, and runs the same two
// passes. Without --lsl and --usl, and for a column with a known kind, the limits are the sensor's
// tolerance band taken from the first frame.
int measureStats(link::Commands& commands, const Options& options, QTextStream& out, QTextStream& err)
{
    const StatsOptions& s = options.stats;
    const int field = frameField(s.column);
    quality::SpecLimits limits{s.lsl, s.usl};
    LimitsSource source = s.lsl || s.usl ? LimitsSource::Given : LimitsSource::None;
    // The sensor's own tolerance band, in the unit of the column: the band the program's
    // main panel shows, known with the first frame (its teach value and sensor tolerance).
    const auto kind = !s.lsl && !s.usl ? quality::kindOfColumn(s.column) : std::nullopt;
    calibration::CalibrationRecord calib;
    if (kind) {
        // The parameter frame, the hardware info and the calibration record are read once before
        // the loop, because the band needs them with the first frame.
        if (commands.readParameterFrame(false) != 1 || commands.ReadHardwareInfo() != 1) {
            err << "kvoxdx-cli: cannot read the parameter set for the tolerance band: "
                << printable(commands.link().state().StatusText.text().trimmed()) << '\n';
            return kExitFailed;
        }
        if (!readCalibrationRecord(commands, calib, err))
            return kExitFailed;
    }
    std::vector<double> values;
    values.reserve(static_cast<std::size_t>(options.count));
    // Any failed reading ends the run with kExitFailed and prints no figures, even when some
    // values were already taken.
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
        // The band is computed only from frame 0 and then kept for every value.
        if (kind && i == 0) {
            // The set-point from the parameter record, converted with the calibration's
            // umPerPixel, feeds the tolerance band.
            const auto setpoint = measure::SetpointPixel(data.ParameterRecord.umSetpoint, calib.umPerPixel());
            limits = quality::toleranceBand(
                {data.MeasurementValues, data.ParameterRecord, calib, setpoint, data.HardwareInfo.PixelCount}, *kind);
            source = LimitsSource::Sensor;
            const auto number = [](const std::optional<double>& v) {
                return v ? dataexport::csvNumber(*v) : QString();
            };
            err << "kvoxdx-cli: limits: the sensor's tolerance band of " << s.column
                << " as the program's main panel shows it with the first frame, LSL " << number(limits.lsl)
                << " .. USL " << number(limits.usl) << ' ' << quality::unitName(*kind) << '\n';
            err.flush();
        }
        values.push_back(static_cast<double>(data.MeasurementValues.fieldValues()[field]));
    }
    // Built only after all readings, because the limits from the first frame must exist before the
    // statistics are created.
    quality::SeriesStatistics stats(s.subgroup, limits);
    for (const double v : values)
        stats.add(v);
    for (const double v : values)
        stats.checkRule(v);
    printFigures(stats, source, options.format, out);
    return kExitOk;
}

} // namespace kvox::cli
