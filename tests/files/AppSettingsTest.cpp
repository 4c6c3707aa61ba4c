/*
 * Checks how settings are written to and read from the settings file. sampleSettings and
 * otherSettings differ in every field, so after a read each field shows whether it was taken or
 * kept. putSettings fills an IniFile and saveSettingsFile writes a file. readSettings applies an
 * IniFile, often built here straight from bytes, while loadSettingsFile reads a file and returns a
 * SettingsReadReport with a status text, found flags for the panel and switch keys, and any
 * QUALITY faults. Each key is checked on its own, so a refused value leaves only its own field
 * unchanged.
 */
#include "app/AppSettings.h"

#include "FileBytes.h"
#include "GermanLocale.h"
#include "link/LinkState.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kvox::app;
using namespace kvox::files;
using kvox::test::readAll;
using kvox::test::writeAll;

namespace {

AppSettings sampleSettings()
{
    // Every value lies in the range the reader accepts, and TcpPortText matches TcpPort, so saving
    // and loading these settings gives the same struct back.
    AppSettings s;
    s.CommType = 1;
    s.ComPort = 3;
    s.BaudRate = 2;
    s.IpAddress = "192.168.10.20";
    s.TcpPortText = "6001";
    s.TcpPort = 6001;
    s.ComDevice = "/dev/ttyUSB0";
    s.IpList = {"192.168.10.20", "10.0.0.7", "sensor.local"};
    s.Panel = PanelPlacement{false, 120, 80, 800, 600};
    s.MillimetreMode = 1;
    return s;
}

/// Settings that differ from `sampleSettings` in every field, to see what a read changes.
AppSettings otherSettings()
{
    AppSettings s;
    s.CommType = 0;
    s.ComPort = 9;
    s.BaudRate = 0;
    s.IpAddress = "old";
    s.TcpPortText = "old";
    s.TcpPort = 1234;
    s.ComDevice = "/dev/old";
    s.IpList = {"old1", "old2"};
    s.Panel = PanelPlacement{false, 1, 2, 3, 4};
    s.MillimetreMode = 0;
    return s;
}

// path is initialised after dir because members are built in declaration order. QTemporaryDir
// deletes the folder and the file at the end of the test.
struct TempFile {
    QTemporaryDir dir;
    QString path = dir.filePath("DX-Zudar.ini");
};

} // namespace

// The expected text is composed from the file's rules: section headers in brackets,
// "key = value" lines in the listed order, integers in decimal, strings quoted.
TEST(AppSettingsFile, WrittenFormatByteForByte)
{
    TempFile file;
    // On failure the detail text carries the reason and is printed with the failed assertion.
    const FileResult result = saveSettingsFile(file.path, sampleSettings());
    ASSERT_TRUE(result.ok) << result.detail.toStdString();
    EXPECT_EQ(result.statusText, "Settings saved to file!");

    // The port is written from TcpPortText, not from TcpPort, and LIST ITEMS comes before the
    // items, which are numbered from 1. No QUALITY section appears because Quality is at its
    // defaults.
    const QByteArray expected = "[CONNECTION]\n"
                                "COMM TYPE = 1\n"
                                "RS232 PORT = 3\n"
                                "RS232 BAUDRATE = 2\n"
                                "IP ADDRESS = \"192.168.10.20\"\n"
                                "PORT NUMBER = \"6001\"\n"
                                "COM-Device = \"/dev/ttyUSB0\"\n"
                                "[IP ADDRESSES]\n"
                                "LIST ITEMS = 3\n"
                                "IP ADDR 1 = \"192.168.10.20\"\n"
                                "IP ADDR 2 = \"10.0.0.7\"\n"
                                "IP ADDR 3 = \"sensor.local\"\n"
                                "[APPLICATION]\n"
                                "Panel max = 0\n"
                                "Panel pos. x = 120\n"
                                "Panel pos. y = 80\n"
                                "Panel width = 800\n"
                                "Panel height = 600\n"
                                "GUI mmButtonState = 1\n";
    EXPECT_EQ(readAll(file.path), expected);
}

