#include "ConnectionPage.h"

#include "CaptionLink.h"
#include "Rings.h"

namespace kvox::gui {

ConnectionPage::ConnectionPage(QWidget* parent)
    : QWidget(parent)
{
    m_ui.setupUi(this);
    fitRingPopups(this);
    linkCaptions(this);
}

} // namespace kvox::gui
