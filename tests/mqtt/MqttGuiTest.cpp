// Publishing from the program: the broker dialog's Connect/Test and OK (its refusals and
// its rate limit), the MQTT lamp, and the samples RUN and the recorder take arriving at a
// real broker. The program's files live in a temporary home.
#include "BrokerFixture.h"

#include "TransferFixture.h"

#include "files/IniFile.h"
#include "gui/mqtt/MqttController.h"
#include "gui/mqtt/MqttDialog.h"
#include "gui/pages/ConnectionPage.h"
#include "gui/quality/QualityController.h"
#include "gui/quality/QualityPage.h"
#include "gui/recorder/RecorderController.h"
#include "gui/widgets/LampWidget.h"
#include "measure/ParameterRecord.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdlib>

using namespace kvox;
using kvox::test::Broker;
using kvox::test::Message;
using kvox::test::Subscriber;

namespace {

// Test fixture that publishes to a broker started for each test. SetUp runs in a fixed order: the
// broker first, so its port is known; then the transfer fixture over TCP; then the MqttController,
// which takes the session, window and loops by dereference. Each test therefore gets a fresh
// controller, which is not yet publishing until apply() is called.
class MqttGui : public kvox::test::TransferFixture {
protected:
    void SetUp() override
    {
        // If the broker cannot start, the test stops here and the broker's own output is printed
        // to explain why.
        ASSERT_TRUE(broker.start()) << broker.output().toStdString();
        start(kvox::test::Transport::Tcp); // the settings file in the fixture's temporary home
        // This must follow start(), because the controller is built from *session, *window and
        // *loops, which are used here.
        mqtt = std::make_unique<gui::MqttController>(*session, *window, *loops);
    }
    void TearDown() override
    {
        // The controller is destroyed before the base teardown runs. It was built from references
        // to the fixture's session, window and loops, so it must not outlive that teardown.
        mqtt.reset();
        TransferFixture::TearDown();
    }
    // These are the settings the tests publish with: enabled, loopback host, the fixture broker's
    // port, and prefix "gui". Every topic then begins "gui/", which is why the subscribers filter
    // on "gui/#".
    mqtt::MqttSettings settings() const
    {
        mqtt::MqttSettings s;
        s.Enabled = true;
        s.Host = QStringLiteral("127.0.0.1");
        s.Port = broker.port();
        s.TopicPrefix = QStringLiteral("gui");
        return s;
    }

    Broker broker;
    std::unique_ptr<gui::MqttController> mqtt;
};

} // namespace

