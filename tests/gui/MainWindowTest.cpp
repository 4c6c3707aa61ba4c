// Main window: the forms build, every page and control exists under its role name and on
// its page, captions follow their controls, the layout fits the default and a large window,
// the help panel opens next to a control. Screenshots when KVOX_SHOT_DIR is set.

#include "gui/window/MainWindow.h"
#include "ProgramFixture.h"
#include "gui/widgets/Rings.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <vector>

using kvox::gui::MainWindow;

namespace {

struct ControlEntry {
    const char* page; ///< objectName of the page (or "main" for the main panel itself)
    const char* name;
    const char* kind; ///< class the control must inherit
};

// Every control of the main panel and of the pages, by role name.
const ControlEntry kControls[] = {
    // main panel
    {"main", "runButton", "QPushButton"},
    {"main", "stopButton", "QPushButton"},
    {"main", "videoButton", "QPushButton"},
    {"main", "resetButton", "QPushButton"},
    {"main", "sendButton", "QPushButton"},
    {"main", "getButton", "QPushButton"},
    {"main", "ramRadio", "QRadioButton"},
    {"main", "eepromRadio", "QRadioButton"},
    {"main", "fileRadio", "QRadioButton"},
    {"main", "edgeLeftSpin", "QSpinBox"},
    {"main", "edgeRightSpin", "QSpinBox"},
    {"main", "millimeterSwitch", "kvox::gui::BinarySwitch"},
    {"main", "zoomToggle", "QPushButton"},
    {"main", "rawToggle", "QPushButton"},
    {"main", "rollModeLabel", "QLabel"},
    {"main", "rollGraph", "kvox::gui::PlotWidget"},
    {"main", "videoGraph", "kvox::gui::PlotWidget"},
    {"main", "videoAxisCaption", "QLabel"},
    {"main", "linePositionGraph", "kvox::gui::PlotWidget"},
    {"main", "statusLine", "QLabel"},
    {"main", "comPortDisplay", "QSpinBox"},
    {"main", "ipAddressDisplay", "QLineEdit"},
    {"main", "upperTolMmDisplay", "QDoubleSpinBox"},
    {"main", "lowerTolMmDisplay", "QDoubleSpinBox"},
    {"main", "mainValueDisplay", "QDoubleSpinBox"},
    {"main", "mmValueDisplay", "QDoubleSpinBox"},
    {"main", "pixelValueDisplay", "QSpinBox"},
    {"main", "rateDisplay", "QDoubleSpinBox"},
    {"main", "eLeftDisplay", "QSpinBox"},
    {"main", "eRightDisplay", "QSpinBox"},
    {"main", "aux1Display", "QDoubleSpinBox"},
    {"main", "aux2Display", "QDoubleSpinBox"},
    {"main", "evalModeText", "QLabel"},
    {"main", "measModeText", "QLabel"},
    {"main", "in0Lamp", "kvox::gui::LampWidget"},
    {"main", "in1Lamp", "kvox::gui::LampWidget"},
    {"main", "triggerFrame", "QFrame"},
    {"main", "triggerPixelLabel", "QLabel"},
    {"main", "triggerPixelDisplay", "QSpinBox"},
    {"main", "triggerLamp", "kvox::gui::LampWidget"},
    {"main", "dirtLamp", "kvox::gui::LampWidget"},
    {"main", "particleLamp", "kvox::gui::LampWidget"},
    {"main", "headerBand", "QFrame"},
    {"main", "logoLabel", "QLabel"},
    {"main", "productNameLabel", "QLabel"},
    {"main", "firmwareIdLabel", "QLabel"},
    {"main", "mainTab", "QTabWidget"},
    // evaluation page
    {"evaluationPage", "evalModeRing", "QComboBox"},
    {"evaluationPage", "polarityRing", "QComboBox"},
    {"evaluationPage", "averageRing", "QComboBox"},
    {"evaluationPage", "analogOutModeRing", "QComboBox"},
    {"evaluationPage", "analogZoomModeRing", "QComboBox"},
    {"evaluationPage", "outputModeRing", "QComboBox"},
    {"evaluationPage", "intTriggerModeRing", "QComboBox"},
    {"evaluationPage", "triggerPixelSpin", "QSpinBox"},
    {"evaluationPage", "upperTolSpin", "QSpinBox"},
    {"evaluationPage", "lowerTolSpin", "QSpinBox"},
    {"evaluationPage", "teachValueSpin", "QSpinBox"},
    {"evaluationPage", "teachButton", "QPushButton"},
    {"evaluationPage", "upperTolMmReadout", "QDoubleSpinBox"},
    {"evaluationPage", "lowerTolMmReadout", "QDoubleSpinBox"},
    {"evaluationPage", "setpointMmReadout", "QDoubleSpinBox"},
    // video page
    {"videoPage", "powerSlider", "QSlider"},
    {"videoPage", "videoThresholdSlider", "QSlider"},
    {"videoPage", "videoThdModeRing", "QComboBox"},
    {"videoPage", "refreshThresholdButton", "QPushButton"},
    {"videoPage", "thresholdTargetSwitch", "kvox::gui::BinarySwitch"},
    {"videoPage", "filterTypeRing", "QComboBox"},
    {"videoPage", "trigModeRing", "QComboBox"},
    {"videoPage", "measModeRing", "QComboBox"},
    {"videoPage", "setpointMmSpin", "QDoubleSpinBox"},
    {"videoPage", "ccdModeRing", "QComboBox"},
    {"videoPage", "hardwareModeRing", "QComboBox"},
    // calibration page
    {"calibrationPage", "calibrationText", "QLabel"},
    {"calibrationPage", "modelTextBox", "QPlainTextEdit"},
    {"calibrationPage", "headerRadio", "QRadioButton"},
    {"calibrationPage", "lookupRadio", "QRadioButton"},
    {"calibrationPage", "writeXflashButton", "QPushButton"},
    {"calibrationPage", "readXflashButton", "QPushButton"},
    {"calibrationPage", "calibTab", "QTabWidget"},
    // calibration steps (inner page 0)
    {"calibStepsPage", "step1Check", "QCheckBox"},
    {"calibStepsPage", "diameter1Spin", "QSpinBox"},
    {"calibStepsPage", "accept1Button", "QPushButton"},
    {"calibStepsPage", "pixel1Display", "QSpinBox"},
    {"calibStepsPage", "step2Check", "QCheckBox"},
    {"calibStepsPage", "diameter2Spin", "QSpinBox"},
    {"calibStepsPage", "accept2Button", "QPushButton"},
    {"calibStepsPage", "pixel2Display", "QSpinBox"},
    {"calibStepsPage", "calcButton", "QPushButton"},
    {"calibStepsPage", "slopeSpin", "QDoubleSpinBox"},
    {"calibStepsPage", "offsetSpin", "QSpinBox"},
    {"calibStepsPage", "writeXfButton", "QPushButton"},
    {"calibStepsPage", "discardButton", "QPushButton"},
    // XFLASH (inner page 1)
    {"xflashPage", "calibFileButton", "QToolButton"},
    {"xflashPage", "calibFileText", "QPlainTextEdit"},
    {"xflashPage", "hwTypeRing", "QComboBox"},
    {"xflashPage", "hwVariantSpin", "QSpinBox"},
    {"xflashPage", "serialNumberSpin", "QSpinBox"},
    {"xflashPage", "xfDivisorSpin", "QSpinBox"},
    {"xflashPage", "xfSizeSpin", "QSpinBox"},
    {"xflashPage", "xfSlopeSpin", "QDoubleSpinBox"},
    {"xflashPage", "xfOffsetSpin", "QSpinBox"},
    {"xflashPage", "xfRangeSpin", "QSpinBox"},
    // recorder page
    {"recorderPage", "recorderPathText", "QPlainTextEdit"},
    {"recorderPage", "recFileButton", "QToolButton"},
    {"recorderPage", "rs232ModeRing", "QComboBox"},
    {"recorderPage", "sampleCountSpin", "QSpinBox"},
    {"recorderPage", "intervalSpin", "QDoubleSpinBox"},
    {"recorderPage", "startRecordButton", "QPushButton"},
    {"recorderPage", "stopRecordButton", "QToolButton"},
    {"recorderPage", "startDateDisplay", "QLineEdit"},
    {"recorderPage", "startTimeDisplay", "QLineEdit"},
    {"recorderPage", "sampleCounterDisplay", "QSpinBox"},
    {"recorderPage", "durationDaysDisplay", "QSpinBox"},
    {"recorderPage", "durationHoursDisplay", "QSpinBox"},
    {"recorderPage", "durationMinutesDisplay", "QSpinBox"},
    {"recorderPage", "durationSecondsDisplay", "QSpinBox"},
    {"recorderPage", "recorderMessage", "QLabel"},
    // connection page
    {"connectionPage", "comTypeRing", "QComboBox"},
    {"connectionPage", "comPortSpin", "QSpinBox"},
    {"connectionPage", "baudRateRing", "QComboBox"},
    {"connectionPage", "ipAddressCombo", "QComboBox"},
    {"connectionPage", "tcpPortEdit", "QLineEdit"},
    {"connectionPage", "acceptComSettingsButton", "QPushButton"},
    {"connectionPage", "changeBaudRateButton", "QPushButton"},
    {"connectionPage", "generateHwInfoButton", "QPushButton"},
    {"connectionPage", "disconnectButton", "QPushButton"},
    {"connectionPage", "tryToConnectButton", "QPushButton"},
    {"connectionPage", "connectionLog", "QPlainTextEdit"},
    {"connectionPage", "tcpOnlyLabel", "QLabel"},
};

class MainWindowTest : public kvox::test::GuiFixture {
protected:
    void SetUp() override
    {
        ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr)
            << "GUI tests need a QApplication";
        window = std::make_unique<MainWindow>();
    }

