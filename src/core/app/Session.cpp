#include "app/Session.h"

namespace kvox::app {

Session::Session(std::unique_ptr<link::SerialLine> serial, QObject* parent)
    : QObject(parent)
    , link(std::move(serial))
    , commands(link, data)
    , video(data.VideoSignal, data.SensorThresholdCurve)
{
    BuildString = QStringLiteral("Build: V4.1.0  15/Oct/2015");
    paths = files::ProgramPaths::fromEnvironment();
    RecorderPath = paths.recorderPath;
    UmPerPixel = data.CalibrationRecord.umPerPixel();
    video.setStartValues(model.VideoFullScale, data.ParameterRecord[measure::kVideoThdFix]);
}

} // namespace kvox::app
