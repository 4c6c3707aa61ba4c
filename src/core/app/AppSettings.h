#pragma once
// The application settings file "DX-Zudar.ini" (files::kSettingsFileName): connection
// settings, the recently used IP addresses, the main panel's placement, the mm/pixel switch.
//
// Written layout (see IniFile.h for the line format), keys in this order:
//     [CONNECTION]
//     COMM TYPE = <CommType>
//     RS232 PORT = <ComPort>
//     RS232 BAUDRATE = <BaudRate>
//     IP ADDRESS = "<IpAddress>"
//     PORT NUMBER = "<TcpPortText>"
//     COM-Device = "<ComDevice>"              serial device chosen by path, "" = none
//     [IP ADDRESSES]
//     LIST ITEMS = <n>                          n = number of IpList items, at most 10
//     IP ADDR 1 = "<IpList[0]>"                 ... up to "IP ADDR <n>"
//     [APPLICATION]
//     Panel max = <1 maximised, else 0>
//     Panel pos. x = <left>
//     Panel pos. y = <top>
//     Panel width = <width>
//     Panel height = <height>
//     GUI mmButtonState = <0 pixel, 1 mm>
//     [MQTT PUBLISHING]                         the publisher's section (MqttSettings.h), written
//                                               only when it differs from its defaults
//     [QUALITY]                                 the QUALITY page's tolerance limits
//                                               (quality/QualitySettings.h), likewise
//
// Reading (`readSettings`, `loadSettingsFile`) changes only what it finds and accepts;
// everything else keeps the value it had:
// - "COMM TYPE" 0 or 1, "RS232 PORT" 1..255, "RS232 BAUDRATE" 0..4; other values and
//   unusable texts are skipped one by one.
// - "IP ADDRESS" (at most 259 characters) into IpAddress; missing or unusable: empty.
// - "PORT NUMBER" (at most 259 characters) into TcpPortText; missing: "5000". When
//   found, TcpPort = the number at the start of the text if it is one of 0..65535;
//   otherwise TcpPort is unchanged.
// - "COM-Device" (at most 259 characters, no control characters): missing or
//   unusable reads as empty.
// - "LIST ITEMS" found: n = its value, at most 10; the keys "IP ADDR 1".."IP ADDR n"
//   that are found (at most 1023 characters each) form IpList in that order, without
//   gaps. "LIST ITEMS" missing: IpList unchanged.
// - "Panel max" found: Panel.maximised = (value == 1). Only when it is found and not 1,
//   "Panel pos. x" together with "Panel pos. y" set left/top, and "Panel width"
//   together with "Panel height" (both at least 1) set width/height. The report says
//   which of these were taken.
// - "GUI mmButtonState" found: MillimetreMode = 1 for value 1, else 0.
// - "QUALITY": taken whole or not at all; each fault is a line of `qualityFaults`.
// A file that cannot be read applies the connection defaults (CommType 0, ComPort 1,
// BaudRate 4, TcpPortText "5000", TcpPort 5000, IpAddress, ComDevice and IpList empty)
// and leaves panel and switch as they were.

#include "files/FileResult.h"
#include "files/IniFile.h"
#include "files/ProgramPaths.h"
#include "mqtt/MqttSettings.h"
#include "quality/QualitySettings.h"

#include <QString>
#include <QStringList>
#include <cstdint>

namespace kvox::link {
struct LinkState;
}

namespace kvox::app {

inline constexpr int kMaxIpListItems = 10;
inline constexpr qsizetype kMaxSettingText = 259; ///< IP ADDRESS, PORT NUMBER, COM-Device
inline constexpr qsizetype kMaxIpListText = 1023; ///< each "IP ADDR <i>"

struct PanelPlacement {
    bool maximised = false;
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 780;
    int32_t height = 548;

    bool operator==(const PanelPlacement&) const = default;
};

struct AppSettings {
    // CONNECTION
    uint16_t CommType = 0; ///< 0 RS-232, 1 TCP/IP
    uint16_t ComPort = 1;  ///< 1..255
    uint16_t BaudRate = 4; ///< index 0..4
    QString IpAddress;
    QString TcpPortText = QStringLiteral("5000");
    int32_t TcpPort = 5000; ///< not stored; follows "PORT NUMBER" on reading
    QString ComDevice;      ///< serial device path; empty = derived from ComPort
    // IP ADDRESSES, most recently used first
    QStringList IpList;
    // APPLICATION
    PanelPlacement Panel;
    uint16_t MillimetreMode = 0; ///< 0 pixels, 1 millimetres
    // MQTT PUBLISHING
    mqtt::MqttSettings Mqtt;
    // QUALITY
    quality::QualitySettings Quality;

    bool operator==(const AppSettings&) const = default;

    /// Copies the connection fields from / to the link's working values.
    void takeConnection(const link::LinkState& link);
    void giveConnection(link::LinkState& link) const;
};

/// What a read took from the file, for the values that the caller applies to widgets.
struct SettingsReadReport : files::FileResult {
    bool panelMaxFound = false;      ///< Panel.maximised was read
    bool panelPositionFound = false; ///< Panel.left/top were read
    bool panelSizeFound = false;     ///< Panel.width/height were read
    bool millimetreFound = false;    ///< MillimetreMode was read
    QStringList qualityFaults;       ///< why the QUALITY section was not taken
    /// The file was there but could not be used: unreadable, too large or not a file (then
    /// moved to `backupPath`), or read but without any settings section (then copied there).
    bool damaged = false;
    QString backupPath;
};

/// Puts an address at the top of the recent-address list: an equal item is removed
/// first, items beyond the tenth are dropped.
void rememberIpAddress(QStringList& list, const QString& address);

/// Puts the three sections into `ini` in the written order.
void putSettings(files::IniFile& ini, const AppSettings& settings);
/// Applies the rules above to `settings` from an INI object that was read.
SettingsReadReport readSettings(const files::IniFile& ini, AppSettings& settings);

/// Writes the file. Status "Settings saved to file!" or "Settings not saved to file!".
files::FileResult saveSettingsFile(const QString& path, const AppSettings& settings);
/// Reads the file. Status "Settings read from file!" or, when it cannot be read,
/// "Settings file not read - defaults in force!" (`ok` false, defaults applied). A file
/// that exists but cannot be read is moved to "<path>.bak" (an older backup is replaced)
/// before anything writes a new one, so that nothing the user had is lost; one that is
/// read but holds none of the three sections is read as usual (`ok` true) and copied
/// there, with the same status text. `damaged` and `backupPath` say so. A missing file is
/// the normal first start.
SettingsReadReport loadSettingsFile(const QString& path, AppSettings& settings);

} // namespace kvox::app