    QWidget* page(const char* name)
    {
        if (QByteArray(name) == "main")
            return window.get();
        return window->findChild<QWidget*>(QString::fromLatin1(name));
    }

    /// Shows the window at `size`, brings each page to the front in turn and calls
    /// check(page index, inner index) with the layout settled.
    template <typename Check> void forEachPageShown(QSize size, Check check)
    {
        window->resize(size);
        window->show();
        QTabWidget* tabs = window->ui().mainTab;
        QTabWidget* inner = window->calibrationPage()->ui().calibTab;
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            const int innerCount = i == MainWindow::kCalibrationPage ? inner->count() : 1;
            for (int k = 0; k < innerCount; ++k) {
                inner->setCurrentIndex(k);
                QApplication::processEvents();
                check(i, k);
            }
        }
    }

    /// The elements hidden at start shown, their counterparts hidden: video display instead of
    /// the roll graph, the trigger frame with everything in it, TCP/IP instead of RS-232, the
    /// XFLASH service controls instead of the model text box.
    void showAlternateArrangement()
    {
        auto& m = window->ui();
        for (QWidget* w : {static_cast<QWidget*>(m.rollGraph), static_cast<QWidget*>(m.zoomToggle),
                           static_cast<QWidget*>(m.rollModeLabel), static_cast<QWidget*>(m.comPortDisplay)})
            w->hide();
        for (QWidget* w : {static_cast<QWidget*>(m.videoGraph), static_cast<QWidget*>(m.videoAxisCaption),
                           static_cast<QWidget*>(m.rawToggle), static_cast<QWidget*>(m.triggerFrame),
                           static_cast<QWidget*>(m.triggerPixelDisplay), static_cast<QWidget*>(m.triggerLamp),
                           static_cast<QWidget*>(m.dirtLamp), static_cast<QWidget*>(m.particleLamp),
                           static_cast<QWidget*>(m.ipAddressDisplay)})
            w->show();
        auto& c = window->connectionPage()->ui();
        for (QWidget* w : {static_cast<QWidget*>(c.comPortSpin), static_cast<QWidget*>(c.baudRateRing),
                           static_cast<QWidget*>(c.changeBaudRateButton)})
            w->hide();
        for (QWidget* w : {static_cast<QWidget*>(c.ipAddressCombo), static_cast<QWidget*>(c.tcpPortEdit),
                           static_cast<QWidget*>(c.tcpOnlyLabel)})
            w->show();
        auto& k = window->calibrationPage()->ui();
        k.modelTextBox->hide();
        for (QWidget* w : {static_cast<QWidget*>(k.headerRadio), static_cast<QWidget*>(k.lookupRadio),
                           static_cast<QWidget*>(k.readXflashButton), static_cast<QWidget*>(k.writeXflashButton)})
            w->show();
    }
};

