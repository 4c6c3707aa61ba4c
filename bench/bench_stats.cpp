// `kvoxdx-cli stats` on large recorded files, beside GNU datamash's count, mean and
// standard deviation of the same column of the same file (`datamash -t, -H count 7 mean 7
// sstdev 7`, column 7 = M-VAL[um]): wall time and peak resident size of each process, for
// an agent CSV of 2,000,000 rows (about 200 MB) and one of about 600 MB. The files are
// written to a temporary folder and deleted at the end. KVOX_STATS_ROWS replaces the two
// sizes by one row count (a quick look).

#include "SimProcess.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/// An agent CSV of `rows` rows (the header and row form of `record --format csv`), the
/// values varying in fixed patterns; false when it could not be written.
bool writeAgentCsv(const QString& path, int64_t rows)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray block = "timestamp_utc,sequence,E-LEFT,E-RIGHT,M-VALUE,TEACH-VALUE,M-VAL[um],UM-VALUE-2,EDGES,"
                       "SIDE-A,SIDE-B,AUX-1,AUX-2,INPUT-STATE,RESERVED,TRIGGER-PIX,PERIOD,DIRT-STATE,"
                       "SENSOR-TOLERANCE\r\n";
    char text[32];
    auto number = [&](int64_t v) {
        block.append(text, std::to_chars(text, text + sizeof text, v).ptr - text);
    };
    for (int64_t i = 0; i < rows; ++i) {
        const int64_t ms = 8 * 3600000 + i * 10; // from 2026-05-01 08:00:00 UTC, 100 samples/s
        const int64_t s = ms / 1000;
        const int64_t day = s / 86400, sod = s % 86400;
        // 2026-05-01 + day (at most a few days: the month has room).
        std::snprintf(text, sizeof text, "2026-05-%02d", static_cast<int>(1 + day));
        block += text;
        std::snprintf(text, sizeof text, "T%02d:%02d:%02d.%03dZ", static_cast<int>(sod / 3600),
                      static_cast<int>(sod / 60 % 60), static_cast<int>(sod % 60), static_cast<int>(ms % 1000));
        block += text;
        block += ',';
        number(i + 1);
        const int64_t pixel = 3000 + (i * 7919) % 211;
        const int64_t um = 28000 + (i * 104729) % 1789;
        const int64_t values[17] = {pixel - 400, pixel + 400, pixel, 3440, um, um, 2, 743, 0, 3262, 0, 1, 0, 0,
                                    1000, 0, 1};
        for (const int64_t v : values) {
            block += ',';
            number(v);
        }
        block += "\r\n";
        if (block.size() > (1 << 20)) {
            if (f.write(block) != block.size())
                return false;
            block.clear();
        }
    }
    return f.write(block) == block.size();
}

struct Run {
    bool ok = false;
    double seconds = 0;
    long peakKb = 0;
    QByteArray out;
};

/// Runs `argv` with its standard output caught, and measures wall time and peak resident
/// size (of that process alone).
Run runMeasured(const std::vector<QByteArray>& args)
{
    Run r;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return r;
    std::vector<char*> argv;
    for (const QByteArray& a : args)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0)
        r.out.append(chunk, n);
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.peakKb = usage.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

/// The value of `key=` in the text output of stats.
QByteArray textValue(const QByteArray& out, const char* key)
{
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith(QByteArray(key) + '='))
            return line.mid(static_cast<qsizetype>(qstrlen(key)) + 1);
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QString datamash = QStandardPaths::findExecutable(QStringLiteral("datamash"));
    const QByteArray cli = kvox::test::binPath(QStringLiteral("kvoxdx-cli")).toLocal8Bit();
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::printf("no temporary folder\n");
        return 1;
    }
    std::vector<int64_t> sizes = {2000000, 6000000};
    if (const char* rows = std::getenv("KVOX_STATS_ROWS"))
        sizes = {std::atoll(rows)};
    std::printf("stats against datamash -t, -H count 7 mean 7 sstdev 7 (M-VAL[um]), medians of 3 runs%s\n",
                datamash.isEmpty() ? " (datamash is not installed: stats alone)" : "");
    for (const int64_t rows : sizes) {
        const QString path = dir.filePath(QStringLiteral("agent-%1.csv").arg(rows));
        if (!writeAgentCsv(path, rows)) {
            std::printf("cannot write %s\n", qPrintable(path));
            return 1;
        }
        const double mb = static_cast<double>(QFile(path).size()) / 1e6;
        const QByteArray file = path.toLocal8Bit();
        std::vector<double> ours, theirs;
        long oursKb = 0, theirsKb = 0;
        Run last;
        // Each program in turn, so that both see the same load.
        for (int i = 0; i < 3; ++i) {
            last = runMeasured({cli, "stats", file});
            if (!last.ok) {
                std::printf("kvoxdx-cli stats failed on %s\n", file.constData());
                return 1;
            }
            ours.push_back(last.seconds);
            oursKb = std::max(oursKb, last.peakKb);
            if (datamash.isEmpty())
                continue;
            const Run d = runMeasured({"sh", "-c",
                                       QByteArray("exec \"") + datamash.toLocal8Bit() +
                                           "\" -t, -H count 7 mean 7 sstdev 7 < \"" + file + "\""});
            if (!d.ok) {
                std::printf("datamash failed on %s\n", file.constData());
                return 1;
            }
            theirs.push_back(d.seconds);
            theirsKb = std::max(theirsKb, d.peakKb);
        }
        std::printf("%lld rows, %.0f MB: stats n=%s mean=%s stddev=%s\n", static_cast<long long>(rows), mb,
                    textValue(last.out, "n").constData(), textValue(last.out, "mean").constData(),
                    textValue(last.out, "stddev").constData());
        std::printf("    kvoxdx-cli stats: %6.2f s, peak resident %6.1f MB\n", median(ours), static_cast<double>(oursKb) / 1024.0);
        if (!theirs.empty())
            std::printf("    datamash:         %6.2f s, peak resident %6.1f MB; stats takes %.2f of its time "
                        "(target <= 1.00)\n",
                        median(theirs), static_cast<double>(theirsKb) / 1024.0, median(ours) / median(theirs));
        QFile::remove(path);
    }
    return 0;
}
