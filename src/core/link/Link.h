#pragma once
// The sensor link of one running program: its state, the three frame buffers, the
// two transports and the request/response transaction.
//
// Threading: everything runs on the thread that owns the object (the GUI thread in
// the program). Waits process that thread's events, so callbacks and the TCP receive
// path run inside them; a wait blocks in the event loop until an event or its
// deadline arrives and never spins.
//
// Results follow the sensor program's conventions: 1 success, -1 failure, with the
// reason in `state().StatusText`. Nothing here opens a dialog; texts that belong in
// the status line or the connection log are handed out through signals.

#include "link/Frame.h"
#include "link/LinkState.h"
#include "link/SerialLine.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <memory>

class QIODevice;
class QTcpSocket;

namespace kvox::link {

class SerialLine;

/// Fixed time limits of the link, in milliseconds.
inline constexpr int kResponseTimeoutMs = 1500; ///< header and data wait on RS-232, port read time-out
inline constexpr int kTcpExtraMs = 500;         ///< added to the header wait over TCP
inline constexpr int kTcpTimeoutMs = 2000;      ///< TCP read/write time-out and TCP data wait
inline constexpr int kTcpConnectTimeoutMs = 4000;

/// Text of a serial-port open error code (negative), as shown in the status line.
QString serialOpenErrorText(int code);

/// Status text when the serial device went away and the port was closed.
inline const char* const kSerialLostText = "RS232 DEVICE LOST - PORT CLOSED!";

/// Status text of a transaction refused because another one is waiting.
inline const char* const kLineBusyText = "LINE BUSY! Another exchange is under way.";

/// Status text of a reply that carries fewer data bytes than its order always has.
inline const char* const kShortReplyText = "ATTENTION! RECEIVED DATA FRAME IS TOO SHORT!";

/// Most bytes of trigger frames held aside for the recorder (older ones give way).
inline constexpr qsizetype kSetAsideLimit = 16384;

/// Data bytes that the reply to `order` always carries and that the program copies;
/// 0 for orders without a fixed count (none, or a count the caller chooses).
uint16_t fixedReplyDataLength(uint8_t order);

/// How the last transaction ended, for texts that depend on it.
enum class TransactEnd { Ok, TimedOut, Stopped, Lost, Busy, BadHeader, ErrorReply, BadData, ShortReply };

/// Call before the application object exists: selects Qt's own event dispatcher instead
/// of the GLib one on Linux (unless the user chose otherwise through QT_NO_GLIB). Every
/// wait of the link is a pass of event processing, and Qt's dispatcher makes a pass
/// about a third cheaper. The program, the CLI and the benchmarks all call it.
void preferLeanEventDispatcher();

class Link : public QObject {
    Q_OBJECT
public:
    /// `serial` replaces the real serial port (tests); null uses the platform's port (makeSerialLine).
    explicit Link(std::unique_ptr<SerialLine> serial = nullptr, QObject* parent = nullptr);
    ~Link() override;

    LinkState& state() { return m_state; }
    const LinkState& state() const { return m_state; }
    FrameBuffer& SendBuffer() { return m_send; }
    const FrameBuffer& ReceiveBuffer() const { return m_receive; }
    FrameHeader& LastRequest() { return m_lastRequest; }
    const FrameHeader& LastRequest() const { return m_lastRequest; }
    /// Data area of the last reply (ReceiveBuffer from offset 8).
    const uint8_t* replyData() const { return m_receive.data() + kHeaderSize; }
    SerialLine& serialLine() { return *m_serial; }

    // --- frames -------------------------------------------------------------------
    /// Assembles a request in SendBuffer and records its header in LastRequest. For
    /// order 0xB8 the data are the first byte of `data` and a zero byte. Lengths above
    /// 4088 are cut to 4088.
    void BuildRequest(uint8_t order, uint16_t param, const uint8_t* data, uint16_t length);
    /// Checks the first 8 bytes of ReceiveBuffer; on success stores the fields through
    /// the outputs and returns 1, else sets the header message and returns -1.
    int CheckHeader(uint8_t& order, uint16_t& param, uint16_t& length, uint8_t& dataCrc);
    /// Compares the CRC of LastRequest.length data bytes with LastRequest.dataCrc.
    int CheckData();

