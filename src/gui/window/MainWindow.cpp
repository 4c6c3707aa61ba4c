#include "MainWindow.h"

#include "gui/widgets/CaptionLink.h"
#include "gui/widgets/Rings.h"
#include "gui/window/Branding.h"

#include <QAbstractSpinBox>
#include <QEvent>
#include <QLineEdit>
#include <QScreen>
#include <QTabWidget>

namespace kvox::gui {

namespace {

constexpr double kDefaultPixelCount = 6144.0; // until a sensor reports its own
constexpr double kDefaultVideoFullScale = 255.0;

/// The right clicks of one controller's controls, answered with its help texts.
class ControlHelp : public QObject {
public:
    ControlHelp(QObject* owner, std::function<bool(QWidget*)> show)
        : QObject(owner)
        , m_show(std::move(show))
    {
    }

    void install(QWidget* control)
    {
        control->installEventFilter(this);
        // A numeric's own text field would open its edit menu; let the numeric have the click.
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(control))
            if (auto* edit = spin->findChild<QLineEdit*>()) {
                edit->setContextMenuPolicy(Qt::NoContextMenu);
                edit->installEventFilter(this);
            }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ContextMenu) {
            auto* control = qobject_cast<QWidget*>(watched);
            if (control && qobject_cast<QLineEdit*>(control) &&
                qobject_cast<QAbstractSpinBox*>(control->parentWidget()))
                control = control->parentWidget();
            if (control && m_show(control))
                return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool(QWidget*)> m_show;
};

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    m_ui.setupUi(this);
    setWindowTitle(QString::fromLatin1(kPanelTitle));
    m_ui.productNameLabel->setText(QString::fromLatin1(kProductName));
    m_ui.firmwareIdLabel->setText(QString::fromLatin1(kProgramIdText));
    m_ui.productNameLabel->setToolTip(QString::fromLatin1(kBuildString));
    m_ui.mainTab->setCurrentIndex(kEvaluationPage);

    m_helpPanel = new HelpPanel(this);
    m_helpPanel->hide();

    fitRingPopups(this);
    linkCaptions(this);
    configureGraphs();
    resize(kDefaultWidth, kDefaultHeight);
}

MainWindow::~MainWindow() = default;

void MainWindow::configureGraphs()
{
    using Axis = PlotWidget::Axis;

    // Line position: the sensor line in pixels, shadow above, tolerance band below.
    PlotWidget* line = m_ui.linePositionGraph;
    line->setAxisManual(Axis::X, 1.0, kDefaultPixelCount);
    line->setAxisManual(Axis::Y, 0.0, 1.0);
    line->setAxisLabelsVisible(Axis::Y, false);
    line->setCursorStyle(1, PlotWidget::CursorStyle::Vertical, QColor(0x00, 0x00, 0xFF)); // position / teach value
    line->setCursorStyle(2, PlotWidget::CursorStyle::Vertical, QColor(0x80, 0x00, 0x80)); // evaluation begin
    line->setCursorStyle(3, PlotWidget::CursorStyle::Vertical, QColor(0x80, 0x00, 0x80)); // evaluation end

    // Roll graph: six traces, 101 points per screen.
    PlotWidget* roll = m_ui.rollGraph;
    roll->setStripChart(6, 101);
    const QColor traceColours[6] = {QColor(0x00, 0x80, 0x00), QColor(0x00, 0x80, 0x00), QColor(0x00, 0x00, 0x00),
                                    QColor(0xFF, 0x00, 0x00), QColor(0xFF, 0x00, 0x00), QColor(0xFF, 0x00, 0x00)};
    for (int t = 0; t < 6; ++t)
        roll->setTraceColour(t, traceColours[t]);
    roll->setAxisManual(Axis::Y, 0.0, kDefaultPixelCount);
    roll->setAxisCaption(Axis::Y, QStringLiteral("Measurement-Value [pixel]"));
    roll->setAxisDecimals(Axis::Y, 0);

    // Video graph: 256 samples over the sensor line.
    PlotWidget* video = m_ui.videoGraph;
    video->setAxisManual(Axis::X, 1.0, kDefaultPixelCount);
    video->setAxisManual(Axis::Y, 1.0, kDefaultVideoFullScale);
    video->setAxisDecimals(Axis::X, 0);
}

QRect MainWindow::boundsInWindow(const QWidget* control) const
{
    return QRect(control->mapTo(this, QPoint(0, 0)), control->size());
}

void MainWindow::showHelp(const QString& text, QWidget* control)
{
    const QRect c = boundsInWindow(control);
    QTabWidget* tab = nullptr;
    for (QWidget* w = control->parentWidget(); w && w != this; w = w->parentWidget())
        if (auto* t = qobject_cast<QTabWidget*>(w)) {
            tab = t;
            break;
        }
    const int left = tab ? boundsInWindow(tab).right() + 1 + 5 : c.right() + 1 + 5;
    showHelpAt(text, QPoint(left, c.top() + 25));
}

void MainWindow::showHelpAt(const QString& text, const QPoint& topLeft)
{
    // The panel stays inside the window: a help that opens beside a control near the bottom
    // or right edge is moved in.
    m_helpPanel->showText(text, mapToGlobal(topLeft), QRect(mapToGlobal(QPoint(0, 0)), size()));
}

void MainWindow::hideHelp()
{
    m_helpPanel->hide();
}

void MainWindow::installHelp(QObject* owner, std::initializer_list<QWidget*> controls,
                             std::function<bool(QWidget*)> show)
{
    auto* help = new ControlHelp(owner, std::move(show));
    for (QWidget* control : controls)
        help->install(control);
}

void MainWindow::restoreDefaultGeometry()
{
    showNormal();
    resize(kDefaultWidth, kDefaultHeight);
    if (QScreen* s = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
}

} // namespace kvox::gui
