/*
 * Turns the program's arguments into a CommandLine and applies it to the link's working values.
 * ParseCommandLine walks the arguments once, in order, checking the "--" options before the
 * single-letter rule. It fills each optional field only with a value it accepts, and lists one
 * problem line per argument it cannot fully take. applyCommandLine then copies every filled field
 * onto a LinkState and leaves unset ones alone. commandLineUsage builds the text printed for
 * --help.
 */
#include "app/CommandLine.h"

#include "link/LinkState.h"

namespace kvox::app {

namespace {

/// A whole decimal number (optional leading blanks), or nothing.
std::optional<int32_t> wholeNumber(const QString& text)
{
    // Blanks are trimmed at both ends. At most 9 digits keeps the value below 10^9, so int32_t
    // cannot overflow; signs such as "+5" or "-1" are refused.
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 9)
        return std::nullopt;
    int32_t value = 0;
    for (QChar c : t) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

} // namespace

CommandLine ParseCommandLine(const QStringList& arguments)
{
    CommandLine cl;
    cl.anyArgument = !arguments.isEmpty();
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            cl.help = true;
            continue;
        }
        if (arg == QLatin1String("--run")) {
            cl.run = true;
            continue;
        }
        if (arg == QLatin1String("--video")) {
            cl.video = true;
            continue;
        }
        // "--device=" is 9 characters, hence mid(9). A bare "--device" as the last argument
        // records a problem and consumes nothing.
        if (arg == QLatin1String("--device") || arg.startsWith(QLatin1String("--device="))) {
            QString path;
            if (arg == QLatin1String("--device")) {
                if (i + 1 >= arguments.size()) {
                    cl.problems << QStringLiteral("--device needs a path");
                    continue;
                }
                path = arguments[++i];
            } else {
                path = arg.mid(9);
            }
            // A refused path changes neither ComDevice nor the transport.
            if (path.isEmpty() || path.size() > 259) {
                cl.problems << QStringLiteral("--device: unusable path");
                continue;
            }
            cl.ComDevice = path;
            cl.CommType = link::kCommRs232;
            continue;
        }
        // An unknown "--" option sets code to -1 rather than adding to it.
        if (arg.startsWith(QLatin1String("--"))) {
            cl.code = -1;
            cl.problems << QStringLiteral("unknown option %1 ignored").arg(arg);
            continue;
        }

        const QChar letter = arg.isEmpty() ? QChar() : arg[0].toUpper();
        const QString value = arg.mid(2);
        if (letter == u'I') {
            // Codes add up: "I=a P=5000" gives 3. After a -1, later options add to it, so "x I=a"
            // gives 0.
            cl.code += 1;
            // The transport is chosen even when the value is refused.
            cl.CommType = link::kCommTcp;
            if (value.size() > kMaxIpArgument || value.isEmpty())
                cl.problems
                    << QStringLiteral("%1: address not taken (1 to %2 characters)").arg(arg).arg(kMaxIpArgument);
            else
                cl.IpAddress = value;
        } else if (letter == u'P') {
            cl.code += 2;
            cl.CommType = link::kCommTcp;
            if (value.size() > kMaxShortArgument || value.isEmpty()) {
                cl.problems
                    << QStringLiteral("%1: port not taken (1 to %2 characters)").arg(arg).arg(kMaxShortArgument);
            } else {
                cl.TcpPortText = value;
                // The text is kept even when its number is out of range. "P=0" keeps TcpPortText
                // "0", leaves TcpPort unset and lists a problem.
                const auto n = link::leadingDecimal(value);
                if (n >= 1 && n <= 65535)
                    cl.TcpPort = n;
                else
                    cl.problems << QStringLiteral("%1: no port number 1..65535").arg(arg);
            }
        } else if (letter == u'B') {
            cl.code += 3;
            cl.CommType = link::kCommRs232;
            const auto n = value.size() <= kMaxShortArgument ? wholeNumber(value) : std::nullopt;
            if (n && *n >= 0 && *n <= 4)
                cl.BaudRate = static_cast<uint16_t>(*n);
            else
                cl.problems << QStringLiteral("%1: baud-rate index must be 0..4").arg(arg);
        } else if (letter == u'C') {
            cl.code += 4;
            cl.CommType = link::kCommRs232;
            const auto n = value.size() <= kMaxShortArgument ? wholeNumber(value) : std::nullopt;
            // Accepts 1..256 here, while readSettings takes 1..255 from the file.
            if (n && *n >= 1 && *n <= 256)
                cl.ComPort = static_cast<uint16_t>(*n);
            else
                cl.problems << QStringLiteral("%1: COM port must be 1..256").arg(arg);
        } else {
            cl.code = -1;
            cl.problems << QStringLiteral("argument %1 ignored").arg(arg);
        }
    }
    return cl;
}

void applyCommandLine(const CommandLine& cl, link::LinkState& link)
{
    if (cl.IpAddress)
        link.IpAddress = *cl.IpAddress;
    if (cl.TcpPortText)
        link.TcpPortText = *cl.TcpPortText;
    if (cl.TcpPort)
        link.TcpPort = *cl.TcpPort;
    if (cl.BaudRate)
        link.BaudRate = *cl.BaudRate;
    // A port number clears any device path. ComDevice is applied after it, so when both options
    // were given the path wins.
    if (cl.ComPort) {
        link.ComPort = *cl.ComPort;
        link.ComDevice.clear(); // a port chosen by number replaces a device path
    }
    if (cl.ComDevice)
        link.ComDevice = *cl.ComDevice;
    if (cl.CommType)
        link.CommType = *cl.CommType;
}

QString commandLineUsage()
{
    // KVOX_VERSION is joined to the literal at compile time; %1 and %2 receive the platform's
    // device naming for NUMBER and an example device.
    return QStringLiteral(
        "usage: kvoxdx [OPTION]...\n"
        "K-VOX-DX control program " KVOX_VERSION ": connects to the sensor, identifies it and shows its data.\n"
        "\n"
        "Sensor options (the second character of each is skipped, e.g. I=ADDRESS):\n"
        "  I=ADDRESS      connect over TCP/IP to ADDRESS\n"
        "  P=PORT         TCP port (default 5000)\n"
        "  B=INDEX        RS-232 baud-rate index: 0 9600, 1 19200, 2 38400, 3 57600, 4 115200\n"
        "  C=NUMBER       RS-232 port number 1..256 (%1)\n"
        "  --device PATH  RS-232 over the serial device PATH (e.g. %2)\n"
        "Program options:\n"
        "  --run          start the continuous transfer (RUN) once the sensor is accepted\n"
        "  --video        start the video transfer (VIDEO) once the sensor is accepted\n"
        "  --help         show this text\n"
        "  --version      show the version\n"
        "Options override the settings file DX-Zudar.ini; KVOXDX_HOME chooses its folder.\n")
        .arg(link::serialDeviceNaming(QStringLiteral("NUMBER")), link::serialDeviceExample());
}

} // namespace kvox::app
