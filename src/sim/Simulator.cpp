#include "Simulator.h"

#include "EepromFile.h"
#include "Session.h"
#include "link/Orders.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kvox::sim {

using namespace kvox::link;

Simulator::Simulator(const SimConfig& config, QObject* parent)
    : QObject(parent)
    , m_config(config)
    , m_model(config.identity, config.seed)
{
    for (const FaultSpec& f : config.faults)
        m_faults.add(f);
    m_model.setCalibrationWritesIgnored(config.calibrationWritesIgnored);
    m_reply.reserve(kFrameBufferSize);
    m_triggerBuf.reserve(64);
    if (config.baudIndex)
        m_model.setBaudIndex(*config.baudIndex);
    m_model.setEeprom(m_model.defaultParameters());
    m_model.ram() = m_model.eeprom();
    m_throttle = config.baudIndex;
    if (config.triggerEverySeconds > 0) {
        m_triggerTimer.setInterval(std::max(1, static_cast<int>(config.triggerEverySeconds * 1000.0 + 0.5)));
        m_triggerTimer.setTimerType(Qt::PreciseTimer);
        // Frames are due by the clock, not by the timer's ticks, which come late on a
        // loaded machine: a late tick sends what has fallen due since (at most 50).
        connect(&m_triggerTimer, &QTimer::timeout, this, [this] {
            const auto due = static_cast<int64_t>(static_cast<double>(m_triggerClock.nsecsElapsed()) * 1e-9 /
                                                  m_config.triggerEverySeconds);
            int64_t n = std::clamp<int64_t>(due - m_triggerTicks, 0, 50);
            m_triggerTicks = due;
            while (n-- > 0 && sendTriggerFrame()) {
            }
        });
        m_triggerClock.start();
        m_triggerTimer.start();
    }
}

Simulator::~Simulator()
{
    m_sessions.clear();
    delete m_server;
}

bool Simulator::init(QString* error)
{
    if (!m_config.eepromPath.isEmpty()) {
        bool exists = false;
        QString why;
        const auto loaded = loadEeprom(m_config.eepromPath, m_model.defaultParameters(), &exists, &why);
        if (loaded) {
            m_model.setEeprom(*loaded);
        } else if (exists) {
            if (error)
                *error = QStringLiteral("EEPROM file refused (%1)").arg(why);
            return false;
        } else if (!saveEeprom(m_config.eepromPath, m_model.eeprom(), &why)) {
            if (error)
                *error = QStringLiteral("EEPROM file cannot be created (%1)").arg(why);
            return false;
        }
        // A sensor starts with its EEPROM set in RAM; the line speed stays as started.
        m_model.ram() = m_model.eeprom();
        m_model.setBaudIndex(m_model.baudIndex());
        const QString path = m_config.eepromPath;
        m_model.setEepromWriter([path](const measure::ParameterRecord& r) {
            QString saveError;
            if (saveEeprom(path, r, &saveError))
                return true;
            qWarning("kvoxdx-sim: %s", qPrintable(saveError));
            return false;
        });
    }
    if (!m_config.logPath.isEmpty()) {
        m_log.setFileName(m_config.logPath);
        if (!m_log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            if (error)
                *error = QStringLiteral("cannot open log %1: %2").arg(m_config.logPath, m_log.errorString());
            return false;
        }
    }
    return true;
}

bool Simulator::listenTcp(const QHostAddress& host, quint16 port, QString* error)
{
    if (!m_server) {
        m_server = new QTcpServer;
        connect(m_server, &QTcpServer::newConnection, this, &Simulator::acceptTcp);
        // Out of descriptors (EMFILE, ENFILE, ENOBUFS) the server pauses accepting for good;
        // try again a little later, until descriptors are free: clients that wait in the
        // listen queue are then served.
        m_resumeTimer.setSingleShot(true);
        m_resumeTimer.setInterval(kResumeAcceptingMs);
        connect(&m_resumeTimer, &QTimer::timeout, this, [this] {
            if (m_server)
                m_server->resumeAccepting();
        });
        connect(m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
            if (!m_resumeTimer.isActive())
                m_resumeTimer.start();
        });
    }
    if (!m_server->listen(host, port)) {
        if (error)
            *error = QStringLiteral("cannot listen on %1:%2: %3")
                         .arg(host.toString())
                         .arg(port)
                         .arg(m_server->errorString());
        return false;
    }
    return true;
}

