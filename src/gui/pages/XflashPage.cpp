#include "XflashPage.h"

#include "CaptionLink.h"
#include "Rings.h"

#include <QStyle>

namespace kvox::gui {

XflashPage::XflashPage(QWidget* parent)
    : QWidget(parent)
{
    m_ui.setupUi(this);
    // Every hardware-type item text starts with its model code, which is the item's ring value.
    for (int i = 0; i < m_ui.hwTypeRing->count(); ++i)
        m_ui.hwTypeRing->setItemData(i, m_ui.hwTypeRing->itemText(i).section(QLatin1Char(' '), 0, 0).toInt(),
                                     Qt::UserRole);
    m_ui.calibFileButton->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
    fitRingPopups(this);
    linkCaptions(this);
}

} // namespace kvox::gui
