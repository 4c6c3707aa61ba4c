#include "recorder/RecorderFile.h"

#include "files/SafeFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvox::recorder {

RecorderFile::~RecorderFile()
{
    close();
}

bool RecorderFile::create(const QString& path, const QByteArray& header, bool replaceExisting)
{
    close();
    m_path = path;
    m_written = m_lost = 0;
    m_size = 0;
    m_error.clear();
    const files::OpenedFile opened =
        files::openForWriting(path, replaceExisting ? files::OpenFor::Replace : files::OpenFor::NewFile);
    if (opened.fd < 0) {
        m_error = opened.error;
        return false;
    }
    m_fd = opened.fd;
    m_device = opened.device;
    m_inode = opened.inode;
    // Every write goes to the end, also after a partly written row was cut off.
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(m_fd, F_SETFL, flags | O_APPEND);
    if (!writeAll(header)) {
        // No empty or half-headed file stays behind (while the path still names it).
        const QByteArray name = QFile::encodeName(path);
        struct stat st {};
        if (::lstat(name.constData(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == m_device &&
            static_cast<uint64_t>(st.st_ino) == m_inode)
            ::unlink(name.constData());
        closeFile();
        return false;
    }
    m_size = header.size();
    flushToDisk();
    m_unsynced = false;
    return true;
}

bool RecorderFile::stillOurFile()
{
    struct stat st {};
    const QByteArray name = QFile::encodeName(m_path);
    if (::stat(name.constData(), &st) != 0) {
        m_error = files::systemErrorText(errno);
        return false;
    }
    if (static_cast<uint64_t>(st.st_dev) == m_device && static_cast<uint64_t>(st.st_ino) == m_inode)
        return true;
    // Another file stands at the path now: continue in it when it is a regular file we
    // may write, but never create one.
    const files::OpenedFile other = files::openForWriting(m_path, files::OpenFor::AppendExisting);
    if (other.fd < 0) {
        m_error = other.error;
        return false;
    }
    closeFile();
    m_fd = other.fd;
    m_device = other.device;
    m_inode = other.inode;
    const off_t end = ::lseek(m_fd, 0, SEEK_END);
    m_size = end < 0 ? 0 : static_cast<qint64>(end);
    return true;
}

bool RecorderFile::writeAll(const QByteArray& bytes)
{
    qint64 written = 0;
    if (files::writeAllBytes(m_fd, bytes, &m_error, &written))
        return true;
    // A row written in part is cut off again, so the file holds whole rows only.
    if (written > 0 && ::ftruncate(m_fd, static_cast<off_t>(m_size)) != 0)
        m_error += QStringLiteral(" (the partly written row not removed: %1)").arg(files::systemErrorText(errno));
    return false;
}

bool RecorderFile::append(const QByteArray& row)
{
    if (m_fd >= 0 && stillOurFile() && writeAll(row)) {
        m_size += row.size();
        ++m_written;
        m_unsynced = true;
        return true;
    }
    if (m_fd < 0 && m_error.isEmpty())
        m_error = QStringLiteral("file not open");
    ++m_lost;
    return false;
}

void RecorderFile::flushToDisk()
{
    if (m_fd >= 0)
        ::fdatasync(m_fd);
}

bool RecorderFile::syncIfDue(double nowSeconds)
{
    if (!m_unsynced || nowSeconds < m_lastSync + 1.0)
        return false;
    flushToDisk();
    m_unsynced = false;
    m_lastSync = nowSeconds;
    return true;
}

void RecorderFile::closeFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void RecorderFile::close()
{
    if (m_fd < 0)
        return;
    flushToDisk();
    m_unsynced = false;
    closeFile();
}

} // namespace kvox::recorder