QHostAddress Simulator::tcpAddress() const
{
    return m_server ? m_server->serverAddress() : QHostAddress();
}
quint16 Simulator::tcpPort() const
{
    return m_server ? m_server->serverPort() : 0;
}

void Simulator::acceptTcp()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto session = std::make_unique<TcpSession>(*this, socket);
        session->setByteTime(m_throttle ? byteNanoseconds(*m_throttle) : 0);
        m_sessions.push_back(std::move(session));
    }
}

void Simulator::sessionClosed(Session* session)
{
    // Removed later: the session may be inside one of its own calls.
    QMetaObject::invokeMethod(
        this,
        [this, session] {
            auto it = std::find_if(m_sessions.begin(), m_sessions.end(),
                                   [session](const auto& s) { return s.get() == session; });
            if (it != m_sessions.end())
                m_sessions.erase(it);
        },
        Qt::QueuedConnection);
}

int Simulator::connectionCount() const
{
    return static_cast<int>(
        std::count_if(m_sessions.begin(), m_sessions.end(), [](const auto& s) { return s->isTcp(); }));
}

int64_t Simulator::byteNanoseconds(int baudIndex)
{
    static constexpr int64_t kRates[] = {9600, 19200, 38400, 57600, 115200};
    const int64_t rate = kRates[std::clamp(baudIndex, 0, 4)];
    return 10 * 1'000'000'000LL / rate;
}

void Simulator::setThrottle(std::optional<int> baudIndex)
{
    m_throttle = baudIndex;
    if (baudIndex)
        m_model.setBaudIndex(*baudIndex);
    for (const auto& s : m_sessions)
        s->setByteTime(baudIndex ? byteNanoseconds(*baudIndex) : 0);
}

bool Simulator::sendTriggerFrame()
{
    if (!m_model.triggerFrame(m_triggerBuf))
        return false;
    ++m_triggerFrames;
    if (!m_config.triggerSpoils.empty())
        applyTriggerSpoils(m_config.triggerSpoils, m_triggerFrames, m_triggerBuf);
    for (const auto& s : m_sessions)
        s->sendUnasked(m_triggerBuf.data(), m_triggerBuf.size());
    return true;
}

void Simulator::writeLog(std::span<const uint8_t> frame)
{
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray line;
    line.reserve(static_cast<qsizetype>(frame.size() * 3 + 1));
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (i)
            line.append(' ');
        line.append(kHex[frame[i] >> 4]);
        line.append(kHex[frame[i] & 0x0F]);
    }
    line.append('\n');
    m_log.write(line);
    m_log.flush();
}

void Simulator::handleEvent(Session& session, int event, int64_t eventTime)
{
    const auto ev = static_cast<RequestParser::Event>(event);
    if (ev == RequestParser::Event::BadHeader) {
        // One error reply per garbled stretch; the parser resynchronises on its own.
        SensorModel::errorReply(kErrorCommunication, m_reply);
        session.sendReply(m_reply.data(), m_reply.size(), ReplyDelivery{}, eventTime);
        return;
    }
    RequestParser& parser = session.parser();
    const FrameHeader h = parser.header();
    const uint64_t number = ++m_requestCount;
    if (m_log.isOpen())
        writeLog(parser.frameBytes());

    int baudAfter = -1;
    if (ev == RequestParser::Event::BadData) {
        SensorModel::errorReply(kErrorCommunication, m_reply);
    } else {
        m_model.handleRequest(h, parser.data(), m_reply);
        if (h.order == kOrderChangeBaudRate && m_reply.size() > 1 && m_reply[1] == kOrderChangeBaudRate && m_throttle) {
            baudAfter = m_model.baudIndex();
            m_throttle = baudAfter;
        }
    }
    ReplyDelivery delivery;
    if (!m_faults.empty())
        delivery = m_faults.apply(number, h.order, m_reply);
    session.sendReply(m_reply.data(), m_reply.size(), delivery, eventTime, baudAfter);
    emit requestHandled(h.order, number);
}

} // namespace kvox::sim
