/*
 * Keeps the fake line's whole state in memory: open succeeds when openResult is not negative, each
 * write on an open line is recorded and handed to the responder, reads drain the input queue, and
 * injected line errors are reported once. Feeding input emits activity, so a waiting transaction
 * reacts to a reply without polling.
 */
#include "FakeSerialLine.h"

#include <QTimer>
#include <algorithm>
#include <cstring>

namespace kvox::test {

int FakeSerialLine::open(const QString& device, int32_t baud)
{
    openedDevice = device;
    openedBaud = baud;
    m_open = openResult >= 0;
    return openResult;
}

int64_t FakeSerialLine::write(const uint8_t* data, std::size_t count)
{
    // Writes on a closed line fail with -1 and are neither recorded nor answered.
    if (!m_open)
        return -1;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(count));
    m_written += bytes;
    // The responder runs inside write, so a reply it feeds is queued before write returns.
    if (m_responder)
        m_responder(*this, bytes);
    return static_cast<int64_t>(count);
}

int64_t FakeSerialLine::read(uint8_t* dest, std::size_t count)
{
    // Returns what is queued, up to count; an empty queue yields 0 at once.
    const auto n = std::min<qsizetype>(static_cast<qsizetype>(count), m_input.size());
    std::memcpy(dest, m_input.constData(), static_cast<std::size_t>(n));
    m_input.remove(0, n);
    return n;
}

uint16_t FakeSerialLine::takeLineErrors()
{
    // Taking the errors clears them, so each injected error is reported once.
    const uint16_t e = m_errors;
    m_errors = 0;
    return e;
}

void FakeSerialLine::feed(const QByteArray& bytes)
{
    m_input += bytes;
    emit activity();
}

void FakeSerialLine::feedLater(const QByteArray& bytes, int ms)
{
    // Precise: the wait-limit tests place replies a few hundred milliseconds from a limit.
    QTimer::singleShot(ms, Qt::PreciseTimer, this, [this, bytes] { feed(bytes); });
}

} // namespace kvox::test
