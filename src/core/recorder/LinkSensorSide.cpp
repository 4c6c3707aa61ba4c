#include "recorder/LinkSensorSide.h"

#include "link/Orders.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace kvox::recorder {

LinkSensorSide::LinkSensorSide(link::Link& link, link::SensorData& data)
    : m_link(link)
    , m_data(data)
    , m_keptBefore(link.keepUnasked())
{
    m_clock.start();
    m_link.setKeepUnasked(true);
}

LinkSensorSide::~LinkSensorSide()
{
    m_link.setKeepUnasked(m_keptBefore);
}

void LinkSensorSide::discardWaiting()
{
    m_link.discardWaitingInput();
}

double LinkSensorSide::now() const
{
    return static_cast<double>(m_clock.nsecsElapsed()) * 1e-9;
}

QDateTime LinkSensorSide::wallClock() const
{
    return QDateTime::currentDateTime();
}

uint16_t LinkSensorSide::rs232Mode() const
{
    return m_data.ParameterRecord[measure::kRs232Mode];
}

bool LinkSensorSide::lineOpen() const
{
    return m_link.lineOpen();
}

bool LinkSensorSide::serial() const
{
    return m_link.state().CommType == link::kCommRs232;
}

int LinkSensorSide::requestMeasurement(measure::MeasurementValues& frame)
{
    m_link.BuildRequest(link::kOrderMeasurement, 0, nullptr, 0);
    if (m_link.Transact(8) != 1)
        return -1;
    frame = measure::MeasurementValues::unpack(m_link.replyData());
    return 1;
}

void LinkSensorSide::takeBytes(TriggerScanner& scanner)
{
    if (m_link.busy())
        return; // a transaction owns the line's bytes
    // Trigger frames that came in while a reply was awaited are older than what waits now.
    if (!m_link.setAside().isEmpty()) {
        scanner.append(m_link.setAside().constData(), m_link.setAside().size());
        m_link.clearSetAside();
    }
    auto& st = m_link.state();
    if (serial()) {
        link::SerialLine& line = m_link.serialLine();
        if (st.ComPortOpen <= 0 || !line.isOpen())
            return;
        char buffer[4096];
        for (int64_t n = line.inputQueueLength(); n > 0; n = line.inputQueueLength()) {
            const int64_t got = line.read(reinterpret_cast<uint8_t*>(buffer),
                                          static_cast<std::size_t>(std::min<int64_t>(n, sizeof buffer)));
            if (got <= 0)
                break;
            scanner.append(buffer, static_cast<qsizetype>(got));
        }
        line.takeLineErrors();
        return;
    }
    // TCP: the receive callback has put the bytes at the start of ReceiveBuffer. Taking
    // them all out and resetting RxCount keeps the buffer free for what follows; bytes
    // the socket still holds beyond the buffer's room are fetched in the same go.
    for (;;) {
        const uint32_t n = std::min<uint32_t>(st.RxCount, static_cast<uint32_t>(link::kFrameBufferSize));
        if (n == 0)
            break;
        scanner.append(reinterpret_cast<const char*>(m_link.ReceiveBuffer().data()), static_cast<qsizetype>(n));
        st.RxCount = 0;
        m_link.OnTcpEvent(3);
    }
}

void LinkSensorSide::wait(double until)
{
    const double seconds = until - now();
    if (seconds <= 0) {
        QCoreApplication::processEvents();
        return;
    }
    // Rounded up, so that the wake-up never comes before `until`.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(static_cast<int>(std::min(std::ceil(seconds * 1000.0), 60000.0)));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace kvox::recorder
