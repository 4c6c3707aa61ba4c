/*
 * Writes a sensor's rows into rotating files. `addAt` formats each row, closes the current file
 * when its time boundary has passed or a size-rotated file would outgrow its limit, opens the next
 * file with `open`, and adds the row to the pending buffer. `writePending` appends that buffer
 * through the RecorderFile; when the append fails because the file or its folder vanished,
 * `startAgainIfRemoved` opens a new file and the append is tried once more. `m_bytes` holds the
 * open file's size, header and pending rows included, and is corrected whenever pending rows fail
 * or land in a new file.
 */
#include "agent/RotatingRecorder.h"

#include "recorder/RecorderFormat.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <utility>

namespace kvox::agent {

// Hourly at 10:25 gives 11:00. Daily gives the next midnight.
QDateTime nextBoundary(const RotateRule& rule, const QDateTime& local)
{
    const QDate day = local.date();
    const Qt::TimeSpec clockKind = local.timeSpec();
    switch (rule.kind) {
    case RotateRule::Kind::Hourly:
        return QDateTime(day, QTime(local.time().hour(), 0), clockKind).addSecs(3600);
    case RotateRule::Kind::Daily:
        return QDateTime(day.addDays(1), QTime(0, 0), clockKind);
    case RotateRule::Kind::Shift: {
        if (rule.shiftMinutes.isEmpty())
            return {};
        const int second = local.time().msecsSinceStartOfDay() / 1000;
        // Starts are taken in list order; the first one strictly later wins. With 360, 840 and
        // 1320 at 15:10 (second 54600), 840*60 = 50400 is not later, but 1320*60 = 79200 is,
        // giving 22:00. At exactly 14:00 the boundary is 22:00, not 14:00.
        for (const int minutes : rule.shiftMinutes)
            if (minutes * 60 > second)
                return QDateTime(day, QTime(minutes / 60, minutes % 60), clockKind);
        // Past the last start of the day, the boundary is the first start on the next day.
        const int first = rule.shiftMinutes.front();
        return QDateTime(day.addDays(1), QTime(first / 60, first % 60), clockKind);
    }
    case RotateRule::Kind::None:
    case RotateRule::Kind::Size:
        break;
    }
    return {};
}

RotatingRecorder::RotatingRecorder(const Settings& settings)
    : m_settings(settings)
{
}

RotatingRecorder::~RotatingRecorder()
{
    close();
}

QString RotatingRecorder::currentPath() const
{
    return m_file && m_file->isOpen() ? m_file->path() : QString();
}

QString RotatingRecorder::freeName(const QString& path) const
{
    if (!QFileInfo::exists(path))
        return path;
    const QFileInfo info(path);
    // "a.b.dat" keeps only the last extension ".dat", giving the stem "a.b", so the first free
    // name is "a.b-1.dat". The loop counts up until a name is free.
    const QString suffix = info.completeSuffix().isEmpty() ? QString() : QStringLiteral(".") + info.suffix();
    const QString stem = path.left(path.size() - suffix.size());
    for (int i = 1;; ++i) {
        const QString candidate = QStringLiteral("%1-%2%3").arg(stem).arg(i).arg(suffix);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

bool RotatingRecorder::open(const QDateTime& local, double monoSeconds)
{
    const QString wanted = expandRecordPattern(m_settings.pattern, m_settings.name, m_settings.serial, local);
    const QString folder = QFileInfo(wanted).absolutePath();
    // Taken before mkpath, so it tells whether the folder was missing and is being made now.
    const bool folderMade = !QFileInfo(folder).isDir();
    if (!QDir().mkpath(folder)) {
        m_error = QStringLiteral("cannot create the folder %1").arg(folder);
        return false;
    }
    struct stat st {};
    // A folder made again where the recording already was gets back the mode it had. Any other
    // folder has its current mode remembered for a later restore.
    if (folderMade && folder == m_folder && m_folderMode != 0)
        ::chmod(QFile::encodeName(folder).constData(), m_folderMode); // as it was set up
    else if (::stat(QFile::encodeName(folder).constData(), &st) == 0)
        m_folderMode = st.st_mode & 07777;
    m_folder = folder;
    QByteArray header;
    if (m_settings.format == RecordFormat::Csv) {
        header = recorder::csvHeader();
    } else {
        recorder::HeaderValues h;
        h.start = local;
        h.interval = m_settings.interval;
        h.samples = 0;
        h.ringMode = m_settings.interval > 0.0 ? recorder::kModeStatic : recorder::kModeTriggered;
        h.calibration = m_settings.calibration;
        header = recorder::datHeader(h);
    }
    auto file = std::make_unique<recorder::RecorderFile>();
    if (!file->create(freeName(wanted), header, false)) {
        m_error = file->lastError();
        return false;
    }
    // The header counts as unsynced content: flushed with the first rows.
    file->syncIfDue(monoSeconds);
    m_file = std::move(file);
    m_bytes = header.size();
    const QDateTime boundary = nextBoundary(m_settings.rotate, local);
    // None and Size give no boundary, so only the size check can rotate.
    m_boundaryMs = boundary.isValid() ? std::optional<int64_t>(boundary.toMSecsSinceEpoch()) : std::nullopt;
    ++m_files;
    return true;
}

bool RotatingRecorder::write(const AgentSample& sample, const QDateTime& local, double monoSeconds)
{
    return addAt(sample, local.toMSecsSinceEpoch(), &local, monoSeconds) && writePending();
}

bool RotatingRecorder::add(const AgentSample& sample, double monoSeconds)
{
    return addAt(sample, sample.timeMs, nullptr, monoSeconds);
}

QDateTime RotatingRecorder::localTime() const
{
    return m_lastLocal.isValid() ? m_lastLocal : QDateTime::fromMSecsSinceEpoch(m_lastMs);
}

bool RotatingRecorder::addAt(const AgentSample& sample, int64_t utcMs, const QDateTime* local, double monoSeconds)
{
    m_lastMs = utcMs;
    // `add` clears the local time, so `localTime` derives it from the sample's milliseconds.
    m_lastLocal = local ? *local : QDateTime();
    m_lastMono = monoSeconds;
    m_row.resize(0);
    if (m_settings.format == RecordFormat::Csv) {
        recorder::appendCsvRow(m_row, sample.timeMs, sample.seq, sample.values, sample.carried);
    } else {
        // The local time's text changes once a second (a change of the clock's offset too).
        if (local) {
            m_timeText = recorder::timeText(*local);
            // INT64_MIN forces the next `add` to format its time again rather than reuse this
            // text.
            m_timeTextSecond = INT64_MIN;
        } else if (const int64_t second = utcMs / 1000; second != m_timeTextSecond) {
            m_timeText = recorder::timeText(localTime());
            m_timeTextSecond = second;
        }
        m_row = recorder::datRow(m_timeText, sample.values);
    }
    if (m_file && m_file->isOpen()) {
        const bool timeUp = m_boundaryMs && utcMs >= *m_boundaryMs;
        // A file with no rows is never rotated, so a row larger than the limit still lands in a
        // file instead of opening file after file. With a limit of 1000, 980 bytes and a 40-byte
        // row, 1020 > 1000 rotates.
        const bool full = m_settings.rotate.kind == RotateRule::Kind::Size && m_bytes > 0 &&
                          m_bytes + m_row.size() > m_settings.rotate.bytes && m_file->rowsWritten() + m_pendingRows > 0;
        if (timeUp || full)
            close(); // the rows gathered go to the file they belong to first
    }
    if (!m_file || !m_file->isOpen()) {
        if (!open(localTime(), monoSeconds)) {
            // The row is not kept pending, so it is counted lost here and never written.
            ++m_lost;
            return false;
        }
    }
    m_pending += m_row;
    ++m_pendingRows;
    m_bytes += m_row.size();
    return true;
}

bool RotatingRecorder::writePending()
{
    if (m_pendingRows == 0)
        return true;
    // Cleared before the append, so neither path counts these rows twice.
    const uint64_t rows = std::exchange(m_pendingRows, 0);
    const uint64_t filesBefore = m_files;
    const bool ok = m_file && m_file->isOpen() &&
                    (m_file->appendRows(m_pending, rows) ||
                     (startAgainIfRemoved(localTime(), m_lastMono) && m_file->appendRows(m_pending, rows)));
    if (ok) {
        m_written += rows;
        // `open` reset `m_bytes` to the new header's size, and the rows now written there are
        // added back.
        if (m_files != filesBefore) // started again: the new file's size counts from its header
            m_bytes += m_pending.size();
    } else {
        m_lost += rows;
        // Lost rows no longer count toward the file's size.
        m_bytes -= m_pending.size();
        if (m_file) // else the reason of the failed start is kept
            m_error = m_file->lastError();
    }
    m_pending.resize(0);
    // No flush here: the agent hands its samples on (to the spool) first and then calls
    // `syncIfDue`, so that a crash during the flush cannot leave a row recorded whose sample
    // never reached the spool.
    return ok;
}

bool RotatingRecorder::startAgainIfRemoved(const QDateTime& local, double monoSeconds)
{
    const QString path = m_file->path();
    const QString folder = QFileInfo(path).absolutePath();
    // A file still present failed for another reason, so no new file is started.
    if (QFileInfo::exists(path))
        return false; // there, but not writable: a full disk, a file put in its place
    const bool folderGone = !QFileInfo(folder).isDir();
    close();
    if (!open(local, monoSeconds)) {
        // Told once, not for every row that follows.
        const QString failure = QStringLiteral("%1 was removed and cannot be created again: %2")
                                    .arg(folderGone ? QStringLiteral("the folder ") + folder
                                                    : QStringLiteral("the file ") + path,
                                         m_error);
        // Repeated failures for every following row give one notice, not many.
        if (failure != m_failureTold)
            m_notice = m_failureTold = failure;
        return false;
    }
    // Cleared so that a later failure is told again.
    m_failureTold.clear();
    m_notice = folderGone ? QStringLiteral("the folder %1 was removed: created again (mode %2), rows go on in %3")
                                .arg(folder, QString::number(m_folderMode, 8).rightJustified(4, QLatin1Char('0')),
                                     m_file->path())
                          : QStringLiteral("the file %1 was removed: rows go on in %2").arg(path, m_file->path());
    return true;
}

QString RotatingRecorder::takeNotice()
{
    return std::exchange(m_notice, QString());
}

void RotatingRecorder::syncIfDue(double monoSeconds)
{
    if (m_file && m_file->isOpen())
        m_file->syncIfDue(monoSeconds);
}

double RotatingRecorder::syncDue() const
{
    return m_file && m_file->isOpen() ? m_file->syncDue() : -1.0;
}

void RotatingRecorder::close()
{
    // Gathered rows are written before the file is closed and flushed, also from the destructor.
    writePending();
    if (m_file)
        m_file->close();
    m_file.reset();
}

} // namespace kvox::agent
