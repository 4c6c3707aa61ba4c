// kvoxdx-sim: a simulated K-VOX-DX sensor on TCP and/or a pseudo-terminal.
// Exit status 0 after SIGTERM/SIGINT, 2 for bad options or an endpoint that cannot be opened.

#include "SimOptions.h"
#include "Simulator.h"
#include "util/StopSignal.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

void printLine(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int failWith(const QString& text)
{
    std::fprintf(stderr, "kvoxdx-sim: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
#ifdef Q_OS_LINUX
    // Paced replies wake on sub-millisecond timers: ask for the finest timer slack.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    QString error;
    const auto options = kvox::sim::parseOptions(app.arguments().mid(1), &error);
    if (!options)
        return failWith(error);
    if (options->help) {
        std::fputs(kvox::sim::helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (options->version) {
        std::fputs("kvoxdx-sim " KVOX_VERSION "\n", stdout);
        return 0;
    }

    // SIGTERM, SIGINT (Windows: Ctrl+C, the console's close) end the event loop.
    kvox::util::StopSignal stop;
    QObject::connect(&stop, &kvox::util::StopSignal::requested, &app, &QCoreApplication::quit);
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif

    // One simulator per sensor, all on this thread's event loop.
    std::vector<std::unique_ptr<kvox::sim::Simulator>> sims;
    for (int i = 0; i < options->count; ++i) {
        kvox::sim::SimConfig config = options->config;
        config.identity.serialNumber = static_cast<uint16_t>(config.identity.serialNumber + i);
        config.seed += static_cast<uint32_t>(i);
        if (i > 0 && !config.eepromPath.isEmpty())
            config.eepromPath += QStringLiteral(".%1").arg(i);
        if (i > 0 && !config.logPath.isEmpty())
            config.logPath += QStringLiteral(".%1").arg(i);
        auto sim = std::make_unique<kvox::sim::Simulator>(config);
        if (!sim->init(&error))
            return failWith(error);
        if (options->tcp) {
            const quint16 port = options->port == 0 ? 0 : static_cast<quint16>(options->port + i);
            if (!sim->listenTcp(options->host, port, &error))
                return failWith(error);
            const QHostAddress a = sim->tcpAddress();
            const QString host =
                a.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]").arg(a.toString()) : a.toString();
            printLine(QStringLiteral("tcp %1:%2").arg(host).arg(sim->tcpPort()));
        }
        if (options->pty) {
            if (!sim->openPty(&error))
                return failWith(error);
            printLine(QStringLiteral("pty %1").arg(sim->ptyPath()));
        }
        sims.push_back(std::move(sim));
    }
    printLine(QStringLiteral("ready"));
    return app.exec();
}
