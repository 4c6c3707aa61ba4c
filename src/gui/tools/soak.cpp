// kvoxdx-soak MINUTES: a long run of the program as a plant uses it. Starts the sensor
// simulator (`kvoxdx-sim --tcp 127.0.0.1:0 --baud 4`, so frames come at the real
// 115200 bit/s rate) as a separate process, builds the main window connected to it and
// keeps RUN going with the whole display for MINUTES minutes. Every minute it prints
// the program's resident size, the frames shown, the failed passes and the CPU share of
// that minute; at the end the same for the whole run and the growth of the resident size
// to the last minute from minute 10 (the start-up's caches are filled by then) or, in runs
// of ten minutes or less, from the first minute (from the start in a one-minute run).
//
// A RUN that ends on a failed exchange counts as a failure; the connection is made
// again and RUN restarted. The simulator is found beside this program's folder or in
// KVOX_BIN_DIR. Settings go to a temporary folder, so the user's own file is not
// touched. `./kvox soak` runs it on the offscreen platform unless a display is chosen.
// --pixmap-cache-kb KB replaces the program's limit of Qt's pixmap cache (Qt's own default
// is 10240), to compare the resident size with and without it.

#include "app/CommandLine.h"
#include "app/Session.h"
#include "gui/measure/TransferLoops.h"
#include "gui/popups/ScriptedPopups.h"
#include "gui/shell/MainController.h"
#include "gui/window/MainWindow.h"
#include "link/Link.h"
#include "util/ProcessStats.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPixmapCache>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

QString simulatorPath()
{
    const QString fromEnv = qEnvironmentVariable("KVOX_BIN_DIR");
    const QStringList candidates = {
        fromEnv.isEmpty() ? QString() : QDir(fromEnv).filePath(QStringLiteral("kvoxdx-sim")),
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../kvoxdx-sim")),
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kvoxdx-sim")),
    };
    for (const QString& c : candidates)
        if (!c.isEmpty() && QFileInfo(c).isExecutable())
            return QFileInfo(c).absoluteFilePath();
    return {};
}

/// Starts the simulator and returns its TCP port, 0 on failure.
quint16 startSimulator(QProcess& sim, const QString& path)
{
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(path,
              {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--baud"), QStringLiteral("4")});
    if (!sim.waitForStarted(10000))
        return 0;
    quint16 port = 0;
    QByteArray output;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000 && sim.state() == QProcess::Running) {
        sim.waitForReadyRead(500);
        output += sim.readAll();
        for (const QByteArray& line : output.split('\n')) {
            if (line.startsWith("tcp "))
                port = static_cast<quint16>(line.mid(line.lastIndexOf(':') + 1).trimmed().toUInt());
            if (line.trimmed() == "ready")
                return port;
        }
    }
    std::fprintf(stderr, "kvoxdx-soak: the simulator did not start:\n%s\n", output.constData());
    return 0;
}

struct Sample {
    double rssMb = 0;
    uint64_t frames = 0;
    int failures = 0;
    double cpu = 0;
    double wall = 0;
};

} // namespace

