// Unix form of StdTerminal's input: poll and read on standard input, SIGINT.
#include "CliTerminal.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace kvox::cli {

namespace {

// Set by the signal handler and read by interrupted(). volatile sig_atomic_t keeps the write from
// the handler well defined.
volatile std::sig_atomic_t g_interrupted = 0;
// The SIGINT handling in place before, which the destructor restores.
struct sigaction g_previous {};

void onInterrupt(int)
{
    g_interrupted = 1;
}

} // namespace

StdTerminal::StdTerminal()
{
    // Cleared so that a Ctrl+C caught by an earlier terminal does not carry over.
    g_interrupted = 0;
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no restart: a blocked read returns at once
    sigaction(SIGINT, &sa, &g_previous);
}

StdTerminal::~StdTerminal()
{
    sigaction(SIGINT, &g_previous, nullptr);
}

bool StdTerminal::canConfirm() const
{
    return isatty(STDIN_FILENO) == 1;
}

bool StdTerminal::interrupted() const
{
    return g_interrupted != 0;
}

bool StdTerminal::fill(int timeoutMs)
{
    if (m_eof)
        return false;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int n = poll(&p, 1, timeoutMs);
    // A timeout or a failed poll still reports the input as open, and readLine then checks
    // interrupted().
    if (n <= 0)
        return true;
    char chunk[256];
    const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
    if (got > 0) {
        m_buffer.append(chunk, got);
    } else if (got == 0 || errno != EINTR) {
        m_eof = true;
        return false;
    }
    return true;
}

} // namespace kvox::cli
