// The pseudo-terminal line of the simulator (Unix): PtySession and Simulator::openPty.
#include "Session.h"
#include "Simulator.h"

#include <QSocketNotifier>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace kvox::sim {

namespace {
// Upper bound on output held back for a slow reader; bytes beyond it are dropped.
constexpr std::size_t kPtyWriteBacklog = 256 * 1024;
}

// Opens a master, sets the slave to raw mode at the throttle's speed and hands both descriptors to
// a new PtySession. Each failure closes what was opened so far and reports the failing step with
// errno's text.
bool Simulator::openPty(QString* error)
{
    auto fail = [&](const char* what) {
        if (error)
            *error = QStringLiteral("pseudo-terminal: %1: %2")
                         .arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    };
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        return fail("posix_openpt");
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        ::close(master);
        return fail("grantpt/unlockpt");
    }
    const char* name = ptsname(master);
    if (!name) {
        ::close(master);
        return fail("ptsname");
    }
    const QString path = QString::fromLocal8Bit(name);
    // The simulator keeps the slave open itself, so reads on the master do not fail while no
    // client has the line open.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        ::close(master);
        return fail("open slave");
    }
    termios tio{};
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        // m_throttle indexes the five rates from 9600 to 115200 and must be 0..4. Without a
        // throttle the line runs at 115200 with a byte time of 0, which means no pacing.
        const speed_t speed = m_throttle ? std::array<speed_t, 5>{B9600, B19200, B38400, B57600,
                                                                  B115200}[static_cast<std::size_t>(*m_throttle)]
                                         : B115200;
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
        tcsetattr(slave, TCSANOW, &tio);
    }
    // A non-blocking master makes the read and write loops stop with EAGAIN instead of stalling
    // the event loop.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    auto session = std::make_unique<PtySession>(*this, master, slave);
    session->setByteTime(m_throttle ? byteNanoseconds(*m_throttle) : 0);
    m_sessions.push_back(std::move(session));
    m_ptyPath = path;
    return true;
}

PtySession::PtySession(Simulator& sim, int masterFd, int slaveFd)
    : Session(sim)
    , m_master(masterFd)
    , m_slave(slaveFd)
{
    // onReadable reads in chunks of this size until the master is drained.
    m_readBuf.resize(4096);
    m_readNotifier = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Read);
    QObject::connect(m_readNotifier.get(), &QSocketNotifier::activated, m_readNotifier.get(), [this] { onReadable(); });
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Write);
    // The write notifier stays off until writeOut leaves a backlog; enabled, it would fire on
    // every loop turn while the line is writable.
    m_writeNotifier->setEnabled(false);
    QObject::connect(m_writeNotifier.get(), &QSocketNotifier::activated, m_writeNotifier.get(),
                     [this] { onWritable(); });
}

PtySession::~PtySession()
{
    m_readNotifier.reset();
    m_writeNotifier.reset();
    ::close(m_master);
    ::close(m_slave);
}

// Matters only when a byte time is set. It compares the client's terminal speed with the
// simulator's byte time; a speed outside the five rates counts as a mismatch, and unreadable
// settings count as a match.
bool PtySession::speedMismatch() const
{
    if (byteTime() == 0)
        return false;
    // Master and slave share one set of terminal settings: the client's speed is read here.
    termios tio{};
    if (tcgetattr(m_slave, &tio) != 0)
        return false;
    static constexpr speed_t kSpeeds[] = {B9600, B19200, B38400, B57600, B115200};
    const speed_t speed = cfgetospeed(&tio);
    for (int index = 0; index < 5; ++index)
        if (kSpeeds[index] == speed)
            return Simulator::byteNanoseconds(index) != byteTime();
    return true;
}

void PtySession::onReadable()
{
    for (;;) {
        const ssize_t n = ::read(m_master, m_readBuf.data(), m_readBuf.size());
        if (n > 0) {
            // On a speed mismatch the bytes are still read, so the master is drained, but the
            // parser never sees them.
            if (!speedMismatch())
                receive(m_readBuf.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // EAGAIN, or EIO while no slave is open (cannot happen: we hold one)
    }
}

// While a backlog exists, new bytes go behind it to keep their order. If they would push it past
// kPtyWriteBacklog, all of them are dropped.
void PtySession::writeOut(const uint8_t* bytes, std::size_t count)
{
    if (!m_pendingWrite.empty()) {
        if (m_pendingWrite.size() + count <= kPtyWriteBacklog)
            m_pendingWrite.insert(m_pendingWrite.end(), bytes, bytes + count);
        return;
    }
    while (count > 0) {
        const ssize_t n = ::write(m_master, bytes, count);
        if (n > 0) {
            bytes += n;
            count -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    // The unwritten rest is cut to kPtyWriteBacklog; e.g. 300 KiB left over keeps only its first
    // 256 KiB.
    if (count > 0) {
        // Nobody reads the line fast enough: keep a bounded backlog, like a UART FIFO would not.
        m_pendingWrite.assign(bytes, bytes + std::min(count, kPtyWriteBacklog));
        m_writeNotifier->setEnabled(true);
    }
}

void PtySession::onWritable()
{
    std::size_t done = 0;
    while (done < m_pendingWrite.size()) {
        const ssize_t n = ::write(m_master, m_pendingWrite.data() + done, m_pendingWrite.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    // Only what was written is removed; the rest waits for the next writable signal.
    m_pendingWrite.erase(m_pendingWrite.begin(), m_pendingWrite.begin() + static_cast<std::ptrdiff_t>(done));
    if (m_pendingWrite.empty())
        m_writeNotifier->setEnabled(false);
}

// Discards the parser's pending input, and tcflush drops the terminal's queued bytes in both
// directions.
void PtySession::closeLine()
{
    // A serial line has no connection to close: what is pending is lost instead.
    parser().discard();
    tcflush(m_slave, TCIOFLUSH);
}


} // namespace kvox::sim
