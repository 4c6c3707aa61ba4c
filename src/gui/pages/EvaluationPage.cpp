#include "EvaluationPage.h"

#include "gui/widgets/CaptionLink.h"
#include "gui/widgets/Rings.h"

namespace kvox::gui {

EvaluationPage::EvaluationPage(QWidget* parent)
    : QWidget(parent)
{
    m_ui.setupUi(this);
    setRingValues(m_ui.averageRing, {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192});
    fitRingPopups(this);
    linkCaptions(this);
}

} // namespace kvox::gui