// Covers a full RUN. Samples reach the broker, the settings land in the settings file, and the
// lamp goes from off to green to red as the broker goes away.
TEST_F(MqttGui, RunSamplesArriveAndTheLampFollowsTheBroker)
{
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("gui/#")));
    gui::LampWidget* lamp = window->ui().mqttLamp;
    // Before apply() nothing publishes, so the lamp stays off.
    EXPECT_FALSE(lamp->isOn()); // publishing off

    mqtt->apply(settings());
    // Publishing does not go online until the session reports an identified sensor; the lamp turns
    // green (0x00E000) only after this signal.
    emit session->sensorIdentified();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lamp->isOn() && lamp->onColor() == QColor(0x00, 0xE0, 0x00); }, 15000))
        << lamp->toolTip().toStdString();
    EXPECT_TRUE(lamp->toolTip().contains(QStringLiteral("online")));

    // RUN is asked to stop after 50 frames. RunTransfer returns once the commit stop takes effect,
    // so everything below sees the finished run.
    stopAfterFrames(50, [this] { loops->stopCommit(); });
    loops->RunTransfer();
    const QString topic = QStringLiteral("gui/%1/measurement").arg(session->data.SerialNumber);
    // One message may carry several samples, so samples are counted by the "{\"seq\": occurrences
    // in each payload rather than by messages. For example, two messages holding 30 and 20 samples
    // make 50.
    ASSERT_TRUE(sub.waitFor([&](const std::vector<Message>& m) {
        int n = 0;
        for (const Message& x : m)
            if (x.topic == topic)
                n += static_cast<int>(x.payload.count("{\"seq\":"));
        return n >= 50;
    }));
    // The last message on the topic carries the newest sample. Its e_left must equal the session's
    // current ELeft, the frame RUN stopped on.
    const QByteArray last = sub.messagesOn(topic).back().payload;
    EXPECT_TRUE(last.contains(QByteArray("\"e_left\":") + QByteArray::number(session->data.MeasurementValues.ELeft)));
    // Exactly one sample is taken per frame shown: 50 frames give 50.
    EXPECT_EQ(mqtt->publisher().samplesTaken(), 50u);

    // The section of our own in the settings file, beside nothing else of ours.
    files::IniFile ini;
    // apply() has written the MQTT PUBLISHING section into the settings file in the temporary
    // home.
    ASSERT_TRUE(ini.readFromFile(session->paths.settingsPath));
    EXPECT_EQ(ini.getInt(QStringLiteral("MQTT PUBLISHING"), QStringLiteral("Enabled")), 1);
    EXPECT_EQ(ini.getInt(QStringLiteral("MQTT PUBLISHING"), QStringLiteral("Port")), broker.port());

    // An external broker cannot be stopped from the test, so the lamp's red state is only checked
    // with the broker this fixture started.
    if (Broker::isExternal())
        GTEST_SKIP() << Broker::kExternalBrokerSkip << " (what came before the broker's stop was checked)";
    broker.stop();
    // With the broker gone, the lamp turns red and its tip announces the next connection attempt.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lamp->onColor() == QColor(0xFF, 0x00, 0x00); }, 15000));
    EXPECT_TRUE(lamp->toolTip().contains(QStringLiteral("next attempt")));
}

// Checks the delivery figures in the lamp's tool tip, both during RUN and once the queue has
// drained.
TEST_F(MqttGui, TheLampsToolTipGivesTheFiguresOfPublishing)
{
    gui::LampWidget* lamp = window->ui().mqttLamp;
    // Figures appear only while publishing is on.
    EXPECT_FALSE(lamp->toolTip().contains(QStringLiteral("delivered"))) << "publishing off: no figures";
    mqtt->apply(settings());
    emit session->sensorIdentified();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lamp->onColor() == QColor(0x00, 0xE0, 0x00); }, 15000))
        << lamp->toolTip().toStdString();

    // RUN for a little over two seconds: the tip renewed each second shows the rate meanwhile.
    const QRegularExpression figures(
        QStringLiteral("Samples delivered (\\d+), dropped (\\d+), waiting (\\d+); ([0-9.]+) samples/s delivered"));
    QElapsedTimer running;
    QString tipWhileRunning;
    // The clock starts at the first frame shown. The tip is captured once, after 2.2 s; the isNull
    // test keeps a later frame from overwriting it or calling stopCommit again.
    auto conn = QObject::connect(loops.get(), &gui::TransferLoops::frameShown, [&] {
        if (!running.isValid())
            running.start();
        if (running.elapsed() >= 2200 && tipWhileRunning.isNull()) {
            tipWhileRunning = lamp->toolTip();
            loops->stopCommit();
        }
    });
    loops->RunTransfer();
    QObject::disconnect(conn);
    // Seconds are measured from the first frame to the return of RunTransfer, so they cover the
    // whole run.
    const double seconds = static_cast<double>(running.elapsed()) / 1000.0;
    const auto during = figures.match(tipWhileRunning);
    ASSERT_TRUE(during.hasMatch()) << tipWhileRunning.toStdString();
    const double rate = during.captured(4).toDouble();
    EXPECT_GT(rate, 0.0) << tipWhileRunning.toStdString();
    // This is a generous upper bound: the shown rate may not exceed three times the average rate
    // of taking. For example, 230 samples taken in 2.3 s is 100/s, which allows up to 300.
    EXPECT_LE(rate, 3.0 * static_cast<double>(mqtt->publisher().samplesTaken()) / seconds);

    // Everything delivered: the tip's figures are the publisher's own.
    auto& p = mqtt->publisher();
    // Wait until nothing is waiting and every sample taken has been delivered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.samplesWaiting() == 0 && p.samplesDelivered() == p.samplesTaken(); },
                                15000));
    // The tip is renewed on a timer, so it may briefly show old figures. Wait until its delivered
    // count equals the publisher's and its waiting count is 0.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto m = figures.match(lamp->toolTip());
            return m.hasMatch() && m.captured(1).toULongLong() == p.samplesDelivered() && m.captured(3) == "0";
        },
        5000))
        << lamp->toolTip().toStdString();
    const auto after = figures.match(lamp->toolTip());
    EXPECT_EQ(after.captured(2), QStringLiteral("0"));
    EXPECT_GT(p.samplesDelivered(), 0u);
    // The tip leads with the publisher's status text, and the figures follow it.
    EXPECT_TRUE(lamp->toolTip().startsWith(p.statusText())) << "the broker's state first";
}

