#include "QualityPage.h"

namespace kvox::gui {

QualityPage::QualityPage(QWidget* parent)
    : QWidget(parent)
{
    m_ui.setupUi(this);
}

} // namespace kvox::gui
