#pragma once
// The few plain socket calls the program makes beside Qt's, on sockets that a C library
// (libmosquitto) owns. One implementation per platform: Sockets_unix.cpp (poll),
// Sockets_win.cpp (Winsock, WSAPoll; the library has started Winsock).

#include <QtGlobal>
#include <cstdint>

namespace kvox::util {

/// A TCP socket listening on 127.0.0.1 at a port the system picks (`port` gets it), with
/// a backlog of one, that nobody accepts on; -1 on failure. Close it with `closeSocket`.
qintptr listenOnLoopback(uint16_t& port);
void closeSocket(qintptr socket);

struct SocketReady {
    bool failed = false;   ///< the wait itself failed
    bool readable = false; ///< data, the peer's close or an error waits to be read
    bool writable = false; ///< only when asked for
};
/// Waits at most `timeoutMs` until `socket` is readable, or writable when `wantWrite`.
SocketReady waitSocket(qintptr socket, bool wantWrite, int timeoutMs);

} // namespace kvox::util