// Covers the dialog's Test button against a live port and a dead one, its refusals of bad
// prefixes, and OK applying and saving the settings.
TEST_F(MqttGui, DialogTestShowsTheBrokersAnswerAndOkApplies)
{
    // The connection page's MQTT button opens the dialog through the controller, which then hands
    // it out via dialog().
    window->connectionPage()->ui().mqttButton->click();
    gui::MqttDialog* dialog = mqtt->dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    auto& ui = dialog->ui();

    struct Case {
        quint16 port;
        bool accepted;
        const char* answerPart;
    };
    // The fixture broker answers, so it is accepted. A free port has nothing listening, so it is
    // refused.
    const Case cases[] = {{broker.port(), true, "accepted"}, {kvox::test::freePort(), false, "refused"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        ui.hostEdit->setText(QStringLiteral("127.0.0.1"));
        ui.portSpin->setValue(c.port);
        ui.prefixEdit->setText(QStringLiteral("gui"));
        QSignalSpy finished(dialog, &gui::MqttDialog::testFinished);
        ui.testButton->click();
        // The first argument of testFinished is whether the broker accepted.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 15000));
        EXPECT_EQ(finished.first().at(0).toBool(), c.accepted);
        EXPECT_TRUE(ui.answerLabel->text().contains(QString::fromLatin1(c.answerPart), Qt::CaseInsensitive))
            << ui.answerLabel->text().toStdString();
        // Wait until the test is fully over and the button is enabled again, so the next case's
        // click starts a fresh test.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->testRunning() && ui.testButton->isEnabled(); }, 5000));
    }

    // A prefix that cannot head a topic is refused with the reason; the dialog stays open.
    const struct {
        QString prefix;
        const char* reason;
    } refused[] = {{QStringLiteral("gui/#"), "wildcards + and #"},
                   {QStringLiteral("gui") + QChar(0) + QStringLiteral("x"), "NUL"},
                   {QStringLiteral("$SYS/gui"), "begin with $"},
                   {QString(1025, QLatin1Char('g')), "1024 bytes"}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.reason);
        ui.prefixEdit->setText(r.prefix);
        ui.buttonBox->button(QDialogButtonBox::Ok)->click();
        // A refused OK leaves the dialog open and writes the reason into the answer label.
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(ui.answerLabel->text().contains(QString::fromLatin1(r.reason)))
            << ui.answerLabel->text().toStdString();
    }

    ui.prefixEdit->setText(QStringLiteral("plant/line2"));
    ui.enabledCheck->setChecked(true);
    ui.portSpin->setValue(broker.port());
    // The password is taken from a named environment variable. Unsetting it makes sure the
    // variable is absent whatever the environment held.
    ui.passwordEnvEdit->setText(QStringLiteral("KVOX_GUI_TEST_UNSET_VARIABLE"));
    qunsetenv("KVOX_GUI_TEST_UNSET_VARIABLE");
    // The spy is attached before OK so it catches the log line that applying writes.
    QSignalSpy log(&session->link, &link::Link::logAppended);
    ui.buttonBox->button(QDialogButtonBox::Ok)->click();
    // Accepting closes the dialog, after which the controller reports no dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mqtt->dialog() == nullptr; }, 5000));
    EXPECT_EQ(session->settings.Mqtt.TopicPrefix, QStringLiteral("plant/line2"));
    EXPECT_EQ(mqtt->publisher().settings().TopicPrefix, QStringLiteral("plant/line2"));
    // The missing password variable is named on the lamp's tool tip and in the connection log.
    EXPECT_EQ(mqtt->publisher().lamp(), mqtt::MqttPublisher::Lamp::Offline);
    EXPECT_TRUE(window->ui().mqttLamp->toolTip().contains(QStringLiteral("KVOX_GUI_TEST_UNSET_VARIABLE")));
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().first().toString().contains(QStringLiteral("KVOX_GUI_TEST_UNSET_VARIABLE")));
}

