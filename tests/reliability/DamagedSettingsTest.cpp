// A settings file that cannot be used is not overwritten without a word: it is kept as
// DX-Zudar.ini.bak (moved when unreadable, copied when read but without settings), the status line and the connection
// log say "Settings file not read - defaults in force!", and the file written on closing is a good one. A missing file
// (the first start) says nothing and leaves no backup.

#include "ProgramFixture.h"
#include "app/AppSettings.h"
#include "app/Session.h"
#include "gui/popups/ScriptedPopups.h"
#include "gui/shell/MainController.h"
#include "gui/window/MainWindow.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kvox;

namespace {

const QString kNotRead = QStringLiteral("Settings file not read - defaults in force!");

struct DamageCase {
    const char* name;
    QByteArray content; ///< empty: no file at all
    bool damaged;
    bool moved; ///< unreadable: moved aside (readable ones are copied)
};

class DamagedSettingsTest : public test::GuiFixture, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedSettingsTest, KeptAsBackupWithTheText)
{
    const DamageCase& c = GetParam();
    const QString path = home.filePath(QString::fromLatin1(files::kSettingsFileName));
    const QString backup = path + QStringLiteral(".bak");
    if (!c.content.isEmpty()) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content);
    }
    {
        QFile old(backup); // an older backup is replaced
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("older backup");
    }

    makeProgram();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(session->paths.settingsPath, path);
    session->link.state().StatusText.set(QStringLiteral("before"));
    window->ui().statusLine->setText(QStringLiteral("before"));
    controller->LoadSettingsFile();

    const QString log = window->connectionPage()->ui().connectionLog->toPlainText();
    QFile kept(backup);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    if (c.damaged) {
        EXPECT_EQ(window->ui().statusLine->text(), kNotRead);
        EXPECT_TRUE(log.startsWith(kNotRead + QLatin1Char('\n'))) << log.toStdString();
        EXPECT_TRUE(log.contains(backup)) << log.toStdString();
        EXPECT_EQ(kept.readAll(), c.content);
        EXPECT_EQ(QFile::exists(path), !c.moved);
        EXPECT_EQ(session->link.state().CommType, 0); // the defaults are in force
        EXPECT_EQ(session->link.state().ComPort, 1);
    } else {
        EXPECT_EQ(window->ui().statusLine->text(), QStringLiteral("before"));
        EXPECT_FALSE(log.contains(kNotRead)) << log.toStdString();
        EXPECT_EQ(kept.readAll(), QByteArray("older backup"));
    }

    // The file written now is a good settings file again.
    controller->SaveSettingsFile();
    app::AppSettings reread;
    EXPECT_TRUE(app::loadSettingsFile(path, reread).ok);
}

QByteArray binaryGarbage()
{
    QByteArray b;
    for (int i = 0; i < 3000; ++i)
        b.append(static_cast<char>((i * 131 + 7) & 0xFF));
    return b;
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedSettingsTest,
                         ::testing::Values(DamageCase{"BinaryGarbage", binaryGarbage(), true, false},
                                           DamageCase{"TooLarge", QByteArray(1024 * 1024 + 10, 'x'), true, true},
                                           DamageCase{"TextWithoutSettings", QByteArray("this is not\nan ini file\n"),
                                                      true, false},
                                           DamageCase{"Missing", QByteArray(), false, false}),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

} // namespace
