/*
 * Converts AppSettings to and from an IniFile and to and from the settings file on disk.
 * putSettings writes the connection, recent-address and panel keys, then the MQTT and quality
 * sections only when they differ from their defaults. readSettings takes back only the values it
 * accepts, leaves every other field as it was, and notes in a SettingsReadReport which panel and
 * switch values it found. saveSettingsFile and loadSettingsFile wrap these around IniFile's file
 * input and output. Loading falls back to the connection defaults when the file cannot be read,
 * and keeps an unusable existing file as "<path>.bak".
 */
#include "app/AppSettings.h"

#include "link/LinkState.h"
#include "mqtt/MqttSettings.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace kvox::app {

using files::FileResult;
using files::IniFile;

namespace {

const QString kConnection = QStringLiteral("CONNECTION");
const QString kIpAddresses = QStringLiteral("IP ADDRESSES");
const QString kApplication = QStringLiteral("APPLICATION");

const QString kCommType = QStringLiteral("COMM TYPE");
const QString kRs232Port = QStringLiteral("RS232 PORT");
const QString kRs232Baudrate = QStringLiteral("RS232 BAUDRATE");
const QString kIpAddress = QStringLiteral("IP ADDRESS");
const QString kPortNumber = QStringLiteral("PORT NUMBER");
const QString kComDevice = QStringLiteral("COM-Device");
const QString kListItems = QStringLiteral("LIST ITEMS");
const QString kIpAddrPrefix = QStringLiteral("IP ADDR ");
const QString kPanelMax = QStringLiteral("Panel max");
const QString kPanelX = QStringLiteral("Panel pos. x");
const QString kPanelY = QStringLiteral("Panel pos. y");
const QString kPanelWidth = QStringLiteral("Panel width");
const QString kPanelHeight = QStringLiteral("Panel height");
const QString kMmButtonState = QStringLiteral("GUI mmButtonState");

// Key of the i-th recent address, counted from 1; for example i = 3 gives "IP ADDR 3".
QString ipItemKey(int i)
{
    return kIpAddrPrefix + QString::number(i);
}

/// The number at the start of a port text (leading blanks skipped), if it is a TCP
/// port number 0..65535.
std::optional<int32_t> leadingPortNumber(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    // One '+' is allowed before the digits, so " +5000x" gives 5000.
    if (i < text.size() && text[i] == u'+')
        ++i;
    int32_t value = 0;
    qsizetype digits = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits) {
        value = value * 10 + (text[i].unicode() - u'0');
        // Stops as soon as the running value passes 65535, so a long digit run cannot overflow
        // int32_t; "70000" reaches 70000 at the fifth digit and gives nothing.
        if (value > 65535)
            return std::nullopt;
    }
    // No digits after the blanks and sign (for example "" or "abc") gives nothing.
    return digits > 0 ? std::optional<int32_t>(value) : std::nullopt;
}

bool hasControlCharacter(const QString& text)
{
    // True for any character below 0x20 or DEL (0x7F); a COM-Device text with one is not taken.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

void applyConnectionDefaults(AppSettings& s)
{
    // The values come from a default-constructed AppSettings, so they follow the member
    // initialisers; panel, MillimetreMode, Mqtt and Quality are not touched.
    const AppSettings defaults;
    s.CommType = defaults.CommType;
    s.ComPort = defaults.ComPort;
    s.BaudRate = defaults.BaudRate;
    s.IpAddress = defaults.IpAddress;
    s.TcpPortText = defaults.TcpPortText;
    s.TcpPort = defaults.TcpPort;
    s.ComDevice = defaults.ComDevice;
    s.IpList.clear();
}

} // namespace

void AppSettings::takeConnection(const link::LinkState& link)
{
    // Copies only the seven connection fields; IpList, Panel and the rest keep their values.
    CommType = link.CommType;
    ComPort = link.ComPort;
    BaudRate = link.BaudRate;
    IpAddress = link.IpAddress;
    TcpPortText = link.TcpPortText;
    TcpPort = link.TcpPort;
    ComDevice = link.ComDevice;
}

void AppSettings::giveConnection(link::LinkState& link) const
{
    link.CommType = CommType;
    link.ComPort = ComPort;
    link.BaudRate = BaudRate;
    link.IpAddress = IpAddress;
    link.TcpPortText = TcpPortText;
    link.TcpPort = TcpPort;
    link.ComDevice = ComDevice;
}

