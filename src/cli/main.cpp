// kvoxdx-cli: command-line access to a K-VOX-DX sensor. Everything but the
// application object lives in the kvoxcli library (CliOptions.h, CliRunner.h).
#include "CliRunner.h"
#include "link/Link.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

int main(int argc, char** argv)
{
    kvox::link::preferLeanEventDispatcher();
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return kvox::cli::runCli(QCoreApplication::arguments().mid(1), out, err);
}
