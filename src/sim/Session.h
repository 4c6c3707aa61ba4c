#pragma once
// One line into the simulated sensor: a TCP connection or the pseudo-terminal.
// Parses the incoming stream into requests (handing each event to the `Simulator`),
// and sends replies, paced at the line's byte time when the simulator throttles.
//
// Times are monotonic nanoseconds (`monotonicNs`). Pacing wakes through a `PaceTimer`
// (a timerfd on Linux, so byte times below a millisecond are kept; whole milliseconds on
// Windows). The pseudo-terminal line (PtySession_unix.cpp) exists on Unix only.

#include "FaultPlan.h"
#include "PaceTimer.h"
#include "RequestParser.h"

#include <QTimer>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class QSocketNotifier;
class QTcpSocket;

namespace kvox::sim {

class Simulator;

int64_t monotonicNs();

class Session {
public:
    explicit Session(Simulator& sim);
    virtual ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    virtual bool isTcp() const = 0;

    /// Bytes from the line.
    void receive(const uint8_t* bytes, std::size_t count);
    /// Queues a reply (a complete frame, possibly changed by faults) for sending.
    /// `eventTime` is when the request was complete on the line. `baudAfter` >= 0
    /// switches the line speed once the reply has left.
    void sendReply(const uint8_t* bytes, std::size_t count, const ReplyDelivery& delivery, int64_t eventTime,
                   int baudAfter = -1);
    /// Queues a frame the sensor sends unasked; dropped when the line is backed up.
    void sendUnasked(const uint8_t* bytes, std::size_t count);
    /// Sets the byte time (0 = unthrottled).
    void setByteTime(int64_t ns) { m_byteNs = ns; }
    int64_t byteTime() const { return m_byteNs; }
    RequestParser& parser() { return m_parser; }

protected:
    /// Writes bytes to the line now (the transport buffers what it cannot write yet).
    virtual void writeOut(const uint8_t* bytes, std::size_t count) = 0;
    /// Ends the connection (TCP) or discards pending input (pseudo-terminal).
    virtual void closeLine() = 0;
    /// Bytes written but not yet taken by the peer.
    virtual std::size_t backlog() const = 0;
    Simulator& m_sim;

private:
    struct Segment {
        std::vector<uint8_t> bytes;
        std::size_t pos = 0;
        int64_t readyAt = -1; ///< absolute earliest start, or -1: previous end + pause
        int64_t pauseNs = 0;
        int64_t lineStart = -1;
        bool closeAfter = false;
        int baudAfter = -1;
    };

    void feed(const uint8_t* bytes, std::size_t count, int64_t eventTime);
    void pump();
    void onStale();

    RequestParser m_parser;
    int64_t m_byteNs = 0;
    int64_t m_rxClock = 0;
    int64_t m_txFree = 0;
    std::deque<Segment> m_out;
    std::size_t m_outBytes = 0;
    PaceTimer m_pace;
    QTimer m_stale;
};

class TcpSession final : public Session {
public:
    TcpSession(Simulator& sim, QTcpSocket* socket);
    ~TcpSession() override;
    bool isTcp() const override { return true; }

protected:
    void writeOut(const uint8_t* bytes, std::size_t count) override;
    void closeLine() override;
    std::size_t backlog() const override;

private:
    QTcpSocket* m_socket;
    std::vector<uint8_t> m_readBuf;
};

class PtySession final : public Session {
public:
    /// Takes over an open master descriptor and the simulator's own slave descriptor.
    PtySession(Simulator& sim, int masterFd, int slaveFd);
    ~PtySession() override;
    bool isTcp() const override { return false; }

protected:
    void writeOut(const uint8_t* bytes, std::size_t count) override;
    void closeLine() override;
    std::size_t backlog() const override { return m_pendingWrite.size(); }

private:
    void onReadable();
    void onWritable();
    /// True when the simulator runs at a line speed and the terminal is set to another:
    /// a real sensor's UART then receives only garbage, so the bytes are dropped.
    bool speedMismatch() const;

    int m_master;
    int m_slave;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    std::vector<uint8_t> m_pendingWrite;
    std::vector<uint8_t> m_readBuf;
};

} // namespace kvox::sim
