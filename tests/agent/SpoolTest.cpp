// The on-disk spool: order, acknowledgement across a reopen, a full spool dropping its
// oldest segments with the count, a record cut short by a crash.

#include "agent/Spool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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