TEST_F(MainWindowTest, TitleAndDefaultSize)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("K-VOX-DX-Series CONTROL-PANEL"));
    EXPECT_EQ(window->size(), QSize(MainWindow::kDefaultWidth, MainWindow::kDefaultHeight));
    EXPECT_EQ(window->ui().productNameLabel->text(), QStringLiteral("K-VOX-DX-Zudar"));
    EXPECT_EQ(window->ui().mainTab->currentIndex(), MainWindow::kEvaluationPage);
}

TEST_F(MainWindowTest, PagesSitAtTheirTabIndices)
{
    struct {
        int index;
        const char* name;
        QWidget* accessor;
    } const mainPages[] = {
        {MainWindow::kEvaluationPage, "evaluationPage", window->evaluationPage()},
        {MainWindow::kVideoPage, "videoPage", window->videoPage()},
        {MainWindow::kCalibrationPage, "calibrationPage", window->calibrationPage()},
        {MainWindow::kRecorderPage, "recorderPage", window->recorderPage()},
        {MainWindow::kConnectionPage, "connectionPage", window->connectionPage()},
    };
    QTabWidget* tabs = window->ui().mainTab;
    ASSERT_EQ(tabs->count(), 5);
    for (const auto& p : mainPages) {
        ASSERT_NE(p.accessor, nullptr) << p.name;
        EXPECT_EQ(tabs->widget(p.index), p.accessor) << p.name;
        EXPECT_EQ(p.accessor->objectName(), QString::fromLatin1(p.name));
    }
    QTabWidget* inner = window->calibrationPage()->ui().calibTab;
    ASSERT_EQ(inner->count(), 2);
    EXPECT_EQ(inner->widget(MainWindow::kCalibStepsPage), window->calibStepsPage());
    EXPECT_EQ(inner->widget(MainWindow::kXflashPage), window->xflashPage());
    EXPECT_EQ(window->calibStepsPage()->objectName(), QStringLiteral("calibStepsPage"));
    EXPECT_EQ(window->xflashPage()->objectName(), QStringLiteral("xflashPage"));
}

