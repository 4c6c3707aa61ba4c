#pragma once
// SlopeSpinBox: a slope input in micrometres per pixel, the calibration record's
// UMSLOPE_x16384 / 16384. A QDoubleSpinBox keeps its value rounded to its decimals, so a
// slope the program puts in (a record's, a preset's, a fit's) would come back a step of
// 1/16384 lower about every second time it is written. The box therefore remembers the exact
// slope it was given: as long as it still holds the value it showed for it, `slope()` is that
// exact slope, and a record read and written again keeps its UMSLOPE_x16384 bit for bit.
// Once the user has changed the value, `slope()` is the value typed. `slopeX16384()` converts
// as every slope entry does: x 16384.0, truncated toward zero.
//
// The form gives the box enough decimals (7) that neighbouring steps of 1/16384
// (0.000061) never read the same. GUI thread only.

#include <QDoubleSpinBox>
#include <cstdint>

namespace kvox::gui {

class SlopeSpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit SlopeSpinBox(QWidget* parent = nullptr);

    /// Shows `umPerPixel` (rounded to the decimals) and remembers it exactly. Emits no signal.
    void setSlope(double umPerPixel);
    /// The remembered slope while the box holds the value it showed for it, else the value.
    double slope() const;
    /// slope() x 16384.0 truncated toward zero (limited to 32 bits).
    int32_t slopeX16384() const;

private:
    double m_exact = 0.0;
    double m_shown = 0.0;
    bool m_remembered = false;
};

} // namespace kvox::gui
