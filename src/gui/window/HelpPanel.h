#pragma once
// HelpPanel: the frameless popup that shows the help text of a control next to it. A new
// request moves it and replaces the text; a left or right click on it, a click elsewhere
// (loss of focus) or Escape hides it. Positions are global screen coordinates; the panel is
// kept inside the bounds its owner gives (the main window) and then inside the available area
// of the screen it opens on.

#ifndef Q_MOC_RUN // moc needs no form class; the generated form may still be being written
#include "ui_HelpPanel.h"
#endif

#include <QElapsedTimer>
#include <QFrame>
#include <QPointer>

namespace kvox::gui {

class HelpPanel : public QFrame {
    Q_OBJECT
public:
    explicit HelpPanel(QWidget* parent = nullptr);

    /// Shows `text` with the panel's top-left corner at `globalTopLeft`, moved inside
    /// `globalBounds` (and the screen) when it would stick out.
    void showText(const QString& text, const QPoint& globalTopLeft, const QRect& globalBounds);
    QString text() const;

    /// The help just shown answers a right click on `target`, a place that acts on a right
    /// double-click (the window's background, the calibration text): a second right press
    /// within the double-click interval, which lands on this popup, reaches `target` as the
    /// right double-click it is. Reset by every showText.
    void passRightDoubleClickTo(QWidget* target);

    Ui::HelpPanel& ui() { return m_ui; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    Ui::HelpPanel m_ui;
    QPointer<QWidget> m_doubleClickTarget;
    QElapsedTimer m_shown;
};

} // namespace kvox::gui