    // --- transports ---------------------------------------------------------------
    /// Opens serial port `port` (or `state().ComDevice` when set) at the rate of
    /// `baudIndex`. Returns 1 or the negative error code; shows and logs the outcome.
    /// The caller stores the result in ComPortOpen. Refused (-3, busy text) while a
    /// transaction waits.
    int OpenComPort(uint16_t port, uint16_t baudIndex);
    /// Connects to IpAddress:TcpPort, first ending an existing connection. Returns
    /// TcpConnected (1 or 0); shows and logs the outcome. Refused (0, busy text, the
    /// connection untouched) while a transaction waits.
    int ConnectTcp();
    /// The TCP receive callback: event 3 (data ready) appends what fits behind RxCount
    /// in ReceiveBuffer; event 2 (server closed) records the loss of the connection.
    int OnTcpEvent(int event);
    /// Appends bytes from `source` at RxCount, never beyond the end of ReceiveBuffer.
    /// Returns the number of bytes taken. The TCP receive path; also used by tests.
    int64_t receiveInto(QIODevice& source);
    void CloseCom();
    void DisconnectFromTcpServer();
    /// True while the chosen transport is open or connected.
    bool lineOpen() const;
    /// True when the serial device went away since the port was last opened (the port
    /// is then closed; TRY TO CONNECT opens it again).
    bool serialLost() const { return m_serialLost && m_state.ComPortOpen <= 0; }

    // --- transaction --------------------------------------------------------------
    /// Sends `count` bytes of SendBuffer and waits for the reply. 1 or -1.
    int Transact(uint16_t count);
    int WaitHeader(uint8_t& order, uint16_t& param, uint16_t& length, uint8_t& dataCrc);
    int WaitData(uint16_t length);
    /// True while a transaction waits (a nested one is refused).
    bool busy() const { return m_busy; }
    /// Why the last transaction failed, in plain words ("no reply within 2.0 s",
    /// "header checksum wrong", "error reply, code 3", ...); empty after a success. The
    /// status texts stay as the sensor program words them; this is for the log and the CLI.
    const QString& failureReason() const { return m_failure; }
    /// How the last transaction (or wait) ended.
    TransactEnd lastEnd() const { return m_end; }
    /// Fails a transaction that succeeded but whose reply carries `got` data bytes where
    /// the caller needs `needed`: short-reply status text and reason, result -1.
    int refuseShortReply(uint16_t got, uint16_t needed);

    /// Trigger frames (order 0x12) that arrived unasked while a reply was awaited, whole
    /// and in arrival order; the recorder's triggered mode takes them first.
    const QByteArray& setAside() const { return m_setAside; }
    void clearSetAside()
    {
        m_setAside.clear();
        m_setAsideFrames = 0;
    }
    /// Trigger frames dropped from the set-aside store because it was full (each frame
    /// counted), since the link was made.
    uint64_t setAsideDropped() const { return m_setAsideDropped; }

    /// While true, TCP bytes that arrive outside a transaction are kept in ReceiveBuffer
    /// (the recorder reads them); while false they are read and discarded, so that a
    /// sensor that streams unasked cannot grow the program's memory. Discarded bytes that
    /// are not trigger frames are counted in the connection log.
    void setKeepUnasked(bool keep) { m_keepUnasked = keep; }
    bool keepUnasked() const { return m_keepUnasked; }
    /// Bytes read and discarded outside a transaction so far (all of them, and those
    /// that were no trigger frames).
    uint64_t discardedBytes() const { return m_discarded; }
    uint64_t discardedUnknownBytes() const { return m_discardedUnknown; }
    /// Throws away every byte waiting on the line (serial input queue, TCP receive
    /// buffer and socket) and the set-aside frames. Not while a transaction waits.
    void discardWaitingInput();

    /// Processes events, blocking until at least one arrives or `deadline` passes.
    void waitForEvents(const QDeadlineTimer& deadline);
    /// Processes events for `ms` milliseconds (the run-time's delay with event processing).
    void delayWithEvents(int ms);
    /// As delayWithEvents, with the line held meanwhile: an exchange that a callback starts
    /// during the pause is refused as if a transaction waited (`busy()` is true).
    void delayHoldingLine(int ms);