TEST(AppSettingsFile, MaximisedPanelIsWrittenWithItsPlacement)
{
    // A maximised panel still writes its position and size. An empty list writes only its count of
    // 0, with no item keys.
    AppSettings s = sampleSettings();
    s.Panel.maximised = true;
    s.IpList.clear();
    IniFile ini;
    putSettings(ini, s);
    EXPECT_EQ(ini.getInt("APPLICATION", "Panel max"), 1);
    EXPECT_EQ(ini.getInt("APPLICATION", "Panel pos. x"), 120);
    EXPECT_EQ(ini.getInt("IP ADDRESSES", "LIST ITEMS"), 0);
    EXPECT_EQ(ini.keys("IP ADDRESSES"), QStringList({"LIST ITEMS"}));
}

TEST(AppSettingsFile, RoundTrip)
{
    TempFile file;
    const AppSettings written = sampleSettings();
    ASSERT_TRUE(saveSettingsFile(file.path, written).ok);

    // Starting from settings that differ in every field proves that each field was overwritten by
    // the read, not left over.
    AppSettings read = otherSettings();
    const SettingsReadReport report = loadSettingsFile(file.path, read);
    EXPECT_TRUE(report.ok);
    EXPECT_EQ(report.statusText, "Settings read from file!");
    EXPECT_TRUE(report.panelMaxFound);
    EXPECT_TRUE(report.panelPositionFound);
    EXPECT_TRUE(report.panelSizeFound);
    EXPECT_TRUE(report.millimetreFound);
    EXPECT_EQ(read, written);
}

TEST(AppSettingsFile, IpListIsCappedAtTenOnBothSides)
{
    // Writing stops after IP ADDR 10 and writes a count of 10. Reading takes at most ten items
    // even when LIST ITEMS says 12.
    AppSettings s;
    for (int i = 1; i <= 14; ++i)
        s.IpList << QString("10.0.0.%1").arg(i);
    IniFile written;
    putSettings(written, s);
    EXPECT_EQ(written.getInt("IP ADDRESSES", "LIST ITEMS"), 10);
    EXPECT_TRUE(written.hasKey("IP ADDRESSES", "IP ADDR 10"));
    EXPECT_FALSE(written.hasKey("IP ADDRESSES", "IP ADDR 11"));

    QByteArray text = "[IP ADDRESSES]\nLIST ITEMS = 12\n";
    for (int i = 1; i <= 12; ++i)
        text += QString("IP ADDR %1 = \"a%1\"\n").arg(i).toUtf8();
    AppSettings read;
    // IniFile::fromBytes parses text in memory, so the reading rules are checked without a file.
    readSettings(IniFile::fromBytes(text), read);
    QStringList expected;
    for (int i = 1; i <= 10; ++i)
        expected << QString("a%1").arg(i);
    EXPECT_EQ(read.IpList, expected);
}

