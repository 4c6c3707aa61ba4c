// Recording with rotation, driven by a fake clock: a new file at a size and at a shift
// boundary, each file complete with its own header; boundaries of every rule; a removed
// folder or file created again.

#include "agent/RotatingRecorder.h"
#include "recorder/RecorderFormat.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <utility>

using namespace kvox::agent;

namespace {

AgentSample sampleNo(uint64_t seq)
{
    AgentSample s;
    s.seq = seq;
    s.timeMs = 1'780'000'000'000 + static_cast<int64_t>(seq);
    s.values.MValue = static_cast<uint16_t>(100 + seq);
    return s;
}

QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

/// Sensor "a" recorded as CSV into `folder`/a.csv.
RotatingRecorder::Settings csvIn(const QString& folder)
{
    RotatingRecorder::Settings s;
    s.pattern = folder + QStringLiteral("/{name}.csv");
    s.name = QStringLiteral("a");
    s.format = RecordFormat::Csv;
    return s;
}

} // namespace

TEST(RotatingRecorder, BoundariesOfEachRule)
{
    const QDateTime t(QDate(2026, 5, 4), QTime(13, 59, 59), Qt::UTC);
    RotateRule hourly{RotateRule::Kind::Hourly, 0, {}};
    EXPECT_EQ(nextBoundary(hourly, t), QDateTime(QDate(2026, 5, 4), QTime(14, 0), Qt::UTC));
    RotateRule daily{RotateRule::Kind::Daily, 0, {}};
    EXPECT_EQ(nextBoundary(daily, t), QDateTime(QDate(2026, 5, 5), QTime(0, 0), Qt::UTC));
    RotateRule shift{RotateRule::Kind::Shift, 0, {6 * 60, 14 * 60, 22 * 60}};
    EXPECT_EQ(nextBoundary(shift, t), QDateTime(QDate(2026, 5, 4), QTime(14, 0), Qt::UTC));
    // Exactly at a shift start the next boundary is the following shift.
    EXPECT_EQ(nextBoundary(shift, QDateTime(QDate(2026, 5, 4), QTime(14, 0), Qt::UTC)),
              QDateTime(QDate(2026, 5, 4), QTime(22, 0), Qt::UTC));
    EXPECT_EQ(nextBoundary(shift, QDateTime(QDate(2026, 5, 4), QTime(23, 0), Qt::UTC)),
              QDateTime(QDate(2026, 5, 5), QTime(6, 0), Qt::UTC));
    EXPECT_FALSE(nextBoundary(RotateRule{RotateRule::Kind::Size, 4096, {}}, t).isValid());
}

TEST(RotatingRecorder, ShiftBoundaryStartsANewCompleteFile)
{
    QTemporaryDir dir;
    RotatingRecorder::Settings s;
    s.pattern = dir.path() + QStringLiteral("/{name}-%H%M.dat");
    s.name = QStringLiteral("a");
    s.rotate = RotateRule{RotateRule::Kind::Shift, 0, {6 * 60, 14 * 60}};
    s.interval = 0.5;
    RotatingRecorder rec(s);
    QDateTime t(QDate(2026, 5, 4), QTime(13, 59, 58), Qt::UTC);
    double mono = 100.0;
    for (uint64_t i = 1; i <= 6; ++i) { // 13:59:58 ... 14:00:00.5
        ASSERT_TRUE(rec.write(sampleNo(i), t, mono)) << rec.lastError().toStdString();
        t = t.addMSecs(500);
        mono += 0.5;
    }
    rec.close();
    EXPECT_EQ(rec.filesStarted(), 2u);
    EXPECT_EQ(filesIn(dir.path()), (QStringList{QStringLiteral("a-1359.dat"), QStringLiteral("a-1400.dat")}));
    const QList<QByteArray> first = contentOf(dir.filePath(QStringLiteral("a-1359.dat"))).split('\n');
    const QList<QByteArray> second = contentOf(dir.filePath(QStringLiteral("a-1400.dat"))).split('\n');
    // Seven header lines, then 4 rows before 14:00:00 and 2 after (a trailing empty piece).
    ASSERT_EQ(first.size(), 7 + 4 + 1);
    ASSERT_EQ(second.size(), 7 + 2 + 1);
    EXPECT_EQ(first[1], QByteArray("Time:\t13:59:58\r"));
    EXPECT_EQ(second[1], QByteArray("Time:\t14:00:00\r"));
    EXPECT_EQ(second[2], QByteArray("Time-Increment[s]:\t0.5\r"));
    EXPECT_TRUE(second[6].startsWith("TIME\t\tM-VALUE"));
    EXPECT_TRUE(first[10].startsWith("13:59:59\t104\t"));
    EXPECT_TRUE(second[7].startsWith("14:00:00\t105\t"));
}

