#pragma once
// The quality alarm, with the states of ISA-18.2:
//   Normal                    no alarm (lamp dark);
//   Unacknowledged            active, not acknowledged (lamp flashing);
//   Acknowledged              active and acknowledged (lamp steady);
//   ReturnedUnacknowledged    cleared before it was acknowledged (lamp flashing, dimmer),
//                             until ACK.
//
// The alarm judges the points the rules judge: each sample for individuals, each complete
// subgroup when the subgroup size is above 1 (QualityStatistics::pointCompleted). A point
// alarms when a rule violation is marked on it, or when a sample of it lies below LSL or
// above USL. After `delay` alarming points in a row the alarm comes on (Normal or
// ReturnedUnacknowledged -> Unacknowledged) and `update` returns the event; after `delay`
// points in a row that do not alarm it clears (Unacknowledged -> ReturnedUnacknowledged,
// Acknowledged -> Normal), so that a process at the edge does not chatter. A fault that
// comes back after it cleared is a new alarm with a new event. `acknowledge`:
// Unacknowledged -> Acknowledged, ReturnedUnacknowledged -> Normal. `reset` forgets all.
//
// `update` is called after each sample the statistics took (not for a refused value).
// Plain values, no Qt event loop.

#include "quality/QualityStatistics.h"

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace kvox::quality {

struct AlarmEvent {
    int rule = 0;       ///< 1..4 the rule violated, 0 outside the tolerance limits
    double value = 0;   ///< the plotted point (rules) or the sample outside the limits (0)
    SpecLimits tolerance;
    std::optional<ControlLimits> limits;
    uint64_t index = 0; ///< sample index (0-based since the reset)
    int64_t timeMs = 0; ///< the sample's time
};

enum class AlarmState { Normal, Unacknowledged, Acknowledged, ReturnedUnacknowledged };

class QualityAlarm {
public:
    /// Points in a row before the alarm comes on or clears (1 = at once); below 1 gives 1.
    void setDelay(int points) { m_delay = points < 1 ? 1 : points; }
    int delay() const { return m_delay; }

    std::optional<AlarmEvent> update(const QualityStatistics& q, double value, int64_t timeMs);
    AlarmState state() const { return m_state; }
    /// The cause is present (Unacknowledged or Acknowledged).
    bool active() const { return m_state == AlarmState::Unacknowledged || m_state == AlarmState::Acknowledged; }
    /// ACK has something to do (Unacknowledged or ReturnedUnacknowledged).
    bool awaitsAcknowledge() const
    {
        return m_state == AlarmState::Unacknowledged || m_state == AlarmState::ReturnedUnacknowledged;
    }
    void acknowledge();
    void reset();

private:
    int m_delay = 1;
    int m_bad = 0;  ///< alarming points in a row
    int m_good = 0; ///< points in a row that do not alarm
    AlarmState m_state = AlarmState::Normal;
    std::optional<double> m_outside; ///< a sample of the current subgroup outside the limits
};

/// The event's fields for the event topic, in this order: rule, value, lsl, usl, ucl, lcl,
/// sample (counted from 1); an absent limit is nullopt (null in JSON).
std::vector<std::pair<const char*, std::optional<double>>> alarmFields(const AlarmEvent& e);
/// "rule 1 (a point beyond 3 sigma)" or, for rule 0, "outside the tolerance limits".
QString alarmReason(int rule);

} // namespace kvox::quality
