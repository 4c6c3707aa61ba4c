// Unix form of util/Sockets.h.
#include "util/Sockets.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvox::util {

qintptr listenOnLoopback(uint16_t& port)
{
    // SOCK_CLOEXEC keeps the descriptor out of programs started with exec.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    // The zeroed address leaves the port at 0, so bind takes a free port that the system picks.
    // getsockname then reads that port back into the same struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // If any of the three calls fails, the socket is closed and -1 returned, so the caller never
    // holds a half-prepared socket.
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(s, 1) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(s);
        return -1;
    }
    port = ntohs(address.sin_port);
    return s;
}

void closeSocket(qintptr socket)
{
    ::close(static_cast<int>(socket));
}

SocketReady waitSocket(qintptr socket, bool wantWrite, int timeoutMs)
{
    pollfd p{static_cast<int>(socket), static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
    SocketReady r;
    if (::poll(&p, 1, timeoutMs) < 0) {
        r.failed = true;
        return r;
    }
    // POLLHUP and POLLERR count as readable because a read then reports the close or the error. A
    // timeout leaves readable and writable false with failed false.
    r.readable = (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    r.writable = (p.revents & POLLOUT) != 0;
    return r;
}

} // namespace kvox::util
