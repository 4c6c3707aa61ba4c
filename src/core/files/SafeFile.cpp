// The parts of files/SafeFile.h that are the same on every platform; the system calls are
// in SafeFile_unix.cpp and SafeFile_win.cpp behind files/SafeFilePlatform.h.
#include "files/SafeFile.h"

#include "files/SafeFilePlatform.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kvox::files {

QString systemErrorText(int errorNumber)
{
    // strerror gives text in the local 8-bit encoding, so it is decoded with that encoding.
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

OpenedFile openForWriting(const QString& path, OpenFor how)
{
    OpenedFile r;
    if (path.isEmpty()) {
        r.error = QStringLiteral("no file name");
        return r;
    }
    // The refusal text is returned before any system call opens the path.
    if (const QString why = unsafeTargetReason(path); !why.isEmpty()) {
        r.error = why;
        return r;
    }
    return platform::openChecked(path, how);
}

namespace {

/// Writes every byte, at `offset` when it is not negative, else at the file's position.
bool writeAll(int fd, QByteArrayView bytes, qint64 offset, QString* error, qint64* written)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        // Each partial write continues where the last one ended: with offset 100 and 40 of 100
        // bytes done, the next call writes 60 bytes at 140.
        const int64_t n = platform::writeSome(fd, bytes.data() + done, bytes.size() - done,
                                              offset < 0 ? -1 : offset + done);
        // A write of 0 bytes is treated as a failure so that the loop cannot repeat forever.
        if (n <= 0) {
            if (error)
                *error = n < 0 ? systemErrorText(errno) : QStringLiteral("nothing written");
            if (written)
                *written = done;
            return false;
        }
        done += n;
    }
    if (written)
        *written = done;
    return true;
}

} // namespace

bool writeAllBytes(int fd, QByteArrayView bytes, QString* error, qint64* written)
{
    return writeAll(fd, bytes, -1, error, written);
}

bool writeAllBytesAt(int fd, QByteArrayView bytes, qint64 offset, QString* error, qint64* written)
{
    // A negative offset is clamped to 0, so this function always writes at a position and never at
    // the file's current position.
    return writeAll(fd, bytes, std::max<qint64>(offset, 0), error, written);
}

bool replaceFileContent(const QString& path, const QByteArray& bytes, QString* error)
{
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("no file name");
        return false;
    }
    if (const QString why = unsafeTargetReason(path); !why.isEmpty()) {
        if (error)
            *error = why;
        return false;
    }
    QString why;
    QString refusal;
    if (!platform::replaceContent(path, bytes, why, refusal)) {
        if (error)
            *error = refusal.isEmpty() ? QStringLiteral("cannot write %1: %2").arg(path, why) : refusal;
        return false;
    }
    if (error)
        error->clear();
    return true;
}

namespace platform {

QString temporarySibling(const QString& target)
{
    const QFileInfo info(target);
    // The leading dot hides the file from ordinary listings on Unix. The random number is written
    // in base 36, and a name clash is left to the caller to retry.
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + u'.' +
           QString::number(QRandomGenerator::global()->generate(), 36);
}

} // namespace platform

} // namespace kvox::files
