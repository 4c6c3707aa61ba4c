/*
 * Turns the byte stream of one line into parser events for the simulator, and sends replies back
 * either written at once or as timed segments. receive stamps each incoming chunk with the moment
 * it would have finished arriving, and feed hands every parser event to the Simulator with that
 * stamp. sendReply turns a reply's delivery plan into segments, and pump releases their bytes at
 * the line's byte time. m_txFree, the time the outgoing line is next free, chains one segment to
 * the next. TcpSession supplies the socket side: writing, closing and the count of unsent bytes.
 */
#include "Session.h"

#include "Simulator.h"

#include <QTcpSocket>
#include <algorithm>
#include <chrono>

namespace kvox::sim {

namespace {

constexpr int kStaleMs = 1000;                     // an incomplete frame is dropped after this silence
constexpr int64_t kChunkNs = 1'000'000;            // paced output is written in chunks of about 1 ms
constexpr std::size_t kUnaskedBacklog = 64 * 1024; // unasked frames are dropped beyond this backlog
constexpr qint64 kTcpWriteBacklog = 4 * 1024 * 1024; // a peer that reads nothing is dropped

} // namespace

// The steady clock's epoch is unspecified, so only differences between these values carry meaning.
int64_t monotonicNs()
{
    // CLOCK_MONOTONIC on Linux, the performance counter on Windows.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Every pace-timer wake runs pump. The stale timer's connection uses the timer itself as its
// context, so the connection ends with the session.
Session::Session(Simulator& sim)
    : m_sim(sim)
    , m_pace([this] { pump(); })
{
    m_stale.setSingleShot(true);
    m_stale.setInterval(kStaleMs);
    QObject::connect(&m_stale, &QTimer::timeout, &m_stale, [this] { onStale(); });
}

Session::~Session() = default;

void Session::receive(const uint8_t* bytes, std::size_t count)
{
    if (count == 0)
        return;
    // With a byte time of 100000 ns and an idle line, 4 bytes arriving at now = 1e9 give m_rxClock
    // = 1e9 + 400000. A chunk arriving before that builds on the later value. When the line is
    // unthrottled, the stamp is just the arrival time.
    const int64_t now = monotonicNs();
    // On a throttled line the bytes follow one another: the last one is complete after
    // `count` byte times, counted from when the line was free to carry them. The request
    // is parsed at once, but its reply starts on the line only from that moment on.
    m_rxClock = std::max(m_rxClock, now) + static_cast<int64_t>(count) * m_byteNs;
    feed(bytes, count, m_rxClock);
}

void Session::feed(const uint8_t* bytes, std::size_t count, int64_t eventTime)
{
    m_parser.append(bytes, count);
    // Every event except NeedMore is passed on, so all requests found in one chunk share the same
    // event time.
    for (;;) {
        const auto ev = m_parser.next();
        if (ev == RequestParser::Event::NeedMore)
            break;
        m_sim.handleEvent(*this, static_cast<int>(ev), eventTime);
    }
    // The timer restarts on every chunk, so the 1 s of silence is counted from the last bytes
    // received, not from the start of the frame.
    if (m_parser.pending() > 0)
        m_stale.start();
    else
        m_stale.stop();
}

void Session::onStale()
{
    if (m_parser.pending() == 0)
        return;
    // Leftover bytes outside a frame are dropped silently. Only an abandoned partial frame is
    // reported, as a BadHeader event stamped with the current time.
    const bool partial = m_parser.inPartialFrame();
    m_parser.discard();
    if (partial)
        m_sim.handleEvent(*this, static_cast<int>(RequestParser::Event::BadHeader), monotonicNs());
}

void Session::sendReply(const uint8_t* bytes, std::size_t count, const ReplyDelivery& d, int64_t eventTime,
                        int baudAfter)
{
    // The fast path applies only when the line is unthrottled, nothing is queued ahead and no
    // speed change follows. Anything else must go through the segment queue to keep its order and
    // timing.
    const bool plain = d.send && !d.close && d.delayMs == 0 && d.pieces <= 1;
    if (plain && m_byteNs == 0 && m_out.empty() && baudAfter < 0) {
        writeOut(bytes, count); // the common case: one write per reply
        return;
    }
    if (d.send && count > 0) {
        // Piece i ends at count*(i+1)/pieces, so a 10-byte reply in 3 pieces gives 3, 3 and 4
        // bytes. Clamping the piece count to 1..count keeps every piece non-empty.
        const std::size_t pieces = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(1, d.pieces)), 1, count);
        std::size_t from = 0;
        for (std::size_t i = 0; i < pieces; ++i) {
            const std::size_t to = count * (i + 1) / pieces;
            Segment s;
            s.bytes.assign(bytes + from, bytes + to);
            if (i == 0)
                s.readyAt = eventTime + int64_t{d.delayMs} * 1'000'000;
            else
                s.pauseNs = int64_t{d.pauseMs} * 1'000'000;
            m_outBytes += s.bytes.size();
            m_out.push_back(std::move(s));
            from = to;
        }
    }
    if (d.close) {
        Segment s;
        s.readyAt = eventTime + int64_t{d.delayMs} * 1'000'000;
        s.closeAfter = true;
        m_out.push_back(std::move(s));
    }
    // The speed change rides on the last queued segment, which may belong to an earlier reply.
    // When nothing is queued, an empty segment at eventTime carries it.
    if (baudAfter >= 0) {
        if (m_out.empty()) {
            Segment s;
            s.readyAt = eventTime;
            m_out.push_back(std::move(s));
        }
        m_out.back().baudAfter = baudAfter;
    }
    pump();
}

