#include "recorder/RecorderFile.h"

#include "files/SafeFile.h"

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
    files::appendAtEnd(m_fd);
    if (!writeAll(header)) {
        // No empty or half-headed file stays behind (while the path still names it).
        closeFile();
        files::removeIfSame(path, m_device, m_inode);
        return false;
    }
    m_size = header.size();
    flushToDisk();
    m_unsynced = false;
    return true;
}

bool RecorderFile::stillOurFile()
{
    uint64_t device = 0;
    uint64_t inode = 0;
    if (!files::fileIdentity(m_path, device, inode, m_error))
        return false;
    if (device == m_device && inode == m_inode)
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
    files::appendAtEnd(m_fd);
    const int64_t end = files::seekToEnd(m_fd);
    m_size = end < 0 ? 0 : static_cast<qint64>(end);
    return true;
}

bool RecorderFile::writeAll(const QByteArray& bytes)
{
    qint64 written = 0;
    if (files::writeAllBytes(m_fd, bytes, &m_error, &written))
        return true;
    // A row written in part is cut off again, so the file holds whole rows only.
    QString why;
    if (written > 0 && !files::truncateTo(m_fd, m_size, why))
        m_error += QStringLiteral(" (the partly written row not removed: %1)").arg(why);
    return false;
}

bool RecorderFile::append(const QByteArray& row)
{
    return appendRows(row, 1);
}

bool RecorderFile::appendRows(const QByteArray& rows, uint64_t count)
{
    if (m_fd >= 0 && stillOurFile() && writeAll(rows)) {
        m_size += rows.size();
        m_written += count;
        m_unsynced = true;
        return true;
    }
    if (m_fd < 0 && m_error.isEmpty())
        m_error = QStringLiteral("file not open");
    m_lost += count;
    return false;
}

void RecorderFile::flushToDisk()
{
    if (m_fd >= 0)
        files::syncToDisk(m_fd);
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
        files::closeFile(m_fd);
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
