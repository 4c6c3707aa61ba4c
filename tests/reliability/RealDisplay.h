#pragma once
// A real X display with a window manager for the tests that need one: Xvfb on a display it
// picks itself, with openbox (or matchbox) on it, and the programs the tests run on it
// (the probes beside the test executable, xdotool). Ready once the window manager has framed
// a window of the geometry probe: a window mapped while it is still starting may be missed.
// `missing()` names what is not installed (the test then skips; ./kvox test installs it).

#include "files/ProgramPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kvox::test {

struct ProgramRun {
    int status = -1; ///< exit code, -1 when it crashed or was killed
    QString output;  ///< standard output and error
};

class RealDisplay {
public:
    RealDisplay() = default;
    RealDisplay(const RealDisplay&) = delete;
    RealDisplay& operator=(const RealDisplay&) = delete;
    ~RealDisplay() { stop(); }

    /// What is needed and not installed ("" when everything is there).
    static QString missing(const QStringList& alsoNeeded = {})
    {
        QStringList absent;
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            absent << QStringLiteral("Xvfb");
        if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty() &&
            QStandardPaths::findExecutable(QStringLiteral("matchbox-window-manager")).isEmpty())
            absent << QStringLiteral("openbox (or matchbox-window-manager)");
        for (const QString& program : alsoNeeded)
            if (QStandardPaths::findExecutable(program).isEmpty())
                absent << program;
        return absent.join(QStringLiteral(", "));
    }

    /// Starts Xvfb and the window manager and waits until a window is framed (fatal
    /// failures: check HasFatalFailure()).
    void start()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        QString wm = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        QStringList wmArgs{QStringLiteral("--sm-disable")};
        if (wm.isEmpty()) {
            wm = QStandardPaths::findExecutable(QStringLiteral("matchbox-window-manager"));
            wmArgs = {QStringLiteral("-use_titlebar"), QStringLiteral("yes")};
        }
        // -displayfd: Xvfb picks a free display and writes its number to stdout.
        m_xvfb.start(xvfb,
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QByteArray number;
        QElapsedTimer t;
        t.start();
        while (!number.contains('\n') && t.elapsed() < 15000 && m_xvfb.state() != QProcess::NotRunning) {
            m_xvfb.waitForReadyRead(200);
            number += m_xvfb.readAllStandardOutput();
        }
        ASSERT_TRUE(number.contains('\n')) << "Xvfb did not start: " << m_xvfb.readAllStandardError().toStdString();
        m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

        m_wm.setProcessEnvironment(environment(QString()));
        m_wm.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_wm.start(wm, wmArgs);
        ASSERT_TRUE(m_wm.waitForStarted(10000));

        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        ProgramRun warmUp;
        for (int attempt = 0; attempt < 5 && warmUp.status != 0; ++attempt)
            warmUp = run(QStringLiteral("kvox-geometry-probe"), {}, scratch.path());
        ASSERT_EQ(warmUp.status, 0) << "the window manager never framed a window:\n" << warmUp.output.toStdString();
    }

    void stop()
    {
        for (QProcess* p : {&m_wm, &m_xvfb}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000))
                    p->kill();
                p->waitForFinished(2000);
            }
        }
    }

    const QString& display() const { return m_display; }

    /// The environment of a program on this display; the program's settings and files in
    /// `home` (none when empty).
    QProcessEnvironment environment(const QString& home) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        if (!home.isEmpty())
            env.insert(QString::fromLatin1(files::ProgramPaths::kHomeVariable), home);
        return env;
    }

    /// Runs `name` (an executable beside the test's own) on this display until it ends,
    /// at most `timeoutMs`.
    ProgramRun run(const QString& name, const QStringList& args, const QString& home, int timeoutMs = 40000) const
    {
        ProgramRun r;
        QProcess p;
        p.setProcessEnvironment(environment(home));
        p.start(QDir(QCoreApplication::applicationDirPath()).filePath(name), args);
        if (!p.waitForFinished(timeoutMs))
            p.kill();
        p.waitForFinished(2000);
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.output = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
        return r;
    }

private:
    QProcess m_xvfb;
    QProcess m_wm;
    QString m_display;
};

} // namespace kvox::test
