// Windows form of util/Sockets.h: Winsock.
#include "util/Sockets.h"

#include <winsock2.h>

namespace kvox::util {

qintptr listenOnLoopback(uint16_t& port)
{
    // Winsock has no close-on-exec flag. INVALID_SOCKET rather than a negative value marks
    // failure.
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return -1;
    // The zeroed address leaves the port at 0, so bind takes a port the system picks. getsockname
    // then fills in the actual port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // If bind, listen or getsockname fails, the socket is closed with closesocket and -1 returned.
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(s, 1) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::closesocket(s);
        return -1;
    }
    port = ntohs(address.sin_port);
    // The SOCKET handle is carried as qintptr so that both platforms share one signature.
    return static_cast<qintptr>(s);
}

void closeSocket(qintptr socket)
{
    ::closesocket(static_cast<SOCKET>(socket));
}

SocketReady waitSocket(qintptr socket, bool wantWrite, int timeoutMs)
{
    WSAPOLLFD p{};
    p.fd = static_cast<SOCKET>(socket);
    // WSAPoll takes POLLRDNORM and POLLWRNORM for plain data reads and writes.
    p.events = static_cast<short>(POLLRDNORM | (wantWrite ? POLLWRNORM : 0));
    SocketReady r;
    // Only SOCKET_ERROR is a failure. A timeout returns 0 and leaves readable and writable false.
    if (::WSAPoll(&p, 1, timeoutMs) == SOCKET_ERROR) {
        r.failed = true;
        return r;
    }
    // Hangup and error count as readable, as in the Unix form, so the caller's read reports them.
    r.readable = (p.revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
    r.writable = (p.revents & POLLWRNORM) != 0;
    return r;
}

} // namespace kvox::util
