#pragma once
// Interface: the parameter record's exchanges as controllers outside measure/ use them (the
// connection reads the record and shows the calibration record after an identification).
// Implemented by `ParameterPresenter`, whose header states when they may run.

#include <cstdint>

namespace kvox::gui {

class ParameterFrames {
public:
    virtual ~ParameterFrames() = default;

    /// `target` is a MemoryTarget value: 1 RAM, 2 EEPROM, 3 FILE (record already loaded).
    virtual void GetParameterFrame(int32_t target) = 0;
    /// Puts the calibration record on the XFLASH page, all eight fields (set A, at connection).
    virtual void showCalibrationSetA() = 0;
};

} // namespace kvox::gui
