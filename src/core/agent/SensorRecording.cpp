/*
 * Keeps one RotatingRecorder for the identified sensor, built in sensorIdentified from the
 * sensor's settings. Without a recorder, each call returns success or does nothing.
 */
#include "agent/SensorRecording.h"

#include "agent/SensorWorker.h"

namespace kvox::agent {

SensorRecording::SensorRecording(const SensorConfig& sensor)
    : m_cfg(sensor)
{
}

SensorRecording::~SensorRecording() = default;

void SensorRecording::sensorIdentified(const QString& serial, const calibration::CalibrationRecord& calibration)
{
    // With no record pattern, or the same sensor again after a reconnect, the running recorder
    // stays.
    if (m_cfg.record.isEmpty() || (m_recorder && serial == m_serial))
        return;
    RotatingRecorder::Settings s;
    s.pattern = m_cfg.record;
    s.name = m_cfg.name;
    s.serial = serial;
    s.rotate = m_cfg.rotate;
    s.format = m_cfg.format;
    s.calibration = calibration;
    // The poll period in seconds, e.g. 0.05 at 20 Hz; 0 in triggered mode.
    s.interval = m_cfg.mode == SensorMode::Poll ? 1.0 / m_cfg.rateHz : 0.0;
    // Replacing the pointer destroys the previous sensor's recorder.
    m_recorder = std::make_unique<RotatingRecorder>(s);
    m_serial = serial;
}

bool SensorRecording::write(const AgentSample& sample, double now, QString& error, QString& notice)
{
    if (!m_recorder)
        return true;
    return told(m_recorder->add(sample, now), error, notice);
}

bool SensorRecording::writePending(QString& error, QString& notice)
{
    if (!m_recorder)
        return true;
    return told(m_recorder->writePending(), error, notice);
}

bool SensorRecording::told(bool ok, QString& error, QString& notice)
{
    // notice is overwritten on every call and is empty when the recorder has none.
    if (!ok)
        error = QStringLiteral("row not written: %1").arg(m_recorder->lastError());
    notice = m_recorder->takeNotice();
    return ok;
}

void SensorRecording::syncIfDue(double now)
{
    if (m_recorder)
        m_recorder->syncIfDue(now);
}

double SensorRecording::syncDue() const
{
    return m_recorder ? m_recorder->syncDue() : -1.0;
}

void SensorRecording::close()
{
    if (m_recorder)
        m_recorder->close();
}

void SensorRecording::fillStatus(SensorStatus& status) const
{
    // Before the first identification, the status keeps its own file and row counts.
    if (!m_recorder)
        return;
    status.file = m_recorder->currentPath();
    status.rowsWritten = m_recorder->rowsWritten();
    status.rowsLost = m_recorder->rowsLost();
}

} // namespace kvox::agent
