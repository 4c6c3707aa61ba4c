#pragma once
// The quality alarm: a rule violation or a sample outside the tolerance limits, held
// for a number of consecutive samples (the alarm delay), turns the alarm on once.
//
// `update` is called after each sample was added to the statistics. A sample alarms when
// it lies below LSL or above USL, or when a rule violation was marked on it (on a
// subgroup's last sample). After `delay` alarming samples in a row the alarm goes on and
// `update` returns the event (once). `acknowledge` turns it off; it cannot come on again
// before a sample that does not alarm has been seen, so a lasting fault does not chatter.
// `reset` forgets everything.

#include "quality/QualityStatistics.h"

#include <QString>
#include <optional>

namespace kvox::quality {

struct AlarmEvent {
    int rule = 0; ///< 1..4 the rule violated, 0 outside the tolerance limits
    double value = 0;
    SpecLimits tolerance;
    std::optional<ControlLimits> limits;
    uint64_t index = 0; ///< sample index (0-based since the reset)
    int64_t timeMs = 0; ///< the sample's time
};

class QualityAlarm {
public:
    /// Consecutive alarming samples before the alarm goes on (1 = at once); below 1 gives 1.
    void setDelay(int samples) { m_delay = samples < 1 ? 1 : samples; }
    int delay() const { return m_delay; }

    std::optional<AlarmEvent> update(const QualityStatistics& q, double value, int64_t timeMs);
    bool active() const { return m_active; }
    void acknowledge();
    void reset();

private:
    int m_delay = 1;
    int m_run = 0;
    bool m_active = false;
    bool m_acknowledged = false; ///< acknowledged while the fault lasts
};

/// The event as a line of text for the event topic: "rule=1 value=11 lsl=9 usl=11
/// lcl=9.16 ucl=10.94 sample=11 sample_time=2026-05-01T08:00:00.000Z"; absent limits are
/// left out; numbers with a point whatever the locale; sample counted from 1.
QString alarmDetail(const AlarmEvent& e);
/// "rule 1 (a point beyond 3 sigma)" or "outside the tolerance limits".
QString alarmReason(int rule);

} // namespace kvox::quality
