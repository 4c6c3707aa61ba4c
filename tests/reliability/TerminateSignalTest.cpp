// SIGTERM (a log-out, a service stop, `kill`) ends the program as closing its window
// does, also while RUN's loop runs: the settings file is written and the process exits
// normally with status 0.

#include "SimProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#endif

using kvox::test::binPath;
using kvox::test::SimProcess;

namespace {

[[maybe_unused]] int fileLines(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? static_cast<int>(f.readAll().count('\n')) : 0;
}

TEST(TerminateSignalTest, SigtermClosesTheProgramAsTheWindowsCloseDoes)
{
#ifdef _WIN32
    GTEST_SKIP() << "SIGTERM is Unix's: on Windows the program ends by closing its window, which the GUI tests check";
#else
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString requests = home.filePath(QStringLiteral("requests.log"));
    SimProcess sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--log"), requests}))
        << sim.output().toStdString();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KVOXDX_HOME"), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    // RUN from the start: the signal comes while a loop runs inside its callback.
    program.start(binPath(QStringLiteral("gui/kvoxdx")),
                  {QStringLiteral("I=127.0.0.1"), QStringLiteral("P=%1").arg(sim.tcpPort()), QStringLiteral("--run")});
    ASSERT_TRUE(program.waitForStarted(10000));
    QElapsedTimer t;
    t.start();
    while (fileLines(requests) < 50 && t.elapsed() < 30000 && program.state() == QProcess::Running)
        program.waitForFinished(100);
    ASSERT_GE(fileLines(requests), 50) << program.readAllStandardError().toStdString();
    const QString settings = home.filePath(QStringLiteral("DX-Zudar.ini"));
    QFile::remove(settings);

    ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), SIGTERM), 0);
    ASSERT_TRUE(program.waitForFinished(15000)) << "SIGTERM did not end the program";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "killed by the signal";
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_TRUE(QFile::exists(settings)) << "the settings were not saved";
#endif
}

} // namespace