TEST_F(MainWindowTest, EveryControlExistsOnceOnItsPageWithItsKind)
{
    std::set<std::string> seen;
    for (const ControlEntry& c : kControls) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(seen.insert(c.name).second) << "listed twice";
        const QList<QWidget*> found = window->findChildren<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_EQ(found.size(), 1) << "object name must be unique in the window";
        QWidget* w = found.first();
        EXPECT_TRUE(w->inherits(c.kind)) << w->metaObject()->className();
        QWidget* owner = page(c.page);
        ASSERT_NE(owner, nullptr);
        EXPECT_TRUE(owner == window.get() || owner->isAncestorOf(w)) << "not on " << c.page;
        if (owner == window.get()) { // main-panel controls are not on a tab page
            EXPECT_FALSE(window->ui().mainTab->isAncestorOf(w) && QByteArray(c.name) != "mainTab");
        }
    }
}

TEST_F(MainWindowTest, RingsCarryTheirValues)
{
    using kvox::gui::ringItemValue;
    using kvox::gui::ringValue;
    using kvox::gui::setRingValue;
    QComboBox* average = window->evaluationPage()->ui().averageRing;
    for (int i = 0; i < average->count(); ++i)
        EXPECT_EQ(ringItemValue(average, i), 1 << i) << average->itemText(i).toStdString();
    QComboBox* baud = window->connectionPage()->ui().baudRateRing;
    ASSERT_EQ(baud->count(), 5);
    EXPECT_EQ(ringValue(baud), 4);
    QComboBox* filter = window->videoPage()->ui().filterTypeRing;
    ASSERT_TRUE(setRingValue(filter, 16));
    EXPECT_TRUE(filter->currentText().contains(QStringLiteral("16")));
    const int before = filter->currentIndex();
    EXPECT_FALSE(setRingValue(filter, 5)); // no such item: selection unchanged
    EXPECT_EQ(filter->currentIndex(), before);
    QComboBox* hwType = window->xflashPage()->ui().hwTypeRing;
    ASSERT_GT(hwType->count(), 0);
    for (int i = 0; i < hwType->count(); ++i) {
        const int code = ringItemValue(hwType, i);
        EXPECT_GT(code, 0);
        EXPECT_TRUE(hwType->itemText(i).startsWith(QString::number(code)));
    }
    EXPECT_TRUE(setRingValue(hwType, 800050));
}

