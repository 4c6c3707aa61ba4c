// The serial device goes away during RUN: the simulator behind a pseudo-terminal is
// killed, so the other side of the line closes. The program must close the port (no
// pending write, the device's lock released), say so in the status line and the
// connection log, end the loop, and not spin: the process's CPU over the next second
// stays low. The CLI must end as well, with the reason.

#include "ProgramFixture.h"
#include "SimProcess.h"
#include "WindowsSkip.h"
#include "app/CommandLine.h"
#include "app/Session.h"
#include "gui/measure/TransferLoops.h"
#include "gui/pages/ConnectionPage.h"
#include "gui/popups/ScriptedPopups.h"
#include "gui/shell/MainController.h"
#include "gui/window/MainWindow.h"
#include "link/Link.h"
#include "util/ProcessStats.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <iostream>

using namespace kvox;

namespace {

/// Processes events until `done` or `ms` have passed; true when `done`.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done();
}

class SerialLossTest : public test::GuiFixture {};

TEST_F(SerialLossTest, PtyClosedDuringRunClosesThePortTellsTheUserAndStaysIdle)
{
    KVOX_SKIP_ON_WINDOWS(test::kNoPseudoTerminalOnWindows);
    test::SimProcess simProcess;
    ASSERT_TRUE(simProcess.start({QStringLiteral("--pty"), QStringLiteral("--baud"), QStringLiteral("4")}))
        << simProcess.output().toStdString();
    const QString device = simProcess.ptyPath();

    makeProgram(); // the settings file in the fixture's temporary home
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(controller->startup(app::ParseCommandLine({QStringLiteral("--device"), device, QStringLiteral("B=4")})),
              1);
    auto& st = session->link.state();
    ASSERT_EQ(st.ComPortOpen, 1);

    gui::TransferLoops& transfer = controller->transfer();
    // RUN is a loop inside the call that started it: the other side of the line closes
    // from within it, after a few frames.
    QElapsedTimer sinceKill;
    double cpuAtKill = 0.0;
    QObject::connect(&transfer, &gui::TransferLoops::frameShown, [&] {
        if (transfer.framesShown() == 5) {
            simProcess.process().kill();
            simProcess.process().waitForFinished(5000);
            cpuAtKill = util::cpuSeconds();
            sinceKill.start();
        }
    });
    QElapsedTimer runClock;
    runClock.start();
    transfer.RunTransfer();
    EXPECT_GE(transfer.framesShown(), 5u);
    EXPECT_LT(runClock.elapsed(), 30000);
    // The hang-up ends the wait: no read wait runs out on a line that cannot answer, and
    // nothing spins meanwhile.
    ASSERT_TRUE(sinceKill.isValid());
    const double lossSeconds = static_cast<double>(sinceKill.elapsed()) / 1000.0;
    const double lossCpu = util::cpuSeconds() - cpuAtKill;
    std::cout << "[ figures  ] device lost during RUN: loop ended " << lossSeconds << " s after the hang-up, "
              << lossCpu << " s of CPU\n";
    EXPECT_LT(lossSeconds, 1.0);
    EXPECT_LT(lossCpu, 0.3);

    EXPECT_EQ(st.ComPortOpen, 0);
    EXPECT_FALSE(session->link.serialLine().isOpen());
    EXPECT_EQ(session->link.serialLine().outputQueueLength(), 0);
    EXPECT_TRUE(session->link.serialLost());
    EXPECT_EQ(session->TransferState(), -1);
    EXPECT_EQ(window->ui().statusLine->text(), QString::fromLatin1(link::kSerialLostText));
    const QString log = window->connectionPage()->ui().connectionLog->toPlainText();
    EXPECT_TRUE(
        log.contains(QString::fromLatin1(link::kSerialLostText) + QLatin1Char('\n') + device + QStringLiteral(": ")))
        << log.toStdString();

    // No busy loop: a second of event processing costs next to no CPU.
    const double before = util::cpuSeconds();
    session->link.delayWithEvents(1000);
    EXPECT_LT(util::cpuSeconds() - before, 0.3);

    // Pressing RUN again fails at once without a line and leaves the port closed.
    transfer.RunTransfer();
    EXPECT_EQ(st.ComPortOpen, 0);
    EXPECT_EQ(window->ui().statusLine->text(), QString::fromLatin1(link::kSerialLostText));

    // The device comes back (here as a new pseudo-terminal): TRY TO CONNECT opens it again.
    test::SimProcess again;
    ASSERT_TRUE(again.start({QStringLiteral("--pty"), QStringLiteral("--baud"), QStringLiteral("4")}))
        << again.output().toStdString();
    window->connectionPage()->setSerialDevice(again.ptyPath());
    ASSERT_TRUE(window->connectionPage()->ui().tryToConnectButton->isEnabled());
    window->connectionPage()->ui().tryToConnectButton->click();
    EXPECT_EQ(st.ComPortOpen, 1);
    EXPECT_FALSE(session->link.serialLost());
    EXPECT_EQ(st.SensorRejected, 0);
}

TEST_F(SerialLossTest, CliEndsWithTheReasonWhenThePtyCloses)
{
    KVOX_SKIP_ON_WINDOWS(test::kNoPseudoTerminalOnWindows);
    test::SimProcess simProcess;
    ASSERT_TRUE(simProcess.start({QStringLiteral("--pty"), QStringLiteral("--baud"), QStringLiteral("4")}))
        << simProcess.output().toStdString();
    QProcess cli;
    cli.start(test::binPath(QStringLiteral("kvoxdx-cli")),
              {QStringLiteral("--device"), simProcess.ptyPath(), QStringLiteral("--baud"), QStringLiteral("4"),
               QStringLiteral("measure"), QStringLiteral("--count"), QStringLiteral("1000000")});
    ASSERT_TRUE(cli.waitForStarted(10000));
    // Some rows arrive, then the line goes away.
    QByteArray out;
    ASSERT_TRUE(waitFor(
        [&] {
            out += cli.readAllStandardOutput();
            return out.count('\n') >= 5;
        },
        20000));
    simProcess.process().kill();
    ASSERT_TRUE(cli.waitForFinished(15000)) << "the CLI did not end after the device was lost";
    EXPECT_EQ(cli.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("serial device lost"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("successful"))) << err.toStdString();
}

} // namespace
