// Sample numbers of the agent: never one twice, also when the program dies without closing
// (the file as a crash leaves it), and no jump after a clean stop.

#include "agent/SampleNumbers.h"

#include "FileBytes.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using kvox::agent::SampleNumbers;
using kvox::test::readAll;
using kvox::test::writeAll;

TEST(SampleNumbers, NoNumberTwiceAfterACrashAndNoJumpAfterACleanStop)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sensor-a.last"));
    const QString crashed = dir.filePath(QStringLiteral("crashed.last"));
    uint64_t used = 0;
    {
        SampleNumbers n(path, 10);
        QString error;
        ASSERT_TRUE(n.open(error)) << error.toStdString();
        EXPECT_EQ(n.last(), 0u);
        EXPECT_EQ(n.lastTimeMs(), 0);
        for (int i = 1; i <= 25; ++i) {
            used = n.next();
            ASSERT_EQ(used, static_cast<uint64_t>(i));
            // The file reserves the number before it is used (the third field).
            EXPECT_GE(readAll(path).simplified().split(' ').value(2).toULongLong(), used);
            n.kept(1'780'000'000'000 + i);
        }
        // One more number handed out (its sample spooled, perhaps sent) and the crash comes
        // before the sample is kept. What it leaves: the file as it is now, without `close`.
        used = n.next();
        ASSERT_TRUE(writeAll(crashed, readAll(path)));
        EXPECT_EQ(readAll(crashed).size(), SampleNumbers::kLineBytes);
    }
    {
        SampleNumbers n(crashed, 10);
        QString error;
        ASSERT_TRUE(n.open(error)) << error.toStdString();
        EXPECT_EQ(n.lastTimeMs(), 1'780'000'000'025) << "the last sample kept";
        const uint64_t next = n.next();
        EXPECT_GT(next, used) << "a number used before the crash again";
        EXPECT_LE(next, used + 10) << "more than one block skipped";
    }
    {
        // Closed cleanly: on from the last number, no jump.
        SampleNumbers n(path, 10);
        QString error;
        ASSERT_TRUE(n.open(error)) << error.toStdString();
        EXPECT_EQ(n.next(), used + 1);
        // A sample kept elsewhere (the spool) with a higher number: on after it.
        n.noteUsed(100);
        EXPECT_EQ(n.next(), 101u);
    }
}

TEST(SampleNumbers, TheEarlierFileFormIsTakenUp)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sensor-a.last"));
    ASSERT_TRUE(writeAll(path, "1780000000123 4711\n"));
    SampleNumbers n(path, 100);
    QString error;
    ASSERT_TRUE(n.open(error)) << error.toStdString();
    EXPECT_EQ(n.lastTimeMs(), 1'780'000'000'123);
    EXPECT_EQ(n.next(), 4712u);
    n.close();
    EXPECT_TRUE(readAll(path).startsWith("1780000000123 4712 4712 ")) << readAll(path).toStdString();
}
