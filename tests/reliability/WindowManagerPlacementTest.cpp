// Under a real window manager (Xvfb with openbox or matchbox), the stored window placement
// comes back exactly on the next start: the settings file stores the client area, and the
// program restores the client area, so the window does not creep down by its title bar.
// Skips with a message when Xvfb or a window manager is not installed (./kvox test
// installs them).

#include "RealDisplay.h"

#include "app/AppSettings.h"
#include "files/IniFile.h"
#include "files/ProgramPaths.h"

#include <QRect>
#include <QRegularExpression>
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
        if (const QString missing = test::RealDisplay::missing(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString() << " needed; ./kvox test installs them";
        ASSERT_TRUE(m_home.isValid());
        m_display.start();
    }

    Probe runProbe()
    {
        Probe r;
        const test::ProgramRun run = m_display.run(QStringLiteral("kvox-geometry-probe"), {}, m_home.path());
        r.status = run.status;
        r.output = run.output;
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
    test::RealDisplay m_display;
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
        app::AppSettings saved;
        ASSERT_TRUE(app::loadSettingsFile(settingsPath(), saved).ok);
        EXPECT_EQ(QRect(saved.Panel.left, saved.Panel.top, saved.Panel.width, saved.Panel.height), stored);
    }
}

} // namespace