void Session::sendUnasked(const uint8_t* bytes, std::size_t count)
{
    // An unasked frame is dropped whole when queued bytes, the transport's unsent bytes and this
    // frame together exceed 64 KiB.
    if (m_outBytes + backlog() + count > kUnaskedBacklog)
        return;
    ReplyDelivery d;
    // As in sendReply, an unthrottled line with an empty queue writes directly. Otherwise the
    // frame queues behind earlier output, with a default delivery and the current time as its
    // event time.
    if (m_byteNs == 0 && m_out.empty()) {
        writeOut(bytes, count);
        return;
    }
    sendReply(bytes, count, d, monotonicNs());
}

void Session::pump()
{
    const int64_t now = monotonicNs();
    int64_t wake = INT64_MAX;

    while (!m_out.empty()) {
        Segment& s = m_out.front();
        // The start time is fixed once, when the segment first reaches the front. It is readyAt
        // when that is set, otherwise the previous end plus the pause. On a throttled line it
        // never falls before m_txFree, so segments never overlap.
        if (s.lineStart < 0) {
            const int64_t ready = s.readyAt >= 0 ? s.readyAt : m_txFree + s.pauseNs;
            s.lineStart = std::max(ready, m_byteNs > 0 ? m_txFree : ready);
        }
        const std::size_t size = s.bytes.size();
        const int64_t end = s.lineStart + static_cast<int64_t>(size) * m_byteNs;
        std::size_t due = 0;
        // A byte counts as sent once its whole byte time has passed. With 100000 ns per byte and
        // now 350000 ns after lineStart, 3 bytes are due. On an unthrottled line the whole segment
        // is due at lineStart.
        if (now >= s.lineStart)
            due = m_byteNs > 0 ? static_cast<std::size_t>(
                                     std::min<int64_t>(static_cast<int64_t>(size), (now - s.lineStart) / m_byteNs))
                               : size;
        if (due > s.pos) {
            writeOut(s.bytes.data() + s.pos, due - s.pos);
            m_outBytes -= due - s.pos;
            s.pos = due;
        }
        if (s.pos < size || now < s.lineStart) {
            // Next wake: the next byte's due time, at most a chunk away, but exactly at
            // the end of the segment when that comes first.
            const int64_t nextByte = s.lineStart + static_cast<int64_t>(s.pos + 1) * m_byteNs;
            // On an unthrottled line that has not started yet, nextByte and end both equal
            // lineStart, so the wake lands exactly on the delayed start.
            wake = std::min(wake, std::max(nextByte, std::min(now + kChunkNs, end)));
            break;
        }
        // m_txFree moves to this segment's end, so the next segment and its pause are measured
        // from here.
        m_txFree = std::max(m_txFree, end);
        const bool close = s.closeAfter;
        const int baud = s.baudAfter;
        m_out.pop_front();
        // A speed change takes effect only on a throttled line, and only after its segment has
        // fully left. An unthrottled session stays unthrottled.
        if (baud >= 0 && m_byteNs > 0)
            m_byteNs = Simulator::byteNanoseconds(baud);
        // Returning here leaves any later segments queued and no wake armed.
        if (close) {
            closeLine(); // may delete nothing: the owner removes closed TCP sessions later
            return;
        }
    }
    if (wake != INT64_MAX)
        m_pace.arm(wake);
}

// --- TCP --------------------------------------------------------------------------

TcpSession::TcpSession(Simulator& sim, QTcpSocket* socket)
    : Session(sim)
    , m_socket(socket)
{
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Drains everything available into the reused m_readBuf and hands each chunk to receive as
    // soon as it is read.
    QObject::connect(m_socket, &QTcpSocket::readyRead, m_socket, [this] {
        for (;;) {
            const qint64 n = m_socket->bytesAvailable();
            if (n <= 0)
                break;
            m_readBuf.resize(static_cast<std::size_t>(n));
            const qint64 got = m_socket->read(reinterpret_cast<char*>(m_readBuf.data()), n);
            if (got <= 0)
                break;
            receive(m_readBuf.data(), static_cast<std::size_t>(got));
        }
    });
    QObject::connect(m_socket, &QTcpSocket::disconnected, m_socket, [this] { m_sim.sessionClosed(this); });
}

TcpSession::~TcpSession()
{
    // Signals are cut first, so neither lambda, which captures this, can run during destruction,
    // including on any signal abort() may emit. deleteLater leaves deleting the socket to the
    // event loop.
    QObject::disconnect(m_socket, nullptr, nullptr, nullptr);
    m_socket->abort();
    m_socket->deleteLater();
}

void TcpSession::writeOut(const uint8_t* bytes, std::size_t count)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_socket->write(reinterpret_cast<const char*>(bytes), static_cast<qint64>(count));
    // flush tries to hand the bytes over at once instead of waiting for the event loop. Whatever
    // it cannot write stays counted in bytesToWrite.
    m_socket->flush();
    // More than 4 MiB still unsent means the peer is not reading, so the connection is aborted.
    if (m_socket->bytesToWrite() > kTcpWriteBacklog) {
        qWarning("kvoxdx-sim: dropping a TCP client that reads no replies");
        m_socket->abort();
    }
}

std::size_t TcpSession::backlog() const
{
    return static_cast<std::size_t>(m_socket->bytesToWrite());
}

void TcpSession::closeLine()
{
    // Pending input is discarded before the close. disconnectFromHost lets Qt finish writing
    // queued output before the connection ends.
    parser().discard();
    m_socket->disconnectFromHost();
}

} // namespace kvox::sim
