#include "calibration/XflashService.h"

#include "calibration/CalibrationFields.h"

#include <algorithm>
#include <array>

namespace kvox::calibration {

CalibrationRecord headerFromFields(const XflashFields& f, const CalibrationRecord& lastRead)
{
    CalibrationRecord r = lastRead;
    r.SerNo = f.serNo;
    r.HwType = f.hwType;
    r.UmOffset = f.umOffset;
    r.UmRange = f.umRange;
    r.XfSize = f.xfSize;
    r.XfDivisor = f.xfDivisor;
    r.UmSlopeX16384 = CalibrationRecord::slopeFromUmPerPixel(f.slopeUmPerPixel);
    return r;
}

XflashFields applyPreset(XflashFields f, const hardware::HardwarePreset& preset)
{
    f.xfSize = preset.xfSize;
    f.xfDivisor = preset.xfDivisor;
    f.umOffset = preset.umOffset;
    f.slopeUmPerPixel = preset.slopeUmPerPixel;
    f.umRange = preset.umRange;
    return f;
}

QStringList calibrationLines(const CalibrationRecord& record)
{
    QStringList lines;
    for (std::size_t i = 0; i < kCalibrationFields.size(); ++i) {
        QString name = QString::fromLatin1(kCalibrationFields[i].key.data(),
                                           static_cast<qsizetype>(kCalibrationFields[i].key.size()));
        name.remove(QLatin1Char(':'));
        lines << QStringLiteral("%1=%2").arg(name.trimmed()).arg(calibrationFieldValue(record, i));
    }
    lines << QStringLiteral("HW-SUBTYPE=%1").arg(record.HwSubtype);
    return lines;
}

std::vector<FieldDifference> recordDifferences(const CalibrationRecord& written, const CalibrationRecord& read)
{
    const QStringList want = calibrationLines(written);
    const QStringList got = calibrationLines(read);
    std::vector<FieldDifference> differences;
    for (qsizetype i = 0; i < want.size(); ++i)
        if (want[i] != got[i])
            differences.push_back({want[i], got[i]});
    return differences;
}

} // namespace kvox::calibration
