#pragma once
// Moves the parameter set between the sensor, the record and the controls of the pages:
// `ControlsToParameters` fills `ParameterRecord` from the controls, `ShowParameters`
// checks a received record and shows it, `GetParameterFrame` and `SendParameterFrame`
// are the two exchanges (order 2/4 and 1/3) or the file target. Outcomes go into the
// link's StatusText and the status line; nothing here starts a loop.
//
// Callers run these only when no exchange waits (between the frames of a loop or when
// idle). Should one wait nevertheless, GET and SEND leave the record alone and show
// "LINE BUSY! ..." instead of starting a second exchange.

#include "gui/measure/ParameterFrames.h"

#include <QObject>
#include <cstdint>

namespace kvox::app {
class Session;
}

namespace kvox::gui {

class MainWindow;
class Popups;

class ParameterPresenter : public QObject, public ParameterFrames {
    Q_OBJECT
public:
    ParameterPresenter(app::Session& session, MainWindow& window, Popups& popups, QObject* parent = nullptr);

    void ControlsToParameters();
    void ShowParameters();
    /// `target` is a MemoryTarget value: 1 RAM, 2 EEPROM, 3 FILE (record already loaded).
    void GetParameterFrame(int32_t target) override;
    void SendParameterFrame(int32_t target);

    /// The per cent that SEND takes from the threshold slider: its
    /// value once the user has changed it, otherwise the record's field of the mode the
    /// slider shows ("Video-Thd-Fix" in FIXED, "Video-Thd-Auto" in AUTO), which may lie above
    /// the slider's 100 %. Showing a record or choosing a mode makes the slider untouched.
    uint16_t thresholdSliderPercent() const;

    /// Redraws the video graph with `VideoSignal` and the threshold table that showing a
    /// parameter set uses, over the x table in use.
    void redrawVideoGraph();
    /// Puts the calibration record on the XFLASH page, all eight fields (set A, at connection).
    void showCalibrationSetA() override;

private:
    app::Session& m_session;
    MainWindow& m_window;
    Popups& m_popups;
    bool m_thresholdSliderMoved = false;
};

} // namespace kvox::gui
