// The writer behind the settings, parameter and hardware information files: paths that
// are not ours are refused and left as they are, a full disk says so and keeps the old
// file, and a link of our own is still followed.
#include "files/SafeFile.h"
#include "FileBytes.h"
#include "HostileTargets.h"
#include "SmallDisk.h"
#include "SystemTexts.h"
#include "app/AppSettings.h"
#include "files/HardwareInfoFile.h"
#include "files/ParameterFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace kvox::app;
using namespace kvox::files;
using kvox::test::readAll;
using kvox::test::writeAll;
#ifndef _WIN32
using kvox::test::HostileTargets;
using kvox::test::SmallDisk;
#endif

namespace {

/// Names beginning with "." in `folder` (where temporary files would be).
[[maybe_unused]] QStringList hiddenEntries(const QString& folder)
{
    // Lists every entry, hidden and system ones included, and keeps the names starting with a dot.
    // Failed writes use it to show that no temporary file was left in the folder.
    QStringList hidden;
    for (const QString& name :
         QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (name.startsWith(u'.'))
            hidden << name;
    return hidden;
}

#ifndef _WIN32
/// The refusal the writers give for `target`.
QString expectedRefusal(const HostileTargets::Target& target)
{
    // Picks the refusal text from the target's name: the "folder" target, any name containing
    // "another user", and every other target, which is reported as not a regular file.
    if (target.name == "folder")
        return QStringLiteral("is a folder: ") + target.path;
    if (target.name.find("another user") != std::string::npos)
        return QStringLiteral("link of another user in a shared folder, not followed: ") + target.path;
    return QStringLiteral("not a regular file: ") + target.path;
}
#endif

} // namespace

TEST(SafeFile, WritersRefuseTargetsThatAreNotOursAndLeaveThemAlone)
{
#ifdef _WIN32
    GTEST_SKIP() << kvox::test::kNoUnixFileTypesOnWindows;
#else
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    HostileTargets hostile(dir.path());
    // Three targets are always made. The device node and the planted link are bools that add 1
    // each only when HostileTargets could create them; the skip at the end reports when either was
    // missing.
    ASSERT_EQ(hostile.targets.size(), 3u + hostile.deviceNode + hostile.plantedLink);

    for (const auto& t : hostile.targets) {
        SCOPED_TRACE(t.name);
        const QString refusal = expectedRefusal(t);
        // unsafeTargetReason gives the same text that every writer below must report for this
        // target.
        EXPECT_EQ(unsafeTargetReason(t.path), refusal);

        IniFile ini;
        ini.putInt(QStringLiteral("A"), QStringLiteral("b"), 1);
        QString error;
        EXPECT_FALSE(ini.writeToFile(t.path, &error));
        EXPECT_EQ(error, refusal);

        // Each writer must fail with its own status text. Where a writer also exposes a detail,
        // that detail must be the same refusal.
        const FileResult parameters = saveParameterFile(t.path, kvox::measure::ParameterRecord::startValues(), {});
        EXPECT_FALSE(parameters.ok);
        EXPECT_EQ(parameters.statusText, QStringLiteral("Parameter saving to file failed!"));
        EXPECT_EQ(parameters.detail, refusal);

        const FileResult hardware = writeHardwareInfoFile(t.path, HardwareInfoFileContent{});
        EXPECT_FALSE(hardware.ok);
        EXPECT_EQ(hardware.statusText, QStringLiteral("Hardware info file not saved!"));

        EXPECT_FALSE(saveSettingsFile(t.path, AppSettings{}).ok);

        // All three open modes must refuse. A descriptor that was opened anyway is closed so the
        // loop does not leak it across targets.
        for (const OpenFor how : {OpenFor::NewFile, OpenFor::Replace, OpenFor::AppendExisting}) {
            const OpenedFile opened = openForWriting(t.path, how);
            EXPECT_EQ(opened.fd, -1);
            if (opened.fd >= 0)
                closeFile(opened.fd);
        }
        // After every refused write, the target must be unchanged.
        EXPECT_TRUE(t.untouched());
    }
    // No temporary file was left anywhere.
    for (const QString& folder : {dir.path(), hostile.sharedFolder})
        EXPECT_EQ(hiddenEntries(folder), QStringList()) << folder.toStdString();
    // The checks above still ran on the targets that were made; the test is marked skipped so that
    // the missing device node or planted link stays visible.
    if (!hostile.deviceNode || !hostile.plantedLink)
        GTEST_SKIP() << HostileTargets::kNotCheckedWithoutRoot;
#endif
}

TEST(SafeFile, OurOwnLinkInASharedFolderIsFollowedAndKept)
{
#ifdef _WIN32
    GTEST_SKIP() << kvox::test::kNoUnixFileTypesOnWindows;
#else
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    HostileTargets hostile(dir.path());
    ASSERT_FALSE(hostile.sharedFolder.isEmpty());
    const QString mine = hostile.sharedFolder + QStringLiteral("/mine.ini");
    // A link owned by the test's own user in the shared folder, pointing at the victim file.
    // Unlike the planted link of another user, this one must be followed.
    ASSERT_TRUE(QFile::link(hostile.victim, mine));

    IniFile ini;
    ini.putInt(QStringLiteral("A"), QStringLiteral("b"), 7);
    QString error;
    ASSERT_TRUE(ini.writeToFile(mine, &error)) << error.toStdString();
    // The new content lands in the link's target, and the link itself is not replaced by a regular
    // file.
    EXPECT_EQ(readAll(hostile.victim), QByteArray("[A]\nb = 7\n"));
    EXPECT_TRUE(QFileInfo(mine).isSymLink()) << "the link stays a link";
#endif
}

TEST(SafeFile, NewFilesAreCreatedExclusivelyAndReplacedFilesEmptied)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("f.dat"));
    // NewFile on a path that does not exist yet creates the file and reports created as true.
    OpenedFile created = openForWriting(path, OpenFor::NewFile);
    ASSERT_GE(created.fd, 0) << created.error.toStdString();
    EXPECT_TRUE(created.created);
    closeFile(created.fd);

    ASSERT_TRUE(writeAll(path, "old content"));
    // A second NewFile open of an existing path fails with the system's file-exists text and
    // leaves the old content intact.
    const OpenedFile again = openForWriting(path, OpenFor::NewFile);
    EXPECT_EQ(again.fd, -1);
    EXPECT_EQ(again.error, kvox::test::fileExistsText());
    EXPECT_EQ(readAll(path), QByteArray("old content"));

    // Replace opens the existing file and truncates it to zero bytes; created stays false because
    // the file was already there.
    const OpenedFile replaced = openForWriting(path, OpenFor::Replace);
    ASSERT_GE(replaced.fd, 0) << replaced.error.toStdString();
    EXPECT_FALSE(replaced.created);
    closeFile(replaced.fd);
    EXPECT_EQ(readAll(path), QByteArray());

    // AppendExisting on a missing path fails and must not create the file.
    const OpenedFile missing = openForWriting(dir.filePath(QStringLiteral("none")), OpenFor::AppendExisting);
    EXPECT_EQ(missing.fd, -1);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("none")))) << "appending never creates";
}

