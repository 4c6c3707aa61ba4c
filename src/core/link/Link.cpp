#include "link/Link.h"

#include "link/Crc8.h"
#include "link/ErrorTexts.h"
#include "link/Orders.h"
#include "link/SerialLine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <algorithm>
#include <cstring>
#include <limits>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace kvox::link {

namespace {

const char* const kHeaderIncorrect = "ATTENTION! RECEIVED HEADER FRAME IS INCORRECT!";
const char* const kDataIncorrect = "ATTENTION! RECEIVED DATA FRAME IS INCORRECT!";

/// Maps a socket error to the TCP library's error codes.
int tcpErrorCode(QAbstractSocket::SocketError e)
{
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError: return -4;
    case QAbstractSocket::HostNotFoundError: return -2;
    case QAbstractSocket::SocketTimeoutError: return -11;
    case QAbstractSocket::RemoteHostClosedError: return -14;
    case QAbstractSocket::NetworkError: return -17;
    case QAbstractSocket::SocketResourceError: return -10;
    case QAbstractSocket::UnsupportedSocketOperationError: return -9;
    default: return -13;
    }
}

/// RAII flag for the one transaction that may wait at a time.
class BusyGuard {
public:
    explicit BusyGuard(bool& flag) : m_flag(flag) { m_flag = true; }
    ~BusyGuard() { m_flag = false; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    bool& m_flag;
};

} // namespace

void preferLeanEventDispatcher()
{
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
}

// The firmware information has no fixed count here: its caller judges the length and
// refuses fewer than 72 bytes.
uint16_t fixedReplyDataLength(uint8_t order)
{
    switch (order) {
    case kOrderReadParamsRam:
    case kOrderReadParamsEeprom:
        return 56;
    case kOrderMeasurement:
        return 40;
    case kOrderVideo:
        return 512;
    case kOrderHardwareInfo:
        return 36;
    case kOrderHardwareBlock:
        return 512;
    default:
        return 0;
    }
}

Link::Link(std::unique_ptr<SerialLine> serial, QObject* parent)
    : QObject(parent)
    , m_serial(serial ? std::move(serial) : makeSerialLine())
{
    connect(m_serial.get(), &SerialLine::lost, this, &Link::onSerialLost);
    m_discardLog.setSingleShot(true);
    m_discardLog.setInterval(1000);
    connect(&m_discardLog, &QTimer::timeout, this, &Link::logDiscarded);
    m_wake.setSingleShot(true);
    m_wake.setTimerType(Qt::PreciseTimer);
}

void Link::drainUnasked()
{
    // Trigger frames are walked over whole; every other byte counts as unknown.
    uint8_t chunk[4096];
    uint64_t unknown = 0;
    for (;;) {
        const qint64 n = readTcp(reinterpret_cast<char*>(chunk), static_cast<qint64>(sizeof chunk));
        if (n <= 0)
            break;
        m_discarded += static_cast<uint64_t>(n);
        for (qint64 i = 0; i < n;) {
            if (m_drainSkip > 0) {
                const auto take = static_cast<uint32_t>(std::min<qint64>(m_drainSkip, n - i));
                m_drainSkip -= take;
                i += take;
                continue;
            }
            m_drainHeader[m_drainHave++] = chunk[i++];
            if (m_drainHave < kHeaderSize)
                continue;
            if (checkHeaderBytes(m_drainHeader.data()) == HeaderCheck::Good && m_drainHeader[1] == kOrderTriggerFrame) {
                m_drainSkip = decodeHeader(m_drainHeader.data()).length;
                m_drainHave = 0;
                continue;
            }
            // No trigger header here: give up its first byte and look again from the next sync.
            std::size_t drop = 1;
            while (drop < kHeaderSize && m_drainHeader[drop] != kSync)
                ++drop;
            unknown += drop;
            std::memmove(m_drainHeader.data(), m_drainHeader.data() + drop, kHeaderSize - drop);
            m_drainHave = kHeaderSize - drop;
        }
    }
    if (unknown > 0) {
        m_discardedUnknown += unknown;
        m_discardedUnlogged += unknown;
        if (!m_discardLog.isActive())
            m_discardLog.start();
    }
}

