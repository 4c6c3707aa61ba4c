// kvoxdx-agent: measures, records and publishes many sensors unattended (AgentService).
//
// Exit status: 0 after SIGTERM/SIGINT (every file synced and closed, "offline" published)
// and after a good --check-config or --status; 1 when the configuration has faults, the
// status cannot be read or the agent cannot start; 2 for a usage error.
// SIGHUP rereads the configuration (AgentService::apply, and `http`: served anew, or off); a
// file with faults is refused and the agent goes on with the configuration it has.
// At the start the soft limit of open files is raised to the hard one; HTTP connections get
// only what the sensors' reserve leaves (HttpEndpoint.h).
// systemd: READY=1 once the sensors are started, WATCHDOG=1 at half the watchdog interval
// while the main loop runs, STOPPING=1 at the stop.

#include "agent/AgentConfig.h"
#include "agent/AgentService.h"
#include "agent/HttpEndpoint.h"
#include "link/Link.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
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

const char* const kHelpHead =
    "Usage: kvoxdx-agent [--config FILE] [--check-config | --status]\n"
    "Measures, records and publishes K-VOX-DX sensors unattended, as the configuration file says.\n"
    "\n"
    "Options:\n"
    "  --config FILE    the configuration (default /etc/kvoxdx/agent.ini)\n"
    "  --check-config   read the configuration, name every fault with its line, and exit\n"
    "  --status         print the status of the running agent (from its state folder) and exit\n"
    "  --help           show this text\n"
    "  --help-config    show every key of the configuration with its values and default\n"
    "  --version        show the version\n"
    "\n"
    "Configuration sections (--help-config tells what each key means):\n";

const char* const kHelpTail =
    "\n"
    "Signals: SIGHUP rereads the configuration, restarts only the sensors whose section changed (their\n"
    "counters start again from 0) and applies http (a new address, or off);\n"
    "SIGTERM and SIGINT stop every sensor, close every file and publish \"offline\".\n"
    "\n"
    "Sparkplug B: the agent is the edge node spBv1.0/GROUP/.../NODE, each [sensor NAME] its device\n"
    "NAME (NBIRTH, DBIRTH, DDATA, DDEATH, NDEATH as last will, NCMD Node Control/Rebirth); the\n"
    "agent's status stays JSON on PREFIX/agent/NAME/status.\n"
    "Exit status: 0 after a stop by signal, 1 configuration faults or start failure, 2 usage error.\n";

/// Raises the soft limit of open files to the hard one; returns the soft limit in force.
long long raiseOpenFileLimit()
{
    rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return 1024;
    if (lim.rlim_cur < lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            lim = raised;
    }
    return lim.rlim_cur == RLIM_INFINITY ? (1LL << 30) : static_cast<long long>(lim.rlim_cur);
}

QString httpText(const kvox::agent::AgentConfig& c)
{
    return c.httpPort == 0 ? QStringLiteral("off") : QStringLiteral("%1:%2").arg(c.httpHost).arg(c.httpPort);
}

/// Serves /metrics and /status as `config` says (or stops serving them with http off).
/// False with the reason said when the address cannot be bound.
bool serveHttp(kvox::agent::HttpEndpoint& http, const kvox::agent::AgentConfig& config, long long openFileLimit)
{
    using kvox::agent::HttpEndpoint;
    http.close();
    if (config.httpPort == 0)
        return true;
    HttpEndpoint::Options options;
    options.maxConnections =
        kvox::agent::httpConnectionBudget(openFileLimit, static_cast<int>(config.sensors.size()));
    if (options.maxConnections < 1) {
        // The sensors come first; one scraper still gets in.
        say(QStringLiteral("the open-file limit %1 is low for %2 sensors: raise LimitNOFILE; HTTP takes one "
                           "connection at a time")
                .arg(openFileLimit)
                .arg(config.sensors.size()));
        options.maxConnections = 1;
    }
    const QHostAddress address(config.httpHost);
    QString error;
    if (!http.listen(address, config.httpPort, options, error)) {
        say(QStringLiteral("cannot listen on %1: %2").arg(httpText(config), error));
        return false;
    }
    if (!address.isLoopback())
        say(QStringLiteral("http %1 is reachable beyond this machine: /metrics and /status show the sensors, "
                           "their endpoints and file paths to anyone who can connect; bind to 127.0.0.1 unless a "
                           "firewall limits who connects")
                .arg(httpText(config)));
    return true;
}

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
            std::fputs(kHelpHead, stdout);
            std::fputs(kvox::agent::configKeySummary().toUtf8().constData(), stdout);
            std::fputs(kHelpTail, stdout);
            return 0;
        }
        if (a == QStringLiteral("--help-config")) {
            std::fputs(kvox::agent::configKeyList().toUtf8().constData(), stdout);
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

    // Sensors, spools, recordings and the broker need descriptors; HTTP gets only what their
    // reserve leaves (HttpEndpoint.h).
    const long long openFileLimit = raiseOpenFileLimit();

    kvox::agent::AgentService service;
    if (!service.start(*config, messages)) {
        for (const QString& m : messages)
            say(m);
        return 1;
    }

    kvox::agent::HttpEndpoint http;
    http.route("/metrics", [&service] {
        return kvox::agent::HttpEndpoint::Response{200, "text/plain; version=0.0.4; charset=utf-8",
                                                   service.metricsText()};
    });
    http.route("/status", [&service] {
        return kvox::agent::HttpEndpoint::Response{200, "application/json", service.statusJson()};
    });
    if (!serveHttp(http, *config, openFileLimit)) {
        service.stop();
        return 1;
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
            const kvox::agent::AgentConfig old = service.config();
            QStringList changes = service.apply(*fresh);
            if (fresh->httpHost != old.httpHost || fresh->httpPort != old.httpPort) {
                // A port that cannot be bound leaves HTTP off; the sensors go on regardless.
                changes << QStringLiteral("http %1 -> %2").arg(httpText(old), httpText(*fresh));
                if (!serveHttp(http, *fresh, openFileLimit))
                    changes << QStringLiteral("(http off: cannot listen)");
            }
            say(QStringLiteral("configuration reread: %1")
                    .arg(changes.isEmpty() ? QStringLiteral("nothing changed") : changes.join(QLatin1Char(' '))));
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
