#include "ConnectionPage.h"

#include "gui/widgets/CaptionLink.h"
#include "gui/widgets/Rings.h"
#include "link/SerialPorts.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

namespace kvox::gui {

ConnectionPage::ConnectionPage(QWidget* parent)
    : QWidget(parent)
{
    m_ui.setupUi(this);
    m_ui.comDeviceCombo->lineEdit()->setPlaceholderText(QStringLiteral("by COM-PORT number"));
    m_ui.comDeviceCombo->lineEdit()->setMaxLength(259);
    connect(m_ui.comDeviceCombo, &QComboBox::currentTextChanged, this, [this] { showDeviceDescription(); });
    refreshSerialDevices();
    fitRingPopups(this);
    linkCaptions(this);
}

void ConnectionPage::refreshSerialDevices()
{
    const QString shown = serialDevice();
    QComboBox* combo = m_ui.comDeviceCombo;
    const QSignalBlocker block(combo);
    combo->clear();
    combo->addItem(QString(), QStringLiteral("by COM-PORT number"));

    QStringList seen;
    const QList<link::SerialPortEntry> ports = link::availableSerialPorts();
    for (const link::SerialPortEntry& port : ports) {
        const QString& path = port.path;
        if (path.isEmpty() || seen.contains(path))
            continue;
        seen << path;
        combo->addItem(path, port.description);
    }
    // Stable names of USB adapters: the links under /dev/serial/by-id point at the ports above.
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    for (const QFileInfo& link : byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString path = link.absoluteFilePath();
        if (seen.contains(path))
            continue;
        seen << path;
        const QString target = link.symLinkTarget();
        QString description = QStringLiteral("-> ") + target;
        for (const link::SerialPortEntry& port : ports)
            if (port.path == target && !port.description.isEmpty())
                description += QStringLiteral(" (") + port.description + QLatin1Char(')');
        combo->addItem(path, description);
    }
    for (int i = 0; i < combo->count(); ++i)
        combo->setItemData(i, combo->itemData(i), Qt::ToolTipRole);
    combo->setEditText(shown);
    showDeviceDescription();
}

QString ConnectionPage::serialDevice() const
{
    return m_ui.comDeviceCombo->currentText().trimmed();
}

void ConnectionPage::setSerialDevice(const QString& path)
{
    m_ui.comDeviceCombo->setEditText(path);
    showDeviceDescription();
}

void ConnectionPage::showDeviceDescription()
{
    const QString path = serialDevice();
    const int index = m_ui.comDeviceCombo->findText(path);
    QString text;
    if (index >= 0)
        text = m_ui.comDeviceCombo->itemData(index).toString();
    else if (path.startsWith(QLatin1String("/dev/pts/")))
        text = QStringLiteral("pseudo-terminal");
    else if (!QFileInfo::exists(path))
        text = QStringLiteral("not present now");
    m_ui.comDeviceInfo->setText(text);
}

} // namespace kvox::gui