// Replacing a file keeps its permissions: a settings file made private stays private, one
// shared with the group stays shared (the new content is written to a new file first).
TEST(SafeFile, ReplacingAFileKeepsItsMode)
{
#ifdef _WIN32
    GTEST_SKIP() << "Unix file modes: Windows files have no owner, group and other permission bits";
#else
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Private, group-readable and executable modes; each one must survive the replace unchanged.
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}}) {
        SCOPED_TRACE(mode);
        // The mode in octal keeps the three files apart, for example 0600 gives kept-600.ini.
        const QString path = dir.filePath(QStringLiteral("kept-%1.ini").arg(mode, 0, 8));
        ASSERT_TRUE(writeAll(path, "old"));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        QString error;
        ASSERT_TRUE(replaceFileContent(path, "new", &error)) << error.toStdString();
        EXPECT_EQ(readAll(path), QByteArray("new"));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        // Only the permission bits are compared; masking with 07777 drops the file-type bits of
        // st_mode.
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
#endif
}

// The text of a failed write is the system's, not "Unknown error".
TEST(SafeFile, AFullDeviceSaysNoSpaceLeft)
{
#ifdef _WIN32
    GTEST_SKIP() << "the full device /dev/full is Unix's: Windows has no device that refuses writes for want of space";
#else
    // /dev/full opens normally but fails every write with ENOSPC, which gives a full device
    // without filling a real disk.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    QString error;
    qint64 written = -1;
    EXPECT_FALSE(writeAllBytes(fd, QByteArrayView("12:00:00\t1\t2\t3\t4\t5\r\n"), &error, &written));
    ::close(fd);
    EXPECT_EQ(error, QString::fromLocal8Bit(std::strerror(ENOSPC)));
    EXPECT_NE(error, QStringLiteral("Unknown error"));
    // The very first write fails, so the count of bytes written is 0, not -1.
    EXPECT_EQ(written, 0);
#endif
}

// A file system that is full: the old file stays whole and the failure says why (a write
// through QSaveFile reported success here and left an empty file).
TEST(SafeFile, AFullFileSystemKeepsTheOldFileAndSaysWhy)
{
#ifdef _WIN32
    GTEST_SKIP() << "a small file system mounted for the test (tmpfs) is Linux's: Windows has no mount a test can make";
#else
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString mountPoint = dir.filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkdir(mountPoint));
    SmallDisk disk;
    // If the small file system cannot be mounted, the test is skipped and the reason given by
    // mount is shown.
    if (QString why; !disk.mount(mountPoint, "16k", &why))
        GTEST_SKIP() << why.toStdString();

    const QString path = mountPoint + QStringLiteral("/para.ini");
    ASSERT_TRUE(writeAll(path, "[PARAMETER]\nPower = 1\n"));
    // The old file is written first, and only then is the remaining space filled, so the next
    // write cannot fit.
    disk.fill(); // the rest of the file system

    IniFile ini;
    // 8192 characters of content cannot fit on the filled file system, so the write is sure to
    // fail.
    ini.putString(QStringLiteral("A"), QStringLiteral("b"), QString(8192, u'y'));
    QString error;
    EXPECT_FALSE(ini.writeToFile(path, &error));
    // The error names the path and gives the system's ENOSPC text.
    EXPECT_EQ(error, QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(ENOSPC))));
    // The old content is intact because the new content goes to a separate file first, and that
    // separate write is what failed.
    EXPECT_EQ(readAll(path), QByteArray("[PARAMETER]\nPower = 1\n"));
    EXPECT_EQ(hiddenEntries(mountPoint), QStringList()) << "no temporary file left behind";
#endif
}
