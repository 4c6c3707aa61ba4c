// The recorder's file writer on its error branches: a row written in part is cut back, a
// file that replaced the original is continued, targets that are not ours are refused
// and left alone, a file that must be new is not replaced, and a header that cannot be
// written leaves no file behind.
#include "recorder/RecorderFile.h"
#include "FileBytes.h"
#include "HostileTargets.h"
#include "QtPrinters.h"
#include "SystemTexts.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

using kvox::test::writeAll;

namespace {

using kvox::recorder::RecorderFile;
#ifndef _WIN32
using kvox::test::HostileTargets;
#endif

const QByteArray kHeader = "Date:\t12-17-2026\r\n";
const QByteArray kRow = "01:02:03\t2500\t2000\t3000\t2\t-7\r\n";

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

[[maybe_unused]] QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

#ifndef _WIN32
/// While it lives, files of this process cannot grow beyond `bytes` (writes past it are
/// cut short, then fail with EFBIG instead of raising SIGXFSZ). Unix only.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool set() const { return m_set; }

private:
    rlimit m_old{};
    void (*m_handler)(int) = SIG_DFL;
    bool m_set = false;
};
#endif

/// Why the cases that need a file-size limit skip on Windows.
[[maybe_unused]] constexpr const char* kNoFileSizeLimitOnWindows =
    "a per-process file-size limit (setrlimit) is Unix's: Windows has none to cut a write short";

class RecorderFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("RECORD.DAT"));
};

TEST_F(RecorderFileTest, APartlyWrittenRowIsCutBack)
{
#ifdef _WIN32
    GTEST_SKIP() << kNoFileSizeLimitOnWindows;
#else
    RecorderFile file;
    ASSERT_TRUE(file.create(path, kHeader)) << file.lastError().toStdString();
    ASSERT_TRUE(file.append(kRow));
    {
        // Room for half a row more: the next row is written in part, then fails.
        FileSizeLimit limit(static_cast<rlim_t>(kHeader.size() + kRow.size() + kRow.size() / 2));
        ASSERT_TRUE(limit.set());
        EXPECT_FALSE(file.append(kRow));
    }
    EXPECT_EQ(file.lastError(), systemText(EFBIG));
    EXPECT_EQ(file.rowsWritten(), 1u);
    EXPECT_EQ(file.rowsLost(), 1u);
    EXPECT_EQ(readAll(path), kHeader + kRow) << "only whole rows";
    // The next row follows the whole ones, with no gap.
    ASSERT_TRUE(file.append(kRow));
    file.close();
    EXPECT_EQ(readAll(path), kHeader + kRow + kRow);
#endif
}

TEST_F(RecorderFileTest, AFileThatReplacedTheOriginalIsContinued)
{
#ifdef _WIN32
    GTEST_SKIP() << "a FIFO put in the recording's place is a Unix file type: the case needs one";
#else
    RecorderFile file;
    ASSERT_TRUE(file.create(path, kHeader)) << file.lastError().toStdString();
    ASSERT_TRUE(file.append(kRow));
    const QString moved = dir.filePath(QStringLiteral("moved.dat"));
    ASSERT_TRUE(QFile::rename(path, moved));

    // Nothing at the path: the row is lost, and no file is made.
    EXPECT_FALSE(file.append(kRow));
    EXPECT_EQ(file.lastError(), systemText(ENOENT));
    EXPECT_FALSE(QFile::exists(path));

    // A FIFO at the path is not ours: refused (and not waited on), left as it is.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_FALSE(file.append(kRow));
    EXPECT_EQ(file.lastError(), QStringLiteral("not a regular file: ") + path);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_TRUE(QFile::remove(path));

    // A regular file put there by the user: the recording goes on in it.
    ASSERT_TRUE(writeAll(path, "kept\r\n"));
    ASSERT_TRUE(file.append(kRow)) << file.lastError().toStdString();
    ASSERT_TRUE(file.append(kRow));
    file.close();
    EXPECT_EQ(readAll(path), QByteArray("kept\r\n") + kRow + kRow);
    EXPECT_EQ(readAll(moved), kHeader + kRow);
    EXPECT_EQ(file.rowsWritten(), 3u);
    EXPECT_EQ(file.rowsLost(), 2u);
#endif
}

TEST_F(RecorderFileTest, TargetsThatAreNotOursAreRefusedAndLeftAlone)
{
#ifdef _WIN32
    GTEST_SKIP() << kvox::test::kNoUnixFileTypesOnWindows;
#else
    HostileTargets hostile(dir.path());
    ASSERT_EQ(hostile.targets.size(), 3u + hostile.deviceNode + hostile.plantedLink);
    for (const auto& t : hostile.targets) {
        SCOPED_TRACE(t.name);
        for (const bool replace : {true, false}) {
            RecorderFile file;
            EXPECT_FALSE(file.create(t.path, kHeader, replace));
            EXPECT_FALSE(file.isOpen());
            EXPECT_TRUE(file.lastError().endsWith(t.path)) << file.lastError().toStdString();
        }
        EXPECT_TRUE(t.untouched());
    }
    if (!hostile.deviceNode || !hostile.plantedLink)
        GTEST_SKIP() << HostileTargets::kNotCheckedWithoutRoot;
#endif
}

TEST_F(RecorderFileTest, AFileThatMustBeNewIsNotReplaced)
{
    ASSERT_TRUE(writeAll(path, "earlier recording\r\n"));
    RecorderFile file;
    EXPECT_FALSE(file.create(path, kHeader, false));
    EXPECT_EQ(file.lastError(), kvox::test::fileExistsText());
    EXPECT_EQ(readAll(path), QByteArray("earlier recording\r\n"));

    ASSERT_TRUE(file.create(path, kHeader, true)) << file.lastError().toStdString();
    file.close();
    EXPECT_EQ(readAll(path), kHeader);
}

TEST_F(RecorderFileTest, AHeaderThatCannotBeWrittenLeavesNoFile)
{
#ifdef _WIN32
    GTEST_SKIP() << kNoFileSizeLimitOnWindows;
#else
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "an existing file" : "a new file");
        if (existed) {
            ASSERT_TRUE(writeAll(path, "x"));
        }
        RecorderFile file;
        {
            FileSizeLimit limit(4); // the header is cut short
            ASSERT_TRUE(limit.set());
            EXPECT_FALSE(file.create(path, kHeader));
        }
        EXPECT_EQ(file.lastError(), systemText(EFBIG));
        EXPECT_FALSE(file.isOpen());
        EXPECT_FALSE(QFile::exists(path)) << "no empty or half-headed file stays";
    }
#endif
}

} // namespace
