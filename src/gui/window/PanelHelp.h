#pragma once
// The help of every place of the main window that no controller explains: a right click on
// a display, a lamp, a caption, a memory radio button, the address field and the like shows
// the program's own help text (params/HelpTexts, by the control's object name, a caption
// sharing its control's text), and on the window's background a short general text. No
// widget of the window opens a context menu of Qt's: every one that would (text fields,
// numerics, text boxes) leaves the click to its parents, where a controller's help or this
// one answers. A dimmed control explains itself too (a dimmed button, which keeps its right
// clicks to itself, through a filter of its own).
//
// A right double-click still reaches the places that act on one (the window's background,
// the calibration text): the help opened by its first press passes the second press on.
//
// Contract: installed once, after every controller has wired its own help; it only sees
// right clicks that no control took. GUI thread only.

#include <QObject>
#include <QString>

class QEvent;
class QWidget;

namespace kvox::gui {

class MainWindow;

class PanelHelp : public QObject {
    Q_OBJECT
public:
    explicit PanelHelp(MainWindow& window, QObject* parent = nullptr);
    ~PanelHelp() override;

    /// The text a right click on `widget` shows when no controller explains it: the text of
    /// the nearest of `widget` and its parents that has one, else the window's text.
    static QString textFor(const QWidget* widget);
    /// Whether `widget` or one of its parents has a text of its own (else it is background).
    static bool hasOwnText(const QWidget* widget);
    /// Marks `widget` as one that acts on a right double-click (its owner handles the
    /// MouseButtonDblClick). On a desktop the first press of that double-click opens the
    /// help, a popup that takes the second press; the help hands that press to `widget` as
    /// the double-click it is (HelpPanel::passRightDoubleClickTo). The window's background is
    /// such a place without a mark (it restores the window's size).
    static void takesRightDoubleClick(QWidget* widget);
    /// Where a right double-click that began on `place` belongs: the nearest of `place` and
    /// its parents that is marked, else the window `window` when `place` is background, else
    /// null (the double-click means nothing there).
    static QWidget* rightDoubleClickTarget(QWidget* place, QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MainWindow& m_window;
};

} // namespace kvox::gui