void Link::logDiscarded()
{
    if (m_discardedUnlogged == 0)
        return;
    appendLog(QStringLiteral("%1 bytes received unasked (no trigger frames) and discarded\n").arg(m_discardedUnlogged));
    m_discardedUnlogged = 0;
}

void Link::discardWaitingInput()
{
    if (m_busy)
        return;
    if (m_state.CommType == kCommRs232) {
        if (m_state.ComPortOpen > 0)
            m_serial->flushInput();
    } else if (m_tcp) {
        skipTcpInput();
        m_tcpUnread = false;
    }
    m_state.RxCount = 0;
    m_setAside.clear();
    m_setAsideFrames = 0;
    m_drainHave = 0;
    m_drainSkip = 0;
}

void Link::onSerialLost(const QString& detail)
{
    if (m_state.ComPortOpen <= 0)
        return;
    m_state.ComPortOpen = 0;
    m_serialLost = true;
    ++m_serialLosses;
    m_state.StatusText.set(QString::fromLatin1(kSerialLostText));
    showStatus();
    appendLog(QStringLiteral("%1\n%2: %3\n").arg(QString::fromLatin1(kSerialLostText), m_serialDevice, detail));
    emit serialDeviceLost();
}

Link::~Link()
{
    if (m_tcp)
        m_tcp->abort();
}

// --- frames ----------------------------------------------------------------------

void Link::BuildRequest(uint8_t order, uint16_t param, const uint8_t* data, uint16_t length)
{
    length = static_cast<uint16_t>(std::min<std::size_t>(length, kMaxDataLength));
    uint8_t b8[2] = {0, 0};
    if (order == 0xB8 && length > 0) {
        // The XFLASH read carries the word count in its low byte followed by a zero byte.
        b8[0] = data ? data[0] : 0;
        data = b8;
        length = 2;
    }
    m_lastRequest = encodeFrame(m_send.data(), order, param, length ? data : nullptr, length);
}

int Link::CheckHeader(uint8_t& order, uint16_t& param, uint16_t& length, uint8_t& dataCrc)
{
    if (checkHeaderBytes(m_receive.data()) != HeaderCheck::Good) {
        m_state.StatusText.set(QString::fromLatin1(kHeaderIncorrect));
        return -1;
    }
    const FrameHeader h = decodeHeader(m_receive.data());
    order = h.order;
    param = h.param;
    length = h.length;
    dataCrc = h.dataCrc;
    return 1;
}

int Link::CheckData()
{
    const std::size_t n = std::min<std::size_t>(m_lastRequest.length, kMaxDataLength);
    if (Crc8(m_receive.data(), kHeaderSize, n) == m_lastRequest.dataCrc)
        return 1;
    m_state.StatusText.set(QString::fromLatin1(kDataIncorrect));
    return -1;
}

// --- transports --------------------------------------------------------------------

int Link::OpenComPort(uint16_t port, uint16_t baudIndex)
{
    if (m_busy) { // a callback inside a wait: the line stays as it is
        m_state.StatusText.set(QString::fromLatin1(kLineBusyText));
        showStatus();
        return kSerialNotOpen;
    }
    emit comPortShown(port);
    const QString device = m_state.ComDevice.isEmpty() ? serialDeviceForPort(port) : m_state.ComDevice;
    int code = 0;
    if (m_state.ComDevice.isEmpty() && (port < 1 || port > 256))
        code = kSerialInvalidPort;
    else
        code = m_serial->open(device, baudRateForIndex(baudIndex));

    int result = 1;
    if (code >= 0) {
        m_serial->flushInput();
        m_serial->flushOutput();
        m_state.StatusText.set(QStringLiteral("RS232 open-com-port: successful!"));
        m_state.ComPortOpen = 1;
        m_serialDevice = device;
        m_serialLost = false;
    } else {
        m_state.StatusText.set(serialOpenErrorText(code));
        m_state.ComPortOpen = 0;
        result = code;
    }
    showStatus();
    m_state.StatusText.append(QStringLiteral("\n"));
    appendLog(m_state.StatusText);
    if (code < 0) {
        QString detail = QStringLiteral("%1: %2").arg(device, m_serial->lastOpenDetail());
        if (m_serial->lastOpenDenied())
#ifdef Q_OS_WIN
            // Windows refuses a port that another program holds open.
            detail += QStringLiteral("\nThe port is in use by another program: close it there and try again.");
#else
            detail += QStringLiteral(
                "\nNo permission for this port: add your user to the serial-port group "
                "(sudo usermod -aG dialout $USER) and log in again.");
#endif
        appendLog(detail + QLatin1Char('\n'));
    }
    return result;
}

