#pragma once
// The broker dialog, reached from the connection page: the publisher's settings and a
// Connect/Test button that makes one connection with the settings as they stand in the
// form and shows the broker's answer (or why there was none) beside it. The test uses a
// client id of its own, so that it never displaces the running publisher. OK checks the
// form (host, topic prefix, certificate with key) and keeps the dialog open with the
// reason when something is wrong (a topic prefix: `checkTopicPrefix`). The rate limit
// publishes at most that many samples per second (0 = every sample). A password that would
// go without TLS to a host other than loopback is named in a warning beside the test's
// answer. The payload ring offers JSON, InfluxDB line protocol and Sparkplug B; the group,
// node and primary host ids take input only with Sparkplug B, the topic prefix and the QoS
// only without it. The form lives in MqttDialog.ui.

#include "mqtt/MqttSettings.h"
#ifndef Q_MOC_RUN // moc needs no form class; the generated form may still be being written
#include "ui_MqttDialog.h"
#endif

#include <QDialog>
#include <memory>

namespace kvox::mqtt {
class MqttClient;
}

namespace kvox::gui {

class MqttDialog : public QDialog {
    Q_OBJECT
public:
    explicit MqttDialog(QWidget* parent = nullptr);
    ~MqttDialog() override;

    static constexpr int kSparkplugIndex = 2; ///< Sparkplug B in the payload ring

    Ui::MqttDialog& ui() { return m_ui; }
    void setSettings(const mqtt::MqttSettings& settings);
    mqtt::MqttSettings settings() const;
    /// Empty when the form can be taken; else the reason.
    QString check() const;

    /// Connect/Test: one connection with the form's settings; the outcome goes to the
    /// answer label and `testFinished`.
    void test();
    bool testRunning() const { return m_test != nullptr; }

    void accept() override;

signals:
    void testFinished(bool accepted, const QString& answer);

private:
    void finishTest(bool accepted, const QString& text);
    void showAnswer(const QString& text, bool good);
    void enableFormatFields();

    Ui::MqttDialog m_ui;
    std::unique_ptr<mqtt::MqttClient> m_test;
    QString m_warning;
};

} // namespace kvox::gui
