#include "app/InitApplication.h"

#include "app/Session.h"

namespace kvox::app {

void InitApplication(Session& s)
{
    s.data.ParameterRecord = measure::ParameterRecord::startValues();
    s.data.CalibrationRecord = calibration::CalibrationRecord{};
    s.UmPerPixel = s.data.CalibrationRecord.umPerPixel();

    auto& st = s.link.state();
    st.CommType = link::kCommRs232;
    st.ComPort = 1;
    st.BaudRate = 4;
    st.TcpPort = 5000;
    st.TcpPortText = QStringLiteral("5000");
    st.ComPortOpen = 0;
    st.TcpConnected = 0;
    st.StopRequest = 0;
    st.SensorRejected = 0;
    s.link.LastRequest() = link::FrameHeader{link::kSync, 1, 0, 0, 0, 0};

    s.MemoryTarget = kTargetRam;
    s.data.TransferState = 1;
    s.transfer = TransferControl{};
    s.MillimetreMode = 0;

    s.data.HardwareInfo = hardware::HardwareInfo{};
    s.model = hardware::ModelValues{};
    s.model.MmPerPixel = s.model.RangeMm / s.data.HardwareInfo.PixelCount;

    s.data.FirmwareIdText = QStringLiteral("V4.1");
    s.SetpointPixel = 0;
    s.video.setStartValues(s.model.VideoFullScale, s.data.ParameterRecord[measure::kVideoThdFix]);
    s.RecorderPath = s.paths.recorderPath;
}

} // namespace kvox::app