QTcpSocket& Link::tcp()
{
    if (!m_tcp) {
        m_tcp = new QTcpSocket(this);
        connect(m_tcp, &QTcpSocket::readyRead, this, [this] { OnTcpEvent(3); });
        connect(m_tcp, &QTcpSocket::disconnected, this, [this] {
            if (m_state.TcpConnected > 0)
                OnTcpEvent(2);
        });
    }
    return *m_tcp;
}

int Link::ConnectTcp()
{
    if (m_busy) { // a callback inside a wait: the connection stays as it is
        m_state.StatusText.set(QString::fromLatin1(kLineBusyText));
        showStatus();
        return 0;
    }
    if (m_state.TcpConnected > 0)
        DisconnectFromTcpServer();

    emit waitCursor(true);
    QTcpSocket& s = tcp();
    int code = 0;
    QString reason; // the system's words for a failed connect
    const QString host = m_state.IpAddress.trimmed();
    if (host.isEmpty() || m_state.TcpPort <= 0 || m_state.TcpPort > 65535) {
        code = -9;
    } else {
        BusyGuard guard(m_busy);
        s.abort();
        // Unbuffered: a reply goes from the socket straight into the receive buffer with
        // one read, and a read notification costs no call to the system. The end of the
        // connection then shows as a failed read (readTcp), not as Qt's disconnected().
        m_tcpUnread = false;
        s.connectToHost(host, static_cast<quint16>(m_state.TcpPort), QIODevice::ReadWrite | QIODevice::Unbuffered);
        QDeadlineTimer deadline(kTcpConnectTimeoutMs, Qt::PreciseTimer);
        while (s.state() != QAbstractSocket::ConnectedState && s.state() != QAbstractSocket::UnconnectedState
               && !deadline.hasExpired())
            waitForEvents(deadline);
        if (s.state() == QAbstractSocket::ConnectedState) {
            s.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        } else {
            const bool refused = s.state() == QAbstractSocket::UnconnectedState;
            code = refused ? tcpErrorCode(s.error()) : -11;
            reason = refused ? s.errorString()
                             : QStringLiteral("no connection within %1 s").arg(kTcpConnectTimeoutMs / 1000);
            if (!reason.isEmpty())
                reason[0] = reason[0].toLower();
            s.abort();
        }
    }
    emit waitCursor(false);

    if (code >= 0) {
        m_state.StatusText.set(QStringLiteral("TCP-server-connect successful!"));
        m_state.TcpConnected = 1;
        m_state.TcpHandle = m_nextHandle++;
    } else {
        // The error's name, then where and why, so that the user can act on it.
        QString text = tcpConnectErrorText(code);
        if (!reason.isEmpty())
            text += QStringLiteral(" - %1:%2: %3").arg(host).arg(m_state.TcpPort).arg(reason);
        m_state.StatusText.set(text);
        m_state.TcpConnected = 0;
    }
    showStatus();
    m_state.StatusText.append(QStringLiteral("\n"));
    appendLog(m_state.StatusText);
    return m_state.TcpConnected;
}