void rememberIpAddress(QStringList& list, const QString& address)
{
    // Removing before prepending moves an existing entry to the front instead of duplicating it;
    // [A, B, C] with B gives [B, A, C].
    list.removeAll(address);
    list.prepend(address);
    while (list.size() > kMaxIpListItems)
        list.removeLast();
}

void putSettings(IniFile& ini, const AppSettings& s)
{
    ini.putInt(kConnection, kCommType, s.CommType);
    ini.putInt(kConnection, kRs232Port, s.ComPort);
    ini.putInt(kConnection, kRs232Baudrate, s.BaudRate);
    ini.putString(kConnection, kIpAddress, s.IpAddress);
    ini.putString(kConnection, kPortNumber, s.TcpPortText);
    ini.putString(kConnection, kComDevice, s.ComDevice);

    // Only the first kMaxIpListItems items are written, and LIST ITEMS holds that count, so a list
    // of 12 writes LIST ITEMS = 10 and IP ADDR 1..10.
    const int n = static_cast<int>(std::min<qsizetype>(s.IpList.size(), kMaxIpListItems));
    ini.putInt(kIpAddresses, kListItems, n);
    for (int i = 1; i <= n; ++i)
        ini.putString(kIpAddresses, ipItemKey(i), s.IpList[i - 1]);

    ini.putInt(kApplication, kPanelMax, s.Panel.maximised ? 1 : 0);
    ini.putInt(kApplication, kPanelX, s.Panel.left);
    ini.putInt(kApplication, kPanelY, s.Panel.top);
    ini.putInt(kApplication, kPanelWidth, s.Panel.width);
    ini.putInt(kApplication, kPanelHeight, s.Panel.height);
    ini.putInt(kApplication, kMmButtonState, s.MillimetreMode);
    // The publisher's section only once it has been set up, so that the file of a user
    // who never publishes keeps exactly the three sections above.
    if (!(s.Mqtt == mqtt::MqttSettings{}))
        mqtt::putMqttSettings(ini, s.Mqtt);
    // Like the MQTT section, written only when it differs from a default-constructed
    // QualitySettings.
    if (!(s.Quality == quality::QualitySettings{}))
        quality::putQualitySettings(ini, s.Quality);
}

SettingsReadReport readSettings(const IniFile& ini, AppSettings& s)
{
    SettingsReadReport report;
    report.ok = true;

    // Each value is taken only when present and in range; COMM TYPE = 2, for example, leaves
    // CommType as it was.
    if (const auto v = ini.getInt(kConnection, kCommType); v && (*v == 0 || *v == 1))
        s.CommType = static_cast<uint16_t>(*v);
    if (const auto v = ini.getInt(kConnection, kRs232Port); v && *v >= 1 && *v <= 255)
        s.ComPort = static_cast<uint16_t>(*v);
    if (const auto v = ini.getInt(kConnection, kRs232Baudrate); v && *v >= 0 && *v <= 4)
        s.BaudRate = static_cast<uint16_t>(*v);

    // IpList is replaced only when LIST ITEMS is found. Missing items are skipped, so LIST ITEMS =
    // 3 with only IP ADDR 1 and 3 gives two entries. A count of 0 or less clears the list.
    if (const auto list = ini.getInt(kIpAddresses, kListItems)) {
        const int n = std::min(*list, kMaxIpListItems);
        s.IpList.clear();
        for (int i = 1; i <= n; ++i) {
            if (const auto item = ini.getString(kIpAddresses, ipItemKey(i), kMaxIpListText))
                s.IpList << *item;
        }
    }

    // Unlike the numeric keys, a missing or unusable value empties IpAddress instead of keeping
    // it.
    s.IpAddress = ini.getString(kConnection, kIpAddress, kMaxSettingText).value_or(QString());

    // The text is kept as found even when it does not start with a port number. "5001abc" sets
    // TcpPort to 5001, and "abc" leaves TcpPort as it was. A missing key resets only the text to
    // "5000".
    if (const auto port = ini.getString(kConnection, kPortNumber, kMaxSettingText)) {
        s.TcpPortText = *port;
        if (const auto number = leadingPortNumber(*port))
            s.TcpPort = *number;
    } else {
        s.TcpPortText = QStringLiteral("5000");
    }

    const auto device = ini.getString(kConnection, kComDevice, kMaxSettingText);
    s.ComDevice = device && !hasControlCharacter(*device) ? *device : QString();

    // Position and size are read only when Panel max is present and not 1, so a maximised panel
    // keeps its earlier placement. Each pair is taken only when both keys are there.
    if (const auto max = ini.getInt(kApplication, kPanelMax)) {
        report.panelMaxFound = true;
        s.Panel.maximised = *max == 1;
        if (!s.Panel.maximised) {
            const auto x = ini.getInt(kApplication, kPanelX);
            const auto y = ini.getInt(kApplication, kPanelY);
            if (x && y) {
                s.Panel.left = *x;
                s.Panel.top = *y;
                report.panelPositionFound = true;
            }
            const auto w = ini.getInt(kApplication, kPanelWidth);
            const auto h = ini.getInt(kApplication, kPanelHeight);
            if (w && h && *w >= 1 && *h >= 1) {
                s.Panel.width = *w;
                s.Panel.height = *h;
                report.panelSizeFound = true;
            }
        }
    }

    if (const auto mm = ini.getInt(kApplication, kMmButtonState)) {
        // Any value other than 1 reads as 0.
        s.MillimetreMode = *mm == 1 ? 1 : 0;
        report.millimetreFound = true;
    }
    mqtt::readMqttSettings(ini, s.Mqtt);
    // Faults found by the quality reader reach the caller through the report; the MQTT reader
    // reports nothing here.
    report.qualityFaults = quality::readQualitySettings(ini, s.Quality);
    return report;
}

