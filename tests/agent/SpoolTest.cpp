// The on-disk spool: order, acknowledgement across a reopen, a full spool dropping its
// oldest segments with the count, a record cut short by a crash, numbers missing, a full disk.

#include "agent/Spool.h"
#include "SmallDisk.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

using kvox::agent::Spool;

namespace {

Spool::Record rec(uint64_t seq)
{
    Spool::Record r;
    r.seq = seq;
    r.timeMs = 1'780'000'000'000 + static_cast<int64_t>(seq) * 10;
    r.values.MValue = static_cast<uint16_t>(seq);
    r.values.MValUm = -static_cast<int32_t>(seq);
    r.valueUm = static_cast<int32_t>(seq * 3);
    return r;
}

/// Takes every record `next` hands out and checks each against what was appended.
std::vector<uint64_t> drain(Spool& s)
{
    std::vector<uint64_t> seqs;
    while (const auto r = s.next()) {
        const Spool::Record want = rec(r->seq);
        EXPECT_EQ(r->timeMs, want.timeMs);
        EXPECT_EQ(r->values, want.values);
        EXPECT_EQ(r->valueUm, want.valueUm);
        seqs.push_back(r->seq);
    }
    return seqs;
}

std::vector<uint64_t> range(uint64_t first, uint64_t last)
{
    std::vector<uint64_t> v;
    for (uint64_t i = first; i <= last; ++i)
        v.push_back(i);
    return v;
}

/// A disk of 16 KiB mounted for the case (it skips where none can be mounted).
class SpoolOnASmallDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkdir(mountPoint));
        if (QString why; !disk.mount(mountPoint, "16k", &why))
            GTEST_SKIP() << why.toStdString();
    }
    QTemporaryDir dir;
    const QString mountPoint = dir.filePath(QStringLiteral("small"));
    kvox::test::SmallDisk disk;
};

} // namespace

TEST(Spool, HandsOutInOrderAcrossSegmentsAndKeepsWhatWasNotAcknowledgedAcrossAReopen)
{
    QTemporaryDir dir;
    const qint64 segment = 10 * Spool::kRecordSize;
    {
        Spool s(dir.path(), 1 << 20, segment);
        QString error;
        ASSERT_TRUE(s.open(error)) << error.toStdString();
        for (uint64_t i = 1; i <= 35; ++i)
            ASSERT_TRUE(s.append(rec(i)));
        EXPECT_EQ(drain(s), range(1, 35));
        s.acknowledge(22);
        EXPECT_EQ(s.pending(), 13u);
        // Segments 1-10 and 11-20 are gone; 21-30 still holds 23..30.
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.seg")}).size(), 2);
        s.close();
    }
    Spool again(dir.path(), 1 << 20, segment);
    QString error;
    ASSERT_TRUE(again.open(error));
    EXPECT_EQ(again.lastSeq(), 35u);
    EXPECT_EQ(again.acked(), 22u);
    for (uint64_t i = 36; i <= 40; ++i)
        ASSERT_TRUE(again.append(rec(i)));
    EXPECT_EQ(drain(again), range(23, 40));
}

TEST(Spool, AFullSpoolDropsItsOldestSegmentsAndCountsTheSamples)
{
    QTemporaryDir dir;
    Spool s(dir.path(), 30 * Spool::kRecordSize, 10 * Spool::kRecordSize);
    QString error;
    ASSERT_TRUE(s.open(error));
    for (uint64_t i = 1; i <= 5; ++i)
        ASSERT_TRUE(s.append(rec(i)));
    ASSERT_EQ(drain(s), range(1, 5));
    s.acknowledge(5);
    for (uint64_t i = 6; i <= 45; ++i)
        ASSERT_TRUE(s.append(rec(i)));
    EXPECT_LE(s.bytes(), 30 * Spool::kRecordSize);
    // Segments 1-10 and 11-20 went: 15 samples of them were never acknowledged (6..20).
    EXPECT_EQ(s.takeDropped(), 15u);
    EXPECT_EQ(s.takeDropped(), 0u);
    EXPECT_EQ(drain(s), range(21, 45));
}

TEST(Spool, ARecordCutShortByACrashIsCutOff)
{
    QTemporaryDir dir;
    {
        Spool s(dir.path(), 1 << 20);
        QString error;
        ASSERT_TRUE(s.open(error));
        for (uint64_t i = 1; i <= 3; ++i)
            ASSERT_TRUE(s.append(rec(i)));
        s.close();
    }
    const QString seg = QDir(dir.path()).filePath(QDir(dir.path()).entryList({QStringLiteral("*.seg")}).front());
    QFile f(seg);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("\x04\x00\x00", 3); // the start of record 4
    f.close();
    Spool s(dir.path(), 1 << 20);
    QString error;
    ASSERT_TRUE(s.open(error));
    EXPECT_EQ(s.lastSeq(), 3u);
    ASSERT_TRUE(s.append(rec(4)));
    EXPECT_EQ(drain(s), range(1, 4));
}

// A number missing (a sample not written, a jump after a crash) starts a new segment: the
// records are found by their numbers, before and after a reopen.
TEST(Spool, AMissingNumberStartsANewSegment)
{
    QTemporaryDir dir;
    const std::vector<uint64_t> written = {1, 2, 3, 4, 5, 8, 9, 10, 11, 12};
    {
        Spool s(dir.path(), 1 << 20);
        QString error;
        ASSERT_TRUE(s.open(error));
        for (const uint64_t i : written)
            ASSERT_TRUE(s.append(rec(i)));
        EXPECT_EQ(s.lastSeq(), 12u);
        EXPECT_EQ(s.pending(), written.size());
        EXPECT_EQ(drain(s), written);
        s.acknowledge(10);
        EXPECT_EQ(s.pending(), 2u);
        s.close();
    }
    Spool s(dir.path(), 1 << 20);
    QString error;
    ASSERT_TRUE(s.open(error));
    EXPECT_EQ(s.lastSeq(), 12u);
    EXPECT_EQ(s.lastTimeMs(), rec(12).timeMs);
    EXPECT_EQ(drain(s), (std::vector<uint64_t>{11, 12}));
}