int64_t Link::receiveInto(QIODevice& source)
{
    const std::size_t room = kFrameBufferSize - std::min<std::size_t>(m_state.RxCount, kFrameBufferSize);
    if (room == 0)
        return 0;
    const qint64 n = source.read(reinterpret_cast<char*>(m_receive.data() + m_state.RxCount),
                                 static_cast<qint64>(room));
    if (n > 0) {
        m_state.RxCount += static_cast<uint32_t>(n);
        noteReceived(m_state.RxCount);
    }
    return n > 0 ? n : 0;
}

qint64 Link::readTcp(char* dest, qint64 max)
{
    const qint64 n = m_tcp->read(dest, max);
    if (n < 0 && m_state.TcpConnected > 0)
        OnTcpEvent(2); // end of file or a socket error: the server is gone
    return n;
}

void Link::receiveTcp()
{
    const std::size_t room = kFrameBufferSize - std::min<std::size_t>(m_state.RxCount, kFrameBufferSize);
    if (room == 0) {
        m_tcpUnread = true; // left in the socket; the next exchange skips it
        return;
    }
    const qint64 n = readTcp(reinterpret_cast<char*>(m_receive.data() + m_state.RxCount), static_cast<qint64>(room));
    if (n > 0) {
        m_state.RxCount += static_cast<uint32_t>(n);
        noteReceived(m_state.RxCount);
    }
}

void Link::skipTcpInput()
{
    char chunk[4096];
    while (m_tcp && m_tcp->state() == QAbstractSocket::ConnectedState
           && readTcp(chunk, static_cast<qint64>(sizeof chunk)) > 0) {
    }
}

