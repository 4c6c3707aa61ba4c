/*
 * Opens the line to one sensor over TCP or a serial device and identifies it. connect uses TCP
 * when a host is set. Otherwise it tries the configured device, accepting any sensor, then scans
 * the serial folder for the wanted serial number. trySerial claims a device's canonical path in
 * the shared DeviceClaims before opening it, and close releases that claim, so each failed attempt
 * ends in close.
 */
#include "agent/SensorLink.h"

#include "agent/SensorWorker.h"

#include <QDir>
#include <QFileInfo>

namespace kvox::agent {

namespace {

// Resolves links so that two names of one device share one claim. When canonicalFilePath gives an
// empty result, as for a missing file, the path is used as given.
QString canonical(const QString& path)
{
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? path : c;
}

} // namespace

SensorLink::SensorLink(const SensorConfig& sensor, const AgentConfig& agent, DeviceClaims& claims,
                       const std::atomic<bool>& stop, SensorStatus& status)
    : m_cfg(sensor)
    , m_agent(agent)
    , m_claims(claims)
    , m_stop(stop)
    , m_status(status)
    , m_ui(m_session, [this](const QString& line) { m_status.lastError = line; })
{
}

SensorLink::~SensorLink() = default;

QString SensorLink::serial() const
{
    // The cast keeps only the low 16 bits: a value of 70000 would read as 4464.
    return QString::number(static_cast<uint16_t>(m_session.data.SerialNumber));
}

QString SensorLink::statusText()
{
    return m_session.link.state().StatusText.text().trimmed();
}

QString SensorLink::failureText()
{
    // The link's own reason comes first; the status line covers failures that set none.
    return m_session.link.failureReason().isEmpty() ? statusText() : m_session.link.failureReason();
}

void SensorLink::close()
{
    auto& st = m_session.link.state();
    if (st.ComPortOpen > 0)
        m_session.link.CloseCom();
    if (st.TcpConnected > 0)
        m_session.link.DisconnectFromTcpServer();
    st.ComPortOpen = 0;
    if (!m_claimed.isEmpty()) {
        m_claims.release(m_claimed, m_cfg.name);
        m_claimed.clear();
    }
}

bool SensorLink::identify(const QString& wantSerial)
{
    if (app::IdentifySensor(m_session, m_ui) != 1) {
        m_status.lastError = QStringLiteral("identification failed: %1").arg(statusText());
        return false;
    }
    const QString found = serial();
    // An empty wantSerial accepts whichever sensor answers.
    if (!wantSerial.isEmpty() && found != wantSerial) {
        m_status.lastError =
            QStringLiteral("%1 has serial number %2, not %3").arg(m_status.endpoint, found, wantSerial);
        return false;
    }
    return true;
}

bool SensorLink::trySerial(const QString& device, const QString& wantSerial)
{
    const QString c = canonical(device);
    // Returns false without opening anything when another sensor of the agent holds this device.
    if (!m_claims.claim(c, m_cfg.name))
        return false;
    m_claimed = c;
    auto& st = m_session.link.state();
    st.CommType = link::kCommRs232;
    st.ComDevice = device;
    st.BaudRate = m_cfg.baudIndex;
    st.StopRequest = 0;
    m_status.endpoint = device;
    st.ComPortOpen = m_session.link.OpenComPort(st.ComPort, st.BaudRate);
    if (st.ComPortOpen == 1 && identify(wantSerial))
        return true;
    // A failed identify has already set lastError, so only a failure to open is reported here.
    if (st.ComPortOpen != 1)
        m_status.lastError = QStringLiteral("%1: %2").arg(device, statusText());
    close();
    return false;
}

QStringList SensorLink::scanCandidates(const QString& skip) const
{
    QStringList out;
    const QDir dir(m_agent.serialDir);
    for (const QFileInfo& f : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString path = f.absoluteFilePath();
        // The skipped device was already tried by connect, and devices held by other sensors are
        // never offered.
        if (canonical(path) != canonical(skip) && !m_claims.claimedByOther(canonical(path), m_cfg.name))
            out << path;
    }
    return out;
}

bool SensorLink::connect()
{
    auto& st = m_session.link.state();
    st.StopRequest = 0;
    if (!m_cfg.tcpHost.isEmpty()) {
        st.CommType = link::kCommTcp;
        st.IpAddress = m_cfg.tcpHost;
        st.TcpPort = m_cfg.tcpPort;
        st.TcpPortText = QString::number(m_cfg.tcpPort);
        m_status.endpoint = QStringLiteral("%1:%2").arg(m_cfg.tcpHost).arg(m_cfg.tcpPort);
        if (m_session.link.ConnectTcp() != 1) {
            m_status.lastError = QStringLiteral("%1: %2").arg(m_status.endpoint, statusText());
            return false;
        }
        if (identify(m_knownSerial))
            return true;
        close();
        return false;
    }
    // A configured serial number wins over the one kept from an earlier identification.
    const QString wanted = m_cfg.serialNumber ? QString::number(*m_cfg.serialNumber) : m_knownSerial;
    if (!m_cfg.device.isEmpty() && QFileInfo::exists(m_cfg.device) && trySerial(m_cfg.device, {}))
        return true;
    if (wanted.isEmpty() || stopping())
        return false;
    // The sensor may have come back under another name: look for its serial number.
    for (const QString& device : scanCandidates(m_cfg.device)) {
        if (stopping())
            return false;
        if (trySerial(device, wanted))
            return true;
    }
    // With a configured device, the lastError left by its attempt or by the scan stays as it is.
    if (m_cfg.device.isEmpty())
        m_status.lastError = QStringLiteral("no sensor with serial number %1 in %2").arg(wanted, m_agent.serialDir);
    return false;
}

} // namespace kvox::agent
