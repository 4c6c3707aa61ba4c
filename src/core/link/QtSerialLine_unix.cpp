#include "link/QtSerialLine_unix.h"

#include <QFileInfo>
#include <cerrno>

#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif
#ifdef Q_OS_UNIX
#include <poll.h>
#include <unistd.h>
#endif

namespace kvox::link {

namespace {
constexpr qint64 kQueueSize = 4096;
}

QtSerialLine::QtSerialLine(QObject* parent)
    : SerialLine(parent)
{
    connect(&m_port, &QSerialPort::readyRead, this, &SerialLine::activity);
    connect(&m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        if (e == QSerialPort::ReadError || e == QSerialPort::ResourceError)
            m_errors |= kLineInputLost;
        // A hung-up line (the far end of a pseudo-terminal closed) reads as end of file
        // again and again: the port counts as gone at once, not after the read waits.
        const bool hungUp = e == QSerialPort::ReadError && lineHungUp();
        if ((e == QSerialPort::ResourceError || hungUp) && m_port.isOpen()) {
            const QString detail = hungUp ? QStringLiteral("the other end hung up") : m_port.errorString();
            m_port.clearError();
            m_port.close();
            emit lost(detail);
        }
        if (e != QSerialPort::NoError)
            emit activity();
    });
}

QtSerialLine::~QtSerialLine() { close(); }

int QtSerialLine::open(const QString& device, int32_t baud)
{
    close();
    m_openDetail.clear();
    m_openDenied = false;
    m_errors = 0;
    m_port.setPortName(device);
    m_port.setReadBufferSize(kQueueSize);
    if (!m_port.open(QIODevice::ReadWrite)) {
        const auto err = m_port.error();
        m_openDetail = m_port.errorString();
        m_port.clearError();
        switch (err) {
        case QSerialPort::DeviceNotFoundError:
            return QFileInfo::exists(device) ? kSerialCannotOpen : kSerialNoPort;
        case QSerialPort::PermissionError:
            m_openDenied = true;
            return kSerialCannotOpen;
        case QSerialPort::OpenError: return kSerialCannotOpen;
        case QSerialPort::UnsupportedOperationError: return kSerialInvalidParameter;
        case QSerialPort::TimeoutError: return kSerialTimeout;
        default: return kSerialUnknownSystemError;
        }
    }
    const bool ok = m_port.setBaudRate(baud) && m_port.setDataBits(QSerialPort::Data8)
                    && m_port.setParity(QSerialPort::NoParity) && m_port.setStopBits(QSerialPort::OneStop)
                    && m_port.setFlowControl(QSerialPort::NoFlowControl);
    if (!ok) {
        m_openDetail = m_port.errorString();
        m_port.close();
        return kSerialInvalidParameter;
    }
    m_port.clear();
    m_haveCounters = false;
    m_noCounters = false;
    pollDriverCounters();
    m_errors = 0;
    return 0;
}

void QtSerialLine::close()
{
    if (m_port.isOpen())
        m_port.close();
}

bool QtSerialLine::isOpen() const { return m_port.isOpen(); }

bool QtSerialLine::lineHungUp()
{
#ifdef Q_OS_UNIX
    if (!m_port.isOpen())
        return false;
    pollfd p{static_cast<int>(m_port.handle()), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0;
#else
    return false;
#endif
}

void QtSerialLine::flushInput()
{
    if (m_port.isOpen())
        m_port.clear(QSerialPort::Input);
}

void QtSerialLine::flushOutput()
{
    if (m_port.isOpen())
        m_port.clear(QSerialPort::Output);
}

int64_t QtSerialLine::write(const uint8_t* data, std::size_t count)
{
    if (!m_port.isOpen())
        return -1;
#ifdef Q_OS_UNIX
    // Straight to the device when nothing is queued: a request is small and the driver's
    // output queue empty, so this never blocks (the port is non-blocking), and the
    // request is on its way now rather than when the event loop next serves the port's
    // write notifier. Whatever the driver does not take, and every error, goes the Qt way.
    std::size_t sent = 0;
    if (m_port.bytesToWrite() == 0) {
        const ssize_t n = ::write(static_cast<int>(m_port.handle()), data, count);
        if (n > 0)
            sent = static_cast<std::size_t>(n);
    }
    if (sent == count)
        return static_cast<int64_t>(count);
    const qint64 rest = m_port.write(reinterpret_cast<const char*>(data + sent), static_cast<qint64>(count - sent));
    return rest < 0 ? (sent > 0 ? static_cast<int64_t>(sent) : -1) : static_cast<int64_t>(sent) + rest;
#else
    return m_port.write(reinterpret_cast<const char*>(data), static_cast<qint64>(count));
#endif
}

int64_t QtSerialLine::inputQueueLength() { return m_port.isOpen() ? m_port.bytesAvailable() : 0; }

int64_t QtSerialLine::outputQueueLength() { return m_port.isOpen() ? m_port.bytesToWrite() : 0; }

int64_t QtSerialLine::read(uint8_t* dest, std::size_t count)
{
    if (!m_port.isOpen())
        return 0;
    const qint64 n = m_port.read(reinterpret_cast<char*>(dest), static_cast<qint64>(count));
    return n < 0 ? 0 : n;
}

uint16_t QtSerialLine::takeLineErrors()
{
    pollDriverCounters();
    const uint16_t e = m_errors;
    m_errors = 0;
    return e;
}

void QtSerialLine::pollDriverCounters()
{
#ifdef Q_OS_LINUX
    if (!m_port.isOpen() || m_noCounters)
        return;
    serial_icounter_struct ic{};
    if (::ioctl(static_cast<int>(m_port.handle()), TIOCGICOUNT, &ic) != 0) {
        // Pseudo-terminals and some USB adapters keep no counters: not asked again
        // until the next open.
        m_noCounters = errno == ENOTTY || errno == EINVAL;
        return;
    }
    const Counters now{ic.frame, ic.parity, ic.overrun, ic.buf_overrun};
    if (m_haveCounters) {
        if (now.frame != m_counters.frame)
            m_errors |= kLineFraming;
        if (now.parity != m_counters.parity)
            m_errors |= kLineParity;
        if (now.overrun != m_counters.overrun || now.bufOverrun != m_counters.bufOverrun)
            m_errors |= kLineInputLost;
    }
    m_counters = now;
    m_haveCounters = true;
#endif
}

std::unique_ptr<SerialLine> makeSerialLine() { return std::make_unique<QtSerialLine>(); }

} // namespace kvox::link