// Covers a rate limit set in the dialog: it is saved, and it caps how many RUN frames are
// published.
TEST_F(MqttGui, TheDialogsRateLimitThinsOutRunAndIsKept)
{
    window->connectionPage()->ui().mqttButton->click();
    gui::MqttDialog* dialog = mqtt->dialog();
    ASSERT_NE(dialog, nullptr);
    // The settings go straight into the dialog rather than through its widgets; the spin box must
    // show the limit.
    mqtt::MqttSettings s = settings();
    s.RateLimit = 20;
    dialog->setSettings(s);
    EXPECT_EQ(dialog->ui().rateSpin->value(), 20);
    dialog->ui().buttonBox->button(QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return mqtt->dialog() == nullptr; }, 5000));
    EXPECT_EQ(session->settings.Mqtt.RateLimit, 20);
    files::IniFile ini;
    ASSERT_TRUE(ini.readFromFile(session->paths.settingsPath));
    // The limit is saved under the key "Rate".
    EXPECT_EQ(ini.getInt(QStringLiteral("MQTT PUBLISHING"), QStringLiteral("Rate")), 20);

    emit session->sensorIdentified();
    ASSERT_TRUE(QTest::qWaitFor([&] { return mqtt->publisher().lamp() == mqtt::MqttPublisher::Lamp::Online; }, 15000));
    QElapsedTimer clock;
    clock.start();
    // RUN stops after 1.5 s by a timer tied to the loops object, so the timer dies with it.
    QTimer::singleShot(1500, loops.get(), [this] { loops->stopCommit(); });
    loops->RunTransfer();
    const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    const uint64_t taken = mqtt->publisher().samplesTaken();
    // RUN shows many more frames than it publishes: at most 20 per second and the first one.
    EXPECT_GT(loops->framesShown(), 100u);
    EXPECT_LE(static_cast<double>(taken), seconds * 20.0 + 1.0) << taken << " in " << seconds << " s";
    EXPECT_GE(taken, 10u);
}

