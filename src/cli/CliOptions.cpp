#include "CliOptions.h"

#include "CliStats.h"
#include "link/LinkState.h"

#include <QRegularExpression>
#include <QSet>
#include <array>
#include <cmath>

namespace kvox::cli {

namespace {

struct CommandName {
    const char* name;
    Command command;
};

constexpr std::array<CommandName, 17> kCommands = {{
    {"echo", Command::Echo},
    {"firmware", Command::Firmware},
    {"hwinfo", Command::HwInfo},
    {"measure", Command::Measure},
    {"video", Command::Video},
    {"get-params", Command::GetParams},
    {"teach", Command::Teach},
    {"reset", Command::Reset},
    {"raw", Command::Raw},
    {"calib-read", Command::CalibRead},
    {"calib-write", Command::CalibWrite},
    {"calibrate-2pt", Command::Calibrate2pt},
    {"hwinfo-file", Command::HwInfoFile},
    {"scan", Command::Scan},
    {"stream", Command::Stream},
    {"record", Command::Record},
    {"stats", Command::Stats},
}};

/// Largest slope magnitude whose value x 16384 fits a signed 32-bit number.
constexpr double kMaxSlope = 131072.0;

ParseResult failure(const QString& message)
{
    ParseResult r;
    r.kind = ParseResult::Kind::Error;
    r.error = message;
    return r;
}

/// One argument split into option name and an inline value ("--name=value").
struct Arg {
    QString name;
    QString value;
    bool hasValue = false;
};

Arg splitArg(const QString& text)
{
    Arg a;
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    if (text.startsWith(QStringLiteral("--")) && eq > 2) {
        a.name = text.left(eq);
        a.value = text.mid(eq + 1);
        a.hasValue = true;
    } else {
        a.name = text;
    }
    return a;
}

bool parseSlope(const QString& text, double& value)
{
    double v = 0;
    if (!parseReal(text, v) || !(v > -kMaxSlope && v < kMaxSlope))
        return false;
    value = v;
    return true;
}

bool parseSigned32(const QString& text, int32_t& value)
{
    const bool negative = text.startsWith(QLatin1Char('-'));
    int64_t magnitude = 0;
    if (!parseNumber(negative ? text.mid(1) : text, 0, negative ? 2147483648LL : 2147483647LL, false, magnitude))
        return false;
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

/// Parses the arguments that follow the command word into `o`. Empty result = fine.
QString parseCommandArguments(const QString& commandName, const QStringList& args, Options& o)
{
    if (o.command == Command::Record)
        return parseRecordArguments(args, o.record);
    QSet<QString> seen;
    QStringList positional;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const Arg a = splitArg(args[i]);
        if (!a.name.startsWith(QLatin1Char('-')) || a.name == QStringLiteral("-")) { // "-": standard input
            positional << args[i];
            continue;
        }
        if (seen.contains(a.name))
            return QStringLiteral("%1 given twice").arg(a.name);
        seen.insert(a.name);
        QString streamError;
        if ((o.command == Command::Stats || (o.command == Command::Measure && a.name != QStringLiteral("--column"))) &&
            parseStatsOption(a.name, a.value, a.hasValue, args, i, o.stats, streamError)) {
            if (!streamError.isEmpty())
                return streamError;
        } else if (o.command == Command::Measure && a.name == QStringLiteral("--stats") && !a.hasValue) {
            o.stats.enabled = true;
        } else if (o.command == Command::Stream &&
                   parseStreamOption(a.name, a.value, a.hasValue, args, i, o.stream, streamError)) {
            if (!streamError.isEmpty())
                return streamError;
        } else if (o.command == Command::Measure && a.name == QStringLiteral("--count")) {
            QString text = a.value;
            if (!a.hasValue) {
                if (i + 1 >= args.size())
                    return QStringLiteral("--count needs a number");
                text = args[++i];
            }
            int64_t n = 0;
            if (!parseNumber(text, 1, kMaxMeasureCount, false, n))
                return QStringLiteral("--count must be a number from 1 to %1, not \"%2\"")
                    .arg(kMaxMeasureCount)
                    .arg(text);
            o.count = static_cast<int>(n);
        } else if (o.command == Command::Video && a.name == QStringLiteral("--threshold") && !a.hasValue) {
            o.threshold = true;
        } else if (o.command == Command::GetParams && a.name == QStringLiteral("--eeprom") && !a.hasValue) {
            o.eeprom = true;
        } else if (o.command == Command::CalibWrite && a.name == QStringLiteral("--yes") && !a.hasValue) {
            o.yes = true;
        } else if (o.command == Command::CalibWrite &&
                   (a.name == QStringLiteral("--slope") || a.name == QStringLiteral("--offset"))) {
            QString text = a.value;
            if (!a.hasValue) {
                if (i + 1 >= args.size())
                    return QStringLiteral("%1 needs a value").arg(a.name);
                text = args[++i];
            }
            if (a.name == QStringLiteral("--slope")) {
                if (!parseSlope(text, o.calibSlope))
                    return QStringLiteral("--slope must be micrometres per pixel with a decimal point, "
                                          "-131071.99 .. 131071.99, not \"%1\"")
                        .arg(text);
            } else if (!parseSigned32(text, o.calibOffset)) {
                return QStringLiteral("--offset must be whole micrometres, -2147483648 .. 2147483647, not \"%1\"")
                    .arg(text);
            }
        } else {
            return QStringLiteral("unknown option \"%1\" for command %2").arg(args[i], commandName);
        }
    }

    if (o.command == Command::CalibWrite &&
        (!seen.contains(QStringLiteral("--slope")) || !seen.contains(QStringLiteral("--offset"))))
        return QStringLiteral("calib-write needs --slope and --offset");
    if (o.command == Command::HwInfoFile) {
        if (positional.size() != 1 || positional.first().isEmpty())
            return QStringLiteral("hwinfo-file needs one PATH");
        o.path = positional.first();
        return {};
    }
    if (o.command == Command::Stream && positional.isEmpty())
        return checkStreamOptions(o.stream);
    if (o.command == Command::Stats) {
        if (positional.size() != 1 || positional.first().isEmpty())
            return QStringLiteral("stats needs one FILE");
        o.stats.file = positional.first();
        return {};
    }
    if (o.command == Command::Measure && !o.stats.enabled &&
        (seen.contains(QStringLiteral("--lsl")) || seen.contains(QStringLiteral("--usl")) ||
         seen.contains(QStringLiteral("--subgroup"))))
        return QStringLiteral("--lsl, --usl and --subgroup of measure go with --stats");
    if (o.command != Command::Raw) {
        if (!positional.isEmpty())
            return QStringLiteral("unexpected argument \"%1\" for command %2").arg(positional.first(), commandName);
        return {};
    }
    if (positional.size() < 2)
        return QStringLiteral("raw needs ORDER and PARAM");
    if (positional.size() > 3)
        return QStringLiteral("unexpected argument \"%1\" for command raw").arg(positional[3]);
    int64_t order = 0;
    if (!parseNumber(positional[0], 0, 0xFF, true, order))
        return QStringLiteral("ORDER must be 0..255 (decimal or 0x-hex), not \"%1\"").arg(positional[0]);
    int64_t param = 0;
    if (!parseNumber(positional[1], 0, 0xFFFF, true, param))
        return QStringLiteral("PARAM must be 0..65535 (decimal or 0x-hex), not \"%1\"").arg(positional[1]);
    o.rawOrder = static_cast<uint8_t>(order);
    o.rawParam = static_cast<uint16_t>(param);
    if (positional.size() == 3) {
        if (!parseHexData(positional[2], o.rawData))
            return QStringLiteral("HEXDATA must be an even number of hex digits, not \"%1\"").arg(positional[2]);
        if (o.rawData.size() > kMaxRawData)
            return QStringLiteral("HEXDATA is longer than %1 bytes").arg(kMaxRawData);
    }
    return {};
}

/// Value of one digit in `base` (10 or 16), or -1. ASCII digits only.
int digitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (base == 16 && u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (base == 16 && u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

bool parseNumber(const QString& text, int64_t min, int64_t max, bool allowHex, int64_t& value)
{
    int base = 10;
    QString digits = text;
    if (allowHex && (text.startsWith(QStringLiteral("0x")) || text.startsWith(QStringLiteral("0X")))) {
        base = 16;
        digits = text.mid(2);
    }
    if (digits.isEmpty() || digits.size() > 12)
        return false;
    int64_t v = 0;
    for (QChar c : digits) {
        const int d = digitValue(c, base);
        if (d < 0)
            return false;
        v = v * base + d;
    }
    if (v < min || v > max)
        return false;
    value = v;
    return true;
}

bool parseReal(const QString& text, double& value)
{
    // Digits with an optional sign and decimal point only: no exponent, no "nan" or "inf".
    static const QRegularExpression form(QStringLiteral("^[-+]?([0-9]+\\.?[0-9]*|\\.[0-9]+)$"));
    if (!form.match(text).hasMatch())
        return false;
    bool ok = false;
    const double v = text.toDouble(&ok); // QString::toDouble always reads the C locale
    if (!ok || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool parseHexData(const QString& text, QByteArray& bytes)
{
    if (text.isEmpty() || text.size() % 2 != 0)
        return false;
    QByteArray out;
    out.reserve(text.size() / 2);
    for (qsizetype i = 0; i < text.size(); i += 2) {
        int64_t b = 0;
        if (!parseNumber(QStringLiteral("0x") + text.mid(i, 2), 0, 0xFF, true, b))
            return false;
        out.append(static_cast<char>(b));
    }
    bytes = out;
    return true;
}

bool parseHostPort(const QString& text, QString& host, uint16_t& port)
{
    QString h = text;
    QString portText;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        h = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return false;
            portText = rest.mid(1);
            if (portText.isEmpty())
                return false;
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        h = text.left(colon);
        portText = text.mid(colon + 1);
        if (portText.isEmpty())
            return false;
    }
    if (h.isEmpty() || h.startsWith(QLatin1Char('-')))
        return false;
    for (QChar c : h)
        if (c.isSpace() || c.unicode() < 0x20)
            return false;
    uint16_t p = kDefaultTcpPort;
    if (!portText.isEmpty()) {
        int64_t v = 0;
        if (!parseNumber(portText, 1, 65535, false, v))
            return false;
        p = static_cast<uint16_t>(v);
    }
    host = h;
    port = p;
    return true;
}

ParseResult parseArguments(const QStringList& arguments)
{
    for (const QString& a : arguments)
        if (a == QStringLiteral("--help") || a == QStringLiteral("-h")) {
            ParseResult r;
            r.kind = ParseResult::Kind::Help;
            return r;
        }
    for (const QString& a : arguments)
        if (a == QStringLiteral("--version")) {
            ParseResult r;
            r.kind = ParseResult::Kind::Version;
            return r;
        }

    Options o;
    QString commandName;
    QStringList commandArgs;
    QSet<QString> seen;
    int transports = 0;

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const Arg a = splitArg(arguments[i]);
        const bool global = a.name == QStringLiteral("--tcp") || a.name == QStringLiteral("--device") ||
                            a.name == QStringLiteral("--com") || a.name == QStringLiteral("--baud") ||
                            // After `record`, --format is record's own (dat|csv, the file's form).
                            (a.name == QStringLiteral("--format") && o.command != Command::Record) ||
                            a.name == QStringLiteral("--verbose") || a.name == QStringLiteral("-v");
        if (!global) {
            if (o.command == Command::None) {
                if (arguments[i].startsWith(QLatin1Char('-')))
                    return failure(QStringLiteral("unknown option \"%1\"").arg(arguments[i]));
                for (const auto& c : kCommands)
                    if (arguments[i] == QLatin1String(c.name))
                        o.command = c.command;
                if (o.command == Command::None)
                    return failure(QStringLiteral("unknown command \"%1\"").arg(arguments[i]));
                commandName = arguments[i];
            } else {
                commandArgs << arguments[i];
            }
            continue;
        }

        const QString name = a.name == QStringLiteral("-v") ? QStringLiteral("--verbose") : a.name;
        if (seen.contains(name))
            return failure(QStringLiteral("%1 given twice").arg(name));
        seen.insert(name);
        if (name == QStringLiteral("--verbose")) {
            if (a.hasValue)
                return failure(QStringLiteral("--verbose takes no value"));
            o.verbose = true;
            continue;
        }
        QString value = a.value;
        if (!a.hasValue) {
            if (i + 1 >= arguments.size())
                return failure(QStringLiteral("%1 needs a value").arg(name));
            value = arguments[++i];
        }
        if (name == QStringLiteral("--tcp")) {
            if (!parseHostPort(value, o.host, o.tcpPort))
                return failure(QStringLiteral("--tcp needs HOST or HOST:PORT (port 1..65535), not \"%1\"").arg(value));
            o.transport = Transport::Tcp;
            ++transports;
        } else if (name == QStringLiteral("--device")) {
            if (value.isEmpty() || value.startsWith(QLatin1Char('-')))
                return failure(QStringLiteral("--device needs a device path"));
            o.device = value;
            o.transport = Transport::Device;
            ++transports;
        } else if (name == QStringLiteral("--com")) {
            int64_t n = 0;
            if (!parseNumber(value, 1, 256, false, n))
                return failure(QStringLiteral("--com must be a port number from 1 to 256, not \"%1\"").arg(value));
            o.comPort = static_cast<uint16_t>(n);
            o.transport = Transport::Com;
            ++transports;
        } else if (name == QStringLiteral("--format")) {
            if (!parseFormat(value, o.format))
                return failure(QStringLiteral("--format must be text, csv or jsonl, not \"%1\"").arg(value));
        } else { // --baud
            int64_t n = 0;
            if (!parseNumber(value, 0, 4, false, n))
                return failure(QStringLiteral("--baud must be an index from 0 to 4, not \"%1\"").arg(value));
            o.baudIndex = static_cast<uint16_t>(n);
        }
    }

    if (transports > 1)
        return failure(QStringLiteral("give only one of --tcp, --device and --com"));
    if (o.command == Command::None)
        return failure(QStringLiteral("no command given"));
    if ((o.command == Command::Calibrate2pt || o.command == Command::HwInfoFile || o.command == Command::Stream) &&
        o.format != Format::Text)
        return failure(
            QStringLiteral("%1 prints for a person only: --format csv and jsonl do not apply").arg(commandName));
    if (o.command == Command::Scan && seen.contains(QStringLiteral("--baud")))
        return failure(QStringLiteral("scan tries every baud-rate index itself: leave out --baud"));
    if (o.command == Command::Stats && transports > 0)
        return failure(QStringLiteral("stats reads a file: leave out --tcp, --device and --com"));
    if (o.command == Command::Stats && seen.contains(QStringLiteral("--baud")))
        return failure(QStringLiteral("stats reads a file: leave out --baud"));
    if (transports == 0 && o.command != Command::Scan && o.command != Command::Stats)
        return failure(QStringLiteral("no transport given: use --tcp, --device or --com"));
    const QString commandError = parseCommandArguments(commandName, commandArgs, o);
    if (!commandError.isEmpty())
        return failure(commandError);
    if (o.command == Command::Record && o.format != Format::Text) {
        // A global --format before the command chooses the recorder file's form.
        if (o.format != Format::Csv)
            return failure(QStringLiteral("record writes its file as dat or csv: --format jsonl does not apply"));
        o.record.csv = true;
    }

    ParseResult r;
    r.kind = ParseResult::Kind::Run;
    r.options = o;
    return r;
}

QString usageLine()
{
    return QStringLiteral("usage: kvoxdx-cli (--tcp HOST[:PORT] | --device PATH | --com N) [--baud INDEX] "
                          "[--verbose] [--format text|csv|jsonl] COMMAND [ARGS]   (kvoxdx-cli --help for more)");
}

QString helpText()
{
    return QStringLiteral("kvoxdx-cli - talk to a K-VOX-DX sensor from the command line\n"
                          "\n"
                          "usage: kvoxdx-cli (--tcp HOST[:PORT] | --device PATH | --com N) [--baud INDEX]\n"
                          "                  [--verbose] [--format text|csv|jsonl] COMMAND [ARGS]\n"
                          "       kvoxdx-cli [--tcp HOST[:PORT] | --device PATH | --com N] [--format F] scan\n"
                          "       kvoxdx-cli [--format F] stats FILE [ARGS]\n"
                          "\n"
                          "Transport (exactly one; optional for scan):\n"
                          "  --tcp HOST[:PORT]  the sensor's TCP server; PORT defaults to 5000\n"
                          "                     (IPv6 with a port: [ADDRESS]:PORT)\n"
                          "  --device PATH      serial line by device path, e.g. %1\n"
                          "  --com N            serial port number N, 1..256 (%2)\n"
                          "Options:\n"
                          "  --baud INDEX       serial baud-rate index: 0=9600 1=19200 2=38400\n"
                          "                     3=57600 4=115200 (default 4)\n"
                          "  --format FORMAT    text (default), csv (RFC 4180, CR LF line ends, a header row)\n"
                          "                     or jsonl (one JSON object per line); csv and jsonl carry\n"
                          "                     data only, every diagnostic goes to stderr\n"
                          "  -v, --verbose      show the link's status and log texts on stderr\n"
                          "  -h, --help         show this text\n"
                          "  --version          show the version\n"
                          "\n"
                          "Commands (column names in brackets, as csv and jsonl name them):\n"
                          "  echo               line check; prints the sensor's serial number [SerialNumber]\n"
                          "  firmware           firmware information; prints the identification text, then\n"
                          "                     the raw firmware text on the next line\n"
                          "                     [FirmwareIdText, FirmwareInfo]\n"
                          "  hwinfo             hardware information as name=value lines [ModelCode,\n"
                          "                     ModelVariant, SerialNumber, FirmwareVersion, PixelCount,\n"
                          "                     EvalPixelMin, EvalPixelMax, VideoScale, FamilyCode]\n"
                          "  measure [--count N] [--stats [--lsl X] [--usl Y] [--subgroup N]]\n"
                          "                     reads N measurement frames (default 1); prints a header\n"
                          "                     line of field names, then one tab-separated row per frame\n"
                          "                     [E-LEFT, E-RIGHT, M-VALUE, TEACH-VALUE, M-VAL[um],\n"
                          "                     UM-VALUE-2, EDGES, SIDE-A, SIDE-B, AUX-1, AUX-2, INPUT-STATE,\n"
                          "                     RESERVED, TRIGGER-PIX, PERIOD, DIRT-STATE, SENSOR-TOLERANCE:\n"
                          "                     the 40-byte frame's fields in frame order]. With --stats\n"
                          "                     it prints the quality figures of M-VAL[um] instead, as\n"
                          "                     stats does; without --lsl and --usl\n"
                          "                     the limits are the sensor's tolerance band (Teach-Value\n"
                          "                     - Lower-Tolerance .. + Upper-Tolerance, in um through the\n"
                          "                     calibration record; the band taken is described on\n"
                          "                     stderr, and limits=sensor in the figures)\n"
                          "                     Standard output is written in blocks when it is not a\n"
                          "                     terminal (on a terminal row by row); Ctrl+C writes the\n"
                          "                     rows so far before the tool ends\n"
                          "  video [--threshold]\n"
                          "                     the 256-sample video signal as \"INDEX<tab>VALUE\" lines;\n"
                          "                     --threshold reads the sensor's stored threshold curve\n"
                          "                     [SAMPLE, INTENSITY or SAMPLE, THRESHOLD]\n"
                          "  get-params [--eeprom]\n"
                          "                     the parameter set from RAM (or EEPROM) as key=value lines,\n"
                          "                     keys as in the parameter file [the same keys]\n"
                          "  teach              teaches a new set-point; prints it (pixels) [Teach-Value]\n"
                          "  reset              resets the analog and digital outputs [status]\n"
                          "  raw ORDER PARAM [HEXDATA]\n"
                          "                     sends one request frame (ORDER 0..255, PARAM 0..65535,\n"
                          "                     decimal or 0x-hex; HEXDATA an even number of hex digits,\n"
                          "                     at most 4088 bytes) and prints the reply's order, param,\n"
                          "                     length, data-crc and data (hex) as name=value lines.\n"
                          "                     Orders that write EEPROM or XFLASH are sent as given.\n"
                          "  calib-read         the calibration record (XFLASH page 1) as name=value lines:\n"
                          "                     HW-TYPE, SER-NO, XF-DIVISOR, XF-SIZE, UM-OFFSET,\n"
                          "                     UMSLOPE_x16384, UM-RANGE, HW-SUBTYPE\n"
                          "  calib-write --slope S --offset O [--yes]\n"
                          "                     sets the slope (um/pixel, stored as S x 16384 truncated)\n"
                          "                     and the offset (um) in the record, writes page 1, reads it\n"
                          "                     back and compares; prints the record. Asks first unless\n"
                          "                     --yes is given; without a terminal --yes is required\n"
                          "  calibrate-2pt      guided two-point calibration on the terminal: diameter,\n"
                          "                     live pixel value, Enter accepts, for two objects; then\n"
                          "                     the fit, written on confirmation and read back. Ctrl+C\n"
                          "                     stops the calibration in the sensor\n"
                          "  hwinfo-file PATH   writes the hardware information file (order 0xC2 block,\n"
                          "                     firmware text, parameter set, calibration) to PATH\n"
                          "  record --file PATH --count N (--interval S | --triggered) [--duration S]\n"
                          "         [--format dat|csv] [--overwrite]\n"
                          "                     records N samples to PATH: one per S seconds (0.1..3600),\n"
                          "                     or one per trigger frame of the sensor (IN0 edges); the\n"
                          "                     sensor's RS-232-Mode is set in RAM for it and restored\n"
                          "                     afterwards. --duration ends it after S seconds. dat is\n"
                          "                     the program's recorder file, csv a UTF-8 CSV (RFC 4180)\n"
                          "                     with an ISO 8601 UTC time, a sequence number and every\n"
                          "                     frame field. Progress on stderr once a second; Ctrl+C\n"
                          "                     ends it like STOP RECORD (rows kept, exit 0); a sensor\n"
                          "                     that stops answering ends it with exit 1. An existing\n"
                          "                     PATH is refused (exit 2) unless --overwrite is given;\n"
                          "                     a PATH that is not a regular file never is written.\n"
                          "  scan               without a transport: lists the serial devices, names under\n"
                          "                     /dev/serial/by-id first [DEVICE, TARGET]; with --device or\n"
                          "                     --com: tries the echo at baud-rate index 4 down to 0 and\n"
                          "                     reports the one that answers [DEVICE, BAUD-INDEX,\n"
                          "                     BAUD-RATE, SerialNumber]; with --tcp: checks whether a\n"
                          "                     sensor answers there [HOST, PORT, SerialNumber]\n"
                          "  stats FILE [--column NAME] [--lsl X] [--usl Y] [--subgroup N]\n"
                          "                     quality figures of one column (default M-VAL[um]) of a\n"
                          "                     recorder file or a CSV of record --format csv, of any\n"
                          "                     size, read once as a stream (FILE - reads standard input;\n"
                          "                     the column's values wait in a temporary file for the\n"
                          "                     rules); no transport. A non-number\n"
                          "                     in a column not analysed is counted on stderr, the file\n"
                          "                     read all the same. X and Y are the tolerance limits (a\n"
                          "                     decimal point, never a comma); N 2..10 forms subgroups\n"
                          "                     (sigma within = R-bar / d2), 1 individuals (MR-bar / 1.128).\n"
                          "                     Rules 1-4 are the Western Electric rules against the limits\n"
                          "                     of the whole file. Absent figures: null in jsonl, empty\n"
                          "                     in text and csv. A file that cannot be read: exit 2 with\n"
                          "                     the wrong line [n, mean, min, max, stddev, sigma_within,\n"
                          "                     cp, cpk, pp, ppk, below_lsl, above_usl, rule_1, rule_2,\n"
                          "                     rule_3, rule_4, lsl, usl, limits: the limits used and\n"
                          "                     where they came from, given, sensor or none]\n")
               .arg(link::serialDeviceExample(), link::serialDeviceNaming(QStringLiteral("N"))) +
           streamHelpText() +
           QStringLiteral("\n"
                          "Texts the sensor sends are printed with control characters escaped as \\xNN.\n"
                          "\n"
                          "Exit status: 0 success; 1 the line could not be opened, an exchange failed or\n"
                          "scan found no sensor (the reason on stderr); 2 usage error, or a file for\n"
                          "stats that cannot be read.\n");
}

} // namespace kvox::cli
