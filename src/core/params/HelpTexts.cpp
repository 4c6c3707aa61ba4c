/*
 * Holds the fixed help texts of the program's controls in two constexpr tables and answers lookups
 * by key. kHelp is keyed by parameter callback names. kPanelHelp is keyed by object names, and
 * many of its entries share one text constant, so that a display and its caption show the same
 * help. Both lookups scan linearly and return the first matching text or nullopt. keepInside
 * clamps a help box into a bounding rectangle.
 */
#include "params/HelpTexts.h"

#include <algorithm>
#include <array>

namespace kvox::params {

namespace {

// Keyed by parameter callback names. The size 23 must match the entries listed: extra initialisers
// fail to compile, and too few leave trailing value-initialised entries that parameterHelpTexts
// would still return. Because lookup is linear, a duplicated key would hide its later entry.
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

// Texts shared by a control and its caption.
constexpr std::string_view kRam =
    "RAM:\nSEND writes the parameter-frame to, GET reads it\nfrom the volatile RAM of the sensor.";
// Used for eepromRadio. Its wording mirrors kRam and kFile, so SEND and GET read the same way for
// each memory target.
constexpr std::string_view kEeprom =
    "EEPROM:\nSEND writes the parameter-frame to, GET reads it\nfrom the nonvolatile EEPROM of the sensor.";
// Used for fileRadio; the file target is an .ini file on the PC, not sensor memory.
constexpr std::string_view kFile =
    "FILE:\nSEND saves the parameter-frame to, GET loads it\nfrom a parameter-file (*.ini) on the PC.";
// Used for memoryFrame and names all three targets, so adding a target means editing this text as
// well as adding a radio entry.
constexpr std::string_view kMemory =
    "MEMORY:\nRAM, EEPROM or FILE: where SEND writes\nand GET reads the parameter-frame.";
// Shared by comPortDisplay and comPortDisplayCaption, so hovering either shows the same help;
// editing it changes both.
constexpr std::string_view kComPort = "COM-PORT:\nThe RS-232 port of the connection\n(chosen on the connection page).";
// Shared by ipAddressDisplay and ipAddressDisplayCaption. ipAddressCombo on the connection page
// has its own text.
constexpr std::string_view kIpAddress =
    "IP-ADDRESS:\nThe address of the sensor's TCP server\n(chosen on the connection page).";
// Shared by upperTolMmDisplay and upperTolMmCaption. The evaluation and video pages use
// kTolMmReadouts instead.
constexpr std::string_view kUpperTolMm =
    "UPPER TOLERANCE [mm]:\nThe upper tolerance of the evaluation\nin millimetres.";
// Shared by lowerTolMmDisplay and lowerTolMmCaption.
constexpr std::string_view kLowerTolMm =
    "LOWER TOLERANCE [mm]:\nThe lower tolerance of the evaluation\nin millimetres.";
// Shared by mainValueDisplay and mainValueCaption. Unlike kMmValue and kPixelValue, this value's
// unit follows the mm/pixel switch.
constexpr std::string_view kMainValue =
    "M-VALUE:\nThe measured value in pixels or in millimetres,\nas the mm/pixel switch selects.";
// Shared by mmValueDisplay and mmValueCaption. Its colour key repeats the one in kPixelValue word
// for word, so change both together.
constexpr std::string_view kMmValue =
    "M-VALUE [mm]:\nThe sensor's measured value in millimetres.\nGreen: in tolerance, "
    "red: out of tolerance,\ngrey: not current (the transfer failed).";
// Shared by pixelValueDisplay and pixelValueCaption.
constexpr std::string_view kPixelValue = "M-VALUE [pixel]:\nThe measured value in pixels.\nGreen: in tolerance, red: "
                                         "out of tolerance,\ngrey: not current (the transfer failed).";
// Shared by rateDisplay and rateCaption.
constexpr std::string_view kRate = "RATE:\nMeasurements per second of the sensor.";
// Shared by eLeftDisplay and eLeftCaption; kERight below pairs the same way with the right-edge
// controls.
constexpr std::string_view kELeft = "E-LEFT:\nPixel position of the left edge of the shadow.";
constexpr std::string_view kERight = "E-RIGHT:\nPixel position of the right edge of the shadow.";
// Shared by aux1Display and aux1Caption. kAux2 pairs with the aux2 controls, and analog-out mode 3
// is named in both texts.
constexpr std::string_view kAux1 =
    "AUX-1:\nAuxiliary value 1 of the sensor in pixels\nor millimetres (analog-out modes 1 and 3).";
constexpr std::string_view kAux2 =
    "AUX-2:\nAuxiliary value 2 of the sensor in pixels\nor millimetres (analog-out modes 2 and 3).";
// Shared by evalModeText and measModeText, the two mode fields, rather than by a control and its
// caption.
constexpr std::string_view kModeTexts = "MODES:\nThe evaluation mode and the measurement mode\nof the parameter-frame.";
// Shared by in0Lamp and in1Lamp.
constexpr std::string_view kInputs =
    "IN0 / IN1:\nThe digital inputs of the sensor\n(BTN: the button at the sensor-housing).";
// Shared by four controls: triggerFrame, triggerPixelDisplay, triggerPixelLabel and triggerLamp.
constexpr std::string_view kTrigger = "TRIGG-PIX / DARK-PIX:\nThe dark-pixel count of the internal trigger\nand the "
                                      "trigger lamp (on: the trigger fires).";
// Shared by dirtLamp and particleLamp.
constexpr std::string_view kDirt = "DIRT / PARTICLE:\nLamps of the dirt and particle detection\nof the sensor.";
// Shared by mmCaption and pixelCaption, the two captions on either side of the unit switch.
constexpr std::string_view kMillimetreCaptions =
    "MM / PIXEL:\nUnit of the values and graphs, chosen\nwith the switch between the two captions.";
// Shared by edgeLeftCaption and edgeRightCaption.
constexpr std::string_view kEdgeCaptions = "E-BEG / E-END:\nFirst and last pixel of the evaluation\nat the sensor.";
// Shared by headerBand, firmwareIdLabel and productNameLabel.
constexpr std::string_view kBranding =
    "K-VOX-DX:\nProduct and firmware of the connected sensor.\nThe tool tip shows the build of the program.";
// Shared by the three millimetre readouts of the evaluation and video pages: upper tolerance,
// lower tolerance and setpoint.
constexpr std::string_view kTolMmReadouts =
    "TOLERANCE / SETPOINT [mm]:\nThe tolerances and the teach value\nin millimetres (calibration slope).";
// Shared by startDateDisplay and startTimeDisplay.
constexpr std::string_view kRecorderTimes = "START:\nDate and time at which the recording started.";
// Shared by the four duration displays, days through seconds.
constexpr std::string_view kRecorderDuration = "DURATION:\nDays, hours, minutes and seconds: the time the\nrecording "
                                               "will take, and while it runs the time since its start.";
// Shared by pixel1Display and pixel2Display.
constexpr std::string_view kCalibPixels =
    "PIXEL VALUE:\nThe measured value (pixels) of the object\nwhile its calibration step runs.";
// Shared by the eight controls of the XFLASH calibration record, from hwTypeRing to xfRangeSpin.
constexpr std::string_view kXflashFields =
    "XFLASH CALIBRATION RECORD:\nHW-TYPE, SUBTYPE, SERIAL NUMBER, DIVISOR, SIZE,\nSLOPE, OFFSET and RANGE as kept "
    "in XFLASH page 1.\nREAD XF shows them, WRITE XF stores them.";

// Keyed by object names. Many entries point at one string_view constant above, so a control and
// its caption stay in step. As with kHelp, the size 88 must match the entries listed, and a key
// that appears twice leaves its later entry unreachable through panelHelpText.
constexpr std::array<HelpEntry, 88> kPanelHelp{{
    // Main panel: memory target.
    {"ramRadio", kRam},
    {"eepromRadio", kEeprom},
    {"fileRadio", kFile},
    {"memoryFrame", kMemory},
    // Main panel: graphs, status and connection displays.
    {"rawToggle",
     "RAW-TOGGLE-BUTTON:\nShow the video-signal as its two-level image:\nabove or below the video-threshold."},
    {"rollModeLabel", "ROLL-MODE:\nThe roll graph shows the last 100 values;\nthe newest value enters at index 100."},
    {"videoAxisCaption", "VIDEO-GRAPH AXIS:\nThe x axis of the video graph,\nin pixels or millimetres."},
    {"linePositionGraph", "LINE-POSITION-GRAPH:\nThe sensor line: shadow (red), tolerance band\n(green), evaluation "
                          "begin and end and the\nevaluated position (cursors)."},
    {"statusLine", "STATUS-LINE:\nThe outcome of the last exchange with the sensor.\nThe tool tip shows the firmware "
                   "information."},
    {"comPortDisplay", kComPort},
    {"comPortDisplayCaption", kComPort},
    {"ipAddressDisplay", kIpAddress},
    {"ipAddressDisplayCaption", kIpAddress},
    {"mqttLamp", "MQTT:\nOn while the measurements are published to the\nMQTT broker (connection page: MQTT ...)."},
    // Main panel: readouts and their captions.
    {"upperTolMmDisplay", kUpperTolMm},
    {"upperTolMmCaption", kUpperTolMm},
    {"lowerTolMmDisplay", kLowerTolMm},
    {"lowerTolMmCaption", kLowerTolMm},
    {"mainValueDisplay", kMainValue},
    {"mainValueCaption", kMainValue},
    {"mmValueDisplay", kMmValue},
    {"mmValueCaption", kMmValue},
    {"pixelValueDisplay", kPixelValue},
    {"pixelValueCaption", kPixelValue},
    {"rateDisplay", kRate},
    {"rateCaption", kRate},
    {"eLeftDisplay", kELeft},
    {"eLeftCaption", kELeft},
    {"eRightDisplay", kERight},
    {"eRightCaption", kERight},
    {"aux1Display", kAux1},
    {"aux1Caption", kAux1},
    {"aux2Display", kAux2},
    {"aux2Caption", kAux2},
    {"evalModeText", kModeTexts},
    {"measModeText", kModeTexts},
    {"in0Lamp", kInputs},
    {"in1Lamp", kInputs},
    {"triggerFrame", kTrigger},
    {"triggerPixelDisplay", kTrigger},
    {"triggerPixelLabel", kTrigger},
    {"triggerLamp", kTrigger},
    {"dirtLamp", kDirt},
    {"particleLamp", kDirt},
    {"mmCaption", kMillimetreCaptions},
    {"pixelCaption", kMillimetreCaptions},
    {"edgeLeftCaption", kEdgeCaptions},
    {"edgeRightCaption", kEdgeCaptions},
    {"headerBand", kBranding},
    {"firmwareIdLabel", kBranding},
    {"productNameLabel", kBranding},
    // Evaluation and video pages: the millimetre readouts and the threshold's value.
    {"upperTolMmReadout", kTolMmReadouts},
    {"lowerTolMmReadout", kTolMmReadouts},
    {"setpointMmReadout", kTolMmReadouts},
    {"videoThresholdValueLabel", "V-THD [%]:\nThe value of the video-threshold slider in per cent."},
    // Calibration pages.
    {"pixel1Display", kCalibPixels},
    {"pixel2Display", kCalibPixels},
    {"modelTextBox", "SENSOR MODEL:\nModel, range and resolution of the connected sensor."},
    {"readXflashButton", "READ XF:\nRead the calibration record from XFLASH page 1\nof the sensor and show it."},
    {"writeXflashButton", "WRITE XF:\nWrite the calibration record shown on the XFLASH\npage into XFLASH page 1 of the "
                          "sensor."},
    {"headerRadio", "HEADER:\nREAD XF / WRITE XF act on the calibration record\n(XFLASH page 1)."},
    {"lookupRadio", "LOOKUP:\nREAD XF / WRITE XF act on the lookup table\n(XFLASH pages 2 to 9)."},
    {"calibFileButton", "CALIBRATION FILE:\nChoose the file for the calibration data."},
    {"calibFileText", "CALIBRATION FILE:\nThe file for the calibration data."},
    {"hwTypeRing", kXflashFields},
    {"hwVariantSpin", kXflashFields},
    {"serialNumberSpin", kXflashFields},
    {"xfDivisorSpin", kXflashFields},
    {"xfSizeSpin", kXflashFields},
    {"xfSlopeSpin", kXflashFields},
    {"xfOffsetSpin", kXflashFields},
    {"xfRangeSpin", kXflashFields},
    // Recorder page.
    {"recFileButton", "RECORDER FILE:\nChoose the file the recording is written to."},
    {"recorderPathText", "RECORDER FILE:\nThe file the recording is written to."},
    {"startRecordButton",
     "START RECORD:\nRecord the set number of samples into the\nrecorder file (timed or triggered by IN0)."},
    {"stopRecordButton", "STOP RECORD:\nStop the recording; the rows so far stay in the file."},
    {"startDateDisplay", kRecorderTimes},
    {"startTimeDisplay", kRecorderTimes},
    {"durationDaysDisplay", kRecorderDuration},
    {"durationHoursDisplay", kRecorderDuration},
    {"durationMinutesDisplay", kRecorderDuration},
    {"durationSecondsDisplay", kRecorderDuration},
    {"sampleCounterDisplay", "SAMPLES RECORDED:\nThe number of samples taken so far."},
    {"recorderMessage", "RECORDER MESSAGE:\nWhat the recorder does now, and how it ended."},
    // Connection page.
    {"ipAddressCombo",
     "IP-ADDRESS:\nAddress of the sensor's TCP server; the list\nholds the addresses that worked before."},
    {"tcpPortEdit", "TCP-PORT:\nPort of the sensor's TCP server (default 5000)."},
    {"mqttButton", "MQTT:\nPublish the measurements to an MQTT broker:\nbroker, topic and rate."},
    {"connectionLog", "CONNECTION LOG:\nThe steps and outcomes of connecting\nand identifying the sensor."},
}};

// Compares keys with string_view equality, so matching is exact and case-sensitive. The first hit
// wins, and the scan is linear over 23 or 88 entries.
std::optional<std::string_view> find(std::span<const HelpEntry> table, std::string_view key)
{
    for (const HelpEntry& e : table)
        if (e.callback == key)
            return e.text;
    // An unknown key, including one that differs only in case, gives nullopt rather than an empty
    // text, so callers can tell a missing entry from an empty one.
    return std::nullopt;
}

} // namespace

// The span refers to the static table and stays valid for the program's whole run.
std::span<const HelpEntry> parameterHelpTexts()
{
    return kHelp;
}

// Searches kHelp only, so a panel object name gives nullopt here.
std::optional<std::string_view> helpText(std::string_view callback)
{
    return find(kHelp, callback);
}

// The whole panel table in listing order, backed by static storage like parameterHelpTexts.
std::span<const HelpEntry> panelHelpTexts()
{
    return kPanelHelp;
}

// Searches kPanelHelp only, so a parameter callback name gives nullopt here.
std::optional<std::string_view> panelHelpText(std::string_view objectName)
{
    return find(kPanelHelp, objectName);
}

// Moves a box of the given size so that it lies within bounds, keeping its width and height. For
// example, bounds 0,0,800,600 and a 200x100 box at 700,550 give right 600 and bottom 500, so the
// box moves to 600,500. A box already inside comes back unchanged.
HelpRect keepInside(int left, int top, int width, int height, const HelpRect& bounds)
{
    const int right = bounds.left + bounds.width - width;
    const int bottom = bounds.top + bounds.height - height;
    // min first pulls the box back to its last allowed position, then max enforces the left edge.
    // For a box wider than the bounds, right lies left of bounds.left and max wins: width 900 in
    // 800 gives right -100 and left 0, so the box overflows on the right, not the left.
    left = std::max(bounds.left, std::min(left, right));
    // The same rule applies vertically: a box taller than the bounds is pinned to bounds.top and
    // overflows at the bottom.
    top = std::max(bounds.top, std::min(top, bottom));
    return {left, top, width, height};
}

} // namespace kvox::params