TEST(RotatingRecorder, SizeLimitRotatesAndNeverOverwrites)
{
    QTemporaryDir dir;
    RotatingRecorder::Settings s;
    s.pattern = dir.path() + QStringLiteral("/sub/{serial}.csv");
    s.serial = QStringLiteral("77");
    s.format = RecordFormat::Csv;
    s.rotate = RotateRule{RotateRule::Kind::Size, 1024, {}};
    RotatingRecorder rec(s);
    const QDateTime t(QDate(2026, 5, 4), QTime(8, 0), Qt::UTC);
    for (uint64_t i = 1; i <= 40; ++i)
        ASSERT_TRUE(rec.write(sampleNo(i), t, 1.0)) << rec.lastError().toStdString();
    rec.close();
    const QStringList names = filesIn(dir.filePath(QStringLiteral("sub")));
    ASSERT_GE(names.size(), 3);
    EXPECT_EQ(names.front(), QStringLiteral("77-1.csv"));
    EXPECT_TRUE(names.contains(QStringLiteral("77.csv")));
    uint64_t rows = 0;
    uint64_t expectSeq = 1;
    // In creation order: 77.csv, 77-1.csv, 77-2.csv, ...
    QStringList ordered{QStringLiteral("77.csv")};
    for (int i = 1; i < names.size(); ++i)
        ordered << QStringLiteral("77-%1.csv").arg(i);
    for (const QString& name : ordered) {
        const QByteArray bytes = contentOf(dir.filePath(QStringLiteral("sub/") + name));
        EXPECT_LE(bytes.size(), 1024) << name.toStdString();
        EXPECT_TRUE(bytes.startsWith(kvox::recorder::csvHeader())) << name.toStdString();
        QList<QByteArray> lines = bytes.split('\n');
        lines.removeFirst();
        lines.removeLast();
        for (const QByteArray& l : lines) {
            EXPECT_EQ(l.split(',').value(1).toULongLong(), expectSeq++) << name.toStdString();
            ++rows;
        }
    }
    EXPECT_EQ(rows, 40u);
    EXPECT_EQ(rec.rowsWritten(), 40u);
    EXPECT_EQ(rec.rowsLost(), 0u);
}

TEST(RotatingRecorder, AnUnwritableFolderLosesRowsAndSaysWhy)
{
    RotatingRecorder::Settings s;
    s.pattern = QStringLiteral("/proc/kvox-no/{name}.dat");
    s.name = QStringLiteral("x");
    RotatingRecorder rec(s);
    EXPECT_FALSE(rec.write(sampleNo(1), QDateTime::currentDateTime(), 1.0));
    EXPECT_EQ(rec.rowsLost(), 1u);
    EXPECT_FALSE(rec.lastError().isEmpty());
}

// The folder (or only the file) removed while it is written: a new file at once, the folder
// created again with the permissions it had, and a notice for the event log.
TEST(RotatingRecorder, ARemovedFolderOrFileIsCreatedAgainAndSaidSo)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0750), 0); // set up by the plant
    RotatingRecorder rec(csvIn(folder));
    const QDateTime t(QDate(2026, 5, 4), QTime(8, 0), Qt::UTC);
    uint64_t seq = 0;
    auto writeRows = [&](int n) {
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(rec.write(sampleNo(++seq), t, 1.0)) << rec.lastError().toStdString();
    };
    writeRows(3);
    EXPECT_EQ(rec.takeNotice(), QString());

    ASSERT_TRUE(QDir(folder).removeRecursively());
    writeRows(2);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(rec.takeNotice(), QStringLiteral("the folder %1 was removed: created again (mode 0750), rows go on in %2")
                                    .arg(folder, folder + QStringLiteral("/a.csv")));
    EXPECT_EQ(rec.takeNotice(), QString());

    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/a.csv")));
    writeRows(2);
    EXPECT_EQ(rec.takeNotice(), QStringLiteral("the file %1 was removed: rows go on in %1").arg(folder + "/a.csv"));
    rec.close();
    // The rows after the removals, each file with its header.
    const QByteArray bytes = contentOf(folder + QStringLiteral("/a.csv"));
    ASSERT_TRUE(bytes.startsWith(kvox::recorder::csvHeader()));
    QList<QByteArray> lines = bytes.mid(kvox::recorder::csvHeader().size()).split('\n');
    lines.removeLast();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].split(',').value(1), "6");
    EXPECT_EQ(rec.rowsWritten(), 7u);
    EXPECT_EQ(rec.rowsLost(), 0u);
}

