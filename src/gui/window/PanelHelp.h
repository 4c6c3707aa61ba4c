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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MainWindow& m_window;
};

} // namespace kvox::gui
