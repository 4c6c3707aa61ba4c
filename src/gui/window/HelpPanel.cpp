#include "HelpPanel.h"

#include "params/HelpTexts.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QStyleHints>

#include <algorithm>

namespace kvox::gui {

namespace {
constexpr int kMaxColumns = 52; // wider help lines wrap at about this many characters
}

HelpPanel::HelpPanel(QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    m_ui.setupUi(this);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    m_ui.helpText->setForegroundRole(QPalette::ToolTipText);
}

QString HelpPanel::text() const
{
    return m_ui.helpText->text();
}

void HelpPanel::showText(const QString& text, const QPoint& globalTopLeft, const QRect& globalBounds)
{
    const QFontMetrics fm = m_ui.helpText->fontMetrics();
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(line));
    m_ui.helpText->setFixedWidth(std::min(widest, fm.averageCharWidth() * kMaxColumns) + 2);
    m_ui.helpText->setText(text);
    adjustSize();

    const params::HelpRect inside =
        params::keepInside(globalTopLeft.x(), globalTopLeft.y(), width(), height(),
                           {globalBounds.left(), globalBounds.top(), globalBounds.width(), globalBounds.height()});
    QPoint pos(inside.left, inside.top);
    QScreen* screen = QGuiApplication::screenAt(globalTopLeft);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        pos.setX(std::clamp(pos.x(), area.left(), std::max(area.left(), area.right() - width() + 1)));
        pos.setY(std::clamp(pos.y(), area.top(), std::max(area.top(), area.bottom() - height() + 1)));
    }
    move(pos);
    m_doubleClickTarget = nullptr;
    show();
    raise();
    m_shown.start();
}

void HelpPanel::passRightDoubleClickTo(QWidget* target)
{
    m_doubleClickTarget = target;
}

void HelpPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton && m_doubleClickTarget && m_shown.isValid() &&
        m_shown.elapsed() <= QGuiApplication::styleHints()->mouseDoubleClickInterval()) {
        // The popup opened on the first press of a right double-click and took the second.
        QWidget* target = m_doubleClickTarget;
        m_doubleClickTarget = nullptr;
        hide();
        event->accept();
        const QPointF global = event->globalPosition();
        if (target->rect().contains(target->mapFromGlobal(global.toPoint()))) {
            QMouseEvent twice(QEvent::MouseButtonDblClick, target->mapFromGlobal(global), global, Qt::RightButton,
                              Qt::RightButton, event->modifiers());
            QCoreApplication::sendEvent(target, &twice);
        }
        return;
    }
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
        hide();
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

} // namespace kvox::gui
