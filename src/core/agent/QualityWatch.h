#pragma once
// The quality alarm of an agent's sensor with `limits = LSL,USL`: the program's own alarm
// (quality/QualityAlarm.h) on the tolerance limits of the shown micrometre value. A sample
// below LSL or above USL raises it; it is taken as acknowledged at once, so it comes again
// only after a sample inside the limits (one alarm per excursion, no chatter while a fault
// lasts). The agent has no control-chart settings: the rules of the QUALITY page do not
// apply here, only the tolerance limits.
//
// Not thread-safe: one per sensor, on the sensor's thread. O(1) per sample.

#include "quality/QualityAlarm.h"
#include "quality/QualityStatistics.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace kvox::agent {

class QualityWatch {
public:
    /// `limits`: LSL, USL in micrometres.
    explicit QualityWatch(std::pair<double, double> limits);

    /// The alarm's event when the sample `seq` (shown value `um`, taken at `timeMs`) raises
    /// it; its `index` is `seq` - 1, so that `quality::alarmDetail` names the sample's number.
    std::optional<quality::AlarmEvent> take(double um, int64_t timeMs, uint64_t seq);

private:
    quality::QualityStatistics m_stats{1, 1}; ///< the last sample only: limits, no rules
    quality::QualityAlarm m_alarm;
};

} // namespace kvox::agent
