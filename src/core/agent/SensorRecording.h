#pragma once
// The recording of one sensor of the agent, when its section has `record`: a
// RotatingRecorder (RotatingRecorder.h: rotation, names, durability) for the sensor that is
// identified, started anew when another sensor (another serial number) answers on the line,
// kept across reconnections of the same one. Without `record` every call does nothing.
//
// Threading: the worker's thread only. `write` gathers rows in memory (it opens a file when
// none is open); `writePending` and `syncIfDue` block in file I/O (a sync at most once a
// second). Owns the recorder; writes `file`, `rowsWritten` and `rowsLost` of the
// status in `fillStatus`.

#include "agent/RotatingRecorder.h"

#include <QString>
#include <memory>

namespace kvox::agent {

struct SensorStatus;

class SensorRecording {
public:
    explicit SensorRecording(const SensorConfig& sensor);
    ~SensorRecording();
    SensorRecording(const SensorRecording&) = delete;
    SensorRecording& operator=(const SensorRecording&) = delete;

    /// The sensor `serial` with `calibration` was identified: a recorder of its own unless it
    /// is the one recorded already.
    void sensorIdentified(const QString& serial, const calibration::CalibrationRecord& calibration);
    /// Takes one row at `now` (seconds on the worker's clock), gathered until `writePending`.
    /// False with `error` when the row was lost; `notice` says what the recording had to do by
    /// itself (empty: nothing).
    bool write(const AgentSample& sample, double now, QString& error, QString& notice);
    /// Writes the rows gathered with one write; as `write` for what it says.
    bool writePending(QString& error, QString& notice);
    void syncIfDue(double now);
    /// When the next sync falls due (seconds on the worker's clock); -1 when nothing waits.
    double syncDue() const;
    /// Syncs and closes the file.
    void close();
    void fillStatus(SensorStatus& status) const;

private:
    bool told(bool ok, QString& error, QString& notice);

    const SensorConfig& m_cfg;
    std::unique_ptr<RotatingRecorder> m_recorder;
    QString m_serial; ///< the sensor recorded
};

} // namespace kvox::agent