int main(int argc, char** argv)
{
    using namespace kvox;
    link::preferLeanEventDispatcher();
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    bool ok = args.size() == 2 || (args.size() == 4 && args[2] == QStringLiteral("--pixmap-cache-kb"));
    const int minutes = ok ? args[1].toInt(&ok) : 0;
    int cacheKb = -1;
    if (ok && args.size() == 4)
        cacheKb = args[3].toInt(&ok);
    if (!ok || minutes < 1) {
        std::fputs("usage: kvoxdx-soak MINUTES [--pixmap-cache-kb KB]   (MINUTES >= 1; KB overrides the\n"
                   "       program's pixmap cache limit, to compare)\n",
                   stderr);
        return 2;
    }

    QTemporaryDir home;
    qputenv("KVOXDX_HOME", home.path().toLocal8Bit());

    const QString simPath = simulatorPath();
    if (simPath.isEmpty()) {
        std::fputs("kvoxdx-soak: kvoxdx-sim not found (set KVOX_BIN_DIR)\n", stderr);
        return 1;
    }
    QProcess sim;
    const quint16 port = startSimulator(sim, simPath);
    if (port == 0)
        return 1;

    app::Session session;
    gui::MainWindow window;
    gui::ScriptedPopups popups;
    gui::MainController controller(session, window, popups);
    const int accepted =
        controller.startup(app::ParseCommandLine({QStringLiteral("I=127.0.0.1"), QStringLiteral("P=%1").arg(port)}));
    if (accepted != 1) {
        std::fprintf(stderr, "kvoxdx-soak: the simulated sensor was not accepted: %s\n",
                     qPrintable(session.link.state().StatusText.text()));
        return 1;
    }

    if (cacheKb >= 0)
        QPixmapCache::setCacheLimit(cacheKb);
    gui::TransferLoops& transfer = controller.transfer();
    QElapsedTimer clock;
    clock.start();
    int failures = 0;
    bool finished = false;
    std::vector<Sample> samples;
    const double cpuStart = util::cpuSeconds();
    samples.push_back({util::residentMb(), 0, 0, 0, 0});
    std::printf("kvoxdx-soak: %d min of RUN against the simulator (115200 bit/s timing), platform %s, "
                "pixmap cache %d kB\n",
                minutes, qPrintable(QGuiApplication::platformName()), QPixmapCache::cacheLimit());
    std::printf("minute  rss_MB  frames_total  frames/s  failures  cpu_%%\n");
    std::fflush(stdout);

    QTimer minute;
    minute.setTimerType(Qt::PreciseTimer);
    minute.setInterval(60000);
    QObject::connect(&minute, &QTimer::timeout, [&] {
        const Sample last = samples.back();
        Sample s{util::residentMb(), transfer.framesShown(), failures, util::cpuSeconds() - cpuStart,
                 static_cast<double>(clock.elapsed()) / 1000.0};
        samples.push_back(s);
        const double wall = s.wall - last.wall;
        std::printf("%6zu  %6.1f  %12llu  %8.1f  %8d  %5.1f\n", samples.size() - 1, s.rssMb,
                    static_cast<unsigned long long>(s.frames), static_cast<double>(s.frames - last.frames) / wall,
                    s.failures, 100.0 * (s.cpu - last.cpu) / wall);
        std::fflush(stdout);
        if (static_cast<int>(samples.size()) - 1 >= minutes) {
            finished = true;
            minute.stop();
            transfer.stopCommit();
        }
    });
    minute.start();

    while (!finished) {
        transfer.RunTransfer();
        if (finished)
            break;
        // The loop ended on a failed exchange: count it, connect again, go on.
        ++failures;
        std::printf("failure %d after %.0f s: %s\n", failures, static_cast<double>(clock.elapsed()) / 1000.0,
                    qPrintable(session.link.state().StatusText.text().trimmed()));
        std::fflush(stdout);
        session.link.delayWithEvents(1000);
        auto& st = session.link.state();
        st.StopRequest = 0;
        session.TransferState() = 1;
        st.TcpConnected = session.link.ConnectTcp();
    }

    const Sample& first = samples[1];
    const Sample& last = samples.back();
    const std::size_t lastMinute = samples.size() - 1;
    const std::size_t fromMinute = lastMinute > 10 ? 10 : lastMinute > 1 ? 1 : 0;
    const Sample& from = samples[fromMinute];
    std::printf("summary: %d min, frames %llu (%.1f/s), failures %d, cpu %.1f %% of a core\n", minutes,
                static_cast<unsigned long long>(last.frames), static_cast<double>(last.frames) / last.wall,
                last.failures, 100.0 * last.cpu / last.wall);
    std::printf("summary: rss minute 1 %.1f MB, minute %zu %.1f MB, growth from minute %zu to minute %zu %+.2f MB\n",
                first.rssMb, lastMinute, last.rssMb, fromMinute, lastMinute, last.rssMb - from.rssMb);
    std::fflush(stdout);

    controller.closeSequence();
    controller.finishConnection();
    sim.terminate();
    if (!sim.waitForFinished(5000))
        sim.kill();
    return last.failures == 0 ? 0 : 1;
}
