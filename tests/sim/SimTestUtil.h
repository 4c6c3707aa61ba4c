/*
 * Builds request frames with the link's encoder and checks replies against the header check and
 * the data CRC, so tests can judge the simulator's answers byte by byte. TcpClient keeps its own
 * buffer of received bytes. Each read pulls whatever the socket holds, hands out at most the bytes
 * asked for and keeps the rest for the next call. Every wait turns the Qt event loop, so a
 * simulator on the same thread can answer. PtyClient instead blocks in poll on a file descriptor
 * and keeps no buffer, so it reads only as many bytes as it still needs.
 */
#pragma once
// Helpers of the simulator tests: frames, a TCP client that processes events while it
// waits (so an in-process simulator keeps running), and a raw pseudo-terminal client.

#include "link/Crc8.h"
#include "link/Frame.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace kvox::simtest {

using Bytes = std::vector<uint8_t>;

inline Bytes frame(uint8_t order, uint16_t param = 0, const Bytes& data = {})
{
    // The buffer holds exactly header plus data, e.g. 64 data bytes give kHeaderSize + 64;
    // encodeFrame fills both parts from order, param and data.
    Bytes f(link::kHeaderSize + data.size());
    link::encodeFrame(f.data(), order, param, data.data(), static_cast<uint16_t>(data.size()));
    return f;
}

/// True when `f` is one complete frame whose header and data checks pass.
inline bool frameIsSound(const Bytes& f)
{
    // A buffer shorter than a header is refused before checkHeaderBytes reads it.
    if (f.size() < link::kHeaderSize || link::checkHeaderBytes(f.data()) != link::HeaderCheck::Good)
        return false;
    const link::FrameHeader h = link::decodeHeader(f.data());
    // Extra or missing bytes after the data make the frame unsound: the size must equal header
    // plus announced length exactly.
    if (f.size() != link::kHeaderSize + h.length)
        return false;
    // A frame without data has no data CRC to compare; otherwise Crc8 is given the buffer, the
    // header size and the announced length, and must match the header's dataCrc.
    return h.length == 0 || link::Crc8(f.data(), link::kHeaderSize, h.length) == h.dataCrc;
}

inline link::FrameHeader headerOf(const Bytes& f)
{
    return link::decodeHeader(f.data());
}

