/*
 * Builds the Prometheus text of the process series. `statFields` splits /proc/self/stat after the
 * command name, `bootTimeSeconds` reads the boot time from /proc/stat, and `series` appends one
 * figure with its HELP, TYPE and value lines. A source that cannot be read leaves its series out.
 */
#include "agent/ProcessMetrics.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <optional>
#include <sys/resource.h>
#include <unistd.h>

namespace kvox::agent {

namespace {

QByteArray readProc(const char* path)
{
    // /proc files report a size of 0: read until the end.
    QFile f(QString::fromLatin1(path));
    return f.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ? f.readAll() : QByteArray();
}

/// The fields of /proc/self/stat after the command name (field 3, the state, is index 0).
QList<QByteArray> statFields()
{
    const QByteArray stat = readProc("/proc/self/stat");
    // The command name is in parentheses and may itself hold spaces or ')', so the split starts
    // after the last ')'. Skipping two bytes passes the ')' and the space after it: "12 (a b) S 1
    // ..." gives "S" at index 0.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    return stat.mid(close + 2).trimmed().split(' ');
}

std::optional<double> bootTimeSeconds()
{
    // The line reads "btime N", with N seconds since the epoch; mid(6) skips "btime ".
    for (const QByteArray& line : readProc("/proc/stat").split('\n'))
        if (line.startsWith("btime "))
            return line.mid(6).trimmed().toDouble();
    return std::nullopt;
}

void series(QByteArray& out, const char* name, const char* type, const char* help, double value)
{
    out += QByteArray("# HELP ") + name + ' ' + help + '\n';
    out += QByteArray("# TYPE ") + name + ' ' + type + '\n';
    // Fifteen significant digits keep byte counts exact, where the default of six would round them
    // into an exponent.
    out += QByteArray(name) + ' ' + QByteArray::number(value, 'g', 15) + '\n';
}

} // namespace

QByteArray processMetricsText()
{
    QByteArray out;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
    const QList<QByteArray> f = statFields();
    // Fields (counted from 3): 14 utime, 15 stime, 22 starttime, 23 vsize, 24 rss.
    if (f.size() > 21 && ticks > 0) {
        series(out, "process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.",
               (f[11].toDouble() + f[12].toDouble()) / ticks);
        series(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.", f[20].toDouble());
        // rss counts pages: 1000 pages of 4096 bytes give 4096000 bytes.
        series(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
               f[21].toDouble() * page);
        if (const auto boot = bootTimeSeconds())
            series(out, "process_start_time_seconds", "gauge",
                   "Start time of the process since unix epoch in seconds.", *boot + f[19].toDouble() / ticks);
    }
    const QDir fds(QStringLiteral("/proc/self/fd"));
    if (fds.exists()) {
        // The listing itself holds one descriptor while it reads.
        const auto open = fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size() - 1;
        series(out, "process_open_fds", "gauge", "Number of open file descriptors.", static_cast<double>(open));
    }
    rlimit lim{};
    // An unlimited limit is left out rather than written as a huge number.
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        series(out, "process_max_fds", "gauge", "Maximum number of open file descriptors.",
               static_cast<double>(lim.rlim_cur));
    return out;
}

} // namespace kvox::agent
