#include "recorder/RecorderFile.h"

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#endif

namespace kvox::recorder {

RecorderFile::~RecorderFile()
{
    close();
}

bool RecorderFile::create(const QString& path, const QByteArray& header)
{
    close();
    m_path = path;
    m_written = m_lost = 0;
    m_size = 0;
    m_error.clear();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        m_error = m_file.errorString();
        return false;
    }
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::fstat(m_file.handle(), &st) == 0) {
        m_device = static_cast<uint64_t>(st.st_dev);
        m_inode = static_cast<uint64_t>(st.st_ino);
    }
#endif
    if (!writeAll(header)) {
        m_file.close();
        return false;
    }
    m_size = header.size();
    flushToDisk();
    m_unsynced = false;
    return true;
}

bool RecorderFile::stillOurFile()
{
#ifdef Q_OS_UNIX
    struct stat st {};
    const QByteArray name = QFile::encodeName(m_path);
    if (::stat(name.constData(), &st) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (static_cast<uint64_t>(st.st_dev) == m_device && static_cast<uint64_t>(st.st_ino) == m_inode)
        return true;
    // Another file stands at the path now: continue in it, but never create one.
    QFile other(m_path);
    if (!S_ISREG(st.st_mode) || !other.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        m_error = S_ISREG(st.st_mode) ? other.errorString() : QStringLiteral("not a regular file");
        return false;
    }
    m_file.close();
    m_file.setFileName(m_path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        m_error = m_file.errorString();
        return false;
    }
    struct stat now {};
    if (::fstat(m_file.handle(), &now) == 0) {
        m_device = static_cast<uint64_t>(now.st_dev);
        m_inode = static_cast<uint64_t>(now.st_ino);
    }
    m_size = m_file.size();
    return true;
#else
    return m_file.isOpen();
#endif
}

bool RecorderFile::writeAll(const QByteArray& bytes)
{
    const qint64 n = m_file.write(bytes);
    if (n == bytes.size())
        return true;
    m_error = m_file.errorString();
    if (m_error.isEmpty())
        m_error = QStringLiteral("short write");
    // A row written in part is cut off again, so the file holds whole rows only.
    if (n > 0)
        m_file.resize(m_size);
    m_file.seek(m_file.size());
    return false;
}

bool RecorderFile::append(const QByteArray& row)
{
    if (m_file.isOpen() && stillOurFile() && writeAll(row)) {
        m_size += row.size();
        ++m_written;
        m_unsynced = true;
        return true;
    }
    if (!m_file.isOpen() && m_error.isEmpty())
        m_error = QStringLiteral("file not open");
    ++m_lost;
    return false;
}

void RecorderFile::flushToDisk()
{
    if (!m_file.isOpen())
        return;
#if defined(Q_OS_LINUX)
    ::fdatasync(m_file.handle());
#elif defined(Q_OS_UNIX)
    ::fsync(m_file.handle());
#elif defined(Q_OS_WIN)
    ::_commit(m_file.handle());
#endif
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

void RecorderFile::close()
{
    if (!m_file.isOpen())
        return;
    flushToDisk();
    m_unsynced = false;
    m_file.close();
}

} // namespace kvox::recorder