void Link::sendTcp(const uint8_t* data, std::size_t count)
{
    // Straight to the socket: a request is small and the socket's send buffer empty, so
    // this never blocks, and it spares Qt's write path arming and disarming its write
    // notifier for every request. Whatever the socket does not take goes the Qt way.
    std::size_t sent = 0;
    if (m_tcp->bytesToWrite() == 0) {
        const qintptr fd = m_tcp->socketDescriptor();
#ifdef Q_OS_WIN
        const int n = ::send(static_cast<SOCKET>(fd), reinterpret_cast<const char*>(data), static_cast<int>(count), 0);
#else
        const ssize_t n = ::send(static_cast<int>(fd), data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
#endif
        if (n > 0)
            sent = static_cast<std::size_t>(n);
    }
    if (sent < count) {
        m_tcp->write(reinterpret_cast<const char*>(data + sent), static_cast<qint64>(count - sent));
        m_tcp->flush();
    }
}

int Link::OnTcpEvent(int event)
{
    if (event == 3 && m_tcp) {
        if (m_busy || m_keepUnasked)
            receiveTcp();
        else
            drainUnasked();
    } else if (event == 2) {
        m_state.StatusText.set(QStringLiteral("SERVER HAS CLOSED CONNECTION!"));
        m_state.TcpHandle = 0;
        m_state.TcpConnected = 0;
        emit serverClosed();
    }
    return 0;
}

void Link::CloseCom()
{
    m_serial->close();
    m_state.ComPortOpen = 0;
}

void Link::DisconnectFromTcpServer()
{
    m_state.TcpConnected = 0;
    if (m_tcp) {
        m_tcp->abort();
    }
}

bool Link::lineOpen() const
{
    return m_state.CommType == kCommRs232 ? m_state.ComPortOpen > 0 : m_state.TcpConnected > 0;
}

// --- transaction -------------------------------------------------------------------

void Link::waitForEvents(const QDeadlineTimer& deadline)
{
    const qint64 remaining = deadline.remainingTime();
    // A timer of its own: a callback run inside may start a wait of its own.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(static_cast<int>(std::clamp<qint64>(remaining < 0 ? 0 : remaining, 0, 60000)));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void Link::delayWithEvents(int ms)
{
    // Woken by the link's own timer, as the transaction's waits are (armWake): a delay, which
    // a service pacing its polls makes after every exchange, costs no timer of its own.
    QElapsedTimer clock;
    clock.start();
    const qint64 endMs = clock.msecsSinceReference() + ms;
    for (qint64 spent = 0; spent < ms; spent = clock.elapsed()) {
        armWake(endMs, std::clamp<qint64>(ms - spent, 1, 60000));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void Link::delayHoldingLine(int ms)
{
    BusyGuard guard(m_busy);
    delayWithEvents(ms);
}

int Link::Transact(uint16_t count)
{
    if (m_busy) {
        m_state.StatusText.set(QString::fromLatin1(kLineBusyText));
        m_failure = QStringLiteral("another exchange is under way");
        m_end = TransactEnd::Busy;
        return -1;
    }
    BusyGuard guard(m_busy);
    m_lossesAtStart = m_serialLosses;
    m_failure.clear();
    m_end = TransactEnd::Ok;
    m_foreignSkipped = 0;
    m_awaitedOrder = m_send[1];
    m_transactClock.start();
    count = static_cast<uint16_t>(std::min<std::size_t>(count, kFrameBufferSize));
    // The reply starts on a clear buffer; only what earlier replies wrote needs clearing.
    std::memset(m_receive.data(), 0, m_receiveUsed);
    m_receiveUsed = 0;

    if (m_state.CommType == kCommRs232) {
        if (m_state.ComPortOpen > 0) {
            m_serial->flushInput();
            m_serial->flushOutput();
            m_serial->write(m_send.data(), count);
        } else {
            m_state.RxCount = 0; // nothing to poll: the wait runs into its time-out
        }
    } else {
        m_state.RxCount = 0;
        if (m_tcp && m_state.TcpConnected > 0) {
            // Bytes announced but left unread (the receive buffer was full) are not part of
            // this exchange. The socket is unbuffered, so only then is the socket asked.
            if (m_tcpUnread) {
                skipTcpInput();
                m_tcpUnread = false;
            }
            sendTcp(m_send.data(), count);
        }
    }

    const FrameHeader request = decodeHeader(m_send.data());
    int r = WaitHeader(m_lastRequest.order, m_lastRequest.param, m_lastRequest.length, m_lastRequest.dataCrc);
    if (r == 1 && m_lastRequest.length != 0)
        r = WaitData(m_lastRequest.length);
    m_awaitedOrder = -1;
    emit transactionDone(request.order, request.param, r);
    return r;
}

void Link::reportLineErrors(bool timedOut, uint16_t lineErrors)
{
    if (timedOut)
        m_state.StatusText.set(QStringLiteral("TIMEOUT!"));
    if (lineErrors & kLineInputLost)
        m_state.StatusText.append(QStringLiteral(" COMM ERROR: INPUT LOST!"));
    if (lineErrors & kLineParity)
        m_state.StatusText.append(QStringLiteral(" COMM ERROR: PARITY!"));
    if (lineErrors & kLineFraming)
        m_state.StatusText.append(QStringLiteral(" COMM ERROR: FRAMING!"));
}

int Link::readSerialExact(uint8_t* dest, int64_t count)
{
    // The port read waits up to its own time-out for bytes still missing.
    QDeadlineTimer deadline(kResponseTimeoutMs, Qt::PreciseTimer);
    while (m_serial->isOpen() && m_serial->inputQueueLength() < count && !deadline.hasExpired()
           && m_state.StopRequest != 1)
        waitForEvents(deadline);
    const int64_t n = m_serial->read(dest, static_cast<std::size_t>(count));
    noteReceived(static_cast<std::size_t>(dest - m_receive.data()) + static_cast<std::size_t>(std::max<int64_t>(0, n)));
    return static_cast<int>(n);
}

Link::WaitEnd Link::waitForBytes(int64_t needed, int limitMs)
{
    limitMs = std::max(0, limitMs);
    const bool serial = m_state.CommType == kCommRs232;
    // Inside a transaction a loss during its write counts as well.
    const uint32_t losses = m_busy ? m_lossesAtStart : m_serialLosses;
    // The limit counts from the first block: bytes already in cost no reading of the clock.
    QElapsedTimer t0;
    qint64 spent = 0;
    for (;;) {
        if (serial && m_state.ComPortOpen > 0)
            m_state.RxCount = static_cast<uint32_t>(std::max<int64_t>(0, m_serial->inputQueueLength()));
        const bool enough = static_cast<int64_t>(m_state.RxCount) >= needed;
        if (t0.isValid()) {
            spent = t0.elapsed();
            if (spent > limitMs)
                return enough ? WaitEnd::Ready : WaitEnd::TimedOut; // bytes of the last pass count
        }
        if (m_state.StopRequest == 1)
            return WaitEnd::Stopped;
        if (serial && m_serialLosses != losses)
            return WaitEnd::Lost; // the device went away during this wait: no reply can come
        if (enough)
            return WaitEnd::Ready;
        // The wake-up comes one tick after the limit, so that the pass after it sees the
        // limit exceeded. Armed only before blocking: a reply already in costs no timer.
        if (!t0.isValid())
            t0.start();
        armWake(t0.msecsSinceReference() + limitMs + 1, std::max<qint64>(1, limitMs + 1 - spent));
        // One pass of event processing: callbacks and the TCP receive path run here. It
        // blocks until an event arrives (bytes, user input, the wake timer).
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void Link::armWake(qint64 atMs, qint64 inMs)
{
    if (m_wake.isActive() && m_wakeAtMs <= atMs)
        return; // wakes at or before this limit already: an early wake-up re-arms it
    m_wakeAtMs = atMs;
    m_wake.start(static_cast<int>(std::min<qint64>(inMs, std::numeric_limits<int>::max())));
}

int Link::WaitHeader(uint8_t& order, uint16_t& param, uint16_t& length, uint8_t& dataCrc)
{
    const bool serial = m_state.CommType == kCommRs232;
    if (!m_busy) { // called on its own (the recorder), not from Transact
        m_failure.clear();
        m_end = TransactEnd::Ok;
        m_transactClock.start();
    }
    const int limitMs = serial ? kResponseTimeoutMs : kResponseTimeoutMs + kTcpExtraMs;
    // The limit counts from the request (the transaction's clock); the first wait starts at
    // once and takes it whole, so that it costs no reading of the clock.
    bool first = true;
    for (;;) {
        const int left = first ? limitMs : limitMs - static_cast<int>(m_transactClock.elapsed());
        first = false;
        const WaitEnd end = waitForBytes(kHeaderSize, left);
        if (end == WaitEnd::Stopped || end == WaitEnd::Lost) {
            noteWaitFailure(end, "header", 0, kHeaderSize, 0);
            return -1;
        }
        const bool timedOut = end == WaitEnd::TimedOut;
        uint16_t lineErrors = 0;
        int64_t received = m_state.RxCount;
        if (serial && m_state.ComPortOpen > 0) {
            lineErrors = m_serial->takeLineErrors();
            received = readSerialExact(m_receive.data(), kHeaderSize);
        }

        if (timedOut || lineErrors > 0) {
            noteWaitFailure(timedOut ? WaitEnd::TimedOut : WaitEnd::Ready, "header", received, kHeaderSize, lineErrors);
            reportLineErrors(timedOut, lineErrors);
            return -1;
        }
        const uint8_t before[4] = {order, static_cast<uint8_t>(param), static_cast<uint8_t>(param >> 8), dataCrc};
        const uint16_t lengthBefore = length;
        if (CheckHeader(order, param, length, dataCrc) != 1) {
            m_end = TransactEnd::BadHeader;
            if (m_receive[0] != kSync)
                m_failure = QStringLiteral("reply does not start with the sync byte 0x55");
            else if (checkHeaderBytes(m_receive.data()) == HeaderCheck::TooLong)
                m_failure = QStringLiteral("reply header announces more data than a frame holds");
            else
                m_failure = QStringLiteral("header checksum wrong");
            return -1;
        }
        if (order == 0) {
            m_end = TransactEnd::ErrorReply;
            m_failure = QStringLiteral("error reply, code %1").arg(param);
            if (param == 1)
                m_state.StatusText.set(QStringLiteral("INVALIDE ORDER NUMBER!"));
            else if (param == 2)
                m_state.StatusText.set(QStringLiteral("COMM ERROR! YOU MAY REDUCE BAUDRATE!"));
            return -1;
        }
        if (m_awaitedOrder < 0 || order == m_awaitedOrder)
            break;
        // A frame of another order is not the answer: a trigger frame the sensor sends by
        // itself, or a late reply to an earlier request. The hardware-information order
        // is the one whose reply may carry another order (its caller fits nothing then).
        const bool trigger = order == kOrderTriggerFrame;
        if (!trigger && m_awaitedOrder == kOrderHardwareInfo)
            break;
        const WaitEnd skipped = skipForeignFrame(length, trigger, limitMs, m_transactClock);
        order = before[0];
        param = static_cast<uint16_t>(before[1] | (before[2] << 8));
        dataCrc = before[3];
        length = lengthBefore;
        if (skipped != WaitEnd::Ready) {
            noteWaitFailure(skipped, "header", 0, kHeaderSize, 0);
            if (skipped == WaitEnd::TimedOut)
                reportLineErrors(true, 0);
            return -1;
        }
    }
    if (order == m_awaitedOrder) {
        const uint16_t fixed = fixedReplyDataLength(order);
        if (length < fixed)
            return refuseShortReply(length, fixed);
    }
    return 1;
}

Link::WaitEnd Link::skipForeignFrame(uint16_t length, bool trigger, int limitMs, const QElapsedTimer& since)
{
    ++m_foreignSkipped;
    const bool serial = m_state.CommType == kCommRs232;
    const int64_t n = std::min<int64_t>(length, static_cast<int64_t>(kMaxDataLength));
    const int64_t needed = serial ? n : n + static_cast<int64_t>(kHeaderSize);
    const WaitEnd end = waitForBytes(needed, limitMs - static_cast<int>(since.elapsed()));
    if (end != WaitEnd::Ready)
        return end;
    if (serial && m_state.ComPortOpen > 0 && n > 0) {
        m_serial->read(m_receive.data() + kHeaderSize, static_cast<std::size_t>(n));
        noteReceived(kHeaderSize + static_cast<std::size_t>(n));
    }
    const auto frameSize = static_cast<qsizetype>(kHeaderSize + static_cast<std::size_t>(n));
    if (trigger) {
        if (m_setAside.size() + frameSize > kSetAsideLimit) {
            // Nobody takes them: the newest count, not the oldest. Every frame thrown away is
            // counted, so that the recorder can say how many it never saw.
            m_setAside.clear();
            m_setAsideDropped += m_setAsideFrames;
            m_setAsideFrames = 0;
        }
        m_setAside.append(reinterpret_cast<const char*>(m_receive.data()), frameSize);
        ++m_setAsideFrames;
    }
    if (!serial) {
        // What came behind the frame moves to the front, where the reply belongs.
        const std::size_t rest = m_state.RxCount - static_cast<std::size_t>(frameSize);
        std::memmove(m_receive.data(), m_receive.data() + frameSize, rest);
        std::memset(m_receive.data() + rest, 0, static_cast<std::size_t>(frameSize));
        m_state.RxCount = static_cast<uint32_t>(rest);
    }
    return WaitEnd::Ready;
}

int Link::refuseShortReply(uint16_t got, uint16_t needed)
{
    m_end = TransactEnd::ShortReply;
    m_state.StatusText.set(QString::fromLatin1(kShortReplyText));
    m_failure = QStringLiteral("reply carries %1 data bytes, %2 expected").arg(got).arg(needed);
    return -1;
}

int Link::WaitData(uint16_t length)
{
    const int64_t n = std::min<int64_t>(length, static_cast<int64_t>(kMaxDataLength));
    const bool serial = m_state.CommType == kCommRs232;
    // Over TCP RxCount counts header and data together; on the serial line the header
    // has already left the input queue.
    if (!m_busy) {
        m_failure.clear();
        m_end = TransactEnd::Ok;
        m_transactClock.start();
    }
    const int64_t needed = serial ? n : n + static_cast<int64_t>(kHeaderSize);
    const WaitEnd end = waitForBytes(needed, serial ? kResponseTimeoutMs : kTcpTimeoutMs);
    if (end == WaitEnd::Stopped || end == WaitEnd::Lost) {
        noteWaitFailure(end, "data", 0, n, 0);
        return -1;
    }
    const bool timedOut = end == WaitEnd::TimedOut;
    uint16_t lineErrors = 0;
    int64_t received = static_cast<int64_t>(m_state.RxCount) - (serial ? 0 : static_cast<int64_t>(kHeaderSize));
    if (serial && m_state.ComPortOpen > 0) {
        lineErrors = m_serial->takeLineErrors();
        received = readSerialExact(m_receive.data() + kHeaderSize, n);
    }
    if (timedOut || lineErrors > 0) {
        noteWaitFailure(timedOut ? WaitEnd::TimedOut : WaitEnd::Ready, "data", received, n, lineErrors);
        reportLineErrors(timedOut, lineErrors);
        return -1;
    }
    if (CheckData() != 1) {
        m_end = TransactEnd::BadData;
        m_failure = QStringLiteral("data checksum wrong");
        return -1;
    }
    return 1;
}

void Link::noteWaitFailure(WaitEnd end, const char* part, int64_t received, int64_t needed, uint16_t lineErrors)
{
    const bool serial = m_state.CommType == kCommRs232;
    QString reason;
    if (end == WaitEnd::Stopped) {
        m_end = TransactEnd::Stopped;
        reason = QStringLiteral("stopped");
    } else if (end == WaitEnd::Lost) {
        m_end = TransactEnd::Lost;
        reason = QStringLiteral("serial device lost (%1)").arg(m_serialDevice);
    } else if (end == WaitEnd::TimedOut) {
        m_end = TransactEnd::TimedOut;
        // Seconds since the request was sent, with a point whatever the locale.
        const double seconds = static_cast<double>(m_transactClock.elapsed()) / 1000.0;
        reason = QStringLiteral("no complete reply %1 within %2 s (%3 of %4 bytes)")
                     .arg(QLatin1String(part), QString::number(seconds, 'f', 1))
                     .arg(std::max<int64_t>(0, received))
                     .arg(needed);
        if (serial && m_state.ComPortOpen <= 0)
            reason += m_serialLost ? QStringLiteral("; serial device lost (%1), the port is closed").arg(m_serialDevice)
                                   : QStringLiteral("; the serial port is not open");
        else if (!serial && m_state.TcpConnected <= 0)
            reason += QStringLiteral("; the connection is closed");
        if (m_foreignSkipped > 0 && m_awaitedOrder >= 0)
            reason += QStringLiteral("; %1 frames of other orders passed over (not the reply to order 0x%2)")
                          .arg(m_foreignSkipped)
                          .arg(m_awaitedOrder, 2, 16, QLatin1Char('0'));
    } else {
        m_end = TransactEnd::TimedOut; // line errors: no usable reply within the wait
    }
    QStringList errors;
    if (lineErrors & kLineInputLost)
        errors << QStringLiteral("input lost");
    if (lineErrors & kLineParity)
        errors << QStringLiteral("parity");
    if (lineErrors & kLineFraming)
        errors << QStringLiteral("framing");
    if (!errors.isEmpty())
        reason += (reason.isEmpty() ? QString() : QStringLiteral("; ")) + QStringLiteral("line error: ") +
                  errors.join(QStringLiteral(", "));
    m_failure = reason;
}

void Link::showStatus() { emit statusShown(m_state.StatusText); }

void Link::appendLog(const QString& text) { emit logAppended(text); }

} // namespace kvox::link
