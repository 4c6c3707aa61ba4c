#include "CliRecord.h"

#include "CliInterrupt.h"
#include "calibration/CalibrationRecord.h"
#include "recorder/LinkSensorSide.h"
#include "recorder/Recording.h"
#include "util/StopSignal.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <cmath>
#include <functional>

namespace kvox::cli {

namespace {

bool parseSeconds(const QString& text, double min, double max, double& value)
{
    bool ok = false;
    const double v = text.toDouble(&ok); // C locale: a decimal point, whatever the user's locale
    if (!ok || !std::isfinite(v) || v < min || v > max)
        return false;
    value = v;
    return true;
}

/// Progress and texts of the recording on standard error, at most once a second.
class ProgressView : public recorder::RecorderView {
public:
    explicit ProgressView(QTextStream& err)
        : m_err(err)
    {
        m_clock.start();
    }

    void showStatus(const QString& text) override { m_status = text; }
    void sampleTaken(const Sample& s) override
    {
        m_last = s;
        if (m_clock.elapsed() >= 1000)
            report();
    }
    void report()
    {
        const double seconds = std::max(1e-3, m_last.time);
        m_err << "record: " << m_last.written << " rows written, "
              << QString::number(static_cast<double>(m_last.count) / seconds, 'f', 1) << " rows/s, " << m_last.lost
              << " rows lost";
        if (m_skipped)
            m_err << ", " << m_skipped() << " bad blocks skipped";
        if (m_last.lost > 0)
            m_err << " (" << m_status << ")";
        m_err << '\n';
        m_err.flush();
        m_clock.restart();
    }
    std::function<uint64_t()> m_skipped;

private:
    QTextStream& m_err;
    QElapsedTimer m_clock;
    Sample m_last;
    QString m_status;
};


/// Writes the RAM parameter set with `mode` as RS-232-Mode; a few tries, since trigger
/// frames may cross the reply. 1 or -1.
int writeMode(link::Commands& commands, uint16_t mode)
{
    commands.data().ParameterRecord[measure::kRs232Mode] = mode;
    for (int attempt = 0; attempt < 3; ++attempt)
        if (commands.writeParameterFrame(false) == 1)
            return 1;
    return -1;
}

} // namespace

QString parseRecordArguments(const QStringList& args, RecordOptions& o)
{
    QSet<QString> seen;
    bool interval = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString name = args[i];
        QString value;
        bool hasValue = false;
        const qsizetype eq = name.indexOf(QLatin1Char('='));
        if (name.startsWith(QStringLiteral("--")) && eq > 2) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            hasValue = true;
        }
        if (!name.startsWith(QLatin1Char('-')))
            return QStringLiteral("unexpected argument \"%1\" for command record").arg(args[i]);
        if (seen.contains(name))
            return QStringLiteral("%1 given twice").arg(name);
        seen.insert(name);
        if (name == QStringLiteral("--triggered") || name == QStringLiteral("--overwrite")) {
            if (hasValue)
                return QStringLiteral("%1 takes no value").arg(name);
            (name == QStringLiteral("--triggered") ? o.triggered : o.overwrite) = true;
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= args.size())
                return QStringLiteral("%1 needs a value").arg(name);
            value = args[++i];
        }
        if (name == QStringLiteral("--file")) {
            if (value.isEmpty())
                return QStringLiteral("--file needs a file name");
            o.file = value;
        } else if (name == QStringLiteral("--count")) {
            int64_t n = 0;
            if (!parseNumber(value, 1, 32000, false, n))
                return QStringLiteral("--count must be a number from 1 to 32000, not \"%1\"").arg(value);
            o.count = static_cast<int>(n);
        } else if (name == QStringLiteral("--interval")) {
            if (!parseSeconds(value, 0.1, 3600.0, o.interval))
                return QStringLiteral("--interval must be seconds from 0.1 to 3600, not \"%1\"").arg(value);
            interval = true;
        } else if (name == QStringLiteral("--duration")) {
            if (!parseSeconds(value, 0.1, 31536000.0, o.duration))
                return QStringLiteral("--duration must be seconds from 0.1 to 31536000, not \"%1\"").arg(value);
        } else if (name == QStringLiteral("--format")) {
            if (value != QStringLiteral("dat") && value != QStringLiteral("csv"))
                return QStringLiteral("--format must be dat or csv, not \"%1\"").arg(value);
            o.csv = value == QStringLiteral("csv");
        } else {
            return QStringLiteral("unknown option \"%1\" for command record").arg(args[i]);
        }
    }
    if (o.file.isEmpty())
        return QStringLiteral("record needs --file PATH");
    if (o.count == 0)
        return QStringLiteral("record needs --count N");
    if (interval == o.triggered)
        return QStringLiteral("record needs either --interval S or --triggered");
    return {};
}

