// Publishing benchmark, printed from one run against the unthrottled simulator over TCP
// loopback and a Mosquitto broker started here on a free loopback port:
//  (a) RUN frames/s with every frame published beside RUN without publishing, in
//      alternating blocks (target: at least 90 %);
//  (b) samples that reached a subscriber / samples RUN measured while publishing
//      (target: 100 % while the broker is up);
//  (c) RUN frames/s publishing Sparkplug B beside publishing JSON, in the same alternating
//      blocks (target: Sparkplug B costs no more, ratio about 100 % or above), and the
//      encoding time and size per sample of both forms (batches of 500 samples).
// Runs offscreen (QT_QPA_PLATFORM=offscreen) with KVOX_BIN_DIR naming the executables.

#include "BrokerFixture.h"
#include "RunProgram.h"
#include "SimProcess.h"
#include "mqtt/MqttPublisher.h"
#include "mqtt/SparkplugPayload.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <cstdio>

using namespace kvox;

namespace {

uint64_t samplesIn(const std::vector<test::Message>& messages)
{
    uint64_t n = 0;
    for (const test::Message& m : messages)
        n += static_cast<uint64_t>(m.payload.count("{\"seq\":"));
    return n;
}

/// Microseconds per sample to encode `reps` batches of `batch`, and bytes per sample.
template <typename Encode>
std::pair<double, double> encodingCost(const std::vector<mqtt::Sample>& batch, int reps, Encode encode)
{
    QElapsedTimer t;
    t.start();
    qsizetype bytes = 0;
    for (int i = 0; i < reps; ++i)
        bytes += encode(batch).size();
    const double n = static_cast<double>(batch.size()) * reps;
    return {static_cast<double>(t.nsecsElapsed()) / 1000.0 / n, static_cast<double>(bytes) / n};
}

} // namespace

int main(int argc, char** argv)
{
    link::preferLeanEventDispatcher();
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    test::Broker broker;
    if (!broker.start()) {
        std::printf("no broker, no publishing figures: %s\n", qPrintable(broker.output()));
        return 0;
    }
    test::SimProcess sim;
    if (!sim.start({"--tcp", "127.0.0.1:0"})) {
        std::printf("simulator did not start: %s\n", qPrintable(sim.output()));
        return 1;
    }
    bench::Program program;
    if (!program.connectTcp(sim.tcpPort())) {
        std::printf("connect failed\n");
        return 1;
    }
    test::Subscriber sub;
    if (!sub.start(broker.port(), QStringLiteral("bench/+/measurement"))) {
        std::printf("subscriber could not connect to the broker\n");
        return 1;
    }

    // The same feed as the program's publishing controller, switched per block.
    mqtt::MqttPublisher publisher;
    mqtt::MqttPublisher sparkplug;
    enum class Form { None, Json, Sparkplug } form = Form::None;
    QObject::connect(&program.controller, &gui::TransferLoops::measurementTaken, [&] {
        if (form == Form::None)
            return;
        const auto& v = program.session.data.MeasurementValues;
        (form == Form::Json ? publisher : sparkplug)
            .takeSample(v, mqtt::shownMicrometres(v, program.session.data.ParameterRecord));
    });
    mqtt::MqttSettings s;
    s.Enabled = true;
    s.Host = QStringLiteral("127.0.0.1");
    s.Port = broker.port();
    s.TopicPrefix = QStringLiteral("bench");
    QString error;
    publisher.configure(s, error);
    mqtt::SensorMeta meta;
    meta.serial = QStringLiteral("1234");
    publisher.setSensor(meta);
    s.Format = mqtt::PayloadFormat::SparkplugB;
    s.SparkplugGroup = QStringLiteral("bench");
    s.SparkplugNode = QStringLiteral("bench-node");
    sparkplug.configure(s, error);
    sparkplug.setSensor(meta);
    if (!QTest::qWaitFor([&] { return publisher.client().isConnected() && sparkplug.client().isConnected(); }, 20000)) {
        std::printf("publisher did not connect: %s / %s\n", qPrintable(publisher.statusText()),
                    qPrintable(sparkplug.statusText()));
        return 1;
    }

    const int blocks = 5;
    const int n = 5000;
    program.run(500);
    std::vector<double> plain, published, ratios, sparkplugRuns, sparkplugRatios;
    for (int b = 0; b < blocks; ++b) {
        form = Form::None;
        plain.push_back(program.run(n));
        form = Form::Json;
        published.push_back(program.run(n));
        ratios.push_back(published.back() / plain.back());
        form = Form::Sparkplug;
        sparkplugRuns.push_back(program.run(n));
        sparkplugRatios.push_back(sparkplugRuns.back() / published.back());
    }
    form = Form::None;
    const uint64_t taken = publisher.samplesTaken();
    (void)QTest::qWaitFor([&] { return samplesIn(sub.messages()) >= taken; }, 10000); // figures below show a shortfall
    const uint64_t arrived = samplesIn(sub.messages());

    std::printf("(a) RUN over TCP loopback, unthrottled simulator, %d blocks of %d frames each way, medians\n", blocks,
                n);
    std::printf("    RUN without publishing: %8.0f frames/s\n", bench::median(plain));
    std::printf("    RUN publishing (JSON):  %8.0f frames/s\n", bench::median(published));
    std::printf("    ratio:                  %8.1f %%  (target >= 90 %%)\n", 100.0 * bench::median(ratios));
    std::printf("(b) samples received by a subscriber / samples measured while publishing\n");
    std::printf("    %llu / %llu = %.1f %%  (target 100 %% while the broker is up)\n",
                static_cast<unsigned long long>(arrived), static_cast<unsigned long long>(taken),
                taken ? 100.0 * static_cast<double>(arrived) / static_cast<double>(taken) : 0.0);
    (void)QTest::qWaitFor([&] { return sparkplug.samplesWaiting() == 0; }, 10000);
    std::printf("(c) RUN publishing Sparkplug B beside publishing JSON (same blocks, medians)\n");
    std::printf("    RUN publishing (Sparkplug B): %8.0f frames/s\n", bench::median(sparkplugRuns));
    std::printf("    Sparkplug B / JSON:           %8.1f %%  (target >= 100 %% within noise)\n",
                100.0 * bench::median(sparkplugRatios));
    std::printf("    Sparkplug B samples delivered: %llu / %llu\n",
                static_cast<unsigned long long>(sparkplug.samplesDelivered()),
                static_cast<unsigned long long>(sparkplug.samplesTaken()));
    std::vector<mqtt::Sample> batch(mqtt::kBatchMaxSamples);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        batch[i].seq = i;
        batch[i].timeMs = 1797449400123 + static_cast<int64_t>(i);
        batch[i].values = program.session.data.MeasurementValues;
        batch[i].values.ELeft = static_cast<uint16_t>(2990 + i % 7);
        batch[i].valueUm = 29775;
    }
    const auto json =
        encodingCost(batch, 40, [](const auto& b) { return mqtt::measurementJson(QStringLiteral("1234"), b); });
    const auto spb =
        encodingCost(batch, 40, [](const auto& b) { return mqtt::sparkplug::ddata(b, 7, 1797449400123, 0, 0); });
    std::printf("    encoding per sample: JSON %.2f us, %.0f bytes; Sparkplug B DDATA %.2f us, %.0f bytes\n",
                json.first, json.second, spb.first, spb.second);
    publisher.shutdown();
    sparkplug.shutdown();
    return 0;
}
