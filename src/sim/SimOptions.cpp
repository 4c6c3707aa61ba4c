/*
 * Builds the usage text and turns the argument list into SimOptions, including its config with the
 * sensor identity, faults and trigger spoils. parseOptions walks the arguments once and accepts
 * each option as "--name value" or "--name=value". Numbers go through toInt with an inclusive
 * range, and the TCP address goes through parseEndpoint. Identity overrides are gathered first and
 * applied over SensorIdentity::forModel only after the loop. The first bad argument ends parsing
 * with std::nullopt, and a reason is written into `error` when one is given.
 */
#include "SimOptions.h"

#include "ModelCatalogue.h"

#include <limits>

namespace kvox::sim {

namespace {
#ifdef Q_OS_WIN
// Windows offers a serial program no pseudo-terminal: the simulator serves TCP only there.
constexpr QLatin1StringView kPtyNote{"\n                           (Linux only: on Windows the simulator serves TCP only)"};
#else
// This is empty here, so the %1 in the --pty line of the help text adds nothing.
constexpr QLatin1StringView kPtyNote{""};
#endif
} // namespace

// The text is fixed apart from %1, which appends the platform note to the --pty line.
QString helpText()
{
    return QStringLiteral(
        "Usage: kvoxdx-sim [options]\n"
        "Simulates a K-VOX-DX line-scan sensor on TCP and/or a serial line on a pseudo-terminal.\n"
        "Prints \"tcp HOST:PORT\", \"pty PATH\" and \"ready\" once it serves; SIGTERM or SIGINT end it.\n"
        "\n"
        "Options:\n"
        "  --tcp [HOST:]PORT        TCP server address (default 127.0.0.1:5000; PORT 0 = a free port;\n"
        "                           HOST defaults to the loopback address)\n"
        "  --pty                    serial line on a pseudo-terminal; without --tcp no TCP server runs%1\n"
        "  --count N                serve N sensors (1..256) in this process: sensor i (from 0) on TCP\n"
        "                           port PORT+i (a free port each when PORT is 0), on a pseudo-terminal\n"
        "                           of its own with --pty, with serial number SERIAL+i and seed SEED+i;\n"
        "                           one \"tcp\" and/or \"pty\" line per sensor, in order, then \"ready\";\n"
        "                           --eeprom and --log files of sensor i > 0 get the suffix \".i\"\n"
        "  --baud INDEX             line speed 0..4 = 9600, 19200, 38400, 57600, 115200 bit/s: every byte\n"
        "                           takes its real time (10 bits); without it replies are not throttled.\n"
        "                           With it, bytes that reach the pseudo-terminal while the client has\n"
        "                           set another speed are dropped, as a sensor's UART would see garbage\n"
        "  --id TEXT                raw firmware-info text (default \"K-VOX-DX.V412.R01 SIMULATOR 2026\")\n"
        "  --fw-version N           firmware version x 100 (default 412)\n"
        "  --fw-info-length N       data length of the firmware-info reply, 0..4088 (default 72)\n"
        "  --serial N               serial number 0..65535 (default 1234)\n"
        "  --model CODE             model code (default 800845, K-VOX-DX-50); sets family, pixels,\n"
        "                           video scale and the calibration in XFLASH page 1\n"
        "  --variant CODE           model variant code (default 0)\n"
        "  --family CODE            family code (default: by model)\n"
        "  --pixels N               pixel count 16..16384 (default: by model)\n"
        "  --video-scale N          video scale 1..32767, usually 256 or 1024 (default: by model);\n"
        "                           video samples reach 255 for 256 and below, else 1023\n"
        "  --eeprom FILE            keep the EEPROM parameter set in FILE (created when missing,\n"
        "                           rewritten safely on every EEPROM write)\n"
        "  --trigger-every SECONDS  send order-0x12 trigger frames at this interval while the RAM\n"
        "                           parameter RS-232-Mode is 1\n"
        "  --trigger-spoil SPEC     spoil the Nth trigger frame (repeatable). SPEC is KIND[=ARG]@N, KIND:\n"
        "                             empty           header with length 0, no data\n"
        "                             data-crc        wrong data CRC\n"
        "                             garbage[=N]     N bytes of garbage (default 16) before the frame\n"
        "  --seed N                 seed of the simulated noise (default 1)\n"
        "  --log FILE               append every request received to FILE, one line of hex each\n"
        "  --fault SPEC             inject a fault (repeatable). SPEC is KIND[=ARG]@N for the Nth request\n"
        "                           (1-based, counted over all connections) or KIND[=ARG]@order=ORDER for\n"
        "                           every request of ORDER (decimal or 0x hex). KIND:\n"
        "                             drop            no reply\n"
        "                             header-crc      reply with a wrong header CRC\n"
        "                             data-crc        reply with a wrong data CRC\n"
        "                             error=CODE      error reply (order 0, param CODE)\n"
        "                             split=N[:MS]    reply in N pieces, MS ms apart (default 20)\n"
        "                             truncate=N      only the first N bytes of the reply\n"
        "                             short=N         reply with only its first N data bytes (header to match)\n"
        "                             trigger-first=N N trigger frames (order 0x12) directly before the reply\n"
        "                             delay=MS        reply MS ms late\n"
        "                             close           no reply; close the TCP connection (on the\n"
        "                                             pseudo-terminal: discard pending input)\n"
        "                           e.g. --fault drop@3 --fault delay=500@order=0x08\n"
        "  --ignore-calibration-writes\n"
        "                           acknowledge writes of the calibration record (order 0x17, order\n"
        "                           0x0C param 2) without storing them, so that a read-back differs\n"
        "  --help                   show this text\n"
        "  --version                show the version\n"
        "\n"
        "XFLASH erases to 0xFF. Error replies: 1 unknown order, 2 garbled request, 3 bad argument,\n"
        "4 EEPROM not stored.\n"
        "Exit status: 0 after SIGTERM/SIGINT, 2 for bad options or a TCP port that cannot be bound.\n")
        .arg(kPtyNote);
}

namespace {

// A "0x" prefix in either case means hex, so "0x1F" gives 31; anything else is read as decimal.
// The bounds are inclusive. On a parse error or an out-of-range value the function returns false
// and leaves *out unchanged.
bool toInt(const QString& text, qlonglong min, qlonglong max, qlonglong* out)
{
    bool ok = false;
    const qlonglong v = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toLongLong(&ok, 16)
                                                                                  : text.toLongLong(&ok, 10);
    if (!ok || v < min || v > max)
        return false;
    *out = v;
    return true;
}

bool parseEndpoint(const QString& text, QHostAddress* host, quint16* port)
{
    QString hostText;
    QString portText = text;
    // Splitting at the last colon keeps a bracketed IPv6 address whole: "[::1]:5000" gives host
    // "::1" and port 5000.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        hostText = text.left(colon);
        portText = text.mid(colon + 1);
        // The brackets are stripped so that QHostAddress receives the bare address text.
        if (hostText.startsWith(QLatin1Char('[')) && hostText.endsWith(QLatin1Char(']')))
            hostText = hostText.mid(1, hostText.size() - 2);
    }
    qlonglong p = 0;
    // The port must be written in decimal. toInt would read "0x1388" as hex 5000, so that form is
    // refused here.
    if (!toInt(portText, 0, 65535, &p) || portText.startsWith(QLatin1String("0x")))
        return false;
    *port = static_cast<quint16>(p);
    // No colon, or nothing before it as in ":5000", means the IPv4 loopback address.
    if (colon < 0 || hostText.isEmpty()) {
        *host = QHostAddress(QHostAddress::LocalHost);
        return true;
    }
    // setAddress accepts only numeric addresses, so "localhost", the one name allowed, is mapped
    // by hand. Any other host name fails.
    if (hostText == QLatin1String("localhost")) {
        *host = QHostAddress(QHostAddress::LocalHost);
        return true;
    }
    return host->setAddress(hostText);
}

} // namespace

