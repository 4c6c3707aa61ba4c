// Data out of the main panel's graphs: the EXPORT control and its shortcut, CSV files of
// the video profile, roll history and line position (checked against a known profile, also
// under a German locale), PNG files, the overwrite question, and the hover readouts, with
// the right click still showing help.

#include "GermanLocale.h"
#include "ProgramFixture.h"
#include "QtPrinters.h"
#include "app/Session.h"
#include "gui/measure/GraphDataController.h"
#include "gui/measure/TransferLoops.h"
#include "gui/popups/ScriptedPopups.h"
#include "gui/shell/MainController.h"
#include "gui/widgets/HoverReadout.h"
#include "gui/window/HelpPanel.h"
#include "gui/window/MainWindow.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QMenu>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

using namespace kvox;
using namespace kvox::gui;
using kvox::test::GermanLocale;

namespace {

class GraphData : public test::GuiFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        makeSession();
        ASSERT_FALSE(HasFatalFailure());
        session->paths.configDir = dir.path();
        session->paths.projectDir = dir.path();
        window = std::make_unique<MainWindow>();
        controller = std::make_unique<MainController>(*session, *window, popups);
        // A known profile over x tables whose values are exact in decimal: sample i lies at
        // pixel 4 i, i / 32 mm; intensity 255 - i, threshold 100.
        for (std::size_t i = 0; i < 256; ++i) {
            session->model.VideoXPixel[i] = 4.0 * static_cast<double>(i);
            session->model.VideoXMm[i] = static_cast<double>(i) / 32.0;
            signal[i] = static_cast<uint16_t>(255 - i);
            threshold[i] = 100;
        }
    }
    GraphDataController& data() { return controller->graphData(); }
    void drawProfile(bool millimetres = false)
    {
        const auto& x = millimetres ? session->model.VideoXMm : session->model.VideoXPixel;
        controller->transfer().PlotVideo(signal, threshold, x.data(), 256);
    }
    QByteArray read(const QString& path)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        return f.readAll();
    }
    QString status() const { return window->ui().statusLine->text(); }

    /// The expected video CSV, written out here independently of the exporter.
    QByteArray expectedVideoCsv() const
    {
        QByteArray out = "SAMPLE,PIXEL,POSITION[mm],INTENSITY,THRESHOLD\r\n";
        for (int i = 0; i < 256; ++i) {
            // i / 32 has at most five decimals; write it without a trailing zero.
            QByteArray mm = QByteArray::number(i / 32);
            const int frac = (i % 32) * 3125; // i/32 = whole + frac / 100000
            if (frac != 0) {
                QByteArray digits = QByteArray::number(frac).rightJustified(5, '0');
                while (digits.endsWith('0'))
                    digits.chop(1);
                mm += '.' + digits;
            }
            out += QByteArray::number(i) + ',' + QByteArray::number(4 * i) + ',' + mm + ',' +
                   QByteArray::number(255 - i) + ",100\r\n";
        }
        return out;
    }

    QTemporaryDir dir;
    measure::VideoTable signal{};
    measure::VideoTable threshold{};
};

} // namespace

TEST_F(GraphData, VideoProfileCsvOfAKnownProfile)
{
    drawProfile(true); // drawn over millimetres: the file still carries both places
    const QString path = dir.filePath(QStringLiteral("profile.csv"));
    popups.queueFile(2, path);
    ASSERT_TRUE(data().exportGraph(GraphExport::VideoCsv));
    EXPECT_EQ(read(path), expectedVideoCsv());
    EXPECT_EQ(status(), QStringLiteral("Video profile saved to ") + path);

    ASSERT_EQ(popups.prompts().size(), 1u);
    const FileRequest& request = popups.prompts()[0].request;
    EXPECT_EQ(request.mode, FileDialogMode::Save);
    EXPECT_EQ(request.filter, QStringLiteral("*.csv"));
    EXPECT_EQ(request.startDir, dir.path());
    EXPECT_EQ(request.defaultName, QStringLiteral("K-VOX-DX-video.csv"));
}

TEST_F(GraphData, VideoProfileCsvUnderAGermanLocale)
{
    GermanLocale german;
    if (!german.ok())
        GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed (locale-gen de_DE.UTF-8)";
    drawProfile();
    const QString path = dir.filePath(QStringLiteral("profile-de.csv"));
    popups.queueFile(2, path);
    ASSERT_TRUE(data().exportGraph(GraphExport::VideoCsv));
    EXPECT_EQ(read(path), expectedVideoCsv());
}

