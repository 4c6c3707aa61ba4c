// Publishing from the program: the broker dialog's Connect/Test and OK, the MQTT lamp, and
// the samples RUN takes arriving at a real broker.
#include "BrokerFixture.h"

#include "../gui/TransferFixture.h"

#include "ConnectionPage.h"
#include "LampWidget.h"
#include "MqttController.h"
#include "MqttDialog.h"
#include "files/IniFile.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

using namespace kvox;
using kvox::test::Broker;
using kvox::test::Message;
using kvox::test::Subscriber;

namespace {

class MqttGui : public kvox::test::TransferFixture {
protected:
    void SetUp() override
    {
        ::setenv("KVOX_HOME", home.path().toLocal8Bit().constData(), 1);
        ASSERT_TRUE(broker.start()) << broker.output().toStdString();
        start(kvox::test::Transport::Tcp);
        ::unsetenv("KVOX_HOME");
        mqtt = std::make_unique<gui::MqttController>(*session, *window, *controller);
    }
    void TearDown() override
    {
        mqtt.reset();
        TransferFixture::TearDown();
    }
    mqtt::MqttSettings settings() const
    {
        mqtt::MqttSettings s;
        s.Enabled = true;
        s.Host = QStringLiteral("127.0.0.1");
        s.Port = broker.port();
        s.TopicPrefix = QStringLiteral("gui");
        return s;
    }

    QTemporaryDir home;
    Broker broker;
    std::unique_ptr<gui::MqttController> mqtt;
};

} // namespace

TEST_F(MqttGui, RunSamplesArriveAndTheLampFollowsTheBroker)
{
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port(), QStringLiteral("gui/#")));
    gui::LampWidget* lamp = window->ui().mqttLamp;
    EXPECT_FALSE(lamp->isOn()); // publishing off

    mqtt->apply(settings());
    emit session->sensorIdentified();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lamp->isOn() && lamp->onColor() == QColor(0x00, 0xE0, 0x00); }, 15000))
        << lamp->toolTip().toStdString();
    EXPECT_TRUE(lamp->toolTip().contains(QStringLiteral("online")));

    stopAfterFrames(50, [this] { controller->stopCommit(); });
    controller->RunTransfer();
    const QString topic = QStringLiteral("gui/%1/measurement").arg(session->data.SerialNumber);
    ASSERT_TRUE(sub.waitFor([&](const std::vector<Message>& m) {
        int n = 0;
        for (const Message& x : m)
            if (x.topic == topic)
                n += static_cast<int>(x.payload.count("{\"seq\":"));
        return n >= 50;
    }));
    const QByteArray last = sub.messagesOn(topic).back().payload;
    EXPECT_TRUE(last.contains(QByteArray("\"e_left\":") + QByteArray::number(session->data.MeasurementValues.ELeft)));
    EXPECT_EQ(mqtt->publisher().samplesTaken(), 50u);

    // The section of our own in the settings file, beside nothing else of ours.
    files::IniFile ini;
    ASSERT_TRUE(ini.readFromFile(session->paths.settingsPath));
    EXPECT_EQ(ini.getInt(QStringLiteral("MQTT PUBLISHING"), QStringLiteral("Enabled")), 1);
    EXPECT_EQ(ini.getInt(QStringLiteral("MQTT PUBLISHING"), QStringLiteral("Port")), broker.port());

    broker.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lamp->onColor() == QColor(0xFF, 0x00, 0x00); }, 15000));
    EXPECT_TRUE(lamp->toolTip().contains(QStringLiteral("next attempt")));
}

TEST_F(MqttGui, DialogTestShowsTheBrokersAnswerAndOkApplies)
{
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
    const Case cases[] = {{broker.port(), true, "accepted"}, {kvox::test::freePort(), false, "refused"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        ui.hostEdit->setText(QStringLiteral("127.0.0.1"));
        ui.portSpin->setValue(c.port);
        ui.prefixEdit->setText(QStringLiteral("gui"));
        QSignalSpy finished(dialog, &gui::MqttDialog::testFinished);
        ui.testButton->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 15000));
        EXPECT_EQ(finished.first().at(0).toBool(), c.accepted);
        EXPECT_TRUE(ui.answerLabel->text().contains(QString::fromLatin1(c.answerPart), Qt::CaseInsensitive))
            << ui.answerLabel->text().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->testRunning() && ui.testButton->isEnabled(); }, 5000));
    }

    // A prefix with a wildcard is refused with the reason; the dialog stays open.
    ui.prefixEdit->setText(QStringLiteral("gui/#"));
    ui.buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(ui.answerLabel->text().contains(QStringLiteral("+ and #")));

    ui.prefixEdit->setText(QStringLiteral("plant/line2"));
    ui.enabledCheck->setChecked(true);
    ui.portSpin->setValue(broker.port());
    ui.passwordEnvEdit->setText(QStringLiteral("KVOX_GUI_TEST_UNSET_VARIABLE"));
    ::unsetenv("KVOX_GUI_TEST_UNSET_VARIABLE");
    QSignalSpy log(&session->link, &link::Link::logAppended);
    ui.buttonBox->button(QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return mqtt->dialog() == nullptr; }, 5000));
    EXPECT_EQ(session->settings.Mqtt.TopicPrefix, QStringLiteral("plant/line2"));
    EXPECT_EQ(mqtt->publisher().settings().TopicPrefix, QStringLiteral("plant/line2"));
    // The missing password variable is named on the lamp's tool tip and in the connection log.
    EXPECT_EQ(mqtt->publisher().lamp(), mqtt::MqttPublisher::Lamp::Offline);
    EXPECT_TRUE(window->ui().mqttLamp->toolTip().contains(QStringLiteral("KVOX_GUI_TEST_UNSET_VARIABLE")));
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().first().toString().contains(QStringLiteral("KVOX_GUI_TEST_UNSET_VARIABLE")));
}
