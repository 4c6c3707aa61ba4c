// On a real display with a window manager (Xvfb with openbox), a right double-click made by
// xdotool as a mouse makes it reaches the places that act on one, although its first press
// opens the help, a popup that takes the second press: the CALIBRATION text switches the
// XFLASH service mode on and off, the window's background restores the window's default
// size. A single right click there only shows the help; a double-click on a control without
// such an action changes nothing. Skips with a message when Xvfb, a window manager or
// xdotool is not installed (./kvox test installs them).

#include "RealDisplay.h"

#include <QRegularExpression>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kvox;

namespace {

struct Step {
    QString place;
    int clicks = 0;
    int service = -1;
    int help = -1;
    QSize size;
};

std::vector<Step> steps(const QString& output)
{
    std::vector<Step> r;
    const QRegularExpression line(QStringLiteral("^(\\S+) (\\d) service=(\\d) help=(\\d) size=(\\d+)x(\\d+)$"),
                                  QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(output); it.hasNext();) {
        const auto m = it.next();
        r.push_back({m.captured(1), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(),
                     QSize(m.captured(5).toInt(), m.captured(6).toInt())});
    }
    return r;
}

TEST(RightDoubleClickOnARealDisplay, ReachesTheCalibrationTextAndTheBackground)
{
    if (const QString missing = test::RealDisplay::missing({QStringLiteral("xdotool")}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " needed; ./kvox test installs them";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    test::RealDisplay display;
    display.start();
    if (HasFatalFailure())
        return;

    const QSize restored(780, 548);
    const QSize larger(780 + 220, 548 + 150); // as the probe starts the window
    struct Expected {
        const char* step; // place:clicks, as the probe takes it
        int service;
        int help;
        QSize size;
    };
    const Expected expected[] = {
        {"calibration-text:1", 0, 1, larger}, // a single click: its help, nothing else
        {"calibration-text:2", 1, 0, larger}, // service mode on
        {"calibration-text:2", 0, 0, larger}, // and off again
        {"run-button:2", 0, 0, larger},       // no double-click action there
        {"background:2", 0, 0, restored},     // the window's default size
    };
    QStringList args;
    for (const Expected& e : expected)
        args << QString::fromLatin1(e.step);
    const test::ProgramRun run = display.run(QStringLiteral("kvox-right-double-click-probe"), args, home.path());
    ASSERT_EQ(run.status, 0) << run.output.toStdString();
    const std::vector<Step> got = steps(run.output);
    ASSERT_EQ(got.size(), std::size(expected)) << run.output.toStdString();
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(expected[i].step);
        EXPECT_EQ(got[i].service, expected[i].service) << run.output.toStdString();
        EXPECT_EQ(got[i].help, expected[i].help) << run.output.toStdString();
        EXPECT_EQ(got[i].size, expected[i].size) << run.output.toStdString();
    }
}

} // namespace
