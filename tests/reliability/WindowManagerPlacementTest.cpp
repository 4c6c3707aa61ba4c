// Under a real window manager (Xvfb with openbox or matchbox), the stored window placement
// comes back exactly on the next start: the settings file stores the client area, and the
// program restores the client area, so the window does not creep down by its title bar.
// Skips with a message when Xvfb or a window manager is not installed (./kvox test
// installs them).

#include "files/AppSettings.h"
#include "files/IniFile.h"
#include "files/ProgramPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kvox;

namespace {

struct Probe {
    QRect client;
    QRect frame;
    int status = -1;
    QString output;
};

class WindowManagerPlacementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        QString wm = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        QStringList wmArgs{QStringLiteral("--sm-disable")};
        if (wm.isEmpty()) {
            wm = QStandardPaths::findExecutable(QStringLiteral("matchbox-window-manager"));
            wmArgs = {QStringLiteral("-use_titlebar"), QStringLiteral("yes")};
        }
        if (xvfb.isEmpty() || wm.isEmpty())
            GTEST_SKIP() << "Xvfb and openbox (or matchbox-window-manager) are needed; ./kvox test installs them";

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

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        m_wm.setProcessEnvironment(env);
        m_wm.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_wm.start(wm, wmArgs);
        ASSERT_TRUE(m_wm.waitForStarted(10000));
        ASSERT_TRUE(m_home.isValid());

        // The window manager is ready once it frames a window: a window mapped while it is
        // still starting may be missed, so start the program in a scratch folder until it is
        // framed.
        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        Probe warmUp;
        for (int attempt = 0; attempt < 5 && warmUp.status != 0; ++attempt)
            warmUp = runProbe(scratch.path());
        ASSERT_EQ(warmUp.status, 0) << "the window manager never framed a window:\n" << warmUp.output.toStdString();
    }

    void TearDown() override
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

    Probe runProbe() { return runProbe(m_home.path()); }
    Probe runProbe(const QString& home)
    {
        Probe r;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QString::fromLatin1(files::ProgramPaths::kHomeVariable), home);
        p.setProcessEnvironment(env);
        p.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kvox-geometry-probe")), {});
        if (!p.waitForFinished(40000))
            p.kill();
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.output = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
        const QRegularExpression line(QStringLiteral("^(client|frame) (-?\\d+) (-?\\d+) (\\d+) (\\d+)$"),
                                      QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(r.output); it.hasNext();) {
            const auto m = it.next();
            const QRect rect(m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(),
                             m.captured(5).toInt());
            (m.captured(1) == QStringLiteral("client") ? r.client : r.frame) = rect;
        }
        return r;
    }

    QString settingsPath() const { return m_home.filePath(QString::fromLatin1(files::kSettingsFileName)); }

    QTemporaryDir m_home;
    QProcess m_xvfb;
    QProcess m_wm;
    QString m_display;
};

TEST_F(WindowManagerPlacementTest, StoredPlacementComesBackWithoutCreeping)
{
    const QRect stored(200, 150, 800, 600);
    files::IniFile ini;
    ini.putInt(QStringLiteral("APPLICATION"), QStringLiteral("Panel max"), 0);
    ini.putInt(QStringLiteral("APPLICATION"), QStringLiteral("Panel pos. x"), stored.x());
    ini.putInt(QStringLiteral("APPLICATION"), QStringLiteral("Panel pos. y"), stored.y());
    ini.putInt(QStringLiteral("APPLICATION"), QStringLiteral("Panel width"), stored.width());
    ini.putInt(QStringLiteral("APPLICATION"), QStringLiteral("Panel height"), stored.height());
    ASSERT_TRUE(ini.writeToFile(settingsPath()));

    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE(start);
        const Probe p = runProbe();
        ASSERT_EQ(p.status, 0) << "the window was not framed by the window manager:\n" << p.output.toStdString();
        // A title bar above the client area: the frame begins higher up.
        EXPECT_LT(p.frame.y(), p.client.y()) << p.output.toStdString();
        EXPECT_EQ(p.client, stored) << p.output.toStdString();
        files::AppSettings saved;
        ASSERT_TRUE(files::loadSettingsFile(settingsPath(), saved).ok);
        EXPECT_EQ(QRect(saved.Panel.left, saved.Panel.top, saved.Panel.width, saved.Panel.height), stored);
    }
}

} // namespace
