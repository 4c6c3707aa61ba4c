// Fuzz target: arbitrary bytes as the content of an INI file, read as the program reads
// its three INI files: the settings file (every key with its range rules), the parameter
// file (both sections into the records) and the hardware information file (its text keys
// and the 1024-digit "DATA" value). Properties checked besides the absence of crashes and
// sanitizer reports:
// - what the reader keeps is written and read back unchanged: writing the parsed object
//   and parsing the written bytes again gives the same bytes;
// - the settings taken stay within their accepted ranges.

#include "FuzzTargets.h"
#include "app/AppSettings.h"
#include "calibration/CalibrationRecord.h"
#include "files/IniFile.h"
#include "files/ParameterFile.h"
#include "measure/ParameterRecord.h"

#include <QByteArray>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

int kvoxFuzzIniFiles(const uint8_t* data, size_t size)
{
    using namespace kvox::app;
    using namespace kvox::files;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const IniFile ini = IniFile::fromBytes(bytes);

    // The written form is a fixed point of reading and writing.
    const QByteArray written = ini.toBytes();
    check(IniFile::fromBytes(written).toBytes() == written);

    // Settings file.
    AppSettings settings;
    const SettingsReadReport report = readSettings(ini, settings);
    check(report.ok);
    check(settings.CommType <= 1);
    check(settings.ComPort >= 1 && settings.ComPort <= 255);
    check(settings.BaudRate <= 4);
    check(settings.IpList.size() <= kMaxIpListItems);
    check(settings.IpAddress.size() <= kMaxSettingText && settings.TcpPortText.size() <= kMaxSettingText);
    check(settings.TcpPort >= 0 && settings.TcpPort <= 65535);
    check(!report.panelSizeFound || (settings.Panel.width >= 1 && settings.Panel.height >= 1));
    IniFile again;
    putSettings(again, settings);
    AppSettings reread;
    readSettings(IniFile::fromBytes(again.toBytes()), reread);
    check(reread.CommType == settings.CommType && reread.ComPort == settings.ComPort &&
          reread.BaudRate == settings.BaudRate && reread.IpList == settings.IpList &&
          reread.IpAddress == settings.IpAddress && reread.TcpPortText == settings.TcpPortText);

    // Parameter file (and the same sections of the hardware information file).
    kvox::measure::ParameterRecord record;
    kvox::calibration::CalibrationRecord calibration;
    const int keys = getParameterSections(ini, record, calibration);
    check(keys >= 0 && keys <= 34);

    // Hardware information file: its text keys and the block.
    for (const char* key : {"FILE TYPE:    ", "ZUDAR VERSION:", "FIRMWARE VERSION:"})
        (void)ini.getString(QStringLiteral("GENERAL INFO"), QString::fromLatin1(key), kMaxIpListText);
    if (const auto hex = ini.getString(QStringLiteral("HARDWARE INFO"), QStringLiteral("DATA"))) {
        bool ok = false;
        for (qsizetype i = 0; i + 4 <= hex->size() && i < 1024; i += 4)
            (void)hex->mid(i, 4).toUShort(&ok, 16);
    }
    return 0;
}

#ifdef KVOX_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kvoxFuzzIniFiles(data, size);
}
#endif