int runRecord(link::Commands& commands, const RecordOptions& options, QTextStream& err)
{
    // An existing file (or a link, even a dangling one) is replaced only when asked for;
    // checked before anything is sent to the sensor.
    const QFileInfo target(options.file);
    if (!options.overwrite && (target.exists() || target.isSymLink())) {
        err << "record: " << options.file << " already exists - give --overwrite to replace it\n";
        err.flush();
        return kExitUsage;
    }

    link::Link& link = commands.link();
    link::SensorData& data = commands.data();
    auto fail = [&](const QString& what) {
        err << "record: " << what << ": " << link.state().StatusText.text().trimmed() << '\n';
        err.flush();
        return static_cast<int>(kExitFailed);
    };

    if (commands.ReadCalibrationPage(data.XflashBuffer.data(),
                                     static_cast<uint16_t>(calibration::CalibrationRecord::kSize)) != 1)
        return fail(QStringLiteral("calibration record not read"));
    const auto calibrationRecord = calibration::CalibrationRecord::unpack(data.XflashBuffer.data());
    if (commands.readParameterFrame(false) != 1)
        return fail(QStringLiteral("parameter set not read"));
    const uint16_t mode = options.triggered ? recorder::kModeTriggered : recorder::kModeStatic;
    const uint16_t previousMode = data.ParameterRecord[measure::kRs232Mode];
    if (previousMode != mode) {
        if (writeMode(commands, mode) != 1)
            return fail(QStringLiteral("RS-232-Mode not set"));
        err << "record: RS-232-Mode set to " << mode << " in RAM (was " << previousMode << ")\n";
        err.flush();
    }

    recorder::RecordingSettings settings;
    settings.path = options.file;
    settings.format = options.csv ? recorder::RowFormat::Csv : recorder::RowFormat::Dat;
    settings.requestedSamples = static_cast<uint32_t>(options.count);
    settings.interval = options.interval;
    settings.maxSeconds = options.duration;
    settings.replaceExisting = options.overwrite; // else the file must be new (O_EXCL)
    settings.header.interval = options.interval;
    settings.header.samples = static_cast<uint16_t>(options.count);
    settings.header.ringMode = mode;
    settings.header.calibration = calibrationRecord;

    recorder::LinkSensorSide side(link, data);
    ProgressView view(err);
    recorder::Recording recording(side, view, data.TransferState);
    view.m_skipped = [&recording] {
        const auto& s = recording.scanner().skipped();
        return (s.garbageBytes > 0 ? 1 : 0) + s.otherOrders + s.emptyFrames + s.badData + s.lateData;
    };
    int32_t end = 1;
    // Lives until the mode is restored: a second signal then cannot cut the restore short.
    InterruptGuard guard([&data] { data.TransferState = 1; });
    const bool begun = recording.begin(settings);
    if (begun)
        end = recording.run();
    if (begun) {
        recording.finish(end);
        view.report();
    }
    err << "record: " << recording.endStatus() << '\n';
    err.flush();

    if (previousMode != mode && writeMode(commands, previousMode) != 1) {
        err << "record: RS-232-Mode not restored to " << previousMode << '\n';
        err.flush();
    }
    if (!begun || end == -1 || end == recorder::kNoLineState || recording.file().rowsLost() > 0)
        return kExitFailed;
    return kExitOk;
}

} // namespace kvox::cli