// A full disk: the write fails with the system's text, whole records stay, and once there
// is room again the samples after the lost ones are written and handed out in order.
TEST_F(SpoolOnASmallDisk, AFullDiskSaysWhyAndLeavesNoHoleInASegment)
{
    // Half the room taken by another file, given back later.
    QFile filler(mountPoint + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    ASSERT_EQ(filler.write(QByteArray(8192, 'x')), 8192);
    filler.close();

    Spool s(mountPoint + QStringLiteral("/spool"), 1 << 20);
    QString error;
    ASSERT_TRUE(s.open(error)) << error.toStdString();
    uint64_t seq = 0;
    while (seq < 1000 && s.append(rec(seq + 1)))
        ++seq;
    ASSERT_LT(seq, 1000u) << "the disk never filled";
    const uint64_t lastWritten = seq;
    EXPECT_EQ(s.lastError(), QString::fromLocal8Bit(std::strerror(ENOSPC)));
    EXPECT_FALSE(s.append(rec(lastWritten + 2)));
    EXPECT_EQ(s.lastSeq(), lastWritten);

    ASSERT_TRUE(QFile::remove(filler.fileName()));
    for (uint64_t i = lastWritten + 3; i <= lastWritten + 10; ++i)
        ASSERT_TRUE(s.append(rec(i))) << s.lastError().toStdString();
    std::vector<uint64_t> expected = range(1, lastWritten);
    for (const uint64_t i : range(lastWritten + 3, lastWritten + 10))
        expected.push_back(i);
    EXPECT_EQ(drain(s), expected);
    EXPECT_EQ(s.pending(), expected.size());
    // After a reopen each sample is found by its number.
    s.acknowledge(lastWritten + 5);
    s.close();
    Spool again(mountPoint + QStringLiteral("/spool"), 1 << 20);
    ASSERT_TRUE(again.open(error)) << error.toStdString();
    EXPECT_EQ(again.lastSeq(), lastWritten + 10);
    EXPECT_EQ(drain(again), range(lastWritten + 6, lastWritten + 10));
}

// Many samples with one call: one write per run of consecutive numbers within a segment; the
// segments and what is handed out are those of the samples appended one at a time, also
// after a reopen (read back from the disk, not from the copy kept in memory).
TEST(Spool, ManySamplesAtOnceAreSpooledAsOneAtATime)
{
    std::vector<Spool::Record> batch;
    std::vector<uint64_t> seqs = range(1, 5);
    for (const uint64_t i : range(8, 260))
        seqs.push_back(i);
    for (const uint64_t i : seqs)
        batch.push_back(rec(i));
    const int64_t segment = 100 * Spool::kRecordSize;
    QTemporaryDir one;
    QTemporaryDir many;
    {
        Spool a(one.path(), 1 << 20, segment);
        Spool b(many.path(), 1 << 20, segment);
        QString error;
        ASSERT_TRUE(a.open(error));
        ASSERT_TRUE(b.open(error));
        for (const Spool::Record& r : batch)
            ASSERT_TRUE(a.append(r));
        ASSERT_EQ(b.write(batch), batch.size());
        EXPECT_EQ(b.lastSeq(), 260u);
        EXPECT_EQ(b.lastTimeMs(), rec(260).timeMs);
        EXPECT_EQ(b.pending(), seqs.size());
        EXPECT_EQ(QDir(many.path()).entryList({QStringLiteral("*.seg")}, QDir::Files, QDir::Name),
                  QDir(one.path()).entryList({QStringLiteral("*.seg")}, QDir::Files, QDir::Name));
        // Half handed out from memory, then acknowledged; the rest after the reopen.
        for (int i = 0; i < 120; ++i)
            ASSERT_TRUE(b.next());
        b.acknowledge(seqs[119]);
        b.close();
    }
    EXPECT_EQ(QDir(many.path()).entryList({QStringLiteral("*.seg")}, QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("00000000000000000108.seg"), QStringLiteral("00000000000000000208.seg")}));
    Spool again(many.path(), 1 << 20, segment);
    QString error;
    ASSERT_TRUE(again.open(error));
    EXPECT_EQ(drain(again), std::vector<uint64_t>(seqs.begin() + 120, seqs.end()));
}

// A full disk during a write of many: the first ones are written whole, the call says how
// many, and the reason is the system's.
TEST_F(SpoolOnASmallDisk, AFullDiskStopsAWriteOfManyAfterWholeRecords)
{
    Spool s(mountPoint + QStringLiteral("/spool"), 1 << 20);
    QString error;
    ASSERT_TRUE(s.open(error)) << error.toStdString();
    std::vector<Spool::Record> batch;
    for (const uint64_t i : range(1, 2000))
        batch.push_back(rec(i));
    const std::size_t written = s.write(batch);
    ASSERT_LT(written, batch.size()) << "the disk never filled";
    EXPECT_EQ(s.lastError(), QString::fromLocal8Bit(std::strerror(ENOSPC)));
    EXPECT_EQ(s.lastSeq(), written);
    EXPECT_EQ(drain(s), range(1, written));
    s.close();
    Spool again(mountPoint + QStringLiteral("/spool"), 1 << 20);
    ASSERT_TRUE(again.open(error)) << error.toStdString();
    EXPECT_EQ(again.lastSeq(), written);
}