// Options may repeat, and a later value replaces an earlier one. The exceptions are --fault and
// --trigger-spoil, which append to lists. --help and --version only set flags and parsing
// continues, so a bad later argument still fails.
std::optional<SimOptions> parseOptions(const QStringList& args, QString* error)
{
    SimOptions o;
    bool tcpGiven = false;
    // Identity options wait here until the loop ends, so they override the model's values whatever
    // order they were given in.
    std::optional<qlonglong> model, variant, family, pixels, videoScale;
    std::optional<QString> id;
    std::optional<qlonglong> fwVersion, fwLength, serial;

    // Used where a message must be supplied. The number and flag helpers write their own message,
    // and their callers just return std::nullopt.
    auto fail = [&](const QString& why) -> std::optional<SimOptions> {
        if (error)
            *error = why;
        return std::nullopt;
    };

    for (qsizetype i = 0; i < args.size(); ++i) {
        QString name = args[i];
        std::optional<QString> inlineValue;
        // Only an argument starting with "--" is split, at its first '=': "--fault=delay=500@3"
        // gives name "--fault" and value "delay=500@3".
        if (name.startsWith(QLatin1String("--")) && name.contains(QLatin1Char('='))) {
            const qsizetype eq = name.indexOf(QLatin1Char('='));
            inlineValue = name.mid(eq + 1);
            name = name.left(eq);
        }
        // Returns the inline value if there is one; otherwise it consumes the next argument by
        // advancing i, so the loop skips it. It returns null at the end of the list.
        auto value = [&]() -> std::optional<QString> {
            if (inlineValue)
                return inlineValue;
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        // Reads the value, checks it with toInt against min..max, and on failure writes a message
        // such as "--baud needs a number 0..4".
        auto number = [&](qlonglong min, qlonglong max, std::optional<qlonglong>* out) -> bool {
            const auto v = value();
            qlonglong n = 0;
            if (!v || !toInt(*v, min, max, &n)) {
                if (error)
                    *error = QStringLiteral("%1 needs a number %2..%3").arg(name).arg(min).arg(max);
                return false;
            }
            *out = n;
            return true;
        };
        // Switches take no value, so "--pty=1" is refused. A separate following argument is left
        // for the loop to read as the next option.
        auto flag = [&]() -> bool {
            if (inlineValue) {
                if (error)
                    *error = QStringLiteral("%1 takes no value").arg(name);
                return false;
            }
            return true;
        };

        // "-h" is the only short alias accepted.
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            if (!flag())
                return std::nullopt;
            o.help = true;
        } else if (name == QLatin1String("--version")) {
            if (!flag())
                return std::nullopt;
            o.version = true;
        } else if (name == QLatin1String("--tcp")) {
            // A missing value, or one parseEndpoint rejects, ends parsing. tcpGiven records that
            // TCP was requested explicitly.
            const auto v = value();
            if (!v || !parseEndpoint(*v, &o.host, &o.port))
                return fail(QStringLiteral("--tcp needs [HOST:]PORT with a numeric address and a port 0..65535"));
            tcpGiven = true;
        } else if (name == QLatin1String("--ignore-calibration-writes")) {
            if (!flag())
                return std::nullopt;
            o.config.calibrationWritesIgnored = true;
        } else if (name == QLatin1String("--pty")) {
            if (!flag())
                return std::nullopt;
            o.pty = true;
        } else if (name == QLatin1String("--count")) {
            std::optional<qlonglong> n;
            if (!number(1, 256, &n))
                return std::nullopt;
            o.count = static_cast<int>(*n);
        } else if (name == QLatin1String("--baud")) {
            std::optional<qlonglong> b;
            if (!number(0, 4, &b))
                return std::nullopt;
            o.config.baudIndex = static_cast<int>(*b);
        } else if (name == QLatin1String("--id")) {
            const auto v = value();
            if (!v)
                return fail(QStringLiteral("--id needs a text"));
            id = *v;
        } else if (name == QLatin1String("--fw-version")) {
            if (!number(0, 32767, &fwVersion))
                return std::nullopt;
        } else if (name == QLatin1String("--fw-info-length")) {
            if (!number(0, 4088, &fwLength))
                return std::nullopt;
        } else if (name == QLatin1String("--serial")) {
            if (!number(0, 65535, &serial))
                return std::nullopt;
        } else if (name == QLatin1String("--model")) {
            // Model, variant and family codes accept 0 up to the int32_t maximum, so the casts
            // after the loop keep the values.
            if (!number(0, std::numeric_limits<int32_t>::max(), &model))
                return std::nullopt;
        } else if (name == QLatin1String("--variant")) {
            if (!number(0, std::numeric_limits<int32_t>::max(), &variant))
                return std::nullopt;
        } else if (name == QLatin1String("--family")) {
            if (!number(0, std::numeric_limits<int32_t>::max(), &family))
                return std::nullopt;
        } else if (name == QLatin1String("--pixels")) {
            if (!number(16, 16384, &pixels))
                return std::nullopt;
        } else if (name == QLatin1String("--video-scale")) {
            if (!number(1, 32767, &videoScale))
                return std::nullopt;
        } else if (name == QLatin1String("--eeprom")) {
            const auto v = value();
            if (!v || v->isEmpty())
                return fail(QStringLiteral("--eeprom needs a file name"));
            o.config.eepromPath = *v;
        } else if (name == QLatin1String("--trigger-every")) {
            const auto v = value();
            bool ok = false;
            const double s = v ? v->toDouble(&ok) : 0.0;
            // The test is written as a negation so that NaN, for which both comparisons are false,
            // is refused too.
            if (!ok || !(s >= 0.001 && s <= 86400.0))
                return fail(QStringLiteral("--trigger-every needs seconds 0.001..86400"));
            o.config.triggerEverySeconds = s;
        } else if (name == QLatin1String("--trigger-spoil")) {
            const auto v = value();
            QString why;
            const auto spoil = v ? parseTriggerSpoil(*v, &why) : std::nullopt;
            // With no value the fixed message is used; otherwise parseTriggerSpoil's own reason is
            // reported.
            if (!spoil)
                return fail(v ? why : QStringLiteral("--trigger-spoil needs KIND[=N]@NUMBER"));
            o.config.triggerSpoils.push_back(*spoil);
        } else if (name == QLatin1String("--seed")) {
            std::optional<qlonglong> s;
            // The range covers every uint32_t value, so the cast below cannot change the number.
            if (!number(0, std::numeric_limits<uint32_t>::max(), &s))
                return std::nullopt;
            o.config.seed = static_cast<uint32_t>(*s);
        } else if (name == QLatin1String("--log")) {
            const auto v = value();
            if (!v || v->isEmpty())
                return fail(QStringLiteral("--log needs a file name"));
            o.config.logPath = *v;
        } else if (name == QLatin1String("--fault")) {
            const auto v = value();
            if (!v)
                return fail(QStringLiteral("--fault needs KIND[=ARG]@N or KIND[=ARG]@order=ORDER"));
            QString why;
            const auto f = parseFault(*v, &why);
            if (!f)
                return fail(why);
            o.config.faults.push_back(*f);
        } else {
            // The message quotes the argument as given, including any "=value" part.
            return fail(QStringLiteral("unknown option \"%1\" (see --help)").arg(args[i]));
        }
    }

    // TCP runs when --tcp was given or --pty was not. So "--pty" alone serves only the
    // pseudo-terminal, and no options at all serve only TCP.
    o.tcp = tcpGiven || !o.pty;
    SensorIdentity& idn = o.config.identity;
    // The model table supplies family, pixels, video scale and calibration. The explicit options
    // below then replace single fields of it.
    idn = SensorIdentity::forModel(static_cast<int32_t>(model.value_or(kDefaultModelCode)),
                                   static_cast<int32_t>(variant.value_or(0)));
    if (family)
        idn.familyCode = static_cast<int32_t>(*family);
    // The ranges checked in the loop, 16..16384 and 1..32767, fit int16_t, so these casts keep the
    // values.
    if (pixels)
        idn.pixelCount = static_cast<int16_t>(*pixels);
    if (videoScale)
        idn.videoScale = static_cast<int16_t>(*videoScale);
    if (id)
        idn.firmwareText = id->toStdString();
    if (fwVersion)
        idn.firmwareVersion = static_cast<int16_t>(*fwVersion);
    if (fwLength)
        idn.firmwareInfoLength = static_cast<uint16_t>(*fwLength);
    if (serial)
        idn.serialNumber = static_cast<uint16_t>(*serial);
    // Sensor i gets serial number serial + i, so the last one must still fit 16 bits. Serial 65530
    // with --count 10 would reach 65539 and fails.
    if (idn.serialNumber + o.count - 1 > 65535)
        return fail(
            QStringLiteral("--count %1 from serial number %2 goes beyond 65535").arg(o.count).arg(idn.serialNumber));
    // Port 0 gives each sensor a free port, so only a fixed port is checked. Port 65530 with
    // --count 8 would reach 65537 and fails.
    if (o.tcp && o.port != 0 && o.port + o.count - 1 > 65535)
        return fail(QStringLiteral("--count %1 from port %2 goes beyond 65535").arg(o.count).arg(o.port));
    return o;
}

} // namespace kvox::sim
