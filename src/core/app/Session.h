#pragma once
// The state of one running program, in one place: the sensor link and its command
// wrappers, what is known of the sensor, the model values, the display tables, the
// operating state of the loops and the deferred requests, and the program's settings
// and paths. The GUI, the CLI and the tests each own one `Session`; nothing of it is
// global.
//
// Threading: the object lives on the GUI thread; the link's waits process that thread's
// events, so callbacks run inside them (see `TransferControl` for what they may do).

#include "app/AppSettings.h"
#include "calibration/TwoPointCalibration.h"
#include "files/ProgramPaths.h"
#include "hardware/ModelCatalogue.h"
#include "link/Commands.h"
#include "link/Link.h"
#include "link/SensorData.h"
#include "measure/RollGraph.h"
#include "measure/VideoDisplay.h"

#include <QObject>
#include <QString>

namespace kvox::app {

/// Where SEND writes and GET reads the parameter set.
enum MemoryTargetValue : int32_t { kTargetRam = 1, kTargetEeprom = 2, kTargetFile = 3 };

/// Operating state shared by the loops (RUN, VIDEO, recorder) and the callbacks that run
/// inside their waits. A loop sets TransferState 0 and repeats while it stays 0; any
/// callback stops it by writing 1; a failed transaction leaves -1; the recorder ends with
/// 2 when all samples are taken. (The value itself is `SensorData::TransferState`, which
/// the measurement and video wrappers also set.)
///
/// Buttons that would talk to the sensor while a loop runs set a deferred flag instead;
/// the running loop serves the flags after its next frame, in this order, so that only
/// one exchange is ever under way.
struct TransferControl {
    bool SendPending = false;
    bool GetPending = false;
    bool TeachPending = false;
    bool ResetPending = false;
    bool CalibSavePending = false;
    bool CalibStartPending = false; ///< a step toggle's start order while a loop runs
    bool CalibStopPending = false;
};

class Session : public QObject {
    Q_OBJECT
public:
    explicit Session(std::unique_ptr<link::SerialLine> serial = nullptr, QObject* parent = nullptr);

    link::Link link;
    link::SensorData data;
    link::Commands commands;
    hardware::ModelValues model;
    measure::VideoTables video; ///< its VideoSignal and SensorThresholdCurve are those of `data`
    measure::RollBuffer roll;
    TransferControl transfer;
    calibration::TwoPointState calib; ///< the two-point calibration's points and fit
    int32_t XflashLocked = 1;         ///< 1 normal mode, 0 service mode of the XFLASH page

    int32_t MemoryTarget = kTargetRam;
    int32_t MillimetreMode = 0;    ///< 0 pixels, 1 millimetres
    double UmPerPixel = 1.0;       ///< calibration slope / 16384
    int16_t SetpointPixel = 0;

    QString ProductName = QStringLiteral("K-VOX-DX-Zudar");
    QString BuildString;           ///< the build text that the branding lines show as tool tip
    files::ProgramPaths paths;
    AppSettings settings;
    QString ParameterFilePath;     ///< last parameter file chosen
    QString RecorderPath;          ///< recorder file

    int32_t& TransferState() { return data.TransferState; }
    /// True while RUN, VIDEO or the recorder loop runs.
    bool loopRunning() const { return data.TransferState == 0; }
    /// True while an exchange with the sensor waits for its reply.
    bool exchangeUnderWay() const { return link.busy(); }

signals:
    /// A sensor was identified and accepted (calibration record and parameters read).
    void sensorIdentified();
};

} // namespace kvox::app
