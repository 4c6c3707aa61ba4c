#pragma once
// The calibration page: the two-point calibration steps (inner page STEPS), the XFLASH
// service page (inner page XFLASH) with its hidden service mode, and the hardware-type
// ring's presets. The arithmetic is core code (calibration/TwoPointCalibration.h,
// calibration/XflashService.h); this class puts values into widgets and sends orders.
//
// Steps. Switching a step toggle on sends the start order of the calibration (order
// 0x0C, param 1) and, when no loop runs, starts RUN inside the toggle's callback, so that
// the pixel display of that step shows the live measured value (every frame). Accept
// takes the last measured value, which its display then shows, with the diameter; CALC
// fits the line; WRITE-XF stores slope and offset in the calibration record and sends
// them (param 2); DISCARD sends the stop order (param 0). While a loop is on the stack (or
// TransferState is not 1) the start, save and stop orders are handed to the loop as
// CalibStartPending, CalibSavePending and CalibStopPending and go out after its next
// frame; with no loop they go out at once, unless another exchange waits (then refused
// with the busy text). So two exchanges never overlap. The steps page's save-state line
// says whether the sensor took the last save.
//
// Service mode. A right double-click on the calibration text switches between normal
// mode (record fields dimmed) and service mode (XFLASH read and write buttons and the
// option toggles shown, fields unlocked, SEND and GET dimmed). The mode lives in
// Session::XflashLocked and survives reconnects: SEND and GET are dimmed again whenever
// something enables them in service mode. XFLASH reads and writes are refused while
// another exchange waits (a running loop): stop RUN first. The header write reads the page
// back and compares it; a write the sensor did not take changes nothing in the program.
// A start order handed to the loop and not yet sent is dropped when its step is switched
// off, accepted, discarded or written (WRITE-XF).
//
// GUI thread only.

#include <QObject>
#include <QString>
#include <cstdint>

class QWidget;
class QEvent;

namespace kvox::app {
class Session;
}

namespace kvox::calibration {
struct CalibrationRecord;
}

namespace kvox::gui {

class MainWindow;
class Popups;
class LoopService;

class CalibrationController : public QObject {
    Q_OBJECT
public:
    CalibrationController(app::Session& session, MainWindow& window, Popups& popups, LoopService& loops,
                          QObject* parent = nullptr);
    ~CalibrationController() override;

    /// The calibration order (0 stop, 1 start, 2 save) with the record's slope and offset.
    /// 1 when the sensor answered, 0 otherwise; a save also updates the save-state line.
    int SendCalibrationOrder(uint16_t mode);

    // --- the steps page's actions (press = mouse-down, the others the commit) ---------
    void stepToggled(int step);
    /// Puts the last frame's M-VALUE into the pixel display of the step whose toggle is on;
    /// called for every frame of the RUN loop.
    void showLivePixel();
    void acceptPressed(int step);
    void acceptCommit(int step);
    void calcCommit();
    void writeXfPressed();
    void writeXfCommit();
    void discardPressed();
    void discardCommit();

    // --- the XFLASH page's actions ------------------------------------------------------
    /// The right double-click on the calibration text.
    void serviceModeSwitch();
    void optionToggled();
    void writeXflashCommit();
    void readXflashCommit();
    void calibFileCommit();
    /// The hardware-type ring's commit: selectHARDWARE with the ring and the variant field.
    void hardwareTypeCommit();
    /// Presets the XFLASH page's fields, the steps page's slope and E-END for a hardware type.
    void selectHARDWARE(int32_t modelCode, int32_t variant);

    /// Shows the help text of a steps-page control at its place; false when it has none.
    bool showHelpFor(QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Order { Start, Save, Stop };
    /// Sends `order` at once or hands it to the loop (see the header comment). True when
    /// it was sent or handed over; false when refused because another exchange waits.
    bool orderNowOrDeferred(Order order);
    /// False, with the busy text in the status line, while another exchange waits.
    bool lineFree();
    void showStatus(const QString& text);
    void showSaveState(bool stored);
    void reenableSteps();
    bool model802014() const;
    void applyServiceMode();
    /// Sets of the record shown: B (read button) and C (calibration-file button).
    void showRecordSetB();
    void showRecordSetC();
    /// The header write of WRITE XFLASH, read back and compared. Stored (or taken but not
    /// read back): the record becomes `header`, UmPerPixel `umPerPixel`, shown by the steps
    /// page's slope. Not taken: record, UmPerPixel and slope inputs keep the old values.
    /// Read back different: the record is what the sensor holds, shown on both pages. The
    /// status line says which.
    void writeHeader(const calibration::CalibrationRecord& header, double umPerPixel);

    app::Session& m_session;
    MainWindow& m_window;
    Popups& m_popups;
    LoopService& m_loops;
};

} // namespace kvox::gui
