// kvoxdx-agent: measures, records and publishes many sensors unattended (AgentService).
//
// Exit status: 0 after SIGTERM/SIGINT (every file synced and closed, "offline" published)
// and after a good --check-config or --status; 1 when the configuration has faults, the
// status cannot be read or the agent cannot start; 2 for a usage error.
// SIGHUP rereads the configuration (AgentService::apply); a file with faults is refused and
// the agent goes on with the configuration it has.
// systemd: READY=1 once the sensors are started, WATCHDOG=1 at half the watchdog interval
// while the main loop runs, STOPPING=1 at the stop.

#include "agent/AgentConfig.h"
#include "agent/AgentService.h"
#include "link/Link.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace {

int g_signalFds[2] = {-1, -1};

void onSignal(int sig)
{
    const char b = static_cast<char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_signalFds[0], &b, 1);
}

void say(const QString& text)
{
    std::fprintf(stderr, "kvoxdx-agent: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

const char* const kHelp =
    "Usage: kvoxdx-agent [--config FILE] [--check-config | --status]\n"
    "Measures, records and publishes K-VOX-DX sensors unattended, as the configuration file says.\n"
    "\n"
    "Options:\n"
    "  --config FILE    the configuration (default /etc/kvoxdx/agent.ini)\n"
    "  --check-config   read the configuration, name every fault with its line, and exit\n"
    "  --status         print the status of the running agent (from its state folder) and exit\n"
    "  --help           show this text\n"
    "  --version        show the version\n"
    "\n"
    "Configuration sections:\n"
    "  [agent]         name (default: the host name), state-dir (default /var/lib/kvoxdx),\n"
    "                  http (ADDRESS:PORT or PORT of /metrics and /status; default off, PORT alone\n"
    "                  binds to loopback), serial-dir (default /dev/serial/by-id)\n"
    "  [mqtt]          url (mqtt://HOST[:PORT]/PREFIX or mqtts://...), user, password-file,\n"
    "                  password-env (never a password in the file), ca-file, cert-file, key-file,\n"
    "                  client-id, protocol (311 or 5), qos, keep-alive, format (json|influx|sparkplug),\n"
    "                  spool-max; with format=sparkplug: sparkplug-group (default kvoxdx),\n"
    "                  sparkplug-node (default the agent's name), sparkplug-host (primary host id)\n"
    "  [sensor NAME]   device=PATH | tcp=HOST[:PORT] | serial-number=N, baud=0..4, mode=poll|triggered,\n"
    "                  rate=HZ (poll), record=PATTERN (strftime fields, {name}, {serial}),\n"
    "                  rotate=size:10M|hourly|daily|shift:06:00,14:00,22:00, format=dat|csv,\n"
    "                  publish=yes|no, limits=LSL,USL\n"
    "\n"
    "Signals: SIGHUP rereads the configuration and restarts only the sensors whose section changed;\n"
    "SIGTERM and SIGINT stop every sensor, close every file and publish \"offline\".\n"
    "\n"
    "Sparkplug B: the agent is the edge node spBv1.0/GROUP/.../NODE, each [sensor NAME] its device\n"
    "NAME (NBIRTH, DBIRTH, DDATA, DDEATH, NDEATH as last will, NCMD Node Control/Rebirth); the\n"
    "agent's status stays JSON on PREFIX/agent/NAME/status.\n"
    "Exit status: 0 after a stop by signal, 1 configuration faults or start failure, 2 usage error.\n";

} // namespace

int main(int argc, char** argv)
{
    kvox::link::preferLeanEventDispatcher();
    QCoreApplication app(argc, argv);
    QString configPath = QString::fromLatin1(kvox::agent::kDefaultConfigPath);
    bool check = false;
    bool status = false;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QStringLiteral("--help") || a == QStringLiteral("-h")) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (a == QStringLiteral("--version")) {
            std::fputs("kvoxdx-agent " KVOX_VERSION "\n", stdout);
            return 0;
        }
        if (a == QStringLiteral("--check-config")) {
            check = true;
        } else if (a == QStringLiteral("--status")) {
            status = true;
        } else if (a == QStringLiteral("--config") && i + 1 < args.size()) {
            configPath = args[++i];
        } else if (a.startsWith(QStringLiteral("--config="))) {
            configPath = a.mid(9);
        } else {
            say(QStringLiteral("unknown option \"%1\" (see --help)").arg(a));
            return 2;
        }
    }
    if (check && status) {
        say(QStringLiteral("--check-config and --status exclude each other"));
        return 2;
    }

    QStringList messages;
    const auto config = kvox::agent::readAgentConfig(configPath, messages);
    for (const QString& m : messages)
        std::fprintf(stderr, "%s\n", m.toLocal8Bit().constData());
    if (!config)
        return 1;
    if (check) {
        std::printf("%s: configuration good, %zu sensors\n", configPath.toLocal8Bit().constData(),
                    config->sensors.size());
        return 0;
    }
    if (status) {
        QFile f(QDir(config->stateDir).filePath(QStringLiteral("status.json")));
        if (!f.open(QIODevice::ReadOnly)) {
            say(QStringLiteral("no status in %1: %2").arg(config->stateDir, f.errorString()));
            return 1;
        }
        std::fputs(kvox::agent::statusForPerson(f.readAll()).toLocal8Bit().constData(), stdout);
        return 0;
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFds) != 0) {
        say(QStringLiteral("cannot set up signal handling"));
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    kvox::agent::AgentService service;
    if (!service.start(*config, messages)) {
        for (const QString& m : messages)
            say(m);
        return 1;
    }

    QHttpServer http;
    if (config->httpPort != 0) {
        http.route(QStringLiteral("/metrics"), [&service] {
            return QHttpServerResponse("text/plain; version=0.0.4; charset=utf-8", service.metricsText());
        });
        http.route(QStringLiteral("/status"),
                   [&service] { return QHttpServerResponse("application/json", service.statusJson()); });
        if (http.listen(QHostAddress(config->httpHost), config->httpPort) == 0) {
            say(QStringLiteral("cannot listen on %1:%2").arg(config->httpHost).arg(config->httpPort));
            service.stop();
            return 1;
        }
    }

    QSocketNotifier signalNotifier(g_signalFds[1], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        char b = 0;
        if (::read(g_signalFds[1], &b, 1) != 1)
            return;
        if (b == SIGHUP) {
            QStringList faults;
            const auto fresh = kvox::agent::readAgentConfig(configPath, faults);
            if (!fresh) {
                say(QStringLiteral("configuration not reread, it has faults:"));
                for (const QString& m : faults)
                    say(m);
                return;
            }
            const QStringList changes = service.apply(*fresh);
            say(QStringLiteral("configuration reread: %1")
                    .arg(changes.isEmpty() ? QStringLiteral("no sensor changed") : changes.join(QLatin1Char(' '))));
            return;
        }
        sd_notify(0, "STOPPING=1");
        service.stop();
        QCoreApplication::quit();
    });

    QTimer watchdog;
    uint64_t watchdogUs = 0;
    if (sd_watchdog_enabled(0, &watchdogUs) > 0 && watchdogUs > 0) {
        watchdog.setInterval(static_cast<int>(std::max<uint64_t>(watchdogUs / 2000, 100)));
        QObject::connect(&watchdog, &QTimer::timeout, [] { sd_notify(0, "WATCHDOG=1"); });
        watchdog.start();
    }
    sd_notify(0, "READY=1");
    say(QStringLiteral("running %1 sensors as \"%2\"").arg(config->sensors.size()).arg(config->name));
    return app.exec();
}
