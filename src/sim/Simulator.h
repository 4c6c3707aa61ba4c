#pragma once
// The simulated sensor on real lines: a TCP server and/or a serial line on a
// pseudo-terminal, both feeding the one `SensorModel`.
//
// Each connection (a TCP client, the pseudo-terminal) has its own request parser and
// reply queue. Requests are parsed frame by frame by their length field and may arrive
// in any number of pieces; a bad header is answered once with error reply 2 and the
// stream is resynchronised at the next good header; a request whose data CRC fails is
// answered with error reply 2; an incomplete frame that gets no further byte for 1 s is
// dropped (error reply 2 when its header was good).
//
// Line speed: with a baud-rate index (0..4 = 9600..115200 bit/s) every byte takes its
// real time on the line, 10 bit times: a request counts as received when its last byte
// would have arrived, and the reply leaves byte by byte as the bytes become due, in
// chunks of at most about 1 ms. Order 0xBE switches the speed after its reply has left.
// Without an index replies are written at once, in one write per reply.
//
// The pseudo-terminal: the simulator holds the master and keeps its own descriptor of
// the slave open (raw mode), so a client that closes the slave does not hang up the
// line; clients open the path that `ptyPath` returns.
//
// Threading: everything runs on the thread that owns the object, driven by its event
// loop; a test may run it in-process on its own thread while it waits for replies.

#include "FaultPlan.h"
#include "SensorModel.h"
#include "TriggerSpoil.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QTcpServer;

namespace kvox::sim {

class Session;

struct SimConfig {
    SensorIdentity identity;
    uint32_t seed = 1;
    std::optional<int> baudIndex;   ///< line speed; none = no throttling
    QString eepromPath;             ///< empty = EEPROM kept in memory only
    double triggerEverySeconds = 0; ///< 0 = no trigger frames
    QString logPath;                ///< empty = no request log
    std::vector<FaultSpec> faults;
    std::vector<TriggerSpoil> triggerSpoils;
    bool calibrationWritesIgnored = false; ///< see SensorModel::setCalibrationWritesIgnored
};

class Simulator : public QObject {
    Q_OBJECT
public:
    explicit Simulator(const SimConfig& config = {}, QObject* parent = nullptr);
    ~Simulator() override;

    /// Loads (or creates) the EEPROM file and opens the log. False with `error` set when
    /// the EEPROM file is malformed or cannot be created, or the log cannot be opened.
    bool init(QString* error);
    /// Starts the TCP server; port 0 takes a free port. False with `error` set when the
    /// address cannot be bound (for example the port is in use).
    bool listenTcp(const QHostAddress& host, quint16 port, QString* error);
    /// Creates the pseudo-terminal. False with `error` set on failure.
    bool openPty(QString* error);

    QHostAddress tcpAddress() const;
    quint16 tcpPort() const;
    QString ptyPath() const { return m_ptyPath; }

    SensorModel& model() { return m_model; }

    // --- fault injection and test hooks ------------------------------------------
    void addFault(const FaultSpec& fault) { m_faults.add(fault); }
    void clearFaults() { m_faults.clear(); }
    const FaultPlan& faults() const { return m_faults; }
    /// Requests received so far (good headers only), over all connections.
    uint64_t requestCount() const { return m_requestCount; }
    /// Sets or removes the line-speed throttling (baud-rate index 0..4).
    void setThrottle(std::optional<int> baudIndex);
    std::optional<int> throttle() const { return m_throttle; }
    /// Open TCP connections.
    int connectionCount() const;
    /// Sends a trigger frame to every connection now, if RAM "RS-232-Mode" is 1.
    /// Returns whether one was sent.
    bool sendTriggerFrame();
    /// Spoils a trigger frame still to be sent (see TriggerSpoil.h).
    void addTriggerSpoil(const TriggerSpoil& spoil) { m_config.triggerSpoils.push_back(spoil); }
    /// Trigger frames sent so far (spoiled ones included).
    uint64_t triggerFramesSent() const { return m_triggerFrames; }

    // --- used by the connections ---------------------------------------------------
    /// Bytes per nanosecond clock for index `baudIndex`: nanoseconds per byte (10 bits).
    static int64_t byteNanoseconds(int baudIndex);
    void handleEvent(Session& session, int event, int64_t eventTime);
    void sessionClosed(Session* session);

signals:
    /// A request with a good header arrived (after its reply was queued).
    void requestHandled(quint8 order, quint64 number);

private:
    void acceptTcp();
    void writeLog(std::span<const uint8_t> frame);

    SimConfig m_config;
    SensorModel m_model;
    FaultPlan m_faults;
    std::optional<int> m_throttle;
    uint64_t m_requestCount = 0;
    std::vector<uint8_t> m_reply;
    QTcpServer* m_server = nullptr;
    std::vector<std::unique_ptr<Session>> m_sessions;
    QString m_ptyPath;
    QFile m_log;
    QTimer m_triggerTimer;
    static constexpr int kResumeAcceptingMs = 200;
    QTimer m_resumeTimer; ///< resumes accepting after an accept error
    std::vector<uint8_t> m_triggerBuf;
    uint64_t m_triggerFrames = 0;
    QElapsedTimer m_triggerClock; ///< since the trigger timer started
    int64_t m_triggerTicks = 0;   ///< trigger intervals passed when the timer last fired
};

} // namespace kvox::sim
