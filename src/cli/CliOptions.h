#pragma once
// Command line of `kvoxdx-cli`: what it accepts and how it is parsed.
//
//   kvoxdx-cli (--tcp HOST[:PORT] | --device PATH | --com N) [--baud INDEX] [--verbose]
//              [--format text|csv|jsonl] COMMAND [ARGS]
//   kvoxdx-cli [--tcp HOST[:PORT] | --device PATH | --com N] [--format F] scan
//   kvoxdx-cli [--format F] stats FILE [--column NAME] [--lsl X] [--usl Y] [--subgroup N]
//
// Exactly one transport is required, except for `scan`, where it is optional and --baud
// is refused (scan tries every baud-rate index itself), and `stats`, which reads a file
// and takes none. --tcp takes a host name or address with an optional port (default
// 5000; IPv6 addresses with a port go in brackets, "[::1]:5000"); --device a serial device path; --com a serial port
// number 1..256
// (/dev/ttyS<N-1> on Linux). --baud is the baud-rate index 0..4 (9600 .. 115200,
// default 4). Options may also be written --name=value. Global options may stand
// before or after the command; the command's own options follow the command.
//
// Numbers are plain decimal digits; ORDER and PARAM of `raw` may also be 0x-hex; the
// offset of calib-write may carry a minus sign and its slope is a real number with a
// decimal point (never a comma, whatever the locale).
// Anything out of range, unknown or missing is a usage error (exit status 2).

#include "OutputFormat.h"
#include "RecordOptions.h"
#include "StatsOptions.h"
#include "StreamOptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace kvox::cli {

/// Exit statuses of the tool.
enum ExitStatus : int {
    kExitOk = 0,     ///< the command's exchanges succeeded
    kExitFailed = 1, ///< opening the line or an exchange failed (StatusText on stderr)
    kExitUsage = 2,  ///< the command line was wrong (usage line on stderr)
};

enum class Transport { None, Tcp, Device, Com };

enum class Command {
    None,
    Echo,
    Firmware,
    HwInfo,
    Measure,
    Video,
    GetParams,
    Teach,
    Reset,
    Raw,
    CalibRead,
    CalibWrite,
    Calibrate2pt,
    HwInfoFile,
    Scan,
    Stream,
    Record,
    Stats,
};

inline constexpr uint16_t kDefaultTcpPort = 5000;
inline constexpr uint16_t kDefaultBaudIndex = 4;
inline constexpr int kMaxMeasureCount = 1000000;
/// Largest data area a request can carry (4096-byte frame buffer less the header).
inline constexpr int kMaxRawData = 4088;

struct Options {
    Transport transport = Transport::None;
    QString host;                       ///< --tcp
    uint16_t tcpPort = kDefaultTcpPort; ///< --tcp HOST:PORT
    QString device;                     ///< --device
    uint16_t comPort = 0;               ///< --com, 1..256
    uint16_t baudIndex = kDefaultBaudIndex;
    bool verbose = false;         ///< status and log texts to stderr as they appear
    Format format = Format::Text; ///< --format

    Command command = Command::None;
    int count = 1;           ///< measure --count, 1..kMaxMeasureCount
    bool threshold = false;  ///< video --threshold
    bool eeprom = false;     ///< get-params --eeprom
    uint8_t rawOrder = 0;    ///< raw ORDER, 0..255
    uint16_t rawParam = 0;   ///< raw PARAM, 0..65535
    QByteArray rawData;      ///< raw HEXDATA, at most kMaxRawData bytes
    double calibSlope = 0.0; ///< calib-write --slope, micrometres per pixel (|S| < 131072)
    int32_t calibOffset = 0; ///< calib-write --offset, micrometres
    bool yes = false;        ///< calib-write --yes: write without asking
    QString path;            ///< hwinfo-file PATH
    StreamOptions stream;    ///< stream (StreamOptions.h)
    RecordOptions record;    ///< record's options
    StatsOptions stats;      ///< stats, and measure --stats (CliStats.h)
};

struct ParseResult {
    enum class Kind { Run, Help, Version, Error };
    Kind kind = Kind::Error;
    Options options; ///< valid when kind is Run
    QString error;   ///< one line, when kind is Error
};

/// Parses the arguments that follow the program name.
ParseResult parseArguments(const QStringList& arguments);

/// The one-line usage text (no trailing line break).
QString usageLine();
/// The full help text for --help (ends with a line break).
QString helpText();

/// Parses a number of plain decimal digits (or, with `allowHex`, "0x" and hex digits)
/// within min..max. Signs, blanks and empty text are refused.
bool parseNumber(const QString& text, int64_t min, int64_t max, bool allowHex, int64_t& value);

/// Parses a real number: optional sign, digits and a decimal point (never a comma, no
/// exponent, nothing not finite), whatever the locale.
bool parseReal(const QString& text, double& value);

/// Parses an even number of hex digits (either case, no separators) into bytes.
bool parseHexData(const QString& text, QByteArray& bytes);

/// Splits HOST[:PORT] ("[v6]:PORT" for IPv6; a bare IPv6 address has no port).
bool parseHostPort(const QString& text, QString& host, uint16_t& port);

} // namespace kvox::cli
