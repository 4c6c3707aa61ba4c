#pragma once
// One sensor of the agent, served on a thread of its own with a link of its own, so that a
// sensor that stalls, times out or vanishes never delays another. The thread runs four parts,
// each with its contract in its header:
//
// - SensorLink (SensorLink.h): the line (TCP, a serial device, or the serial device whose
//   sensor has the configured serial number, found by scanning), the identification, and the
//   reconnection: after a failed exchange or a lost line the sensor is tried again after 1 s,
//   2 s, 4 s ... up to 60 s.
// - SampleSchedule (SampleSchedule.h): when a sample comes: mode poll asks for a measurement
//   at `rate`; mode triggered writes RS-232-Mode 1 into the sensor's RAM parameter set (never
//   its EEPROM) and takes every good trigger frame (a sensor quiet for 5 s is asked for an echo).
// - SensorRecording (SensorRecording.h): the rotating recording of the identified sensor.
// - SampleHandOver (SampleHandOver.h): the spool (STATE/spool/NAME) and from there the MQTT
//   publisher or, with Sparkplug B, the agent's edge node (SparkplugNode.h); what the broker
//   has not taken waits on disk.
//
// The worker itself numbers every sample per sensor from 1 (going on across restarts; never a
// number twice, also after a crash: SampleNumbers.h) and stamps it with the host's UTC time in
// milliseconds at receipt, records it, watches its quality (`limits`) and hands it over. A
// poll rate below the 100 ms slices of the loop waits out its period in slices, serving the
// files and the spool meanwhile.
//
// Gap events: the first sample after a reconnect ("reconnect"), after a restart of the
// agent ("restart", from the last sample kept before the stop or the crash) and a poll interval
// longer than twice the period plus 50 ms ("missed") are published as the event "gap" and
// appended to the sensor's event log STATE/events-NAME.log ("TIME<TAB>EVENT<TAB>DETAIL"), as
// are "sensor-connected", "sensor-lost", "recording-recreated", "quality-alarm" and the spool's
// events. With Sparkplug B the events go to the event log only.
//
// Threading: construct, `start`, `requestStop`, `wait` and `status` from the owner's
// thread; everything else runs on the worker's thread. `status` is a copy taken under a
// mutex. `requestStop` makes a waiting exchange give up; the thread then closes the file
// (synced), publishes what it can within 1 s and "offline", and ends.

#include "agent/AgentConfig.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <memory>

namespace kvox::link {
class Link;
}

namespace kvox::agent {

/// The serial devices the agent's sensors hold (canonical paths), shared by all workers.
class DeviceClaims {
public:
    /// True when `device` was free and is now claimed by `owner`.
    bool claim(const QString& device, const QString& owner);
    void release(const QString& device, const QString& owner);
    bool claimedByOther(const QString& device, const QString& owner) const;

private:
    mutable QMutex m_mutex;
    QHash<QString, QString> m_owner;
};

/// What the status topic, `--status` and /metrics tell about one sensor.
struct SensorStatus {
    QString name;
    QString state = QStringLiteral("starting"); ///< starting, connecting, running, waiting, stopped
    QString endpoint;                           ///< device path or HOST:PORT in use
    QString serial;
    QString model;    ///< the model's name, once identified
    QString firmware; ///< the firmware's text, once identified
    uint64_t samples = 0;
    uint64_t errors = 0; ///< failed connects, identifications and exchanges
    uint64_t reconnects = 0;
    uint64_t gaps = 0;
    double samplesPerSecond = 0.0;
    int64_t lastSampleMs = 0; ///< 0: none yet
    QString file;             ///< file being written
    uint64_t rowsWritten = 0;
    uint64_t rowsLost = 0;
    uint64_t published = 0;      ///< samples the broker acknowledged
    uint64_t publishWaiting = 0; ///< samples waiting for the broker
    uint64_t publishDropped = 0;   ///< samples that will never be published
    uint64_t spoolWriteErrors = 0; ///< samples the spool could not write (the reason in lastError)
    uint64_t qualityAlarms = 0;    ///< quality alarms raised (with `limits`)
    QString lastError;
};

class SparkplugNode;

class SensorWorker {
public:
    /// `claims` (and `node`, the Sparkplug B edge node when [mqtt] has format sparkplug) must
    /// outlive the worker.
    SensorWorker(const SensorConfig& sensor, const AgentConfig& agent, DeviceClaims& claims,
                 SparkplugNode* node = nullptr);
    ~SensorWorker();
    SensorWorker(const SensorWorker&) = delete;
    SensorWorker& operator=(const SensorWorker&) = delete;

    const SensorConfig& config() const { return m_sensor; }
    void start();
    void requestStop();
    /// Waits for the thread's end; false when it did not end within `ms`.
    bool wait(int ms);
    SensorStatus status() const;

private:
    void run();
    struct Runner;
    friend struct Runner;

    SensorConfig m_sensor;
    AgentConfig m_agent;
    DeviceClaims& m_claims;
    SparkplugNode* m_node = nullptr;
    int64_t m_spoolShare = 0; ///< bytes of the spool this sensor may fill
    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_stop{false};
    mutable QMutex m_statusMutex; ///< guards m_status and m_link
    link::Link* m_link = nullptr; ///< the worker's link while its thread runs
    SensorStatus m_status;
};

/// The path of the event log of sensor `name` in `stateDir`.
QString eventLogPath(const QString& stateDir, const QString& name);

} // namespace kvox::agent
