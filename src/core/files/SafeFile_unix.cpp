// Unix form of files/SafeFile.h: POSIX calls.
#include "files/SafeFile.h"

#include "files/SafeFilePlatform.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvox::files {

namespace {

QString notRegular(const QString& path, const struct stat& st)
{
    return S_ISDIR(st.st_mode) ? QStringLiteral("is a folder: %1").arg(path)
                               : QStringLiteral("not a regular file: %1").arg(path);
}

} // namespace

SecretFile checkSecretFile(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return SecretFile::Unreadable;
    return st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ? SecretFile::Exposed : SecretFile::Private;
}

QString unsafeTargetReason(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat own {};
    if (path.isEmpty() || ::lstat(name.constData(), &own) != 0)
        return {}; // missing (or out of reach: opening it says why)
    if (!S_ISLNK(own.st_mode))
        return S_ISREG(own.st_mode) ? QString() : notRegular(path, own);

    // A link in a sticky world-writable folder is followed only when it is ours or the
    // folder owner's: anybody may plant one there, pointing at a file of ours.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat dir {};
    if (::stat(folder.constData(), &dir) == 0 && (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH) &&
        own.st_uid != ::geteuid() && own.st_uid != dir.st_uid)
        return QStringLiteral("link of another user in a shared folder, not followed: %1").arg(path);

    struct stat target {};
    if (::stat(name.constData(), &target) != 0)
        return {}; // a dangling link: opening it says why
    return S_ISREG(target.st_mode) ? QString() : notRegular(path, target);
}

OpenedFile platform::openChecked(const QString& path, OpenFor how)
{
    OpenedFile r;
    const QByteArray name = QFile::encodeName(path);
    struct stat before {};
    const bool exists = ::lstat(name.constData(), &before) == 0;
    int fd = -1;
    if (how == OpenFor::NewFile || (how == OpenFor::Replace && !exists)) {
        // O_EXCL never follows a link and never opens what appeared meanwhile.
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        r.created = fd >= 0;
    } else {
        // Without O_CREAT; O_NONBLOCK so that a FIFO swapped in meanwhile cannot block
        // the open (it is refused below); O_NOFOLLOW unless the path was a link we may follow.
        int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | (how == OpenFor::AppendExisting ? O_APPEND : 0);
        if (!exists || !S_ISLNK(before.st_mode))
            flags |= O_NOFOLLOW;
        fd = ::open(name.constData(), flags);
    }
    if (fd < 0) {
        r.error = systemErrorText(errno);
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        r.error = QStringLiteral("not a regular file: %1").arg(path);
        ::close(fd);
        return r;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if ((flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) ||
        (how == OpenFor::Replace && !r.created && ::ftruncate(fd, 0) != 0)) {
        r.error = systemErrorText(errno);
        ::close(fd);
        return r;
    }
    r.fd = fd;
    r.device = static_cast<uint64_t>(st.st_dev);
    r.inode = static_cast<uint64_t>(st.st_ino);
    return r;
}

bool fileIdentity(const QString& path, uint64_t& device, uint64_t& inode, QString& error)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        error = systemErrorText(errno);
        return false;
    }
    device = static_cast<uint64_t>(st.st_dev);
    inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

void removeIfSame(const QString& path, uint64_t device, uint64_t inode)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == device &&
        static_cast<uint64_t>(st.st_ino) == inode)
        ::unlink(name.constData());
}

void appendAtEnd(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_APPEND);
}

int64_t seekToEnd(int fd)
{
    return static_cast<int64_t>(::lseek(fd, 0, SEEK_END));
}

bool truncateTo(int fd, int64_t size, QString& error)
{
    // O_APPEND (appendAtEnd) puts the next write at the new end.
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0)
        return true;
    error = systemErrorText(errno);
    return false;
}

void syncToDisk(int fd)
{
    ::fdatasync(fd);
}

void closeFile(int fd)
{
    ::close(fd);
}

namespace platform {

int64_t writeSome(int fd, const char* data, int64_t count, int64_t offset)
{
    for (;;) {
        const ssize_t n = offset < 0 ? ::write(fd, data, static_cast<size_t>(count))
                                     : ::pwrite(fd, data, static_cast<size_t>(count), static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool replaceContent(const QString& path, const QByteArray& bytes, QString& why, QString& refusal)
{
    auto fail = [&](const QString& reason) {
        why = reason;
        return false;
    };
    // A link that may be followed is replaced at its target, so the link stays.
    QString target = path;
    struct stat st {};
    bool exists = ::lstat(QFile::encodeName(path).constData(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        target = QFileInfo(path).canonicalFilePath();
        if (target.isEmpty())
            return fail(systemErrorText(ENOENT));
        exists = ::stat(QFile::encodeName(target).constData(), &st) == 0;
    }

    const QFileInfo info(target);
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = QFile::encodeName(temporarySibling(target));
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return fail(systemErrorText(errno));

    // Every failure from here on leaves no temporary file behind.
    const auto abandon = [&](const QString& reason, bool open) {
        if (open)
            ::close(fd);
        ::unlink(temporary.constData());
        return fail(reason);
    };
    QString writeError;
    if (exists && ::fchmod(fd, st.st_mode & 07777) != 0)
        return abandon(systemErrorText(errno), true);
    if (!writeAllBytes(fd, bytes, &writeError))
        return abandon(writeError, true);
    if (::fsync(fd) != 0)
        return abandon(systemErrorText(errno), true);
    if (::close(fd) != 0)
        return abandon(systemErrorText(errno), false);
    // Something put at the path meanwhile that is not a regular file is not replaced.
    if (const QString late = unsafeTargetReason(target); !late.isEmpty()) {
        ::unlink(temporary.constData());
        refusal = late;
        return false;
    }
    if (::rename(temporary.constData(), QFile::encodeName(target).constData()) != 0)
        return abandon(systemErrorText(errno), false);
    // The rename itself reaches the disk with the folder.
    const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

} // namespace platform

} // namespace kvox::files