// Covers a recording of five samples, which publishes them along with a started event and an ended
// event.
TEST_F(MqttGui, RecordingPublishesItsSamplesAndItsStartAndEnd)
{
    // Mode 0 is the precondition for a timed recording of a fixed sample count.
    ASSERT_EQ(session->data.ParameterRecord[measure::kRs232Mode], 0); // timed recording
    gui::RecorderController recorder(*session, *window, popups, *loops);
    // The controller follows this recorder so that recording starts, samples and ends are
    // published.
    mqtt->followRecorder(recorder);
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("gui/#")));
    mqtt->apply(settings());
    emit session->sensorIdentified();
    ASSERT_TRUE(QTest::qWaitFor([&] { return mqtt->publisher().lamp() == mqtt::MqttPublisher::Lamp::Online; }, 15000))
        << mqtt->publisher().statusText().toStdString();

    const QString path = home.filePath(QStringLiteral("mqtt.dat"));
    session->RecorderPath = path;
    auto& rec = window->recorderPage()->ui();
    // Timed mode, five samples, 0.1 s apart.
    rec.rs232ModeRing->setCurrentIndex(0);
    rec.sampleCountSpin->setValue(5);
    rec.intervalSpin->setValue(0.1);
    std::vector<int> eLeft; // the frames the recorder took, in order
    // Each recorded frame's ELeft is kept in order, to compare against the published samples
    // later.
    QObject::connect(&recorder, &gui::RecorderController::sampleRecorded,
                     [&] { eLeft.push_back(session->data.MeasurementValues.ELeft); });
    // Recording runs to completion here: all five samples are recorded by the time StartRecord
    // returns.
    recorder.StartRecord();
    ASSERT_EQ(eLeft.size(), 5u);

    const QString serial = QString::number(session->data.SerialNumber);
    const QString measurementTopic = QStringLiteral("gui/%1/measurement").arg(serial);
    const QString eventTopic = QStringLiteral("gui/%1/event").arg(serial);
    // The event topic can carry other events, so only those whose name begins "recording-" are
    // kept.
    auto recordingEvents = [&] {
        std::vector<QJsonObject> events;
        for (const Message& m : sub.messagesOn(eventTopic)) {
            const QJsonObject o = QJsonDocument::fromJson(m.payload).object();
            if (o.value(QStringLiteral("event")).toString().startsWith(QStringLiteral("recording-")))
                events.push_back(o);
        }
        return events;
    };
    // Collects the "samples" arrays of every measurement message into one array, in arrival order.
    auto samples = [&] {
        QJsonArray all;
        for (const Message& m : sub.messagesOn(measurementTopic))
            for (const QJsonValue v :
                 QJsonDocument::fromJson(m.payload).object().value(QStringLiteral("samples")).toArray())
                all.append(v);
        return all;
    };
    ASSERT_TRUE(sub.waitFor(
        [&](const std::vector<Message>&) { return samples().size() >= 5 && recordingEvents().size() >= 2; }));

    const QJsonArray published = samples();
    ASSERT_EQ(published.size(), 5);
    // Published samples are numbered from seq 0 and carry the recorded frames' e_left in the same
    // order.
    for (int i = 0; i < 5; ++i) {
        const QJsonObject o = published.at(i).toObject();
        EXPECT_EQ(o.value(QStringLiteral("seq")).toInt(), i);
        EXPECT_EQ(o.value(QStringLiteral("e_left")).toInt(), eLeft[static_cast<std::size_t>(i)]) << i;
    }
    EXPECT_EQ(mqtt->publisher().samplesTaken(), 5u);

    const std::vector<QJsonObject> events = recordingEvents();
    ASSERT_EQ(events.size(), 2u);
    // QJsonObject::keys() returns its keys sorted, so each event must have exactly these three
    // keys and no others.
    const QStringList keys = {QStringLiteral("detail"), QStringLiteral("event"), QStringLiteral("time")};
    EXPECT_EQ(events[0].value(QStringLiteral("event")).toString(), QStringLiteral("recording-started"));
    EXPECT_EQ(events[0].value(QStringLiteral("detail")).toString(), QStringLiteral("mode 0, file ") + path);
    EXPECT_EQ(events[1].value(QStringLiteral("event")).toString(), QStringLiteral("recording-ended"));
    EXPECT_EQ(events[1].value(QStringLiteral("detail")).toString(),
              QStringLiteral("end 2 (Data-Recorder completed successfully!), 5 rows written, 0 rows lost"));
    for (const QJsonObject& e : events) {
        EXPECT_EQ(e.keys(), keys);
        // Event times are written in UTC, ending in 'Z'.
        EXPECT_TRUE(e.value(QStringLiteral("time")).toString().endsWith(QLatin1Char('Z')));
    }
}

