#include "CalibStepsPage.h"

#include "gui/widgets/CaptionLink.h"
#include "gui/widgets/Rings.h"

namespace kvox::gui {

CalibStepsPage::CalibStepsPage(QWidget* parent)
    : QWidget(parent)
{
    m_ui.setupUi(this);
    fitRingPopups(this);
    linkCaptions(this);
}

} // namespace kvox::gui
