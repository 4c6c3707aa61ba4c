#pragma once
// MainWindow: the main panel. It loads MainWindow.ui (measurement displays, lamps, the three
// graphs, the command buttons, RAM/EEPROM/FILE, E-BEG/E-END, mm/pixel switch, zoom and raw
// toggles, the COM-port/IP display, the status line) with the main tab control and its five
// pages, and owns the help panel. Controls are reached through ui() and the page accessors by
// the object names of the forms. The window sets its title and default size (780 x 548) and
// gives the graphs their initial axes; everything that talks to the sensor is wired by the
// application on top of this class.
//
// Coordinates "in the window" are relative to the window's client area (the main panel).

#include "gui/pages/CalibrationPage.h"
#include "gui/pages/ConnectionPage.h"
#include "gui/pages/EvaluationPage.h"
#include "gui/pages/RecorderPage.h"
#include "gui/pages/VideoPage.h"
#include "gui/window/HelpPanel.h"
#ifndef Q_MOC_RUN // moc needs no form class; the generated form may still be being written
#include "ui_MainWindow.h"
#endif

#include <QMainWindow>

#include <functional>
#include <initializer_list>

namespace kvox::gui {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    /// Tab indices of the main tab control.
    enum Page { kEvaluationPage = 0, kVideoPage = 1, kCalibrationPage = 2, kRecorderPage = 3, kConnectionPage = 4 };
    /// Tab indices of the calibration page's inner tab control.
    enum CalibPage { kCalibStepsPage = 0, kXflashPage = 1 };
    static constexpr int kDefaultWidth = 780;
    static constexpr int kDefaultHeight = 548;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    Ui::MainWindow& ui() { return m_ui; }
    EvaluationPage* evaluationPage() { return m_ui.evaluationPage; }
    VideoPage* videoPage() { return m_ui.videoPage; }
    CalibrationPage* calibrationPage() { return m_ui.calibrationPage; }
    CalibStepsPage* calibStepsPage() { return m_ui.calibrationPage->stepsPage(); }
    XflashPage* xflashPage() { return m_ui.calibrationPage->xflashPage(); }
    RecorderPage* recorderPage() { return m_ui.recorderPage; }
    ConnectionPage* connectionPage() { return m_ui.connectionPage; }
    HelpPanel* helpPanel() { return m_helpPanel; }

    /// Rectangle of `control` in window coordinates (top, left, height, width of the control
    /// on the main panel).
    QRect boundsInWindow(const QWidget* control) const;

    /// Shows `text` in the help panel next to `control`: for a control on a tab page, to the
    /// right of that page's tab control (5 pixels off) and level with the control (25 pixels
    /// below its top); for any other control, to the right of the control itself.
    void showHelp(const QString& text, QWidget* control);
    /// Shows `text` in the help panel with its top-left corner at `topLeft` in window
    /// coordinates, moved inside the window when it would stick out.
    void showHelpAt(const QString& text, const QPoint& topLeft);
    void hideHelp();
    /// Answers right clicks on `controls` with `show(control)`, a controller's help text
    /// (shown through `showHelp` or `showHelpAt`; false when the control has none, and the
    /// click goes on as before). A numeric's own text field opens no edit menu of its own:
    /// its right click counts as one on the numeric. The filter is a child of `owner` and
    /// ends with it.
    void installHelp(QObject* owner, std::initializer_list<QWidget*> controls, std::function<bool(QWidget*)> show);

    /// Restores the default size 780 x 548 (not maximised) and centres the window on its screen.
    void restoreDefaultGeometry();

private:
    void configureGraphs();

    Ui::MainWindow m_ui;
    HelpPanel* m_helpPanel = nullptr;
};

} // namespace kvox::gui