TEST_F(MainWindowTest, CaptionsFollowTheirControls)
{
    auto& c = window->connectionPage()->ui();
    struct {
        QWidget* control;
        QLabel* caption;
    } const pairs[] = {
        {c.ipAddressCombo, c.ipAddressCaption},
        {c.tcpPortEdit, c.tcpPortCaption},
        {c.comPortSpin, c.comPortCaption},
        {c.baudRateRing, c.baudRateCaption},
        {window->ui().ipAddressDisplay, window->ui().ipAddressDisplayCaption},
        {window->ui().triggerPixelDisplay, window->ui().triggerPixelLabel},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.control->objectName().toStdString());
        EXPECT_EQ(p.caption->isHidden(), p.control->isHidden());
        p.control->setVisible(p.control->isHidden());
        EXPECT_EQ(p.caption->isHidden(), p.control->isHidden());
        p.control->setEnabled(false);
        EXPECT_FALSE(p.caption->isEnabled());
        p.control->setEnabled(true);
        EXPECT_TRUE(p.caption->isEnabled());
    }
}

// Every visible control lies inside the window and gets at least its minimum size, on every
// page, at the default size and in a large window.
TEST_F(MainWindowTest, LayoutFitsDefaultAndLargeWindow)
{
    const QSize minimum = window->minimumSizeHint();
    EXPECT_LE(minimum.width(), MainWindow::kDefaultWidth) << minimum.height();
    EXPECT_LE(minimum.height(), MainWindow::kDefaultHeight) << minimum.width();

    for (const bool alternate : {false, true})
        for (const QSize size : {QSize(MainWindow::kDefaultWidth, MainWindow::kDefaultHeight), QSize(1600, 1000)}) {
            SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height() << (alternate ? " alternate" : ""));
            if (alternate)
                showAlternateArrangement();
            forEachPageShown(size, [&](int pageIndex, int innerIndex) {
                const QRect client = window->rect();
                for (const ControlEntry& entry : kControls) {
                    QWidget* w = window->findChild<QWidget*>(QString::fromLatin1(entry.name));
                    if (!w || !w->isVisible())
                        continue;
                    SCOPED_TRACE(testing::Message() << entry.name << " on page " << pageIndex << "/" << innerIndex);
                    const QRect r = window->boundsInWindow(w);
                    EXPECT_TRUE(client.contains(r)) << "outside the window";
                    // What the layout guarantees: an explicit minimum size wins over the hint.
                    const QSize hint = w->minimumSizeHint();
                    const QSize min(w->minimumWidth() > 0 ? w->minimumWidth() : hint.width(),
                                    w->minimumHeight() > 0 ? w->minimumHeight() : hint.height());
                    if (w->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored) {
                        EXPECT_GE(w->width(), min.width()) << "squeezed";
                    }
                    if (w->sizePolicy().verticalPolicy() != QSizePolicy::Ignored) {
                        EXPECT_GE(w->height(), min.height()) << "squeezed";
                    }
                }
            });
        }
}

TEST_F(MainWindowTest, HelpPanelOpensRightOfTheTabLevelWithTheControl)
{
    window->move(0, 0);
    window->show();
    QApplication::processEvents();
    QWidget* ring = window->evaluationPage()->ui().averageRing;
    const QString text = QStringLiteral("AVERAGE:\nNumber N of line-scans");
    window->showHelp(text, ring);
    kvox::gui::HelpPanel* help = window->helpPanel();
    ASSERT_TRUE(help->isVisible());
    EXPECT_EQ(help->text(), text);
    const QRect tab = window->boundsInWindow(window->ui().mainTab);
    const QPoint expected = window->mapToGlobal(QPoint(tab.right() + 1 + 5, window->boundsInWindow(ring).top() + 25));
    EXPECT_EQ(help->pos(), expected);

    // A main-panel control: to the right of the control itself.
    QWidget* run = window->ui().runButton;
    window->showHelp(QStringLiteral("RUN-BUTTON:"), run);
    const QRect r = window->boundsInWindow(run);
    EXPECT_EQ(help->pos(), window->mapToGlobal(QPoint(r.right() + 1 + 5, r.top() + 25)));

    QTest::mouseClick(help, Qt::LeftButton);
    EXPECT_FALSE(help->isVisible());
}

