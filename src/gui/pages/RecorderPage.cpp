#include "RecorderPage.h"

#include "gui/widgets/CaptionLink.h"
#include "gui/widgets/Rings.h"

#include <QStyle>

namespace kvox::gui {

RecorderPage::RecorderPage(QWidget* parent)
    : QWidget(parent)
{
    m_ui.setupUi(this);
    m_ui.recFileButton->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    m_ui.recFileButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_ui.stopRecordButton->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    m_ui.stopRecordButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    fitRingPopups(this);
    linkCaptions(this);
}

} // namespace kvox::gui
