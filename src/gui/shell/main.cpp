// kvoxdx: the K-VOX-DX control program. Parses the command line, builds the main
// window and runs the program until the window closes.

#include "gui/window/Branding.h"
#include "gui/popups/DialogPopups.h"
#include "gui/shell/MainController.h"
#include "gui/window/MainWindow.h"
#include "app/CommandLine.h"
#include "app/Session.h"
#include "link/Link.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

/// SIGTERM and SIGINT close the main window, as the user's close does: running loops end,
/// the recorder file is synced and closed, the settings are saved.
void closeOnTerminate(QWidget& window)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char c = 0;
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &c, 1);
        window.close();
    });
    struct sigaction sa {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

} // namespace
#endif

int main(int argc, char** argv)
{
    // --help and --version need no display: answer them before the application object exists.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kvox::app::commandLineUsage().toLocal8Bit().constData(), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("kvoxdx " KVOX_VERSION "\n", stdout);
            return 0;
        }
    }

    kvox::link::preferLeanEventDispatcher();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvoxdx"));
    QApplication::setApplicationVersion(QStringLiteral(KVOX_VERSION));
    // The window's icon and the taskbar entry come from the installed desktop entry (Wayland too).
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kvox::gui::kDesktopId));

    const kvox::app::CommandLine options = kvox::app::ParseCommandLine(QApplication::arguments().mid(1));
    for (const QString& problem : options.problems)
        std::fprintf(stderr, "kvoxdx: %s\n", problem.toLocal8Bit().constData());

    kvox::app::Session session;
    kvox::gui::MainWindow window;
    kvox::gui::DialogPopups popups(&window);
    kvox::gui::MainController controller(session, window, popups);
#ifdef Q_OS_UNIX
    closeOnTerminate(window);
#endif
    return controller.run(options);
}
