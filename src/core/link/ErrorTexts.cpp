// The texts of the error codes of opening the serial port (-1 ... -99) and of the TCP
// connection (-1 ... -20), as the status line shows them: tables of their own. The link
// (Link.cpp) maps its failures to these codes.

#include "link/ErrorTexts.h"
#include "link/Link.h"

namespace kvox::link {

namespace {

// clang-format off
struct CodeText {
    int code;
    const char* text;
};

constexpr CodeText kSerialOpenTexts[] = {
    {-1, "Unknown system error"}, {-2, "Invalid port number"}, {-3, "Port is not open"},
    {-4, "Unknown I/0 error"},    {-6, "No serial port found"}, {-7, "Cannot open port"},
    {-13, "Invalid parameter"},   {-99, "Timeout"},
};

constexpr CodeText kTcpConnectTexts[] = {
    {-1, "UnableToRegisterService"},  {-2, "UnableToEstablishConnection"},
    {-3, "ExistingServer"},           {-4, "FailedToConnect"},
    {-5, "ServerNotRegistered"},      {-6, "TooManyConversations"},
    {-7, "ReadFailed"},               {-8, "WriteFailed"},
    {-9, "InvalidParameter"},         {-10, "OutOfMemory"},
    {-11, "TimeOutError"},            {-12, "NoConnectionEstablished"},
    {-13, "GeneralIOErr"},            {-14, "ConnectionClosed"},
    {-15, "UnableToLoadWinsockDLL"},  {-16, "IncorrectWinsockDLLVersion"},
    {-17, "NetworkSubsystemNotReady"}, {-18, "ConnectionsStillOpen"},
    {-19, "DisconnectPending"},       {-20, "InfoNotAvailable"},
};

template <std::size_t N>
QString textForCode(const CodeText (&table)[N], int code, const char* fallback)
{
    for (const auto& e : table)
        if (e.code == code)
            return QString::fromLatin1(e.text);
    return QString::fromLatin1(fallback);
}
// clang-format on

} // namespace

QString serialOpenErrorText(int code)
{
    return textForCode(kSerialOpenTexts, code, "RS-232 error!");
}
QString tcpConnectErrorText(int code)
{
    return textForCode(kTcpConnectTexts, code, "Connection to server failed");
}

} // namespace kvox::link
