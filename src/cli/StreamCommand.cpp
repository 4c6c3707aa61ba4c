#include "StreamCommand.h"

#include "CliRunner.h"
#include "app/QuietIdentification.h"
#include "app/Session.h"
#include "app/SessionPublishing.h"
#include "mqtt/MqttPublisher.h"
#include "util/StopSignal.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <algorithm>

namespace kvox::cli {

namespace {

constexpr int kSensorRetryFirstMs = 1000;
constexpr int kSensorRetryMaxMs = 30000;
constexpr int kWaitSliceMs = 50;
constexpr int kFinalFlushMs = 5000;
constexpr int kLastAttemptMs = 3000;

/// Processes events for `ms` milliseconds in short slices, ending early on a stop signal.
void waitWithEvents(link::Link& link, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!util::StopSignal::pending() && !deadline.hasExpired())
        link.delayWithEvents(static_cast<int>(std::min<qint64>(kWaitSliceMs, deadline.remainingTime())));
}

/// The run ends while samples wait and the broker is away: one more attempt now, at most
/// `kLastAttemptMs`, so that what waits can still be delivered by the shutdown.
void lastAttempt(mqtt::MqttPublisher& publisher, link::Link& link)
{
    mqtt::MqttClient& client = publisher.client();
    if (publisher.samplesWaiting() == 0 || client.isConnected())
        return;
    client.reconnectNow();
    const QDeadlineTimer deadline(kLastAttemptMs);
    while (client.state() == mqtt::MqttClient::State::Connecting && !deadline.hasExpired())
        link.delayWithEvents(kWaitSliceMs);
    if (client.isConnected())
        link.delayWithEvents(kWaitSliceMs); // "online", meta and events go out first
}

} // namespace

int runStream(const Options& options, QTextStream& out, QTextStream& err)
{
    // SIGINT, SIGTERM (Windows: Ctrl+C, the console's close) end the run after the current
    // sample; blocking calls are not restarted, so that the waits end at once.
    const util::StopSignal stop(nullptr, false);

    app::Session session;
    app::QuietIdentification ui(session, [&err](const QString& line) {
        err << printable(line) << '\n';
        err.flush();
    });
    mqtt::MqttPublisher publisher;
    QObject::connect(&publisher, &mqtt::MqttPublisher::problem, &publisher, [&err](const QString& text) {
        err << "mqtt: " << printable(text) << '\n';
        err.flush();
    });
    QObject::connect(&publisher.client(), &mqtt::MqttClient::connected, &publisher, [&err](const QString& answer) {
        err << "mqtt: " << printable(answer) << '\n';
        err.flush();
    });

    mqtt::MqttSettings settings = options.stream.mqtt;
    settings.Enabled = true;
    publisher.keepBdSeqIn(session.paths.configDir);
    QString error;
    if (!publisher.configure(settings, error)) {
        err << "kvoxdx-cli: " << printable(error) << '\n';
        err.flush();
        return kExitFailed;
    }
    app::followSession(publisher, session);

    link::Link& link = session.link;
    bool identified = false;
    int retryMs = kSensorRetryFirstMs;
    const int count = options.stream.count;
    // The rate holds after an outage: the pacer starts afresh instead of catching up.
    mqtt::RatePacer pacer(options.stream.rateHz);
    QElapsedTimer clock;
    clock.start();
    uint64_t measured = 0;

    while (!util::StopSignal::pending() && (count == 0 || measured < static_cast<uint64_t>(count))) {
        if (!identified) {
            closeLine(link);
            if (openLine(link, options, err) == 1 && app::IdentifySensor(session, ui) == 1) {
                identified = true;
                retryMs = kSensorRetryFirstMs;
                err << "sensor: " << printable(session.data.FirmwareIdText.trimmed()) << ", serial "
                    << session.data.SerialNumber << '\n';
                err.flush();
            } else {
                err << "sensor: " << printable(link.state().StatusText.text().trimmed()) << " - next attempt in "
                    << retryMs / 1000 << " s\n";
                err.flush();
                waitWithEvents(link, retryMs);
                retryMs = std::min(retryMs * 2, kSensorRetryMaxMs);
                continue;
            }
        }
        if (session.commands.ReadMeasurement() != 1) {
            err << "sensor: " << printable(link.state().StatusText.text().trimmed()) << '\n';
            err.flush();
            identified = false;
            continue;
        }
        ++measured;
        const auto& values = session.data.MeasurementValues;
        publisher.takeSample(values, mqtt::shownMicrometres(values, session.data.ParameterRecord));
        if (pacer.limited()) {
            const qint64 now = clock.nsecsElapsed();
            const qint64 aheadMs = (pacer.book(now) - now) / 1000000;
            if (aheadMs > 0)
                waitWithEvents(link, static_cast<int>(aheadMs));
        }
    }

    lastAttempt(publisher, link);
    const bool brokerAway = !publisher.client().isConnected();
    publisher.shutdown(kFinalFlushMs);
    closeLine(link);
    const uint64_t dropped = publisher.samplesDropped();
    out << "measured=" << measured << " delivered=" << publisher.samplesDelivered() << " dropped=" << dropped << '\n';
    out.flush();
    if (dropped > 0) {
        err << "mqtt: " << dropped << " of " << publisher.samplesTaken() << " samples did not reach the broker: "
            << (brokerAway ? printable(publisher.client().lastAnswer())
                           : QStringLiteral("dropped from the full buffer or not acknowledged in time"))
            << '\n';
        err.flush();
    }
    return measured > 0 && dropped == 0 ? kExitOk : kExitFailed;
}

} // namespace kvox::cli