TEST(AppSettingsFile, IpListWithoutGaps)
{
    struct Case {
        const char* name;
        QByteArray text;
        QStringList expected;
    };
    // Items are looked up from 1 to LIST ITEMS, and the list closes up over any item it skips. A
    // missing item, an unterminated quote or a text of 1024 characters is skipped, while 1023
    // characters are still kept. A count below the items present reads only that many, and a
    // negative count gives an empty list.
    const Case cases[] = {
        {"item 3 missing",
         "[IP ADDRESSES]\nLIST ITEMS = 5\nIP ADDR 1 = \"a\"\nIP ADDR 2 = \"b\"\n"
         "IP ADDR 4 = \"d\"\nIP ADDR 5 = \"e\"\n",
         {"a", "b", "d", "e"}},
        {"count smaller than items", "[IP ADDRESSES]\nLIST ITEMS = 1\nIP ADDR 1 = \"a\"\nIP ADDR 2 = \"b\"\n", {"a"}},
        {"negative count", "[IP ADDRESSES]\nLIST ITEMS = -3\nIP ADDR 1 = \"a\"\n", {}},
        {"broken and too long items skipped",
         "[IP ADDRESSES]\nLIST ITEMS = 3\nIP ADDR 1 = \"unterminated\nIP ADDR 2 = \"" + QByteArray(1024, 'x') +
             "\"\nIP ADDR 3 = \"c\"\n",
         {"c"}},
        {"longest item kept",
         "[IP ADDRESSES]\nLIST ITEMS = 1\nIP ADDR 1 = \"" + QByteArray(1023, 'x') + "\"\n",
         {QString(1023, u'x')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings s = otherSettings();
        readSettings(IniFile::fromBytes(c.text), s);
        EXPECT_EQ(s.IpList, c.expected);
    }
    // Without "LIST ITEMS" the list is left alone.
    AppSettings s = otherSettings();
    readSettings(IniFile::fromBytes("[IP ADDRESSES]\nIP ADDR 1 = \"a\"\n"), s);
    EXPECT_EQ(s.IpList, otherSettings().IpList);
}

TEST(AppSettingsFile, IntegersOutsideTheirRangeAreSkippedOneByOne)
{
    struct Case {
        const char* key;
        const char* value;
        // Pointer to the member under test, so one loop covers three fields.
        uint16_t AppSettings::*field;
        std::optional<uint16_t> taken; ///< nullopt: field keeps its value
    };
    // COMM TYPE takes 1 but not -1 or 2, RS232 PORT takes 1 to 255, and RS232 BAUDRATE takes up to
    // 4. 65537 is refused although it would wrap to 1 in a uint16_t, so the range check sees the
    // full value. Trailing text and an empty value are refused too.
    const Case cases[] = {
        {"COMM TYPE", "1", &AppSettings::CommType, 1},
        {"COMM TYPE", "2", &AppSettings::CommType, std::nullopt},
        {"COMM TYPE", "-1", &AppSettings::CommType, std::nullopt},
        {"RS232 PORT", "1", &AppSettings::ComPort, 1},
        {"RS232 PORT", "255", &AppSettings::ComPort, 255},
        {"RS232 PORT", "256", &AppSettings::ComPort, std::nullopt},
        {"RS232 PORT", "0", &AppSettings::ComPort, std::nullopt},
        {"RS232 PORT", "65537", &AppSettings::ComPort, std::nullopt},
        {"RS232 PORT", "3x", &AppSettings::ComPort, std::nullopt},
        {"RS232 BAUDRATE", "4", &AppSettings::BaudRate, 4},
        {"RS232 BAUDRATE", "5", &AppSettings::BaudRate, std::nullopt},
        {"RS232 BAUDRATE", "", &AppSettings::BaudRate, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        // A valid neighbour key shows that the other keys still apply.
        const QByteArray text = QByteArray("[CONNECTION]\n") + c.key + " = " + c.value + "\n" +
                                (QByteArray(c.key) == "COMM TYPE" ? "RS232 PORT = 7\n" : "COMM TYPE = 1\n");
        AppSettings s = otherSettings();
        readSettings(IniFile::fromBytes(text), s);
        // A refused value leaves the field as otherSettings set it.
        EXPECT_EQ(s.*c.field, c.taken.value_or(otherSettings().*c.field));
        if (QByteArray(c.key) == "COMM TYPE") {
            EXPECT_EQ(s.ComPort, 7);
        } else {
            EXPECT_EQ(s.CommType, 1);
        }
    }
}

TEST(AppSettingsFile, AddressPortAndDeviceTexts)
{
    struct Case {
        const char* name;
        QByteArray lines;
        QString ipAddress;
        QString portText;
        int32_t tcpPort;
        QString device;
    };
    const QString longText(260, u'9');
    // A missing IP ADDRESS empties the address, and a missing PORT NUMBER sets the text to "5000"
    // but leaves TcpPort at 1234. TcpPort takes the number the text starts with after spaces, so "
    // 6002abc" gives 6002 while the text stays as written. A text with no number, or one above the
    // port range, leaves 1234. A text of 260 characters, an unterminated quote, invalid UTF-8 or
    // an escaped newline counts as missing.
    const Case cases[] = {
        {"all missing", "", "", "5000", 1234, ""},
        {"numeric port", "PORT NUMBER = \"6000\"\n", "", "6000", 6000, ""},
        {"port with trailing text", "PORT NUMBER = \" 6002abc\"\n", "", " 6002abc", 6002, ""},
        {"port not numeric", "PORT NUMBER = \"http\"\n", "", "http", 1234, ""},
        {"port out of range", "PORT NUMBER = \"70000\"\n", "", "70000", 1234, ""},
        {"port text too long", "PORT NUMBER = \"" + longText.toUtf8() + "\"\n", "", "5000", 1234, ""},
        {"address found", "IP ADDRESS = \"10.1.2.3\"\n", "10.1.2.3", "5000", 1234, ""},
        {"address unusable", "IP ADDRESS = \"10.1.2.3\n", "", "5000", 1234, ""},
        {"address too long", "IP ADDRESS = \"" + longText.toUtf8() + "\"\n", "", "5000", 1234, ""},
        {"address not UTF-8", "IP ADDRESS = \"10.\xFF\"\n", "", "5000", 1234, ""},
        {"device found", "COM-Device = \"/dev/pts/4\"\n", "", "5000", 1234, "/dev/pts/4"},
        {"device with control characters", "COM-Device = \"/dev/tty\\n\"\n", "", "5000", 1234, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings s = otherSettings();
        // Each case's lines go under a CONNECTION header, since keys outside their section are not
        // read.
        readSettings(IniFile::fromBytes("[CONNECTION]\n" + c.lines), s);
        EXPECT_EQ(s.IpAddress, c.ipAddress);
        EXPECT_EQ(s.TcpPortText, c.portText);
        EXPECT_EQ(s.TcpPort, c.tcpPort);
        EXPECT_EQ(s.ComDevice, c.device);
    }
}

TEST(AppSettingsFile, PanelPlacementRules)
{
    struct Case {
        const char* name;
        QByteArray lines;
        bool maxFound, positionFound, sizeFound;
        PanelPlacement expected;
    };
    const PanelPlacement old = otherSettings().Panel;
    // Nothing changes unless Panel max is a number. 1 maximises the panel and ignores position and
    // size. Any other number restores it, and then position needs both x and y, and size needs
    // both width and height with a non-zero width. Each pair applies on its own, as the case with
    // 7 shows, and a negative x is accepted.
    const Case cases[] = {
        {"no Panel max: nothing touched", "Panel pos. x = 10\nPanel pos. y = 20\nPanel width = 30\nPanel height = 40\n",
         false, false, false, old},
        {"maximised ignores position and size",
         "Panel max = 1\nPanel pos. x = 10\nPanel pos. y = 20\nPanel width = 30\nPanel height = 40\n", true, false,
         false, PanelPlacement{true, old.left, old.top, old.width, old.height}},
        {"restored", "Panel max = 0\nPanel pos. x = -10\nPanel pos. y = 20\nPanel width = 30\nPanel height = 40\n",
         true, true, true, PanelPlacement{false, -10, 20, 30, 40}},
        {"other value restores too", "Panel max = 7\nPanel width = 30\nPanel height = 40\n", true, false, true,
         PanelPlacement{false, old.left, old.top, 30, 40}},
        {"x without y", "Panel max = 0\nPanel pos. x = 10\n", true, false, false, old},
        {"height without width", "Panel max = 0\nPanel height = 40\n", true, false, false, old},
        {"zero width", "Panel max = 0\nPanel width = 0\nPanel height = 40\n", true, false, false, old},
        {"unusable Panel max", "Panel max = yes\nPanel pos. x = 10\nPanel pos. y = 20\n", false, false, false, old},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings s = otherSettings();
        // readSettings returns the same kind of report as loadSettingsFile, so the found flags are
        // checked without a file.
        const SettingsReadReport report = readSettings(IniFile::fromBytes("[APPLICATION]\n" + c.lines), s);
        EXPECT_EQ(report.panelMaxFound, c.maxFound);
        EXPECT_EQ(report.panelPositionFound, c.positionFound);
        EXPECT_EQ(report.panelSizeFound, c.sizeFound);
        EXPECT_EQ(s.Panel, c.expected);
    }
}

TEST(AppSettingsFile, MillimetreSwitch)
{
    struct Case {
        const char* line;
        bool found;
        uint16_t mode;
    };
    // Only 1 turns the switch on, and any other number, 2 included, turns it off and counts as
    // found. A non-number or a missing key leaves the field at 1.
    const Case cases[] = {{"GUI mmButtonState = 1\n", true, 1},
                          {"GUI mmButtonState = 0\n", true, 0},
                          {"GUI mmButtonState = 2\n", true, 0},
                          {"GUI mmButtonState = x\n", false, 1},
                          {"", false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        AppSettings s;
        s.MillimetreMode = 1;
        const SettingsReadReport report = readSettings(IniFile::fromBytes(QByteArray("[APPLICATION]\n") + c.line), s);
        EXPECT_EQ(report.millimetreFound, c.found);
        EXPECT_EQ(s.MillimetreMode, c.mode);
    }
}

// A file that cannot be read gives the connection defaults; panel and switch stay.
TEST(AppSettingsFile, UnreadableFileGivesDefaults)
{
    TempFile file;
    ASSERT_TRUE(file.dir.isValid());
    const QString folder = file.dir.filePath("folder.ini");
    // A directory with a .ini name cannot be read as a file, just as a missing path cannot.
    ASSERT_TRUE(QDir().mkdir(folder));
    for (const QString& path : {file.dir.filePath("missing.ini"), folder}) {
        SCOPED_TRACE(path.toStdString());
        AppSettings s = otherSettings();
        const SettingsReadReport report = loadSettingsFile(path, s);
        EXPECT_FALSE(report.ok);
        EXPECT_EQ(report.statusText, "Settings file not read - defaults in force!");
        EXPECT_FALSE(report.detail.isEmpty());
        EXPECT_FALSE(report.panelMaxFound || report.millimetreFound);

        // A default AppSettings holds the connection defaults: port text "5000", port 5000 and an
        // empty address. Only the panel and the switch are copied in, because the failed load
        // leaves those alone.
        AppSettings expected; // the connection defaults
        expected.Panel = otherSettings().Panel;
        expected.MillimetreMode = otherSettings().MillimetreMode;
        EXPECT_EQ(s, expected);
        EXPECT_EQ(s.TcpPortText, "5000");
        EXPECT_EQ(s.TcpPort, 5000);
        EXPECT_TRUE(s.IpAddress.isEmpty());
    }
}

// Readable but malformed files: only what is usable applies, the rest keeps its value.
TEST(AppSettingsFile, MalformedFiles)
{
    // The valid line appended to one case shows that reading goes on past the bad lines before it.
    const QByteArray good = "[CONNECTION]\nCOMM TYPE = 1\n";
    struct Case {
        const char* name;
        QByteArray bytes;
        bool commTypeRead;
    };
    // Keys before any section header are not read. A 100 KB line spoils only its own key, and
    // invalid UTF-8 or a NUL spoils only its value. CR LF line ends are accepted.
    const Case cases[] = {
        {"empty", QByteArray(), false},
        {"garbage", "\x01\x02\xFF\xFE garbage ]]] [[[ ===\n\n", false},
        {"missing sections", "COMM TYPE = 1\nRS232 PORT = 5\n", false},
        {"100 KB line first", "[CONNECTION]\nRS232 PORT = " + QByteArray(100 * 1024, '5') + "\nCOMM TYPE = 1\n", true},
        {"invalid UTF-8 and NUL",
         "[CONNECTION]\nRS232 PORT = 5\xC3\n" +
             QByteArray("RS232 BAUDRATE = \0"
                        "1\n",
                        20) +
             good,
         true},
        {"CRLF", "[CONNECTION]\r\nCOMM TYPE = 1\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file;
        ASSERT_TRUE(writeAll(file.path, c.bytes));
        AppSettings s = otherSettings();
        const SettingsReadReport report = loadSettingsFile(file.path, s);
        EXPECT_TRUE(report.ok);
        EXPECT_EQ(s.CommType, c.commTypeRead ? 1 : otherSettings().CommType);
        EXPECT_EQ(s.ComPort, otherSettings().ComPort);
        EXPECT_EQ(s.BaudRate, otherSettings().BaudRate);
        EXPECT_EQ(s.IpList, otherSettings().IpList);
        EXPECT_TRUE(s.IpAddress.isEmpty()); // missing: emptied
        EXPECT_EQ(s.TcpPortText, "5000");   // missing: "5000"
        EXPECT_EQ(s.TcpPort, otherSettings().TcpPort);
        EXPECT_EQ(s.Panel, otherSettings().Panel);
    }
}

TEST(AppSettingsFile, FailedWriteIsReported)
{
    TempFile file;
    const QString folder = file.dir.filePath("folder.ini");
    ASSERT_TRUE(QDir().mkdir(folder));
    // Neither a path inside missing folders nor a path that is a folder can be written. Each gives
    // the failure text and a non-empty detail.
    for (const QString& path : {file.dir.filePath("no/such/dir/DX-Zudar.ini"), folder}) {
        const FileResult result = saveSettingsFile(path, sampleSettings());
        EXPECT_FALSE(result.ok) << path.toStdString();
        EXPECT_EQ(result.statusText, "Settings not saved to file!");
        EXPECT_FALSE(result.detail.isEmpty());
    }
    // The save does not create the missing folders on its way.
    EXPECT_FALSE(QFile::exists(file.dir.filePath("no")));
}

TEST(AppSettingsFile, RecentAddressList)
{
    // An address already listed moves to the front and is not doubled, so the length stays 4. New
    // addresses go in at the front and the oldest fall off past kMaxIpListItems, leaving 19 down
    // to 10.
    QStringList list = {"a", "b", "c", "d"};
    rememberIpAddress(list, "c"); // third moves to the top, length unchanged
    EXPECT_EQ(list, QStringList({"c", "a", "b", "d"}));
    for (int i = 0; i < 20; ++i)
        rememberIpAddress(list, QString::number(i));
    EXPECT_EQ(list.size(), kMaxIpListItems);
    EXPECT_EQ(list.front(), "19");
    EXPECT_EQ(list.back(), "10");
}

TEST(AppSettingsFile, ConnectionTravelsToAndFromTheLink)
{
    // giveConnection copies the connection fields into LinkState. takeConnection copies them back
    // and leaves the IP list alone.
    const AppSettings s = sampleSettings();
    kvox::link::LinkState link;
    s.giveConnection(link);
    EXPECT_EQ(link.CommType, 1);
    EXPECT_EQ(link.ComPort, 3);
    EXPECT_EQ(link.BaudRate, 2);
    EXPECT_EQ(link.IpAddress, s.IpAddress);
    EXPECT_EQ(link.TcpPortText, "6001");
    EXPECT_EQ(link.TcpPort, 6001);
    EXPECT_EQ(link.ComDevice, "/dev/ttyUSB0");

    AppSettings back = otherSettings();
    back.takeConnection(link);
    EXPECT_EQ(back.CommType, s.CommType);
    EXPECT_EQ(back.ComDevice, s.ComDevice);
    EXPECT_EQ(back.TcpPort, s.TcpPort);
    EXPECT_EQ(back.IpList, otherSettings().IpList); // not a link value
}

// The QUALITY page's limits and its window, period, subgroup and alarm delay in their own
// section, written with a decimal point under a German locale and read back; settings at
// their defaults write no such section.
TEST(AppSettingsFile, QualityLimitsInTheirOwnSection)
{
    kvox::test::GermanLocale german;
    TempFile file;
    AppSettings written = sampleSettings();
    ASSERT_TRUE(saveSettingsFile(file.path, written).ok);
    EXPECT_FALSE(readAll(file.path).contains("[QUALITY]"));

    // The fields in order are Value, Sensor tolerance, LSL, USL, Alarm delay, Last N, Subgroup and
    // Period ms, as the expected end of the file lists them. 1450.125 and 1460.5 are exact in
    // binary, so they read back equal.
    written.Quality = {1, false, 1450.125, 1460.5, 3, 200, 5, 250};
    ASSERT_TRUE(saveSettingsFile(file.path, written).ok);
    EXPECT_TRUE(readAll(file.path).endsWith("[QUALITY]\nValue = 1\nSensor tolerance = 0\nLSL = 1450.125\nUSL = 1460.5\n"
                                            "Alarm delay = 3\nLast N = 200\nSubgroup = 5\nPeriod ms = 250\n"))
        << readAll(file.path).toStdString();
    AppSettings read = otherSettings();
    const SettingsReadReport report = loadSettingsFile(file.path, read);
    EXPECT_TRUE(report.ok);
    EXPECT_TRUE(report.qualityFaults.isEmpty()) << report.qualityFaults.join('|').toStdString();
    EXPECT_EQ(read, written);
}

// A damaged value in the QUALITY section is reported and nothing of the section is taken:
// the limits stay as they were (the sensor's band). The other sections still apply.
TEST(AppSettingsFile, DamagedQualitySectionIsReportedNotTaken)
{
    kvox::test::GermanLocale german;
    struct Case {
        const char* section;
        const char* fault;
    };
    // A decimal comma, nan, a quoted number and magnitudes beyond 10000000 are refused. LSL must
    // be below USL, and with LSL given USL is required. Value and Sensor tolerance take only 0 or
    // 1. Subgroup takes 1 to 10, Alarm delay 1 to 1000, Last N 0 to 1000000 and Period ms 0 to
    // 3600000, all whole numbers. Each fault names the section, the key and the value read.
    const Case cases[] = {
        {"Value = 0\nSensor tolerance = 0\nLSL = 1,5\nUSL = 20\n", "[QUALITY] LSL = 1,5: not a number"},
        {"Value = 0\nSensor tolerance = 0\nLSL = 10\nUSL = nan\n", "[QUALITY] USL = nan: not a number"},
        {"Value = 0\nSensor tolerance = 0\nLSL = 10\nUSL = 1e8\n", "[QUALITY] USL = 1e8: beyond +-10000000"},
        {"Value = 0\nSensor tolerance = 0\nLSL = 20\nUSL = 10\n", "[QUALITY] LSL = 20, USL = 10: LSL not below USL"},
        {"Value = 0\nSensor tolerance = 0\nLSL = 10\n", "[QUALITY] USL: missing"},
        {"Value = 2\nSensor tolerance = 0\nLSL = 10\nUSL = 20\n", "[QUALITY] Value = 2: not 0 or 1"},
        {"Value = 0\nSensor tolerance = yes\nLSL = 10\nUSL = 20\n", "[QUALITY] Sensor tolerance = yes: not 0 or 1"},
        {"Value = 1\nSensor tolerance = 1\nLSL = \"10\"\nUSL = 20\n", "[QUALITY] LSL = \"10\": not a number"},
        {"Value = 0\nSubgroup = 11\n", "[QUALITY] Subgroup = 11: not a whole number from 1 to 10"},
        {"Value = 0\nAlarm delay = 0\n", "[QUALITY] Alarm delay = 0: not a whole number from 1 to 1000"},
        {"Value = 0\nLast N = -1\n", "[QUALITY] Last N = -1: not a whole number from 0 to 1000000"},
        {"Value = 0\nPeriod ms = 0.5\n", "[QUALITY] Period ms = 0.5: not a whole number from 0 to 3600000"},
    };
    for (const Case& c : cases) {
        TempFile file;
        ASSERT_TRUE(writeAll(file.path, QByteArray("[APPLICATION]\nGUI mmButtonState = 1\n[QUALITY]\n") + c.section));
        AppSettings read;
        const SettingsReadReport report = loadSettingsFile(file.path, read);
        EXPECT_TRUE(report.ok) << c.section;
        EXPECT_EQ(report.qualityFaults.join('|'), QString::fromUtf8(c.fault)) << c.section;
        EXPECT_EQ(read.Quality, kvox::quality::QualitySettings{}) << c.section;
        EXPECT_EQ(read.MillimetreMode, 1) << c.section;
    }
}
