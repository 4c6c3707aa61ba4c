#include "CalibStepsPage.h"

#include "CaptionLink.h"
#include "Rings.h"

namespace kvox::gui {

CalibStepsPage::CalibStepsPage(QWidget* parent)
    : QWidget(parent)
{
    m_ui.setupUi(this);
    fitRingPopups(this);
    linkCaptions(this);
}

} // namespace kvox::gui