TEST_F(GraphData, OverwriteCancelAndNothingToSave)
{
    // Nothing drawn, nothing rolled yet: no dialog, the reason in the status line.
    EXPECT_FALSE(data().exportGraph(GraphExport::VideoCsv));
    EXPECT_EQ(status(), QStringLiteral("Video profile not saved: no video profile yet - press VIDEO first!"));
    EXPECT_FALSE(data().exportGraph(GraphExport::RollCsv));
    EXPECT_EQ(status(), QStringLiteral("Roll history not saved: no roll history yet - press RUN first!"));
    EXPECT_TRUE(popups.prompts().empty());

    drawProfile();
    const QString path = dir.filePath(QStringLiteral("kept.csv"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    popups.queueFile(1, path);
    popups.queueConfirm(0);
    EXPECT_FALSE(data().exportGraph(GraphExport::VideoCsv));
    EXPECT_EQ(read(path), QByteArray("keep me"));
    EXPECT_EQ(status(), QStringLiteral("Video profile not saved!"));
    EXPECT_EQ(popups.prompts().back().title, QStringLiteral("ATTENTION!"));

    popups.queueFile(0);
    EXPECT_FALSE(data().exportGraph(GraphExport::VideoCsv));
    EXPECT_EQ(status(), QStringLiteral("Video profile not saved!"));

    popups.queueFile(1, path);
    popups.queueConfirm(1);
    EXPECT_TRUE(data().exportGraph(GraphExport::VideoCsv));
    EXPECT_EQ(read(path), expectedVideoCsv());

    // A folder that does not exist: the failure is reported, nothing is claimed.
    popups.queueFile(2, dir.filePath(QStringLiteral("no-such-folder/x.csv")));
    EXPECT_FALSE(data().exportGraph(GraphExport::VideoCsv));
    EXPECT_TRUE(status().startsWith(QStringLiteral("Video profile not saved: "))) << status().toStdString();
    EXPECT_EQ(popups.unansweredCount(), 0);
}

TEST_F(GraphData, RollHistoryAndLinePositionCsv)
{
    session->roll.push({3540, 3340, 3440, 3662, 3662, 1}, false);
    session->roll.push({28.8125, 27.1875, 28, 29.75, 29.75, 0.5}, true);
    QString path = dir.filePath(QStringLiteral("roll.csv"));
    popups.queueFile(2, path);
    ASSERT_TRUE(data().exportGraph(GraphExport::RollCsv));
    EXPECT_EQ(read(path), QByteArray("SAMPLE,UPPER-LIMIT,LOWER-LIMIT,SET-POINT,M-VALUE,AUX-TRACE-A,AUX-TRACE-B,UNIT\r\n"
                                     "98,3540,3340,3440,3662,3662,1,pixel\r\n"
                                     "99,28.8125,27.1875,28,29.75,29.75,0.5,mm\r\n"));

    PlotWidget* line = window->ui().linePositionGraph;
    line->deleteAllPlots();
    line->setGraphCursor(1, 3662, 0.5);
    line->setGraphCursor(2, 17, 0.5);
    line->setGraphCursor(3, 6100, 0.5);
    line->plotRectangle(6143, 0.5, 3662, 1.0, QColor(0xFF, 0, 0), QColor(0xFF, 0, 0));
    line->plotRectangle(3340, 0.0, 3540, 0.5, QColor(0, 0xFF, 0), QColor(0, 0xFF, 0));
    path = dir.filePath(QStringLiteral("line.csv"));
    popups.queueFile(2, path);
    ASSERT_TRUE(data().exportGraph(GraphExport::LineCsv));
    EXPECT_EQ(read(path), QByteArray("ELEMENT,FROM[pixel],TO[pixel]\r\n"
                                     "position,3662,3662\r\n"
                                     "eval-begin,17,17\r\n"
                                     "eval-end,6100,6100\r\n"
                                     "shadow,3662,6143\r\n"
                                     "tolerance-band,3340,3540\r\n"));
}

TEST_F(GraphData, GraphsAsPng)
{
    window->show();
    drawProfile();
    for (const auto& [what, graph] : {std::pair{GraphExport::VideoPng, window->ui().videoGraph},
                                      std::pair{GraphExport::RollPng, window->ui().rollGraph},
                                      std::pair{GraphExport::LinePng, window->ui().linePositionGraph}}) {
        const QString path = dir.filePath(QStringLiteral("graph-%1.png").arg(static_cast<int>(what)));
        popups.queueFile(2, path);
        ASSERT_TRUE(data().exportGraph(what));
        QImage image(path);
        ASSERT_FALSE(image.isNull()) << path.toStdString();
        EXPECT_GT(image.width(), 50);
        EXPECT_GT(image.height(), 20);
        if (graph->isVisible()) {
            EXPECT_EQ(image.size(), graph->size() * graph->devicePixelRatioF());
        }
        // Drawn, not blank: a blank image has one colour; a graph has at least its
        // background, its frame and axis texts, and its grid or curve.
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                colours.insert(image.pixel(x, y));
        EXPECT_GE(colours.size(), 3) << path.toStdString();
    }
    // The video graph shows the profile: its image differs from one of the same graph
    // without the profile.
    const QString withProfile = dir.filePath(QStringLiteral("with.png"));
    popups.queueFile(2, withProfile);
    ASSERT_TRUE(data().exportGraph(GraphExport::VideoPng));
    for (auto& v : signal)
        v = 0;
    drawProfile();
    const QString flat = dir.filePath(QStringLiteral("flat.png"));
    popups.queueFile(2, flat);
    ASSERT_TRUE(data().exportGraph(GraphExport::VideoPng));
    EXPECT_NE(QImage(withProfile), QImage(flat));
}

TEST_F(GraphData, ExportControlShortcutAndHelp)
{
    auto& ui = window->ui();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(ui.exportButton->isVisible());
    EXPECT_EQ(ui.exportButton->menu(), data().exportMenu());
    EXPECT_EQ(data().exportMenu()->actions().size() - 2, 6); // six items, two separators
    EXPECT_EQ(data().menuShortcut()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_E));

    // Ctrl+E opens the menu (closed again by the check).
    bool opened = false;
    QTimer::singleShot(0, window.get(), [&] {
        opened = QApplication::activePopupWidget() == data().exportMenu();
        data().exportMenu()->close();
    });
    QApplication::setActiveWindow(window.get());
    QTest::keyClick(window.get(), Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(opened);

    // The right click on EXPORT shows its help, not a menu.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), ui.exportButton->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(ui.exportButton, &event);
    EXPECT_TRUE(window->helpPanel()->isVisible());
    EXPECT_TRUE(window->helpPanel()->text().startsWith(QStringLiteral("EXPORT-BUTTON:")));
}

TEST_F(GraphData, HoverReadoutsAndHelpOnTheGraphs)
{
    auto& ui = window->ui();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ui.rollGraph->hide();
    ui.videoGraph->show();
    drawProfile();
    ui.videoGraph->setAxisManual(PlotWidget::Axis::X, 0.0, 1020.0); // the profile's own range
    QApplication::processEvents();

    // The pointer over sample 10 (pixel 40, intensity 245).
    const QPoint over = ui.videoGraph->mapping().toPixel(40.0, 200.0).toPoint();
    QTest::mouseMove(ui.videoGraph, over);
    HoverReadout* video = data().videoReadout();
    ASSERT_TRUE(video->current().valid);
    EXPECT_EQ(video->current().index, 10);
    EXPECT_EQ(video->current().text, QStringLiteral("pixel 40  intensity 245  threshold 100"));
    EXPECT_TRUE(video->isVisible());

    // Leaving the graph hides it; the right click on the graph still shows help.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(ui.videoGraph, &leave);
    EXPECT_FALSE(video->isVisible());
    QContextMenuEvent event(QContextMenuEvent::Mouse, over, ui.videoGraph->mapToGlobal(over));
    QApplication::sendEvent(ui.videoGraph, &event);
    EXPECT_TRUE(window->helpPanel()->isVisible());
    EXPECT_TRUE(window->helpPanel()->text().startsWith(QStringLiteral("VIDEO-GRAPH-WINDOW:")));

    // Roll graph: the newest point.
    window->hideHelp();
    ui.videoGraph->hide();
    ui.rollGraph->show();
    session->roll.push({3540, 3340, 3440, 3662, 3662, 3662}, false);
    QApplication::processEvents();
    const QPoint newest = ui.rollGraph->mapping().toPixel(99.0, 3000.0).toPoint();
    QTest::mouseMove(ui.rollGraph, newest);
    ASSERT_TRUE(data().rollReadout()->current().valid);
    EXPECT_EQ(data().rollReadout()->current().text, QStringLiteral("sample 99  M-VALUE 3662 pixel"));
}
