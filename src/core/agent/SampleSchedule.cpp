#include "agent/SampleSchedule.h"

#include "app/Session.h"
#include "measure/ParameterRecord.h"
#include "recorder/LinkSensorSide.h"

#include <algorithm>

namespace kvox::agent {

namespace {

/// A triggered sensor that sent nothing for this long is asked for an echo.
constexpr double kTriggeredAliveSeconds = 5.0;
constexpr double kTriggeredWaitSeconds = 0.25;
/// Polls that fell behind by less than this (a stalled machine) are made up at once; the
/// gap event's limit (twice the period plus 50 ms) reports every longer stall.
constexpr int64_t kCatchUpNs = 50'000'000;

double pollRate(const SensorConfig& sensor)
{
    return sensor.mode == SensorMode::Poll ? sensor.rateHz : 0.0;
}

} // namespace

SampleSchedule::SampleSchedule(const SensorConfig& sensor)
    : m_cfg(sensor)
    , m_pacer(pollRate(sensor))
{
    m_pacer.setCatchUp(kCatchUpNs);
}

SampleSchedule::~SampleSchedule() = default;

bool SampleSchedule::prepare(app::Session& session, const std::atomic<bool>& stop, QString& error)
{
    if (m_cfg.mode != SensorMode::Triggered)
        return true;
    auto& record = session.data.ParameterRecord;
    if (record[measure::kRs232Mode] != recorder::kModeTriggered) {
        record[measure::kRs232Mode] = recorder::kModeTriggered;
        bool ok = false;
        for (int attempt = 0; attempt < 3 && !ok && !stop.load(); ++attempt)
            ok = session.commands.writeParameterFrame(false) == 1;
        if (!ok) {
            error = QStringLiteral("RS-232-Mode 1 not set: %1").arg(session.link.state().StatusText.text().trimmed());
            return false;
        }
    }
    m_side = std::make_unique<recorder::LinkSensorSide>(session.link, session.data);
    m_side->discardWaiting();
    return true;
}

void SampleSchedule::begin(double now)
{
    m_lastAlive = now;
    m_pacer.setRate(pollRate(m_cfg));
}

void SampleSchedule::reset()
{
    m_side.reset();
    m_scanner.clear();
}

bool SampleSchedule::poll(app::Session& session)
{
    return session.commands.ReadMeasurement() == 1;
}

int64_t SampleSchedule::bookNextPoll(int64_t nowNs)
{
    return (m_pacer.book(nowNs) - nowNs) / 1000000;
}

bool SampleSchedule::triggeredAlive(app::Session& session, double now)
{
    if (!session.link.lineOpen() || session.link.serialLost())
        return false;
    if (now - m_lastAlive > kTriggeredAliveSeconds) {
        // Trigger frames that cross the echo are set aside by the link and taken next.
        if (session.commands.EchoCheck() != 1)
            return false;
        m_lastAlive = now;
    }
    return true;
}

void SampleSchedule::takeBytes()
{
    m_side->takeBytes(m_scanner);
}

bool SampleSchedule::nextFrame(double now, measure::MeasurementValues& values)
{
    if (m_scanner.next(now) != recorder::TriggerScanner::Result::Frame)
        return false;
    m_lastAlive = now;
    std::array<uint8_t, measure::MeasurementValues::kSize> bytes{};
    const std::size_t n = std::min(m_scanner.dataLength(), recorder::kTriggerDataBytes);
    std::copy_n(m_scanner.data(), n, bytes.begin());
    values = measure::MeasurementValues::unpack(bytes.data());
    return true;
}

void SampleSchedule::waitForBytes(double now, double alsoBy)
{
    double until = now + kTriggeredWaitSeconds;
    if (alsoBy >= 0)
        until = std::min(until, alsoBy);
    if (m_scanner.waitDeadline() >= 0)
        until = std::min(until, m_scanner.waitDeadline());
    m_side->wait(until);
}

} // namespace kvox::agent
