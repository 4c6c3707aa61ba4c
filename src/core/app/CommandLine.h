#pragma once
// The program's command line.
//
// Sensor options (each argument examined by its first character, the second character
// skipped whatever it is, the rest is the value), applied after the settings file so
// that they override it; when several set the transport, the last one wins:
//   I<x>ADDRESS   TCP address (at most 71 characters)          -> CommType 1, code 1
//   P<x>PORT      TCP port text (at most 15 characters)        -> CommType 1, code 2
//   B<x>INDEX     baud-rate index 0..4                         -> CommType 0, code 3
//   C<x>NUMBER    COM port number 1..256                       -> CommType 0, code 4
// for example "I=192.168.0.10 P=5000" or "C=3 B=4". Letters may be lower case.
//
// Program options (our additions, recognised before the letter rule):
//   --help, -h        print the usage text and end
//   --device PATH     serial device by path (also --device=PATH)  -> CommType 0
//   --run             start the RUN loop after a start-up that accepted the sensor
//   --video           start the VIDEO loop instead
//
// `code` is the sum of the option codes of the letter options; an argument whose first
// character is none of them (or an unknown "--" option) makes it -1 at that point, and
// later options add to -1. Values that do not fit (too long, not a number, out of range)
// are not taken: the option still chooses the transport and counts, the setting keeps
// its value, and the reason is listed in `problems`.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace kvox::link {
struct LinkState;
}

namespace kvox::app {

inline constexpr qsizetype kMaxIpArgument = 71;
inline constexpr qsizetype kMaxShortArgument = 15;

struct CommandLine {
    int code = 0;                  ///< ParseCommandLine's result
    bool anyArgument = false;      ///< at least one argument (the transport ring then follows)
    bool help = false;
    bool run = false;
    bool video = false;
    std::optional<uint16_t> CommType;   ///< final transport set by the options
    std::optional<QString> IpAddress;
    std::optional<QString> TcpPortText;
    std::optional<int32_t> TcpPort;     ///< number at the start of the port text, 1..65535
    std::optional<uint16_t> BaudRate;
    std::optional<uint16_t> ComPort;
    std::optional<QString> ComDevice;
    QStringList problems;          ///< one line per argument not (fully) taken
};

/// Parses the arguments after the program name.
CommandLine ParseCommandLine(const QStringList& arguments);

/// Applies the parsed options to the link's working values.
void applyCommandLine(const CommandLine& options, link::LinkState& link);

/// The usage text printed by --help.
QString commandLineUsage();

} // namespace kvox::app
