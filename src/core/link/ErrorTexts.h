#pragma once
// The texts of the link's error codes, as the status line shows them (ErrorTexts.cpp holds
// the tables; the serial port's texts are declared with the link, `serialOpenErrorText` in
// Link.h).

#include <QString>

namespace kvox::link {

/// Text of a TCP connection error code (-1 ... -20); "Connection to server failed" for any
/// other code.
QString tcpConnectErrorText(int code);

} // namespace kvox::link
