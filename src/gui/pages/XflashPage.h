#pragma once
// XFLASH page (inner page 1 of the calibration page): calibration file, hardware type (ring value = model code),
// variant, serial number, divisor, size, slope, offset and range of the calibration record. All fields are dimmed
// outside the service mode. The form lives in XflashPage.ui; controls are reached through ui() by their object names.
// Behaviour is wired by the application, not here.
//
// The hardware-type ring holds every model code of the catalogue (hardware::hardwareTypeItems). A record whose
// HW-TYPE the catalogue does not know is shown by an extra item carrying that number, so that a header write
// stores it unchanged; there is at most one such item, the last one shown.

#ifndef Q_MOC_RUN // moc needs no form class; the generated form may still be being written
#include "ui_XflashPage.h"
#endif

#include <QWidget>
#include <cstdint>

namespace kvox::gui {

class XflashPage : public QWidget {
    Q_OBJECT
public:
    explicit XflashPage(QWidget* parent = nullptr);

    Ui::XflashPage& ui() { return m_ui; }

    /// Selects hardware type `code` in the ring (without signals): its catalogue item, or the
    /// extra item showing the number for a code the catalogue does not know.
    void showHardwareType(int32_t code);

private:
    Ui::XflashPage m_ui;
    int m_catalogueItems = 0; ///< items from the catalogue; an extra item follows them
};

} // namespace kvox::gui
