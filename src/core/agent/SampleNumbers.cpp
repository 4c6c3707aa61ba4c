/*
 * Keeps one sensor's sample numbering and last kept time in a single fixed-width line, written in
 * place through a descriptor held open from `open` to `close`. `next` reserves numbers in blocks
 * and flushes each block to disk before its first number is used. `kept` rewrites the time without
 * a flush. `close` gives the unused reservation back. Every disk write goes through `write`, which
 * fails quietly when no descriptor is open.
 */
#include "agent/SampleNumbers.h"

#include "files/SafeFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kvox::agent {

SampleNumbers::SampleNumbers(const QString& path, uint64_t block)
    : m_path(path)
    , m_block(std::max<uint64_t>(block, 1))
{
}

SampleNumbers::~SampleNumbers()
{
    close();
}

bool SampleNumbers::open(QString& error)
{
    const QByteArray path = QFile::encodeName(m_path);
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (m_fd < 0) {
        error = QStringLiteral("cannot open %1: %2").arg(m_path, files::systemErrorText(errno));
        // The file is read but cannot be written: numbering still continues from its contents, and
        // nothing is stored afterwards.
        QFile f(m_path);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QList<QByteArray> fields = f.read(kLineBytes).simplified().split(' ');
        m_timeMs = fields.value(0).toLongLong();
        // A file in the older two-field form has no third field, so value(2) is 0 and SEQ is used
        // as it is.
        m_seq = std::max(fields.value(1).toULongLong(), fields.value(2).toULongLong());
        return false;
    }
    char text[kLineBytes + 1] = {};
    const ssize_t n = ::pread(m_fd, text, kLineBytes, 0);
    const QList<QByteArray> fields =
        QByteArray(text, static_cast<qsizetype>(std::max<ssize_t>(n, 0))).simplified().split(' ');
    m_timeMs = fields.value(0).toLongLong();
    // After a crash the numbering goes on after the reservation: what of it was used is unknown.
    m_seq = std::max(fields.value(1).toULongLong(), fields.value(2).toULongLong());
    m_reserved = m_seq;
    // Trimming the file to one line leaves nothing after it, because each write replaces only the
    // first 64 bytes.
    if (::ftruncate(m_fd, kLineBytes) != 0) {
        error = QStringLiteral("cannot write %1: %2").arg(m_path, files::systemErrorText(errno));
        return false;
    }
    return true;
}

void SampleNumbers::noteUsed(uint64_t seq)
{
    m_seq = std::max(m_seq, seq);
    m_reserved = std::max(m_reserved, m_seq);
}

uint64_t SampleNumbers::next()
{
    ++m_seq;
    if (m_seq > m_reserved) {
        // With m_seq going from 99 to 100, m_reserved 99 and block 1000, the reservation becomes
        // 1099, covering numbers 100 through 1099.
        m_reserved = m_seq - 1 + m_block;
        if (!write(true))
            m_reserved = m_seq; // not on the disk: tried again with the next number
    }
    return m_seq;
}

void SampleNumbers::kept(int64_t timeMs)
{
    m_timeMs = timeMs;
    write(false);
}

void SampleNumbers::close()
{
    if (m_fd < 0)
        return;
    // After a clean stop the next run reads SEQ equal to RESERVED and continues at SEQ+1 with no
    // jump.
    m_reserved = m_seq;
    write(true);
    ::close(m_fd);
    m_fd = -1;
}

bool SampleNumbers::write(bool flush)
{
    if (m_fd < 0)
        return false;
    QByteArray line = QByteArray::number(static_cast<qint64>(m_timeMs)) + ' ' +
                      QByteArray::number(static_cast<qulonglong>(m_seq)) + ' ' +
                      QByteArray::number(static_cast<qulonglong>(m_reserved));
    // The line is padded to 63 characters plus a newline, so a shorter line fully covers the old
    // one.
    line = line.leftJustified(kLineBytes - 1, ' ') + '\n';
    QString why;
    if (!files::writeAllBytesAt(m_fd, line, 0, &why)) {
        m_error = QStringLiteral("cannot write %1: %2").arg(m_path, why);
        return false;
    }
    if (flush && ::fdatasync(m_fd) != 0) {
        m_error = QStringLiteral("cannot write %1: %2").arg(m_path, files::systemErrorText(errno));
        return false;
    }
    m_error.clear();
    return true;
}

} // namespace kvox::agent
