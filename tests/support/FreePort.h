#pragma once
// A loopback TCP port on which nothing listens: one the system has just handed out for a
// listening socket that is closed again. (No fixed port is assumed to be closed: other
// test runs and programs on the machine use ports too.)

#include <QHostAddress>
#include <QTcpServer>

namespace kvox::test {

inline quint16 releasedTcpPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace kvox::test
