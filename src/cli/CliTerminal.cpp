// The line handling of StdTerminal, the same on every platform; reading standard input and
// catching Ctrl+C are in CliTerminal_unix.cpp and CliTerminal_win.cpp.
#include "CliTerminal.h"

#include <QByteArray>

namespace kvox::cli {

namespace {
constexpr int kPollMs = 100;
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
