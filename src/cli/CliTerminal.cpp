#include "CliTerminal.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace kvox::cli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
struct sigaction g_previous {};

void onInterrupt(int)
{
    g_interrupted = 1;
}

constexpr int kPollMs = 100;

} // namespace

StdTerminal::StdTerminal()
{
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

std::optional<QString> StdTerminal::readLine()
{
    while (!m_buffer.contains('\n')) {
        if (interrupted())
            return std::nullopt;
        if (!fill(kPollMs)) {
            if (m_buffer.isEmpty())
                return std::nullopt;
            break; // the last line without a line break
        }
    }
    qsizetype end = m_buffer.indexOf('\n');
    if (end < 0)
        end = m_buffer.size();
    QString line = QString::fromLocal8Bit(m_buffer.left(end));
    m_buffer.remove(0, end + 1);
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

bool StdTerminal::lineWaiting()
{
    fill(0);
    return m_buffer.contains('\n') || m_eof;
}

} // namespace kvox::cli
