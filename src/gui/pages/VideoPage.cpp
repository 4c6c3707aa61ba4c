#include "VideoPage.h"

#include "gui/widgets/CaptionLink.h"
#include "gui/widgets/Rings.h"

#include <QLabel>
#include <QSlider>

namespace kvox::gui {

VideoPage::VideoPage(QWidget* parent)
    : QWidget(parent)
{
    m_ui.setupUi(this);
    setRingValues(m_ui.filterTypeRing, {0, 2, 4, 8, 16, 32, 64});
    connect(m_ui.powerSlider, &QSlider::valueChanged, m_ui.powerValueLabel, qOverload<int>(&QLabel::setNum));
    connect(m_ui.videoThresholdSlider, &QSlider::valueChanged, m_ui.videoThresholdValueLabel,
            qOverload<int>(&QLabel::setNum));
    fitRingPopups(this);
    linkCaptions(this);
}

} // namespace kvox::gui
