// A recording opened on the QUALITY page in the main panel's roll graph: a file of 32000 rows
// whole with its one-row peak drawn, the wheel, the scroll bar, dragging and a double click
// changing the samples in view, the readout's sample and time; RUN and VIDEO afterwards
// returning the graphs to live data; a recording opened during RUN leaving the roll graph live.
#include "ProgramFixture.h"
#include "gui/measure/GraphDataController.h"
#include "gui/measure/RecordingRollView.h"
#include "gui/quality/QualityController.h"
#include "gui/quality/QualityPage.h"
#include "gui/widgets/PlotWidget.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

using kvox::gui::MainWindow;
using kvox::gui::PlotWidget;
using kvox::gui::RecordingRollView;

namespace {

constexpr int kRows = 32000;
constexpr int kPeakRow = 30000; ///< sample 30001 at 12:10:00, M-VAL[um] 9000 among 4000 … 4006

class RecordingRollGraphTest : public kvox::test::ProgramFixture {
protected:
    RecordingRollView& view() { return controller->transfer().recordingView(); }
    PlotWidget* roll() { return window->ui().rollGraph; }
    kvox::gui::AxisRange xAxis() { return roll()->axisRange(PlotWidget::Axis::X); }

    /// A recorder file of 32000 rows, one a second from 08:00:00, interval 0.5 s in the header.
    QString writeRecording()
    {
        QByteArray text = "Date:\t05-01-2026\r\nTime:\t08:00:00\r\nTime-Increment[s]:\t0.5\r\n"
                          "Number of Samples:\t32000\r\nOffset-Value [\xB5m]:\t0\r\nSlope-Value [\xB5m/pixel]:\t1.0\r\n"
                          "TIME\t\tM-VALUE\tE-LEFT\tE-RIGHT\tEDGES\tM-VAL[um]\r\n";
        for (int i = 0; i < kRows; ++i)
            text += QStringLiteral("%1:%2:%3\t500\t400\t624\t2\t%4\r\n")
                        .arg(8 + i / 7200, 2, 10, QLatin1Char('0'))
                        .arg(i / 120 % 60, 2, 10, QLatin1Char('0'))
                        .arg(i / 2 % 60, 2, 10, QLatin1Char('0'))
                        .arg(i == kPeakRow ? 9000 : 4000 + i % 7)
                        .toLatin1();
        const QString path = home.filePath(QStringLiteral("RECORD.DAT"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    }
    void openRecording(const QString& path)
    {
        auto& q = controller->quality().page().ui();
        q.valueRing->setCurrentIndex(1); // M-VAL [um]
        popups.queueFile(1, path);
        q.openRecordingButton->click();
        QApplication::processEvents(); // the queued redraw after the layout change
    }
    void showWindow()
    {
        window->resize(MainWindow::kDefaultWidth, MainWindow::kDefaultHeight);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void wheel(QPointF at, int angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWheelEvent e(at, roll()->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(roll(), &e);
    }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons)
    {
        QMouseEvent e(type, at, roll()->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(roll(), &e);
    }
    /// True when a pixel of the trace's red lies on the row where `value` is drawn.
    bool redOnRowOf(double value)
    {
        const QImage image = roll()->toImage();
        const int y = static_cast<int>(std::lround(roll()->mapping().toPixelY(value)));
        for (int dy = -1; dy <= 1; ++dy)
            for (int x = 0; x < image.width(); ++x)
                if (y + dy >= 0 && y + dy < image.height() && image.pixelColor(x, y + dy) == QColor(0xFF, 0, 0))
                    return true;
        return false;
    }
};

} // namespace

TEST_F(RecordingRollGraphTest, WholeFileZoomScrollDragThenRunShowsLiveData)
{
    showWindow();
    ASSERT_FALSE(HasFatalFailure());
    runFrames(3);
    openRecording(writeRecording());
    EXPECT_TRUE(window->ui().statusLine->text().startsWith(QStringLiteral("Recording opened: 32000 samples")))
        << window->ui().statusLine->text().toStdString();

    // The whole file: samples 1 … 32000, the y axis over 4000 … 9000 and the one-row peak drawn.
    ASSERT_TRUE(view().active());
    EXPECT_FALSE(roll()->isStripChart());
    EXPECT_TRUE(roll()->isVisible());
    EXPECT_TRUE(window->ui().recordingScrollBar->isVisible());
    EXPECT_FALSE(window->ui().zoomToggle->isVisible());
    EXPECT_EQ(window->width(), MainWindow::kDefaultWidth) << "the span's text does not widen the window";
    EXPECT_EQ(xAxis().min, 1.0);
    EXPECT_EQ(xAxis().max, 32000.0);
    EXPECT_DOUBLE_EQ(roll()->axisRange(PlotWidget::Axis::Y).min, 4000.0 - 250.0); // room 0.05 * 5000
    EXPECT_DOUBLE_EQ(roll()->axisRange(PlotWidget::Axis::Y).max, 9000.0 + 250.0);
    EXPECT_TRUE(redOnRowOf(9000.0)) << "the peak of one row among 32000 is drawn";
    EXPECT_EQ(roll()->axisCaption(PlotWidget::Axis::X), QStringLiteral("Sample (1 = 2026-05-01 08:00:00, 0.5 s)"));
    EXPECT_EQ(window->ui().recordingSpanLabel->text(),
              QStringLiteral("1 \u2026 32000 of 32000, 08:00:00 \u2026 12:26:39.500"));

    // Two notches of the wheel at the middle of the plot area: 32000 / 1.25² = 20480 rows
    // around row 16000, i.e. rows 5760 … 26239 (samples 5761 … 26240).
    const QRectF area = roll()->mapping().area();
    wheel(area.center(), 240);
    EXPECT_EQ(xAxis().min, 5761.0);
    EXPECT_EQ(xAxis().max, 26240.0);
    EXPECT_EQ(window->ui().recordingScrollBar->value(), 5760);
    EXPECT_EQ(window->ui().recordingScrollBar->maximum(), kRows - 20480);

    // The scroll bar moves the view; its label follows.
    window->ui().recordingScrollBar->setValue(1000);
    EXPECT_EQ(xAxis().min, 1001.0);
    EXPECT_EQ(xAxis().max, 21480.0);
    EXPECT_TRUE(window->ui().recordingSpanLabel->text().startsWith(QStringLiteral("1001 \u2026 21480 of")));
    EXPECT_DOUBLE_EQ(roll()->axisRange(PlotWidget::Axis::Y).max, 4006.0 + 0.3); // 4000 … 4006 only

    // Dragging half the plot area to the left moves half the rows in view forward.
    const QPointF from = area.center();
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    mouse(QEvent::MouseMove, from - QPointF(area.width() / 2, 0), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, from - QPointF(area.width() / 2, 0), Qt::NoButton);
    EXPECT_EQ(xAxis().min, 1001.0 + 10240.0);
    EXPECT_EQ(xAxis().max, 21480.0 + 10240.0);
    controller->graphData().rollReadout()->clear(); // its box would cover the peak's top
    EXPECT_TRUE(redOnRowOf(9000.0)) << "the peak is back in view";

    // Twenty samples around the peak; the readout under the pointer names the sample and its
    // time (start + row x 0.5 s).
    view().setSpan({kPeakRow - 10, 20});
    EXPECT_EQ(xAxis().min, 29991.0);
    EXPECT_EQ(xAxis().max, 30010.0);
    auto* readout = controller->graphData().rollReadout();
    readout->pointAt(roll()->mapping().toPixel(double(kPeakRow + 1), 9000.0).toPoint());
    ASSERT_TRUE(readout->current().valid);
    EXPECT_EQ(readout->current().text, QStringLiteral("sample 30001  12:10:00.000  M-VAL[um] 9000"));

    // Zooming out beyond the file and a double click both show the whole file.
    wheel(area.center(), -120 * 40);
    EXPECT_EQ(xAxis().max, 32000.0);
    wheel(area.center(), 120 * 6);
    EXPECT_LT(xAxis().max - xAxis().min, 10000.0);
    mouse(QEvent::MouseButtonDblClick, area.center(), Qt::LeftButton);
    EXPECT_EQ(xAxis().min, 1.0);
    EXPECT_EQ(xAxis().max, 32000.0);

    // The mm/pixel switch (there and back) redraws the recording, not the live history.
    for (int i = 0; i < 2; ++i) {
        window->ui().millimeterSwitch->setChecked(!window->ui().millimeterSwitch->isChecked());
        EXPECT_TRUE(view().active());
        EXPECT_FALSE(roll()->isStripChart());
        EXPECT_EQ(xAxis().max, 32000.0);
        EXPECT_DOUBLE_EQ(roll()->axisRange(PlotWidget::Axis::Y).max, 9250.0);
    }

    // RUN returns the roll graph to the live strip chart with the sensor's values.
    runFrames(5);
    EXPECT_FALSE(view().active());
    EXPECT_TRUE(roll()->isStripChart());
    EXPECT_FALSE(window->ui().recordingScrollBar->isVisible());
    EXPECT_FALSE(window->ui().recordingSpanLabel->isVisible());
    EXPECT_TRUE(window->ui().zoomToggle->isVisible());
    EXPECT_TRUE(roll()->axisCaption(PlotWidget::Axis::X).isEmpty());
    EXPECT_TRUE(roll()->axisCaption(PlotWidget::Axis::Y).startsWith(QStringLiteral("Measurement-Value [")));
    const auto& strip = roll()->stripChart();
    ASSERT_EQ(strip.pointCount(), 100);
    // M-VALUE of the newest frame, as the sensor sent it
    EXPECT_EQ(strip.value(3, 99), double(session->data.MeasurementValues.MValue));
    EXPECT_GT(strip.value(3, 99), 0.0);
}

// VIDEO after a recording: the video graph takes the place, the recording's parts go; a
// recording opened while RUN runs stays out of the roll graph, and the status line says why.
TEST_F(RecordingRollGraphTest, VideoAfterwardsAndRefusedDuringRun)
{
    showWindow();
    ASSERT_FALSE(HasFatalFailure());
    const QString path = writeRecording();
    openRecording(path);
    ASSERT_TRUE(view().active());

    auto& loops = controller->transfer();
    const uint64_t at = loops.framesShown() + 3;
    auto c = QObject::connect(&loops, &kvox::gui::TransferLoops::frameShown, [&loops, at] {
        if (loops.framesShown() == at)
            loops.stopCommit();
    });
    window->ui().videoButton->click();
    QObject::disconnect(c);
    EXPECT_FALSE(view().active());
    EXPECT_TRUE(window->ui().videoGraph->isVisible());
    EXPECT_FALSE(roll()->isVisible());
    EXPECT_FALSE(window->ui().recordingScrollBar->isVisible());
    EXPECT_FALSE(window->ui().recordingSpanLabel->isVisible());

    // Opened again after VIDEO: the roll graph takes its place back from the video graph.
    openRecording(path);
    EXPECT_TRUE(view().active());
    EXPECT_TRUE(roll()->isVisible());
    EXPECT_FALSE(window->ui().videoGraph->isVisible());
    EXPECT_FALSE(window->ui().rawToggle->isVisible());

    const uint64_t during = loops.framesShown() + 2;
    c = QObject::connect(&loops, &kvox::gui::TransferLoops::frameShown, [&, during] {
        if (loops.framesShown() == during) {
            controller->quality().openRecordingFile(path);
            EXPECT_TRUE(window->ui().statusLine->text().contains(QStringLiteral("not in the roll graph")))
                << window->ui().statusLine->text().toStdString();
            EXPECT_FALSE(view().active());
            loops.stopCommit();
        }
    });
    window->ui().runButton->click();
    QObject::disconnect(c);
    EXPECT_FALSE(view().active());
    EXPECT_TRUE(roll()->isStripChart());
}