// A removed folder that cannot be created again (a file took its name): the rows are lost,
// counted, and the event log is told once.
TEST(RotatingRecorder, AFolderThatCannotBeCreatedAgainIsToldOnce)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    RotatingRecorder rec(csvIn(folder));
    const QDateTime t(QDate(2026, 5, 4), QTime(8, 0), Qt::UTC);
    ASSERT_TRUE(rec.write(sampleNo(1), t, 1.0)) << rec.lastError().toStdString();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(rec.write(sampleNo(2), t, 1.0));
    EXPECT_EQ(rec.takeNotice(),
              QStringLiteral("the folder %1 was removed and cannot be created again: cannot create the folder %1")
                  .arg(folder));
    EXPECT_FALSE(rec.write(sampleNo(3), t, 1.0));
    EXPECT_EQ(rec.takeNotice(), QString());
    EXPECT_EQ(rec.lastError(), QStringLiteral("cannot create the folder %1").arg(folder));
    EXPECT_EQ(rec.rowsLost(), 2u);
}

// Rows gathered (the agent's way) reach the file only with `writePending`, with one write,
// each in the file of its time: a boundary between gathered rows writes the earlier ones to
// the old file first. Size rotation counts the gathered rows as well.
TEST(RotatingRecorder, GatheredRowsGoToTheFileOfTheirTime)
{
    QTemporaryDir dir;
    RotatingRecorder::Settings s = csvIn(dir.path());
    s.pattern = dir.path() + QStringLiteral("/{name}-%H.csv");
    s.rotate = RotateRule{RotateRule::Kind::Hourly, 0, {}};
    RotatingRecorder rec(s);
    // Half a second before a full hour of the local clock, a row each 100 ms.
    const QDateTime hour = nextBoundary(s.rotate, QDateTime::fromMSecsSinceEpoch(1'780'000'000'000));
    const int64_t startMs = hour.toMSecsSinceEpoch() - 500;
    for (uint64_t i = 1; i <= 10; ++i) {
        AgentSample sample = sampleNo(i);
        sample.timeMs = startMs + static_cast<int64_t>(i - 1) * 100;
        ASSERT_TRUE(rec.add(sample, 1.0)) << rec.lastError().toStdString();
        if (i == 3) { // nothing of them in the file yet
            EXPECT_EQ(rec.pendingRows(), 3u);
            EXPECT_EQ(rec.rowsWritten(), 0u);
            ASSERT_EQ(filesIn(dir.path()).size(), 1);
            EXPECT_EQ(contentOf(dir.filePath(filesIn(dir.path()).front())), kvox::recorder::csvHeader());
        }
    }
    EXPECT_EQ(rec.rowsWritten(), 5u); // the hour's boundary wrote the first five
    ASSERT_TRUE(rec.writePending());
    EXPECT_EQ(rec.pendingRows(), 0u);
    EXPECT_EQ(rec.rowsWritten(), 10u);
    rec.close();
    const QString before = QStringLiteral("a-%1.csv").arg(hour.addSecs(-1).time().hour(), 2, 10, QLatin1Char('0'));
    const QString after = QStringLiteral("a-%1.csv").arg(hour.time().hour(), 2, 10, QLatin1Char('0'));
    ASSERT_EQ(filesIn(dir.path()), (QStringList{before, after}));
    for (const auto& [name, first] : {std::pair{before, 1}, std::pair{after, 6}}) {
        QList<QByteArray> lines = contentOf(dir.filePath(name)).mid(kvox::recorder::csvHeader().size()).split('\n');
        lines.removeLast();
        ASSERT_EQ(lines.size(), 5) << name.toStdString();
        for (int i = 0; i < 5; ++i) {
            const int seq = first + i;
            EXPECT_EQ(lines[i].trimmed(), kvox::recorder::csvRow(QDateTime::fromMSecsSinceEpoch(startMs + (seq - 1) * 100, Qt::UTC),
                                                       static_cast<uint64_t>(seq), sampleNo(seq).values, 40)
                                    .trimmed());
        }
    }
}
