/*
 * Decides whether the connected sensor is accepted. IdentifySensor runs a fixed sequence: echo
 * check, firmware-ID read and prefix rule, hardware read with model fitting, firmware-version
 * rule, then the calibration page read. Any failure sets the status text, usually marks the sensor
 * rejected, and stops the sequence. Results reach the user through IdentificationUi and the link's
 * status and log. sensorIdentified is emitted only when every step succeeds, after the Session's
 * model, MillimetreMode, SerialNumber, CalibrationRecord and UmPerPixel have been filled.
 */
#include "app/Identification.h"

#include "app/Session.h"
#include "link/Orders.h"

#include <array>

namespace kvox::app {

namespace {

// Checked in table order with startsWith, so the first matching prefix decides. An empty popup
// text means no popup is shown.
constexpr std::array<PrefixRule, 5> kPrefixRules{{
    {"K-VOX-DX", PrefixVerdict::Accept, "", ""},
    {"QFT12", PrefixVerdict::AcceptWithHint,
     "Orvane QFT-TOOL firmware-version detected!\nPlease use QFT-TOOL-V4.x software!",
     "Please use QFT-TOOL-V4.x software!"},
    {"K-VOX-MR", PrefixVerdict::Reject,
     "Incompatible hardware detected!\nPlease use K-VOX-MR-Zudar software version!",
     "Please use K-VOX-MR-Zudar software version!"},
    {"K-VOX-PQ", PrefixVerdict::Reject,
     "Incompatible hardware detected!\nPlease use K-VOX-PQ-Zudar software version!",
     "Please use K-VOX-PQ-Zudar software version!"},
    {"CHROMAT", PrefixVerdict::Reject,
     "Incompatible hardware detected!\nPlease use CHROMAT-Zudar software version!",
     "Please use CHROMAT-Zudar software version!"},
}};

// Returned for any ID that matches no table entry: rejected with no popup or status text.
constexpr PrefixRule kOtherPrefix{"", PrefixVerdict::RejectSilently, "", ""};

constexpr FirmwareRule kBelow400{false,
                                 "Incompatible hardware detected!\nPlease use K-VOX-DX-Zudar software version 3.x !",
                                 "Please use K-VOX-DX-Zudar Version 3.x !"};
constexpr FirmwareRule kFrom400{false,
                                "Incompatible hardware detected!\nPlease use K-VOX-DX-Zudar software version 4.0 !",
                                "Please use K-VOX-DX-Zudar Version 4.0 !"};
constexpr FirmwareRule kAccepted{true, "", ""};
constexpr FirmwareRule kAbove419{
    false,
    "Incompatible or newer firmware detected!\nPlease use K-VOX-DX-Zudar software version newer than V4.1 !",
    "Please use K-VOX-DX-Zudar Version newer than V4.1 !"};

QString text(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

const PrefixRule& prefixRuleFor(const QString& firmwareIdText)
{
    for (const PrefixRule& rule : kPrefixRules)
        if (firmwareIdText.startsWith(text(rule.prefix)))
            return rule;
    return kOtherPrefix;
}

// For example, 399 asks for version 3.x, 405 for 4.0, 415 is accepted and 420 asks for a newer
// program.
const FirmwareRule& firmwareRuleFor(int16_t v)
{
    if (v < 400)
        return kBelow400;
    if (v <= 409)
        return kFrom400;
    if (v <= 419)
        return kAccepted;
    return kAbove419;
}

int ReadHardwareInfo(Session& s, IdentificationUi& ui)
{
    const int r = s.commands.ReadHardwareInfo();
    // The model is fitted only when the read returned 1 for a hardware-info request; otherwise r
    // is passed back untouched.
    if (r != 1 || s.link.LastRequest().order != link::kOrderHardwareInfo)
        return r;
    // The fit starts from the current mm switch, and the switch then follows the fit's scaling.
    const hardware::ModelFit fit = hardware::fitModel(s.data.HardwareInfo, s.model, s.MillimetreMode == 1);
    hardware::applyModelFit(fit, s.data.HardwareInfo, s.model);
    s.MillimetreMode = fit.scaling.millimetreMode ? 1 : 0;
    s.data.SerialNumber = s.data.HardwareInfo.SerialNumber;
    ui.modelFitted(fit);
    return r;
}

int IdentifySensor(Session& s, IdentificationUi& ui)
{
    auto& st = s.link.state();
    QString message;
    int result = 0;

    // An immediately invoked lambda, so each early return skips only the remaining steps; the
    // status, log and signal code below runs on every path.
    [&] {
        if (s.commands.EchoCheck() != 1) {
            ui.showConnectionPage();
            // The message is whatever status text the failed echo check left.
            message = st.StatusText.text();
            ui.dimAcceptButton();
            ui.LockSensorControls(1);
            st.SensorRejected = 1;
            result = 0;
            return;
        }

        s.link.delayWithEvents(50);
        const int n = s.commands.ReadFirmwareInfo();
        // A short or failed firmware read stops here without changing SensorRejected.
        if (n < kFirmwareInfoMinLength) {
            st.StatusText.set(QStringLiteral("Timeout/Error reading firmware-info!"));
            result = 0;
            return;
        }

        const PrefixRule& rule = prefixRuleFor(s.data.FirmwareIdText);
        // AcceptWithHint counts as accepted but still shows its popup below.
        const bool goodPrefix = rule.verdict == PrefixVerdict::Accept || rule.verdict == PrefixVerdict::AcceptWithHint;
        ui.LockSensorControls(goodPrefix ? 0 : 1);
        st.SensorRejected = goodPrefix ? 0 : 1;

        if (!rule.popup.empty()) {
            ui.LockSensorControls(goodPrefix ? 0 : 1);
            ui.messagePopup(QString::fromLatin1(kAttentionTitle), text(rule.popup));
            st.StatusText.set(text(rule.status));
            // The newline ends the ID line in the logged message.
            s.data.FirmwareIdText += QLatin1Char('\n');
            message = s.data.FirmwareIdText;
            // Only the CHROMAT rule also writes its status text to the log here.
            if (rule.prefix == "CHROMAT") {
                st.StatusText.append(QStringLiteral("\n"));
                s.link.appendLog(st.StatusText);
            }
        }
        if (st.SensorRejected == 1) {
            result = 0;
            return;
        }

        // Only a result of 0 from ReadHardwareInfo stops identification here.
        if (ReadHardwareInfo(s, ui) == 0) {
            st.StatusText.set(QStringLiteral("Error reading HARDWARE-info!"));
            st.SensorRejected = 1;
            result = 0;
            return;
        }
        const FirmwareRule& fw = firmwareRuleFor(s.data.HardwareInfo.FirmwareVersion);
        if (!fw.accepted) {
            ui.messagePopup(QString::fromLatin1(kAttentionTitle), text(fw.popup));
            st.StatusText.set(text(fw.status));
            s.data.FirmwareIdText += QLatin1Char('\n');
            message = s.data.FirmwareIdText;
            ui.LockSensorControls(1);
            st.SensorRejected = 1;
            result = 0;
            return;
        }

        // Reads CalibrationRecord::kSize bytes into XflashBuffer; a result below 1 becomes the
        // function's return value.
        const int r = s.commands.ReadCalibrationPage(s.data.XflashBuffer.data(), calibration::CalibrationRecord::kSize);
        if (r < 1) {
            st.StatusText.set(QStringLiteral("Error reading Xflash-Data"));
            st.SensorRejected = 1;
            result = r;
            return;
        }
        s.data.CalibrationRecord = calibration::CalibrationRecord::unpack(s.data.XflashBuffer.data());
        s.UmPerPixel = s.data.CalibrationRecord.umPerPixel();
        ui.showCalibrationRecord();
        ui.getParameterFrameRam();

        st.StatusText.set(s.data.FirmwareIdText);
        // For example "K-VOX-DX...\nSerial-No:1234\n", which the log call below ends with one more
        // newline.
        message = s.data.FirmwareIdText + QStringLiteral("\nSerial-No:") + QString::number(s.data.SerialNumber)
                  + QLatin1Char('\n');
        st.SensorRejected = 0;
        result = 1;
    }();

    s.link.showStatus();
    s.link.appendLog(message + QLatin1Char('\n'));
    if (result == 1)
        emit s.sensorIdentified();
    return result;
}

} // namespace kvox::app
