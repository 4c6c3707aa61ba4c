#include "app/Session.h"

namespace kvox::app {

Session::Session(std::unique_ptr<link::SerialLine> serial, QObject* parent)
    : QObject(parent)
    , link(std::move(serial))
    , commands(link, data)
    , video(data.VideoSignal, data.SensorThresholdCurve)
{
    BuildString = QStringLiteral("V%1 (%2)").arg(QStringLiteral(KVOX_VERSION), QStringLiteral(__DATE__));
    paths = files::ProgramPaths::fromEnvironment();
    RecorderPath = paths.recorderPath;
    UmPerPixel = data.CalibrationRecord.umPerPixel();
    video.setStartValues(model.VideoFullScale, data.ParameterRecord[measure::kVideoThdFix]);
}

} // namespace kvox::app