// A quality alarm publishes the event "quality-alarm" at the sample's time with its rule,
// value and limits as fields to a real broker.
TEST_F(MqttGui, QualityAlarmArrivesAsAnEvent)
{
    // The quality controller is built on the recorder and publishes its events through the
    // callback set below.
    gui::RecorderController recorder(*session, *window, popups, *loops);
    gui::QualityController quality(*session, *window, popups, *loops, recorder);
    // Quality events are forwarded to the MQTT publisher as they occur.
    quality.setEventPublisher([this](mqtt::Event e) { mqtt->publisher().publishEvent(std::move(e)); });
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("gui/#")));
    mqtt->apply(settings());
    emit session->sensorIdentified();
    ASSERT_TRUE(QTest::qWaitFor([&] { return mqtt->publisher().lamp() == mqtt::MqttPublisher::Lamp::Online; }, 15000))
        << mqtt->publisher().statusText().toStdString();

    auto& ui = quality.page().ui();
    // With the sensor band off, the limits are 0 to 10. The sample 5 is inside them, and 12.5
    // exceeds the upper limit, so exactly one alarm follows.
    ui.sensorBandCheck->setChecked(false);
    ui.lslSpin->setValue(0.0);
    ui.uslSpin->setValue(10.0);
    // The second argument is the sample's time in milliseconds since the epoch. The event's time
    // comes from this value, not from the clock.
    quality.takeSample(5, 1'700'000'000'000);
    quality.takeSample(12.5, 1'700'000'001'000);
    ASSERT_TRUE(quality.alarmOn());

    const QString eventTopic = QStringLiteral("gui/%1/event").arg(session->data.SerialNumber);
    auto alarms = [&] {
        std::vector<QJsonObject> found;
        for (const Message& m : sub.messagesOn(eventTopic)) {
            const QJsonObject o = QJsonDocument::fromJson(m.payload).object();
            if (o.value(QStringLiteral("event")).toString() == QStringLiteral("quality-alarm"))
                found.push_back(o);
        }
        return found;
    };
    ASSERT_TRUE(sub.waitFor([&](const std::vector<Message>&) { return !alarms().empty(); }));
    const std::vector<QJsonObject> events = alarms();
    ASSERT_EQ(events.size(), 1u);
    const QJsonObject& e = events[0];
    EXPECT_EQ(e.value(QStringLiteral("time")).toString(), QStringLiteral("2023-11-14T22:13:21.000Z"));
    // The defaults of -1 tell a missing field apart from a true 0.
    EXPECT_EQ(e.value(QStringLiteral("rule")).toInt(-1), 0);
    EXPECT_EQ(e.value(QStringLiteral("value")).toDouble(), 12.5);
    EXPECT_EQ(e.value(QStringLiteral("lsl")).toDouble(-1), 0.0);
    EXPECT_EQ(e.value(QStringLiteral("usl")).toDouble(), 10.0);
    // The alarm is on the second sample taken, so sample is 2.
    EXPECT_EQ(e.value(QStringLiteral("sample")).toInt(), 2);
    for (const char* key : {"ucl", "lcl"})
        EXPECT_TRUE(e.value(QLatin1String(key)).isDouble()) << key;
}

