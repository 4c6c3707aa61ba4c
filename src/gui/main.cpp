// kvoxdx: the K-VOX-DX control program. Builds the main window and runs the event loop.

#include "MainWindow.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvoxdx"));
    QApplication::setApplicationVersion(QStringLiteral(KVOX_VERSION));

    kvox::gui::MainWindow window;
    window.show();
    return QApplication::exec();
}
