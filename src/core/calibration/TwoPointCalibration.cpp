#include "calibration/TwoPointCalibration.h"

#include "util/ByteOrder.h"

#include <cmath>
#include <limits>

namespace kvox::calibration {

LineFit fitLine(double x1, double y1, double x2, double y2)
{
    LineFit fit;
    if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) {
        fit.error = QStringLiteral("a calibration point is not a number");
        return fit;
    }
    if (x1 == x2) {
        fit.error = QStringLiteral("both points at pixel %1").arg(x1);
        return fit;
    }
    fit.slope = (y2 - y1) / (x2 - x1);
    fit.intercept = y1 - fit.slope * x1;
    const double rounded = std::round(fit.intercept);
    if (!std::isfinite(fit.slope) || !(rounded >= std::numeric_limits<int32_t>::min()) ||
        !(rounded <= std::numeric_limits<int32_t>::max())) {
        fit.error = QStringLiteral("the offset is out of range");
        return fit;
    }
    fit.offset = static_cast<int32_t>(rounded);
    fit.ok = true;
    return fit;
}

void acceptPoint(TwoPointState& state, int k, uint16_t pixel, uint32_t diameterUm)
{
    if (k == 1) {
        state.PointTaken1 = true;
        state.points.x1 = pixel;
        state.points.y1 = diameterUm;
    } else {
        state.PointTaken2 = true;
        state.points.x2 = pixel;
        state.points.y2 = diameterUm;
    }
}

LineFit DoFit(TwoPointState& state)
{
    TwoPointState next = state;
    CalibPoints& p = next.points;
    if (next.PointTaken1 && next.PointTaken2) {
        next.PointTaken1 = false;
        next.PointTaken2 = false;
    } else if (next.PointTaken2) {
        p.x1 = 0.0;
        p.y1 = 0.0;
        next.PointTaken2 = false;
    } else {
        p.x2 = p.x1;
        p.y2 = p.y1;
        p.x1 = 0.0;
        p.y1 = 0.0;
        next.PointTaken1 = false;
    }
    const LineFit fit = fitLine(p.x1, p.y1, p.x2, p.y2);
    if (!fit.ok)
        return fit;
    next.FitSlope = fit.slope;
    next.FitIntercept = fit.intercept;
    state = next;
    return fit;
}

QString fitRefusedText(const LineFit& fit)
{
    return QStringLiteral("CALC refused: %1 - accept the objects again!").arg(fit.error);
}

CalibrationRequest calibrationRequest(uint16_t mode, const CalibrationRecord& record)
{
    CalibrationRequest r;
    if (mode == kCalibStart) {
        r.param = kCalibStart;
    } else if (mode == kCalibSave) {
        r.param = kCalibSave;
        util::putI32(r.data.data(), record.UmSlopeX16384);
        util::putI32(r.data.data() + 4, record.UmOffset);
        r.length = 8;
    }
    return r;
}

} // namespace kvox::calibration
