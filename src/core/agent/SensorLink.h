#pragma once
// The line to one sensor of the agent and its reconnection: TCP, a serial device, or the
// serial device whose sensor has the configured serial number, found by scanning the stable
// device names of `serial-dir` (USB re-enumeration). The sensor is identified as the program
// does; once identified its serial number is kept (`keepSerial`), so that a reconnection
// takes only that sensor. Devices that another sensor of this agent holds (DeviceClaims)
// are never opened by the scan; what is claimed is released by `close`.
//
// Failures: a refused connection, identification or serial number leaves the reason in the
// status's `lastError` (and the endpoint in `endpoint`); the next attempt waits
// `nextRetryMs` (1 s, 2 s, 4 s ... up to 60 s, from the start again after `connected`).
//
// Threading: the worker's thread only. `connect` blocks in exchanges with the sensor (each
// to its time-out; a stop request makes a waiting exchange give up). Owns the session (the
// link and the sensor's data) and the claim on its serial device; writes `endpoint` and
// `lastError` of the status it is given.

#include "agent/AgentConfig.h"
#include "app/QuietIdentification.h"
#include "app/Session.h"
#include "mqtt/SampleBuffer.h"

#include <QString>
#include <QStringList>
#include <atomic>

namespace kvox::agent {

class DeviceClaims;
struct SensorStatus;

class SensorLink {
public:
    /// `claims`, `stop` and `status` must outlive the link.
    SensorLink(const SensorConfig& sensor, const AgentConfig& agent, DeviceClaims& claims,
               const std::atomic<bool>& stop, SensorStatus& status);
    ~SensorLink();
    SensorLink(const SensorLink&) = delete;
    SensorLink& operator=(const SensorLink&) = delete;

    app::Session& session() { return m_session; }

    /// Opens the line and identifies the sensor; false with the reason in `lastError`.
    bool connect();
    /// Closes the line (if open) and releases the claimed serial device.
    void close();
    /// The identified sensor's serial number in decimal.
    QString serial() const;
    /// A reconnection takes only the sensor with this serial number (TCP, or a serial device
    /// without a configured serial number).
    void keepSerial(const QString& serial) { m_knownSerial = serial; }
    /// The link's status line, trimmed.
    QString statusText();
    /// Why the exchanges failed: the link's reason, else its status line.
    QString failureText();
    /// Before the next attempt: 1 s, doubling up to 60 s.
    int nextRetryMs() { return m_backoff.next(); }
    /// The sensor runs: the next failure waits 1 s again.
    void connected() { m_backoff.reset(); }

private:
    bool identify(const QString& wantSerial);
    bool trySerial(const QString& device, const QString& wantSerial);
    /// The devices to scan for a serial number: the stable names in the serial folder.
    QStringList scanCandidates(const QString& skip) const;
    bool stopping() const { return m_stop.load(); }

    const SensorConfig& m_cfg;
    const AgentConfig& m_agent;
    DeviceClaims& m_claims;
    const std::atomic<bool>& m_stop;
    SensorStatus& m_status;
    app::Session m_session;
    app::QuietIdentification m_ui;
    mqtt::Backoff m_backoff;
    QString m_claimed; ///< canonical serial device held
    QString m_knownSerial;
};

} // namespace kvox::agent