    /// Shows StatusText in the status line (emits `statusShown`).
    void showStatus();
    /// Appends a text to the connection log.
    void appendLog(const QString& text);

signals:
    void statusShown(const QString& text);
    void logAppended(const QString& text);
    void comPortShown(int port);
    void waitCursor(bool on);
    /// The TCP server closed the connection.
    void serverClosed();
    /// A transaction ended: the request's order and param and the result (1 or -1).
    /// Emitted while the link still counts as busy, so receivers cannot nest an exchange.
    void transactionDone(uint8_t order, uint16_t param, int result);
    /// The serial device went away; the port is closed, status and log are written.
    void serialDeviceLost();

private:
    enum class WaitEnd { Ready, TimedOut, Stopped, Lost };
    void onSerialLost(const QString& detail);
    /// Passes of event processing until RxCount reaches `needed`, `limitMs` passes, or a
    /// stop is requested. On the serial line RxCount is the input queue length.
    WaitEnd waitForBytes(int64_t needed, int limitMs);
    void sendTcp(const uint8_t* data, std::size_t count);
    /// Reads from the (unbuffered) socket; a failed read while connected reports the
    /// server gone, as a disconnect would.
    qint64 readTcp(char* dest, qint64 max);
    void receiveTcp();   ///< the socket's bytes into the receive buffer, as far as it has room
    void skipTcpInput(); ///< reads and drops what the socket holds
    int readSerialExact(uint8_t* dest, int64_t count);
    void reportLineErrors(bool timedOut, uint16_t lineErrors);
    /// Records the reason of a failed wait (see failureReason).
    void noteWaitFailure(WaitEnd end, const char* part, int64_t received, int64_t needed, uint16_t lineErrors);
    QTcpSocket& tcp();
    /// A good header of another order arrived while the reply to `m_awaitedOrder` is
    /// awaited: takes the frame's data off the line within the wait's limit (a trigger
    /// frame goes to the set-aside store). False when the data did not arrive in time.
    WaitEnd skipForeignFrame(uint16_t length, bool trigger, int limitMs, const QElapsedTimer& since);
    /// Reads and discards TCP input outside a transaction (see setKeepUnasked).
    void drainUnasked();
    void logDiscarded();

    LinkState m_state;
    FrameBuffer m_send{};
    FrameBuffer m_receive{};
    /// Bytes at the start of m_receive that replies may have written since it was last
    /// cleared (beyond them it is all zero), so that an exchange clears no more than that.
    std::size_t m_receiveUsed = 0;
    void noteReceived(std::size_t end) { m_receiveUsed = std::max(m_receiveUsed, std::min(end, kFrameBufferSize)); }
    FrameHeader m_lastRequest{kSync, 1, 0, 0, 0, 0};
    std::unique_ptr<SerialLine> m_serial;
    QTcpSocket* m_tcp = nullptr;
    bool m_tcpUnread = false; ///< bytes announced that the full receive buffer did not take
    uint32_t m_nextHandle = 1;
    bool m_busy = false;
    QString m_serialDevice;    ///< device of the last successful open
    bool m_serialLost = false; ///< the device went away since that open
    uint32_t m_serialLosses = 0;
    uint32_t m_lossesAtStart = 0; ///< m_serialLosses when the current transaction began
    QString m_failure;
    TransactEnd m_end = TransactEnd::Ok;
    QElapsedTimer m_transactClock;
    int m_awaitedOrder = -1; ///< order of the request whose reply is awaited; -1 none
    uint32_t m_foreignSkipped = 0;
    QByteArray m_setAside;
    uint64_t m_setAsideDropped = 0;
    uint64_t m_setAsideFrames = 0; ///< frames in m_setAside
    bool m_keepUnasked = false;
    uint64_t m_discarded = 0;
    uint64_t m_discardedUnknown = 0;
    uint64_t m_discardedUnlogged = 0;
    QTimer m_discardLog;
    /// Wakes a wait blocked in the event processing at its limit. It stays armed across
    /// waits and is restarted only for a limit earlier than the one it is set to, so that a
    /// transaction costs no timer of its own; firing early only makes the wait re-arm it.
    QTimer m_wake{this};
    qint64 m_wakeAtMs = 0; ///< when it wakes, on QElapsedTimer's clock (msecsSinceReference)
    /// Wakes a wait at `atMs` on QElapsedTimer's clock, which is `inMs` from now.
    void armWake(qint64 atMs, qint64 inMs);
    std::array<uint8_t, kHeaderSize> m_drainHeader{};
    std::size_t m_drainHave = 0;
    uint32_t m_drainSkip = 0;
};

} // namespace kvox::link
