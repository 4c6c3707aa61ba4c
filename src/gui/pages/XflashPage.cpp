#include "XflashPage.h"

#include "gui/widgets/CaptionLink.h"
#include "gui/widgets/Rings.h"
#include "hardware/ModelCatalogue.h"

#include <QSignalBlocker>
#include <QStyle>

namespace kvox::gui {

XflashPage::XflashPage(QWidget* parent)
    : QWidget(parent)
{
    m_ui.setupUi(this);
    for (const hardware::HardwareTypeItem& item : hardware::hardwareTypeItems())
        m_ui.hwTypeRing->addItem(QString::fromStdString(item.label), item.modelCode);
    m_catalogueItems = m_ui.hwTypeRing->count();
    m_ui.calibFileButton->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
    fitRingPopups(this);
    linkCaptions(this);
}

void XflashPage::showHardwareType(int32_t code)
{
    QComboBox* ring = m_ui.hwTypeRing;
    const QSignalBlocker block(ring);
    if (setRingValue(ring, code))
        return;
    if (ring->count() == m_catalogueItems)
        ring->addItem(QString(), code);
    const int extra = m_catalogueItems;
    ring->setItemText(extra, QString::number(code));
    ring->setItemData(extra, code, Qt::UserRole);
    ring->setCurrentIndex(extra);
}

} // namespace kvox::gui
