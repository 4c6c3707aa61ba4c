// The main panel's stored size and position: hostile values in the settings file are
// limited to the screen, and the file keeps what was applied; a sane placement comes back
// exactly (the client area is stored and restored, so the window does not creep).

#include "ProgramFixture.h"
#include "app/AppSettings.h"
#include "app/CommandLine.h"
#include "app/PanelFit.h"
#include "app/Session.h"
#include "files/IniFile.h"
#include "gui/popups/ScriptedPopups.h"
#include "gui/shell/MainController.h"
#include "gui/window/MainWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>

#include <climits>
#include <gtest/gtest.h>

using namespace kvox;

namespace {

// --- the arithmetic ------------------------------------------------------------------

struct FitCase {
    const char* name;
    app::PanelRequest request;
    QRect expected;
};

class PanelFitTest : public ::testing::TestWithParam<FitCase> {};

// Screen 0,24 .. 1919,1079 (a 24-pixel panel on top), frame 4 left/right/bottom, 20 on top,
// current window 100,100 780 x 548, minimum 300 x 200.
TEST_P(PanelFitTest, StoredGeometryEndsWithinTheScreen)
{
    // The fixed screen and frame make every expectation computable by hand: a client area may span
    // at most 1920 - 4 - 4 = 1912 by 1056 - 20 - 4 = 1032, and its top-left corner may lie no
    // nearer the edges than 0 + 4 = 4 and 24 + 20 = 44.
    const QRect available(0, 24, 1920, 1056);
    // QMargins takes left, top, right, bottom, so the 20 is the title bar above the client area.
    const QMargins frame(4, 20, 4, 4);
    const QRect got =
        app::fitPanelToScreen(GetParam().request, QRect(100, 100, 780, 548), QSize(300, 200), available, frame);
    EXPECT_EQ(got, GetParam().expected);
    // SizeOnlyKeepsPosition shows why the check is skipped: the current corner 100,100 with the
    // width limited to 1912 leaves the frame past the right edge.
    if (GetParam().request.positionGiven) { // without a position the window manager places it
        // Adding the frame back must land inside the screen; for Huge, 4,44 1912 x 1032 plus the
        // frame gives exactly 0,24 1920 x 1056.
        EXPECT_TRUE(available.contains(got.marginsAdded(frame))) << "frame outside the screen";
    }
}

// Each request is x, y, width, height, then whether a position and a size were given. Positions
// are pushed in from both sides: FarRightBottom ends at 1920 - 4 - 700 = 1216 and 1080 - 4 - 500 =
// 576. Sizes are limited to 1912 x 1032 and raised to the 300 x 200 minimum. A part not given
// comes from the current 100,100 780 x 548 window.
INSTANTIATE_TEST_SUITE_P(
    Cases, PanelFitTest,
    ::testing::Values(FitCase{"InsideStaysExactly", {200, 150, 800, 600, true, true}, QRect(200, 150, 800, 600)},
                      FitCase{"Huge", {10, 10, 60000, 60000, true, true}, QRect(4, 44, 1912, 1032)},
                      FitCase{"IntMax", {INT_MAX, INT_MAX, INT_MAX, INT_MAX, true, true}, QRect(4, 44, 1912, 1032)},
                      FitCase{"IntMin", {INT_MIN, INT_MIN, 700, 500, true, true}, QRect(4, 44, 700, 500)},
                      FitCase{"NegativeOffScreen", {-5000, -300, 700, 500, true, true}, QRect(4, 44, 700, 500)},
                      FitCase{"FarRightBottom", {5000, 3000, 700, 500, true, true}, QRect(1216, 576, 700, 500)},
                      FitCase{"PartlyOffRight", {1500, 300, 700, 500, true, true}, QRect(1216, 300, 700, 500)},
                      FitCase{"BelowMinimum", {50, 60, 1, 1, true, true}, QRect(50, 60, 300, 200)},
                      FitCase{"SizeOnlyKeepsPosition", {0, 0, 60000, 400, false, true}, QRect(100, 100, 1912, 400)},
                      FitCase{"PositionOnlyKeepsSize", {-20, 50, 0, 0, true, false}, QRect(4, 50, 780, 548)}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

// --- the program with a settings file ------------------------------------------------

struct StoredCase {
    const char* name;
    int x, y, width, height;
    bool exact; ///< the stored placement fits and must come back unchanged
};

class StoredPlacementTest : public test::GuiFixture, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredPlacementTest, AppliedWithinTheScreenAndSavedAsApplied)
{
    const StoredCase& c = GetParam();
    const QString path = home.filePath(QString::fromLatin1(files::kSettingsFileName));
    {
        // The keys go straight into an INI file, so the values reach the program exactly as
        // written, including INT_MAX and zero sizes.
        files::IniFile ini;
        ini.putInt(QStringLiteral("APPLICATION"), QStringLiteral("Panel max"), 0);
        ini.putInt(QStringLiteral("APPLICATION"), QStringLiteral("Panel pos. x"), c.x);
        ini.putInt(QStringLiteral("APPLICATION"), QStringLiteral("Panel pos. y"), c.y);
        ini.putInt(QStringLiteral("APPLICATION"), QStringLiteral("Panel width"), c.width);
        ini.putInt(QStringLiteral("APPLICATION"), QStringLiteral("Panel height"), c.height);
        ASSERT_TRUE(ini.writeToFile(path));
    }

    makeProgram();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(session->paths.settingsPath, path);
    // No sensor: a device that does not exist fails at once.
    controller->startup(app::ParseCommandLine({QStringLiteral("--device"), home.filePath(QStringLiteral("none"))}));

    // The real primary screen is used here, so only containment and a positive size can be checked
    // for the hostile cases.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect g = window->geometry();
    EXPECT_TRUE(available.contains(g)) << g.x() << "," << g.y() << " " << g.width() << "x" << g.height();
    EXPECT_GE(g.width(), 1);
    EXPECT_GE(g.height(), 1);
    // Only FitsExactly expects its values back unchanged; 7,9 780 x 548 fits any screen the tests
    // run on.
    if (c.exact) {
        EXPECT_EQ(g, QRect(c.x, c.y, c.width, c.height));
    }

    // Closing writes the settings file, and the stored panel must equal what was applied, not the
    // hostile values that were read.
    controller->closeSequence();
    app::AppSettings saved;
    const app::SettingsReadReport report = app::loadSettingsFile(path, saved);
    ASSERT_TRUE(report.ok);
    EXPECT_EQ(QRect(saved.Panel.left, saved.Panel.top, saved.Panel.width, saved.Panel.height), g);
}

// Huge, IntMax, NegativePosition and ZeroSize each exercise a different limit; FitsExactly checks
// that a sane placement is not moved.
INSTANTIATE_TEST_SUITE_P(Cases, StoredPlacementTest,
                         ::testing::Values(StoredCase{"Huge", 10, 10, 60000, 60000, false},
                                           StoredCase{"IntMax", INT_MAX, INT_MAX, INT_MAX, INT_MAX, false},
                                           StoredCase{"NegativePosition", -5000, -300, 500, 400, false},
                                           StoredCase{"ZeroSize", 20, 30, 0, 0, false},
                                           StoredCase{"FitsExactly", 7, 9, 780, 548, true}),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

} // namespace
