// Help on a right click anywhere in the whole program's window: every widget of every page
// (and of both calibration pages) shows the help panel, never a menu of Qt's; every control,
// display, lamp and graph shows a text of its own, not the window's general one.

#include "gui/window/PanelHelp.h"
#include "HelpClicks.h"
#include "ProgramFixture.h"
#include "gui/widgets/LampWidget.h"
#include "gui/widgets/PlotWidget.h"
#include "gui/window/HelpPanel.h"
#include "params/HelpTexts.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSlider>
#include <QStyleHints>
#include <QTabBar>
#include <QTest>

#include <set>

using namespace kvox;
using kvox::gui::MainWindow;
using kvox::test::HelpCase;
using kvox::test::helpString;
using kvox::test::rightClick;

namespace {

class PanelHelpTest : public kvox::test::ProgramFixture {};

/// A part of a composite widget (a numeric's or ring's text field, a text box's scroll bars
/// and viewport): it explains itself through the widget it belongs to.
bool isInnerPart(const QWidget* w)
{
    const QWidget* parent = w->parentWidget();
    if (!parent)
        return false;
    if (qobject_cast<const QLineEdit*>(w) &&
        (qobject_cast<const QAbstractSpinBox*>(parent) || qobject_cast<const QComboBox*>(parent)))
        return true;
    for (const QWidget* p = parent; p; p = p->parentWidget())
        if (qobject_cast<const QAbstractScrollArea*>(p) || qobject_cast<const QComboBox*>(p))
            return true;
    return w->objectName().startsWith(QLatin1String("qt_")) || qobject_cast<const QTabBar*>(w);
}

/// Something the user reads or works: it needs a help text of its own.
bool isControl(const QWidget* w)
{
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QSlider*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const gui::LampWidget*>(w) ||
           qobject_cast<const gui::PlotWidget*>(w);
}

TEST_F(PanelHelpTest, RightClickOnEveryWidgetShowsHelpNeverAMenu)
{
    window->resize(MainWindow::kDefaultWidth, MainWindow::kDefaultHeight);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Show every optional part: the trigger display, the lamps, both graphs' places.
    for (QWidget* w :
         std::initializer_list<QWidget*>{window->ui().triggerFrame, window->ui().triggerPixelDisplay,
                                         window->ui().triggerLamp, window->ui().dirtLamp, window->ui().particleLamp})
        w->show();
    gui::HelpPanel* help = window->helpPanel();
    const QString general =
        QString::fromUtf8(params::kWindowHelpText.data(), static_cast<qsizetype>(params::kWindowHelpText.size()));

    struct Place {
        int page;
        int calibPage;
    };
    const Place places[] = {{MainWindow::kEvaluationPage, 0},
                            {MainWindow::kVideoPage, 0},
                            {MainWindow::kCalibrationPage, MainWindow::kCalibStepsPage},
                            {MainWindow::kCalibrationPage, MainWindow::kXflashPage},
                            {MainWindow::kRecorderPage, 0},
                            {MainWindow::kConnectionPage, 0}};
    std::set<const QWidget*> seen;
    int controls = 0;
    for (const Place& place : places) {
        window->ui().mainTab->setCurrentIndex(place.page);
        window->calibrationPage()->ui().calibTab->setCurrentIndex(place.calibPage);
        for (const bool video : {false, true}) {
            // The roll graph and the video graph share their place.
            window->ui().rollGraph->setVisible(!video);
            window->ui().videoGraph->setVisible(video);
            QApplication::processEvents();
            for (QWidget* w : window->findChildren<QWidget*>()) {
                if (!w->isVisible() || w->isWindow() || w->window() != window.get() || seen.count(w) || isInnerPart(w))
                    continue;
                seen.insert(w);
                SCOPED_TRACE(
                    QStringLiteral("%1 (%2)").arg(w->objectName(), w->metaObject()->className()).toStdString());
                help->hide();
                rightClick(w);
                ASSERT_TRUE(help->isVisible());
                EXPECT_FALSE(help->text().isEmpty());
                EXPECT_EQ(QApplication::activePopupWidget(), help) << "another popup (a menu) opened";
                for (const QMenu* menu : window->findChildren<QMenu*>())
                    EXPECT_FALSE(menu->isVisible());
                if (isControl(w)) {
                    ++controls;
                    EXPECT_NE(help->text(), general) << "a control explains itself";
                }
            }
        }
    }
    help->hide();
    EXPECT_GT(controls, 80) << "the walk reached the controls of every page";
}

TEST_F(PanelHelpTest, ControlsWithoutAHelpOfTheirOwnShowTheirTableText)
{
    // The places the first users found silent or with Qt's edit menu.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto& m = window->ui();
    const HelpCase cases[] = {
        {MainWindow::kEvaluationPage, m.ramRadio, "ramRadio"},
        {MainWindow::kEvaluationPage, m.eepromRadio, "eepromRadio"},
        {MainWindow::kEvaluationPage, m.fileRadio, "fileRadio"},
        {MainWindow::kEvaluationPage, m.mqttLamp, "mqttLamp"},
        {MainWindow::kEvaluationPage, m.ipAddressDisplay, "ipAddressDisplay"},
        {MainWindow::kEvaluationPage, m.mmValueDisplay, "mmValueDisplay"},
        {MainWindow::kEvaluationPage, m.aux1Display->findChild<QLineEdit*>(), "aux1Display"},
        {MainWindow::kEvaluationPage, window->evaluationPage()->ui().upperTolMmReadout->findChild<QLineEdit*>(),
         "upperTolMmReadout"},
        {MainWindow::kConnectionPage, window->connectionPage()->ui().ipAddressCombo->lineEdit(), "ipAddressCombo"},
        {MainWindow::kConnectionPage, window->connectionPage()->ui().connectionLog->viewport(), "connectionLog"},
    };
    for (const HelpCase& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_NE(c.control, nullptr);
        m.mainTab->setCurrentIndex(c.page);
        QApplication::processEvents();
        window->helpPanel()->hide();
        rightClick(c.control);
        ASSERT_TRUE(window->helpPanel()->isVisible());
        const auto text = params::panelHelpText(c.key);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(window->helpPanel()->text(), helpString(text));
    }
}

TEST_F(PanelHelpTest, RightDoubleClickOnTheBackgroundRestoresTheWindowThoughTheHelpOpened)
{
    // On a desktop the first right press on the background opens the general help, a popup,
    // and the second press of the double-click lands on that popup, not on the window.
    window->resize(MainWindow::kDefaultWidth + 300, MainWindow::kDefaultHeight + 200);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    gui::HelpPanel* help = window->helpPanel();
    QWidget* background = window->centralWidget();
    ASSERT_FALSE(gui::PanelHelp::hasOwnText(background));
    QWidget* control = window->ui().ramRadio;
    ASSERT_TRUE(gui::PanelHelp::hasOwnText(control));

    struct Case {
        const char* name;
        QWidget* firstClick;
        int pauseMs;
        bool restores;
    };
    const Case cases[] = {
        {"background, twice at once", background, 0, true},
        {"control, twice at once", control, 0, false},
        {"background, second press too late", background,
         QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->resize(MainWindow::kDefaultWidth + 300, MainWindow::kDefaultHeight + 200);
        QApplication::processEvents();
        help->hide();
        rightClick(c.firstClick);
        ASSERT_TRUE(help->isVisible());
        if (c.pauseMs > 0)
            QTest::qWait(c.pauseMs);
        // The second press, where the first one was: outside the popup, inside the window.
        const QPoint global = c.firstClick->mapToGlobal(c.firstClick->rect().center());
        QTest::mousePress(help, Qt::RightButton, {}, help->mapFromGlobal(global));
        QApplication::processEvents();
        EXPECT_FALSE(help->isVisible());
        EXPECT_EQ(window->size() == QSize(MainWindow::kDefaultWidth, MainWindow::kDefaultHeight), c.restores)
            << window->width() << " x " << window->height();
    }
}

} // namespace
