#include "SlopeSpinBox.h"

#include "calibration/CalibrationRecord.h"

#include <QSignalBlocker>

namespace kvox::gui {

SlopeSpinBox::SlopeSpinBox(QWidget* parent)
    : QDoubleSpinBox(parent)
{
}

void SlopeSpinBox::setSlope(double umPerPixel)
{
    const QSignalBlocker block(this);
    setValue(umPerPixel);
    m_exact = umPerPixel;
    m_shown = value();
    m_remembered = true;
}

double SlopeSpinBox::slope() const
{
    return m_remembered && value() == m_shown ? m_exact : value();
}

int32_t SlopeSpinBox::slopeX16384() const
{
    return calibration::CalibrationRecord::slopeFromUmPerPixel(slope());
}

} // namespace kvox::gui
