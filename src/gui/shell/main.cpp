// kvoxdx: the K-VOX-DX control program. Parses the command line, builds the main
// window and runs the program until the window closes.

#include "gui/window/Branding.h"
#include "gui/popups/DialogPopups.h"
#include "gui/shell/MainController.h"
#include "gui/window/MainWindow.h"
#include "app/CommandLine.h"
#include "app/Session.h"
#include "link/Link.h"
#include "util/StopSignal.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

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
    // A request to stop from outside (SIGTERM, SIGINT; Windows: the console's Ctrl+C or close)
    // closes the main window, as the user's close does: running loops end, the recorder
    // file is synced and closed, the settings are saved.
    kvox::util::StopSignal stop;
    QObject::connect(&stop, &kvox::util::StopSignal::requested, &window, &QWidget::close);
    return controller.run(options);
}
