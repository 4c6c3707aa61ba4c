#pragma once
// Identification of a connected sensor: echo, firmware information, identification
// string, hardware information with the firmware version, calibration page, parameter
// frame. Only a K-VOX-DX sensor (or a QFT12 one, after a hint) with firmware 4.10 to
// 4.19 is accepted.
//
// `IdentifySensor` is core code: it runs the exchanges and decides; what the user sees
// (popups, dimmed controls, the page in front, the fitted widgets) goes through the
// small `IdentificationUi` interface that the GUI implements and tests can record.
//
// Result: 1 accepted (calibration record and parameter frame read); 0 not accepted or no
// answer; -1 the calibration page was not readable. `SensorRejected` is 1 after every
// rejection except a failed firmware-info read, which leaves it (and the controls) as
// they were. The status line shows StatusText at the end and the connection log gets the
// collected message (identification text and "Serial-No:" on success).
// Precondition: the line of the chosen CommType is open; no exchange is waiting.

#include "hardware/ModelCatalogue.h"

#include <QString>
#include <cstdint>
#include <string_view>

namespace kvox::app {

class Session;

inline constexpr const char* kAttentionTitle = "Attention !!!";
inline constexpr int kFirmwareInfoMinLength = 72;

/// What the identification string leads to.
enum class PrefixVerdict : uint8_t {
    Accept,         ///< continue with the hardware check
    AcceptWithHint, ///< continue, after a hint popup
    Reject,         ///< rejected with a popup
    RejectSilently, ///< no known prefix: rejected, no popup, StatusText unchanged
};

struct PrefixRule {
    std::string_view prefix; ///< compared with the start of FirmwareIdText
    PrefixVerdict verdict = PrefixVerdict::RejectSilently;
    std::string_view popup;  ///< message popup text ("" = none)
    std::string_view status; ///< StatusText ("" = unchanged)
};

/// The rule for an identification text; a text that starts with no listed prefix gets
/// the RejectSilently rule with an empty prefix.
const PrefixRule& prefixRuleFor(const QString& firmwareIdText);

struct FirmwareRule {
    bool accepted = false;
    std::string_view popup;
    std::string_view status;
};

/// The firmware-version rule on `FirmwareVersion` (version x 100): 410..419 accepted.
const FirmwareRule& firmwareRuleFor(int16_t firmwareVersion);

/// What the identification shows; implemented by the GUI.
class IdentificationUi {
public:
    virtual ~IdentificationUi() = default;
    /// Make the connection page the active tab page.
    virtual void showConnectionPage() = 0;
    /// Dim the connection page's ACCEPT COM SETTINGS button.
    virtual void dimAcceptButton() = 0;
    /// 1 dims the sensor controls and colours status line and log red; 0 undims, black.
    virtual void LockSensorControls(uint16_t lock) = 0;
    /// A message popup.
    virtual void messagePopup(const QString& title, const QString& text) = 0;
    /// A good hardware-information reply was fitted (the model values are stored already).
    virtual void modelFitted(const hardware::ModelFit& fit) = 0;
    /// The calibration record was read: show it on the XFLASH page (set A).
    virtual void showCalibrationRecord() = 0;
    /// Read the parameter frame from RAM and show it (GetParameterFrame(RAM)).
    virtual void getParameterFrameRam() = 0;
};

int IdentifySensor(Session& session, IdentificationUi& ui);

/// The hardware-information read with the model fitted: Commands::ReadHardwareInfo, and
/// when its reply was a hardware-information reply (order 0x0A) `fitModel` stored into
/// the session (model values, PixelCount, MillimetreMode, SerialNumber) and handed to
/// `ui.modelFitted`. Returns ReadHardwareInfo's result (1 or 0).
int ReadHardwareInfo(Session& session, IdentificationUi& ui);

} // namespace kvox::app
