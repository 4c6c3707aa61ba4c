#include "params/HelpTexts.h"

#include <algorithm>
#include <array>

namespace kvox::params {

namespace {

constexpr std::array<HelpEntry, 23> kHelp{{
    {"CC_DROPevalmode", "EVALUATION-MODE:\nDrop-down element to select an evaluation mode at the sensor."},
    {"CC_DROPintrgMode", "INTERNAL-TRIGG-MODE:\nDrop-down element to select an internal trigger mode at the sensor."},
    {"CC_NUMtrgPix", "MIN-TRIGGER-PIXEL:\nNumerical input to set the minimum number of dark-pixel for the "
                     "internal-trigger event at the sensor."},
    {"CC_DROPhardware", "HARDWARE OPERATION-MODE:\nDrop-down element to enable or disable harware components e.g. "
                        "the button or potentiometer at the sensor-housing."},
    {"CC_DROPpolarity", "POLARITY:\nDrop-down element to change the polarity (0V,+24VDC) of the digital outputs "
                        "OUT0,OUT1,(OUT2) of the sensor."},
    {"CC_DROPoutmode", "OUT-MODE:\nDrop-down element to select a working mode\nfor the digital outputs "
                       "OUT0,OUT1,(OUT2),\nof the sensor."},
    {"CC_DROPaverage", "AVERAGE:\nNumber N of line-scans which are stored\nin a ring-buffer. On each "
                       "main-loop-cycle\na mean-value is calculated out of the ring-buffer.\nThe switching frequency "
                       "is reduced by 1/N .\n"},
    {"CC_DROPanaMode", "ANALOG-OUT:\nDrop-down element to preset the mode of the \n analog out. The analog-output is "
                       "connected to /pin8/red/ of the 8-pole socket."},
    {"CC_DROPzoomMode", "ZOOM-MODE:\nDrop-down element to preset the zoom mode of the analog output."},
    {"CC_NEDITToleranceUP", "TOLERANCE-HIGH:\nNumerical input field to preset the upper\ntolerance limit in [pixel] "
                            "at the hardware."},
    {"CC_NEDITToleranceLO", "TOLERANCE-LOW:\nNumerical input field to preset the lower tolerance limit in [pixel] "
                            "at the sensor."},
    {"CC_NEDITTeach", "TEACH-VALUE [Pixel]:\nEdit-field to preset the pixel-position of the setpoint value == "
                      "teach value."},
    {"CC_ButtonTeach", "TEACH-BUTTON:\nStart teach procedure at sensor.\nThe actual pixel-position == teach value"},
    {"CC_SLIDEpower", "POWER:\nWith this slider, the power of the light-\nsource at the transmitter unit can be set."},
    {"CC_SLIDEVideoThreshold", "V-THD:\nWith this slider, the video-threshold for the calculation of the edges can "
                               "be set. It is displayed by the green horiz. line!"},
    {"CC_DROP_FilterType", "SMOOTH-VIDEO-SIGNAL:\nActivate/Deactivate digital filtering of the video-signal. A moving "
                           "average of n-th order is applied to the video-data."},
    {"CC_DROP_TrigMode", "EXT-IN0-TRIG-MODE:\nSelect a working-mode at K-VOX-sensor for the external IN0 digital "
                         "input <pin3> wire of the 8-pole. female connector."},
    {"CC_DROP_MeasMode", "MEASUREMENT-MODE:\nSelect the measurement-mode at K-VOX-sensor. \n Absolute or relative "
                         "(mval-teach) measurement."},
    {"CC_DROPvthdmode", "VIDEO-THD-MODE:\nFIXED: Horizontal video-threshold is used. \nAUTO:  Video-threshold is "
                        "calculated from the intensity profile."},
    {"CC_CBTNSaveThreshold", "REFRESH VIDEO-THD:\nWith this button the actual video-threshold is stored to the "
                             "EEPROM of the sensor.\nATTENTION: LIGHT-MEASURING SECTION MUST BE FREE !"},
    {"CC_BINSWTarget", "TARGET SWITCH\nSelect storage location for video-threshold.\nRAM:    store in volatile RAM "
                       "memory.\nEEPROM: store in nonvolatile EEPROM."},
    {"CC_DROPopMode", "CCD-OPERATION-MODE:\nWith this binary-switch the operation mode of the ccd-cmos "
                      "linear-sensor-array is set."},
    // The set-point numeric of the video page has no callback of its own; its help says what
    // the value is, so that no control of the page is silent.
    {kSetpointHelpKey, "SETPOINT [mm]:\nSet-point of the measurement in millimetres (um-Setpoint).\nIt is used "
                       "when the measurement-mode takes the set-point from the program."},
}};

} // namespace

std::span<const HelpEntry> parameterHelpTexts()
{
    return kHelp;
}

std::optional<std::string_view> helpText(std::string_view callback)
{
    for (const HelpEntry& e : kHelp)
        if (e.callback == callback)
            return e.text;
    return std::nullopt;
}

HelpRect keepInside(int left, int top, int width, int height, const HelpRect& bounds)
{
    const int right = bounds.left + bounds.width - width;
    const int bottom = bounds.top + bounds.height - height;
    left = std::max(bounds.left, std::min(left, right));
    top = std::max(bounds.top, std::min(top, bottom));
    return {left, top, width, height};
}

} // namespace kvox::params
