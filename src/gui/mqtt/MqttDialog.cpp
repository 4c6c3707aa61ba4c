#include "MqttDialog.h"

#include "mqtt/MqttClient.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>

namespace kvox::gui {

MqttDialog::MqttDialog(QWidget* parent)
    : QDialog(parent)
{
    m_ui.setupUi(this);
    connect(m_ui.testButton, &QPushButton::clicked, this, &MqttDialog::test);
    connect(m_ui.buttonBox, &QDialogButtonBox::accepted, this, &MqttDialog::accept);
    connect(m_ui.buttonBox, &QDialogButtonBox::rejected, this, &MqttDialog::reject);
    connect(m_ui.tlsCheck, &QCheckBox::toggled, this, [this](bool on) {
        // Switching TLS moves the port between the two usual ones, unless the user chose another.
        const int from = on ? mqtt::kDefaultPort : mqtt::kDefaultTlsPort;
        if (m_ui.portSpin->value() == from)
            m_ui.portSpin->setValue(on ? mqtt::kDefaultTlsPort : mqtt::kDefaultPort);
        for (QWidget* w : {static_cast<QWidget*>(m_ui.caFileEdit), static_cast<QWidget*>(m_ui.clientCertEdit),
                           static_cast<QWidget*>(m_ui.clientKeyEdit)})
            w->setEnabled(on);
    });
    connect(m_ui.formatRing, &QComboBox::currentIndexChanged, this, &MqttDialog::enableFormatFields);
    enableFormatFields();
}

void MqttDialog::enableFormatFields()
{
    // Sparkplug B has topics of its own and sends its data with QoS 0.
    const bool sparkplug = m_ui.formatRing->currentIndex() == kSparkplugIndex;
    for (QWidget* w : {static_cast<QWidget*>(m_ui.sparkplugGroupEdit), static_cast<QWidget*>(m_ui.sparkplugNodeEdit),
                       static_cast<QWidget*>(m_ui.primaryHostEdit)})
        w->setEnabled(sparkplug);
    m_ui.prefixEdit->setEnabled(!sparkplug);
    m_ui.qosRing->setEnabled(!sparkplug);
    m_ui.qosRing->setToolTip(sparkplug ? QStringLiteral("Sparkplug B sends its data with QoS 0.") : QString());
}

MqttDialog::~MqttDialog() = default;

void MqttDialog::setSettings(const mqtt::MqttSettings& s)
{
    m_ui.enabledCheck->setChecked(s.Enabled);
    m_ui.hostEdit->setText(s.Host);
    m_ui.tlsCheck->setChecked(s.Tls);
    m_ui.portSpin->setValue(s.Port);
    m_ui.protocolRing->setCurrentIndex(s.ProtocolVersion == 5 ? 1 : 0);
    m_ui.clientIdEdit->setText(s.ClientId);
    m_ui.prefixEdit->setText(s.TopicPrefix);
    m_ui.qosRing->setCurrentIndex(s.SampleQos);
    m_ui.keepAliveSpin->setValue(s.KeepAlive);
    m_ui.rateSpin->setValue(s.RateLimit);
    m_ui.formatRing->setCurrentIndex(s.Format == mqtt::PayloadFormat::SparkplugB ? kSparkplugIndex
                                     : s.Format == mqtt::PayloadFormat::Influx   ? 1
                                                                                 : 0);
    m_ui.sparkplugGroupEdit->setText(s.SparkplugGroup);
    m_ui.sparkplugNodeEdit->setText(s.SparkplugNode);
    m_ui.primaryHostEdit->setText(s.PrimaryHost);
    m_ui.bufferSpin->setValue(s.BufferSize);
    m_ui.userEdit->setText(s.Username);
    m_ui.passwordEnvEdit->setText(s.PasswordEnv);
    m_ui.passwordFileEdit->setText(s.PasswordFile);
    m_ui.caFileEdit->setText(s.CaFile);
    m_ui.clientCertEdit->setText(s.ClientCert);
    m_ui.clientKeyEdit->setText(s.ClientKey);
    for (QWidget* w : {static_cast<QWidget*>(m_ui.caFileEdit), static_cast<QWidget*>(m_ui.clientCertEdit),
                       static_cast<QWidget*>(m_ui.clientKeyEdit)})
        w->setEnabled(s.Tls);
}

mqtt::MqttSettings MqttDialog::settings() const
{
    mqtt::MqttSettings s;
    s.Enabled = m_ui.enabledCheck->isChecked();
    s.Host = m_ui.hostEdit->text().trimmed();
    s.Port = static_cast<uint16_t>(m_ui.portSpin->value());
    s.ProtocolVersion = m_ui.protocolRing->currentIndex() == 1 ? 5 : 311;
    s.ClientId = m_ui.clientIdEdit->text().trimmed();
    s.TopicPrefix = m_ui.prefixEdit->text().trimmed();
    s.SampleQos = m_ui.qosRing->currentIndex();
    s.KeepAlive = m_ui.keepAliveSpin->value();
    s.RateLimit = m_ui.rateSpin->value();
    s.Format = m_ui.formatRing->currentIndex() == kSparkplugIndex ? mqtt::PayloadFormat::SparkplugB
               : m_ui.formatRing->currentIndex() == 1             ? mqtt::PayloadFormat::Influx
                                                                  : mqtt::PayloadFormat::Json;
    s.SparkplugGroup = m_ui.sparkplugGroupEdit->text().trimmed();
    s.SparkplugNode = m_ui.sparkplugNodeEdit->text().trimmed();
    s.PrimaryHost = m_ui.primaryHostEdit->text().trimmed();
    s.BufferSize = m_ui.bufferSpin->value();
    s.Username = m_ui.userEdit->text();
    s.PasswordEnv = m_ui.passwordEnvEdit->text().trimmed();
    s.PasswordFile = m_ui.passwordFileEdit->text().trimmed();
    s.Tls = m_ui.tlsCheck->isChecked();
    s.CaFile = m_ui.caFileEdit->text().trimmed();
    s.ClientCert = m_ui.clientCertEdit->text().trimmed();
    s.ClientKey = m_ui.clientKeyEdit->text().trimmed();
    return s;
}

QString MqttDialog::check() const
{
    const mqtt::MqttSettings s = settings();
    if (s.Host.isEmpty())
        return QStringLiteral("Enter the broker's host name or address.");
    if (s.Format == mqtt::PayloadFormat::SparkplugB) {
        if (const QString why = mqtt::checkSparkplugIds(s); !why.isEmpty())
            return QStringLiteral("Enter another id: %1.").arg(why);
    } else if (const QString why = mqtt::checkTopicPrefix(s.TopicPrefix); !why.isEmpty())
        return QStringLiteral("Enter another topic prefix: %1.").arg(why);
    if (s.Tls && s.CaFile.isEmpty())
        return QStringLiteral("TLS needs a CA file.");
    if (s.ClientCert.isEmpty() != s.ClientKey.isEmpty())
        return QStringLiteral("Client certificate and client key go together.");
    if (!s.PasswordEnv.isEmpty() && !s.PasswordFile.isEmpty())
        return QStringLiteral("Give the password either by variable or by file, not both.");
    return {};
}

void MqttDialog::showAnswer(const QString& text, bool good)
{
    m_ui.answerLabel->setText(text);
    m_ui.answerLabel->setStyleSheet(good ? QStringLiteral("color: #006000;") : QStringLiteral("color: #C00000;"));
}

void MqttDialog::test()
{
    if (m_test)
        return;
    const QString problem = check();
    if (!problem.isEmpty()) {
        showAnswer(problem, false);
        emit testFinished(false, problem);
        return;
    }
    mqtt::MqttClient::Options o;
    o.settings = settings();
    QString error;
    if (!mqtt::resolvePassword(o.settings, o.password, error)) {
        showAnswer(error, false);
        emit testFinished(false, error);
        return;
    }
    o.clientId = (o.settings.ClientId.isEmpty() ? QStringLiteral("kvoxdx") : o.settings.ClientId) +
                 QStringLiteral("-test-%1").arg(QCoreApplication::applicationPid());
    o.retry = false;
    m_warning = mqtt::plainPasswordWarning(o.settings, !o.password.isEmpty());
    m_test = std::make_unique<mqtt::MqttClient>();
    connect(m_test.get(), &mqtt::MqttClient::connected, this,
            [this](const QString& answer) { finishTest(true, answer); });
    connect(m_test.get(), &mqtt::MqttClient::connectionFailed, this,
            [this](const QString& reason) { finishTest(false, reason); });
    m_ui.testButton->setEnabled(false);
    showAnswer(QStringLiteral("Connecting to %1 ...").arg(mqtt::brokerUrl(o.settings)), true);
    if (!m_test->start(o, error))
        finishTest(false, error);
}

void MqttDialog::finishTest(bool accepted, const QString& text)
{
    if (!m_test)
        return;
    // The client is ended outside its own signal.
    QTimer::singleShot(0, this, [this] {
        if (m_test) {
            m_test->stop();
            m_test.reset();
        }
        m_ui.testButton->setEnabled(true);
    });
    const QString shown = m_warning.isEmpty() ? text : text + QStringLiteral(" - ") + m_warning;
    showAnswer(shown, accepted);
    emit testFinished(accepted, shown);
}

void MqttDialog::accept()
{
    const QString problem = check();
    if (!problem.isEmpty()) {
        showAnswer(problem, false);
        return;
    }
    QDialog::accept();
}

} // namespace kvox::gui
