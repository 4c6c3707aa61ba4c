#include "calibration/XflashService.h"

#include "files/ParameterFile.h"
#include "link/Commands.h"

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
    for (std::size_t i = 0; i < files::kCalibrationFields.size(); ++i) {
        QString name = QString::fromLatin1(files::kCalibrationFields[i].key.data(),
                                           static_cast<qsizetype>(files::kCalibrationFields[i].key.size()));
        name.remove(QLatin1Char(':'));
        lines << QStringLiteral("%1=%2").arg(name.trimmed()).arg(files::calibrationFieldValue(record, i));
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

HeaderWriteResult writeHeaderVerified(link::Commands& commands, const CalibrationRecord& record)
{
    HeaderWriteResult result;
    std::array<uint8_t, CalibrationRecord::kSize> written{};
    record.pack(written.data());
    if (commands.WriteCalibrationPage(written.data(), static_cast<uint16_t>(written.size())) != 1) {
        result.outcome = HeaderWriteOutcome::WriteFailed;
        return result;
    }
    auto& buffer = commands.data().XflashBuffer;
    if (commands.ReadCalibrationPage(buffer.data(), CalibrationRecord::kSize) != 1) {
        result.outcome = HeaderWriteOutcome::ReadBackFailed;
        return result;
    }
    result.readBack = CalibrationRecord::unpack(buffer.data());
    if (std::equal(written.begin(), written.end(), buffer.begin())) {
        result.outcome = HeaderWriteOutcome::Stored;
        return result;
    }
    result.outcome = HeaderWriteOutcome::Mismatch;
    result.differences = recordDifferences(record, result.readBack);
    return result;
}

} // namespace kvox::calibration