FileResult saveSettingsFile(const QString& path, const AppSettings& settings)
{
    IniFile ini;
    putSettings(ini, settings);
    FileResult result;
    // writeToFile's error text, if any, goes into result.detail.
    result.ok = ini.writeToFile(path, &result.detail);
    result.statusText =
        result.ok ? QStringLiteral("Settings saved to file!") : QStringLiteral("Settings not saved to file!");
    return result;
}

namespace {

/// Keeps the file the program could not use as "<path>.bak" (replacing an older backup):
/// moved when it could not be read at all, copied when it was read but held no settings.
void keepDamagedFile(const QString& path, bool move, SettingsReadReport& report)
{
    report.damaged = true;
    report.statusText = QStringLiteral("Settings file not read - defaults in force!");
    const QString backup = path + QStringLiteral(".bak");
    // An older backup is removed first because QFile::rename and QFile::copy do not overwrite an
    // existing file; a directory of that name is left alone, and the move or copy then fails.
    if (QFileInfo::exists(backup) && !QFileInfo(backup).isDir())
        QFile::remove(backup);
    // Moved when the file could not be read, so the next save starts fresh. Copied when it was
    // read, so the original stays in place until it is written over.
    if (move ? QFile::rename(path, backup) : QFile::copy(path, backup)) {
        report.backupPath = backup;
        report.detail += QStringLiteral("; kept as %1").arg(backup);
    } else {
        report.detail += QStringLiteral("; could not be kept as %1").arg(backup);
    }
}

} // namespace

SettingsReadReport loadSettingsFile(const QString& path, AppSettings& settings)
{
    IniFile ini;
    QString error;
    if (!ini.readFromFile(path, &error)) {
        // Only the connection fields fall back to defaults; panel placement and the mm switch keep
        // their current values.
        applyConnectionDefaults(settings);
        SettingsReadReport report;
        report.ok = false;
        report.statusText = QStringLiteral("Settings file not read - defaults in force!");
        report.detail = error;
        if (QFileInfo::exists(path)) // a missing file is the first start
            keepDamagedFile(path, true, report);
        return report;
    }
    SettingsReadReport report = readSettings(ini, settings);
    report.statusText = QStringLiteral("Settings read from file!");
    // Read, but not a settings file (garbage, a truncated or foreign file): what little it
    // gave is applied as usual, and the file is kept before it is written over.
    if (QFileInfo(path).size() > 0 && !ini.hasSection(kConnection) && !ini.hasSection(kIpAddresses) &&
        !ini.hasSection(kApplication)) {
        // An empty file (size 0), or one with any of the three sections, does not come here; `ok`
        // stays true either way.
        report.detail = QStringLiteral("no settings in %1").arg(path);
        keepDamagedFile(path, false, report);
    }
    return report;
}

} // namespace kvox::app
