#pragma once
// When one sensor of the agent gives a sample. Mode poll: a measurement is asked for at the
// configured rate (RatePacer: polls that fell behind by less than 50 ms, a stall of a loaded
// machine, are made up at once; a poll further behind starts afresh, never catches up).
// Mode triggered: the sensor's RS-232-Mode is set to 1 in its RAM parameter set (never its
// EEPROM), and every good trigger frame it sends unasked is a sample; a sensor that
// sent nothing for 5 s is asked for an echo, so that one that stalled, or whose line was cut
// at the far end, is noticed and not mistaken for a quiet machine.
//
// The caller drives it: `poll`, then `bookNextPoll` for how long to wait; or
// `triggeredAlive`, `takeBytes`, `nextFrame` until it gives none, then `waitForBytes`.
//
// Threading: the worker's thread only. `prepare`, `poll` and `triggeredAlive` block in
// exchanges with the sensor (each to its time-out); `waitForBytes` blocks until bytes come
// or the given time. Owns the trigger side of the link (while the sensor runs) and the frame
// scanner; the session is the caller's.

#include "agent/AgentConfig.h"
#include "measure/MeasurementValues.h"
#include "mqtt/SampleBuffer.h"
#include "recorder/TriggerScanner.h"

#include <QString>
#include <atomic>
#include <memory>

namespace kvox::app {
class Session;
}
namespace kvox::recorder {
class LinkSensorSide;
}

namespace kvox::agent {

class SampleSchedule {
public:
    explicit SampleSchedule(const SensorConfig& sensor);
    ~SampleSchedule();
    SampleSchedule(const SampleSchedule&) = delete;
    SampleSchedule& operator=(const SampleSchedule&) = delete;

    /// For the identified sensor of `session`: in mode triggered RS-232-Mode 1 in RAM (up to
    /// three attempts, none after `stop`) and the trigger side; false with `error`.
    bool prepare(app::Session& session, const std::atomic<bool>& stop, QString& error);
    /// The sensor runs from `now` (seconds on the worker's clock): the pace starts afresh.
    void begin(double now);
    /// The line closes: the trigger side and the bytes of a partial frame go.
    void reset();

    /// Mode poll: asks for one measurement (in the session's data); false when it failed.
    bool poll(app::Session& session);
    /// Books the poll just made at `nowNs` (nanoseconds on the worker's clock): the
    /// milliseconds until the next one is due (0 or less: at once).
    int64_t bookNextPoll(int64_t nowNs);

    /// Mode triggered: the line is open and, after 5 s without a frame, the sensor answers an
    /// echo (trigger frames that cross it are set aside by the link and taken next); false
    /// when the sensor is lost.
    bool triggeredAlive(app::Session& session, double now);
    /// Takes what the sensor sent since the last call into the scanner.
    void takeBytes();
    /// The next good trigger frame at `now`, its data in `values`; false when none is complete.
    bool nextFrame(double now, measure::MeasurementValues& values);
    /// Waits for bytes until 0.25 s after `now`, or sooner: the scanner's deadline for a
    /// partial frame, or `alsoBy` (0 or more; -1: none).
    void waitForBytes(double now, double alsoBy);

private:
    const SensorConfig& m_cfg;
    mqtt::RatePacer m_pacer;
    std::unique_ptr<recorder::LinkSensorSide> m_side;
    recorder::TriggerScanner m_scanner;
    double m_lastAlive = 0.0; ///< triggered: the last frame or answered echo
};

} // namespace kvox::agent