// Not a check: writes screenshots for a human to look at when KVOX_SHOT_DIR is set.
TEST_F(MainWindowTest, Screenshots)
{
    const QString dir = qEnvironmentVariable("KVOX_SHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "set KVOX_SHOT_DIR to write screenshots";
    QDir().mkpath(dir);
    const char* pageNames[] = {"evaluation", "video", "calibration", "recorder", "connection"};
    const char* innerNames[] = {"steps", "xflash"};
    for (const bool alternate : {false, true})
        for (const QSize size : {QSize(MainWindow::kDefaultWidth, MainWindow::kDefaultHeight), QSize(1600, 1000)}) {
            if (alternate)
                showAlternateArrangement();
            forEachPageShown(size, [&](int pageIndex, int innerIndex) {
                QString name = QStringLiteral("%1-%2x%3-%4")
                                   .arg(QLatin1String(alternate ? "alt" : "main"))
                                   .arg(size.width())
                                   .arg(size.height())
                                   .arg(QLatin1String(pageNames[pageIndex]));
                if (pageIndex == MainWindow::kCalibrationPage)
                    name += QLatin1Char('-') + QLatin1String(innerNames[innerIndex]);
                EXPECT_TRUE(window->grab().save(QDir(dir).filePath(name + QStringLiteral(".png"))));
            });
        }

    // The graphs with data in them, and the help panel.
    window->ui().mainTab->setCurrentIndex(MainWindow::kEvaluationPage);
    auto& m = window->ui();
    m.linePositionGraph->deleteAllPlots();
    m.linePositionGraph->plotRectangle(0, 0, 6144, 1, QColor(0xA0A0A0), QColor(0xA0A0A0));
    m.linePositionGraph->plotRectangle(2800, 0.5, 3600, 1.0, QColor(0xFF0000), QColor(0xFF0000));
    m.linePositionGraph->plotRectangle(3100, 0.0, 3300, 0.5, QColor(0x00FF00), QColor(0x00FF00));
    m.linePositionGraph->setGraphCursor(1, 3200, 0.5);
    m.linePositionGraph->setGraphCursor(2, 100, 0.5);
    m.linePositionGraph->setGraphCursor(3, 6000, 0.5);
    std::vector<double> roll;
    for (int p = 0; p < 100; ++p) {
        const double v = 3200 + 60 * std::sin(p / 7.0);
        for (double t : {3300.0, 3100.0, 3200.0, v, v + 20, v - 20})
            roll.push_back(t);
    }
    m.rollGraph->show();
    m.videoGraph->hide();
    m.videoAxisCaption->hide();
    m.rollGraph->setAxisManual(kvox::gui::PlotWidget::Axis::Y, 3000, 3400);
    m.rollGraph->plotStripChart(roll.data(), static_cast<int>(roll.size()));
    for (const QSize size : {QSize(MainWindow::kDefaultWidth, MainWindow::kDefaultHeight), QSize(1600, 1000)}) {
        window->resize(size);
        QApplication::processEvents();
        EXPECT_TRUE(window->grab().save(
            QDir(dir).filePath(QStringLiteral("data-%1x%2.png").arg(size.width()).arg(size.height()))));
    }
    window->resize(MainWindow::kDefaultWidth, MainWindow::kDefaultHeight);
    QApplication::processEvents();
    window->showHelp(
        QStringLiteral("ZOOM-TOGGLE-BUTTON:\nActivate / Deactivate automatic zoom function of the y-axis.  "
                       "The y-axis is scaled automatically to the measurement-values."),
        m.zoomToggle);
    EXPECT_TRUE(window->helpPanel()->grab().save(QDir(dir).filePath(QStringLiteral("help-panel.png"))));

    std::vector<double> x(256), y(256), thd(256, 102);
    for (int i = 0; i < 256; ++i) {
        x[static_cast<std::size_t>(i)] = 24.0 * i;
        y[static_cast<std::size_t>(i)] = (i > 110 && i < 150) ? 20 : 200 + 20 * std::sin(i / 9.0);
    }
    m.rollGraph->hide();
    m.videoGraph->show();
    m.videoAxisCaption->show();
    m.videoGraph->plotXY(x.data(), y.data(), 256, QColor(0xFF0000));
    m.videoGraph->plotXY(x.data(), thd.data(), 256, QColor(0x008000));
    QApplication::processEvents();
    EXPECT_TRUE(window->grab().save(QDir(dir).filePath(QStringLiteral("data-video-780x548.png"))));
}

} // namespace