// Covers choosing Sparkplug B in the dialog: its group, node and primary host ids, refusal of a
// bad group id, saving and rereading, and a RUN that publishes after the births.
TEST_F(MqttGui, DialogChoosesSparkplugBWithItsIdsWhichAreKeptAndRunPublishes)
{
    window->connectionPage()->ui().mqttButton->click();
    gui::MqttDialog* dialog = mqtt->dialog();
    ASSERT_NE(dialog, nullptr);
    auto& ui = dialog->ui();
    dialog->setSettings(settings());
    // With the plain format selected, the Sparkplug fields are disabled and the prefix is enabled.
    EXPECT_FALSE(ui.sparkplugGroupEdit->isEnabled());
    EXPECT_TRUE(ui.prefixEdit->isEnabled());
    ui.formatRing->setCurrentIndex(gui::MqttDialog::kSparkplugIndex);
    EXPECT_EQ(ui.formatRing->currentText(), QStringLiteral("Sparkplug B"));
    for (QWidget* w : {static_cast<QWidget*>(ui.sparkplugGroupEdit), static_cast<QWidget*>(ui.sparkplugNodeEdit),
                       static_cast<QWidget*>(ui.primaryHostEdit)})
        EXPECT_TRUE(w->isEnabled());
    EXPECT_FALSE(ui.prefixEdit->isEnabled()); // Sparkplug B has topics of its own
    EXPECT_FALSE(ui.qosRing->isEnabled());    // and sends with QoS 0

    // A '/' in the group id is refused, and the dialog stays open.
    ui.sparkplugGroupEdit->setText(QStringLiteral("Plant/2"));
    ui.buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(ui.answerLabel->text().contains(QStringLiteral("group id must not contain /")))
        << ui.answerLabel->text().toStdString();

    ui.sparkplugGroupEdit->setText(QStringLiteral("Plant"));
    ui.sparkplugNodeEdit->setText(QStringLiteral("line-2"));
    ui.primaryHostEdit->setText(QStringLiteral("scada-1"));
    ui.buttonBox->button(QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return mqtt->dialog() == nullptr; }, 5000));
    const mqtt::MqttSettings& kept = session->settings.Mqtt;
    EXPECT_EQ(kept.Format, mqtt::PayloadFormat::SparkplugB);
    files::IniFile ini;
    ASSERT_TRUE(ini.readFromFile(session->paths.settingsPath));
    const QString section = QStringLiteral("MQTT PUBLISHING");
    EXPECT_EQ(ini.getString(section, QStringLiteral("Payload format"), 100), QStringLiteral("sparkplug"));
    EXPECT_EQ(ini.getString(section, QStringLiteral("Sparkplug group"), 100), QStringLiteral("Plant"));
    EXPECT_EQ(ini.getString(section, QStringLiteral("Sparkplug node"), 100), QStringLiteral("line-2"));
    EXPECT_EQ(ini.getString(section, QStringLiteral("Primary host"), 100), QStringLiteral("scada-1"));
    // Reading the saved section back must give exactly the kept settings, so every field survives
    // the round trip.
    mqtt::MqttSettings reread;
    mqtt::readMqttSettings(ini, reread);
    EXPECT_EQ(reread, kept);

    // The births, and RUN's DDATA, once the primary host says it is online.
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("spBv1.0/#")));
    emit session->sensorIdentified();
    const QString device = QStringLiteral("S%1").arg(session->data.SerialNumber);
    // Wait until the publisher's own client is connected before the primary host announces itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mqtt->publisher().client().isConnected(); }, 10000));
    // A second client plays the primary host. With retry off, it does not reconnect on its own.
    mqtt::MqttClient host;
    mqtt::MqttClient::Options o;
    o.settings = settings();
    o.clientId = QStringLiteral("gui-test-scada");
    o.retry = false;
    QString error;
    ASSERT_TRUE(host.start(o, error));
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.isConnected(); }, 10000));
    // A retained STATE message at QoS 1 declares the primary host online.
    ASSERT_TRUE(host.publish(QStringLiteral("spBv1.0/STATE/scada-1"), R"({"online":true,"timestamp":1})", 1, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mqtt->publisher().primaryHostOnline(); }, 5000));
    // The device birth is published for the device named "S" plus the serial number.
    ASSERT_TRUE(sub.waitForCount(QStringLiteral("spBv1.0/Plant/DBIRTH/line-2/") + device, 1));
    stopAfterFrames(50, [this] { loops->stopCommit(); });
    loops->RunTransfer();
    // All 50 frames are delivered before their DDATA is checked on the subscriber.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mqtt->publisher().samplesDelivered() == 50; }, 10000));
    EXPECT_TRUE(sub.waitForCount(QStringLiteral("spBv1.0/Plant/DDATA/line-2/") + device, 1)); // written, on its way
    host.stop();
}
