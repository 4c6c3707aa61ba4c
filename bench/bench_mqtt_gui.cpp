// Publishing benchmark, printed from one run against the unthrottled simulator over TCP
// loopback and a Mosquitto broker started here on a free loopback port:
//  (a) RUN frames/s with every frame published beside RUN without publishing, in
//      alternating blocks (target: at least 90 %);
//  (b) samples that reached a subscriber / samples RUN measured while publishing
//      (target: 100 % while the broker is up).
// Runs offscreen (QT_QPA_PLATFORM=offscreen) with KVOX_BIN_DIR naming the executables.

#include "BrokerFixture.h"
#include "RunProgram.h"
#include "SimProcess.h"
#include "mqtt/MqttPublisher.h"

#include <QApplication>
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
    bool publishing = false;
    QObject::connect(&program.controller, &gui::TransferLoops::measurementTaken, [&] {
        if (publishing) {
            const auto& v = program.session.data.MeasurementValues;
            publisher.takeSample(v, mqtt::shownMicrometres(v, program.session.data.ParameterRecord));
        }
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
    if (!QTest::qWaitFor([&] { return publisher.client().isConnected(); }, 20000)) {
        std::printf("publisher did not connect: %s\n", qPrintable(publisher.statusText()));
        return 1;
    }

    const int blocks = 5;
    const int n = 5000;
    program.run(500);
    std::vector<double> plain, published, ratios;
    for (int b = 0; b < blocks; ++b) {
        publishing = false;
        plain.push_back(program.run(n));
        publishing = true;
        published.push_back(program.run(n));
        ratios.push_back(published.back() / plain.back());
    }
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
    publisher.shutdown();
    return 0;
}
