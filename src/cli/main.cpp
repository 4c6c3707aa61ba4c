// kvoxdx-cli: command-line access to a K-VOX-DX sensor. Everything but the
// application object lives in the kvoxcli library (CliOptions.h, CliRunner.h).
#include "CliRunner.h"
#include "StdStreams.h"
#include "link/Link.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

int main(int argc, char** argv)
{
    kvox::link::preferLeanEventDispatcher();
    QCoreApplication app(argc, argv);
    kvox::cli::useBinaryStandardStreams();
    // Standard output in blocks unless it is a terminal; standard error lets it go first.
    QTextStream out(stdout);
    kvox::cli::ErrorOutput errorOutput(out);
    QTextStream err(&errorOutput);
    const int status = kvox::cli::runCli(QCoreApplication::arguments().mid(1), out, err);
    out.flush();
    err.flush();
    return status;
}