/// Processes events for about `ms` milliseconds.
inline void spin(int ms)
{
    // Unlike a sleep, this keeps the event loop turning so an in-process simulator's socket and
    // timer events run; each processEvents call waits at most 5 ms.
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class TcpClient {
public:
    bool connectTo(quint16 port, int timeoutMs = 3000)
    {
        // The connection completes only through the event loop, so the state is polled while
        // events are processed; the result is true only if connected before the deadline.
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        QDeadlineTimer deadline(timeoutMs);
        while (m_socket.state() != QAbstractSocket::ConnectedState && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return m_socket.state() == QAbstractSocket::ConnectedState;
    }
    void send(const Bytes& b)
    {
        m_socket.write(reinterpret_cast<const char*>(b.data()), static_cast<qint64>(b.size()));
        // flush pushes the bytes into the socket now instead of at the next event loop turn.
        m_socket.flush();
    }
    /// Reads until `n` bytes are there or the time is up; returns what arrived.
    Bytes read(std::size_t n, int timeoutMs = 3000)
    {
        QDeadlineTimer deadline(timeoutMs);
        // Pulls before checking so bytes the socket already has count; events are processed only
        // while still short, 2 ms at a time.
        while (m_buffer.size() < n && !deadline.hasExpired()) {
            pull();
            if (m_buffer.size() < n)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
        // A final pull catches bytes that arrived during the last processEvents.
        pull();
        // Takes at most n bytes and leaves the rest buffered, e.g. 20 buffered with n = 16 returns
        // 16 and keeps 4 for the next read.
        const std::size_t take = std::min(n, m_buffer.size());
        Bytes out(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(take));
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(take));
        return out;
    }
    /// Reads one frame (header, then the data its length announces); nothing on time-out.
    std::optional<Bytes> readFrame(int timeoutMs = 3000)
    {
        QElapsedTimer t;
        t.start();
        Bytes f = read(link::kHeaderSize, timeoutMs);
        if (f.size() < link::kHeaderSize) {
            // A partial header goes back in front of the buffer, so a later readFrame still sees
            // those bytes first.
            unread(f);
            return std::nullopt;
        }
        const std::size_t len = link::decodeHeader(f.data()).length;
        // The data read gets only what is left of timeoutMs, at least 1 ms; data shorter than
        // announced is still appended, so the result can be shorter than a whole frame.
        const Bytes d = read(len, std::max<int>(1, timeoutMs - static_cast<int>(t.elapsed())));
        f.insert(f.end(), d.begin(), d.end());
        return f;
    }
    Bytes exchange(const Bytes& request, int timeoutMs = 3000)
    {
        send(request);
        // Gives an empty vector when no complete header came in time.
        return readFrame(timeoutMs).value_or(Bytes{});
    }
    bool waitDisconnected(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // True as soon as the socket is in any state other than ConnectedState, a closing state
        // included.
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }
    std::size_t buffered()
    {
        // Pulls first so the count includes bytes the socket holds but no read has taken yet.
        pull();
        return m_buffer.size();
    }
    QTcpSocket& socket() { return m_socket; }

private:
    void pull()
    {
        // readAll returns only what has already been received; it does not wait.
        const QByteArray a = m_socket.readAll();
        m_buffer.insert(m_buffer.end(), a.begin(), a.end());
    }
    void unread(const Bytes& b) { m_buffer.insert(m_buffer.begin(), b.begin(), b.end()); }

    QTcpSocket m_socket;
    Bytes m_buffer;
};

#ifndef _WIN32
/// Client end of the simulator's pseudo-terminal, raw 8N1, blocking waits (use it with
/// a simulator in another process). Unix only: the simulator serves TCP only on Windows.
class PtyClient {
public:
    ~PtyClient() { close(); }
    /// Opens the line in raw mode at `speed` (a termios B constant).
    bool open(const QString& path, speed_t speed = B115200)
    {
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal; O_CLOEXEC keeps
        // the descriptor out of child processes.
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_fd < 0)
            return false;
        termios tio{};
        // On this failure the descriptor stays in m_fd; close or the destructor releases it.
        if (tcgetattr(m_fd, &tio) != 0)
            return false;
        // cfmakeraw turns off line editing and character translation; CLOCAL ignores modem control
        // lines and CREAD enables the receiver.
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
        return tcsetattr(m_fd, TCSANOW, &tio) == 0;
    }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Resetting to -1 makes a second close, the destructor's included, do nothing.
        m_fd = -1;
    }
    // A short write counts as failure; nothing is retried.
    bool send(const Bytes& b) { return ::write(m_fd, b.data(), b.size()) == static_cast<ssize_t>(b.size()); }
    Bytes read(std::size_t n, int timeoutMs = 3000)
    {
        Bytes out;
        QDeadlineTimer deadline(timeoutMs);
        uint8_t buf[4096];
        while (out.size() < n && !deadline.hasExpired()) {
            pollfd p{m_fd, POLLIN, 0};
            // poll waits at most the remaining time, but at least 1 ms; a time-out or poll error
            // just loops until the deadline.
            if (::poll(&p, 1, static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))) <= 0)
                continue;
            // Asks for no more than is still needed, so bytes of a following frame stay in the
            // terminal.
            const ssize_t got = ::read(m_fd, buf, std::min(sizeof buf, n - out.size()));
            if (got > 0)
                out.insert(out.end(), buf, buf + got);
            else if (got < 0 && errno != EINTR && errno != EAGAIN)
                break;
        }
        return out;
    }
    Bytes exchange(const Bytes& request, int timeoutMs = 3000)
    {
        if (!send(request))
            return {};
        // Unlike TcpClient, a short header is returned as it is, and the data read gets the full
        // timeoutMs again.
        Bytes f = read(link::kHeaderSize, timeoutMs);
        if (f.size() < link::kHeaderSize)
            return f;
        const Bytes d = read(link::decodeHeader(f.data()).length, timeoutMs);
        f.insert(f.end(), d.begin(), d.end());
        return f;
    }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};
#endif

} // namespace kvox::simtest
